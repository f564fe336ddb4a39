/*
 * Computes SHA-2 hashes and an HMAC with one OpenSSL call each, into arrays of fixed size. Callers
 * get no error value; the outcome goes to openssl::require.
 */
#include "base/digest.h"

#include <climits>

#include <openssl/hmac.h>

#include "base/openssl.h"

namespace qmt {
namespace {

// `Size` must be the hash's own output length, as EVP_Digest writes that much without being told
// how large the array is.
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

std::array<std::uint8_t, 32> hmac_sha256(ByteView key, ByteView data) {
  std::array<std::uint8_t, 32> output{};
  unsigned int size = 0;
  openssl::require(key.size() <= INT_MAX &&
                   HMAC(openssl::sha256(), key.data(), static_cast<int>(key.size()), data.data(),
                        data.size(), output.data(), &size) != nullptr &&
                   size == output.size());
  return output;
}

}  // namespace qmt
