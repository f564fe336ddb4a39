#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <qmt/json.h>
#include <qmt/platform/Passkeys.h>

#include "client/foundation/Task.h"
#include "client/foundation/awaitCompletion.h"

namespace qmt {

// A PublicKeyCredential object whose byte strings are standard Base64, or an error: the platform's
// as it came, or one of the provider's own.
using PasskeyResult = std::expected<Json, platform::Error>;

// Runs the platform's passkey ceremonies on WebAuthn's JSON options, and never retries.
//
// It runs one at a time: a ceremony that starts while another waits for the owner ends that other
// with kSuperseded. Any thread may call.
class PasskeyProvider {
 public:
  // The provider's own errors. The first three come at once.
  static constexpr std::string_view kErrorDomain = "PasskeyProvider";
  static constexpr int kInvalidAssertionChallenge = -1;
  static constexpr int kInvalidRegistrationChallenge = 1;
  static constexpr int kInvalidUserId = 2;
  static constexpr int kSuperseded = 3;
  static constexpr int kNoPasskeyReturned = 4;
  static constexpr int kForeignRelyingParty = 5;

  // The provider's passkeys are `rpId`'s alone: options that name another relying party fail at
  // once with kForeignRelyingParty, and options that name none are taken as `rpId`'s. Here the
  // library stands where a phone's system would tie passkeys to the application's domains.
  explicit PasskeyProvider(std::string rpId) : rpId_(std::move(rpId)) {}

  const std::string& rpId() const { return rpId_; }

  // A ceremony goes on without its provider.
  Task<PasskeyResult> createPasskeyWithChallenge(Json creationOptions);
  Task<PasskeyResult> authenticatePasskey(Json requestOptions);
  // Registers with a challenge of its own, and requires user verification.
  Task<PasskeyResult> createPasskey(std::string userId);

 private:
  Task<PasskeyResult> perform(platform::PasskeyRequest request);

  const std::string rpId_;
  std::mutex mutex_;
  // The platform's reply owns it, so a ceremony also ends when that reply is dropped.
  std::weak_ptr<Resolver<PasskeyResult>> currentCompletion_;
};

}  // namespace qmt
