/*
 * Checks when the owner is asked for proof of presence, how long that proof lasts and what it
 * opens, on a test device whose owner's answers and clock are scripted. Each test sets what the
 * host can check or queues answers, evaluates or authorizes through a context, then compares error
 * codes, read results and the running count of prompts. That count shows whether a proof was asked
 * for anew or reused.
 */
#include "base/digest.h"
#include "tests/client/platform/support.h"

namespace qmt::platform {
namespace {

using namespace std::chrono_literals;
using enum Status;
using Proof = PresencePrompt::Proof;

class OwnerPresence : public testing::Test {
 protected:
  // The error's code, or zero.
  int evaluate(PresenceContext& context, Policy policy = Policy::kBiometrics) {
    const auto error = replyTo<std::optional<Error>>(
        device_, [&](auto reply) { context.evaluatePolicy(policy, "reason", reply); });
    return error ? error->code : 0;
  }

  static ItemName addItem(const std::string& account, AccessControl access) {
    EXPECT_EQ(keychain()->add({"", account}, bytes_of("secret"), {.access = access}), kSuccess);
    return {"", account};
  }

  // Goes through the fixture's own context, so the result depends on what that context has proved
  // by then.
  Status read(const ItemName& name) { return statusOf(keychain()->read(name, context_.get())); }

  // Declared first because the owner below is a reference into it; members are built in this order
  // and destroyed in reverse.
  test::TestDevice device_{{.manualClock = true}};
  test::ScriptedOwner& owner_ = device_.owner();
  std::shared_ptr<PresenceContext> context_ = presence()->makeContext(30s);
};

TEST_F(OwnerPresence, WhatTheHostCanCheckDecidesWhichPoliciesWork) {
  const struct {
    OwnerCheck check;
    Policy policy;
    int error;
    std::optional<Proof> asked;
  } cases[] = {
      {OwnerCheck::kBiometrics, Policy::kBiometrics, 0, Proof::kBiometrics},
      {OwnerCheck::kBiometrics, Policy::kDeviceOwner, 0, Proof::kBiometrics},
      {OwnerCheck::kBiometricsLockedOut, Policy::kBiometrics, kBiometryLockedOut, {}},
      {OwnerCheck::kBiometricsLockedOut, Policy::kDeviceOwner, 0, Proof::kPasscode},
      {OwnerCheck::kPasscodeOnly, Policy::kBiometrics, kBiometryNotAvailable, {}},
      {OwnerCheck::kPasscodeOnly, Policy::kDeviceOwner, 0, Proof::kPasscode},
      {OwnerCheck::kNone, Policy::kBiometrics, kBiometryNotAvailable, {}},
      {OwnerCheck::kNone, Policy::kDeviceOwner, kPasscodeNotSet, {}},
  };
  for (const auto& row : cases) {
    // The row's index, which holds only while row is a reference into the array.
    SCOPED_TRACE(&row - cases);
    owner_.setCheck(row.check);
    // A duration of zero keeps a proof from being reused, and the fresh context carries nothing
    // over from an earlier row.
    const auto context = presence()->makeContext(0s);
    const int before = owner_.promptCount();
    EXPECT_EQ(context->whyUnavailable(row.policy).value_or(Error{}).code, row.error);
    EXPECT_EQ(evaluate(*context, row.policy), row.error);
    // The difference also covers whyUnavailable, which must not prompt. Stopping here on a
    // mismatch keeps the next line from taking an earlier row's prompt, or none, for this one's.
    ASSERT_EQ(owner_.promptCount() - before, row.asked ? 1 : 0);
    if (row.asked) EXPECT_EQ(owner_.prompts().back().proof, row.asked);
  }
}

TEST_F(OwnerPresence, AMissingOrThrowingHandlerProvesNothing) {
  device_.restart({.presenceHandler = false});
  EXPECT_EQ(evaluate(*presence()->makeContext(30s)), kBiometryNotAvailable);
  EXPECT_EQ(evaluate(*presence()->makeContext(30s), Policy::kDeviceOwner), kPasscodeNotSet);

  const auto throwing = [](const PresencePrompt&) -> bool {
    throw std::runtime_error("no screen");
  };
  const auto context = makeLinuxPlatform({.presenceHandler = throwing}).presence->makeContext(30s);
  // The result is an optional error, so true means that the authorization failed; the handler's
  // exception does not reach the caller.
  EXPECT_TRUE(context->authorize(AccessControl::kBiometry, "reason"));
  EXPECT_FALSE(context->holds(AccessControl::kBiometry));
}

TEST_F(OwnerPresence, AProtectedItemOpensOnlyToTheContextThatHoldsAProof) {
  const ItemName item = addItem("item", AccessControl::kBiometry);
  EXPECT_EQ(statusOf(keychain()->read(item, nullptr)), kInteractionNotAllowed);
  EXPECT_EQ(read(item), kInteractionNotAllowed);
  // A read without a proof is refused outright and never asks the owner.
  EXPECT_EQ(owner_.promptCount(), 0);

  // The first evaluation below is refused, the second accepted.
  owner_.answerNext({false, true});
  EXPECT_EQ(evaluate(*context_), kPresenceCancelled);
  EXPECT_EQ(read(item), kInteractionNotAllowed);

  EXPECT_EQ(evaluate(*context_), 0);
  EXPECT_EQ(readText(*keychain(), item, context_.get()), "secret");
  // A proof belongs to the context that obtained it, even while that proof is still valid.
  EXPECT_EQ(statusOf(keychain()->read(item, presence()->makeContext(30s).get())),
            kInteractionNotAllowed);

  // The limit is exclusive: at exactly 30 seconds the proof no longer opens the item.
  device_.advance(30s);
  EXPECT_EQ(read(item), kInteractionNotAllowed);
}

TEST_F(OwnerPresence, AnUpdateReplacesTheProtectionWithTheData) {
  const ItemName item = addItem("item", AccessControl::kNone);
  ASSERT_EQ(keychain()->update(item, {}, {.access = AccessControl::kPasscode}), kSuccess);
  EXPECT_EQ(read(item), kInteractionNotAllowed);
  // Leaving out the access setting removes the protection instead of keeping it, so the next read
  // needs no context.
  ASSERT_EQ(keychain()->update(item, bytes_of("open"), {}), kSuccess);
  EXPECT_EQ(readText(*keychain(), item), "open");
}

TEST_F(OwnerPresence, APasscodeDoesNotStandInForBiometrics) {
  owner_.setCheck(OwnerCheck::kPasscodeOnly);
  EXPECT_EQ(context_->authorize(AccessControl::kPasscode, "reason"), std::nullopt);
  EXPECT_EQ(read(addItem("passcode", AccessControl::kPasscode)), kSuccess);
  EXPECT_EQ(read(addItem("biometry", AccessControl::kBiometry)), kInteractionNotAllowed);

  owner_.setCheck(OwnerCheck::kBiometrics);
  // The context already holds a passcode proof. If that counted for biometrics, the evaluation
  // would succeed without asking; the refusal shows that it asked.
  owner_.refuse();
  EXPECT_EQ(evaluate(*context_), kPresenceCancelled);
}

TEST_F(OwnerPresence, AProofIsReusedForItsDurationAndNoLonger) {
  const ItemName item = addItem("item", AccessControl::kBiometry);
  EXPECT_EQ(evaluate(*context_), 0);
  device_.advance(30s - 1ms);
  EXPECT_EQ(evaluate(*context_), 0);
  EXPECT_EQ(owner_.promptCount(), 1);

  // That last evaluation is still good for the read that it was made for.
  device_.advance(1ms);
  // The last evaluation was at 29.999 seconds and it is now 30, so the read is allowed. The prompt
  // itself is 30 seconds old, so the next evaluation asks again.
  EXPECT_EQ(read(item), kSuccess);
  EXPECT_EQ(evaluate(*context_), 0);
  EXPECT_EQ(owner_.promptCount(), 2);

  const auto strict = presence()->makeContext(0s);
  EXPECT_EQ(evaluate(*strict), 0);
  EXPECT_EQ(evaluate(*strict), 0);
  EXPECT_EQ(owner_.promptCount(), 4);
}

TEST_F(OwnerPresence, AProtectedKeyIsFoundFreelyAndUsedOnlyWithAProof) {
  ASSERT_TRUE(enclave()->createKey("tag", AccessControl::kBiometry, context_));
  const auto key = *enclave()->findKey("tag", context_);
  const Bytes ciphertext = *key->publicKey()->encrypt(bytes_of("share"));
  const auto digest = sha256({});
  EXPECT_FALSE((*enclave()->findKey("tag", nullptr))->decrypt(ciphertext));
  EXPECT_EQ(owner_.promptCount(), 0);

  // Unlike a keychain read, using the key prompts by itself. The first decryption and the
  // signature are refused, the second decryption is accepted, and the last signature reuses that
  // proof: three prompts for four calls.
  owner_.answerNext({false, false, true});
  EXPECT_EQ(key->decrypt(ciphertext).error().code, kPresenceCancelled);
  EXPECT_EQ(key->signDigest(digest).error().code, kPresenceCancelled);
  EXPECT_EQ(text_of(*key->decrypt(ciphertext)), "share");
  EXPECT_TRUE(key->signDigest(digest));
  EXPECT_EQ(owner_.promptCount(), 3);
}

}  // namespace
}  // namespace qmt::platform
