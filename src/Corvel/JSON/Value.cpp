/*
 * Implements JSON numbers and values as small cells, the parser that builds them and the writers
 * that turn them back into text. Input goes through JSONReader, which hands number tokens to
 * JSNumber::readLiteral; output goes through write, or through pretty for the readable layout. A
 * number is held in one of four forms, and Decimal is the common form when two of them must be
 * compared exactly. Strings, arrays, objects and very long numbers live in reference-counted
 * boxes, so copying a value copies a cell and raises a count. Code that copies a cell by hand must
 * therefore either retain the box or clear the source.
 */
#include "Corvel/JSON/Value.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>


namespace corvel {

namespace {

// Literals whose decimal exponent lies beyond this are refused: written out in full they would
// turn a short input into an unbounded output.
constexpr int64_t kMaxDecimalExponent = 10000;

// Unsigned big number in base 10^9, least significant limb first; only what exact number forms
// need.
class BigNat {
 public:
  // Nine decimal digits per limb, so text converts limb by limb. The highest limb is never zero
  // and zero has no limbs at all; isZero and toString rely on that.
  static constexpr uint32_t kBase = 1000000000u;
  explicit BigNat(uint64_t v = 0) {
    while (v != 0) {
      limbs_.push_back(static_cast<uint32_t>(v % kBase));
      v /= kBase;
    }
  }
  // Cuts nine digits at a time from the right: "12345678901" gives the limbs 345678901 and 12. The
  // input must consist of digits; leading zeros can leave zero limbs at the top, which trim drops.
  static BigNat fromDigits(std::string_view digits) {
    BigNat n;
    for (size_t end = digits.size(); end > 0;) {
      size_t start = end >= 9 ? end - 9 : 0;
      uint32_t limb = 0;
      for (size_t i = start; i < end; ++i) limb = limb * 10 + static_cast<uint32_t>(digits[i] - '0');
      n.limbs_.push_back(limb);
      end = start;
    }
    n.trim();
    return n;
  }
  bool isZero() const { return limbs_.empty(); }
  // A limb times m plus the carry stays below 2^63 for any 32-bit m, so 64 bits are enough. What
  // is left over becomes new high limbs, and m = 0 leaves zero limbs for trim to remove.
  void mulSmall(uint32_t m) {
    uint64_t carry = 0;
    for (auto& l : limbs_) {
      uint64_t cur = static_cast<uint64_t>(l) * m + carry;
      l = static_cast<uint32_t>(cur % kBase);
      carry = cur / kBase;
    }
    while (carry != 0) {
      limbs_.push_back(static_cast<uint32_t>(carry % kBase));
      carry /= kBase;
    }
    trim();
  }
  // Divides in place and gives the remainder.
  uint32_t divSmall(uint32_t d) {
    // Long division from the highest limb. The remainder is below d, so each quotient limb stays
    // below the base and cur fits 64 bits. d must not be zero.
    uint64_t rem = 0;
    for (size_t i = limbs_.size(); i-- > 0;) {
      uint64_t cur = limbs_[i] + rem * kBase;
      limbs_[i] = static_cast<uint32_t>(cur / d);
      rem = cur % d;
    }
    trim();
    return static_cast<uint32_t>(rem);
  }
  // The same long division without storing the quotient, so a factor can be tested before divSmall
  // changes the number.
  bool divisibleBy(uint32_t d) const {
    uint64_t rem = 0;
    for (size_t i = limbs_.size(); i-- > 0;) rem = (limbs_[i] + rem * kBase) % d;
    return rem == 0;
  }
  std::string toString() const {
    if (limbs_.empty()) return "0";
    std::string out;
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, limbs_.back());
    out.append(buf, r.ptr);
    // Lower limbs are padded to nine digits and the top one is not: the limbs 5 and 1 print as
    // 1000000005.
    for (size_t i = limbs_.size() - 1; i-- > 0;) {
      auto r2 = std::to_chars(buf, buf + sizeof buf, limbs_[i]);
      size_t len = static_cast<size_t>(r2.ptr - buf);
      out.append(9 - len, '0');
      out.append(buf, len);
    }
    return out;
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<uint32_t> limbs_;
};

void powMul(BigNat& n, uint32_t base, int64_t times) {
  // Multiply by base^times in chunks that stay within 32 bits.
  uint32_t chunk = 1;
  // Counts the factors packed into chunk: 9 for base 10, 13 for base 5, 31 for base 2. The base
  // must be at least 2, or the loop would not end.
  int per = 0;
  while (static_cast<uint64_t>(chunk) * base < (1ull << 32)) {
    chunk *= base;
    ++per;
  }
  // 10^20 becomes two multiplications by 10^9 and two by 10. A count of zero leaves n as it is.
  while (times >= per) {
    n.mulSmall(chunk);
    times -= per;
  }
  while (times-- > 0) n.mulSmall(base);
}

// Brings a decimal to its one canonical form: no leading or trailing zeros, and zero as no digits
// at all. The digits "00120" with exponent 0 become "12" with exponent 1. compareDecimal and
// isInteger depend on this, because they read the digit count and the sign of exp10 directly.
void normalise(JSNumber::Decimal& d) {
  size_t lead = d.digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    d = JSNumber::Decimal{};
    return;
  }
  d.digits.erase(0, lead);
  size_t last = d.digits.find_last_not_of('0');
  // Has to come before the erase, since it counts the trailing zeros from the current size.
  d.exp10 += static_cast<int64_t>(d.digits.size() - 1 - last);
  d.digits.erase(last + 1);
}

std::string uintDigits(uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  return std::string(buf, r.ptr);
}

JSNumber::Decimal decimalOfInt(int64_t i) {
  JSNumber::Decimal d;
  d.negative = i < 0;
  // Negating in unsigned arithmetic gives the lowest int64 its magnitude of 2^63, which a signed
  // negation could not hold.
  uint64_t mag = i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
  d.digits = uintDigits(mag);
  normalise(d);
  d.negative = d.negative && !d.digits.empty();
  return d;
}

// The exact decimal value of a finite double.
JSNumber::Decimal decimalOfDouble(double x) {
  JSNumber::Decimal d;
  if (x == 0 || !std::isfinite(x)) return d;
  int e = 0;
  double frac = std::frexp(std::fabs(x), &e);  // |x| = frac * 2^e, 0.5 <= frac < 1
  double mant = std::ldexp(frac, 53);          // whole number below 2^53
  uint64_t m = static_cast<uint64_t>(mant);    // exact: mant is a whole number in range
  int64_t e2 = static_cast<int64_t>(e) - 53;
  BigNat n(m);
  // Here x = m * 2^e2. A power of two multiplies in directly; for a negative one, 2^-k equals 5^k
  // * 10^-k, so the digits take the fives and the exponent takes -k. For 0.75, e2 is -53, the
  // product is 75 followed by 51 zeros, and normalise leaves "75" with exponent -2.
  if (e2 >= 0) {
    powMul(n, 2, e2);
    d.exp10 = 0;
  } else {
    powMul(n, 5, -e2);
    d.exp10 = e2;
  }
  d.digits = n.toString();
  d.negative = x < 0;
  normalise(d);
  return d;
}

int compareDecimal(const JSNumber::Decimal& a, const JSNumber::Decimal& b) {
  // Signs decide first, and empty digits count as zero whatever the negative flag says.
  int sa = a.digits.empty() ? 0 : (a.negative ? -1 : 1);
  int sb = b.digits.empty() ? 0 : (b.negative ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  // The scale is the number of places before the decimal point. With no leading zeros the larger
  // scale is the larger magnitude: 120, held as "12" with exponent 1, has scale 3, and 99 has
  // scale 2.
  int64_t scaleA = static_cast<int64_t>(a.digits.size()) + a.exp10;
  int64_t scaleB = static_cast<int64_t>(b.digits.size()) + b.exp10;
  int mag;
  if (scaleA != scaleB) {
    mag = scaleA < scaleB ? -1 : 1;
  } else {
    int c = a.digits.compare(b.digits);  // no trailing zeros: a longer equal prefix is larger
    mag = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return sa < 0 ? -mag : mag;
}

// Fixed notation for 0.1 <= |x| < 10^7, else one digit, a point, the rest and the exponent.
std::string layoutDigits(bool negative, const std::string& digits, int64_t exp) {
  // exp is the power of ten of the first digit, and digits must not be empty. The digits "15" give
  // 1.5e-2 for exp -2, 0.15 for -1, 1500.0 for 3 and 1.5e7 for 7.
  std::string out;
  if (negative) out.push_back('-');
  if (exp >= -1 && exp <= 6) {
    if (exp == -1) {
      out += "0.";
      out += digits;
    } else {
      size_t intLen = static_cast<size_t>(exp) + 1;
      if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, intLen);
        out.push_back('.');
        out.append(digits, intLen);
      }
    }
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    // JSON wants a digit after the point, so a lone 5 becomes 5.0e7.
    out += digits.size() > 1 ? digits.substr(1) : std::string("0");
    out.push_back('e');
    if (exp < 0) {
      out.push_back('-');
      out += uintDigits(static_cast<uint64_t>(-exp));
    } else {
      out += uintDigits(static_cast<uint64_t>(exp));
    }
  }
  return out;
}

// The shortest digits that read back as the double (or as the float it was made from).
std::string formatNonWhole(double x, bool single) {
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  // A number made from a float takes its digits from the float: 0.1f prints as 0.1, where the
  // widened double would need many more digits.
  DecimalDigits dd = single ? singleToDigits(static_cast<float>(x)) : floatToDigits(x);
  std::string digits;
  for (int d : dd.digits) digits.push_back(static_cast<char>('0' + d));
  // The digits stand for 0.ddd times ten to the exponent, while layoutDigits wants the power of
  // the first digit. So 0.5 arrives as the digit 5 with exponent 0 and is laid out with -1.
  return layoutDigits(x < 0, digits, dd.exponent - 1);
}

}  // namespace

// ---- JSNumber ------------------------------------------------------------------------------

struct JSNumber::Big : json_detail::Shared {
  // Normalised, with at least 20 significant digits, since shorter numbers take the inline forms.
  Decimal dec;
  double d = 0;  // nearest double, worked out once
};

namespace {

// Relaxed order is enough, because the caller already holds a reference and the box cannot go away
// meanwhile.
void retainShared(const json_detail::Shared* p) { p->refs.fetch_add(1, std::memory_order_relaxed); }
// True for the holder that gave up the last reference and now has to delete the box. The
// acquire-release order puts the other holders' use of the box before that deletion.
bool dropShared(const json_detail::Shared* p) { return p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1; }

}  // namespace

// Valid only while rep() is Big; in the other forms the same storage holds a number, not a
// pointer.
const JSNumber::Big& JSNumber::big() const { return *static_cast<const Big*>(c_.ptr); }

JSNumber::JSNumber(const JSNumber& o) : c_(o.c_) {
  if (rep() == Rep::Big) retainShared(c_.ptr);
}

// Takes over the reference without touching the count. The source is left with an empty cell, so
// its destructor has nothing to drop.
JSNumber::JSNumber(JSNumber&& o) noexcept : c_(o.c_) { o.c_ = json_detail::Cell{}; }

JSNumber& JSNumber::operator=(const JSNumber& o) {
  const json_detail::Cell c = o.c_;  // o may be this
  // Retain comes before release: on self-assignment of the last reference, releasing first would
  // delete the box that is stored again below.
  if (o.rep() == Rep::Big) retainShared(c.ptr);
  release();
  c_ = c;
  return *this;
}

JSNumber& JSNumber::operator=(JSNumber&& o) noexcept {
  // Without this test a self-move would release the number and then store its own emptied cell.
  if (this != &o) {
    release();
    c_ = o.c_;
    o.c_ = json_detail::Cell{};
  }
  return *this;
}

JSNumber::~JSNumber() { release(); }

void JSNumber::release() noexcept {
  if (rep() == Rep::Big && dropShared(c_.ptr)) delete &big();
  // The empty cell keeps a later release from dropping the same reference twice.
  c_ = json_detail::Cell{};
}

JSNumber JSNumber::fromInt(int64_t i) {
  JSNumber n;
  n.c_.i = i;
  return n;
}

JSNumber JSNumber::fromUInt64(uint64_t u) {
  if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return fromInt(static_cast<int64_t>(u));
  JSNumber n;
  n.c_.rep = static_cast<uint8_t>(Rep::Dec);
  // The value is above the int64 range and so not zero, which makes the loop end. It keeps mant
  // free of trailing zeros, as isInteger and toDecimal expect: 18446744073709551610 is stored as
  // 1844674407370955161 with exp10 1.
  while (u % 10 == 0) {
    u /= 10;
    ++n.c_.exp10;
  }
  n.c_.mant = u;
  return n;
}

JSNumber JSNumber::fromDouble(double d) {
  JSNumber n;
  n.c_.rep = static_cast<uint8_t>(Rep::Dbl);
  // A stored double is finite by rule, so NaN and the infinities become 0 here. JSValue::dbl
  // catches them earlier and gives null.
  n.c_.d = std::isfinite(d) ? d : 0.0;
  if (n.c_.d == 0) n.c_.d = 0.0;  // the exact value has no sign
  return n;
}

JSNumber JSNumber::fromFloat(float f) {
  JSNumber n = fromDouble(static_cast<double>(f));
  n.c_.single = true;
  return n;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Nearest double of a valid literal whose exact value is sign * (digits of length len) * 10^exp10.
// Beyond the double range the conversion saturates to infinity or zero, as rounding would.
double nearestDouble(std::string_view literal, bool negative, int64_t len, int64_t exp10) {
  double d = 0;
  auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  // Out of range, from_chars leaves d unchanged, so the size of the number decides. len + exp10
  // counts the places before the point: 401 for 1e400, which becomes infinity, and -399 for
  // 1e-400, which becomes 0.
  if (ec == std::errc::result_out_of_range) {
    d = len + exp10 > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) d = -d;
  }
  return d;
}

// Nearest double of sign * mant * 10^exp10. Both factors are exact doubles on the fast path, so
// the one rounding of the product or quotient is the correct one; anything else goes through
// the text form.
double decimalToDouble(bool negative, uint64_t mant, int64_t exp10) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // A double holds integers up to 2^53 and powers of ten up to 10^22 exactly. So 3 with exponent
  // -1 is computed as 3 / 10 and rounded once, where 3 * 0.1 would round twice and miss the
  // nearest double.
  if (mant <= (uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
    const double m = static_cast<double>(mant);
    const double x = exp10 < 0 ? m / kPow10[-exp10] : m * kPow10[exp10];
    return negative ? -x : x;
  }
  const std::string digits = uintDigits(mant);
  std::string text = negative ? "-" : "";
  text += digits;
  text += exp10 < 0 ? "e-" : "e";
  text += uintDigits(static_cast<uint64_t>(exp10 < 0 ? -exp10 : exp10));
  return nearestDouble(text, negative, static_cast<int64_t>(digits.size()), exp10);
}

}  // namespace

Result<JSNumber> JSNumber::fromLiteral(std::string_view text) {
  JSNumber n;
  std::string error;
  if (!readLiteral(text, n, error)) return Bad(std::move(error));
  return Ok(std::move(n));
}

// Checks the JSON number grammar by hand, then picks the smallest form that keeps the exact value:
// Int, Dec for up to 19 significant digits, else Big. A refusal returns false, fills error and
// leaves out unchanged. The number must take up the whole text, so surrounding spaces are refused.
bool JSNumber::readLiteral(std::string_view text, JSNumber& out, std::string& error) {
  auto fail = [&](const char* what) {
    error = std::string(what) + std::string(text);
    return false;
  };
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  if (p != end && *p == '-') {
    negative = true;
    ++p;
  }
  const char* const intStart = p;
  while (p != end && isDigit(*p)) ++p;
  const char* const intEnd = p;
  // There must be a digit, and a leading zero must stand alone: "-", ".5" and "01" are refused, 0
  // and 0.5 pass.
  if (intEnd == intStart || (intEnd - intStart > 1 && *intStart == '0'))
    return fail("Invalid JSON number: ");
  const char* fracStart = p;
  const char* fracEnd = p;
  if (p != end && *p == '.') {
    fracStart = ++p;
    while (p != end && isDigit(*p)) ++p;
    fracEnd = p;
    // A point needs a digit after it, so "1." is refused; the exponent is held to the same rule
    // below.
    if (fracEnd == fracStart) return fail("Invalid JSON number: ");
  }
  int64_t exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool expNeg = false;
    if (p != end && (*p == '+' || *p == '-')) expNeg = *p++ == '-';
    const char* expStart = p;
    for (; p != end && isDigit(*p); ++p)
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');  // refused below anyway
    if (p == expStart) return fail("Invalid JSON number: ");
    if (expNeg) exponent = -exponent;
  }
  if (p != end) return fail("Invalid JSON number: ");
  const int64_t fracLen = fracEnd - fracStart;

  // Plain integers, the common case.
  if (fracLen == 0 && exponent == 0 && intEnd - intStart <= 18) {
    int64_t v = 0;
    for (const char* q = intStart; q != intEnd; ++q) v = v * 10 + (*q - '0');
    out = fromInt(negative ? -v : v);
    return true;
  }

  // Significant digits: up to 19 fit the inline form; trailing zeros only move the exponent.
  uint64_t mant = 0;
  int64_t kept = 0;
  int64_t zeros = 0;  // zeros after the last non-zero digit kept
  bool tooLong = false;
  // Zeros are held back until a non-zero digit follows, so trailing ones never enter mant. 1200.50
  // gives mant 12005 with kept 5 and zeros 1.
  auto take = [&](const char* from, const char* to) {
    for (const char* q = from; q != to; ++q) {
      if (*q == '0') {
        if (kept > 0) ++zeros;
        continue;
      }
      // Nineteen digits fit uint64 whatever they are; twenty may not.
      if (kept + zeros + 1 > 19) {
        tooLong = true;
        return;
      }
      for (int64_t z = 0; z < zeros; ++z) mant *= 10;
      mant = mant * 10 + static_cast<uint64_t>(*q - '0');
      kept += zeros + 1;
      zeros = 0;
    }
  };
  take(intStart, intEnd);
  if (!tooLong) take(fracStart, fracEnd);

  if (!tooLong) {
    // Zero is taken before the range check, so it is accepted with any exponent and loses both its
    // sign and its exponent.
    if (mant == 0) {
      out = fromInt(0);
      return true;
    }
    // Held-back zeros raise the exponent and fraction digits lower it. For 1200.50 this is 1 + 0 -
    // 2 = -1, that is 12005 * 10^-1.
    const int64_t exp10 = zeros + exponent - fracLen;
    // The lower bound is relaxed by the digit count, so it limits the place of the leading digit.
    // 1e10000 and 1e-10001 pass, 1e10001 and 1e-10002 do not. The check also ensures that exp10
    // fits the int32 it is stored in.
    if (exp10 > kMaxDecimalExponent || exp10 < -kMaxDecimalExponent - kept)
      return fail("JSON number out of range: ");
    // Whole values of up to 19 digits are tried as Int, so 1.5e1 and 15 end in the same form. v
    // stays below 10^19, well within 128 bits.
    if (exp10 >= 0 && kept + exp10 <= 19) {
      unsigned __int128 v = mant;
      for (int64_t k = 0; k < exp10; ++k) v *= 10;
      const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
      // int64 reaches down to -2^63 but up only to 2^63 - 1, hence the two comparisons.
      // 9223372036854775808 fails the second and stays a Dec.
      if (negative ? v <= limit : v < limit) {
        out = fromInt(negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : static_cast<int64_t>(v));
        return true;
      }
    }
    JSNumber n;
    n.c_.rep = static_cast<uint8_t>(Rep::Dec);
    n.c_.neg = negative;
    n.c_.mant = mant;
    n.c_.exp10 = static_cast<int32_t>(exp10);
    out = std::move(n);
    return true;
  }

  // More than 19 significant digits: kept as text.
  Decimal d;
  d.negative = negative;
  d.digits.reserve(static_cast<size_t>((intEnd - intStart) + fracLen));
  // The digits are joined as written, with the point accounted for in exp10; normalise then
  // removes the zeros at both ends.
  d.digits.append(intStart, intEnd);
  d.digits.append(fracStart, fracEnd);
  d.exp10 = exponent - fracLen;
  normalise(d);
  const int64_t len = static_cast<int64_t>(d.digits.size());
  if (d.exp10 > kMaxDecimalExponent || d.exp10 < -kMaxDecimalExponent - len)
    return fail("JSON number out of range: ");
  auto* big = new Big;
  // Rounded once, straight from the literal.
  big->d = nearestDouble(text, negative, len, d.exp10);
  big->dec = std::move(d);
  JSNumber n;
  n.c_.rep = static_cast<uint8_t>(Rep::Big);
  // n now owns the box, which is freed when its last holder releases it.
  n.c_.ptr = big;
  out = std::move(n);
  return true;
}

double JSNumber::nearest() const {
  switch (rep()) {
    case Rep::Int: return static_cast<double>(c_.i);
    case Rep::Dbl: return c_.d;
    case Rep::Dec: return decimalToDouble(c_.neg, c_.mant, c_.exp10);
    case Rep::Big: return big().d;
  }
  return 0;
}

double JSNumber::toDouble() const {
  if (c_.single) return static_cast<double>(static_cast<float>(nearest()));
  return nearest();
}

bool JSNumber::isInteger() const {
  switch (rep()) {
    case Rep::Int: return true;
    case Rep::Dbl: return std::trunc(c_.d) == c_.d;
    // mant has no trailing zeros, so a negative exponent means a real fraction and the sign is
    // enough: 1.5 is 15 with -1. The same holds for Big.
    case Rep::Dec: return c_.exp10 >= 0;
    case Rep::Big: return big().dec.exp10 >= 0;
  }
  return false;
}

bool JSNumber::isZero() const {
  switch (rep()) {
    case Rep::Int: return c_.i == 0;
    case Rep::Dbl: return c_.d == 0;
    case Rep::Dec: return c_.mant == 0;
    case Rep::Big: return big().dec.digits.empty();
  }
  return false;
}

bool JSNumber::isNegative() const {
  switch (rep()) {
    case Rep::Int: return c_.i < 0;
    case Rep::Dbl: return c_.d < 0;
    case Rep::Dec: return c_.neg && c_.mant != 0;
    case Rep::Big: return big().dec.negative && !big().dec.digits.empty();
  }
  return false;
}

// Gives each form as a normalised Decimal. The Dec branch needs no call to normalise, since its
// mant is kept without trailing zeros.
JSNumber::Decimal JSNumber::toDecimal() const {
  switch (rep()) {
    case Rep::Int: return decimalOfInt(c_.i);
    case Rep::Dbl: return decimalOfDouble(c_.d);
    case Rep::Dec: {
      Decimal d;
      d.negative = c_.neg;
      d.digits = uintDigits(c_.mant);
      d.exp10 = c_.exp10;
      return d;
    }
    case Rep::Big: return big().dec;
  }
  return {};
}

Result<int64_t> JSNumber::toInt64HalfEven() const {
  return toIntegerHalfEven(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                           "Unable to read Int");
}

// Rounds the exact value first and compares it with lo and hi afterwards: 2.5 gives 2, 3.5 gives
// 4, and 255.4 is accepted where hi is 255. Each refusal carries the caller's failure text.
Result<int64_t> JSNumber::toIntegerHalfEven(int64_t lo, int64_t hi, const std::string& failure) const {
  int64_t v = 0;
  if (rep() == Rep::Int) {
    v = c_.i;
  } else if (rep() == Rep::Dbl) {
    double r = std::nearbyint(c_.d);  // the default rounding mode: nearest, halfway cases to even
    // 2^63 is exact as a double; everything in [-2^63, 2^63) converts without loss.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return Bad(failure);
    v = static_cast<int64_t>(r);
  } else {
    const Decimal d = toDecimal();
    const int64_t len = static_cast<int64_t>(d.digits.size());
    std::string intPart;
    bool roundUp = false;
    if (d.exp10 >= 0) {
      // Twenty digits without a leading zero mean at least 10^19, beyond int64 for either sign.
      // Refusing here also avoids writing out a long row of zeros.
      if (len + d.exp10 > 19) return Bad(failure);
      intPart = d.digits + std::string(static_cast<size_t>(d.exp10), '0');
    } else {
      int64_t fracLen = -d.exp10;
      if (len - fracLen > 19) return Bad(failure);
      if (fracLen < len) intPart = d.digits.substr(0, static_cast<size_t>(len - fracLen));
      // With more fraction places than digits the value is below 0.1, as 0.05 is, and rounds to 0.
      if (fracLen <= len) {
        // Digits end in a non-zero digit, so a 5 followed by more digits is above the half.
        char first = d.digits[static_cast<size_t>(len - fracLen)];
        bool more = fracLen > 1;
        // The digit before the point settles an exact half. 0.5 has no such digit, counts as even
        // and stays 0, while 1.5 goes up to 2.
        int lastInt = intPart.empty() ? 0 : intPart.back() - '0';
        roundUp = first > '5' || (first == '5' && (more || lastInt % 2 == 1));
      }
    }
    unsigned __int128 mag = 0;
    for (char c : intPart) mag = mag * 10 + static_cast<unsigned>(c - '0');
    if (roundUp) mag += 1;
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
    // Checked after rounding, because 9223372036854775807.5 reaches 2^63 only through the added
    // one.
    if (d.negative ? mag > limit : mag >= limit) return Bad(failure);
    v = d.negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(mag)) : static_cast<int64_t>(mag);
  }
  if (v < lo || v > hi) return Bad(failure);
  return Ok(v);
}

std::pair<std::string, std::string> JSNumber::toFraction() const {
  if (rep() == Rep::Int)
    return {c_.i < 0 ? "-" + uintDigits(0 - static_cast<uint64_t>(c_.i)) : uintDigits(static_cast<uint64_t>(c_.i)),
            "1"};
  Decimal d = toDecimal();
  std::string sign = d.negative && !d.digits.empty() ? "-" : "";
  if (d.digits.empty()) return {"0", "1"};
  BigNat num = BigNat::fromDigits(d.digits);
  if (d.exp10 >= 0) {
    powMul(num, 10, d.exp10);
    return {sign + num.toString(), "1"};
  }
  // The denominator starts as a power of ten, whose only prime factors are 2 and 5, so cancelling
  // these two gives lowest terms. For 0.75 the numerator 75 loses two fives and becomes 3, both
  // twos stay, and the result is 3 over 4.
  int64_t twos = -d.exp10, fives = -d.exp10;
  while (twos > 0 && num.divisibleBy(2)) {
    num.divSmall(2);
    --twos;
  }
  while (fives > 0 && num.divisibleBy(5)) {
    num.divSmall(5);
    --fives;
  }
  BigNat den(1);
  powMul(den, 2, twos);
  powMul(den, 5, fives);
  return {sign + num.toString(), den.toString()};
}

std::string JSNumber::showFraction() const {
  auto [num, den] = toFraction();
  // A negative numerator is bracketed, as in (-3) % 4.
  if (!num.empty() && num[0] == '-') num = "(" + num + ")";
  return num + " % " + den;
}

std::string JSNumber::integerDigits() const {
  if (rep() == Rep::Int) return toFraction().first;
  Decimal d = toDecimal();
  if (d.digits.empty()) return "0";
  std::string out = d.negative ? "-" : "";
  if (d.exp10 >= 0) {
    out += d.digits;
    out.append(static_cast<size_t>(d.exp10), '0');
  } else {
    int64_t len = static_cast<int64_t>(d.digits.size());
    // The fraction is cut off, not rounded: 12.5 gives 12.
    out += len + d.exp10 > 0 ? d.digits.substr(0, static_cast<size_t>(len + d.exp10)) : std::string("0");
  }
  return out;
}

std::string JSNumber::encode() const {
  if (rep() == Rep::Int) return toFraction().first;
  // Whole numbers are written in full, without point or exponent: 1e21 comes out as a 1 and 21
  // zeros.
  if (isInteger()) return integerDigits();
  double x = toDouble();
  if (std::isfinite(x) && std::trunc(x) != x) return formatNonWhole(x, c_.single);
  // The double is whole (zero included) or beyond the range: its digits would read back as
  // another, whole number, so the exact digits are written.
  const Decimal d = toDecimal();
  // The digits cannot be empty here, since zero counts as an integer and has returned above.
  // 1e-400 is 0 as a double and arrives here, to be written as 1.0e-400.
  return layoutDigits(d.negative, d.digits, static_cast<int64_t>(d.digits.size()) - 1 + d.exp10);
}

// Orders by exact value whatever the forms, so the double 1 and the integer 1 compare equal.
int JSNumber::compare(const JSNumber& a, const JSNumber& b) {
  if (a.rep() == Rep::Int && b.rep() == Rep::Int) return a.c_.i < b.c_.i ? -1 : (a.c_.i > b.c_.i ? 1 : 0);
  // Rounding to double is monotonic, so different doubles already decide.
  double da = a.nearest(), db = b.nearest();
  if (da < db) return -1;
  if (da > db) return 1;
  // Two doubles are exact already. In other pairs equal doubles can hide different numbers: the
  // integer 9007199254740993 rounds to 9007199254740992, and only the digits tell it from that
  // double.
  if (a.rep() == Rep::Dbl && b.rep() == Rep::Dbl) return 0;
  return compareDecimal(a.toDecimal(), b.toDecimal());
}

// ---- JSValue -------------------------------------------------------------------------------

namespace {

// Text shared by the copies of a value. It is handed out through const references only, so one
// holder cannot change what another sees.
struct StringBox : json_detail::Shared {
  explicit StringBox(std::string v) : s(std::move(v)) {}
  std::string s;
};
struct ArrayBox : json_detail::Shared {
  explicit ArrayBox(JSArray v) : a(std::move(v)) {}
  JSArray a;
};
struct ObjectBox : json_detail::Shared {
  explicit ObjectBox(JSObject v) : o(std::move(v)) {}
  JSObject o;
};

constexpr uint8_t kindByte(JSKind k) { return static_cast<uint8_t>(k); }

// Asking for the wrong kind is a mistake in the calling code, not in the input, so it throws
// instead of returning a failure. Callers have to test the kind first.
[[noreturn]] void wrongKind(const char* wanted) {
  throw std::logic_error(std::string("JSValue is not ") + wanted);
}

}  // namespace

static_assert(sizeof(JSNumber) == 16 && sizeof(JSValue) == 16,
              "a value must cost no more than a pointer and its tags");

// Tells whether the payload is a counted pointer. A new boxed kind has to be added here and in
// release, whose default branch takes what is left to be a Big.
bool JSValue::holdsShared() const {
  switch (kind()) {
    case JSKind::String:
    case JSKind::Array:
    case JSKind::Object: return true;
    case JSKind::Number: return static_cast<JSNumber::Rep>(c_.rep) == JSNumber::Rep::Big;
    default: return false;
  }
}

void JSValue::retain() const {
  if (holdsShared()) retainShared(c_.ptr);
}

void JSValue::release() noexcept {
  if (holdsShared() && dropShared(c_.ptr)) {
    // The box has to be deleted as the type it was created as, and the kind is the record of that
    // type.
    switch (kind()) {
      case JSKind::String: delete static_cast<const StringBox*>(c_.ptr); break;
      case JSKind::Array: delete static_cast<const ArrayBox*>(c_.ptr); break;
      case JSKind::Object: delete static_cast<const ObjectBox*>(c_.ptr); break;
      default: delete static_cast<const JSNumber::Big*>(c_.ptr); break;
    }
  }
  c_ = json_detail::Cell{};
}

JSValue::JSValue(const JSValue& o) : c_(o.c_) { retain(); }
JSValue::JSValue(JSValue&& o) noexcept : c_(o.c_) { o.c_ = json_detail::Cell{}; }
JSValue& JSValue::operator=(const JSValue& o) {
  const json_detail::Cell c = o.c_;  // o may be this
  // Retained before the release, because o may also be an element of the array this value holds.
  // Releasing first could destroy o together with its box.
  o.retain();
  release();
  c_ = c;
  return *this;
}
JSValue& JSValue::operator=(JSValue&& o) noexcept {
  if (this != &o) {
    release();
    c_ = o.c_;
    o.c_ = json_detail::Cell{};
  }
  return *this;
}
JSValue::~JSValue() { release(); }

JSValue JSValue::boolean(bool b) {
  JSValue v;
  v.c_.kind = kindByte(JSKind::Bool);
  v.c_.i = b ? 1 : 0;
  return v;
}
JSValue JSValue::number(JSNumber n) {
  JSValue v;
  // A number and a value share one cell layout, so the cell is taken whole and only the kind byte
  // is set.
  v.c_ = n.c_;
  v.c_.kind = kindByte(JSKind::Number);
  n.c_ = json_detail::Cell{};  // the reference, if any, moved into v
  return v;
}
JSValue JSValue::integer(int64_t i) { return number(JSNumber::fromInt(i)); }
JSValue JSValue::dbl(double d) {
  if (!std::isfinite(d)) return null();  // JSON has no NaN or infinities
  return number(JSNumber::fromDouble(d));
}
JSValue JSValue::string(std::string s) {
  JSValue v;
  v.c_.ptr = new StringBox(std::move(s));
  v.c_.kind = kindByte(JSKind::String);
  return v;
}
JSValue JSValue::array(JSArray a) {
  JSValue v;
  v.c_.ptr = new ArrayBox(std::move(a));
  v.c_.kind = kindByte(JSKind::Array);
  return v;
}
JSValue JSValue::object(JSObject o) {
  JSValue v;
  v.c_.ptr = new ObjectBox(std::move(o));
  v.c_.kind = kindByte(JSKind::Object);
  return v;
}

bool JSValue::asBool() const {
  if (!isBool()) wrongKind("a boolean");
  return c_.i != 0;
}
JSNumber JSValue::asNumber() const {
  if (!isNumber()) wrongKind("a number");
  JSNumber n;
  // The reverse of number(). Assigning the cell bypasses JSNumber's copy constructor, so a Big box
  // has to be retained by hand below.
  n.c_ = c_;
  n.c_.kind = 0;
  if (n.rep() == JSNumber::Rep::Big) retainShared(c_.ptr);
  return n;
}
// The reference points into the shared box and is valid only while some value still holds that
// box. The same goes for asArray and asObject.
const std::string& JSValue::asString() const {
  if (!isString()) wrongKind("a string");
  return static_cast<const StringBox*>(c_.ptr)->s;
}
const JSArray& JSValue::asArray() const {
  if (!isArray()) wrongKind("an array");
  return static_cast<const ArrayBox*>(c_.ptr)->a;
}
const JSObject& JSValue::asObject() const {
  if (!isObject()) wrongKind("an object");
  return static_cast<const ObjectBox*>(c_.ptr)->o;
}

// A linear search, in which the first of several members with the same name wins. The pointer
// lives only as long as the object's box; null means that the name is missing or that this is not
// an object.
const JSValue* JSValue::lookup(std::string_view key) const {
  if (!isObject()) return nullptr;
  for (const auto& [k, v] : asObject())
    if (k == key) return &v;
  return nullptr;
}

// Defined through the ordering, so the two cannot disagree.
bool operator==(const JSValue& a, const JSValue& b) { return (a <=> b) == 0; }

std::strong_ordering operator<=>(const JSValue& a, const JSValue& b) {
  // Values of different kinds are ordered by kind alone. Past this line both have the same kind,
  // so the accessors below cannot throw.
  if (a.kind() != b.kind()) return a.kind() <=> b.kind();
  switch (a.kind()) {
    case JSKind::Null: return std::strong_ordering::equal;
    case JSKind::Bool: return a.asBool() <=> b.asBool();
    case JSKind::Number: return a.asNumber() <=> b.asNumber();
    case JSKind::String: return a.asString().compare(b.asString()) <=> 0;
    case JSKind::Array: {
      // Copies share their box, so equal addresses settle the matter without a walk through the
      // elements.
      if (&a.asArray() == &b.asArray()) return std::strong_ordering::equal;
      return std::lexicographical_compare_three_way(a.asArray().begin(), a.asArray().end(),
                                                    b.asArray().begin(), b.asArray().end());
    }
    case JSKind::Object: {
      if (&a.asObject() == &b.asObject()) return std::strong_ordering::equal;
      const auto& x = a.asObject();
      const auto& y = b.asObject();
      // Members are compared in stored order, name before value, so the same members in another
      // order make a different object. If one object is the beginning of the other, the shorter
      // comes first.
      for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (auto c = x[i].first.compare(y[i].first) <=> 0; c != 0) return c;
        if (auto c = x[i].second <=> y[i].second; c != 0) return c;
      }
      return x.size() <=> y.size();
    }
  }
  return std::strong_ordering::equal;
}

// ---- parsing -------------------------------------------------------------------------------

namespace {

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> t{};
  // Bytes from 0x80 up stay false, which makes the string reader stop and check them as UTF-8.
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

bool isNumberByte(char c) { return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// U+00E9 gives the bytes C3 A9 and U+20AC gives E2 82 AC. The caller has to pass a code point up
// to U+10FFFF that is not a surrogate.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// Strict reader of one JSON document over the whole text (its length, never a terminator).
// Containers are built from one stack of finished elements, so each array or object is
// allocated once at its final size; depth is bounded, so the recursion is too.
class JSONReader {
 public:
  explicit JSONReader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Reads one value and then insists on the end of the text, spaces aside. A false that arrives
  // here comes with a position and a text set by failAt, which message needs. A reader serves one
  // run, as a failure leaves its depth and half-built elements behind.
  Result<JSValue> run() {
    JSValue root;
    skipSpace();
    if (!value(root)) return Bad(message());
    skipSpace();
    if (p_ != end_) {
      unexpected("after the JSON value");
      return Bad(message());
    }
    return Ok(std::move(root));
  }

 private:
  // Picks the reader by the first byte and, on success, leaves p_ just after the value. Spaces
  // before the value must already be skipped.
  bool value(JSValue& out) {
    if (p_ == end_) return unexpected("expecting a value");
    switch (*p_) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = JSValue::string(std::move(s));
        return true;
      }
      case 't': return literal("true", JSValue::boolean(true), out);
      case 'f': return literal("false", JSValue::boolean(false), out);
      case 'n': return literal("null", JSValue::null(), out);
      default:
        if (*p_ == '-' || isDigit(*p_)) return number(out);
        return unexpected("expecting a value");
    }
  }

  // Compares just the word itself, so "truex" passes here and its x is refused by the code that
  // reads on.
  bool literal(std::string_view word, JSValue v, JSValue& out) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return fail("invalid literal, expecting " + std::string(word));
    p_ += word.size();
    out = std::move(v);
    return true;
  }

  bool number(JSValue& out) {
    // Takes the longest run of bytes that can occur in a number, so "1-2" is refused as one bad
    // token. On failure p_ goes back, which makes the error point at the start of the number.
    const char* start = p_;
    while (p_ != end_ && isNumberByte(*p_)) ++p_;
    JSNumber n;
    std::string error;
    if (!JSNumber::readLiteral(std::string_view(start, static_cast<size_t>(p_ - start)), n, error)) {
      p_ = start;
      return fail(std::move(error));
    }
    out = JSValue::number(std::move(n));
    return true;
  }

  bool array(JSValue& out) {
    if (!enter()) return false;
    ++p_;
    // The stack from mark upwards belongs to this array. In [1,[2,3]] the inner array starts at
    // mark 1, takes 2 and 3 off the stack and is then pushed as the second element of the outer
    // one.
    const size_t mark = items_.size();
    skipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
    } else {
      for (;;) {
        JSValue v;
        if (!value(v)) return false;
        items_.push_back(std::move(v));
        skipSpace();
        if (p_ != end_ && *p_ == ',') {
          ++p_;
          skipSpace();
          // The next round demands a value, so [1,] is refused.
          continue;
        }
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          break;
        }
        return unexpected("expecting ',' or ']'");
      }
    }
    JSArray a(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(mark)),
              std::make_move_iterator(items_.end()));
    // The moved-from elements still occupy the stack; left there, they would end up in the
    // enclosing array.
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(mark), items_.end());
    out = JSValue::array(std::move(a));
    --depth_;
    return true;
  }

  bool object(JSValue& out) {
    if (!enter()) return false;
    ++p_;
    // Works as in array, on a separate stack of members. Repeated names are all kept in the order
    // of the text.
    const size_t mark = members_.size();
    skipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        // Also reached after a comma, which is how a trailing comma is refused.
        if (p_ == end_ || *p_ != '"') return unexpected("expecting a member name");
        std::string key;
        if (!string(key)) return false;
        skipSpace();
        if (p_ == end_ || *p_ != ':') return unexpected("expecting ':'");
        ++p_;
        skipSpace();
        JSValue v;
        if (!value(v)) return false;
        members_.emplace_back(std::move(key), std::move(v));
        skipSpace();
        if (p_ != end_ && *p_ == ',') {
          ++p_;
          skipSpace();
          continue;
        }
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          break;
        }
        return unexpected("expecting ',' or '}'");
      }
    }
    JSObject o(std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(mark)),
               std::make_move_iterator(members_.end()));
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(mark), members_.end());
    out = JSValue::object(std::move(o));
    --depth_;
    return true;
  }

  // At the opening quote; leaves p_ after the closing one.
  bool string(std::string& out) {
    // Kept so that an unterminated string is reported at its opening quote and not at the end of
    // the text.
    const char* const open = p_++;
    const char* start = p_;
    for (;;) {
      while (p_ != end_ && kPlainStringByte[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return unterminated(open);
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        // Without escapes the string equals its input bytes, so one copy of the whole stretch is
        // enough.
        out.assign(start, p_);
        ++p_;
        return true;
      }
      if (c == '\\') break;
      if (c < 0x20) return control();
      if (!utf8()) return false;
    }
    // Escapes: copy as we go.
    out.assign(start, p_);
    for (;;) {
      start = p_;
      while (p_ != end_ && kPlainStringByte[static_cast<unsigned char>(*p_)]) ++p_;
      out.append(start, p_);
      if (p_ == end_) return unterminated(open);
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return control();
      } else {
        // utf8 moves p_ past the sequence it has checked, and the bytes between are copied
        // unchanged.
        start = p_;
        if (!utf8()) return false;
        out.append(start, p_);
      }
    }
  }

  bool escape(std::string& out) {
    // Position of the backslash, where errors in the escape are reported.
    const char* const at = p_++;
    if (p_ == end_) return fail("unterminated string");
    switch (*p_++) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: p_ = at; return fail("invalid escape in string");
    }
    uint32_t cp = 0;
    if (!hex4(cp)) return failAt(at, "invalid \\u escape in string");
    if (cp >= 0xDC00 && cp <= 0xDFFF) return failAt(at, "unpaired surrogate in \\u escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      // A high surrogate is only half a character, so a second escape must follow at once.
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return failAt(at, "unpaired surrogate in \\u escape");
      p_ += 2;
      if (!hex4(low)) return failAt(at, "invalid \\u escape in string");
      if (low < 0xDC00 || low > 0xDFFF) return failAt(at, "unpaired surrogate in \\u escape");
      // Each half carries ten bits. D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, cp);
    return true;
  }

  // Shifts four hex digits into cp, which must start at 0. On failure p_ stays where it is and no
  // error is recorded; escape does that.
  bool hex4(uint32_t& cp) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      int h = hexValue(p_[i]);
      if (h < 0) return false;
      cp = cp * 16 + static_cast<uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  // One well-formed UTF-8 sequence (no overlong forms, surrogates or code points past U+10FFFF).
  bool utf8() {
    const auto* s = reinterpret_cast<const unsigned char*>(p_);
    const size_t avail = static_cast<size_t>(end_ - p_);
    const unsigned char c = s[0];
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 could only begin overlong forms, so two-byte sequences start at C2. Lead bytes
    // from F5 up would go beyond U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // Narrowing the second byte shuts out the remaining cases: a lower one after E0 or F0 would
      // be overlong, a higher one after ED would make a surrogate, and a higher one after F4 would
      // pass the last code point.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return fail("invalid UTF-8 in string");
    }
    // The length is tested first, so the later bytes are read only if they are there.
    if (avail < len || s[1] < lo || s[1] > hi) return fail("invalid UTF-8 in string");
    for (size_t i = 2; i < len; ++i)
      if (s[i] < 0x80 || s[i] > 0xBF) return fail("invalid UTF-8 in string");
    p_ += len;
    return true;
  }

  bool control() {
    if (*p_ == '\0') return fail("NUL byte in string");
    return fail("unescaped control character in string");
  }

  bool unterminated(const char* open) { return failAt(open, "unterminated string"); }

  // Called before p_ moves past the bracket, so the error points at the bracket that is one too
  // many. Each success is matched by one decrement when the container closes.
  bool enter() {
    if (depth_ >= kMaxJSONDepth)
      return fail("JSON nesting too deep: more than " + uintDigits(kMaxJSONDepth) + " levels");
    ++depth_;
    return true;
  }

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Returns false like fail and failAt, so callers can return the result directly. Bytes outside
  // printable ASCII are shown in hex, which keeps raw bytes out of the message.
  bool unexpected(std::string_view context) {
    std::string what;
    if (p_ == end_) {
      what = "unexpected end of input";
    } else if (*p_ == '\0') {
      what = "unexpected NUL byte";
    } else if (static_cast<unsigned char>(*p_) >= 0x20 && static_cast<unsigned char>(*p_) < 0x7F) {
      what = std::string("unexpected character '") + *p_ + "'";
    } else {
      static const char* const kHex = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(*p_);
      what = std::string("unexpected byte 0x") + kHex[c >> 4] + kHex[c & 15];
    }
    return fail(what + ", " + std::string(context));
  }

  bool fail(std::string what) { return failAt(p_, std::move(what)); }
  bool failAt(const char* at, std::string what) {
    errorAt_ = at;
    error_ = std::move(what);
    return false;
  }

  // "JSON parse error at line 2, column 5: ..." counting bytes from 1.
  std::string message() const {
    // Lines are counted only when an error is reported, by walking the text again up to errorAt_,
    // which must lie within the text or at its end.
    size_t line = 1;
    const char* lineStart = begin_;
    for (const char* q = begin_; q != errorAt_; ++q)
      if (*q == '\n') {
        ++line;
        lineStart = q + 1;
      }
    return "JSON parse error at line " + uintDigits(line) + ", column " +
           uintDigits(static_cast<uint64_t>(errorAt_ - lineStart) + 1) + ": " + error_;
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  size_t depth_ = 0;
  // Finished elements of all arrays still open, the innermost array's last.
  std::vector<JSValue> items_;
  JSObject members_;
  const char* errorAt_ = nullptr;
  std::string error_;
};

Result<JSValue> parseJSON(std::string_view text) { return JSONReader(text).run(); }

// ---- writing -------------------------------------------------------------------------------

namespace {

void appendString(std::string& out, std::string_view s) {
  static const char* const kHex = "0123456789abcdef";
  out.push_back('"');
  // Start of the bytes not yet copied. Stretches without escapes are appended in one piece, and
  // the last one after the loop.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

// sep is "," for the wire form and ", " for the readable one; colon likewise.
void write(std::string& out, const JSValue& v, std::string_view sep, std::string_view colon) {
  switch (v.kind()) {
    case JSKind::Null: out += "null"; break;
    case JSKind::Bool: out += v.asBool() ? "true" : "false"; break;
    case JSKind::Number: out += v.asNumber().encode(); break;
    case JSKind::String: appendString(out, v.asString()); break;
    case JSKind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.asArray()) {
        if (!first) out += sep;
        first = false;
        write(out, e, sep, colon);
      }
      out.push_back(']');
      break;
    }
    case JSKind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.asObject()) {
        if (!first) out += sep;
        first = false;
        appendString(out, k);
        out += colon;
        write(out, e, sep, colon);
      }
      out.push_back('}');
      break;
    }
  }
}

constexpr size_t kLineWidth = 100;
constexpr size_t kRibbon = 66;  // 100 columns / 1.5 ribbons per line

std::string oneLine(const JSValue& v) {
  std::string s;
  write(s, v, ", ", ": ");
  return s;
}

// Lays v out starting at column col (continuation lines indented to indent); elements that do
// not fit are broken after their commas, filling each line as far as they go.
void pretty(std::string& out, const JSValue& v, size_t col) {
  std::string flat = oneLine(v);
  bool compound = v.isArray() || v.isObject();
  // A container stays on one line if it ends by column 100 and is itself at most 66 wide. Other
  // values cannot be broken and are written whatever their width.
  if (!compound || (col + flat.size() <= kLineWidth && flat.size() <= kRibbon)) {
    out += flat;
    return;
  }
  const bool isObj = v.isObject();
  out.push_back(isObj ? '{' : '[');
  const size_t indent = col + 1;
  // The column where the next character goes, which has to be kept in step with each append to
  // out.
  size_t cur = indent;
  size_t n = isObj ? v.asObject().size() : v.asArray().size();
  for (size_t i = 0; i < n; ++i) {
    std::string prefix;
    const JSValue& e = isObj ? v.asObject()[i].second : v.asArray()[i];
    if (isObj) {
      appendString(prefix, v.asObject()[i].first);
      prefix += ": ";
    }
    std::string elemFlat = prefix + oneLine(e);
    size_t tail = i + 1 < n ? 1 : 1;  // the comma or the closing bracket
    if (i > 0) {
      // The added 1 is the space after the comma. With elements 30 wide starting from column 0,
      // three bring cur to 96; the fourth would need 128 and so starts a new line.
      if (cur + 1 + elemFlat.size() + tail <= kLineWidth) {
        out.push_back(' ');
        cur += 1;
      } else {
        out.push_back('\n');
        out.append(indent, ' ');
        cur = indent;
      }
    }
    if (cur + elemFlat.size() + tail <= kLineWidth) {
      out += elemFlat;
      cur += elemFlat.size();
    } else {
      size_t before = out.size();
      out += prefix;
      // An element too wide for the line is broken in its turn. Passing the column after its name
      // makes its continuation lines line up under its own opening bracket.
      pretty(out, e, cur + prefix.size());
      // If the nested call broke the line, the column is counted from the last newline it wrote;
      // otherwise it grows by the length written. A newline older than before says nothing about
      // this element.
      size_t lastNl = out.rfind('\n');
      cur = lastNl != std::string::npos && lastNl >= before ? out.size() - lastNl - 1 : cur + out.size() - before;
    }
    if (i + 1 < n) {
      out.push_back(',');
      cur += 1;
    }
  }
  out.push_back(isObj ? '}' : ']');
}

}  // namespace

std::string encodeJSON(const JSValue& v) {
  std::string out;
  write(out, v, ",", ":");
  return out;
}

std::string encodeJSONPretty(const JSValue& v) {
  std::string out;
  pretty(out, v, 0);
  return out;
}

std::string encodeJSONString(std::string_view s) {
  std::string out;
  appendString(out, s);
  return out;
}

void ShowTraits<JSValue>::showsPrec(int prec, const JSValue& v, std::string& out) {
  // From precedence 11 the value stands as an argument of another constructor and needs
  // parentheses. JSNull is a single word and does without.
  const bool paren = prec >= 11 && !v.isNull();
  if (paren) out.push_back('(');
  switch (v.kind()) {
    case JSKind::Null: out += "JSNull"; break;
    case JSKind::Bool: out += v.asBool() ? "JSBool True" : "JSBool False"; break;
    case JSKind::Number:
      // The flag shows whether the number came from a float, and the value follows as a reduced
      // fraction: 0.75 is shown as JSRational False (3 % 4).
      out += v.asNumber().isSingle() ? "JSRational True (" : "JSRational False (";
      out += v.asNumber().showFraction();
      out.push_back(')');
      break;
    case JSKind::String:
      out += "JSString (JSONString {fromJSString = ";
      appendQuoted(out, v.asString());
      out += "})";
      break;
    case JSKind::Array: {
      out += "JSArray [";
      bool first = true;
      for (const auto& e : v.asArray()) {
        if (!first) out.push_back(',');
        first = false;
        // Brackets and commas already separate the elements, so precedence 0 leaves out the
        // parentheses.
        showsPrec(0, e, out);
      }
      out.push_back(']');
      break;
    }
    case JSKind::Object: {
      out += "JSObject (JSONObject {fromJSObject = [";
      bool first = true;
      for (const auto& [k, e] : v.asObject()) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('(');
        appendQuoted(out, k);
        out.push_back(',');
        showsPrec(0, e, out);
        out.push_back(')');
      }
      out += "]})";
      break;
    }
  }
  if (paren) out.push_back(')');
}

}  // namespace corvel
