// The device's own WebAuthn authenticator.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <qmt/bytes.h>
#include <qmt/platform/Device.h>
#include <qmt/platform/Result.h>

namespace qmt::platform {

inline constexpr std::string_view kPasskeyErrorDomain =
    "com.apple.AuthenticationServices.AuthorizationError";
inline constexpr int kPasskeyFailed = 1000;
inline constexpr int kPasskeyCancelled = 1001;
inline constexpr int kPasskeyNotFound = 1003;
// The device has not yet tied the application to the relying party; a later try may succeed.
inline constexpr int kPasskeyDomainNotAssociated = 1004;
inline constexpr int kPasskeyNotInteractive = 1005;

enum class PasskeyVerification { kRequired, kPreferred, kDiscouraged };

struct PasskeyRegistrationRequest {
  std::string rpId;
  Bytes challenge;
  std::string userName;
  Bytes userId;
  PasskeyVerification verification = PasskeyVerification::kPreferred;
};

struct PasskeyAssertionRequest {
  std::string rpId;
  Bytes challenge;
  std::vector<Bytes> allowedCredentials;  // empty: any passkey of the relying party
  PasskeyVerification verification = PasskeyVerification::kPreferred;
};

struct PasskeyRegistration {
  Bytes credentialId;
  Bytes clientDataJson;
  Bytes attestationObject;
};

struct PasskeyAssertion {
  Bytes credentialId;
  Bytes clientDataJson;
  Bytes authenticatorData;
  Bytes signature;
  std::optional<Bytes> userHandle;
};

// What a platform hands back that is no passkey, such as a password.
struct OtherCredential {};

using PasskeyRequest = std::variant<PasskeyRegistrationRequest, PasskeyAssertionRequest>;
using PasskeyCredential = std::variant<OtherCredential, PasskeyRegistration, PasskeyAssertion>;

class QMT_API PasskeyAuthenticator {
 public:
  // Runs once, on the main queue, and never inside `perform`.
  using Reply = std::function<void(Result<PasskeyCredential>)>;

  virtual ~PasskeyAuthenticator() = default;

  // Runs one ceremony, asking for the owner's consent over the anchor. An assertion takes the first
  // of the allowed passkeys that the device holds intact, or with none allowed one of the relying
  // party's, so that a passkey garbled for good fails it only when no other would do. Where the
  // device's own storage keeps the passkeys, a failure of it is Error::fromStatus of its status,
  // kDamaged when a passkey that the request could take is garbled for good and none other is
  // there, and a request for passkeys that the device lacks is kPasskeyNotFound.
  virtual void perform(PasskeyRequest request, Window anchor, Reply reply) = 0;
};

}  // namespace qmt::platform
