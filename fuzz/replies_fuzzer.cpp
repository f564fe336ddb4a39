// The relying party's replies, through the transports and the flows of TIRKClient. An input names a
// flow and holds a body for each path. The two-party service does its real work.
#include "base/base64.h"
#include "base/deployment.h"
#include "client/foundation/texts.h"
#include "fuzz/EnrolledDevice.h"
#include "fuzz/harness.h"

namespace qmt::fuzz {
namespace {

using Reply = EnrolledDevice::Reply;
using User = const std::string&;

constexpr std::string_view kRoundPath = "/api/mpc_round";

// What the library looks for in replies, and the stand-in does not always say.
constexpr std::string_view kSpare = R"({
  "message": "User not found", "error": "refused", "token": "t", "round_response": {},
  "identity_id": "44444444-4444-4444-8444-444444444444", "credential_id": "AQID", "metadata": {},
  "hasQMTCred": true, "hasVNTCred": true, "qmt_active": true, "passkey_active": true,
  "user": {"id": "AQID"}, "allowCredentials": [{"type": "public-key", "id": "AQID"}],
  "rcr": {"message": "No Passkey Credentials", "publicKey": {}}, "ccr": {"publicKey": {}}})";

struct Flow {
  std::string name;
  std::string user;
  std::function<void(TIRKClient&, User, ResultCompletion)> start;
};

Flow enroll(User user, const std::string& keyword) {
  return {fmt::format("enroll {} {}", user, keyword), user,
          [=](auto& client, User id, auto done) { client.enroll(id, keyword, done); }};
}

Flow authenticate(User user, const std::string& keyword) {
  return {fmt::format("authenticate {} {}", user, keyword), user,
          [=](auto& client, User id, auto done) { client.authenticate(id, keyword, done); }};
}

const std::vector<Flow>& flows() {
  static const std::vector<Flow> all{
      enroll(kStranger, "prevented"),
      enroll(kStranger, "preferred"),
      enroll(kTwoPartyUser, "required"),
      enroll(kDualUser, "re-enroll"),
      enroll(kFormerUser, "preferred"),
      authenticate(kTwoPartyUser, "prevented"),
      authenticate(kTwoPartyUser, "preferred"),
      authenticate(kDualUser, "preferred"),
      authenticate(kPasskeyUser, "required"),
      {"addMpcToPasskeyUser", kPasskeyUser,
       [](auto& client, User id, auto done) { client.addMpcToPasskeyUser(id, done); }},
      {"vntCreate", kStranger,
       [](auto& client, User id, auto done) { client.vntCreate(id, false, done); }},
      {"webauthnCreate", kStranger,
       [](auto& client, User id, auto done) { client.webauthnCreate(id, done); }},
      {"webauthnPartialGet", kDualUser,
       [](auto& client, User id, auto done) { client.webauthnPartialGet(id, done); }},
      {"checkAllEnrollments", kDualUser,
       [](auto& client, User id, auto done) { client.checkAllEnrollments(id, true, done); }},
      {"getServerCredentialState", kDualUser,
       [](auto& client, User id, auto done) {
         client.getServerCredentialState(id, [done](EnrollmentState state, auto error) {
           done(error ? std::nullopt : std::optional<Json>(state), {}, error);
         });
       }},
  };
  return all;
}

// The user's ids differ from process to process, so an input holds these marks in their place.
Parts marksOf(const test::Account& account) {
  Parts marks;
  if (!account.identity_id.empty()) marks["$identity"] = account.identity_id;
  for (const auto& credential : account.credentials) {
    const bool passkey = credential.kind == test::CredentialKind::Passkey;
    marks[passkey ? "$passkey" : "$two-party"] = base64::encode_url(credential.attested.id);
  }
  return marks;
}

// Each byte of "statuses" says how one request ends; most values, and a missing one, mean 200.
Reply replyOf(std::uint8_t choice, std::string body) {
  constexpr int kStatuses[] = {201, 302, 400, 401, 404, 500, 0};
  switch (choice %= 32) {
    case 1:
      return platform::Error{std::string(platform::kHttpErrorDomain), platform::kHttpTimedOut,
                             "timed out"};
    case 2:
      return platform::HttpResponse{.status = 204};
    default:
      const bool odd = choice >= 3 && choice < 3 + std::ssize(kStatuses);
      return platform::HttpResponse{.status = odd ? kStatuses[choice - 3] : 200,
                                    .body = std::move(body)};
  }
}

test::Answer play(const Flow& flow, EnrolledDevice::Network network) {
  EnrolledDevice& rig = EnrolledDevice::shared();
  rig.reset(std::move(network));
  return rig.complete([&](auto& client, auto done) { flow.start(client, flow.user, done); });
}

// Whatever challenge a reply sets, what the user's two-party credential signs must verify.
void expectValidAssertion(const test::Account& account, const Json& result) {
  const auto* credential = account.newest(test::CredentialKind::TwoParty);
  if (!credential || json::member(result, "rawId") != base64::encode_url(credential->attested.id)) {
    return;
  }
  const auto bytes = [&](std::string_view name) {
    const auto text = json::text_member(json::member(result, "response"), name);
    return base64::decode_url(text.value_or("")).value_or(Bytes());
  };
  EXPECT_TRUE(test::verify_assertion(credential->attested, std::string(deployment::kRpDomain),
                                     bytes("clientDataJSON"), bytes("authenticatorData"),
                                     bytes("signature")))
      << result;
}

}  // namespace

std::vector<Input> seeds() {
  std::vector<Input> inputs;
  for (const Flow& flow : flows()) {
    const Parts marks = marksOf(EnrolledDevice::shared().account(flow.user));
    Input input{.varied = {{"statuses", std::string(6, '\0')}},
                .fixed = {{"flow", flow.name}, {"spare", std::string(kSpare)}}};
    play(flow, [&](const std::string& path, const auto& honest) {
      const Reply reply = honest();
      std::string body = reply->body.value();
      for (const auto& [mark, id] : marks) body = replaced(body, id, mark);
      if (path != kRoundPath) input.varied[path] = std::move(body);
      return reply;
    });
    inputs.push_back(std::move(input));
  }
  return inputs;
}

bool run(Parts parts) {
  const auto flow = std::ranges::find(flows(), parts["flow"], &Flow::name);
  if (flow == flows().end()) return false;
  const test::Account account = EnrolledDevice::shared().account(flow->user);

  std::size_t requests = 0;
  const test::Answer answer = play(*flow, [&](const std::string& path, const auto& honest) {
    std::string body = path == kRoundPath ? honest()->body.value() : parts[path];
    for (const auto& [mark, id] : marksOf(account)) body = replaced(body, mark, id);
    const std::string& statuses = parts["statuses"];
    const std::size_t number = requests++;
    return replyOf(number < statuses.size() ? statuses[number] : 0, std::move(body));
  });
  EXPECT_TRUE(answer.result || answer.error);
  if (answer.result) expectValidAssertion(account, *answer.result);
  return !answer.error;
}

}  // namespace qmt::fuzz
