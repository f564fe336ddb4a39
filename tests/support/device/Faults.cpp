/*
 * Keeps a log of calls and decides for each one, in intercept, whether it fails and with what
 * status. A kill outranks the faults and lasts until clear; otherwise the faults are tried in the
 * order in which they were added. One mutex guards the state, so calls may come in from several
 * threads.
 */
#include "tests/support/device/Faults.h"

#include <algorithm>

namespace qmt::test {
namespace {

bool writesStorage(Call call) {
  switch (call) {
    case Call::kKeychainAdd:
    case Call::kKeychainUpdate:
    case Call::kKeychainRemove:
    case Call::kDefaultsWrite:
    case Call::kDefaultsRemove:
    case Call::kCreateKey:
    case Call::kRemoveKey:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Faults::fail(Fault fault) {
  const std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void Faults::clear() {
  const std::lock_guard lock(mutex_);
  faults_.clear();
  calls_.clear();
  injected_ = 0;
  writesToKill_.reset();
  killed_ = false;
}

void Faults::killAtWrite(int n) {
  const std::lock_guard lock(mutex_);
  writesToKill_ = n;
}

bool Faults::killed() const {
  const std::lock_guard lock(mutex_);
  return killed_;
}

int Faults::count(std::optional<Call> call, std::string_view subject) const {
  const std::lock_guard lock(mutex_);
  // An absent call matches any kind, and an empty subject is contained in any text.
  return static_cast<int>(std::ranges::count_if(calls_, [&](const Made& made) {
    return call.value_or(made.call) == made.call && made.subject.contains(subject);
  }));
}

int Faults::countOn(std::thread::id thread, Call call) const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(std::ranges::count_if(
      calls_, [&](const Made& made) { return made.call == call && made.thread == thread; }));
}

int Faults::injected() const {
  const std::lock_guard lock(mutex_);
  return injected_;
}

std::optional<platform::Status> Faults::intercept(Call call, std::string_view subject) {
  const std::lock_guard lock(mutex_);
  calls_.push_back({call, std::string(subject), std::this_thread::get_id()});
  // Only writes count down: after killAtWrite(2), a write, a read and a write kill at the third
  // call.
  if (writesToKill_ && writesStorage(call) && --*writesToKill_ == 0) killed_ = true;
  if (killed_) {
    ++injected_;
    return platform::Status::kStorageFailure;
  }
  for (Fault& fault : faults_) {
    if (fault.call.value_or(call) != call || !subject.contains(fault.subject)) continue;
    // A skipping fault lets the search go on, so a later fault can still fail this call. With
    // failNth(3), two calls take skip from 2 to 0, the third uses up times and fails, and the
    // fourth passes.
    if (fault.skip > 0) {
      --fault.skip;
    } else if (fault.times > 0) {
      --fault.times;
      ++injected_;
      return fault.status;
    }
  }
  return std::nullopt;
}

}  // namespace qmt::test
