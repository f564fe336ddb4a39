/*
 * Checks decideEnrollment against a full table of what the server knows, what the device holds and
 * whether useVantrel is set. Ten rows of server state and flag, with four local states each, make
 * forty cases. Each case compares both the chosen action and the exact refusal text. The function
 * is called directly, with no client, device or relying party behind it.
 */
#include "client/ceremonies/enrollmentDecision.h"

#include <gtest/gtest.h>

#include "client/foundation/UserEnrollmentInfo.h"

namespace qmt {
namespace {

using enum EnrollmentState;

// The expected outcome of one case. Verdicts that do not refuse leave the text empty, and the test
// then requires the decision's text to be empty too.
struct Verdict {
  EnrollmentAction action;
  std::string_view refusal;
};

constexpr Verdict kFresh{EnrollmentAction::kEnrollAfresh};
constexpr Verdict kPasskey{EnrollmentAction::kAddPasskey};
constexpr Verdict kRemote{EnrollmentAction::kAddMpcWithRemotePasskey};
constexpr Verdict kTryRemote{EnrollmentAction::kTryRemotePasskeyElseEnrollAfresh};
constexpr Verdict kHasMpc{EnrollmentAction::kRefuse,
                          "User already enrolled with MPC credential. If the user cannot sign in, "
                          "un-enroll them on this device and enroll again."};
constexpr Verdict kHasBoth{EnrollmentAction::kRefuse,
                           "User is already enrolled with both credentials. If the user cannot "
                           "sign in, un-enroll them on this device and enroll again."};
constexpr Verdict kMpcHereBothThere{
    EnrollmentAction::kRefuse,
    "User is already enrolled with both credentials, but this device holds only the MPC "
    "credential. Enroll with \"re-enroll\" to add the passkey to it; if the user cannot sign in, "
    "un-enroll them on this device and enroll again."};
// Chosen where the device holds an MPC credential while the server reports a passkey alone,
// whether or not the device has the passkey too.
constexpr Verdict kUnknownMpc{
    EnrollmentAction::kRefuse,
    "User already enrolled with an MPC credential on this device, which the relying party does "
    "not know yet. Unless the host's server is still to finish the registration, un-enroll the "
    "user on this device and enroll again."};
constexpr Verdict kUnsure{
    EnrollmentAction::kRefuse,
    "Cannot verify server state. User may already be enrolled on another device."};

TEST(EnrollmentDecision, CoversEveryStateOfServerAndDevice) {
  // The order matters: entry i here belongs to byLocal[i] in each row.
  constexpr EnrollmentState kLocal[] = {kNone, kMpcOnly, kPasskeyOnly, kBoth};
  // A server state of nullopt means that it could not be learnt; a device that holds nothing may
  // then still enrol afresh, while any local credential leads to a refusal. For example, server
  // kBoth with local kMpcOnly takes index 1 of its row, kMpcHereBothThere. The flag changes the
  // outcome just for the server states kNone and kMpcOnly.
  const struct {
    std::optional<EnrollmentState> server;
    bool useVantrel;
    Verdict byLocal[4];
  } rows[] = {
      {std::nullopt, false, {kFresh, kUnsure, kUnsure, kUnsure}},
      {std::nullopt, true, {kFresh, kUnsure, kUnsure, kUnsure}},
      {kNone, false, {kFresh, kHasMpc, kFresh, kHasMpc}},
      {kNone, true, {kFresh, kPasskey, kFresh, kPasskey}},
      {kMpcOnly, false, {kFresh, kHasMpc, kHasMpc, kHasMpc}},
      {kMpcOnly, true, {kFresh, kPasskey, kPasskey, kPasskey}},
      {kPasskeyOnly, false, {kTryRemote, kUnknownMpc, kRemote, kUnknownMpc}},
      {kPasskeyOnly, true, {kTryRemote, kUnknownMpc, kRemote, kUnknownMpc}},
      {kBoth, false, {kTryRemote, kMpcHereBothThere, kHasBoth, kHasBoth}},
      {kBoth, true, {kTryRemote, kMpcHereBothThere, kHasBoth, kHasBoth}},
  };
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < std::size(kLocal); ++i) {
      // Names the combination in a failure message, since all forty cases share the same two
      // checks.
      SCOPED_TRACE(testing::Message()
                   << "server " << (row.server ? enrollmentStateName(*row.server) : "unknown")
                   << ", local " << enrollmentStateName(kLocal[i]) << ", " << row.useVantrel);
      const EnrollmentDecision decision = decideEnrollment(row.server, kLocal[i], row.useVantrel);
      EXPECT_EQ(decision.action, row.byLocal[i].action);
      EXPECT_EQ(decision.refusal, row.byLocal[i].refusal);
    }
  }
}

}  // namespace
}  // namespace qmt
