#include "client/platform/linux/PasskeyEncoding.h"

#include <array>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/digest.h"
#include "base/json.h"

namespace qmt::platform::passkey_encoding {
namespace {

constexpr std::uint8_t kUserPresent = 0x01;
constexpr std::uint8_t kUserVerified = 0x04;
constexpr std::uint8_t kAttestedCredential = 0x40;
constexpr std::size_t kFlagsOffset = 32;

// Without an attestation the authenticator names no model.
constexpr std::array<std::uint8_t, 16> kAaguid{};

template <std::size_t Size>
std::array<std::uint8_t, Size> bigEndian(std::uint64_t value) {
  std::array<std::uint8_t, Size> bytes{};
  for (std::size_t i = Size; i-- > 0; value >>= 8) bytes[i] = static_cast<std::uint8_t>(value);
  return bytes;
}

// The CBOR map {kty: EC2, alg: ES256, crv: P-256, x, y}, in which only the coordinates vary.
Bytes coseKey(const p256::PublicKey& key) {
  const Bytes beforeX{0xa5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20};
  const Bytes beforeY{0x22, 0x58, 0x20};
  const ByteView point = key.x963();
  return concat(beforeX, point.subspan(1, 32), beforeY, point.last(32));
}

}  // namespace

Bytes clientDataJson(std::string_view type, ByteView challenge, std::string_view rpId) {
  return concat(json::dump({{"type", type},
                            {"challenge", base64::encode_url(challenge)},
                            {"origin", fmt::format("https://{}", rpId)},
                            {"crossOrigin", false}}));
}

Bytes authenticatorData(std::string_view rpId, bool userVerified, std::uint32_t signCount) {
  const std::uint8_t flags = userVerified ? kUserPresent | kUserVerified : kUserPresent;
  return concat(sha256(bytes_of(rpId)), std::array{flags}, bigEndian<4>(signCount));
}

Bytes attestationObject(std::string_view rpId, bool userVerified, ByteView credentialId,
                        const p256::PublicKey& key) {
  Bytes data = authenticatorData(rpId, userVerified, 0);
  data[kFlagsOffset] |= kAttestedCredential;
  append(data, kAaguid, bigEndian<2>(credentialId.size()), credentialId, coseKey(key));
  return Json::to_cbor(
      {{"fmt", "none"}, {"attStmt", Json::object()}, {"authData", Json::binary(std::move(data))}});
}

}  // namespace qmt::platform::passkey_encoding
