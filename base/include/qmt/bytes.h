// Byte strings: plain, borrowed and secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <qmt/export.h>

namespace qmt {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Overwrites memory with zeros in a way that the compiler may not drop.
QMT_API void wipe(void* memory, std::size_t size) noexcept;

// Wipes every block before releasing it, the blocks that a container outgrows included.
template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <class Other>
  WipingAllocator(const WipingAllocator<Other>&) noexcept {}

  T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* block, std::size_t count) noexcept {
    wipe(block, count * sizeof(T));
    std::allocator<T>().deallocate(block, count);
  }

  friend bool operator==(WipingAllocator, WipingAllocator) { return true; }
};

// Storage for anything that must not outlive its use. Comparing two with == takes time that
// depends on their contents.
template <class T>
using Secret = std::vector<T, WipingAllocator<T>>;
using SecretBytes = Secret<std::uint8_t>;

}  // namespace qmt
