#include <gtest/gtest.h>

#include <cmath>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/Objects/Params.hpp"

#include "../support/JsonRoundTrip.hpp"

namespace corvel {
namespace {

using jsontest::parse;
using jsontest::Case;
using jsontest::roundTrip;
using jsontest::positional;



template <class T>
std::string viaFromDict(const std::string& text) {
  auto r = fromDict<T>(parse(text).asObject());
  if (r.isBad()) return r.error();
  return encodeJSON(showJSON(r.value()));
}


const char* const kNdAll =
    R"({"oob_program":"/bin/oob","spindle_count":2,"exclusive_storage":false,"ovs":true,"ovs_name":"sw","ovs_link":"eth1","ssh_port":22,"cpu_speed":1.5})";


TEST(NodeParams, FilledObjectForm) {
  const Case cases[] = {
      {kNdAll, kNdAll},
      {R"({"cpu_speed":2,"ssh_port":22.5,"ovs_link":"l","ovs_name":"n","ovs":false,"exclusive_storage":true,"spindle_count":23.5,"oob_program":["a","b"]})",
       R"({"oob_program":"ab","spindle_count":24,"exclusive_storage":true,"ovs":false,"ovs_name":"n","ovs_link":"l","ssh_port":22,"cpu_speed":2})"},
      {R"({"oob_program":"","spindle_count":-1,"exclusive_storage":false,"ovs":false,"ovs_name":"","ovs_link":"","ssh_port":0,"cpu_speed":-0.5})",
       R"({"oob_program":"","spindle_count":-1,"exclusive_storage":false,"ovs":false,"ovs_name":"","ovs_link":"","ssh_port":0,"cpu_speed":-0.5})"},
      {R"({"ssh_port":1,"oob_program":"x"})",
       R"(key 'spindle_count' not found, object contains only ["ssh_port","oob_program"])"},
      {"{}", "key 'oob_program' not found, object contains only []"},
      {R"({"oob_program":["ab"]})", "Can't parse value for 'oob_program': Unable to read Char"},
      {R"({"oob_program":null})", "Can't parse value for 'oob_program': Unable to read String"},
      {R"({"oob_program":"x","spindle_count":"2"})", "Can't parse value for 'spindle_count': Unable to read Int"},
      {R"({"oob_program":"x","spindle_count":1,"exclusive_storage":1})",
       "Can't parse value for 'exclusive_storage': Unable to read Bool"},
      {R"({"oob_program":"x","spindle_count":1,"exclusive_storage":true,"ovs":false,"ovs_name":"n","ovs_link":"l","ssh_port":1,"cpu_speed":"1"})",
       "Can't parse value for 'cpu_speed': Unable to read Double"},
      // A port beyond the 64-bit range is refused by the checked integer reader.
      {R"({"oob_program":"x","spindle_count":1,"exclusive_storage":true,"ovs":false,"ovs_name":"n","ovs_link":"l","ssh_port":9223372036854775808,"cpu_speed":1})",
       "Can't parse value for 'ssh_port': Unable to read Int"},
      {R"({"oob_program":"x","spindle_count":1,"exclusive_storage":true,"ovs":false,"ovs_name":"n","ovs_link":"l","ssh_port":9223372036854775807.4,"cpu_speed":1})",
       R"({"oob_program":"x","spindle_count":1,"exclusive_storage":true,"ovs":false,"ovs_name":"n","ovs_link":"l","ssh_port":9223372036854775807,"cpu_speed":1})"},
      // The first key wins; the extra key is reported only once every field has been read.
      {R"({"oob_program":"a","oob_program":5,"spindle_count":1,"exclusive_storage":true,"ovs":false,"ovs_name":"n","ovs_link":"l","ssh_port":1,"cpu_speed":1})",
       R"({"oob_program":"a","spindle_count":1,"exclusive_storage":true,"ovs":false,"ovs_name":"n","ovs_link":"l","ssh_port":1,"cpu_speed":1})"},
      {R"({"foo":1,"oob_program":"x","spindle_count":1,"exclusive_storage":true,"ovs":false,"ovs_name":"n","ovs_link":"l","ssh_port":1,"cpu_speed":1})",
       R"(Superfluous dictionary keys: ["foo"], but only ["cpu_speed","exclusive_storage","oob_program","ovs","ovs_link","ovs_name","spindle_count","ssh_port"] allowed.)"},
      {R"({"foo":1,"oob_program":"x"})", R"(key 'spindle_count' not found, object contains only ["foo","oob_program"])"},
      {"[]", "Unable to read JSObject"},
      {"null", "Unable to read JSObject"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip<FilledNDParams>(c.input), c.expected) << c.input;
}

TEST(NodeParams, PartialObjectForm) {
  const Case cases[] = {
      {"{}", "{}"},
      {R"({"ovs":true})", R"({"ovs":true})"},
      {R"({"cpu_speed":null,"ssh_port":2222,"oob_program":null})", R"({"ssh_port":2222})"},
      {R"({"ssh_port":"22"})", "Can't parse value for 'ssh_port': Unable to read Int"},
      {R"({"ovs_name":["a",1]})", "Can't parse value for 'ovs_name': Unable to read Char"},
      {R"({"bar":1,"ssh_port":1})",
       R"(Superfluous dictionary keys: ["bar"], but only ["cpu_speed","exclusive_storage","oob_program","ovs","ovs_link","ovs_name","spindle_count","ssh_port"] allowed.)"},
      {"5", "Unable to read JSObject"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip<PartialNDParams>(c.input), c.expected) << c.input;
  std::string extra = std::string(kNdAll).insert(1, R"("foo":1,)");
  EXPECT_EQ(viaFromDict<FilledNDParams>(extra), kNdAll);
  EXPECT_EQ(viaFromDict<PartialNDParams>(R"({"foo":1,"ovs":true})"), R"({"ovs":true})");
}

TEST(NodeParams, ListAndPositionalForms) {
  const Case lists[] = {
      {"[]", "[]"},
      {R"([{"ovs":true},{"ssh_port":1}])", R"([{"ovs":true},{"ssh_port":1}])"},
      {R"([{"ovs":true},{"ssh_port":"x"},{"zz":1}])", "Can't parse value for 'ssh_port': Unable to read Int"},
      {"{}", "Unable to read list"},
  };
  for (const Case& c : lists) {
    auto r = readJSONs<PartialNDParams>(parse(c.input));
    EXPECT_EQ(r.isOk() ? encodeJSON(showJSONs(r.value())) : r.error(), c.expected) << c.input;
  }
  auto filled = readJSONs<FilledNDParams>(parse(std::string("[") + kNdAll + ",{\"oob_program\":\"x\"}]"));
  EXPECT_EQ(filled.error(), R"(key 'spindle_count' not found, object contains only ["oob_program"])");

  const Case partial[] = {
      {"[null,null,null,null,null,null,22,null]", "[null,null,null,null,null,null,22,null]"},
      {"[null,null,null,null,null,null,null]", "Expected 8 arguments, got 7"},
      {R"(["p",1,true,false,"n","l",22,2.5,null])", "Expected 8 arguments, got 9"},
  };
  for (const Case& c : partial) EXPECT_EQ(positional<PartialNDParams>(c.input), c.expected) << c.input;
  EXPECT_EQ(positional<FilledNDParams>(R"(["p",1,true,false,"n","l",22,2])"), R"(["p",1,true,false,"n","l",22,2])");
  EXPECT_EQ(positional<FilledNDParams>(R"(["p",1,true,false,"n","l",null,2])"),
            "Can't parse value for 'ssh_port': Unable to read Int");
}

TEST(NodeParams, EqualityAndText) {
  FilledNDParams a{"/bin/oob", -1, true, false, "sw", "l\n", 22, 2.0};
  EXPECT_EQ(show(a),
            "FilledNDParams {ndpOobProgram = \"/bin/oob\", ndpSpindleCount = -1, ndpExclusiveStorage = True, "
            "ndpOvs = False, ndpOvsName = \"sw\", ndpOvsLink = \"l\\n\", ndpSshPort = 22, ndpCpuSpeed = 2.0}");
  PartialNDParams p;
  p.ndpSpindleCountP = -1;
  p.ndpCpuSpeedP = 1.0e-2;
  EXPECT_EQ(show(p),
            "PartialNDParams {ndpOobProgramP = Nothing, ndpSpindleCountP = Just (-1), ndpExclusiveStorageP = Nothing, "
            "ndpOvsP = Nothing, ndpOvsNameP = Nothing, ndpOvsLinkP = Nothing, ndpSshPortP = Nothing, "
            "ndpCpuSpeedP = Just 1.0e-2}");
  FilledNDParams nan = a;
  nan.ndpCpuSpeed = std::nan("");
  EXPECT_FALSE(nan == nan);
  FilledNDParams zero = a, negZero = a;
  zero.ndpCpuSpeed = 0.0;
  negZero.ndpCpuSpeed = -0.0;
  EXPECT_EQ(zero, negZero);
  EXPECT_NE(PartialNDParams{}, toPartial(a));
}

const char* const kSpec = R"({"memory-size":128,"disk-size":1024,"disk-count":1,"cpu-count":1,"nic-count":1,"spindle-use":1})";

TEST(InstanceSpecs, ObjectForms) {
  const Case filled[] = {
      {kSpec, kSpec},
      {R"({"spindle-use":-1,"nic-count":0,"cpu-count":3.5,"disk-count":2.5,"disk-size":-1.5,"memory-size":0.4})",
       R"({"memory-size":0,"disk-size":-2,"disk-count":2,"cpu-count":4,"nic-count":0,"spindle-use":-1})"},
      {"{}", "key 'memory-size' not found, object contains only []"},
      {R"({"memory-size":null})", "Can't parse value for 'memory-size': Unable to read Int"},
      {R"({"memory-size":1,"x":1,"disk-count":1})",
       R"(key 'disk-size' not found, object contains only ["memory-size","x","disk-count"])"},
      {R"({"memory-size":1,"disk-size":1,"disk-count":1,"cpu-count":"4","nic-count":1,"spindle-use":1})",
       "Can't parse value for 'cpu-count': Unable to read Int"},
      {R"({"memory-size":1,"disk-size":1,"disk-count":1,"cpu-count":1,"nic-count":1,"spindle-use":1,"x":1})",
       R"(Superfluous dictionary keys: ["x"], but only ["cpu-count","disk-count","disk-size","memory-size","nic-count","spindle-use"] allowed.)"},
  };
  for (const Case& c : filled) EXPECT_EQ(roundTrip<FilledISpecParams>(c.input), c.expected) << c.input;
  const Case partial[] = {
      {"{}", "{}"},
      {R"({"memory-size":null,"spindle-use":2})", R"({"spindle-use":2})"},
      {R"({"nic-count":true})", "Can't parse value for 'nic-count': Unable to read Int"},
  };
  for (const Case& c : partial) EXPECT_EQ(roundTrip<PartialISpecParams>(c.input), c.expected) << c.input;
}

TEST(InstanceSpecs, MinMaxPairs) {
  std::string big = R"({"memory-size":4096,"disk-size":1,"disk-count":1,"cpu-count":1,"nic-count":1,"spindle-use":1})";
  std::string withExtra = R"({"memory-size":1,"disk-size":1,"disk-count":1,"cpu-count":1,"nic-count":1,"spindle-use":1,"x":2})";
  const Case cases[] = {
      // The minimum above the maximum is kept as it is.
      {R"({"max":)" + std::string(kSpec) + R"(,"min":)" + big + "}",
       R"({"min":)" + big + R"(,"max":)" + std::string(kSpec) + "}"},
      {R"({"max":5})", R"(key 'min' not found, object contains only ["max"])"},
      {R"({"min":5,"max":5})", "Can't parse value for 'min': Unable to read JSObject"},
      {R"({"min":)" + std::string(kSpec) + R"(,"max":{}})",
       "Can't parse value for 'max': key 'memory-size' not found, object contains only []"},
      {R"({"min":)" + withExtra + R"(,"max":5})",
       R"(Can't parse value for 'min': Superfluous dictionary keys: ["x"], but only ["cpu-count","disk-count","disk-size","memory-size","nic-count","spindle-use"] allowed.)"},
      {R"({"min":)" + std::string(kSpec) + R"(,"max":)" + std::string(kSpec) + R"(,"mid":1})",
       R"(Superfluous dictionary keys: ["mid"], but only ["max","min"] allowed.)"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip<MinMaxISpecs>(c.input), c.expected) << c.input;
  // Nested records refuse their unknown keys also when the pair is read without the key check.
  EXPECT_EQ(viaFromDict<MinMaxISpecs>(R"({"min":)" + withExtra + R"(,"max":5})").rfind(
                "Can't parse value for 'min': Superfluous dictionary keys: [\"x\"]", 0),
            0u);
  EXPECT_EQ(positional<MinMaxISpecs>("[]"), "Expected 2 arguments, got 0");
  EXPECT_EQ(show(MinMaxISpecs{FilledISpecParams{1, 2, 3, 4, 5, -6}, FilledISpecParams{0, 0, 0, 0, 0, 0}}),
            "MinMaxISpecs {mmisMinSpec = FilledISpecParams {ispecMemorySize = 1, ispecDiskSize = 2, ispecDiskCount = 3, "
            "ispecCpuCount = 4, ispecNicCount = 5, ispecSpindleUse = -6}, mmisMaxSpec = FilledISpecParams "
            "{ispecMemorySize = 0, ispecDiskSize = 0, ispecDiskCount = 0, ispecCpuCount = 0, ispecNicCount = 0, "
            "ispecSpindleUse = 0}}");
  EXPECT_EQ(show(PartialISpecParams{std::nullopt, -1, std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
            "PartialISpecParams {ispecMemorySizeP = Nothing, ispecDiskSizeP = Just (-1), ispecDiskCountP = Nothing, "
            "ispecCpuCountP = Nothing, ispecNicCountP = Nothing, ispecSpindleUseP = Nothing}");
}

std::string policyText(const std::string& minmax, const std::string& templates) {
  return R"({"minmax":)" + minmax + R"(,"std":)" + kSpec + R"(,"spindle-ratio":32,"vcpu-ratio":4.5,"disk-templates":)" +
         templates + "}";
}

TEST(InstancePolicies, ObjectForms) {
  std::string pair = R"({"min":)" + std::string(kSpec) + R"(,"max":)" + kSpec + "}";
  const Case filled[] = {
      {policyText("[" + pair + "]", R"(["drbd","plain","drbd"])"), policyText("[" + pair + "]", R"(["drbd","plain","drbd"])")},
      {policyText("[]", "[]"), policyText("[]", "[]")},
      {R"({"minmax":[],"std":)" + std::string(kSpec) + R"(,"spindle-ratio":32.0,"vcpu-ratio":1e-2,"disk-templates":[]})",
       R"({"minmax":[],"std":)" + std::string(kSpec) + R"(,"spindle-ratio":32,"vcpu-ratio":1.0e-2,"disk-templates":[]})"},
      {policyText("5", "[]"), "Can't parse value for 'minmax': Unable to read list"},
      {R"({"minmax":[{}],"std":5})", R"(Can't parse value for 'minmax': key 'min' not found, object contains only [])"},
      {R"({"minmax":[],"std":[]})", "Can't parse value for 'std': Unable to read JSObject"},
      {R"({"minmax":[],"std":)" + std::string(kSpec) + R"(,"spindle-ratio":"32"})",
       "Can't parse value for 'spindle-ratio': Unable to read Double"},
      {R"({"minmax":[],"std":)" + std::string(kSpec) + R"(,"spindle-ratio":null})",
       "Can't parse value for 'spindle-ratio': Unable to read Double"},
      {R"({"minmax":[],"std":)" + std::string(kSpec) + R"(,"spindle-ratio":1,"vcpu-ratio":1})",
       R"(key 'disk-templates' not found, object contains only ["minmax","std","spindle-ratio","vcpu-ratio"])"},
      {policyText("[]", R"(["plain","floppy"])"),
       R"(Can't parse value for 'disk-templates': Invalid string value for type DiskTemplate: "floppy")"},
      {policyText("[]", R"("plain")"), "Can't parse value for 'disk-templates': Unable to read list"},
  };
  for (const Case& c : filled) EXPECT_EQ(roundTrip<FilledIPolicy>(c.input), c.expected) << c.input;
  const Case partial[] = {
      {"{}", "{}"},
      {R"({"vcpu-ratio":4.0})", R"({"vcpu-ratio":4})"},
      {R"({"spindle-ratio":null,"std":{"cpu-count":2}})", R"({"std":{"cpu-count":2}})"},
      {R"({"minmax":[]})", R"({"minmax":[]})"},
      {R"({"std":{"cpu-count":2,"cpus":1}})",
       R"(Can't parse value for 'std': Superfluous dictionary keys: ["cpus"], but only ["cpu-count","disk-count","disk-size","memory-size","nic-count","spindle-use"] allowed.)"},
      {R"({"vcpu-ratio":1,"x":1})",
       R"(Superfluous dictionary keys: ["x"], but only ["disk-templates","minmax","spindle-ratio","std","vcpu-ratio"] allowed.)"},
  };
  for (const Case& c : partial) EXPECT_EQ(roundTrip<PartialIPolicy>(c.input), c.expected) << c.input;
  EXPECT_EQ(viaFromDict<PartialIPolicy>(R"({"vcpu-ratio":1,"x":1})"), R"({"vcpu-ratio":1})");
  EXPECT_EQ(positional<PartialIPolicy>("[null,null,null,4,null]"), "[null,null,null,4,null]");
}

FilledISpecParams spec(int64_t cpus) { return FilledISpecParams{128, 1024, 1, cpus, 1, 1}; }
FilledIPolicy policy() {
  return FilledIPolicy{{MinMaxISpecs{spec(1), spec(8)}}, spec(2), 32.0, 4.0,
                       {DiskTemplate::DTDrbd8, DiskTemplate::DTPlain}};
}

TEST(InstancePolicies, EqualityAndText) {
  FilledIPolicy swapped = policy();
  std::swap(swapped.ipolicyDiskTemplates[0], swapped.ipolicyDiskTemplates[1]);
  EXPECT_NE(swapped, policy());
  FilledIPolicy nan = policy();
  nan.ipolicyVcpuRatio = std::nan("");
  EXPECT_FALSE(nan == nan);
  FilledIPolicy zero = policy(), negZero = policy();
  zero.ipolicySpindleRatio = 0.0;
  negZero.ipolicySpindleRatio = -0.0;
  EXPECT_EQ(zero, negZero);

  EXPECT_EQ(show(PartialIPolicy{}),
            "PartialIPolicy {ipolicyMinMaxISpecsP = Nothing, ipolicyStdSpecP = Nothing, ipolicySpindleRatioP = Nothing, "
            "ipolicyVcpuRatioP = Nothing, ipolicyDiskTemplatesP = Nothing}");
  PartialIPolicy p;
  p.ipolicyStdSpecP = PartialISpecParams{};
  p.ipolicySpindleRatioP = -1.5;
  p.ipolicyDiskTemplatesP = DiskTemplateList{DiskTemplate::DTPlain, DiskTemplate::DTDrbd8};
  std::string text = show(p);
  EXPECT_NE(text.find("ipolicyStdSpecP = Just (PartialISpecParams {ispecMemorySizeP = Nothing"), std::string::npos);
  EXPECT_NE(text.find("ipolicySpindleRatioP = Just (-1.5), "), std::string::npos);
  EXPECT_NE(text.find("ipolicyDiskTemplatesP = Just [DTPlain,DTDrbd8]}"), std::string::npos);
  std::string filled = show(policy());
  EXPECT_EQ(filled.substr(0, 72), "FilledIPolicy {ipolicyMinMaxISpecs = [MinMaxISpecs {mmisMinSpec = Filled");
  EXPECT_NE(filled.find("ipolicySpindleRatio = 32.0, ipolicyVcpuRatio = 4.0, ipolicyDiskTemplates = [DTDrbd8,DTPlain]}"),
            std::string::npos);
  FilledIPolicy neg = policy();
  neg.ipolicyVcpuRatio = -2.0;
  EXPECT_NE(show(neg).find("ipolicyVcpuRatio = -2.0,"), std::string::npos);
  std::string inJust = show(std::optional<FilledIPolicy>(policy()));
  EXPECT_EQ(inJust.substr(0, 20), "Just (FilledIPolicy ");
  EXPECT_EQ(inJust.back(), ')');
}

// ---- combining and filling ----

PartialNDParams ndPort(std::optional<int64_t> port) {
  PartialNDParams p;
  p.ndpSshPortP = port;
  return p;
}

TEST(Combining, NodeParamsAndSpecs) {
  EXPECT_EQ(combineParams(ndPort(22), ndPort(std::nullopt)).ndpSshPortP, 22);
  EXPECT_EQ(combineParams(ndPort(22), ndPort(2222)).ndpSshPortP, 2222);
  EXPECT_EQ(combineParams(ndPort(std::nullopt), ndPort(22)).ndpSshPortP, 22);
  EXPECT_EQ(combineParams(PartialNDParams{}, PartialNDParams{}), PartialNDParams{});

  PartialISpecParams a, b, c;
  a.ispecCpuCountP = 1;
  a.ispecDiskSizeP = 10;
  c.ispecCpuCountP = 4;
  PartialISpecParams all = combineParams(std::vector<PartialISpecParams>{a, b, c});
  EXPECT_EQ(all.ispecCpuCountP, 4);
  EXPECT_EQ(all.ispecDiskSizeP, 10);
  EXPECT_FALSE(all.ispecNicCountP.has_value());
  EXPECT_EQ(sconcatParams(a, {b, c}), all);
  EXPECT_EQ(combineParams(a, combineParams(b, c)), combineParams(combineParams(a, b), c));
  EXPECT_EQ(combineParams(std::vector<PartialISpecParams>{}), PartialISpecParams{});
  EXPECT_EQ(stimesParams(3, a), a);
  EXPECT_THROW(stimesParams(0, a), ProgrammingError);
}

TEST(Filling, NodeParams) {
  FilledNDParams base{"/bin/oob", 1, false, false, "sw", "l", 22, 1.0};
  EXPECT_EQ(fillParams(base, PartialNDParams{}), base);
  PartialNDParams excl;
  excl.ndpExclusiveStorageP = true;
  FilledNDParams expected = base;
  expected.ndpExclusiveStorage = true;
  EXPECT_EQ(fillParams(base, excl), expected);
  PartialNDParams emptyProgram;
  emptyProgram.ndpOobProgramP = "";
  EXPECT_EQ(fillParams(base, emptyProgram).ndpOobProgram, "");

  // Filling with a combination is filling twice.
  PartialNDParams p1 = excl, p2 = ndPort(2222);
  p2.ndpExclusiveStorageP = false;
  EXPECT_EQ(fillParams(base, combineParams(p1, p2)), fillParams(fillParams(base, p1), p2));

  PartialNDParams noSpeed = toPartial(base);
  noSpeed.ndpCpuSpeedP.reset();
  EXPECT_FALSE(toFilled(noSpeed).has_value());
  EXPECT_FALSE(isComplete(noSpeed));
  EXPECT_TRUE(isComplete(toPartial(base)));
}

TEST(Filling, PoliciesReplaceListsAndFillTheStandardSpec) {
  FilledIPolicy base = policy();
  PartialIPolicy onlyPlain;
  onlyPlain.ipolicyDiskTemplatesP = DiskTemplateList{DiskTemplate::DTPlain};
  EXPECT_EQ(fillParams(base, onlyPlain).ipolicyDiskTemplates, DiskTemplateList{DiskTemplate::DTPlain});
  PartialIPolicy noPairs;
  noPairs.ipolicyMinMaxISpecsP = MinMaxISpecsList{};
  EXPECT_TRUE(fillParams(base, noPairs).ipolicyMinMaxISpecs.empty());
  PartialIPolicy cpus;
  cpus.ipolicyStdSpecP = PartialISpecParams{};
  cpus.ipolicyStdSpecP->ispecCpuCountP = 7;
  FilledIPolicy expected = base;
  expected.ipolicyStdSpec.ispecCpuCount = 7;
  EXPECT_EQ(fillParams(base, cpus), expected);
  EXPECT_EQ(fillParams(base, PartialIPolicy{}), base);

  PartialIPolicy gap = toPartial(base);
  gap.ipolicyStdSpecP->ispecSpindleUseP.reset();
  EXPECT_FALSE(toFilled(gap).has_value());

  // A filled set through its partial form and back, in every family.
  FilledIPolicy other = base;
  other.ipolicyVcpuRatio = 1.0;
  EXPECT_EQ(fillParams(other, toPartial(base)), base);
  EXPECT_EQ(toFilled(toPartial(base)), base);
  EXPECT_EQ(toFilled(toPartial(spec(3))), spec(3));
  EXPECT_EQ(fillParams(spec(1), toPartial(spec(3))), spec(3));
  FilledNDParams nd{"p", 1, true, true, "n", "l", 2, 3.0};
  EXPECT_EQ(toFilled(toPartial(nd)), nd);
  EXPECT_EQ(fillParams(FilledNDParams{}, toPartial(nd)), nd);
  EXPECT_EQ(fillParams(spec(1), combineParams(toPartial(spec(2)), toPartial(spec(3)))),
            fillParams(fillParams(spec(1), toPartial(spec(2))), toPartial(spec(3))));
}

// The key lists of the configuration document's positional forms.
TEST(KeyLists, MatchTheDocumentForms) {
  EXPECT_EQ(allNDParamFields(), (std::vector<std::string>{"oob_program", "spindle_count", "exclusive_storage", "ovs",
                                                          "ovs_name", "ovs_link", "ssh_port", "cpu_speed"}));
  EXPECT_EQ(allISpecParamFields(), (std::vector<std::string>{"memory-size", "disk-size", "disk-count", "cpu-count",
                                                             "nic-count", "spindle-use"}));
  EXPECT_EQ(recordDecl<MinMaxISpecs>().keys(), (std::vector<std::string>{"min", "max"}));
  EXPECT_EQ(allIPolicyParamFields(),
            (std::vector<std::string>{"minmax", "std", "spindle-ratio", "vcpu-ratio", "disk-templates"}));
  for (const RecordDecl* d : {&recordDecl<FilledNDParams>(), &recordDecl<PartialNDParams>()})
    EXPECT_EQ(d->keys(), allNDParamFields());
  for (const RecordDecl* d : {&recordDecl<FilledIPolicy>(), &recordDecl<PartialIPolicy>()})
    EXPECT_EQ(d->keys(), allIPolicyParamFields());
}

}  // namespace
}  // namespace corvel
