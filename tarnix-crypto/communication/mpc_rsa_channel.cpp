/*
 * Runs the device's side of RSA key generation and signing, and wraps the outcome in a sealed
 * request for the service. Both operations do their local rounds with rsa_receive first and then
 * meet in start_round, which agrees a key, derives the session from it and seals the broadcast.
 * What comes back holds the request along with the key, state and session to keep for the reply.
 * Reading the public key of a share is separate and needs no round.
 */
#include "tarnix-crypto/communication/mpc_rsa_channel.h"

#include "base/base64.h"
#include "base/msgpack_codec.h"
#include "tarnix-crypto/twopartyrsa/key_share.h"
#include "tarnix-crypto/twopartyrsa/mpc_rsa.h"

namespace tarnix_crypto {
namespace {

// Sends the broadcast of a round of ours, in a new session, for the service to run `their_round`.
Result<StartedRound> start_round(std::optional<EventTraceMap> trace, const HostArgs& host_args,
                                 const Credentials& credentials, RsaRoundOutput ours,
                                 MpcRoundOperation their_round, MPCOperation operation) {
  // The key must exist before the message, as the session id is derived from it. It is moved away
  // only in the sealing step, after round_session has read it.
  RoundKey key = QMT_TRY(agree_round_key());
  const MPCMessage message{.operation = mpc_round_operation_to_msgpack(their_round),
                           .round_data = std::move(ours.broadcast),
                           .sid = round_session(key.session_key, UtcTime::now())};
  SealedRound sealed =
      QMT_TRY(mpc_round_start(std::move(trace), host_args, credentials, message, ours.key_share_id,
                              Disposition::Save, operation, std::move(key)));
  // The session key is taken from the sealed result, since `key` itself has been moved from.
  return StartedRound{.round_request = std::move(sealed.request),
                      .session_key = std::move(sealed.session_key),
                      .client_state = std::move(ours.state),
                      .sid = message.sid};
}

std::string to_pem(std::string_view label, ByteView der) {
  constexpr std::size_t kLineLength = 64;
  const std::string body = base64::encode(der);
  std::string pem = fmt::format("-----BEGIN {}-----\n", label);
  // A body of 100 characters gives lines of 64 and 36, as substr stops at the end. A body of
  // exactly 64 gives one line and no empty one after it.
  for (std::size_t start = 0; start < body.size(); start += kLineLength) {
    pem += body.substr(start, kLineLength) + '\n';
  }
  return pem + fmt::format("-----END {}-----\n", label);
}

}  // namespace

Result<StartedRound> rsa_keygen_start(std::optional<EventTraceMap> trace, const HostArgs& host_args,
                                      const Credentials& credentials, RsaModulusSize size) {
  RsaRoundOutput keygen =
      QMT_TRY(rsa_receive(RsaRound::KeyGenParty1, msgpack::write(size), {}, {}));
  return start_round(std::move(trace), host_args, credentials, std::move(keygen),
                     MpcRoundOperation::KeyGenParty2, MPCOperation::Generate);
}

Result<StartedRound> rsa_sign_refresh_start(std::optional<EventTraceMap> trace,
                                            const HostArgs& host_args,
                                            const Credentials& credentials, ByteView message,
                                            const SignType& sign_type, ByteView keyset) {
  // The keyset enters in this phase only. The next one gets the message and this phase's state, so
  // the two cannot change places.
  const RsaRoundOutput phase0 =
      QMT_TRY(rsa_receive(RsaRound::SignParty1Phase0, sign_type_to_msgpack(sign_type), {}, keyset));
  RsaRoundOutput phase1 =
      QMT_TRY(rsa_receive(RsaRound::SignRefreshParty1Phase1, message, phase0.state, {}));
  return start_round(std::move(trace), host_args, credentials, std::move(phase1),
                     MpcRoundOperation::SignRefreshParty2Phase1, MPCOperation::SignAndRefresh);
}

Result<std::string> get_public_key_data(ByteView keyset) {
  // The algorithm is read before the share itself, so a share of another family gets an error
  // about its algorithm and not one from the RSA reader.
  const MpcAlgorithmId algorithm = QMT_TRY(KeyVersion::read(keyset)).algorithm;
  if (family_of(algorithm) == CoreMpcAlgorithmId::Ecdsa) {
    return fail("ECDSA is not supported by this module");
  }
  if (family_of(algorithm) != CoreMpcAlgorithmId::Rsa) {
    return fail("Unsupported get_public_key_data algorithm: {}", name_of(algorithm));
  }
  const RsaKeyShare keys = QMT_TRY(read_rsa_key_share(keyset));
  // The label "RSA PUBLIC KEY" belongs to the PKCS#1 form; a SubjectPublicKeyInfo would need
  // "PUBLIC KEY".
  return to_pem("RSA PUBLIC KEY", QMT_TRY(keys.get_public_key_object()).to_pkcs1_der());
}

}  // namespace tarnix_crypto
