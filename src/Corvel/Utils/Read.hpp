// The standard reader of the text forms of numbers and booleans: skips leading white space,
// accepts an optional minus sign and parentheses, decimal, 0x hexadecimal and 0o octal
// integers, decimal fractions and exponents for doubles, NaN and Infinity, True and False.
// A reading yields the value and the rest of the text after it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace corvel {

template <class T>
struct Reading {
  T value;
  std::string_view rest;
};

// An integer reading; values beyond the 64-bit range are reported as out of range rather than
// wrapped (magnitudes are saturated well above that range).
struct IntegerReading {
  __int128 value;
  bool outOfRange;
  std::string_view rest;
};
std::optional<IntegerReading> readIntegerPrefix(std::string_view text);
std::optional<Reading<double>> readDoublePrefix(std::string_view text);
std::optional<Reading<bool>> readBoolPrefix(std::string_view text);

// Specialise for further types: static std::optional<Reading<T>> reads(std::string_view).
template <class T, class = void>
struct ReadTraits;

template <class T>
struct ReadTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::optional<Reading<T>> reads(std::string_view text) {
    auto r = readIntegerPrefix(text);
    if (!r || r->outOfRange) return std::nullopt;
    if (r->value < static_cast<__int128>(std::numeric_limits<T>::min()) ||
        r->value > static_cast<__int128>(std::numeric_limits<T>::max()))
      return std::nullopt;
    return Reading<T>{static_cast<T>(r->value), r->rest};
  }
};

template <>
struct ReadTraits<double> {
  static std::optional<Reading<double>> reads(std::string_view text) { return readDoublePrefix(text); }
};

template <>
struct ReadTraits<bool> {
  static std::optional<Reading<bool>> reads(std::string_view text) { return readBoolPrefix(text); }
};

}  // namespace corvel
