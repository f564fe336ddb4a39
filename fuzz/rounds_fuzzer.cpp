// The broadcasts, states and shares that the engine's rounds read. The dealer's first round is left
// out: it reads one word and then looks for primes.
#include "fuzz/harness.h"
#include "tests/support/core/two_parties.h"

namespace qmt::fuzz {
namespace {

using namespace tarnix_crypto;
using enum RsaRound;

// The sign-and-refresh finish is no RsaRound.
constexpr std::string_view kFinish = "finish";

Input seed(std::string_view step, ByteView in1, ByteView in2, ByteView in3) {
  Input input{.varied = {{"in1", part(in1)}, {"in2", part(in2)}, {"in3", part(in3)}},
              .fixed = {{"step", std::string(step)}}};
  std::erase_if(input.varied, [](const auto& named) { return named.second.empty(); });
  return input;
}

void expect_share(ByteView blob, const std::optional<KeyShareUuid>& id) {
  const RsaKeyShare keys = must(read_rsa_key_share(blob));
  EXPECT_EQ(keys.key_share_id, id);
  // Party 2 keeps the key version that it was sent.
  EXPECT_EQ(msgpack::write(keys), to_secret(blob.first(blob.size() - 4)));
}

// The signature is good for the message in the state, under the key of the share that came out.
template <class State>
void expect_signature(ByteView signature, ByteView state, ByteView share) {
  const State kept = must(msgpack::read<State>(state));
  EXPECT_EQ(outcome(rsa_verify_sig_key_share(share, kept.message, kept.sign_type, signature)),
            "ok");
}

bool run_finish(ByteView broadcast, ByteView state) {
  const auto result = mpc_rsa_sign_refresh_party1_phase2_server(broadcast, state);
  if (!result) return false;
  expect_share(result->key_share, result->key_share_id);
  expect_signature<TwoPRsaSignRefreshParty1Phase1State>(result->signature, state,
                                                        result->key_share);
  return true;
}

bool run_round(RsaRound round, ByteView in1, ByteView in2, ByteView in3) {
  const auto output = rsa_receive(round, in1, in2, in3);
  if (!output) return false;
  const ByteView state = output->state;
  switch (round) {
    case RefreshParty1Phase1:
      EXPECT_TRUE(msgpack::read<TwoPRsaRefreshParty1Phase1State>(state));
      break;
    case SignParty1Phase0:
      EXPECT_TRUE(msgpack::read<TwoPRsaSignParty1Phase0State>(state));
      break;
    case SignParty1Phase1:
      EXPECT_TRUE(msgpack::read<TwoPRsaSignParty1Phase1State>(state));
      break;
    case SignRefreshParty1Phase1:
      EXPECT_TRUE(msgpack::read<TwoPRsaSignRefreshParty1Phase1State>(state));
      break;
    case SignParty1Phase2:
      expect_signature<TwoPRsaSignParty1Phase1State>(output->broadcast, in2, state);
      [[fallthrough]];
    default:
      expect_share(state, output->key_share_id);
  }
  return true;
}

}  // namespace

std::vector<Input> seeds() {
  std::vector<Input> inputs;
  const auto record = [&](RsaRound round, ByteView in1, ByteView in2, ByteView in3) {
    inputs.push_back(seed(std::to_string(std::to_underlying(round)), in1, in2, in3));
    return must(rsa_receive(round, in1, in2, in3));
  };

  const auto dealt =
      must(rsa_receive(KeyGenParty1, msgpack::write(RsaModulusSize::RSA2048), {}, {}));
  const SecretBytes& device = dealt.state;
  const SecretBytes service = record(KeyGenParty2, dealt.broadcast, {}, {}).state;

  const auto refresh = record(RefreshParty1Phase1, {}, {}, device);
  const auto refreshed = record(RefreshParty2Phase1, refresh.broadcast, {}, service);
  record(RefreshParty1Phase2, refreshed.broadcast, refresh.state, {});

  const SignType pss{SignHashingAlgorithm::SHA3_384, RsaEncoding::RsaSsaPss, 20};
  for (const SignType& sign_type : {kPkcsSha256, pss}) {
    const auto fixed = record(SignParty1Phase0, sign_type_to_msgpack(sign_type), {}, device);
    const auto sign = record(SignParty1Phase1, kMessage, fixed.state, {});
    const auto signature = record(SignParty2Phase1, sign.broadcast, {}, service);
    record(SignParty1Phase2, signature.broadcast, sign.state, {});

    const auto both = record(SignRefreshParty1Phase1, kMessage, fixed.state, {});
    const SecretBytes answer = TwoParties{device, service}.answer(both.broadcast);
    inputs.push_back(seed(kFinish, answer, both.state, {}));
  }
  return inputs;
}

bool run(Parts parts) {
  const auto in = [&](const char* name) { return bytes_of(parts[name]); };
  if (parts["step"] == kFinish) return run_finish(in("in1"), in("in2"));
  return run_round(static_cast<RsaRound>(std::stoi(parts["step"])), in("in1"), in("in2"),
                   in("in3"));
}

}  // namespace qmt::fuzz
