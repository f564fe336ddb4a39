// The real stack with the three services, wired as the top-level client wires them.
#pragma once

#include <map>

#include "base/json.h"
#include "client/ceremonies/EnrollmentService.h"
#include "client/ceremonies/IdentitySwitch.h"
#include "client/foundation/CredentialManager.h"
#include "tests/support/client/resultOf.h"
#include "tests/support/stack/StackTest.h"

namespace qmt::test {

inline auto FailsAtTheServer() { return FailsWith(1, "scripted failure"); }

// An outcome's metadata, all of whose values must be texts.
using Entries = std::map<std::string, std::string>;
inline Entries entriesOf(const Outcome& outcome) { return outcome.metadata.value().get<Entries>(); }

class ServicesTest : public StackTest {
 protected:
  ServicesTest() { startServices(); }

  // New services, with nothing in memory.
  void startServices() {
    config = makeConfig({{"defer_registration_finish", false}});
    party = RelyingParty::create(*config);
    identity = std::make_shared<IdentitySwitch>(FIDO2Client::create(config), party);
    const ClientProvider clientProvider = [this](const std::string& userId) {
      return identity ? identity->clientForUser(userId) : nullptr;
    };
    mpc = std::make_shared<MpcService>(party, config, clientProvider);
    passkeys = std::make_shared<PasskeyService>(provider, party, clientProvider);
    enrollment = enrollmentWith(passkeys);
  }
  void restart(DeviceOptions options = {}) {
    options.manualClock = true;
    device.restart(std::move(options));
    startServices();
  }
  std::shared_ptr<EnrollmentService> enrollmentWith(std::shared_ptr<PasskeyService> service) const {
    return std::make_shared<EnrollmentService>(party, mpc, std::move(service), config);
  }

  Outcome await(Task<Outcome> task) { return resultOf(device, std::move(task)); }
  Outcome enroll(const std::string& userId, const std::string& keyword) {
    return await(enrollment->enrollUser(userId, keyword));
  }
  // Whether the relying party accepts the user's next two-party assertion.
  testing::AssertionResult signsIn(const std::string& userId) {
    const Outcome signedIn = await(mpc->authenticateWithMpc(userId));
    if (signedIn.error) return testing::AssertionFailure() << signedIn.error->message();
    const auto verified = relyingParty.verify_assertion(userId, signedIn.result.value());
    return verified ? testing::AssertionSuccess() : testing::AssertionFailure() << verified.error();
  }
  static EnrollmentState stateOf(const std::string& userId) {
    return CredentialManager::getCredentialState(userId);
  }

  // Takes a member out of the relying party's next reply at that path.
  void dropFromNext(std::string_view path, const std::string& member) {
    relyingParty.edit_next(path, [member](Json& reply) { reply.erase(member); });
  }

  std::shared_ptr<QMTConfig> config;
  std::shared_ptr<RelyingParty> party;
  std::shared_ptr<IdentitySwitch> identity;  // reset it, and the services get no client
  const std::shared_ptr<PasskeyProvider> provider =
      std::make_shared<PasskeyProvider>(std::string(deployment::kRpDomain));
  std::shared_ptr<MpcService> mpc;
  std::shared_ptr<PasskeyService> passkeys;
  std::shared_ptr<EnrollmentService> enrollment;
};

}  // namespace qmt::test
