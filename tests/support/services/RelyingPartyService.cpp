/*
 * Serves the relying party's endpoints over loopback HTTP, while tests verify results, read the
 * log and plant scripts from their own threads. Each request passes through serve, which waits out
 * the delay, logs the request, claims a script that is due and otherwise asks answer_endpoint.
 * mutex_ guards the directory, the log and the scripts, and serve takes it twice, once to record
 * and once to answer. The delay is atomic and needs no lock.
 */
#include "tests/support/services/RelyingPartyService.h"

#include <algorithm>
#include <thread>

namespace qmt::test {
namespace {

ServedReply refusal(int status, const std::string& reason) {
  return {status, json::dump({{"message", reason}})};
}

}  // namespace

// Members are built in the order of their declaration: origin_ reads rp_id before directory_ moves
// it away, and server_ comes last because its threads may call serve as soon as it exists.
RelyingPartyService::RelyingPartyService(std::string rp_id)
    : origin_("https://" + rp_id),
      directory_(std::move(rp_id)),
      server_(std::bind_front(&RelyingPartyService::serve, this)) {}

Fallible<> RelyingPartyService::verify_registration(const std::string& user,
                                                    const Json& credential) {
  const std::lock_guard lock(mutex_);
  Account* known = directory_.find(user);
  if (!known) return fail("User not found");
  QMT_TRY(directory_.finish_registration(*known, CredentialKind::TwoParty, credential));
  return {};
}

Fallible<VerifiedAssertion> RelyingPartyService::verify_assertion(const std::string& user,
                                                                  const Json& assertion) {
  const std::lock_guard lock(mutex_);
  Account* known = directory_.find(user);
  if (!known) return fail("User not found");
  return QMT_TRY(directory_.finish_authentication(*known, CredentialKind::TwoParty, assertion))
      .assertion;
}

Account RelyingPartyService::account(const std::string& user) {
  const std::lock_guard lock(mutex_);
  const Account* known = directory_.find(user);
  return known ? *known : Account();
}

std::vector<RelyingPartyService::Request> RelyingPartyService::requests(
    std::string_view path) const {
  const std::lock_guard lock(mutex_);
  std::vector<Request> matching;
  for (const Request& request : requests_) {
    if (path.empty() || request.path == path) matching.push_back(request);
  }
  return matching;
}

void RelyingPartyService::reply_next(std::string_view path, ServedReply reply) {
  add_script({.path = std::string(path), .reply = std::move(reply)});
}

void RelyingPartyService::fail_next(std::string_view path, int status) {
  reply_next(path, refusal(status, "scripted failure"));
}

// The reply stays unset, which is how serve knows to do the endpoint's work first.
void RelyingPartyService::edit_next(std::string_view path, std::function<void(Json&)> edit) {
  add_script({.path = std::string(path), .edit = std::move(edit)});
}

void RelyingPartyService::add_script(Script script) {
  const std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
}

// Returns the script that is due for the request, or an empty one.
RelyingPartyService::Script RelyingPartyService::record(Request request) {
  const std::lock_guard lock(mutex_);
  Script script;
  // Takes the oldest script for this path and leaves the rest in order: with scripts for A, B, A,
  // a request to A leaves B, A. Finding and erasing under one lock keeps two requests from
  // claiming the same script.
  if (const auto due = std::ranges::find(scripts_, request.path, &Script::path);
      due != scripts_.end()) {
    script = std::move(*due);
    scripts_.erase(due);
  }
  requests_.push_back(std::move(request));
  return script;
}

ServedReply RelyingPartyService::serve(const ServedRequest& request) {
  std::this_thread::sleep_for(delay_.load());
  // A body that does not parse is logged and answered as null JSON.
  const Json body = json::parse(request.body).value_or(Json());
  // Recording precedes the method check, so even a GET appears in the log and uses up a script.
  const Script script = record({request.path, request.headers, body});
  if (script.reply) return *script.reply;
  if (request.method != "POST") return refusal(405, "only POST is served");

  std::unique_lock lock(mutex_);
  Fallible<Json> reply = answer_endpoint(directory_, request.path, body);
  lock.unlock();

  if (!reply) return refusal(400, reply.error());
  // Runs only on a successful reply, though a refused request has used up its script too. The lock
  // is free by now, so the edit may call this service.
  if (script.edit) script.edit(*reply);
  return {.body = json::dump(*reply)};
}

}  // namespace qmt::test
