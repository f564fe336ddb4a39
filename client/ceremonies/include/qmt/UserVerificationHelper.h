#pragma once

#include <cstdint>
#include <string_view>

#include <qmt/export.h>

namespace qmt {

enum class UserVerification : std::int64_t { kRequired, kPreferred, kDiscouraged, kPrevented };

// The keywords "required", "preferred", "discouraged" and "prevented".
class QMT_API UserVerificationHelper {
 public:
  // "prevented" also for a number that is no enumerator.
  static std::string_view stringFromUserVerification(UserVerification value);
  // Compares exactly; any other text is kPrevented.
  static UserVerification userVerificationFromString(std::string_view text);
};

}  // namespace qmt
