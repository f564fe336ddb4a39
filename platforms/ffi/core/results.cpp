#include "platforms/ffi/core/results.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "platforms/ffi/core/logger.h"
#include "platforms/ffi/core/types.h"

namespace qmt::ffi {
namespace {

// By Error::Kind. Hosts act on these numbers.
constexpr auto ERROR_CODES = [] {
  std::array<std::int32_t, Error::kKindCount> codes{};
  const auto assign = [&](std::int32_t code, std::initializer_list<Error::Kind> kinds) {
    for (const Error::Kind kind : kinds) codes[std::to_underlying(kind)] = code;
  };
  using enum Error::Kind;
  assign(1, {BadRequest, HttpHeaderNameError, HttpHeaderValueError});
  assign(4, {InvalidTimeout, RequestTimeout});
  assign(5, {InvalidHeader, InvalidBody, InvalidResponse, UrlParseError});
  assign(6, {NotFound});
  assign(9, {EnrollmentStateMismatch});
  assign(100, {InvalidAESMode, UnsupportedRSAModulusAlgorithm, InvalidSliceSize,
               InvalidSimpleStringLength, InvalidHexSequence, UnsupportedAlgorithmId,
               UnsupportedMPCId, UnsupportedRSAModulusLength, InvalidRsaEncodingType,
               InvalidSsaEncoding, InvalidPssEncoding, UnsupportedRsaEncodingType,
               InvalidSignHashingAlgorithm, FromHexError});
  assign(101, {EnclaveSignatureError, Ecdsa, Spki});
  assign(102, {InvalidKeyShareUuid});
  return codes;
}();

constexpr std::int32_t kHighestLevelWithoutTrace = 3;

}  // namespace

GenBuffer output_copy(ByteView bytes) noexcept {
  if (bytes.empty()) return {};
  auto* block = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
  if (!block) std::abort();
  std::ranges::copy(bytes, block);
  return {block, bytes.size()};
}

GenError to_gen_error(const CoreError& error) noexcept {
  // An empty message would tell the caller that all went well.
  std::string_view message = error.message();
  if (message.empty()) message = "Unknown error";
  return {.message = output_copy(bytes_of(message)),
          .code = error.kind() ? ERROR_CODES[std::to_underlying(*error.kind())] : 0};
}

Fallible<TraceInfo> build_trace_info(const GenHostArgs& host_args) {
  const std::string trace_id = QMT_TRY(required_text(host_args.trace_id, "Trace ID"));
  TraceInfo info{.trace_id = QMT_TRY(Uuid::parse(trace_id))};
  if (host_args.log_level > kHighestLevelWithoutTrace) info.trace.emplace();
  add_event(info.trace, "client start");
  Logger::shared().write(Level::Debug, "qmt::ffi::core::results",
                         "[TID {}] build_trace_info: log_level={}, trace_on={}",
                         info.trace_id.text(), host_args.log_level, info.trace.has_value());
  return info;
}

}  // namespace qmt::ffi
