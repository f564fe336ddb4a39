/*
 * Checks stored private keys and the encryption made for them. The keys are used through the
 * enclave of a test device: a key is made under a tag, found again by that tag, and then decrypts
 * or signs. A ciphertext made early in a test serves as the witness later, since it opens only
 * while the same private key is behind the tag. The last test needs no device and opens a fixed
 * ciphertext with a fixed key.
 */
#include "base/digest.h"
#include "base/p256.h"
#include "client/platform/linux/Ecies.h"
#include "client/platform/linux/SoftwareEnclave.h"
#include "tests/client/platform/support.h"

namespace qmt::platform {
namespace {

using enum Status;

class EnclaveKeys : public testing::Test {
 protected:
  static std::shared_ptr<PrivateKey> create(const std::string& tag) {
    return *enclave()->createKey(tag, AccessControl::kNone, nullptr);
  }

  test::TestDevice device_;
};

TEST_F(EnclaveKeys, AKeyIsKeptUntilRemovedAndNeverReplaced) {
  EXPECT_EQ(statusOf(enclave()->findKey("tag", nullptr)), kItemNotFound);
  const Bytes ciphertext = *create("tag")->publicKey()->encrypt(bytes_of("share"));
  EXPECT_EQ(statusOf(enclave()->createKey("tag", AccessControl::kNone, nullptr)), kDuplicateItem);

  // The key is looked up after the restart and must open what was sealed before it, so a fresh key
  // under the same tag would not pass.
  device_.restart();
  EXPECT_EQ(text_of(*(*enclave()->findKey("tag", nullptr))->decrypt(ciphertext)), "share");

  EXPECT_EQ(enclave()->removeKey("tag"), kSuccess);
  EXPECT_EQ(enclave()->removeKey("tag"), kItemNotFound);
  // The tag is free again after the removal, but the key now made under it is a new one and cannot
  // open the old share.
  EXPECT_FALSE(create("tag")->decrypt(ciphertext));
}

// A key found once is kept in memory, which must never stand in for what the file now holds.
TEST_F(EnclaveKeys, AKeyThatAnotherProcessRemovesOrReplacesIsNotUsedAgain) {
  // A second enclave with a database of its own on the same folder, so that the first one can
  // learn of its changes only from what is stored.
  SoftwareEnclave other(std::make_shared<Database>(device_.folder(), current()->clock,
                                                   std::make_shared<FailureRecord>()));
  const Bytes ciphertext = *create("tag")->publicKey()->encrypt(bytes_of("share"));
  EXPECT_EQ(text_of(*(*enclave()->findKey("tag", nullptr))->decrypt(ciphertext)), "share");

  ASSERT_EQ(other.removeKey("tag"), kSuccess);
  const auto replacement = *other.createKey("tag", AccessControl::kNone, nullptr);
  const auto found = *enclave()->findKey("tag", nullptr);
  // Equal public keys show that the first enclave now has the replacement and not the key it found
  // before.
  EXPECT_EQ(*found->publicKey()->x963(), *replacement->publicKey()->x963());
  EXPECT_FALSE(found->decrypt(ciphertext));

  ASSERT_EQ(other.removeKey("tag"), kSuccess);
  EXPECT_EQ(statusOf(enclave()->findKey("tag", nullptr)), kItemNotFound);
}

TEST_F(EnclaveKeys, SignsADigestAsItIs) {
  const auto key = create("tag");
  const auto digest = sha256(bytes_of("request"));
  const auto verifier = p256::PublicKey::from_x963(*key->publicKey()->x963()).value();
  EXPECT_TRUE(verifier.verify_digest(digest, *key->signDigest(digest)));
  // A digest of SHA-256 has 32 bytes and this text has 9, so it is refused instead of being hashed
  // or padded.
  EXPECT_FALSE(key->signDigest(bytes_of("no digest")));
}

TEST_F(EnclaveKeys, OnlyAnUntouchedCiphertextOpens) {
  const auto key = create("tag");
  EXPECT_TRUE(key->decrypt(*key->publicKey()->encrypt({}))->empty());

  const Bytes ciphertext = *key->publicKey()->encrypt(bytes_of("share"));
  // Sealing the same text twice must give different bytes, or equal shares could be recognised by
  // their ciphertexts.
  EXPECT_NE(ciphertext, *key->publicKey()->encrypt(bytes_of("share")));
  // Each position is tried in two ways: with its lowest bit flipped, and with the ciphertext cut
  // just before it. The cut at 0 covers the empty ciphertext.
  for (std::size_t i = 0; i < ciphertext.size(); ++i) {
    Bytes altered = ciphertext;
    altered[i] ^= 1;
    EXPECT_FALSE(key->decrypt(altered)) << i;
    EXPECT_FALSE(key->decrypt(ByteView(ciphertext).first(i))) << i;
  }
}

// Stored shares depend on this format. The ciphertext was made with Python's cryptography package.
TEST(Ecies, OpensWhatAnOutsideImplementationSealed) {
  const Bytes key = *from_hex(
      "04d00f04943c7b1f786ac0697fd55fd3b5c8d132c494af35212d4aabd39c5271e23fd0585c517424"
      "f26ddfea9f9a52c1c8d4a14e5d573bd91da3dd4338ee4897911f23f8fa9c64da80aa205a2304f684"
      "2b1bb2f6d965fcedcc4449bd14842e1090");
  const Bytes ciphertext = *from_hex(
      "04c967787c9485a3e8bf5c95edbc011ea07060ac7420c51c5bdbc6bcb071b69a325fc86f90180660"
      "aac79867274568883abd03fc9c86761f5fc4628759613df55ad3d15b7f8aa2f97150fa25da1feb54"
      "8143d5a29832da3e9ecfffe25196b5");
  // A round trip would still succeed if sealing and opening changed together. These fixed bytes
  // fail as soon as the opening side alone departs from the format.
  const auto opened = ecies::decrypt(p256::PrivateKey::from_x963(key).value(), ciphertext);
  EXPECT_EQ(text_of(opened.value()), "a stored share");
}

}  // namespace
}  // namespace qmt::platform
