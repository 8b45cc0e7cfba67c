#include <gtest/gtest.h>

#include "Corvel/JSON/StandardFields.hpp"
#include "Corvel/THH/Record.hpp"

namespace corvel::fieldtest {

// A configuration-like record carrying every standard field and the builders' kinds.
#define CORVEL_FT_OBJ_FIELDS(F, X)                                                   \
  F(X, Name, (simpleField<std::string>("name")), std::string)                        \
  CORVEL_TIMESTAMP_FIELDS(F, X)                                                      \
  CORVEL_UUID_FIELDS(F, X)                                                           \
  CORVEL_SERIAL_FIELDS(F, X)                                                         \
  CORVEL_TAGS_FIELDS(F, X)
CORVEL_DECLARE_RECORD(Obj, obj, CORVEL_FT_OBJ_FIELDS)
CORVEL_DEFINE_RECORD(Obj, obj, CORVEL_FT_OBJ_FIELDS)

#define CORVEL_FT_JOB_FIELDS(F, X)                                                   \
  F(X, ProcessId, (optionalField(processIdField("process_id"))), std::optional<pid_t>) \
  F(X, Mode, (optionalField(fileModeAsIntField("mode"))), std::optional<mode_t>)     \
  F(X, Atime, (optionalField(timeAsDoubleField("atime"))), std::optional<ClockTime>)
CORVEL_DECLARE_RECORD(Job, job, CORVEL_FT_JOB_FIELDS)
CORVEL_DEFINE_RECORD(Job, job, CORVEL_FT_JOB_FIELDS)

}  // namespace corvel::fieldtest

using namespace corvel;
using namespace corvel::fieldtest;

namespace {

JSValue fieldJs(std::string_view text) {
  auto r = parseJSON(text);
  EXPECT_TRUE(r.isOk()) << text;
  return r.isOk() ? r.value() : JSValue();
}

// Reads {"name":"n","uuid":"u","serial_no":1, <extra>}.
Result<Obj> readObj(const std::string& extra) {
  return readJSON<Obj>(fieldJs(R"({"name":"n","uuid":"u","serial_no":1)" + extra + "}"));
}

}  // namespace

TEST(StandardFields, DefaultsAndWriting) {
  auto r = readObj("");
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(r.value().objCtime, ClockTime{});
  EXPECT_EQ(r.value().objTags, emptyTagSet());
  EXPECT_EQ(encodeJSON(showJSON(r.value())),
            R"({"name":"n","ctime":0,"mtime":0,"uuid":"u","serial_no":1,"tags":[]})");
  EXPECT_EQ(readObj(R"(,"ctime":null,"tags":null)").value(), r.value());
  auto tagged = readObj(R"(,"tags":["b","A","a","b"],"mtime":1.5)");
  ASSERT_TRUE(tagged.isOk());
  EXPECT_EQ(encodeJSON(showJSON(tagged.value().objTags)), R"(["A","a","b"])");
  EXPECT_EQ((tagged.value().objMtime), (ClockTime{1, 500000000000}));
  EXPECT_EQ(show(tagged.value().objTags), R"(TagSet {unTagSet = fromList ["A","a","b"]})");
}

TEST(StandardFields, ReadFailures) {
  struct Case {
    const char* extra;
    const char* error;
  } cases[] = {
      {R"(,"ctime":"12")", "Unable to read Double"},
      {R"(,"tags":"a")", "Can't parse value for 'tags': readJSON{Set}: unable to parse array value"},
      {R"(,"tags":["a",1])", "Can't parse value for 'tags': Unable to read String"},
      {R"(,"tags":[["xy"]])", "Can't parse value for 'tags': Unable to read Char"},
  };
  for (const auto& c : cases) EXPECT_EQ(readObj(c.extra).error(), c.error) << c.extra;
  EXPECT_EQ(readObj(R"(,"tags":[["x","y"]])").value().objTags.unTagSet, (std::set<std::string>{"xy"}));

  EXPECT_EQ(readJSON<Obj>(fieldJs(R"({"name":"n","uuid":"u","serial_no":"1"})")).error(),
            "Can't parse value for 'serial_no': Unable to read Int");
  EXPECT_EQ(readJSON<Obj>(fieldJs(R"({"name":"n","uuid":"u","serial_no":null})")).error(),
            "Can't parse value for 'serial_no': Unable to read Int");
  EXPECT_EQ(readJSON<Obj>(fieldJs(R"({"name":"n","uuid":"u"})")).error(),
            R"(key 'serial_no' not found, object contains only ["name","uuid"])");
  EXPECT_EQ(readJSON<Obj>(fieldJs(R"({"name":"n","uuid":1,"serial_no":1})")).error(),
            "Can't parse value for 'uuid': readJSON{ByteString}: unable to parse string value");
}

TEST(StandardFields, SerialAndUuid) {
  struct Case {
    const char* serial;
    int64_t value;
  } cases[] = {{"2.5", 2}, {"3.5", 4}, {"7", 7}};
  for (const auto& c : cases) {
    auto r = readJSON<Obj>(fieldJs(std::string(R"({"name":"n","uuid":"u","serial_no":)") + c.serial + "}"));
    ASSERT_TRUE(r.isOk()) << c.serial;
    EXPECT_EQ(r.value().objSerial, c.value) << c.serial;
  }
  // Latin-1 characters are bytes; anything above U+00FF is no byte at all.
  auto latin = readJSON<Obj>(fieldJs(R"({"name":"n","uuid":"a\u00e9","serial_no":1})"));
  ASSERT_TRUE(latin.isOk());
  EXPECT_EQ(latin.value().objUuid.bytes, "a\xe9");
  EXPECT_NE(encodeJSON(showJSON(latin.value())).find("\"uuid\":\"a\xc3\xa9\""), std::string::npos);
  EXPECT_EQ(readJSON<Obj>(fieldJs(R"({"name":"n","uuid":"\u0141","serial_no":1})")).error(),
            "Can't parse value for 'uuid': readJSON{ByteString}: unable to parse string value");
}

TEST(StandardFields, IntegralFieldsAreRangeChecked) {
  struct Case {
    const char* json;
    bool ok;
    std::optional<pid_t> pid;
    std::optional<mode_t> mode;
  } cases[] = {
      {R"({"process_id":12.5})", true, 12, std::nullopt},
      {R"({"process_id":-7})", true, -7, std::nullopt},
      {R"({"process_id":null,"mode":4294967295})", true, std::nullopt, 4294967295u},
      {R"({"process_id":4294967295})", false, {}, {}},
      {R"({"process_id":4294967297})", false, {}, {}},
      {R"({"process_id":2147483648})", false, {}, {}},
      {R"({"mode":-1})", false, {}, {}},
      {R"({"process_id":"1"})", false, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = readJSON<Job>(fieldJs(c.json));
    ASSERT_EQ(r.isOk(), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(r.value().jobProcessId, c.pid) << c.json;
      EXPECT_EQ(r.value().jobMode, c.mode) << c.json;
    } else {
      EXPECT_EQ(r.error(), "Unable to read Integer") << c.json;
    }
  }
  Job j{std::nullopt, 4294967295u, std::nullopt};
  EXPECT_EQ(encodeJSON(showJSON(j)), R"({"mode":4294967295})");
}

TEST(StandardFields, NumericalFields) {
  NumericalParser<int64_t> mebibytes = [](std::string_view s) -> Result<int64_t> {
    if (s == "1024") return Ok(int64_t{1024});
    if (s == "2g") return Ok(int64_t{2048});
    return Bad("Can't parse string '" + std::string(s) + "'");
  };
  Field<int64_t> f = specialNumericalField(mebibytes, simpleField<int64_t>("minmem"));
  struct Case {
    const char* json;
    const char* result;
  } cases[] = {
      {"1024", "1024"},
      {R"("1024")", "1024"},
      {R"("2g")", "2048"},
      {"1.5", "2"},
      {"true", "A numerical field has to be a number or a string."},
      {"[]", "A numerical field has to be a number or a string."},
      {"null", "A numerical field has to be a number or a string."},
      {R"("lots")", "Can't parse string 'lots'"},
  };
  for (const auto& c : cases) {
    auto r = f.fieldRead(JSObject{}, fieldJs(c.json));
    EXPECT_EQ(r.isOk() ? encodeJSON(JSValue::integer(r.value())) : r.error(), c.result) << c.json;
  }
}
