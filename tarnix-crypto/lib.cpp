/*
 * Wraps key generation and sign-and-refresh around the RSA rounds. A start records its event,
 * refuses an algorithm outside the RSA family and has the channel build the request. The matching
 * end opens the reply, checks that its session follows the one sent, and returns the share to
 * store with the reply's trace and metadata. Nothing is kept here in between: the caller brings
 * back the client state and session key and, for signing, the session sent.
 */
#include "tarnix-crypto/lib.h"

#include <algorithm>

#include "tarnix-crypto/twopartyrsa/key_version.h"
#include "tarnix-crypto/twopartyrsa/sign_refresh.h"

namespace tarnix_crypto {
namespace {

Result<> require_rsa(MpcAlgorithmId alg) {
  if (family_of(alg) == CoreMpcAlgorithmId::Rsa) return {};
  return fail("Alg {} is not supported by this module", name_of(family_of(alg)));
}

// The reply has to be the next message of the same session: after message 1 only message 2 passes,
// so an echo of the request is refused. It must also have an expiry, whose value is not looked at,
// and no round id.
bool continues(const Sid& received, const Sid& sent) {
  return received.sid == sent.sid && received.created == sent.created && received.expires &&
         received.message_num == sent.message_num + 1 && !received.round_id;
}

// The event has to go in before the trace is moved out of the response.
KeysetResult finish(SecretBytes keyset, MPCRoundResponse response, std::string event) {
  add_event(response.trace_map, std::move(event));
  return {std::move(keyset), std::move(response.trace_map), std::move(response.metadata)};
}

}  // namespace

Result<StartedRound> mpc_keygen_start(std::optional<EventTraceMap> trace, const HostArgs& host_args,
                                      const Credentials& credentials, MpcAlgorithmId alg) {
  add_event(trace, "client crypto keygen start");
  QMT_TRY(require_rsa(alg));
  // The size is dereferenced without a test, so require_rsa has to come first.
  return rsa_keygen_start(std::move(trace), host_args, credentials, *modulus_size_of(alg));
}

Result<KeysetResult> mpc_keygen_end(ByteView client_state, DoubleEncryptionSessionKey session_key,
                                    const ProtectedMPCRoundResponse& reply) {
  // Read ahead of the reply, so that a client state with a bad trailer fails before the envelope
  // is opened.
  const KeyVersion version = QMT_TRY(KeyVersion::read(client_state));
  // Passes a copy of the session key, because round_session needs it again below.
  MPCRoundResponse response = QMT_TRY(mpc_round_end(reply, session_key));
  // A reply's operation is the service's to write, and held to nothing: the round's key and its
  // session tie the reply to this round.
  const MPCMessage& message = response.message;
  // The session sent was named after the key and its start, which the reply repeats.
  if (!continues(message.sid, round_session(session_key, message.sid.created))) {
    return fail("Received SID from server is invalid");
  }
  // The service's round answers with the key version of the share it keeps, or with nothing.
  if (!message.round_data.empty() && !std::ranges::equal(message.round_data, version.bytes())) {
    return fail("Received round data from server is invalid");
  }
  return finish(to_secret(client_state), std::move(response), "client crypto keygen end");
}

Result<SignRefreshStartOutcome> mpc_sign_refresh_start(std::optional<EventTraceMap> trace,
                                                       const HostArgs& host_args,
                                                       const Credentials& credentials,
                                                       ByteView message, const SignType& sign_type,
                                                       ByteView keyset, MpcAlgorithmId alg) {
  add_event(trace, "client crypto sign-and-refresh start");
  QMT_TRY(require_rsa(alg));
  StartedRound round = QMT_TRY(
      rsa_sign_refresh_start(std::move(trace), host_args, credentials, message, sign_type, keyset));
  // A failure here also drops the started round, whose request the host has signed by then.
  std::string public_key = QMT_TRY(get_public_key_data(keyset));
  return SignRefreshStartOutcome{std::move(round), std::move(public_key)};
}

Result<SignRefreshEndOutcome> mpc_sign_refresh_end(ByteView client_state,
                                                   DoubleEncryptionSessionKey session_key,
                                                   const Sid& sent,
                                                   const ProtectedMPCRoundResponse& reply) {
  MPCRoundResponse response = QMT_TRY(mpc_round_end(reply, std::move(session_key)));
  // Comes before the round data is used, so a reply from another session never reaches the
  // signature step.
  if (!continues(response.message.sid, sent)) return fail("Received SID from server is invalid");

  SignRefreshResult result =
      QMT_TRY(mpc_rsa_sign_refresh_party1_phase2_server(response.message.round_data, client_state));
  return SignRefreshEndOutcome{.signature = std::move(result.signature),
                               .refreshed = finish(std::move(result.key_share), std::move(response),
                                                   "client crypto sign-and-refresh end")};
}

}  // namespace tarnix_crypto
