#include "tests/support/device/Faults.h"

#include <algorithm>

namespace qmt::test {

void Faults::fail(Fault fault) {
  const std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void Faults::clear() {
  const std::lock_guard lock(mutex_);
  faults_.clear();
  calls_.clear();
  injected_ = 0;
}

int Faults::count(std::optional<Call> call, std::string_view subject) const {
  const std::lock_guard lock(mutex_);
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
  for (Fault& fault : faults_) {
    if (fault.call.value_or(call) != call || !subject.contains(fault.subject)) continue;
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
