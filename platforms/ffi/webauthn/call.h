// The frame that the four ceremony functions share.
#pragma once

#include <string>
#include <string_view>

#include "platforms/ffi/core/logger.h"
#include "platforms/ffi/core/results.h"
#include "platforms/ffi/core/types.h"

namespace qmt::ffi {

// How a ceremony function appears in the log.
struct CallNames {
  std::string_view function;
  std::string_view half;
  std::string_view trace_failure = "Failed to build trace info";
};

// One call of a ceremony function, from the moment that it has a trace id.
class Call {
 public:
  // Sets up the logger, checks the trace id and runs `body`, which takes the Call and gives a
  // Result<CRecord>.
  template <class CRecord>
  static CRecord run(const CallNames& names, const GenHostArgs& host_args,
                     const auto& body) noexcept {
    return export_result<CRecord>([&]() -> Result<CRecord> {
      const Call call = QMT_TRY(begin(names, host_args));
      return body(call);
    });
  }

  // check_buffers, with a line in the log for a failure.
  Fallible<> check(std::initializer_list<GenBuffer> buffers,
                   std::string_view complaint = kInvalidBuffer) const;

  // Runs the ceremony half proper, between lines that announce it and tell how it went.
  auto run_half(const auto& half) const {
    log(Level::Debug, "Calling {}", names_.half);
    auto result = half();
    if (result) {
      log(Level::Info, "{} completed successfully", names_.function);
    } else {
      log(Level::Error, "{} failed: {}", names_.function, result.error());
    }
    return result;
  }

  template <class... Args>
  void log(Level level, fmt::format_string<Args...> format, Args&&... args) const noexcept {
    if (!Logger::shared().writes(level)) return;
    log_with_trace_id(level, fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  Call(const CallNames& names, const Uuid& trace_id) : names_(names), trace_id_(trace_id.text()) {}

  static Fallible<Call> begin(const CallNames& names, const GenHostArgs& host_args);

  void log_with_trace_id(Level level, std::string_view text) const;

  CallNames names_;
  std::string trace_id_;
};

}  // namespace qmt::ffi
