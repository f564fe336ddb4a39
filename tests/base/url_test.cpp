/*
 * Checks URL parsing from three sides: the normalized text of accepted input, the reason given for
 * refused input, and the separate parts. Normalized texts are also parsed a second time and have
 * to give an equal URL. The tables lean towards spellings that differ in writing but not in
 * meaning, and towards hosts that are easily misread.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace qmt {
namespace {

// The expected texts are those of Node's URL class.
TEST(Url, NormalizesAsTheStandardSays) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // Case, default ports and white space.
      {"HTTPS://Example.COM", "https://example.com/"},
      {"https://example.com:443/a", "https://example.com/a"},
      {"http://example.com:0080", "http://example.com/"},
      {"https://example.com:80", "https://example.com:80/"},
      {"https://example.com:/", "https://example.com/"},
      {" \001ht\ttps://exa\nmple.com/a\r ", "https://example.com/a"},
      // Slashes and dot segments.
      {"https:example.com", "https://example.com/"},
      {"https:\\\\/example.com\\a\\b", "https://example.com/a/b"},
      {"https://h/a/./b/../../c//d/.", "https://h/c//d/"},
      {"https://h/a/%2E%2e/../b/..", "https://h/"},
      {"https://h/.../a%2fb", "https://h/.../a%2fb"},
      // Percent-encoding, which differs from part to part.
      {"https://h/a b\"{é}%zz?c d'{é}#e f`{é}",
       "https://h/a%20b%22%7B%C3%A9%7D%zz?c%20d%27{%C3%A9}#e%20f%60{%C3%A9}"},
      {"app://h?'", "app://h?'"},
      {"https://h?#", "https://h/?#"},
      {"https://us er:p@ss:w@h", "https://us%20er:p%40ss%3Aw@h/"},
      {"https://:@h", "https://h/"},
      // Hosts that another parser might read differently.
      {"https://good.example\\@evil.example", "https://good.example/@evil.example"},
      {"https://evil.example#@good.example", "https://evil.example/#@good.example"},
      {"https://%45xample.com.", "https://example.com./"},
      {"https://-a--b_.example", "https://-a--b_.example/"},
      // International domains.
      {"https://Bücher.example", "https://xn--bcher-kva.example/"},
      {"https://faß.example", "https://xn--fa-hia.example/"},
      {"https://ｅｘａｍｐｌｅ。com", "https://example.com/"},
      {"https://XN--BCHER-KVA.example", "https://xn--bcher-kva.example/"},
      {"https://I☃.example", "https://xn--i-1xp.example/"},
      {"https://☃ß.example", "https://xn--zca921q.example/"},
      {"https://-Ⅸ.ü-.ab--ü.example", "https://-ix.xn----dha.xn--ab---3ra.example/"},
      {"https://ü$.example", "https://xn--$-dha.example/"},
      {"https://"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaüaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example",
       "https://"
       "xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-eii."
       "example/"},
      // IP addresses.
      {"http://0x7F.1", "http://127.0.0.1/"},
      {"http://0300.0250.0.01.", "http://192.168.0.1/"},
      {"http://4294967295", "http://255.255.255.255/"},
      {"http://1.2.3.4.example", "http://1.2.3.4.example/"},
      {"http://[0:0:0:0:0:FFFF:1.2.3.4]:8080", "http://[::ffff:102:304]:8080/"},
      {"http://[1:0:0:2:0:0:3:0]", "http://[1::2:0:0:3:0]/"},
      {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"},
      {"http://[1:2:3:4:5:6:7::]", "http://[1:2:3:4:5:6:7:0]/"},
      {"http://[::]", "http://[::]/"},
      // Other schemes.
      {"App://HÖst:443/a\\b/../c", "app://H%C3%96st:443/c"},
      {"app://", "app://"},
      {"app:/.//a", "app:/.//a"},
      {"localhost:8080", "localhost:8080"},
      {"mailto:a b@example.com", "mailto:a b@example.com"},
      {"file://localhost/etc/../tmp", "file:///tmp"},
      {"file://C|/../a", "file:///C:/a"},
      {"file://Host\\share", "file://host/share"},
  };
  for (const auto& [given, expected] : cases) {
    // The input is not part of the assertions below, so a failure gets it from here.
    SCOPED_TRACE(given);
    const auto url = Url::parse(given);
    // Asserted because the next lines dereference `url`. A failure ends the whole test, and the
    // cases behind it do not run.
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->text(), expected);
    // Normalizing a second time has to change nothing, so a URL that was written out and read
    // again compares equal.
    EXPECT_EQ(Url::parse(expected), url);
  }
}

TEST(Url, NamesTheReasonForARefusal) {
  // A host whose last label reads as a number is taken for IPv4, so example.0x fails there and not
  // as a domain. In 1.2.65536 the last number has two bytes to fill and may be at most 65535.
  // a%25b decodes to a host with a percent sign in it. In example.com/a:b the slash comes before
  // the colon, so there is no scheme.
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {"relative URL without a base", {"", "example.com/a:b", "//example.com", "1a://h", ":a"}},
      {"empty host", {"https://", "https://?a", "https://user@/", "https://:443", "app://:1"}},
      {"invalid port number", {"https://h:65536", "https://h:-1", "https://h:8a", "https://h:1:2"}},
      {"invalid domain character",
       {"https://a b", "https://a%2Fb", "https://a%25b", "https://ü%00.evil", "app://a<b"}},
      {"invalid international domain name",
       {"https://%FF.example", "https://xn--a.example", "https://a\u200db.example",
        "https://a\u05d0☃.example", "https://aℵ☃.example"}},
      {"invalid IPv4 address",
       {"http://256.0.0.1", "http://1.2.65536", "http://4294967296", "http://1.2.3.4.5",
        "http://1..2", "http://09", "http://example.0x"}},
      {"invalid IPv6 address",
       {"http://[", "http://[]", "http://[::1]x", "http://[1::2::3]", "http://[1:2:3:4:5:6:7]",
        "http://[1:2:3:4:5:6:7:8::]", "http://[::00001]", "http://[::01.2.3.4]",
        "http://[1.2.3.4::]", "http://[::1.2.3.4:5]"}},
  };
  for (const auto& [reason, texts] : cases) {
    for (const std::string_view text : texts) {
      const auto url = Url::parse(text);
      // A text that is accepted after all shows its normalized form in the failure.
      EXPECT_EQ(url ? url->text() : url.error(), reason) << text;
    }
  }
}

TEST(Url, GivesItsParts) {
  const Url url = Url::parse("HTTPS://user@[::1]:8443/a/../b?c#d").value();
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.host(), "[::1]");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.path(), "/b");

  // The default port of the scheme is dropped in parsing, so a caller finds nothing here and has
  // to supply 443 itself.
  EXPECT_EQ(Url::parse("https://example.com:443")->port(), std::nullopt);
  // With no slashes after the colon, `localhost` is the scheme and 8080 the path, which leaves the
  // host empty and not absent.
  EXPECT_EQ(Url::parse("localhost:8080")->host(), "");
}

}  // namespace
}  // namespace qmt
