#include <gmock/gmock.h>

#include "base/bytes.h"
#include "base/cbor_reader.h"

namespace qmt {
namespace {

using Kind = cbor::Item::Kind;

std::string word_for(const cbor::Item& item) {
  static constexpr const char* kNames[] = {"u", "n", "b", "t", "a", "m", "tag", "s"};
  std::string word = fmt::format("{}{}", kNames[static_cast<int>(item.kind)], item.number);
  if (item.kind == Kind::kBytes || item.kind == Kind::kText) word += ":" + to_hex(item.bytes);
  return word;
}

// Each item of the input, or the error that ends the reading.
std::string items_of(const std::string& digits) {
  const Bytes input = *from_hex(digits);
  cbor::Reader reader(input);
  std::vector<std::string> words;
  while (!reader.at_end()) {
    const auto item = reader.next();
    if (!item) return item.error();
    words.push_back(word_for(*item));
  }
  return fmt::format("{}", fmt::join(words, " "));
}

TEST(CborReader, ReadsEachHeadAndPayload) {
  for (const auto& [digits, expected] : std::initializer_list<std::pair<std::string, std::string>>{
           {"00 17 1818 190100 1a00010000 1b0000000100000000",
            "u0 u23 u24 u256 u65536 u4294967296"},
           {"20 390100", "n0 n256"},
           {"43010203 6161 40", "b3:010203 t1:61 b0:"},
           {"82 a1 c2 f4 f6 f818 f93c00 fa3f800000 fb3ff0000000000000",
            "a2 m1 tag2 s20 s22 s24 s15360 s1065353216 s4607182418800017408"},
           {"5f", "indefinite lengths are not read"},
           {"9f", "indefinite lengths are not read"},
           {"1c", "reserved additional information 28"},
           {"19 01", "unexpected end of input"},
           {"44 010203", "unexpected end of input"},
           {"5b ffffffffffffffff 00", "unexpected end of input"},
       }) {
    std::string compact = digits;
    std::erase(compact, ' ');
    EXPECT_EQ(items_of(compact), expected) << digits;
  }
}

TEST(CborReader, SkipsOneWholeItemHoweverDeep) {
  const auto skipped = [](std::string digits) {
    std::erase(digits, ' ');
    const Bytes input = *from_hex(digits);
    cbor::Reader reader(input);
    if (auto done = reader.skip(); !done) return done.error();
    const auto next = reader.next();
    return next ? word_for(*next) : next.error();
  };
  EXPECT_EQ(skipped("a2 01 82 02 03 61 61 c1 44 00000000  07"), "u7");
  EXPECT_EQ(skipped("80 07"), "u7");
  std::string deep(2 * 100'000, '8');
  for (std::size_t i = 1; i < deep.size(); i += 2) deep[i] = '1';
  EXPECT_EQ(skipped(deep + "00 07"), "u7");
  EXPECT_EQ(skipped(deep), "unexpected end of input");

  // Counts that the input cannot hold are refused before anything is made for them.
  EXPECT_EQ(skipped("9b ffffffffffffffff 00"), "unexpected end of input");
  EXPECT_EQ(skipped("bb 8000000000000000 00 00"), "unexpected end of input");
  EXPECT_EQ(skipped("82 00"), "unexpected end of input");
}

}  // namespace
}  // namespace qmt
