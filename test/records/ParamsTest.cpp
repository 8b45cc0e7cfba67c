#include <gtest/gtest.h>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/THH/Params.hpp"

namespace corvel::paramtest {

#define ND_FIELDS(F, X)                                                         \
  F(X, OobProgram, (simpleField<std::string>("oob_program")), std::string)     \
  F(X, SpindleCount, (simpleField<int64_t>("spindle_count")), int64_t)         \
  F(X, ExclusiveStorage, (simpleField<bool>("exclusive_storage")), bool)       \
  F(X, Ovs, (simpleField<bool>("ovs")), bool)                                  \
  F(X, OvsName, (simpleField<std::string>("ovs_name")), std::string)           \
  F(X, OvsLink, (simpleField<std::string>("ovs_link")), std::string)           \
  F(X, SshPort, (simpleField<int64_t>("ssh_port")), int64_t)                   \
  F(X, CpuSpeed, (simpleField<double>("cpu_speed")), double)
CORVEL_DECLARE_PARAMS(ND, ndp, ND_FIELDS)
CORVEL_DEFINE_PARAMS(ND, ndp, ND_FIELDS)

FilledNDParams sample() { return FilledNDParams{"/bin/oob", 1, false, false, "ovs", "link", 22, 1.0}; }

TEST(Params, FieldListAndAccessors) {
  EXPECT_EQ(allNDParamFields(), (std::vector<std::string>{"oob_program", "spindle_count", "exclusive_storage", "ovs",
                                                          "ovs_name", "ovs_link", "ssh_port", "cpu_speed"}));
  EXPECT_EQ(show(PartialNDParams{}).rfind("PartialNDParams {ndpOobProgramP = Nothing, ndpSpindleCountP = ", 0), 0u);
  EXPECT_EQ(show(sample()).substr(0, 34), R"(FilledNDParams {ndpOobProgram = "/)");
}

TEST(Params, FillCompleteAndCombine) {
  FilledNDParams f = sample();
  PartialNDParams onlyPort;
  onlyPort.ndpSshPortP = 2222;
  FilledNDParams g = fillParams(f, onlyPort);
  EXPECT_EQ(g.ndpSshPort, 2222);
  g.ndpSshPort = 22;
  EXPECT_EQ(g, f);
  EXPECT_EQ(fillParams(f, PartialNDParams{}), f);
  EXPECT_EQ(toFilled(toPartial(f)), f);
  EXPECT_FALSE(toFilled(PartialNDParams{}).has_value());
  PartialNDParams oneMissing = toPartial(f);
  oneMissing.ndpCpuSpeedP.reset();
  EXPECT_FALSE(isComplete(oneMissing));
  EXPECT_TRUE(isComplete(toPartial(f)));

  PartialNDParams left, right;
  left.ndpSshPortP = 1;
  left.ndpOvsP = true;
  right.ndpSshPortP = 2;
  PartialNDParams c = combineParams(left, right);
  EXPECT_EQ(c.ndpSshPortP, 2);
  EXPECT_EQ(c.ndpOvsP, true);
  EXPECT_EQ(combineParams(left, PartialNDParams{}), left);
  EXPECT_EQ(combineParams(PartialNDParams{}, right), right);
  EXPECT_EQ(combineParams(std::vector<PartialNDParams>{}), PartialNDParams{});
  EXPECT_EQ(combineParams(std::vector<PartialNDParams>{right, left}).ndpSshPortP, 1);
}

TEST(Params, JSONForms) {
  PartialNDParams onlyPort;
  onlyPort.ndpSshPortP = 22;
  EXPECT_EQ(encodeJSON(savePartialNDParams(onlyPort)), R"({"ssh_port":22})");
  EXPECT_EQ(encodeJSON(JSValue::array(recordToJSArray(onlyPort))), "[null,null,null,null,null,null,22,null]");
  EXPECT_EQ(encodeJSON(showJSON(PartialNDParams{})), "{}");
  EXPECT_EQ(encodeJSON(showJSON(toPartial(sample()))), encodeJSON(showJSON(sample())));
  auto back = recordFromJSArray<PartialNDParams>(recordToJSArray(onlyPort));
  ASSERT_TRUE(back.isOk());
  EXPECT_EQ(back.value(), onlyPort);

  auto withNull = readJSON<PartialNDParams>(parseJSON(R"({"ssh_port":null,"ovs":true})").value());
  ASSERT_TRUE(withNull.isOk());
  EXPECT_FALSE(withNull.value().ndpSshPortP.has_value());
  EXPECT_EQ(encodeJSON(showJSON(withNull.value())), R"({"ovs":true})");

  struct Case {
    const char* json;
    bool partial;
    const char* error;
  } cases[] = {
      {R"({"ssh_port":"x"})", true, "Can't parse value for 'ssh_port': Unable to read Int"},
      {R"({"ssh":1})", true,
       R"(Superfluous dictionary keys: ["ssh"], but only ["cpu_speed","exclusive_storage","oob_program","ovs","ovs_link","ovs_name","spindle_count","ssh_port"] allowed.)"},
      {R"({"ssh_port":1})", false, R"(key 'oob_program' not found, object contains only ["ssh_port"])"},
  };
  for (const auto& c : cases) {
    JSValue v = parseJSON(c.json).value();
    std::string err = c.partial ? readJSON<PartialNDParams>(v).error() : readJSON<FilledNDParams>(v).error();
    EXPECT_EQ(err, c.error) << c.json;
  }
}

}  // namespace corvel::paramtest
