#include <algorithm>
#include <array>

#include "base/json.h"
#include "client/ceremonies/TIRKComponents.h"
#include "client/ceremonies/ceremonies.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/SecureEnclave.h"

namespace qmt {
namespace tirk {
namespace {

Text nonEmptyIdOf(const Json& credential) {
  for (const std::string_view name : {"rawId", "id"}) {
    if (Text id = json::text_member(credential, name); hasText(id)) return id;
  }
  return std::nullopt;
}

void logRetrievalError(const QMTError& error, const std::string& userId, const Trace& trace) {
  constexpr std::array kSignsOfAbsence{"identityId not found", "EncryptedStorage",
                                       "credential not found"};
  const auto appears = [&](const char* phrase) { return error.message().contains(phrase); };
  if (std::ranges::any_of(kSignsOfAbsence, appears)) {
    trace.trace("checkEnrollment completed - NO credential in storage for userId:{} (Error: {})",
                userId, error.message());
  } else {
    trace.trace("checkEnrollment completed - error retrieving credential for userId:{}", userId);
  }
}

void logCredential(const Json& credential, const std::string& userId, const Trace& trace) {
  const Text rawId = json::text_member(credential, "rawId");
  trace.debug("checkEnrollment credential data keys: {}", KeysOf{credential});
  trace.debug("checkEnrollment - rawId={}, credentialId={}", rawId,
              json::text_member(credential, "id"));
  if (nonEmptyIdOf(credential)) {
    trace.debug("checkEnrollment completed - valid credential found for userId:{} (rawId: {})",
                userId, rawId);
    trace.debug("🟢 ABOUT TO CALL completion with SUCCESS data and NIL error");
    return;
  }
  trace.trace(
      "checkEnrollment TAKING FALLBACK SUCCESS PATH - credential data found for userId:{} "
      "(different format, no rawId/id)",
      userId);
  trace.debug("checkEnrollment calling completion with FALLBACK SUCCESS data");
  trace.debug("🟡 ABOUT TO CALL fallback completion with SUCCESS data and NIL error");
}

void logCompletionReturned(const Json& credential, const Trace& trace) {
  if (nonEmptyIdOf(credential)) {
    trace.debug("🟢 SUCCESS completion callback returned (clean context)");
  } else {
    trace.debug("🟡 FALLBACK SUCCESS completion callback returned (clean context)");
  }
}

Task<Outcome> readCredential(Components parts, std::string userId,
                             std::optional<bool> requiresBiometrics, Trace trace) {
  const auto state = CredentialManager::readCredentialState(userId, trace);
  if (!state) co_return state.error();
  // Records of which only some are there would otherwise read as a credential or as none.
  if (const auto mpc = CredentialManager::readMpcEnrolment(
          userId, *parts->fido2Client->config()->snapshot(), trace);
      !mpc) {
    co_return mpc.error();
  }
  if (*state == EnrollmentState::kNone) {
    trace.debug("No local credentials found for user: {}", userId);
    co_return {};
  }
  if (const auto change = parts->identity->switchTo(userId, trace); !change) {
    co_return change.error();
  }
  trace.trace("checkEnrollment consumerId: {}", parts->fido2Client->config()->consumerId());

  // The records read above may have changed before the store's turn; the marker read in it tells
  // whether a missing credential is damage.
  const Outcome stored = co_await ceremonies::webauthnRetrieve(
      parts->fido2Client, std::nullopt, requiresBiometrics, ceremonies::markedFor(userId, trace));
  if (stored.error) {
    logRetrievalError(*stored.error, userId, trace);
    co_return stored;
  }
  if (!stored.result) {
    trace.trace("checkEnrollment completed - user not enrolled: {}", userId);
    co_return {};
  }
  if (const Text id = nonEmptyIdOf(*stored.result))
    parts->relyingParty->setCredentialID(id, userId);
  logCredential(*stored.result, userId, trace);
  co_await onMainQueue();
  co_return stored;
}

Result<> beginCheck(const std::string& userId, const Trace& trace) {
  trace.debug("checkEnrollment STARTED for user: {}", userId);
  if (!userId.empty()) return {};
  trace.error("checkEnrollment failed - User ID is missing");
  return trace.fail(QMTErrorCode::kGeneral, "User ID is missing");
}

Task<Outcome> check(Components parts, std::string userId, Trace trace) {
  if (const auto begun = beginCheck(userId, trace); !begun) co_return begun.error();
  co_return co_await inTurn(parts,
                            [&] { return readCredential(parts, userId, std::nullopt, trace); });
}

// Switches the enclave's requirement off for as long as it lives.
class BiometricsSuspension {
 public:
  explicit BiometricsSuspension(Trace trace) : trace_(std::move(trace)) {
    trace_.debug("⚠️ VERIFICATION - Original biometrics state: {:d}", original_);
    enclave_->setRequiresBiometrics(false);
    trace_.debug("⚠️ VERIFICATION - Disabled biometrics, calling checkEnrollment");
  }
  BiometricsSuspension(const BiometricsSuspension&) = delete;
  BiometricsSuspension& operator=(const BiometricsSuspension&) = delete;
  ~BiometricsSuspension() { enclave_->setRequiresBiometrics(original_); }

  void logEnd() const {
    trace_.debug("⚠️ VERIFICATION - checkEnrollment returned, restoring biometrics to: {:d}",
                 original_);
  }

 private:
  const Trace trace_;
  const std::shared_ptr<SecureEnclave> enclave_ = SecureEnclave::sharedInstance();
  const bool original_ = enclave_->requiresBiometrics();
};

Task<Outcome> readWithoutBiometrics(Components parts, std::string userId, Trace trace,
                                    Trace checkTrace) {
  const BiometricsSuspension suspension(trace);
  Outcome stored = co_await readCredential(parts, userId, false, checkTrace);
  suspension.logEnd();
  co_return stored;
}

Task<Result<>> verifyStorage(Components parts, std::string userId) {
  const Trace trace;
  trace.debug("⚠️ STORAGE VERIFICATION CALLED for userId: {}", userId);
  const Trace checkTrace;
  const auto read = [&] { return readWithoutBiometrics(parts, userId, trace, checkTrace); };
  const auto begun = beginCheck(userId, checkTrace);
  const Outcome stored = begun ? co_await inTurn(parts, read) : Outcome(begun.error());

  if (stored.error) {
    logger.error("Storage verification failed - checkEnrollment error: {}",
                 stored.error->message());
    co_return std::unexpected(*stored.error);
  }
  if (!stored.result) {
    logger.error("Storage verification failed - user not enrolled: {}", userId);
    co_return Trace().fail(QMTErrorCode::kGeneral,
                           "User credentials not found in storage after enrollment");
  }
  logger.debug("Storage verification succeeded for user: {}", userId);
  co_return {};
}

}  // namespace
}  // namespace tirk

void TIRKClient::checkEnrollment(std::string userId, ResultCompletion completion) {
  const Trace trace;
  complete(tirk::check(components_, transformUserIdentifier(std::move(userId)), trace),
           [trace, completion = std::move(completion)](const std::optional<Json>& credential,
                                                       auto metadata, auto error) {
             if (completion) completion(credential, std::move(metadata), std::move(error));
             if (credential) tirk::logCompletionReturned(*credential, trace);
           });
}

void TIRKClient::verifyEnrollmentStorageForUser(std::string userId,
                                                VerificationCompletion completion) {
  tirk::verifyStorage(components_, transformUserIdentifier(std::move(userId)))
      .then(
          [completion = std::move(completion)](const Result<>& verified) {
            if (completion) completion(verified.has_value(), errorOf(verified));
          },
          unexpectedFailure);
}

}  // namespace qmt
