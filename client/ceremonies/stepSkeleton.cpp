#include "client/ceremonies/stepSkeleton.h"

#include "base/bytes.h"
#include "base/json.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/identifiers.h"
#include "client/foundation/transport.h"

namespace qmt::ceremonies {
namespace {

// The first of the fields that every ceremony on a two-party credential reads, which the store
// lacks; nothing when it has them all.
std::optional<std::string_view> missingField(const EncryptedStorage& storage) {
  if (!storage.currentKeyset) return "share";
  if (!storage.webauthnState) return "state";
  if (!storage.webauthnCredentials) return "credential";
  return std::nullopt;
}

}  // namespace

std::unexpected<QMTError> resetDuring(const Trace& trace, std::string_view ceremony) {
  return trace.fail(QMTErrorCode::kStorageAccessFailed,
                    "The device was reset during this {}, which stored nothing: enroll the user "
                    "again",
                    ceremony);
}

Task<Result<CoreStep>> openStep(Caller caller, StepLines lines,
                                std::optional<std::string> traceId) {
  const Trace trace(traceId);
  trace.debug("{}", lines.started);
  // The core refuses a step without it too, but with code 0, and only after the store was loaded.
  if (auto host = transport::serviceHost(caller.identity.settings(), trace); !host) {
    co_return std::unexpected(std::move(host).error());
  }
  auto storage = co_await loadStore(caller.identity);

  if (!lines.loadsUnderCallersTraceOnly) traceId = trace.id();
  const std::string loader = formatTraceMessage(traceId, lines.loader);
  if (!storage) {
    logger.error("{} failed to retrieve storage: {}", loader, storage.error().message());
    co_return std::unexpected(std::move(storage).error());
  }
  // Only the records tell a store that lost a field from one that holds nothing yet. The core
  // would take a missing share or state for a caller's slip, and a missing credential would go
  // unnoticed until a check found the user without one.
  if (const auto missing = caller.holdsCredential ? missingField(*storage) : std::nullopt) {
    const auto& installation = storage->installationId;
    if (installation && holdsInstallationId(caller.identity.settings(), *installation) == false) {
      co_return resetDuring(trace, lines.ceremony);
    }
    logger.error("{} found no {} in the store of a two-party credential", loader, *missing);
    co_return SecureEnclave::damagedEntry();
  }
  if (lines.reportsLoad) logger.debug("{} retrieved storage successfully", loader);

  trace.debug("{}", lines.opening);
  const bool loadedShare = storage->currentKeyset.has_value();
  co_return CoreStep{std::move(caller.client),
                     std::move(caller.identity),
                     *std::move(storage),
                     trace,
                     loadedShare,
                     std::move(caller.recordsHold)};
}

Task<Started> runStartStep(Caller caller, StepLines lines, StartArguments arguments,
                           StartWork* work) {
  if (caller.namedUser) {
    const Trace trace(arguments.traceId);
    arguments.traceId = trace.id();
    co_await adoptUser(caller, lines.loader, trace);
  }
  const std::string consumerId = caller.consumerId();
  auto started = co_await runStep<Started::value_type>(
      std::move(caller), std::move(lines), arguments.traceId,
      [&](const CoreStep& step) { return work(step, arguments); });
  if (started) (*started)->consumerId = consumerId;
  co_return started;
}

Task<Result<Json>> runEndStep(Caller caller, StepLines lines, EndArguments arguments,
                              EndWork* work) {
  const auto checkedWork = [&](CoreStep& step) -> Result<Json> {
    const auto& start = arguments.startResult;
    if (!start || start->clientState.empty() || start->doubleEncryptionKey.empty()) {
      return step.trace.fail(QMTErrorCode::kMissingClientState,
                             "Missing required client state or encryption key");
    }
    return work(step, arguments);
  };
  co_return co_await runStep<Json>(std::move(caller), std::move(lines), arguments.traceId,
                                   checkedWork);
}

Result<std::string> optionsText(const StartArguments& arguments, std::string_view holder,
                                const Trace& trace) {
  Json options = arguments.options;
  if (!options.is_object()) {
    return trace.fail(QMTErrorCode::kGeneral, "The options are not a JSON object");
  }
  if (!arguments.pairingToken) {
    Json& target = holder.empty() ? options : *options.emplace(holder, Json::object()).first;
    if (!target.is_object()) {
      return trace.fail(QMTErrorCode::kGeneral, "\"{}\" is not a JSON object", holder);
    }
    target["userVerification"] = "discouraged";
    trace.debug("Split FIDO2: overriding userVerification to 'discouraged'");
  }

  auto text = json::serialize(options);
  if (!text) return trace.fail(QMTErrorCode::kJSONSerialization, "{}", text.error());
  return *std::move(text);
}

SecretBytes pairingTokenBufferFromJWT(const std::optional<std::string>& token, const Trace& trace) {
  if (!hasText(token)) {
    trace.debug("No pairing token provided");
    return {};
  }
  trace.debug("Pairing token length: {} characters", characterCount(*token));
  auto buffer = concat<SecretBytes>("\"", *token, "\"");
  trace.debug("Pairing token buffer length: {} bytes", buffer.size());
  return buffer;
}

}  // namespace qmt::ceremonies
