#include "qmt-lib/error.h"

#include <gtest/gtest.h>

#include "qmt-lib/crypto_types.h"
#include "qmt-lib/encoding.h"

namespace qmt_lib {
namespace {

using Kind = Error::Kind;

ExternalError external() { return {"bad id", std::make_shared<std::runtime_error>("TooShort")}; }

TEST(Error, ShowsItsKindWithItsFields) {
  const std::pair<Error, std::string_view> cases[] = {
      {Error(Kind::RequestTimeout), "RequestTimeout"},
      {Error(Kind::UnsupportedMPCId, std::uint8_t{0xff}), "UnsupportedMPCId { id: 255 }"},
      {Error(Kind::InvalidAESMode, MpcAlgorithmId::Rsa2048), "InvalidAESMode { mode: Rsa2048 }"},
      {Error(Kind::UnsupportedRsaEncodingType, "no", RsaEncoding::RsaEsOaep),
       R"(UnsupportedRsaEncodingType { message: "no", type_: RsaEsOaep })"},
      {Error(Kind::General, "a\"b\n"), R"(General("a\"b\n"))"},
      {Error(Kind::UrlParseError, external()),
       R"(UrlParseError(ExternalError { message: "bad id", source: TooShort }))"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.debug_text(), text);
}

TEST(Error, IndentsEachLevelOfTheMultiLineLayout) {
  EXPECT_EQ(Error(Kind::Uuid, external()).debug_text(Error::Layout::MultiLine),
            "Uuid(\n"
            "    ExternalError {\n"
            "        message: \"bad id\",\n"
            "        source: TooShort,\n"
            "    },\n"
            ")");
}

TEST(Error, OnlyTheParsingKindsExposeTheirSource) {
  const ExternalError cause = external();
  EXPECT_EQ(Error(Kind::FromHexError, cause).source(), cause.source.get());
  EXPECT_EQ(Error(Kind::Spki, cause).source(), nullptr);
}

TEST(CoreError, KeepsAKindAndATextApartOnTheWayUp) {
  const auto pass_on = [](auto failure) -> Result<int> { return QMT_TRY(failure); };

  const CoreError text = pass_on(Fallible<int>(fail("NotFound"))).error();
  const CoreError kind = pass_on(Result<int>(std::unexpected(Error(Kind::NotFound)))).error();
  EXPECT_EQ(text.kind(), std::nullopt);
  EXPECT_EQ(kind.kind(), Kind::NotFound);
  EXPECT_EQ(fmt::format("{} {}", text, kind), "NotFound NotFound");
}

}  // namespace
}  // namespace qmt_lib
