#include "base/bytes.h"
#include "client/ceremonies/retrieval.h"
#include "client/ceremonies/stepResults.h"
#include "client/ceremonies/stepSkeleton.h"
#include "client/foundation/SigningScope.h"
#include "client/foundation/coreBuffers.h"

namespace qmt::ceremonies {
namespace {

Started startCreating(const CoreStep& step, const StartArguments& arguments) {
  const auto options = QMT_TRY(optionsText(arguments, "authenticatorSelection", step.trace));
  const auto host = step.hostArgs();
  const auto credentials = step.credentialsArgs();
  logger.debug("Calling webauthn_create_start with host:\n{}\n credentials:\n{}\n options:\n{}\n",
               host, credentials, options);
  const auto token = pairingTokenBufferFromJWT(arguments.pairingToken, step.trace);

  const SigningScope scope(step.identity);
  const CoreResult result(webauthn_create_start(host.data(), credentials.data(),
                                                bufferOf(bytes_of(options)), bufferOf(token)));
  return createStartResultFromC(step, *result);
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
  const auto host = step.hostArgs();
  logger.debug("Calling webauthn_create_end with host:\n{}\n", host);

  const CoreResult result(webauthn_create_end(
      host.data(), bufferOf(start->clientState), bufferOf(start->doubleEncryptionKey),
      bufferOf(arguments.serverResponse), bufferOf(start->creationOptions)));
  Json credential = QMT_TRY(commitCreateEnd(step, *result));
  verifyCommit(step.identity, step.trace).detach();
  return credential;
}

}  // namespace

Task<Started> createStart(Caller caller, StartArguments arguments) {
  return runStartStep(std::move(caller),
                      {.started = "webauthnCreateStart started",
                       .loader = "webauthnCreateStart",
                       .opening = "Starting webauthnCreateStart operation"},
                      std::move(arguments), startCreating);
}

Task<Result<Json>> createEnd(Caller caller, EndArguments arguments) {
  return runEndStep(std::move(caller),
                    {.started = "webauthnCreateEnd started",
                     .loader = "webauthnCreateFinish",
                     .opening = "Starting webauthnCreateFinish operation",
                     .loadsUnderCallersTraceOnly = true},
                    std::move(arguments), endCreating);
}

}  // namespace qmt::ceremonies
