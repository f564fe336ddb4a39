// The core's one call upward: only the host can reach the device's signing key.
#include <qmt/core.h>

#include "base/handle.h"
#include "base/text.h"
#include "qmt-lib/mpc.h"

namespace qmt_lib {
namespace {

// Points into the storage of bytes without copying, so bytes must stay alive and keep its size
// while the buffer is in use.
GenBuffer lend(Bytes& bytes) { return {bytes.empty() ? nullptr : bytes.data(), bytes.size()}; }

// A null data gives an empty view, whatever len says.
ByteView view_of(const GenBuffer& buffer) {
  return buffer.data ? ByteView(buffer.data, buffer.len) : ByteView();
}

}  // namespace

Result<> MPCRoundRequest::generate_enclave_signature() {
  // The structures passed to the host hold only pointers, so the texts and byte copies behind them
  // are named locals that outlive the call.
  const std::string installation_id = credentials.installation_id.text();
  const std::string application_id = credentials.application_id.text();
  Bytes public_key = credentials.public_key.value_or(Bytes());
  Bytes url = concat(host_url);
  Bytes digest = compute_digest();
  const GenCredentialsInfo device{
      .installation_id = installation_id.c_str(),
      .description = credentials.description.c_str(),
      .consumer_id = credentials.consumer_id.c_str(),
      .application_id = application_id.c_str(),
      .environment = credentials.environment ? credentials.environment->c_str() : "",
      .public_key = lend(public_key),
  };
  const GenBuffer url_buffer = lend(url);
  const GenBuffer digest_buffer = lend(digest);

  CBasicDataResult result = sign_message_enclave(&device, &url_buffer, &digest_buffer);
  // From here the two handles own the host's buffers, so both returns below release them through
  // buffer_free.
  const Handle<GenBuffer, buffer_free> signature(&result.data);
  const Handle<GenBuffer, buffer_free> refusal(&result.error);
  // The length of the error alone decides; data is not looked at after a refusal.
  if (refusal->len > 0) {
    return std::unexpected(Error(Error::Kind::EnclaveSignatureError,
                                 fmt::format("C result error on enclave signing: {}",
                                             debug_quoted(text_of(view_of(*refusal))))));
  }
  // Copied out, since the handle gives its buffer back on return.
  enclave_signature = to_bytes(view_of(*signature));
  return {};
}

}  // namespace qmt_lib
