// What the configuration records share: their creation and modification times, which show as the
// local calendar time, and the combining forms of partial parameter sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/JSON/StandardFields.hpp"
#include "Corvel/THH/Field.hpp"
#include "Corvel/THH/Params.hpp"
#include "Corvel/Utils/ClockTime.hpp"

namespace corvel {

// A clock time held by a configuration record. It is a ClockTime in every respect but its text
// form, which is the local calendar time of its seconds (picoseconds are not shown).
struct CalendarTime : ClockTime {};

template <>
struct ShowTraits<CalendarTime> {
  static void showsPrec(int, const CalendarTime& t, std::string& out) { appendCalendarTime(t.seconds, out); }
};

// The JSON form of TimeAsDoubleJSON.
template <>
struct JSONTraits<CalendarTime> {
  static JSValue show(const CalendarTime& t) { return showJSON(static_cast<const ClockTime&>(t)); }
  static Result<CalendarTime> read(const JSValue& v) {
    auto r = readJSON<ClockTime>(v);
    if (r.isBad()) return Bad(std::move(r).error());
    return Ok(CalendarTime{r.value()});
  }
};

// Uninterpreted JSON values by byte-string key (static states, disk and hypervisor parameters).
using JSONByKey = GenericContainer<ByteString, JSValue>;
using TextList = std::vector<std::string>;

// "ctime" / "mtime": the epoch when absent or null; a failure carries no key ("Unable to read Double").
Field<CalendarTime> calendarTimeField(std::string key);

// Repeating a partial set n times gives the set itself; a count below 1 is a programming error.
void checkRepeatCount(int64_t n);

// Combining a non-empty sequence given as its first set and the sets after it: per parameter the
// value of the last set that has one.
template <DeclaredPartialParams P>
P sconcatParams(const P& first, const std::vector<P>& rest) {
  P out = first;
  for (const P& x : rest) out = combineParams(out, x);
  return out;
}

template <DeclaredPartialParams P>
P stimesParams(int64_t n, const P& x) {
  checkRepeatCount(n);
  return x;
}

}  // namespace corvel

#define CORVEL_CALENDAR_TIMESTAMP_FIELDS(F, X)                                     \
  F(X, Ctime, (::corvel::calendarTimeField("ctime")), ::corvel::CalendarTime)      \
  F(X, Mtime, (::corvel::calendarTimeField("mtime")), ::corvel::CalendarTime)
