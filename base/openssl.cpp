#include "base/openssl.h"

#include <stdexcept>

#include <openssl/err.h>

namespace qmt::openssl {
namespace {

template <class Algorithm>
const Algorithm* fetched(Algorithm* algorithm) {
  require(algorithm != nullptr);
  return algorithm;
}

}  // namespace

std::unexpected<std::string> failure(std::string_view message) {
  ERR_clear_error();
  return std::unexpected(std::string(message));
}

void require(bool succeeded) {
  if (succeeded) return;
  const char* reason = ERR_reason_error_string(ERR_peek_last_error());
  ERR_clear_error();
  throw std::runtime_error(fmt::format("OpenSSL failed: {}", reason ? reason : "no reason given"));
}

const EVP_MD* sha256() {
  static const EVP_MD* const kAlgorithm = fetched(EVP_MD_fetch(nullptr, "SHA2-256", nullptr));
  return kAlgorithm;
}

const EVP_MD* sha512() {
  static const EVP_MD* const kAlgorithm = fetched(EVP_MD_fetch(nullptr, "SHA2-512", nullptr));
  return kAlgorithm;
}

const EVP_CIPHER* aes_gcm(std::size_t key_size) {
  static const EVP_CIPHER* const k128 = fetched(EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr));
  static const EVP_CIPHER* const k256 = fetched(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  return key_size == 16 ? k128 : k256;
}

}  // namespace qmt::openssl
