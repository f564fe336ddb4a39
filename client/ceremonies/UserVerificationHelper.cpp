#include <algorithm>
#include <array>

#include <qmt/UserVerificationHelper.h>

namespace qmt {
namespace {

// By value. The last also stands for everything unknown.
constexpr std::array<std::string_view, 4> kKeywords = {"required", "preferred", "discouraged",
                                                       "prevented"};

}  // namespace

std::string_view UserVerificationHelper::stringFromUserVerification(UserVerification value) {
  return kKeywords[std::min(static_cast<std::size_t>(value), kKeywords.size() - 1)];
}

UserVerification UserVerificationHelper::userVerificationFromString(std::string_view text) {
  return static_cast<UserVerification>(std::find(kKeywords.begin(), kKeywords.end() - 1, text) -
                                       kKeywords.begin());
}

}  // namespace qmt
