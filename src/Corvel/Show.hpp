// Text forms of values, the way the system shows them in messages, debug texts and reports:
// precedence-aware constructor and record syntax, the quoted text form, shortest round-trip
// doubles, and a printf-like formatter.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"

namespace corvel {

// Extension point: specialise with
//   static void showsPrec(int prec, const T& x, std::string& out);
// prec is the precedence of the surrounding context (0..11); 11 means "argument of a constructor".
template <class T, class = void>
struct ShowTraits;

template <class T>
void showsPrec(int prec, const T& x, std::string& out) {
  ShowTraits<T>::showsPrec(prec, x, out);
}

template <class T>
std::string show(const T& x) {
  std::string out;
  showsPrec(0, x, out);
  return out;
}

// The quoted text form of UTF-8 text: "a\"b\n\233\&1\SO\&H\DEL".
std::string showQuoted(std::string_view utf8);
void appendQuoted(std::string& out, std::string_view utf8);

// Shortest round-trip digits: 1.0e-2, 0.1, 100.0, 1.0e7, -0.0, NaN, Infinity, -Infinity.
std::string showDouble(double x);
std::string showInt(int64_t n);
std::string showUInt(uint64_t n);
std::string showInt128(__int128 n);

// The shortest decimal digits of a finite double's magnitude, value = 0.d1d2... * 10^exponent.
// Zero gives the single digit 0 and exponent 0. A digit string exactly halfway to a neighbouring
// double does not count as reading back: 1e23 gives 9999999999999999 and exponent 23.
struct DecimalDigits {
  std::vector<int> digits;
  int exponent = 0;
};
DecimalDigits floatToDigits(double x);
// The same for a single-precision number, against its single-precision neighbours.
DecimalDigits singleToDigits(float x);

// Fixed notation from the shortest digits, rounded half to even on those digits; no decimals
// given means all shortest digits with at least one after the point (1.0, 0.01).
std::string showFFloat(std::optional<int> decimals, double x);
// Scientific notation: d.ddde-2, exponent without plus sign or leading zeros.
std::string showEFloat(std::optional<int> decimals, double x);
// Fixed when 0.1 <= |x| < 10^7 (or zero), scientific otherwise.
std::string showGFloat(std::optional<int> decimals, double x);

// Record syntax: Name {field = value, other = value}, parenthesised when prec >= 11.
class RecordShow {
 public:
  RecordShow(int prec, std::string_view name, std::string& out) : out_(out), paren_(prec >= 11) {
    if (paren_) out_.push_back('(');
    out_.append(name);
  }
  template <class V>
  RecordShow& field(std::string_view fieldName, const V& value) {
    out_.append(first_ ? " {" : ", ");
    first_ = false;
    out_.append(fieldName);
    out_.append(" = ");
    showsPrec(0, value, out_);
    return *this;
  }
  // A field whose value text is produced by the caller.
  RecordShow& rawField(std::string_view fieldName, std::string_view text) {
    out_.append(first_ ? " {" : ", ");
    first_ = false;
    out_.append(fieldName);
    out_.append(" = ");
    out_.append(text);
    return *this;
  }
  void done() {
    if (!first_) out_.push_back('}');
    if (paren_) out_.push_back(')');
  }

 private:
  std::string& out_;
  bool paren_;
  bool first_ = true;
};

// Constructor application: Ctor a1 a2, each argument at precedence 11, parenthesised when
// prec >= 11 and there is at least one argument.
template <class... Args>
void showCon(int prec, std::string& out, std::string_view ctor, const Args&... args) {
  constexpr bool hasArgs = sizeof...(Args) > 0;
  if (hasArgs && prec >= 11) out.push_back('(');
  out.append(ctor);
  ((out.push_back(' '), showsPrec(11, args, out)), ...);
  if (hasArgs && prec >= 11) out.push_back(')');
}

// Shows a range as [a,b,c], each item at precedence 0.
template <class It>
void showList(It begin, It end, std::string& out) {
  out.push_back('[');
  bool first = true;
  for (It it = begin; it != end; ++it) {
    if (!first) out.push_back(',');
    first = false;
    showsPrec(0, *it, out);
  }
  out.push_back(']');
}

// ---- built-in text forms ----

template <>
struct ShowTraits<bool> {
  static void showsPrec(int, bool b, std::string& out) { out.append(b ? "True" : "False"); }
};

template <class T>
struct ShowTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                      !std::is_same_v<T, char>>> {
  static void showsPrec(int prec, T n, std::string& out) {
    bool paren = prec > 6 && n < 0;
    if (paren) out.push_back('(');
    if constexpr (std::is_signed_v<T>)
      out.append(showInt128(static_cast<__int128>(n)));
    else
      out.append(showUInt(static_cast<uint64_t>(n)));
    if (paren) out.push_back(')');
  }
};

template <>
struct ShowTraits<double> {
  static void showsPrec(int prec, double x, std::string& out);
};

template <>
struct ShowTraits<std::string> {
  static void showsPrec(int, const std::string& s, std::string& out) { appendQuoted(out, s); }
};
template <>
struct ShowTraits<std::string_view> {
  static void showsPrec(int, std::string_view s, std::string& out) { appendQuoted(out, s); }
};
template <>
struct ShowTraits<const char*> {
  static void showsPrec(int, const char* s, std::string& out) { appendQuoted(out, s); }
};
template <std::size_t N>
struct ShowTraits<char[N]> {
  static void showsPrec(int, const char (&s)[N], std::string& out) {
    appendQuoted(out, std::string_view(s));
  }
};

template <>
struct ShowTraits<Unit> {
  static void showsPrec(int, Unit, std::string& out) { out.append("()"); }
};

template <class T, class A>
struct ShowTraits<std::vector<T, A>> {
  static void showsPrec(int, const std::vector<T, A>& v, std::string& out) {
    showList(v.begin(), v.end(), out);
  }
};

template <class T>
struct ShowTraits<std::optional<T>> {
  static void showsPrec(int prec, const std::optional<T>& o, std::string& out) {
    if (!o) {
      out.append("Nothing");
      return;
    }
    showCon(prec, out, "Just", *o);
  }
};

template <class A, class B>
struct ShowTraits<std::pair<A, B>> {
  static void showsPrec(int, const std::pair<A, B>& p, std::string& out) {
    out.push_back('(');
    corvel::showsPrec(0, p.first, out);
    out.push_back(',');
    corvel::showsPrec(0, p.second, out);
    out.push_back(')');
  }
};

template <class... Ts>
struct ShowTraits<std::tuple<Ts...>> {
  static void showsPrec(int, const std::tuple<Ts...>& t, std::string& out) {
    out.push_back('(');
    std::apply(
        [&out](const auto&... xs) {
          bool first = true;
          ((out.append(first ? "" : ","), first = false, corvel::showsPrec(0, xs, out)), ...);
        },
        t);
    out.push_back(')');
  }
};

template <class K, class V, class C, class A>
struct ShowTraits<std::map<K, V, C, A>> {
  static void showsPrec(int prec, const std::map<K, V, C, A>& m, std::string& out) {
    if (prec >= 11) out.push_back('(');
    out.append("fromList ");
    out.push_back('[');
    bool first = true;
    for (const auto& kv : m) {
      if (!first) out.push_back(',');
      first = false;
      out.push_back('(');
      corvel::showsPrec(0, kv.first, out);
      out.push_back(',');
      corvel::showsPrec(0, kv.second, out);
      out.push_back(')');
    }
    out.push_back(']');
    if (prec >= 11) out.push_back(')');
  }
};

template <class T, class C, class A>
struct ShowTraits<std::set<T, C, A>> {
  static void showsPrec(int prec, const std::set<T, C, A>& s, std::string& out) {
    if (prec >= 11) out.push_back('(');
    out.append("fromList ");
    showList(s.begin(), s.end(), out);
    if (prec >= 11) out.push_back(')');
  }
};

template <class T>
struct ShowTraits<std::shared_ptr<T>> {
  static void showsPrec(int prec, const std::shared_ptr<T>& p, std::string& out) {
    corvel::showsPrec(prec, *p, out);
  }
};

template <class E, class T>
struct ShowTraits<GenericResult<E, T>> {
  static void showsPrec(int prec, const GenericResult<E, T>& r, std::string& out) {
    if (r.isBad())
      showCon(prec, out, "Bad", r.error());
    else
      showCon(prec, out, "Ok", r.value());
  }
};

template <class L, class R>
struct ShowTraits<Either<L, R>> {
  static void showsPrec(int prec, const Either<L, R>& e, std::string& out) {
    if (e.isLeft())
      showCon(prec, out, "Left", e.leftValue());
    else
      showCon(prec, out, "Right", e.rightValue());
  }
};

template <>
struct ShowTraits<MatchPriority> {
  static void showsPrec(int, MatchPriority p, std::string& out) { out.append(matchPriorityName(p)); }
};

template <>
struct ShowTraits<LookupResult> {
  static void showsPrec(int prec, const LookupResult& r, std::string& out) {
    RecordShow(prec, "LookupResult", out)
        .field("lrMatchPriority", r.lrMatchPriority)
        .field("lrContent", r.lrContent)
        .done();
  }
};

// ---- printf-like formatter ----

// One argument of formatPrintf: an integer, a double, a text or a character.
class PrintfArg {
 public:
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                           !std::is_same_v<T, char>,
                                       int> = 0>
  PrintfArg(T n) : v_(static_cast<__int128>(n)) {}
  PrintfArg(bool) = delete;
  PrintfArg(char c) : v_(static_cast<char32_t>(static_cast<unsigned char>(c))) {}
  PrintfArg(char32_t c) : v_(c) {}
  PrintfArg(double x) : v_(x) {}
  PrintfArg(float x) : v_(static_cast<double>(x)) {}
  PrintfArg(std::string_view s) : v_(s) {}
  PrintfArg(const std::string& s) : v_(std::string_view(s)) {}
  PrintfArg(const char* s) : v_(std::string_view(s)) {}

  const std::variant<__int128, double, std::string_view, char32_t>& value() const { return v_; }

 private:
  std::variant<__int128, double, std::string_view, char32_t> v_;
};

// The conversions %d %i %u %x %X %o %s %c %f %e %g %v %% with the flags "-", "+", " ", "0",
// widths and precisions (also "*"). Widths count characters, not bytes; texts are never cut
// to the width. A malformed format or a wrong argument is a programming error.
std::string formatPrintfArgs(std::string_view fmt, const std::vector<PrintfArg>& args);

template <class... Args>
std::string formatPrintf(std::string_view fmt, const Args&... args) {
  return formatPrintfArgs(fmt, std::vector<PrintfArg>{PrintfArg(args)...});
}

// ---- calendar time ----

// Whole seconds since the epoch as the local calendar time, "Thu Dec 17 10:57:00 UTC 2026"
// (strftime's "%a %b %e %H:%M:%S %Z %Y"); never parenthesised. Seconds the platform cannot
// convert show in decimal.
void appendCalendarTime(int64_t seconds, std::string& out);

}  // namespace corvel
