// Signature verification for a host that holds a public key or a key share.
#pragma once

#include <cstdint>

#include "qmt-lib/sign_hashing.h"
#include "tarnix-crypto/prelude.h"

namespace tarnix_crypto {

// Key material, borrowed for the call.
struct VerificationKey {
  enum class Kind : std::uint8_t {
    RsaPublicKeyDer,  // the RSAPublicKey of PKCS #1
    RsaKeyShareBlob,  // either party's share, with or without its key version
    RsaKeysetBlob,    // the same, as the device stores it
    EcdsaKey,         // always refused
  };

  Kind kind;
  ByteView bytes;
};

// Succeeds exactly when the signature is valid: a bad one is an error, like a bad key or sign type.
Result<> verify(ByteView signature, ByteView message, const VerificationKey& key,
                const SignType& sign_type);

}  // namespace tarnix_crypto
