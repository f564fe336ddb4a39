// Keys on the NIST P-256 curve. They never change once made, copies share one key, and any number
// of threads may use it.
#pragma once

#include <memory>

#include <openssl/types.h>

#include <qmt/bytes.h>

#include "base/fallible.h"

namespace qmt::p256 {

class PublicKey {
 public:
  // Both refuse a point that is not on the curve.
  static Fallible<PublicKey> from_x963(ByteView point);
  static Fallible<PublicKey> from_spki(ByteView der);

  // 0x04, X and Y: 65 bytes.
  const Bytes& x963() const { return point_; }
  // A DER SubjectPublicKeyInfo around that point: 91 bytes.
  Bytes spki() const;

  // Checks a DER ECDSA signature over a digest that the caller has taken.
  bool verify_digest(ByteView digest, ByteView signature) const;

 private:
  friend class PrivateKey;
  PublicKey(std::shared_ptr<EVP_PKEY> key, Bytes point);

  std::shared_ptr<EVP_PKEY> key_;
  Bytes point_;
};

class PrivateKey {
 public:
  static PrivateKey generate();
  // Reads what x963() wrote. The scalar is trusted to belong to the point.
  static Fallible<PrivateKey> from_x963(ByteView bytes);

  // 0x04, X, Y and the scalar: 97 bytes.
  SecretBytes x963() const;
  const PublicKey& public_key() const { return public_key_; }

  // A DER ECDSA signature over a digest that the caller has taken.
  Fallible<Bytes> sign_digest(ByteView digest) const;
  // Diffie-Hellman: the 32-byte x-coordinate of the shared point.
  Fallible<SecretBytes> agree(const PublicKey& peer) const;

 private:
  PrivateKey(std::shared_ptr<EVP_PKEY> key, Bytes point);
  EVP_PKEY* key() const { return public_key_.key_.get(); }

  PublicKey public_key_;  // shares the handle that holds both halves
};

}  // namespace qmt::p256
