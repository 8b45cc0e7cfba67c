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

// A policy-shaped pair, named by hand, whose standard specification is itself a parameter set.
#define ISPEC_FIELDS(F, X)                                                 \
  F(X, MemorySize, (simpleField<int64_t>("memory-size")), int64_t)         \
  F(X, CpuCount, (simpleField<int64_t>("cpu-count")), int64_t)
CORVEL_DECLARE_PARAMS(ISpec, ispec, ISPEC_FIELDS)
CORVEL_DEFINE_PARAMS(ISpec, ispec, ISPEC_FIELDS)
using Templates = std::vector<std::string>;
#define IPOLICY_FIELDS(F, X)                                                                                    \
  F(X, StdSpec, (renameField("StdSpec", simpleField<FilledISpecParams>("std"))), NestedParams<FilledISpecParams>) \
  F(X, VcpuRatio, (simpleField<double>("vcpu-ratio")), double)                                                  \
  F(X, DiskTemplates, (simpleField<Templates>("disk-templates")), Templates)
CORVEL_DECLARE_PARAM_PAIR(FilledIPolicy, PartialIPolicy, ipolicy, IPOLICY_FIELDS)
CORVEL_DEFINE_PARAM_PAIR(FilledIPolicy, PartialIPolicy, ipolicy, IPOLICY_FIELDS)

FilledIPolicy policy() { return FilledIPolicy{FilledISpecParams{128, 1}, 4.0, {"drbd", "plain"}}; }

TEST(Params, NestedSetFillsAndCompletesFieldByField) {
  PartialIPolicy p;
  p.ipolicyStdSpecP = PartialISpecParams{std::nullopt, 2};
  p.ipolicyDiskTemplatesP = Templates{"plain"};
  FilledIPolicy g = fillParams(policy(), p);
  EXPECT_EQ(g, (FilledIPolicy{FilledISpecParams{128, 2}, 4.0, {"plain"}}));
  EXPECT_EQ(fillParams(policy(), PartialIPolicy{}), policy());
  EXPECT_EQ(fillParams(FilledIPolicy{}, toPartial(policy())), policy());
  EXPECT_EQ(toFilled(toPartial(policy())), policy());
  // Every policy field present, but the standard instance spec lacks a figure.
  PartialIPolicy gap = toPartial(policy());
  gap.ipolicyStdSpecP->ispecMemorySizeP.reset();
  EXPECT_FALSE(toFilled(gap).has_value());
  EXPECT_FALSE(isComplete(gap));

  PartialIPolicy left, right;
  left.ipolicyStdSpecP = PartialISpecParams{1, std::nullopt};
  right.ipolicyStdSpecP = PartialISpecParams{std::nullopt, 3};
  EXPECT_EQ(combineParams(left, right).ipolicyStdSpecP, (PartialISpecParams{1, 3}));
  EXPECT_EQ(combineParams(PartialIPolicy{}, right), right);
}

TEST(Params, NestedSetForms) {
  PartialIPolicy onlyRatio;
  onlyRatio.ipolicyVcpuRatioP = 4.0;
  EXPECT_EQ(encodeJSON(showJSON(onlyRatio)), R"({"vcpu-ratio":4})");
  EXPECT_EQ(encodeJSON(JSValue::array(recordToJSArray(onlyRatio))), "[null,4,null]");
  PartialIPolicy someSpec;
  someSpec.ipolicyStdSpecP = PartialISpecParams{std::nullopt, 2};
  someSpec.ipolicyVcpuRatioP = -1.0;
  EXPECT_EQ(encodeJSON(showJSON(someSpec)), R"({"std":{"cpu-count":2},"vcpu-ratio":-1})");
  EXPECT_EQ(show(someSpec),
            "PartialIPolicy {ipolicyStdSpecP = Just (PartialISpecParams {ispecMemorySizeP = Nothing, ispecCpuCountP = "
            "Just 2}), ipolicyVcpuRatioP = Just (-1.0), ipolicyDiskTemplatesP = Nothing}");
  EXPECT_EQ(encodeJSON(showJSON(policy())), R"({"std":{"memory-size":128,"cpu-count":1},"vcpu-ratio":4,"disk-templates":["drbd","plain"]})");
  EXPECT_EQ(show(policy()).rfind("FilledIPolicy {ipolicyStdSpec = FilledISpecParams {ispecMemorySize = 128", 0), 0u);
  for (const PartialIPolicy& x : {onlyRatio, someSpec, toPartial(policy())}) {
    auto back = readJSON<PartialIPolicy>(showJSON(x));
    ASSERT_TRUE(back.isOk()) << back.error();
    EXPECT_EQ(back.value(), x);
  }

  struct Case {
    const char* json;
    bool partial;
    const char* error;
  } cases[] = {
      {R"({"std":{"cpu-count":1,"x":2}})", true,
       R"(Can't parse value for 'std': Superfluous dictionary keys: ["x"], but only ["cpu-count","memory-size"] allowed.)"},
      {R"({"std":5})", true, "Can't parse value for 'std': Unable to read JSObject"},
      {R"({"std":{"cpu-count":1},"vcpu-ratio":1,"disk-templates":[]})", false,
       R"(Can't parse value for 'std': key 'memory-size' not found, object contains only ["cpu-count"])"},
  };
  for (const auto& c : cases) {
    JSValue v = parseJSON(c.json).value();
    std::string err = c.partial ? readJSON<PartialIPolicy>(v).error() : readJSON<FilledIPolicy>(v).error();
    EXPECT_EQ(err, c.error) << c.json;
  }
  auto nullSpec = readJSON<PartialIPolicy>(parseJSON(R"({"std":null})").value());
  ASSERT_TRUE(nullSpec.isOk());
  EXPECT_FALSE(nullSpec.value().ipolicyStdSpecP.has_value());
}

// A set with a catch-all parameter: present in the partial record, it writes its pairs, and the
// partial record consumes every key.
#define OPEN_FIELDS(F, X)                                  \
  F(X, Size, (simpleField<int64_t>("size")), int64_t)      \
  F(X, Rest, (andRestArguments("rest")), RestArguments)
CORVEL_DECLARE_PARAMS(Open, op, OPEN_FIELDS)
CORVEL_DEFINE_PARAMS(Open, op, OPEN_FIELDS)

TEST(Params, CatchAllParameter) {
  auto filled = readJSON<FilledOpenParams>(parseJSON(R"({"size":1,"a":2})").value());
  ASSERT_TRUE(filled.isOk()) << filled.error();
  PartialOpenParams p = toPartial(filled.value());
  EXPECT_EQ(encodeJSON(showJSON(p)), R"({"size":1,"a":2})");
  auto partial = readJSON<PartialOpenParams>(parseJSON(R"({"rest":{"b":3},"zz":1})").value());
  ASSERT_TRUE(partial.isOk()) << partial.error();
  EXPECT_EQ(partial.value().opRestP, (RestArguments{{"b", JSValue::integer(3)}}));
  EXPECT_FALSE(partial.value().opSizeP.has_value());
}

}  // namespace corvel::paramtest
