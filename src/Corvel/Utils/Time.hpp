// Wall-clock reading and exact conversions between clock times, seconds, microseconds and time
// differences.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "Corvel/Show.hpp"
#include "Corvel/Utils/ClockTime.hpp"

namespace corvel {

inline constexpr int64_t kPicosecondsPerSecond = 1000000000000;
inline constexpr int64_t kPicosecondsPerMicrosecond = 1000000;
inline constexpr int64_t kMicrosecondsPerSecond = 1000000;

// A difference of clock times; the picoseconds are not normalised.
struct TimeDiff {
  int64_t tdSec = 0;
  int64_t tdPicosec = 0;
  friend bool operator==(const TimeDiff&, const TimeDiff&) = default;
};

inline constexpr TimeDiff noTimeDiff{0, 0};

// The clock, microsecond resolution.
ClockTime getClockTime();
// Whole seconds since the epoch.
int64_t getCurrentTime();
// Whole microseconds since the epoch.
int64_t getCurrentTimeUSec();

std::string clockTimeToString(const ClockTime& t);
// The seconds as time_t (the picoseconds dropped).
std::time_t clockTimeToCTime(const ClockTime& t);
ClockTime cTimeToClockTime(std::time_t t);
// Field-by-field difference t1 - t2.
TimeDiff diffClockTimes(const ClockTime& t1, const ClockTime& t2);
// t + d, normalised: picoseconds in [0, 10^12).
ClockTime addToClockTime(const TimeDiff& d, const ClockTime& t);
// seconds * 10^6 + floor(picoseconds / 10^6).
int64_t clockTimeToUSec(const ClockTime& t);

template <>
struct ShowTraits<TimeDiff> {
  static void showsPrec(int prec, const TimeDiff& d, std::string& out) {
    RecordShow(prec, "TimeDiff", out).field("tdSec", d.tdSec).field("tdPicosec", d.tdPicosec).done();
  }
};

}  // namespace corvel
