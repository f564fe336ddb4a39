#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // The parts of the credential that a registration's reply attests.
  struct Attestation {
    Json client_data;
    Bytes rp_id_hash;
    std::uint8_t flags = 0;
    Bytes credential_id;  // also the credential's id and rawId
    std::int64_t key_type = 0;
    std::int64_t algorithm = 0;
    Bytes modulus;
    Bytes exponent;
    // The key's pairs after those four, each a label and its value in CBOR.
    std::vector<Bytes> more_key_parameters;
    Bytes after_key;  // the extensions, where the flags announce them
    // The attestation object's pairs before "authData", each a key and its value in CBOR.
    std::vector<Bytes> members_before_auth_data;
  };

  // Lets `tamper` change the next attestation before it is put together. It runs under the
  // service's lock.
  void tamper_with_next_attestation(std::function<void(Attestation&)> tamper);

  // From now on every reply's message carries `operation`, which is the service's to write, in
  // place of the request's.
  void answer_with_operation(Bytes operation);

  // How the next answer goes wrong, as a faulty or hostile service's would.
  enum class Fault : std::uint8_t {
    kReflection,    // the request comes back as it was sent, and the service never sees it
    kRequestNonce,  // the reply is sealed under the request's nonce
    kOwnKey,        // the registration attests a key that the service has made for itself
  };
  void answer_next_with(Fault fault);

  // The last request that could be opened, decrypted; null before the first.
  Json last_request() const;
  // How many rounds have been answered.
  std::size_t rounds() const;

 private:
  struct Share {
    SecretBytes blob;
    Bytes enclave_key;  // of the device that enrolled; no other may use the share
    // The share that this one refreshed, until the device shows this one.
    std::optional<Bytes> parent_id;
    // Each refresh of this share, from a request shown once or again, late or not; the device
    // holds any one of them whose reply reached it.
    std::vector<Bytes> child_ids;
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
  std::function<void(Attestation&)> tamper_attestation_;
  std::optional<Fault> fault_;
  std::optional<Bytes> operation_;
  Json last_request_;
  std::size_t rounds_ = 0;
};

}  // namespace qmt::test
