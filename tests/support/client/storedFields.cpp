#include "tests/support/client/storedFields.h"

#include <stdexcept>

#include "base/bytes.h"
#include "base/msgpack_reader.h"
#include "client/foundation/EncryptedArchive.h"

namespace qmt::test {
namespace {

void writeBack(const Uuid& identifier, ByteView entry) {
  if (!SecureEnclave::sharedInstance()->createBioProtectedEntryWithKey(identifier, entry, false)) {
    throw std::runtime_error("the entry could not be written back");
  }
}

}  // namespace

void damageField(const Uuid& identifier, std::string_view field) {
  const auto enclave = SecureEnclave::sharedInstance();
  SecretBytes entry = enclave->loadBioProtectedWithKey(identifier).value().value();
  const std::string name = scopedName(identifier, field);
  msgpack::Reader reader(entry);
  const std::uint64_t count = reader.next().value().number;
  for (std::uint64_t i = 0; i < count; ++i) {
    const bool found = text_of(reader.next().value().bytes) == name;
    const ByteView ciphertext = reader.next().value().bytes;
    if (!found) continue;
    entry[ciphertext.data() - entry.data() + ciphertext.size() / 2] ^= 0x08;
    return writeBack(identifier, entry);
  }
  throw std::runtime_error("no such field: " + name);
}

void replaceField(const Uuid& identifier, std::string_view field, ByteView plaintext) {
  const auto enclave = SecureEnclave::sharedInstance();
  const SecretBytes entry = enclave->loadBioProtectedWithKey(identifier).value().value();
  auto archive = EncryptedArchive::parse(identifier, entry).value();
  const auto key = enclave->findPrivateKey(scopedName(identifier, "privateKey")).value();
  if (!key || !archive.encodeData(field, plaintext, *key->publicKey())) {
    throw std::runtime_error("the field could not be sealed");
  }
  writeBack(identifier, archive.serialize());
}

}  // namespace qmt::test
