#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/msgpack_codec.h"
#include "tarnix-crypto/prelude.h"

namespace tarnix_crypto {

// An unsigned integer of fixed width, wiped on release. The width, counted in 64-bit limbs, is set
// when the number is made and never follows its value.
//
// Widths and moduli are public. Unless an operation says otherwise, its running time and the
// addresses it touches depend on nothing else. Numbers arrive from storage and from the other
// party, so an operand that an operation cannot take is an error value.
class BigNumber {
 public:
  using Limbs = Secret<std::uint64_t>;  // least significant first
  static constexpr std::size_t kLimbBits = 64;

  // Zero, in one limb.
  BigNumber() : limbs_(1) {}
  BigNumber(BigNumber&&) = default;
  BigNumber& operator=(BigNumber&&) = default;
  // The only way to copy, so that no secret is copied by accident.
  BigNumber duplicate() const { return {limbs_, width()}; }

  // From fewer than 2^29 big-endian bytes, in as few limbs as hold that many, and at least one.
  static Result<BigNumber> from_slice(ByteView bytes);
  // Uniform below a public bound other than zero, and as wide as the bound.
  static Result<BigNumber> random_below(const BigNumber& bound);

  // Big-endian, eight bytes for every limb.
  SecretBytes to_vec() const;
  // The same behind zeros; fails when that form is longer than `length`, whatever the value.
  Result<SecretBytes> to_vec_padded(std::size_t length) const;

  std::size_t width() const { return limbs_.size(); }
  bool is_zero() const;
  bool is_odd() const { return (limbs_.front() & 1) != 0; }
  bool is_below(const BigNumber& other) const;
  // Without the leading zeros. Not constant-time.
  std::size_t bit_length() const;

  // Lifts the constant-time check from a value that the protocol publishes.
  void declassify() const;

  // As wide as both together.
  BigNumber times(const BigNumber& other) const;

  // Every result below is as wide as the modulus, which must not be zero.

  // The remainder of a number of any width.
  Result<BigNumber> nnmod(const BigNumber& modulus) const;
  // Operands at most one limb wider than the modulus.
  Result<BigNumber> mod_add(const BigNumber& other, const BigNumber& modulus) const;
  Result<BigNumber> mod_sub(const BigNumber& other, const BigNumber& modulus) const;
  // An odd modulus, and operands no wider.
  Result<BigNumber> mod_mul(const BigNumber& other, const BigNumber& modulus) const;
  // An odd modulus, a base no wider, and an exponent of any width.
  Result<BigNumber> mod_exp(const BigNumber& exponent, const BigNumber& modulus) const;
  // An invertible number at most one limb wider than the modulus. With an even modulus the roles
  // change: this number must be public, and the modulus may be secret, but for its lowest bit.
  // Whether there is an inverse is public, as the outcome says so.
  Result<BigNumber> mod_inv(const BigNumber& modulus) const;

  // Take what mod_exp and mod_inv take and give what they give, in a time that depends on every
  // operand: for public values alone, where the constant-time forms would cost far more for
  // nothing. The constant-time check reports a secret that reaches them.
  Result<BigNumber> mod_exp_vartime(const BigNumber& exponent, const BigNumber& modulus) const;
  Result<BigNumber> mod_inv_vartime(const BigNumber& modulus) const;

 private:
  // Adds or drops limbs at the top to reach the width.
  BigNumber(Limbs limbs, std::size_t width) : limbs_(std::move(limbs)) { limbs_.resize(width); }

  Limbs limbs_;
};

}  // namespace tarnix_crypto

// One binary value that holds to_vec().
template <>
struct qmt::msgpack::Codec<tarnix_crypto::BigNumber> {
  static std::string expecting() { return "struct BigNumber"; }
  static Fallible<tarnix_crypto::BigNumber> read(Reader& reader);
  static void write(Writer& writer, const tarnix_crypto::BigNumber& number);
};
