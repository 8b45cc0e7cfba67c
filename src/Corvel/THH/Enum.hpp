// Enumeration declarations: an enum class plus one constexpr traits table per type, from which
// generic code derives the raw-value conversions, the text form and the enumeration operations.
//
//   #define CORVEL_ALLOC_POLICY_CASES(X)
//     X(AllocPreferred, "preferred") X(AllocLastResort, "last_resort") X(AllocUnallocable, "unallocable")
//   (one line, or continued with backslashes)
//   CORVEL_DECLARE_ENUM_TEXT(AllocPolicy, allocPolicy, CORVEL_ALLOC_POLICY_CASES)
//   CORVEL_ENUM_JSON(AllocPolicy)          // adds the JSON form (JSONTraits)
//
// Integer-valued enumerations use CORVEL_DECLARE_ENUM_INT (raw values given as integer expressions,
// literals or named constants) or CORVEL_DECLARE_ENUM_INT_LITERALS, which also declares one integer
// constant per case named exactly like the case (RpcTimeout's case Urgent gets the constant Urgent = 60).
//
// A declaration works in any namespace: the traits are found through argument-dependent lookup, so
// nothing has to be specialised inside namespace corvel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"

namespace corvel {

// One declared case: its value, its case name (the text form) and its raw value.
template <class E>
struct EnumCase {
  E value;
  std::string_view name;
  std::string_view rawText;  // empty for integer-valued enumerations
  int64_t rawInt;            // 0 for text-valued enumerations
};

// True for the enumerations declared with the macros below.
template <class E>
concept DeclaredEnum = std::is_enum_v<E> && requires(E e) { corvelEnumInfo(e); };

// typeName, isInt and cases (declaration order) of a declared enumeration.
template <DeclaredEnum E>
struct EnumTraits : decltype(corvelEnumInfo(std::declval<E>())) {};

template <DeclaredEnum E>
inline constexpr std::size_t enumCount = EnumTraits<E>::cases.size();

namespace enum_detail {
// The fatal texts of the enumeration operations, thrown as ProgrammingError.
[[noreturn]] void failToEnum(std::string_view typeName, int64_t k, int64_t last);
[[noreturn]] void failSucc(std::string_view typeName);
[[noreturn]] void failPred(std::string_view typeName);
[[noreturn]] void failZeroStep(std::string_view typeName, std::string_view op);
// "Invalid string value for type T: " followed by the shown raw value.
std::string invalidRawText(std::string_view typeName, std::string_view raw);
std::string invalidRawInt(std::string_view typeName, int64_t raw);
}  // namespace enum_detail

// The 0-based declaration index.
template <DeclaredEnum E>
constexpr int enumFromEnum(E e) {
  return static_cast<int>(e);
}

template <DeclaredEnum E>
E enumToEnum(int64_t k) {
  constexpr int64_t last = static_cast<int64_t>(enumCount<E>) - 1;
  if (k < 0 || k > last) enum_detail::failToEnum(EnumTraits<E>::typeName, k, last);
  return static_cast<E>(k);
}

template <DeclaredEnum E>
constexpr E enumMinBound() {
  return EnumTraits<E>::cases.front().value;
}
template <DeclaredEnum E>
constexpr E enumMaxBound() {
  return EnumTraits<E>::cases.back().value;
}

template <DeclaredEnum E>
E enumSucc(E e) {
  if (e == enumMaxBound<E>()) enum_detail::failSucc(EnumTraits<E>::typeName);
  return static_cast<E>(enumFromEnum(e) + 1);
}
template <DeclaredEnum E>
E enumPred(E e) {
  if (e == enumMinBound<E>()) enum_detail::failPred(EnumTraits<E>::typeName);
  return static_cast<E>(enumFromEnum(e) - 1);
}

// Every case in declaration order.
template <DeclaredEnum E>
std::vector<E> enumAll() {
  std::vector<E> out;
  out.reserve(enumCount<E>);
  for (const auto& c : EnumTraits<E>::cases) out.push_back(c.value);
  return out;
}

// ---- ranges of cases ----
// One form: ranges produced one case at a time on demand (a zero step gives an unbounded range of
// the same case, so consumers take what they need); the list forms enumFrom, enumFromTo,
// enumFromThen and enumFromThenTo are the same ranges taken whole, and refuse an unbounded one.
template <DeclaredEnum E>
class EnumRange {
 public:
  class iterator {
   public:
    using value_type = E;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    E operator*() const { return enumToEnum<E>(pos_); }
    iterator& operator++() {
      pos_ += step_;
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.done(); }

   private:
    friend class EnumRange;
    iterator(int64_t pos, int64_t step, int64_t end) : pos_(pos), step_(step), end_(end) {}
    bool done() const { return step_ >= 0 ? pos_ > end_ : pos_ < end_; }
    int64_t pos_ = 0, step_ = 1, end_ = -1;
  };

  // Positions start, start + step, ... that do not lie beyond end (above it when step >= 0, below
  // it otherwise).
  EnumRange(int64_t start, int64_t step, int64_t end) : start_(start), step_(step), end_(end) {}

  iterator begin() const { return iterator(start_, step_, end_); }
  std::default_sentinel_t end() const { return {}; }

  bool empty() const { return begin() == std::default_sentinel; }
  bool unbounded() const { return step_ == 0 && !empty(); }

  // The whole range; asking for an unbounded one is a programming error.
  std::vector<E> toVector() const {
    if (unbounded()) enum_detail::failZeroStep(EnumTraits<E>::typeName, "toVector");
    std::vector<E> out;
    for (E e : *this) out.push_back(e);
    return out;
  }

 private:
  int64_t start_, step_, end_;
};

// The cases from position q to the last; q outside the cases is refused like toEnum.
template <DeclaredEnum E>
EnumRange<E> casesFrom(int64_t q) {
  enumToEnum<E>(q);
  return EnumRange<E>(q, 1, static_cast<int64_t>(enumCount<E>) - 1);
}

template <DeclaredEnum E>
EnumRange<E> enumRangeFrom(E a) {
  return casesFrom<E>(enumFromEnum(a));
}

template <DeclaredEnum E>
EnumRange<E> enumRangeFromTo(E a, E e) {
  return EnumRange<E>(enumFromEnum(a), 1, enumFromEnum(e));
}

// a, b, 2b - a, ... up to the last case when b does not lie before a, down to the first otherwise.
template <DeclaredEnum E>
EnumRange<E> enumRangeFromThen(E a, E b) {
  const int64_t step = int64_t{enumFromEnum(b)} - enumFromEnum(a);
  const int64_t end = step >= 0 ? static_cast<int64_t>(enumCount<E>) - 1 : 0;
  return EnumRange<E>(enumFromEnum(a), step, end);
}

// a, b, 2b - a, ... not beyond e.
template <DeclaredEnum E>
EnumRange<E> enumRangeFromThenTo(E a, E b, E e) {
  return EnumRange<E>(enumFromEnum(a), int64_t{enumFromEnum(b)} - enumFromEnum(a), enumFromEnum(e));
}

// The cases from x to the last.
template <DeclaredEnum E>
std::vector<E> enumFrom(E x) {
  return enumRangeFrom(x).toVector();
}

// The cases from x to y inclusive; empty when y comes before x.
template <DeclaredEnum E>
std::vector<E> enumFromTo(E x, E y) {
  return enumRangeFromTo(x, y).toVector();
}

// x, y, 2y-x, ... up to z (ascending when y >= x) or down to z (descending when y < x).
// A step of 0 would never end and is refused as a programming error.
template <DeclaredEnum E>
std::vector<E> enumFromThenTo(E x, E y, E z) {
  const EnumRange<E> r = enumRangeFromThenTo(x, y, z);
  if (r.unbounded()) enum_detail::failZeroStep(EnumTraits<E>::typeName, "enumFromThenTo");
  return r.toVector();
}

// x, y, 2y-x, ... up to the last case (y >= x) or down to the first (y < x).
template <DeclaredEnum E>
std::vector<E> enumFromThen(E x, E y) {
  const EnumRange<E> r = enumRangeFromThen(x, y);
  if (r.unbounded()) enum_detail::failZeroStep(EnumTraits<E>::typeName, "enumFromThenTo");
  return r.toVector();
}

// The case name, e.g. "DTPlain".
template <DeclaredEnum E>
constexpr std::string_view enumName(E e) {
  return EnumTraits<E>::cases[static_cast<std::size_t>(enumFromEnum(e))].name;
}

template <DeclaredEnum E>
constexpr std::string_view enumRawText(E e) {
  static_assert(!EnumTraits<E>::isInt, "integer-valued enumeration has no text raw value");
  return EnumTraits<E>::cases[static_cast<std::size_t>(enumFromEnum(e))].rawText;
}

template <DeclaredEnum E>
constexpr int64_t enumRawInt(E e) {
  static_assert(EnumTraits<E>::isInt, "text-valued enumeration has no integer raw value");
  return EnumTraits<E>::cases[static_cast<std::size_t>(enumFromEnum(e))].rawInt;
}

// The earliest-declared case with that raw value, or the "Invalid string value" failure.
template <DeclaredEnum E>
Result<E> enumFromRawText(std::string_view raw) {
  static_assert(!EnumTraits<E>::isInt, "integer-valued enumeration has no text raw value");
  for (const auto& c : EnumTraits<E>::cases)
    if (c.rawText == raw) return Result<E>::ok(c.value);
  return Result<E>::bad(enum_detail::invalidRawText(EnumTraits<E>::typeName, raw));
}

template <DeclaredEnum E>
Result<E> enumFromRawInt(int64_t raw) {
  static_assert(EnumTraits<E>::isInt, "text-valued enumeration has no integer raw value");
  for (const auto& c : EnumTraits<E>::cases)
    if (c.rawInt == raw) return Result<E>::ok(c.value);
  return Result<E>::bad(enum_detail::invalidRawInt(EnumTraits<E>::typeName, raw));
}

// The text form of a case is its case name, whatever the precedence.
template <class T, class>
struct ShowTraits;
template <DeclaredEnum E>
struct ShowTraits<E, void> {
  static void showsPrec(int, const E& e, std::string& out) { out.append(enumName(e)); }
};

// ---- JSON form ----------------------------------------------------------------------------------
// The JSON value type and the JSON class are only named here; the definitions come with
// Corvel/JSON/Value.hpp and Corvel/JSON/Conv.hpp wherever a value is actually read or written.
class JSValue;
template <class T, class>
struct JSONTraits;

// True for the enumerations given a JSON form with CORVEL_ENUM_JSON.
template <class E>
concept EnumWithJSON = DeclaredEnum<E> && requires(E e) { corvelEnumHasJSON(e); };

namespace enum_detail {
JSValue showRawText(std::string_view raw);
JSValue showRawInt(int64_t raw);
// The raw value of a JSON value; a failure reads "Can't parse value for 'T': " + the reader's text.
Result<std::string> readRawText(std::string_view typeName, const JSValue& v);
Result<int64_t> readRawInt(std::string_view typeName, const JSValue& v);
}  // namespace enum_detail

// In JSON an enumeration is its raw value: a string, or a number for integer-valued ones.
// Reading a raw value that no case has fails with the unprefixed FromRaw text.
template <EnumWithJSON E>
struct JSONTraits<E, void> {
  static auto show(const E& x) {
    if constexpr (EnumTraits<E>::isInt)
      return enum_detail::showRawInt(enumRawInt(x));
    else
      return enum_detail::showRawText(enumRawText(x));
  }
  static Result<E> read(const JSValue& v) {
    if constexpr (EnumTraits<E>::isInt) {
      Result<int64_t> raw = enum_detail::readRawInt(EnumTraits<E>::typeName, v);
      if (raw.isBad()) return Result<E>::bad(raw.error());
      return enumFromRawInt<E>(raw.value());
    } else {
      Result<std::string> raw = enum_detail::readRawText(EnumTraits<E>::typeName, v);
      if (raw.isBad()) return Result<E>::bad(raw.error());
      return enumFromRawText<E>(raw.value());
    }
  }
};

}  // namespace corvel

// ---- declaration macros -------------------------------------------------------------------------

#define CORVEL_ENUM_ENUMERATOR_(name, raw) name,
#define CORVEL_ENUM_TEXT_ENTRY_(name, raw) ::corvel::EnumCase<E>{E::name, #name, raw, 0},
#define CORVEL_ENUM_NAME_ENTRY_(name, ignored) ::corvel::EnumCase<E>{E::name, #name, #name, 0},
#define CORVEL_ENUM_INT_ENTRY_(name, raw) \
  ::corvel::EnumCase<E>{E::name, #name, std::string_view{}, static_cast<int64_t>(raw)},
#define CORVEL_ENUM_INT_CONST_(name, raw) inline constexpr int64_t name = (raw);

#define CORVEL_ENUM_INFO_(T, IS_INT, CASES, ENTRY)                    \
  enum class T : int { CASES(CORVEL_ENUM_ENUMERATOR_) };              \
  CORVEL_ENUM_TABLE_(T, IS_INT, CASES, ENTRY)

#define CORVEL_ENUM_TABLE_(T, IS_INT, CASES, ENTRY)                   \
  struct T##EnumInfo_ {                                               \
    using E = T;                                                      \
    static constexpr std::string_view typeName = #T;                  \
    static constexpr bool isInt = IS_INT;                             \
    static constexpr std::array cases = {CASES(ENTRY)};               \
  };                                                                  \
  T##EnumInfo_ corvelEnumInfo(T);

// A text-valued enumeration T with the conversions tToRaw (std::string) and tFromRaw.
#define CORVEL_DECLARE_ENUM_TEXT(T, t, CASES)                                   \
  CORVEL_ENUM_INFO_(T, false, CASES, CORVEL_ENUM_TEXT_ENTRY_)                   \
  inline std::string t##ToRaw(T x) { return std::string(::corvel::enumRawText(x)); } \
  inline ::corvel::Result<T> t##FromRaw(std::string_view s) { return ::corvel::enumFromRawText<T>(s); }

// The table of a text-valued enum class T declared in a lower layer (which must not need this
// framework), with tToRaw and tFromRaw. CASES lists T's cases in their declared order; the
// registry of declarations checks the order.
#define CORVEL_DECLARE_ENUM_TEXT_TABLE(T, t, CASES)                             \
  CORVEL_ENUM_TABLE_(T, false, CASES, CORVEL_ENUM_TEXT_ENTRY_)                  \
  inline std::string t##ToRaw(T x) { return std::string(::corvel::enumRawText(x)); } \
  inline ::corvel::Result<T> t##FromRaw(std::string_view s) { return ::corvel::enumFromRawText<T>(s); }

// The table of an enum class declared by hand whose only texts are its case names: it gets the
// ordinal operations (enumSucc, enumToEnum, enumFromTo, bounds) and the text form. CASES lists
// (case, ignored) pairs in the declared order, which the registry of declarations checks.
#define CORVEL_DECLARE_ENUM_NAMES_TABLE(T, CASES) CORVEL_ENUM_TABLE_(T, false, CASES, CORVEL_ENUM_NAME_ENTRY_)

// A text-valued enumeration T whose raw values are the case names; the second item of each X entry
// is ignored, so a list of (case, extra) pairs can declare the type of its cases.
#define CORVEL_DECLARE_ENUM_NAMES(T, t, CASES)                                  \
  CORVEL_ENUM_INFO_(T, false, CASES, CORVEL_ENUM_NAME_ENTRY_)                   \
  inline std::string t##ToRaw(T x) { return std::string(::corvel::enumRawText(x)); } \
  inline ::corvel::Result<T> t##FromRaw(std::string_view s) { return ::corvel::enumFromRawText<T>(s); }

// An integer-valued enumeration T with the conversions tToRaw (int64_t) and tFromRaw.
#define CORVEL_DECLARE_ENUM_INT(T, t, CASES)                            \
  CORVEL_ENUM_INFO_(T, true, CASES, CORVEL_ENUM_INT_ENTRY_)             \
  inline int64_t t##ToRaw(T x) { return ::corvel::enumRawInt(x); }     \
  inline ::corvel::Result<T> t##FromRaw(int64_t s) { return ::corvel::enumFromRawInt<T>(s); }

// As CORVEL_DECLARE_ENUM_INT, with integer literals, plus one constant per case holding its value
// (named like the case, without the reserved leading underscore).
#define CORVEL_DECLARE_ENUM_INT_LITERALS(T, t, CASES) \
  CASES(CORVEL_ENUM_INT_CONST_)                       \
  CORVEL_DECLARE_ENUM_INT(T, t, CASES)

// Gives T its JSON form (JSONTraits): the raw value.
#define CORVEL_ENUM_JSON(T) std::true_type corvelEnumHasJSON(T);
