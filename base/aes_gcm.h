// AES-GCM without associated data. The key's length, 16 or 32 bytes, picks the cipher.
#pragma once

#include <qmt/bytes.h>

#include "base/fallible.h"

namespace qmt::aes_gcm {

inline constexpr std::size_t kTagSize = 16;

struct Sealed {
  Bytes ciphertext;  // as long as the plaintext
  Bytes tag;
};

// A nonce must never be used twice with one key.
Fallible<Sealed> seal(ByteView key, ByteView nonce, ByteView plaintext);

// Fails, giving nothing away, unless the tag is whole and matches.
Fallible<SecretBytes> open(ByteView key, ByteView nonce, ByteView ciphertext, ByteView tag);

}  // namespace qmt::aes_gcm
