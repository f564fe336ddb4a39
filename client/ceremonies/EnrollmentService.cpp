// Gathering what the enrolment decision needs, and handing over to what it chooses.
#include "client/ceremonies/EnrollmentService.h"

#include <qmt/platform/UserDefaults.h>

#include "base/json.h"
#include "client/ceremonies/enrollmentDecision.h"
#include "client/ceremonies/failures.h"
#include "client/ceremonies/passkeySupport.h"
#include "client/foundation/AsyncLock.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/EnrollmentMapper.h"
#include "client/foundation/endpoints.h"
#include "client/foundation/persistence.h"
#include "client/foundation/webauthnJson.h"

namespace qmt {
namespace {

void logServerState(const Trace& trace, std::string_view heading,
                    const ServerEnrollmentState& server) {
  const EnrollmentState state = server.enrollmentState;
  trace.debug("{}: {} (MPC={:d}, Passkey={:d}, identityId={})", heading, enrollmentStateName(state),
              hasMpc(state), hasPasskey(state),
              server.identityId ? quotedText(*server.identityId) : "null");
}

// The relying party knows a user of whom the device has nothing. That changes no decision.
void explainMismatch(const std::string& userId, EnrollmentState server, const Trace& trace) {
  if (!EnrollmentService::wasRecentlyUnenrolled(userId)) {
    trace.warn(
        "[Enrollment] ENROLLMENT_STATE_MISMATCH: local=NONE but server={} - possible orphaned "
        "state",
        enrollmentStateName(server));
    return;
  }
  trace.debug(
      "[Enrollment] Local=NONE, server={} — recently unenrolled, proceeding with re-enrollment",
      enrollmentStateName(server));
  EnrollmentService::clearRecentlyUnenrolled(userId);
}

// What the refusals that meet a passkey's marker without a two-party credential do not tell: such
// records are what a crash of an enrolment in an earlier version left, or a passkey that a host
// registered alone, and only a fresh start pairs the two.
constexpr std::string_view kPasskeyWithoutMpc =
    "This device holds the user's passkey without an MPC credential: un-enroll the user on this "
    "device and enroll again.";

}  // namespace

EnrollmentService::EnrollmentService(std::shared_ptr<RelyingParty> relyingParty,
                                     std::shared_ptr<MpcService> mpcService,
                                     std::shared_ptr<PasskeyService> passkeyService,
                                     std::shared_ptr<QMTConfig> config)
    : relyingParty_(std::move(relyingParty)),
      mpcService_(std::move(mpcService)),
      passkeyService_(std::move(passkeyService)),
      config_(std::move(config)) {}

bool EnrollmentService::isPasskeySupported() const {
  return passkeysSupported(passkeyService_ != nullptr);
}

Task<Outcome> EnrollmentService::enrollUser(std::string userId, std::string userVerification) {
  const auto self = shared_from_this();
  const Trace trace;
  if (userId.empty()) co_return missingUserId(trace, "Enrollment");
  const bool useVantrel = !declinesPasskey(userVerification) && isPasskeySupported();
  trace.debug("Enrolling user: {} (userVerification: {}, useVantrel: {:d})", userId,
              userVerification, useVantrel);
  const Request request{userId, userVerification, useVantrel, trace};

  // Another client or process may be enrolling the user: the decision must see what it recorded.
  const auto turn = co_await lockOfUser(userId)->acquire();
  if (!turn) co_return turn.error();
  // The decision weighs the relying party's identity id against the stored one and stores it over
  // that: a damaged one would be lost, and with it the way to the user's store.
  if (const auto mapping = requireIdentityMapping(userId, trace); !mapping) {
    co_return mapping.error();
  }
  auto server = co_await getServerEnrollmentState(userId);
  if (server && server->identityConflict) {
    const IdentityConflict& conflict = *server->identityConflict;
    // The device has no share under the new id yet, so refusing it strands nothing. A user who
    // holds one keeps the identity id under which it lives, and the decision goes on.
    if (conflict.kind != IdentityConflict::Kind::kNotTheLocalOne) {
      trace.error("[Bootstrap] {}", conflict.reason);
      co_return trace.fail(conflict.code(), "{}", conflict.reason);
    }
    trace.warn("[Bootstrap] {} - keeping the identity id that the user had", conflict.reason);
    server->identityId.reset();
  }
  const EnrollmentDecision decision = decide(request, server);
  if (!decision.logLine.empty()) trace.log(decision.logLevel, "{}", decision.logLine);

  switch (decision.action) {
    case EnrollmentAction::kEnrollAfresh:
      co_return co_await proceedWithEnrollment(request);
    case EnrollmentAction::kAddPasskey: {
      Outcome added = co_await addPasskeyInTurn(userId, userVerification, Trace());
      if (!added.error) co_return added;
      // The addition names the way out of a credential that the relying party refuses itself.
      if (CredentialManager::getCredentialState(userId) == EnrollmentState::kPasskeyOnly) {
        added.error = withSentenceAdded(*added.error, kPasskeyWithoutMpc);
      }
      co_return added;
    }
    case EnrollmentAction::kAddMpcWithRemotePasskey: {
      // Chosen only where this device has the user's passkey marker and no two-party credential.
      // The refusals of the remote sign-in speak of another device, which here is this one; the
      // failures with a code of their own, such as the storage's, keep their words.
      Outcome added = co_await addMpcWithRemotePasskeyAuth(userId, *server);
      if (added.error) {
        added.error = added.error->skError() == QMTErrorCode::kGeneral
                          ? withDetail(*added.error, kPasskeyWithoutMpc)
                          : withSentenceAdded(*added.error, kPasskeyWithoutMpc);
      }
      co_return added;
    }
    case EnrollmentAction::kTryRemotePasskeyElseEnrollAfresh:
      co_return co_await attemptRemotePasskeyAuthThenFallbackToEnrollment(request, *server);
    case EnrollmentAction::kRefuse:
      break;
  }
  co_return trace.fail(QMTErrorCode::kGeneral, "{}", decision.refusal);
}

// Adopts the identity that the relying party names, also for a user who is then refused: only an
// identity that the user may take on comes here, and for a user who holds a two-party credential
// that is the one they have.
EnrollmentDecision EnrollmentService::decide(const Request& request,
                                             const Result<ServerEnrollmentState>& server) {
  const std::string& userId = request.userId;
  const Trace& trace = request.trace;
  if (!server) {
    trace.error("[Bootstrap] Server state check failed: {}", server.error().message());
    trace.debug("[Bootstrap] Checking local credentials before falling back...");
    return decideEnrollment(std::nullopt, CredentialManager::getCredentialState(userId),
                            request.useVantrel);
  }

  logServerState(trace, "[Bootstrap] Server state", *server);
  if (hasText(server->identityId)) {
    trace.debug("[Bootstrap] Using existing identity_id: {}", server->identityId);
    RelyingParty::storeIdentityMapping(userId, server->identityId);
    relyingParty_->setIdentityID(server->identityId, userId);
  }
  const EnrollmentState local = CredentialManager::getCredentialState(userId);
  if (local == EnrollmentState::kNone && server->enrollmentState != EnrollmentState::kNone) {
    explainMismatch(userId, server->enrollmentState, trace);
  }
  return decideEnrollment(server->enrollmentState, local, request.useVantrel);
}

Task<Result<ServerEnrollmentState>> EnrollmentService::getServerEnrollmentState(
    std::string userId) {
  const Trace trace;
  trace.debug("Checking server enrollment state for user: {}", userId);
  const auto reply = co_await endpoints::checkServerCredentialState(relyingParty_, userId);
  if (!reply) {
    trace.debug("Server state check failed: {}", reply.error().message());
    co_return std::unexpected(reply.error());
  }

  ServerEnrollmentState server{
      .enrollmentState = enrollmentState(json::bool_member(*reply, "hasMpcCredential") == true,
                                         json::bool_member(*reply, "hasPasskeyCredential") == true),
      .identityId = json::text_member(*reply, "identityId"),
      .rcr = objectIn(*reply, "rcr"),
  };
  if (!hasText(server.identityId)) server.identityId.reset();
  if (server.identityId) server.identityConflict = identityConflict(userId, *server.identityId);
  if (server.identityId && !server.identityConflict) {
    EnrollmentMapper::updateEnrollment(
        userId, [&](UserEnrollmentInfo& record) { record.identityId = server.identityId; });
  }
  logServerState(trace, "Server enrollment state", server);
  co_return server;
}

Result<> EnrollmentService::setRecentlyUnenrolled(const std::string& userId) {
  if (userId.empty()) return {};
  const platform::Status status =
      platform::UserDefaults().write(recentlyUnenrolledKey(userId), true);
  if (status == platform::Status::kSuccess) return {};
  return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                      "The note of the un-enrolment could not be stored: OSStatus={}", status);
}

bool EnrollmentService::wasRecentlyUnenrolled(const std::string& userId) {
  return !userId.empty() && platform::UserDefaults().flag(recentlyUnenrolledKey(userId));
}

void EnrollmentService::clearRecentlyUnenrolled(const std::string& userId) {
  if (!userId.empty()) platform::UserDefaults().remove(recentlyUnenrolledKey(userId));
}

}  // namespace qmt
