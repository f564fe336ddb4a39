// Runs the stand-in relying party and two-party service on loopback until it is stopped, for a
// host program of one's own: the file that it is given holds a configuration that points at them
// while they listen, and is removed when they stop. They hold the development key of the build
// folder that built this program, and their users in memory alone.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include <qmt/json.h>

#include "base/uuid.h"
#include "tests/support/services/LoopbackServer.h"
#include "tests/support/services/RelyingPartyService.h"
#include "tests/support/services/TwoPartyService.h"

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
  // Whole or not at all, so that a host that waits for the file never reads half of it.
  const std::filesystem::path file = argv[1];
  const std::filesystem::path partial = file.string() + ".partial";
  std::ofstream(partial) << configuration.dump(2) << '\n';
  std::filesystem::rename(partial, file);
  std::cout << "The stand-in services are listening; " << file.string()
            << " points at them. Stop with Ctrl-C." << std::endl;

  int received = 0;
  sigwait(&stop, &received);
  // Its ports close with this process, and a host that found the file would talk to nothing.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return 0;
} catch (const std::exception& error) {
  std::cerr << "qmt-services: " << error.what() << '\n';
  return 1;
}
