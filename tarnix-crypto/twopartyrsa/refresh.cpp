/*
 * Moves both private shares by the same offset in opposite directions, so that their sum stays the
 * same. Party 1 sends delta_1 and keeps it in its state, party 2 answers with delta_2 and already
 * returns its new share, and party 1 then finishes from the state and the answer. Each side
 * derives the offset and the new identifier by itself.
 */
#include "tarnix-crypto/twopartyrsa/refresh.h"

#include "base/random.h"
#include "qmt-lib/xof_hashing.h"

namespace tarnix_crypto {
namespace {

// The expansion is 100 bytes longer than the refresh prime, so its remainder has no usable bias.
constexpr std::size_t kExpansionBeyondModulus = 115;

// What both parties derive alike.
struct Refresh {
  BigNumber offset;  // below the refresh prime
  KeyShareUuid new_id;
};

Result<Refresh> derive_refresh(const RsaKeyShare& keys, ByteView delta_1, ByteView delta_2) {
  // The order of the deltas is fixed, since swapping them would give another offset. For a
  // 2048-bit modulus this makes 256 + 115 = 371 bytes.
  const SecretBytes expansion = get_hash(XofHash::Shake128, concat<SecretBytes>(delta_1, delta_2),
                                         byte_count(keys.modulus_size) + kExpansionBeyondModulus);
  const BigNumber number = QMT_TRY(BigNumber::from_slice(expansion));
  BigNumber offset = QMT_TRY(number.nnmod(keys.refresh_prime));
  // The identifier hashes the expansion itself, not the reduced offset.
  return Refresh{std::move(offset), compute_rsa_key_share_id(keys.key_share_id, expansion)};
}

}  // namespace

SecretBytes random_delta() { return random_bytes<SecretBytes>(kDeltaSize); }

Result<RsaKeyShare> mpc_rsa_refresh_party1_phase2(const RsaKeyShare& keys, ByteView delta_2,
                                                  ByteView delta_1) {
  // The parameters come as delta_2, delta_1 but are passed on as delta_1, delta_2. All are plain
  // byte views, so the compiler would not notice a mix-up.
  const Refresh refresh = QMT_TRY(derive_refresh(keys, delta_1, delta_2));
  BigNumber share = QMT_TRY(keys.private_share.mod_add(refresh.offset, keys.refresh_prime));
  return keys.with_share(std::move(share), refresh.new_id);
}

Result<RsaRoundOutput> refresh_party1_phase1(ByteView key_share) {
  RsaKeyShare keys = QMT_TRY(read_rsa_key_share(key_share));
  const TwoPRsaRefreshParty1Phase1State state{std::move(keys), random_delta()};
  // Read from the state, because `keys` has been moved from.
  const KeyVersion version = state.keys.key_version();
  return RsaRoundOutput{to_blob(TwoPRsaRefreshParty1Phase1Broadcast{state.delta_1}, version),
                        to_blob(state, version), state.keys.key_share_id};
}

Result<RsaRoundOutput> refresh_party2_phase1(ByteView broadcast, ByteView key_share) {
  const RsaKeyShare keys = QMT_TRY(read_rsa_key_share(key_share));
  const auto request = QMT_TRY(msgpack::read<TwoPRsaRefreshParty1Phase1Broadcast>(broadcast));

  const TwoPRsaRefreshParty2Phase1BroadcastOwned reply{random_delta()};
  const Refresh refresh = QMT_TRY(derive_refresh(keys, request.delta_1, reply.delta_2));
  // Mirrors the mod_add of party 1. With prime 23, shares 20 and 10 and offset 5, party 1 gets 25
  // - 23 = 2 and party 2 gets 5, and 2 + 5 = 7 is what 20 + 10 = 30 was before.
  BigNumber share = QMT_TRY(keys.private_share.mod_sub(refresh.offset, keys.refresh_prime));
  return RsaRoundOutput{to_blob(reply, keys.key_version()),
                        write_rsa_key_share(keys.with_share(std::move(share), refresh.new_id)),
                        refresh.new_id};
}

Result<RsaRoundOutput> refresh_party1_phase2(ByteView broadcast, ByteView state) {
  const auto kept = QMT_TRY(msgpack::read<TwoPRsaRefreshParty1Phase1State>(state));
  const auto reply = QMT_TRY(msgpack::read<TwoPRsaRefreshParty2Phase1BroadcastOwned>(broadcast));
  // Starts from the share kept in the state, so the refresh applies to the share that phase 1
  // read.
  const RsaKeyShare keys =
      QMT_TRY(mpc_rsa_refresh_party1_phase2(kept.keys, reply.delta_2, kept.delta_1));
  return RsaRoundOutput{{}, write_rsa_key_share(keys), keys.key_share_id};
}

}  // namespace tarnix_crypto
