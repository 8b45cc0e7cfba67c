#include "Corvel/Show.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "Corvel/Utils/Unicode.hpp"

namespace corvel {

namespace {

// Names of the control characters below 32; BEL..CR have their own short escapes.
constexpr const char* kControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",   "b",  "t",  "n",   "v",   "f",   "r",   "SO",  "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"};

bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

void appendQuoted(std::string& out, std::string_view utf8) {
  out.push_back('"');
  std::size_t pos = 0;
  // An escape that ends in a digit (or \SO before H) needs "\&" when the next character would
  // otherwise be read as part of it.
  enum class Pending { None, Digits, SO } pending = Pending::None;
  while (pos < utf8.size()) {
    char32_t c = decodeUtf8At(utf8, pos);
    if ((pending == Pending::Digits && isAsciiDigit(c)) || (pending == Pending::SO && c == 'H'))
      out.append("\\&");
    pending = Pending::None;
    if (c == '"') {
      out.append("\\\"");
    } else if (c == '\\') {
      out.append("\\\\");
    } else if (c >= 32 && c < 127) {
      out.push_back(static_cast<char>(c));
    } else if (c < 32) {
      out.push_back('\\');
      out.append(kControlNames[c]);
      if (c == 14) pending = Pending::SO;
    } else if (c == 127) {
      out.append("\\DEL");
    } else {
      out.push_back('\\');
      out.append(showUInt(c));
      pending = Pending::Digits;
    }
  }
  out.push_back('"');
}

std::string showQuoted(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  appendQuoted(out, utf8);
  return out;
}

std::string showUInt(uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

std::string showInt(int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

std::string showInt128(__int128 n) {
  if (n >= INT64_MIN && n <= INT64_MAX) return showInt(static_cast<int64_t>(n));
  bool neg = n < 0;
  unsigned __int128 m = neg ? static_cast<unsigned __int128>(-(n + 1)) + 1 : static_cast<unsigned __int128>(n);
  std::string digits;
  while (m > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  if (neg) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

namespace {

// Unsigned big number in base 2^32, least significant limb first: just enough to compare a
// decimal digit string with a binary midpoint exactly.
class BinNat {
 public:
  explicit BinNat(uint64_t v) {
    limbs_.push_back(static_cast<uint32_t>(v));
    limbs_.push_back(static_cast<uint32_t>(v >> 32));
  }
  void mul(uint32_t m) {
    uint64_t carry = 0;
    for (auto& l : limbs_) {
      uint64_t cur = static_cast<uint64_t>(l) * m + carry;
      l = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<uint32_t>(carry));
  }
  void mulPow(uint32_t base, int times) {
    for (; times > 0; --times) mul(base);
  }
  bool operator==(BinNat o) const {
    BinNat a = *this;
    a.trim();
    o.trim();
    return a.limbs_ == o.limbs_;
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<uint32_t> limbs_;
};

template <class F>
struct FloatLayout;
template <>
struct FloatLayout<double> {
  static constexpr int kMantBits = 53;
  static constexpr int kMaxDigits = 17;
};
template <>
struct FloatLayout<float> {
  static constexpr int kMantBits = 24;
  static constexpr int kMaxDigits = 9;
};

// A candidate digit string: value = digits * 10^exp10, digits having len decimal digits.
struct Candidate {
  uint64_t digits = 0;
  int exp10 = 0;
  int len = 0;
};

// Reads to_chars' scientific output ("d.ddde+XX") into a candidate.
Candidate readScientific(std::string_view s) {
  Candidate c;
  std::size_t e = s.find('e');
  for (std::size_t i = 0; i < e; ++i) {
    if (s[i] == '.') continue;
    c.digits = c.digits * 10 + static_cast<uint64_t>(s[i] - '0');
    ++c.len;
  }
  std::string_view ex = s.substr(e + 1);
  if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
  int exp = 0;
  std::from_chars(ex.data(), ex.data() + ex.size(), exp);
  c.exp10 = exp - (c.len - 1);
  return c;
}

// Whether digits * 10^exp10 lies exactly on the midpoint between x and one of its neighbours.
template <class F>
bool onMidpoint(F x, const Candidate& c) {
  constexpr int kBits = FloatLayout<F>::kMantBits;
  int e = 0;
  F frac = std::frexp(x, &e);  // x = frac * 2^e, 0.5 <= frac < 1
  uint64_t m = static_cast<uint64_t>(std::ldexp(frac, kBits));
  int q = e - kBits;  // x = m * 2^q
  // Below this a midpoint needs more decimal digits than any candidate has.
  if (q < -2) return false;
  // Scaled by 2^4 (and 10^-exp10) so both sides are whole numbers.
  BinNat lhs(c.digits);
  lhs.mulPow(10, std::max(c.exp10, 0));
  lhs.mulPow(2, 4);
  auto rhs = [&](uint64_t odd, int shift) {
    BinNat r(odd);
    r.mulPow(2, shift + 4);
    r.mulPow(10, std::max(-c.exp10, 0));
    return r;
  };
  if (lhs == rhs(2 * m + 1, q - 1)) return true;
  // At a power of two the gap below is half the gap above.
  const bool narrowBelow = m == (uint64_t{1} << (kBits - 1)) && std::isnormal(static_cast<F>(x / 2));
  return narrowBelow ? lhs == rhs(4 * m - 1, q - 2) : lhs == rhs(2 * m - 1, q - 1);
}

template <class F>
constexpr unsigned __int128 kHalfwayLimit = [] {
  unsigned __int128 p = 1;
  for (int i = 0; i <= FloatLayout<F>::kMaxDigits; ++i) p *= 10;
  return p;
}();

// Whether x lies exactly halfway between the candidate and the next string of its length.
template <class F>
bool halfwayAbove(F x, const Candidate& c) {
  constexpr int kBits = FloatLayout<F>::kMantBits;
  int e = 0;
  F frac = std::frexp(x, &e);
  uint64_t m = static_cast<uint64_t>(std::ldexp(frac, kBits));
  int q = e - kBits;
  while (m % 2 == 0) {
    m /= 2;
    ++q;
  }
  // A halfway point has at most one digit more than the longest candidate; x = m * 5^-q / 10^-q
  // with m odd has exactly the digits of m * 5^-q.
  if (q < 0) {
    unsigned __int128 digits = m;
    for (int i = 0; i < -q && digits < kHalfwayLimit<F>; ++i) digits *= 5;
    if (digits >= kHalfwayLimit<F>) return false;
  }
  // 2x = (2 * digits + 1) * 10^exp10, both sides scaled to whole numbers.
  BinNat lhs(m);
  lhs.mulPow(2, std::max(q + 1, 0));
  lhs.mulPow(10, std::max(-c.exp10, 0));
  BinNat rhs(2 * c.digits + 1);
  rhs.mulPow(10, std::max(c.exp10, 0));
  rhs.mulPow(2, std::max(-(q + 1), 0));
  return lhs == rhs;
}

template <class F>
bool strictlyRoundTrips(F x, const Candidate& c) {
  if (c.digits == 0) return false;
  char buf[48];
  char* const end = buf + sizeof buf;
  auto r = std::to_chars(buf, end - 16, c.digits);
  *r.ptr++ = 'e';
  r = std::to_chars(r.ptr, end, c.exp10);
  F back = 0;
  auto [ptr, ec] = std::from_chars(buf, r.ptr, back);
  return ec == std::errc() && back == x && !onMidpoint(x, c);
}

uint64_t pow10u(int n) {
  uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Shortest digits of a finite positive x whose value lies strictly between the midpoints to its
// neighbours; of several, the nearest to x. The library's shortest form accepts a digit string
// exactly on a midpoint when that midpoint rounds to x, so such an answer is searched again.
template <class F>
Candidate shortestStrict(F x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  Candidate shortest = readScientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  if (!onMidpoint(x, shortest)) return shortest;
  for (int len = shortest.len; len <= FloatLayout<F>::kMaxDigits; ++len) {
    r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, len - 1);
    Candidate nearest = readScientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    if (strictlyRoundTrips(x, nearest)) return nearest;
    // The nearest string sits on the excluded midpoint; its neighbour on the other side may not.
    Candidate below = nearest;
    if (below.digits == pow10u(len - 1)) {
      below.digits = pow10u(len) - 1;
      below.exp10 -= 1;
    } else {
      below.digits -= 1;
    }
    if (strictlyRoundTrips(x, below)) return below;
    Candidate above = nearest;
    above.digits += 1;
    if (strictlyRoundTrips(x, above)) return above;
  }
  return shortest;  // not reached: the nearest string of full precision lies inside
}

template <class F>
DecimalDigits toDigits(F x) {
  DecimalDigits d;
  x = std::fabs(x);
  if (x == 0 || !std::isfinite(x)) {
    d.digits = {0};
    d.exponent = 0;
    return d;
  }
  Candidate c = shortestStrict(x);
  // Of two strings equally near x, the greater.
  if (halfwayAbove(x, c)) {
    Candidate above = c;
    above.digits += 1;
    if (strictlyRoundTrips(x, above)) c = above;
  }
  while (c.digits % 10 == 0) {
    c.digits /= 10;
    c.exp10 += 1;
    c.len -= 1;
  }
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, c.digits);
  for (char* p = buf; p != r.ptr; ++p) d.digits.push_back(*p - '0');
  d.exponent = c.exp10 + static_cast<int>(d.digits.size());
  return d;
}

}  // namespace

DecimalDigits floatToDigits(double x) { return toDigits(x); }
DecimalDigits singleToDigits(float x) { return toDigits(x); }

namespace {

// Rounds the digit list to n digits, half to even on the given digits. Returns the carry (0 or
// 1) and the n digits (n + 1 digits when the carry is 1, the first being that 1).
std::pair<int, std::vector<int>> roundTo(int n, const std::vector<int>& is) {
  std::vector<int> out(static_cast<std::size_t>(std::max(n, 0)), 0);
  // f(pos, evenBefore): carry into position pos-1 from rounding the digits from pos on.
  int carry = 0;
  std::size_t len = is.size();
  std::size_t cut = static_cast<std::size_t>(std::max(n, 0));
  if (cut < len) {
    int x = is[cut];
    bool restZero = true;
    for (std::size_t i = cut + 1; i < len; ++i)
      if (is[i] != 0) restZero = false;
    bool evenBefore = cut == 0 ? true : (is[cut - 1] % 2 == 0);
    if (x == 5 && evenBefore && restZero)
      carry = 0;
    else
      carry = x >= 5 ? 1 : 0;
  }
  for (std::size_t i = cut; i-- > 0;) {
    int v = (i < len ? is[i] : 0) + carry;
    if (v == 10) {
      out[i] = 0;
      carry = 1;
    } else {
      out[i] = v;
      carry = 0;
    }
  }
  if (carry) out.insert(out.begin(), 1);
  return {carry, out};
}

std::string digitsText(const std::vector<int>& ds, std::size_t from = 0, std::size_t to = std::string::npos) {
  std::string s;
  to = std::min(to, ds.size());
  for (std::size_t i = from; i < to; ++i) s.push_back(static_cast<char>('0' + ds[i]));
  return s;
}

std::string fixedDigits(std::optional<int> decimals, const DecimalDigits& dd) {
  const std::vector<int>& is = dd.digits;
  int e = dd.exponent;
  auto mk0 = [](std::string s) { return s.empty() ? std::string("0") : s; };
  if (!decimals) {
    if (e <= 0) return "0." + std::string(static_cast<std::size_t>(-e), '0') + digitsText(is);
    std::string intPart;
    std::string fracPart;
    for (int i = 0; i < e; ++i) intPart.push_back(static_cast<std::size_t>(i) < is.size() ? static_cast<char>('0' + is[static_cast<std::size_t>(i)]) : '0');
    if (static_cast<std::size_t>(e) < is.size()) fracPart = digitsText(is, static_cast<std::size_t>(e));
    return mk0(intPart) + "." + mk0(fracPart);
  }
  int dec = std::max(*decimals, 0);
  if (e >= 0) {
    auto [ei, rounded] = roundTo(dec + e, is);
    std::size_t split = static_cast<std::size_t>(e + ei);
    std::string ls = digitsText(rounded, 0, split);
    std::string rs = digitsText(rounded, split);
    return mk0(ls) + (rs.empty() ? "" : "." + rs);
  }
  std::vector<int> padded(static_cast<std::size_t>(-e), 0);
  padded.insert(padded.end(), is.begin(), is.end());
  auto [ei, rounded] = roundTo(dec, padded);
  std::vector<int> all = rounded;
  if (ei == 0) all.insert(all.begin(), 0);
  std::string s(1, static_cast<char>('0' + all[0]));
  std::string rest = digitsText(all, 1);
  if (!rest.empty()) s += "." + rest;
  return s;
}

std::string exponentDigits(std::optional<int> decimals, const DecimalDigits& dd) {
  const std::vector<int>& is = dd.digits;
  int e = dd.exponent;
  bool zero = is.size() == 1 && is[0] == 0;
  if (!decimals) {
    if (zero) return "0.0e0";
    std::string s(1, static_cast<char>('0' + is[0]));
    s += ".";
    s += is.size() == 1 ? std::string("0") : digitsText(is, 1);
    return s + "e" + showInt(e - 1);
  }
  if (*decimals <= 0) {
    if (zero) return "0e0";
    auto [ei, rounded] = roundTo(1, is);
    return std::string(1, static_cast<char>('0' + rounded[0])) + "e" + showInt(e - 1 + ei);
  }
  int dec = std::max(*decimals, 1);
  if (zero) return "0." + std::string(static_cast<std::size_t>(dec), '0') + "e0";
  auto [ei, rounded] = roundTo(dec + 1, is);
  if (ei > 0) rounded.pop_back();
  std::string s(1, static_cast<char>('0' + rounded[0]));
  s += "." + digitsText(rounded, 1);
  return s + "e" + showInt(e - 1 + ei);
}

template <class F>
std::string withSign(double x, F body) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  DecimalDigits dd = floatToDigits(x);
  std::string s = body(dd);
  return std::signbit(x) ? "-" + s : s;
}

bool genericIsFixed(const DecimalDigits& dd) { return !(dd.exponent < 0 || dd.exponent > 7); }

}  // namespace

std::string showFFloat(std::optional<int> decimals, double x) {
  return withSign(x, [&](const DecimalDigits& dd) { return fixedDigits(decimals, dd); });
}

std::string showEFloat(std::optional<int> decimals, double x) {
  return withSign(x, [&](const DecimalDigits& dd) { return exponentDigits(decimals, dd); });
}

std::string showGFloat(std::optional<int> decimals, double x) {
  return withSign(x, [&](const DecimalDigits& dd) {
    return genericIsFixed(dd) ? fixedDigits(decimals, dd) : exponentDigits(decimals, dd);
  });
}

std::string showDouble(double x) { return showGFloat(std::nullopt, x); }

void ShowTraits<double>::showsPrec(int prec, double x, std::string& out) {
  bool paren = prec > 6 && (x < 0 || (x == 0 && std::signbit(x)));
  if (paren) out.push_back('(');
  out.append(showDouble(x));
  if (paren) out.push_back(')');
}

// ---- formatter ----

namespace {

[[noreturn]] void printfError(const std::string& what) { throw ProgrammingError("printf: " + what); }

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  std::optional<int> width;
  std::optional<int> precision;
  char conv = 0;
};

std::string pad(const Spec& sp, std::string sign, std::string body) {
  std::size_t len = utf8Length(sign) + utf8Length(body);
  std::size_t width = sp.width ? static_cast<std::size_t>(*sp.width) : 0;
  if (len >= width) return sign + body;
  std::size_t fill = width - len;
  if (sp.left) return sign + body + std::string(fill, ' ');
  if (sp.zero) return sign + std::string(fill, '0') + body;
  return std::string(fill, ' ') + sign + body;
}

std::string signOf(const Spec& sp, bool negative) {
  if (negative) return "-";
  if (sp.plus) return "+";
  if (sp.space) return " ";
  return "";
}

std::string formatInteger(const Spec& sp, __int128 n) {
  bool neg = n < 0;
  unsigned __int128 m = neg ? static_cast<unsigned __int128>(-(n + 1)) + 1 : static_cast<unsigned __int128>(n);
  unsigned base = 10;
  const char* digitChars = "0123456789abcdef";
  switch (sp.conv) {
    case 'x': base = 16; break;
    case 'X': base = 16; digitChars = "0123456789ABCDEF"; break;
    case 'o': base = 8; break;
    default: break;
  }
  std::string digits;
  do {
    digits.push_back(digitChars[static_cast<int>(m % base)]);
    m /= base;
  } while (m > 0);
  std::string body(digits.rbegin(), digits.rend());
  if (sp.precision && static_cast<std::size_t>(*sp.precision) > body.size())
    body.insert(0, static_cast<std::size_t>(*sp.precision) - body.size(), '0');
  return pad(sp, signOf(sp, neg), body);
}

std::string formatDouble(const Spec& sp, double x) {
  std::string text;
  switch (sp.conv) {
    case 'f':
    case 'F': text = showFFloat(sp.precision, x); break;
    case 'e':
    case 'E': text = showEFloat(sp.precision, x); break;
    default: text = showGFloat(sp.precision, x); break;
  }
  std::string sign;
  if (!text.empty() && text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  } else if (!std::isnan(x)) {
    sign = signOf(sp, false);
  }
  if (sp.conv == 'E' || sp.conv == 'G')
    for (char& c : text)
      if (c == 'e') c = 'E';
  if (!std::isfinite(x)) {
    Spec noZero = sp;
    noZero.zero = false;
    return pad(noZero, sign, text);
  }
  return pad(sp, sign, text);
}

std::string formatText(const Spec& sp, std::string_view s) {
  std::string body(s);
  if (sp.precision) {
    std::size_t pos = 0;
    for (int i = 0; i < *sp.precision && pos < s.size(); ++i) decodeUtf8At(s, pos);
    body = std::string(s.substr(0, pos));
  }
  Spec noZero = sp;
  noZero.zero = false;
  return pad(noZero, "", body);
}

std::string formatOne(const Spec& sp, const PrintfArg& arg) {
  const auto& v = arg.value();
  switch (sp.conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (auto* n = std::get_if<__int128>(&v)) return formatInteger(sp, *n);
      printfError(std::string("bad formatting char '") + sp.conv + "'");
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      if (auto* x = std::get_if<double>(&v)) return formatDouble(sp, *x);
      printfError(std::string("bad formatting char '") + sp.conv + "'");
    case 'c':
      if (auto* c = std::get_if<char32_t>(&v)) {
        std::string s;
        appendUtf8(s, *c);
        return formatText(sp, s);
      }
      printfError("bad formatting char 'c'");
    case 's':
    case 'v': {
      if (auto* s = std::get_if<std::string_view>(&v)) return formatText(sp, *s);
      if (auto* c = std::get_if<char32_t>(&v)) {
        std::string s;
        appendUtf8(s, *c);
        return formatText(sp, s);
      }
      Spec num = sp;
      if (std::holds_alternative<__int128>(v)) {
        num.conv = 'd';
        return formatOne(num, arg);
      }
      num.conv = 'g';
      return formatOne(num, arg);
    }
    default: printfError(std::string("bad formatting char '") + sp.conv + "'");
  }
}

}  // namespace

std::string formatPrintfArgs(std::string_view fmt, const std::vector<PrintfArg>& args) {
  std::string out;
  std::size_t next = 0;
  auto takeArg = [&]() -> const PrintfArg& {
    if (next >= args.size()) printfError("argument list ended prematurely");
    return args[next++];
  };
  auto takeInt = [&]() -> int {
    const PrintfArg& a = takeArg();
    auto* n = std::get_if<__int128>(&a.value());
    if (!n || *n > 1000000 || *n < -1000000) printfError("bad argument for '*'");
    return static_cast<int>(*n);
  };
  std::size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i >= fmt.size()) printfError("formatting string ended prematurely");
    if (fmt[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    Spec sp;
    for (; i < fmt.size(); ++i) {
      char f = fmt[i];
      if (f == '-') sp.left = true;
      else if (f == '+') sp.plus = true;
      else if (f == ' ') sp.space = true;
      else if (f == '0') sp.zero = true;
      else if (f == '#') {
      } else break;
    }
    auto readNumber = [&]() -> int {
      int n = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        n = n * 10 + (fmt[i++] - '0');
        if (n > 1000000) printfError("field width too large");
      }
      return n;
    };
    if (i < fmt.size() && fmt[i] == '*') {
      ++i;
      int w = takeInt();
      if (w < 0) {
        sp.left = true;
        w = -w;
      }
      sp.width = w;
    } else if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      sp.width = readNumber();
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      if (i < fmt.size() && fmt[i] == '*') {
        ++i;
        sp.precision = std::max(takeInt(), 0);
      } else {
        sp.precision = readNumber();
      }
    }
    // Length modifiers carry no meaning here: every integer argument is already wide.
    while (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'h' || fmt[i] == 'L' || fmt[i] == 'q'))
      ++i;
    if (i >= fmt.size()) printfError("formatting string ended prematurely");
    sp.conv = fmt[i++];
    if (sp.left) sp.zero = false;
    out.append(formatOne(sp, takeArg()));
  }
  if (next < args.size()) printfError("formatting string ended prematurely");
  return out;
}

// ---- calendar time ----

void appendCalendarTime(int64_t seconds, std::string& out) {
  std::time_t secs = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (static_cast<int64_t>(secs) != seconds || !localtime_r(&secs, &tm)) {
    out += showInt(seconds);
    return;
  }
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Z %Y", &tm);
  out.append(buf, n);
}

}  // namespace corvel
