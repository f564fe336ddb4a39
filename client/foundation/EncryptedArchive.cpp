#include "client/foundation/EncryptedArchive.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/msgpack_reader.h"
#include "base/msgpack_writer.h"
#include "client/foundation/Logger.h"

namespace qmt {
namespace {

using Kind = msgpack::Item::Kind;

Fallible<msgpack::Item> nextOfKind(msgpack::Reader& reader, Kind kind, std::string_view expected) {
  const msgpack::Item item = QMT_TRY(reader.next());
  if (item.kind != kind) return item.wrong_type(expected);
  return item;
}

}  // namespace

std::string scopedName(const Uuid& identifier, std::string_view name) {
  return fmt::format("{}.{}", identifier.upper_text(), name);
}

Fallible<EncryptedArchive> EncryptedArchive::parse(const Uuid& identifier, ByteView bytes) {
  EncryptedArchive archive(identifier);
  msgpack::Reader reader(bytes);
  const std::uint64_t count = QMT_TRY(nextOfKind(reader, Kind::kMap, "a map")).number;
  for (std::uint64_t i = 0; i < count; ++i) {
    const ByteView name = QMT_TRY(nextOfKind(reader, Kind::kText, "a field name")).bytes;
    const ByteView value = QMT_TRY(nextOfKind(reader, Kind::kBinary, "a ciphertext")).bytes;
    if (!archive.ciphertexts_.emplace(text_of(name), to_bytes(value)).second) {
      return fail("a field appears twice");
    }
  }
  if (!reader.at_end()) return fail("bytes follow the last field");
  return archive;
}

SecretBytes EncryptedArchive::serialize() const {
  msgpack::Writer writer;
  writer.map(ciphertexts_.size());
  for (const auto& [name, ciphertext] : ciphertexts_) {
    writer.text(name);
    writer.binary(ciphertext);
  }
  return std::move(writer).finish();
}

Result<> EncryptedArchive::encodeData(std::string_view field, ByteView plaintext,
                                      const platform::PublicKey& key) {
  auto ciphertext = SecureEnclave::encryptData(plaintext, key);
  if (!ciphertext) {
    logger.error("EncryptedStorage: Failed to encrypt {}: {}", field, ciphertext.error());
    return std::unexpected(ciphertext.error());
  }
  ciphertexts_[scopedName(identifier_, field)] = *std::move(ciphertext);
  return {};
}

bool EncryptedArchive::copyData(std::string_view field, const EncryptedArchive& from) {
  if (from.identifier_ != identifier_) return false;
  std::string name = scopedName(identifier_, field);
  const auto found = from.ciphertexts_.find(name);
  if (found == from.ciphertexts_.end()) return false;
  ciphertexts_.insert_or_assign(std::move(name), found->second);
  return true;
}

std::optional<SecureEnclave::Plaintext> EncryptedArchive::decodeData(
    std::string_view field, const platform::PrivateKey& key) const {
  const auto found = ciphertexts_.find(scopedName(identifier_, field));
  if (found == ciphertexts_.end()) {
    logger.warn("EncryptedStorage: {} not found", field);
    return std::nullopt;
  }
  return SecureEnclave::decryptData(found->second, key);
}

bool EncryptedArchive::contains(std::string_view field) const {
  return ciphertexts_.contains(scopedName(identifier_, field));
}

bool EncryptedArchive::holdsOnly(std::initializer_list<std::string_view> fields) const {
  return std::ranges::all_of(ciphertexts_, [&](const auto& entry) {
    return std::ranges::any_of(fields, [&](std::string_view field) {
      return entry.first == scopedName(identifier_, field);
    });
  });
}

}  // namespace qmt
