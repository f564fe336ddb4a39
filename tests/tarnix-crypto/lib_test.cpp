/*
 * Runs the engine's enrolment and signing against an in-memory service, without a network. A start
 * call yields a request, a session key and client state; the service answers the request, and the
 * matching end call turns the reply into a key set, for signing along with a signature. A sign-in
 * also refreshes the share it used, so a test must pass the newest key set to the next one. The
 * last test compares the public key's text with OpenSSL's.
 */
#include "tarnix-crypto/lib.h"

#include <gmock/gmock.h>
#include <openssl/pem.h>

#include "tests/support/core/TestSigner.h"
#include "tests/support/core/two_parties.h"
#include "tests/support/services/TwoPartyService.h"

namespace tarnix_crypto {
namespace {

class EngineOperations : public testing::Test {
 protected:
  Result<SignRefreshStartOutcome> start_signing(ByteView keyset, MpcAlgorithmId alg) const {
    return mpc_sign_refresh_start(EventTraceMap(), host_args_, device_, kMessage, kPkcsSha256,
                                  keyset, alg);
  }

  Fallible<ProtectedMPCRoundResponse> answered(const StartedRound& round) {
    // Both directions pass through JSON text. A refusal by the service comes back as an error that
    // a test can compare, while a message that cannot be written or read throws.
    const SecretBytes request = must(json::write(round.round_request));
    const std::string reply = QMT_TRY(service_.round(text_of(request)));
    return must(json::read<ProtectedMPCRoundResponse>(bytes_of(reply)));
  }

  ProtectedMPCRoundResponse reply_to(const StartedRound& round) { return must(answered(round)); }

  SecretBytes enrol() {
    const StartedRound keygen =
        must(mpc_keygen_start(EventTraceMap(), host_args_, device_, MpcAlgorithmId::Rsa2048));
    return must(mpc_keygen_end(keygen.client_state, keygen.session_key, reply_to(keygen))).keyset;
  }

  // The share that a sign-in with `keyset` leaves, once its signature has been verified.
  Result<SecretBytes> end_signing(const StartedRound& started, ByteView keyset) {
    const ProtectedMPCRoundResponse reply = QMT_TRY(answered(started));
    SignRefreshEndOutcome ended = QMT_TRY(
        mpc_sign_refresh_end(started.client_state, started.session_key, started.sid, reply));
    // Checked before the refreshed share is handed out, so a sign-in that gives "ok" has also made
    // a valid signature.
    QMT_TRY(rsa_verify_sig_key_share(keyset, kMessage, kPkcsSha256, ended.signature));
    return std::move(ended.refreshed.keyset);
  }
  Result<SecretBytes> sign_in(ByteView keyset) {
    return end_signing(must(start_signing(keyset, MpcAlgorithmId::Rsa2048)), keyset);
  }

  const HostArgs host_args_{
      .host_url = *Url::parse("https://mpc.example"),
      .metadata = Metadata{Json::parse(R"({"_webauthn":{"rp":{"id":""},"challenge":""}})")}};
  const Credentials device_{.public_key = enclave_key().public_key().x963()};
  TwoPartyService service_;
};

TEST_F(EngineOperations, TheKeySetAloneGivesTheSizeOfASignature) {
  const StartedRound keygen =
      must(mpc_keygen_start(EventTraceMap(), host_args_, device_, MpcAlgorithmId::Rsa3072));
  const KeysetResult keys =
      must(mpc_keygen_end(keygen.client_state, keygen.session_key, reply_to(keygen)));
  EXPECT_EQ(keys.trace.value().back().name, "client crypto keygen end");

  // The algorithm says 2048 but the key set is for 3072, and the signature must follow the key
  // set: 3072 / 8 = 384 bytes.
  const auto started = must(start_signing(keys.keyset, MpcAlgorithmId::Rsa2048));
  const SignRefreshEndOutcome ended = must(mpc_sign_refresh_end(
      started.client_state, started.session_key, started.sid, reply_to(started)));
  EXPECT_EQ(ended.signature.size(), 384u);
  EXPECT_EQ(outcome(rsa_verify_sig_key_share(keys.keyset, kMessage, kPkcsSha256, ended.signature)),
            "ok");
  EXPECT_EQ(ended.refreshed.trace.value().back().name, "client crypto sign-and-refresh end");
}

// The device gives up on a round and signs in again; the round it gave up on then reaches the
// service. Only the share that the device kept may sign from then on.
TEST_F(EngineOperations, ARoundThatReachesTheServiceLateCostsNoShare) {
  const SecretBytes first = must(sign_in(enrol()));
  // Not sent until `kept` exists, so that the service refreshes `first` twice.
  const StartedRound late = must(start_signing(first, MpcAlgorithmId::Rsa2048));
  const SecretBytes kept = must(sign_in(first));
  const SecretBytes not_kept = must(end_signing(late, first));

  // Signing with `kept` shows the service which refresh the device holds, and only then does it
  // drop `first` and the other refresh.
  const auto next = sign_in(kept);
  ASSERT_EQ(outcome(next), "ok");
  EXPECT_EQ(outcome(sign_in(*next)), "ok");
  for (const SecretBytes& stale : {first, not_kept}) {
    EXPECT_EQ(outcome(sign_in(stale)), "unknown key share id");
  }
}

// The operation of a reply is the service's to write, in either round: none, the other round's,
// or no MessagePack at all.
TEST_F(EngineOperations, TheRepliesOperationIsHeldToNothing) {
  // In the second, 0x81 opens a map of one pair, and 0xA6 and 0xB7 open texts of 6 and 23 bytes;
  // it is the wrong operation for the enrolment. MessagePack assigns no meaning to 0xC1.
  for (const Bytes& operation :
       {Bytes(), concat("\x81\xA6MpcRsa\xB7SignRefreshParty2Phase1"), Bytes{0xC1}}) {
    SCOPED_TRACE(to_hex(operation));
    service_.answer_with_operation(operation);
    EXPECT_EQ(outcome(sign_in(enrol())), "ok");
  }
}

TEST_F(EngineOperations, OtherAlgorithmsThanRsaAreRefused) {
  SecretBytes keyset = TwoParties::of().device;
  EXPECT_EQ(outcome(start_signing(keyset, MpcAlgorithmId::Aes128Ctr)),
            "Alg Aes is not supported by this module");
  EXPECT_EQ(outcome(mpc_keygen_start({}, host_args_, device_, MpcAlgorithmId::EcdsaP256)),
            "Alg Ecdsa is not supported by this module");

  const std::pair<std::uint8_t, std::string_view> codes[] = {
      {0x10, "ECDSA is not supported by this module"},
      {0x31, "Unsupported get_public_key_data algorithm: Aes128Ctr"},
      {0x07, "UnsupportedMPCId { id: 7 }"}};
  for (const auto& [code, error] : codes) {
    // Only the byte that names the algorithm changes and the argument stays Rsa2048, so the
    // refusal comes from the key set.
    keyset.back() = code;
    EXPECT_EQ(outcome(start_signing(keyset, MpcAlgorithmId::Rsa2048)), error);
  }
}

TEST(PublicKeyText, IsWhatOpenSslWrites) {
  RsaKeyShare keys = TwoParties::of().device_keys();
  // The Base64 of the second key fills its last line exactly.
  for (const std::size_t modulus_bytes : {256, 87}) {
    // In DER, 87 bytes of 0x77 make an integer of 89 bytes, the exponent takes 5 and the outer
    // header 2: 96 bytes, or two full lines of 64 characters. With 256 the total is 269, which
    // leaves the last line short.
    keys.modulus = number(std::string(2 * modulus_bytes, '7'));
    const Bytes der = must(keys.get_public_key_object()).to_pkcs1_der();
    const Handle<BIO, BIO_free> sink(BIO_new(BIO_s_mem()));
    ASSERT_GT(PEM_write_bio(sink.get(), "RSA PUBLIC KEY", "", der.data(), std::ssize(der)), 0);
    char* pem = nullptr;
    const long size = BIO_get_mem_data(sink.get(), &pem);

    // The BIO's buffer has no closing zero, so the text needs its size.
    EXPECT_EQ(must(get_public_key_data(write_rsa_key_share(keys))), std::string(pem, size));
  }
}

}  // namespace
}  // namespace tarnix_crypto
