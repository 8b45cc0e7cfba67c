#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../../bench/ClusterGen.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

std::string planText(const Table& t) {
  std::string out;
  for (const auto& p : t.tablePlacements)
    out += formatPrintf("%d %d %d ", p.psInstance, p.psPrimary, p.psSecondary) + show(p.psMove) + " " +
           show(p.psScore) + "\n";
  return out;
}

// Runs up to `steps` balancing steps with both algorithms; plans and scores must agree bit for bit.
void expectSamePlans(const gen::ClusterSpec& spec, const AlgorithmOptions& opts, int steps) {
  gen::Cluster c = gen::generate(spec);
  Table lit = gen::initialTable(c), fast = lit;
  for (int s = 0; s < steps; ++s) {
    auto a = gen::literalTryBalance(opts, lit);
    auto b = tryBalance(opts, fast, 3);
    ASSERT_EQ(a.has_value(), b.has_value()) << "step " << s;
    if (!a) break;
    ASSERT_EQ(planText(*a), planText(*b)) << "step " << s;
    ASSERT_EQ(bits(a->tableScore), bits(b->tableScore));
    ASSERT_TRUE(a->tableNodes == b->tableNodes);
    ASSERT_TRUE(a->tableInstances == b->tableInstances);
    lit = std::move(*a);
    fast = std::move(*b);
  }
}

}  // namespace

TEST(BalanceExactnessTest, FastStepEqualsPlainStep) {
  struct Case {
    const char* what;
    gen::ClusterSpec spec;
    AlgorithmOptions opts;
    int steps;
  };
  AlgorithmOptions restricted = defaultOptions;
  restricted.algRestrictedMigration = true;
  AlgorithmOptions evac = defaultOptions;
  evac.algEvacMode = true;
  AlgorithmOptions noDisk = defaultOptions;
  noDisk.algDiskMoves = false;
  AlgorithmOptions forced = defaultOptions;
  forced.algIgnoreSoftErrors = true;
  Case cases[] = {
      {"plain mirrored cluster", {12, 3, 1, 0, 0, false, 7}, defaultOptions, 4},
      {"two groups, shared storage, offline nodes", {14, 3, 2, 5, 7, false, 11}, defaultOptions, 3},
      {"location and exclusion tags", {10, 3, 1, 4, 0, true, 3}, defaultOptions, 3},
      {"restricted migration", {10, 3, 1, 0, 4, false, 5}, restricted, 3},
      {"evacuation mode", {10, 3, 1, 0, 4, false, 9}, evac, 3},
      {"no disk moves", {10, 3, 1, 3, 0, false, 13}, noDisk, 2},
      {"forced", {8, 3, 1, 0, 0, false, 17}, forced, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectSamePlans(c.spec, c.opts, c.steps);
  }
}

TEST(BalanceExactnessTest, ResultDoesNotDependOnThreads) {
  gen::Cluster c = gen::generate({14, 3, 2, 9, 0, true, 21});
  Table t = gen::initialTable(c);
  for (int s = 0; s < 3; ++s) {
    auto one = tryBalance(defaultOptions, t, 1);
    ASSERT_TRUE(one.has_value());
    for (unsigned n : {3u, 8u}) {
      auto many = tryBalance(defaultOptions, t, n);
      ASSERT_TRUE(many.has_value());
      EXPECT_EQ(planText(*one), planText(*many)) << n << " threads";
    }
    t = std::move(*one);
  }
}

TEST(ScorerTest, ExactEqualsFullScoreAndEstimateStaysInBound) {
  gen::Cluster c = gen::generate({20, 4, 1, 3, 6, true, 5});
  CVScorer scorer(c.nodes);
  EXPECT_EQ(bits(scorer.baseScore()), bits(compCV(c.nodes)));
  int checked = 0;
  c.instances.forEach([&](int64_t, const Instance& inst) {
    if (inst.idx % 5) return;
    for (int64_t t = 0; t < 20; t += 3) {
      for (IMove m : {Failover(), ReplaceSecondary(t), ReplaceAndFailover(t), FailoverToAny(t)}) {
        auto r = applyMoveEx(true, c.nodes, inst, m);
        if (r.isBad()) continue;
        const auto& nl = std::get<0>(r.value());
        std::vector<Node> changed;
        std::vector<CVScorer::Change> ch;
        changed.reserve(3);
        for (int64_t k : {inst.pNode, inst.sNode, t})
          if (k >= 0 && !(nl.at(k) == c.nodes.at(k))) changed.push_back(nl.at(k));
        for (const auto& n : changed) ch.push_back({n.idx, &n});
        double full = compCV(nl);
        EXPECT_EQ(bits(scorer.exact(ch.data(), ch.size())), bits(full));
        auto [est, err] = scorer.estimate(ch.data(), ch.size());
        EXPECT_LE(std::fabs(est - full), err);
        ++checked;
      }
    }
  });
  EXPECT_GT(checked, 50);
}
