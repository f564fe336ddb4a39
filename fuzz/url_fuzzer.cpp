// The URLs of a host's configuration.
#include "base/url.h"
#include "fuzz/harness.h"

namespace qmt::fuzz {

std::vector<Input> seeds() {
  std::vector<Input> inputs;
  for (const char* url :
       {"HTTPS://user:p%40ss@Mpc.Example:8443/a/./b/%2e%2E/c d?q='1'#part", "http://0x7f.0.01:80",
        "https://[2001:db8::1.2.3.4]/", "https://bücher.xn--p1ai./é", "wss:\\\\host\\path",
        "file:///C|/a/../b", "app://opaque%20host/..//x", "mailto:ada@rp.example ?x"}) {
    inputs.push_back({.varied = {{"url", url}}});
  }
  return inputs;
}

bool run(Parts parts) {
  const auto url = Url::parse(parts["url"]);
  if (!url) return false;

  const std::string text = url->text();
  EXPECT_TRUE(std::ranges::all_of(text, [](char c) { return c >= ' ' && c <= '~'; })) << text;
  // Whoever is handed the text must find the same host in it.
  EXPECT_TRUE(Url::parse(text) == *url) << text;
  return true;
}

}  // namespace qmt::fuzz
