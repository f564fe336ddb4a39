#include "tarnix-webauthn/attestation.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/cbor_reader.h"
#include "base/json_codec.h"
#include "base/text.h"
#include "tarnix-crypto/twopartyrsa/key_share.h"
#include "tarnix-webauthn/webauthn_structs/client_data.h"

namespace tarnix_webauthn {
namespace {

// The origin of the page that framed a cross-origin request. The client data record leaves it
// out, as the device never writes one.
struct TopOrigin {
  std::optional<Json> top_origin;
};

}  // namespace
}  // namespace tarnix_webauthn

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::TopOrigin> = [] {
  using T = tarnix_webauthn::TopOrigin;
  return record("TopOrigin", field("topOrigin", &T::top_origin));
}();

namespace tarnix_webauthn {
namespace {

using cbor::Item;
using Kind = Item::Kind;

// The authenticator data: the relying party's hash, the flags, the counter, and then the attested
// credential data: the authenticator's model, the credential id's length, the id and the key.
constexpr std::size_t kRpIdHashSize = 32;
constexpr std::size_t kFlagsOffset = 32;
constexpr std::size_t kIdLengthOffset = 53;
constexpr std::size_t kIdOffset = 55;
constexpr std::uint8_t kAttestedCredentialData = 0x40;
constexpr std::uint8_t kExtensionData = 0x80;

// COSE's values for an RSA key (kty 3) and for RS256 (alg -257, which CBOR writes as -1 - 256).
constexpr std::uint64_t kRsaKeyType = 3;
constexpr std::uint64_t kRs256Argument = 256;

std::unexpected<std::string> refused(std::string_view reason) {
  return fail("webauthn_create: Attested credential refused: {}", reason);
}

// A reader's error may quote what the service sent, at any length.
std::unexpected<std::string> unreadable(std::string_view what, const std::string& error) {
  return refused(fmt::format("{}: {}", what, excerpt(error)));
}

// The parameters of a COSE key that the check reads, each at most once.
struct CoseKey {
  std::optional<Item> key_type;   // label 1
  std::optional<Item> algorithm;  // label 3
  std::optional<Item> modulus;    // label -1
  std::optional<Item> exponent;   // label -2

  std::optional<Item>* slot(const Item& label) {
    const bool positive = label.kind == Kind::kUnsigned;
    const bool negative = label.kind == Kind::kNegative;
    if (positive && label.number == 1) return &key_type;
    if (positive && label.number == 3) return &algorithm;
    if (negative && label.number == 0) return &modulus;
    if (negative && label.number == 1) return &exponent;
    return nullptr;
  }
};

// A map that the relying party reads whole, and that must therefore be valid CBOR as a whole (see
// cbor::Reader::skip): a key given twice, in it or in anything that it holds, is refused there or
// read either way. The reader moves past the map; the result reads its pairs.
struct Map {
  std::uint64_t size = 0;
  cbor::Reader pairs;
};

Fallible<Map> valid_map(cbor::Reader& reader) {
  cbor::Reader pairs = reader;
  QMT_TRY(reader.skip());
  const Item head = QMT_TRY(pairs.next());
  if (head.kind != Kind::kMap) return fail("not a map");
  return Map{head.number, pairs};
}

Fallible<CoseKey> read_cose_key(cbor::Reader& reader) {
  auto [size, pairs] = QMT_TRY(valid_map(reader));
  CoseKey key;
  for (std::uint64_t pair = 0; pair < size; ++pair) {
    const Item label = QMT_TRY(pairs.next());
    std::optional<Item>* const slot = key.slot(label);
    if (!slot) {
      if (label.kind != Kind::kUnsigned && label.kind != Kind::kNegative &&
          label.kind != Kind::kText) {
        return fail("a label that is neither an integer nor a text");
      }
      QMT_TRY(pairs.skip());
      continue;
    }
    *slot = QMT_TRY(pairs.next());
    if ((*slot)->kind != Kind::kUnsigned && (*slot)->kind != Kind::kNegative &&
        (*slot)->kind != Kind::kBytes) {
      return fail("a parameter that is neither an integer nor a byte string");
    }
  }
  return key;
}

// The members of an attestation object that a relying party needs, each of its kind.
struct Member {
  std::string_view name;
  Kind kind;
  std::string_view kind_name;
};
constexpr std::array kMembers = {
    Member{"fmt", Kind::kText, "a text"},
    Member{"attStmt", Kind::kMap, "a map"},
    Member{"authData", Kind::kBytes, "a byte string"},
};
constexpr std::size_t kAuthData = 2;

// The value of "authData" in the attestation object, a map with text keys.
Fallible<ByteView> authenticator_data_of(ByteView attestation_object) {
  cbor::Reader reader(attestation_object);
  auto [size, pairs] = QMT_TRY(valid_map(reader));
  if (!reader.at_end()) return fail("bytes after the map");
  std::array<std::optional<Item>, kMembers.size()> values;
  for (std::uint64_t pair = 0; pair < size; ++pair) {
    const Item name = QMT_TRY(pairs.next());
    if (name.kind != Kind::kText) return fail("a key that is not a text");
    const auto* const member = std::ranges::find(kMembers, text_of(name.bytes), &Member::name);
    // The map is valid, so a member found has this value alone.
    if (member != kMembers.end()) {
      values.at(member - kMembers.begin()) = QMT_TRY(cbor::Reader(pairs).next());
    }
    QMT_TRY(pairs.skip());
  }
  for (std::size_t index = 0; index < kMembers.size(); ++index) {
    const auto& [name, kind, kind_name] = kMembers.at(index);
    if (!values.at(index)) return fail("no {}", name);
    if (values.at(index)->kind != kind) return fail("{} that is not {}", name, kind_name);
  }
  return values.at(kAuthData)->bytes;
}

// COSE writes no leading zeros, the share's numbers fill whole limbs.
ByteView significant(ByteView number) {
  return number.subspan(std::ranges::find_if(number, [](std::uint8_t byte) { return byte != 0; }) -
                        number.begin());
}

bool holds(const std::optional<Item>& parameter, ByteView number) {
  return parameter && parameter->kind == Kind::kBytes &&
         std::ranges::equal(significant(parameter->bytes), significant(number));
}

Result<> check_client_data(ByteView json, const MadeCredential& made) {
  const auto client_data = read_collected_client_data(json);
  if (!client_data) return unreadable("unreadable client data", client_data.error());
  if (client_data->op_type != "webauthn.create") return refused("client data of another type");
  if (!std::ranges::equal(client_data->challenge, made.challenge)) {
    return refused("client data with another challenge");
  }
  if (client_data->origin != made.origin) return refused("client data with another origin");
  // The device asks from no other origin's frame, so a credential that says so is not its own.
  const auto top_origin = json::read<TopOrigin>(json);
  if (!top_origin) return unreadable("unreadable client data", top_origin.error());
  if (client_data->cross_origin == true || top_origin->top_origin) {
    return refused("client data of a cross-origin request");
  }
  return {};
}

Result<> check_key(cbor::Reader& reader, ByteView keyset) {
  const auto key = read_cose_key(reader);
  if (!key) return unreadable("an unreadable public key", key.error());
  if (!key->key_type || key->key_type->kind != Kind::kUnsigned ||
      key->key_type->number != kRsaKeyType) {
    return refused("a public key that is not an RSA key");
  }
  if (!key->algorithm || key->algorithm->kind != Kind::kNegative ||
      key->algorithm->number != kRs256Argument) {
    return refused("a public key that is not for RS256");
  }
  const auto share = read_rsa_key_share(keyset);
  if (!share) return fail("webauthn_create: Reading the device's key share: {}", share.error());
  if (!holds(key->modulus, share->modulus.to_vec()) ||
      !holds(key->exponent, share->public_exponent.to_vec())) {
    return refused("a public key other than the device's");
  }
  return {};
}

// A relying party might find a key of someone else's in bytes after the device's, so there are
// none, but for the extensions that the flags announce: one map, and a valid one, since a relying
// party that refuses it would leave the device holding a credential that was never registered.
Result<> check_end(cbor::Reader reader, bool extensions) {
  if (extensions) {
    cbor::Reader head = reader;
    const auto map = head.next();
    if (!map) return unreadable("unreadable extensions", map.error());
    if (map->kind != Kind::kMap) return refused("extensions that are not a map");
    if (const auto skipped = reader.skip(); !skipped) {
      return unreadable("unreadable extensions", skipped.error());
    }
  }
  if (!reader.at_end()) {
    return refused(extensions ? "bytes after the extensions" : "bytes after the public key");
  }
  return {};
}

}  // namespace

Result<> check_attestation(const PublicKeyCredential& credential, const MadeCredential& made) {
  const auto* response = std::get_if<AuthenticatorAttestationResponse>(&credential.response);
  if (!response) return refused("no attestation object");
  QMT_TRY(check_client_data(response->client_data_json, made));

  const auto data = authenticator_data_of(response->attestation_object);
  if (!data) return unreadable("an unreadable attestation object", data.error());
  if (data->size() <= kFlagsOffset) return refused("authenticator data cut short");
  if (!std::ranges::equal(data->first(kRpIdHashSize), made.rp_id_hash)) {
    return refused("authenticator data for another relying party");
  }
  if (((*data)[kFlagsOffset] & kAttestedCredentialData) == 0 || data->size() < kIdOffset) {
    return refused("authenticator data without an attested credential");
  }
  const std::size_t id_size = (*data)[kIdLengthOffset] << 8 | (*data)[kIdLengthOffset + 1];
  if (data->size() < kIdOffset + id_size) return refused("authenticator data cut short");
  if (!std::ranges::equal(data->subspan(kIdOffset, id_size), credential.raw_id)) {
    return refused("an attested credential id other than its rawId");
  }
  // The relying party may key the credential by either, so they must name the same one.
  if (credential.id != base64::encode_url(credential.raw_id)) {
    return refused("an id other than its rawId");
  }
  cbor::Reader rest(data->subspan(kIdOffset + id_size));
  QMT_TRY(check_key(rest, made.keyset));
  return check_end(rest, ((*data)[kFlagsOffset] & kExtensionData) != 0);
}

}  // namespace tarnix_webauthn
