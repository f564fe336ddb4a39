/*
 * Turns WebAuthn's JSON options into platform requests, and the platform's replies into credential
 * JSON or an error. The two ceremonies that take options check them first, so options that fail a
 * check leave a waiting ceremony undisturbed. All three public ceremonies then meet in perform,
 * which registers its resolver in currentCompletion_ under the mutex, ends the ceremony that was
 * waiting, and only then calls the platform. The resultOf overloads convert the reply just before
 * it reaches the resolver.
 */
#include "client/ceremonies/PasskeyProvider.h"

#include <qmt/platform/Platform.h>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/json.h"
#include "base/text.h"
#include "base/uuid.h"
#include "client/ceremonies/Base64URLHelper.h"
#include "client/foundation/Logger.h"
#include "client/foundation/logValues.h"

namespace qmt {
namespace {

using platform::PasskeyVerification;

// The codes are small numbers that mean something only within kErrorDomain. PasskeyService
// compares the domain before the code, so an error built here must carry it.
PasskeyResult providerError(int code, std::string description) {
  return std::unexpected(
      platform::Error{std::string(PasskeyProvider::kErrorDomain), code, std::move(description)});
}

// Relying-party ids are domain names, whose letter case means nothing.
std::optional<std::string> foreignRelyingParty(const std::string& named, const std::string& own) {
  // Gives nothing when the ids match and the refusal's text when they differ: "Example.com"
  // against "example.com" passes, while "login.example.com" is refused, since subdomains get no
  // special treatment.
  if (ascii_lower(named) == ascii_lower(own)) return std::nullopt;
  logger.error("[Passkey] Refused a passkey for relying party {}: passkeys here belong to {}",
               quotedText(named), own);
  return fmt::format("Passkeys of this application belong to {}, not to {}", own,
                     quotedText(named));
}

PasskeyResult noPasskeyReturned() {
  return providerError(PasskeyProvider::kNoPasskeyReturned, "The platform returned no passkey");
}

// Without a keyword, WebAuthn's default and the platform's are both "preferred".
PasskeyVerification verificationIn(const Json& options) {
  const auto keyword = json::text_member(options, "userVerification").value_or("preferred");
  if (keyword == "required") return PasskeyVerification::kRequired;
  if (keyword == "preferred") return PasskeyVerification::kPreferred;
  // The comparisons are exact, so "discouraged" and any keyword other than the two above end here.
  return PasskeyVerification::kDiscouraged;
}

std::vector<Bytes> allowedCredentialsIn(const Json& requestOptions) {
  const Json* descriptors = json::array_member(requestOptions, "allowCredentials");
  if (!descriptors) return {};

  std::vector<Bytes> ids;
  for (const Json& descriptor : *descriptors) {
    // A descriptor whose id does not decode is skipped, not treated as an error: three descriptors
    // with one unreadable id give two ids. If none decodes, the list is empty, just as when the
    // options name no credentials.
    if (auto id = Base64URLHelper::decodeBase64URLString(json::member(descriptor, "id"))) {
      ids.push_back(*std::move(id));
    }
  }
  if (!ids.empty()) {
    logger.debug("[Passkey] Set {} allowed credentials for cross-device auth", ids.size());
  }
  return ids;
}

Json publicKeyCredential(const std::string& id, Json response) {
  return {{"id", id}, {"rawId", id}, {"response", std::move(response)}, {"type", "public-key"}};
}

PasskeyResult resultOf(const platform::PasskeyRegistration& registration) {
  const std::string id = base64::encode(registration.credentialId);
  logger.debug("[Passkey] Real passkey created with credential ID: {}", id);
  return publicKeyCredential(
      id, {{"clientDataJSON", base64::encode(registration.clientDataJson)},
           {"attestationObject", base64::encode(registration.attestationObject)}});
}

PasskeyResult resultOf(const platform::PasskeyAssertion& assertion) {
  const std::string id = base64::encode(assertion.credentialId);
  logger.debug("[Passkey] Real passkey authenticated with credential ID: {}", id);
  // The user handle is optional in an assertion. Without one, the "userHandle" key stays in the
  // response with a JSON null.
  const auto& handle = assertion.userHandle;
  return publicKeyCredential(id,
                             {{"clientDataJSON", base64::encode(assertion.clientDataJson)},
                              {"authenticatorData", base64::encode(assertion.authenticatorData)},
                              {"signature", base64::encode(assertion.signature)},
                              {"userHandle", handle ? Json(base64::encode(*handle)) : Json()}});
}

// std::visit needs an overload for each alternative of the credential variant. This one turns a
// reply of another kind into kNoPasskeyReturned.
PasskeyResult resultOf(const platform::OtherCredential&) { return noPasskeyReturned(); }

PasskeyResult resultOf(const platform::Result<platform::PasskeyCredential>& reply) {
  // The alternative that the variant holds picks the overload. Those overloads must stay declared
  // above this function, because the lambda's call looks up names in this namespace from here.
  if (reply) return std::visit([](const auto& credential) { return resultOf(credential); }, *reply);
  logger.error("[Passkey] Real passkey operation failed: {}", reply.error().description);
  return std::unexpected(reply.error());
}

}  // namespace

Task<PasskeyResult> PasskeyProvider::createPasskeyWithChallenge(Json creationOptions) {
  logger.debug("[Passkey] Creating real iOS passkey with server-provided challenge");
  logger.debug("[Passkey] Server options: {}", creationOptions.size());

  const Json& challengeValue = json::member(creationOptions, "challenge");
  logger.debug("[Passkey] Challenge from server: {}",
               json::text_member(creationOptions, "challenge").value_or("").size());
  auto challenge = Base64URLHelper::decodeBase64URLString(challengeValue);
  if (!challenge) {
    logger.error("[Passkey] Invalid challenge in server options: {}", challengeValue);
    // The checks run in the order challenge, user id, relying party, and the first failure decides
    // the code. Options with both a bad challenge and a foreign relying party give 1 here, but 5
    // in authenticatePasskey, which checks the relying party first.
    co_return providerError(kInvalidRegistrationChallenge, "Invalid challenge");
  }

  const Json& user = json::member(creationOptions, "user");
  auto userId = Base64URLHelper::decodeBase64URLString(json::member(user, "id"));
  if (!userId) {
    logger.error("[Passkey] Invalid user ID in server options: {}", json::member(user, "id"));
    co_return providerError(kInvalidUserId, "Invalid user ID");
  }

  const std::string rpId =
      json::text_member(json::member(creationOptions, "rp"), "id").value_or(rpId_);
  if (auto foreign = foreignRelyingParty(rpId, rpId_)) {
    co_return providerError(kForeignRelyingParty, *std::move(foreign));
  }

  // The platform gets the configured spelling, whatever the reply's.
  co_return co_await perform(platform::PasskeyRegistrationRequest{
      .rpId = rpId_,
      .challenge = *std::move(challenge),
      .userName = json::text_member(user, "name").value_or("user"),
      .userId = *std::move(userId),
      .verification = verificationIn(json::member(creationOptions, "authenticatorSelection")),
  });
}

Task<PasskeyResult> PasskeyProvider::authenticatePasskey(Json requestOptions) {
  const std::string rpId = json::text_member(requestOptions, "rpId").value_or(rpId_);
  logger.debug("[Passkey] Authenticating passkey with server challenge, RP ID: {}",
               quotedText(rpId));
  if (auto foreign = foreignRelyingParty(rpId, rpId_)) {
    co_return providerError(kForeignRelyingParty, *std::move(foreign));
  }

  auto challenge =
      Base64URLHelper::decodeBase64URLString(json::member(requestOptions, "challenge"));
  if (!challenge) {
    logger.error("[Passkey] Failed to decode challenge from base64url");
    co_return providerError(kInvalidAssertionChallenge, "Invalid challenge");
  }

  co_return co_await perform(platform::PasskeyAssertionRequest{
      .rpId = rpId_,
      .challenge = *std::move(challenge),
      .allowedCredentials = allowedCredentialsIn(requestOptions),
      .verification = verificationIn(requestOptions),
  });
}

Task<PasskeyResult> PasskeyProvider::createPasskey(std::string userId) {
  logger.debug("[Passkey] Creating real passkey for user {} with RP ID {}", userId, rpId_);
  // There are no options to check here, so this goes straight to perform. The user id's own bytes
  // are used, without the base64url decoding that server options get. userId is copied into
  // userName because it is read again two lines further on.
  return perform(platform::PasskeyRegistrationRequest{
      .rpId = rpId_,
      .challenge = to_bytes(bytes_of(Uuid::random().upper_text())),
      .userName = userId,
      .userId = to_bytes(bytes_of(userId)),
      .verification = PasskeyVerification::kRequired,
  });
}

// Each reply is tied to its own ceremony's resolver, which counts only its first call: the late
// answer to a superseded ceremony reaches nobody.
Task<PasskeyResult> PasskeyProvider::perform(platform::PasskeyRequest request) {
  auto result = co_await awaitCompletion<PasskeyResult>([&](Resolver<PasskeyResult> resolve) {
    // The lambda given to the platform holds the strong reference, and currentCompletion_ only a
    // weak one. Once that lambda is gone, lock() gives null and a new ceremony has nobody to
    // supersede.
    const auto completion = std::make_shared<Resolver<PasskeyResult>>(std::move(resolve));
    std::unique_lock lock(mutex_);
    // The swap and the lock happen under one hold of the mutex, so each starting ceremony sees a
    // different predecessor. If A waits while B and C start on two threads, one of them ends A and
    // the other ends whichever of B and C came first.
    const auto earlier = std::exchange(currentCompletion_, completion).lock();
    // Released before the earlier resolver is called: code that it resumes could start another
    // ceremony, and locking this non-recursive mutex again on the same thread would deadlock.
    lock.unlock();
    if (earlier) (*earlier)(providerError(kSuperseded, "Superseded by another passkey request"));

    // The lambda captures the resolver and not the provider, and no member is touched after the
    // wait. Both must stay so for a ceremony to outlive its provider.
    platform::passkeys()->perform(
        std::move(request), platform::device()->firstWindow(),
        [completion](const auto& reply) { (*completion)(resultOf(reply)); });
  });
  // The result is empty when the resolver was dropped without a call, which then counts as no
  // passkey returned.
  co_return std::move(result).value_or(noPasskeyReturned());
}

}  // namespace qmt
