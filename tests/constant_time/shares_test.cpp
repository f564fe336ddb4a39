// Runs under valgrind with the secrets marked undefined, so that every branch and every address
// that depends on one is an error. Each test also makes sure that its result still carries the
// mark: otherwise the secret was declassified on the way, and the silence would mean nothing.
//
// The mark follows a secret through the arithmetic into all that is made of it, the carries and
// borrows that GMP's functions return among them, so a branch on such a flag is an error too. What
// valgrind cannot see is an instruction whose time depends on its operands, as a division's may,
// and a path that no case runs: GMP picks its algorithms by the operands' widths, and its plain
// multiplication branches on them only from some width on, which the largest key reaches.
#include <algorithm>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <valgrind/memcheck.h>

#include "base/openssl.h"
#include "tarnix-crypto/twopartyrsa/keygen.h"
#include "tarnix-crypto/twopartyrsa/rsa_private_key.h"
#include "tests/support/core/two_parties.h"

namespace tarnix_crypto {
namespace {

SecretBytes secret(SecretBytes bytes) {
  VALGRIND_MAKE_MEM_UNDEFINED(bytes.data(), bytes.size());
  return bytes;
}

BigNumber secret(const BigNumber& value) {
  return must(BigNumber::from_slice(secret(value.to_vec())));
}

// The bytes at the very top are left out: valgrind can see that a remainder has zeros there.
bool is_secret(const BigNumber& value) {
  const SecretBytes bytes = value.to_vec();
  Bytes undefined_bits(bytes.size());
  return VALGRIND_GET_VBITS(bytes.data(), undefined_bits.data(), bytes.size()) == 1 &&
         !std::count(undefined_bits.begin() + 8, undefined_bits.end(), 0);
}

class ConstantTime : public testing::Test {
 protected:
  static TwoParties with_secret_shares() {
    const auto mark = [](RsaKeyShare& keys) { keys.private_share = secret(keys.private_share); };
    const TwoParties dealt = TwoParties::of();
    return {altered<RsaKeyShare>(dealt.device, mark), altered<RsaKeyShare>(dealt.service, mark)};
  }

  static void expect_secret_shares(const TwoParties& parties) {
    EXPECT_TRUE(is_secret(parties.device_keys().private_share));
    EXPECT_TRUE(is_secret(parties.service_keys().private_share));
  }

  void SetUp() override { ASSERT_TRUE(RUNNING_ON_VALGRIND) << "run this through ctest"; }
  void TearDown() override { EXPECT_EQ(error_count(), errors_before_); }

 private:
  static unsigned error_count() { return VALGRIND_COUNT_ERRORS; }

  const unsigned errors_before_ = error_count();
};

TEST_F(ConstantTime, Split) {
  const RsaRoundOutput dealt = must(
      split_key(with_secret_shares().device_keys(), secret(TwoParties::of().private_exponent())));
  expect_secret_shares({dealt.state, run(RsaRound::KeyGenParty2, dealt.broadcast).state});
}

TEST_F(ConstantTime, Sign) {
  const TwoParties parties = with_secret_shares();
  const RsaRoundOutput opened = parties.start(RsaRound::SignParty1Phase1);
  const RsaRoundOutput reply =
      run(RsaRound::SignParty2Phase1, opened.broadcast, {}, parties.service);
  const RsaRoundOutput done = run(RsaRound::SignParty1Phase2, reply.broadcast, opened.state);
  expect_secret_shares({done.state, reply.state});
}

TEST_F(ConstantTime, Refresh) {
  const auto [device, service] = with_secret_shares();
  const RsaRoundOutput opened = run(RsaRound::RefreshParty1Phase1, {}, {}, device);
  const RsaRoundOutput reply = run(RsaRound::RefreshParty2Phase1, opened.broadcast, {}, service);
  const RsaRoundOutput done = run(RsaRound::RefreshParty1Phase2, reply.broadcast, opened.state);
  expect_secret_shares({done.state, reply.state});
}

TEST_F(ConstantTime, SignAndRefresh) {
  TwoParties parties = with_secret_shares();
  parties.sign_and_refresh({SignHashingAlgorithm::SHA2_256, RsaEncoding::RsaSsaPss});
  expect_secret_shares(parties);
}

class EveryKeySize : public ConstantTime, public testing::WithParamInterface<RsaModulusSize> {};
INSTANTIATE_TEST_SUITE_P(ConstantTime, EveryKeySize,
                         testing::ValuesIn(variants<RsaModulusSize>.values),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// Two primes of half the size each, as the device's key generation takes them from OpenSSL, whose
// search is its own to keep constant-time.
std::pair<SecretBytes, SecretBytes> primes(RsaModulusSize size) {
  const openssl::BigNumContext context(BN_CTX_new());
  const auto width = static_cast<int>(byte_count(size) / 2);
  const auto prime = [&] {
    const openssl::BigNum number(BN_new());
    SecretBytes bytes(width);
    openssl::require(context && number &&
                     BN_generate_prime_ex2(number.get(), 8 * width, 0, nullptr, nullptr, nullptr,
                                           context.get()) == 1 &&
                     BN_bn2binpad(number.get(), bytes.data(), width) == width);
    return bytes;
  };
  return {prime(), prime()};
}

// The device's own steps of key generation once it has the primes: the modulus, the totient and
// the inverse of e modulo the totient, at each key size. Primes that do not fit are searched for
// again.
TEST_P(EveryKeySize, KeyOfPrimes) {
  std::optional<RsaPrivateKeyType> key;
  while (!key) {
    const auto [p, q] = primes(GetParam());
    key = must(RsaPrivateKeyType::of_primes(secret(p), secret(q), GetParam()));
  }
  EXPECT_TRUE(is_secret(key->get_d()));
}

// Only the arithmetic: the wire form of a delta has a length that depends on its bytes.
TEST_F(ConstantTime, RefreshOffset) {
  const RsaKeyShare fresh = must(mpc_rsa_refresh_party1_phase2(
      TwoParties::of().device_keys(), secret(random_delta()), secret(random_delta())));
  EXPECT_TRUE(is_secret(fresh.private_share));
}

}  // namespace
}  // namespace tarnix_crypto
