#pragma once

#include <optional>

#include "qmt-lib/crypto_types.h"
#include "tarnix-crypto/common/big_number/crypto_big_num.h"

namespace tarnix_crypto {

// A whole RSA key, which exists only from its generation to its split. The primes are wiped as
// soon as d is known, since the shares have no use for them.
class RsaPrivateKeyType {
 public:
  // Two distinct primes of half the size each, a modulus of exactly that size, e = 65537, and
  // d = 1/e modulo (p - 1)(q - 1). Blocks for as long as the search for the primes takes.
  static Result<RsaPrivateKeyType> generate(RsaModulusSize size);
  // What `generate` does with the primes that its search found, big-endian and half the size
  // each: in constant time, but for the modulus, which is public. Nothing when they are equal,
  // their product is not of the size, or e has no inverse, so that the search goes on. Primes of
  // any other width are an error.
  static Result<std::optional<RsaPrivateKeyType>> of_primes(ByteView p, ByteView q,
                                                            RsaModulusSize size);

  const BigNumber& get_n() const { return n_; }
  // One limb.
  const BigNumber& get_e() const { return e_; }
  // As wide as n, whatever its value.
  const BigNumber& get_d() const { return d_; }

 private:
  RsaPrivateKeyType() = default;

  BigNumber n_;
  BigNumber e_;
  BigNumber d_;
};

}  // namespace tarnix_crypto
