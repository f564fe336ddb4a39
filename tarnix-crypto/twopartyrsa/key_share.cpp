/*
 * Copies, stores and reads key shares, and derives the identifier that a refresh gives them.
 */
#include "tarnix-crypto/twopartyrsa/key_share.h"

#include "base/digest.h"

namespace tarnix_crypto {

RsaKeyShare RsaKeyShare::with_share(BigNumber share, const KeyShareUuid& id) const {
  return {.modulus = modulus.duplicate(),
          .modulus_size = modulus_size,
          .public_exponent = public_exponent.duplicate(),
          .private_share = std::move(share),
          .refresh_prime = refresh_prime.duplicate(),
          .key_share_id = id};
}

SecretBytes write_rsa_key_share(const RsaKeyShare& keys) {
  return to_blob(keys, keys.key_version());
}

Result<RsaKeyShare> read_rsa_key_share(ByteView blob) { return msgpack::read<RsaKeyShare>(blob); }

KeyShareUuid compute_rsa_key_share_id(const KeyShareUuid& current, ByteView data) {
  // Both parties must hash the same identifier and data in this order, or their shares would end
  // up under different identifiers.
  return sha256(concat<SecretBytes>(current, data));
}

}  // namespace tarnix_crypto
