// The platform's wall-clock value: whole seconds since the Unix epoch and the picoseconds added
// to them. Values read from the clock or from JSON keep 0 <= picoseconds < 10^12; others are
// kept as they are.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "Corvel/Show.hpp"

namespace corvel {

struct ClockTime {
  int64_t seconds = 0;
  int64_t picoseconds = 0;
  friend bool operator==(const ClockTime&, const ClockTime&) = default;
  friend auto operator<=>(const ClockTime&, const ClockTime&) = default;  // seconds, then picoseconds
};

// Text form: TOD <seconds> <picoseconds>.
template <>
struct ShowTraits<ClockTime> {
  static void showsPrec(int prec, const ClockTime& t, std::string& out) {
    showCon(prec, out, "TOD", t.seconds, t.picoseconds);
  }
};

}  // namespace corvel
