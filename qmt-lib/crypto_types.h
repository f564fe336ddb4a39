// What a key is: its algorithm, its size and its identifier.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/record.h"
#include "qmt-lib/prelude.h"

namespace qmt_lib {

enum class MpcAlgorithmId : std::uint8_t {
  EcdsaP256,
  Rsa2048,
  Rsa3072,
  Rsa4096,
  Aes128Ecb,
  Aes128Ctr,
};

// The family of an algorithm.
enum class CoreMpcAlgorithmId : std::uint8_t { Ecdsa, Rsa, Aes };

enum class RsaModulusSize : std::uint16_t { RSA2048 = 2048, RSA3072 = 3072, RSA4096 = 4096 };

// Both shares of a key carry the same one, and every refresh replaces it.
using KeyShareUuid = std::array<std::uint8_t, 32>;

constexpr std::size_t bit_count(RsaModulusSize size) { return std::to_underlying(size); }
// The length of the modulus, and so of a signature.
constexpr std::size_t byte_count(RsaModulusSize size) { return bit_count(size) / 8; }

// The algorithm of the RSA keys of that size, and the reverse; other algorithms have no size.
constexpr MpcAlgorithmId algorithm_of(RsaModulusSize size) {
  return static_cast<MpcAlgorithmId>(bit_count(size) / 1024 - 1);
}
constexpr std::optional<RsaModulusSize> modulus_size_of(MpcAlgorithmId id) {
  if (id < MpcAlgorithmId::Rsa2048 || id > MpcAlgorithmId::Rsa4096) return std::nullopt;
  return static_cast<RsaModulusSize>(1024 * (std::to_underlying(id) + 1));
}

constexpr CoreMpcAlgorithmId family_of(MpcAlgorithmId id) {
  if (id == MpcAlgorithmId::EcdsaP256) return CoreMpcAlgorithmId::Ecdsa;
  return modulus_size_of(id) ? CoreMpcAlgorithmId::Rsa : CoreMpcAlgorithmId::Aes;
}

}  // namespace qmt_lib

template <>
inline constexpr auto qmt::variants<qmt_lib::MpcAlgorithmId> = enumeration<qmt_lib::MpcAlgorithmId>(
    "MpcAlgorithmId", {"EcdsaP256", "Rsa2048", "Rsa3072", "Rsa4096", "Aes128Ecb", "Aes128Ctr"});

template <>
inline constexpr auto qmt::variants<qmt_lib::CoreMpcAlgorithmId> =
    enumeration<qmt_lib::CoreMpcAlgorithmId>("CoreMpcAlgorithmId", {"Ecdsa", "Rsa", "Aes"});

template <>
inline constexpr auto qmt::variants<qmt_lib::RsaModulusSize> =
    enumeration<qmt_lib::RsaModulusSize>("RsaModulusSize", {"RSA2048", "RSA3072", "RSA4096"})
        .with_values({qmt_lib::RsaModulusSize::RSA2048, qmt_lib::RsaModulusSize::RSA3072,
                      qmt_lib::RsaModulusSize::RSA4096});
