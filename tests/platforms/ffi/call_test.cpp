// What the four ceremony functions have in common.
#include <functional>
#include <vector>

#include "platforms/ffi/core/logger.h"
#include "platforms/ffi/core/results.h"
#include "platforms/ffi/webauthn/results.h"
#include "tests/support/ffi/core_fixture.h"

namespace qmt::ffi {
namespace {

using testing::Contains;
using testing::ElementsAre;

// The first set-up of the process fixes the level, so it must precede every test.
struct TraceLevel : testing::Environment {
  // Level 4 lets all five kinds of line through, trace lines included, which the exact lists of
  // log lines below depend on.
  void SetUp() override { init_logger_with_level(4); }
};
const auto* const kTraceLevel = testing::AddGlobalTestEnvironment(new TraceLevel);

// Each line behind the first letter of its level, with "#" for the mark of the trace id.
thread_local std::vector<std::string> logged;

// Shortens a record for comparison: an Info record whose text is the trace id's mark followed by "
// done" is kept as "I # done". The dash fills index 0 of the letters, so that Error, at index 1,
// gives E.
void keep_line(const LogRecord& record) {
  const std::string mark = fmt::format("[TID {}]", kTraceId);
  std::string text(record.text);
  if (text.starts_with(mark)) text.replace(0, mark.size(), "#");
  logged.push_back(fmt::format("{} {}", "-EWIDT"[std::to_underlying(record.level)], text));
}

// Leaves the list empty, so each check sees just the lines written since the one before.
std::vector<std::string> take_lines() { return std::exchange(logged, {}); }

class CeremonyCall : public CoreTest {
 protected:
  using Function = Fallible<Buffers> (CoreTest::*)(Buffers);

  CeremonyCall() { Logger::shared().set_writer(keep_line); }
  // The writer sits in the shared logger and would outlive this test, so it is taken out first and
  // the lines that are left are dropped after it.
  ~CeremonyCall() override {
    Logger::shared().set_writer(nullptr);
    take_lines();
  }

  // Expects `error` when each of the named buffers in turn holds `value`.
  void expect_refusal(Function function, const Buffers& good, const std::vector<std::string>& names,
                      const std::string& value, const std::string& error) {
    for (const std::string& name : names) {
      // A fresh copy for each name keeps the other buffers good, so the error can come only from
      // the one that was replaced.
      Buffers in = good;
      in[name] = value;
      EXPECT_EQ(outcome((this->*function)(in)), error) << name;
    }
  }

  static constexpr Function kCreateStart = &CeremonyCall::create_start;
  static constexpr Function kCreateEnd = &CeremonyCall::create_end;
  static constexpr Function kGetStart = &CeremonyCall::get_start;
  static constexpr Function kGetEnd = &CeremonyCall::get_end;
};

TEST_F(CeremonyCall, RefusesNullEmptyAndMalformedBuffers) {
  // The result of an enrolment holds the inputs and outputs of its steps together, which is why
  // the same map can serve both create calls and the start of an authentication.
  const Buffers stored = enrolled();
  const Buffers answered = post(must(get_start(stored)));

  const std::string null = "Invalid buffer: null pointer with non-zero length";
  // The options of a creation have their own wording for this error; the other buffers share the
  // general one.
  expect_refusal(kCreateStart, stored, {"options"}, kNullWithLength,
                 "Invalid options buffer: null pointer with non-zero length");
  expect_refusal(kCreateEnd, stored,
                 {"client_state", "double_encryption_key", "server_response", "creation_options"},
                 kNullWithLength, null);
  expect_refusal(kGetStart, stored, {"keyset", "webauthn_state", "request_options"},
                 kNullWithLength, null);
  expect_refusal(kGetEnd, answered,
                 {"client_state", "double_encryption_key", "session_id", "server_response",
                  "public_key", "webauthn_state", "request_options"},
                 kNullWithLength, null);

  // This is the JSON parser's message for no input: an empty buffer passes the pointer check and
  // fails on being parsed. The lists below are shorter than those above, leaving out client_state,
  // keyset and public_key, and webauthn_state at the start of an authentication.
  const std::string empty = "EOF while parsing a value at line 1 column 0";
  expect_refusal(kCreateStart, stored, {"options"}, "", empty);
  expect_refusal(kCreateEnd, stored,
                 {"double_encryption_key", "server_response", "creation_options"}, "", empty);
  expect_refusal(kGetStart, stored, {"request_options"}, "", empty);
  expect_refusal(kGetEnd, answered,
                 {"double_encryption_key", "session_id", "server_response", "webauthn_state",
                  "request_options"},
                 "", empty);

  // The byte 0xff can occur nowhere in UTF-8, so it is invalid at index 1. The byte 0xc3 opens a
  // sequence of two bytes, so at the end of the text it counts as incomplete instead.
  expect_refusal(kCreateStart, stored, {"pairing_token"}, "a\xff",
                 "invalid utf-8 sequence of 1 bytes from index 1");
  expect_refusal(kGetStart, stored, {"pairing_token"}, "ab\xc3",
                 "incomplete utf-8 byte sequence from index 2");
}

TEST_F(CeremonyCall, NeedsATraceIdBeforeAnythingElse) {
  for (const Function function : {kCreateStart, kCreateEnd, kGetStart, kGetEnd}) {
    // One hyphen makes two groups, where a UUID has five.
    host_args_ = {.trace_id = "a-b"};
    // No buffers are passed at all, so a function that read one before the trace id would give a
    // different error.
    EXPECT_EQ(outcome((this->*function)({})), "invalid group count: expected 5, found 2");
    // Drops the lines of the malformed id, so that the list below holds the null id's line alone.
    take_lines();

    host_args_ = {};
    EXPECT_EQ(outcome((this->*function)({})), "Trace ID is null");
    // The line has no mark because there is no id to put in it. Only webauthn_create_start puts
    // its own name before the text.
    EXPECT_THAT(take_lines(), ElementsAre(fmt::format(
                                  "E {}Failed to build trace info: Trace ID is null",
                                  function == kCreateStart ? "webauthn_create_start: " : "")));
  }
}

TEST_F(CeremonyCall, OnlyTheEndOfAnAuthenticationNeedsNoHostUrl) {
  const Buffers stored = enrolled();
  const Buffers answered = post(must(get_start(stored)));

  // Taken away only after a good start, so that the end of the authentication has valid buffers to
  // work on.
  host_args_.host_url = nullptr;
  for (const Function function : {kCreateStart, kCreateEnd, kGetStart}) {
    EXPECT_EQ(outcome((this->*function)(stored)), "host_url is null");
  }
  EXPECT_EQ(outcome(get_end(answered)), "ok");
}

TEST_F(CeremonyCall, LogsItsStepsButNoSecret) {
  const std::string context = "D # build_trace_info: log_level=0, trace_on=false";
  // The lines are still marked with kTraceId, so an id in braces and capitals is brought to that
  // form before it is logged.
  host_args_.trace_id = "{0E2F3F0A-6B1C-4D5E-8F70-123456789ABC}";

  // The options "[]" are valid JSON but no usable options, so the call gets as far as the core and
  // fails there. Of the token "secret" the log may show just its length, 6 bytes.
  const std::string error = create_start({{"options", "[]"}, {"pairing_token", "secret"}}).error();
  EXPECT_THAT(
      take_lines(),
      ElementsAre(context, "I # webauthn_create_start called", "D # options buffer length: 2",
                  "T # Parsing options from 2 bytes", "D # Converting arguments", context,
                  "D # Using pairing token: 6 bytes", "D # Calling client_create_start",
                  "E # webauthn_create_start failed: " + error));

  create_start({{"options", "[]"}});
  EXPECT_THAT(take_lines(), Contains("D # No pairing token provided (Vantrel flow)"));

  const Buffers stored = enrolled();
  // The enrolment logs lines of its own, which would break the exact list below.
  take_lines();
  must(get_start(stored));
  EXPECT_THAT(take_lines(), ElementsAre(context, "I # webauthn_get_start called", context,
                                        "D # No pairing token provided (MPC-only auth flow)",
                                        "D # Calling client_get_start",
                                        "I # webauthn_get_start completed successfully"));

  // The refused buffer ends the call before the trace info is built a second time, so the context
  // line appears once here and twice in the starts above.
  const std::string null = get_end({{"public_key", kNullWithLength}}).error();
  EXPECT_THAT(take_lines(), ElementsAre(context, "I # webauthn_get_end called", "E # " + null));
}

TEST(Logger, TheFirstSetUpFixesTheLevel) {
  // Each pair is a level number and how many of the five lines below get through: 0 passes errors
  // alone, 4 passes all. Numbers above 4 act like 2, which gives three lines.
  const std::pair<std::uint32_t, std::size_t> lines_by_number[] = {
      {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 3}, {0xffffffff, 3}};
  for (const auto& [number, lines] : lines_by_number) {
    Logger logger;
    logger.set_writer(keep_line);
    // Written before the set-up, this line must be dropped; if it were kept, each count would be
    // one higher.
    logger.write(Level::Error, "", "too early");
    logger.set_up(number);
    // Must have no effect. If it did, the row for 4 would give two lines instead of five.
    logger.set_up(1);
    using enum Level;
    for (const Level level : {Error, Warn, Info, Debug, Trace}) logger.write(level, "", "line");
    EXPECT_EQ(take_lines().size(), lines) << number;
  }
}

TEST(TraceInfo, EventsAreKeptAboveLevelThreeOnly) {
  // Unlike the logger, which treats 5 as 2, this keeps events at 7 just as at 4.
  for (const std::int32_t level : {-1, 3, 4, 7}) {
    const TraceInfo info = must(build_trace_info({.trace_id = kTraceId, .log_level = level}));
    EXPECT_EQ(info.trace.has_value(), level == 4 || level == 7) << level;
  }
}

// Hosts compare these numbers, so they must survive any change to the list of kinds.
TEST(ErrorResult, EveryKindKeepsItsCode) {
  std::vector<int> codes;
  for (std::size_t kind = 0; kind < Error::kKindCount; ++kind) {
    const GenError error = to_gen_error(Error(static_cast<Error::Kind>(kind)));
    // Several kinds have code 0, so a host cannot tell failure by the code. The message must
    // therefore never be empty.
    EXPECT_NE(take(error.message), "");
    codes.push_back(error.code);
  }
  // The position in this list is the number of the kind: kind 6 gives 102 and kind 16 gives 101. A
  // kind inserted in the middle shifts the ones after it, and the list has to follow.
  EXPECT_THAT(codes, testing::ElementsAreArray({100, 0,   0,   0,   100, 100, 102, 100, 100, 100,
                                                100, 100, 100, 100, 100, 100, 101, 4,   1,   5,
                                                5,   5,   4,   6,   0,   0,   100, 1,   1,   0,
                                                0,   9,   101, 101, 100, 0,   0,   5}));
}

// Checks that neither an exception nor an empty message crosses the C interface looking like a
// result. The host in c_host.c takes an empty message for success, so fail("") has to come out
// with a text of its own.
TEST(ErrorResult, NoFailurePassesForSuccess) {
  const auto message_of = [](const std::function<Result<GenBoolResult>()>& body) {
    return take(export_result<GenBoolResult>(body).error.message);
  };
  EXPECT_EQ(message_of([]() -> GenBoolResult { throw std::runtime_error("why"); }),
            "Unexpected failure: why");
  EXPECT_EQ(message_of([]() -> GenBoolResult { throw 1; }), "Unexpected failure");
  EXPECT_EQ(message_of([] { return fail(""); }), "Unknown error");

  // Only the last output of each cannot be written; a sanitizer would report the others as leaks.
  CreateStartOutput created;
  // The byte 0xff is not UTF-8, so this text cannot be written as JSON and the whole result is
  // refused.
  created.creation_options.rp.name = "\xff";
  EXPECT_FALSE(create_webauthn_create_start_result(created));
  GetStartOutcome started;
  started.request_options.rp_id = "\xff";
  EXPECT_FALSE(create_webauthn_get_start_result(started));
  EXPECT_FALSE(
      create_webauthn_end_result({.keys = {.keyset = {1}}, .webauthn_credential = "\xff"}));
}

}  // namespace
}  // namespace qmt::ffi
