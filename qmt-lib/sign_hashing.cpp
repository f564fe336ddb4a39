/*
 * Computes digests through OpenSSL and packs a SignType as MessagePack; size and hash both come
 * from the algorithm that openssl_digest looks up.
 */
#include "qmt-lib/sign_hashing.h"

#include <array>
#include <utility>

#include "base/msgpack_codec.h"
#include "base/openssl.h"

namespace qmt_lib {

const EVP_MD* openssl_digest(SignHashingAlgorithm algorithm) {
  // In the order of SignHashingAlgorithm, whose value is the index; at() throws for a value beyond
  // the table.
  constexpr std::array kDigests{EVP_sha224,   EVP_sha256,   EVP_sha384,   EVP_sha512,
                                EVP_sha3_224, EVP_sha3_256, EVP_sha3_384, EVP_sha3_512};
  return kDigests.at(std::to_underlying(algorithm))();
}

std::size_t digest_size(SignHashingAlgorithm algorithm) {
  return EVP_MD_get_size(openssl_digest(algorithm));
}

Bytes get_hash(SignHashingAlgorithm algorithm, ByteView data) {
  // Sized beforehand, as EVP_Digest writes the whole digest and is not asked for its length.
  Bytes digest(digest_size(algorithm));
  openssl::require(EVP_Digest(data.data(), data.size(), digest.data(), nullptr,
                              openssl_digest(algorithm), nullptr) == 1);
  return digest;
}

Bytes sign_type_to_msgpack(const SignType& sign_type) {
  return to_bytes(msgpack::write(sign_type));
}

}  // namespace qmt_lib
