#include "tests/support/example/ExampleHost.h"

#include <array>
#include <csignal>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qmt::test {

// A socket and not pipes, since writing to a dead process then fails without a signal.
ExampleHost::ExampleHost(std::vector<std::string> arguments, const std::filesystem::path& log,
                         std::vector<std::string> environment) {
  std::array<int, 2> ends{};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    throw std::system_error(errno, std::generic_category(), "socketpair");
  }
  channel_.reset(fdopen(ends[0], "r"));

  arguments.insert(arguments.begin(), QMT_EXAMPLE_PROGRAM);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  for (char** inherited = environ; *inherited != nullptr; ++inherited) envp.push_back(*inherited);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // A group of its own, whose one tie outside is this process: a test that stops it with SIGSTOP
  // must not have the kernel hang it up, as it does to a stopped group that loses its last parent
  // outside, when a stray process of the test runner's group ends.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int failure = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (failure != 0) throw std::system_error(failure, std::generic_category(), arguments[0]);
}

ExampleHost::~ExampleHost() {
  if (pid_ != 0) finish();
}

void ExampleHost::send(const std::string& command) {
  const std::string line = command + '\n';
  if (::send(fileno(channel_.get()), line.data(), line.size(), MSG_NOSIGNAL) < 0) {
    throw std::runtime_error("qmt-example has ended before '" + command + "'");
  }
}

Json ExampleHost::run(const std::string& command) {
  send(command);
  return answerTo(command);
}

Json ExampleHost::answerTo(const std::string& command) {
  std::string line;
  for (int next = 0; (next = std::fgetc(channel_.get())) != '\n';) {
    if (next == EOF) {
      // How it ended tells a crash from an exit.
      const int status = finish();
      throw std::runtime_error("qmt-example has ended during '" + command + "', " +
                               (endingSignal_ != 0 ? "by signal " + std::to_string(endingSignal_)
                                                   : "with status " + std::to_string(status)));
    }
    line += static_cast<char>(next);
  }
  return Json::parse(line);
}

Json ExampleHost::resultOf(const std::string& command) {
  const Json line = run(command);
  if (!line.at("error").is_null()) {
    throw std::runtime_error("'" + command + "' failed: " + line.at("error").dump());
  }
  return line.at("result");
}

int ExampleHost::finish() {
  // Once it has been waited for, its pid may be another process's, or none: 0 is the group's.
  if (pid_ == 0) return exitCode_;
  shutdown(fileno(channel_.get()), SHUT_WR);
  int status = 0;
  waitpid(std::exchange(pid_, 0), &status, 0);
  if (WIFSIGNALED(status)) endingSignal_ = WTERMSIG(status);
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exitCode_;
}

void ExampleHost::kill() {
  if (pid_ != 0) ::kill(pid_, SIGKILL);
  finish();
}

}  // namespace qmt::test
