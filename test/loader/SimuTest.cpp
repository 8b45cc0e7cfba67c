/*
 * Checks how simu::parseData turns comma-separated specification strings into a cluster of groups
 * and nodes. Each string makes one group, and both groups and nodes are numbered from 1 across the
 * whole list. The first two tests pin field values and numbering, builtOneByOne then rebuilds the
 * nodes group by group to compare longer lists, and the last test pins the exact refusal texts.
 */
#include "Corvel/Mirdex/Backend/Simu.hpp"
#include "Corvel/Utils.hpp"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::mirdex;

namespace {

TEST(SimuTest, SingleSpecification) {
  ClusterData cd = simu::parseData({"p,3,1000,2048,4"}).value();
  ASSERT_EQ(cd.cdGroups.size(), 1u);
  const Group& g = find(1, cd.cdGroups);
  EXPECT_EQ(g.name, "group-01");
  EXPECT_EQ(g.uuid, "fake-uuid-01");
  EXPECT_EQ(g.idx, 1);
  EXPECT_EQ(g.allocPolicy, AllocPolicy::AllocPreferred);
  EXPECT_EQ(g.iPolicy, defIPolicy);
  EXPECT_EQ(cd.cdNodes.keys(), (std::vector<int64_t>{1, 2, 3}));
  cd.cdNodes.forEach([](int64_t k, const Node& n) {
    // With one group the number in the name equals the node's index; from the second group on the
    // two part.
    EXPECT_EQ(n.name, formatPrintf("node-01-%03d", k));
    EXPECT_EQ(n.alias, n.name);
    EXPECT_EQ(n.idx, k);
    EXPECT_EQ(n.group, 1);
    EXPECT_EQ(n.tDsk, 1000.0);
    EXPECT_EQ(n.fDsk, 1000);
    EXPECT_EQ(n.tMem, 2048.0);
    EXPECT_EQ(n.fMem, 2048);
    EXPECT_EQ(n.nMem, 0);
    EXPECT_EQ(n.tCpu, 4.0);
    EXPECT_EQ(n.nCpu, 1);
    // The string stops after the CPU count, so spindles and exclusive storage take their defaults.
    EXPECT_EQ(n.tSpindles, 1);
    EXPECT_EQ(n.fSpindles, 0);
    EXPECT_FALSE(n.exclStorage);
    EXPECT_FALSE(n.offline);
    EXPECT_EQ(n.isMaster, k == 1);
  });
  EXPECT_TRUE(cd.cdInstances.empty());
  EXPECT_TRUE(cd.cdTags.empty());
  EXPECT_EQ(cd.cdIPolicy, defIPolicy);
}

TEST(SimuTest, SeveralSpecificationsAndOptionalSections) {
  // Sizes take units, so 1g is 1024 and 2g is 2048. The counts 3, 2, 0 and -2 give 3 + 2 = 5
  // nodes, yet all four strings make a group: a zero or negative count yields an empty group, not
  // a failure.
  ClusterData cd = simu::parseData({"a,3,1g,2g,4,5,True", "unallocable,2,10,20,2,7", "u,0,1,1,1", "last_resort,-2,1,1,1"})
                       .value();
  EXPECT_EQ(cd.cdGroups.keys(), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(find(1, cd.cdGroups).allocPolicy, AllocPolicy::AllocLastResort);
  EXPECT_EQ(find(2, cd.cdGroups).allocPolicy, AllocPolicy::AllocUnallocable);
  EXPECT_EQ(find(4, cd.cdGroups).name, "group-04");
  EXPECT_EQ(cd.cdNodes.keys(), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  const Node& first = find(1, cd.cdNodes);
  EXPECT_EQ(first.tMem, 2048.0);
  EXPECT_EQ(first.tDsk, 1024.0);
  EXPECT_EQ(first.tSpindles, 5);
  EXPECT_TRUE(first.exclStorage);
  EXPECT_TRUE(first.isMaster);
  const Node& fourth = find(4, cd.cdNodes);
  // Index 4 is the first node of group 2: names count from 001 again in each group while the index
  // runs on.
  EXPECT_EQ(fourth.name, "node-02-001");
  EXPECT_EQ(fourth.group, 2);
  EXPECT_EQ(fourth.tSpindles, 7);
  EXPECT_FALSE(fourth.exclStorage);
  EXPECT_FALSE(fourth.isMaster);
  EXPECT_TRUE(simu::parseData({}).value().cdNodes.empty());
  ClusterData wide = simu::parseData(std::vector<std::string>(100, "p,1,1,1,1")).value();
  // The two-digit padding is a minimum, so the name grows to three digits at 100.
  EXPECT_EQ(find(100, wide.cdGroups).name, "group-100");
  EXPECT_EQ(find(100, wide.cdNodes).name, "node-100-001");
}

// The nodes as buildSimGroup builds them, one group after another, numbered from 1.
mirdex::Container<Node> builtOneByOne(const std::vector<std::string>& specs) {
  std::vector<std::pair<int64_t, Node>> nodes;
  int64_t group = 0;
  for (const auto& spec : specs) {
    // The group number also rises for a string that yields no nodes, so later names keep their
    // string's position.
    auto built = simu::buildSimGroup(++group, simu::parseSimSpec(spec, sepSplit(',', spec)).value()).value();
    for (const Node& n : built.second) {
      const auto idx = static_cast<int64_t>(nodes.size()) + 1;
      nodes.emplace_back(idx, setIdx(n, idx));
    }
  }
  return mirdex::Container<Node>::fromList(nodes);
}

TEST(SimuTest, NodesAreThoseOfTheGroupBuilder) {
  const std::vector<std::vector<std::string>> cases = {
      {"p,1,1,1,1"},
      {"p,1003,1048576,65536,16"},
      {"a,7,1g,2g,3,5,True", "u,0,1,1,1", "p,13,999,1023,7,2", "last_resort,-2,1,1,1", "p,2,1,1,1"},
      std::vector<std::string>(12, "unallocable,3,10,20,2,7"),
  };
  for (const auto& specs : cases) {
    const ClusterData cd = simu::parseData(specs).value();
    const mirdex::Container<Node> expected = builtOneByOne(specs);
    // Keys must match first, or the lookups below could ask for a node that is not there.
    ASSERT_EQ(cd.cdNodes.keys(), expected.keys()) << show(specs);
    expected.forEach([&](int64_t k, const Node& n) { EXPECT_EQ(find(k, cd.cdNodes), n) << show(specs) << " " << k; });
  }
}

TEST(SimuTest, Failures) {
  const std::string sections =
      "Invalid cluster specification, expected 6 comma-separated sections (allocation policy, node count, disk "
      "size, memory size, number of CPUs, spindles) but got ";
  // Empty text counts as 0 sections, not 1. The exclusive storage flag is case-sensitive: "true"
  // is refused where "True" is taken. In the last entry the first bad string decides the message,
  // so "bad" is not reported.
  struct Case {
    std::vector<std::string> specs;
    std::string message;
  } cases[] = {
      {{"p,3,1000,2048"}, sections + "4: 'p,3,1000,2048'"},
      {{"p,3,1000,2048,4,1,False,x"}, sections + "8: 'p,3,1000,2048,4,1,False,x'"},
      {{""}, sections + "0: ''"},
      {{"P,3,1,1,1"},
       R"(Invalid string value for type AllocPolicy: "P"; Cannot parse AllocPolicy abbreviation 'P')"},
      {{"p,three,1,1,1"}, "node count: cannot parse string 'three'"},
      {{"p,3,1x,1,1"}, "disk size: Unknown unit 'x'"},
      {{"p,3,1,,1"}, "memory size: Can't parse string ''"},
      {{"p,3,1,1,4 "}, "cpu count: leftover characters when parsing '4 ': ' '"},
      {{"p,3,1,1,1,s"}, "spindles: cannot parse string 's'"},
      {{"p,3,1,1,1,1,true"}, "exclusive storage: cannot parse string 'true'"},
      {{"p,1,1,1,1", "p,1,1,1", "bad"}, sections + "4: 'p,1,1,1'"},
  };
  for (const auto& c : cases) EXPECT_EQ(simu::parseData(c.specs).error(), c.message) << show(c.specs);
}

}  // namespace
