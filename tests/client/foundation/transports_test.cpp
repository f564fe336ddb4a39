/*
 * Checks the two HTTP clients, NetworkClient for the backend and MPCNetworkClient for MPC rounds,
 * mostly against a loopback server. A test sets the next answer with answerWith, sends through
 * post, round or run, and then reads the Outcome, the request the server received, or the log.
 * Each send passes through run, which checks the rules both clients share: one completion, on the
 * calling thread, with either a reply or an error. The exceptions are the last test, which goes
 * through awaitReply, and the timeout test, which swaps the server for a session that gives no
 * body.
 */
#include <future>

#include <qmt/MPCNetworkClient.h>
#include <qmt/NetworkClient.h>

#include "base/json.h"
#include "base/text.h"
#include "client/foundation/awaitReply.h"
#include "client/foundation/logValues.h"
#include "tests/client/foundation/ClientTest.h"
#include "tests/support/services/LoopbackServer.h"

namespace qmt::test {
namespace {

using namespace std::chrono_literals;
using testing::IsSupersetOf;
using testing::Pair;
using testing::StartsWith;

// Answers every request with status 200 and no body at all, which a real server cannot.
struct SilentSession : platform::HttpClient {
  // Replies from a global queue, not from the caller's thread, so the client itself has to bring
  // the completion back to the main one.
  void send(platform::HttpRequest request, Reply reply) override {
    timeout = request.timeout;
    platform::globalQueue()->async([reply] { reply(platform::HttpResponse{.status = 200}); });
  }
  std::chrono::milliseconds timeout{};
};

class TransportTest : public ClientTest {
 protected:
  struct Outcome {
    // True if the completion ran before the call that started the request had returned.
    bool atOnce = false;
    std::string text;  // the reply, or the error's code and detail
    // Stays empty when there is a reply, as it is taken from the error.
    std::string traceId;
  };

  TransportTest() {
    config_->setHostUrl(server_.url());
    config_->setApiKey(kBob);
  }

  // Starts a request, lets the device's work run out and gives what the completion was told. The
  // locals are captured by reference, which holds because the wait ends inside this function.
  Outcome run(const std::function<void(JSONCompletion)>& start) {
    Outcome outcome;
    int calls = 0;
    start([&, main = std::this_thread::get_id()](auto reply, auto error) {
      ++calls;
      EXPECT_EQ(std::this_thread::get_id(), main);
      // Exactly one of the two must be set; both or neither fails here.
      ASSERT_NE(reply.has_value(), error.has_value());
      if (reply) return void(outcome.text = reply->dump());
      const std::string& message = error->message();
      // Keeps what follows the first line break: code 1 with "title\nHTTP 404: Not Found" gives "1
      // HTTP 404: Not Found". Without a break, npos + 1 wraps to 0 and the whole message stays.
      outcome.text = fmt::format("{} {}", error->code(), message.substr(message.find('\n') + 1));
      outcome.traceId = error->traceId();
    });
    // Read before settle(), since afterwards a late completion would look like an immediate one.
    outcome.atOnce = calls > 0;
    device_.settle();
    // Counted after everything has run, so that a dropped completion and a doubled one both show.
    EXPECT_EQ(calls, 1);
    return outcome;
  }
  Outcome post(const Json& body = Json::object()) {
    return run([&](auto done) { backend_->makePostRequest("api/x", body, "trace", done); });
  }
  Outcome round(const Json& request = Json::object()) {
    return run([&](auto done) { rounds_->performMPCRound(request, done); });
  }

  // Stays in force for each later request until it is called again. The lock is needed because the
  // server's handler reads the same reply.
  void answerWith(ServedReply reply) {
    const std::scoped_lock lock(mutex_);
    reply_ = std::move(reply);
  }
  // Gives a copy of the latest request, so callers can index into its headers without changing
  // what is kept.
  ServedRequest received() {
    const std::scoped_lock lock(mutex_);
    return request_;
  }

 private:
  // Guards the reply and the request. All three are declared ahead of the server, so they exist
  // before its handler can run and outlast it.
  std::mutex mutex_;
  ServedReply reply_{.body = "{}"};
  ServedRequest request_;

 protected:
  LoopbackServer server_{[this](const ServedRequest& request) {
    const std::scoped_lock lock(mutex_);
    request_ = request;
    return reply_;
  }};
  std::shared_ptr<QMTConfig> config_ = QMTConfig::create();
  // Made before the constructor's body sets the host and the key, so the client must look these up
  // in the config when it sends.
  std::shared_ptr<MPCNetworkClient> rounds_ = MPCNetworkClient::create(config_);
  // Gets the key in lower case, while the header test expects it in kBob's own spelling.
  std::shared_ptr<NetworkClient> backend_ = NetworkClient::create(server_.url(), ascii_lower(kBob));
};

TEST_F(TransportTest, ARequestCarriesTheLibrarysHeadersUnlessTheHostReplacesThem) {
  post({{"a", 1}});
  EXPECT_EQ(received().method + " " + received().path + " " + received().body,
            R"(POST /api/x {"a":1})");
  // A superset, because the HTTP layer may add headers of its own.
  EXPECT_THAT(received().headers, IsSupersetOf(std::map<std::string, std::string>{
                                      {"content-type", "application/json"},
                                      {"authorization", std::string("Bearer ") + kBob},
                                      {"x-sdk-version", QMTClient::sdkVersion()},
                                      {"x-trace-id", "trace"}}));

  // Names match in any letter case, so this replaces the library's authorization. The number 3 is
  // sent as text, and a trace id given with the call wins over the one set here.
  backend_->setCustomHeaders({{"AUTHORIZATION", "own"}, {"x-trace-id", "own"}, {"X-Count", 3}});
  post();
  EXPECT_THAT(received().headers, IsSupersetOf({Pair("authorization", "own"), Pair("x-count", "3"),
                                                Pair("x-trace-id", "trace")}));
  // No trace id comes with this call, so the host's header is used.
  run([&](auto done) { backend_->makeGetRequest("x", std::nullopt, done); });
  EXPECT_EQ(received().headers["x-trace-id"], "own");
}

TEST_F(TransportTest, MetadataGoesIntoBodiesThatHaveNone) {
  const auto sent = [&](const std::function<void(JSONCompletion)>& start) {
    run(start);
    return received().method + " " + received().body;
  };
  const auto put = [&](const Json& body) {
    return sent([&](auto done) { backend_->makePutRequest("x", body, {}, done); });
  };
  backend_->setMetadata({{"m", 1}});
  EXPECT_EQ(put({{"a", 1}}), R"(PUT {"a":1,"metadata":{"m":1}})");
  // A null counts as metadata that the body already has, and is left as it is.
  EXPECT_EQ(put({{"metadata", nullptr}}), R"(PUT {"metadata":null})");
  // An array has no place for a key, so it goes out unchanged.
  EXPECT_EQ(put(Json::array()), "PUT []");
  EXPECT_EQ(sent([&](auto done) { backend_->makeGetRequest("x", {}, done); }), "GET ");
  EXPECT_EQ(sent([&](auto done) { backend_->makeDeleteRequest("x", {}, done); }), "DELETE ");
  // Null takes the metadata away again, and an empty object is then sent as it is.
  backend_->setMetadata(nullptr);
  EXPECT_EQ(put(Json::object()), "PUT {}");
}

TEST_F(TransportTest, ARoundIsSentUnchangedUnderATraceIdOfItsOwn) {
  config_->setHeaders({{"X-Custom", "no"}});
  config_->setMetadata({{"m", 1}});
  // The path of the host is kept, its query is dropped, and the slash at its end is not doubled:
  // /base/?q=1 becomes /base/api/mpc_round.
  config_->setHostUrl(server_.url() + "/base/?q=1");
  // A failure is wanted here, because the outcome carries a trace id only for an error.
  answerWith({.status = 500});
  const Outcome first = round({{"iv", "a/b"}});

  EXPECT_EQ(received().method + " " + received().path + " " + received().body,
            R"(POST /base/api/mpc_round {"iv":"a/b"})");
  EXPECT_THAT(received().headers, IsSupersetOf(std::map<std::string, std::string>{
                                      {"content-type", "application/json"},
                                      {"authorization", std::string("Bearer ") + kBob},
                                      {"x-sdk-version", QMTClient::sdkVersion()},
                                      {"x-trace-id", first.traceId}}));
  EXPECT_FALSE(received().headers.contains("x-custom"));
  EXPECT_THAT(first.traceId, IsTraceId());
  EXPECT_NE(round().traceId, first.traceId);
}

TEST_F(TransportTest, EachTransportJudgesAReplyByItsOwnRule) {
  struct Case {
    int status;
    std::string body, posted, round;
  };
  // A post takes 201 for success, while a round accepts 200 alone, so 204 fails as bad JSON in one
  // and by its status in the other. Where a refusal has both texts, the post quotes message and
  // the round quotes error; with message alone, both quote that.
  for (const Case& c : std::vector<Case>{
           {200, R"({"a":1})", R"({"a":1})", R"({"a":1})"},
           {200, "[1]", "[1]", "[1]"},
           {201, "{}", "{}", "1 MPC round HTTP error: 201"},
           {204, "", "1050 JSON parsing failed", "1 MPC round HTTP error: 204"},
           {404, R"({"message":"gone"})", "1 HTTP 404: Not Found: gone",
            "1 MPC round HTTP error: 404: gone"},
           {404, "<html>\xff", "1 HTTP 404: Not Found", "1 MPC round HTTP error: 404"},
           {404, R"(["message"])", "1 HTTP 404: Not Found", "1 MPC round HTTP error: 404"},
           {400, R"({"message":[1],"error":{"a":2}})", "1 HTTP 400: Bad Request: [1]",
            R"(1 MPC round HTTP error: 400: {"a":2})"},
       }) {
    SCOPED_TRACE(c.body);
    answerWith({c.status, c.body});
    EXPECT_EQ(post().text, c.posted);
    EXPECT_EQ(round().text, c.round);
  }

  // Nested 100,000 deep, enough to exhaust the stack of a parser that recurses per level. It must
  // end as an ordinary parse error.
  const std::string nested = std::string(100'000, '[') + std::string(100'000, ']');
  // "7" and "null" are valid JSON, but a reply has to be an object or an array.
  for (const std::string& body : std::vector<std::string>{"", "7", "null", "[\"\xff\"]", nested}) {
    answerWith({200, body});
    EXPECT_EQ(post().text, "1050 JSON parsing failed");
    EXPECT_THAT(round().text, StartsWith("0 Failed to parse response: "));
  }
}

// A service's words reach the log and the host's errors on one line, and not at any length.
TEST_F(TransportTest, ARefusalsTextIsEscapedAndCut) {
  // Holds an escape sequence, a line break followed by what looks like a log line, and a Unicode
  // line separator.
  const std::string forged = "x\x1b[31m\r\nQMT [2026-01-01T00:00:00.000Z] forged line\u2028";
  const std::string huge(1'000'000, 'a');
  struct Case {
    int status;
    Json body;
  };
  for (const auto& [status, body] : std::vector<Case>{
           {500, {{"error", forged}}},
           {404, {{"message", forged}}},
           {400, {{"message", huge}, {"error", {{"huge", huge}}}}},
       }) {
    SCOPED_TRACE(status);
    // Leaves one case's entries at a time, so after the loop the log holds those of the huge body.
    log_.clear();
    answerWith({status, json::dump(body)});
    for (const Outcome& outcome : {post(), round()}) {
      EXPECT_THAT(outcome.text, testing::Not(testing::ContainsRegex("[\x01-\x1f]")));
      // Twice the quoted length leaves room for the code, the fixed words and the escapes.
      EXPECT_LT(outcome.text.size(), 2 * kQuotedCharacters);
    }
    for (const auto& entry : log_.entries()) {
      EXPECT_EQ(entry.line.find_first_of("\x1b\r"), std::string::npos) << entry.line;
      // A message may span lines, but none of them may begin the way a log entry does.
      EXPECT_FALSE(entry.message.contains("\nQMT [")) << entry.line;
      EXPECT_LT(entry.line.size(), 3 * kQuotedCharacters);
    }
  }
  // 1,000,000 characters less the 999,488 counted here leaves 512 shown.
  EXPECT_TRUE(log_.contains("aaa… (999488 more characters)"));
  answerWith({500, json::dump({{"error", forged}})});
  EXPECT_EQ(round().text,
            R"(1 MPC round HTTP error: 500: x\u{1b}[31m\r\nQMT [2026-01-01T00:00:00.000Z] )"
            R"(forged line\u{2028})");

  // A success status with a body that does not parse takes another path, which quotes the body too
  // and must escape it likewise.
  answerWith({200, "\x1b[31m\r\nQMT forged" + huge});
  EXPECT_THAT(round().text, testing::Not(testing::ContainsRegex("[\x01-\x1f]")));
  EXPECT_FALSE(log_.contains("\nQMT forged"));
}

TEST_F(TransportTest, ALostReplyFailsOnTheMainQueue) {
  // The server takes the request and closes the connection without an answer.
  answerWith({.body = "{}", .hang_up = true});
  const Outcome posted = post();
  EXPECT_THAT(posted.text, StartsWith("1 "));
  EXPECT_EQ(posted.traceId, "trace");
  EXPECT_FALSE(posted.atOnce);
  EXPECT_THAT(round().text, StartsWith("1 MPC round failed: "));
}

TEST_F(TransportTest, WhatCannotBeSentFailsAtOnce) {
  const auto expectAtOnce = [](const Outcome& outcome, const std::string& text) {
    EXPECT_TRUE(outcome.atOnce);
    EXPECT_THAT(outcome.text, StartsWith(text));
  };
  // The byte 0xff is not valid UTF-8, so the body cannot be written as JSON.
  expectAtOnce(post({{"a", "\xff"}}), "1052 JSON Serialization Error");
  expectAtOnce(round({{"a", "\xff"}}), "1052 Failed to serialize MPC request: ");
  // No host, a host without a scheme, and a URL with a space in it. The backend takes a plain
  // string, so for it no host is an empty one.
  for (const auto& host : std::vector<std::optional<std::string>>{{}, "a.test", "https://a/b c"}) {
    backend_->setBaseURL(host.value_or(""));
    config_->setHostUrl(host);
    expectAtOnce(post(), "1 Invalid URL");
    expectAtOnce(round(), "1020 Invalid MPC endpoint URL");
  }
  // Shows that these failures came before the HTTP client was asked to send anything.
  EXPECT_EQ(device_.faults().count(Call::kHttpSend), 0);
}

TEST_F(TransportTest, AHostsSessionGetsTheRequestWithItsTimeout) {
  const auto session = std::make_shared<SilentSession>();
  backend_->setSession(session);
  // A body that is absent differs from an empty one, which gives 1050 in the tests above.
  EXPECT_EQ(post().text, "1 Empty response");
  EXPECT_EQ(session->timeout, 30s);
  backend_->setRequestTimeout(0.25s);
  post();
  EXPECT_EQ(session->timeout, 250ms);

  // Zero is passed on as it is, and a value too large is held to ten minutes instead of
  // overflowing.
  for (const auto& [configured, sent] : std::map<std::uint64_t, std::chrono::milliseconds>{
           {0, 0ms}, {1501, 1501ms}, {UINT64_MAX, 10min}}) {
    config_->setRequestTimeoutMS(configured);
    rounds_ = MPCNetworkClient::create(config_);
    rounds_->setUrlSession(session);
    // Set after the client was made and expected to have no effect: the timeout is taken at
    // creation, unlike the host.
    config_->setRequestTimeoutMS(7);
    EXPECT_EQ(round().text, "1 MPC round returned no data");
    EXPECT_EQ(session->timeout, sent);
  }
}

TEST_F(TransportTest, TheLogShowsLengthsInPlaceOfSecrets) {
  answerWith({.body = R"({"token":"secret"})"});
  round();
  post({{"credential", "secret"}});
  backend_->setCustomHeaders(
      {{"authorization", "secret"}, {"X-Gateway-Key", "gw-secret"}, {"content-TYPE", "secret"}});
  post();
  EXPECT_TRUE(log_.contains(R"("X-Gateway-Key":9)"));
  EXPECT_TRUE(log_.contains(R"("Content-Type":6)"));
  // 43 is 7 characters for "Bearer " and 36 for the key.
  EXPECT_TRUE(log_.contains("[HTTP] Header - Authorization: 43"));
  // The length of the whole body, {"token":"secret"}.
  EXPECT_TRUE(log_.contains("Raw response: 18"));
  // One word stands for the token, the credential and the header values, so a leak of any of them
  // shows here.
  EXPECT_FALSE(log_.contains("secret"));
  EXPECT_FALSE(log_.contains(kBob));
}

TEST_F(TransportTest, AFlowGetsItsReplyAfterTheClientIsGone) {
  answerWith({.body = "[1]"});
  std::vector<Result<Json>> replies;
  const auto await = [&](std::function<void(JSONCompletion)> start) {
    awaitReply(std::move(start))
        .then([&](auto reply) { replies.push_back(reply); }, [](auto) { return Result<Json>(); });
    device_.settle();
  };
  // The exchange empties the fixture's pointer, and the temporary it gives is gone at the end of
  // the statement, before settle() lets the reply in.
  await([&](auto done) { std::exchange(rounds_, nullptr)->performMPCRound({}, done); });
  // Drops the completion without calling it. The flow must still end, with an error of code 1, and
  // not wait for ever.
  await([](auto) {});
  ASSERT_EQ(replies.size(), 2);
  EXPECT_EQ(replies[0].value().dump(), "[1]");
  EXPECT_EQ(replies[1].error().code(), 1);
}

}  // namespace
}  // namespace qmt::test
