#include <gtest/gtest.h>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/Objects/DataCollector.hpp"

#include "../support/JsonRoundTrip.hpp"

namespace corvel {
namespace {

using jsontest::parse;


TEST(DataCollectorConfig, ObjectForm) {
  struct Case {
    std::string input;
    std::string expected;  // the written form, or the failure
  } cases[] = {
      {R"({"active":false,"interval":10})", R"({"active":false,"interval":10})"},
      {R"({"interval":10,"active":true})", R"({"active":true,"interval":10})"},
      {R"({"active":true,"interval":2.5})", R"({"active":true,"interval":2})"},
      {R"({"active":true,"interval":7.5})", R"({"active":true,"interval":8})"},
      {R"({"active":true,"interval":-2.5})", R"({"active":true,"interval":-2})"},
      {R"({"active":true,"interval":1e3})", R"({"active":true,"interval":1000})"},
      {R"({"active":true,"interval":1180591620717411303424})", R"({"active":true,"interval":1180591620717411303424})"},
      {R"({"active":true,"interval":1180591620717411303424.5})", R"({"active":true,"interval":1180591620717411303424})"},
      {R"({"active":true})", R"(key 'interval' not found, object contains only ["active"])"},
      {R"({"interval":1})", R"(key 'active' not found, object contains only ["interval"])"},
      {"{}", "key 'active' not found, object contains only []"},
      {R"({"active":"true","interval":"x"})", "Can't parse value for 'active': Unable to read Bool"},
      {R"({"active":1,"interval":1})", "Can't parse value for 'active': Unable to read Bool"},
      {R"({"active":true,"interval":"5000000"})", "Can't parse value for 'interval': Unable to read Integer"},
      {R"({"active":true,"interval":null})", "Can't parse value for 'interval': Unable to read Integer"},
      {R"({"active":true,"interval":1,"every":2})",
       R"(Superfluous dictionary keys: ["every"], but only ["active","interval"] allowed.)"},
      {"[true,1]", "Unable to read JSObject"},
  };
  for (const Case& c : cases) {
    auto r = readJSON<DataCollectorConfig>(parse(c.input));
    EXPECT_EQ(r.isOk() ? encodeJSON(showJSON(r.value())) : r.error(), c.expected) << c.input;
  }
  EXPECT_TRUE(fromDict<DataCollectorConfig>(parse(R"({"active":true,"interval":1,"every":2})").asObject()).isOk());
  EXPECT_EQ(readJSON<DataCollectorConfig>(parse(R"({"active":true,"interval":5000000})")).value(),
            emptyDataCollectorConfig());
  EXPECT_EQ(readJSONs<DataCollectorConfig>(parse("{}")).error(), "Unable to read list");
}

TEST(DataCollectorConfig, PositionsCombiningAndText) {
  const DataCollectorConfig& def = emptyDataCollectorConfig();
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(def))), "[true,5000000]");
  EXPECT_EQ(fromJSArray<DataCollectorConfig>(JSArray{JSValue::boolean(true)}).error(), "Expected 2 arguments, got 1");
  EXPECT_EQ(recordDecl<DataCollectorConfig>().keys(), (std::vector<std::string>{"active", "interval"}));

  DataCollectorConfig a{false, BigInt(1)}, b{true, BigInt(2)};
  EXPECT_EQ(combineDataCollectorConfig(a, b), b);
  EXPECT_EQ(combineDataCollectorConfig(b, a), a);
  EXPECT_EQ(combineDataCollectorConfig(a, def), def);
  EXPECT_EQ(combineDataCollectorConfig(def, a), a);
  EXPECT_EQ(sconcatDataCollectorConfig(a, {b, a}), a);
  EXPECT_EQ(sconcatDataCollectorConfig(b, {}), b);
  EXPECT_EQ(mconcatDataCollectorConfig({a, b}), def);
  EXPECT_EQ(mconcatDataCollectorConfig({}), def);
  EXPECT_EQ(stimesDataCollectorConfig(2, a), a);
  EXPECT_THROW(stimesDataCollectorConfig(0, a), ProgrammingError);

  EXPECT_EQ(show(def), "DataCollectorConfig {dataCollectorActive = True, dataCollectorInterval = 5000000}");
  std::string arg;
  showsPrec(11, DataCollectorConfig{false, BigInt(-3)}, arg);
  EXPECT_EQ(arg, "(DataCollectorConfig {dataCollectorActive = False, dataCollectorInterval = -3})");
  EXPECT_EQ(show(std::vector<DataCollectorConfig>{a, b}),
            "[DataCollectorConfig {dataCollectorActive = False, dataCollectorInterval = 1},DataCollectorConfig "
            "{dataCollectorActive = True, dataCollectorInterval = 2}]");
}

}  // namespace
}  // namespace corvel
