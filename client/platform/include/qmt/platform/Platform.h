// Everything that the client layer needs of a device. Each part may be used from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <qmt/platform/Device.h>
#include <qmt/platform/Enclave.h>
#include <qmt/platform/Http.h>
#include <qmt/platform/Keychain.h>
#include <qmt/platform/Locks.h>
#include <qmt/platform/Passkeys.h>
#include <qmt/platform/Presence.h>
#include <qmt/platform/PrivateQueue.h>
#include <qmt/platform/Queue.h>
#include <qmt/platform/UserDefaults.h>

namespace qmt::platform {

// No part is null.
struct Platform {
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<DefaultsStore> defaults;
  std::shared_ptr<Enclave> enclave;
  std::shared_ptr<Presence> presence;
  std::shared_ptr<PasskeyAuthenticator> passkeys;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<Device> device;
  std::shared_ptr<Locks> locks;
  std::shared_ptr<MainQueue> mainQueue;
  // Runs work side by side on a bounded number of threads. The work may block, but must never
  // wait for other work on this queue.
  std::shared_ptr<Queue> globalQueue;
  std::shared_ptr<Clock> clock;

  // Drops the work that has not begun, waits for the rest and takes no more. May be empty.
  std::function<void()> shutDown;
};

// The platform that the process gets when none is installed. Each port defines it.
QMT_API Platform makeDefaultPlatform();

// Makes this the process's platform; a host does so before it makes a client. Throws
// std::invalid_argument when a part is missing.
QMT_API void install(Platform platform);

// The installed platform; the default one is made on first use. Every `install` gives a new
// object, so whoever keeps something of one device, such as a presence context, can tell.
QMT_API std::shared_ptr<const Platform> current();

// Parts of the installed platform, for one call: `platform::keychain()->remove(name)`.
inline std::shared_ptr<Keychain> keychain() { return current()->keychain; }
inline std::shared_ptr<Enclave> enclave() { return current()->enclave; }
inline std::shared_ptr<Presence> presence() { return current()->presence; }
inline std::shared_ptr<PasskeyAuthenticator> passkeys() { return current()->passkeys; }
inline std::shared_ptr<HttpClient> http() { return current()->http; }
inline std::shared_ptr<Device> device() { return current()->device; }
inline std::shared_ptr<Locks> locks() { return current()->locks; }
inline std::shared_ptr<MainQueue> mainQueue() { return current()->mainQueue; }
inline std::shared_ptr<Queue> globalQueue() { return current()->globalQueue; }
inline std::shared_ptr<Clock> clock() { return current()->clock; }

// Hands the work to the queue once the delay has passed on the installed clock.
QMT_API void after(std::chrono::nanoseconds delay, std::shared_ptr<Queue> queue, Work work);

}  // namespace qmt::platform
