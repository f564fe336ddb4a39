#include <algorithm>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/json.h"
#include "client/ceremonies/TIRKComponents.h"
#include "client/ceremonies/ceremonies.h"
#include "client/ceremonies/failures.h"
#include "client/foundation/endpoints.h"
#include "client/foundation/webauthnJson.h"

namespace qmt {
namespace tirk {
namespace {

constexpr int kEs256 = -7;
constexpr int kRs256 = -257;
constexpr int kLocalTimeoutMs = 30000;

// The core reads only the URL-safe alphabet. The padding stays, for services know the ids with it.
std::string paddedBase64Url(std::string_view text) {
  std::string encoded = base64::encode(bytes_of(text));
  std::ranges::replace(encoded, '+', '-');
  std::ranges::replace(encoded, '/', '_');
  return encoded;
}

Json localCreationOptions(const QMTConfig& config, const std::string& userId) {
  const auto parameters = [](int algorithm) {
    return Json{{"type", "public-key"}, {"alg", algorithm}};
  };
  return {
      {"rp", {{"name", "QMT"}, {"id", defaultRpId(config)}}},
      {"user", {{"id", paddedBase64Url(userId)}, {"name", userId}, {"displayName", userId}}},
      {"challenge", paddedBase64Url(Uuid::random().upper_text())},
      {"pubKeyCredParams", Json::array({parameters(kEs256), parameters(kRs256)})},
      {"authenticatorSelection",
       {{"userVerification", "required"},
        {"requireResidentKey", false},
        {"residentKey", "discouraged"}}},
      {"attestation", "none"},
      {"timeout", kLocalTimeoutMs},
  };
}

Result<> switchToIdentityIn(const Json& reply, TIRKComponents& parts, const std::string& userId,
                            const Trace& trace) {
  const auto change = parts.identity->switchQuietlyTo(userId, trace);
  if (!change) return std::unexpected(change.error());
  QMT_TRY(checkIdentityInUse(*parts.fido2Client->config(), reply, trace));
  if (change->switched()) {
    trace.debug("Reconfiguring FIDO2 client with identity_id: {} (was: {})", change->identityId,
                change->previousConsumerId);
  } else if (!change->identityId) {
    trace.debug("No identity_id found for user {} - keeping original consumer_id: {}", userId,
                parts.fido2Client->config()->consumerId());
  }
  return {};
}

Task<Outcome> createAndRegister(Components parts, std::string userId, Trace trace) {
  // A stored identity id that is no UUID need not end this: the start names the right one. A
  // mapping that is damaged or unreadable may name the store of a share, which the start would
  // strand.
  const auto client = parts->identity->clientForUser(userId);
  if (!client) co_return client.error();
  const auto party = parts->relyingParty;
  const auto start = co_await endpoints::createIdentityThenRegistrationStart(party, userId);
  if (!start)
    co_return trace.fail(QMTErrorCode::kServerUnreachable, "Identity verification failed");
  if (const auto switched = switchToIdentityIn(*start, *parts, userId, trace); !switched) {
    co_return switched.error();
  }
  const auto options = creationOptionsIn(*start);
  if (!options) {
    co_return trace.fail(QMTErrorCode::kMissingArgument, "Missing Public Key in response");
  }

  const Outcome created = co_await ceremonies::webauthnCreate(*client, *options);
  if (created.error) co_return *created.error;
  const auto finish =
      co_await endpoints::registrationFinishAuthenticationStart(party, userId, *created.result);
  if (!finish) co_return finish.error();

  const auto recorded =
      MpcService::recordCredential(userId, json::text_member(*created.result, "rawId"), trace);
  if (!recorded) co_return recorded.error();
  co_return created;
}

Task<Outcome> createRegistered(Components parts, std::string userId) {
  const Trace trace;
  if (userId.empty()) co_return trace.fail(QMTErrorCode::kMissingArgument, "User ID is missing");
  if (auto unusable = unusableServiceHost(*parts, trace)) co_return *unusable;
  co_return co_await inUsersTurn(parts, userId,
                                 [&] { return createAndRegister(parts, userId, trace); });
}

Task<Outcome> createFromLocalOptions(Components parts, std::string userId, Trace trace) {
  if (const auto change = parts->identity->switchQuietlyTo(userId, trace); !change) {
    co_return change.error();
  }
  const Json options = localCreationOptions(*parts->fido2Client->config(), userId);
  const Outcome created = co_await ceremonies::webauthnCreate(parts->fido2Client, options);
  if (created.error) co_return logged(trace, "QMT credential creation failed", *created.error);
  co_return created;
}

Json withDerivedUser(Json options, const std::string& userId) {
  if (auto user = objectIn(options, "user")) {
    (*user)["id"] = json::text_member(*user, "id").value_or("") + "_passkey";
    (*user)["name"] = json::text_member(*user, "name").value_or(userId) + "_passkey";
    (*user)["displayName"] =
        json::text_member(*user, "displayName").value_or(userId) + " (Passkey)";
    options["user"] = *std::move(user);
  }
  return options;
}

Task<Result<>> registerForDerivedUser(Components parts, std::string userId, std::string derivedId,
                                      Trace trace) {
  const auto start =
      co_await endpoints::createIdentityThenRegistrationStart(parts->relyingParty, derivedId);
  if (!start) {
    trace.error("Passkey identity verification failed: {}", start.error().message());
    co_return trace.fail(QMTErrorCode::kServerUnreachable, "Passkey identity verification failed");
  }
  const auto options = creationOptionsIn(*start);
  if (!options) {
    trace.error("Missing Public Key in passkey response");
    co_return trace.fail(QMTErrorCode::kGeneral, "Missing Public Key in passkey response");
  }
  if (const auto change = parts->identity->switchTo(derivedId, trace); !change) {
    co_return std::unexpected(change.error());
  }
  const auto inUse = checkIdentityInUse(*parts->fido2Client->config(), *start, trace);
  if (!inUse) co_return inUse;

  trace.debug("Creating passkey credential with modified options for user: {}", derivedId);
  const Outcome created =
      co_await ceremonies::webauthnCreate(parts->fido2Client, withDerivedUser(*options, userId));
  if (created.error) {
    const std::string failure = "Passkey credential creation failed: " + created.error->message();
    trace.error("{}", failure);
    co_return trace.fail(QMTErrorCode::kGeneral, "{}", failure);
  }
  if (const Text credentialId = json::text_member(*created.result, "rawId");
      hasText(credentialId)) {
    trace.debug("Passkey credential ID stored: {}", credentialId);
  } else {
    trace.warn("WARNING: No rawId found in passkey creation result");
  }
  trace.debug("Passkey credential created successfully for Vantrel+ mode");
  co_return {};
}

Task<Result<>> createForDerivedUser(Components parts, std::string userId) {
  const Trace trace;
  trace.debug("Starting passkey credential creation for user: {}", userId);
  // Despite its name the credential is a two-party one.
  if (auto unusable = unusableServiceHost(*parts, trace)) co_return std::unexpected(*unusable);
  // The records are the derived user's, whom an un-enrolment names as such.
  const std::string derivedId = userId + "_passkey";
  co_return co_await inUsersTurn(
      parts, derivedId, [&] { return registerForDerivedUser(parts, userId, derivedId, trace); });
}

}  // namespace
}  // namespace tirk

void TIRKClient::webauthnCreate(std::string userId, ResultCompletion completion) {
  complete(tirk::createRegistered(components_, std::move(userId)), std::move(completion));
}

void TIRKClient::performDirectWebAuthnCreate(std::string userId, Text traceId,
                                             ResultCompletion completion) {
  const auto create = [parts = components_, userId, trace = Trace(std::move(traceId))] {
    return tirk::createFromLocalOptions(parts, userId, trace);
  };
  complete(tirk::inUsersTurn(components_, std::move(userId), create), std::move(completion));
}

Json TIRKClient::buildWebAuthnCreationOptions(const std::string& userId) const {
  return tirk::localCreationOptions(*config(), userId);
}

void TIRKClient::createPasskeyCredential(std::string userId, ErrorCompletion completion) {
  tirk::createForDerivedUser(components_, std::move(userId))
      .then(
          [completion = std::move(completion)](const Result<>& created) {
            if (completion) completion(errorOf(created));
          },
          unexpectedFailure);
}

}  // namespace qmt
