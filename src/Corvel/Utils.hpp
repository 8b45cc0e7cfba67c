// Small utilities shared by every subsystem: ending a run, warnings, natural sort, table
// formatting, text, number and list helpers, size units, splitting and wrapping of text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Logging.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/IoError.hpp"
#include "Corvel/Utils/Read.hpp"

namespace corvel {

// ---- ending a run ----

// The request to end the run with an exit status. Thrown by exitErr and its kin so that
// destructors run on the way out; caught only in main.
class ExitRequest : public std::exception {
 public:
  explicit ExitRequest(int status) : status_(status) {}
  int status() const { return status_; }
  const char* what() const noexcept override { return "exit requested"; }

 private:
  int status_;
};

// Ends the run with the given status, writing nothing.
[[noreturn]] void exitWith(int status);
// Writes "Error: " and the message to standard error and ends the run with status 1.
[[noreturn]] void exitErr(const std::string& message);
void exitWhen(bool condition, const std::string& message);
void exitUnless(bool condition, const std::string& message);
// Writes "Warning: " and the message to standard error.
void warn(const std::string& message);

// The value of an Ok result; for Bad ends the run with "Error: " prefix ": " message.
template <class T>
T exitIfBad(const std::string& prefix, Result<T> r) {
  if (r.isBad()) exitErr(prefix + ": " + r.error());
  return std::move(r).value();
}

// The first element; the empty list ends the run with the message.
template <class T>
T exitIfEmpty(const std::string& message, const std::vector<T>& xs) {
  if (xs.empty()) exitErr(message);
  return xs.front();
}

// Runs the action and converts its value; an input/output error is logged at error priority as
// "<description>: <error text>" and yields Bad with that text. Other exceptions pass through.
template <class F, class Conv>
auto tryAndLogIOError(F&& action, const std::string& description, Conv&& convert)
    -> std::invoke_result_t<Conv, std::invoke_result_t<F>> {
  using R = std::invoke_result_t<Conv, std::invoke_result_t<F>>;
  std::optional<std::string> failure;
  try {
    auto value = std::forward<F>(action)();
    return std::forward<Conv>(convert)(std::move(value));
  } catch (const IOError& e) {
    failure = description + ": " + e.text();
  } catch (const std::system_error& e) {
    failure = description + ": " + *ioErrorText(e);
  }
  logError(*failure);
  return R::bad(*failure);
}

// The value of Ok; for Bad logs "<description>: <message>" at warning priority and yields the
// default.
template <class T>
T logWarningIfBad(const std::string& description, T def, const Result<T>& r) {
  if (r.isOk()) return r.value();
  logWarning(description + ": " + r.error());
  return def;
}

// ---- natural sort ----

// A chunk of a natural sort key: a run of digits (compared by value) or of other characters.
struct NaturalChunk {
  bool isNumber;
  std::string text;  // for numbers: the digits without leading zeros ("" for zero)

  friend bool operator==(const NaturalChunk&, const NaturalChunk&) = default;
};
using NaturalKey = std::vector<NaturalChunk>;

NaturalKey extractKey(std::string_view text);
// -1, 0 or 1.
int compareNaturalKeys(const NaturalKey& a, const NaturalKey& b);

// Sorts texts so that embedded numbers compare by value (a2 before a10); stable.
std::vector<std::string> niceSort(std::vector<std::string> xs);

// Sorts values by the natural order of a text key, computed once per value; stable.
template <class T, class KeyFn>
std::vector<T> niceSortKey(KeyFn&& key, const std::vector<T>& xs) {
  std::vector<std::pair<NaturalKey, std::size_t>> keyed;
  keyed.reserve(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) keyed.emplace_back(extractKey(key(xs[i])), i);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return compareNaturalKeys(a.first, b.first) < 0; });
  std::vector<T> out;
  out.reserve(xs.size());
  for (const auto& k : keyed) out.push_back(xs[k.second]);
  return out;
}

// ---- tables ----

// Pads every cell to its column's width: numeric columns right-aligned, others left-aligned.
// Columns without a flag are dropped; ragged rows keep their cells by column.
std::vector<std::vector<std::string>> formatTable(const std::vector<std::vector<std::string>>& rows,
                                                  const std::vector<bool>& numeric);
// The header and rows as lines: prefix, a space, the cells joined with spaces, a line feed.
std::string printTable(const std::string& prefix, const std::vector<std::string>& header,
                       const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& numeric);

// ---- small text, number and list functions ----

std::string commaJoin(const std::vector<std::string>& xs);
// The singular text when n is exactly 1, the plural text otherwise.
std::string plural(int64_t n, const std::string& singular, const std::string& pluralText);
std::string rStripSpace(std::string_view s);
std::string trim(std::string_view s);

// The cores this process may run on (its affinity mask, within its control groups' CPU quota), at
// least 1: more worker threads than these only take turns on them.
unsigned usableCores();

template <class T>
T defaultHead(T def, const std::vector<T>& xs) {
  return xs.empty() ? def : xs.front();
}

template <class T, class F>
T applyIf(bool condition, F&& f, T x) {
  return condition ? std::forward<F>(f)(std::move(x)) : x;
}

template <class T>
T ifThenElse(bool condition, T a, T b) {
  return condition ? a : b;
}

// Reads a value from text: "<name>: cannot parse string '<text>'" when nothing can be read,
// "<name>: leftover characters when parsing '<text>': '<rest>'" when text follows the value.
template <class T>
Result<T> tryRead(const std::string& name, std::string_view text) {
  auto r = ReadTraits<T>::reads(text);
  if (!r) return Bad(name + ": cannot parse string '" + std::string(text) + "'");
  if (!r->rest.empty())
    return Bad(name + ": leftover characters when parsing '" + std::string(text) + "': '" +
               std::string(r->rest) + "'");
  return Ok(r->value);
}

// The value when the whole text reads as exactly one value.
template <class T>
std::optional<T> readMaybe(std::string_view text) {
  auto r = ReadTraits<T>::reads(text);
  if (!r || !r->rest.empty()) return std::nullopt;
  return r->value;
}

// 1st, 2nd, 3rd, 4th, 11th, 111st, -1th.
std::string formatOrdinal(int64_t n);
// True for the lower-case form 01234567-89ab-cdef-0123-456789abcdef.
bool isUUID(std::string_view text);

// The list without duplicates, first occurrences in input order.
template <class T>
std::vector<T> ordNub(const std::vector<T>& xs) {
  std::set<T> seen;
  std::vector<T> out;
  for (const auto& x : xs)
    if (seen.insert(x).second) out.push_back(x);
  return out;
}

// (count, value) per distinct value, in ascending order of the values.
template <class T>
std::vector<std::pair<int64_t, T>> frequency(const std::vector<T>& xs) {
  std::vector<T> sorted = xs;
  std::stable_sort(sorted.begin(), sorted.end());
  std::vector<std::pair<int64_t, T>> out;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j < sorted.size() && !(sorted[i] < sorted[j]) && !(sorted[j] < sorted[i])) ++j;
    out.emplace_back(static_cast<int64_t>(j - i), sorted[i]);
    i = j;
  }
  return out;
}

// Population standard deviation; NaN for an empty list.
double stdDev(const std::vector<double>& xs);

// Diagnostic traces on standard error.
template <class T>
const T& debug(const T& x) {
  std::cerr << show(x) << '\n';
  return x;
}
template <class F, class T>
const T& debugFn(F&& f, const T& x) {
  std::cerr << show(std::forward<F>(f)(x)) << '\n';
  return x;
}
template <class A, class B>
const B& debugXy(const A& a, const B& b) {
  std::cerr << show(a) << '\n';
  return b;
}

// ---- size units ----

// A size with an optional unit in mebibytes: m/MiB, g/GiB, t/TiB powers of two; M/MB, G/GB,
// T/TB powers of ten (exact fractions, truncated towards zero).
Result<int64_t> parseUnit(std::string_view text);
// The same with the decimal unit names meaning powers of two.
Result<int64_t> parseUnitAssumeBinary(std::string_view text);
Result<int64_t> parseUnitEx(bool assumeBinary, std::string_view text);

// ---- splitting, prefixes, quoting and wrapping ----

// The fields between separators; n separators in a non-empty text give n + 1 fields, an empty
// text gives none.
std::vector<std::string> sepSplit(char sep, std::string_view text);
// sepSplit into `out`, whose strings are written over: splitting line after line into one list
// allocates only for fields longer than any before them.
void sepSplitInto(char sep, std::string_view text, std::vector<std::string>& out);
// The text after the prefix; also the empty text when the text is the prefix less its last
// character.
std::optional<std::string> chompPrefix(std::string_view prefix, std::string_view text);
// The text in single quotes unless it holds only letters, digits and points.
std::string ensureQuoted(std::string_view text);
// The text in single quotes for a POSIX shell, each single quote inside written as '\''.
std::string shellSingleQuoted(std::string_view text);
// Lines of at most width characters (a width below 1 counts as 1); over-long words are cut.
std::vector<std::string> wrap(int width, std::string_view text);

// ---- mixed results and list searches ----

// The left values, the right values and the trail (false for left), each in reverse order.
template <class L, class R>
std::tuple<std::vector<L>, std::vector<R>, std::vector<bool>> splitEithers(const std::vector<Either<L, R>>& xs) {
  std::vector<L> ls;
  std::vector<R> rs;
  std::vector<bool> trail;
  for (const auto& x : xs) {
    if (x.isLeft()) {
      ls.push_back(x.leftValue());
      trail.push_back(false);
    } else {
      rs.push_back(x.rightValue());
      trail.push_back(true);
    }
  }
  std::reverse(ls.begin(), ls.end());
  std::reverse(rs.begin(), rs.end());
  std::reverse(trail.begin(), trail.end());
  return {std::move(ls), std::move(rs), std::move(trail)};
}

// Puts split (and possibly transformed) lists back together in the original order.
template <class L, class R>
Result<std::vector<Either<L, R>>> recombineEithers(const std::vector<L>& ls, const std::vector<R>& rs,
                                                   const std::vector<bool>& trail) {
  using E = Either<L, R>;
  std::vector<E> out;
  std::size_t li = 0;
  std::size_t ri = 0;
  auto remaining = [](const auto& v, std::size_t from) {
    using V = typename std::decay_t<decltype(v)>::value_type;
    return std::vector<V>(v.begin() + static_cast<std::ptrdiff_t>(from), v.end());
  };
  for (bool t : trail) {
    if (!t && li < ls.size()) {
      out.push_back(E::left(ls[li++]));
    } else if (t && ri < rs.size()) {
      out.push_back(E::right(rs[ri++]));
    } else {
      return Bad("Inconsistent trail log: l=" + show(remaining(ls, li)) + ", r=" + show(remaining(rs, ri)) +
                 ",t=" + show(t));
    }
  }
  if (li < ls.size() || ri < rs.size())
    return Bad("Inconsistent results after recombination, l'=" + show(remaining(ls, li)) +
               ", r'=" + show(remaining(rs, ri)));
  std::reverse(out.begin(), out.end());
  return Ok(std::move(out));
}

// The value every element shares; the message when the list is empty or two elements differ.
template <class T>
Result<T> monadicThe(const std::string& message, const std::vector<T>& xs) {
  if (xs.empty()) return Bad(message);
  for (std::size_t i = 1; i < xs.size(); ++i)
    if (!(xs.front() == xs[i])) return Bad(message);
  return Ok(xs.front());
}

// The first value at or after x that is not in the set. For integers at the top of their
// range, where no successor exists, this is a programming error.
template <class T>
T findFirst(T x, const std::set<T>& s) {
  if (!s.count(x)) return x;
  auto it = s.upper_bound(x);
  T cur = x;
  while (true) {
    if constexpr (std::is_integral_v<T>) {
      if (cur == std::numeric_limits<T>::max()) throw ProgrammingError("findFirst: no value after the set");
    }
    T succ = cur + 1;
    if (it == s.end() || succ < *it) return succ;
    cur = succ;
    ++it;
  }
}

}  // namespace corvel
