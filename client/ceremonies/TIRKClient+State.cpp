#include "base/fallible.h"
#include "base/json.h"
#include "client/ceremonies/TIRKComponents.h"
#include "client/ceremonies/enrollmentInfo.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/EnrollmentMapper.h"
#include "client/foundation/endpoints.h"
#include "client/foundation/identityClaims.h"
#include "client/foundation/persistence.h"

namespace qmt {
namespace tirk {
namespace {

constexpr std::string_view kUserIdRequired = "User ID is required";

// What `record` leaves open, filled in from the markers and the identity mapping; 104 when that
// mapping is needed and damaged or unreadable, which no answer may show as no identity.
Result<UserEnrollmentInfo> completed(UserEnrollmentInfo record, const Trace& trace) {
  const std::string& userId = record.userId;
  if (record.state == EnrollmentState::kNone) {
    record.state = CredentialManager::getCredentialState(userId);
  }
  if (!record.identityId) record.identityId = QMT_TRY(requireIdentityMapping(userId, trace));
  if (!record.mpcCredentialId) {
    record.mpcCredentialId = CredentialManager::getCredentialId(userId, CredentialType::kMpc);
  }
  if (!record.passkeyCredentialId) {
    record.passkeyCredentialId =
        CredentialManager::getCredentialId(userId, CredentialType::kPasskey);
  }
  return record;
}

void storeIdentity(RelyingParty& party, const std::string& userId, const std::string& identityId,
                   const Trace& trace) {
  trace.debug("[TIRK] Storing identity_id from server: {}", quotedText(identityId));
  if (const auto conflict = adoptIdentityId(party, userId, identityId)) {
    trace.warn("[TIRK] {} - keeping the identity id that the user had", conflict->reason);
    return;
  }
  EnrollmentMapper::updateEnrollment(
      userId, [&](UserEnrollmentInfo& record) { record.identityId = identityId; });
}

Task<Result<EnrollmentState>> askForState(Components parts, std::string userId, Trace trace) {
  const auto reply = co_await endpoints::checkServerCredentialState(parts->relyingParty, userId);
  if (!reply) {
    trace.debug("[TIRK] Server credential state check failed: {}", reply.error().message());
    co_return std::unexpected(reply.error());
  }
  const EnrollmentState state =
      enrollmentState(flagIn(*reply, "hasMpcCredential"), flagIn(*reply, "hasPasskeyCredential"));
  if (const Text identityId = json::text_member(*reply, "identityId"); hasText(identityId)) {
    storeIdentity(*parts->relyingParty, userId, *identityId, trace);
  }
  trace.debug("[TIRK] Server credential state: {} (MPC={:d}, Passkey={:d})",
              CredentialManager::getStateDescription(state), hasMpc(state), hasPasskey(state));
  co_return state;
}

Task<Result<EnrollmentState>> serverCredentialState(Components parts, std::string userId) {
  const Trace trace;
  trace.debug("[TIRK] getServerCredentialState called for userId: {}", userId);
  if (userId.empty()) co_return trace.fail(QMTErrorCode::kGeneral, "{}", kUserIdRequired);
  co_return co_await inTurn(parts, [&] { return askForState(parts, userId, trace); });
}

Result<Json> localInfo(const TIRKComponents& parts, const std::string& userId, const Trace& trace) {
  UserEnrollmentInfo found = EnrollmentMapper::getEnrollment(userId).value_or(UserEnrollmentInfo());
  found.userId = userId;
  const UserEnrollmentInfo record = QMT_TRY(completed(std::move(found), trace));
  Json info = enrollmentInfo(record, !passkeyNotSupportedReason(parts));
  trace.debug(
      "[TIRK] checkAllEnrollments localState={} identityId={} mpcCredentialId={} "
      "passkeyCredentialId={}",
      TIRKClient::stateToString(record.state), record.identityId.value_or("<nil>"),
      record.mpcCredentialId.value_or("<nil>"), record.passkeyCredentialId.value_or("<nil>"));
  trace.debug("[TIRK] checkAllEnrollments localInfo={}", info);
  return info;
}

// The enrolment details in the shape of a bootstrap answer; nothing when they tell nothing.
Task<std::optional<Json>> remoteState(Components parts, std::string userId, Trace trace) {
  const auto details =
      co_await endpoints::getRemoteEnrollmentDetails(parts->relyingParty, userId, trace.id());
  if (!details) {
    trace.debug("[TIRK] Remote enrollment check unavailable, returning local state: {}",
                details.error().message());
    co_return std::nullopt;
  }
  trace.debug("[TIRK] checkAllEnrollments server response={}", details->size());
  const Text identityId = json::text_member(*details, "identity_id");
  if (!hasText(identityId)) {
    trace.debug(
        "[TIRK] /api/v1/enrollment-details returned identity_id=null - returning local state");
    co_return std::nullopt;
  }
  storeIdentity(*parts->relyingParty, userId, *identityId, trace);

  const Json* const rcr = json::object_member(*details, "rcr");
  Json state = {{"hasMpcCredential", flagIn(*details, "qmt_active")},
                {"hasPasskeyCredential", rcr != nullptr || flagIn(*details, "passkey_active")},
                {"identityId", *identityId}};
  if (rcr) state["rcr"] = *rcr;
  trace.debug("[TIRK] checkAllEnrollments serverState={}", KeysOf{state});
  co_return std::make_optional(std::move(state));
}

Task<Outcome> gatherInfo(Components parts, std::string userId, bool forceRemoteCheck, Trace trace) {
  const auto local = localInfo(*parts, userId, trace);
  if (!local) co_return local.error();
  const Json& info = *local;
  const bool ask = TIRKClient::shouldCheckServerForEnrollmentInfo(info, forceRemoteCheck);
  trace.debug("[TIRK] checkAllEnrollments shouldCheckServer={}", yesOrNo(ask));
  if (!ask) {
    trace.debug("[TIRK] checkAllEnrollments returning localInfo={}", info);
    co_return Outcome::success(info);
  }

  const auto remote = co_await remoteState(parts, userId, trace);
  if (!remote) {
    trace.debug("[TIRK] checkAllEnrollments fallback localInfo={}", info);
    co_return Outcome::success(info);
  }
  const Json merged = TIRKClient::mergeEnrollmentInfo(info, *remote);
  trace.debug("[TIRK] checkAllEnrollments mergedInfo={}", merged);
  co_return Outcome::success(merged);
}

Task<Outcome> allEnrollments(Components parts, std::string userId, bool forceRemoteCheck) {
  const Trace trace;
  trace.debug("[TIRK] checkAllEnrollments(remote={}) called for userId: {}",
              yesOrNo(forceRemoteCheck), userId);
  if (userId.empty()) co_return trace.fail(QMTErrorCode::kGeneral, "{}", kUserIdRequired);
  co_return co_await inTurnForUser(
      parts, userId, trace, [&] { return gatherInfo(parts, userId, forceRemoteCheck, trace); });
}

}  // namespace
}  // namespace tirk

bool TIRKClient::isUserEnrolled(const std::string& userId) const {
  return getCredentialState(userId) != EnrollmentState::kNone;
}

EnrollmentState TIRKClient::getCredentialState(const std::string& userId) const {
  return CredentialManager::getCredentialState(transformUserIdentifier(userId));
}

std::string TIRKClient::getStateDescription(EnrollmentState state) {
  return std::string(CredentialManager::getStateDescription(state));
}

void TIRKClient::removeAllCredentials(const std::string& userId) {
  const std::string user = transformUserIdentifier(userId);
  const Trace trace;
  trace.debug("[TIRK] Removing all credentials for userId: {}", user);
  if (user.empty()) {
    trace.warn("[TIRK] Cannot remove credentials: User ID is empty");
    return;
  }
  CredentialManager::removeAllCredentials(user);
  trace.debug("[TIRK] Removed all credentials for userId: {}", user);
}

void TIRKClient::getServerCredentialState(std::string userId,
                                          CredentialStateCompletion completion) {
  tirk::serverCredentialState(components_, transformUserIdentifier(std::move(userId)))
      .then(
          [completion = std::move(completion)](const Result<EnrollmentState>& state) {
            if (completion) completion(state.value_or(EnrollmentState::kNone), errorOf(state));
          },
          unexpectedFailure);
}

Json TIRKClient::checkAllEnrollments(const std::string& userId) const {
  const std::string user = transformUserIdentifier(userId);
  const Trace trace;
  trace.debug("[TIRK] checkAllEnrollments called for userId: {}", user);
  if (user.empty()) return {{"error", tirk::kUserIdRequired}};

  if (auto record = EnrollmentMapper::getEnrollment(user);
      record && record->state != EnrollmentState::kNone) {
    record->userId = user;
    Json info = tirk::enrollmentInfo(*record, isPasskeySupported());
    trace.debug("[TIRK] Enrollment info from EnrollmentMapper for {}: {}", user, info);
    return info;
  }
  // A device that cannot say must not answer as though the user had never enrolled.
  const auto state = CredentialManager::readCredentialState(user, trace);
  if (!state) return {{"error", state.error().message()}, {"user_id", user}};
  const auto completed = tirk::completed({.userId = user, .state = *state}, trace);
  if (!completed) return {{"error", completed.error().message()}, {"user_id", user}};
  const UserEnrollmentInfo& marked = *completed;
  if (marked.state == EnrollmentState::kNone) {
    return {{"error", "No enrollment found for user"}, {"user_id", user}};
  }
  trace.debug("[TIRK] Enrollment info for {}: state={}, identityId={}", user,
              stateToString(marked.state), marked.identityId.value_or("null"));
  return tirk::enrollmentInfo(marked, isPasskeySupported());
}

void TIRKClient::checkAllEnrollments(std::string userId, bool forceRemoteCheck,
                                     ResultCompletion completion) {
  complete(tirk::allEnrollments(components_, transformUserIdentifier(std::move(userId)),
                                forceRemoteCheck),
           std::move(completion));
}

}  // namespace qmt
