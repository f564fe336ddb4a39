/*
 * Checks the widths of BigNumber, its MessagePack form and its modular arithmetic, the last
 * against OpenSSL on pseudo-random numbers. A number is a row of 64-bit limbs whose count comes
 * from the length of the input, not from the value, so leading zeros widen it, and operations
 * accept or refuse operands by width. Results are compared as hexadecimal text, so that a wrong
 * width fails as a wrong value does.
 */
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "base/openssl.h"
#include "tests/support/core/two_parties.h"

namespace tarnix_crypto {
namespace {

std::string shown(const Result<BigNumber>& result) {
  return result ? to_hex(result->to_vec()) : result.error().message();
}

// Nine bytes need two limbs though the first is zero, and no bytes at all still give one limb.
// Padding goes by width too: 010203 is held in eight bytes, so an output of three is refused
// although the value would fit.
TEST(BigNumber, TakesItsWidthFromTheLengthAlone) {
  EXPECT_EQ(shown(number("")), "0000000000000000");
  EXPECT_EQ(shown(number("010203")), "0000000000010203");
  EXPECT_EQ(shown(number("00 0102030405060708")), "00000000000000000102030405060708");
  EXPECT_EQ(to_hex(must(number("010203").to_vec_padded(10))), "00000000000000010203");
  EXPECT_EQ(outcome(number("010203").to_vec_padded(3)),
            "Vector length is larger than output_length!");
}

// Binaries of other lengths are widened to whole limbs on reading, but an empty one is refused,
// unlike the empty input above. The last case announces 4294967295 bytes and brings five, which
// must end in an error.
TEST(BigNumber, TravelsAsABinary) {
  EXPECT_EQ(to_hex(msgpack::write(number("0102"))), "c4080000000000000102");
  const std::pair<std::string, std::string_view> cases[] = {
      {"c5 0001 07", "0000000000000007"},
      {"a1 ff", "00000000000000ff"},  // a text that is not UTF-8
      {"a1 41", "invalid type: string, expected struct BigNumber"},
      {"05", "invalid type: integer `5`, expected struct BigNumber"},
      {"c4 00", "BigNumber failed to deserialize: Invalid Length of 0"},
      {"c6 ffffffff 0000000000", "unexpected end of input"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(shown(msgpack::read<BigNumber>(hex(bytes))), expected);
  }
}

// Limbs of all zeros and all ones are common here, as carries and leading zeros hide the faults.
BigNumber awkward_number(std::mt19937_64& random, std::size_t width) {
  std::string digits;
  while (width-- > 0) {
    const std::uint64_t limbs[] = {0, 1, UINT64_MAX, random(), random(), random()};
    digits += fmt::format("{:016x}", limbs[random() % std::size(limbs)]);
  }
  return number(digits);
}

openssl::BigNum to_openssl(const BigNumber& value) {
  const SecretBytes bytes = value.to_vec();
  return openssl::BigNum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

TEST(BigNumber, ArithmeticAgreesWithOpenSsl) {
  // The fixed seed draws the same numbers in every run, so a failure can be repeated.
  std::mt19937_64 random(1);
  const openssl::BigNumContext owner(BN_CTX_new());
  const openssl::BigNum answer(BN_new());
  BN_CTX* const context = owner.get();
  BIGNUM* const r = answer.get();

  for (int i = 0; i < 2000; ++i) {
    const BigNumber m = awkward_number(random, 1 + random() % 4);
    const BigNumber a = awkward_number(random, 1 + random() % m.width());
    const BigNumber b = awkward_number(random, 1 + random() % m.width());
    const BigNumber wide = awkward_number(random, 1 + random() % 7);
    if (m.bit_length() < 2) continue;
    SCOPED_TRACE(fmt::format("m {} a {} b {} wide {}", to_hex(m.to_vec()), to_hex(a.to_vec()),
                             to_hex(b.to_vec()), to_hex(wide.to_vec())));
    const auto M = to_openssl(m), A = to_openssl(a), B = to_openssl(b), W = to_openssl(wide);

    // Both must refuse, or give the same number, ours at the modulus's width.
    const auto expect_same = [&](const Result<BigNumber>& ours, bool defined) {
      // By now `r` holds OpenSSL's answer, since the call that writes it is an argument and runs
      // before this body. Where the answer is undefined, `r` may still hold an earlier result,
      // even one too wide for this buffer; these bytes then go unused.
      Bytes theirs(8 * m.width());
      BN_bn2binpad(r, theirs.data(), static_cast<int>(theirs.size()));
      EXPECT_EQ(ours ? shown(ours) : "refused", defined ? to_hex(theirs) : "refused");
    };
    const bool odd = BN_is_odd(M.get());
    EXPECT_EQ(a.is_below(wide), BN_cmp(A.get(), W.get()) < 0);
    EXPECT_EQ(wide.bit_length(), BN_num_bits(W.get()));
    Bytes product(8 * (a.width() + wide.width()));
    ASSERT_TRUE(BN_mul(r, A.get(), W.get(), context) == 1 &&
                BN_bn2binpad(r, product.data(), static_cast<int>(product.size())) > 0);
    EXPECT_EQ(to_hex(a.times(wide).to_vec()), to_hex(product));
    expect_same(wide.nnmod(m), BN_nnmod(r, W.get(), M.get(), context));
    expect_same(a.mod_add(b, m), BN_mod_add(r, A.get(), B.get(), M.get(), context));
    expect_same(a.mod_sub(b, m), BN_mod_sub(r, A.get(), B.get(), M.get(), context));
    // OpenSSL can multiply modulo an even number, but ours must refuse to, so `odd` decides first:
    // 3 times 5 modulo 8 counts as refused, not as 7. Sums, differences and inverses have no such
    // limit.
    expect_same(a.mod_mul(b, m), odd && BN_mod_mul(r, A.get(), B.get(), M.get(), context));
    expect_same(a.mod_exp(wide, m), odd && BN_mod_exp(r, A.get(), W.get(), M.get(), context));
    expect_same(a.mod_inv(m), BN_mod_inverse(r, A.get(), M.get(), context));
    expect_same(a.mod_exp_vartime(wide, m),
                odd && BN_mod_exp(r, A.get(), W.get(), M.get(), context));
    expect_same(a.mod_inv_vartime(m), BN_mod_inverse(r, A.get(), M.get(), context));
    if (HasFailure()) break;
  }
}

TEST(BigNumber, RefusesZeroModuliAndOperandsThatAreTooWide) {
  const BigNumber zero, one = number("01"), seven = number("07");
  // Both are the value 1, in two and in three limbs. Against the one-limb modulus 7, a product's
  // factors and a power's base may not have a second limb, while sums, differences and inverses
  // take two and refuse a third.
  const BigNumber two_limbs = number("00 0000000000000001");
  const BigNumber three_limbs = number("00 0000000000000000 0000000000000001");

  for (const auto& result :
       {one.nnmod(zero), one.mod_add(one, zero), zero.mod_sub(zero, zero), one.mod_mul(one, zero),
        one.mod_exp(one, zero), one.mod_inv(zero), BigNumber::random_below(zero),
        two_limbs.mod_mul(one, seven), one.mod_mul(two_limbs, seven), two_limbs.mod_exp(one, seven),
        three_limbs.mod_add(one, seven), one.mod_sub(three_limbs, seven),
        three_limbs.mod_inv(seven), one.mod_exp_vartime(one, zero), one.mod_inv_vartime(zero),
        two_limbs.mod_exp_vartime(one, seven), three_limbs.mod_inv_vartime(seven)}) {
    EXPECT_FALSE(result) << shown(result);
  }
  EXPECT_EQ(shown(two_limbs.mod_add(two_limbs, seven)), "0000000000000002");
  EXPECT_EQ(shown(zero.mod_sub(two_limbs, seven)), "0000000000000006");
  EXPECT_EQ(shown(two_limbs.mod_inv(seven)), "0000000000000001");
}

TEST(BigNumber, RandomBelowReachesEveryValueBelowTheBoundAndNoOther) {
  const BigNumber bound = number("00 0000000000000105");
  std::set<std::string> seen;
  // About 38 draws fall to each of the 261 values, so missing one is next to impossible. Texts of
  // equal length sort as their numbers do, so 261 different ones with 0x104 the greatest must be 0
  // to 0x104.
  for (int i = 0; i < 10000; ++i) seen.insert(shown(BigNumber::random_below(bound)));
  EXPECT_EQ(seen.size(), 0x105);
  EXPECT_EQ(*seen.rbegin(), "00000000000000000000000000000104");
}

}  // namespace
}  // namespace tarnix_crypto
