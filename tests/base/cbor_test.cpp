/*
 * Feeds hex input to the CBOR reader and compares the outcome as text: a short word for each item,
 * or the error message. The first test reads each input to its end with `next` and so covers
 * single heads and payloads. The second calls `skip` once and then `next`, so that the item behind
 * the skipped one shows where the skip stopped. Deep nesting is generated from the reader's own
 * limit instead of being written out.
 */
#include <gmock/gmock.h>

#include "base/bytes.h"
#include "base/cbor_reader.h"

namespace qmt {
namespace {

using Kind = cbor::Item::Kind;

// A letter for the kind, then `number`, which for bytes and text is the length: 43010203 gives
// b3:010203. The table is indexed by the value of `kind`, so its order has to follow that of the
// enumerators. For a float, `number` holds the bits of the double.
std::string word_for(const cbor::Item& item) {
  static constexpr const char* kNames[] = {"u", "n", "b", "t", "a", "m", "tag", "s", "f"};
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
    // Words gathered so far are dropped, so an expected error stands alone.
    if (!item) return item.error();
    words.push_back(word_for(*item));
  }
  return fmt::format("{}", fmt::join(words, " "));
}

TEST(CborReader, ReadsEachHeadAndPayload) {
  // 18 announces one byte of argument, so 1818 is 24, while 17 is 23 by itself. Negative items
  // keep the encoded argument n, which stands for -1 - n: 390100 is n256, the value -257. 1.0 has
  // the double bits 3ff0000000000000, in decimal 4607182418800017408, whichever width it came in.
  for (const auto& [digits, expected] : std::initializer_list<std::pair<std::string, std::string>>{
           {"00 17 1818 190100 1a00010000 1b0000000100000000",
            "u0 u23 u24 u256 u65536 u4294967296"},
           {"20 390100", "n0 n256"},
           {"43010203 6161 40", "b3:010203 t1:61 b0:"},
           {"82 a1 c2 f4 f6 f820 f8ff", "a2 m1 tag2 s20 s22 s32 s255"},
           // Floats of each width as doubles: 1.0 thrice, a subnormal, infinity, a NaN's payload.
           {"f93c00 fa3f800000 fb3ff0000000000000",
            "f4607182418800017408 f4607182418800017408 f4607182418800017408"},
           {"f98001 f9fc00 fa7f800001",
            "f13722468064597901312 f18442240474082181120 f9218868437764276224"},
           {"63e282ac", "t3:e282ac"},
           {"5f", "indefinite lengths are not read"},
           {"9f", "indefinite lengths are not read"},
           {"ff", "a break outside an indefinite length"},
           {"1c", "reserved additional information 28"},
           {"fe", "reserved additional information 30"},
           {"f800", "simple value 0 in two bytes"},
           {"f81f", "simple value 31 in two bytes"},
           {"62c328", "text that is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
           {"63eda080", "text that is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
           {"61ff", "text that is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
           {"62c0af", "text that is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
           {"19 01", "unexpected end of input"},
           {"44 010203", "unexpected end of input"},
           {"5b ffffffffffffffff 00", "unexpected end of input"},
       }) {
    std::string compact = digits;
    std::erase(compact, ' ');
    EXPECT_EQ(items_of(compact), expected) << digits;
  }
}

// Nested `levels` deep: arrays of one element around a zero.
std::string nested(std::size_t levels) {
  // Two levels give 818100, which is [[0]].
  std::string digits;
  for (std::size_t level = 0; level < levels; ++level) digits += "81";
  return digits + "00";
}

TEST(CborReader, SkipsOneWholeValidItem) {
  const auto skipped = [](std::string digits) {
    std::erase(digits, ' ');
    const Bytes input = *from_hex(digits);
    cbor::Reader reader(input);
    if (auto done = reader.skip(); !done) return done.error();
    const auto next = reader.next();
    return next ? word_for(*next) : next.error();
  };
  const std::string twice = "a map key given twice";
  // The limit is 128 levels, and a map or a tag takes one: a map around 127 arrays passes, a tag
  // around 128 does not. 1801 is a longer way to write 1, so it repeats the key 01, and a map used
  // as a key is the same key in either order of its pairs. The integer 1, the float 1.0 and the
  // tagged 1 stay three keys. A count of 2^63 pairs means 2^64 items, which would wrap to zero in
  // 64 bits; it has to end as missing input.
  for (const auto& [digits, expected] : std::initializer_list<std::pair<std::string, std::string>>{
           {"a2 01 82 02 03 61 61 c1 44 00000000  07", "u7"},
           {"80 07", "u7"},
           {nested(cbor::Reader::kMaxDepth) + "07", "u7"},
           {"a1 00" + nested(cbor::Reader::kMaxDepth - 1) + "07", "u7"},
           {nested(cbor::Reader::kMaxDepth + 1) + "07", "items nested more than 128 deep"},
           {"c1" + nested(cbor::Reader::kMaxDepth) + "07", "items nested more than 128 deep"},

           // Keys are values, however they are written.
           {"a2 01 00 01 00", twice},
           {"a2 01 00 1801 00", twice},
           {"a2 20 00 3b0000000000000000 00", twice},
           {"a2 6161 00 780161 00", twice},
           {"a2 f93c00 00 fb3ff0000000000000 00", twice},
           {"a2 82 01 02 00 82 1801 02 00", twice},
           {"a2 a2 01 02 03 04 00 a2 03 04 01 02 00", twice},
           {"a2 c1 01 00 c1 01 00", twice},
           {"a1 00 a2 05 06 05 07", twice},
           {"a3 01 00 02 00 01 00", twice},
           // and different values differ, though their payloads or heads look alike.
           {"a6 01 00 20 00 41 01 00 61 01 00 c1 01 00 f93c00 00  07", "u7"},
           {"a4 f4 00 f90014 00 f8 20 00 18 20 00  07", "u7"},
           {"a3 82 01 02 00 82 02 01 00 81 82 01 02 00  07", "u7"},
           {"a2 a1 01 02 00 a1 01 03 00  07", "u7"},

           // Whatever is within an item is read as `next` reads it.
           {"82 00 f800", "simple value 0 in two bytes"},
           {"a1 62c328 00",
            "text that is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
           {"81 ff", "a break outside an indefinite length"},

           // Counts that the input cannot hold end with it, and nothing is made for them.
           {"9b ffffffffffffffff 00", "unexpected end of input"},
           {"bb 8000000000000000 00 00", "unexpected end of input"},
           {"82 00", "unexpected end of input"},
       }) {
    EXPECT_EQ(skipped(digits), expected) << digits;
  }
}

}  // namespace
}  // namespace qmt
