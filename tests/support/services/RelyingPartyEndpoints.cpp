/*
 * Answers what a client posts to the relying party, working on the accounts in an
 * AccountDirectory. answer_endpoint checks the user, the application and the identity, then looks
 * the path up in a table of handlers, which read the body through one Call. The start handlers
 * return options for a ceremony, and the finish handlers pass the credential to the directory and
 * may add the options for the ceremony that follows. A refusal travels back as the error of a
 * Fallible. Nothing here locks, so callers must keep two threads off the same directory.
 */
#include "tests/support/services/RelyingPartyEndpoints.h"

#include "base/base64.h"
#include "base/random.h"

namespace qmt::test {
namespace {

using enum CredentialKind;

// Holds references to the directory and the body, so it must not outlive the answer_endpoint call
// that makes it.
struct Call {
  AccountDirectory& directory;
  const Json& body;
  std::string user;

  // An absent member reads as an empty string, so the handlers treat both as "not given".
  std::string text(std::string_view name) const {
    return json::text_member(body, name).value_or("");
  }
  const Json& credential() const { return json::member(body, "credential"); }

  // A success never holds null, which is why the handlers dereference the result at once.
  Fallible<Account*> account() const {
    if (Account* known = directory.find(user)) return known;
    return fail("User not found");
  }
  // Empty bytes mean that no chain was asked for. An id that is given is looked up among this
  // account's two-party credentials, and a failure there ends the request.
  Fallible<Bytes> chained_id(const Account& account) const {
    const std::string id = text("chain_credential_id");
    return id.empty() ? Bytes() : account.credential_id(TwoParty, id);
  }
};

Json reply_for(const Account& account, std::string_view name, Json value) {
  return {{"identity_id", account.identity_id}, {name, std::move(value)}};
}

std::string new_pairing_token() { return base64::encode_url(random_bytes(32)); }

// A stranger, or a user with only a two-party credential, gets a successful reply with a "message"
// instead of an error. A user with neither kind gets hasQMTCred false, and only one with a passkey
// gets options.
Fallible<Json> bootstrap(const Call& call) {
  Account* account = call.directory.find(call.user);
  if (!account) return Json{{"message", "User not found"}};
  const bool two_party = account->newest(TwoParty) != nullptr;
  const RegisteredCredential* passkey = account->newest(Passkey);
  if (!passkey && two_party) return Json{{"message", "No Passkey Credentials"}};
  if (!passkey) return reply_for(*account, "hasQMTCred", false);

  // Here the flags go inside the options under "rcr", while the reply without a passkey has
  // hasQMTCred at its top level.
  Json options = call.directory.request_options(*account, {Passkey, passkey->attested.id});
  options["hasQMTCred"] = two_party;
  options["hasVNTCred"] = true;
  return reply_for(*account, "rcr", std::move(options));
}

// A stranger is answered with a null identity_id, not refused. "rcr" is present only when
// passkey_active is true.
Fallible<Json> enrollment_details(const Call& call) {
  Account* account = call.directory.find(call.user);
  if (!account) return Json{{"identity_id", nullptr}};
  const RegisteredCredential* passkey = account->newest(Passkey);
  Json reply = reply_for(*account, "qmt_active", account->newest(TwoParty) != nullptr);
  reply["passkey_active"] = passkey != nullptr;
  if (passkey) {
    reply["rcr"] = call.directory.request_options(*account, {Passkey, passkey->attested.id});
  }
  return reply;
}

// The account is made before the chained id is resolved, so a request refused for its chained id
// still leaves the account behind.
template <CredentialKind Kind>
Fallible<Json> registration_start(const Call& call) {
  Account& account = call.directory.find_or_create(call.user);
  Bytes chained_id = QMT_TRY(call.chained_id(account));
  return reply_for(account, "ccr",
                   call.directory.creation_options(account, Kind, std::move(chained_id)));
}

// Unlike registration_start, this creates no account: a stranger is refused before any credential
// is looked up.
template <CredentialKind Kind>
Fallible<Json> authentication_start(const Call& call) {
  Account& account = *QMT_TRY(call.account());
  Bytes id = QMT_TRY(account.credential_id(Kind, call.text("credential_id")));
  Bytes chained_id = QMT_TRY(call.chained_id(account));
  return reply_for(
      account, "rcr",
      call.directory.request_options(account, {Kind, std::move(id), std::move(chained_id)}));
}

// The new credential is put to use at once: the reply asks for an assertion by the very id that
// was just accepted.
Fallible<Json> registration_finish(const Call& call) {
  Account& account = *QMT_TRY(call.account());
  const auto accepted =
      QMT_TRY(call.directory.finish_registration(account, TwoParty, call.credential()));
  return reply_for(account, "rcr",
                   call.directory.request_options(account, {TwoParty, accepted.credential_id}));
}

// A passkey chained to a two-party credential is followed by a get, any other by a create.
Fallible<Json> passkey_registration_finish(const Call& call) {
  Account& account = *QMT_TRY(call.account());
  const auto accepted =
      QMT_TRY(call.directory.finish_registration(account, Passkey, call.credential()));
  // The chained id comes from the ceremony, where the start endpoint put it, so the finishing body
  // need not repeat it.
  const Bytes& chained_id = accepted.ceremony.chained_id;
  Json reply = reply_for(account, "token", new_pairing_token());
  if (chained_id.empty()) {
    reply["ccr"] = call.directory.creation_options(account, TwoParty);
  } else {
    reply["rcr"] = call.directory.request_options(account, {TwoParty, chained_id});
  }
  return reply;
}

// Without a chained credential the reply carries the token alone and no further options, whereas a
// passkey registration is always followed by one ceremony or the other.
Fallible<Json> passkey_authentication_finish(const Call& call) {
  Account& account = *QMT_TRY(call.account());
  const auto accepted =
      QMT_TRY(call.directory.finish_authentication(account, Passkey, call.credential()));
  Json reply = reply_for(account, "token", new_pairing_token());
  if (const Bytes& chained_id = accepted.ceremony.chained_id; !chained_id.empty()) {
    reply["rcr"] = call.directory.request_options(account, {TwoParty, chained_id});
  }
  return reply;
}

// One template serves both kinds of credential at the start endpoints, while the finish endpoints
// differ enough to have a function each. A new endpoint needs a row here as well as its path
// constant.
constexpr std::pair<std::string_view, Fallible<Json> (*)(const Call&)> kEndpoints[] = {
    {rp_path::kBootstrap, bootstrap},
    {rp_path::kEnrollmentDetails, enrollment_details},
    {rp_path::kRegistrationStart, registration_start<TwoParty>},
    {rp_path::kRegistrationFinish, registration_finish},
    {rp_path::kAuthenticationStart, authentication_start<TwoParty>},
    {rp_path::kPasskeyRegistrationStart, registration_start<Passkey>},
    {rp_path::kPasskeyRegistrationFinish, passkey_registration_finish},
    {rp_path::kPasskeyAuthenticationStart, authentication_start<Passkey>},
    {rp_path::kPasskeyAuthenticationFinish, passkey_authentication_finish},
};

}  // namespace

Fallible<Json> answer_endpoint(AccountDirectory& directory, std::string_view path,
                               const Json& body) {
  const Call call{directory, body,
                  json::text_member(body, "customer_defined_identifier").value_or("")};
  // These checks come before the path lookup, so a post without a user to an unknown path is
  // refused for the missing user.
  if (call.user.empty()) return fail("\"customer_defined_identifier\" is missing");
  if (call.text("application_id").empty()) return fail("\"application_id\" is missing");
  if (directory.belongs_to_another(call.text("identity_id"), call.user)) {
    return fail("the identity is another user's");
  }
  for (const auto& [known_path, answer] : kEndpoints) {
    if (known_path == path) return answer(call);
  }
  return fail("no such endpoint");
}

}  // namespace qmt::test
