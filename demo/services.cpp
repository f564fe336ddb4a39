// Runs the stand-in relying party and two-party service on loopback until it is stopped, for a
// host program of one's own: the file that it is given holds a configuration that points at them
// while they listen, and is removed when they stop; a second run refuses a file that a running one
// holds. They hold the development key of the build folder that built this program, and their users
// in memory alone.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qmt/json.h>

#include "base/uuid.h"
#include "tests/support/services/LoopbackServer.h"
#include "tests/support/services/RelyingPartyService.h"
#include "tests/support/services/TwoPartyService.h"

namespace {

namespace fs = std::filesystem;

std::string why(const std::string& what) { return what + ": " + std::strerror(errno); }

// The configuration file of this run, whole from the moment it appears. The run holds a lock on it
// for as long as it lives, so that a second run on the same name can tell that it is taken, and
// removes it only while the name is still its own.
class ConfigurationFile {
 public:
  ConfigurationFile(fs::path file, const std::string& text) : file_(std::move(file)) {
    const fs::path folder = fs::absolute(file_).parent_path();
    if (!fs::is_directory(folder)) {
      throw std::runtime_error("the folder " + folder.string() + " for " + file_.string() +
                               " does not exist");
    }
    // Written under a name of this process, and linked to the name the host waits for only once
    // it is whole. The link fails where the name is taken, where a rename would replace it.
    const fs::path partial = file_.string() + ".partial-" + std::to_string(getpid());
    descriptor_ = open(partial.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor_ < 0) throw std::runtime_error(why("cannot write " + partial.string()));
    const bool written =
        flock(descriptor_, LOCK_EX | LOCK_NB) == 0 &&
        write(descriptor_, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        fsync(descriptor_) == 0;
    if (written && link(partial.c_str(), file_.c_str()) != 0 && errno == EEXIST)
      claimLeftOver(partial);
    const int error = errno;
    std::error_code ignored;
    fs::remove(partial, ignored);
    if (!written || !ownsName()) {
      close(descriptor_);
      errno = error;
      throw std::runtime_error(why("cannot write " + file_.string()));
    }
  }

  ~ConfigurationFile() {
    // A host that found the file would talk to ports that have closed with this process.
    if (ownsName()) unlink(file_.c_str());
    close(descriptor_);
  }

  ConfigurationFile(const ConfigurationFile&) = delete;
  ConfigurationFile& operator=(const ConfigurationFile&) = delete;

 private:
  // A file that no run holds was left by one that was killed outright, and is replaced. Its lock is
  // held across the replacement, so that of two runs that find it at once, one alone replaces it
  // and the other finds it held.
  void claimLeftOver(const fs::path& partial) {
    const int other = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    // Locked only once another run had replaced it, it is that run's.
    const bool held =
        other >= 0 &&
        ((flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || !names(other));
    if (!held) rename(partial.c_str(), file_.c_str());
    const int error = errno;
    if (other >= 0) close(other);
    if (held) {
      close(descriptor_);
      std::error_code ignored;
      fs::remove(partial, ignored);
      throw std::runtime_error(
          file_.string() +
          " belongs to another run of the stand-in services, which is still running; "
          "stop that one or name another file");
    }
    errno = error;
  }

  // Whether the file's name is still that of the open file.
  bool names(int descriptor) const {
    struct stat named{}, open{};
    return stat(file_.c_str(), &named) == 0 && fstat(descriptor, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
  }
  bool ownsName() const { return names(descriptor_); }

  const fs::path file_;
  int descriptor_ = -1;
};

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 2) {
    std::cerr << "usage: qmt-services CONFIG_FILE\n";
    return 2;
  }
  // Blocked before the servers start their threads, so that only the wait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  qmt::test::TwoPartyService twoParty;
  const qmt::test::LoopbackServer twoPartyServer(
      std::bind_front(&qmt::test::TwoPartyService::serve, &twoParty));
  const qmt::test::RelyingPartyService relyingParty;
  const qmt::Json configuration{
      {"application_id", qmt::Uuid::random().text()}, {"host_url", twoPartyServer.url()},
      {"authentication_host", relyingParty.url()},    {"passkey_rp_id", relyingParty.origin()},
      {"defer_registration_finish", false},           {"defer_authentication_finish", false}};
  const ConfigurationFile file(argv[1], configuration.dump(2) + '\n');
  std::cout << "The stand-in services are listening; " << argv[1]
            << " points at them. Stop with Ctrl-C." << std::endl;

  int received = 0;
  sigwait(&stop, &received);
  return 0;
} catch (const std::exception& error) {
  std::cerr << "qmt-services: " << error.what() << '\n';
  return 1;
}
