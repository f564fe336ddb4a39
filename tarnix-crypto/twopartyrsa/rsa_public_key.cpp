/*
 * Builds an RSA public key in two matching forms, an OpenSSL key and its DER encoding, and
 * verifies signatures with the first. Both ways in meet in create: from_pkcs1_der lets OpenSSL
 * parse the bytes, takes out the two numbers and hands them on, so validate applies to them as
 * well. The DER is written by the helpers here and kept with the key, and from_pkcs1_der compares
 * it with its input. verify_signature settles the padding scheme before is_valid calls OpenSSL.
 */
#include "tarnix-crypto/twopartyrsa/rsa_public_key.h"

#include <algorithm>

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace tarnix_crypto {
namespace {

constexpr int kMaxModulusBits = 4096;
constexpr int kMaxExponentBits = 33;
constexpr std::string_view kMalformedDer = "malformed PKCS#1 RSAPublicKey";

// The first check to fail names the error, so a 40-bit exponent with an even modulus gives
// "invalid modulus". A zero modulus fails there too, as no exponent lies below it. Exponent 1 has
// one bit and is refused; 3 has two bits and 65537 has 17, so both pass.
Result<> validate(const BigNumber& n, const BigNumber& e) {
  if (n.bit_length() > kMaxModulusBits) return fail("modulus too large");
  if (e.bit_length() > 64) return fail("public exponent too large");
  if (!e.is_below(n) || !n.is_odd()) return fail("invalid modulus");
  if (!e.is_odd()) return fail("invalid exponent");
  if (e.bit_length() < 2) return fail("public exponent too small");
  if (e.bit_length() > kMaxExponentBits) return fail("public exponent too large");
  return {};
}

openssl::BigNum to_openssl(const BigNumber& number) {
  const SecretBytes bytes = number.to_vec();
  return openssl::BigNum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

openssl::Key make_key(const openssl::BigNum& n, const openssl::BigNum& e) {
  const Handle<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder(OSSL_PARAM_BLD_new());
  // A conversion that failed in to_openssl shows up here as a null number. The builder keeps
  // pointers to n and e rather than copies, so both must live until OSSL_PARAM_BLD_to_param has
  // run.
  openssl::require(n && e && builder &&
                   OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
                   OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1);
  const Handle<OSSL_PARAM, OSSL_PARAM_free> numbers(OSSL_PARAM_BLD_to_param(builder.get()));
  const openssl::KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  openssl::require(numbers && context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
                   EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, numbers.get()) == 1);
  return openssl::Key(key);
}

Result<BigNumber> number_of(const EVP_PKEY* key, const char* name) {
  BIGNUM* found = nullptr;
  openssl::require(EVP_PKEY_get_bn_param(key, name, &found) == 1);
  const openssl::BigNum number(found);
  Bytes bytes(BN_num_bytes(number.get()));
  // This writes the magnitude alone, so a negative number comes out positive; from_pkcs1_der
  // catches that when it compares encodings.
  BN_bn2bin(number.get(), bytes.data());
  return BigNumber::from_slice(bytes);
}

// For contents of fewer than 65,536 bytes.
Bytes der_element(std::uint8_t tag, ByteView contents) {
  // DER wants the shortest length form: 100 is written as 64, 200 as 81 C8 and 300 as 82 01 2C, in
  // hex. The largest key that validate admits needs far less than the two length bytes can hold.
  const auto high = static_cast<std::uint8_t>(contents.size() >> 8);
  const auto low = static_cast<std::uint8_t>(contents.size());
  if (high != 0) return concat(Bytes{tag, 0x82, high, low}, contents);
  return concat(low < 0x80 ? Bytes{tag, low} : Bytes{tag, 0x81, low}, contents);
}

// With a leading zero byte exactly when the top bit would be set.
Bytes der_integer(const BigNumber& number) {
  // The added zero makes sure that there is a byte to spare in front, and last() then cuts the
  // number to size. 65537 has 17 bits and keeps 17 / 8 + 1 = 3 bytes, 01 00 01; a 2048-bit modulus
  // keeps 257, the first of them zero.
  const Bytes bytes = concat(Bytes{0}, number.to_vec());
  return der_element(V_ASN1_INTEGER, ByteView(bytes).last(number.bit_length() / 8 + 1));
}

// Every authentication needs this, and OpenSSL takes longer to find its encoder than to check a
// signature.
Bytes der_key(const BigNumber& n, const BigNumber& e) {
  return der_element(V_ASN1_CONSTRUCTED | V_ASN1_SEQUENCE, concat(der_integer(n), der_integer(e)));
}

// OpenSSL gives negative salt lengths meanings of their own, "any length" among them, so a length
// is narrowed only once it is known to be small.
bool choose_pss(EVP_PKEY_CTX* context, std::uint64_t salt_len, std::size_t k) {
  // Here k is the signature's length, which is_valid has already matched to the key. For a
  // 2048-bit key it is 256, so a salt of 32 passes, while 4294967295, which would narrow to -1, is
  // refused.
  return salt_len < k && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(context, static_cast<int>(salt_len)) == 1;
}

bool is_valid(EVP_PKEY* key, ByteView message, const SignType& sign_type, ByteView signature) {
  // Left to itself OpenSSL accepts a PSS signature without its leading zeros.
  if (std::ssize(signature) != EVP_PKEY_get_size(key)) return false;

  const openssl::DigestContext context(EVP_MD_CTX_new());
  EVP_PKEY_CTX* settings = nullptr;  // owned by `context`
  openssl::require(context &&
                   EVP_DigestVerifyInit(context.get(), &settings,
                                        openssl_digest(sign_type.hashing_alg), nullptr, key) == 1);
  // An RSA context starts out with PKCS #1 v1.5 padding, so PSS alone has to be chosen. That is
  // why verify_signature must turn away other schemes first: here they would be checked as v1.5.
  if (sign_type.padding_scheme == RsaEncoding::RsaSsaPss &&
      !choose_pss(settings, sign_type.salt_len.value_or(kDefaultSaltLength), signature.size())) {
    return false;
  }
  // OpenSSL returns 0 for a mismatch and may return a negative number for other errors, so the
  // result is compared with 1 and not tested for being nonzero.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace

Result<RsaPublicKeyType> RsaPublicKeyType::create(const BigNumber& modulus,
                                                  const BigNumber& exponent) {
  QMT_TRY(validate(modulus, exponent));
  return RsaPublicKeyType(make_key(to_openssl(modulus), to_openssl(exponent)),
                          der_key(modulus, exponent));
}

Result<RsaPublicKeyType> RsaPublicKeyType::from_pkcs1_der(ByteView der) {
  // d2i_PublicKey moves the pointer that it is given, so it gets a copy and der stays whole for
  // the comparison below.
  const std::uint8_t* cursor = der.data();
  const openssl::Key parsed(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, std::ssize(der)));
  if (!parsed) return openssl::failure(kMalformedDer);

  const BigNumber modulus = QMT_TRY(number_of(parsed.get(), OSSL_PKEY_PARAM_RSA_N));
  const BigNumber exponent = QMT_TRY(number_of(parsed.get(), OSSL_PKEY_PARAM_RSA_E));
  RsaPublicKeyType key = QMT_TRY(create(modulus, exponent));
  // OpenSSL also reads BER, negative numbers and trailing bytes; none of them is written back.
  if (!std::ranges::equal(key.to_pkcs1_der(), der)) return fail("{}", kMalformedDer);
  return key;
}

Result<> RsaPublicKeyType::verify_signature(ByteView message, const SignType& sign_type,
                                            ByteView signature) const {
  const std::optional<RsaEncoding> scheme = sign_type.padding_scheme;
  if (!scheme) return fail("Invalid padding scheme to verify RSA signature: None!");
  if (scheme != RsaEncoding::RsaSsaPkcsV15 && scheme != RsaEncoding::RsaSsaPss) {
    return fail("Invalid signature padding scheme to verify RSA signature: {}!", name_of(*scheme));
  }
  if (!is_valid(key_.get(), message, sign_type, signature)) {
    return openssl::failure("signature error: verification error");
  }
  return {};
}

}  // namespace tarnix_crypto
