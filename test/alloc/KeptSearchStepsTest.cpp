// A node's shared-move search keeps what each of its steps found and, asked the same step again on a
// cluster that differs in a few nodes of the group, tries again only the kept targets within reach
// and the targets whose state changed, standing on a floor of the other targets' scores carried to
// that cluster. Each case asks once, to keep the steps, then asks a cluster changed in a way the
// kept steps must not stand on: the answer must still be the literal check's.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "AllocFixtures.hpp"
#include "LevelingCluster.hpp"
#include "LiteralN1.hpp"
#include "PlacementRuns.hpp"
#include "../support/PerturbedEstimates.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

struct KeptInstance {
  int64_t node;
  bool shared;  // rbd, else plain
  int64_t mem;
  double cpu = -1.0;  // its cpu load alone, the others none; below 0: the default loads
};

struct KeptStepCase {
  const char* what;
  std::vector<int64_t> free;  // per node, the memory left for instances; all in group 0
  double lastCpu;             // the last node's own cpu load
  std::vector<KeptInstance> instances;  // in index order
  int64_t asked;                        // the node whose evacuation is asked
  std::function<Cluster(const Cluster&)> change;
  bool before, after;  // the literal answers
};

Cluster keptStepCluster(const KeptStepCase& k) {
  std::vector<Node> ns;
  for (size_t n = 0; n < k.free.size(); ++n)
    ns.push_back(leveling::withFree(static_cast<int64_t>(n), k.free[n],
                                    {n + 1 == k.free.size() ? k.lastCpu : 0.0, 0.0, 0.0, 0.0}));
  std::vector<Instance> is;
  for (const KeptInstance& i : k.instances) {
    Instance x = afx::inst(static_cast<int64_t>(is.size()), i.shared ? DiskTemplate::DTRbd : DiskTemplate::DTPlain,
                           i.node, -1, i.mem);
    if (i.cpu >= 0.0) x.setUtil(DynUtil{i.cpu, 0.0, 0.0, 0.0});
    is.push_back(x);
  }
  return fx::place(ns, is);
}

// The cluster with one more instance forced onto node `at`, as a placement leaves it: every other
// node keeps its very state.
Cluster withLocalOn(const Cluster& c, int64_t at, int64_t mem) {
  Instance i = afx::inst(static_cast<int64_t>(c.second.size()), DiskTemplate::DTPlain, at, -1, mem);
  auto placed = addPriEx(true, c.first.at(at), i);
  EXPECT_TRUE(placed.isOk());
  return {c.first.insert(at, placed.value()), c.second.insert(i.idx, i)};
}

}  // namespace

// In each case the asked node's shared instances move first and its local ones after, and the
// locals find room only where a shared one went to the right target.
// - Node 0's shared move to node 1 leaves its local one no room, the move to node 2 leaves room
//   for both its locals. On the first cluster node 2 scores out of reach; once node 0 holds one
//   more local instance it scores lowest, while the floor the kept step took of it stood on node
//   0's old state.
// - Node 2's instances fit on nodes 0 and 1, but on node 0 alone the last one would leave it no
//   memory at all: once node 1 left the group it is no target, though the kept step found it
//   within reach.
// - Node 2's shared move to node 0 leaves no node but node 4 room for a local one, and it has two.
//   Once node 3 is offline the group's statistics no longer count it: node 0 scores lowest, and the
//   floor the kept step took of the others on the first cluster does not bound their scores now.
TEST(KeptSearchStepsTest, AKeptStepIsNotUsedWhereItsNodeItsGroupOrAnOnlineFlagChanged) {
  const KeptStepCase cases[] = {
      {"the node itself changed",
       {15360, 15360, 7168},
       0.0,
       {{0, true, 2048, 0.0}, {0, false, 4096, 0.0}, {2, false, 2048}, {1, false, 8192}, {1, false, 1024},
        {2, false, 1024}},
       0,
       [](const Cluster& c) { return withLocalOn(c, 0, 1024); },
       false,
       true},
      {"a target left the group",
       {31744, 23552, 31744},
       0.0,
       {{0, false, 4096, 0.0}, {2, true, 4096}, {2, true, 1024}, {2, true, 1024}, {1, false, 1024},
        {2, false, 16384}, {2, false, 1024}, {2, true, 4096}},
       2,
       [](const Cluster& c) {
         Node n = c.first.at(1);
         n.group = 1;
         return Cluster{c.first.insert(1, n), c.second};
       },
       true,
       false},
      {"a target went offline",
       {11264, 7168, 23552, 11264, 11264},
       2.0,
       {{0, false, 2048, 2.0}, {3, false, 2048}, {1, false, 1024}, {1, false, 1024}, {1, false, 1024},
        {3, false, 1024}, {1, false, 1024}, {1, false, 1024}, {1, false, 1024}, {2, true, 1024},
        {2, false, 8192}, {2, false, 8192}},
       2,
       [](const Cluster& c) { return Cluster{c.first.insert(3, setOffline(c.first.at(3), true)), c.second}; },
       true,
       false},
  };
  for (const KeptStepCase& k : cases) {
    SCOPED_TRACE(k.what);
    const Cluster before = keptStepCluster(k);
    const Cluster after = k.change(before);
    ASSERT_EQ(literalEvacuates(before, before.first.at(k.asked)), k.before);
    ASSERT_EQ(literalEvacuates(after, after.first.at(k.asked)), k.after);
    // With no target out of reach tried again, the floor alone stands for them; by default the
    // nearest are tried again too.
    auto asks = [&](const std::string& setting) {
      for (size_t near : {size_t{0}, std::numeric_limits<size_t>::max()}) {
        const placement_runs::NearKeptTargets cap(near);
        forgetFailoverOutcomes();
        for (const Cluster* c : {&before, &after}) {
          const GlobalN1Checker checker(defaultOptions, c->first, c->second);
          EXPECT_TRUE(evacuatesAsLiteral(checker, *c))
              << (c == &before ? "before, " : "after, ") << setting << ", near " << near;
        }
      }
    };
    asks("as estimated");
#if MIRDEX_PERTURB_ESTIMATES
    // Where each estimate lies within its error decides which targets a step keeps within reach.
    for (const mirdex_test::Perturbation& p : mirdex_test::perturbations(4)) {
      const mirdex_test::PerturbedEstimates scope(p);
      asks(p.text());
    }
#endif
  }
}
