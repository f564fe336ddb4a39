/*
 * Runs the get ceremony of the two-party credential in two steps around the core's
 * webauthn_get_start and webauthn_get_end. A start reads the stored share and state, and returns
 * the core's result together with a digest of that share. An end takes this result back with the
 * service's reply, checks that the store still holds what the start read, calls the core and
 * commits what it gives. The public functions at the bottom choose the log lines and hand the work
 * to runStartStep or runEndStep.
 */
#include "base/bytes.h"
#include "base/digest.h"
#include "client/ceremonies/stepResults.h"
#include "client/ceremonies/stepSkeleton.h"
#include "client/foundation/SigningScope.h"
#include "client/foundation/coreBuffers.h"
#include "client/foundation/jsonValues.h"

namespace qmt::ceremonies {
namespace {

constexpr const char* kGetStartOpening = "Starting webauthnGetStart operation";

std::string getEndOpening(const EndArguments& arguments) {
  return fmt::format("Starting webauthnGetEnd operation (pairingToken: {})",
                     presentOrNil(arguments.pairingToken.has_value()));
}

// Writes only presence and length to the log, since both fields that pass through here are
// secrets.
void logStored(const Trace& trace, std::string_view name, const std::optional<SecretBytes>& field) {
  trace.debug("Calling webauthn_get_start with storage.{}: {} (length: {})", name,
              presentOrNil(field.has_value()), field ? field->size() : 0);
}

// What a start gives, with a digest of the share that it read; nothing of it leaves the device.
struct ReadGetStart : WebAuthnGetStartResult {
  // The share is not part of the start result, so it comes in separately and only its hash is
  // kept.
  explicit ReadGetStart(WebAuthnGetStartResult start, ByteView share)
      : WebAuthnGetStartResult(std::move(start)), shareDigest(sha256(share)) {}

  std::array<std::uint8_t, 32> shareDigest;
};

// Equal bytes settle it at once. Otherwise both must parse as JSON and have equal values, so
// {"a":1} and {"a": 1} count as the same state. Text that does not parse and differs in its bytes
// is a mismatch.
bool sameState(ByteView stored, ByteView started) {
  if (constant_time_equal(stored, started)) return true;
  const auto storedJson = parseDocument(text_of(stored));
  const auto startedJson = parseDocument(text_of(started));
  return storedJson && startedJson && *storedJson == *startedJson;
}

// Run in the store's turn: the end would otherwise store a share that the store has left behind,
// after an unbinding, an un-enrolment or another sign-in from the same share.
Result<> checkUnchanged(const CoreStep& step, const WebAuthnGetStartResult& start) {
  const EncryptedStorage& storage = step.storage;
  // Null for a start result that startGetting did not make, such as one a host built itself. Then
  // there is no digest to compare, and the state alone decides.
  const auto* read = dynamic_cast<const ReadGetStart*>(&start);
  // A store without a state never matches. An absent share is hashed as empty bytes, just as at
  // the start, so a share absent both times matches, while one that appeared, vanished or was
  // refreshed in between does not.
  const bool same =
      storage.webauthnState && sameState(*storage.webauthnState, start.webauthnState) &&
      (!read || constant_time_equal(sha256(storage.currentKeyset.value_or(SecretBytes())),
                                    read->shareDigest));
  if (same) return {};
  return step.trace.fail(QMTErrorCode::kMissingClientState,
                         "The stored key share is no longer the one this sign-in started from; "
                         "start it again");
}

// Only the state is required here. An absent share is logged as such and still handed to the core.
Started startGetting(const CoreStep& step, const StartArguments& arguments) {
  const EncryptedStorage& storage = step.storage;
  if (!storage.webauthnState) {
    return step.trace.fail(QMTErrorCode::kMissingArgument, "Missing WebAuthn state");
  }
  const auto options = QMT_TRY(optionsText(arguments, "", step.trace));
  const auto host = step.hostArgs();
  const auto credentials = step.credentialsArgs();
  logStored(step.trace, "currentKeyset", storage.currentKeyset);
  logStored(step.trace, "webauthnState", storage.webauthnState);
  logger.debug("Calling webauthn_get_start with host:\n{}\n credentials:\n{}\n options:\n{}\n",
               host, credentials, quotedText(options));
  const auto token = pairingTokenBufferFromJWT(arguments.pairingToken, step.trace);

  // Lives until the function returns, so it spans the core call and the reading of its result.
  const SigningScope scope(step.identity);
  const CoreResult result(webauthn_get_start(
      host.data(), credentials.data(), bufferOf(storage.currentKeyset),
      bufferOf(storage.webauthnState), bufferOf(bytes_of(options)), bufferOf(token)));
  auto started = QMT_TRY(getStartResultFromC(step, *result));
  // Moves the fields out of the core's result, which is dropped afterwards. The digest is taken
  // from the same storage field that the core was given, so it describes exactly the share this
  // sign-in started from.
  return std::make_shared<ReadGetStart>(
      std::move(*std::static_pointer_cast<WebAuthnGetStartResult>(started)),
      storage.currentKeyset.value_or(SecretBytes()));
}

// Shared by both end steps. The core takes its arguments by position: all but the host, the reply
// and the token come from the start result.
CoreResult<GenWebAuthnEndResult> callGetEnd(const QMTHostArgs& host,
                                            const WebAuthnGetStartResult& start,
                                            ByteView serverResponse, ByteView token) {
  return CoreResult(webauthn_get_end(
      host.data(), bufferOf(start.clientState), bufferOf(start.doubleEncryptionKey),
      bufferOf(start.sessionId), bufferOf(serverResponse), bufferOf(start.publicKey),
      bufferOf(start.webauthnState), bufferOf(start.requestOptions), bufferOf(token)));
}

Result<Json> endGetting(CoreStep& step, const EndArguments& arguments) {
  // The cast gives null for a missing result as well as for one from a create, so both end in the
  // same error as an empty field. The two secrets are not looked at here.
  const auto* start = dynamic_cast<const WebAuthnGetStartResult*>(arguments.startResult.get());
  if (!start || start->sessionId.empty() || start->publicKey.empty() ||
      start->webauthnState.empty() || start->requestOptions.empty()) {
    return step.trace.fail(QMTErrorCode::kMissingArgument,
                           "Missing required fields in WebAuthnGetStartResult");
  }
  // Comes before the core call, so a sign-in that the store has moved past fails with nothing
  // committed.
  QMT_TRY(checkUnchanged(step, *start));
  const auto token = pairingTokenBufferFromJWT(arguments.pairingToken, step.trace);
  const auto host = step.hostArgs();
  step.trace.debug("Calling webauthn_get_end");
  // The temporary core result lives to the end of this statement, which keeps its buffers valid
  // while the commit reads them.
  return commitGetEnd(step, *callGetEnd(host, *start, arguments.serverResponse, token));
}

// Differs from endGetting in three ways: it requires the request options alone, passes the core no
// pairing token, and commits through commitGetFinish.
Result<Json> finishGetting(CoreStep& step, const EndArguments& arguments) {
  const auto* start = dynamic_cast<const WebAuthnGetStartResult*>(arguments.startResult.get());
  if (!start || start->requestOptions.empty()) {
    return step.trace.fail(QMTErrorCode::kMissingArgument,
                           "Missing request options in start result");
  }
  QMT_TRY(checkUnchanged(step, *start));
  const auto host = step.hostArgs();
  logger.debug("Calling webauthn_get_end with host:\n{}\n", host);

  // Kept in a variable instead of being unwrapped with QMT_TRY, so that a failure is logged before
  // it is returned.
  auto assertion = commitGetFinish(step, *callGetEnd(host, *start, arguments.serverResponse, {}));
  if (assertion) {
    step.trace.debug("webauthnGetFinish completed successfully");
  } else {
    step.trace.error("webauthnGetFinish failed with error: {}", assertion.error().message());
  }
  return assertion;
}

}  // namespace

Task<Started> getStart(Caller caller, StartArguments arguments) {
  return runStartStep(std::move(caller),
                      {.started = "webauthnGetStart started",
                       .loader = "webauthnGetStart",
                       .opening = kGetStartOpening,
                       .loadsUnderCallersTraceOnly = true},
                      std::move(arguments), startGetting);
}

// Does the same work as getStart. It differs in its log lines and in leaving
// loadsUnderCallersTraceOnly at its default.
Task<Started> pairedGetStart(Caller caller, StartArguments arguments) {
  StepLines lines{
      .started = fmt::format("[VNT] internal_webauthnGetStart started with pairingToken: {}",
                             presentOrNil(arguments.pairingToken.has_value())),
      .loader = "[VNT] internal_webauthnGetStart",
      .opening = kGetStartOpening};
  return runStartStep(std::move(caller), std::move(lines), std::move(arguments), startGetting);
}

Task<Result<Json>> getEnd(Caller caller, EndArguments arguments) {
  // Built before the call below because it reads the arguments, which that call moves from. Within
  // one call the order of the two would be unspecified, and the pairing token could be gone
  // already.
  StepLines lines{.started = "webauthnGetEnd started",
                  .loader = "webauthnGetEnd",
                  .opening = getEndOpening(arguments)};
  return runEndStep(std::move(caller), std::move(lines), std::move(arguments), endGetting);
}

// Shares endGetting with getEnd, but turns reportsLoad off.
Task<Result<Json>> pairedGetEnd(Caller caller, EndArguments arguments) {
  StepLines lines{
      .started = fmt::format("[VNT] internal_webauthnGetEnd started with pairingToken: {}",
                             presentOrNil(arguments.pairingToken.has_value())),
      .loader = "[VNT] internal_webauthnGetEnd",
      .opening = getEndOpening(arguments),
      .reportsLoad = false};
  return runEndStep(std::move(caller), std::move(lines), std::move(arguments), endGetting);
}

// Its lines are fixed texts that read nothing from the arguments, so they can be built inside the
// call that moves them.
Task<Result<Json>> getFinish(Caller caller, EndArguments arguments) {
  return runEndStep(std::move(caller),
                    {.started = "webauthnGetFinish started",
                     .loader = "webauthnGetFinish",
                     .opening = "Starting webauthnGetFinish operation"},
                    std::move(arguments), finishGetting);
}

}  // namespace qmt::ceremonies
