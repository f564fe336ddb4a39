// A signature and a refresh in one exchange, as every authentication runs them. Party 2's side is
// SignParty2Phase1 on the one half of the broadcast and RefreshParty2Phase1 on the other.
#pragma once

#include "tarnix-crypto/twopartyrsa/refresh.h"
#include "tarnix-crypto/twopartyrsa/sign.h"

namespace tarnix_crypto {

struct TwoPRsaSignRefreshParty1Phase1Broadcast {
  TwoPRsaSignParty1Phase1Broadcast sign_broadcast;
  TwoPRsaRefreshParty1Phase1Broadcast refresh_broadcast;
};

struct TwoPRsaSignRefreshParty1Phase1State : TwoPRsaSignParty1Phase1State {
  SecretBytes delta_1;
};

struct TwoPRsaSignRefreshParty2Phase1BroadcastOwned {
  Bytes rsa_signature;  // a second copy of the one in the next field, which alone is used
  TwoPRsaSignParty2Phase1BroadcastOwned broadcast_sign_party2_phase1;
  TwoPRsaRefreshParty2Phase1BroadcastOwned broadcast_refresh_party2_phase1;
};

struct SignRefreshResult {
  Bytes signature;        // verified, and as long as the modulus
  SecretBytes key_share;  // the blob to store in place of the old one
  KeyShareUuid key_share_id;
};

// The round behind rsa_receive.
Result<RsaRoundOutput> sign_refresh_party1_phase1(ByteView message, ByteView state);

// Party 1's finish, from party 2's broadcast and the state of that round. The share is refreshed
// only when the signature is valid.
Result<SignRefreshResult> mpc_rsa_sign_refresh_party1_phase2_server(ByteView broadcast,
                                                                    ByteView state);

}  // namespace tarnix_crypto

template <>
inline constexpr auto qmt::fields<tarnix_crypto::TwoPRsaSignRefreshParty1Phase1Broadcast> = [] {
  using T = tarnix_crypto::TwoPRsaSignRefreshParty1Phase1Broadcast;
  return record("TwoPRsaSignRefreshParty1Phase1Broadcast",
                field("sign_broadcast", &T::sign_broadcast),
                field("refresh_broadcast", &T::refresh_broadcast));
}();

template <>
inline constexpr auto qmt::fields<tarnix_crypto::TwoPRsaSignRefreshParty1Phase1State> = [] {
  using T = tarnix_crypto::TwoPRsaSignRefreshParty1Phase1State;
  return record("TwoPRsaSignRefreshParty1Phase1State", field("party1_keys", &T::party1_keys),
                field("sign_type", &T::sign_type), field("my_partial_sig", &T::my_partial_sig),
                field<tarnix_crypto::ByteArray>("message", &T::message),
                field("encoded_message_bn", &T::encoded_message_bn),
                field<tarnix_crypto::DeltaArray>("delta_1", &T::delta_1));
}();

template <>
inline constexpr auto qmt::fields<tarnix_crypto::TwoPRsaSignRefreshParty2Phase1BroadcastOwned> =
    [] {
      using T = tarnix_crypto::TwoPRsaSignRefreshParty2Phase1BroadcastOwned;
      return record("TwoPRsaSignRefreshParty2Phase1BroadcastOwned",
                    field<tarnix_crypto::ByteArray>("rsa_signature", &T::rsa_signature),
                    field("broadcast_sign_party2_phase1", &T::broadcast_sign_party2_phase1),
                    field("broadcast_refresh_party2_phase1", &T::broadcast_refresh_party2_phase1));
    }();
