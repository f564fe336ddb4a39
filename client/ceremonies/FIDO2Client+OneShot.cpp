#include <fmt/ranges.h>

#include <qmt/platform/UserDefaults.h>

#include "base/bytes.h"
#include "base/json.h"
#include "client/ceremonies/roundDriver.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/awaitReply.h"
#include "client/foundation/jsonValues.h"

namespace qmt {
namespace ceremonies {
namespace {

// What sets the one-shot ceremonies' rounds apart.
struct RoundManner {
  bool paired = false;  // in the log
  QMTErrorCode codeForBadReply = QMTErrorCode::kGeneral;
};

// Notes under the installation id whose round was the last. No failure here stops the ceremony.
Task<> recordLastConsumer(Client client) {
  const auto identity = ClientIdentity::of(*client);
  const Uuid identifier = Uuid::parse_hyphenated(identity.settings().consumerId.value_or(""))
                              .value_or(identity.storageIdentifier());
  const auto storage = co_await EncryptedStorage::retrieve(identifier, identity.installationId(),
                                                           identity.settings());
  if (!storage) {
    logger.error("Failed to retrieve EncryptedStorage: {}", storage.error().message());
    co_return;
  }

  const Uuid& installationId = *storage->installationId;
  const Text consumerId = client->config()->consumerId();
  if (!hasText(consumerId)) {
    logger.error("consumerId is nil or empty, mapping not persisted for storageId {}",
                 installationId);
  } else if (platform::UserDefaults().write(EncryptedStorage::identityIdKey(installationId),
                                            *consumerId) == platform::Status::kSuccess) {
    logger.debug("Persisted mapping: {} -> {}", installationId, consumerId);
  }
}

void logReply(const Json& reply, bool paired) {
  if (!Logger::enabled(LogLevel::kDebug)) return;
  std::vector<std::string> keys;
  if (reply.is_object()) {
    for (const auto& member : reply.items()) keys.push_back(member.key());
  }
  if (paired) {
    logger.debug("[VNT] Server response received for internal_webauthnGet: {}", keys.size());
    logger.debug("[VNT] Server response keys: {}", keys);
  } else {
    logger.debug("Server response received: {}", keys.size());
    logger.debug("Server response keys: {}", keys);
  }
}

Task<Result<Json>> post(Client client, Json request) {
  co_await onGlobalQueue();
  co_return co_await awaitReply([&](JSONCompletion done) {
    client->mpcNetworkClient()->performMPCRound(request, std::move(done));
  });
}

Task<Result<Bytes>> carryToService(Client client, RoundManner manner,
                                   std::shared_ptr<const MPCRoundResponse> start) {
  auto request =
      start->mpcRequest.empty() ? fail("Unknown error") : parseDocument(text_of(start->mpcRequest));
  if (!request) {
    co_return Trace().fail(QMTErrorCode::kJSONParsing, "Failed to parse MPC request JSON: {}",
                           request.error());
  }
  const auto reply = co_await post(client, *std::move(request));
  if (!reply) co_return std::unexpected(reply.error());

  co_await recordLastConsumer(client);
  logReply(*reply, manner.paired);
  const auto text = json::serialize(*reply);
  if (!text) {
    logger.warn("Failed to serialize server response: {}", text.error());
    co_return Trace().fail(manner.codeForBadReply, "Failed to parse server response");
  }
  logger.debug("Successfully serialized server response for _end method, length: {}", text->size());
  co_return to_bytes(bytes_of(*text));
}

Task<Outcome> runOneShot(const Client& client, Ceremony ceremony, RoundManner manner = {}) {
  return runCeremony(client, std::move(ceremony),
                     {.carry = std::bind_front(carryToService, client, manner)});
}

}  // namespace

Task<Outcome> webauthnCreate(Client client, Json options, Alongside alongside) {
  logger.debug("[DIAG] FIDO2Client.webauthnCreate: ENTERED");
  return internal_webauthnCreate(std::move(client), std::move(options), std::nullopt,
                                 std::move(alongside));
}

Task<Outcome> internal_webauthnCreate(Client client, Json options, Text pairingToken,
                                      Alongside alongside) {
  logger.debug("[DIAG] FIDO2Client.internal_webauthnCreate: ENTERED");
  return runOneShot(client, {.start = createStart,
                             .end = createEnd,
                             .options = std::move(options),
                             .pairingToken = std::move(pairingToken),
                             .alongside = std::move(alongside)});
}

InTurn markedFor(std::string userId, Trace trace) {
  return [userId = std::move(userId), trace = std::move(trace)] {
    return CredentialManager::readCredential(userId, CredentialType::kMpc, trace);
  };
}

Task<Outcome> webauthnGet(Client client, Json options, InTurn inTurn) {
  return runOneShot(client, {.start = getStart,
                             .end = getFinish,
                             .options = std::move(options),
                             .inTurn = std::move(inTurn)});
}

Task<Outcome> internal_webauthnGet(Client client, Json options, Text pairingToken, InTurn inTurn) {
  return runOneShot(client,
                    {.start = pairedGetStart,
                     .end = pairedGetEnd,
                     .options = std::move(options),
                     .pairingToken = std::move(pairingToken),
                     .inTurn = std::move(inTurn)},
                    {.paired = true});
}

}  // namespace ceremonies

using namespace ceremonies;

void FIDO2Client::webauthnCreate(Json options, ResultCompletion completion) {
  complete(ceremonies::webauthnCreate(self(), std::move(options)), std::move(completion));
}

void FIDO2Client::webauthnCreate(std::string userId, Json options, ResultCompletion completion) {
  complete(runOneShot(self(), {createStart, createEnd, std::move(options), std::move(userId)}),
           std::move(completion));
}

void FIDO2Client::webauthnGet(Json options, ResultCompletion completion) {
  complete(ceremonies::webauthnGet(self(), std::move(options)), std::move(completion));
}

void FIDO2Client::webauthnGet(std::string userId, Json options, ResultCompletion completion) {
  complete(runOneShot(self(), {getStart, getFinish, std::move(options), std::move(userId)},
                      {.codeForBadReply = QMTErrorCode::kJSONParsing}),
           std::move(completion));
}

}  // namespace qmt
