// Takes one user through the library's life, with qmt-example as the device and the stand-in
// services as the other side, and checks every claim that it prints.
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "base/bytes.h"
#include "tests/support/example/Deployment.h"

namespace qmt::test {
namespace {

void require(bool holds, const char* claim) {
  if (!holds) throw std::runtime_error(fmt::format("it is not true that {}", claim));
}

// A share's id is a hash over its history, so it changes exactly when the share does.
std::string shareIdShown(const Deployment& deployment) {
  return to_hex(deployment.twoParty.last_request().at("key_share_id").get<Bytes>()).substr(0, 12);
}

void tell(Deployment& deployment) {
  fmt::print("Stand-in relying party and two-party service are listening on loopback.\n\n");
  ExampleHost device = deployment.start("phone");

  device.resultOf("enroll alice");
  require(deployment.twoParty.rounds() == 1, "the service received a share");
  fmt::print(
      "1. Enrolled alice. The device made an RSA key, kept one share and gave the service "
      "the other.\n");

  std::uint32_t counter = deployment.signIn(device, "alice").counter;
  const std::string firstShare = shareIdShown(deployment);
  fmt::print("2. Signed in with share {}. The relying party verified the assertion (counter {}).\n",
             firstShare, counter);

  counter = deployment.signIn(device, "alice").counter;
  require(shareIdShown(deployment) != firstShare, "the share changed");
  fmt::print(
      "3. Signed in with share {}: the share changed, the key did not. The relying party "
      "verified the assertion (counter {}).\n",
      shareIdShown(deployment), counter);

  device.resultOf("enroll alice re-enroll");
  require(deployment.relyingParty.account("alice").newest(CredentialKind::Passkey) != nullptr,
          "a passkey was added");
  fmt::print("4. Added a passkey. The relying party verified its registration.\n");

  const VerifiedAssertion both = deployment.signIn(device, "alice", "required");
  require(both.user_verified, "the passkey vouched for the user");
  fmt::print(
      "5. Signed in with both: the passkey, then the two-party key. The relying party "
      "verified both assertions (counter {}, user verified).\n",
      both.counter);

  device.resultOf("unenroll alice");
  require(!device.run("authenticate alice").at("error").is_null(), "signing in is now refused");
  fmt::print(
      "6. Un-enrolled alice. Her share is gone from the device, and signing in is refused.\n");

  // The host's status says that a command failed: the refused sign-in.
  require(device.finish() == 1, "the device's process ended with the status of a failed command");
  fmt::print("\nEvery step worked.\n");
}

}  // namespace
}  // namespace qmt::test

int main() {
  qmt::test::Deployment deployment;
  try {
    qmt::test::tell(deployment);
    return 0;
  } catch (const std::exception& failure) {
    fmt::print(stderr, "{}\nThe demo failed: {}\n", deployment.log(), failure.what());
    return 1;
  }
}
