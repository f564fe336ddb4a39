#include "client/ceremonies/enrollmentDecision.h"

namespace qmt {
namespace {

using enum EnrollmentAction;
using enum EnrollmentState;

// Also the answer after a registration finish that failed, when the local credential stays.
constexpr std::string_view kAlreadyHasMpc =
    "User already enrolled with MPC credential. If the user cannot sign in, un-enroll them on this "
    "device and enroll again.";

// The relying party knows no two-party credential of the user, so not this device's either: no
// sign-in can use it after a failed registration finish or a crash before it, but one that the
// host's server is still to finish, as it does by default, is the user's credential.
constexpr std::string_view kMpcUnknownToServer =
    "User already enrolled with an MPC credential on this device, which the relying party does not "
    "know yet. Unless the host's server is still to finish the registration, un-enroll the user on "
    "this device and enroll again.";

constexpr std::string_view kAlreadyHasBoth =
    "User is already enrolled with both credentials. If the user cannot sign in, un-enroll them on "
    "this device and enroll again.";

// As after a crash between the relying party's registration of an added passkey and the device's
// record of it: the two-party credential still works, and a re-enrolment adds the passkey to it.
constexpr std::string_view kPasskeyNotOnThisDevice =
    "User is already enrolled with both credentials, but this device holds only the MPC "
    "credential. Enroll with \"re-enroll\" to add the passkey to it; if the user cannot sign in, "
    "un-enroll them on this device and enroll again.";

EnrollmentDecision take(EnrollmentAction action, std::string_view logLine = {}) {
  return {.action = action, .logLine = logLine};
}

EnrollmentDecision refuse(std::string_view refusal, std::string_view logLine = {},
                          LogLevel logLevel = LogLevel::kDebug) {
  return {kRefuse, refusal, logLine, logLevel};
}

EnrollmentDecision withoutServer(EnrollmentState local) {
  if (local == kNone) {
    return take(kEnrollAfresh,
                "[Bootstrap] No local credentials found - proceeding with fresh enrollment despite "
                "bootstrap failure");
  }
  return refuse("Cannot verify server state. User may already be enrolled on another device.",
                "[Bootstrap] User has local credentials but server check failed - preventing "
                "duplicate enrollment",
                LogLevel::kError);
}

EnrollmentDecision serverHasNone(EnrollmentState local, bool useVantrel) {
  if (!hasMpc(local)) {
    return take(kEnrollAfresh,
                "[Enrollment] No credentials found - proceeding with fresh enrollment");
  }
  constexpr std::string_view kOverriding =
      "[Enrollment] Server reports NONE but local MPC credential exists - overriding to MPC_ONLY "
      "to prevent key mismatch";
  return useVantrel ? take(kAddPasskey, kOverriding) : refuse(kAlreadyHasMpc, kOverriding);
}

EnrollmentDecision serverHasMpcOnly(EnrollmentState local, bool useVantrel) {
  if (local == kNone) {
    return take(kEnrollAfresh,
                "[Enrollment] MPC-only on server but local=NONE - proceeding with second-device "
                "enrollment");
  }
  if (!useVantrel) return refuse(kAlreadyHasMpc);
  return take(kAddPasskey, "[Enrollment] MPC-only detected - adding passkey for Vantrel");
}

// A passkey on another device would only add a second two-party credential to a device that has
// one; a passkey on this one is what is left of an enrolment that did not end.
EnrollmentDecision serverHasPasskey(EnrollmentState server, EnrollmentState local) {
  if (local == kNone) return take(kTryRemotePasskeyElseEnrollAfresh);
  if (server == kBoth) return refuse(local == kMpcOnly ? kPasskeyNotOnThisDevice : kAlreadyHasBoth);
  if (hasMpc(local)) return refuse(kMpcUnknownToServer);
  return take(kAddMpcWithRemotePasskey,
              "[Enrollment] Passkey-only detected - authenticating with bootstrap RCR to add MPC");
}

}  // namespace

EnrollmentDecision decideEnrollment(std::optional<EnrollmentState> server, EnrollmentState local,
                                    bool useVantrel) {
  if (!server) return withoutServer(local);
  if (hasPasskey(*server)) return serverHasPasskey(*server, local);
  return hasMpc(*server) ? serverHasMpcOnly(local, useVantrel) : serverHasNone(local, useVantrel);
}

}  // namespace qmt
