// The ceremonies as a whole are tested through the C boundary, which has no way to pass metadata.
#include "tarnix-webauthn/ceremony.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace tarnix_webauthn {
namespace {

TEST(RequestMetadata, KeepsTheMembersOfTheHostInTheirPlaces) {
  const HostArgs host_args{.host_url = *Url::parse("https://mpc.example"),
                           .metadata = Metadata{Json{{"_webauthn", 1}, {"app", 2}}}};
  const HostArgs request = with_request_metadata(host_args, Json{{"b", 3}, {"a", 4}}, Json("t"));

  EXPECT_EQ(json::dump(*request.metadata->value),
            R"({"_webauthn":{"b":3,"a":4},"app":2,"_wpt":"t"})");
}

}  // namespace
}  // namespace tarnix_webauthn
