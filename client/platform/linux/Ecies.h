// ECIES on P-256. A ciphertext is the sender's one-time public point (65 bytes), the plaintext
// under AES-256-GCM, and the tag (16 bytes).
#pragma once

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <qmt/bytes.h>

#include "base/fallible.h"
#include "base/p256.h"

namespace qmt::platform::ecies {

// The keys of the last few messages sealed to one recipient key or opened with it, by the sender's
// point. A stored message is opened again without the Diffie-Hellman step that derives its key,
// the costly part. Each key opens that one message alone, which the recipient's private key opens
// as well. Any number of threads may use it.
class MessageKeys {
 public:
  std::optional<SecretBytes> find(ByteView senderPoint);
  void keep(ByteView senderPoint, const SecretBytes& key);

 private:
  std::mutex mutex_;
  std::vector<std::pair<Bytes, SecretBytes>> keys_;  // the most recently used first
};

// With `keys`, which must be those of this recipient, each call keeps the message's key there,
// and decrypt looks for it there first.
Fallible<Bytes> encrypt(const p256::PublicKey& recipient, ByteView plaintext,
                        MessageKeys* keys = nullptr);
Fallible<SecretBytes> decrypt(const p256::PrivateKey& recipient, ByteView ciphertext,
                              MessageKeys* keys = nullptr);

}  // namespace qmt::platform::ecies
