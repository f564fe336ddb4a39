#include "base/bytes.h"
#include "client/ceremonies/retrieval.h"
#include "client/ceremonies/stepResults.h"
#include "client/ceremonies/stepSkeleton.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/SigningScope.h"
#include "client/foundation/coreBuffers.h"

namespace qmt::ceremonies {
namespace {

// What a start gives, with the device identity that it gave the service; nothing of it leaves the
// device.
struct ReadCreateStart : WebAuthnCreateStartResult {
  ReadCreateStart(WebAuthnCreateStartResult start, std::optional<Uuid> installationId,
                  Bytes publicKey)
      : WebAuthnCreateStartResult(std::move(start)),
        installationId(installationId),
        publicKey(std::move(publicKey)) {}

  std::optional<Uuid> installationId;
  Bytes publicKey;  // empty when there was no identity yet
};

// The signing key of the store as it is now, without making one.
std::optional<Bytes> keptPublicKey(const ClientIdentity& identity) {
  const auto found = SecureEnclave::sharedInstance()->findPrivateKey(identity.privateKeyId());
  if (!found || !*found) return std::nullopt;
  auto bytes = SecureEnclave::getPublicKeyWithPrivateKey(*found)->x963();
  return bytes ? std::optional(*std::move(bytes)) : std::nullopt;
}

// Run in the store's turn: the service now knows the share under the device identity that the
// start gave it, and an unbinding or un-enrolment since then has removed that key.
Result<> checkUnchanged(const CoreStep& step, const WebAuthnCreateStartResult& start) {
  const auto* read = dynamic_cast<const ReadCreateStart*>(&start);
  if (!read) return {};
  if (read->installationId == step.storage.installationId &&
      (read->publicKey.empty() || keptPublicKey(step.identity) == read->publicKey)) {
    return {};
  }
  return step.trace.fail(QMTErrorCode::kMissingClientState,
                         "The device key that this enrolment started with is gone; start it again");
}

Started startCreating(const CoreStep& step, const StartArguments& arguments) {
  const auto options = QMT_TRY(optionsText(arguments, "authenticatorSelection", step.trace));
  const auto host = step.hostArgs();
  auto publicKey = step.identity.publicKeyBytes();
  const QMTCredentialsArgs credentials(step.identity.settings(), step.storage.installationId,
                                       publicKey);
  logger.debug("Calling webauthn_create_start with host:\n{}\n credentials:\n{}\n options:\n{}\n",
               host, credentials, quotedText(options));
  const auto token = pairingTokenBufferFromJWT(arguments.pairingToken, step.trace);

  const SigningScope scope(step.identity);
  const CoreResult result(webauthn_create_start(host.data(), credentials.data(),
                                                bufferOf(bytes_of(options)), bufferOf(token)));
  auto started = QMT_TRY(createStartResultFromC(step, *result));
  return std::make_shared<ReadCreateStart>(
      std::move(*std::static_pointer_cast<WebAuthnCreateStartResult>(started)),
      step.storage.installationId, std::move(publicKey).value_or(Bytes()));
}

// Only logs, and nobody waits for it.
Task<> verifyCommit(ClientIdentity identity, Trace trace) {
  trace.debug("Performing post-commit verification check...");
  const auto stored = co_await retrieveCredential(identity.settings(), trace);
  if (stored.error) {
    trace.error(
        "POST-COMMIT VERIFICATION FAILED: Credentials not retrievable after sync! Error: {}",
        stored.error->message());
  } else if (stored.result) {
    trace.debug("POST-COMMIT VERIFICATION SUCCESS: Credentials retrievable after sync");
  } else {
    trace.error("POST-COMMIT VERIFICATION FAILED: No credentials returned after sync");
  }
}

Result<Json> endCreating(CoreStep& step, const EndArguments& arguments) {
  const auto* start = dynamic_cast<const WebAuthnCreateStartResult*>(arguments.startResult.get());
  if (!start || start->creationOptions.empty()) {
    return step.trace.fail(QMTErrorCode::kMissingArgument,
                           "Missing creation options in start result");
  }
  QMT_TRY(checkUnchanged(step, *start));
  const auto host = step.hostArgs();
  logger.debug("Calling webauthn_create_end with host:\n{}\n", host);

  const CoreResult result(webauthn_create_end(
      host.data(), bufferOf(start->clientState), bufferOf(start->doubleEncryptionKey),
      bufferOf(arguments.serverResponse), bufferOf(start->creationOptions)));
  Json credential = QMT_TRY(commitCreateEnd(step, *result, arguments.alongside));
  verifyCommit(step.identity, step.trace).detach();
  return credential;
}

}  // namespace

Task<Started> createStart(Caller caller, StartArguments arguments) {
  return runStartStep(std::move(caller),
                      {.started = "webauthnCreateStart started",
                       .loader = "webauthnCreateStart",
                       .opening = "Starting webauthnCreateStart operation",
                       .ceremony = "enrolment"},
                      std::move(arguments), startCreating);
}

Task<Result<Json>> createEnd(Caller caller, EndArguments arguments) {
  return runEndStep(std::move(caller),
                    {.started = "webauthnCreateEnd started",
                     .loader = "webauthnCreateFinish",
                     .opening = "Starting webauthnCreateFinish operation",
                     .loadsUnderCallersTraceOnly = true,
                     .ceremony = "enrolment"},
                    std::move(arguments), endCreating);
}

}  // namespace qmt::ceremonies
