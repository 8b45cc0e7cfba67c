// The system's one exact integer: sign and magnitude of unbounded size. Query operands, collector
// intervals and timestamps beyond 64 bits travel in it without loss.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvel/Show.hpp"

namespace corvel {

class BigInt {
 public:
  BigInt() = default;  // zero
  BigInt(int64_t v);   // NOLINT: an integer converts without loss
  static BigInt fromInt128(__int128 v);
  // An optional "-" followed by one or more decimal digits (leading zeros allowed, "-0" is 0);
  // anything else gives nothing.
  static std::optional<BigInt> fromDecimal(std::string_view text);

  bool isZero() const { return limbs_.empty(); }
  bool isNegative() const { return negative_; }
  // The number of decimal digits of the magnitude (1 for zero).
  std::size_t digitCount() const;
  // The value when it lies in the signed 64-bit range.
  std::optional<int64_t> toInt64() const;
  // Decimal text: "-" for negative values, then the digits without leading zeros.
  std::string toString() const;

  BigInt operator-() const;

  friend bool operator==(const BigInt&, const BigInt&) = default;
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b);

 private:
  static constexpr uint32_t kBase = 1000000000u;  // nine decimal digits per limb
  void trim();
  bool negative_ = false;        // never set for zero
  std::vector<uint32_t> limbs_;  // magnitude, least significant limb first, no high zero limbs
};

// In constructor arguments (precedence 7 and above) a negative value is parenthesised: (-5).
template <>
struct ShowTraits<BigInt> {
  static void showsPrec(int prec, const BigInt& n, std::string& out) {
    bool paren = prec > 6 && n.isNegative();
    if (paren) out.push_back('(');
    out.append(n.toString());
    if (paren) out.push_back(')');
  }
};

}  // namespace corvel
