// What the stand-in relying party knows of its users, and the checks that guard it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/support/services/AssertionVerifier.h"

namespace qmt::test {

enum class CredentialKind { TwoParty, Passkey };

struct RegisteredCredential {
  CredentialKind kind = CredentialKind::TwoParty;
  AttestedCredential attested;
  std::optional<std::uint32_t> last_counter;  // of the last assertion that was accepted
};

// A challenge that was handed out and not yet answered.
struct OpenCeremony {
  CredentialKind kind = CredentialKind::TwoParty;
  Bytes credential_id;  // the one that must answer; empty for a registration
  Bytes chained_id;     // the two-party credential that is to follow a passkey; may be empty
};

struct Account {
  std::string name;
  std::string identity_id;
  std::vector<RegisteredCredential> credentials;  // oldest first
  std::map<Bytes, OpenCeremony> open_ceremonies;  // by challenge

  const RegisteredCredential* newest(CredentialKind kind) const;
  // The id of this account's credential that `id_text` names in either Base64 alphabet.
  Fallible<Bytes> credential_id(CredentialKind kind, std::string_view id_text) const;
};

// Not thread-safe.
class AccountDirectory {
 public:
  // Accepts the origin "https://" + `rp_id` and the deployment's default one.
  explicit AccountDirectory(std::string rp_id) : rp_id_(std::move(rp_id)) {}

  Account* find(const std::string& name);
  Account& find_or_create(const std::string& name);
  bool belongs_to_another(const std::string& identity_id, const std::string& name) const;

  // Each opens a ceremony and returns {"publicKey": options}.
  Json creation_options(Account& account, CredentialKind kind, Bytes chained_id = {}) const;
  Json request_options(Account& account, OpenCeremony ceremony) const;

  struct Accepted {
    OpenCeremony ceremony;
    Bytes credential_id;
    VerifiedAssertion assertion;
  };

  // Each closes the ceremony that `credential` answers, whether it passes or not.
  Fallible<Accepted> finish_registration(Account& account, CredentialKind kind,
                                         const Json& credential) const;
  Fallible<Accepted> finish_authentication(Account& account, CredentialKind kind,
                                           const Json& credential) const;

 private:
  Fallible<OpenCeremony> close_ceremony(Account& account, CredentialKind kind,
                                        std::string_view type, ByteView client_data_json) const;

  std::string rp_id_;
  std::map<std::string, Account> accounts_;
};

}  // namespace qmt::test
