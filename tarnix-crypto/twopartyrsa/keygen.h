// Key generation with party 1 as the dealer: it makes a whole key, keeps a random number below the
// refresh prime as its share of the private exponent, sends party 2 the rest and forgets the key.
#pragma once

#include "tarnix-crypto/twopartyrsa/key_share.h"
#include "tarnix-crypto/twopartyrsa/mpc_rsa.h"

namespace tarnix_crypto {

struct TwoPRsaKeyGenParty1BroadcastOwned {
  RsaKeyShare their_key_share;
};

// The deployment's public prime for keys of this size, 120 bits longer than their modulus.
BigNumber refresh_prime_for(RsaModulusSize size);

// Completes party 1's share with the one that brings their sum to d, and writes both.
Result<RsaRoundOutput> split_key(const RsaKeyShare& party1_keys, const BigNumber& d);

// The rounds behind rsa_receive.
Result<RsaRoundOutput> keygen_party1(ByteView modulus_size);
Result<RsaRoundOutput> keygen_party2(ByteView broadcast);

}  // namespace tarnix_crypto

template <>
inline constexpr auto qmt::fields<tarnix_crypto::TwoPRsaKeyGenParty1BroadcastOwned> = [] {
  using T = tarnix_crypto::TwoPRsaKeyGenParty1BroadcastOwned;
  return record("TwoPRsaKeyGenParty1BroadcastOwned", field("their_key_share", &T::their_key_share));
}();
