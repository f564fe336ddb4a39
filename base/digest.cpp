#include "base/digest.h"

#include "base/openssl.h"

namespace qmt {
namespace {

template <std::size_t Size>
std::array<std::uint8_t, Size> digest(const EVP_MD* hash, ByteView data) {
  std::array<std::uint8_t, Size> output{};
  openssl::require(EVP_Digest(data.data(), data.size(), output.data(), nullptr, hash, nullptr) ==
                   1);
  return output;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(ByteView data) { return digest<32>(openssl::sha256(), data); }
std::array<std::uint8_t, 64> sha512(ByteView data) { return digest<64>(openssl::sha512(), data); }

}  // namespace qmt
