/*
 * Sets up a relying party with its network client and offers its server requests to hosts that
 * work with completions. Each request method starts the endpoint function of the same name, or a
 * wrapper around it, with a shared reference to the party and passes the reply to deliver, which
 * calls the completion. The party must therefore be owned by a shared_ptr, as both create
 * functions arrange.
 */
#include <qmt/RelyingParty.h>

#include "base/json.h"
#include "client/foundation/BundleIdentifierUtil.h"
#include "client/foundation/endpoints.h"
#include "client/foundation/texts.h"

namespace qmt {
namespace {

// Bridges a reply to a completion. A failure that the server call reports is already an error in
// the result; an exception that escapes instead is turned into a kGeneral error carrying its text,
// so hosts have one kind of error to handle.
void deliver(endpoints::Reply reply, JSONCompletion completion) {
  std::move(reply).then(
      [completion = std::move(completion)](const Result<Json>& result) {
        // One of the two arguments is filled and the other empty: value and nothing on success,
        // nothing and error on failure. A host may pass an empty completion; the request still
        // runs and its outcome is dropped.
        if (completion) completion(valueOf(result), errorOf(result));
      },
      [](const std::string& exception) -> Result<Json> {
        return std::unexpected(QMTError::errorWithCode(QMTErrorCode::kGeneral, exception));
      });
}

// A host that finishes a passkey's registration itself has nothing else to record with it.
endpoints::Reply finishAndRecord(std::shared_ptr<RelyingParty> party, Json credential,
                                 std::string userId) {
  // The parameters are taken by value, so the coroutine owns them while it is suspended. The user
  // id is copied into the call, not moved, because it is needed again below.
  auto reply =
      co_await endpoints::vntRegistrationFinish(std::move(party), std::move(credential), userId);
  // Only a successful registration is recorded, and before the reply is returned, so a host that
  // looks up the passkey id from its completion comes after the write.
  if (reply)
    RelyingParty::storePasskeyCredentialID(json::text_member(*reply, "credentialID"), userId);
  co_return reply;
}

}  // namespace

RelyingParty::RelyingParty(const QMTSettings& settings, bool usePasskeys)
    : usePasskeys_(usePasskeys) {
  // A missing host or key becomes an empty text here, so construction itself does not report it.
  const auto client = NetworkClient::create(settings.authenticationHostUrl.value_or(""),
                                            settings.apiKey.value_or(""));
  client->setCustomHeaders(settings.headers);
  client->setMetadata(settings.metadata);
  // Zero means that no timeout was configured, and the network client keeps its own. Any other
  // value is passed on in milliseconds, so 1500 is one and a half seconds.
  if (settings.requestTimeoutMS != 0) {
    client->setRequestTimeout(
        std::chrono::duration<double, std::milli>(static_cast<double>(settings.requestTimeoutMS)));
  }
  // The fields are set without the lock, since no other thread can know the object before its
  // constructor returns.
  fields_.networkClient = client;
  fields_.bundleIdentifier = BundleIdentifierUtil::buildFullBundleIdentifierWithConfig(settings);
  fields_.applicationId = upperCaseUuid(settings.applicationId);
  fields_.applicationEnvironment = settings.applicationEnvironment;
  if (usePasskeys) fields_.extraMembers = {{"use_origin", "true"}};
}

std::shared_ptr<RelyingParty> RelyingParty::create(const QMTConfig& config, bool usePasskeys) {
  // The snapshot is a temporary that lives until the end of this statement, long enough for the
  // constructor to take what it needs from the settings.
  return std::shared_ptr<RelyingParty>(new RelyingParty(*config.snapshot(), usePasskeys));
}

std::shared_ptr<RelyingParty> RelyingParty::create(const std::string& host,
                                                   const std::string& apiKey,
                                                   const std::string& applicationId,
                                                   bool usePasskeys) {
  // Only host, key and application id come from the caller; headers, metadata and timeout keep the
  // defaults of QMTSettings.
  QMTSettings settings;
  settings.authenticationHostUrl = host;
  settings.apiKey = apiKey;
  settings.applicationId = applicationId;
  return std::shared_ptr<RelyingParty>(new RelyingParty(settings, usePasskeys));
}

// Null is refused before anything is set, so after the exception the party still has its former
// client.
void RelyingParty::setNetworkClient(const std::shared_ptr<NetworkClient>& client) {
  if (!client) throw std::invalid_argument("a relying party needs a network client");
  set(&Fields::networkClient, client);
}

// Applies the same conversion as the constructor, so the id has one form however it was set.
void RelyingParty::setApplicationId(const Text& id) {
  set(&Fields::applicationId, upperCaseUuid(id));
}

void RelyingParty::makePostRequest(const std::string& endpoint, const Json& body,
                                   const Text& traceId, JSONCompletion completion) {
  // shared_from_this throws std::bad_weak_ptr for a party that no shared_ptr owns. The reference
  // it gives lets the endpoint go on using the party if the host lets go of its own.
  deliver(endpoints::makePostRequest(shared_from_this(), endpoint, body, traceId),
          std::move(completion));
}

void RelyingParty::authenticationStart(const std::string& userId, const Text& credentialId,
                                       JSONCompletion completion) {
  deliver(endpoints::authenticationStart(shared_from_this(), userId, credentialId),
          std::move(completion));
}

void RelyingParty::createIdentityThenRegistrationStart(const std::string& userId,
                                                       JSONCompletion completion) {
  deliver(endpoints::createIdentityThenRegistrationStart(shared_from_this(), userId),
          std::move(completion));
}

void RelyingParty::registrationFinishAuthenticationStart(const std::string& userId,
                                                         const Json& credential,
                                                         JSONCompletion completion) {
  deliver(endpoints::registrationFinishAuthenticationStart(shared_from_this(), userId, credential),
          std::move(completion));
}

void RelyingParty::vntRegistrationStart(const std::string& userId, JSONCompletion completion) {
  deliver(endpoints::vntRegistrationStart(shared_from_this(), userId), std::move(completion));
}

// For a user whose identity is already there, so the caller names it; vntRegistrationStart takes
// the user id alone.
void RelyingParty::vntRegistrationStartForExistingIdentity(const std::string& userId,
                                                           const std::string& identityId,
                                                           const Text& chainCredentialId,
                                                           JSONCompletion completion) {
  deliver(endpoints::vntRegistrationStartForExistingIdentity(shared_from_this(), userId, identityId,
                                                             chainCredentialId),
          std::move(completion));
}

void RelyingParty::vntRegistrationFinish(const Json& credential, const std::string& userId,
                                         JSONCompletion completion) {
  // Goes through finishAndRecord, not straight to the endpoint, so the new passkey's id is stored
  // for later lookups without the host doing it.
  deliver(finishAndRecord(shared_from_this(), credential, userId), std::move(completion));
}

void RelyingParty::vntAuthenticationStart(const std::string& userId,
                                          const std::string& credentialId,
                                          JSONCompletion completion) {
  deliver(endpoints::vntAuthenticationStart(shared_from_this(), userId, credentialId),
          std::move(completion));
}

void RelyingParty::vntAuthenticationFinish(const std::string& userId, const Json& assertion,
                                           JSONCompletion completion) {
  deliver(endpoints::vntAuthenticationFinish(shared_from_this(), userId, assertion),
          std::move(completion));
}

void RelyingParty::checkServerCredentialState(const std::string& userId,
                                              JSONCompletion completion) {
  deliver(endpoints::checkServerCredentialState(shared_from_this(), userId), std::move(completion));
}

// The trace id is optional, and an absent one is passed on as absent.
void RelyingParty::getRemoteEnrollmentDetails(const std::string& userId, const Text& traceId,
                                              JSONCompletion completion) {
  deliver(endpoints::getRemoteEnrollmentDetails(shared_from_this(), userId, traceId),
          std::move(completion));
}

}  // namespace qmt
