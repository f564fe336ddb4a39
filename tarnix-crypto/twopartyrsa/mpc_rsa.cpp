/*
 * Routes each round to its function and checks signatures against a stored share. The three inputs
 * are positional and their meaning changes with the round, so each case passes on just the ones
 * its round takes.
 */
#include "tarnix-crypto/twopartyrsa/mpc_rsa.h"

#include <utility>

#include "tarnix-crypto/twopartyrsa/keygen.h"
#include "tarnix-crypto/twopartyrsa/refresh.h"
#include "tarnix-crypto/twopartyrsa/sign.h"
#include "tarnix-crypto/twopartyrsa/sign_refresh.h"

namespace tarnix_crypto {

Result<RsaRoundOutput> rsa_receive(RsaRound round, ByteView in1, ByteView in2, ByteView in3) {
  switch (round) {
    case RsaRound::KeyGenParty1:
      return keygen_party1(in1);
    case RsaRound::KeyGenParty2:
      return keygen_party2(in1);
    case RsaRound::RefreshParty1Phase1:
      // A first phase that starts from a stored share takes it from in3, while a later phase of
      // party 1 takes its kept state from in2.
      return refresh_party1_phase1(in3);
    case RsaRound::RefreshParty2Phase1:
      return refresh_party2_phase1(in1, in3);
    case RsaRound::RefreshParty1Phase2:
      return refresh_party1_phase2(in1, in2);
    case RsaRound::SignParty1Phase0:
      return sign_party1_phase0(in1, in3);
    case RsaRound::SignParty1Phase1:
      return sign_party1_phase1(in1, in2);
    case RsaRound::SignParty2Phase1:
      return sign_party2_phase1(in1, in3);
    case RsaRound::SignParty1Phase2:
      return sign_party1_phase2(in1, in2);
    case RsaRound::SignRefreshParty1Phase1:
      return sign_refresh_party1_phase1(in1, in2);
  }
  // Reached when the value is no enumerator, as after a cast from an arbitrary integer.
  return fail("Unknown RSA round {}", std::to_underlying(round));
}

Result<> rsa_verify_sig_key_share(ByteView key_share, ByteView message, const SignType& sign_type,
                                  ByteView signature) {
  // The blob is a whole key share, but the check uses just its modulus and public exponent.
  const RsaKeyShare keys = QMT_TRY(read_rsa_key_share(key_share));
  return QMT_TRY(keys.get_public_key_object()).verify_signature(message, sign_type, signature);
}

}  // namespace tarnix_crypto
