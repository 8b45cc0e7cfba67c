/*
 * Pins how ISpec and IPolicy records are written to JSON and read back, down to the exact error
 * text. Text goes through parse to a JSValue, then to readJSON, which refuses undeclared keys, or
 * to DictObject's fromDict, which lets them pass at the outer level. A positional form, through
 * recordToJSArray and recordFromJSArray, carries the fields as an array in declared order with no
 * keys. Expected strings are compared whole, so a change in key order, number format or wording
 * fails here.
 */
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Mirdex/Types.hpp"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::mirdex;

namespace {

// Malformed text is reported here, so the errors compared in the tests come from reading records
// out of JSON that did parse.
JSValue parse(const std::string& text) {
  auto r = parseJSON(text);
  EXPECT_TRUE(r.isOk()) << text;
  return r.value();
}

// Complete and valid, with the same values as the minimum in defIPolicy.
const std::string kSpec =
    R"({"memory-size": 128, "cpu-count": 1, "disk-size": 1024, "disk-count": 1, "nic-count": 1, "spindle-use": 1})";

// Splices minSpec in as raw JSON, so it can be any value, even null. The rest of the policy is
// valid, which leaves "min" as the only possible cause of a failure.
std::string policyWith(const std::string& minSpec) {
  return R"({"minmax": [{"min": )" + minSpec + R"(, "max": )" + kSpec + R"(}], "std": )" + kSpec +
         R"(, "disk-templates": ["drbd"], "vcpu-ratio": 4, "spindle-ratio": 32.5})";
}

}  // namespace

TEST(PolicyJSONTest, DefaultPolicyRoundTrips) {
  JSValue v = showJSON(defIPolicy);
  // The whole ratios come out as 4 and 32, without a decimal point.
  EXPECT_EQ(encodeJSON(v),
            R"({"minmax":[{"min":{"memory-size":128,"cpu-count":1,"disk-size":1024,"disk-count":1,"nic-count":1,)"
            R"("spindle-use":1},"max":{"memory-size":32768,"cpu-count":8,"disk-size":1048576,"disk-count":16,)"
            R"("nic-count":8,"spindle-use":12}}],"std":{"memory-size":128,"cpu-count":1,"disk-size":1024,)"
            R"("disk-count":1,"nic-count":1,"spindle-use":1},"disk-templates":["diskless","file","sharedfile",)"
            R"("plain","blockdev","drbd","rbd","ext","gluster"],"vcpu-ratio":4,"spindle-ratio":32})");
  EXPECT_EQ(readJSON<IPolicy>(v).value(), defIPolicy);
  EXPECT_EQ(recordFromJSArray<IPolicy>(recordToJSArray(defIPolicy)).value(), defIPolicy);
  // Without keys, position alone tells the fields apart: 32768 is the memory size because that
  // field is declared first.
  JSArray spec = recordToJSArray(defMaxISpec);
  EXPECT_EQ(encodeJSON(JSValue::array(spec)), "[32768,8,1048576,16,8,12]");
  // The text holds the integer 4 for vcpu-ratio, so a field of type double has to accept integers
  // as well as fractions like 32.5.
  IPolicy read = readJSON<IPolicy>(parse(policyWith(kSpec))).value();
  EXPECT_EQ(read.iPolicyVcpuRatio, 4.0);
  EXPECT_EQ(read.iPolicySpindleRatio, 32.5);
}

// A tie goes to the even neighbour: 128.5 drops to 128 while 129.5 rises to 130, and -2.5 becomes
// -2.
TEST(PolicyJSONTest, IntegersRoundHalfToEven) {
  struct Case {
    const char* number;
    int64_t mem;
  } cases[] = {{"128.5", 128}, {"129.5", 130}, {"-0.5", 0}, {"-2", -2}, {"-2.5", -2}};
  for (const auto& c : cases) {
    // The memory size comes last here though it is declared first, since keys are looked up by
    // name.
    std::string text = R"({"cpu-count": 1, "disk-size": 1, "disk-count": 1, "nic-count": 1, "spindle-use": 1,)"
                       R"( "memory-size": )" + std::string(c.number) + "}";
    EXPECT_EQ(readJSON<ISpec>(parse(text)).value().iSpecMemorySize, c.mem) << c.number;
  }
  // With a repeated key the first value wins, and the second is not counted as superfluous.
  auto dup = parse(R"({"memory-size": 1, "memory-size": 2, "cpu-count": 1, "disk-size": 1, "disk-count": 1,)"
                   R"( "nic-count": 1, "spindle-use": 1})");
  EXPECT_EQ(readJSON<ISpec>(dup).value().iSpecMemorySize, 1);
}

TEST(PolicyJSONTest, ReadingFailures) {
  // Allowed keys are listed sorted, not in declared order. Superfluous ones are sorted too
  // ("zz","aa" gives "aa","zz"), whereas the "object contains only" list keeps the order of the
  // input.
  const std::string specKeys = R"(["cpu-count","disk-count","disk-size","memory-size","nic-count","spindle-use"])";
  // Fields are read in declared order and the first failure ends the reading: a bad memory-size is
  // reported though cpu-count is missing as well. Undeclared keys are looked at only after that,
  // so {"memory-size": 1, "extra": 1} complains of cpu-count, not of "extra".
  struct Case {
    std::string json;
    bool policy;  // read as an IPolicy, else as an ISpec
    std::string err;
  } cases[] = {
      {"{}", false, "key 'memory-size' not found, object contains only []"},
      {R"({"memory-size": "128"})", false, "Can't parse value for 'memory-size': Unable to read Int"},
      {R"({"memory-size": 99999999999999999999, "cpu-count": 1})", false,
       "Can't parse value for 'memory-size': Unable to read Int"},
      {"[]", false, "Unable to read JSObject"},
      {R"({"memory-size": 1, "cpu-count": 1, "disk-size": 1, "disk-count": 1, "nic-count": 1, "spindle-use": 1,)"
       R"( "zz": 1, "aa": 2})",
       false, R"(Superfluous dictionary keys: ["aa","zz"], but only )" + specKeys + " allowed."},
      {R"({"memory-size": 1, "extra": 1})", false,
       R"(key 'cpu-count' not found, object contains only ["memory-size","extra"])"},
      {policyWith(R"({"memory-size": "x"})"), true,
       "Can't parse value for 'minmax': Can't parse value for 'min': Can't parse value for 'memory-size': Unable "
       "to read Int"},
      {policyWith(R"({"memory-size": 1, "cpu-count": 1, "disk-size": 1, "disk-count": 1, "spindle-use": 1})"),
       true,
       "Can't parse value for 'minmax': Can't parse value for 'min': key 'nic-count' not found, object contains "
       R"(only ["memory-size","cpu-count","disk-size","disk-count","spindle-use"])"},
      {policyWith("null"), true, "Can't parse value for 'minmax': Can't parse value for 'min': Unable to read JSObject"},
      {policyWith(R"({"memory-size": 1, "cpu-count": 1, "disk-size": 1, "disk-count": 1, "nic-count": 1,)"
                  R"( "spindle-use": 1, "x": 0})"),
       true,
       R"(Can't parse value for 'minmax': Can't parse value for 'min': Superfluous dictionary keys: ["x"], but )"
       "only " + specKeys + " allowed."},
      {R"({"minmax": {}, "std": 1})", true, "Can't parse value for 'minmax': Unable to read list"},
      {R"({"minmax": [], "std": )" + kSpec + R"(, "disk-templates": ["nope"], "vcpu-ratio": 1, "spindle-ratio": 1})",
       true, R"(Can't parse value for 'disk-templates': Invalid string value for type DiskTemplate: "nope")"},
      {R"({"minmax": [], "std": )" + kSpec + R"(, "disk-templates": [], "vcpu-ratio": "4", "spindle-ratio": 1})",
       true, "Can't parse value for 'vcpu-ratio': Unable to read Double"},
  };
  for (const auto& c : cases) {
    JSValue v = parse(c.json);
    std::string got = c.policy ? readJSON<IPolicy>(v).error() : readJSON<ISpec>(v).error();
    EXPECT_EQ(got, c.err) << c.json;
  }
  // Empty lists are valid for both minmax and disk-templates.
  IPolicy empty = readJSON<IPolicy>(parse(R"({"minmax": [], "std": )" + kSpec +
                                          R"(, "disk-templates": [], "vcpu-ratio": 1, "spindle-ratio": 1})"))
                      .value();
  EXPECT_TRUE(empty.iPolicyMinMaxISpecs.empty());
}

TEST(PolicyJSONTest, DictAndPositionalForms) {
  JSValue extra = parse(R"({"memory-size": 1, "cpu-count": 1, "disk-size": 1, "disk-count": 1, "nic-count": 1,)"
                        R"( "spindle-use": 1, "x": 0})");
  // The undeclared "x" is accepted here, though readJSON would refuse it.
  EXPECT_TRUE(DictObject<ISpec>::fromDict(extra.asObject()).isOk());
  // Nested specifications refuse undeclared keys whichever form the outer record takes.
  JSValue pol = parse(policyWith(encodeJSON(extra)));
  EXPECT_TRUE(DictObject<IPolicy>::fromDict(pol.asObject()).isBad());
  JSArray positional = recordToJSArray(readJSON<IPolicy>(parse(policyWith(kSpec))).value());
  // Slot 0 is minmax, the first declared field. The error names the fields on the way down but
  // gives no index for the list element.
  positional[0] = JSValue::array({parse(R"({"min": )" + encodeJSON(extra) + R"(, "max": )" + kSpec + "}")});
  EXPECT_EQ(recordFromJSArray<IPolicy>(positional).error(),
            R"(Can't parse value for 'minmax': Can't parse value for 'min': Superfluous dictionary keys: ["x"], )"
            R"(but only ["cpu-count","disk-count","disk-size","memory-size","nic-count","spindle-use"] allowed.)");
  struct Case {
    size_t n;
    bool policy;
    std::string err;
  } cases[] = {{5, false, "Expected 6 arguments, got 5"},
               {7, false, "Expected 6 arguments, got 7"},
               {0, true, "Expected 5 arguments, got 0"}};
  for (const auto& c : cases) {
    // Ones are readable as every ISpec field, so for 5 and 7 only the length can be at fault; a
    // surplus value is refused, not ignored.
    JSArray xs(c.n, JSValue::integer(1));
    EXPECT_EQ(c.policy ? recordFromJSArray<IPolicy>(xs).error() : recordFromJSArray<ISpec>(xs).error(), c.err);
  }
  // The length is right this time, so reading reaches the first field, and the error names it
  // although the array has no keys.
  JSArray nulls(6, JSValue::null());
  EXPECT_EQ(recordFromJSArray<ISpec>(nulls).error(), "Can't parse value for 'memory-size': Unable to read Int");
  JSArray polNulls(5, JSValue::null());
  EXPECT_EQ(recordFromJSArray<IPolicy>(polNulls).error(), "Can't parse value for 'minmax': Unable to read list");

  // The first element reads well and the second fails, so its error is returned as it stands,
  // before the equally unreadable 2 is reported.
  JSValue list = JSValue::array({showJSON(defIPolicy), parse(R"({"minmax": 1})"), parse("2")});
  EXPECT_EQ(readJSON<std::vector<IPolicy>>(list).error(), "Can't parse value for 'minmax': Unable to read list");
  EXPECT_EQ(readJSON<std::vector<IPolicy>>(parse("{}")).error(), "Unable to read list");
}
