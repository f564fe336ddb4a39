#include "client/ceremonies/ceremonies.h"
#include "client/ceremonies/steps.h"
#include "client/foundation/AsyncLock.h"

namespace qmt {
namespace {

using namespace ceremonies;

// Each step runs in its store's turn, as a whole ceremony does, so that an unbinding, an
// un-enrolment or another ceremony of the store never falls between its load and its write. What
// happens between a start and its end the end finds out for itself.
template <class Value, class Arguments>
Task<Value> inStoresTurn(Task<Value> (*step)(Caller, Arguments), Caller caller,
                         Arguments arguments) {
  const auto turn = co_await lockOfStore(caller.identity.storageIdentifier())->acquire();
  if (!turn) co_return std::unexpected(turn.error());
  co_return co_await step(std::move(caller), std::move(arguments));
}

Task<Started> start(StartStep* step, Client client, Text userId, Json options, Text traceId) {
  auto caller = Caller::of(std::move(client), userId, Trace(traceId));
  if (!caller) co_return std::unexpected(std::move(caller).error());
  co_return co_await inStoresTurn(
      step, *std::move(caller),
      StartArguments{.options = std::move(options), .traceId = std::move(traceId)});
}

template <class StartResult>
void complete(
    Task<Started> flow,
    std::function<void(std::shared_ptr<StartResult>, std::optional<QMTError>)> completion) {
  std::move(flow).then(
      [completion = std::move(completion)](const Started& started) {
        if (!completion) return;
        completion(std::static_pointer_cast<StartResult>(started.value_or(nullptr)),
                   errorOf(started));
      },
      unexpectedFailure);
}

Task<Outcome> end(EndStep* step, Client client, FIDO2Client::StartResult startResult,
                  Bytes serverResponse, Text traceId) {
  auto caller = startResult && !startResult->consumerId.empty()
                    ? Caller::actingFor(std::move(client), startResult->consumerId, Trace(traceId))
                    : Caller::of(std::move(client));
  if (!caller) co_return caller.error();
  co_return Outcome::of(
      co_await inStoresTurn(step, *std::move(caller),
                            EndArguments{.startResult = std::move(startResult),
                                         .serverResponse = std::move(serverResponse),
                                         .traceId = std::move(traceId)}));
}

}  // namespace

void FIDO2Client::webauthnCreateStart(Json options, CreateStartCompletion completion) {
  complete(start(createStart, self(), {}, std::move(options), {}), std::move(completion));
}

void FIDO2Client::webauthnCreateStart(Json options, TraceId traceId,
                                      CreateStartCompletion completion) {
  complete(start(createStart, self(), {}, std::move(options), std::move(traceId)),
           std::move(completion));
}

void FIDO2Client::webauthnCreateStart(std::string userId, Json options,
                                      CreateStartCompletion completion) {
  webauthnCreateStart(std::move(userId), std::move(options), std::nullopt, std::move(completion));
}

void FIDO2Client::webauthnCreateStart(std::string userId, Json options, TraceId traceId,
                                      CreateStartCompletion completion) {
  complete(start(createStart, self(), std::move(userId), std::move(options), std::move(traceId)),
           std::move(completion));
}

void FIDO2Client::webauthnGetStart(Json options, GetStartCompletion completion) {
  complete(start(getStart, self(), {}, std::move(options), {}), std::move(completion));
}

void FIDO2Client::webauthnGetStart(Json options, TraceId traceId, GetStartCompletion completion) {
  complete(start(getStart, self(), {}, std::move(options), std::move(traceId)),
           std::move(completion));
}

void FIDO2Client::webauthnGetStart(std::string userId, Json options,
                                   GetStartCompletion completion) {
  webauthnGetStart(std::move(userId), std::move(options), std::nullopt, std::move(completion));
}

void FIDO2Client::webauthnGetStart(std::string userId, Json options, TraceId traceId,
                                   GetStartCompletion completion) {
  complete(start(getStart, self(), std::move(userId), std::move(options), std::move(traceId)),
           std::move(completion));
}

void FIDO2Client::webauthnCreateEnd(const StartResult& startResult, Bytes serverResponse,
                                    ResultCompletion completion) {
  webauthnCreateEnd(startResult, std::move(serverResponse), std::nullopt, std::move(completion));
}

void FIDO2Client::webauthnCreateEnd(const StartResult& startResult, Bytes serverResponse,
                                    TraceId traceId, ResultCompletion completion) {
  complete(end(createEnd, self(), startResult, std::move(serverResponse), std::move(traceId)),
           std::move(completion));
}

void FIDO2Client::webauthnGetEnd(const StartResult& startResult, Bytes serverResponse,
                                 ResultCompletion completion) {
  webauthnGetEnd(startResult, std::move(serverResponse), std::nullopt, std::move(completion));
}

void FIDO2Client::webauthnGetEnd(const StartResult& startResult, Bytes serverResponse,
                                 TraceId traceId, ResultCompletion completion) {
  complete(end(getEnd, self(), startResult, std::move(serverResponse), std::move(traceId)),
           std::move(completion));
}

void FIDO2Client::webauthnGetFinish(const StartResult& startResult, Bytes serverResponse,
                                    ResultCompletion completion) {
  complete(end(getFinish, self(), startResult, std::move(serverResponse), {}),
           std::move(completion));
}

}  // namespace qmt
