// A relying party's options and the stored state: through their readers, and through the start of
// an authentication. That of a registration would generate a key for each input.
#include "fuzz/harness.h"
#include "tarnix-webauthn/authenticator_state.h"
#include "tests/support/ffi/core_fixture.h"

namespace qmt::fuzz {
namespace {

using namespace qmt::ffi;

CoreCalls& core() {
  static CoreCalls calls;
  return calls;
}

// The text as the library understands it, if it does. The end of a ceremony gets that from the
// start, and must understand it in the same way.
template <class T>
std::optional<std::string> understood(const std::string& text, Fallible<T> (*read)(ByteView),
                                      Fallible<SecretBytes> (*write)(const T&)) {
  const auto value = read(bytes_of(text));
  if (!value) return std::nullopt;
  const SecretBytes written = must(write(*value));
  EXPECT_EQ(part(must(write(must(read(written))))), part(written));
  return part(written);
}

bool run_get_start(Parts parts) {
  const auto options =
      understood(parts["request_options"], read_request_options, write_request_options);
  const auto state = understood(parts["webauthn_state"], read_webauthn_state, write_webauthn_state);

  auto started = core().get_start(parts);
  if (!started) return false;
  EXPECT_EQ(started->at("webauthn_state"), state);
  // The start keeps the last of a member that is named twice; the reader refuses such a text.
  if (options) EXPECT_EQ(started->at("request_options"), options);
  return true;
}

}  // namespace

std::vector<Input> seeds() {
  const Buffers device = core().enrolled();
  const Json descriptors = {{{"type", "public-key"},
                             {"id", Json::parse(device.at("webauthn_credential")).at("rawId")},
                             {"transports", {"internal"}}}};
  const Json extensions{{"appid", "rp.example"}, {"uvm", true}, {"credProps", false}};
  const Json creation{
      {"timeout", 60000},
      {"excludeCredentials", descriptors},
      {"authenticatorSelection", {{"requireResidentKey", true}, {"userVerification", "required"}}},
      {"attestation", "none"},
      {"extensions", extensions}};
  const Json request{{"timeout", 60000},
                     {"rpId", "rp.example"},
                     {"allowCredentials", descriptors},
                     {"userVerification", "preferred"},
                     {"extensions", extensions}};
  const std::string& state = device.at("webauthn_state");

  return {
      {.varied = {{"options", device.at("options")}}},
      {.varied = {{"options", patched(device.at("options"), creation)}}},
      {.varied = {{"request_options", patched(device.at("request_options"), request)},
                  {"webauthn_state", state}},
       .fixed = {{"keyset", device.at("keyset")}}},
      {.varied = {{"request_options", device.at("request_options")},
                  {"webauthn_state", state},
                  {"keyset", device.at("keyset")},
                  {"pairing_token", "\"token\""}}},
  };
}

bool run(Parts parts) {
  if (!parts.contains("options")) return run_get_start(std::move(parts));
  return understood(parts["options"], read_creation_options, write_creation_options).has_value();
}

}  // namespace qmt::fuzz
