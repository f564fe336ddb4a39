#pragma once

#include "qmt-lib/crypto_types.h"
#include "tarnix-crypto/common/big_number/crypto_big_num.h"
#include "tarnix-crypto/twopartyrsa/blob.h"
#include "tarnix-crypto/twopartyrsa/rsa_public_key.h"

namespace tarnix_crypto {

// One party's half of an RSA key. The two halves differ only in their private shares, which add up
// to the private exponent modulo the refresh prime. Reading one checks none of this.
struct RsaKeyShare {
  BigNumber modulus;
  RsaModulusSize modulus_size = RsaModulusSize::RSA2048;
  BigNumber public_exponent;
  BigNumber private_share;
  BigNumber refresh_prime;
  KeyShareUuid key_share_id{};

  Result<RsaPublicKeyType> get_public_key_object() const {
    return RsaPublicKeyType::create(modulus, public_exponent);
  }

  KeyVersion key_version() const { return KeyVersion::of(modulus_size); }

  // Another share of the same key.
  RsaKeyShare with_share(BigNumber share, const KeyShareUuid& id) const;
};

// The blob that a party stores, key version included.
SecretBytes write_rsa_key_share(const RsaKeyShare& keys);
// Ignores what follows the record, and so needs no key version.
Result<RsaKeyShare> read_rsa_key_share(ByteView blob);

// The identifier that follows `current` in a refresh by `data`.
KeyShareUuid compute_rsa_key_share_id(const KeyShareUuid& current, ByteView data);

}  // namespace tarnix_crypto

template <>
inline constexpr auto qmt::fields<tarnix_crypto::RsaKeyShare> = [] {
  using T = tarnix_crypto::RsaKeyShare;
  return record("RsaKeyShare", field("modulus", &T::modulus),
                field("modulus_size", &T::modulus_size),
                field("public_exponent", &T::public_exponent),
                field("private_share", &T::private_share),
                field("refresh_prime", &T::refresh_prime), field("key_share_id", &T::key_share_id))
      .taking_binary_as_array();
}();
