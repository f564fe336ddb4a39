#include <atomic>

#include "base/base64.h"
#include "base/json.h"
#include "client/ceremonies/roundDriver.h"
#include "client/foundation/awaitCompletion.h"
#include "client/foundation/awaitReply.h"

namespace qmt {
namespace {

using namespace ceremonies;

struct Kind {
  StartStep* start;
  EndStep* end;
  std::string_view method;     // as the client's methods begin
  std::string_view operation;  // as the core's functions begin, and the backend knows it
};

constexpr Kind kCreate{createStart, createEnd, "webauthnCreate", "webauthn_create"};
constexpr Kind kGet{getStart, getEnd, "webauthnGet", "webauthn_get"};

// How a way to carry the round appears in the log.
struct Route {
  std::string_view name;
  std::string_view afterStart;
};

constexpr Route kNetworkSeparation{"NetworkSeparation", "initiating customer networking"};
constexpr Route kNetworkClient{"NetworkClient", "using NetworkClient for MPC round"};
constexpr Route kCustomNetworking{"CustomNetworking", "calling customer networking block"};

struct Call {
  Client client;
  Kind kind;
  Route route;
  Json options;
  Text userId;
  Trace trace;  // of the round; the steps have their own
};

Task<Outcome> run(Call call, Carrier carrier) {
  const auto& [client, kind, route, options, userId, trace] = call;
  if (userId) {
    trace.debug("{}ForUser with{} started for user: {}", kind.method, route.name, userId);
  } else {
    trace.debug("{}With{} started", kind.method, route.name);
  }
  if (!carrier.carry) {
    co_return trace.fail(QMTErrorCode::kMissingArgument, "Nothing was given to carry the round");
  }

  carrier.noteStart = [&](const Started& started) {
    if (!started) {
      trace.error("{}_start{} failed: {}", kind.operation, userId ? " for user" : "",
                  started.error().message());
    } else if (!userId) {
      trace.debug("{}_start completed, {}", kind.operation, route.afterStart);
    }
  };
  co_return co_await runCeremony(client, {kind.start, kind.end, options, userId},
                                 std::move(carrier));
}

// Holds the key share, and must never be logged.
Json backendBody(const MPCRoundResponse& start, std::string_view operation, const Trace& trace) {
  Json body = {{"mpc_request", base64::encode(start.mpcRequest)},
               {"double_encryption_key", base64::encode(start.doubleEncryptionKey)},
               {"client_state", base64::encode(start.clientState)}};
  if (const auto* create = dynamic_cast<const WebAuthnCreateStartResult*>(&start)) {
    body["creation_options"] = base64::encode(create->creationOptions);
  } else if (const auto* get = dynamic_cast<const WebAuthnGetStartResult*>(&start)) {
    body["session_id"] = base64::encode(get->sessionId);
    body["public_key"] = base64::encode(get->publicKey);
    body["webauthn_state"] = base64::encode(get->webauthnState);
    body["request_options"] = base64::encode(get->requestOptions);
  }
  body["trace_id"] = trace.id();
  body["operation"] = operation;
  body["metadata"] = start.metadata.value_or(Json::object());
  return body;
}

Result<Bytes> roundResponse(const Json& reply, const Trace& trace) {
  if (!reply.contains("round_response")) {
    return trace.fail(QMTErrorCode::kJSONParsing, "Server response missing 'round_response' field");
  }
  if (const auto text = json::text_member(reply, "round_response")) {
    if (auto bytes = base64::decode(*text)) return *std::move(bytes);
  }
  return trace.fail(QMTErrorCode::kJSONParsing, "Failed to decode base64 round_response");
}

template <class Backend>
Task<Result<Bytes>> carryToBackend(std::shared_ptr<Backend> backend, Kind kind, Trace trace,
                                   std::shared_ptr<const MPCRoundResponse> start) {
  const auto reply = co_await awaitReply([&](JSONCompletion done) {
    backend->makePostRequest("api/mpc_round", backendBody(*start, kind.operation, trace),
                             trace.id(), std::move(done));
  });
  if (!reply) co_return std::unexpected(reply.error());
  co_return roundResponse(*reply, trace);
}

template <class Backend>
void runThroughBackend(Call call, std::shared_ptr<Backend> backend, ResultCompletion completion) {
  Carrier carrier;
  if (backend) {
    carrier.carry =
        std::bind_front(carryToBackend<Backend>, std::move(backend), call.kind, call.trace);
  }
  complete(run(std::move(call), std::move(carrier)), std::move(completion));
}

// A round in the hands of the host's callback. A failure that the host reports goes to the
// completion there and then, ahead of the flow's own end, which is then passed over.
struct HostRound {
  NetworkingBlock block;
  ResultCompletion completion;
  Trace trace;
  std::atomic<bool> answered = false;
  std::atomic<bool> completed = false;

  Result<Bytes> interpret(std::optional<Bytes> response, std::optional<QMTError> error) const {
    if (error) {
      trace.error("Custom networking failed: {}", error->message());
      return std::unexpected(*std::move(error));
    }
    if (!response) {
      return trace.fail(QMTErrorCode::kServerUnreachable,
                        "Custom networking returned nil response");
    }
    trace.debug("Custom networking successful, completing MPC round");
    return *std::move(response);
  }

  // The completion for whoever asks first, and an empty one ever after.
  ResultCompletion takeCompletion() {
    return completed.exchange(true) ? nullptr : std::move(completion);
  }
};

NetworkingReply replyFor(std::shared_ptr<HostRound> round, Resolver<Result<Bytes>> resolve) {
  return [round, resolve](std::optional<Bytes> response, std::optional<QMTError> error) {
    if (round->answered.exchange(true)) return;
    const auto answer = round->interpret(std::move(response), std::move(error));
    const auto completion = answer ? nullptr : round->takeCompletion();
    resolve(answer);
    if (completion) {
      detail::runCompletion([&] { completion(std::nullopt, std::nullopt, answer.error()); });
    }
  };
}

Task<Result<Bytes>> carryThroughCallback(std::shared_ptr<HostRound> round,
                                         std::shared_ptr<const MPCRoundResponse> start) {
  // The callback is let go after its one call. It may own the place where the host keeps the
  // reply, which could otherwise never be dropped.
  auto answer = co_await awaitCompletion<Result<Bytes>>([&](auto resolve) {
    std::exchange(round->block, nullptr)(start->mpcRequest, replyFor(round, resolve));
  });
  co_return answer ? *std::move(answer) : round->interpret(std::nullopt, std::nullopt);
}

void runThroughCallback(Call call, NetworkingBlock block, ResultCompletion completion) {
  const auto round =
      std::make_shared<HostRound>(std::move(block), std::move(completion), call.trace);
  Carrier carrier;
  if (round->block) carrier.carry = std::bind_front(carryThroughCallback, round);
  carrier.noteEnd = [kind = call.kind, trace = call.trace](const Result<Json>& ended) {
    if (ended) {
      trace.debug("{}WithCustomNetworking completed successfully", kind.method);
    } else {
      trace.error("{}_end failed: {}", kind.operation, ended.error().message());
    }
  };
  complete(run(std::move(call), std::move(carrier)), [round](auto... arguments) {
    if (const auto pending = round->takeCompletion()) pending(std::move(arguments)...);
  });
}

}  // namespace

void FIDO2Client::webauthnCreateWithNetworkSeparation(Json options,
                                                      std::shared_ptr<RelyingParty> relyingParty,
                                                      ResultCompletion completion) {
  runThroughBackend({self(), kCreate, kNetworkSeparation, std::move(options)},
                    std::move(relyingParty), std::move(completion));
}

void FIDO2Client::webauthnCreateWithNetworkSeparation(std::string userId, Json options,
                                                      std::shared_ptr<RelyingParty> relyingParty,
                                                      ResultCompletion completion) {
  runThroughBackend({self(), kCreate, kNetworkSeparation, std::move(options), std::move(userId)},
                    std::move(relyingParty), std::move(completion));
}

void FIDO2Client::webauthnGetWithNetworkSeparation(Json options,
                                                   std::shared_ptr<RelyingParty> relyingParty,
                                                   ResultCompletion completion) {
  runThroughBackend({self(), kGet, kNetworkSeparation, std::move(options)}, std::move(relyingParty),
                    std::move(completion));
}

void FIDO2Client::webauthnGetWithNetworkSeparation(std::string userId, Json options,
                                                   std::shared_ptr<RelyingParty> relyingParty,
                                                   ResultCompletion completion) {
  runThroughBackend({self(), kGet, kNetworkSeparation, std::move(options), std::move(userId)},
                    std::move(relyingParty), std::move(completion));
}

void FIDO2Client::webauthnCreateWithNetworkClient(Json options,
                                                  std::shared_ptr<NetworkClient> networkClient,
                                                  ResultCompletion completion) {
  runThroughBackend({self(), kCreate, kNetworkClient, std::move(options)}, std::move(networkClient),
                    std::move(completion));
}

void FIDO2Client::webauthnGetWithNetworkClient(Json options,
                                               std::shared_ptr<NetworkClient> networkClient,
                                               ResultCompletion completion) {
  runThroughBackend({self(), kGet, kNetworkClient, std::move(options)}, std::move(networkClient),
                    std::move(completion));
}

void FIDO2Client::webauthnCreateWithCustomNetworking(Json options, NetworkingBlock networkingBlock,
                                                     ResultCompletion completion) {
  runThroughCallback({self(), kCreate, kCustomNetworking, std::move(options)},
                     std::move(networkingBlock), std::move(completion));
}

void FIDO2Client::webauthnGetWithCustomNetworking(Json options, NetworkingBlock networkingBlock,
                                                  ResultCompletion completion) {
  runThroughCallback({self(), kGet, kCustomNetworking, std::move(options)},
                     std::move(networkingBlock), std::move(completion));
}

}  // namespace qmt
