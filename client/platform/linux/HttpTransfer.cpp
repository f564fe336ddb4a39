#include "client/platform/linux/HttpTransfer.h"

#include <algorithm>

#include <arpa/inet.h>

#include "base/text.h"

namespace qmt::platform {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Keeps the arithmetic on deadlines, ours and libcurl's, from overflowing.
constexpr milliseconds kMaxTimeout = 24h;

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;

  std::string text() const { return fmt::format("{}://{}:{}", scheme, host, port); }

  bool isLoopback() const {
    if (host == "localhost" || host == "[::1]") return true;
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 &&
           ntohl(address.s_addr) >> IN_CLASSA_NSHIFT == IN_LOOPBACKNET;
  }
};

// Read by libcurl's own parser, so that the host we judge is the host it connects to.
std::optional<Origin> originOf(const std::string& text) {
  const Handle<CURLU, curl_url_cleanup> url(curl_url());
  if (!url || text.contains('\0')) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto part = [&](CURLUPart which) {
    char* value = nullptr;
    curl_url_get(url.get(), which, &value, CURLU_DEFAULT_PORT);
    const Handle<char, curl_free> owner(value);
    return ascii_lower(value != nullptr ? value : "");
  };
  return Origin{part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_PORT)};
}

bool isToken(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return c > ' ' && c <= '~' && !R"("(),/:;<=>?@[\]{})"sv.contains(c);
  });
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  text.remove_prefix(std::min(text.find_first_not_of(kBlank), text.size()));
  return text.substr(0, text.find_last_not_of(kBlank) + 1);
}

int errorCodeOf(CURLcode verdict) {
  if (verdict == CURLE_OPERATION_TIMEDOUT) return kHttpTimedOut;
  return verdict == CURLE_PEER_FAILED_VERIFICATION ? kHttpUntrustedServer : kHttpTransportFailed;
}

}  // namespace

Error httpError(int code, std::string description) {
  return {std::string(kHttpErrorDomain), code, std::move(description)};
}

HttpTransfer::HttpTransfer(HttpRequest request, HttpSockets& sockets)
    : request_(std::move(request)), sockets_(sockets), handle_(curl_easy_init()) {
  const milliseconds timeout = request_.timeout > 0ms ? request_.timeout : kDefaultTimeout;
  deadline_ = steady_clock::now() + std::min(timeout, kMaxTimeout);
}

template <class Value>
void HttpTransfer::set(CURLoption option, Value value) {
  if (curl_easy_setopt(handle(), option, value) != CURLE_OK) configured_ = false;
}

Fallible<std::unique_ptr<HttpTransfer>> HttpTransfer::create(HttpRequest request,
                                                             const std::string& authorities,
                                                             HttpSockets& sockets) {
  if (!isToken(request.method)) return fail("The request's method is not valid.");
  std::unique_ptr<HttpTransfer> transfer(new HttpTransfer(std::move(request), sockets));
  QMT_TRY(transfer->setUrl());
  QMT_TRY(transfer->setHeaders());
  transfer->setTrust(authorities);
  transfer->setConnection();
  transfer->setExchange();
  if (!transfer->configured_) return fail("The request could not be set up.");
  return transfer;
}

Fallible<> HttpTransfer::setUrl() {
  const auto origin = originOf(request_.url);
  if (!origin) return fail("The URL is not valid.");
  if (origin->scheme != "https" && !(origin->scheme == "http" && origin->isLoopback())) {
    return fail("A secure connection is required: the URL must use HTTPS.");
  }
  // A proxy named in the environment would carry plain HTTP off this machine.
  if (origin->isLoopback()) set(CURLOPT_PROXY, "");
  set(CURLOPT_URL, request_.url.c_str());
  origin_ = origin->text();
  return {};
}

Fallible<> HttpTransfer::setHeaders() {
  // The empty field stops libcurl from asking leave before it sends a long body.
  std::vector<std::string> lines{"Expect:"};
  for (const auto& [name, value] : request_.headers) {
    if (!isToken(name) || value.find_first_of("\r\n\0"sv) != std::string::npos) {
      return fail("The header field {} is not valid.", debug_quoted(name));
    }
    // To libcurl "Name:" removes a field, and "Name;" sends it empty.
    lines.push_back(trimmed(value).empty() ? name + ";" : fmt::format("{}: {}", name, value));
  }
  for (const std::string& line : lines) {
    curl_slist* list = curl_slist_append(headers_.get(), line.c_str());
    if (list == nullptr) configured_ = false;
    if (!headers_) headers_.reset(list);
  }
  set(CURLOPT_HTTPHEADER, headers_.get());
  // Asks for no compression, and undoes any that comes all the same.
  set(CURLOPT_ACCEPT_ENCODING, "identity");
  return {};
}

void HttpTransfer::setTrust(const std::string& authorities) {
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2});
  if (!authorities.empty()) set(CURLOPT_CAINFO, authorities.c_str());

  // Given a folder of certificates beside the file, libcurl reads the file for every connection.
  char* file = nullptr;
  curl_easy_getinfo(handle(), CURLINFO_CAINFO, &file);
  if (file != nullptr || !authorities.empty()) curl_easy_setopt(handle(), CURLOPT_CAPATH, nullptr);
}

void HttpTransfer::setConnection() {
  // One request at a time on a connection, so that the socket can tell what became of it.
  set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
  set(CURLOPT_OPENSOCKETFUNCTION, &HttpSockets::onOpen);
  set(CURLOPT_OPENSOCKETDATA, &sockets_);
  set(CURLOPT_CLOSESOCKETFUNCTION, &HttpSockets::onClose);
  set(CURLOPT_CLOSESOCKETDATA, &sockets_);
  set(CURLOPT_PREREQFUNCTION, &onSending);
  set(CURLOPT_PREREQDATA, this);

  set(CURLOPT_NOSIGNAL, 1L);
  // Else libcurl sits out a name lookup that has timed out, and every other request with it.
  set(CURLOPT_QUICK_EXIT, 1L);
}

void HttpTransfer::setExchange() {
  delivery_ = nullptr;
  response_ = {.body = std::string()};
  received_ = 0;

  if (request_.body || request_.method == "POST" || request_.method == "PUT") {
    if (!request_.body) request_.body.emplace();
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->size()));
    set(CURLOPT_POSTFIELDS, request_.body->data());
  } else {
    set(request_.method == "HEAD" ? CURLOPT_NOBODY : CURLOPT_HTTPGET, 1L);
  }
  set(CURLOPT_CUSTOMREQUEST, request_.method.c_str());

  // To libcurl a time-out of zero means none.
  const auto left = std::chrono::ceil<milliseconds>(deadline_ - steady_clock::now());
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(left, 1ms).count()));

  set(CURLOPT_HEADERFUNCTION, &onHeader);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_ERRORBUFFER, errorText_.data());
}

bool HttpTransfer::makeRoom(std::size_t size) {
  received_ += size;
  return received_ <= kMaxResponseSize;
}

// When a kept connection ends without a reply, libcurl sends the request again on a new one. That
// is right if the server had dropped the connection as idle, and wrong if it may have acted.
int HttpTransfer::onSending(void* self, char*, char*, int, int localPort) noexcept {
  auto& transfer = *static_cast<HttpTransfer*>(self);
  if (transfer.delivery_ && !transfer.delivery_->missedServer) return CURL_PREREQFUNC_ABORT;
  transfer.delivery_ = transfer.sockets_.watch(localPort);
  return CURL_PREREQFUNC_OK;
}

std::size_t HttpTransfer::onHeader(char* data, std::size_t, std::size_t size, void* self) noexcept {
  auto& transfer = *static_cast<HttpTransfer*>(self);
  HttpHeaders& headers = transfer.response_.headers;
  if (!transfer.makeRoom(size + sizeof(HttpHeaders::value_type))) return 0;

  const std::string_view line(data, size);
  if (line.starts_with("HTTP/")) {
    headers.clear();  // those of an interim response, or a proxy's
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  }
  return size;
}

std::size_t HttpTransfer::onBody(char* data, std::size_t, std::size_t size, void* self) noexcept {
  auto& transfer = *static_cast<HttpTransfer*>(self);
  if (!transfer.makeRoom(size)) return 0;
  transfer.response_.body->append(data, size);
  return size;
}

// libcurl, left to itself, withholds only the credentials that it knows of. The body and the
// host's own header fields can hold some too, so nothing at all goes to another origin.
bool HttpTransfer::followRedirect() {
  const int status = response_.status;
  const bool repeats = status == 307 || status == 308;
  if ((!repeats && (status < 301 || status > 303)) || redirects_ == kMaxRedirects) return false;

  char* location = nullptr;
  curl_easy_getinfo(handle(), CURLINFO_REDIRECT_URL, &location);
  if (location == nullptr) return false;
  const auto target = originOf(location);
  if (!target || target->text() != origin_) return false;

  ++redirects_;
  request_.url = location;
  if (status == 303 || (!repeats && request_.method == "POST")) {
    request_.method = "GET";
    request_.body.reset();
  }
  set(CURLOPT_URL, request_.url.c_str());
  setExchange();
  return true;
}

std::optional<Result<HttpResponse>> HttpTransfer::finish(CURLcode verdict) {
  if (received_ > kMaxResponseSize) return httpError(kHttpReplyTooLarge, "The reply is too large.");
  if (verdict == CURLE_ABORTED_BY_CALLBACK) {
    return httpError(kHttpTransportFailed, "The connection ended before a reply came.");
  }
  if (verdict != CURLE_OK) {
    const char* text = errorText_[0] != '\0' ? errorText_.data() : curl_easy_strerror(verdict);
    return httpError(errorCodeOf(verdict), lossy_utf8(text));
  }
  long status = 0;
  curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &status);
  response_.status = static_cast<int>(status);
  if (followRedirect()) return std::nullopt;
  return std::move(response_);
}

}  // namespace qmt::platform
