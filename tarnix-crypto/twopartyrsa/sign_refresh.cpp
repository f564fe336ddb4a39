/*
 * Runs party 1's side of an exchange that signs a message and refreshes the key share together.
 * The first round takes the state that sign_party1_phase0 leaves, and its own state goes to the
 * finish along with party 2's reply. The finish checks the signature, then derives the new share
 * from both deltas.
 */
#include "tarnix-crypto/twopartyrsa/sign_refresh.h"

namespace tarnix_crypto {

Result<RsaRoundOutput> sign_refresh_party1_phase1(ByteView message, ByteView state) {
  QMT_TRY(KeyVersion::read(state));
  auto kept = QMT_TRY(msgpack::read<TwoPRsaSignParty1Phase0State>(state));
  auto signing = QMT_TRY(mpc_rsa_sign_party1_phase1(std::move(kept), message));

  // The same delta_1 goes into the request and into the kept state, because the finish needs it
  // again beside party 2's delta_2.
  const TwoPRsaSignRefreshParty1Phase1State next{std::move(signing), random_delta()};
  const TwoPRsaSignRefreshParty1Phase1Broadcast request{next.broadcast(), {next.delta_1}};
  const KeyVersion version = next.party1_keys.key_version();
  return RsaRoundOutput{to_blob(request, version), to_blob(next, version),
                        next.party1_keys.key_share_id};
}

Result<SignRefreshResult> mpc_rsa_sign_refresh_party1_phase2_server(ByteView broadcast,
                                                                    ByteView state) {
  QMT_TRY(KeyVersion::read(broadcast));
  QMT_TRY(KeyVersion::read(state));
  const auto kept = QMT_TRY(msgpack::read<TwoPRsaSignRefreshParty1Phase1State>(state));
  const auto reply =
      QMT_TRY(msgpack::read<TwoPRsaSignRefreshParty2Phase1BroadcastOwned>(broadcast));

  // A failure returns here, before any new share is made.
  QMT_TRY(mpc_rsa_sign_party1_phase2(kept, reply.broadcast_sign_party2_phase1));
  const RsaKeyShare keys = QMT_TRY(mpc_rsa_refresh_party1_phase2(
      kept.party1_keys, reply.broadcast_refresh_party2_phase1.delta_2, kept.delta_1));
  // The outer copy of the signature has been checked against nothing.
  return SignRefreshResult{reply.broadcast_sign_party2_phase1.rsa_signature,
                           write_rsa_key_share(keys), keys.key_share_id};
}

}  // namespace tarnix_crypto
