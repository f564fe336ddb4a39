/*
 * Connects example hosts to two local services through one configuration file, written once in the
 * constructor and passed to each host that is started. Devices differ only in their folder, while
 * the configuration and the log file are common to them all.
 */
#include "tests/support/example/Deployment.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "base/uuid.h"
#include "tests/support/example/DeviceFile.h"
#include "tests/support/services/must.h"

namespace qmt::test {

Deployment::Deployment(const Json& settings)
    : twoPartyServer_(std::bind_front(&TwoPartyService::serve, &twoParty)) {
  Json configuration{
      {"application_id", Uuid::random().text()},   {"host_url", twoPartyServer_.url()},
      {"authentication_host", relyingParty.url()}, {"passkey_rp_id", relyingParty.origin()},
      {"defer_registration_finish", false},        {"defer_authentication_finish", false}};
  // A setting with the same key replaces the value above.
  configuration.update(settings);
  // The temporary stream closes at the end of the statement, so the file is complete before a host
  // can start.
  std::ofstream(folder_.path() / "config.json") << configuration;
}

ExampleHost Deployment::start(const std::string& device, const std::string& presence,
                              std::vector<std::string> environment) const {
  const std::filesystem::path& folder = folder_.path();
  return {
      {"--config", folder / "config.json", "--device", folderOf(device), "--presence", presence},
      folder / "log.txt",
      std::move(environment)};
}

std::filesystem::path Deployment::folderOf(const std::string& device) const {
  return folder_.path() / device;
}

VerifiedAssertion Deployment::signIn(ExampleHost& host, const std::string& user,
                                     const std::string& keyword) {
  const Json assertion = host.resultOf("authenticate " + user + " " + keyword);
  return must(relyingParty.verify_assertion(user, assertion));
}

int Deployment::editStorage(const std::string& device, const std::string& sql) const {
  return DeviceFile(folderOf(device) / "device.db").run(sql);
}

std::string Deployment::log() const {
  // If no log exists yet, this gives an empty string.
  return (std::ostringstream() << std::ifstream(folder_.path() / "log.txt").rdbuf()).str();
}

}  // namespace qmt::test
