#include "client/foundation/identifiers.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/digest.h"

namespace qmt {

Uuid stringToUUID(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  std::ranges::copy_n(sha512(bytes_of(text)).begin(), bytes.size(), bytes.begin());
  return Uuid::version4(bytes);
}

}  // namespace qmt
