#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include <qmt/QMTConfig.h>
#include <qmt/completions.h>
#include <qmt/export.h>
#include <qmt/json.h>
#include <qmt/platform/Http.h>

namespace qmt {

// Carries the sealed round of a ceremony to the two-party service. Any thread may use it; a round
// is not affected by later changes, nor by the client's release.
class QMT_API MPCNetworkClient {
 public:
  using Session = std::shared_ptr<platform::HttpClient>;

  // The time-out is fixed here; host and API key are read from the configuration for each round.
  static std::shared_ptr<MPCNetworkClient> create(std::shared_ptr<QMTConfig> config);

  // Posts the request to "api/mpc_round" under a trace id of its own, and succeeds for status 200
  // with a JSON object or array. Nothing is retried. A missing or invalid host (1020) and a request
  // that JSON cannot hold (1052) fail at once; a transport failure or another status (1) and a
  // reply that does not parse (0) on the main queue.
  void performMPCRound(const Json& roundRequest, JSONCompletion completion) const;

  // A null configuration names no host.
  std::shared_ptr<QMTConfig> config() const;
  void setConfig(std::shared_ptr<QMTConfig> config);
  // Setting null goes back to the platform's.
  Session urlSession() const;
  void setUrlSession(Session session);

 private:
  explicit MPCNetworkClient(std::shared_ptr<QMTConfig> config);

  const std::chrono::milliseconds timeout_;

  mutable std::mutex mutex_;  // guards what follows
  std::shared_ptr<QMTConfig> config_;
  Session urlSession_;
};

}  // namespace qmt
