/*
 * Builds JSON requests, sends them through a session and brings each reply back to the main queue,
 * where a caller's Judge turns it into a result for the completion. Helpers check the service's
 * address, bound time-outs and make headers fit for logs.
 */
#include "client/foundation/transport.h"

#include <algorithm>

#include <qmt/platform/Platform.h>

#include "base/text.h"
#include "base/url.h"
#include "client/foundation/logValues.h"

namespace qmt::transport {

bool isValidUrl(std::string_view url) { return hasOnlyUrlCharacters(url) && Url::parse(url); }

Result<std::string> serviceHost(const QMTSettings& settings, const Trace& trace) {
  // The refused address is taken up only to be quoted in the error; it is never returned.
  const auto& host = settings.hostUrl ? settings.hostUrl : settings.refusedHostUrl;
  if (!host) {
    return trace.fail(QMTErrorCode::kInvalidSetup,
                      "Invalid MPC endpoint URL: the configuration has no host_url");
  }
  if (!settings.hostUrl || !isValidUrl(*host)) {
    return trace.fail(QMTErrorCode::kInvalidSetup,
                      "Invalid MPC endpoint URL: host_url \"{}\" is not a URL", quotedText(*host));
  }
  return *settings.hostUrl;
}

std::chrono::milliseconds timeoutOf(std::chrono::duration<double> timeout) {
  using namespace std::chrono_literals;
  // Just short of 2^31 milliseconds. The least is 1, because 0 would ask for the default.
  constexpr std::chrono::duration<double> kLongest = std::chrono::days(24);
  // Written as a negation so that NaN, too, gives 0, which asks for the default.
  if (!(timeout > 0s)) return 0ms;
  // The upper bound is applied before rounding, so a huge or infinite value cannot overflow the
  // integer conversion. 24 days are 2,073,600,000 ms. At the other end, 0.0004 s rounds to 0 and
  // is raised to 1 ms.
  return std::max(1ms, std::chrono::round<std::chrono::milliseconds>(std::min(timeout, kLongest)));
}

platform::HttpRequest jsonRequest(std::string method, std::string url, std::string_view apiKey) {
  platform::HttpRequest request{.method = std::move(method), .url = std::move(url)};
  request.setHeader("Content-Type", "application/json");
  // The key is sent in upper case, whatever its case in the settings.
  if (!apiKey.empty()) request.setHeader("Authorization", "Bearer " + ascii_upper(apiKey));
  return request;
}

Json loggableHeaders(const platform::HttpRequest& request) {
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers) headers[name] = value;
  // With the key "abc", the log shows 10 for Authorization, the length of "Bearer ABC".
  return withoutCredentials(headers);
}

Session orDefault(Session session) { return session ? std::move(session) : platform::http(); }

void send(const Session& session, platform::HttpRequest request, Judge judge,
          JSONCompletion completion) {
  // The callback is mutable so that it can move its captures on, which leaves them spent: it is
  // good for one response. The judge runs on the main queue as well, and does so even when the
  // completion is empty, since its result is made before complete looks at the completion.
  session->send(std::move(request), [mainQueue = platform::mainQueue(), judge = std::move(judge),
                                     completion = std::move(completion)](auto response) mutable {
    // Moved, so that what the completion holds is released on the main queue.
    mainQueue->async([judge = std::move(judge), completion = std::move(completion),
                      response = std::move(response)] { complete(completion, judge(response)); });
  });
}

void complete(const JSONCompletion& completion, const Result<Json>& reply) {
  // Value and error are both passed on, each taken from the same reply.
  if (completion) completion(valueOf(reply), errorOf(reply));
}

}  // namespace qmt::transport
