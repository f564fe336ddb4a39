#include "base/p256.h"

#include <algorithm>
#include <array>
#include <bit>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>

#include "base/bytes.h"
#include "base/openssl.h"

namespace qmt::p256 {
namespace {

constexpr const char* kCurveName = "P-256";
constexpr std::size_t kScalarSize = 32;
constexpr std::size_t kPointSize = 1 + 2 * kScalarSize;
constexpr std::uint8_t kUncompressed = 0x04;

// DER allows one encoding, so all that precedes the point is fixed: id-ecPublicKey, prime256v1
// and the header of the bit string.
constexpr std::array<std::uint8_t, 26> kSpkiPrefix{
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) { return {key, EVP_PKEY_free}; }

openssl::KeyContext new_context() {
  openssl::KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  openssl::require(context != nullptr);
  return context;
}

openssl::KeyContext context_for(EVP_PKEY* key) {
  openssl::KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  openssl::require(context != nullptr);
  return context;
}

// A key that holds the curve alone. To copy a curve is quick, while to build one from its name
// takes longer than to make a key on it. Never freed, as threads may outlive the exit handlers.
EVP_PKEY* curve() {
  static EVP_PKEY* const kCurve = [] {
    const auto context = new_context();
    EVP_PKEY* parameters = nullptr;
    openssl::require(EVP_PKEY_paramgen_init(context.get()) == 1 &&
                     EVP_PKEY_CTX_set_group_name(context.get(), kCurveName) == 1 &&
                     EVP_PKEY_paramgen(context.get(), &parameters) == 1);
    return parameters;
  }();
  return kCurve;
}

Fallible<> check_point(ByteView point) {
  if (point.size() != kPointSize || point.front() != kUncompressed) {
    return fail("not an uncompressed P-256 point");
  }
  return {};
}

// OpenSSL refuses a point that is not on the curve, and the curve has no other subgroup. A copy of
// the curve takes the point, which spares building the curve again from its name.
Fallible<std::shared_ptr<EVP_PKEY>> import_public_key(ByteView point) {
  QMT_TRY(check_point(point));
  auto key = own(EVP_PKEY_dup(curve()));
  openssl::require(key != nullptr);
  if (EVP_PKEY_set1_encoded_public_key(key.get(), point.data(), point.size()) != 1) {
    return openssl::failure("not a P-256 key");
  }
  return key;
}

// A scalar can only come in with the curve's name, from which OpenSSL builds the curve anew.
Fallible<std::shared_ptr<EVP_PKEY>> import_key_pair(ByteView point, ByteView scalar) {
  QMT_TRY(check_point(point));
  std::string name = kCurveName;
  Bytes point_bytes = to_bytes(point);
  SecretBytes native_scalar = to_secret(scalar);
  if constexpr (std::endian::native == std::endian::little) std::ranges::reverse(native_scalar);
  std::array parameters{
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, name.data(), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point_bytes.data(), kPointSize),
      OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, native_scalar.data(), native_scalar.size()),
      OSSL_PARAM_construct_end()};

  const auto context = new_context();
  openssl::require(EVP_PKEY_fromdata_init(context.get()) == 1);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, parameters.data()) != 1) {
    return openssl::failure("not a P-256 key");
  }
  return own(key);
}

}  // namespace

PublicKey::PublicKey(std::shared_ptr<EVP_PKEY> key, Bytes point)
    : key_(std::move(key)), point_(std::move(point)) {}

Fallible<PublicKey> PublicKey::from_x963(ByteView point) {
  auto key = QMT_TRY(import_public_key(point));
  return PublicKey(std::move(key), to_bytes(point));
}

Fallible<PublicKey> PublicKey::from_spki(ByteView der) {
  if (!text_of(der).starts_with(text_of(kSpkiPrefix))) {
    return fail("not a P-256 SubjectPublicKeyInfo");
  }
  return from_x963(der.subspan(kSpkiPrefix.size()));
}

Bytes PublicKey::spki() const { return concat(kSpkiPrefix, point_); }

bool PublicKey::verify_digest(ByteView digest, ByteView signature) const {
  const auto context = context_for(key_.get());
  openssl::require(EVP_PKEY_verify_init(context.get()) == 1);
  const bool valid = EVP_PKEY_verify(context.get(), signature.data(), signature.size(),
                                     digest.data(), digest.size()) == 1;
  if (!valid) ERR_clear_error();
  return valid;
}

PrivateKey::PrivateKey(std::shared_ptr<EVP_PKEY> key, Bytes point)
    : public_key_(std::move(key), std::move(point)) {}

PrivateKey PrivateKey::generate() {
  const auto context = context_for(curve());
  EVP_PKEY* generated = nullptr;
  openssl::require(EVP_PKEY_keygen_init(context.get()) == 1 &&
                   EVP_PKEY_generate(context.get(), &generated) == 1);
  auto key = own(generated);
  Bytes point(kPointSize);
  openssl::require(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                                   kPointSize, nullptr) == 1);
  return {std::move(key), std::move(point)};
}

Fallible<PrivateKey> PrivateKey::from_x963(ByteView bytes) {
  if (bytes.size() != kPointSize + kScalarSize) return fail("not a P-256 private key");
  const ByteView point = bytes.first(kPointSize);
  auto key = QMT_TRY(import_key_pair(point, bytes.last(kScalarSize)));
  return PrivateKey(std::move(key), to_bytes(point));
}

SecretBytes PrivateKey::x963() const {
  SecretBytes scalar(kScalarSize);
  std::array parameters{
      OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, scalar.data(), scalar.size()),
      OSSL_PARAM_construct_end()};
  openssl::require(EVP_PKEY_get_params(key(), parameters.data()) == 1 &&
                   OSSL_PARAM_modified(parameters.data()) == 1);
  if constexpr (std::endian::native == std::endian::little) std::ranges::reverse(scalar);
  return concat<SecretBytes>(public_key_.x963(), scalar);
}

Fallible<Bytes> PrivateKey::sign_digest(ByteView digest) const {
  const auto context = context_for(key());
  Bytes signature(EVP_PKEY_get_size(key()));
  std::size_t size = signature.size();
  if (EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_sign(context.get(), signature.data(), &size, digest.data(), digest.size()) != 1) {
    return openssl::failure("ECDSA signing failed");
  }
  signature.resize(size);
  return signature;
}

Fallible<SecretBytes> PrivateKey::agree(const PublicKey& peer) const {
  const auto context = context_for(key());
  SecretBytes shared(kScalarSize);
  std::size_t size = shared.size();
  constexpr int kValidatePeer = 0;  // every PublicKey was checked when it was made
  if (EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(context.get(), peer.key_.get(), kValidatePeer) != 1 ||
      EVP_PKEY_derive(context.get(), shared.data(), &size) != 1 || size != kScalarSize) {
    return openssl::failure("key agreement failed");
  }
  return shared;
}

}  // namespace qmt::p256
