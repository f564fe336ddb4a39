#pragma once

#include <qmt/platform/Presence.h>
#include <qmt/platform/Queue.h>

#include "client/platform/linux/Owner.h"

namespace qmt::platform {

// Presence as the host's handler reports it. Prompts and their replies run on the given queue.
class HandlerPresence final : public Presence {
 public:
  HandlerPresence(std::shared_ptr<const Owner> owner, std::shared_ptr<Queue> queue,
                  std::shared_ptr<Clock> clock)
      : owner_(std::move(owner)), queue_(std::move(queue)), clock_(std::move(clock)) {}

  std::shared_ptr<PresenceContext> makeContext(std::chrono::seconds reuseDuration) override;

 private:
  class Context;

  std::shared_ptr<const Owner> owner_;
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace qmt::platform
