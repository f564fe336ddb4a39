/*
 * Wraps the signing steps as rounds that take and return serialized blobs. Party 1 runs phase 0, 1
 * and 2, each fed the state of the one before, and party 2 answers phase 1 with a single round. A
 * round's output holds what goes out, then what is kept, then the key share's id. Each blob's key
 * version is read before its contents, and a failure at any step ends the round.
 */
#include "tarnix-crypto/twopartyrsa/sign.h"

namespace tarnix_crypto {

Result<RsaRoundOutput> sign_party1_phase0(ByteView sign_type, ByteView key_share) {
  QMT_TRY(KeyVersion::read(key_share));
  TwoPRsaSignParty1Phase0State state;
  state.party1_keys = QMT_TRY(read_rsa_key_share(key_share));
  state.sign_type = QMT_TRY(msgpack::read<SignType>(sign_type));
  if (!state.sign_type.padding_scheme) return fail("No RSA Padding Scheme supplied!");
  // Nothing goes to party 2 yet, so the first part is empty, and no id is given.
  return RsaRoundOutput{{}, to_blob(state, state.party1_keys.key_version()), std::nullopt};
}

Result<RsaRoundOutput> sign_party1_phase1(ByteView message, ByteView state) {
  QMT_TRY(KeyVersion::read(state));
  auto kept = QMT_TRY(msgpack::read<TwoPRsaSignParty1Phase0State>(state));
  const auto next = QMT_TRY(mpc_rsa_sign_party1_phase1(std::move(kept), message));
  const KeyVersion version = next.party1_keys.key_version();
  return RsaRoundOutput{to_blob(next.broadcast(), version), to_blob(next, version),
                        next.party1_keys.key_share_id};
}

Result<RsaRoundOutput> sign_party2_phase1(ByteView broadcast, ByteView key_share) {
  QMT_TRY(KeyVersion::read(broadcast));
  QMT_TRY(KeyVersion::read(key_share));
  const RsaKeyShare keys = QMT_TRY(read_rsa_key_share(key_share));
  const auto request = QMT_TRY(msgpack::read<TwoPRsaSignParty1Phase1Broadcast>(broadcast));
  const auto reply = QMT_TRY(mpc_rsa_sign_party2_phase1(keys, request));
  // Party 2 has no further signing round, so it keeps its share itself instead of a state.
  return RsaRoundOutput{to_blob(reply, keys.key_version()), write_rsa_key_share(keys),
                        keys.key_share_id};
}

Result<RsaRoundOutput> sign_party1_phase2(ByteView broadcast, ByteView state) {
  QMT_TRY(KeyVersion::read(broadcast));
  QMT_TRY(KeyVersion::read(state));
  const auto kept = QMT_TRY(msgpack::read<TwoPRsaSignParty1Phase1State>(state));
  const auto reply = QMT_TRY(msgpack::read<TwoPRsaSignParty2Phase1BroadcastOwned>(broadcast));
  // The signature comes from party 2's reply, so it must pass this check before it is returned.
  QMT_TRY(mpc_rsa_sign_party1_phase2(kept, reply));
  return RsaRoundOutput{to_secret(reply.rsa_signature), write_rsa_key_share(kept.party1_keys),
                        kept.party1_keys.key_share_id};
}

}  // namespace tarnix_crypto
