// The nine endpoints of the stand-in relying party.
#pragma once

#include <string_view>

#include "tests/support/services/AccountDirectory.h"

namespace qmt::test {

namespace rp_path {
inline constexpr std::string_view kBootstrap = "/api/passkey/bootstrap/start";
inline constexpr std::string_view kEnrollmentDetails = "/api/v1/enrollment-details";
inline constexpr std::string_view kRegistrationStart =
    "/api/webauthn/registration/create-identity-then-start";
inline constexpr std::string_view kRegistrationFinish =
    "/api/webauthn/registration/finish-then-authentication-start";
inline constexpr std::string_view kAuthenticationStart = "/api/webauthn/authentication/start";
inline constexpr std::string_view kPasskeyRegistrationStart =
    "/api/passkey/registration/create-identity-then-start";
inline constexpr std::string_view kPasskeyRegistrationFinish = "/api/passkey/registration/finish";
inline constexpr std::string_view kPasskeyAuthenticationStart = "/api/passkey/authentication/start";
inline constexpr std::string_view kPasskeyAuthenticationFinish =
    "/api/passkey/authentication/finish";
}  // namespace rp_path

// The reply to `body` posted to `path`, or why it is refused. A body that names one user together
// with another's identity id or credential id is always refused.
Fallible<Json> answer_endpoint(AccountDirectory& directory, std::string_view path,
                               const Json& body);

}  // namespace qmt::test
