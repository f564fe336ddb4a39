// P-256 keys whose private halves can be used but never read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <qmt/bytes.h>
#include <qmt/platform/Presence.h>
#include <qmt/platform/Result.h>

namespace qmt::platform {

// Using it needs no presence.
class QMT_API PublicKey {
 public:
  virtual ~PublicKey() = default;

  // 0x04, X and Y: 65 bytes.
  virtual Result<Bytes> x963() const = 0;

  // ECIES with the X9.63 derivation over SHA-256, and AES-GCM.
  virtual Result<Bytes> encrypt(ByteView plaintext) const = 0;
};

// A handle, bound to the context that it was made or found with. Using a protected key needs that
// context to hold a proof; when it holds none, the call prompts and blocks for the answer.
class QMT_API PrivateKey {
 public:
  virtual ~PrivateKey() = default;

  virtual std::shared_ptr<PublicKey> publicKey() const = 0;

  // The error's code is kDamaged only for bytes that this key will never open.
  virtual Result<SecretBytes> decrypt(ByteView ciphertext) const = 0;

  // A DER ECDSA signature over a 32-byte SHA-256 digest, which is not hashed again.
  virtual Result<Bytes> signDigest(ByteView digest) const = 0;
};

// Keys are kept under a tag until they are removed, as durably as keychain items. None of these
// calls prompts. With a null context a protected key is found but cannot be used.
class QMT_API Enclave {
 public:
  virtual ~Enclave() = default;

  // Never replaces a key: kDuplicateItem when the tag is taken, as it is for the loser of a race,
  // who then finds the winner's key.
  virtual Result<std::shared_ptr<PrivateKey>, Status> createKey(
      const std::string& tag, AccessControl access, std::shared_ptr<PresenceContext> context) = 0;

  // Only kItemNotFound means that there is no such key.
  virtual Result<std::shared_ptr<PrivateKey>, Status> findKey(
      const std::string& tag, std::shared_ptr<PresenceContext> context) = 0;

  // kItemNotFound when there is no such key.
  [[nodiscard]] virtual Status removeKey(const std::string& tag) = 0;

  // The tags of all keys, damaged ones included, oldest first.
  virtual Result<std::vector<std::string>, Status> tags() = 0;
};

}  // namespace qmt::platform
