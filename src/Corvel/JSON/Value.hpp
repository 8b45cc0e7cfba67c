// The project's JSON value: objects keep their pairs in order with repeated keys, numbers keep their
// exact value beside the nearest double, strings are UTF-8.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Show.hpp"

namespace corvel {

namespace json_detail {

// The heap parts of values (long numbers, strings, arrays, objects): immutable once built and
// shared between copies by a count.
struct Shared {
  mutable std::atomic<int64_t> refs{1};
};

// Sixteen bytes that hold a number unboxed, or in a JSValue any kind: a value costs no more
// than a pointer and its tags, whatever it holds.
struct Cell {
  union {
    int64_t i = 0;
    uint64_t mant;
    double d;
    const Shared* ptr;
  };
  int32_t exp10 = 0;
  uint8_t rep = 0;  // JSNumber's representation
  bool single = false;
  bool neg = false;
  uint8_t kind = 0;  // the JSValue's kind; unused in a JSNumber
};
static_assert(sizeof(Cell) == 16);

}  // namespace json_detail

// An exact JSON number. Integers that fit 64 bits and values made from a double are held as such;
// any other literal keeps its exact decimal value (up to 19 significant digits inline, longer ones
// on the heap), so values beyond the double range or precision stay exact.
class JSNumber {
 public:
  JSNumber() = default;
  JSNumber(const JSNumber& o);
  JSNumber(JSNumber&& o) noexcept;
  JSNumber& operator=(const JSNumber& o);
  JSNumber& operator=(JSNumber&& o) noexcept;
  ~JSNumber();

  static JSNumber fromInt(int64_t i);
  static JSNumber fromUInt64(uint64_t u);
  static JSNumber fromDouble(double d);  // non-finite doubles become 0: JSON has no such numbers
  // Single-precision origin only changes how the number is shown (nearest float, not double).
  static JSNumber fromFloat(float f);
  // A JSON number literal (as the JSON grammar allows it); a failure names the literal.
  static Result<JSNumber> fromLiteral(std::string_view text);

  double toDouble() const;  // nearest double, halfway cases to even; beyond the range +-infinity
  bool isInteger() const;   // exact value is whole
  bool isZero() const;
  bool isNegative() const;  // strictly below zero
  bool isSingle() const { return c_.single; }
  // Nearest integer, halfway cases to even; outside the signed 64-bit range fails with
  // "Unable to read Int".
  Result<int64_t> toInt64HalfEven() const;
  // Same rounding; fails with the given message when the result lies outside [lo, hi].
  Result<int64_t> toIntegerHalfEven(int64_t lo, int64_t hi, const std::string& failure) const;

  // Reduced fraction of the exact value in decimal: numerator (with "-" when negative) and
  // denominator (1 for whole numbers).
  std::pair<std::string, std::string> toFraction() const;
  // The fraction as text: "25 % 2", "(-3) % 2", "5 % 1".
  std::string showFraction() const;
  // Decimal digits of a whole number (exact, no exponent); only meaningful when isInteger().
  std::string integerDigits() const;
  // Wire form: whole numbers as integer digits, others as the shortest round-trip double
  // (fixed for 0.1 <= |x| < 10^7, else d.ddde<n>). A value that is not whole but whose double
  // is gets its exact digits instead, so that it reads back as itself and not as a whole number.
  std::string encode() const;

  friend bool operator==(const JSNumber& a, const JSNumber& b) { return compare(a, b) == 0; }
  friend std::strong_ordering operator<=>(const JSNumber& a, const JSNumber& b) {
    int c = compare(a, b);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
  }

  // Exact decimal form: sign, significant digits (no leading or trailing zeros; empty for zero)
  // and the power of ten, value = digits * 10^exp10.
  struct Decimal {
    bool negative = false;
    std::string digits;
    int64_t exp10 = 0;
  };
  Decimal toDecimal() const;

 private:
  struct Big;  // shared long decimal with its nearest double
  // Int: i. Dbl: d. Dec: (neg ? -1 : 1) * mant * 10^exp10, mant without trailing zeros.
  // Big: the Big behind ptr.
  enum class Rep : uint8_t { Int, Dbl, Dec, Big };
  friend class JSONReader;
  friend class JSValue;
  static int compare(const JSNumber& a, const JSNumber& b);
  // fromLiteral without the result wrapper: false with the message on a bad literal.
  static bool readLiteral(std::string_view text, JSNumber& out, std::string& error);
  Rep rep() const { return static_cast<Rep>(c_.rep); }
  const Big& big() const;
  double nearest() const;  // nearest double of the exact value, whatever the origin
  void release() noexcept;

  json_detail::Cell c_;
};

class JSValue;
using JSArray = std::vector<JSValue>;
using JSObject = std::vector<std::pair<std::string, JSValue>>;  // ordered, keeps repeated keys

enum class JSKind { Null, Bool, Number, String, Array, Object };

// Immutable JSON value; strings, arrays and objects are shared between copies, so copying is
// cheap. Numbers are held unboxed.
class JSValue {
 public:
  JSValue() = default;
  JSValue(const JSValue& o);
  JSValue(JSValue&& o) noexcept;
  JSValue& operator=(const JSValue& o);
  JSValue& operator=(JSValue&& o) noexcept;
  ~JSValue();
  static JSValue null() { return JSValue(); }
  static JSValue boolean(bool b);
  static JSValue number(JSNumber n);
  static JSValue integer(int64_t i);
  static JSValue dbl(double d);
  static JSValue string(std::string s);
  static JSValue array(JSArray a);
  static JSValue object(JSObject o);

  JSKind kind() const { return static_cast<JSKind>(c_.kind); }
  bool isNull() const { return kind() == JSKind::Null; }
  bool isBool() const { return kind() == JSKind::Bool; }
  bool isNumber() const { return kind() == JSKind::Number; }
  bool isString() const { return kind() == JSKind::String; }
  bool isArray() const { return kind() == JSKind::Array; }
  bool isObject() const { return kind() == JSKind::Object; }

  // Callers check the kind first; asking for the wrong kind is a programming error.
  bool asBool() const;
  JSNumber asNumber() const;  // a copy: the value holds the number's bits, not a JSNumber
  const std::string& asString() const;
  const JSArray& asArray() const;
  const JSObject& asObject() const;

  // The value of the first pair with that key; null when absent or when this is no object.
  const JSValue* lookup(std::string_view key) const;

  friend bool operator==(const JSValue& a, const JSValue& b);
  // Total order: kinds in the order of JSKind, then by value (arrays and objects
  // lexicographically, object pairs key first).
  friend std::strong_ordering operator<=>(const JSValue& a, const JSValue& b);

 private:
  bool holdsShared() const;
  void retain() const;
  void release() noexcept;

  json_detail::Cell c_;
};

// Nesting of arrays and objects deeper than this is refused by the parser.
inline constexpr std::size_t kMaxJSONDepth = 512;

// Strict parse of one JSON document (surrounding white space allowed). Every byte of the text
// counts: a NUL byte is refused like any other stray character.
Result<JSValue> parseJSON(std::string_view text);
// Compact wire form, no white space between tokens.
std::string encodeJSON(const JSValue& v);
// Readable form for messages: one line while it fits in 100 columns, else broken after commas.
std::string encodeJSONPretty(const JSValue& v);

// A JSON string literal of the text (with its quotes), escaped as the writers escape it.
std::string encodeJSONString(std::string_view s);

// Text form of a value: JSNull, JSBool True, JSRational False (5 % 1),
// JSString (JSONString {fromJSString = "x"}), JSArray [...],
// JSObject (JSONObject {fromJSObject = [("k",v)]}).
template <>
struct ShowTraits<JSValue> {
  static void showsPrec(int prec, const JSValue& v, std::string& out);
};

}  // namespace corvel
