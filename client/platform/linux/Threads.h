#pragma once

#include <functional>
#include <memory>
#include <stop_token>

namespace qmt::platform {

// Background threads that end before the process tears down what they use. They are stopped with
// their owner, or else when the process exits, ahead of the destructors of static objects.
class Threads {
 public:
  Threads();
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  ~Threads() { stop(); }

  // The body returns soon after its token is stopped. It owns all that it uses, since it may
  // outlast this object. After a stop, nothing is started.
  void start(std::function<void(std::stop_token)> body);

  // Waits a short while for the threads, and lets go of any that is stuck. One of them may call it.
  void stop();

  bool stopped() const;

  class Group;

 private:
  std::shared_ptr<Group> group_;
};

}  // namespace qmt::platform
