#include "Corvel/JSON/BigIntJSON.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace corvel {

namespace {

// How often p (2 or 5) divides the decimal number, counting no further than limit.
int64_t valuation(const std::string& digits, uint32_t p, int64_t limit) {
  std::vector<uint32_t> limbs;  // base 10^9, least significant first
  for (std::size_t end = digits.size(); end > 0;) {
    std::size_t start = end >= 9 ? end - 9 : 0;
    uint32_t limb = 0;
    for (std::size_t i = start; i < end; ++i) limb = limb * 10 + static_cast<uint32_t>(digits[i] - '0');
    limbs.push_back(limb);
    end = start;
  }
  int64_t v = 0;
  while (v < limit) {
    uint64_t rem = 0;
    for (std::size_t i = limbs.size(); i-- > 0;) rem = (limbs[i] + rem * 1000000000u) % p;
    if (rem != 0) break;
    rem = 0;
    for (std::size_t i = limbs.size(); i-- > 0;) {
      uint64_t cur = limbs[i] + rem * 1000000000u;
      limbs[i] = static_cast<uint32_t>(cur / p);
      rem = cur % p;
    }
    ++v;
  }
  return v;
}

constexpr int64_t kCap = static_cast<int64_t>(kMaxExactNumberDigits);

// Significant digits and, for a whole number, its digits written out.
bool wholePartWithinCap(const JSNumber::Decimal& d) {
  const int64_t len = static_cast<int64_t>(d.digits.size());
  if (len > kCap) return false;
  return d.exp10 < 0 || len + d.exp10 <= kCap;
}

// The decimal digits of a whole number's magnitude plus one.
void incrementDigits(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

BigInt fromDigits(bool negative, const std::string& digits) {
  BigInt n = *BigInt::fromDecimal(digits);  // only ever called with plain digit strings
  return negative ? -n : n;
}

}  // namespace

bool jsNumberWithinDigitCap(const JSNumber& n) {
  const JSNumber::Decimal d = n.toDecimal();
  if (!wholePartWithinCap(d)) return false;
  if (d.exp10 >= 0) return true;
  // The value is digits / 10^k; digits ends in a non-zero digit, so at most one of 2 and 5 cancels
  // against the denominator 2^k 5^k.
  const int64_t k = -d.exp10;
  int64_t twos = k, fives = k;
  const char last = d.digits.back();
  if ((last - '0') % 2 == 0) twos -= valuation(d.digits, 2, k);
  if (last == '5') fives -= valuation(d.digits, 5, k);
  const double denominatorDigits =
      std::floor(static_cast<double>(twos) * std::log10(2.0) + static_cast<double>(fives) * std::log10(5.0)) + 1;
  return denominatorDigits <= static_cast<double>(kCap);
}

std::optional<BigInt> bigIntOfWholeNumber(const JSNumber& n) {
  const JSNumber::Decimal d = n.toDecimal();
  if (d.exp10 < 0 || !wholePartWithinCap(d)) return std::nullopt;
  if (d.digits.empty()) return BigInt();
  return fromDigits(d.negative, d.digits + std::string(static_cast<std::size_t>(d.exp10), '0'));
}

Result<BigInt> bigIntFromJSNumber(const JSNumber& n) {
  const JSNumber::Decimal d = n.toDecimal();
  if (!wholePartWithinCap(d)) return Bad("Number too large");
  if (d.digits.empty()) return Ok(BigInt());
  if (d.exp10 >= 0) return Ok(fromDigits(d.negative, d.digits + std::string(static_cast<std::size_t>(d.exp10), '0')));
  const int64_t len = static_cast<int64_t>(d.digits.size());
  const int64_t k = -d.exp10;
  std::string whole = k < len ? d.digits.substr(0, static_cast<std::size_t>(len - k)) : std::string("0");
  if (k <= len) {
    // The digits end in a non-zero digit, so a dropped 5 followed by more digits is above the half.
    const char first = d.digits[static_cast<std::size_t>(len - k)];
    const bool odd = (whole.back() - '0') % 2 == 1;
    if (first > '5' || (first == '5' && (k > 1 || odd))) incrementDigits(whole);
  }
  return Ok(fromDigits(d.negative, whole));
}

JSNumber bigIntToJSNumber(const BigInt& n) {
  if (auto small = n.toInt64()) return JSNumber::fromInt(*small);
  Result<JSNumber> r = JSNumber::fromLiteral(n.toString());
  // Only a value with more trailing zeros than the JSON layer's exponent bound has no number.
  if (r.isBad()) throw ProgrammingError("bigIntToJSNumber: " + r.error());
  return std::move(r).value();
}

Result<BigInt> JSONTraits<BigInt>::read(const JSValue& v) {
  if (!v.isNumber()) return Bad("Unable to read Integer");
  Result<BigInt> r = bigIntFromJSNumber(v.asNumber());
  if (r.isBad()) return Bad("Unable to read Integer: " + r.error());
  return r;
}

}  // namespace corvel
