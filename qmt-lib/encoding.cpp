/*
 * Builds the k-byte block for an RSA signature under one of two schemes. encode_hash picks the
 * scheme; both paths hash the message through get_hash and refuse a k that cannot hold the fixed
 * parts before they subtract from it. PKCS #1 v1.5 gives the same block for the same input, while
 * PSS mixes in a salt, masks it with mgf1 and returns it beside the block.
 */
#include "qmt-lib/encoding.h"

#include <array>
#include <utility>

#include "base/random.h"
#include "qmt-lib/sign_hashing.h"

namespace qmt_lib {
namespace {

// The DER of a DigestInfo up to the digest itself. The hashes differ in their length and in the
// last arc of their identifier, 2.16.840.1.101.3.4.2.n.
Bytes digest_info_prefix(SignHashingAlgorithm hashing_alg) {
  // Indexed by the value of SignHashingAlgorithm, so the two orders must match: SHA2_224 has value
  // 0 and gets arc 4, SHA2_256 has value 1 and gets arc 1.
  constexpr std::array<std::uint8_t, 8> kLastArcs{4, 1, 2, 3, 7, 8, 9, 10};
  const std::uint8_t arc = kLastArcs[std::to_underlying(hashing_alg)];
  const auto digest = static_cast<std::uint8_t>(digest_size(hashing_alg));
  // Counts the 15 bytes of the identifier sequence, the digest's 2-byte header and the digest: 32
  // + 17 = 49 for SHA2_256. Even 64 + 17 = 81 is below 128, so one length byte is enough.
  const auto whole = static_cast<std::uint8_t>(digest + 17);
  return {0x30, whole, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48,  0x01,
          0x65, 0x03,  0x04, 0x02, arc,  0x05, 0x00, 0x04, digest};
}

// RFC 8017, section 9.2.
Result<EncodedMessage> encode_pkcs_v15(ByteView message, SignHashingAlgorithm hashing_alg,
                                       std::size_t k) {
  constexpr std::size_t kMinPadding = 8;
  const Bytes digest_info = concat(digest_info_prefix(hashing_alg), get_hash(hashing_alg, message));
  // The 3 stands for the bytes 00 and 01 in front and the 00 that ends the padding. With SHA2_256,
  // digest_info has 51 bytes, so k must be at least 62.
  if (k < digest_info.size() + kMinPadding + 3) {
    return std::unexpected(Error(Error::Kind::InvalidSsaEncoding,
                                 "encode_pkcs_v15 encoding size is too small compared to hash!"));
  }
  const Bytes padding(k - digest_info.size() - 3, 0xff);
  return EncodedMessage{concat(Bytes{0x00, 0x01}, padding, Bytes{0x00}, digest_info), std::nullopt};
}

// RFC 8017, appendix B.2.1; the result may be longer than asked for.
Bytes mgf1(SignHashingAlgorithm hashing_alg, ByteView seed, std::size_t length) {
  Bytes mask;
  for (std::uint32_t counter = 0; mask.size() < length; ++counter) {
    Bytes block = to_bytes(seed);
    for (const int shift : {24, 16, 8, 0}) {
      block.push_back(static_cast<std::uint8_t>(counter >> shift));
    }
    append(mask, get_hash(hashing_alg, block));
  }
  return mask;
}

// RFC 8017, section 9.1.1, for a modulus of 8k bits.
Result<EncodedMessage> encode_pss(ByteView message, SignHashingAlgorithm hashing_alg, std::size_t k,
                                  std::uint64_t salt_len, std::optional<ByteView> known_salt) {
  // The salt length may be any 64-bit number, so nothing is added to it.
  const std::size_t overhead = digest_size(hashing_alg) + 2;
  // The first test keeps k - overhead from wrapping around; the second bounds salt_len before that
  // many random bytes are drawn.
  if (k < overhead || k - overhead < salt_len) {
    return std::unexpected(
        Error(Error::Kind::InvalidPssEncoding,
              "encode_pss encoding size is too small compared to hash and salt_length!"));
  }
  if (known_salt && known_salt->size() != salt_len) {
    return std::unexpected(Error(Error::Kind::InvalidPssEncoding,
                                 "encode_pss with known_salt failed: the length of known_salt and "
                                 "salt_length do not match!"));
  }
  Bytes salt = known_salt ? to_bytes(*known_salt) : random_bytes(salt_len);
  const Bytes hash = get_hash(hashing_alg, concat(Bytes(8), get_hash(hashing_alg, message), salt));

  // With k = 256, SHA2_256 and a 20-byte salt this is 202 zeros, 01 and the salt, 223 bytes in
  // all; mgf1 then returns 224 and the last one goes unused.
  Bytes block = concat(Bytes(k - overhead - salt.size()), Bytes{0x01}, salt);
  const Bytes mask = mgf1(hashing_alg, hash, block.size());
  for (std::size_t i = 0; i < block.size(); ++i) block[i] ^= mask[i];
  // Clears the top bit so that the block, read as a number, stays below a modulus of 8k bits.
  block[0] &= 0x7f;
  return EncodedMessage{concat(block, hash, Bytes{0xbc}), std::move(salt)};
}

}  // namespace

Result<EncodedMessage> encode_hash(RsaEncoding scheme, ByteView message,
                                   SignHashingAlgorithm hashing_alg, std::size_t k,
                                   std::optional<std::uint64_t> salt_len,
                                   std::optional<ByteView> known_salt) {
  if (scheme == RsaEncoding::RsaSsaPkcsV15) return encode_pkcs_v15(message, hashing_alg, k);
  if (scheme == RsaEncoding::RsaSsaPss) {
    // The default applies even when known_salt is given, so a 32-byte known_salt without a
    // salt_len is refused.
    return encode_pss(message, hashing_alg, k, salt_len.value_or(kDefaultSaltLength), known_salt);
  }
  return std::unexpected(Error(
      Error::Kind::UnsupportedRsaEncodingType,
      "Unsupported RSA encoding. Only RSA PKCS v1.5 (signatures) and PSS are implemented", scheme));
}

}  // namespace qmt_lib
