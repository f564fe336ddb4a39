/*
 * Hashes one buffer with SHAKE128 or SHAKE256 through OpenSSL and draws as many output bytes as
 * asked for.
 */
#include "qmt-lib/xof_hashing.h"

#include "base/openssl.h"

namespace qmt_lib {

SecretBytes get_hash(XofHash algorithm, ByteView data, std::size_t length) {
  SecretBytes output(length);
  // Zero length ends here, before OpenSSL is handed an empty output buffer.
  if (output.empty()) return output;

  const EVP_MD* shake = algorithm == XofHash::Shake128 ? EVP_shake128() : EVP_shake256();
  const openssl::DigestContext context(EVP_MD_CTX_new());
  openssl::require(context && EVP_DigestInit_ex(context.get(), shake, nullptr) == 1 &&
                   EVP_DigestUpdate(context.get(), data.data(), data.size()) == 1 &&
                   EVP_DigestFinalXOF(context.get(), output.data(), output.size()) == 1);
  return output;
}

}  // namespace qmt_lib
