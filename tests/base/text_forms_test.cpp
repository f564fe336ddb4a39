/*
 * Checks the conversions between values and their text forms: base64, UTF-8 checking and quoting,
 * UUIDs and UTC times. The cases are mostly tables of an input and an expected text. Where an
 * input is refused, its error message takes the place of the result, so one comparison serves both
 * outcomes and the wording of the messages is fixed as well.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/text.h"
#include "base/utc_time.h"
#include "base/uuid.h"

namespace qmt {
namespace {

using Cases = std::initializer_list<std::pair<std::string_view, std::string_view>>;

std::string shown(const Fallible<Bytes>& bytes) { return bytes ? to_hex(*bytes) : bytes.error(); }

TEST(Base64, StandardFormIsPaddedAndStrict) {
  for (const auto& [text, hex] :
       Cases{{"", ""}, {"+w==", "fb"}, {"+/8=", "fbff"}, {"AAEC", "000102"}}) {
    EXPECT_EQ(base64::encode(*from_hex(hex)), text);
    EXPECT_EQ(shown(base64::decode(text)), hex);
  }
  // A stands for 0 and B for 1. In AB== two symbols carry 12 bits for one byte, and the four left
  // over are 0001. They have to be zero, or several texts would stand for the same byte. Symbol 45
  // is the minus sign, which belongs to the URL alphabet alone.
  for (const auto& [text, error] : Cases{
           {"+w", "Invalid padding"},
           {"AAEC====", "Invalid padding"},
           {"A-==", "Invalid symbol 45, offset 1."},
           {"AA=A", "Invalid symbol 61, offset 2."},
           {"AAECA", "Invalid input length: 5"},
           {"AB==", "Invalid last symbol 66, offset 1."},
       }) {
    EXPECT_EQ(shown(base64::decode(text)), error);
  }
}

TEST(Base64, UrlFormTakesAnyPaddingUpToTheWhole) {
  EXPECT_EQ(base64::encode_url(*from_hex("fbff")), "-_8");
  // Two symbols leave room for two padding signs: none, one or both are taken, a third is an
  // error.
  for (const auto& [text, expected] : Cases{
           {"-w", "fb"},
           {"-w=", "fb"},
           {"-w==", "fb"},
           {"-w===", "Invalid padding"},
           {"AA+A", "Invalid symbol 43, offset 2."},
       }) {
    EXPECT_EQ(shown(base64::decode_url(text)), expected);
  }
}

TEST(Utf8, FindsTheFirstBadSequence) {
  EXPECT_TRUE(check_utf8("aé€\U0010FFFF"));
  // An overlong form, a surrogate and a value above U+10FFFF are wrong by their second byte, so
  // the bad sequence is one byte long. In the fifth row three bytes fit together before the x. A
  // text that just stops is incomplete instead, and its index is 2 because é takes two bytes.
  for (const auto& [text, error] : Cases{
           {"a\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
           {"\xE0\x9F\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
           {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
           {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
           {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
           {"é\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
       }) {
    EXPECT_EQ(check_utf8(text).error(), error);
  }
}

TEST(Utf8, QuotingKeepsATextOnOneLine) {
  EXPECT_EQ(debug_quoted(std::string("a \"\\'\t\r\n") + '\0' + "\x1B\u00A0\u2028e\u0301é\xFF"),
            R"("a \"\\'\t\r\n\0\u{1b}\u{a0}\u{2028}e\u{301})"
            "é\uFFFD\"");
}

// What was quoted already keeps its quotes; the cut falls between characters and says how much
// it left out.
TEST(Utf8, AnExcerptIsShortAndOnOneLine) {
  EXPECT_EQ(excerpt("x\x1B[31m\r\nQMT \"forged\" \\ line\xFF"),
            R"(x\u{1b}[31m\r\nQMT "forged" \ line)"
            "\uFFFD");
  EXPECT_EQ(excerpt(std::string(200, 'a')), std::string(200, 'a'));
  // The é at offset 199 stays whole although it ends past byte 200. Left out are the other é, the
  // line break and the letters: 2 + 1 + 999000 = 999003.
  EXPECT_EQ(excerpt(std::string(199, 'a') + "éé\n" + std::string(999'000, 'b')),
            std::string(199, 'a') + "é... (999003 more bytes)");
  // The limit applies to the input, not to the longer escaped text.
  EXPECT_EQ(excerpt("\n\n\n", 2), "\\n\\n... (1 more byte)");
}

TEST(Uuid, ReadsFourFormsAndNamesFaults) {
  constexpr std::string_view kCanonical = "0123abcd-0000-1111-2222-33333333cdef";
  // In the messages characters are counted from 1 but groups from 0, so group 4 is the last of
  // five. Braces are taken around the hyphenated form, not around bare digits.
  for (const auto& [text, expected] : Cases{
           {"0123ABCD00001111222233333333CDEF", kCanonical},
           {"0123ABCD-0000-1111-2222-33333333cdef", kCanonical},
           {"{0123abcd-0000-1111-2222-33333333cdef}", kCanonical},
           {"urn:uuid:0123abcd-0000-1111-2222-33333333cdef", kCanonical},
           {"{0123abcd00001111222233333333cdef}", "invalid group count: expected 5, found 1"},
           {"", "invalid length: expected length 32 for simple format, found 0"},
           {"{", "invalid character: found `{` at 1"},
           {"01é", "invalid character: found `é` at 3"},
           {"0123abcd-0000-1111-2222-33333333cde",
            "invalid group length in group 4: expected 12, found 11"},
       }) {
    const auto uuid = Uuid::parse(text);
    EXPECT_EQ(uuid ? uuid->text() : uuid.error(), expected);
  }
  EXPECT_FALSE(Uuid::parse_hyphenated("0123abcd00001111222233333333cdef"));
}

TEST(UtcTime, ReadsLenientlyAndWritesTheShortestExactFraction) {
  // 01:00:00.5 at +02:00 is 23:00:00.5 on the day before. A fraction is written with 3, 6 or 9
  // digits, the fewest that lose nothing, and a tenth digit is cut off, not rounded. Second 60 is
  // kept as it is and not carried into the next minute.
  for (const auto& [text, expected] : Cases{
           {"2024-02-29t23:59:59z", "2024-02-29T23:59:59Z"},
           {"2024-01-01 01:00:00.5 +02:00 ", "2023-12-31T23:00:00.500Z"},
           {"2024-01-01T00:00:00.000010\u221200:30", "2024-01-01T00:30:00.000010Z"},
           {"9999-12-31 00:00:00.1234567899 Utc", "9999-12-31T00:00:00.123456789Z"},
           {"1969-12-31T23:59:60.25Z", "1969-12-31T23:59:60.250Z"},
           {"2023-02-29T00:00:00Z", "input is out of range"},
           {"2024-01-01T24:00:00Z", "input is out of range"},
           {"2024-01-01T00:00:00", "premature end of input"},
           {"2024-01-01T00:00:00.Z", "input contains invalid characters"},
           {"2024-01-01T00:00:00Zx", "trailing input"},
       }) {
    const auto time = UtcTime::parse(text);
    EXPECT_EQ(time ? time->rfc3339() : time.error(), expected);
  }
  EXPECT_EQ(UtcTime().display(), "1970-01-01 00:00:00 UTC");
  // 1999999 nanoseconds are cut to 1 millisecond, not rounded to 2. The extra parentheses keep the
  // macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ((UtcTime{{}, 1'999'999}.rfc3339_milliseconds()), "1970-01-01T00:00:00.001Z");
}

}  // namespace
}  // namespace qmt
