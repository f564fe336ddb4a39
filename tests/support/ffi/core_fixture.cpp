/*
 * Lets a test drive four C calls with one map of named strings in place of raw buffers. Each
 * wrapper lends map entries to its call as borrowed buffers, then collect copies the outputs back
 * into the map and frees them. A flow therefore passes one map from a start call through post,
 * which adds the service's reply, to the matching end call. That order matters, because an end
 * call reads the state and key that its start call put there.
 */
#include "tests/support/ffi/core_fixture.h"

#include <cstdlib>

#include "base/base64.h"
#include "tests/support/core/TestSigner.h"

namespace qmt::ffi {
namespace {

// Takes every output even when the call failed, so that none leaks. An output replaces an input of
// the same name, as webauthn_state does in get_start.
template <class CRecord>
Fallible<Buffers> collect(Buffers buffers, const CRecord& result,
                          const std::map<std::string, GenBuffer>& outputs) {
  const std::string error = take(result.error.message);
  EXPECT_EQ(result.error.code, 0);
  EXPECT_EQ(take(result.metadata) + take(result.trace), "");
  for (const auto& [name, buffer] : outputs) {
    buffers[name] = take(buffer);
    // Exactly one of the two is empty: an output without an error, or an error without that
    // output.
    EXPECT_NE(buffers[name].empty(), error.empty()) << name;
  }
  if (!error.empty()) return std::unexpected(error);
  return buffers;
}

Fallible<Buffers> collect_end(const Buffers& in, const GenWebAuthnEndResult& result) {
  Buffers out = QMT_TRY(collect(in, result,
                                {{"client_keys", result.client_keys},
                                 {"webauthn_state", result.webauthn_state},
                                 {"webauthn_credential", result.webauthn_credential}}));
  // get_start reads the key share under this other name, so the map of an end call can go straight
  // into it.
  out["keyset"] = out["client_keys"];
  return out;
}

Bytes response_member(const std::string& credential, const char* name) {
  return must(
      base64::decode_url(Json::parse(credential).at("response").at(name).get<std::string>()));
}

}  // namespace

// The result only borrows the string, which must outlive the call it is passed to. Several
// in["..."] in one argument list are fine, since inserting a missing name into a std::map moves no
// other entry.
GenBuffer lend(const std::string& bytes) {
  if (bytes == kNullWithLength) return {nullptr, 5};
  if (bytes.empty()) return {};
  return {const_cast<std::uint8_t*>(bytes_of(bytes).data()), bytes.size()};
}

// The copy must come before the free, and a null pointer must go with length 0. Freeing null does
// nothing.
std::string take(GenBuffer buffer) {
  EXPECT_EQ(buffer.data == nullptr, buffer.len == 0);
  std::string bytes(text_of({buffer.data, buffer.len}));
  std::free(buffer.data);
  return bytes;
}

// A merge patch goes into nested objects but replaces arrays whole: {"a":1,"b":2} patched with
// {"a":null,"b":3} gives {"b":3}.
std::string patched(const std::string& object, const Json& changes) {
  Json value = Json::parse(object);
  value.merge_patch(changes);
  return value.dump();
}

Fallible<VerifiedAssertion> judge(const std::string& registration, const std::string& assertion) {
  return verify_assertion(
      must(read_attestation(response_member(registration, "attestationObject"))), "rp.example",
      response_member(assertion, "clientDataJSON"), response_member(assertion, "authenticatorData"),
      response_member(assertion, "signature"));
}

// The device's public key points into enclave_public_key_, so that member has to be declared, and
// thereby initialized, before device_.
CoreCalls::CoreCalls()
    : enclave_public_key_(text_of(enclave_key().public_key().x963())),
      host_args_{
          .host_url = "https://mpc.example", .origin = "https://rp.example", .trace_id = kTraceId},
      device_{.installation_id = "11111111-1111-4111-8111-111111111111",
              .description = "phone",
              .consumer_id = "22222222-2222-4222-8222-222222222222",
              .application_id = "33333333-3333-4333-8333-333333333333",
              .public_key = lend(enclave_public_key_)} {}

Fallible<Buffers> CoreCalls::create_start(Buffers in) {
  const auto result =
      webauthn_create_start(host_args_, device_, lend(in["options"]), lend(in["pairing_token"]));
  return collect(in, result,
                 {{"mpc_request", result.mpc_request},
                  {"double_encryption_key", result.double_encryption_key},
                  {"client_state", result.client_state},
                  {"creation_options", result.creation_options}});
}

Fallible<Buffers> CoreCalls::create_end(Buffers in) {
  const auto result =
      webauthn_create_end(host_args_, lend(in["client_state"]), lend(in["double_encryption_key"]),
                          lend(in["server_response"]), lend(in["creation_options"]));
  return collect_end(in, result);
}

// webauthn_state and request_options are both inputs and outputs here, so get_end receives the
// versions that this call returned.
Fallible<Buffers> CoreCalls::get_start(Buffers in) {
  const auto result =
      webauthn_get_start(host_args_, device_, lend(in["keyset"]), lend(in["webauthn_state"]),
                         lend(in["request_options"]), lend(in["pairing_token"]));
  return collect(in, result,
                 {{"mpc_request", result.mpc_request},
                  {"double_encryption_key", result.double_encryption_key},
                  {"session_id", result.session_id},
                  {"client_state", result.client_state},
                  {"public_key", result.public_key},
                  {"webauthn_state", result.webauthn_state},
                  {"request_options", result.request_options}});
}

Fallible<Buffers> CoreCalls::get_end(Buffers in) {
  const auto result = webauthn_get_end(
      host_args_, lend(in["client_state"]), lend(in["double_encryption_key"]),
      lend(in["session_id"]), lend(in["server_response"]), lend(in["public_key"]),
      lend(in["webauthn_state"]), lend(in["request_options"]), lend(in["pairing_token"]));
  return collect_end(in, result);
}

// Needs the map of a start call that succeeded: at() throws when there is no mpc_request.
Buffers CoreCalls::post(Buffers in) {
  in["server_response"] = must(service_.round(in.at("mpc_request")));
  return in;
}

Buffers CoreCalls::options() {
  const Json creation{{"unknown", 1},
                      {"challenge", kChallenge},
                      {"rp", {{"id", "rp.example"}, {"name", "RP"}}},
                      {"user", {{"id", "AQ"}, {"name", "ada"}, {"displayName", "Ada"}}},
                      {"pubKeyCredParams",
                       {{{"type", "public-key"}, {"alg", -7}}, {{"type", "any"}, {"alg", -257}}}}};
  const Json request{{"unknown", 2}, {"challenge", kChallenge}};
  return {{"options", creation.dump()}, {"request_options", request.dump()}};
}

// Runs a whole registration; must stands at each step, so a failure shows there and not in a later
// call.
Buffers CoreCalls::enrolled() { return must(create_end(post(must(create_start(options()))))); }

}  // namespace qmt::ffi
