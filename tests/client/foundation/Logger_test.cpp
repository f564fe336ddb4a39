#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <qmt/version.h>

#include "base/bytes.h"
#include "client/foundation/Trace.h"
#include "client/foundation/coreBuffers.h"
#include "tests/client/foundation/ClientTest.h"

namespace qmt::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using LoggerTest = ClientTest;

TEST_F(LoggerTest, ALineCarriesTheTraceIdThatItsMessageNames) {
  const std::string id = kBob;
  const std::string cut = id.substr(1);
  for (const auto& [message, written] : std::vector<std::pair<std::string, std::string>>{
           {"plain {} %s ", "plain {} %s "},
           {"[TID:a] \ttext\n", "[TID:a] text\n"},
           {"[MPC] text [TID:a b]", "[TID:a b] [MPC] text"},
           {"[TID:]", "[TID:] "},
           {"[TID:a] traceId=" + id, "[TID:a] traceId=" + id},
           {"[MPC] [TID:open traceId=" + id, "[TID:" + id + "] [MPC] [TID:open traceId=" + id},
           {"traceId=" + cut, "traceId=" + cut},
           {"Error in operation (TID: " + id + ")",
            "[TID:" + id + "] Error in operation (TID: " + id + ")"},
       }) {
    QMTClient::logWithLevel(LogLevel::kInfo, message);
    const std::string line = log_.entries().back().line;
    EXPECT_THAT(line.substr(0, 31),
                testing::MatchesRegex(R"(QMT \[[0-9-]{10}T[0-9:]{8}\.[0-9]{3}Z\] )"));
    EXPECT_EQ(line.substr(31), written);
  }
  logger.trace("anonymous");
  EXPECT_THAT(log_.entries().back().traceId, IsTraceId());
}

TEST_F(LoggerTest, BelowTheThresholdNothingIsWrittenOrFormatted) {
  QMTClient::setLogLevel(LogLevel::kWarn);
  const Json unwritable = "\xff";
  logger.info("{}", LengthOf{unwritable});
  QMTClient::logWithLevel(LogLevel::kInfo, "dropped");
  EXPECT_THAT(log_.messages(), IsEmpty());

  logger.warn("{}", LengthOf{unwritable});
  EXPECT_THAT(log_.messages(),
              ElementsAre(testing::StartsWith("toJSON error: "), "<failed to serialize>"));
}

TEST_F(LoggerTest, ATraceMarksItsLinesAndItsErrors) {
  const Trace trace("mine");
  trace.warn("{} {} {}", std::optional<int>(), Json("text"), Json{{"a", 1}});
  trace.warn("[TID:other] marked already");
  const QMTError error = trace.makeError(QMTErrorCode::kNotEnrolled, "no {}", "user");

  const auto entries = log_.entries();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_THAT(entries[0].line, testing::EndsWith(R"([TID:mine] (null) text {"a":1})"));
  EXPECT_THAT(entries[1].line, testing::EndsWith("Z] [TID:other] marked already"));
  EXPECT_EQ(entries[2].message, "Created error with trace ID: mine");
  EXPECT_EQ(error.description(), "Error (TID: mine): QMT Error\nno user");
}

TEST_F(LoggerTest, HeldLinesWaitForTheLastHolderAndKeepTheirOrder) {
  log_.clear();
  {
    const Logger::Holding outer;
    logger.warn("one");
    {
      const Logger::Holding inner;
      logger.warn("two");
    }
    EXPECT_THAT(log_.messages(), IsEmpty());
    logger.warn("three");
  }
  EXPECT_THAT(log_.messages(), ElementsAre("one", "two", "three"));
  logger.warn("four");
  EXPECT_EQ(log_.messages().back(), "four");
}

// Ids come from batches of random bytes; a child process must not take up its parent's batch.
TEST(TraceIdTest, IdsAreFreshVersionFourUuidsAcrossBatchesAndProcesses) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = generateTraceId();
    EXPECT_THAT(id, testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                          "[0-9A-F]{12}"));
    EXPECT_TRUE(seen.insert(id).second) << id;
  }

  std::array<int, 2> pipe{};
  ASSERT_EQ(::pipe(pipe.data()), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = generateTraceId();
    _exit(write(pipe[1], id.data(), id.size()) == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  close(pipe[1]);
  std::string childs(36, '\0');
  EXPECT_EQ(read(pipe[0], childs.data(), childs.size()), 36);
  close(pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_NE(childs, generateTraceId());
}

TEST_F(LoggerTest, ACallbackMayThrowOrRemoveItselfAndTheSystemLogTakesOver) {
  QMTClient::setLogFunction([](LogLevel, const std::string&) {
    QMTClient::setLogFunction(nullptr);
    throw std::runtime_error("the host's fault");
  });
  logger.info("first");
  logger.info("second");
  EXPECT_FALSE(QMTClient::logFunction());
  EXPECT_THAT(device_.systemLog(), ElementsAre(testing::EndsWith("] second")));
}

TEST_F(LoggerTest, NoLineIsLostWhileAnotherThreadReplacesTheCallback) {
  std::thread other([capture = QMTClient::logFunction()] {
    for (int i = 0; i < 500; ++i) QMTClient::setLogFunction(capture);
  });
  for (int i = 0; i < 500; ++i) logger.info("line");
  other.join();
  EXPECT_EQ(log_.entries().size(), 500);
}

TEST_F(LoggerTest, TheCoresTraceTextIsLoggedLineByLine) {
  const auto client = clientFor(kAlice);
  const auto logged = [&](const std::string& text, std::optional<std::string> traceId = {}) {
    log_.clear();
    client->logTraceData(bufferOf(bytes_of(text)), traceId);
    const auto messages = log_.messages(LogLevel::kTrace);
    return std::vector(messages.begin() + 1, messages.end());
  };
  EXPECT_THAT(logged(""), ElementsAre("No trace data to process"));
  EXPECT_THAT(logged("\xff"), ElementsAre("Could not convert trace data to string"));
  EXPECT_THAT(logged("trace_id:x\n\nb\n", "given"),
              ElementsAre("Trace data preview: trace_id:x\n\nb\n...", "Using trace ID: given",
                          "Processing 4 trace lines", "trace_id:x", "b"));
  EXPECT_EQ(logged(std::string(49, 'a') + "\u00e9z").front(),
            "Trace data preview: " + std::string(49, 'a') + "\u00e9...");

  for (const std::size_t length : {31, 32}) {
    const std::string token(length, 'f');
    EXPECT_EQ(logged("trace_id:" + token + " begun")[1], "Extracted trace ID from data: " + token);
    EXPECT_EQ(log_.entries().back().traceId == token, length == 32);
  }
}

TEST_F(LoggerTest, EveryFormOfTheVersionAgrees) {
  EXPECT_EQ(QMTVersionNumber, 2.8);
  EXPECT_STREQ(QMTVersionString, "@(#)PROGRAM:QMT  PROJECT:QMT-2.8.5\n");
  EXPECT_EQ(QMTClient::sdkVersion(), R"({"iOS":"2.8.5"})");
}

TEST(ErrorTest, TheMessageIsTheCodesTextAndTheDetail) {
  const auto bare = QMTError::errorWithCode(QMTErrorCode{104});
  EXPECT_EQ(bare.message(), "Secure storage could not be accessed or user was not authenticated.");
  EXPECT_THAT(bare.traceId(), IsTraceId());
  EXPECT_EQ(bare.userInfo()["traceId"], bare.traceId());

  const QMTError unlisted(QMTErrorCode{-8}, "", "");
  EXPECT_EQ(unlisted.code(), -8);
  EXPECT_EQ(unlisted.description(), "Error (TID: ): QMT Error\n");
}

}  // namespace
}  // namespace qmt::test
