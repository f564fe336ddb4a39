/*
 * Reads registrations and checks assertions with libfido2 and libcbor. read_attestation unpacks
 * the CBOR object to its authenticator data and has libfido2 parse the credential in it, and
 * verify_assertion later checks a signature against the public key found that way. Library handles
 * are held in Owned, so an early return through QMT_TRY still releases them. Failures come back as
 * Fallible errors with libfido2's own text where it gave a status.
 */
#include "tests/support/services/AssertionVerifier.h"

// The headers of libfido2 name types that OpenSSL has deprecated; nothing here uses them.
#undef OPENSSL_NO_DEPRECATED

#include <cbor.h>
#include <fido.h>
#include <fido/es256.h>
#include <fido/rs256.h>

#include "base/bytes.h"
#include "base/handle.h"

namespace qmt::test {
namespace {

constexpr std::uint8_t kUserVerified = 0x04;
constexpr std::size_t kRpIdHashSize = 32;

// These libraries release a handle through its address.
template <class T, void (*Release)(T**)>
void release_by_address(T* handle) {
  // The address is that of this function's own parameter, so the library sets only this copy to
  // null.
  Release(&handle);
}
template <class T, void (*Release)(T**)>
using Owned = Handle<T, release_by_address<T, Release>>;

Fallible<> check(int status) {
  if (status != FIDO_OK) return fail("libfido2: {}", fido_strerr(status));
  return {};
}

// Gives an empty view for null, for another type and for a string sent in chunks, so callers can
// compare without checking first. The view points into the item and must not outlive it.
std::string_view cbor_text(const cbor_item_t* item) {
  if (!item || !cbor_isa_string(item) || !cbor_string_is_definite(item)) return {};
  return text_of({cbor_string_handle(item), cbor_string_length(item)});
}

// Accepts null, so a failed cbor_load needs no check of its own: each lookup in it finds nothing.
// The result is borrowed from the map, and the first of duplicate names wins.
const cbor_item_t* cbor_member(const cbor_item_t* map, std::string_view name) {
  if (!map || !cbor_isa_map(map)) return nullptr;
  for (const cbor_pair& pair : std::span(cbor_map_handle(map), cbor_map_size(map))) {
    if (cbor_text(pair.key) == name) return pair.value;
  }
  return nullptr;
}

Fallible<Bytes> authenticator_data_of(ByteView attestation_object) {
  cbor_load_result loaded{};
  const Owned<cbor_item_t, cbor_decref> object(
      cbor_load(attestation_object.data(), attestation_object.size(), &loaded));
  const cbor_item_t* statement = cbor_member(object.get(), "attStmt");
  if (cbor_text(cbor_member(object.get(), "fmt")) != "none" || !statement ||
      !cbor_isa_map(statement) || cbor_map_size(statement) != 0) {
    return fail("not an attestation of format none");
  }
  const cbor_item_t* data = cbor_member(object.get(), "authData");
  if (!data || !cbor_isa_bytestring(data) || !cbor_bytestring_is_definite(data)) {
    return fail("attestation without authenticator data");
  }
  // Copied, because the decoded object that owns these bytes is released on return.
  return to_bytes({cbor_bytestring_handle(data), cbor_bytestring_length(data)});
}

Fallible<AttestedCredential> read_credential(int algorithm, ByteView data) {
  const Owned<fido_cred_t, fido_cred_free> credential(fido_cred_new());
  const fido_cred_t* read = credential.get();
  // The type has to be set before the data, as libfido2 compares the key's algorithm with it while
  // parsing.
  QMT_TRY(check(fido_cred_set_type(credential.get(), algorithm)));
  QMT_TRY(check(fido_cred_set_authdata_raw(credential.get(), data.data(), data.size())));
  // The hash is cut from the data directly: authenticator data begins with the 32-byte SHA-256 of
  // the relying party's id.
  return AttestedCredential{
      .id = to_bytes({fido_cred_id_ptr(read), fido_cred_id_len(read)}),
      .rp_id_hash = to_bytes(data.first(kRpIdHashSize)),
      .flags = fido_cred_flags(read),
      .counter = fido_cred_sigcount(read),
      .algorithm = algorithm,
      .public_key = to_bytes({fido_cred_pubkey_ptr(read), fido_cred_pubkey_len(read)}),
  };
}

// The stored key is in libfido2's raw form, so it is loaded by the function for its algorithm.
// Whatever isn't ES256 is taken as RS256, the other kind that read_attestation yields.
Fallible<> verify_signature(const fido_assert_t* assertion, const AttestedCredential& credential) {
  const ByteView bytes = credential.public_key;
  if (credential.algorithm == COSE_ES256) {
    const Owned<es256_pk_t, es256_pk_free> key(es256_pk_new());
    QMT_TRY(check(es256_pk_from_ptr(key.get(), bytes.data(), bytes.size())));
    return check(fido_assert_verify(assertion, 0, COSE_ES256, key.get()));
  }
  const Owned<rs256_pk_t, rs256_pk_free> key(rs256_pk_new());
  QMT_TRY(check(rs256_pk_from_ptr(key.get(), bytes.data(), bytes.size())));
  return check(fido_assert_verify(assertion, 0, COSE_RS256, key.get()));
}

}  // namespace

Fallible<AttestedCredential> read_attestation(ByteView attestation_object) {
  const Bytes data = QMT_TRY(authenticator_data_of(attestation_object));
  // The algorithm isn't known beforehand, so both are tried. If neither fits, the error returned
  // is that of the RS256 attempt.
  auto credential = read_credential(COSE_ES256, data);
  if (!credential) credential = read_credential(COSE_RS256, data);
  // Authenticator data can parse without holding a credential, which shows as an empty id.
  if (credential && credential->id.empty()) return fail("attestation without a credential");
  return credential;
}

Fallible<VerifiedAssertion> verify_assertion(const AttestedCredential& credential,
                                             const std::string& rp_id, ByteView client_data_json,
                                             ByteView authenticator_data, ByteView signature) {
  const Owned<fido_assert_t, fido_assert_free> owned(fido_assert_new());
  fido_assert_t* assertion = owned.get();
  // Makes room for the one statement, which the calls below address as index 0.
  QMT_TRY(check(fido_assert_set_count(assertion, 1)));
  QMT_TRY(check(fido_assert_set_rp(assertion, rp_id.c_str())));
  // Makes the verification fail when the user-present flag is not set. User verification isn't
  // demanded, only reported in the result.
  QMT_TRY(check(fido_assert_set_up(assertion, FIDO_OPT_TRUE)));
  QMT_TRY(check(
      fido_assert_set_clientdata(assertion, client_data_json.data(), client_data_json.size())));
  QMT_TRY(check(fido_assert_set_authdata_raw(assertion, 0, authenticator_data.data(),
                                             authenticator_data.size())));
  QMT_TRY(check(fido_assert_set_sig(assertion, 0, signature.data(), signature.size())));
  // Must follow all the setters, since the signature covers the authenticator data and the hash of
  // the client data.
  QMT_TRY(verify_signature(assertion, credential));
  return VerifiedAssertion{fido_assert_sigcount(assertion, 0),
                           (fido_assert_flags(assertion, 0) & kUserVerified) != 0};
}

}  // namespace qmt::test
