// The choices of nodes run their trials several at a time, trying ahead on a guess of the pending
// outcomes; whatever the guesses and the number of threads, the decision must be the one-by-one
// decision, and the chosen change that of balancing the chosen nodes afresh.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/ClusterText.hpp"
#include "Corvel/Mirdex/PowerPlan.hpp"
#include "Corvel/Utils.hpp"

// Named apart: the directory's test files compile as one unit.
namespace power_trials_test {

using namespace corvel::mirdex;
using mirdex_test::cluster;
using mirdex_test::inst;
using mirdex_test::load;
using mirdex_test::node;

// The master, then `nodes` online nodes holding up to `perNode` shared-storage instances of
// random sizes, then `standby` empty standby nodes that are powered off, each with `spareFree`
// MiB of free memory.
std::string sharedCluster(uint64_t seed, int nodes, int perNode, int standby, int64_t spareFree = 64512) {
  std::mt19937_64 rng(seed);
  static const int64_t mems[] = {1024, 2048, 4096, 8192};
  std::string ns, is;
  int idx = 0;
  for (int n = 0; n <= nodes; ++n) {
    const std::string name = corvel::formatPrintf("node%02d", n);
    const int count = n == 0 ? 0 : static_cast<int>(rng() % static_cast<uint64_t>(perNode + 1));
    int64_t used = 0;
    for (int k = 0; k < count; ++k, ++idx) {
      const int64_t mem = mems[rng() % 4];
      if (used + mem > 64512) break;
      used += mem;
      is += inst(corvel::formatPrintf("inst%03d", idx), mem, name, "", idx % 3 == 2 ? "ext" : "rbd");
    }
    ns += node(name, 65536 - 1024 - used, n == 0 ? "M" : "N");
  }
  for (int s = 0; s < standby; ++s)
    ns += node(corvel::formatPrintf("spare%d", s), spareFree, "Y", "uuid-g1", "mirdex:standby:auto");
  return cluster(ns, is);
}

std::vector<std::string> names(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name);
  return out;
}

// The outcome as the role shows and saves it.
struct Shown {
  std::string kind;
  std::vector<std::string> nodes;
  bool fallback = false;
  std::string commands;
  corvel::mirdex::Container<Node> finalNodes;
  corvel::mirdex::Container<Instance> finalInstances;
};

Shown shown(const PowerOutcome& o) {
  Shown s;
  auto change = [&s](const PowerChange& c) {
    s.commands = formatCmds(splitJobs(c.pcMoves));
    s.finalNodes = c.pcNodes;
    s.finalInstances = c.pcInstances;
  };
  if (const auto* e = std::get_if<PowerExpand>(&o)) {
    s = {"expand", names(e->peNodes), e->peFallback, "", {}, {}};
    change(e->peChange);
  } else if (const auto* c = std::get_if<PowerCondense>(&o)) {
    s = {"condense", names(c->pcdNodes), false, "", {}, {}};
    change(c->pcdChange);
  } else {
    s.kind = "none";
  }
  return s;
}

std::vector<int64_t> indicesOf(const std::vector<std::string>& wanted, const corvel::mirdex::Container<Node>& nodes) {
  std::vector<int64_t> out;
  for (const auto& w : wanted)
    nodes.forEach([&](int64_t k, const Node& n) {
      if (n.name == w) out.push_back(k);
    });
  return out;
}

TEST(PowerTrials, SameDecisionWithAnyNumberOfThreads) {
  const ISpec spec{1024, 1, 1024, 1, 1, 1};
  struct Case {
    const char* name;
    uint64_t seed;
    int nodes, perNode, standby;
    int64_t spareFree;
    double minFactor, targetFactor;
    // The trials' outcomes one by one (power-off candidates from the last, or leading parts of
    // the standby nodes from the empty one): "+" passed, "-" failed.
    const char* trials;
  };
  const std::vector<Case> cases = {
      {"condense, refusals between acceptances", 23, 10, 8, 3, 64512, 16, 16, "++++-++---"},
      {"condense, an acceptance after refusals", 12, 10, 8, 3, 64512, 16, 16, "++++++--+-"},
      // Online nodes filled to the brim.
      {"expand by three nodes", 1, 8, 1000, 4, 64512, 6, 6, "---+"},
      {"expand, standby nodes too small", 1, 6, 1000, 4, 4096, 4, 4, "-----"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClusterData cd = load(sharedCluster(c.seed, c.nodes, c.perNode, c.standby, c.spareFree));
    const Instance minimal = referenceInstance(c.minFactor, spec);
    std::string trials;
    if (allNodesCanHost(minimal, cd.cdNodes)) {
      const auto candidates = offlineCandidates(cd.cdNodes, cd.cdInstances);
      const auto kept = names(nodesToPowerOff(referenceInstance(c.targetFactor, spec), cd.cdNodes, cd.cdInstances,
                                              candidates, 1));
      for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        trials += std::find(kept.begin(), kept.end(), it->name) != kept.end() ? '+' : '-';
    } else {
      const auto candidates = onlineCandidates(cd.cdNodes);
      const auto on = nodesToPowerOn(minimal, cd.cdNodes, cd.cdInstances, candidates, 1);
      trials = std::string(on ? on->size() : candidates.size() + 1, '-') + (on ? "+" : "");
    }
    EXPECT_EQ(trials, c.trials);

    const Shown one = shown(decidePowerChange(cd.cdNodes, cd.cdInstances, spec, c.minFactor, c.targetFactor, 1));
    for (unsigned threads : {2u, 8u}) {
      SCOPED_TRACE(threads);
      const Shown many =
          shown(decidePowerChange(cd.cdNodes, cd.cdInstances, spec, c.minFactor, c.targetFactor, threads));
      EXPECT_EQ(many.kind, one.kind);
      EXPECT_EQ(many.nodes, one.nodes);
      EXPECT_EQ(many.fallback, one.fallback);
      EXPECT_EQ(many.commands, one.commands);
      EXPECT_EQ(many.finalNodes, one.finalNodes);
      EXPECT_EQ(many.finalInstances, one.finalInstances);
    }
    // The change rebuilt from the deciding trial is that of balancing the chosen nodes afresh.
    if (one.kind != "none") {
      const PowerChange fresh =
          applyPowerChange(one.kind == "condense", indicesOf(one.nodes, cd.cdNodes), cd.cdNodes, cd.cdInstances);
      EXPECT_EQ(formatCmds(splitJobs(fresh.pcMoves)), one.commands);
      EXPECT_EQ(fresh.pcNodes, one.finalNodes);
      EXPECT_EQ(fresh.pcInstances, one.finalInstances);
      EXPECT_NE(one.commands, "") << "the fixture should move instances";
    }
  }
}

// Trials follow the cores the process may use, not the machine's: 3 allowed cores of 15 run 3.
TEST(PowerTrials, OneThreadPerUsableCoreUnlessAsked) {
  EXPECT_EQ(powerTrialThreads(0), corvel::usableCores());
  EXPECT_EQ(powerTrialThreads(1), 1u);
  EXPECT_EQ(powerTrialThreads(5), 5u);
}

// The trials' steps share the usable cores, however many trial threads there are.
TEST(PowerTrials, StepsShareTheUsableCores) {
  struct Case {
    unsigned trialThreads, alive, cores, step;
  };
  const Case cases[] = {
      {8, 1, 8, 8},   {1, 1, 8, 1},  {8, 9, 8, 1},  {8, 2, 8, 4},  {2, 1, 8, 2},
      {16, 1, 2, 2},  {16, 2, 2, 1}, {16, 8, 2, 1}, {16, 3, 15, 5}, {16, 0, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.trialThreads << " trial threads, " << c.alive << " alive, " << c.cores
                                    << " cores");
    EXPECT_EQ(trialStepThreads(c.trialThreads, c.alive, c.cores), c.step);
  }
  EXPECT_EQ(trialStepThreads(64, 1), corvel::usableCores());
}

}  // namespace power_trials_test
