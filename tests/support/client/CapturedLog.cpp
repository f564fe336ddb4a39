/*
 * Diverts the Logger into a list for the life of one object, then puts back the earlier threshold
 * and callback. Each line is stored under a mutex together with what split finds in it, and the
 * readers work on a copy taken under that same mutex. Captures that overlap must end in reverse
 * order, since each restores what it found.
 */
#include "tests/support/client/CapturedLog.h"

#include <algorithm>
#include <mutex>

#include "client/foundation/Logger.h"

namespace qmt::test {
namespace {

// Drops the text up to the first "] ", then looks for a trace id: "[t] [TID:ab] done" gives "ab"
// and "done". Without a complete marker the id stays empty and the whole rest is the message.
CapturedLog::Entry split(LogLevel level, const std::string& line) {
  constexpr std::string_view kMarker = "[TID:";
  const std::string rest = line.substr(line.find("] ") + 2);
  if (!rest.starts_with(kMarker)) return {level, line, "", rest};
  const auto close = rest.find("] ");
  if (close == std::string::npos) return {level, line, "", rest};
  return {level, line, rest.substr(kMarker.size(), close - kMarker.size()), rest.substr(close + 2)};
}

}  // namespace

struct CapturedLog::Store {
  std::mutex mutex;
  std::vector<Entry> entries;
};

CapturedLog::CapturedLog(LogLevel threshold)
    : store_(std::make_shared<Store>()),
      previousThreshold_(Logger::threshold()),
      previousCallback_(Logger::callback()) {
  Logger::setThreshold(threshold);
  // The callback shares ownership of the store, so a call still running when the capture ends has
  // somewhere to write.
  Logger::setCallback([store = store_](LogLevel level, const std::string& line) {
    const std::scoped_lock lock(store->mutex);
    store->entries.push_back(split(level, line));
  });
}

CapturedLog::~CapturedLog() {
  Logger::setThreshold(previousThreshold_);
  Logger::setCallback(previousCallback_);
}

std::vector<CapturedLog::Entry> CapturedLog::entries() const {
  const std::scoped_lock lock(store_->mutex);
  return store_->entries;
}

std::vector<std::string> CapturedLog::messages() const {
  std::vector<std::string> texts;
  for (const Entry& entry : entries()) texts.push_back(entry.message);
  return texts;
}

std::vector<std::string> CapturedLog::messages(LogLevel level) const {
  std::vector<std::string> texts;
  for (const Entry& entry : entries()) {
    if (entry.level == level) texts.push_back(entry.message);
  }
  return texts;
}

bool CapturedLog::contains(std::string_view text) const {
  return std::ranges::any_of(entries(),
                             [&](const Entry& entry) { return entry.line.contains(text); });
}

void CapturedLog::clear() {
  const std::scoped_lock lock(store_->mutex);
  store_->entries.clear();
}

}  // namespace qmt::test
