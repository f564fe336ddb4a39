/*
 * Agrees a fresh key with the service, seals a round's request under it and opens the reply. The
 * key from agree_round_key is moved into mpc_round_start, which hands the session key back for
 * mpc_round_end.
 */
#include "tarnix-crypto/communication/two_party.h"

#include "base/deployment.h"
#include "base/p256.h"

namespace tarnix_crypto {
namespace {

// Decoded once, as that takes as long as making a key. Never destroyed: a worker thread may still
// be in a round while the process exits.
const Fallible<p256::PublicKey>& service_key() {
  // Initialization of a local static is thread-safe. A failure to decode is kept too, so later
  // calls return the same error.
  static const auto* const kKey =
      new Fallible<p256::PublicKey>(p256::PublicKey::from_spki(deployment::kServiceKey));
  return *kKey;
}

}  // namespace

Result<RoundKey> agree_round_key() {
  const p256::PublicKey peer = QMT_TRY(service_key());
  // A new pair for each call gives each round its own session key; only the public half leaves
  // this function.
  const auto ephemeral_key = p256::PrivateKey::generate();
  return RoundKey{get_double_encryption_key(QMT_TRY(ephemeral_key.agree(peer))),
                  ephemeral_key.public_key().spki()};
}

Result<SealedRound> mpc_round_start(std::optional<EventTraceMap> trace, const HostArgs& host_args,
                                    const Credentials& credentials, const MPCMessage& message,
                                    std::optional<KeyShareUuid> key_share_id,
                                    Disposition disposition, MPCOperation operation, RoundKey key) {
  // Stops a key whose bytes were moved into an earlier round, as a second request would repeat its
  // nonce.
  if (key.session_key.aes_key.size() != DoubleEncryptionSessionKey::kSize) {
    return fail("The round's key has sealed a request already");
  }
  // Must come before the trace is moved into the request, so that the event travels with it.
  add_event(trace, "network round start");
  MPCRoundRequest request{
      .credentials = credentials,
      .host_url = host_args.host_url.text(),
      .origin = host_args.origin,
      .operation = operation,
      .message = message,
      .metadata = host_args.metadata,
      .disposition = disposition,
      .key_share_id = key_share_id,
      .trace_id = host_args.trace_id,
      .trace = std::move(trace),
  };
  // Runs once the fields are filled in and before encryption, so whatever it sets in the request
  // is sealed too.
  QMT_TRY(request.generate_enclave_signature());

  auto envelope = QMT_TRY(encrypt_mpc_round_request(request, key.session_key, key.public_key));
  return SealedRound{std::move(envelope), std::move(key.session_key)};
}

Result<MPCRoundResponse> mpc_round_end(const ProtectedMPCRoundResponse& envelope,
                                       DoubleEncryptionSessionKey session_key) {
  MPCRoundResponse response = QMT_TRY(decrypt_mpc_round_response(envelope, session_key));
  add_event(response.trace_map, "network round end");
  response.credential.reset();
  return response;
}

}  // namespace tarnix_crypto
