/*
 * Describes a small enum and a small record, then runs them through the JSON and MessagePack
 * codecs. Both codecs work from the same `variants` and `fields` tables, and `shown` turns a
 * result into JSON text or its error, so one string comparison covers success and failure. The
 * later tests leave the record aside and check JSON values: parsing, the written form of numbers
 * and strings, the nesting limit and member lookup.
 */
#include <gmock/gmock.h>

#include "base/json_codec.h"
#include "base/msgpack_codec.h"

namespace qmt {
namespace {

enum class Colour : std::uint8_t { kRed, kGreen };

struct Sample {
  Colour colour{};
  std::optional<std::uint32_t> count;
  std::optional<Bytes> data;
  std::optional<std::array<std::uint8_t, 2>> pair;
};

}  // namespace

// The names stand in the order of the enumerators, and MessagePack may give the index instead: 1
// is Green. A specialization cannot be declared inside the unnamed namespace, so that is closed
// first, and both tables have to come before the first use of the codecs on these types.
template <>
inline constexpr auto variants<Colour> = enumeration<Colour>("Colour", {"Red", "Green"});
// The order here is the order of the array form. In a JSON object an absent `count` is written as
// null, while absent `data` and `pair` are left out. In the MessagePack array each keeps its place
// as nil.
template <>
inline constexpr auto fields<Sample> =
    record("Sample", field("colour", &Sample::colour), field("count", &Sample::count),
           field("data", &Sample::data).omitted_when_absent(),
           field("pair", &Sample::pair).omitted_when_absent());

namespace {

// What was read, as JSON text, or the error.
std::string shown(const Fallible<Sample>& sample) {
  return sample ? std::string(text_of(*json::write(*sample))) : sample.error();
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string result;
  while (times-- > 0) result += text;
  return result;
}

using Cases = std::initializer_list<std::pair<std::string, std::string_view>>;

// Members come in any order, and the unknown `x` is skipped with all it holds. An empty `data` is
// present and written as [], whereas a null `pair` counts as absent and disappears.
TEST(JsonRecord, ReadsBothFormsAndWritesTheObject) {
  for (const auto& [text, expected] : Cases{
           {R"( {"x":[{"colour":1}],"count":7,"colour":"Green"} )",
            R"({"colour":"Green","count":7})"},
           {R"({"colour":{"Red":null},"data":[],"pair":null})",
            R"({"colour":"Red","count":null,"data":[]})"},
           {R"(["Red",4294967295,[0,255],[1,2]])",
            R"({"colour":"Red","count":4294967295,"data":[0,255],"pair":[1,2]})"},
       }) {
    EXPECT_EQ(shown(json::read<Sample>(bytes_of(text))), expected);
    EXPECT_EQ(shown(json::from_value<Sample>(*json::parse(text))), expected);
  }
}

TEST(JsonRecord, NamesTheFirstFault) {
  // Faults are reported in reading order: the second `count` comes up before the reader meets
  // `oops`. 4294967296 is 2^32, one more than a u32 holds. The 100,000 brackets stand under an
  // unknown member, so the depth limit holds for skipped values too. The text with the zero byte
  // gives its length, since the literal would otherwise end there.
  for (const auto& [text, expected] : Cases{
           {" ", "EOF while parsing a value"},
           {R"({"colour":"Red")", "EOF while parsing a value"},
           {"{}", "missing field `colour`"},
           {R"({"count":1,"count":1,oops)", "duplicate field `count`"},
           {R"({"colour":"red"})", "unknown variant `red`, expected one of `Red`, `Green`"},
           {R"({"colour":0})", "invalid type: integer `0`, expected variant identifier"},
           {R"({"colour":{"Red":0}})", "invalid type: integer `0`, expected unit"},
           {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
           {R"({"count":-1})", "invalid value: integer `-1`, expected u32"},
           {R"({"count":1.5})", "invalid type: floating point `1.5`, expected u32"},
           {R"({"data":"a\n"})", R"(invalid type: string "a\n", expected a sequence)"},
           {R"({"pair":[1]})", "invalid length 1, expected an array of length 2"},
           {R"({"pair":[1,2,3]})", "trailing characters"},
           {"true", "invalid type: boolean `true`, expected struct Sample"},
           {R"(["Red"])", "invalid length 1, expected struct Sample with 4 elements"},
           {R"(["Red",null,null,null,1])", "trailing characters"},
           {R"(["Red",null,null,null, ])", "trailing comma"},
           {R"({"colour":"Red"} x)", "trailing characters"},
           {R"({"colour":"Red"})" + std::string("\0x", 2), "trailing characters"},
           {"\xEF\xBB\xBF{}", "syntax error"},
           {"{\"x\":\"\xFF\"}", "syntax error"},
           {R"({"x":)" + repeated("[", 100'000), "recursion limit exceeded"},
       }) {
    EXPECT_THAT(shown(json::read<Sample>(bytes_of(text))),
                testing::StartsWith(std::string(expected) + " at line 1 column "));
  }
}

TEST(JsonRecord, GivesPositionsForTextAlone) {
  // On the third line `true` takes columns 12 to 15; the position is that of its last character.
  EXPECT_EQ(shown(json::read<Sample>(bytes_of("{\n\n  \"count\": true}"))),
            "invalid type: boolean `true`, expected u32 at line 3 column 15");
  // A parsed value has no text to point into, so the message ends without a position. Too many
  // elements also have their own wording here, where reading from text says `trailing characters`.
  EXPECT_EQ(shown(json::from_value<Sample>(*json::parse(R"(["Red",1,null,null,[1],2])"))),
            "invalid length 6, expected fewer elements in array");
}

TEST(MessagePackRecord, WritesTheShortestForms) {
  // 94 opens four elements, a3526564 is Red, c0 the absent count, and 927fcc80 the data as an
  // array of two numbers: 7f fits into one byte, 80 needs the prefix cc. The last c0 is the absent
  // pair.
  EXPECT_EQ(to_hex(msgpack::write(Sample{Colour::kRed, {}, Bytes{0x7F, 0x80}, {}})),
            "94a3526564c0927fcc80c0");
  for (const auto& [number, expected] :
       std::initializer_list<std::pair<std::uint64_t, std::string>>{
           {127, "7f"},
           {255, "ccff"},
           {256, "cd0100"},
           {65536, "ce00010000"},
           {1ULL << 32, "cf0000000100000000"}}) {
    EXPECT_EQ(to_hex(msgpack::write(number)), expected);
    EXPECT_EQ(msgpack::read<std::uint64_t>(*from_hex(expected)), number);
  }
  // Up to 15 elements the count is part of the first byte; 16 takes two bytes after dc, and 65536
  // four after dd. The last 00 of each prefix is the first element.
  EXPECT_THAT(to_hex(msgpack::write(Bytes(15))), testing::StartsWith("9f00"));
  EXPECT_THAT(to_hex(msgpack::write(Bytes(16))), testing::StartsWith("dc001000"));
  EXPECT_THAT(to_hex(msgpack::write(Bytes(65536))), testing::StartsWith("dd0001000000"));
}

TEST(MessagePackRecord, ReadsEveryFormOrNamesTheFault) {
  constexpr std::string_view kGreen = R"({"colour":"Green","count":null})";
  // Bytes behind the record are ignored, like ffff in the first row. A field goes by index or by
  // name, so the key 01 and the name `count` repeat each other. The value of the unknown key 7 is
  // skipped but still counts in depth: the map and 1023 arrays make 1024 levels, and one more is
  // refused. A byte string of three fills `pair` with its first two, where an array of three is
  // refused. A claimed length of ffffffff ends as missing input.
  for (const auto& [hex, expected] : Cases{
           {"9401c0c0c0ffff", kGreen},
           {"81a6636f6c6f75728101c0", kGreen},
           {"820782d40000cb0000000000000000c701000090"
            "00a5477265656e",
            kGreen},
           {"9400d005c402abcdc403010203",
            R"({"colour":"Red","count":5,"data":[171,205],"pair":[1,2]})"},
           {"8207" + repeated("91", 1023) + "c00001", kGreen},
           {"8207" + repeated("91", 1024) + "c00001", "depth limit exceeded"},
           {"80", "missing field `colour`"},
           {"820101a5636f756e74", "duplicate field `count`"},
           {"81d00100", "invalid type: integer `1`, expected field identifier"},
           {"9100", "invalid length 1, expected struct Sample with 4 elements"},
           {"9500c0c0c0c0", "array had incorrect length, expected 4"},
           {"9402", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
           {"94d001", "invalid type: integer `1`, expected variant identifier"},
           {"9482", "array had incorrect length, expected 2"},
           {"9400d1ff00", "invalid value: integer `-256`, expected u32"},
           {"9400c091cd0100", "invalid value: integer `256`, expected u8"},
           {"9400c0c09101", "invalid length 1, expected an array of length 2"},
           {"9400c0c093010203", "array had incorrect length, expected 2"},
           {"c40101", "invalid type: byte array, expected struct Sample"},
           {"05", "invalid type: integer `5`, expected struct Sample"},
           {"", "unexpected end of input"},
           {"9400c0c6ffffffff0000", "unexpected end of input"},
           {"9400c0ddffffffff0000", "unexpected end of input"},
           {"8107dfffffffff000000", "unexpected end of input"},
       }) {
    // Rows with deep nesting run to more than 2000 digits, hence the cut.
    EXPECT_EQ(shown(msgpack::read<Sample>(*from_hex(hex))), expected) << hex.substr(0, 60);
  }
}

TEST(JsonValue, ReadsTheWholeGrammarAndNothingElse) {
  EXPECT_EQ(json::serialize(*json::parse(" \t\r\n"
                                         R"({ "\u0061" : [ 0 , 10 , -1E+1 , true , false , null ,)"
                                         R"( [ ] , { } ] , "" : "é\/\"\ud83d\ude00\\" } )")),
            R"({"a":[0,10,-10,true,false,null,[],{}],"":"é/\"😀\\"})");
  for (const std::string_view text :
       {"01",          "+1",        "-",     "1.",     ".5",      "1e999",       "nul",
        "True",        "[1 2]",     "[,1]",  "[1}",    "\f1",     "{1:2}",       R"({"a" 1})",
        R"({"a":1,})", R"({"a":})", R"("a)", R"("a\)", R"("\x")", R"("\ud83d")", "\"\n\""}) {
    EXPECT_FALSE(json::parse(text)) << text;
  }
}

TEST(JsonValue, KeepsTheFirstPlaceAndTheLastValueOfARepeatedMember) {
  EXPECT_EQ(json::serialize(*json::parse(R"({"b":1,"a":[-2,0.5,null],"b":true})")),
            R"({"b":true,"a":[-2,0.5,null]})");
}

TEST(JsonValue, EscapesOnlyWhatItMust) {
  const Json text = "\"\\/\b\f\n\r\t\x01\x1F\x7Fé";
  constexpr std::string_view kExpected = R"("\"\\/\b\f\n\r\t\u0001\u001f)"
                                         "\x7Fé\"";
  EXPECT_EQ(json::serialize(text), kExpected);
  EXPECT_EQ(json::dump(text), kExpected);
}

// Except for the two 64-bit integers, which stay exact, these are the texts that Node writes.
TEST(JsonValue, WritesEachNumberInOneShortestForm) {
  // Exponents begin at 1e21 for large numbers and below 1e-6 for small ones. 18446744073709551615
  // is 2^64 - 1 and still held as an integer; one more becomes a double, whose shortest digits are
  // padded with zeros to 18446744073709552000.
  for (const auto& [text, expected] : Cases{
           {"[1.0,1e2,-0.0,-12.50,0.1]", "[1,100,0,-12.5,0.1]"},
           {"[1e-6,1.5e-7,1e20,1e21,1e23,5e-324]",
            "[0.000001,1.5e-7,100000000000000000000,1e+21,1e+23,5e-324]"},
           {"[18446744073709551615,-9223372036854775807,18446744073709551616]",
            "[18446744073709551615,-9223372036854775807,18446744073709552000]"},
       }) {
    EXPECT_EQ(json::serialize(*json::parse(text)), expected);
  }
}

TEST(JsonValue, WritesNothingThatCouldNotBeReadBack) {
  const std::string deepest = repeated("[", 128) + repeated("]", 128);
  EXPECT_EQ(json::serialize(*json::parse(deepest)), deepest);
  EXPECT_FALSE(json::parse("[" + deepest + "]"));
  // The outer array is built in memory, because `parse` would refuse its 129 levels. `serialize`
  // has to apply the same limit, or it would write a text that cannot be read back.
  for (const Json& value :
       {Json::array({*json::parse(deepest)}), Json("\xC3"), Json(NAN), Json::binary({1})}) {
    EXPECT_FALSE(json::serialize(value));
  }
}

TEST(JsonValue, MembersOfTheWrongKindReadAsAbsent) {
  const Json value = *json::parse(R"({"a":{"b":"text"},"n":1})");
  // A lookup also accepts the result of `member` when that is a number, so lookups can be chained
  // without a check in between.
  EXPECT_EQ(json::text_member(json::member(value, "a"), "b"), "text");
  EXPECT_EQ(json::text_member(json::member(value, "n"), "b"), std::nullopt);
  EXPECT_EQ(json::bool_member(value, "n"), std::nullopt);
  EXPECT_EQ(json::array_member(value, "a"), nullptr);
}

}  // namespace
}  // namespace qmt
