/*
 * Rewrites a stored entry, a MessagePack map from scoped field names to ciphertexts, so that one
 * field is damaged, renamed, missing or replaced. The functions load the whole entry, change one
 * field and store the result through writeBack. Flipping and removal work on the raw map without a
 * key; replacement goes through EncryptedArchive, since new content has to be sealed.
 */
#include "tests/support/client/storedFields.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/msgpack_reader.h"
#include "base/msgpack_writer.h"
#include "client/foundation/EncryptedArchive.h"

namespace qmt::test {
namespace {

void writeBack(const Uuid& identifier, ByteView entry) {
  if (!SecureEnclave::sharedInstance()->createBioProtectedEntryWithKey(identifier, entry, false)) {
    throw std::runtime_error("the entry could not be written back");
  }
}

// Flips one bit of the field's name, or in the middle of its ciphertext.
void flipBitOf(const Uuid& identifier, std::string_view field, bool inName) {
  const auto enclave = SecureEnclave::sharedInstance();
  SecretBytes entry = enclave->loadBioProtectedWithKey(identifier).value().value();
  const std::string name = scopedName(identifier, field);
  msgpack::Reader reader(entry);
  const std::uint64_t count = reader.next().value().number;
  // Both halves of a pair are read before the names are compared, since the reader must stand at
  // the next name when the loop goes on.
  for (std::uint64_t i = 0; i < count; ++i) {
    const ByteView stored = reader.next().value().bytes;
    const ByteView ciphertext = reader.next().value().bytes;
    if (text_of(stored) != name) continue;
    const ByteView flipped = inName ? stored.last(1) : ciphertext.subspan(ciphertext.size() / 2, 1);
    // The views point into entry, so the pointer difference is the byte's offset there. Flipping a
    // bit leaves the lengths as they were, so the map still parses; the last letter of "keyset"
    // (0x74) becomes 0x7c.
    entry[flipped.data() - entry.data()] ^= 0x08;
    return writeBack(identifier, entry);
  }
  throw std::runtime_error("no such field: " + name);
}

}  // namespace

void damageField(const Uuid& identifier, std::string_view field) {
  flipBitOf(identifier, field, /*inName=*/false);
}

void renameField(const Uuid& identifier, std::string_view field) {
  flipBitOf(identifier, field, /*inName=*/true);
}

void removeField(const Uuid& identifier, std::string_view field) {
  const SecretBytes entry =
      SecureEnclave::sharedInstance()->loadBioProtectedWithKey(identifier).value().value();
  const std::string name = scopedName(identifier, field);
  msgpack::Reader reader(entry);
  const std::uint64_t count = reader.next().value().number;
  // These views borrow from entry, which must live until the new map is written.
  std::vector<std::pair<ByteView, ByteView>> kept;
  for (std::uint64_t i = 0; i < count; ++i) {
    const ByteView stored = reader.next().value().bytes;
    const ByteView ciphertext = reader.next().value().bytes;
    if (text_of(stored) != name) kept.emplace_back(stored, ciphertext);
  }
  if (kept.size() == count) throw std::runtime_error("no such field: " + name);
  msgpack::Writer writer;
  // The map header carries the number of pairs, so the survivors are gathered before anything is
  // written.
  writer.map(kept.size());
  for (const auto& [stored, ciphertext] : kept) {
    writer.text(text_of(stored));
    writer.binary(ciphertext);
  }
  writeBack(identifier, std::move(writer).finish());
}

void replaceField(const Uuid& identifier, std::string_view field, ByteView plaintext) {
  const auto enclave = SecureEnclave::sharedInstance();
  const SecretBytes entry = enclave->loadBioProtectedWithKey(identifier).value().value();
  auto archive = EncryptedArchive::parse(identifier, entry).value();
  const auto key = enclave->findPrivateKey(scopedName(identifier, "privateKey")).value();
  // Sealing needs only the public half of the entry's key. A missing key ends in the same
  // exception as a failed seal.
  if (!key || !archive.encodeData(field, plaintext, *key->publicKey())) {
    throw std::runtime_error("the field could not be sealed");
  }
  writeBack(identifier, archive.serialize());
}

}  // namespace qmt::test
