#include <gtest/gtest.h>

#include "qmt-lib/sign_hashing.h"
#include "qmt-lib/xof_hashing.h"

// The expected values were computed with Python's hashlib.
namespace qmt_lib {
namespace {

TEST(SignHashingAlgorithm, EachNameGivesItsOwnDigest) {
  const std::tuple<std::string_view, std::size_t, std::string_view> cases[] = {
      {"SHA2_224", 28, "23097d223405d822"}, {"SHA2_256", 32, "ba7816bf8f01cfea"},
      {"SHA2_384", 48, "cb00753f45a35e8b"}, {"SHA2_512", 64, "ddaf35a193617aba"},
      {"SHA3_224", 28, "e642824c3f8cf24a"}, {"SHA3_256", 32, "3a985da74fe225b2"},
      {"SHA3_384", 48, "ec01498288516fc9"}, {"SHA3_512", 64, "b751850b1a57168a"},
  };
  std::uint8_t value = 0;
  for (const auto& [name, size, start] : cases) {
    const auto algorithm = static_cast<SignHashingAlgorithm>(value++);
    const Bytes digest = get_hash(algorithm, bytes_of("abc"));
    EXPECT_EQ(name_of(algorithm), name);
    EXPECT_EQ(digest.size(), size) << name;
    EXPECT_EQ(to_hex(digest).substr(0, 16), start) << name;
  }
}

TEST(XofHash, SqueezesAnyLength) {
  EXPECT_EQ(to_hex(get_hash(XofHash::Shake128, {}, 16)), "7f9c2ba4e88f827d616045507605853e");
  EXPECT_EQ(to_hex(get_hash(XofHash::Shake256, {}, 16)), "46b9dd2b0ba88d13233b3feb743eeb24");
  EXPECT_EQ(to_hex(get_hash(XofHash::Shake128, bytes_of("abc"), 371)).substr(2 * 355),
            "fbd1b4ebea69c8400c3deb4c1c35d6db");
  EXPECT_TRUE(get_hash(XofHash::Shake256, bytes_of("abc"), 0).empty());
}

}  // namespace
}  // namespace qmt_lib
