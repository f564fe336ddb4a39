#include <qmt/CryptoClient.h>

#include "base/bytes.h"
#include "client/ceremonies/Outcome.h"
#include "client/ceremonies/keyResults.h"
#include "client/foundation/coreResults.h"

namespace qmt {
namespace {

constexpr GenSignType kSignType{.hashing_alg = GEN_HASH_SHA2_256,
                                .padding_scheme = GEN_PADDING_PKCS1_V15};

template <class T>
struct Operation {
  StepWork<T> work;
  StepWork<void> check;  // on the main queue, once the store is loaded; may be empty
  QMTErrorCode codeForExceptions = QMTErrorCode::kCryptographyFailed;
};

template <class T>
Task<Result<T>> run(std::shared_ptr<const QMTClient> client, Operation<T> operation) {
  auto identity = ClientIdentity::of(*client);
  auto storage = co_await loadStore(identity);
  if (!storage) co_return std::unexpected(storage.error());

  CoreStep step{std::move(client), std::move(identity), *std::move(storage), Trace()};
  if (operation.check) {
    if (const auto checked = operation.check(step); !checked) {
      co_return std::unexpected(checked.error());
    }
  }
  co_return co_await perform(std::move(step), operation.work, operation.codeForExceptions);
}

Task<StatusOutcome> runForStatus(std::shared_ptr<const QMTClient> client,
                                 Operation<void> operation) {
  const auto done = co_await run(std::move(client), std::move(operation));
  if (!done) co_return std::unexpected(done.error());
  co_return StatusOutcome();
}

// The work of calling `call(step, host record, identity record)`.
template <class Call>
auto withRecords(Json headers, Json metadata, Call call) {
  return [headers = std::move(headers), metadata = std::move(metadata),
          call = std::move(call)](CoreStep& step) {
    const auto host = step.hostArgs(headers, metadata);
    const auto credentials = step.credentialsArgs();
    return call(step, host.data(), credentials.data());
  };
}

std::uint8_t algorithmOf(const CoreStep& step) {
  return static_cast<std::uint8_t>(step.identity.settings().mpcAlgorithm);
}

}  // namespace

std::shared_ptr<CryptoClient> CryptoClient::create(std::shared_ptr<QMTConfig> config) {
  std::shared_ptr<CryptoClient> client(new CryptoClient(std::move(config)));
  client->initialize("CryptoClient");
  return client;
}

void CryptoClient::generateKeyWithCompletion(StatusCompletion completion) {
  generateKeyWithHeaders({}, {}, std::move(completion));
}

void CryptoClient::generateKeyWithHeaders(Json headers, Json metadata,
                                          StatusCompletion completion) {
  const auto call = [](CoreStep& step, GenHostArgs host, GenCredentialsInfo device) {
    return commitKeyset(step, *CoreResult(generate_keys(host, device, algorithmOf(step))));
  };
  const auto work = withRecords(std::move(headers), std::move(metadata), call);
  complete(runForStatus(shared_from_this(), {work}), std::move(completion));
}

void CryptoClient::refreshKeyWithCompletion(StatusCompletion completion) {
  refreshKeyWithHeaders({}, {}, std::move(completion));
}

void CryptoClient::refreshKeyWithHeaders(Json headers, Json metadata, StatusCompletion completion) {
  const auto call = [](CoreStep& step, GenHostArgs host, GenCredentialsInfo device) {
    const GenBuffer keyset = bufferOf(step.storage.currentKeyset);
    return commitKeyset(step, *CoreResult(refresh_keys(host, device, keyset, algorithmOf(step))));
  };
  const auto work = withRecords(std::move(headers), std::move(metadata), call);
  complete(runForStatus(shared_from_this(), {work}), std::move(completion));
}

void CryptoClient::importKey(ByteView key, StatusCompletion completion) {
  importKey(key, {}, {}, std::move(completion));
}

void CryptoClient::importKey(ByteView key, Json headers, Json metadata,
                             StatusCompletion completion) {
  const auto call = [secret = to_secret(key)](CoreStep& step, GenHostArgs host,
                                              GenCredentialsInfo device) {
    const CoreResult result(import_keys(host, device, bufferOf(secret), algorithmOf(step)));
    return commitKeyset(step, *result);
  };
  const auto work = withRecords(std::move(headers), std::move(metadata), call);
  complete(runForStatus(shared_from_this(), {work}), std::move(completion));
}

void CryptoClient::deleteKeyWithCompletion(StatusCompletion completion) {
  deleteKeyWithHeaders({}, {}, std::move(completion));
}

void CryptoClient::deleteKeyWithHeaders(Json headers, Json metadata, StatusCompletion completion) {
  const auto check = [](const CoreStep& step) -> Result<> {
    if (EncryptedStorage::hasCryptographicKey(step.storage.identifier())) return {};
    return step.trace.fail(QMTErrorCode::kNoKey, "No cryptographic key available to deleteKey.");
  };
  const auto call = [](CoreStep& step, GenHostArgs host, GenCredentialsInfo device) {
    return commitDeletion(step, *CoreResult(delete_keys(host, device)));
  };
  const auto work = withRecords(std::move(headers), std::move(metadata), call);
  complete(runForStatus(shared_from_this(), {work, check}), std::move(completion));
}

void CryptoClient::generateSignatureForMessage(Bytes message, SignatureCompletion completion) {
  generateSignatureForMessage(std::move(message), {}, {}, /*refresh=*/true, std::move(completion));
}

void CryptoClient::generateSignatureForMessage(Bytes message, Json headers, Json metadata,
                                               bool refresh, SignatureCompletion completion) {
  const auto call = [message = std::move(message), refresh](CoreStep& step, GenHostArgs host,
                                                            GenCredentialsInfo device) {
    const CoreResult result(sign_message(host, device, bufferOf(message),
                                         bufferOf(step.storage.currentKeyset), refresh,
                                         algorithmOf(step), kSignType));
    return commitSignature(step, *result);
  };
  const auto report = [completion = std::move(completion)](const Result<Signature>& signing) {
    const Signature parts = signing.value_or(Signature());
    if (completion) completion(parts.signature, parts.extraData, parts.metadata, errorOf(signing));
  };
  const auto work = withRecords(std::move(headers), std::move(metadata), call);
  run<Signature>(shared_from_this(), {.work = work, .codeForExceptions = QMTErrorCode::kGeneral})
      .then(report, unexpectedFailure);
}

void CryptoClient::verifySignature(Bytes signature, std::optional<Bytes> message, Bytes publicKey,
                                   StatusCompletion completion) {
  const auto check = [given = message.has_value()](const CoreStep& step) -> Result<> {
    if (given) return {};
    // Hosts may match on this spelling.
    return step.trace.fail(QMTErrorCode::kMissingArgument, "messge is required");
  };
  const auto work = [signature = std::move(signature), message = std::move(message),
                     publicKey = std::move(publicKey)](const CoreStep& step) -> Result<> {
    const CoreResult result(verify_message(bufferOf(signature), bufferOf(message),
                                           bufferOf(step.storage.currentKeyset),
                                           bufferOf(publicKey), algorithmOf(step), kSignType));
    if (auto error = digestError(result->error, step.trace.id())) return std::unexpected(*error);
    if (result->value == 0) return step.trace.fail(QMTErrorCode::kGeneral, "Invalid signature");
    return {};
  };
  complete(runForStatus(shared_from_this(), {work, check}), std::move(completion));
}

}  // namespace qmt
