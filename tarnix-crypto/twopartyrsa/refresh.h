// A refresh changes both shares and leaves the key as it is. Each party contributes a random delta;
// both expand the pair into one number, which party 1 adds to its share and party 2 takes from its
// own. A share from before a refresh is of no use with one from after it.
#pragma once

#include <cstddef>

#include "tarnix-crypto/twopartyrsa/key_share.h"
#include "tarnix-crypto/twopartyrsa/mpc_rsa.h"

namespace tarnix_crypto {

// The two deltas turn an old share into the new one, so they are secrets too.
inline constexpr std::size_t kDeltaSize = 32;
using DeltaArray = ArrayOnly<msgpack::FixedBytes<kDeltaSize, SecretBytes>>;
SecretBytes random_delta();

struct TwoPRsaRefreshParty1Phase1Broadcast {
  SecretBytes delta_1;
};

struct TwoPRsaRefreshParty1Phase1State {
  RsaKeyShare keys;
  SecretBytes delta_1;
};

struct TwoPRsaRefreshParty2Phase1BroadcastOwned {
  SecretBytes delta_2;
};

// Party 1's new share.
Result<RsaKeyShare> mpc_rsa_refresh_party1_phase2(const RsaKeyShare& keys, ByteView delta_2,
                                                  ByteView delta_1);

// The rounds behind rsa_receive. They do not look at the key versions of their inputs.
Result<RsaRoundOutput> refresh_party1_phase1(ByteView key_share);
Result<RsaRoundOutput> refresh_party2_phase1(ByteView broadcast, ByteView key_share);
Result<RsaRoundOutput> refresh_party1_phase2(ByteView broadcast, ByteView state);

}  // namespace tarnix_crypto

template <>
inline constexpr auto qmt::fields<tarnix_crypto::TwoPRsaRefreshParty1Phase1Broadcast> = [] {
  using T = tarnix_crypto::TwoPRsaRefreshParty1Phase1Broadcast;
  return record("TwoPRsaRefreshParty1Phase1BroadcastOwned",
                field<tarnix_crypto::DeltaArray>("delta_1", &T::delta_1));
}();

template <>
inline constexpr auto qmt::fields<tarnix_crypto::TwoPRsaRefreshParty1Phase1State> = [] {
  using T = tarnix_crypto::TwoPRsaRefreshParty1Phase1State;
  return record("TwoPRsaRefreshParty1Phase1State", field("keys", &T::keys),
                field<tarnix_crypto::DeltaArray>("delta_1", &T::delta_1));
}();

template <>
inline constexpr auto qmt::fields<tarnix_crypto::TwoPRsaRefreshParty2Phase1BroadcastOwned> = [] {
  using T = tarnix_crypto::TwoPRsaRefreshParty2Phase1BroadcastOwned;
  return record("TwoPRsaRefreshParty2Phase1BroadcastOwned",
                field<tarnix_crypto::DeltaArray>("delta_2", &T::delta_2));
}();
