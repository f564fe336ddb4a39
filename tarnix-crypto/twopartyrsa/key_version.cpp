/*
 * Converts between the four trailing bytes of a blob and a version with an algorithm.
 */
#include "tarnix-crypto/twopartyrsa/key_version.h"

#include <algorithm>
#include <utility>

namespace tarnix_crypto {
namespace {

// In the order of MpcAlgorithmId.
constexpr std::array<std::uint8_t, 6> kAlgorithmCodes{0x10, 0x20, 0x21, 0x22, 0x30, 0x31};

}  // namespace

Result<KeyVersion> KeyVersion::read(ByteView blob) {
  if (blob.size() < 4) {
    return fail("Broadcast is less than 4 bytes and does not include key version");
  }
  // The size check above has to come first, since last(4) needs four bytes.
  const ByteView trailer = blob.last(4);
  const auto* code = std::ranges::find(kAlgorithmCodes, trailer[3]);
  if (code == kAlgorithmCodes.end()) {
    return std::unexpected(Error(Error::Kind::UnsupportedMPCId, trailer[3]));
  }
  // The position in the table is the enumerator's value: code 0x21 at index 2 becomes algorithm 2,
  // and bytes() indexes the table with 2 to get 0x21 back.
  return KeyVersion{{trailer[0], trailer[1], trailer[2]},
                    static_cast<MpcAlgorithmId>(code - kAlgorithmCodes.begin())};
}

std::array<std::uint8_t, 4> KeyVersion::bytes() const {
  return {version[0], version[1], version[2], kAlgorithmCodes[std::to_underlying(algorithm)]};
}

}  // namespace tarnix_crypto
