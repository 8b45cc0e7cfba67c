/*
 * Covers the JSON, positional and text forms of the CPU load and CPU counter records. Reading
 * takes the fields in their declared order and stops at the first error; unknown keys are refused
 * only after every field has been read. Writing uses the declared order whatever the order of the
 * input, and the positional form carries the same values without their keys.
 */
#include "Corvel/Cpu/Types.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../support/ReadShown.hpp"

namespace corvel::monitoring_test {

using namespace readtest;
namespace {

TEST(CPUavgload, ReadsTheCollectorsDataAndWritesItInKeyOrder) {
  // The members come in another order than they are written in below, so they must be found by key
  // and not by place.
  Result<CPUavgload> r = readJSON<CPUavgload>(parse(R"({"cpus":[0.5,1,0,2.5],"cpu_total":1,"cpu_number":4})"));
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(r.value(), (CPUavgload{4, {0.5, 1.0, 0.0, 2.5}, 1.0}));
  EXPECT_EQ(encodeJSON(showJSON(r.value())), R"({"cpu_number":4,"cpus":[0.5,1,0,2.5],"cpu_total":1})");
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(r.value()))), "[4,[0.5,1,0,2.5],1]");
  EXPECT_EQ(show(CPUavgload{2, {0.5, 1.0}, 0.75}),
            "CPUavgload {cavCpuNumber = 2, cavCpus = [0.5,1.0], cavCpuTotal = 0.75}");
  std::string nested;
  // A record used as an argument is wrapped in parentheses, but its negative fields are not. The
  // values 0.01 and 10000000 are shown with an exponent, 0.5 and 1 without.
  showsPrec(11, CPUavgload{-1, {-0.5, 1.0e-2}, 1.0e7}, nested);
  EXPECT_EQ(nested, "(CPUavgload {cavCpuNumber = -1, cavCpus = [-0.5,1.0e-2], cavCpuTotal = 1.0e7})");
}

TEST(CPUavgload, ReadsFieldsInOrderBeforeRefusingKeys) {
  const std::string ok = "CPUavgload {cavCpuNumber = ";
  // Fractions round to the nearest integer and halves go to the even one: 2.5 gives 2, 3.5 gives 4
  // and -2.5 gives -2. Of two equal keys the first counts, so the later 7 is ignored. The value
  // 1e19 is beyond a signed 64-bit integer and is refused, not wrapped. With both a bad cpu_number
  // and an extra key, the field's error is the one reported.
  const struct {
    std::string json, expected;
  } cases[] = {
      {R"({"cpu_number":2.5,"cpus":[],"cpu_total":3})", ok + "2, cavCpus = [], cavCpuTotal = 3.0}"},
      {R"({"cpu_number":3.5,"cpus":[1],"cpu_total":0})", ok + "4, cavCpus = [1.0], cavCpuTotal = 0.0}"},
      {R"({"cpu_number":-2.5,"cpu_number":7,"cpus":[],"cpu_total":0})", ok + "-2, cavCpus = [], cavCpuTotal = 0.0}"},
      {R"({"cpu_number":"4","cpus":[],"cpu_total":0})", "Bad Can't parse value for 'cpu_number': Unable to read Int"},
      {R"({"cpu_number":1e19,"cpus":[],"cpu_total":0})", "Bad Can't parse value for 'cpu_number': Unable to read Int"},
      {R"({"cpu_number":4,"cpus":[],"cpu_total":null})",
       "Bad Can't parse value for 'cpu_total': Unable to read Double"},
      {R"({"cpu_number":4,"cpus":5,"cpu_total":0})",
       "Bad Can't parse value for 'cpus': Unable to read list"},
      {R"({"cpu_number":4,"cpus":[1,"a",true],"cpu_total":0})",
       "Bad Can't parse value for 'cpus': Unable to read Double"},
      {R"({"cpus":[],"cpu_number":4})", R"(Bad key 'cpu_total' not found, object contains only ["cpus","cpu_number"])"},
      {"{}", "Bad key 'cpu_number' not found, object contains only []"},
      {R"({"cpu_number":4,"cpus":[],"cpu_total":0,"node":"n1"})",
       R"(Bad Superfluous dictionary keys: ["node"], but only ["cpu_number","cpu_total","cpus"] allowed.)"},
      {R"({"cpu_number":"4","cpus":[],"cpu_total":0,"node":"n1"})",
       "Bad Can't parse value for 'cpu_number': Unable to read Int"},
      {"[]", "Bad Unable to read JSObject"},
      {R"("x")", "Bad Unable to read JSObject"},
  };
  for (const auto& c : cases) EXPECT_EQ(readShown<CPUavgload>(c.json), c.expected) << c.json;

  EXPECT_EQ(readListShown<CPUavgload>("{}"), "Bad Unable to read list");
  // The second element's error becomes the error of the whole list, with no index in the message.
  EXPECT_EQ(readListShown<CPUavgload>(R"([{"cpu_number":1,"cpus":[],"cpu_total":0},{"cpu_number":1,"cpus":[]}])"),
            R"(Bad key 'cpu_total' not found, object contains only ["cpu_number","cpus"])");
  EXPECT_EQ(positionalShown<CPUavgload>("[1,[]]"), "Bad Expected 3 arguments, got 2");
  // Positional errors still name the field, though the array has no keys.
  EXPECT_EQ(positionalShown<CPUavgload>("[1,[],null]"), "Bad Can't parse value for 'cpu_total': Unable to read Double");
}

TEST(CPUavgload, ComparesLoadsNumerically) {
  const CPUavgload nan{1, {}, std::nan("")};
  // Loads compare as floating-point numbers: NaN differs from itself, and 0.0 equals -0.0 below. A
  // comparison of the raw bytes would get both wrong.
  EXPECT_NE(nan, nan);
  EXPECT_EQ((CPUavgload{1, {0.0}, 0.0}), (CPUavgload{1, {-0.0}, -0.0}));
  EXPECT_NE((CPUavgload{1, {0.5}, 0.0}), (CPUavgload{1, {0.5, 0.5}, 0.0}));
}

TEST(CPUstat, ReadsALabelAndTenCounters) {
  // The last counter is negative to show that the counters are signed.
  const std::string counters =
      R"("user":1,"nice":2,"system":3,"idle":4,"iowait":5,"irq":6,"softirq":7,"steal":8,"guest":9,"guest_nice":-1)";
  // A string is also accepted as a list of one-character strings, so an empty list is the empty
  // name. In ["cpu"] the element is longer than one character and fails as a Char.
  const struct {
    std::string name, expected;
  } cases[] = {
      {R"(["c","p","u","0"])",
       R"(CPUstat {csName = "cpu0", csUser = 1, csNice = 2, csSystem = 3, csIdle = 4, csIowait = 5, csIrq = 6, )"
       R"(csSoftirq = 7, csSteal = 8, csGuest = 9, csGuestNice = -1})"},
      {"[]", R"(CPUstat {csName = "", csUser = 1, csNice = 2, csSystem = 3, csIdle = 4, csIowait = 5, csIrq = 6, )"
             R"(csSoftirq = 7, csSteal = 8, csGuest = 9, csGuestNice = -1})"},
      {R"(["cpu"])", "Bad Can't parse value for 'name': Unable to read Char"},
      {"5", "Bad Can't parse value for 'name': Unable to read String"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readShown<CPUstat>(R"({"name":)" + c.name + "," + counters + "}"), c.expected) << c.name;

  EXPECT_EQ(readShown<CPUstat>(R"({"name":"cpu","user":1,"nice":2,"system":3,"idle":4,"iowait":5,"irq":6,)"
                               R"("softirq":7,"steal":8,"guest":9,"guest_nice":"x"})"),
            "Bad Can't parse value for 'guest_nice': Unable to read Int");
  // The allowed keys are listed in sorted order, not in the field order used for writing.
  EXPECT_EQ(readShown<CPUstat>(R"({"name":"cpu","x":0,)" + counters + "}"),
            R"(Bad Superfluous dictionary keys: ["x"], but only ["guest","guest_nice","idle","iowait","irq","name",)"
            R"("nice","softirq","steal","system","user"] allowed.)");
  // Each counter has its own value, so two swapped fields would show.
  const CPUstat s{"cpu", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(encodeJSON(showJSON(s)),
            R"({"name":"cpu","user":1,"nice":2,"system":3,"idle":4,"iowait":5,"irq":6,"softirq":7,"steal":8,)"
            R"("guest":9,"guest_nice":10})");
  // Both directions of the positional form must agree on the order of the eleven fields.
  Result<CPUstat> back = fromJSArray<CPUstat>(toJSArray(s));
  ASSERT_TRUE(back.isOk());
  EXPECT_EQ(back.value(), s);
  EXPECT_EQ(positionalShown<CPUstat>(R"(["cpu",1])"), "Bad Expected 11 arguments, got 2");
}

}  // namespace
}  // namespace corvel::monitoring_test
