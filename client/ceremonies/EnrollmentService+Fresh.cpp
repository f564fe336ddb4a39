// Enrolling from the start: a passkey and then the two-party credential, or the latter alone.
#include "base/json.h"
#include "client/ceremonies/EnrollmentService.h"
#include "client/ceremonies/failures.h"
#include "client/ceremonies/fallbackMetadata.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/endpoints.h"
#include "client/foundation/webauthnJson.h"

namespace qmt {
namespace {

// The enclave's passkeys operation, with its biometric requirement off. However that ends, the
// requirement is the configured one afterwards.
class PasskeysWindow {
 public:
  explicit PasskeysWindow(std::shared_ptr<const QMTConfig> config) : config_(std::move(config)) {
    enclave_->beginPasskeysOperation();
    enclave_->setRequiresBiometrics(false);
  }
  PasskeysWindow(const PasskeysWindow&) = delete;
  PasskeysWindow& operator=(const PasskeysWindow&) = delete;
  ~PasskeysWindow() {
    enclave_->endPasskeysOperation();
    enclave_->setRequiresBiometrics(config_->requiresBiometrics());
  }

 private:
  const std::shared_ptr<SecureEnclave> enclave_ = SecureEnclave::sharedInstance();
  const std::shared_ptr<const QMTConfig> config_;
};

bool mayDoWithoutPasskey(std::string_view userVerification) {
  return userVerification == "preferred" || userVerification == "discouraged";
}

Json dualMetadata(const std::optional<std::string>& passkeyId) {
  return {{"passkeyUsed", "true"},
          {"mpcUsed", "true"},
          {"passkey_credential_used", "true"},
          {"credential_type", "vantrel"},
          {"passkeyCredentialId", passkeyId.value_or("")},
          {"authenticationMethod", "van_trel"}};
}

}  // namespace

Task<Outcome> EnrollmentService::proceedWithEnrollment(Request request) {
  if (request.useVantrel) return enrollWithVantrel(std::move(request));
  return enrollWithMpcOnly(std::move(request.userId), std::move(request.trace));
}

Task<Outcome> EnrollmentService::enrollWithMpcOnly(std::string userId, Trace trace) {
  trace.debug("[MPC] Starting MPC-only enrollment (config.requiresBiometrics: {:d})",
              config_->requiresBiometrics());
  Outcome created = co_await mpcService_->createMpcCredential(userId);
  if (created.error) co_return logged(trace, "[MPC] MPC-only enrollment failed", created);
  trace.debug("[MPC] MPC-only enrollment completed successfully");
  co_return created;
}

Task<Outcome> EnrollmentService::enrollWithVantrel(Request request) {
  const Trace& trace = request.trace;
  trace.debug("[VNT] Starting Vantrel enrollment");
  std::optional<PasskeysWindow> window(config_);

  const auto challenge = co_await endpoints::vntRegistrationStart(relyingParty_, request.userId);
  if (!challenge) {
    window.reset();
    trace.error("[VNT] Passkey registration start failed: {}", challenge.error().message());
    if (!mayDoWithoutPasskey(request.userVerification)) co_return challenge.error();
    trace.debug("[VNT] Falling back to MPC-only enrollment");
    co_return co_await enrollWithoutPasskey(request, challenge.error(), "passkey start failed");
  }
  const auto options = creationOptionsIn(*challenge);
  if (!options) {
    trace.error("[VNT] No publicKey in passkey challenge");
    co_return trace.fail(QMTErrorCode::kGeneral,
                         "No publicKey found in passkey registration challenge");
  }

  const auto passkey = co_await passkeyService_->createPasskeyWithChallenge(
      withUserVerification(*options, request.userVerification), trace);
  if (!passkey) {
    window.reset();
    trace.error("[VNT] Passkey creation failed: {}", passkey.error().message());
    if (!mayDoWithoutPasskey(request.userVerification)) co_return passkey.error();
    trace.debug("[VNT] Falling back to MPC-only enrollment after passkey creation failure");
    co_return co_await enrollWithoutPasskey(request, passkey.error(),
                                            "passkey creation failed/cancelled");
  }
  trace.debug("[VNT] Passkey created, calling registration finish");
  co_return co_await finishVantrelEnrollment(request.userId, *passkey, trace);
}

// There is no fallback from here on: the relying party may already hold the passkey. The device
// records the passkey only with the two-party credential, in the transaction that stores its share,
// so a failure or a crash before that leaves neither, and one after it, such as a registration
// finish that fails, leaves both, as the two-party credential alone would stay.
Task<Outcome> EnrollmentService::finishVantrelEnrollment(std::string userId, Json passkey,
                                                         Trace trace) {
  const auto finish = co_await endpoints::vntRegistrationFinish(relyingParty_, passkey, userId);
  if (!finish) co_return logged(trace, "[VNT] Passkey registration finish failed", finish.error());

  const auto passkeyId = credentialIdOf(passkey);
  // The id in the form in which the finish gives it, and in which enrolments have always kept it.
  const MpcService::Pairing pairing{
      .token = json::text_member(*finish, "pairingToken"),
      .linkedPublicKey = objectIn(*finish, "linkedPublicKey"),
      .passkeyId = json::text_member(*finish, "credentialID").value_or("")};
  trace.debug("[VNT] Passkey finish: pairingToken={}, linkedPublicKey={}",
              presentOrAbsent(pairing.token.has_value()),
              presentOrAbsent(pairing.linkedPublicKey.has_value()));

  Outcome created = co_await mpcService_->createMpcCredential(userId, pairing);
  if (created.error) {
    trace.error("[VNT] MPC credential creation failed: {}", created.error->message());
    co_return created;
  }
  trace.debug("[VNT] ✓ Vantrel enrollment completed (passkey + MPC)");
  created.metadata = dualMetadata(passkeyId);
  co_return created;
}

Task<Outcome> EnrollmentService::enrollWithoutPasskey(Request request, QMTError passkeyError,
                                                      std::string step) {
  Outcome created = co_await enrollWithMpcOnly(request.userId, request.trace);
  if (created.succeeded()) request.trace.debug("[FALLBACK] ✓ QMT-only enrollment ({})", step);
  co_return markedAsFallback(std::move(created),
                             {.passkeyFailureReason = passkeyError.message(),
                              .originalUserVerification = request.userVerification});
}

}  // namespace qmt
