/*
 * Plays the relying party's side of WebAuthn for accounts held in memory. Asking for options
 * stores an open ceremony in the account under a fresh random challenge. The answer must bring
 * that challenge back in its client data, which is how close_ceremony finds the ceremony and
 * removes it. Only then are the credential's own checks made, and the account's credentials or
 * counter change after the last of them. A registration must come before an authentication, which
 * looks up the stored public key.
 */
#include "tests/support/services/AccountDirectory.h"

#include <algorithm>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/deployment.h"
#include "base/digest.h"
#include "base/random.h"
#include "base/uuid.h"

namespace qmt::test {
namespace {

constexpr int kEs256 = -7;
constexpr int kRs256 = -257;
constexpr std::uint8_t kUserPresent = 0x01;
constexpr int kTimeoutMs = 60'000;

// Used both for the offer and for the check of the answer, so the two cannot drift apart.
int algorithm_of(CredentialKind kind) { return kind == CredentialKind::Passkey ? kEs256 : kRs256; }

// Passkeys arrive in the standard alphabet, two-party credentials in the URL-safe one.
Fallible<Bytes> decode(std::string_view text) {
  // Text with '+' or '/' is not URL-safe Base64 and gets its second chance in the standard
  // alphabet. When both fail, the error is that of the second.
  auto bytes = base64::decode_url(text);
  return bytes ? bytes : base64::decode(text);
}

Fallible<Bytes> bytes_member(const Json& value, std::string_view name) {
  const auto text = json::text_member(value, name);
  if (!text) return fail("\"{}\" is missing", name);
  return decode(*text);
}

// The raw bytes are the key of the map, while the client gets them as text. Lookup then doesn't
// depend on which alphabet the answer uses.
std::string open_ceremony(Account& account, OpenCeremony ceremony) {
  const Bytes challenge = random_bytes(32);
  account.open_ceremonies[challenge] = std::move(ceremony);
  return base64::encode_url(challenge);
}

// A passkey may keep no counter and always send 0; a two-party credential counts from 0.
Fallible<> advance_counter(RegisteredCredential& credential, std::uint32_t counter) {
  // Without an earlier assertion any counter is accepted. After 5, a 6 passes and a 5 fails; after
  // 0, another 0 passes for a passkey but fails for a two-party credential. A passkey that has
  // once sent 5 can't go back to 0.
  const auto last = credential.last_counter;
  const bool keeps_none = credential.kind == CredentialKind::Passkey && counter == 0 && last == 0U;
  if (last && counter <= *last && !keeps_none) {
    return fail("signature counter {} does not follow {}", counter, *last);
  }
  credential.last_counter = counter;
  return {};
}

}  // namespace

// Searches from the back, since new credentials are appended. The pointer leads into the vector,
// so a later registration may invalidate it.
const RegisteredCredential* Account::newest(CredentialKind kind) const {
  const auto found = std::ranges::find(credentials.rbegin(), credentials.rend(), kind,
                                       &RegisteredCredential::kind);
  return found == credentials.rend() ? nullptr : &*found;
}

Fallible<Bytes> Account::credential_id(CredentialKind kind, std::string_view id_text) const {
  Bytes id = QMT_TRY(decode(id_text));
  for (const RegisteredCredential& credential : credentials) {
    if (credential.kind == kind && credential.attested.id == id) return id;
  }
  return fail("{} has no such credential", name);
}

Account* AccountDirectory::find(const std::string& name) {
  const auto found = accounts_.find(name);
  return found == accounts_.end() ? nullptr : &found->second;
}

// An existing account is left as it is, with its identity_id; the new id made for the call is then
// dropped. References stay valid as other accounts are added, since a std::map doesn't move its
// entries.
Account& AccountDirectory::find_or_create(const std::string& name) {
  return accounts_.try_emplace(name, Account{name, Uuid::random().text()}).first->second;
}

bool AccountDirectory::belongs_to_another(const std::string& identity_id,
                                          const std::string& name) const {
  return std::ranges::any_of(accounts_, [&](const auto& entry) {
    return entry.second.identity_id == identity_id && entry.first != name;
  });
}

// The ceremony's credential_id stays empty, which is how finish_registration tells it from an
// authentication.
Json AccountDirectory::creation_options(Account& account, CredentialKind kind,
                                        Bytes chained_id) const {
  const Json user{{"id", base64::encode_url(bytes_of(account.identity_id))},
                  {"name", account.name},
                  {"displayName", account.name}};
  const Json parameters{{"type", "public-key"}, {"alg", algorithm_of(kind)}};
  return {{"publicKey",
           {{"rp", {{"id", rp_id_}, {"name", "Stand-in relying party"}}},
            {"user", user},
            {"challenge", open_ceremony(account, {kind, {}, std::move(chained_id)})},
            {"pubKeyCredParams", Json::array({parameters})},
            {"timeout", kTimeoutMs},
            {"attestation", "none"}}}};
}

Json AccountDirectory::request_options(Account& account, OpenCeremony ceremony) const {
  // Must be built before the ceremony is moved into open_ceremony below, since it reads the
  // ceremony's credential_id.
  const Json descriptor{{"type", "public-key"}, {"id", base64::encode_url(ceremony.credential_id)}};
  return {{"publicKey",
           {{"challenge", open_ceremony(account, std::move(ceremony))},
            {"timeout", kTimeoutMs},
            {"rpId", rp_id_},
            {"allowCredentials", Json::array({descriptor})},
            {"userVerification", "preferred"}}}};
}

Fallible<OpenCeremony> AccountDirectory::close_ceremony(Account& account, CredentialKind kind,
                                                        std::string_view type,
                                                        ByteView client_data_json) const {
  const Json client_data = QMT_TRY(json::parse(text_of(client_data_json)));
  const Bytes challenge = QMT_TRY(bytes_member(client_data, "challenge"));
  // Taking the entry out before the checks that follow makes a challenge good for one attempt: an
  // answer with the wrong kind, type or origin uses it up too.
  auto open = account.open_ceremonies.extract(challenge);
  if (!open || open.mapped().kind != kind) return fail("unknown or used challenge");
  // A missing type is an empty optional, which equals no text, so it is refused here as well.
  if (json::text_member(client_data, "type") != type) return fail("wrong ceremony type");

  const std::string origin = json::text_member(client_data, "origin").value_or("");
  if (origin != "https://" + rp_id_ && origin != deployment::kDefaultOrigin) {
    return fail("foreign origin {}", origin);
  }
  return std::move(open.mapped());
}

Fallible<AccountDirectory::Accepted> AccountDirectory::finish_registration(
    Account& account, CredentialKind kind, const Json& credential) const {
  const Json& response = json::member(credential, "response");
  const Bytes client_data = QMT_TRY(bytes_member(response, "clientDataJSON"));
  OpenCeremony ceremony = QMT_TRY(close_ceremony(account, kind, "webauthn.create", client_data));
  if (!ceremony.credential_id.empty()) return fail("the challenge is an authentication's");

  const Bytes attestation = QMT_TRY(bytes_member(response, "attestationObject"));
  AttestedCredential attested = QMT_TRY(read_attestation(attestation));
  // The id appears twice in the answer, as "rawId" and inside the attested data, and both must
  // agree. This separate copy is what the caller gets, as the attested one is moved into the
  // account.
  Bytes id = QMT_TRY(bytes_member(credential, "rawId"));
  if (id != attested.id) return fail("\"rawId\" is not the attested id");
  if (!std::ranges::equal(attested.rp_id_hash, sha256(bytes_of(rp_id_)))) {
    return fail("made for another relying party");
  }
  if ((attested.flags & kUserPresent) == 0) return fail("the user was not present");
  if (attested.algorithm != algorithm_of(kind)) return fail("algorithm was not offered");

  // Reached only when every check has passed. last_counter is left unset, so the first assertion
  // may start at any value.
  account.credentials.push_back({kind, std::move(attested)});
  return Accepted{std::move(ceremony), std::move(id)};
}

Fallible<AccountDirectory::Accepted> AccountDirectory::finish_authentication(
    Account& account, CredentialKind kind, const Json& credential) const {
  const Json& response = json::member(credential, "response");
  const Bytes client_data = QMT_TRY(bytes_member(response, "clientDataJSON"));
  OpenCeremony ceremony = QMT_TRY(close_ceremony(account, kind, "webauthn.get", client_data));

  Bytes id = QMT_TRY(bytes_member(credential, "rawId"));
  const auto registered = std::ranges::find(account.credentials, id,
                                            [](const auto& known) { return known.attested.id; });
  // The credential must be both the one this challenge was made for and one that the account
  // holds. Testing for end() here is also what allows registered to be dereferenced below.
  if (id != ceremony.credential_id || registered == account.credentials.end()) {
    return fail("the credential was not allowed");
  }

  const Bytes data = QMT_TRY(bytes_member(response, "authenticatorData"));
  const Bytes signature = QMT_TRY(bytes_member(response, "signature"));
  const VerifiedAssertion assertion =
      QMT_TRY(verify_assertion(registered->attested, rp_id_, client_data, data, signature));
  // Comes after the signature check, so an assertion that doesn't verify leaves the stored counter
  // unchanged.
  QMT_TRY(advance_counter(*registered, assertion.counter));
  return Accepted{std::move(ceremony), std::move(id), assertion};
}

}  // namespace qmt::test
