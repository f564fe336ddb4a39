#include "client/platform/linux/HttpSockets.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qmt::platform {
namespace {

// Both address families keep the port in the same place.
int localPortOf(int socket) {
  sockaddr_in6 address{};
  socklen_t size = sizeof address;
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin6_port);
}

bool peerHasHungUp(int socket) {
  pollfd entry{.fd = socket, .events = POLLRDHUP};
  return poll(&entry, 1, 0) == 1;
}

std::optional<std::uint64_t> bytesAcknowledged(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  return info.tcpi_bytes_acked;
}

}  // namespace

curl_socket_t HttpSockets::onOpen(void* self, curlsocktype, curl_sockaddr* address) noexcept {
  // A program that the host starts must not inherit the connection.
  const int opened = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (opened != CURL_SOCKET_BAD) static_cast<HttpSockets*>(self)->open_[opened] = {};
  return opened;
}

int HttpSockets::onClose(void* self, curl_socket_t socket) noexcept {
  if (const auto entry = static_cast<HttpSockets*>(self)->open_.extract(socket)) {
    // A server that closes after it has read a request acknowledges the request in doing so.
    const auto& [delivery, before] = entry.mapped();
    if (before && bytesAcknowledged(socket) == before) delivery->missedServer = true;
  }
  return close(socket);
}

std::shared_ptr<const HttpSockets::Delivery> HttpSockets::watch(int localPort) {
  auto delivery = std::make_shared<Delivery>();
  for (auto& [socket, request] : open_) {
    if (localPortOf(socket) != localPort) continue;
    delivery->missedServer = peerHasHungUp(socket);
    request = {delivery, bytesAcknowledged(socket)};
    break;
  }
  return delivery;
}

}  // namespace qmt::platform
