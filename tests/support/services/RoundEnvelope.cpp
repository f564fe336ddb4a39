/*
 * Opens, checks and seals the messages of a round on the service's side. Opening agrees on a
 * secret between the envelope's ephemeral key and the development key, hashes it into an AES-GCM
 * key, and returns that key so that seal_round_response can encrypt the reply under it. The
 * signature check rebuilds the signed bytes from the request's JSON, field by field. Malformed
 * input surfaces as an exception.
 */
#include "tests/support/services/RoundEnvelope.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>

#include "base/aes_gcm.h"
#include "base/base64.h"
#include "base/bytes.h"
#include "base/deployment.h"
#include "base/digest.h"
#include "base/json.h"
#include "base/openssl.h"
#include "base/p256.h"
#include "base/random.h"
#include "base/uuid.h"
#include "tests/support/services/must.h"

namespace qmt::test {
namespace {

// The PEM file supplies only the private scalar, and the public point comes from the deployment's
// service key. from_x963 takes both in one piece, the point first: 65 + 32 = 97 bytes.
p256::PrivateKey load_service_key() {
  const Handle<BIO, BIO_free> file(BIO_new_file(QMT_DEVELOPMENT_PRIVATE_KEY, "r"));
  openssl::require(file != nullptr);
  const openssl::Key key(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  BIGNUM* read = nullptr;
  openssl::require(key && EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &read) == 1);
  const openssl::BigNum number(read);
  SecretBytes scalar(32);
  // Pads with leading zeros, so a scalar whose top byte is zero still fills all 32 bytes.
  openssl::require(BN_bn2binpad(number.get(), scalar.data(), 32) == 32);
  const ByteView point = ByteView(deployment::kServiceKey).last(65);
  return must(p256::PrivateKey::from_x963(concat<SecretBytes>(point, scalar)));
}

// The prefix goes in before the shared secret, and the device must hash them in the same order to
// reach the same key. SHAKE256 has no fixed output length, so the 32 bytes are requested
// explicitly.
SecretBytes derive_round_key(ByteView shared_x) {
  const auto input = concat<SecretBytes>(deployment::kKdfPrefix, shared_x);
  const openssl::DigestContext context(EVP_MD_CTX_new());
  SecretBytes key(32);
  openssl::require(EVP_DigestInit_ex(context.get(), EVP_shake256(), nullptr) == 1 &&
                   EVP_DigestUpdate(context.get(), input.data(), input.size()) == 1 &&
                   EVP_DigestFinalXOF(context.get(), key.data(), key.size()) == 1);
  return key;
}

// Covers null only: callers fetch members with at(), which throws when one is absent.
std::string text_or(const Json& value, std::string_view absent) {
  return value.is_null() ? std::string(absent) : value.get<std::string>();
}

// A null id is signed as 16 zero bytes.
Bytes uuid_bytes(const Json& value) {
  return value.is_null() ? Bytes(16) : to_bytes(must(Uuid::parse(value.get<std::string>())).bytes);
}

// "2024-05-06T07:08:09Z" is signed as "2024-05-06 07:08:09 UTC".
std::string signed_time(const Json& value) {
  const std::string time = text_or(value, "1970-01-01T00:00:00Z");
  // Takes the 10 characters of the date, skips the "T" and drops the final "Z": for a text of 20
  // characters the time is 20 - 12 = 8 characters from position 11. Fractions of a second would be
  // kept.
  return time.substr(0, 10) + " " + time.substr(11, time.size() - 12) + " UTC";
}

// The order of the fields is the format: they are joined without separators or lengths, so moving
// one breaks every signature. The message number goes in as decimal text, null metadata as "{}"
// and a null key share id as 32 zero bytes.
Bytes signed_bytes(const Json& request) {
  const Json& device = request.at("credentials");
  const Json& message = request.at("message");
  const Json& sid = message.at("sid");
  const Json& metadata = request.at("metadata");
  const Json& key_share_id = request.at("key_share_id");
  return concat(uuid_bytes(device.at("installation_id")), text_or(device.at("description"), ""),
                text_or(device.at("consumer_id"), ""), uuid_bytes(device.at("application_id")),
                text_or(device.at("environment"), ""), device.at("public_key").get<Bytes>(),
                text_or(request.at("host_url"), ""), text_or(request.at("origin"), ""),
                text_or(request.at("operation"), ""), message.at("operation").get<Bytes>(),
                message.at("round_data").get<Bytes>(), uuid_bytes(sid.at("sid")),
                uuid_bytes(sid.at("round_id")), sid.at("message_num").dump(),
                signed_time(sid.at("created")), signed_time(sid.at("expires")),
                metadata.is_null() ? "{}" : json::serialize(metadata).value(),
                text_or(request.at("disposition"), ""),
                key_share_id.is_null() ? Bytes(32) : key_share_id.get<Bytes>(),
                uuid_bytes(request.at("trace_id")));
}

}  // namespace

OpenedRound open_round_request(std::string_view envelope) {
  // Loaded on the first call and then shared by all threads. Should loading throw, the next call
  // tries again.
  static const p256::PrivateKey kServiceKey = load_service_key();
  const Json members = must(json::parse(envelope));
  const auto decoded = [&](const char* name) {
    return must(base64::decode(members.at(name).get<std::string>()));
  };
  const auto ephemeral_key = must(p256::PublicKey::from_spki(decoded("public_key")));
  SecretBytes key = derive_round_key(must(kServiceKey.agree(ephemeral_key)));
  Bytes nonce = decoded("iv");
  const auto plaintext = must(aes_gcm::open(key, nonce, decoded("ciphertext"), decoded("tag")));
  return {std::string(text_of(plaintext)), std::move(key), std::move(nonce)};
}

// The key is taken from the request itself, so a match shows only that its holder signed these
// bytes. TwoPartyService compares that key with the one stored beside the share.
bool has_valid_enclave_signature(const Json& request) {
  const auto key =
      must(p256::PublicKey::from_x963(request.at("credentials").at("public_key").get<Bytes>()));
  return key.verify_digest(sha256(signed_bytes(request)),
                           request.at("enclave_signature").get<Bytes>());
}

std::string seal_round_response(ByteView key, std::string_view plaintext, ByteView nonce_given) {
  // The request's own nonce can be passed in to produce a reply that reuses it.
  const Bytes nonce = nonce_given.empty() ? random_bytes(12) : to_bytes(nonce_given);
  const auto sealed = must(aes_gcm::seal(key, nonce, bytes_of(plaintext)));
  return Json{{"ciphertext", base64::encode(sealed.ciphertext)},
              {"tag", base64::encode(sealed.tag)},
              {"iv", base64::encode(nonce)},
              {"credential", nullptr}}
      .dump();
}

}  // namespace qmt::test
