// One user's enrolment record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <qmt/EnrollmentState.h>
#include <qmt/json.h>

namespace qmt {

// "NONE", "MPC_ONLY", "PASSKEY_ONLY" or "BOTH"; empty for any other value.
std::string_view enrollmentStateName(EnrollmentState state);
// kNone for any text but those.
EnrollmentState enrollmentStateNamed(std::string_view name);

struct UserEnrollmentInfo {
  std::string userId;
  std::optional<std::string> identityId{};
  std::optional<std::string> mpcCredentialId{};
  std::optional<std::string> passkeyCredentialId{};
  EnrollmentState state = EnrollmentState::kNone;

  // The fields that are set, and "has_mpc", "has_passkey" and "is_enrolled" (the number 0 or 1).
  Json toDictionary() const;
  // Nothing without a text under "user_id".
  static std::optional<UserEnrollmentInfo> fromDictionary(const Json& dictionary);

  friend bool operator==(const UserEnrollmentInfo&, const UserEnrollmentInfo&) = default;
};

}  // namespace qmt
