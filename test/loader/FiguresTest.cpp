// Resource figures from outside that could make a sum over the cluster overflow or lose precision
// are refused while loading, with the source, the element and the field named; figures at the
// bound still load.
#include <gtest/gtest.h>

#include "../support/ClusterText.hpp"
#include "../support/Program.hpp"
#include "../support/Ratios.hpp"
#include "Corvel/Mirdex/Backend/Simu.hpp"
#include "Corvel/Mirdex/Backend/Text.hpp"
#include "Corvel/Utils.hpp"

namespace corvel::mirdex::figures_test {
namespace {

// The bound is 2^36 and inclusive: 68719476736 loads, 68719476737 is refused. It is kept as the
// text that ends a message, so an expectation is the figure followed by this.
const std::string kRange = " is outside the accepted range -68719476736 to 68719476736";

// The record line with its field `i` (from 0) replaced.
std::string setField(const std::string& line, size_t i, const std::string& value) {
  // The split has to keep empty fields. kNode has one at position 10, and the tests count past it
  // to reach free spindles at 12.
  std::vector<std::string> fields = sepSplit('|', line);
  // at() throws on a position the record does not have, so a wrong index fails the test instead of
  // leaving the line unchanged.
  fields.at(i) = value;
  std::string out;
  for (size_t k = 0; k < fields.size(); ++k) out += (k ? "|" : "") + fields[k];
  return out;
}

// Positions the tests change, from 0: 1 total memory, 2 node memory, 3 free memory, 4 total disk,
// 5 free disk, 6 total CPUs, 9 total spindles, 12 free spindles, 13 node CPUs. The memory adds up
// with kInst: 65536 - 1024 - 62464 leaves the 2048 of inst1.
const std::string kNode = "node1|65536|1024|62464|1048576|1000000|16|M|uuid-g1|1||N|1|1|1.0";
// kInst names node2 as its second node, so this record has to accompany it in the state.
const std::string kPeer = "node2|65536|1024|62464|1048576|1000000|16|N|uuid-g1|1||N|1|1|1.0";
// Positions the tests change, from 0: 1 memory, 2 disk, 3 vCPUs, 10 spindle use, 11 spindles of
// disk 0.
const std::string kInst = "inst1|2048|1024|2|running|Y|node1|node2|drbd||1|1|N";
// Field 2 holds the min and max specs around a semicolon, with disk-size third in each. Fields 4
// and 5 are the vcpu and spindle ratios.
const std::string kGroupPolicy = "default|1024,1,1024,1,1,1|128,1,1024,1,1,1;65536,16,1048576,16,8,12|drbd|4.0|32.0";

std::string state(const std::string& node = kNode, const std::string& inst = kInst,
                  const std::string& groupPolicy = kGroupPolicy) {
  // The policy line comes last, so a test can append another policy line to the returned text.
  return mirdex_test::cluster(node + "\n" + kPeer + "\n", inst + "\n") + groupPolicy + "\n";
}

TEST(Figures, TextStateFileRefusals) {
  struct Case {
    std::string text;
    std::string error;  // after the source
  };
  // One above the bound, kept as text so that the loader sees exactly these digits.
  const std::string beyond = "68719476737";
  // A case changes one figure of a state that otherwise loads, so the refusal can only come from
  // that figure. 9007199254740993 is 2^53 + 1, which a double would turn into 9007199254740992;
  // the message must therefore come from the integer as read. Fractions and exponents show in
  // scientific form, as 1e19 becomes 1.0e19.
  const Case cases[] = {
      {state(setField(kNode, 1, "-9223372036854775808")), "node 'node1': total memory -9223372036854775808"},
      // Whole numbers show as the integers written, beyond what a double holds exactly too.
      {state(setField(kNode, 1, beyond)), "node 'node1': total memory 68719476737"},
      {state(setField(kNode, 1, " 9007199254740993")), "node 'node1': total memory 9007199254740993"},
      {state(setField(kNode, 1, "-68719476736.5")), "node 'node1': total memory -6.87194767365e10"},
      {state(setField(kNode, 1, "1e19")), "node 'node1': total memory 1.0e19"},
      {state(setField(kNode, 1, "NaN")), "node 'node1': total memory NaN"},
      {state(setField(kNode, 2, beyond)), "node 'node1': node memory 68719476737"},
      {state(setField(kNode, 3, "-" + beyond)), "node 'node1': free memory -68719476737"},
      {state(setField(kNode, 4, "Infinity")), "node 'node1': total disk Infinity"},
      {state(setField(kNode, 5, "-9223372036854775808")), "node 'node1': free disk -9223372036854775808"},
      {state(setField(kNode, 4, "9007199254740993")), "node 'node1': total disk 9007199254740993"},
      {state(setField(kNode, 6, "9223372036854775807")), "node 'node1': total CPUs 9223372036854775807"},
      {state(setField(kNode, 9, beyond)), "node 'node1': total spindles 68719476737"},
      {state(setField(kNode, 12, beyond)), "node 'node1': free spindles 68719476737"},
      {state(setField(kNode, 13, beyond)), "node 'node1': node CPUs 68719476737"},
      {state(kNode, setField(kInst, 1, "9223372036854775807")), "instance 'inst1': memory 9223372036854775807"},
      {state(kNode, setField(kInst, 2, beyond)), "instance 'inst1': disk 68719476737"},
      {state(kNode, setField(kInst, 3, "-" + beyond)), "instance 'inst1': vCPUs -68719476737"},
      {state(kNode, setField(kInst, 10, beyond)), "instance 'inst1': spindle use 68719476737"},
      {state(kNode, setField(kInst, 11, beyond)), "instance 'inst1': disk 0 spindles 68719476737"},
      {state(kNode, kInst, setField(kGroupPolicy, 2, "128,1,1024,1,1,1;65536,16," + beyond + ",16,8,12")),
       "instance policy of node group 'default': maxspec disk-size 68719476737"},
      {mirdex_test::kGroups + "\n" + kNode + "\n\n\n\n|" + beyond +
           ",1,1,1,1,1|1,1,1,1,1,1;1,1,1,1,1,1|drbd|4.0|32.0\n",
       "cluster instance policy: stdspec memory-size 68719476737"},
  };
  for (const auto& c : cases) {
    auto r = text::parseData(c.text);
    // ASSERT leaves the test at the first case that loads, because there is no error text to
    // compare then.
    ASSERT_TRUE(r.isBad()) << c.error;
    EXPECT_EQ(r.error(), "text state file: " + c.error + kRange);
  }
}

TEST(Figures, TextStateFileRatios) {
  // A copy, because the cases peculiar to the text format are added to it and the shared list
  // serves other tests too.
  std::vector<mirdex_test::RatioCase> cases = mirdex_test::kRatioCases;
  cases.insert(cases.end(), mirdex_test::kRatioTextCases.begin(), mirdex_test::kRatioTextCases.end());
  // An empty first field marks the policy of the cluster itself. The other fields stand where
  // kGroupPolicy has them, so one index serves both lines.
  const std::string clusterLine = "|1,1,1,1,1,1|1,1,1,1,1,1;1,1,1,1,1,1|drbd|4.0|32.0";
  // f picks the field name and its column together: 0 is vcpu-ratio in field 4, 1 is the spindle
  // ratio in field 5. The order of kRatioFields matters here.
  for (size_t f = 0; f < 2; ++f) {
    const std::string& field = mirdex_test::kRatioFields[f];
    for (const auto& c : cases) {
      for (bool ofGroup : {true, false}) {
        // For the cluster case the group keeps its valid policy, so an error can only name the
        // cluster's line.
        const std::string text = ofGroup ? state(kNode, kInst, setField(kGroupPolicy, 4 + f, c.written))
                                         : state() + setField(clusterLine, 4 + f, c.written) + "\n";
        const std::string what = field + " " + c.written + (ofGroup ? " of the group" : " of the cluster");
        auto r = text::parseData(text);
        // The accessor spells out its reference return type; without it the lambda would return a
        // copy of the policy.
        mirdex_test::expectRatioResult(
            r, [&](const ClusterData& cd) -> const IPolicy& { return ofGroup ? cd.cdGroups.at(0).iPolicy : cd.cdIPolicy; },
            std::string("text state file: ") +
                (ofGroup ? "instance policy of node group 'default'" : "cluster instance policy") + ": ",
            field, c, what);
      }
    }
  }
}

TEST(Figures, FiguresAtTheBoundLoad) {
  const std::string bound = "68719476736";
  // Total memory and total CPUs sit at the upper end and free disk at the lower one, so both signs
  // of the bound are loaded.
  std::string node = setField(setField(setField(kNode, 1, bound), 5, "-" + bound), 6, bound);
  std::string inst = setField(setField(kInst, 1, bound), 3, bound);
  // Loaded the way the roles load, so every sum of the merge and the unaccounted-resources check
  // runs on the extreme figures.
  ClusterData cd = mirdex_test::load(state(node, inst));
  ASSERT_EQ(cd.cdNodes.size(), 2u);
  EXPECT_EQ(cd.cdNodes.at(0).tMem, 68719476736.0);
  // The bound applies to figures read, not to sums: 68719476736 vCPUs of inst1 plus the 1 in field
  // 13 of node1 may pass it.
  EXPECT_EQ(cd.cdNodes.at(0).uCpu, 68719476737);  // with the node's own CPU
  EXPECT_EQ(cd.cdInstances.at(0).mem, 68719476736);
}

TEST(Figures, SimulatedNodeCount) {
  struct Case {
    std::vector<std::string> specs;
    std::string outcome;
  };
  // After the policy a spec gives node count, disk, memory and CPUs. Names count groups and nodes
  // from 1, so node-02-001 is the first node of the second spec. The count limit is reported
  // without the "simulated cluster" prefix, the figures with it.
  const Case cases[] = {
      {{"p,99999999999,1,1,1"},
       "node count 99999999999 in 'p,99999999999,1,1,1' is above the limit of 100000 nodes per simulated node group"},
      {{"p,2,1,1,1", "p,100001,1,1,1"},
       "node count 100001 in 'p,100001,1,1,1' is above the limit of 100000 nodes per simulated node group"},
      {{"p,2,68719476737,1,1"}, "simulated cluster: node 'node-01-001': total disk 68719476737" + kRange},
      {{"p,2,1,1,68719476737"}, "simulated cluster: node 'node-01-001': total CPUs 68719476737" + kRange},
      {{"p,2,1,1,1", "p,1,1,9007199254740993,1"},
       "simulated cluster: node 'node-02-001': total memory 9007199254740993" + kRange},
      {{"p,3,64T,1,1"}, "ok 3"},
  };
  for (const auto& c : cases) {
    auto r = simu::parseData(c.specs);
    // Success and failure are folded into one string, so a spec that loads by mistake shows up as
    // "ok" with its node count.
    EXPECT_EQ(r.isOk() ? "ok " + showInt(static_cast<int64_t>(r.value().cdNodes.size())) : r.error(), c.outcome);
  }
  // The bound itself is accepted; building that many nodes is left to the roles.
  EXPECT_TRUE(simu::parseSimSpec("p,100000,1,1,1", sepSplit(',', "p,100000,1,1,1")).isOk());
}

TEST(Figures, RefusedFiguresEndEveryRole) {
  // The roles run inside this directory, which is why the arguments below use bare file names.
  mirdex_test::TempDir dir;
  mirdex_test::writeFile(dir / "bad.state", state(setField(kNode, 1, "-9223372036854775808")));
  mirdex_test::writeFile(dir / "ratio.state", state(kNode, kInst, setField(kGroupPolicy, 4, "Infinity")));
  mirdex_test::writeFile(dir / "good.state", state());
  const std::string ratio = "Error: failed to load data, aborting: text state file: instance policy of node group "
                            "'default': vcpu-ratio Infinity" + mirdex_test::kRatioRange + "\n";
  const std::string options = "Error while parsing command line arguments:\n";
  const std::string message = "Error: failed to load data, aborting: text state file: node 'node1': total memory "
                              "-9223372036854775808" + kRange + "\n";
  struct Case {
    std::string role;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string simulated = "Error: failed to load data, aborting: node count 99999999999 in "
                                "'p,99999999999,1,1,1' is above the limit of 100000 nodes per simulated node group\n";
  // One bad file goes to six roles, which must all end with the same text. In the case with
  // --minimal-resources both the option and the state are bad, and the option is what gets
  // reported: arguments are checked before data is loaded.
  const Case cases[] = {
      {"levro", {"-t", "bad.state"}, message},
      {"capro", {"-t", "bad.state"}, message},
      {"morit", {"-t", "bad.state"}, message},
      {"verna", {"-t", "bad.state"}, message},
      {"tumbo", {"-t", "bad.state"}, message},
      {"crampel", {"-t", "bad.state"}, message},
      {"capro", {"--simulate", "p,99999999999,1,1,1"}, simulated},
      {"capro", {"-t", "ratio.state"}, ratio},
      {"levro", {"-t", "ratio.state"}, ratio},
      {"capro", {"-t", "good.state", "--max-cpu=1e20"},
       options + "max-cpu ratio 1.0e20" + mirdex_test::kRatioRange + "\n"},
      {"verna", {"-t", "good.state", "--max-cpu=1000.5"},
       options + "max-cpu ratio 1000.5" + mirdex_test::kRatioRange + "\n"},
      {"capro", {"-t", "good.state", "--min-disk=-1e20"},
       options + "min free disk space -1.0e20" + mirdex_test::kRatioRange + "\n"},
      {"crampel", {"-t", "bad.state", "--minimal-resources", "1e308"},
       "Error while parsing command line arguments:\nminimal resources 1.0e308 is outside the accepted range -100000 "
       "to 100000\n"},
      {"capro", {"--simulate", "p,5000000,1,1,1"},
       "Error: failed to load data, aborting: node count 5000000 in 'p,5000000,1,1,1' is above the limit of 100000 "
       "nodes per simulated node group\n"},
  };
  for (const auto& c : cases) {
    auto r = mirdex_test::runRole(c.role, c.args, dir.path());
    // The role labels a failure, since the same arguments recur under several roles.
    EXPECT_EQ(r.status, 1) << c.role;
    EXPECT_EQ(r.err, c.err) << c.role;
  }
}

}  // namespace
}  // namespace corvel::mirdex::figures_test
