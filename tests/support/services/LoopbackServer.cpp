#include "tests/support/services/LoopbackServer.h"

#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "base/text.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The system's cpp-httplib is not instrumented, so ThreadSanitizer sees its worker threads share
// memory but not the locks with which they hand it over. The suppression covers every report with
// a frame of that library, so the stand-ins' handlers guard their own state with locks.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
#endif
#endif

namespace qmt::test {
namespace {

constexpr const char* kAddress = "127.0.0.1";
constexpr unsigned kSpareWorkers = 8;

void serve(const LoopbackServer::Handler& handler, const httplib::Request& request,
           httplib::Response& response) {
  ServedRequest served{request.method, request.path, {}, request.body};
  for (const auto& [name, value] : request.headers) served.headers[ascii_lower(name)] = value;
  ServedReply reply = handler(served);

  response.status = reply.status;
  auto type = reply.headers.extract("Content-Type");
  const std::string content_type = type ? type.mapped() : "application/json";
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (reply.hang_up) {
    response.set_content_provider(
        1, content_type, [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  } else {
    response.set_content(reply.body, content_type);
  }
}

// Ends every connection that was accepted on `port`. The server would otherwise sit out the
// keep-alive time of each before it stops.
void hang_up_on_clients(int port) {
  constexpr int kDescriptors = 1024;
  for (int descriptor = 0; descriptor < kDescriptors; ++descriptor) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
      shutdown(descriptor, SHUT_RDWR);
    }
  }
}

}  // namespace

struct LoopbackServer::State {
  httplib::Server server;
  int port = 0;
  std::thread listener;
};

LoopbackServer::LoopbackServer(Handler handler) : state_(std::make_unique<State>()) {
  httplib::Server& server = state_->server;
  const auto route = std::bind_front(serve, std::move(handler));
  server.Get(".*", route).Post(".*", route).Put(".*", route).Delete(".*", route);
  server.set_tcp_nodelay(true).set_keep_alive_max_count(SIZE_MAX);
  server.set_socket_options([](socket_t) {});  // the default would let two servers share a port
  // A kept-alive connection holds a worker until its client has been idle for seconds, and a
  // client that finds no worker free waits. The benchmark keeps a process a core busy at once, and
  // cpp-httplib's default is a worker fewer than the cores, so one process would wait until another
  // was done.
  server.new_task_queue = [] {
    return new httplib::ThreadPool(std::thread::hardware_concurrency() + kSpareWorkers);
  };

  state_->port = server.bind_to_any_port(kAddress);
  if (state_->port <= 0) throw std::runtime_error("no free loopback port");
  state_->listener = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
  state_->server.stop();
  hang_up_on_clients(state_->port);
  state_->listener.join();
}

std::string LoopbackServer::url() const { return fmt::format("http://{}:{}", kAddress, port()); }

int LoopbackServer::port() const { return state_->port; }

}  // namespace qmt::test
