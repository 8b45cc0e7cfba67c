#include "Corvel/JSON/Value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace corvel {

namespace {

// Literals whose decimal exponent lies beyond this are refused: written out in full they would
// turn a short input into an unbounded output.
constexpr int64_t kMaxDecimalExponent = 10000;

// Unsigned big number in base 10^9, least significant limb first; only what exact number forms
// need.
class BigNat {
 public:
  static constexpr uint32_t kBase = 1000000000u;
  explicit BigNat(uint64_t v = 0) {
    while (v != 0) {
      limbs_.push_back(static_cast<uint32_t>(v % kBase));
      v /= kBase;
    }
  }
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
    uint64_t rem = 0;
    for (size_t i = limbs_.size(); i-- > 0;) {
      uint64_t cur = limbs_[i] + rem * kBase;
      limbs_[i] = static_cast<uint32_t>(cur / d);
      rem = cur % d;
    }
    trim();
    return static_cast<uint32_t>(rem);
  }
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
  int per = 0;
  while (static_cast<uint64_t>(chunk) * base < (1ull << 32)) {
    chunk *= base;
    ++per;
  }
  while (times >= per) {
    n.mulSmall(chunk);
    times -= per;
  }
  while (times-- > 0) n.mulSmall(base);
}

void normalise(JSNumber::Decimal& d) {
  size_t lead = d.digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    d = JSNumber::Decimal{};
    return;
  }
  d.digits.erase(0, lead);
  size_t last = d.digits.find_last_not_of('0');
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
  int sa = a.digits.empty() ? 0 : (a.negative ? -1 : 1);
  int sb = b.digits.empty() ? 0 : (b.negative ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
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

// Shortest round-trip digits of a finite non-zero double (or float), and the power of ten of
// the first digit: |x| = d1.d2d3... * 10^exp.
template <class F>
void shortestDigits(F x, std::string& digits, int& exp) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  size_t ePos = s.find('e');
  digits.clear();
  for (char c : s.substr(0, ePos))
    if (c >= '0' && c <= '9') digits.push_back(c);
  std::from_chars(s.data() + ePos + 1 + (s[ePos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Fixed notation for 0.1 <= |x| < 10^7, else one digit, a point, the rest and the exponent.
std::string layoutDigits(bool negative, const std::string& digits, int64_t exp) {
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

std::string formatNonWhole(double x, bool single) {
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  std::string digits;
  int exp = 0;
  if (single)
    shortestDigits(static_cast<float>(std::fabs(x)), digits, exp);
  else
    shortestDigits(std::fabs(x), digits, exp);
  return layoutDigits(x < 0, digits, exp);
}

}  // namespace

// ---- JSNumber ------------------------------------------------------------------------------

JSNumber JSNumber::fromInt(int64_t i) {
  JSNumber n;
  n.rep_ = Rep::Int;
  n.i_ = i;
  n.d_ = static_cast<double>(i);
  return n;
}

JSNumber JSNumber::fromUInt64(uint64_t u) {
  if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return fromInt(static_cast<int64_t>(u));
  Decimal d;
  d.digits = uintDigits(u);
  normalise(d);
  JSNumber n;
  n.rep_ = Rep::Dec;
  n.d_ = static_cast<double>(u);
  n.dec_ = std::make_shared<const Decimal>(std::move(d));
  return n;
}

JSNumber JSNumber::fromDouble(double d) {
  JSNumber n;
  n.rep_ = Rep::Dbl;
  n.d_ = std::isfinite(d) ? d : 0.0;
  if (n.d_ == 0) n.d_ = 0.0;  // the exact value has no sign
  return n;
}

JSNumber JSNumber::fromFloat(float f) {
  JSNumber n = fromDouble(static_cast<double>(f));
  n.single_ = true;
  return n;
}

Result<JSNumber> JSNumber::fromLiteral(std::string_view text) {
  auto fail = [&] { return Bad("Invalid JSON number: " + std::string(text)); };
  size_t i = 0;
  Decimal d;
  if (i < text.size() && text[i] == '-') {
    d.negative = true;
    ++i;
  }
  size_t intStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == intStart) return fail();
  if (i - intStart > 1 && text[intStart] == '0') return fail();
  d.digits.assign(text.substr(intStart, i - intStart));
  int64_t fracLen = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t fracStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == fracStart) return fail();
    d.digits.append(text.substr(fracStart, i - fracStart));
    fracLen = static_cast<int64_t>(i - fracStart);
  }
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNeg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNeg = text[i++] == '-';
    size_t expStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Saturate: anything this large is refused below anyway.
      if (exponent < 1000000000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (i == expStart) return fail();
    if (expNeg) exponent = -exponent;
  }
  if (i != text.size()) return fail();
  d.exp10 = exponent - fracLen;
  normalise(d);
  if (d.digits.empty()) return Ok(fromInt(0));
  if (d.exp10 > kMaxDecimalExponent || d.exp10 < -kMaxDecimalExponent - static_cast<int64_t>(d.digits.size()))
    return Bad("JSON number out of range: " + std::string(text));
  // Whole numbers of at most 18 digits are plain 64-bit integers.
  if (d.exp10 >= 0 && static_cast<int64_t>(d.digits.size()) + d.exp10 <= 18) {
    int64_t v = 0;
    for (char c : d.digits) v = v * 10 + (c - '0');
    for (int64_t k = 0; k < d.exp10; ++k) v *= 10;
    return Ok(fromInt(d.negative ? -v : v));
  }
  JSNumber n;
  n.rep_ = Rep::Dec;
  std::string lit = (d.negative ? "-" : "") + d.digits + "e" + (d.exp10 < 0 ? "-" : "") +
                    uintDigits(static_cast<uint64_t>(d.exp10 < 0 ? -d.exp10 : d.exp10));
  n.d_ = std::strtod(lit.c_str(), nullptr);  // correctly rounded, halfway cases to even
  n.dec_ = std::make_shared<const Decimal>(std::move(d));
  return Ok(std::move(n));
}

double JSNumber::toDouble() const {
  if (single_) return static_cast<double>(static_cast<float>(d_));
  return d_;
}

bool JSNumber::isInteger() const {
  switch (rep_) {
    case Rep::Int: return true;
    case Rep::Dbl: return std::trunc(d_) == d_;
    case Rep::Dec: return dec_->exp10 >= 0;
  }
  return false;
}

bool JSNumber::isZero() const {
  switch (rep_) {
    case Rep::Int: return i_ == 0;
    case Rep::Dbl: return d_ == 0;
    case Rep::Dec: return dec_->digits.empty();
  }
  return false;
}

bool JSNumber::isNegative() const {
  switch (rep_) {
    case Rep::Int: return i_ < 0;
    case Rep::Dbl: return d_ < 0;
    case Rep::Dec: return dec_->negative && !dec_->digits.empty();
  }
  return false;
}

JSNumber::Decimal JSNumber::toDecimal() const {
  switch (rep_) {
    case Rep::Int: return decimalOfInt(i_);
    case Rep::Dbl: return decimalOfDouble(d_);
    case Rep::Dec: return *dec_;
  }
  return {};
}

Result<int64_t> JSNumber::toInt64HalfEven() const {
  return toIntegerHalfEven(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                           "Unable to read Int");
}

Result<int64_t> JSNumber::toIntegerHalfEven(int64_t lo, int64_t hi, const std::string& failure) const {
  int64_t v = 0;
  if (rep_ == Rep::Int) {
    v = i_;
  } else if (rep_ == Rep::Dbl) {
    double r = std::nearbyint(d_);  // the default rounding mode: nearest, halfway cases to even
    // 2^63 is exact as a double; everything in [-2^63, 2^63) converts without loss.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return Bad(failure);
    v = static_cast<int64_t>(r);
  } else {
    const Decimal& d = *dec_;
    const int64_t len = static_cast<int64_t>(d.digits.size());
    std::string intPart;
    bool roundUp = false;
    if (d.exp10 >= 0) {
      if (len + d.exp10 > 19) return Bad(failure);
      intPart = d.digits + std::string(static_cast<size_t>(d.exp10), '0');
    } else {
      int64_t fracLen = -d.exp10;
      if (len - fracLen > 19) return Bad(failure);
      if (fracLen < len) intPart = d.digits.substr(0, static_cast<size_t>(len - fracLen));
      if (fracLen <= len) {
        // Digits end in a non-zero digit, so a 5 followed by more digits is above the half.
        char first = d.digits[static_cast<size_t>(len - fracLen)];
        bool more = fracLen > 1;
        int lastInt = intPart.empty() ? 0 : intPart.back() - '0';
        roundUp = first > '5' || (first == '5' && (more || lastInt % 2 == 1));
      }
    }
    unsigned __int128 mag = 0;
    for (char c : intPart) mag = mag * 10 + static_cast<unsigned>(c - '0');
    if (roundUp) mag += 1;
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
    if (d.negative ? mag > limit : mag >= limit) return Bad(failure);
    v = d.negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(mag)) : static_cast<int64_t>(mag);
  }
  if (v < lo || v > hi) return Bad(failure);
  return Ok(v);
}

std::pair<std::string, std::string> JSNumber::toFraction() const {
  if (rep_ == Rep::Int)
    return {i_ < 0 ? "-" + uintDigits(0 - static_cast<uint64_t>(i_)) : uintDigits(static_cast<uint64_t>(i_)),
            "1"};
  Decimal d = toDecimal();
  std::string sign = d.negative && !d.digits.empty() ? "-" : "";
  if (d.digits.empty()) return {"0", "1"};
  BigNat num = BigNat::fromDigits(d.digits);
  if (d.exp10 >= 0) {
    powMul(num, 10, d.exp10);
    return {sign + num.toString(), "1"};
  }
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
  if (!num.empty() && num[0] == '-') num = "(" + num + ")";
  return num + " % " + den;
}

std::string JSNumber::integerDigits() const {
  if (rep_ == Rep::Int) return toFraction().first;
  Decimal d = toDecimal();
  if (d.digits.empty()) return "0";
  std::string out = d.negative ? "-" : "";
  if (d.exp10 >= 0) {
    out += d.digits;
    out.append(static_cast<size_t>(d.exp10), '0');
  } else {
    int64_t len = static_cast<int64_t>(d.digits.size());
    out += len + d.exp10 > 0 ? d.digits.substr(0, static_cast<size_t>(len + d.exp10)) : std::string("0");
  }
  return out;
}

std::string JSNumber::encode() const {
  if (rep_ == Rep::Int) return toFraction().first;
  if (isInteger()) return integerDigits();
  double x = toDouble();
  if (std::isfinite(x)) return formatNonWhole(x, single_);
  // Beyond the double range: the exact digits in exponent form.
  const Decimal& d = *dec_;
  return layoutDigits(d.negative, d.digits, static_cast<int64_t>(d.digits.size()) - 1 + d.exp10);
}

int JSNumber::compare(const JSNumber& a, const JSNumber& b) {
  if (a.rep_ == Rep::Int && b.rep_ == Rep::Int) return a.i_ < b.i_ ? -1 : (a.i_ > b.i_ ? 1 : 0);
  // Rounding to double is monotonic, so different doubles already decide.
  double da = a.d_, db = b.d_;
  if (da < db) return -1;
  if (da > db) return 1;
  if (a.rep_ == Rep::Dbl && b.rep_ == Rep::Dbl) return 0;
  return compareDecimal(a.toDecimal(), b.toDecimal());
}

// ---- JSValue -------------------------------------------------------------------------------

JSValue JSValue::boolean(bool b) {
  JSValue v;
  v.v_.emplace<1>(b);
  return v;
}
JSValue JSValue::number(JSNumber n) {
  JSValue v;
  v.v_.emplace<2>(std::move(n));
  return v;
}
JSValue JSValue::integer(int64_t i) { return number(JSNumber::fromInt(i)); }
JSValue JSValue::dbl(double d) {
  if (!std::isfinite(d)) return null();  // JSON has no NaN or infinities
  return number(JSNumber::fromDouble(d));
}
JSValue JSValue::string(std::string s) {
  JSValue v;
  v.v_.emplace<3>(std::move(s));
  return v;
}
JSValue JSValue::array(JSArray a) {
  JSValue v;
  v.v_.emplace<4>(std::make_shared<const JSArray>(std::move(a)));
  return v;
}
JSValue JSValue::object(JSObject o) {
  JSValue v;
  v.v_.emplace<5>(std::make_shared<const JSObject>(std::move(o)));
  return v;
}

namespace {
[[noreturn]] void wrongKind(const char* wanted) {
  throw std::logic_error(std::string("JSValue is not ") + wanted);
}
}  // namespace

bool JSValue::asBool() const {
  if (!isBool()) wrongKind("a boolean");
  return std::get<1>(v_);
}
const JSNumber& JSValue::asNumber() const {
  if (!isNumber()) wrongKind("a number");
  return std::get<2>(v_);
}
const std::string& JSValue::asString() const {
  if (!isString()) wrongKind("a string");
  return std::get<3>(v_);
}
const JSArray& JSValue::asArray() const {
  if (!isArray()) wrongKind("an array");
  return *std::get<4>(v_);
}
const JSObject& JSValue::asObject() const {
  if (!isObject()) wrongKind("an object");
  return *std::get<5>(v_);
}

const JSValue* JSValue::lookup(std::string_view key) const {
  if (!isObject()) return nullptr;
  for (const auto& [k, v] : asObject())
    if (k == key) return &v;
  return nullptr;
}

bool operator==(const JSValue& a, const JSValue& b) { return (a <=> b) == 0; }

std::strong_ordering operator<=>(const JSValue& a, const JSValue& b) {
  if (a.kind() != b.kind()) return a.kind() <=> b.kind();
  switch (a.kind()) {
    case JSKind::Null: return std::strong_ordering::equal;
    case JSKind::Bool: return a.asBool() <=> b.asBool();
    case JSKind::Number: return a.asNumber() <=> b.asNumber();
    case JSKind::String: return a.asString().compare(b.asString()) <=> 0;
    case JSKind::Array: {
      if (&a.asArray() == &b.asArray()) return std::strong_ordering::equal;
      return std::lexicographical_compare_three_way(a.asArray().begin(), a.asArray().end(),
                                                    b.asArray().begin(), b.asArray().end());
    }
    case JSKind::Object: {
      if (&a.asObject() == &b.asObject()) return std::strong_ordering::equal;
      const auto& x = a.asObject();
      const auto& y = b.asObject();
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

using NJson = nlohmann::json;

// Builds JSValues from the parser's events with an explicit stack, so depth costs no recursion.
class ValueBuilder : public nlohmann::json_sax<NJson> {
 public:
  bool null() override { return add(JSValue::null()); }
  bool boolean(bool b) override { return add(JSValue::boolean(b)); }
  bool number_integer(number_integer_t i) override { return add(JSValue::integer(i)); }
  bool number_unsigned(number_unsigned_t u) override {
    return add(JSValue::number(JSNumber::fromUInt64(u)));
  }
  bool number_float(number_float_t, const string_t& literal) override {
    auto n = JSNumber::fromLiteral(literal);
    if (n.isBad()) return fail(n.error());
    return add(JSValue::number(std::move(n).value()));
  }
  bool string(string_t& s) override { return add(JSValue::string(std::move(s))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return add(JSValue::object(std::move(f.obj)));
  }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return add(JSValue::array(std::move(f.arr)));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string msg = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!msg.empty() && msg[0] == '[') {
      size_t close = msg.find("] ");
      if (close != std::string::npos) msg.erase(0, close + 2);
    }
    return fail(msg);
  }

  Result<JSValue> result() {
    if (!error_.empty()) return Bad(error_);
    if (!done_) return Bad("parse error: incomplete JSON document");
    return Ok(std::move(root_));
  }

 private:
  struct Frame {
    bool isObject;
    JSArray arr;
    JSObject obj;
    std::string key;
  };
  bool open(bool isObject) {
    if (stack_.size() >= kMaxJSONDepth)
      return fail("JSON nesting too deep: more than " + uintDigits(kMaxJSONDepth) + " levels");
    stack_.push_back(Frame{isObject, {}, {}, {}});
    return true;
  }
  bool add(JSValue v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      done_ = true;
    } else if (stack_.back().isObject) {
      stack_.back().obj.emplace_back(std::move(stack_.back().key), std::move(v));
    } else {
      stack_.back().arr.push_back(std::move(v));
    }
    return true;
  }
  bool fail(std::string msg) {
    if (error_.empty()) error_ = std::move(msg);
    return false;
  }

  std::vector<Frame> stack_;
  JSValue root_;
  bool done_ = false;
  std::string error_;
};

}  // namespace

Result<JSValue> parseJSON(std::string_view text) {
  ValueBuilder b;
  try {
    NJson::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    // The SAX interface reports through parse_error; anything thrown is still a bad document.
    return Bad(std::string("parse error: ") + e.what());
  }
  return b.result();
}

// ---- writing -------------------------------------------------------------------------------

namespace {

void appendString(std::string& out, std::string_view s) {
  static const char* const kHex = "0123456789abcdef";
  out.push_back('"');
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
  if (!compound || (col + flat.size() <= kLineWidth && flat.size() <= kRibbon)) {
    out += flat;
    return;
  }
  const bool isObj = v.isObject();
  out.push_back(isObj ? '{' : '[');
  const size_t indent = col + 1;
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
      pretty(out, e, cur + prefix.size());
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
  const bool paren = prec >= 11 && !v.isNull();
  if (paren) out.push_back('(');
  switch (v.kind()) {
    case JSKind::Null: out += "JSNull"; break;
    case JSKind::Bool: out += v.asBool() ? "JSBool True" : "JSBool False"; break;
    case JSKind::Number:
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
