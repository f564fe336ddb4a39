#include "base/openssl.h"

#include <stdexcept>

#include <openssl/err.h>

namespace qmt::openssl {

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

}  // namespace qmt::openssl
