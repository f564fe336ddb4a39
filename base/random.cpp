#include "base/random.h"

#include <openssl/rand.h>

#include "base/openssl.h"

namespace qmt {

void fill_random(std::span<std::uint8_t> bytes) {
  openssl::require(RAND_priv_bytes_ex(nullptr, bytes.data(), bytes.size(), 0) == 1);
}

}  // namespace qmt
