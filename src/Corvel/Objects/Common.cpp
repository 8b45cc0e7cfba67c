/*
 * Builds the shared timestamp field from a reader of its own under a default-constructed time, and
 * throws on repeat counts below 1.
 */
#include "Corvel/Objects/Common.hpp"

namespace corvel {

Field<CalendarTime> calendarTimeField(std::string key) {
  return defaultField(CalendarTime{},
                      customField<CalendarTime>([](const JSObject&, const JSValue& v) { return readJSON<CalendarTime>(v); },
                                                nullptr, {}, simpleField<CalendarTime>(std::move(key))));
}

void checkRepeatCount(int64_t n) {
  if (n < 1) throw ProgrammingError("stimes: positive multiplier expected");
}

}  // namespace corvel
