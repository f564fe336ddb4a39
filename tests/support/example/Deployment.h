#pragma once

#include <filesystem>
#include <string>

#include <qmt/json.h>

#include "tests/support/device/TemporaryFolder.h"
#include "tests/support/example/ExampleHost.h"
#include "tests/support/services/RelyingPartyService.h"
#include "tests/support/services/TwoPartyService.h"

namespace qmt::test {

// Both stand-in services on loopback, and devices that are configured for them. The devices'
// folders go when this does.
class Deployment {
 public:
  // `settings` are members of the configuration's dictionary form, added to the usual ones.
  explicit Deployment(const Json& settings = Json::object());

  // Starts qmt-example on the device of that name, which is new the first time.
  ExampleHost start(const std::string& device, const std::string& presence = "approve") const;

  // Has the user sign in and the relying party verify the result, or throws.
  VerifiedAssertion signIn(ExampleHost& host, const std::string& user,
                           const std::string& keyword = "prevented");

  // The folder of the device of that name.
  std::filesystem::path folderOf(const std::string& device) const;

  // What the devices have logged so far.
  std::string log() const;

  TwoPartyService twoParty;
  RelyingPartyService relyingParty;

 private:
  LoopbackServer twoPartyServer_;
  TemporaryFolder folder_;
};

}  // namespace qmt::test
