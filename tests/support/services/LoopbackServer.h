#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qmt::test {

struct ServedRequest {
  std::string method;
  std::string path;                            // with its leading slash
  std::map<std::string, std::string> headers;  // by lower-case name
  std::string body;
};

struct ServedReply {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;  // Content-Type is application/json unless set here
  bool hang_up = false;                        // closes the connection instead of sending the body
};

// A real HTTP server on a free loopback port, for as long as the object lives.
class LoopbackServer {
 public:
  // Runs on the server's threads, several at once. An exception becomes status 500.
  using Handler = std::function<ServedReply(const ServedRequest&)>;

  explicit LoopbackServer(Handler handler);
  // Waits for handlers that are still running.
  ~LoopbackServer();

  // "http://127.0.0.1:port", without a final slash.
  std::string url() const;
  int port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qmt::test
