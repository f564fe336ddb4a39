// Turns a message into the block that an RSA signature raises to the private exponent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/record.h"
#include "qmt-lib/error.h"

namespace qmt_lib {

enum class SignHashingAlgorithm : std::uint8_t;

// The padding schemes of PKCS #1. Only the first two are for signatures.
enum class RsaEncoding : std::uint8_t { RsaSsaPkcsV15, RsaSsaPss, RsaEsPkcsV15, RsaEsOaep };

// The PSS salt length when none is given, whatever the hash.
inline constexpr std::uint64_t kDefaultSaltLength = 20;

struct EncodedMessage {
  Bytes block;
  std::optional<Bytes> salt;  // the one used, for PSS
};

// Hashes the message and pads it to k bytes, the length of the modulus. PSS draws a salt unless
// `known_salt` gives one of the right length; PKCS #1 v1.5 ignores the last two arguments. Fails
// for an encryption scheme and for a k that is too small.
Result<EncodedMessage> encode_hash(RsaEncoding scheme, ByteView message,
                                   SignHashingAlgorithm hashing_alg, std::size_t k,
                                   std::optional<std::uint64_t> salt_len,
                                   std::optional<ByteView> known_salt);

}  // namespace qmt_lib

template <>
inline constexpr auto qmt::variants<qmt_lib::RsaEncoding> = enumeration<qmt_lib::RsaEncoding>(
    "RsaEncoding", {"RsaSsaPkcsV15", "RsaSsaPss", "RsaEsPkcsV15", "RsaEsOaep"});
