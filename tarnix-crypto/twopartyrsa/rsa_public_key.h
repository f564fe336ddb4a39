#pragma once

#include "base/openssl.h"
#include "qmt-lib/sign_hashing.h"
#include "tarnix-crypto/common/big_number/crypto_big_num.h"

namespace tarnix_crypto {

// An RSA public key that has passed validation: an odd modulus of at most 4096 bits, and an odd
// exponent from 3 to 2^33 - 1 that lies below it.
class RsaPublicKeyType {
 public:
  static Result<RsaPublicKeyType> create(const BigNumber& modulus, const BigNumber& exponent);

  // The RSAPublicKey of PKCS #1. Reading takes strict DER with nothing behind it.
  static Result<RsaPublicKeyType> from_pkcs1_der(ByteView der);
  Bytes to_pkcs1_der() const { return der_; }

  // Hashes the message and checks a signature exactly as long as the modulus. A PSS salt must have
  // the length that the sign type gives. A bad signature gives one error, whatever is wrong with
  // it.
  Result<> verify_signature(ByteView message, const SignType& sign_type, ByteView signature) const;

 private:
  RsaPublicKeyType(openssl::Key key, Bytes der) : key_(std::move(key)), der_(std::move(der)) {}

  openssl::Key key_;
  Bytes der_;
};

}  // namespace tarnix_crypto
