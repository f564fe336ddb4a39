// The real stack with one FIDO2Client, and a relying party's view of what it gives.
#pragma once

#include <qmt/FIDO2Client.h>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/json.h"
#include "base/random.h"
#include "client/ceremonies/CoreStep.h"
#include "tests/support/client/resultOf.h"
#include "tests/support/services/AssertionVerifier.h"
#include "tests/support/services/must.h"
#include "tests/support/stack/StackTest.h"

namespace qmt::test {

// Both ids are in UUID form. Alice is the default user in the fixture's helpers, so a test that
// names nobody acts for her.
inline const std::string kAlice = "a11ce000-0000-4000-8000-000000000001";
inline const std::string kBob = "b0b00000-0000-4000-8000-000000000002";

template <class StartResult>
struct StartAnswer {
  std::shared_ptr<StartResult> result;
  std::optional<QMTError> error;
  bool atOnce = false;
};
using CreateStarted = StartAnswer<WebAuthnCreateStartResult>;
using GetStarted = StartAnswer<WebAuthnGetStartResult>;

class CeremonyTest : public StackTest {
 protected:
  // The challenge is drawn anew on each call, so two ceremonies of one test do not share client
  // data.
  static Json creationOptions() {
    return {{"rp", {{"id", deployment::kRpDomain}, {"name", "Example"}}},
            {"user", {{"id", "dXNlcg"}, {"name", "user"}, {"displayName", "User"}}},
            {"challenge", base64::encode_url(random_bytes(32))},
            {"pubKeyCredParams", Json::array({{{"type", "public-key"}, {"alg", -257}}})}};
  }
  static Json requestOptions() {
    return {{"challenge", base64::encode_url(random_bytes(32))},
            {"rpId", deployment::kRpDomain},
            {"userVerification", "required"}};
  }

  // An answer without a result throws its printed error, so a failed ceremony shows its own cause
  // and the missing result is never dereferenced.
  static Bytes responseField(const Answer& answer, const char* name) {
    if (!answer.result) throw std::runtime_error(testing::PrintToString(answer.error));
    return must(base64::decode_url(answer.result->at("response").at(name).get<std::string>()));
  }
  static AttestedCredential credentialOf(const Answer& created) {
    return must(read_attestation(responseField(created, "attestationObject")));
  }
  // Throws unless libfido2 accepts the assertion.
  static VerifiedAssertion verified(const AttestedCredential& credential, const Answer& got) {
    // All three parts must come from the same answer, because a WebAuthn signature covers the
    // authenticator data followed by the hash of that client data.
    return must(verify_assertion(
        credential, std::string(deployment::kRpDomain), responseField(got, "clientDataJSON"),
        responseField(got, "authenticatorData"), responseField(got, "signature")));
  }

  // Both leave the user as the configured consumer.
  AttestedCredential enrol(const std::string& user = kAlice) {
    return credentialOf(
        answerOf([&](auto done) { client->webauthnCreate(user, creationOptions(), done); }));
  }
  Answer get(const std::string& user = kAlice) {
    return answerOf([&](auto done) { client->webauthnGet(user, requestOptions(), done); });
  }

  // The default argument is evaluated at each call, so each start without options gets its own
  // challenge.
  CreateStarted startCreate(const Json& options = creationOptions()) {
    return answerOf<CreateStarted>([&](auto done) { client->webauthnCreateStart(options, done); });
  }
  GetStarted startGet(const Json& options = requestOptions()) {
    return answerOf<GetStarted>([&](auto done) { client->webauthnGetStart(options, done); });
  }
  Bytes round(ByteView request) {
    return to_bytes(bytes_of(must(twoParty.round(text_of(request)))));
  }

  // As the library would load it now.
  CoreStep stepOf(const std::string& user = kAlice) {
    // The consumer is changed on a copy. Setting it on the shared config would switch the user for
    // the clients that were created from it.
    const auto own = config->copy();
    own->setConsumerId(user);
    const ClientIdentity identity(*own);
    // The storage is loaded again for each step, so a step shows what the device holds now and not
    // what an earlier step has in memory.
    return {client, identity, resultOf(device, loadStore(identity)).value(), Trace()};
  }
  // Empty when the user has no stored keyset. Two calls load separately, so comparing them shows
  // whether the stored share changed in between.
  std::optional<SecretBytes> shareOf(const std::string& user = kAlice) {
    return stepOf(user).storage.currentKeyset;
  }

  // Must stay above the client, since members are initialized in the order of their declaration
  // and the client is created from this config.
  std::shared_ptr<QMTConfig> config = makeConfig({{"consumer_id", kAlice}});
  std::shared_ptr<FIDO2Client> client = FIDO2Client::create(config);
};

}  // namespace qmt::test
