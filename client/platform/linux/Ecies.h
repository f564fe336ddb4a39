// ECIES on P-256. A ciphertext is the sender's one-time public point (65 bytes), the plaintext
// under AES-256-GCM, and the tag (16 bytes).
#pragma once

#include <qmt/bytes.h>

#include "base/fallible.h"
#include "base/p256.h"

namespace qmt::platform::ecies {

Fallible<Bytes> encrypt(const p256::PublicKey& recipient, ByteView plaintext);
Fallible<SecretBytes> decrypt(const p256::PrivateKey& recipient, ByteView ciphertext);

}  // namespace qmt::platform::ecies
