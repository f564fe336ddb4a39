// What the device and the two-party service say to each other inside the encryption of a round.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qmt-lib/client.h"
#include "qmt-lib/crypto_types.h"
#include "qmt-lib/error.h"
#include "qmt-lib/event_trace.h"
#include "qmt-lib/metadata.h"
#include "qmt-lib/session.h"

namespace qmt_lib {

// The round that the service is to run.
enum class MpcRoundOperation : std::uint8_t { KeyGenParty2, SignRefreshParty2Phase1 };

// The MessagePack map {"MpcRsa": the round's name}.
Bytes mpc_round_operation_to_msgpack(MpcRoundOperation operation);

struct MPCMessage {
  Bytes operation;         // from mpc_round_operation_to_msgpack
  SecretBytes round_data;  // the sender's broadcast; in key generation, the service's share
  Sid sid;
};

enum class MPCOperation : std::uint8_t {
  Generate,
  Refresh,
  Import,
  Sign,
  SignAndRefresh,
  Delete,
  PoPChallengeResponse,
  AESGenerate,
  AESRefresh,
  AESImport,
  AESEncrypt,
  AESDecrypt,
  AESDelete,
  Cancel,
  Loopback,
  Debug,
};

// What the service does with the key material of a round.
enum class Disposition : std::uint8_t { Retain, Save, Discard };

struct MPCRoundRequest {
  Credentials credentials;
  std::string host_url;
  std::optional<std::string> origin;
  MPCOperation operation = MPCOperation::Generate;
  MPCMessage message;
  std::optional<Metadata> metadata;
  Disposition disposition = Disposition::Retain;
  std::optional<KeyShareUuid> key_share_id;
  Bytes enclave_signature;
  std::optional<Uuid> trace_id;
  std::optional<EventTraceMap> trace;

  // What the enclave signature covers: every field but `enclave_signature` and `trace`.
  SecretBytes get_bytes_to_digest() const;
  // The SHA-256 of that.
  Bytes compute_digest() const;
  // Has the host sign the digest, through `sign_message_enclave` on this thread. Call it once
  // all other fields are final. A refusal is an EnclaveSignatureError and changes nothing.
  Result<> generate_enclave_signature();
};

struct MPCRoundResponse {
  MPCMessage message;
  std::optional<Metadata> metadata;
  std::optional<Uuid> trace_id;
  std::optional<EventTraceMap> trace_map;
  std::optional<Json> credential;
};

}  // namespace qmt_lib

template <>
inline constexpr auto qmt::variants<qmt_lib::MpcRoundOperation> =
    enumeration<qmt_lib::MpcRoundOperation>("MpcRoundOperation",
                                            {"KeyGenParty2", "SignRefreshParty2Phase1"});

template <>
inline constexpr auto qmt::variants<qmt_lib::MPCOperation> = enumeration<qmt_lib::MPCOperation>(
    "MPCOperation", {"Generate", "Refresh", "Import", "Sign", "SignAndRefresh", "Delete",
                     "PoPChallengeResponse", "AESGenerate", "AESRefresh", "AESImport", "AESEncrypt",
                     "AESDecrypt", "AESDelete", "Cancel", "Loopback", "Debug"});

template <>
inline constexpr auto qmt::variants<qmt_lib::Disposition> =
    enumeration<qmt_lib::Disposition>("Disposition", {"Retain", "Save", "Discard"});

template <>
inline constexpr auto qmt::fields<qmt_lib::MPCMessage> = [] {
  using T = qmt_lib::MPCMessage;
  return record("MPCMessage", field("operation", &T::operation),
                field("round_data", &T::round_data), field("sid", &T::sid));
}();

template <>
inline constexpr auto qmt::fields<qmt_lib::MPCRoundRequest> = [] {
  using T = qmt_lib::MPCRoundRequest;
  return record(
      "MPCRoundRequest", field("credentials", &T::credentials), field("host_url", &T::host_url),
      field("origin", &T::origin), field("operation", &T::operation), field("message", &T::message),
      field("metadata", &T::metadata), field("disposition", &T::disposition),
      field("key_share_id", &T::key_share_id), field("enclave_signature", &T::enclave_signature),
      field("trace_id", &T::trace_id), field("trace", &T::trace));
}();

template <>
inline constexpr auto qmt::fields<qmt_lib::MPCRoundResponse> = [] {
  using T = qmt_lib::MPCRoundResponse;
  return record("MPCRoundResponse", field("message", &T::message), field("metadata", &T::metadata),
                field("trace_id", &T::trace_id), field("trace_map", &T::trace_map),
                field("credential", &T::credential));
}();
