// What every round does with inputs that are damaged, or not its own.
#include <gmock/gmock.h>

#include "tests/support/core/two_parties.h"

namespace tarnix_crypto {
namespace {

using enum RsaRound;
using testing::EndsWith;
using Inputs = std::array<SecretBytes, 3>;

// One round together with inputs that it accepts. outcome_of gives "ok" or the error's text, so
// that rounds with different result types can be tested by the same loops.
struct Step {
  std::function<std::string(const Inputs&)> outcome_of;
  // In the order broadcast or other incoming data, state, key share.
  Inputs honest;
  // The positions of the inputs whose key version is checked, in the order of the checks.
  std::vector<int> versioned;
  // The inputs that hold a record, with its name, in the order of reading.
  std::vector<std::pair<int, std::string>> records;
};

// Plays the protocol once with honest parties and collects, for each round, the inputs that the
// earlier rounds produced.
std::vector<Step> all_steps() {
  // Captures the round by value, because the returned steps outlive this function.
  const auto round = [](RsaRound which) {
    return [=](const Inputs& in) { return outcome(rsa_receive(which, in[0], in[1], in[2])); };
  };
  const auto finish = [](const Inputs& in) {
    return outcome(mpc_rsa_sign_refresh_party1_phase2_server(in[0], in[1]));
  };
  const auto [device, service] = TwoParties::of();
  // msgpack assigns no meaning to the byte c1, so a round that tried to read an input it has no
  // use for would report an error.
  const SecretBytes unused{0xc1};
  const SecretBytes message = to_secret(kMessage);
  const SecretBytes type = to_secret(sign_type_to_msgpack(kPkcsSha256));
  const RsaRoundOutput refresh = run(RefreshParty1Phase1, {}, {}, device);
  const RsaRoundOutput refreshed = run(RefreshParty2Phase1, refresh.broadcast, {}, service);
  // This state fixes the share and the signature type, and serves as the start of both the plain
  // signature and the one with a refresh.
  const SecretBytes fixed = run(SignParty1Phase0, type, {}, device).state;
  const RsaRoundOutput sign = run(SignParty1Phase1, message, fixed);
  const RsaRoundOutput signature = run(SignParty2Phase1, sign.broadcast, {}, service);
  const RsaRoundOutput both = run(SignRefreshParty1Phase1, message, fixed);

  // clang-format off
  return {
      {round(KeyGenParty2), {concat<SecretBytes>(hex("91"), service), unused, unused}, {0},
       {{0, "TwoPRsaKeyGenParty1BroadcastOwned"}}},
      {round(RefreshParty1Phase1), {unused, unused, device}, {},
       {{2, "RsaKeyShare"}}},
      {round(RefreshParty2Phase1), {refresh.broadcast, unused, service}, {},
       {{2, "RsaKeyShare"}, {0, "TwoPRsaRefreshParty1Phase1BroadcastOwned"}}},
      {round(RefreshParty1Phase2), {refreshed.broadcast, refresh.state, unused}, {},
       {{1, "TwoPRsaRefreshParty1Phase1State"}, {0, "TwoPRsaRefreshParty2Phase1BroadcastOwned"}}},
      {round(SignParty1Phase0), {concat<SecretBytes>(type, Bytes(4)), unused, device}, {2},
       {{2, "RsaKeyShare"}, {0, "SignType"}}},
      {round(SignParty1Phase1), {message, fixed, unused}, {1},
       {{1, "TwoPRsaSignParty1Phase0State"}}},
      {round(SignParty2Phase1), {sign.broadcast, unused, service}, {0, 2},
       {{2, "RsaKeyShare"}, {0, "TwoPRsaSignParty1Phase1BroadcastOwned"}}},
      {round(SignParty1Phase2), {signature.broadcast, sign.state, unused}, {0, 1},
       {{1, "TwoPRsaSignParty1Phase1State"}, {0, "TwoPRsaSignParty2Phase1BroadcastOwned"}}},
      {round(SignRefreshParty1Phase1), {message, fixed, unused}, {1},
       {{1, "TwoPRsaSignParty1Phase0State"}}},
      {finish, {TwoParties::of().answer(both.broadcast), both.state, unused}, {0, 1},
       {{1, "TwoPRsaSignRefreshParty1Phase1State"},
        {0, "TwoPRsaSignRefreshParty2Phase1BroadcastOwned"}}},
  };
  // clang-format on
}

TEST(RoundInputs, KeyVersionsAreCheckedFirstAndThenRecordsReadInOrder) {
  for (const Step& step : all_steps()) {
    // Labels failures with the record that the step reads last. The two steps that start from the
    // same signing state share a label.
    SCOPED_TRACE(step.records.back().second);
    // Everything starts out wrong, and each fault is mended once it has been reported.
    Inputs inputs = step.honest;
    for (const auto& [at, name] : step.records) {
      // 05 is the integer 5 in msgpack, neither an array nor a map, so reading a record fails at
      // its first byte. The last byte becomes the input's own position, so a version error tells
      // which input was checked.
      inputs[at].front() = 0x05;
      inputs[at].back() = static_cast<std::uint8_t>(at);
    }
    for (const int at : step.versioned) {
      // The records are still broken at this point, so getting a version error proves that the
      // versions are checked before any record is read.
      EXPECT_EQ(step.outcome_of(inputs), fmt::format("UnsupportedMPCId {{ id: {} }}", at));
      inputs[at].back() = 0x31;
    }
    for (const auto& [at, name] : step.records) {
      // The error names the first record that is still broken. Mending it must move the error on
      // to the next one in the list, which proves the order of reading.
      EXPECT_THAT(step.outcome_of(inputs), EndsWith("expected struct " + name));
      inputs[at].front() = step.honest[at].front();
    }
    // Inputs not listed as versioned keep their overwritten last byte, and the round must succeed
    // all the same.
    EXPECT_EQ(step.outcome_of(inputs), "ok");
  }
}

TEST(RoundInputs, ARecordCutShortIsAnError) {
  for (const Step& step : all_steps()) {
    for (const auto& [at, name] : step.records) {
      // The key version can pass for the last four integers of a record, or eight of its bytes.
      for (std::size_t size = 0; size + 4 + 8 < step.honest[at].size(); size += 7) {
        Inputs inputs = step.honest;
        // The version is put back after the cut, so the version check passes and the error has to
        // come from the shortened record. Lengths are sampled at 0, 7, 14 and so on.
        inputs[at] = concat<SecretBytes>(ByteView(step.honest[at]).first(size), hex("02020620"));
        ASSERT_NE(step.outcome_of(inputs), "ok") << name << " cut to " << size;
      }
    }
  }
}

TEST(RoundInputs, ADamagedShareGivesAnErrorAndNoSignature) {
  const TwoParties sound = TwoParties::of();
  // Each damaged share is encoded properly again, so it can be read and the trouble shows only
  // when its numbers are used. Among them are a modulus of 2048 bits that is even, a size that
  // contradicts the modulus, and a share of 600 hex digits, or 2400 bits, for a modulus of 2048.
  const std::function<void(RsaKeyShare&)> damages[] = {
      [](auto& keys) { keys.modulus = {}; },
      [](auto& keys) { keys.modulus = number("0b"); },
      [](auto& keys) { keys.modulus = number(std::string(511, 'f') + "e"); },
      [](auto& keys) { keys.modulus_size = RsaModulusSize::RSA4096; },
      [](auto& keys) { keys.public_exponent = {}; },
      [](auto& keys) { keys.private_share = number(std::string(600, 'f')); },
      [](auto& keys) { keys.refresh_prime = {}; },
  };
  for (const auto& damage : damages) {
    // Only one side is damaged at a time, so each party's handling of its own bad share is tested
    // against a sound partner.
    TwoParties bad_device{altered<RsaKeyShare>(sound.device, damage), sound.service};
    TwoParties bad_service{sound.device, altered<RsaKeyShare>(sound.service, damage)};
    // The exact type matters: the failure has to arrive as an error reported by a round, not as
    // some other exception.
    EXPECT_THROW(bad_device.sign_and_refresh(), qmt::test::Refusal);
    EXPECT_THROW(bad_service.sign_and_refresh(), qmt::test::Refusal);
  }
}

TEST(RoundInputs, AnUnknownSizeOrRoundIsAnError) {
  // The bytes are a well-formed msgpack string of seven characters, so it is the name of the size
  // that is refused and not the encoding.
  EXPECT_FALSE(rsa_receive(KeyGenParty1, concat(hex("a7"), "RSA1024"), {}, {}));
  // A cast can yield a value that is none of the enumerators, and this has to end in an error too.
  EXPECT_FALSE(rsa_receive(static_cast<RsaRound>(10), {}, {}, {}));
}

}  // namespace
}  // namespace tarnix_crypto
