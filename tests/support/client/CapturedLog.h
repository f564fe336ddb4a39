#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qmt/LogLevel.h>

namespace qmt::test {

// Takes the client layer's log for as long as it lives, from any thread. Configuring a client moves
// the threshold to that configuration's level, so give it the level that the test needs.
class CapturedLog {
 public:
  struct Entry {
    LogLevel level;
    std::string line;     // as the host gets it
    std::string traceId;  // empty in the short form
    std::string message;  // without time and trace id
  };

  explicit CapturedLog(LogLevel threshold = LogLevel::kTrace);
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  ~CapturedLog();

  std::vector<Entry> entries() const;
  std::vector<std::string> messages() const;
  std::vector<std::string> messages(LogLevel level) const;
  // Whether any line holds the text.
  bool contains(std::string_view text) const;
  void clear();

 private:
  struct Store;

  std::shared_ptr<Store> store_;
  LogLevel previousThreshold_;
  LogFunction previousCallback_;
};

}  // namespace qmt::test
