/*
 * Reads the wall clock as seconds plus picoseconds and converts between that pair, microseconds
 * and differences. Sums and products are formed in 128 bits and cut to 64 only at the end, so
 * intermediate steps cannot overflow.
 */
#include "Corvel/Utils/Time.hpp"

#include <sys/time.h>

#include <cerrno>
#include <system_error>

namespace corvel {

namespace {
// Exact arithmetic in 128 bits; results outside 64 bits keep their low bits.
int64_t narrow(__int128 v) { return static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(v))); }

// C++ division truncates toward zero, so an inexact quotient of operands with opposite signs is
// lowered by one: -1 / 1000000 gives 0, then -1. The divisor must not be 0.
__int128 floorDiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace

ClockTime getClockTime() {
  timeval tv{};
  if (gettimeofday(&tv, nullptr) != 0) throw std::system_error(errno, std::generic_category(), "gettimeofday");
  return ClockTime{static_cast<int64_t>(tv.tv_sec), static_cast<int64_t>(tv.tv_usec) * kPicosecondsPerMicrosecond};
}

int64_t getCurrentTime() { return getClockTime().seconds; }

int64_t getCurrentTimeUSec() { return clockTimeToUSec(getClockTime()); }

std::string clockTimeToString(const ClockTime& t) { return showInt(t.seconds); }

std::time_t clockTimeToCTime(const ClockTime& t) { return static_cast<std::time_t>(t.seconds); }

ClockTime cTimeToClockTime(std::time_t t) { return ClockTime{static_cast<int64_t>(t), 0}; }

TimeDiff diffClockTimes(const ClockTime& t1, const ClockTime& t2) {
  // Widening the first operand makes the whole subtraction 128-bit. A picosecond difference may be
  // negative; addToClockTime accepts that.
  return TimeDiff{narrow(static_cast<__int128>(t1.seconds) - t2.seconds),
                  narrow(static_cast<__int128>(t1.picoseconds) - t2.picoseconds)};
}

ClockTime addToClockTime(const TimeDiff& d, const ClockTime& t) {
  __int128 total = static_cast<__int128>(t.picoseconds) + d.tdPicosec;
  // Flooring keeps the remainder non-negative. Adding -1 picosecond to 5 s gives total = -1, q =
  // -1 and r = 10^12 - 1, so the result is 4 s and 999999999999 ps.
  __int128 q = floorDiv(total, kPicosecondsPerSecond);
  __int128 r = total - q * kPicosecondsPerSecond;
  return ClockTime{narrow(static_cast<__int128>(t.seconds) + d.tdSec + q), narrow(r)};
}

int64_t clockTimeToUSec(const ClockTime& t) {
  return narrow(static_cast<__int128>(t.seconds) * kMicrosecondsPerSecond +
                floorDiv(t.picoseconds, kPicosecondsPerMicrosecond));
}

}  // namespace corvel
