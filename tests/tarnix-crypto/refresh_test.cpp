/*
 * Runs the refresh rounds in memory, feeding each round's broadcast and state into the next: party
 * 1 opens, party 2 answers and already holds its new share, party 1 finishes. One test pins the
 * last step to fixed numbers, another follows the whole exchange for each key size, and a third
 * feeds that step malformed deltas. The remaining tests cover the combined rounds, which carry a
 * signature and a refresh in the same messages.
 */
#include <gtest/gtest.h>

#include "tests/support/core/two_parties.h"

namespace tarnix_crypto {
namespace {

using enum RsaRound;
using Reply = TwoPRsaSignRefreshParty2Phase1BroadcastOwned;

// Computed in Python, with the prime 2^127 - 1 and a share just below it.
TEST(Refresh, Party1MatchesAnOutsideComputation) {
  // The inputs below are equal in all three rows except for the modulus size, so the different
  // results show that the size enters the derivation of both the share and the id.
  const std::tuple<RsaModulusSize, std::string_view, std::string_view> cases[] = {
      {RsaModulusSize::RSA2048, "058c59c13fe199c2b6a73100c3ced45e",
       "fb86695d80f0578058090d4591bf6b8fceacd1a0c8a37c2c74e617694b2a7404"},
      {RsaModulusSize::RSA3072, "0e983a1451f041c10262a8b73f3d5c78",
       "f739fc28c4211c63b7240517ef084b065032693441e07daa4959a0163f96810b"},
      {RsaModulusSize::RSA4096, "7444206bb86b275735d8bc14ba545e2c",
       "3a8664e7c2b06556bce6f472e86db5ad241efe702c5ed610b796bd212741866f"},
  };
  for (const auto& [size, share, id] : cases) {
    // The old share is the prime minus one, the largest value below the prime. The expected shares
    // are all below the prime as well, so a result left unreduced would not match.
    RsaKeyShare keys{.modulus_size = size,
                     .private_share = number("7fffffffffffffff fffffffffffffffe"),
                     .refresh_prime = number("7fffffffffffffff ffffffffffffffff")};
    keys.key_share_id.fill(7);
    // A msgpack array of two: the key record, then an array of 32 integers. Integers below 128 are
    // encoded as the byte itself, so 32 raw bytes of 1 serve as the encoded delta.
    const auto state = concat(hex("92"), msgpack::write(keys), hex("dc0020"), Bytes(32, 1));
    // Party 2's delta consists of twos where party 1's has ones, which keeps the two
    // distinguishable in the result.
    const auto broadcast = concat(hex("91 dc0020"), Bytes(32, 2));

    const RsaKeyShare fresh =
        must(read_rsa_key_share(run(RefreshParty1Phase2, broadcast, state).state));
    EXPECT_EQ(to_hex(fresh.private_share.to_vec()), share);
    EXPECT_EQ(to_hex(fresh.key_share_id), id);
  }
}

class RefreshEveryKeySize : public testing::TestWithParam<RsaModulusSize> {};
INSTANTIATE_TEST_SUITE_P(Refresh, RefreshEveryKeySize,
                         testing::ValuesIn(variants<RsaModulusSize>.values),
                         [](const auto& info) { return std::string(name_of(info.param)); });

TEST_P(RefreshEveryKeySize, ChangesBothSharesAndKeepsTheKey) {
  const TwoParties before = TwoParties::of(GetParam());
  const RsaRoundOutput opened = run(RefreshParty1Phase1, {}, {}, before.device);
  const RsaRoundOutput reply = run(RefreshParty2Phase1, opened.broadcast, {}, before.service);
  const RsaRoundOutput done = run(RefreshParty1Phase2, reply.broadcast, opened.state);
  // The states returned by the last round of each side are complete key blobs, so together they
  // form a new pair that can sign.
  const TwoParties after{done.state, reply.state};

  EXPECT_TRUE(done.broadcast.empty());
  EXPECT_EQ(opened.key_share_id, before.device_keys().key_share_id);
  EXPECT_NE(done.key_share_id, opened.key_share_id);
  EXPECT_EQ(done.key_share_id, reply.key_share_id);
  EXPECT_EQ(done.key_share_id, after.device_keys().key_share_id);
  EXPECT_EQ(done.key_share_id, after.service_keys().key_share_id);
  // This kind of signature has no random part, so equal bytes mean that the new shares still stand
  // for the same private exponent.
  EXPECT_EQ(after.sign(), before.sign());
  // An old share does not combine with a new one: both sides have to switch to the new shares
  // together.
  EXPECT_THROW((TwoParties{before.device, after.service}.sign()), std::runtime_error);

  // Repeating a round with the same inputs gives another broadcast, because each run draws a new
  // delta.
  EXPECT_NE(run(RefreshParty1Phase1, {}, {}, before.device).broadcast, opened.broadcast);
  EXPECT_NE(run(RefreshParty2Phase1, opened.broadcast, {}, before.service).broadcast,
            reply.broadcast);
}

TEST(Refresh, TakesADeltaOnlyAsAnArrayOf32Integers) {
  const SecretBytes state = run(RefreshParty1Phase1, {}, {}, TwoParties::of().device).state;
  // The first row is a map with the field's name as key, which is accepted like the array form.
  // The last has the right 32 bytes, but as a byte string (c4 20) and not as an array of integers
  // (dc 00 20).
  const std::pair<Bytes, std::string_view> cases[] = {
      {concat(hex("81 a7"), "delta_2", hex("dc0020"), Bytes(32)), "ok"},
      {concat(hex("91 dc001f"), Bytes(31)), "invalid length 31, expected an array of length 32"},
      {concat(hex("91 c420"), Bytes(32)),
       "invalid type: byte array, expected an array of length 32"},
  };
  for (const auto& [broadcast, expected] : cases) {
    EXPECT_EQ(outcome(rsa_receive(RefreshParty1Phase2, broadcast, state, {})), expected);
  }
}

TEST(SignRefresh, AddsAFreshDeltaToWhatASignatureSendsAndKeeps) {
  const TwoParties parties = TwoParties::of();
  const RsaRoundOutput plain = parties.start(SignParty1Phase1);
  const RsaRoundOutput both = parties.start(SignRefreshParty1Phase1);
  // Strips the one-byte array header and the four-byte key version, so that the encoded fields can
  // be spliced into a larger record. A blob of 100 bytes yields the 95 bytes from offset 1.
  const auto fields_of = [](ByteView blob) { return blob.subspan(1, blob.size() - 5); };
  const SecretBytes delta =
      msgpack::write(must(msgpack::read<TwoPRsaSignRefreshParty1Phase1State>(both.state)).delta_1);

  // The broadcast nests two records, the signature's with three fields and the refresh's with one,
  // and a single key version closes the whole.
  EXPECT_EQ(to_bytes(both.broadcast),
            concat(hex("92 93"), fields_of(plain.broadcast), hex("91"), delta, hex("02020620")));
  // The state is flat instead: the five fields of a plain signature's state, then the delta as the
  // sixth.
  EXPECT_EQ(to_bytes(both.state),
            concat(hex("96"), fields_of(plain.state), delta, hex("02020620")));
  EXPECT_EQ(both.key_share_id, plain.key_share_id);
  EXPECT_NE(parties.start(SignRefreshParty1Phase1).broadcast, both.broadcast);
}

TEST(SignRefresh, ReturnsOnlyTheSignatureThatItVerified) {
  TwoParties parties = TwoParties::of();
  const Bytes signature = parties.sign();
  const RsaRoundOutput opened = parties.start(SignRefreshParty1Phase1);
  const SecretBytes honest = parties.answer(opened.broadcast);
  // Decodes the honest reply, changes one thing and encodes it again, so each call starts from the
  // same valid reply and the same state.
  const auto finish = [&](const auto& change) {
    return mpc_rsa_sign_refresh_party1_phase2_server(altered<Reply>(honest, change), opened.state);
  };

  // The reply carries the signature twice. Damage to the outer copy does not stop the round, and
  // the result still holds the right signature, so that copy is not the one returned.
  const SignRefreshResult result = must(finish([](Reply& sent) { sent.rsa_signature[0] ^= 1; }));
  EXPECT_EQ(result.signature, signature);
  EXPECT_EQ(result.key_share_id, parties.service_keys().key_share_id);

  // The inner copy is compared with the signature that party 1 computes itself, so one flipped bit
  // there ends the round.
  EXPECT_EQ(
      outcome(finish([](Reply& sent) { sent.broadcast_sign_party2_phase1.rsa_signature[0] ^= 1; })),
      "Party 2's signature is different from Party 1's signature!");
}

}  // namespace
}  // namespace tarnix_crypto
