// Another process on a test device's folder: runs one operation of a TIRKClient and prints what it
// gave as one line of JSON.
//
//   qmt-test-peer FOLDER CONFIGURATION COMMAND USER
//
// COMMAND is enroll, authenticate, unenroll, webauthnCreate or vntCreate (with both credentials).
#include <iostream>
#include <optional>

#include <qmt/platform/LinuxPlatform.h>
#include <qmt/qmt.h>

namespace {

using qmt::Json;

Json errorOf(const std::optional<qmt::QMTError>& error) {
  if (!error) return nullptr;
  return {{"code", error->code()}, {"message", error->message()}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: qmt-test-peer FOLDER CONFIGURATION COMMAND USER\n";
    return 2;
  }
  const std::string command = argv[3];
  const std::string user = argv[4];
  // As the test device has it, with an owner who approves every prompt.
  qmt::platform::install(qmt::platform::makeLinuxPlatform(
      {.folder = argv[1],
       .bundleId = "com.example.host",
       .presenceHandler = [](const qmt::platform::PresencePrompt&) { return true; }}));
  const auto client = qmt::TIRKClient::create(qmt::QMTConfig::create(Json::parse(argv[2])));

  std::optional<Json> answer;
  const auto answered = [&](const std::optional<Json>& result, const auto& error) {
    answer = Json{{"result", result.value_or(nullptr)}, {"error", errorOf(error)}};
  };
  const auto withResult = [&](auto result, auto, auto error) { answered(result, error); };
  if (command == "enroll") {
    client->enroll(user, withResult);
  } else if (command == "authenticate") {
    client->authenticate(user, withResult);
  } else if (command == "webauthnCreate") {
    client->webauthnCreate(user, withResult);
  } else if (command == "vntCreate") {
    client->vntCreate(user, /*vntOnly=*/false, withResult);
  } else if (command == "unenroll") {
    client->unenroll(user, [&](bool, auto info, auto error) { answered(info, error); });
  } else {
    std::cerr << "no such command: " << command << "\n";
    return 2;
  }
  qmt::platform::mainQueue()->runUntil([&] { return answer.has_value(); });
  std::cout << answer.value_or(Json{{"error", "no answer"}}).dump() << std::endl;
  qmt::platform::current()->shutDown();
  return 0;
}
