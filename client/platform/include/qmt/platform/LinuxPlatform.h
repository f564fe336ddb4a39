// The platform for Linux. Its keys are software keys, guarded by file permissions alone.
//
//   qmt::platform::install(qmt::platform::makeLinuxPlatform({.bundleId = "com.example.app"}));
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <qmt/platform/Platform.h>

namespace qmt::platform {

// A question for the device's owner.
struct PresencePrompt {
  // What the host must establish before it answers true.
  enum class Proof { kConsent, kPasscode, kBiometrics };

  Proof proof = Proof::kConsent;
  std::string reason;  // to be shown
};

// How the host can tell the owner from a stranger at present.
enum class OwnerCheck {
  kBiometrics,
  kBiometricsLockedOut,  // the passcode still works
  kPasscodeOnly,
  kNone,  // it can only ask for consent
};

struct LinuxOptions {
  // Holds all that is stored, and is made on first use. By default it is the folder named after
  // the bundle id in $XDG_DATA_HOME/qmt, or else in ~/.local/share/qmt.
  std::filesystem::path folder;

  // Storage identifiers derive from it, so it must never change. By default the program's name.
  std::string bundleId;
  std::string appIdentifierPrefix;

  SystemVersion systemVersion{17, 0};

  // Shows the prompt and blocks until the owner has answered. It is called on the library's
  // threads, possibly on several at once. Without it there are no biometrics and no passkeys.
  std::function<bool(const PresencePrompt&)> presenceHandler;
  // Asked on any thread, before each prompt. Without it a handler counts as kBiometrics.
  std::function<OwnerCheck()> ownerCheck;

  // A PEM file of the certificate authorities to trust in place of the system's.
  std::filesystem::path certificateAuthorities;

  // In place of the system's clock.
  std::shared_ptr<Clock> clock;
};

// Opens no file and starts no thread before one is needed. The system log is standard error.
QMT_API Platform makeLinuxPlatform(LinuxOptions options = {});

}  // namespace qmt::platform
