#include "platforms/ffi/webauthn/results.h"

#include "base/json_codec.h"
#include "platforms/ffi/core/results.h"

namespace qmt::ffi {

Result<GenWebAuthnCreateStartResult> create_webauthn_create_start_result(
    const CreateStartOutput& output) {
  const SecretBytes request = QMT_TRY(write_protected_mpc_round_request(output.round_request));
  const SecretBytes session_key = QMT_TRY(write_double_encryption_session_key(output.session_key));
  const SecretBytes options = QMT_TRY(write_creation_options(output.creation_options));
  return GenWebAuthnCreateStartResult{.mpc_request = output_copy(request),
                                      .double_encryption_key = output_copy(session_key),
                                      .client_state = output_copy(output.client_state),
                                      .creation_options = output_copy(options)};
}

Result<GenWebAuthnGetStartResult> create_webauthn_get_start_result(const GetStartOutcome& outcome) {
  const SecretBytes request = QMT_TRY(write_protected_mpc_round_request(outcome.round_request));
  const SecretBytes session_key = QMT_TRY(write_double_encryption_session_key(outcome.session_key));
  const SecretBytes sid = QMT_TRY(json::write(outcome.sid));
  const SecretBytes state = QMT_TRY(write_webauthn_state(outcome.state));
  const SecretBytes options = QMT_TRY(write_request_options(outcome.request_options));
  return GenWebAuthnGetStartResult{.mpc_request = output_copy(request),
                                   .double_encryption_key = output_copy(session_key),
                                   .session_id = output_copy(sid),
                                   .client_state = output_copy(outcome.client_state),
                                   .public_key = output_copy(bytes_of(outcome.public_key)),
                                   .webauthn_state = output_copy(state),
                                   .request_options = output_copy(options)};
}

Result<GenWebAuthnEndResult> create_webauthn_end_result(const CeremonyOutput& output) {
  const SecretBytes credential = QMT_TRY(json::write(output.webauthn_credential));
  return GenWebAuthnEndResult{.client_keys = output_copy(output.keys.keyset),
                              .webauthn_state = output_copy(output.webauthn_state),
                              .webauthn_credential = output_copy(credential)};
}

}  // namespace qmt::ffi
