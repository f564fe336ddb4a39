// What the relying party's transport and the round transport have in common.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <qmt/QMTSettings.h>
#include <qmt/completions.h>
#include <qmt/platform/Http.h>

#include "client/foundation/Result.h"
#include "client/foundation/Trace.h"

namespace qmt::transport {

using Session = std::shared_ptr<platform::HttpClient>;
// Decides what became of a request.
using Judge = std::function<Result<Json>(const platform::Result<platform::HttpResponse>&)>;

bool isValidUrl(std::string_view url);

// The base URL of the two-party service, which every ceremony of the core needs. A flow that will
// run one asks for it before it sends anything to either service, so that a configuration without
// a usable one fails with 1020 at once rather than after the relying party has acted on a request.
Result<std::string> serviceHost(const QMTSettings& settings, const Trace& trace);

// The time-out in the platform's unit, kept within what any port can count.
std::chrono::milliseconds timeoutOf(std::chrono::duration<double> timeout);

// A request with "Content-Type" and, for a key that is not empty, "Authorization".
platform::HttpRequest jsonRequest(std::string method, std::string url, std::string_view apiKey);

// The request's header fields as an object that is safe to log.
Json loggableHeaders(const platform::HttpRequest& request);

// The session itself, or the platform's for null.
Session orDefault(Session session);

// Sends the request, and then judges and completes on the main queue.
void send(const Session& session, platform::HttpRequest request, Judge judge,
          JSONCompletion completion);

// Completes at once. The completion may be empty.
void complete(const JSONCompletion& completion, const Result<Json>& reply);

}  // namespace qmt::transport
