/*
 * Builds the shared record fields by wrapping a simple field in layers: a custom reader and
 * writer, a default, or a changed name. Tag sets get their JSON and display forms here too.
 * Nothing is cached, so each call makes a new field.
 */
#include "Corvel/JSON/StandardFields.hpp"

namespace corvel {

JSValue JSONTraits<TagSet>::show(const TagSet& t) {
  JSArray a;
  a.reserve(t.unTagSet.size());
  for (const auto& tag : t.unTagSet) a.push_back(JSValue::string(tag));
  return JSValue::array(std::move(a));
}

Result<TagSet> JSONTraits<TagSet>::read(const JSValue& v) {
  if (!v.isArray()) return Bad("readJSON{Set}: unable to parse array value");
  TagSet t;
  for (const auto& e : v.asArray()) {
    // Inserting into the set drops repeats, so ["b", "a", ["a"]] gives the two tags a and b. The
    // first bad element ends the read and its message is passed on.
    auto s = readJSONString(e);
    if (s.isBad()) return Bad(std::move(s).error());
    t.unTagSet.insert(std::move(s).value());
  }
  return Ok(std::move(t));
}

void ShowTraits<TagSet>::showsPrec(int prec, const TagSet& t, std::string& out) {
  RecordShow r(prec, "TagSet", out);
  r.field("unTagSet", t.unTagSet);
  r.done();
}

Field<ClockTime> timeAsDoubleField(std::string key) {
  // The time is wrapped in TimeAsDoubleJSON for both directions, so this field and that type share
  // one JSON form. The writer adds no further members, hence the empty object.
  return customField<ClockTime>(
      [](const JSObject&, const JSValue& v) -> Result<ClockTime> {
        auto r = readJSON<TimeAsDoubleJSON>(v);
        if (r.isBad()) return Bad(std::move(r).error());
        return Ok(r.value().unTimeAsDoubleJSON);
      },
      [](const ClockTime& t) { return std::make_pair(showJSON(TimeAsDoubleJSON{t}), JSObject{}); }, {},
      simpleField<ClockTime>(std::move(key)));
}

Field<ClockTime> timeStampField(std::string key) {
  return defaultField(ClockTime{}, timeAsDoubleField(std::move(key)));
}

std::vector<Field<ClockTime>> timeStampFields() { return {timeStampField("ctime"), timeStampField("mtime")}; }

Field<int64_t> serialField() {
  return renameField("Serial", presentInForthcoming(simpleField<int64_t>("serial_no")));
}
std::vector<Field<int64_t>> serialFields() { return {serialField()}; }

Field<ByteString> uuidField() { return presentInForthcoming(simpleField<ByteString>("uuid")); }
std::vector<Field<ByteString>> uuidFields() { return {uuidField()}; }

Field<TagSet> tagsField() { return defaultField(emptyTagSet(), simpleField<TagSet>("tags")); }
std::vector<Field<TagSet>> tagsFields() { return {tagsField()}; }

}  // namespace corvel
