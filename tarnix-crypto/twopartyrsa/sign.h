// Signing. Each party raises the encoded message to its share, and each checks the product of the
// two powers against the public key before it lets a signature out.
#pragma once

#include "tarnix-crypto/twopartyrsa/key_share.h"
#include "tarnix-crypto/twopartyrsa/mpc_rsa.h"

namespace tarnix_crypto {

struct TwoPRsaSignParty1Phase0State {
  RsaKeyShare party1_keys;
  SignType sign_type;
};

// From here on a sign type's known_salt is the salt that party 1 used.
struct TwoPRsaSignParty1Phase1Broadcast {
  SignType sign_type;
  BigNumber party1_partial_sig;
  Bytes message;
};

struct TwoPRsaSignParty1Phase1State {
  RsaKeyShare party1_keys;
  SignType sign_type;
  BigNumber my_partial_sig;
  Bytes message;
  BigNumber encoded_message_bn;

  // What party 2 needs of it.
  TwoPRsaSignParty1Phase1Broadcast broadcast() const {
    return {sign_type, my_partial_sig.duplicate(), message};
  }
};

struct TwoPRsaSignParty2Phase1BroadcastOwned {
  BigNumber party2_partial_sig;
  Bytes rsa_signature;
};

// Makes party 1's partial signature of a message, from the state of SignParty1Phase0.
Result<TwoPRsaSignParty1Phase1State> mpc_rsa_sign_party1_phase1(TwoPRsaSignParty1Phase0State state,
                                                                ByteView message);

// Party 2's partial signature, and the whole one that it makes with party 1's.
Result<TwoPRsaSignParty2Phase1BroadcastOwned> mpc_rsa_sign_party2_phase1(
    const RsaKeyShare& party2_keys, const TwoPRsaSignParty1Phase1Broadcast& request);

// Succeeds when the two partial signatures make a valid signature and the reply holds that very
// one.
Result<> mpc_rsa_sign_party1_phase2(const TwoPRsaSignParty1Phase1State& state,
                                    const TwoPRsaSignParty2Phase1BroadcastOwned& reply);

// Refuses a partial signature that is zero or not below the modulus.
Result<> validate_partial_rsa_signature(const BigNumber& partial_sig, const BigNumber& modulus);

// The rounds behind rsa_receive.
Result<RsaRoundOutput> sign_party1_phase0(ByteView sign_type, ByteView key_share);
Result<RsaRoundOutput> sign_party1_phase1(ByteView message, ByteView state);
Result<RsaRoundOutput> sign_party2_phase1(ByteView broadcast, ByteView key_share);
Result<RsaRoundOutput> sign_party1_phase2(ByteView broadcast, ByteView state);

}  // namespace tarnix_crypto

template <>
inline constexpr auto qmt::fields<tarnix_crypto::TwoPRsaSignParty1Phase0State> = [] {
  using T = tarnix_crypto::TwoPRsaSignParty1Phase0State;
  return record("TwoPRsaSignParty1Phase0State", field("party1_keys", &T::party1_keys),
                field("sign_type", &T::sign_type));
}();

template <>
inline constexpr auto qmt::fields<tarnix_crypto::TwoPRsaSignParty1Phase1Broadcast> = [] {
  using T = tarnix_crypto::TwoPRsaSignParty1Phase1Broadcast;
  return record("TwoPRsaSignParty1Phase1BroadcastOwned", field("sign_type", &T::sign_type),
                field("party1_partial_sig", &T::party1_partial_sig),
                field<tarnix_crypto::ByteArray>("message", &T::message));
}();

template <>
inline constexpr auto qmt::fields<tarnix_crypto::TwoPRsaSignParty1Phase1State> = [] {
  using T = tarnix_crypto::TwoPRsaSignParty1Phase1State;
  return record("TwoPRsaSignParty1Phase1State", field("party1_keys", &T::party1_keys),
                field("sign_type", &T::sign_type), field("my_partial_sig", &T::my_partial_sig),
                field<tarnix_crypto::ByteArray>("message", &T::message),
                field("encoded_message_bn", &T::encoded_message_bn));
}();

template <>
inline constexpr auto qmt::fields<tarnix_crypto::TwoPRsaSignParty2Phase1BroadcastOwned> = [] {
  using T = tarnix_crypto::TwoPRsaSignParty2Phase1BroadcastOwned;
  return record("TwoPRsaSignParty2Phase1BroadcastOwned",
                field("party2_partial_sig", &T::party2_partial_sig),
                field<tarnix_crypto::ByteArray>("rsa_signature", &T::rsa_signature));
}();
