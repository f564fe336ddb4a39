/*
 * Generates an RSA key and splits its private exponent into two additive shares. Party 1's round
 * makes the key and a random share, and split_key puts the other share in the broadcast. Party 2's
 * round checks the modulus length and stores what it received.
 */
#include "tarnix-crypto/twopartyrsa/keygen.h"

#include "base/deployment.h"
#include "base/random.h"
#include "tarnix-crypto/twopartyrsa/rsa_private_key.h"

namespace tarnix_crypto {

BigNumber refresh_prime_for(RsaModulusSize size) {
  const std::string_view digits =
      size == RsaModulusSize::RSA2048   ? deployment::REFRESH_PRIME_RSA2048
      : size == RsaModulusSize::RSA3072 ? deployment::REFRESH_PRIME_RSA3072
                                        : deployment::REFRESH_PRIME_RSA4096;
  // The digits were checked when the build was configured.
  return BigNumber::from_slice(from_hex(digits).value()).value();
}

Result<RsaRoundOutput> split_key(const RsaKeyShare& party1_keys, const BigNumber& d) {
  // With prime 23, d = 7 and a share of 20, the rest is 7 - 20 = -13, so 10, and 20 + 10 = 30
  // gives 7 again. The real prime is longer than the modulus, so d lies below it and comes back
  // whole.
  BigNumber rest = QMT_TRY(d.mod_sub(party1_keys.private_share, party1_keys.refresh_prime));
  const TwoPRsaKeyGenParty1BroadcastOwned broadcast{
      party1_keys.with_share(std::move(rest), party1_keys.key_share_id)};
  return RsaRoundOutput{to_blob(broadcast, party1_keys.key_version()),
                        write_rsa_key_share(party1_keys), party1_keys.key_share_id};
}

Result<RsaRoundOutput> keygen_party1(ByteView modulus_size) {
  const auto size = QMT_TRY(msgpack::read<RsaModulusSize>(modulus_size));
  const RsaPrivateKeyType key = QMT_TRY(RsaPrivateKeyType::generate(size));
  BigNumber prime = refresh_prime_for(size);
  // Has to be drawn before the prime is moved into the key share below.
  BigNumber share = QMT_TRY(BigNumber::random_below(prime));
  return split_key({.modulus = key.get_n().duplicate(),
                    .modulus_size = size,
                    .public_exponent = key.get_e().duplicate(),
                    .private_share = std::move(share),
                    .refresh_prime = std::move(prime),
                    .key_share_id = random_array<32>()},
                   key.get_d());
}

Result<RsaRoundOutput> keygen_party2(ByteView broadcast) {
  const KeyVersion received_version = QMT_TRY(KeyVersion::read(broadcast));
  const RsaKeyShare keys =
      QMT_TRY(msgpack::read<TwoPRsaKeyGenParty1BroadcastOwned>(broadcast)).their_key_share;
  if (keys.modulus.bit_length() != bit_count(keys.modulus_size)) {
    return fail(
        "Modulus bit length and specified modulus_size do not match in RSA key generation: {} {}!",
        keys.modulus.bit_length(), bit_count(keys.modulus_size));
  }
  // The answer is the bare key version, which mpc_keygen_end compares with the trailer of its
  // client state. The stored share keeps the trailer that arrived.
  return RsaRoundOutput{to_secret(keys.key_version().bytes()), to_blob(keys, received_version),
                        keys.key_share_id};
}

}  // namespace tarnix_crypto
