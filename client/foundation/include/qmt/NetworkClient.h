#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <qmt/completions.h>
#include <qmt/export.h>
#include <qmt/json.h>
#include <qmt/platform/Http.h>

namespace qmt {

// JSON over HTTP, to the relying party or to a host's own backend. Any thread may use it; a
// request is not affected by later changes, nor by the client's release.
class QMT_API NetworkClient {
 public:
  using Seconds = std::chrono::duration<double>;
  using Session = std::shared_ptr<platform::HttpClient>;

  // `apiKey` is a UUID text, sent in upper case as the bearer token; with an empty one there is no
  // such header. A null session stands for the platform's.
  static std::shared_ptr<NetworkClient> create(std::string baseURL, std::string apiKey,
                                               Session session = nullptr);

  // Each goes to "<baseURL>/<endpoint>" and succeeds for a 2xx status whose body is a JSON object
  // or array. Nothing is retried. An invalid URL (1) and a body that JSON cannot hold (1052) fail
  // at once; a transport failure or another status (1) and a reply that does not parse (1050) on
  // the main queue. The trace id goes into "X-Trace-ID" and into the error.
  void makePostRequest(const std::string& endpoint, std::optional<Json> body,
                       std::optional<std::string> traceId, JSONCompletion completion) const;
  void makePutRequest(const std::string& endpoint, std::optional<Json> body,
                      std::optional<std::string> traceId, JSONCompletion completion) const;
  void makeGetRequest(const std::string& endpoint, std::optional<std::string> traceId,
                      JSONCompletion completion) const;
  void makeDeleteRequest(const std::string& endpoint, std::optional<std::string> traceId,
                         JSONCompletion completion) const;

  std::string baseURL() const;
  void setBaseURL(std::string url);
  std::string apiKey() const;
  void setApiKey(std::string apiKey);
  Session session() const;
  void setSession(Session session);
  // 30 seconds at first.
  Seconds requestTimeout() const;
  void setRequestTimeout(Seconds timeout);

  // Two objects; setting anything else empties them. The header fields go with every request, and
  // replace the library's own but for a given trace id. The metadata becomes the member "metadata"
  // of every body that has none.
  Json customHeaders() const;
  void setCustomHeaders(const Json& headers);
  Json metadata() const;
  void setMetadata(const Json& metadata);

 private:
  struct Properties {
    std::string baseURL;
    std::string apiKey;
    Session session;
    Seconds requestTimeout{30};
    Json customHeaders = Json::object();
    Json metadata = Json::object();
  };

  explicit NetworkClient(Properties properties) : properties_(std::move(properties)) {}

  Properties properties() const;
  template <class T>
  void set(T Properties::* field, T value);
  void makeRequestInternal(std::string method, const std::string& endpoint,
                           std::optional<Json> body, std::optional<std::string> traceId,
                           JSONCompletion completion) const;

  mutable std::mutex mutex_;
  Properties properties_;
};

}  // namespace qmt
