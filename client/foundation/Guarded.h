#pragma once

#include <mutex>
#include <utility>

namespace qmt {

// A pointer that any thread may read and replace. What it pointed to is released outside the lock,
// since that may run a host's code.
template <class Pointer>
class Guarded {
 public:
  Pointer get() const {
    const std::scoped_lock lock(mutex_);
    return pointer_;
  }
  void set(Pointer pointer) {
    const std::scoped_lock lock(mutex_);
    pointer_.swap(pointer);
  }

 private:
  mutable std::mutex mutex_;
  Pointer pointer_;
};

}  // namespace qmt
