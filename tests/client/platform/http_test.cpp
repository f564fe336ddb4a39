/*
 * Sends requests through the platform's HTTP client to servers on the loopback interface, and
 * compares what the caller gets with what the server saw. Each server runs a handler given by the
 * test and records a request before answering it, so a test can also prove that nothing arrived.
 * Handlers run apart from the test's own thread, which is why latches and a mutex order the two
 * sides.
 */
#include <latch>

#include "client/platform/linux/HttpTransfer.h"
#include "tests/client/platform/support.h"
#include "tests/support/services/LoopbackServer.h"

namespace qmt::platform {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::LoopbackServer;
using test::ServedReply;
using test::ServedRequest;
using testing::Contains;
using testing::Pair;

// Answers as it is told to, and keeps what it was sent.
class Server {
 public:
  explicit Server(LoopbackServer::Handler handler = [](const auto&) { return ServedReply{}; })
      : server_([this, handler](const ServedRequest& request) {
          // The lock covers only the recording. A handler may block on a latch, and if it held the
          // lock meanwhile, no other request could be recorded or read.
          std::unique_lock lock(mutex_);
          requests_.push_back(request);
          lock.unlock();
          return handler(request);
        }) {}

  std::string url() const { return server_.url(); }
  std::string port() const { return std::to_string(server_.port()); }
  // Returns a copy made under the lock, because the server may add a request while the test reads.
  std::vector<ServedRequest> requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::vector<ServedRequest> requests_;
  // Declared last, so it is built after the mutex and the list and destroyed before them. Its
  // handler uses both.
  LoopbackServer server_;
};

class Http : public testing::Test {
 protected:
  Result<HttpResponse> send(const HttpRequest& request) {
    return replyTo<Result<HttpResponse>>(device_,
                                         [&](auto reply) { http()->send(request, reply); });
  }

  test::TestDevice device_;
};

TEST_F(Http, CarriesRequestAndResponseUnchanged) {
  Server server([](const ServedRequest& request) {
    return ServedReply{418, request.body, {{"X-Reply", "a: b"}}};
  });
  // The body starts with a zero byte and a byte that is not valid UTF-8, followed by 1 MiB of
  // text: 1,048,578 bytes in all. The s suffix keeps the zero byte from ending the literal.
  HttpRequest request{"POST", server.url() + "/path", {}, "\0\xff"s + std::string(1 << 20, 'x')};
  request.setHeader("Content-Type", "text/plain");
  request.setHeader("Authorization", "Bearer key");
  // Header names match whatever their case, so this replaces the first content type, and two
  // headers are left instead of three.
  request.setHeader("content-type", "application/json");

  const auto response = send(request);
  ASSERT_TRUE(response) << response.error().description;
  EXPECT_EQ(response->status, 418);
  EXPECT_TRUE(response->body == request.body);
  EXPECT_THAT(response->headers, Contains(Pair("X-Reply", "a: b")));

  const ServedRequest seen = server.requests().at(0);
  EXPECT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(seen.path, "/path");
  EXPECT_EQ(seen.headers.at("content-type"), "application/json");
  EXPECT_EQ(seen.headers.at("authorization"), "Bearer key");
}

TEST_F(Http, EveryMethodWorksWithoutABody) {
  Server server;
  for (const char* method : {"POST", "GET", "PUT", "DELETE"}) {
    // Uses the name localhost where other tests use the server's own URL, so plain HTTP has to be
    // accepted for the name too.
    const auto response = send({method, "http://localhost:" + server.port()});
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->body, "");
    EXPECT_EQ(server.requests().back().method, method);
  }
}

TEST_F(Http, DecodesACompressedReply) {
  Server server([](const auto&) {
    const Bytes packed = *from_hex("1f8b0800000000000203abae050043bfa6a302000000");
    return ServedReply{200, std::string(text_of(packed)), {{"Content-Encoding", "gzip"}}};
  });
  // The caller gets the unpacked text, without having to look at the content encoding.
  EXPECT_EQ(send({"GET", server.url()})->body, "{}");
}

TEST_F(Http, RefusesWhatIsUnsafeToSend) {
  Server server;
  const std::string url = server.url();
  // The first hosts only resemble loopback ones: a loopback name or address stands at the front of
  // a longer name, or before the @ as user information. Then come other schemes, a missing scheme
  // and an empty URL. The rest put line breaks, zero bytes or a colon where they could end a line
  // or a field early, and the last has an empty header name.
  const std::vector<HttpRequest> requests{
      {"GET", "http://service.example"},
      {"GET", "http://127.0.0.1.service.example"},
      {"GET", "http://localhost.service.example"},
      {"GET", "http://127.0.0.1@service.example"},
      {"GET", "http://0.0.0.0:" + server.port()},
      {"GET", "file:///etc/hostname"},
      {"GET", "ftp://127.0.0.1"},
      {"GET", "127.0.0.1:" + server.port()},
      {"GET", ""},
      {"GET", url + "/a\r\nX: y"},
      {"GET", url + "/a\0b"s},
      {"GET / HTTP/1.1\r\nX:", url},
      {"GET", url, {{"Name", "a\rb"}}},
      {"GET", url, {{"Name", "a\nInjected: b"}}},
      {"GET", url, {{"Name", "a\0b"s}}},
      {"GET", url, {{"Name\r\nInjected", "b"}}},
      {"GET", url, {{"Name\0"s, "b"}}},
      {"GET", url, {{"Host: elsewhere", "b"}}},
      {"GET", url, {{"", "b"}}},
  };
  for (const HttpRequest& request : requests) {
    SCOPED_TRACE(&request - requests.data());
    const auto response = send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, kHttpRequestRefused);
  }
  // Many of the requests point at this very server, so the refusal must come before anything is
  // sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Http, FollowsARedirectWithinTheOrigin) {
  Server server([](const ServedRequest& request) {
    // The path names the status to answer with: "/301" gives 301 and leads to "/end", which
    // reports the method and body that reached it.
    if (request.path == "/end") return ServedReply{200, request.method + " " + request.body};
    return ServedReply{std::stoi(request.path.substr(1)), "moved", {{"Location", "/end"}}};
  });
  // After 301 and 303 a POST goes on as a GET without its body, hence "GET " with nothing after
  // the space. 307 and 308 keep both method and body.
  for (const auto& [path, arrived] : {std::pair{"/301", "GET "},
                                      {"/303", "GET "},
                                      {"/307", "POST body"},
                                      {"/308", "POST body"}}) {
    EXPECT_EQ(send({"POST", server.url() + path, {{"Authorization", "key"}}, "body"})->body,
              arrived);
    EXPECT_EQ(server.requests().back().headers.at("authorization"), "key");
  }
}

TEST_F(Http, SendsNothingToAnotherOriginAndEndsALoop) {
  Server other;
  Server server([](const ServedRequest& request) {
    // The request's body names the place to redirect to, so one handler serves each case below.
    return ServedReply{307, "", {{"Location", request.body}}};
  });
  for (const std::string& location :
       {other.url(), "http://localhost:" + server.port(), "https://127.0.0.1:" + server.port()}) {
    EXPECT_EQ(send({"POST", server.url(), {}, location})->status, 307);
  }
  EXPECT_TRUE(other.requests().empty());
  // One request for each location. The localhost address leads back to this same server, so
  // following it would have raised the count.
  EXPECT_EQ(server.requests().size(), 3u);

  EXPECT_EQ(send({"POST", server.url(), {}, "/again"})->status, 307);
  // A 307 keeps the body, so "/again" redirects to itself. To the 3 earlier requests this adds the
  // first one and then kMaxRedirects followed ones, after which the caller gets the last 307 as an
  // ordinary response.
  EXPECT_EQ(server.requests().size(), 3u + 1 + HttpTransfer::kMaxRedirects);
}

TEST_F(Http, AResponseThatIsNotWholeIsAnError) {
  // Declared before the server, whose handler waits on it, so that it outlives the server.
  std::latch release(1);
  Server server([&](const ServedRequest& request) {
    if (request.path == "/silent") release.wait();
    if (request.path == "/cut") return ServedReply{.hang_up = true};
    // One byte more than the client accepts.
    return ServedReply{200, std::string(HttpTransfer::kMaxResponseSize + 1, 'x')};
  });
  EXPECT_EQ(send({"GET", server.url() + "/silent", {}, {}, 20ms}).error().code, kHttpTimedOut);
  // Lets the silent handler return once the client has given up. Without it the handler's thread
  // would wait for good.
  release.count_down();
  EXPECT_EQ(send({"GET", server.url() + "/cut"}).error().code, kHttpTransportFailed);
  // The longest possible timeout must not overflow into a deadline that has already passed, which
  // would show here as kHttpTimedOut.
  EXPECT_EQ(
      send({"GET", server.url() + "/huge", {}, {}, std::chrono::milliseconds::max()}).error().code,
      kHttpReplyTooLarge);
  EXPECT_EQ(send({"GET", "http://127.0.0.1:1"}).error().code, kHttpTransportFailed);
}

TEST_F(Http, RequestsDoNotWaitForEachOther) {
  constexpr int kRequests = 4;
  // No handler answers until all four requests have arrived. A client that sent them one after
  // another would wait forever on the first.
  std::latch allArrived(kRequests);
  Server server([&](const ServedRequest& request) {
    allArrived.arrive_and_wait();
    return ServedReply{200, request.body};
  });
  std::array<std::optional<std::string>, kRequests> bodies;
  for (int i = 0; i < kRequests; ++i) {
    // The index is captured by value, so each reply lands in its own slot and the order in which
    // replies come does not matter.
    http()->send({"POST", server.url(), {}, std::to_string(i)},
                 [&, i](const Result<HttpResponse>& response) { bodies[i] = response->body; });
  }
  device_.settle();
  EXPECT_THAT(bodies, testing::ElementsAre("0", "1", "2", "3"));
}

}  // namespace
}  // namespace qmt::platform
