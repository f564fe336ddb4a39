// The exported functions that are no part of a ceremony.
#include "platforms/ffi/core/logger.h"
#include "platforms/ffi/core/results.h"
#include "platforms/ffi/core/types.h"
#include "tarnix-crypto/verify.h"

using namespace qmt::ffi;

namespace {

template <class CRecord>
CRecord unavailable(const char* message) noexcept {
  return error_result<CRecord>(CoreError(message));
}

}  // namespace

GenBoolResult verify_message(GenBuffer signature, GenBuffer message, GenBuffer keyset,
                             GenBuffer public_key, std::uint8_t /*algorithm*/,
                             GenSignType sign_type) {
  return export_result<GenBoolResult>([&]() -> Result<GenBoolResult> {
    QMT_TRY(check_buffers({signature, message, keyset, public_key}));
    const SignType parameters = QMT_TRY(to_sign_type(sign_type));

    using enum VerificationKey::Kind;
    const auto key = public_key.len > 0 ? VerificationKey{RsaPublicKeyDer, view_of(public_key)}
                                        : VerificationKey{RsaKeysetBlob, view_of(keyset)};
    QMT_TRY(verify(view_of(signature), view_of(message), key, parameters));
    return GenBoolResult{.value = 1};
  });
}

GenSignResult sign_message(GenHostArgs, GenCredentialsInfo, GenBuffer, GenBuffer, bool,
                           std::uint8_t, GenSignType) {
  return unavailable<GenSignResult>("Sign result generation needs specific implementation");
}

GenKeysetResult generate_keys(GenHostArgs, GenCredentialsInfo, std::uint8_t) {
  return unavailable<GenKeysetResult>(
      "generate_keys not available in mobile builds - use local key generation");
}

GenKeysetResult import_keys(GenHostArgs, GenCredentialsInfo, GenBuffer, std::uint8_t) {
  return unavailable<GenKeysetResult>(
      "import_keys not available in mobile builds - use local key import");
}

GenKeysetResult refresh_keys(GenHostArgs, GenCredentialsInfo, GenBuffer, std::uint8_t) {
  return unavailable<GenKeysetResult>(
      "refresh_keys not available in mobile builds - use local key refresh");
}

GenBoolResult delete_keys(GenHostArgs, GenCredentialsInfo) {
  return unavailable<GenBoolResult>(
      "delete_keys not available in mobile builds - use local key deletion");
}

void init_logger_with_level(std::uint32_t level) { Logger::shared().set_up(level); }

void init_logger() { init_logger_with_level(3); }

void __gen_bool_result(GenBoolResult) {}
void __gen_buffer(GenBuffer) {}
void __gen_credentials(GenCredentialsInfo) {}
void __gen_data_result(CBasicDataResult) {}
void __gen_host_args(GenHostArgs) {}
