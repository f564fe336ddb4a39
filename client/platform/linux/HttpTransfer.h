#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include <qmt/platform/Http.h>

#include "base/fallible.h"
#include "base/handle.h"
#include "client/platform/linux/HttpSockets.h"

namespace qmt::platform {

Error httpError(int code, std::string description);

// One request as a libcurl handle, and the response that it gathers.
class HttpTransfer {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{60};
  // For headers and body together. The services' replies are a few kilobytes long.
  static constexpr std::size_t kMaxResponseSize = std::size_t{2} << 20;
  static constexpr int kMaxRedirects = 5;

  // Fails for a request that must not be sent. An empty `authorities` means the system's.
  static Fallible<std::unique_ptr<HttpTransfer>> create(HttpRequest request,
                                                        const std::string& authorities,
                                                        HttpSockets& sockets);

  CURL* handle() const { return handle_.get(); }

  // Takes libcurl's verdict, once the handle has left its multi handle. No outcome means that the
  // handle now holds a redirected request and is to run again.
  std::optional<Result<HttpResponse>> finish(CURLcode verdict);

 private:
  HttpTransfer(HttpRequest request, HttpSockets& sockets);

  static int onSending(void* self, char*, char*, int, int localPort) noexcept;
  static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* self) noexcept;
  static std::size_t onBody(char* data, std::size_t, std::size_t size, void* self) noexcept;

  template <class Value>
  void set(CURLoption option, Value value);
  Fallible<> setUrl();
  Fallible<> setHeaders();
  void setTrust(const std::string& authorities);
  void setConnection();
  void setExchange();
  bool followRedirect();
  bool makeRoom(std::size_t size);

  HttpRequest request_;
  HttpSockets& sockets_;
  std::string origin_;
  std::chrono::steady_clock::time_point deadline_;
  int redirects_ = 0;
  bool configured_ = true;

  std::shared_ptr<const HttpSockets::Delivery> delivery_;  // null until the request goes out
  HttpResponse response_;
  std::size_t received_ = 0;
  std::array<char, CURL_ERROR_SIZE> errorText_{};

  Handle<curl_slist, curl_slist_free_all> headers_;
  Handle<CURL, curl_easy_cleanup> handle_;
};

}  // namespace qmt::platform
