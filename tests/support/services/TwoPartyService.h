#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/bytes.h>
#include <qmt/json.h>

#include "base/fallible.h"
#include "tests/support/services/LoopbackServer.h"

namespace qmt::test {

// Stands in for the two-party service and does its real work: it opens the envelope, checks the
// enclave signature, runs party 2's rounds and keeps the shares, in memory. Thread-safe.
class TwoPartyService {
 public:
  // From the JSON text of a sealed request to that of the sealed response, or why it is refused.
  Fallible<std::string> round(std::string_view envelope);

  // The same over HTTP, for a LoopbackServer: "/api/mpc_round", with 400 for a refusal.
  ServedReply serve(const ServedRequest& request);

  // Lets `tamper` change the next response before it is sealed.
  void tamper_with_next_response(std::function<void(Json& response)> tamper);

  // The last request that could be opened, decrypted; null before the first.
  Json last_request() const;
  // How many rounds have been answered.
  std::size_t rounds() const;

 private:
  struct Share {
    SecretBytes blob;
    Bytes enclave_key;  // of the device that enrolled; no other may use the share
    // The other share of this key that the device may hold: the one before this, until the device
    // shows this one, or the one after, whose reply may have been lost.
    std::optional<Bytes> sibling_id;
  };

  struct Answer {
    Bytes round_data;
    Json metadata;
  };

  Json respond(const Json& request);
  Answer generate(const Json& request);
  Answer sign_and_refresh(const Json& request);

  mutable std::mutex mutex_;
  std::map<Bytes, Share> shares_;  // by key share id
  std::function<void(Json&)> tamper_;
  Json last_request_;
  std::size_t rounds_ = 0;
};

}  // namespace qmt::test
