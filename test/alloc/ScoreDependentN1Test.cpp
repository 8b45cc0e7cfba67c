// A node's local instances are evacuated one after another, each to the target with the lowest
// score of the whole cluster, so an instance placed in another group can move where the first one
// goes and with it whether the next still finds room. The checker must then ask that node again
// of the changed cluster, though the candidate changes neither the node nor its group.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "AllocFixtures.hpp"
#include "LiteralN1.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace score_dependent {

// A node of fx::node's sizes with the free memory and disk given.
Node withFree(int64_t idx, int64_t group, int64_t fMem, int64_t fDsk) {
  Node n = create("node" + corvel::show(idx), 65536.0, 1024, fMem, 1048576.0, fDsk, 16.0, 0, false, 12, 12, group,
                  false);
  n = setIdx(n, idx);
  n.failN1 = false;
  return setAlias(n, n.name);
}

struct Free {
  int64_t mem, dsk;
};

// Node 0 holds two local instances (the larger first), and only one of its targets 1 and 2 can
// take the second, and only where the first did not go. Nodes 3 and 4 are the other group, one of
// them takes the candidate's instance; node 5 there has room for it when it is evacuated.
struct Case {
  const char* what;
  Free t1, t2, b3, b4;
  Free first, second, added;
  int64_t on;
  int64_t firstGoesBefore, firstGoesAfter;  // where node 0's first instance is evacuated to
};

const Case cases[] = {
    {"the second fits only the earlier target, which the first takes after the change",
     {43008, 327680}, {47104, 240640}, {22528, 974848}, {36864, 733184},
     {16384, 145408}, {6144, 315392}, {22528, 257024}, 4, 2, 1},
    {"the second fits only the later target, which the first takes after the change",
     {45056, 361472}, {26624, 514048}, {14336, 1024000}, {32768, 503808},
     {16384, 271360}, {10240, 385024}, {8192, 387072}, 3, 1, 2},
};

Cluster clusterOf(const Case& k) {
  std::vector<Node> ns{withFree(0, 0, 64512, 1048576), withFree(1, 0, k.t1.mem, k.t1.dsk),
                       withFree(2, 0, k.t2.mem, k.t2.dsk),  withFree(3, 1, k.b3.mem, k.b3.dsk),
                       withFree(4, 1, k.b4.mem, k.b4.dsk),  withFree(5, 1, 64512, 1048576)};
  return fx::place(ns, {afx::inst(0, DiskTemplate::DTPlain, 0, -1, k.first.mem, k.first.dsk),
                        afx::inst(1, DiskTemplate::DTPlain, 0, -1, k.second.mem, k.second.dsk)});
}

// Which of the targets the node's first local instance is evacuated to.
int64_t firstTarget(const Cluster& c) {
  const std::optional<Container<Node>> nl = literalLocalStage(c.first, c.second, {c.second.at(0)}, {1, 2});
  if (!nl) return -1;
  return nl->at(1).fDsk != c.first.at(1).fDsk ? 1 : 2;
}

}  // namespace score_dependent

TEST(ScoreDependentN1Test, ANodeWhoseEvacuationFollowsTheClusterScoreIsAskedOfTheChangedCluster) {
  namespace sd = score_dependent;
  for (const sd::Case& k : sd::cases) {
    SCOPED_TRACE(k.what);
    const Cluster c = sd::clusterOf(k);
    Instance added = afx::inst(2, DiskTemplate::DTPlain, -1, -1, k.added.mem, k.added.dsk);
    added.name = "added";
    auto cand = allocateOnSingle(afx::noCapacity(), c.first, added, k.on);
    ASSERT_TRUE(cand.isOk());
    for (const Node& n : cand.value().candNodes) ASSERT_NE(n.group, 0);
    const Cluster changed = after(c, cand.value());
    // The change in the other group moves the first instance, and the second finds no room.
    EXPECT_EQ(sd::firstTarget(c), k.firstGoesBefore);
    EXPECT_EQ(sd::firstTarget(changed), k.firstGoesAfter);
    ASSERT_TRUE(literalRedundant(defaultOptions, c));
    ASSERT_FALSE(literalEvacuates(changed, changed.first.at(0)));
    for (int64_t n = 1; n < 6; ++n) ASSERT_TRUE(literalEvacuates(changed, changed.first.at(n))) << n;

    const GlobalN1Checker checker(defaultOptions, c.first, c.second);
    EXPECT_FALSE(checker.accepts(cand.value()));
    // Asked twice: node 0's answer of the unchanged cluster is known now.
    EXPECT_FALSE(checker.accepts(cand.value()));

    // The checker of the changed cluster taken over from that one: node 0's kept answer is the
    // unchanged cluster's, which holds no longer. A small instance on node 5 leaves node 0 failing.
    const GlobalN1Checker carried(defaultOptions, changed.first, changed.second, checker);
    Instance small = afx::inst(3, DiskTemplate::DTPlain, -1, -1, 1024, 1024);
    small.name = "small";
    auto next = allocateOnSingle(afx::noCapacity(), changed.first, small, 5);
    ASSERT_TRUE(next.isOk());
    ASSERT_FALSE(literalRedundant(defaultOptions, after(changed, next.value())));
    EXPECT_FALSE(carried.accepts(next.value()));
  }
}
