/*
 * Picks the RSA check that fits the form of the key: DER is parsed into a public key first, while
 * both blob kinds go the same way with their bytes untouched. Any other kind is refused.
 */
#include "tarnix-crypto/verify.h"

#include "tarnix-crypto/twopartyrsa/mpc_rsa.h"
#include "tarnix-crypto/twopartyrsa/rsa_public_key.h"

namespace tarnix_crypto {

Result<> verify(ByteView signature, ByteView message, const VerificationKey& key,
                const SignType& sign_type) {
  using enum VerificationKey::Kind;
  if (key.kind == RsaPublicKeyDer) {
    const RsaPublicKeyType public_key = QMT_TRY(RsaPublicKeyType::from_pkcs1_der(key.bytes));
    return public_key.verify_signature(message, sign_type, signature);
  }
  if (key.kind == RsaKeyShareBlob || key.kind == RsaKeysetBlob) {
    return rsa_verify_sig_key_share(key.bytes, message, sign_type, signature);
  }
  return fail("ECDSA is not supported by this module");
}

}  // namespace tarnix_crypto
