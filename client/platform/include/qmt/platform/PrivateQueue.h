#pragma once

#include <memory>
#include <string>

#include <qmt/platform/Queue.h>

namespace qmt::platform {

// A serial or concurrent queue of one's own. It has no thread: it borrows the global queue's, so a
// port gets it for nothing. Work begins in the order it came, and still runs when the queue has
// been destroyed. A barrier runs alone, after all that came before it; on a serial queue all work
// does.
class QMT_API PrivateQueue final : public Queue {
 public:
  enum class Kind { kSerial, kConcurrent };

  PrivateQueue(std::string label, Kind kind);

  const std::string& label() const { return label_; }

  void async(Work work) override;
  void barrierAsync(Work work);

  // Run the work on the calling thread when its turn comes, and pass on what it throws. While it
  // waits, the caller may run earlier work itself, so work must never wait for what comes after
  // it. Not to be called from this queue's own work.
  void sync(const Work& work);
  void barrierSync(const Work& work);

 private:
  class State;

  std::string label_;
  Kind kind_;
  std::shared_ptr<State> state_;
};

}  // namespace qmt::platform
