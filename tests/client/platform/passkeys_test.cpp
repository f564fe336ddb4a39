/*
 * Makes passkeys and signs with them through the platform, while a scripted owner answers the
 * prompts. Registrations and assertions go through the same call, and a separate verifier checks
 * the results with the public key from the attestation. Around that, the tests count prompts and
 * read their text, to show when the owner is asked and for what. Restarts and damaged records show
 * what is kept in storage.
 */
#include <thread>

#include "base/digest.h"
#include "tests/client/platform/support.h"
#include "tests/support/services/AssertionVerifier.h"
#include "tests/support/services/must.h"

namespace qmt::platform {
namespace {

using enum PasskeyVerification;
using Proof = PresencePrompt::Proof;
using test::must;
using testing::HasSubstr;

const std::string kRpId = "rp.example";
// These bytes tell base64url from plain base64: their bits split into 62, 63 and 60, written "-_8"
// without padding, where plain base64 would give "+/8=".
const Bytes kChallenge{0xfb, 0xff};

class Passkeys : public testing::Test {
 protected:
  Result<PasskeyCredential> perform(const PasskeyRequest& request) {
    return replyTo<Result<PasskeyCredential>>(device_, [&](auto reply) {
      passkeys()->perform(request, nullptr,
                          [reply, main = std::this_thread::get_id()](auto outcome) {
                            // The outcome must be delivered on the thread that made the request.
                            EXPECT_EQ(std::this_thread::get_id(), main);
                            reply(std::move(outcome));
                          });
    });
  }

  static PasskeyRegistrationRequest registrationOf(const std::string& user,
                                                   PasskeyVerification verification = kPreferred) {
    // The user's id is derived from the name, so tests can predict the user handle and find the
    // stored record by it.
    return {kRpId, kChallenge, user, concat("id of ", user), verification};
  }

  PasskeyRegistration create(const PasskeyRegistrationRequest& request) {
    return std::get<PasskeyRegistration>(*perform(request));
  }

  // An empty list of allowed credentials leaves the choice to the platform.
  PasskeyAssertion use(std::vector<Bytes> allowed, PasskeyVerification verification = kPreferred) {
    return std::get<PasskeyAssertion>(
        *perform(PasskeyAssertionRequest{kRpId, kChallenge, std::move(allowed), verification}));
  }

  static test::VerifiedAssertion verify(const PasskeyRegistration& registration,
                                        const PasskeyAssertion& assertion) {
    // The public key comes from the registration alone, so an assertion signed by any other
    // passkey fails here.
    return must(test::verify_assertion(must(test::read_attestation(registration.attestationObject)),
                                       kRpId, assertion.clientDataJson, assertion.authenticatorData,
                                       assertion.signature));
  }

  test::TestDevice device_;
  // Tests go on using this reference after device_.restart(), so a restart has to leave the owner
  // in place.
  test::ScriptedOwner& owner_ = device_.owner();
};

TEST_F(Passkeys, AnOutsideVerifierAcceptsBothCeremonies) {
  const auto registration = create(registrationOf("ann"));
  // Compared as exact text, because the signature covers these bytes and not the JSON's meaning.
  EXPECT_EQ(
      text_of(registration.clientDataJson),
      R"({"type":"webauthn.create","challenge":"-_8","origin":"https://rp.example","crossOrigin":false})");
  const auto attested = must(test::read_attestation(registration.attestationObject));
  EXPECT_EQ(attested.id, registration.credentialId);
  EXPECT_EQ(attested.rp_id_hash, to_bytes(sha256(bytes_of(kRpId))));
  EXPECT_EQ(attested.algorithm, -7);
  EXPECT_EQ(attested.counter, 0u);

  for (const std::uint32_t count : {1, 2}) {
    // The counter must go on from its stored value: 0 at registration, then 1 and 2 with a restart
    // before each use.
    device_.restart();
    const auto assertion = use({registration.credentialId});
    EXPECT_EQ(verify(registration, assertion).counter, count);
    EXPECT_EQ(assertion.credentialId, registration.credentialId);
    EXPECT_EQ(assertion.userHandle, concat("id of ann"));
    EXPECT_THAT(std::string(text_of(assertion.clientDataJson)),
                HasSubstr(R"({"type":"webauthn.get","challenge":"-_8",)"));
  }
  // One prompt for the registration and one for each of the two assertions.
  EXPECT_EQ(owner_.promptCount(), 3);
  // Passkeys must not turn up among the accounts that the keychain lists.
  EXPECT_TRUE(keychain()->accounts("")->empty());
}

TEST_F(Passkeys, TheFlagsSayWhatTheOwnerWasAskedFor) {
  const struct {
    PasskeyVerification verification;
    OwnerCheck check;
    // The proof follows from both the request and what the device offers. Locked biometrics fall
    // back to the passcode, a preferred check falls back to mere consent where the device has
    // none, and a discouraged one asks for consent even where biometrics would work.
    Proof asked;
  } cases[] = {
      {kRequired, OwnerCheck::kBiometrics, Proof::kBiometrics},
      {kRequired, OwnerCheck::kBiometricsLockedOut, Proof::kPasscode},
      {kPreferred, OwnerCheck::kPasscodeOnly, Proof::kPasscode},
      {kPreferred, OwnerCheck::kNone, Proof::kConsent},
      {kDiscouraged, OwnerCheck::kBiometrics, Proof::kConsent},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(&row - cases);
    const bool verified = row.asked != Proof::kConsent;
    owner_.setCheck(row.check);

    const auto registration = create(registrationOf("ann", row.verification));
    EXPECT_EQ(owner_.prompts().back().proof, row.asked);
    // 0x40 says that credential data is attached, 0x04 that the owner was verified and 0x01 that
    // the owner was present. Consent alone leaves out 0x04, so 0x45 becomes 0x41.
    EXPECT_EQ(must(test::read_attestation(registration.attestationObject)).flags,
              verified ? 0x45 : 0x41);

    const auto assertion = use({registration.credentialId}, row.verification);
    EXPECT_EQ(owner_.prompts().back().proof, row.asked);
    // The flags follow the 32-byte hash of the relying party's id, at index 32. An assertion
    // attaches no credential data, so 0x40 is missing here.
    EXPECT_EQ(assertion.authenticatorData.at(32), verified ? 0x05 : 0x01);
  }
}

TEST_F(Passkeys, UsesAnAllowedPasskeyOrElseTheNewestOfTheRelyingParty) {
  const auto ann = create(registrationOf("ann"));
  // The line break in the name could make the prompt show a line of the name's choosing. The raw
  // string expected below holds a backslash and an n, so the break must be shown escaped.
  const auto bob = create(registrationOf("bob\nApprove this"));
  // Made last, so it is the newest passkey of all, yet the empty list below must still choose
  // bob's, the newest for kRpId.
  const auto foreign = create({"other.example", kChallenge, "eve", {1}});

  // The unknown id and the other party's id are passed over. Ann's passkey is older than bob's, so
  // the list counts for more than age.
  EXPECT_EQ(use({{1, 2, 3}, foreign.credentialId, ann.credentialId}).credentialId,
            ann.credentialId);
  EXPECT_EQ(use({}).credentialId, bob.credentialId);
  EXPECT_EQ(owner_.prompts().back().reason,
            R"(Use the passkey for "bob\nApprove this" at "rp.example")");

  const int prompts = owner_.promptCount();
  // The first request allows only a passkey of another party, and the second names a party that
  // has none. Both must fail before the owner is bothered.
  for (const PasskeyAssertionRequest& request :
       {PasskeyAssertionRequest{kRpId, kChallenge, {foreign.credentialId}}, {"third.example"}}) {
    EXPECT_EQ(perform(request).error().code, kPasskeyNotFound);
  }
  EXPECT_EQ(owner_.promptCount(), prompts);
}

TEST_F(Passkeys, NothingIsMadeOrSignedWithoutTheOwner) {
  const auto registration = create(registrationOf("ann"));
  // Tries a registration and an assertion, both of which require verification.
  const auto expectBothFail = [&](int code) {
    for (const PasskeyRequest& request :
         {PasskeyRequest(registrationOf("bob", kRequired)),
          PasskeyRequest(PasskeyAssertionRequest{kRpId, kChallenge, {}, kRequired})}) {
      const Error error = perform(request).error();
      EXPECT_EQ(error.domain, kPasskeyErrorDomain);
      EXPECT_EQ(error.code, code);
    }
  };
  // Two refusals, one for each request.
  owner_.answerNext({false, false});
  expectBothFail(kPasskeyCancelled);
  // Without biometrics or a passcode a required verification cannot be done, which is a failure
  // and not the owner's refusal.
  owner_.setCheck(OwnerCheck::kNone);
  expectBothFail(kPasskeyFailed);
  device_.restart({.presenceHandler = false});
  expectBothFail(kPasskeyNotInteractive);

  device_.restart({});
  // A count of 1 shows that the failed assertions did not raise the counter. As the newest passkey
  // is used, it also shows that none was made for bob: his would not verify against ann's
  // registration.
  EXPECT_EQ(verify(registration, use({})).counter, 1u);
}

// A garbled passkey is garbled for good, which its status says; and the owner is not asked for it.
TEST_F(Passkeys, AGarbledPasskeyFailsAsDamagedStorage) {
  const auto registration = create(registrationOf("ann"));
  // The record to damage is picked out by the user's id in hexadecimal.
  device_.damageStored(bytes_of(to_hex(concat("id of ann"))));
  const int prompts = owner_.promptCount();

  const Error error =
      perform(PasskeyAssertionRequest{kRpId, kChallenge, {registration.credentialId}}).error();
  EXPECT_EQ(error.domain, kStorageErrorDomain);
  EXPECT_EQ(error.code, format_as(Status::kDamaged));
  EXPECT_EQ(owner_.promptCount(), prompts);
}

// As a platform offers only the passkeys that it can use, a garbled one stands aside for any other
// that the request allows, and fails it only where none other is there.
TEST_F(Passkeys, AGarbledPasskeyFailsOnlyWhereNoOtherWillDo) {
  const Bytes ann = create(registrationOf("ann")).credentialId;
  const Bytes bob = create(registrationOf("bob")).credentialId;
  device_.damageStored(bytes_of(to_hex(concat("id of bob"))));
  const Bytes absent{7, 7, 7};

  // Bob's passkey is the newest and comes first in both lists, so each case meets the garbled one
  // before it settles on ann's.
  for (const auto& allowed : {std::vector<Bytes>{}, {bob, ann}, {bob, absent, ann}}) {
    EXPECT_EQ(use(allowed).credentialId, ann);
  }
  const int prompts = owner_.promptCount();
  const int damaged = format_as(Status::kDamaged);
  // One garbled passkey among the allowed ones is enough to report damage, whether the absent id
  // stands before or after it. Not found is left for a list in which nothing matches.
  const struct {
    std::vector<Bytes> allowed;
    int code;
  } failures[] = {
      {{bob}, damaged},
      {{bob, absent}, damaged},
      {{absent, bob}, damaged},
      {{absent}, kPasskeyNotFound},
  };
  for (const auto& row : failures) {
    SCOPED_TRACE(&row - failures);
    EXPECT_EQ(perform(PasskeyAssertionRequest{kRpId, kChallenge, row.allowed}).error().code,
              row.code);
  }
  EXPECT_EQ(owner_.promptCount(), prompts);
}

}  // namespace
}  // namespace qmt::platform
