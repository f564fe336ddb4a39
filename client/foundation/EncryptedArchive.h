// The bytes of a store's keychain entry.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "base/fallible.h"
#include "client/foundation/SecureEnclave.h"

namespace qmt {

// "<IDENTIFIER>.<name>", which is how a store names its fields, its key and its defaults.
std::string scopedName(const Uuid& identifier, std::string_view name);

// A MessagePack map from scoped field names to ciphertexts.
class EncryptedArchive {
 public:
  explicit EncryptedArchive(const Uuid& identifier) : identifier_(identifier) {}

  // Takes any bytes, and accepts only a whole map of distinct texts to binaries.
  static Fallible<EncryptedArchive> parse(const Uuid& identifier, ByteView bytes);
  SecretBytes serialize() const;

  Result<> encodeData(std::string_view field, ByteView plaintext, const platform::PublicKey& key);
  // Takes the field's ciphertext from another archive; false when that has none or belongs to
  // another identifier.
  bool copyData(std::string_view field, const EncryptedArchive& from);
  // Nothing when the archive has no such field.
  std::optional<SecureEnclave::Plaintext> decodeData(std::string_view field,
                                                     const platform::PrivateKey& key) const;

  bool contains(std::string_view field) const;
  // Whether every field of the archive is one of these, under the archive's identifier.
  bool holdsOnly(std::initializer_list<std::string_view> fields) const;

 private:
  Uuid identifier_;
  std::map<std::string, Bytes> ciphertexts_;
};

}  // namespace qmt
