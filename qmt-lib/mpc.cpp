#include "qmt-lib/mpc.h"

#include "base/msgpack_writer.h"
#include "qmt-lib/sign_hashing.h"

namespace qmt_lib {
namespace {

// From the writer of the request itself, so that the two texts agree. What it refuses here it
// refuses there too, and such a request is never sent.
SecretBytes digest_text_of(const std::optional<Metadata>& metadata) {
  if (!metadata || !metadata->value) return concat<SecretBytes>("{}");
  return json::write(*metadata->value).value_or(SecretBytes());
}

}  // namespace

Bytes mpc_round_operation_to_msgpack(MpcRoundOperation operation) {
  msgpack::Writer writer;
  writer.map(1);
  writer.text("MpcRsa");
  writer.text(name_of(operation));
  return to_bytes(std::move(writer).finish());
}

// The service rebuilds these bytes from the request, so their order and the stand-ins for absent
// values are part of the protocol.
SecretBytes MPCRoundRequest::get_bytes_to_digest() const {
  const Sid& sid = message.sid;
  SecretBytes text;
  append(text, credentials.installation_id.bytes, credentials.description, credentials.consumer_id,
         credentials.application_id.bytes, credentials.environment.value_or(""),
         credentials.public_key.value_or(concat("None")));
  append(text, host_url, origin.value_or(""), name_of(operation), message.operation,
         message.round_data);
  append(text, sid.sid.bytes, sid.round_id.value_or(Uuid()).bytes, std::to_string(sid.message_num),
         sid.created.display(), sid.expires.value_or(UtcTime()).display());
  append(text, digest_text_of(metadata), name_of(disposition),
         key_share_id.value_or(KeyShareUuid()), trace_id.value_or(Uuid()).bytes);
  return text;
}

Bytes MPCRoundRequest::compute_digest() const {
  return get_hash(SignHashingAlgorithm::SHA2_256, get_bytes_to_digest());
}

}  // namespace qmt_lib
