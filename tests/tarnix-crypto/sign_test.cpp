/*
 * Lets two parties sign together and has OpenSSL verify the results on its own, over key sizes,
 * hashes, paddings, refreshes and special shares. It then pins the exact bytes of the blobs that
 * pass between the signing rounds. The last tests change one field of an honest message at a time
 * and check which error the receiving party gives.
 */
#include <gmock/gmock.h>
#include <openssl/rsa.h>

#include "tests/support/core/two_parties.h"

namespace tarnix_crypto {
namespace {

using enum RsaEncoding;
using enum RsaRound;
using Request = TwoPRsaSignParty1Phase1Broadcast;
using Reply = TwoPRsaSignParty2Phase1BroadcastOwned;

// Asks OpenSSL directly, naming the hash as it does.
bool openssl_accepts(const TwoParties& parties, const SignType& sign_type, ByteView signature,
                     ByteView message = kMessage) {
  const Bytes der = must(parties.device_keys().get_public_key_object()).to_pkcs1_der();
  // d2i_PublicKey moves the pointer that it is given, so it gets a copy, and der must stay alive
  // until the key is read.
  const std::uint8_t* cursor = der.data();
  const openssl::Key key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, std::ssize(der)));
  std::string hash(name_of(sign_type.hashing_alg));
  // The enumerators have underscores where OpenSSL's names have hyphens: SHA2_256 becomes
  // SHA2-256.
  std::ranges::replace(hash, '_', '-');

  const openssl::DigestContext context(EVP_MD_CTX_new());
  EVP_PKEY_CTX* settings = nullptr;
  // The settings belong to the digest context and are released with it, so they must not be freed
  // here.
  EVP_DigestVerifyInit_ex(context.get(), &settings, hash.c_str(), nullptr, nullptr, key.get(),
                          nullptr);
  if (sign_type.padding_scheme == RsaSsaPss) {
    EVP_PKEY_CTX_set_rsa_padding(settings, RSA_PKCS1_PSS_PADDING);
    // The verifier must expect the salt length used for signing. A sign type that gives none is
    // checked with 20 bytes.
    EVP_PKEY_CTX_set_rsa_pss_saltlen(settings, static_cast<int>(sign_type.salt_len.value_or(20)));
  }
  // OpenSSL returns 0 for a wrong signature and may return a negative number for other failures,
  // so only 1 counts as accepted.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

class EveryKeySize : public testing::TestWithParam<RsaModulusSize> {};
INSTANTIATE_TEST_SUITE_P(Sign, EveryKeySize, testing::ValuesIn(variants<RsaModulusSize>.values),
                         [](const auto& info) { return std::string(name_of(info.param)); });

TEST_P(EveryKeySize, OpenSslAcceptsEveryHashAndPadding) {
  TwoParties parties = TwoParties::of(GetParam());
  // The product of two primes can come out one bit short, so the exact length is checked.
  EXPECT_EQ(parties.device_keys().modulus.bit_length(), bit_count(GetParam()));
  EXPECT_TRUE(openssl_accepts(parties, kPkcsSha256, parties.sign()));

  for (const SignHashingAlgorithm hash : variants<SignHashingAlgorithm>.values) {
    for (const RsaEncoding padding : {RsaSsaPkcsV15, RsaSsaPss}) {
      const SignType sign_type{hash, padding};
      EXPECT_TRUE(openssl_accepts(parties, sign_type, parties.sign(sign_type)))
          << name_of(hash) << " " << name_of(padding);
      // The refresh replaces the shares held in parties, so each later combination signs with
      // shares that have been refreshed by those before it.
      EXPECT_TRUE(openssl_accepts(parties, sign_type, parties.sign_and_refresh(sign_type)))
          << name_of(hash) << " " << name_of(padding) << " with a refresh";
    }
  }
  EXPECT_EQ(must(KeyVersion::read(parties.device)).algorithm, algorithm_of(GetParam()));
}

TEST(Sign, StillWorksAfterALongRunOfRefreshes) {
  TwoParties parties = TwoParties::of();
  const Bytes first = parties.sign();
  EXPECT_TRUE(openssl_accepts(parties, kPkcsSha256, first));
  // PKCS #1 v1.5 signatures have no random part, so each one must equal the first. ASSERT stops at
  // the first mismatch, since the later rounds would build on the same broken shares.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(parties.sign_and_refresh(), first);
}

// Random shares add up to d + P all but always, so both cases are made by hand.
TEST(Sign, WorksWhetherOrNotTheSharesWrapAroundThePrime) {
  const TwoParties dealt = TwoParties::of();
  const BigNumber d = dealt.private_exponent();
  const BigNumber prime = dealt.device_keys().refresh_prime;
  const auto with_share = [](ByteView blob, const BigNumber& share) {
    return altered<RsaKeyShare>(blob, [&](auto& keys) { keys.private_share = share.duplicate(); });
  };

  // With small numbers, d = 7, P = 23 and a modulus of 11: a share of 5 leaves 2 for the service
  // and the sum is d itself. A share of 11 leaves 7 - 11 + 23 = 19, and the sum is 30, which is d
  // + P. Zero and five give the first case, the modulus, being larger than d, the second.
  for (const BigNumber& share : {number("00"), number("05"), dealt.device_keys().modulus}) {
    const TwoParties parties{with_share(dealt.device, share),
                             with_share(dealt.service, must(d.mod_sub(share, prime)))};
    EXPECT_TRUE(openssl_accepts(parties, kPkcsSha256, parties.sign()));
  }
}

TEST(Sign, TakesAnySaltThatFitsAndAnEmptyMessage) {
  const TwoParties parties = TwoParties::of();
  // 190 is the longest salt possible here: a block of 256 bytes less 64 for the SHA-512 hash and 2
  // for the fixed parts of PSS.
  for (const std::uint64_t salt_len : {0, 190}) {
    const SignType pss{SignHashingAlgorithm::SHA2_512, RsaSsaPss, salt_len};
    EXPECT_TRUE(openssl_accepts(parties, pss, parties.sign(pss, {}), {}));
  }
  // A known salt makes the signature repeatable; without one each signature gets a salt of its own.
  const SignType salted{SignHashingAlgorithm::SHA2_256, RsaSsaPss, 2, hex("abcd")};
  EXPECT_EQ(parties.sign(salted), parties.sign(salted));
  const SignType randomly_salted{SignHashingAlgorithm::SHA2_256, RsaSsaPss, 32};
  EXPECT_NE(parties.sign(randomly_salted), parties.sign(randomly_salted));
}

TEST(Sign, BlobsHoldTheirFieldsInOrderAndTheSharesStayAsTheyAre) {
  const TwoParties parties = TwoParties::of();
  const RsaKeyShare keys = parties.device_keys();
  const Bytes share = to_bytes(msgpack::write(keys));
  const Bytes type = sign_type_to_msgpack(kPkcsSha256);
  const Bytes version = hex("02020620");

  const RsaRoundOutput fixed = run(SignParty1Phase0, type, {}, parties.device);
  // The first phase only stores the share and the type, followed by the key version. It sends
  // nothing and reports no key share id yet.
  EXPECT_EQ(to_bytes(fixed.state), concat(hex("92"), share, type, version));
  EXPECT_TRUE(fixed.broadcast.empty());
  EXPECT_EQ(fixed.key_share_id, std::nullopt);

  SignType with_needless_salt = kPkcsSha256;
  // PKCS #1 v1.5 has no use for a salt. The blobs below are compared with a type that has none, so
  // it must have been dropped on the way.
  with_needless_salt.known_salt = hex("01");
  const RsaRoundOutput opened = parties.start(SignParty1Phase1, with_needless_salt, hex("41 ff"));
  // Works out the padded hash separately from the rounds. It fills 256 bytes, as long as the
  // modulus.
  const BigNumber block = must(BigNumber::from_slice(
      must(encode_hash(RsaSsaPkcsV15, hex("41 ff"), kPkcsSha256.hashing_alg, 256, {}, {})).block));
  // A party's partial signature is the block raised to its private share, modulo n. The prefix c5
  // 01 00 announces a byte string of 256 bytes.
  const auto power = [&](const RsaKeyShare& party) {
    return concat(hex("c50100"), must(block.mod_exp(party.private_share, keys.modulus)).to_vec());
  };
  // The message is sent as an array of integers and not as a byte string: 41 stands for itself,
  // while ff exceeds 127 and needs the prefix cc.
  EXPECT_EQ(to_bytes(opened.broadcast),
            concat(hex("93"), type, power(keys), hex("92 41 ccff"), version));
  // Party 1 keeps its share, the type, its partial signature, the message and the block, which
  // lets it finish later without any other input than the reply.
  EXPECT_EQ(to_bytes(opened.state), concat(hex("95"), share, type, power(keys),
                                           hex("92 41 ccff c50100"), block.to_vec(), version));

  const RsaRoundOutput reply = run(SignParty2Phase1, opened.broadcast, {}, parties.service);
  const RsaRoundOutput done = run(SignParty1Phase2, reply.broadcast, opened.state);
  // Party 2 answers with its partial signature and the finished signature. The latter must equal
  // what party 1 arrives at in the last round.
  EXPECT_EQ(to_bytes(reply.broadcast), concat(hex("92"), power(parties.service_keys()),
                                              msgpack::write(done.broadcast), version));
  // Signing alone hands back the same share blobs, unlike a refresh.
  EXPECT_EQ(reply.state, parties.service);
  EXPECT_EQ(done.state, parties.device);
  for (const auto* output : {&opened, &reply, &done}) {
    EXPECT_EQ(output->key_share_id, keys.key_share_id);
  }
}

TEST(Sign, APartialSignatureLiesStrictlyBetweenZeroAndTheModulus) {
  const BigNumber n = TwoParties::of().device_keys().modulus;
  SecretBytes below = n.to_vec();
  --below.back();  // the modulus is odd, so nothing borrows
  // The accepted range runs from 1 to n - 1. Zero is refused however many digits it is written
  // with, and the last row puts a byte in front of the modulus to give a number that is longer as
  // well as larger.
  const std::pair<BigNumber, std::string_view> cases[] = {
      {number("00"), "Partial signature was zero!"},
      {number(std::string(64, '0')), "Partial signature was zero!"},
      {number("01"), "ok"},
      {must(BigNumber::from_slice(below)), "ok"},
      {n.duplicate(), "Partial signature was greater than the modulus!"},
      {must(BigNumber::from_slice(concat(hex("01"), n.to_vec()))),
       "Partial signature was greater than the modulus!"},
  };
  for (const auto& [partial, expected] : cases) {
    EXPECT_EQ(outcome(validate_partial_rsa_signature(partial, n)), expected);
  }
}

TEST(Sign, Party1NeedsAPaddingScheme) {
  // A default sign type has no padding scheme, and the very first phase already refuses it.
  const Bytes unpadded = sign_type_to_msgpack({});
  EXPECT_EQ(outcome(rsa_receive(SignParty1Phase0, unpadded, {}, TwoParties::of().device)),
            "No RSA Padding Scheme supplied!");
}

TEST(Sign, Party2RefusesARequestThatItCannotComplete) {
  const TwoParties parties = TwoParties::of();
  const SecretBytes honest = parties.start(SignParty1Phase1).broadcast;
  // The partial signature is tested at both ends of its range. The added zero byte changes the
  // message but not the partial signature made for the old one, so the combined signature does not
  // verify.
  const std::pair<std::function<void(Request&)>, std::string_view> cases[] = {
      {[](auto& sent) { sent.party1_partial_sig = {}; }, "Partial signature was zero!"},
      {[&](auto& sent) { sent.party1_partial_sig = parties.device_keys().modulus; },
       "Partial signature was greater than the modulus!"},
      {[](auto& sent) { sent.sign_type.padding_scheme.reset(); },
       "Party 1 did not supply an RSA padding scheme!"},
      {[](auto& sent) { sent.message.push_back(0); },
       "Attempted RSA signature was invalid when generated by Party 2!"},
  };
  for (const auto& [change, expected] : cases) {
    // Each case alters the same honest request, so a single change explains each error.
    const SecretBytes request = altered<Request>(honest, change);
    EXPECT_EQ(outcome(rsa_receive(SignParty2Phase1, request, {}, parties.service)), expected);
  }
}

TEST(Sign, Party1RefusesAReplyThatItCannotConfirm) {
  const TwoParties parties = TwoParties::of();
  const RsaRoundOutput opened = parties.start(SignParty1Phase1);
  const SecretBytes honest = run(SignParty2Phase1, opened.broadcast, {}, parties.service).broadcast;
  const std::string_view different = "Party 2's signature is different from Party 1's signature!";
  // A partial signature of 1 is in range but wrong, so it fails only once the signature is put
  // together. The same value written with 528 hex digits takes 264 bytes against a modulus of 256,
  // and is refused for its width. In the last two rows the partial signature is right and only the
  // finished one differs; it is compared as bytes, so even a zero in front counts as a difference.
  const std::pair<std::function<void(Reply&)>, std::string_view> cases[] = {
      {[](auto& sent) { sent.party2_partial_sig = {}; }, "Partial signature was zero!"},
      {[&](auto& sent) { sent.party2_partial_sig = parties.device_keys().modulus; },
       "Partial signature was greater than the modulus!"},
      {[](auto& sent) { sent.party2_partial_sig = number("01"); },
       "Attempted RSA signature was invalid from what was generated by Party 2!"},
      {[](auto& sent) { sent.party2_partial_sig = number(std::string(526, '0') + "01"); },
       "BigNumber operand is too wide for its modulus"},
      {[](auto& sent) { sent.rsa_signature.back() ^= 1; }, different},
      {[](auto& sent) { sent.rsa_signature.insert(sent.rsa_signature.begin(), 0); }, different},
  };
  for (const auto& [change, expected] : cases) {
    const SecretBytes reply = altered<Reply>(honest, change);
    // The state from party 1's opening round is used again for each reply, as finishing a round
    // does not change it.
    EXPECT_EQ(outcome(rsa_receive(SignParty1Phase2, reply, opened.state, {})), expected);
  }
}

}  // namespace
}  // namespace tarnix_crypto
