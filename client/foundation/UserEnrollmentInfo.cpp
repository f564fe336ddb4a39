#include "client/foundation/UserEnrollmentInfo.h"

#include <algorithm>
#include <array>

#include "base/json.h"

namespace qmt {
namespace {

// In the order of the states' values.
constexpr std::array<std::string_view, 4> kStateNames = {"NONE", "MPC_ONLY", "PASSKEY_ONLY",
                                                         "BOTH"};

}  // namespace

std::string_view enrollmentStateName(EnrollmentState state) {
  const auto index = static_cast<std::size_t>(state);
  return index < kStateNames.size() ? kStateNames[index] : "";
}

EnrollmentState enrollmentStateNamed(std::string_view name) {
  const auto* const found = std::ranges::find(kStateNames, name);
  if (found == kStateNames.end()) return EnrollmentState::kNone;
  return static_cast<EnrollmentState>(found - kStateNames.begin());
}

Json UserEnrollmentInfo::toDictionary() const {
  Json dictionary = {{"user_id", userId}};
  if (identityId) dictionary["identity_id"] = *identityId;
  if (mpcCredentialId) dictionary["mpc_credential_id"] = *mpcCredentialId;
  if (passkeyCredentialId) dictionary["passkey_credential_id"] = *passkeyCredentialId;
  if (const auto name = enrollmentStateName(state); !name.empty()) dictionary["state"] = name;
  dictionary["has_mpc"] = hasMpc(state);
  dictionary["has_passkey"] = hasPasskey(state);
  dictionary["is_enrolled"] = state == EnrollmentState::kNone ? 0 : 1;
  return dictionary;
}

std::optional<UserEnrollmentInfo> UserEnrollmentInfo::fromDictionary(const Json& dictionary) {
  const auto userId = json::text_member(dictionary, "user_id");
  if (!userId) return std::nullopt;
  return UserEnrollmentInfo{
      .userId = *userId,
      .identityId = json::text_member(dictionary, "identity_id"),
      .mpcCredentialId = json::text_member(dictionary, "mpc_credential_id"),
      .passkeyCredentialId = json::text_member(dictionary, "passkey_credential_id"),
      .state = enrollmentStateNamed(json::text_member(dictionary, "state").value_or("")),
  };
}

}  // namespace qmt
