#include <gtest/gtest.h>

#include "Corvel/JSON.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/THH/Record.hpp"

namespace corvel::rectest {

// A small instance specification, as the planning model declares it.
#define SPEC_FIELDS(F, X)                                                                       \
  F(X, MemorySize, (simpleField<int64_t>("memory-size")), int64_t)                              \
  F(X, CpuCount, (defaultField(1, simpleField<int64_t>("cpu-count"))), int64_t)                 \
  F(X, DiskSize, (notSerializeDefaultField(0, simpleField<int64_t>("disk-size"))), int64_t)     \
  F(X, Name, (optionalField(simpleField<std::string>("name"))), std::optional<std::string>)     \
  F(X, Comment, (optionalNullSerField(simpleField<std::string>("comment"))), std::optional<std::string>)
CORVEL_DECLARE_RECORD(Spec, spec, SPEC_FIELDS)
CORVEL_DEFINE_RECORD(Spec, spec, SPEC_FIELDS)

#define EMPTY_FIELDS(F, X)
CORVEL_DECLARE_RECORD(Nothing, nothing, EMPTY_FIELDS)
CORVEL_DEFINE_RECORD(Nothing, nothing, EMPTY_FIELDS)

// A custom writer with two extra keys between "p" and "q", and a catch-all field.
Result<int64_t> readPair(const JSObject& obj, const JSValue& v) {
  auto a = readJSON<int64_t>(v);
  if (a.isBad()) return a;
  for (const auto& [k, x] : obj)
    if (k == "x") return readJSON<int64_t>(x).map([&](int64_t b) { return a.value() * 100 + b; });
  return Bad("no x");
}
std::pair<JSValue, JSObject> writePair(const int64_t& n) {
  return {JSValue::integer(n / 100), JSObject{{"x", JSValue::integer(n % 100)}, {"y", JSValue::boolean(true)}}};
}
#define REST_FIELDS(F, X)                                                                        \
  F(X, P, (simpleField<std::string>("p")), std::string)                                          \
  F(X, K, (customField<int64_t>(readPair, writePair, {"x", "y"}, simpleField<int64_t>("k"))), int64_t) \
  F(X, Q, (optionalField(simpleField<bool>("q"))), std::optional<bool>)                          \
  F(X, Rest, (andRestArguments("rest")), RestArguments)
CORVEL_DECLARE_RECORD(WithRest, wr, REST_FIELDS)
CORVEL_DEFINE_RECORD(WithRest, wr, REST_FIELDS)

JSValue parse(const char* text) {
  auto r = parseJSON(text);
  EXPECT_TRUE(r.isOk()) << text;
  return r.isOk() ? r.value() : JSValue();
}

TEST(Record, WritesKeysInDeclarationOrderWithOmissions) {
  Spec s{512, 1, 0, std::nullopt, std::nullopt};
  EXPECT_EQ(encodeJSON(saveSpec(s)), R"({"memory-size":512,"cpu-count":1,"comment":null})");
  s.specDiskSize = 10;
  s.specName = "a";
  EXPECT_EQ(encodeJSON(showJSON(s)), R"({"memory-size":512,"cpu-count":1,"disk-size":10,"name":"a","comment":null})");
}

TEST(Record, ReadsDefaultsAndOptionalsFromMissingOrNull) {
  auto r = loadSpec(parse(R"({"memory-size":2.5,"cpu-count":null,"name":null})"));
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(r.value(), (Spec{2, 1, 0, std::nullopt, std::nullopt}));
  auto back = readJSON<Spec>(showJSON(r.value()));
  ASSERT_TRUE(back.isOk());
  EXPECT_EQ(back.value(), r.value());
}

TEST(Record, ReadFailures) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"cpu-count":2})", R"(key 'memory-size' not found, object contains only ["cpu-count"])"},
      {R"({"memory-size":null})", "Can't parse value for 'memory-size': Unable to read Int"},
      {R"({"memory-size":1,"name":5})", "Can't parse value for 'name': Unable to read String"},
      {R"({"memory-size":1e30})", "Can't parse value for 'memory-size': Unable to read Int"},
      // The first failing field decides, and field failures come before superfluous keys.
      {R"({"name":5,"zz":1})", R"(key 'memory-size' not found, object contains only ["name","zz"])"},
      {R"({"memory-size":1,"zz":1,"a":2})",
       R"(Superfluous dictionary keys: ["a","zz"], but only ["comment","cpu-count","disk-size","memory-size","name"] allowed.)"},
      {"[1]", "Unable to read JSObject"},
  };
  for (const auto& c : cases) {
    auto r = readJSON<Spec>(parse(c.json));
    ASSERT_TRUE(r.isBad()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  // fromDict makes no check of unconsumed keys.
  EXPECT_TRUE(recordFromDict<Spec>(parse(R"({"memory-size":1,"zz":1})").asObject()).isOk());
}

TEST(Record, EmptyRecord) {
  EXPECT_EQ(encodeJSON(saveNothing(Nothing{})), "{}");
  EXPECT_TRUE(loadNothing(parse("{}")).isOk());
  auto r = loadNothing(parse(R"({"a":1})"));
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error(), R"(Superfluous dictionary keys: ["a"], but only [] allowed.)");
  EXPECT_EQ(show(Nothing{}), "Nothing");
  EXPECT_TRUE(recordDecl<Nothing>().keys().empty());
}

TEST(Record, TextForm) {
  Spec s{-1, 2, 0, std::string("x"), std::nullopt};
  EXPECT_EQ(show(s), R"(Spec {specMemorySize = -1, specCpuCount = 2, specDiskSize = 0, specName = Just "x", specComment = Nothing})");
  EXPECT_EQ(show(std::optional<Spec>(s)).substr(0, 12), "Just (Spec {");
  // Raw JSON members show in the JSON values' own text form.
  WithRest w{"a", 1234, true, RestArguments{{"b", JSValue::integer(1)}, {"a", JSValue::null()}}};
  EXPECT_EQ(show(w),
            R"(WithRest {wrP = "a", wrK = 1234, wrQ = Just True, wrRest = fromList [("a",JSNull),("b",JSRational False (1 % 1))]})");
}

TEST(Record, CustomWriterExtraKeysAndCatchAll) {
  WithRest w{"a", 1234, std::nullopt, RestArguments{{"b", JSValue::integer(1)}, {"a", JSValue::null()}}};
  EXPECT_EQ(encodeJSON(saveWithRest(w)), R"({"p":"a","k":12,"x":34,"y":true,"a":null,"b":1})");
  EXPECT_EQ(recordDecl<WithRest>().keys(), (std::vector<std::string>{"p", "k", "x", "y", "q", "rest"}));
  // Undeclared keys go to the catch-all map, the later of a repeated key winning; extra keys do not.
  auto r = loadWithRest(parse(R"({"p":"a","k":12,"x":34,"y":false,"zz":1,"b":2,"zz":3})"));
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(r.value().wrK, 1234);
  EXPECT_EQ(r.value().wrRest, (RestArguments{{"b", JSValue::integer(2)}, {"zz", JSValue::integer(3)}}));
}

TEST(Record, PositionalForm) {
  Spec s{512, 1, 0, std::nullopt, std::nullopt};
  JSArray a = recordToJSArray(s);
  EXPECT_EQ(encodeJSON(JSValue::array(a)), "[512,1,null,null,null]");
  auto back = recordFromJSArray<Spec>(a);
  ASSERT_TRUE(back.isOk()) << back.error();
  EXPECT_EQ(back.value(), s);
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"[1,2,3,4]", "Expected 5 arguments, got 4"},
      {"[1,2,3,4,5,6,7]", "Expected 5 arguments, got 7"},
      {"[null,1,2,null,null]", "Can't parse value for 'memory-size': Unable to read Int"},
  };
  for (const auto& c : cases) {
    auto r = recordFromJSArray<Spec>(parse(c.json).asArray());
    ASSERT_TRUE(r.isBad()) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
  // The shared record interfaces reach the same forms.
  EXPECT_EQ(toJSArray(s), a);
  EXPECT_EQ(fromJSArray<Spec>(a).value(), s);
  EXPECT_EQ(showJSONtoDict(s), saveSpec(s));
  EXPECT_EQ(fromDictWKeys<Spec>(toDict(s)).value().second, recordUsedKeys<Spec>());
  EXPECT_TRUE(recordToJSArray(Nothing{}).empty());
  auto one = recordFromJSArray<Nothing>(JSArray{JSValue::null()});
  ASSERT_TRUE(one.isBad());
  EXPECT_EQ(one.error(), "Expected 0 arguments, got 1");
  // A later pair of the dictionary form wins; keys outside the key list are dropped.
  JSObject dict{{"a", JSValue::integer(1)}, {"z", JSValue::integer(9)}, {"a", JSValue::integer(2)}};
  EXPECT_EQ(encodeJSON(JSValue::array(defaultToJSArray(dict, {"a", "b", "a"}))), "[2,null,2]");
}

// A record with a dictionary form of its own.
struct Point {
  int64_t x = 0;
  std::optional<int64_t> y;
  friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace corvel::rectest

namespace corvel {
template <>
struct DictObject<rectest::Point> {
  static JSObject toDict(const rectest::Point& p) {
    JSObject out{{"x", JSValue::integer(p.x)}};
    if (p.y) out.emplace_back("y", JSValue::integer(*p.y));
    return out;
  }
  static Result<std::pair<rectest::Point, UsedKeys>> fromDictWKeys(const JSObject& o) {
    auto x = fromObj<int64_t>(o, "x");
    if (x.isBad()) return Bad(x.error());
    auto y = maybeFromObj<int64_t>(o, "y");
    if (y.isBad()) return Bad(y.error());
    return Ok(std::pair(rectest::Point{x.value(), y.value()}, mkUsedKeys({"x", "y"})));
  }
};
}  // namespace corvel

namespace corvel::rectest {

TEST(Record, PositionalFormOfAnyDictionaryForm) {
  const std::vector<std::string> keys{"y", "x"};
  EXPECT_EQ(encodeJSON(JSValue::array(defaultToJSArray(keys, Point{3, std::nullopt}))), "[null,3]");
  auto back = defaultFromJSArray<Point>(keys, parse("[4,3]").asArray());
  ASSERT_TRUE(back.isOk()) << back.error();
  EXPECT_EQ(back.value(), (Point{3, 4}));
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"[1]", "Expected 2 arguments, got 1"},
      {"[1,null]", "key 'x': Unable to read Int"},
  };
  for (const auto& c : cases) {
    auto r = defaultFromJSArray<Point>(keys, parse(c.json).asArray());
    ASSERT_TRUE(r.isBad()) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace corvel::rectest

namespace corvel {
// An unsigned 64-bit value reads back whatever its writer wrote, the top half of the range too.
TEST(UInt64JSON, ReadsWhatIsWritten) {
  for (uint64_t x : {uint64_t{0}, uint64_t{9223372036854775807u}, uint64_t{9223372036854775808u},
                     uint64_t{18446744073709551615u}}) {
    auto back = readJSON<uint64_t>(parseJSON(encodeJSON(showJSON(x))).value());
    ASSERT_TRUE(back.isOk()) << x;
    EXPECT_EQ(back.value(), x);
  }
  struct Case {
    const char* json;
  } refused[] = {{"18446744073709551616"}, {"-1"}, {"9223372036854775808.5"}, {"1e30"}};
  for (const auto& c : refused) EXPECT_EQ(readJSON<uint64_t>(parseJSON(c.json).value()).error(), "Unable to read Int") << c.json;
  EXPECT_EQ(readJSON<int64_t>(parseJSON("9223372036854775808").value()).error(), "Unable to read Int");
}
}  // namespace corvel
