// Exact integers from and to JSON numbers. A number from outside is measured before anything is
// expanded: a short literal such as 1e10000 or a huge digit string would otherwise turn into
// megabytes of digits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Utils/BigInt.hpp"

namespace corvel {

// Most decimal digits an exact number from outside may take: its significant digits, its whole
// value written out, or either part of its reduced fraction.
inline constexpr std::size_t kMaxExactNumberDigits = 1000;

// True when n stays within kMaxExactNumberDigits in every one of those forms.
bool jsNumberWithinDigitCap(const JSNumber& n);

// The whole number n, when it is one (and within the cap).
std::optional<BigInt> bigIntOfWholeNumber(const JSNumber& n);

// The exact value rounded to the nearest integer, halfway cases to even; a number beyond the cap
// fails with "Number too large".
Result<BigInt> bigIntFromJSNumber(const JSNumber& n);

// The number as a plain decimal integer ("-12", no fraction, no exponent).
JSNumber bigIntToJSNumber(const BigInt& n);

// An exact integer travels as a JSON integer; reading rounds like the other integer readers and
// fails with "Unable to read Integer" on anything but a number.
template <>
struct JSONTraits<BigInt> {
  static JSValue show(const BigInt& n) { return JSValue::number(bigIntToJSNumber(n)); }
  static Result<BigInt> read(const JSValue& v);
};

}  // namespace corvel
