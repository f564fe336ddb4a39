/*
 * Enrols the users once, keeps copies of the device's files and the relying party's accounts, and
 * puts both back on reset. A client's HTTP request enters Http::send, passes through the Network
 * if one is set, and is answered by serve, which picks the two-party service or the account
 * directory by path. The global queue is the main queue, so replies run there too.
 */
#include "fuzz/EnrolledDevice.h"

#include <qmt/QMTConfig.h>

#include "base/deployment.h"
#include "fuzz/harness.h"
#include "tests/support/services/RelyingPartyEndpoints.h"

namespace qmt::fuzz {
namespace {

constexpr std::string_view kHost = "https://services.example";

void copyFiles(const std::filesystem::path& from, const std::filesystem::path& to) {
  using enum std::filesystem::copy_options;
  std::filesystem::copy(from, to, recursive | overwrite_existing);
}

}  // namespace

class EnrolledDevice::Http final : public platform::HttpClient {
 public:
  explicit Http(EnrolledDevice& owner) : owner_(owner) {}

  void send(platform::HttpRequest request, Reply reply) override {
    const std::string path = request.url.substr(kHost.size());
    const auto honest = [&] { return owner_.serve(path, request.body.value_or("")); };
    // The answer is worked out before send returns; only the reply goes through the queue.
    // `honest` refers to locals of send, so a Network must not keep it for later.
    platform::globalQueue()->async(std::bind_front(
        std::move(reply), owner_.network_ ? owner_.network_(path, honest) : honest()));
  }

 private:
  EnrolledDevice& owner_;
};

EnrolledDevice& EnrolledDevice::shared() {
  static EnrolledDevice instance;
  return instance;
}

EnrolledDevice::EnrolledDevice()
    : accounts_(std::string(deployment::kRpDomain)),
      savedAccounts_(accounts_),
      device_({.manualClock = true, .customize = [this](platform::Platform& parts) {
                 parts.http = std::make_shared<Http>(*this);
                 parts.globalQueue = parts.mainQueue;
               }}) {
  // enrollUsers calls through client_, so the client has to exist first, and the copies must
  // follow the enrolments that they record.
  makeClient();
  enrollUsers();
  savedAccounts_ = accounts_;
  copyFiles(device_.folder(), savedFiles_.path());
}

// The two-party service needs no going back: it keeps a share until it sees the next one used.
void EnrolledDevice::reset(Network network) {
  // The old client is let go before its files are replaced. The new one is made last, when files,
  // accounts and network are in place.
  client_.reset();
  device_.advance(std::chrono::minutes(1));
  copyFiles(savedFiles_.path(), device_.folder());
  device_.restart();
  device_.faults().clear();
  accounts_ = savedAccounts_;
  network_ = std::move(network);
  makeClient();
}

test::Answer EnrolledDevice::complete(const Call& call) {
  const test::Answer answer =
      test::Pending<>([&](auto done) { call(*client_, done); }).wait(device_);
  EXPECT_FALSE(answer.result && answer.error);
  return answer;
}

// Looks in the saved copy, so what the present input did to accounts_ does not show.
test::Account EnrolledDevice::account(const std::string& user) {
  const test::Account* known = savedAccounts_.find(user);
  return known ? *known : test::Account();
}

// At the lowest threshold every log line is put together, with whatever it quotes.
void EnrolledDevice::makeClient() {
  const auto config = QMTConfig::create({{"application_id", "33333333-3333-4333-8333-333333333333"},
                                         {"host_url", kHost},
                                         {"authentication_host", kHost},
                                         {"passkey_rp_id", deployment::kRpDomain},
                                         {"defer_registration_finish", false}});
  config->setLogLevel(LogLevel::kTrace);
  config->setLogFunction([](auto&&...) {});
  client_ = TIRKClient::create(config);
}

void EnrolledDevice::enrollUsers() {
  // The order matters: kFormerUser has to be enrolled before it is un-enrolled. A failed call is
  // recorded and the rest still run.
  const Call calls[] = {
      [](auto& client, auto done) { client.enroll(kTwoPartyUser, done); },
      [](auto& client, auto done) { client.vntCreate(kPasskeyUser, /*vntOnly=*/true, done); },
      [](auto& client, auto done) { client.enroll(kDualUser, "required", done); },
      [](auto& client, auto done) { client.enroll(kFormerUser, "required", done); },
      [](auto& client, auto done) {
        client.unenroll(kFormerUser, [done](bool, auto, auto error) { done({}, {}, error); });
      },
  };
  for (const Call& call : calls) {
    if (const auto error = complete(call).error) ADD_FAILURE() << error->message();
  }
}

EnrolledDevice::Reply EnrolledDevice::serve(const std::string& path, const std::string& body) {
  // Covers the services only; an exception caught in a Network's own code, outside `honest`, still
  // counts.
  const ExceptionsAllowed inServices;
  if (path == "/api/mpc_round") {
    test::ServedReply served = twoParty_.serve({.method = "POST", .path = path, .body = body});
    return platform::HttpResponse{.status = served.status, .body = std::move(served.body)};
  }
  // A refusal becomes status 400, with its text under "message".
  const auto answer = test::answer_endpoint(accounts_, path, Json::parse(body));
  return platform::HttpResponse{
      .status = answer ? 200 : 400,
      .body = json::dump(answer ? *answer : Json{{"message", answer.error()}})};
}

}  // namespace qmt::fuzz
