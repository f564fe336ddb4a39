#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qmt/platform/Result.h>

namespace qmt::platform {

inline constexpr std::string_view kHttpErrorDomain = "qmt.platform.http";
inline constexpr int kHttpRequestRefused = 1;  // nothing was sent
inline constexpr int kHttpTimedOut = 2;
inline constexpr int kHttpUntrustedServer = 3;
inline constexpr int kHttpReplyTooLarge = 4;
inline constexpr int kHttpTransportFailed = 5;

// Names and values, in order.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct QMT_API HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{0};  // for the whole exchange; zero means the default

  // Replaces the field of that name, whatever its letter case, or adds it at the end.
  void setHeader(std::string name, std::string value);
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::optional<std::string> body;  // absent when none was delivered; zero bytes are a body
};

class QMT_API HttpClient {
 public:
  // Runs once, off the main queue and never inside `send`. Any status is a response; an error
  // means that none came.
  using Reply = std::function<void(Result<HttpResponse>)>;

  virtual ~HttpClient() = default;

  // Checks the server's certificate. Refuses anything but HTTPS, or plain HTTP to this machine,
  // and a header with CR, LF or NUL. Follows a redirect only within the request's origin; any
  // other is itself the response. A request that may have reached the server is not sent again.
  virtual void send(HttpRequest request, Reply reply) = 0;
};

// The standard reason for a status: "Not Found".
QMT_API std::string_view reasonPhrase(int status);

}  // namespace qmt::platform
