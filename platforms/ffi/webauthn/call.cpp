#include "platforms/ffi/webauthn/call.h"

namespace qmt::ffi {
namespace {

constexpr std::string_view kTarget = "qmt::ffi::webauthn::functions";

}  // namespace

Fallible<Call> Call::begin(const CallNames& names, const GenHostArgs& host_args) {
  Logger::shared().set_up(static_cast<std::uint32_t>(host_args.log_level));
  const auto info = build_trace_info(host_args);
  if (!info) {
    Logger::shared().write(Level::Error, kTarget, "{}: {}", names.trace_failure, info.error());
    return std::unexpected(info.error());
  }
  Call call(names, info->trace_id);
  call.log(Level::Info, "{} called", names.function);
  return call;
}

Fallible<> Call::check(std::initializer_list<GenBuffer> buffers, std::string_view complaint) const {
  auto checked = check_buffers(buffers, complaint);
  if (!checked) log_with_trace_id(Level::Error, checked.error());
  return checked;
}

void Call::log_with_trace_id(Level level, std::string_view text) const {
  Logger::shared().write(level, kTarget, "[TID {}] {}", trace_id_, text);
}

}  // namespace qmt::ffi
