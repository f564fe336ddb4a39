#include "client/foundation/Logger.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include <qmt/platform/Platform.h>

#include "base/random.h"
#include "base/utc_time.h"
#include "client/foundation/Guarded.h"

namespace qmt {
namespace {

constexpr std::string_view kMarker = "[TID:";
constexpr std::size_t kTraceIdLength = 36;

std::atomic<LogLevel> staticLogLevel = LogLevel::kInfo;

// Never destroyed: other threads may log while the process exits.
Guarded<std::shared_ptr<const LogFunction>>& hostCallback() {
  static auto& callback = *new Guarded<std::shared_ptr<const LogFunction>>;
  return callback;
}

struct Entry {
  std::optional<std::string> traceId;
  std::string text;
};

std::optional<Entry> cutOutMarker(std::string_view message) {
  const auto open = message.find(kMarker);
  const auto close = message.find(']', open);
  if (close == std::string_view::npos) return std::nullopt;

  const auto idStart = open + kMarker.size();
  std::string text = fmt::format("{}{}", message.substr(0, open), message.substr(close + 1));
  text.erase(0, text.find_first_not_of(" \t"));
  text.erase(text.find_last_not_of(" \t") + 1);
  return Entry{std::string(message.substr(idStart, close - idStart)), std::move(text)};
}

std::optional<std::string> mentionedTraceId(std::string_view message) {
  for (const std::string_view label : {"traceId=", "Error in operation (TID: "}) {
    const auto at = message.find(label);
    if (at == std::string_view::npos) continue;
    const auto id = firstCharacters(message.substr(at + label.size()), kTraceIdLength);
    if (characterCount(id) == kTraceIdLength) return std::string(id);
  }
  return std::nullopt;
}

std::string formatLine(LogLevel level, std::string_view message) {
  auto entry = cutOutMarker(message);
  if (!entry) entry = Entry{mentionedTraceId(message), std::string(message)};
  if (!entry->traceId && level == LogLevel::kTrace) entry->traceId = generateTraceId();

  const std::string time = UtcTime::now().rfc3339_milliseconds();
  if (!entry->traceId) return fmt::format("QMT [{}] {}", time, entry->text);
  return fmt::format("QMT [{}] [TID:{}] {}", time, *entry->traceId, entry->text);
}

// Counts the processes that fork made on the way to this one, so that none hands out its parent's
// trace ids.
std::atomic<unsigned> forks = 0;

unsigned forksSoFar() {
  static const int registered =
      pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); });
  (void)registered;
  return forks.load(std::memory_order_relaxed);
}

// Random bytes for trace ids, drawn from the generator a few hundred at a time: every call of it
// costs as much as a whole batch. They name operations in logs and are no secret.
class TraceIdBytes {
 public:
  std::array<std::uint8_t, 16> next() {
    // A child made without the fork handlers still has a process id of its own.
    if (used_ == bytes_.size() || fork_ != forksSoFar() || owner_ != getpid()) {
      fill_random(bytes_);
      used_ = 0;
      fork_ = forksSoFar();
      owner_ = getpid();
    }
    std::array<std::uint8_t, 16> id{};
    std::copy_n(bytes_.begin() + used_, id.size(), id.begin());
    used_ += id.size();
    return id;
  }

 private:
  std::array<std::uint8_t, 256> bytes_{};
  std::size_t used_ = bytes_.size();
  unsigned fork_ = 0;
  pid_t owner_ = 0;
};

// Formatted when they were written, so that their times are those of the events.
struct HeldLines {
  int depth = 0;
  std::vector<std::pair<LogLevel, std::string>> lines;
};

thread_local HeldLines held;

void deliver(LogLevel level, const std::string& line) {
  const auto callback = hostCallback().get();
  if (!callback) return platform::device()->log(line);
  try {
    (*callback)(level, line);
  } catch (...) {  // NOLINT(bugprone-empty-catch): a log line must never break off a ceremony
  }
}

}  // namespace

LogLevel Logger::threshold() { return staticLogLevel.load(std::memory_order_relaxed); }

void Logger::setThreshold(LogLevel level) {
  staticLogLevel.store(level, std::memory_order_relaxed);
}

LogFunction Logger::callback() {
  const auto callback = hostCallback().get();
  return callback ? *callback : nullptr;
}

void Logger::setCallback(LogFunction callback) {
  hostCallback().set(callback ? std::make_shared<LogFunction>(std::move(callback)) : nullptr);
}

void Logger::write(LogLevel level, std::string_view message) {
  if (!enabled(level)) return;
  std::string line = formatLine(level, message);
  if (held.depth > 0) {
    held.lines.emplace_back(level, std::move(line));
    return;
  }
  deliver(level, line);
}

Logger::Holding::Holding() { ++held.depth; }

Logger::Holding::~Holding() {
  if (--held.depth > 0) return;
  for (const auto& [level, line] : std::exchange(held.lines, {})) deliver(level, line);
}

std::string generateTraceId() {
  thread_local TraceIdBytes bytes;
  return Uuid::version4(bytes.next()).upper_text();
}

std::string formatTraceMessage(const std::optional<std::string>& traceId,
                               std::string_view message) {
  if (!traceId || message.contains(kMarker)) return std::string(message);
  return fmt::format("[TID:{}] {}", *traceId, message);
}

}  // namespace qmt
