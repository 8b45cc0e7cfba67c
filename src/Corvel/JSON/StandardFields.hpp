// The fields many records share (time stamps, serial number, UUID, tags), the builders of time,
// integral and numerical fields, and the tag set.
//
// In a record table (THH/Record.hpp) the standard groups are appended as
//   CORVEL_TIMESTAMP_FIELDS(F, X) CORVEL_UUID_FIELDS(F, X) CORVEL_SERIAL_FIELDS(F, X) CORVEL_TAGS_FIELDS(F, X)
// giving the members <prefix>Ctime, <prefix>Mtime, <prefix>Uuid, <prefix>Serial and <prefix>Tags.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/THH/Field.hpp"
#include "Corvel/Utils/ClockTime.hpp"

namespace corvel {

// ---- tag sets --------------------------------------------------------------------------------

// The tags of an object, each once, in ascending code-point order.
struct TagSet {
  std::set<std::string> unTagSet;
  friend bool operator==(const TagSet&, const TagSet&) = default;
};

inline TagSet emptyTagSet() { return {}; }

// An array of strings in ascending order. Reading takes strings, or arrays of one-character
// strings, and keeps each text once.
template <>
struct JSONTraits<TagSet> {
  static JSValue show(const TagSet& t);
  static Result<TagSet> read(const JSValue& v);
};

template <>
struct ShowTraits<TagSet> {
  static void showsPrec(int prec, const TagSet& t, std::string& out);
};

// ---- field builders --------------------------------------------------------------------------

// A clock time travelling as a number of seconds; the reader's failure is passed on without the key.
Field<ClockTime> timeAsDoubleField(std::string key);

// A fixed-width integer travelling as a JSON integer. A value outside the type's range is refused
// rather than narrowed.
template <class I>
Result<I> readIntegralJSON(const JSValue& v) {
  static const char* const kFail = "Unable to read Integer";
  if (!v.isNumber()) return Bad(kFail);
  auto r = v.asNumber().toIntegerHalfEven(static_cast<int64_t>(std::numeric_limits<I>::min()),
                                          static_cast<int64_t>(std::numeric_limits<I>::max()), kFail);
  if (r.isBad()) return Bad(std::move(r).error());
  return Ok(static_cast<I>(r.value()));
}

template <class I>
Field<I> integralField(std::string key) {
  static_assert(sizeof(I) < sizeof(int64_t) || std::is_signed_v<I>, "the value must fit 64 signed bits");
  return customField<I>([](const JSObject&, const JSValue& v) { return readIntegralJSON<I>(v); },
                        [](const I& x) { return std::make_pair(JSValue::integer(static_cast<int64_t>(x)), JSObject{}); },
                        {}, simpleField<I>(std::move(key)));
}

inline Field<pid_t> processIdField(std::string key) { return integralField<pid_t>(std::move(key)); }
inline Field<mode_t> fileModeAsIntField(std::string key) { return integralField<mode_t>(std::move(key)); }

// A number, or a text for the parser (a size with a unit, say).
template <class T>
using NumericalParser = std::function<Result<T>(std::string_view)>;

template <class T>
Result<T> numericalReadFn(const NumericalParser<T>& parser, const JSObject&, const JSValue& v) {
  if (v.isNumber()) return readJSON<T>(v);
  if (v.isString()) return parser(v.asString());
  return Bad("A numerical field has to be a number or a string.");
}

// The field with only its reader replaced by numericalReadFn.
template <class T>
Field<T> specialNumericalField(NumericalParser<T> parser, Field<T> f) {
  f.fieldRead = [parser = std::move(parser)](const JSObject& o, const JSValue& v) {
    return numericalReadFn<T>(parser, o, v);
  };
  f.fieldHasCustomReader = true;
  return f;
}

// ---- standard groups -------------------------------------------------------------------------

// "ctime" / "mtime": clock times defaulting to 0 when absent or null.
Field<ClockTime> timeStampField(std::string key);
std::vector<Field<ClockTime>> timeStampFields();
// "serial_no": a mandatory integer; its accessor part is Serial.
Field<int64_t> serialField();
std::vector<Field<int64_t>> serialFields();
// "uuid": a mandatory byte string.
Field<ByteString> uuidField();
std::vector<Field<ByteString>> uuidFields();
// "tags": a tag set defaulting to the empty set.
Field<TagSet> tagsField();
std::vector<Field<TagSet>> tagsFields();

}  // namespace corvel

#define CORVEL_TIMESTAMP_FIELDS(F, X)                                          \
  F(X, Ctime, (::corvel::timeStampField("ctime")), ::corvel::ClockTime)        \
  F(X, Mtime, (::corvel::timeStampField("mtime")), ::corvel::ClockTime)
#define CORVEL_SERIAL_FIELDS(F, X) F(X, Serial, (::corvel::serialField()), int64_t)
#define CORVEL_UUID_FIELDS(F, X) F(X, Uuid, (::corvel::uuidField()), ::corvel::ByteString)
#define CORVEL_TAGS_FIELDS(F, X) F(X, Tags, (::corvel::tagsField()), ::corvel::TagSet)
