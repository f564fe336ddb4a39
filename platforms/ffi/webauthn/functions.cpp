// The four exported ceremony functions.
#include "base/json_codec.h"
#include "base/text.h"
#include "platforms/ffi/webauthn/call.h"
#include "platforms/ffi/webauthn/results.h"

using namespace qmt::ffi;

namespace {

constexpr CallNames kCreateStart{"webauthn_create_start", "client_create_start",
                                 "webauthn_create_start: Failed to build trace info"};
constexpr CallNames kCreateEnd{"webauthn_create_end", "client_create_end"};
constexpr CallNames kGetStart{"webauthn_get_start", "client_get_start"};
constexpr CallNames kGetEnd{"webauthn_get_end", "client_get_end"};

template <class T>
Fallible<T> read_json(GenBuffer buffer) {
  return json::read<T>(view_of(buffer));
}

// What both start halves take.
struct StartArguments {
  HostArgs host_args;
  Credentials credentials;
  std::optional<EventTraceMap> trace;
  std::optional<Json> pairing_token;
};

// `flow` is what the log calls a ceremony without a token.
Fallible<StartArguments> convert_start_arguments(const Call& call, const GenHostArgs& host_args,
                                                 const GenCredentialsInfo& credentials,
                                                 GenBuffer pairing_token, std::string_view flow) {
  StartArguments start{.host_args = QMT_TRY(to_host_args(host_args))};
  start.credentials = QMT_TRY(to_credentials(credentials));
  start.trace = QMT_TRY(build_trace_info(host_args)).trace;

  if (const std::string_view token = text_of(view_of(pairing_token)); !token.empty()) {
    QMT_TRY(check_utf8(token));
    call.log(Level::Debug, "Using pairing token: {} bytes", token.size());
    start.pairing_token = Json(token);
  } else {
    call.log(Level::Debug, "No pairing token provided ({} flow)", flow);
  }
  return start;
}

}  // namespace

GenWebAuthnCreateStartResult webauthn_create_start(GenHostArgs host_args,
                                                   GenCredentialsInfo credentials,
                                                   GenBuffer options, GenBuffer pairing_token) {
  using CRecord = GenWebAuthnCreateStartResult;
  return Call::run<CRecord>(kCreateStart, host_args, [&](const Call& call) -> Result<CRecord> {
    call.log(Level::Debug, "options buffer length: {}", options.len);
    QMT_TRY(call.check({options}, "Invalid options buffer: null pointer with non-zero length"));
    call.log(Level::Trace, "Parsing options from {} bytes", options.len);
    const Json value = QMT_TRY(read_json<Json>(options));
    call.log(Level::Debug, "Converting arguments");
    StartArguments start =
        QMT_TRY(convert_start_arguments(call, host_args, credentials, pairing_token, "Vantrel"));

    return call.run_half([&]() -> Result<CRecord> {
      return create_webauthn_create_start_result(QMT_TRY(client_create_start_async(
          std::move(start.trace), start.host_args, start.credentials, value, start.pairing_token)));
    });
  });
}

GenWebAuthnEndResult webauthn_create_end(GenHostArgs host_args, GenBuffer client_state,
                                         GenBuffer double_encryption_key, GenBuffer server_response,
                                         GenBuffer creation_options) {
  using CRecord = GenWebAuthnEndResult;
  return Call::run<CRecord>(kCreateEnd, host_args, [&](const Call& call) -> Result<CRecord> {
    QMT_TRY(call.check({client_state, double_encryption_key, server_response, creation_options}));
    const HostArgs args = QMT_TRY(to_host_args(host_args));
    auto session_key = QMT_TRY(read_double_encryption_session_key(view_of(double_encryption_key)));
    const auto reply = QMT_TRY(read_protected_mpc_round_response(view_of(server_response)));
    const auto options = QMT_TRY(read_creation_options(view_of(creation_options)));

    return call.run_half([&]() -> Result<CRecord> {
      return create_webauthn_end_result(QMT_TRY(
          client_create_end(args, view_of(client_state), std::move(session_key), reply, options)));
    });
  });
}

GenWebAuthnGetStartResult webauthn_get_start(GenHostArgs host_args, GenCredentialsInfo credentials,
                                             GenBuffer keyset, GenBuffer webauthn_state,
                                             GenBuffer request_options, GenBuffer pairing_token) {
  using CRecord = GenWebAuthnGetStartResult;
  return Call::run<CRecord>(kGetStart, host_args, [&](const Call& call) -> Result<CRecord> {
    QMT_TRY(call.check({keyset, webauthn_state, request_options}));
    const Json options = QMT_TRY(read_json<Json>(request_options));
    StartArguments start = QMT_TRY(
        convert_start_arguments(call, host_args, credentials, pairing_token, "MPC-only auth"));

    return call.run_half([&]() -> Result<CRecord> {
      return create_webauthn_get_start_result(QMT_TRY(client_get_start(
          std::move(start.trace), start.host_args, start.credentials, view_of(keyset),
          view_of(webauthn_state), options, start.pairing_token)));
    });
  });
}

GenWebAuthnEndResult webauthn_get_end(GenHostArgs host_args, GenBuffer client_state,
                                      GenBuffer double_encryption_key, GenBuffer session_id,
                                      GenBuffer server_response, GenBuffer public_key,
                                      GenBuffer webauthn_state, GenBuffer request_options,
                                      GenBuffer pairing_token) {
  using CRecord = GenWebAuthnEndResult;
  return Call::run<CRecord>(kGetEnd, host_args, [&](const Call& call) -> Result<CRecord> {
    QMT_TRY(call.check({client_state, double_encryption_key, session_id, server_response,
                        public_key, webauthn_state, request_options}));
    auto session_key = QMT_TRY(read_double_encryption_session_key(view_of(double_encryption_key)));
    const auto sid = QMT_TRY(read_json<Sid>(session_id));
    const auto reply = QMT_TRY(read_protected_mpc_round_response(view_of(server_response)));
    const auto state = QMT_TRY(read_webauthn_state(view_of(webauthn_state)));
    const auto options = QMT_TRY(read_request_options(view_of(request_options)));
    const bool user_verified = !view_of(pairing_token).empty();

    return call.run_half([&]() -> Result<CRecord> {
      return create_webauthn_end_result(
          QMT_TRY(client_get_end(view_of(client_state), std::move(session_key), sid, reply, state,
                                 options, user_verified)));
    });
  });
}
