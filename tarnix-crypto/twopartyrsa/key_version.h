#pragma once

#include <array>
#include <cstdint>

#include "qmt-lib/crypto_types.h"
#include "tarnix-crypto/prelude.h"

namespace tarnix_crypto {

// The four bytes that end a key share, state or broadcast: a version and an algorithm code.
struct KeyVersion {
  std::array<std::uint8_t, 3> version;
  MpcAlgorithmId algorithm;

  // What we write behind everything that concerns a key of this size.
  static KeyVersion of(RsaModulusSize size) { return {{0x02, 0x02, 0x06}, algorithm_of(size)}; }

  // From the end of a blob. Any version passes; an unknown code fails with UnsupportedMPCId.
  static Result<KeyVersion> read(ByteView blob);

  std::array<std::uint8_t, 4> bytes() const;
};

}  // namespace tarnix_crypto
