// The service's response to a round, through both end functions: the envelope as it comes, and what
// a service that holds the round's key could put into it.
#include "fuzz/harness.h"
#include "tarnix-crypto/twopartyrsa/key_share.h"
#include "tarnix-webauthn/authenticator_state.h"
#include "tarnix-webauthn/webauthn_structs/credential.h"
#include "tests/support/ffi/core_fixture.h"
#include "tests/support/services/RoundEnvelope.h"

namespace qmt::fuzz {
namespace {

using namespace qmt::ffi;

struct TappedCore : CoreCalls {
  // The inputs that end the ceremony which `started` began.
  std::vector<Input> seeds_for(Buffers started) {
    Json response;
    service_.tamper_with_next_response([&](const Json& plain) { response = plain; });
    const std::string envelope = post(started).at("server_response");
    started.erase("mpc_request");

    std::vector<Input> inputs{{{{"server_response", envelope}}, started},
                              {{{"plaintext", response.dump()}}, started}};
    Json& round_data = response.at("message").at("round_data");
    const std::string broadcast = part(round_data.get<Bytes>());
    round_data = Json::array();
    inputs.push_back({{{"plaintext", response.dump()}, {"round_data", broadcast}}, started});
    return inputs;
  }

  // At this level the request carries timed events, which the response brings back.
  void trace_events() { host_args_.log_level = 4; }
};

TappedCore& core() {
  static TappedCore calls;
  return calls;
}

// The broadcast is a part of its own, so that it is mutated as MessagePack.
std::string plaintext_of(Parts& parts) {
  constexpr std::string_view kGap = "\"round_data\":[";
  std::string text = parts["plaintext"];
  if (const auto at = text.find(kGap); at != std::string::npos) {
    text.insert(at + kGap.size(), fmt::format("{}", fmt::join(bytes_of(parts["round_data"]), ",")));
  }
  return text;
}

bool end_registration(const Parts& parts) {
  const auto ended = core().create_end(parts);
  if (!ended) return false;
  EXPECT_EQ(ended->at("client_keys"), parts.at("client_state"));
  const auto state = must(read_webauthn_state(bytes_of(ended->at("webauthn_state"))));
  const auto credential =
      must(read_public_key_credential(Json::parse(ended->at("webauthn_credential"))));
  EXPECT_EQ(to_bytes(state.credential_id.bytes), credential.raw_id);
  return true;
}

bool end_authentication(const Parts& parts) {
  const auto ended = core().get_end(parts);
  if (!ended) return false;
  EXPECT_EQ(outcome(judge(parts.at("webauthn_credential"), ended->at("webauthn_credential"))),
            "ok");
  EXPECT_TRUE(read_rsa_key_share(bytes_of(ended->at("client_keys"))));
  return true;
}

}  // namespace

std::vector<Input> seeds() {
  core().trace_events();
  Buffers registration = must(core().create_start(CoreCalls::options()));
  registration["spare"] = R"({"clientExtensionResults": {"exampleOutput": "x"}, "userHandle": [1],
                              "authenticatorData": "AA", "signature": "AA", "kid": "1"})";

  std::vector<Input> inputs = core().seeds_for(std::move(registration));
  for (Input& input : core().seeds_for(must(core().get_start(core().enrolled())))) {
    inputs.push_back(std::move(input));
  }
  return inputs;
}

bool run(Parts parts) {
  if (parts.contains("plaintext")) {
    const Bytes key = Json::parse(parts["double_encryption_key"]).at("aes_key");
    parts["server_response"] = seal_round_response(key, plaintext_of(parts));
  }
  return parts.contains("session_id") ? end_authentication(parts) : end_registration(parts);
}

}  // namespace qmt::fuzz
