// The kinds of credential, and which of them a user holds on this device.
#pragma once

#include <cstdint>

namespace qmt {

enum class CredentialType : std::int64_t {
  kMpc = 0,  // the two-party credential
  kPasskey = 1,
};

enum class EnrollmentState : std::int64_t {
  kNone = 0,
  kMpcOnly = 1,
  kPasskeyOnly = 2,
  kBoth = 3,
};

constexpr EnrollmentState enrollmentState(bool hasMpc, bool hasPasskey) {
  if (hasMpc) return hasPasskey ? EnrollmentState::kBoth : EnrollmentState::kMpcOnly;
  return hasPasskey ? EnrollmentState::kPasskeyOnly : EnrollmentState::kNone;
}

constexpr bool hasMpc(EnrollmentState state) {
  return state == EnrollmentState::kMpcOnly || state == EnrollmentState::kBoth;
}

constexpr bool hasPasskey(EnrollmentState state) {
  return state == EnrollmentState::kPasskeyOnly || state == EnrollmentState::kBoth;
}

}  // namespace qmt
