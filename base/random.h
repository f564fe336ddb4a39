// Cryptographically secure randomness. Nothing can go on safely without it, so a generator that
// fails throws std::runtime_error, like an allocation that fails.
#pragma once

#include <array>

#include <qmt/bytes.h>

namespace qmt {

// From the calling thread's generator, which the operating system seeds.
void fill_random(std::span<std::uint8_t> bytes);

// random_bytes(n), or random_bytes<SecretBytes>(n).
template <class Target = Bytes>
Target random_bytes(std::size_t size) {
  Target bytes(size);
  fill_random(bytes);
  return bytes;
}

template <std::size_t Size>
std::array<std::uint8_t, Size> random_array() {
  std::array<std::uint8_t, Size> bytes{};
  fill_random(bytes);
  return bytes;
}

}  // namespace qmt
