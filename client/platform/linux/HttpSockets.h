#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include <curl/curl.h>

namespace qmt::platform {

// Opens and closes the sockets of one multi handle, which it must outlive, and so can tell what
// became of a request whose connection ended without a reply.
class HttpSockets {
 public:
  struct Delivery {
    bool missedServer = false;  // known only once the connection is closed
  };

  // For libcurl, with this object as their data.
  static curl_socket_t onOpen(void* self, curlsocktype, curl_sockaddr* address) noexcept;
  static int onClose(void* self, curl_socket_t socket) noexcept;

  // Follows the request that is about to leave from this port.
  std::shared_ptr<const Delivery> watch(int localPort);

 private:
  struct LastRequest {
    std::shared_ptr<Delivery> delivery;
    std::optional<std::uint64_t> acknowledgedBefore;
  };

  std::map<curl_socket_t, LastRequest> open_;
};

}  // namespace qmt::platform
