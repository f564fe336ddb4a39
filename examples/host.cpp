// A host application in small: it reads commands from standard input, runs each through a
// TIRKClient and prints the outcome as one line of JSON, whose "error" is null unless the command
// failed. It exits with 1 when any command failed. The library logs to standard error.
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <qmt/platform/LinuxPlatform.h>
#include <qmt/qmt.h>

namespace {

using qmt::Json;
using qmt::QMTError;

constexpr const char* kCommands = R"(Commands, one a line on standard input:
  enroll USER [KEYWORD]        KEYWORD is required, preferred, discouraged or prevented (default);
  authenticate USER [KEYWORD]  the first two use a passkey. enroll also takes re-enroll.
  check USER
  unenroll USER
  list
  reset                        starts the device afresh: deletes every user's records and keys
                               and the installation id; sets aside storage that cannot be read)";

Json outcome(const std::optional<Json>& result, const std::optional<Json>& metadata,
             const std::optional<QMTError>& error) {
  Json line{{"result", result.value_or(nullptr)},
            {"metadata", metadata.value_or(nullptr)},
            {"error", nullptr}};
  if (error) {
    line["error"] = {
        {"code", error->code()}, {"message", error->message()}, {"trace_id", error->traceId()}};
  }
  return line;
}

Json run(qmt::TIRKClient& client, const std::vector<std::string>& words) {
  const std::string& command = words[0];
  const bool hasUser = words.size() == 2;
  const bool hasKeyword = words.size() == 3;
  const std::string keyword = hasKeyword ? words[2] : "prevented";

  std::optional<Json> line;
  const auto completion = [&line](const auto& result, const auto& metadata, const auto& error) {
    line = outcome(result, metadata, error);
  };
  if (command == "enroll" && (hasUser || hasKeyword)) {
    client.enroll(words[1], keyword, completion);
  } else if (command == "authenticate" && (hasUser || hasKeyword)) {
    client.authenticate(words[1], keyword, completion);
  } else if (command == "check" && hasUser) {
    client.checkEnrollment(words[1], completion);
  } else if (command == "unenroll" && hasUser) {
    client.unenroll(words[1], completion);
  } else if (command == "list" && words.size() == 1) {
    return outcome(Json(client.listRegisteredUsers()), {}, {});
  } else if (command == "reset" && words.size() == 1) {
    // The way out that the library names for a device whose storage cannot be read.
    const std::optional<QMTError> failure = client.resetEnclave();
    return outcome(failure ? std::nullopt : std::optional<Json>(true), {}, failure);
  } else {
    return outcome({}, {}, QMTError::errorWithCode(qmt::QMTErrorCode::kMissingArgument, kCommands));
  }

  // Completions arrive on the main queue, which it is the host's job to run.
  qmt::platform::mainQueue()->runUntil([&line] { return line.has_value(); });
  return *line;
}

// Whether every command succeeded.
bool serve(const std::string& configFile, const std::string& folder, bool ownerApproves) {
  // A real host shows `prompt.reason` here, and has the owner prove who they are.
  const auto askOwner = [ownerApproves](const qmt::platform::PresencePrompt&) {
    return ownerApproves;
  };
  qmt::platform::install(qmt::platform::makeLinuxPlatform(
      {.folder = folder, .bundleId = "com.example.qmt", .presenceHandler = askOwner}));

  // The parser's own message would quote the file, which may hold an API key.
  const Json dictionary = Json::parse(std::ifstream(configFile), nullptr, false);
  const auto config = dictionary.is_object() ? qmt::QMTConfig::create(dictionary) : nullptr;
  if (!config) {
    throw std::invalid_argument(configFile + " must hold a JSON object with an \"application_id\"");
  }
  const auto client = qmt::TIRKClient::create(config);

  bool allSucceeded = true;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream stream(line);
    const std::vector<std::string> words{std::istream_iterator<std::string>(stream), {}};
    if (words.empty()) continue;
    const Json answer = run(*client, words);
    allSucceeded = allSucceeded && answer.at("error").is_null();
    std::cout << answer.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }
  return allSucceeded;
}

}  // namespace

int main(int argc, char** argv) try {
  std::string configFile;
  std::string folder;
  std::string presence = "approve";
  CLI::App app("Enrols and authenticates users on one simulated device.", "qmt-example");
  app.add_option("--config", configFile, "The configuration's dictionary form, as JSON")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("--device", folder, "The device's folder, made if missing")->required();
  app.add_option("--presence", presence, "How the device's owner answers every prompt")
      ->check(CLI::IsMember({"approve", "refuse"}))
      ->capture_default_str();
  app.footer(kCommands);
  CLI11_PARSE(app, argc, argv);

  // A script that feeds it commands learns from the status whether any of them failed.
  return serve(configFile, folder, presence == "approve") ? 0 : 1;
} catch (const std::exception& error) {
  std::cerr << "qmt-example: " << error.what() << '\n';
  return 1;
}
