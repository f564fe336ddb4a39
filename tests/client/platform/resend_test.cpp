// What becomes of a request whose kept connection ends without a reply.
#include <thread>

#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/platform/linux/HttpSockets.h"
#include "tests/client/platform/support.h"

namespace qmt::platform {
namespace {

// readRequest stops at this character, so it must occur nowhere earlier in the request.
constexpr std::string_view kRequestBody = "$";

sockaddr_in localAddressOf(int socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
  return address;
}

// False when the connection ends first.
bool readRequest(int socket) {
  for (char c = 0; recv(socket, &c, 1, 0) == 1;) {
    if (c == kRequestBody.back()) return true;
  }
  return false;
}

// MSG_NOSIGNAL turns a write to a connection that has ended into an error; without it, SIGPIPE
// would end the test program.
void transmit(int socket, std::string_view text) {
  EXPECT_EQ(send(socket, text.data(), text.size(), MSG_NOSIGNAL), std::ssize(text));
}

void awaitHangUp(int socket) {
  pollfd entry{.fd = socket, .events = POLLRDHUP};
  poll(&entry, 1, -1);
}

class Resend : public testing::Test {
 protected:
  Resend() {
    // The port stays 0, so the kernel picks a free one, which localAddressOf reads back.
    const sockaddr_in any{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    EXPECT_EQ(listen(listener_, 4), 0);
  }
  ~Resend() override { close(listener_); }

  const int listener_ = socket(AF_INET, SOCK_STREAM, 0);
};

TEST_F(Resend, ARequestThatTheServerHasReadIsNotSentAgain) {
  int requests = 0;
  std::jthread server([&] {
    for (int peer = 0; (peer = accept(listener_, nullptr, nullptr)) >= 0; close(peer)) {
      // The second request is read and counted, then its connection closes without a reply. Sent
      // again, it would be counted as the third and answered, so the second post would succeed and
      // the total would be 4.
      while (readRequest(peer) && ++requests != 2) {
        transmit(peer, "HTTP/1.1 204 No Content\r\n\r\n");
      }
    }
  });
  {
    // The device must go before the join: while it keeps its connection open, the server waits in
    // recv, and shutting down the listener wakes just accept.
    test::TestDevice device;
    const auto url = fmt::format("http://127.0.0.1:{}", ntohs(localAddressOf(listener_).sin_port));
    const auto post = [&] {
      return replyTo<Result<HttpResponse>>(device, [&](auto reply) {
        http()->send({"POST", url, {}, std::string(kRequestBody)}, reply);
      });
    };
    EXPECT_TRUE(post());
    EXPECT_FALSE(post());
    EXPECT_TRUE(post());
  }
  shutdown(listener_, SHUT_RDWR);
  server.join();
  EXPECT_EQ(requests, 3);
}

TEST_F(Resend, ARequestThatMetAClosedConnectionIsKnownToHaveMissedTheServer) {
  // The first is how a server closes that goes on discarding what still comes.
  for (const bool knownBeforeSending : {true, false}) {
    HttpSockets sockets;
    curl_sockaddr kind{.family = AF_INET, .socktype = SOCK_STREAM};
    const int client = HttpSockets::onOpen(&sockets, CURLSOCKTYPE_IPCXN, &kind);
    const sockaddr_in server = localAddressOf(listener_);
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    const int peer = accept(listener_, nullptr, nullptr);

    if (knownBeforeSending) {
      // Half a close: the client learns of the end while the peer can still read, so the request
      // arrives and nonetheless counts as missed.
      shutdown(peer, SHUT_WR);
      awaitHangUp(client);
    }
    // Watching begins after the hang-up in one case and before it in the other.
    const auto delivery = sockets.watch(ntohs(localAddressOf(client).sin_port));
    if (!knownBeforeSending) close(peer);
    transmit(client, kRequestBody);
    if (knownBeforeSending) {
      EXPECT_TRUE(readRequest(peer));
      close(peer);
    }
    awaitHangUp(client);

    HttpSockets::onClose(&sockets, client);
    EXPECT_TRUE(delivery->missedServer) << knownBeforeSending;
  }
}

}  // namespace
}  // namespace qmt::platform
