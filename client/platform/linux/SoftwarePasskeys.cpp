#include "client/platform/linux/SoftwarePasskeys.h"

#include "base/bytes.h"
#include "base/digest.h"
#include "base/random.h"
#include "base/text.h"
#include "client/platform/RunGuarded.h"
#include "client/platform/linux/PasskeyEncoding.h"

namespace qmt::platform {
namespace {

namespace encoding = passkey_encoding;

constexpr std::size_t kCredentialIdSize = 32;

std::unexpected<Error> failure(int code, std::string description) {
  return std::unexpected(Error{std::string(kPasskeyErrorDomain), code, std::move(description)});
}

// The status stays, so that a caller can tell a passkey garbled for good from storage that may work
// again.
std::unexpected<Error> storageFailure(Status status) {
  if (status == Status::kItemNotFound) {
    return failure(kPasskeyNotFound, "This device has no matching passkey.");
  }
  return std::unexpected(Error::fromStatus(status));
}

// Both names come from the relying party, so they are quoted before a person reads them.
std::string promptText(std::string_view action, std::string_view userName, std::string_view rpId) {
  return fmt::format("{} for {} at {}", action, debug_quoted(userName), debug_quoted(rpId));
}

}  // namespace

void SoftwarePasskeys::perform(PasskeyRequest request, Window, Reply reply) {
  workers_->async([self = shared_from_this(), request = std::move(request),
                   reply = std::move(reply)]() mutable {
    self->replies_->async(
        [outcome = self->runCeremony(request), reply = std::move(reply)] { reply(outcome); });
  });
}

Result<PasskeyCredential> SoftwarePasskeys::runCeremony(const PasskeyRequest& request) {
  Outcome outcome = failure(kPasskeyFailed, "The passkey ceremony failed.");
  runGuarded([&] { outcome = std::visit([&](const auto& kind) { return run(kind); }, request); });
  if (!outcome) return outcome.error();
  return *std::move(outcome);
}

SoftwarePasskeys::Outcome SoftwarePasskeys::run(const PasskeyRegistrationRequest& request) {
  if (request.rpId.empty()) return failure(kPasskeyFailed, "The request names no relying party.");
  const bool verified = QMT_TRY(askOwner(
      request.verification, promptText("Create a passkey", request.userName, request.rpId)));

  const Passkey passkey{random_bytes(kCredentialIdSize), p256::PrivateKey::generate(),
                        request.userId, request.userName};
  if (const Status status = store_.add(request.rpId, passkey); status != Status::kSuccess) {
    return storageFailure(status);
  }
  return PasskeyRegistration{
      .credentialId = passkey.credentialId,
      .clientDataJson =
          encoding::clientDataJson("webauthn.create", request.challenge, request.rpId),
      .attestationObject = encoding::attestationObject(request.rpId, verified, passkey.credentialId,
                                                       passkey.key.public_key()),
  };
}

SoftwarePasskeys::Outcome SoftwarePasskeys::run(const PasskeyAssertionRequest& request) {
  const auto passkey = store_.find(request.rpId, request.allowedCredentials);
  if (!passkey) return storageFailure(passkey.error());
  const bool verified = QMT_TRY(askOwner(
      request.verification, promptText("Use the passkey", passkey->userName, request.rpId)));
  const auto signCount = store_.nextSignCount(passkey->credentialId);
  if (!signCount) return storageFailure(signCount.error());

  PasskeyAssertion assertion{
      .credentialId = passkey->credentialId,
      .clientDataJson = encoding::clientDataJson("webauthn.get", request.challenge, request.rpId),
      .authenticatorData = encoding::authenticatorData(request.rpId, verified, *signCount),
  };
  auto signature = passkey->key.sign_digest(
      sha256(concat(assertion.authenticatorData, sha256(assertion.clientDataJson))));
  if (!signature) return failure(kPasskeyFailed, signature.error());
  assertion.signature = *std::move(signature);
  if (!passkey->userHandle.empty()) assertion.userHandle = passkey->userHandle;
  return assertion;
}

std::expected<bool, Error> SoftwarePasskeys::askOwner(PasskeyVerification verification,
                                                      std::string reason) const {
  using Proof = Owner::Proof;
  if (!owner_->canBeAsked()) {
    return failure(kPasskeyNotInteractive, "This device cannot ask its owner for consent.");
  }
  const Proof proof = verification == PasskeyVerification::kDiscouraged ? Proof::kConsent
                                                                        : owner_->strongestProof();
  const bool verifies = proof != Proof::kConsent;
  if (verification == PasskeyVerification::kRequired && !verifies) {
    return failure(kPasskeyFailed, "This device cannot verify its owner.");
  }
  if (!owner_->gives(proof, std::move(reason))) {
    return failure(kPasskeyCancelled, "The owner cancelled the request.");
  }
  return verifies;
}

}  // namespace qmt::platform
