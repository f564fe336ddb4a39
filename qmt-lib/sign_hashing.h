// The hashes and the other parameters of a signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <openssl/types.h>

#include "base/record.h"
#include "qmt-lib/encoding.h"

namespace qmt_lib {

enum class SignHashingAlgorithm : std::uint8_t {
  SHA2_224,
  SHA2_256,
  SHA2_384,
  SHA2_512,
  SHA3_224,
  SHA3_256,
  SHA3_384,
  SHA3_512,
};

Bytes get_hash(SignHashingAlgorithm algorithm, ByteView data);
std::size_t digest_size(SignHashingAlgorithm algorithm);
// Never null, and not to be freed.
const EVP_MD* openssl_digest(SignHashingAlgorithm algorithm);

// Any combination can be held; signing and verifying check what they need.
struct SignType {
  SignHashingAlgorithm hashing_alg = SignHashingAlgorithm::SHA2_256;
  std::optional<RsaEncoding> padding_scheme;
  std::optional<std::uint64_t> salt_len;  // for PSS, in bytes
  std::optional<Bytes> known_salt;        // for PSS, in place of a random one

  friend bool operator==(const SignType&, const SignType&) = default;
};

// The form in which the sign rounds take it; no key version follows.
Bytes sign_type_to_msgpack(const SignType& sign_type);

}  // namespace qmt_lib

template <>
inline constexpr auto qmt::variants<qmt_lib::SignHashingAlgorithm> =
    enumeration<qmt_lib::SignHashingAlgorithm>(
        "SignHashingAlgorithm", {"SHA2_224", "SHA2_256", "SHA2_384", "SHA2_512", "SHA3_224",
                                 "SHA3_256", "SHA3_384", "SHA3_512"});

template <>
inline constexpr auto qmt::fields<qmt_lib::SignType> = [] {
  using T = qmt_lib::SignType;
  return record("SignType", field("hashing_alg", &T::hashing_alg),
                field("padding_scheme", &T::padding_scheme), field("salt_len", &T::salt_len),
                field("known_salt", &T::known_salt))
      .taking_binary_as_array();
}();
