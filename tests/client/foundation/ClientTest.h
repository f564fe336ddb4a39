/*
 * Fixture for tests that need whole clients on a simulated device, with tracing on so that the
 * captured log misses no level.
 */
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qmt/QMTClient.h>
#include <qmt/QMTInstanceRegistry.h>

#include "tests/support/client/CapturedLog.h"
#include "tests/support/device/TestDevice.h"

namespace qmt::test {

// A device with a manual clock, the whole log, and an empty registry.
class ClientTest : public testing::Test {
 protected:
  static constexpr const char* kAlice = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  static constexpr const char* kBob = "16FD2706-8BAF-433B-82EB-8C7FADA847DA";

  // The registry is static and outlives a test. This body runs before the members are destroyed,
  // so the clients leave it while the device still exists.
  ~ClientTest() override { QMTInstanceRegistry::clearAllClients(); }

  static std::shared_ptr<QMTConfig> configFor(const std::optional<std::string>& consumerId) {
    auto config = QMTConfig::create();
    config->setLogLevel(LogLevel::kTrace);
    config->setConsumerId(consumerId);
    return config;
  }
  static std::shared_ptr<QMTClient> clientFor(const std::optional<std::string>& consumerId) {
    return QMTClient::create(configFor(consumerId));
  }

  TestDevice device_{{.manualClock = true, .name = "Test Phone"}};
  CapturedLog log_;
};

// Upper-case digits only: `kBob` would match, `kAlice` would not.
inline auto IsTraceId() {
  return testing::MatchesRegex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}");
}

}  // namespace qmt::test
