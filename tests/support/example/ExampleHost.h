#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include <qmt/json.h>

#include "base/handle.h"

namespace qmt::test {

// A running qmt-example: the installed form of the library, in a process of its own.
class ExampleHost {
 public:
  // Its standard error is added to the file `log`. `environment` holds "NAME=value" texts that it
  // gets beside this process's environment.
  ExampleHost(std::vector<std::string> arguments, const std::filesystem::path& log,
              std::vector<std::string> environment = {});
  ExampleHost(const ExampleHost&) = delete;
  ExampleHost& operator=(const ExampleHost&) = delete;
  ~ExampleHost();

  // Sends one command and returns its line. Throws when the process has gone.
  Json run(const std::string& command);
  // The same, but returns the result alone, and throws when there is an error.
  Json resultOf(const std::string& command);
  // Sends a command without waiting for its line.
  void send(const std::string& command);
  // Waits for the line of a command that was sent. Throws when the process has gone.
  Json answerTo(const std::string& command);

  // Ends its input, waits for it and returns its exit code; -1 when a signal ended it. Once it has
  // ended, gives the same code again.
  int finish();
  // The signal that ended it, once finish has seen it end; 0 when it exited or is still running.
  int endingSignal() const { return endingSignal_; }
  // Ends it as a crash would.
  void kill();

  pid_t pid() const { return pid_; }

 private:
  Handle<std::FILE, std::fclose> channel_;  // its standard input and output
  pid_t pid_ = 0;
  int endingSignal_ = 0;
  int exitCode_ = 0;
};

}  // namespace qmt::test
