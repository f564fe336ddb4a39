#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/deployment.h"
#include "tests/support/services/LoopbackServer.h"
#include "tests/support/services/RelyingPartyEndpoints.h"

namespace qmt::test {

// A stand-in relying party on a loopback port. It verifies what it is sent as a real one would, and
// refuses with status 400 and the reason under "message". Thread-safe.
class RelyingPartyService {
 public:
  explicit RelyingPartyService(std::string rp_id = std::string(deployment::kRpDomain));

  // What a client's "authentication_host" and "passkey_rp_id" should be.
  std::string url() const { return server_.url(); }
  const std::string& origin() const { return origin_; }

  // What a host's server does with the results of the library: finish a deferred two-party
  // registration, and check a two-party assertion. A challenge serves once.
  Fallible<> verify_registration(const std::string& user, const Json& credential);
  Fallible<VerifiedAssertion> verify_assertion(const std::string& user, const Json& assertion);

  // A copy of what is known of the user; an empty account for a stranger.
  Account account(const std::string& user);

  struct Request {
    std::string path;
    std::map<std::string, std::string> headers;  // by lower-case name
    Json body;
  };
  // The requests so far in their order; with a path, only those to it.
  std::vector<Request> requests(std::string_view path = {}) const;

  // Each script serves one request to `path`, in the order given. The first two answer without
  // doing the endpoint's work; the third does it and then changes the reply.
  void reply_next(std::string_view path, ServedReply reply);
  void fail_next(std::string_view path, int status = 500);
  void edit_next(std::string_view path, std::function<void(Json& reply)> edit);

  // From now on every request waits that long before it is served, as at a slow service.
  void delay_replies(std::chrono::milliseconds delay) { delay_ = delay; }

 private:
  struct Script {
    std::string path;
    std::optional<ServedReply> reply;
    std::function<void(Json&)> edit;
  };

  void add_script(Script script);
  Script record(Request request);
  ServedReply serve(const ServedRequest& request);

  const std::string origin_;
  mutable std::mutex mutex_;
  AccountDirectory directory_;
  std::vector<Request> requests_;
  std::vector<Script> scripts_;
  std::atomic<std::chrono::milliseconds> delay_{};
  LoopbackServer server_;  // last, so that it stops before the state it serves goes
};

}  // namespace qmt::test
