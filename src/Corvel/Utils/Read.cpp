/*
 * Parses a value off the front of a text and hands back the unread remainder as a view into that
 * same text, so the caller's buffer must outlive the result. Each public reader gives withParens
 * an inner parser, which is tried bare first and then again behind each opening parenthesis. Inner
 * parsers take a position and return the value with the position after it, or nullopt, so a failed
 * attempt consumes nothing. Integers gather in 128 bits with a saturation flag, and the 64-bit
 * range is judged only at the end, in readIntegerPrefix.
 */
#include "Corvel/Utils/Read.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "Corvel/Utils/Unicode.hpp"

namespace corvel {

namespace {

// Decodes through a copy of the position, so the first character that is not a space stays unread.
// Positions are byte offsets, and a space may take several bytes.
std::size_t skipSpace(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!isUnicodeSpace(decodeUtf8At(s, next))) break;
    pos = next;
  }
  return pos;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOctDigit(char c) { return c >= '0' && c <= '7'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that already passed one of the digit tests; anything else gives a
// meaningless number. Also serves decimal and octal digits through the first branch; 'b' gives 1 +
// 10 = 11.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isSymbolChar(char c) { return std::string_view("!@#$%&*+./<=>?\\^|:-~").find(c) != std::string_view::npos; }
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// The quote counts as part of a word, so "True'" is one longer identifier and does not read as
// True.
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c) || c == '\''; }

// A number lexeme: an integer (with its value) or a decimal with fraction or exponent.
struct NumberLexeme {
  bool integral;
  __int128 value;  // integral only; saturated
  bool saturated;
  // Includes any 0x or 0o prefix, which doubleInner relies on to recognise the base.
  std::size_t begin;
  std::size_t end;
};

// 2^100 is far above the 64-bit range, yet leaves room for one more step: a value just below it
// times 16 plus 15 stays under 2^105, so the signed 128-bit arithmetic cannot overflow.
constexpr __int128 kSaturation = static_cast<__int128>(1) << 100;

std::optional<NumberLexeme> lexNumber(std::string_view s, std::size_t pos) {
  if (pos >= s.size() || !isDigit(s[pos])) return std::nullopt;
  auto accumulate = [&](std::size_t from, int base, auto isBaseDigit) {
    NumberLexeme lx{true, 0, false, pos, from};
    while (lx.end < s.size() && isBaseDigit(s[lx.end])) {
      // Once saturated, the value freezes but the digits are still consumed, so the end position
      // stays right for a number of any length.
      if (!lx.saturated) {
        lx.value = lx.value * base + hexValue(s[lx.end]);
        if (lx.value >= kSaturation) lx.saturated = true;
      }
      ++lx.end;
    }
    return lx;
  };
  // A prefix counts only with a valid digit behind it. "0xg" falls through to the decimal path,
  // which reads 0 and leaves "xg".
  if (s[pos] == '0' && pos + 2 < s.size()) {
    char b = s[pos + 1];
    if ((b == 'x' || b == 'X') && isHexDigit(s[pos + 2])) return accumulate(pos + 2, 16, isHexDigit);
    if ((b == 'o' || b == 'O') && isOctDigit(s[pos + 2])) return accumulate(pos + 2, 8, isOctDigit);
  }
  NumberLexeme lx = accumulate(pos, 10, isDigit);
  std::size_t q = lx.end;
  // The point needs a digit after it: "1.5" is one lexeme, while "1." reads as the integer 1 and
  // leaves ".".
  if (q + 1 < s.size() && s[q] == '.' && isDigit(s[q + 1])) {
    q += 1;
    while (q < s.size() && isDigit(s[q])) ++q;
    // From here value holds just the digits before the point, so users of a non-integral lexeme
    // must go back to its text.
    lx.integral = false;
  }
  if (q < s.size() && (s[q] == 'e' || s[q] == 'E')) {
    std::size_t e = q + 1;
    if (e < s.size() && (s[e] == '-' || s[e] == '+')) ++e;
    // q moves only once a digit of the exponent is seen, so "2e+" reads as 2 and leaves "e+".
    if (e < s.size() && isDigit(s[e])) {
      while (e < s.size() && isDigit(s[e])) ++e;
      q = e;
      lx.integral = false;
    }
  }
  lx.end = q;
  return lx;
}

// Reads with optional surrounding parentheses: inner(s, pos) returns the value and end position.
template <class V, class Inner>
std::optional<std::pair<V, std::size_t>> withParens(std::string_view s, std::size_t pos, const Inner& inner,
                                                    int depth = 0) {
  // The bare form goes first, and a parenthesis is peeled only when it fails. For "( 5 ) x" the
  // inner parser fails at 0, the recursive call from 1 reads 5 up to 3, the closing parenthesis is
  // found at 4, and " x" remains.
  if (auto r = inner(s, pos)) return r;
  std::size_t p = skipSpace(s, pos);
  // The depth limit bounds the recursion, so deeply nested input is refused instead of exhausting
  // the stack.
  if (depth > 1000 || p >= s.size() || s[p] != '(') return std::nullopt;
  auto r = withParens<V>(s, p + 1, inner, depth + 1);
  if (!r) return std::nullopt;
  std::size_t q = skipSpace(s, r->second);
  if (q >= s.size() || s[q] != ')') return std::nullopt;
  return std::make_pair(r->first, q + 1);
}

// A lone minus sign (not part of a longer operator) at pos, after white space; returns the
// position after it.
std::optional<std::size_t> minusSign(std::string_view s, std::size_t pos) {
  std::size_t p = skipSpace(s, pos);
  // "-5" and "- 5" pass, but in "--5" the second minus is a symbol character, so neither is taken
  // as a sign.
  if (p < s.size() && s[p] == '-' && !(p + 1 < s.size() && isSymbolChar(s[p + 1]))) return p + 1;
  return std::nullopt;
}

struct IntVal {
  __int128 value;
  bool saturated;
};

std::optional<std::pair<IntVal, std::size_t>> integerInner(std::string_view s, std::size_t pos) {
  bool negative = false;
  std::size_t p = skipSpace(s, pos);
  // The sign belongs inside the parentheses: "(-5)" reads, whereas "-(5)" fails because a number
  // lexeme must follow the minus.
  if (auto m = minusSign(s, p)) {
    negative = true;
    p = skipSpace(s, *m);
  }
  auto lx = lexNumber(s, p);
  // "1.5" and "1e3" are refused whole instead of reading 1 and leaving the tail.
  if (!lx || !lx->integral) return std::nullopt;
  return std::make_pair(IntVal{negative ? -lx->value : lx->value, lx->saturated}, lx->end);
}

// Compares the whole identifier, not a prefix, so "Trueish" does not match "True".
std::optional<std::size_t> identAt(std::string_view s, std::size_t p, std::string_view word) {
  if (p >= s.size() || !isIdentStart(s[p])) return std::nullopt;
  std::size_t q = p;
  while (q < s.size() && isIdentChar(s[q])) ++q;
  if (s.substr(p, q - p) != word) return std::nullopt;
  return q;
}

std::optional<std::pair<double, std::size_t>> doubleInner(std::string_view s, std::size_t pos) {
  bool negative = false;
  std::size_t p = skipSpace(s, pos);
  if (auto m = minusSign(s, p)) {
    negative = true;
    p = skipSpace(s, *m);
  }
  double v;
  std::size_t end;
  if (auto q = identAt(s, p, "NaN")) {
    v = std::nan("");
    end = *q;
  } else if (auto q2 = identAt(s, p, "Infinity")) {
    v = HUGE_VAL;
    end = *q2;
  } else {
    auto lx = lexNumber(s, p);
    if (!lx) return std::nullopt;
    end = lx->end;
    // The second character settles it: in a decimal lexeme it can only be a digit, a point or an
    // e.
    bool based = lx->end - lx->begin >= 2 && (s[lx->begin + 1] == 'x' || s[lx->begin + 1] == 'X' ||
                                              s[lx->begin + 1] == 'o' || s[lx->begin + 1] == 'O');
    if (based) {
      if (lx->saturated) {
        // Only very long hexadecimal or octal digit runs get here.
        int base = (s[lx->begin + 1] == 'x' || s[lx->begin + 1] == 'X') ? 16 : 8;
        v = 0;
        // The frozen value lacks the later digits, so the sum is rebuilt in floating point from
        // behind the two prefix characters.
        for (std::size_t i = lx->begin + 2; i < lx->end; ++i) v = v * base + hexValue(s[i]);
      } else {
        v = static_cast<double>(lx->value);
      }
    } else {
      // strtod needs a terminated string, which a view does not promise, and the copy also keeps
      // it from reading past the lexeme.
      std::string lexeme(s.substr(lx->begin, lx->end - lx->begin));
      v = std::strtod(lexeme.c_str(), nullptr);
    }
  }
  // Negating last also covers Infinity and gives "-0" its negative zero.
  return std::make_pair(negative ? -v : v, end);
}

}  // namespace

std::optional<IntegerReading> readIntegerPrefix(std::string_view text) {
  auto r = withParens<IntVal>(text, 0, integerInner);
  if (!r) return std::nullopt;
  // An out-of-range number still yields a reading, so callers can tell it from malformed text.
  // 9223372036854775808 is flagged, but the same digits with a minus sign just fit.
  bool outOfRange = r->first.saturated || r->first.value > std::numeric_limits<int64_t>::max() ||
                    r->first.value < std::numeric_limits<int64_t>::min();
  return IntegerReading{r->first.value, outOfRange, text.substr(r->second)};
}

std::optional<Reading<double>> readDoublePrefix(std::string_view text) {
  auto r = withParens<double>(text, 0, doubleInner);
  if (!r) return std::nullopt;
  return Reading<double>{r->first, text.substr(r->second)};
}

std::optional<Reading<bool>> readBoolPrefix(std::string_view text) {
  auto inner = [](std::string_view s, std::size_t pos) -> std::optional<std::pair<bool, std::size_t>> {
    std::size_t p = skipSpace(s, pos);
    if (auto q = identAt(s, p, "True")) return std::make_pair(true, *q);
    if (auto q = identAt(s, p, "False")) return std::make_pair(false, *q);
    return std::nullopt;
  };
  auto r = withParens<bool>(text, 0, inner);
  if (!r) return std::nullopt;
  return Reading<bool>{r->first, text.substr(r->second)};
}

}  // namespace corvel
