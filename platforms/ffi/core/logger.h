// The core's diagnostics. They are separate from the client layer's log, with another level scale.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace qmt::ffi {

// A logger at one level also writes the levels before it.
enum class Level : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

struct LogRecord {
  std::string_view tag;
  Level level;
  std::string_view target;  // the module that wrote it
  std::string_view text;
};

// Safe to use from any thread.
class Logger {
 public:
  using Writer = void (*)(const LogRecord&);

  // The one that the exported functions use.
  static Logger& shared();

  // Takes a level number as in <qmt/core.h>. Only the first call has an effect, and until then
  // nothing is written.
  void set_up(std::uint32_t level_number);

  // Where a port sends the lines. This platform sets no writer, and so drops them.
  void set_writer(Writer writer) { writer_ = writer; }

  // Whether a line of this level would go anywhere.
  bool writes(Level level) const { return writer_ != nullptr && level <= max_level_; }

  template <class... Args>
  void write(Level level, std::string_view target, fmt::format_string<Args...> format,
             Args&&... args) const noexcept {
    if (const Writer writer = writer_; writer && level <= max_level_) {
      writer({"qmt", level, target, fmt::format(format, std::forward<Args>(args)...)});
    }
  }

 private:
  std::atomic<Level> max_level_ = Level::Off;
  std::atomic<Writer> writer_ = nullptr;
};

}  // namespace qmt::ffi
