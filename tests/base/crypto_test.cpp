/*
 * Compares AES-GCM, HMAC-SHA-256 and P-256 key agreement with fixed hex results, and checks that
 * altered inputs are refused. Signatures are made with a fresh key on each run, so there the test
 * signs and verifies instead of comparing bytes. The keys pass through their encoded forms on the
 * way, which covers those too.
 */
#include <gtest/gtest.h>

#include "base/aes_gcm.h"
#include "base/bytes.h"
#include "base/digest.h"
#include "base/p256.h"

// The expected values were computed with Node.
namespace qmt {
namespace {

TEST(AesGcm, MatchesAnOutsideImplementationAndOpensNothingAltered) {
  const Bytes key(32, 1);
  const Bytes nonce(12, 2);
  const auto [ciphertext, tag] = *aes_gcm::seal(key, nonce, bytes_of("attack at dawn"));
  EXPECT_EQ(to_hex(ciphertext), "66a2bd28293ce19ca7ecd8a92bc9");
  EXPECT_EQ(to_hex(tag), "5449829efa5a6a788acdbd72c5d00fb6");
  EXPECT_EQ(text_of(*aes_gcm::open(key, nonce, ciphertext, tag)), "attack at dawn");

  // GCM is also defined for tags shorter than 16 bytes, so a tag cut to 12 needs a refusal of its
  // own; it would not fail by being wrong.
  EXPECT_FALSE(aes_gcm::open(key, nonce, ByteView(ciphertext).first(13), tag));
  EXPECT_FALSE(aes_gcm::open(key, nonce, {}, tag));
  EXPECT_FALSE(aes_gcm::open(key, nonce, ciphertext, ByteView(tag).first(12)));
  EXPECT_FALSE(aes_gcm::open(key, Bytes(12, 3), ciphertext, tag));
}

// A published test vector, and a key longer than a block, which HMAC hashes first.
TEST(HmacSha256, MatchesThePublishedVectorsAndDependsOnTheKey) {
  EXPECT_EQ(to_hex(hmac_sha256(bytes_of("Jefe"), bytes_of("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(to_hex(hmac_sha256(Bytes(131, 0xaa),
                               bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"))),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(P256, AgreesWithAnOutsideImplementationAndKeepsLeadingZeros) {
  // These are 97 bytes: 04, then x, y and the private number at 32 bytes each. The private number
  // begins with 00, so an encoder that dropped leading zeros would give 96 bytes and fail the
  // round trip.
  const Bytes stored = *from_hex(
      "04149c58d7b80fe7510afd51a3bb09ce8d1aaa337404467e076d29ac865ff9d42a41fa6f24e4b6898a0bec83"
      "9e9c5de6840570ed963aff341f89ddfd7daf6c9ce30011111111111111111111111111111111111111111111"
      "111111111111111111");
  Bytes peer = *from_hex(
      "04fa7456d38336a1a6d34e9815776615c147a09bcfeb3de7a448870b3996ebfba27a096cd582b000d0b0abd2"
      "9412a2eb8b14720b2a8ec8d27a316b456a52dff664");
  const auto key = *p256::PrivateKey::from_x963(stored);
  EXPECT_EQ(to_hex(key.x963()), to_hex(stored));
  EXPECT_EQ(to_hex(*key.agree(*p256::PublicKey::from_x963(peer))),
            "c31729d7da77bf1aaa2283790bed9687d15e51d480992ba56bd7d5e397cd6dc5");

  // This changes the lowest bit of y and leaves x alone. It has to come after the agreement above,
  // which needs the peer's point intact.
  peer.back() ^= 1;
  EXPECT_FALSE(p256::PublicKey::from_x963(peer)) << "a point off the curve";
}

TEST(P256, ASignatureFitsOneKeyAndOneDigest) {
  const auto key = *p256::PrivateKey::from_x963(p256::PrivateKey::generate().x963());
  const auto verifier = *p256::PublicKey::from_spki(key.public_key().spki());
  const auto digest = sha256(bytes_of("message"));
  const Bytes signature = *key.sign_digest(digest);
  EXPECT_TRUE(verifier.verify_digest(digest, signature));
  // Each refusal changes one thing alone: the digest, the signature or the key.
  EXPECT_FALSE(verifier.verify_digest(sha256({}), signature));
  EXPECT_FALSE(verifier.verify_digest(digest, {}));
  EXPECT_FALSE(p256::PrivateKey::generate().public_key().verify_digest(digest, signature));
}

}  // namespace
}  // namespace qmt
