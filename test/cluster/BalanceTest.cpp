#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>

#include "../../bench/ClusterGen.hpp"
#include "../support/Bits.hpp"
#include "Fixtures.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"

using corvel::formatPrintf;
using corvel::show;
using namespace corvel::mirdex;

namespace {

using mirdex_test::bits;

std::string planText(const Table& t) {
  std::string out;
  for (const auto& p : t.tablePlacements)
    out += formatPrintf("%d %d %d ", p.psInstance, p.psPrimary, p.psSecondary) + show(p.psMove) + " " +
           show(p.psScore) + "\n";
  return out;
}

// Runs up to `steps` balancing steps with both algorithms; plans and scores must agree bit for bit.
// The fast steps follow each other as in a run, so later steps reuse what earlier ones learnt.
void expectSamePlans(const Table& start, const AlgorithmOptions& opts, int steps) {
  Table lit = start, fast = lit;
  for (int s = 0; s < steps; ++s) {
    auto a = gen::literalTryBalance(opts, lit);
    auto b = tryBalance(opts, fast, 3);
    ASSERT_EQ(a.has_value(), b.has_value()) << "step " << s;
    if (!a) break;
    ASSERT_EQ(planText(*a), planText(*b)) << "step " << s;
    ASSERT_EQ(bits(a->tableScore), bits(b->tableScore));
    // By their text forms, which unlike == hold a value that is not a number equal to itself.
    ASSERT_EQ(show(a->tableNodes), show(b->tableNodes));
    ASSERT_TRUE(a->tableInstances == b->tableInstances);
    lit = std::move(*a);
    fast = std::move(*b);
  }
}

void expectSamePlans(const gen::ClusterSpec& spec, const AlgorithmOptions& opts, int steps) {
  expectSamePlans(gen::initialTable(gen::generate(spec)), opts, steps);
}

// A generated cluster with one node's memory taken away: its free-memory ratios are not numbers.
Table withMemorylessNode(const gen::ClusterSpec& spec, int64_t at) {
  gen::Cluster c = gen::generate(spec);
  Node n = c.nodes.at(at);
  n.tMem = 0.0;
  n.pMem = static_cast<double>(unallocatedMem(n)) / n.tMem;
  n.pMemForth = n.pMem;
  c.nodes = c.nodes.insert(at, n);
  return gen::initialTable(c);
}

// A generated cluster with exclusion tags but no location tags, as clusters that only keep
// services apart are: some instances carry a tag twice or two tags, so their counts conflict in
// several ways, and some nodes hold many of one tag.
gen::Cluster exclusionOnlyCluster(const gen::ClusterSpec& spec) {
  gen::Cluster c = gen::generate(spec);
  c.instances = c.instances.map([](const Instance& i) {
    Instance r = i;
    if (!r.exclTags().empty() && r.idx % 2 == 0) {
      std::vector<std::string> tags = r.exclTags();
      tags.push_back(r.idx % 4 == 0 ? tags[0] : "role:any");
      r.setExclTags(std::move(tags));
    }
    return r;
  });
  c.nodes = c.nodes.map([&](const Node& n) {
    Node r = setLocationTags(n, {});
    r.instanceMap = {};
    std::vector<std::string> tags;
    for (int64_t i : n.pList) {
      const auto& x = c.instances.at(i).exclTags();
      tags.insert(tags.end(), x.begin(), x.end());
    }
    r.pTags = addTags<std::string>({}, tags);
    return r;
  });
  return c;
}

// The same with the primary counts of every node missing the tags of every third instance on it:
// such an instance's primary lacks its tags while its secondary may hold them, and drafts, which
// follow the tags in the primary's counts, cannot take its moves.
gen::Cluster partlyCountedCluster(const gen::ClusterSpec& spec) {
  gen::Cluster c = exclusionOnlyCluster(spec);
  c.nodes = c.nodes.map([&](const Node& n) {
    Node r = n;
    std::vector<std::string> tags;
    for (int64_t i : n.pList) {
      if (i % 3 == 0) continue;
      const auto& x = c.instances.at(i).exclTags();
      tags.insert(tags.end(), x.begin(), x.end());
    }
    r.pTags = addTags<std::string>({}, tags);
    return r;
  });
  return c;
}

// Identical nodes and identical instances crowded on a few of them: ties everywhere.
Table identicalCluster() {
  std::vector<Node> nodes;
  for (int64_t i = 0; i < 9; ++i) nodes.push_back(fx::node(i));
  std::vector<Instance> insts;
  for (int64_t i = 0; i < 18; ++i) insts.push_back(fx::drbd(i, i % 3, 3 + i % 3, 4096));
  auto [nl, il] = fx::place(nodes, insts);
  return Table{nl, il, compCV(nl), {}};
}

// Each node without one of its primaries, with that primary's index: some of them lose exclusion
// counts.
std::vector<std::pair<Node, int64_t>> withoutEachPrimary(const gen::Cluster& c) {
  std::vector<std::pair<Node, int64_t>> left;
  c.nodes.forEach([&](int64_t, const Node& n) {
    for (int64_t i : n.pList) left.emplace_back(removePri(n, c.instances.at(i)), i);
  });
  return left;
}

// The scored forms of the nodes that take `inst` when forced, in node order; they point into
// `took`, which holds the nodes after.
std::vector<CVScorer::Scored> forcedTakers(const gen::Cluster& c, const Instance& inst, std::vector<Node>& took) {
  std::vector<CVScorer::Scored> targets;
  took.clear();
  took.reserve(c.nodes.size());
  c.nodes.forEach([&](int64_t, const Node& n) {
    if (auto r = addPriEx(true, n, inst); r.isOk()) {
      const Node& t = took.emplace_back(std::move(r).value());
      targets.push_back(CVScorer::scored(n.idx, t));
    }
  });
  return targets;
}

// The online nodes, in key order.
std::vector<const Node*> onlineNodes(const Container<Node>& nodes) {
  std::vector<const Node*> online;
  nodes.forEach([&](int64_t, const Node& n) {
    if (!n.offline) online.push_back(&n);
  });
  return online;
}

// The first of two online spreads side by side in the metric table (cvMetricCount: none).
size_t onlineSpreadPair() {
  for (size_t m = 0; m + 1 < cvMetricCount; m += 2) {
    const auto& a = detailedCVInfoExt[m];
    const auto& b = detailedCVInfoExt[m + 1];
    if (a.kind == StatisticKind::StdDev && b.kind == StatisticKind::StdDev && a.online && b.online) return m;
  }
  return cvMetricCount;
}

// The cluster the bound tests lift a pair of spreads and a sum in, with its scorer.
struct LiftedCluster {
  gen::Cluster c = gen::generate({14, 3, 2, 9, 0, true, 21});
  CVScorer scorer{c.nodes};
  size_t spread = onlineSpreadPair();
  static constexpr size_t lifted = 19;  // reserved_mem_rtotal, a sum
  std::vector<const Node*> online = onlineNodes(c.nodes);
};

// estimateWithin against estimateEach over `targets`: a target ruled out is finite and its lower
// end lies past the lowest upper end; a kept one gets estimateEach's estimate and bound bit for
// bit. Counts the targets ruled out and those kept that lie at the edge of reach.
void expectWithinAgreesWithEach(const CVScorer& scorer, const CVScorer::Scored& first, const CVScorer::Prefix& pre,
                                const std::vector<CVScorer::Scored>& targets, const std::string& at, int& ruledOut,
                                int& edgeKept) {
  std::vector<std::pair<double, double>> each(targets.size()), out(targets.size());
  scorer.estimateEach(first, pre, targets.data(), targets.size(), each.data());
  double reach = std::numeric_limits<double>::infinity();
  for (const auto& [e, err] : each) reach = std::min(reach, e + err);
  std::vector<uint8_t> ruled(targets.size());
  scorer.estimateWithin(first, pre, targets.data(), targets.size(), out.data(), ruled.data());
  for (size_t t = 0; t < targets.size(); ++t) {
    const auto [e, err] = each[t];
    if (ruled[t]) {
      ASSERT_TRUE(std::isfinite(e) && std::isfinite(err)) << at << " " << t;
      ASSERT_GT(e - err, reach) << at << " " << t;
      ++ruledOut;
    } else {
      ASSERT_EQ(bits(out[t].first), bits(e)) << at << " " << t;
      ASSERT_EQ(bits(out[t].second), bits(err)) << at << " " << t;
      edgeKept += e > reach && e - err <= reach ? 1 : 0;
    }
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
  AlgorithmOptions smallGains = defaultOptions;  // every improvement counts as large
  smallGains.algMinGainLimit = -1.0;
  AlgorithmOptions largeGains = defaultOptions;  // only gains of 0.02 once the score is below 10
  largeGains.algMinGain = 0.02;
  largeGains.algMinGainLimit = 10.0;
  Case cases[] = {
      {"plain mirrored cluster", {12, 3, 1, 0, 0, false, 7}, defaultOptions, 12},
      {"a longer run", {30, 3, 1, 0, 0, false, 61}, defaultOptions, 10},
      {"two groups, shared storage, offline nodes", {14, 3, 2, 5, 7, false, 11}, defaultOptions, 10},
      {"location and exclusion tags", {10, 3, 1, 4, 0, true, 3}, defaultOptions, 10},
      {"restricted migration", {10, 3, 1, 0, 4, false, 5}, restricted, 8},
      {"evacuation mode", {10, 3, 1, 0, 4, false, 9}, evac, 6},
      {"no disk moves", {10, 3, 1, 3, 0, false, 13}, noDisk, 6},
      {"forced", {8, 3, 1, 0, 0, false, 17}, forced, 6},
      {"every improvement accepted", {12, 3, 1, 6, 0, false, 19}, smallGains, 25},
      {"large gains only", {12, 3, 1, 0, 5, false, 23}, largeGains, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectSamePlans(c.spec, c.opts, c.steps);
  }
  struct TableCase {
    const char* what;
    Table start;
    AlgorithmOptions opts;
  };
  const TableCase tables[] = {
      {"identical nodes and instances", identicalCluster(), defaultOptions},
      {"identical, every improvement accepted", identicalCluster(), smallGains},
      {"exclusion tags without location tags", gen::initialTable(exclusionOnlyCluster({10, 3, 1, 4, 0, true, 3})),
       defaultOptions},
      {"exclusion tags, crowded", gen::initialTable(exclusionOnlyCluster({8, 5, 1, 0, 3, true, 41})), defaultOptions},
      {"exclusion tags, forced", gen::initialTable(exclusionOnlyCluster({9, 4, 1, 3, 0, true, 43})), forced},
      {"exclusion tags the primaries' counts miss in part",
       gen::initialTable(partlyCountedCluster({12, 6, 1, 0, 0, true, 47})), defaultOptions},
      {"online node without memory", withMemorylessNode({10, 3, 1, 0, 0, false, 29}, 4), forced},
      {"offline node without memory", withMemorylessNode({10, 3, 1, 0, 5, false, 29}, 4), defaultOptions},
  };
  for (const auto& c : tables) {
    SCOPED_TRACE(c.what);
    expectSamePlans(c.start, c.opts, 12);
  }
}

// Runs on one cluster interleaved with steps on another: what a thread learnt on one run must not
// leak into the other.
TEST(BalanceExactnessTest, InterleavedRunsStayExact) {
  Table a = gen::initialTable(gen::generate({12, 3, 1, 0, 0, false, 43}));
  Table b = gen::initialTable(gen::generate({12, 3, 1, 0, 0, false, 47}));
  for (int s = 0; s < 6; ++s) {
    for (Table* t : {&a, &b}) {
      auto lit = gen::literalTryBalance(defaultOptions, *t);
      auto fast = tryBalance(defaultOptions, *t, 2);
      ASSERT_EQ(lit.has_value(), fast.has_value());
      if (!lit) continue;
      ASSERT_EQ(planText(*lit), planText(*fast)) << "step " << s;
      *t = std::move(*fast);
    }
  }
}

// Between steps, the instance the next step would move stops being balanced, and joins again a
// step later: a run's steps must follow the table they are given, not the one before.
TEST(BalanceExactnessTest, InstancesLeavingAndJoiningBetweenStepsStayExact) {
  Table t = gen::initialTable(gen::generate({12, 3, 1, 0, 0, false, 53}));
  int64_t left = -1;
  int changed = 0;
  for (int s = 0; s < 10; ++s) {
    if (left >= 0) {
      Instance back = t.tableInstances.at(left);
      back.autoBalance = true;
      t.tableInstances = t.tableInstances.insert(left, back);
      left = -1;
    } else if (auto next = gen::literalTryBalance(defaultOptions, t)) {
      left = next->tablePlacements.front().psInstance;
      Instance held = t.tableInstances.at(left);
      held.autoBalance = false;
      t.tableInstances = t.tableInstances.insert(left, held);
      ++changed;
    }
    auto lit = gen::literalTryBalance(defaultOptions, t);
    auto fast = tryBalance(defaultOptions, t, 2);
    ASSERT_EQ(lit.has_value(), fast.has_value()) << "step " << s;
    if (!lit) break;
    ASSERT_EQ(planText(*lit), planText(*fast)) << "step " << s;
    ASSERT_TRUE(lit->tableInstances == fast->tableInstances) << "step " << s;
    t = std::move(*fast);
  }
  EXPECT_GE(changed, 3) << "the fixture should hold instances back";
}

// Steps on clusters with and without location tags, one after the other on the same threads: an
// instance with exclusion tags must be searched on whole nodes wherever a node has location tags,
// even one that a step before did not have.
TEST(BalanceExactnessTest, RunsWithAndWithoutLocationTagsStayExact) {
  const gen::Cluster plain = exclusionOnlyCluster({10, 3, 1, 0, 0, true, 71});
  gen::Cluster oneLocated = plain;
  const Node& five = plain.nodes.at(5);
  Node located = setLocationTags(five, {"rack01"});
  for (int64_t i : five.pList) located.instanceMap = addTags(located.instanceMap, locExclTagPairs(located, plain.instances.at(i)));
  ASSERT_FALSE(located.instanceMap->empty());
  oneLocated.nodes = oneLocated.nodes.insert(5, located);
  Table tables[] = {gen::initialTable(plain), gen::initialTable(oneLocated),
                    gen::initialTable(gen::generate({10, 3, 1, 0, 0, true, 73})), gen::initialTable(plain)};
  for (int s = 0; s < 5; ++s) {
    for (Table& t : tables) {
      auto lit = gen::literalTryBalance(defaultOptions, t);
      auto fast = tryBalance(defaultOptions, t, 2);
      ASSERT_EQ(lit.has_value(), fast.has_value()) << "step " << s;
      if (!lit) continue;
      ASSERT_EQ(planText(*lit), planText(*fast)) << "step " << s;
      ASSERT_EQ(show(lit->tableNodes), show(fast->tableNodes)) << "step " << s;
      t = std::move(*fast);
    }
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
        for (int64_t k : {int64_t{inst.pNode}, int64_t{inst.sNode}, t})
          if (k >= 0 && !(nl.at(k) == c.nodes.at(k))) changed.push_back(nl.at(k));
        for (const auto& n : changed) ch.push_back({n.idx, &n});
        double full = compCV(nl);
        EXPECT_EQ(bits(scorer.exact(ch.data(), ch.size())), bits(full));
        auto [est, err] = scorer.estimate(ch.data(), ch.size());
        EXPECT_LE(std::fabs(est - full), err);
        // Taking a floor along changes nothing of the estimate (exclusion counts included).
        std::vector<CVScorer::Scored> sc;
        for (const auto& n : changed) sc.push_back(CVScorer::scored(n.idx, n));
        CVScorer::Floor floor;
        const auto [fest, ferr] = scorer.estimate(sc.data(), sc.size(), floor);
        EXPECT_EQ(bits(fest), bits(est));
        EXPECT_EQ(bits(ferr), bits(err));
        // So does starting from the first change's part, taken beforehand, floor included.
        if (!sc.empty()) {
          CVScorer::Floor fromPrefix;
          const auto [pest, perr] = scorer.estimate(sc.data(), sc.size(), fromPrefix, scorer.prefix(sc[0]));
          EXPECT_EQ(bits(pest), bits(est));
          EXPECT_EQ(bits(perr), bits(err));
          EXPECT_EQ(bits(fromPrefix.score), bits(floor.score));
          EXPECT_EQ(fromPrefix.usable, floor.usable);
          EXPECT_EQ(fromPrefix.dsum, floor.dsum);
          EXPECT_EQ(fromPrefix.varLo, floor.varLo);
          EXPECT_EQ(fromPrefix.varHi, floor.varHi);
          EXPECT_EQ(fromPrefix.maxAbs, floor.maxAbs);
          // And without a floor.
          const auto [nest, nerr] = scorer.estimate(sc.data(), sc.size(), scorer.prefix(sc[0]));
          EXPECT_EQ(bits(nest), bits(est));
          EXPECT_EQ(bits(nerr), bits(err));
        }
        ++checked;
      }
    }
  });
  EXPECT_GT(checked, 50);
}

// An estimate that starts from its first change's part takes every later change alone, an estimate
// without one takes the changes of online nodes, and of offline ones, together: both must give the
// same bits, whichever kinds of nodes change, and stay within their bound of the exact score.
TEST(ScorerTest, EstimatesFromAPrefixTakeEachLaterChangeAsTheWhole) {
  gen::Cluster c = gen::generate({18, 4, 1, 3, 3, true, 9});  // every third node offline
  CVScorer scorer(c.nodes);
  // Each node without its first primary instance: for offline nodes that moves their own counts.
  std::vector<Node> left;
  c.nodes.forEach([&](int64_t, const Node& n) {
    if (!n.pList.empty()) left.push_back(removePri(n, c.instances.at(n.pList.front())));
  });
  const struct {
    const char* what;
    bool firstOffline, secondOffline;
  } cases[] = {{"two online", false, false}, {"two offline", true, true}, {"online then offline", false, true},
               {"offline then online", true, false}};
  for (const auto& k : cases) {
    int checked = 0;
    for (const Node& a : left)
      for (const Node& b : left) {
        if (a.idx == b.idx || a.offline != k.firstOffline || b.offline != k.secondOffline) continue;
        const std::array<CVScorer::Scored, 2> sc{CVScorer::scored(a.idx, a), CVScorer::scored(b.idx, b)};
        const auto [est, err] = scorer.estimate(sc.data(), sc.size());
        const auto [pest, perr] = scorer.estimate(sc.data(), sc.size(), scorer.prefix(sc[0]));
        ASSERT_EQ(bits(pest), bits(est)) << k.what << " " << a.idx << " " << b.idx;
        ASSERT_EQ(bits(perr), bits(err)) << k.what << " " << a.idx << " " << b.idx;
        EXPECT_LE(std::fabs(est - scorer.exact(sc.data(), sc.size())), err) << k.what;
        ++checked;
      }
    EXPECT_GT(checked, 5) << k.what;
  }
}

// Estimates of one to six changes, online and offline nodes mixed and one node changed twice: every
// entry point gives the same bits (the steps of several changes of a kind, a first step from the
// base or from a prefix, the groups of both kinds in turn, and more changes than the few-changes
// path takes), and each lies within its bound of the exact score.
TEST(ScorerTest, EstimatesOfSeveralChangesAgreeAcrossEntriesAndStayInBound) {
  gen::Cluster c = gen::generate({18, 4, 1, 3, 3, true, 9});  // every third node offline
  CVScorer scorer(c.nodes);
  std::vector<Node> left;
  c.nodes.forEach([&](int64_t, const Node& n) {
    if (n.pList.size() >= 2) left.push_back(removePri(n, c.instances.at(n.pList.front())));
  });
  ASSERT_GE(left.size(), 8u);
  // The same node once more, without its second primary as well: its second change starts from its first.
  const Node twice = removePri(left[1], c.instances.at(left[1].pList.front()));
  const struct {
    const char* what;
    std::vector<size_t> picks;  // into left; `twiceAt` marks the second change of left[1]
  } cases[] = {{"one", {0}},
               {"three of a kind or two", {0, 2, 3}},
               {"four", {3, 0, 4, 5}},
               {"a node twice", {1, 2, 99}},
               {"a node twice in a row", {1, 99, 2}},
               {"five", {0, 2, 3, 4, 5}},
               {"six, a node twice", {1, 0, 2, 3, 4, 99}}};
  int offlineSeen = 0;
  for (size_t from = 0; from < 3; ++from)
    for (const auto& k : cases) {
      std::vector<CVScorer::Scored> sc;
      Container<Node> changed = c.nodes;  // the cluster the changes make, for its full score
      for (size_t p : k.picks) {
        const Node& n = p == 99 ? twice : left[(p + from) % left.size()];
        if (p == 99 && from != 0) continue;
        sc.push_back(CVScorer::scored(n.idx, n));
        changed = changed.insert(n.idx, n);
        offlineSeen += n.offline ? 1 : 0;
      }
      const auto [est, err] = scorer.estimate(sc.data(), sc.size());
      ASSERT_TRUE(std::isfinite(est) && std::isfinite(err)) << k.what;
      EXPECT_LE(std::fabs(est - compCV(changed)), err) << k.what << " " << from;
      CVScorer::Floor floor, fromPrefix;
      const auto [fest, ferr] = scorer.estimate(sc.data(), sc.size(), floor);
      EXPECT_EQ(bits(fest), bits(est)) << k.what << " " << from;
      EXPECT_EQ(bits(ferr), bits(err)) << k.what << " " << from;
      const CVScorer::Prefix pre = scorer.prefix(sc[0]);
      const auto [pest, perr] = scorer.estimate(sc.data(), sc.size(), pre);
      const auto [qest, qerr] = scorer.estimate(sc.data(), sc.size(), fromPrefix, pre);
      EXPECT_EQ(bits(pest), bits(est)) << k.what << " " << from;
      EXPECT_EQ(bits(perr), bits(err)) << k.what << " " << from;
      EXPECT_EQ(bits(qest), bits(est)) << k.what << " " << from;
      EXPECT_EQ(bits(qerr), bits(err)) << k.what << " " << from;
      EXPECT_EQ(fromPrefix.dsum, floor.dsum) << k.what << " " << from;
      EXPECT_EQ(fromPrefix.varLo, floor.varLo) << k.what << " " << from;
      EXPECT_EQ(fromPrefix.varHi, floor.varHi) << k.what << " " << from;
      EXPECT_EQ(fromPrefix.maxAbs, floor.maxAbs) << k.what << " " << from;
      // And from a prefix of the first two changes, built on the first's.
      if (sc.size() >= 2) {
        CVScorer::Floor fromTwo;
        const CVScorer::Prefix two = scorer.prefix(pre, sc.data());
        const auto [test, terr] = scorer.estimate(sc.data(), sc.size(), fromTwo, two);
        EXPECT_EQ(bits(test), bits(est)) << k.what << " " << from;
        EXPECT_EQ(bits(terr), bits(err)) << k.what << " " << from;
        EXPECT_EQ(bits(fromTwo.score), bits(floor.score)) << k.what << " " << from;
        EXPECT_EQ(fromTwo.usable, floor.usable) << k.what << " " << from;
        EXPECT_EQ(fromTwo.dsum, floor.dsum) << k.what << " " << from;
        EXPECT_EQ(fromTwo.varLo, floor.varLo) << k.what << " " << from;
        EXPECT_EQ(fromTwo.varHi, floor.varHi) << k.what << " " << from;
        EXPECT_EQ(fromTwo.maxAbs, floor.maxAbs) << k.what << " " << from;
        const auto [uest, uerr] = scorer.estimate(sc.data(), sc.size(), two);
        EXPECT_EQ(bits(uest), bits(est)) << k.what << " " << from;
        EXPECT_EQ(bits(uerr), bits(err)) << k.what << " " << from;
      }
    }
  EXPECT_GT(offlineSeen, 3);
}

// A kept prefix of two changes serves only candidates whose first two changes equal its own bit
// for bit: one that differs in either, in its values alone or in its node, gets a prefix anew.
TEST(ScorerTest, AKeptPrefixOfTwoChangesServesOnlyTheChangesItWasTakenFrom) {
  gen::Cluster c = gen::generate({18, 4, 1, 3, 3, true, 9});
  CVScorer scorer(c.nodes);
  std::vector<Node> left, less;  // without the first primary, and without the first two
  c.nodes.forEach([&](int64_t, const Node& n) {
    if (n.offline || n.pList.size() < 2) return;
    left.push_back(removePri(n, c.instances.at(n.pList.front())));
    less.push_back(removePri(left.back(), c.instances.at(left.back().pList.front())));
  });
  ASSERT_GE(left.size(), 4u);
  auto sc = [](const Node& n) { return CVScorer::scored(n.idx, n); };
  const struct {
    const char* what;
    std::array<CVScorer::Scored, 3> changes;
  } cases[] = {
      {"taken first", {sc(left[0]), sc(left[1]), sc(left[3])}},
      {"the same two, another last", {sc(left[0]), sc(left[1]), sc(left[2])}},
      {"the second's values differ", {sc(left[0]), sc(less[1]), sc(left[2])}},
      {"the second's node differs", {sc(left[0]), sc(left[2]), sc(left[3])}},
      {"the first's values differ", {sc(less[0]), sc(left[2]), sc(left[3])}},
      {"the first's node differs", {sc(left[1]), sc(left[2]), sc(left[3])}},
      {"back to the first two", {sc(left[0]), sc(left[1]), sc(left[2])}},
  };
  CVScorer::TwoPrefix kept;
  for (const auto& k : cases) {
    CVScorer::Floor floor, fromKept;
    const auto [est, err] = scorer.estimate(k.changes.data(), 3, floor);
    const CVScorer::Prefix first = scorer.prefix(k.changes[0]);
    // Every other case passes the first change's prefix, the rest let it be taken.
    const bool given = (&k - cases) % 2 == 0;
    const auto [kest, kerr] = scorer.estimate(k.changes.data(), 3, fromKept,
                                              kept.of(scorer, given ? &first : nullptr, k.changes.data()));
    EXPECT_EQ(bits(kest), bits(est)) << k.what;
    EXPECT_EQ(bits(kerr), bits(err)) << k.what;
    EXPECT_EQ(bits(fromKept.score), bits(floor.score)) << k.what;
    EXPECT_EQ(fromKept.varLo, floor.varLo) << k.what;
  }
}

// The tries of one source node's change against many targets, estimated together two at a time,
// give each target the bits of its own estimate: online and offline targets, the source itself as a
// target (its second change starts from its first), a node the scorer does not hold, an odd count
// (the last lane alone), and location tags whose exclusion counts change.
TEST(ScorerTest, EstimatesOfManyTargetsAfterOneSourceAreEachTargetsOwn) {
  struct Case {
    const char* what;
    gen::ClusterSpec spec;
  };
  const Case cases[] = {{"every third node offline", {18, 4, 1, 3, 3, true, 9}},
                        {"all online, two groups", {14, 3, 2, 9, 0, true, 21}}};
  int mapsMoved = 0;  // targets whose exclusion counts change
  for (const auto& k : cases) {
    gen::Cluster c = gen::generate(k.spec);
    CVScorer scorer(c.nodes);
    const std::vector<std::pair<Node, int64_t>> left = withoutEachPrimary(c);
    std::vector<Node> took;
    for (const auto& [a, i] : left) {
      const Instance& inst = c.instances.at(i);
      const CVScorer::Scored first = CVScorer::scored(a.idx, a);
      std::vector<CVScorer::Scored> targets = forcedTakers(c, inst, took);
      for (const Node& t : took) mapsMoved += !t.offline && *t.instanceMap != *c.nodes.at(t.idx).instanceMap ? 1 : 0;
      targets.push_back(CVScorer::scored(a.idx, c.nodes.at(a.idx)));  // the source as it was
      // No such node (it leaves the first change's counts as they are), and then an odd count.
      targets.push_back(CVScorer::Scored{1000, first.vals, first.instanceMap});
      if (targets.size() % 2 == 0) targets.push_back(CVScorer::Scored{1001, first.vals, first.instanceMap});
      const CVScorer::Prefix pre = scorer.prefix(first);
      std::vector<std::pair<double, double>> each(targets.size());
      scorer.estimateEach(first, pre, targets.data(), targets.size(), each.data());
      for (size_t i = 0; i < targets.size(); ++i) {
        const std::array<CVScorer::Scored, 2> sc{first, targets[i]};
        const auto [est, err] = scorer.estimate(sc.data(), sc.size(), pre);
        ASSERT_EQ(bits(each[i].first), bits(est)) << k.what << " " << a.idx << " " << targets[i].idx;
        ASSERT_EQ(bits(each[i].second), bits(err)) << k.what << " " << a.idx << " " << targets[i].idx;
      }
    }
  }
  EXPECT_GT(mapsMoved, 0);
}

// The tries of one source node kept only where they may be within reach: every target left gets
// the bits of its own estimate, and every one ruled out has a finite estimate whose lower end lies
// above the lowest upper end among them all. The targets: each node taking the source's instance
// (offline ones, exclusion counts that move), the source itself, nodes as they are and without one
// of their primaries (counts that stay or fall), and copies of one target whose lowest-weighted sum
// is nudged in steps finer than its error bound: some of them end just inside reach with an
// estimate above the lowest upper end, which only the error bound keeps in.
TEST(ScorerTest, TargetsRuledOutOfReachLieAboveTheLowestUpperEnd) {
  struct Case {
    const char* what;
    gen::ClusterSpec spec;
  };
  const Case cases[] = {{"every third node offline", {18, 4, 1, 3, 3, true, 9}},
                        {"all online, two groups", {14, 3, 2, 9, 0, true, 21}},
                        {"all online, no tags", {24, 4, 1, 6, 0, false, 5}}};
  constexpr size_t nudged = 19;  // reserved_mem_rtotal: a sum, weight 0.25
  int ruledOut = 0, kept = 0, nudgedIn = 0;
  for (const auto& k : cases) {
    gen::Cluster c = gen::generate(k.spec);
    CVScorer scorer(c.nodes);
    const std::vector<std::pair<Node, int64_t>> left = withoutEachPrimary(c);
    std::vector<Node> took;
    for (const auto& [a, i] : left) {
      const Instance& inst = c.instances.at(i);
      const CVScorer::Scored first = CVScorer::scored(a.idx, a);
      std::vector<CVScorer::Scored> targets = forcedTakers(c, inst, took);
      targets.push_back(CVScorer::scored(a.idx, c.nodes.at(a.idx)));  // the source as it was
      if (targets.size() < 3) continue;
      // Nodes as they are, whose counts stay where the source's move, and nodes without one of
      // their primaries, whose counts may fall: the per-key value is then each target's own.
      for (const auto& [b, j] : left)
        if (b.idx != a.idx) {
          targets.push_back(CVScorer::scored(b.idx, c.nodes.at(b.idx)));
          targets.push_back(CVScorer::scored(b.idx, b));
        }
      const CVScorer::Prefix pre = scorer.prefix(first);
      std::vector<std::pair<double, double>> each(targets.size());
      scorer.estimateEach(first, pre, targets.data(), targets.size(), each.data());
      // Copies of an online target whose counts stay, nudged to estimates from just below the
      // lowest upper end to past the reach of their lower ends.
      const size_t own = targets.size();  // the targets before the copies
      double reach = std::numeric_limits<double>::infinity();
      for (const auto& [e, err] : each) reach = std::min(reach, e + err);
      size_t best = own;
      for (size_t t = 0; t < own; ++t) {
        const Node& n = c.nodes.at(targets[t].idx);
        if (targets[t].idx == a.idx || n.offline || targets[t].instanceMap != &*n.instanceMap) continue;
        if (best == own || each[t].first < each[best].first) best = t;
      }
      if (best == own) continue;
      const double w = detailedCVInfoExt[nudged].weight;
      for (int j = -8; j <= 40; ++j) {
        CVScorer::Scored copy = targets[best];
        copy.vals[nudged] += (reach - each[best].first) / w + each[best].second / w * j / 16.0;
        targets.push_back(copy);
      }
      each.resize(targets.size());
      scorer.estimateEach(first, pre, targets.data(), targets.size(), each.data());
      reach = std::numeric_limits<double>::infinity();
      for (const auto& [e, err] : each) reach = std::min(reach, e + err);
      std::vector<std::pair<double, double>> out(targets.size());
      std::vector<uint8_t> ruled(targets.size());
      scorer.estimateWithin(first, pre, targets.data(), targets.size(), out.data(), ruled.data());
      for (size_t t = 0; t < targets.size(); ++t) {
        const auto [e, err] = each[t];
        if (ruled[t]) {
          ASSERT_TRUE(std::isfinite(e) && std::isfinite(err)) << k.what << " " << targets[t].idx;
          ASSERT_GT(e - err, reach) << k.what << " " << a.idx << " " << targets[t].idx;
          ruledOut += t < own ? 1 : 0;
        } else {
          ASSERT_EQ(bits(out[t].first), bits(e)) << k.what << " " << a.idx << " " << targets[t].idx;
          ASSERT_EQ(bits(out[t].second), bits(err)) << k.what << " " << a.idx << " " << targets[t].idx;
          kept += t < own ? 1 : 0;
          if (t >= own && e > reach && e - err <= reach) ++nudgedIn;
        }
      }
    }
  }
  // Most of the nodes' targets are ruled out, and some copies are kept only by their error bound.
  EXPECT_GT(ruledOut, kept);
  EXPECT_GT(nudgedIn, 0);
}

// Targets at the edge of reach: copies of one online node as it is (its counts stay) whose
// reserved-memory sum climbs from the lowest estimate to past twice its error bound in steps far
// finer than that bound, so that some lie just inside reach and some just outside. Beside them,
// per case: a source whose own exclusion counts move (the per-key value is then each target's
// own), a copy whose spreads are far wider than the others' (the largest spread must not stand in
// for the smallest), and an offline node giving up counts whose online columns rise (they count
// for nothing there, so only its own estimate tells where it lies). The sum nudged is also one
// that shares its pair of metrics with a spread, so that the pair's sum is taken as a sum.
TEST(ScorerTest, TargetsAtTheEdgeOfReachAreKept) {
  struct Case {
    const char* what;
    gen::ClusterSpec spec;
    bool wide, offline;
    size_t nudged;
  };
  // 19: reserved_mem_rtotal, weight 0.25, beside the per-key metric; 11: pri_tags_score and
  // 2: n1_cnt, each beside a spread.
  const Case cases[] = {{"copies alone, counts that move", {14, 3, 2, 9, 0, true, 21}, false, false, 19},
                        {"a copy with wide spreads", {24, 4, 1, 6, 0, false, 5}, true, false, 19},
                        {"an offline node giving up counts", {18, 4, 1, 0, 3, false, 9}, false, true, 19},
                        {"copies apart in a tag score", {14, 3, 2, 9, 0, true, 21}, false, false, 11},
                        {"copies apart in a count", {14, 3, 2, 9, 0, true, 21}, false, false, 2}};
  for (const auto& k : cases) {
    const size_t nudged = k.nudged;
    const double w = detailedCVInfoExt[nudged].weight;
    gen::Cluster c = gen::generate(k.spec);
    CVScorer scorer(c.nodes);
    int edgeKept = 0, ruledOut = 0, countsMoved = 0;
    std::vector<Node> left;
    c.nodes.forEach([&](int64_t, const Node& n) {
      for (int64_t i : n.pList) left.push_back(removePri(n, c.instances.at(i)));
    });
    for (const Node& a : left) {
      const CVScorer::Scored first = CVScorer::scored(a.idx, a);
      const Node& had = c.nodes.at(a.idx);
      countsMoved += !a.offline && *a.instanceMap != *had.instanceMap ? 1 : 0;
      const Node* on = nullptr;
      const Node* off = nullptr;
      c.nodes.forEach([&](int64_t, const Node& n) {
        if (n.idx == a.idx) return;
        if (!n.offline && !on) on = &n;
        if (n.offline && !off) off = &n;
      });
      ASSERT_TRUE(on && (off || !k.offline)) << k.what;
      const CVScorer::Prefix pre = scorer.prefix(first);
      const CVScorer::Scored base = CVScorer::scored(on->idx, *on);
      std::pair<double, double> at;
      scorer.estimateEach(first, pre, &base, 1, &at);
      std::vector<CVScorer::Scored> targets;
      for (int j = 0; j <= 96; ++j) {
        CVScorer::Scored copy = base;
        copy.vals[nudged] += at.second / w * j / 32.0;
        targets.push_back(copy);
      }
      if (k.wide) {
        CVScorer::Scored copy = base;
        for (size_t m = 0; m < cvMetricCount; ++m)
          if (detailedCVInfoExt[m].kind == StatisticKind::StdDev && detailedCVInfoExt[m].online) copy.vals[m] = 0.0;
        targets.push_back(copy);
      }
      if (k.offline) {
        CVScorer::Scored gives = CVScorer::scored(off->idx, *off);
        for (size_t m = 0; m < cvMetricCount; ++m)
          if (detailedCVInfoExt[m].kind == StatisticKind::Sum && !detailedCVInfoExt[m].online)
            gives.vals[m] -= 1.0;
          else if (detailedCVInfoExt[m].kind == StatisticKind::StdDev && detailedCVInfoExt[m].online)
            gives.vals[m] = 2.0 * gives.vals[m] + 1.0;
        targets.push_back(gives);
      }
      ASSERT_NO_FATAL_FAILURE(expectWithinAgreesWithEach(scorer, first, pre, targets,
                                                         std::string(k.what) + " " + std::to_string(a.idx), ruledOut,
                                                         edgeKept));
    }
    // Both sides of the edge are met; the offline node's estimate lies below all the copies'.
    EXPECT_GT(ruledOut, 0) << k.what;
    if (!k.offline) {
      EXPECT_GT(edgeKept, 0) << k.what;
    }
    if (!k.wide && !k.offline) {
      EXPECT_GT(countsMoved, 0) << k.what;
    }
  }
}

// Quiet nodes: every column, estimate and error bound is zero, so every target's lower end lies
// exactly at the lowest upper end, and so does every bound of it. Each such tie is in reach.
TEST(ScorerTest, TargetsTiedAtTheReachAreKept) {
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < 6; ++i) nv.emplace_back(i, fx::quietNode(i));
  const Container<Node> nodes = Container<Node>::fromList(nv);
  CVScorer scorer(nodes);
  const CVScorer::Scored first = CVScorer::scored(0, nodes.at(0));
  const CVScorer::Prefix pre = scorer.prefix(first);
  std::vector<CVScorer::Scored> targets;
  for (int64_t i = 1; i < 6; ++i) targets.push_back(CVScorer::scored(i, nodes.at(i)));
  std::vector<std::pair<double, double>> each(targets.size()), out(targets.size());
  scorer.estimateEach(first, pre, targets.data(), targets.size(), each.data());
  std::vector<uint8_t> ruled(targets.size());
  scorer.estimateWithin(first, pre, targets.data(), targets.size(), out.data(), ruled.data());
  for (size_t t = 0; t < targets.size(); ++t) {
    ASSERT_EQ(bits(each[t].first), bits(0.0)) << t;
    ASSERT_EQ(bits(each[t].second), bits(0.0)) << t;
    EXPECT_FALSE(ruled[t]) << t;
    EXPECT_EQ(bits(out[t].first), bits(0.0)) << t;
    EXPECT_EQ(bits(out[t].second), bits(0.0)) << t;
  }
}

// Carried by replace() through states whose per-key counts change (a primary taken off, or put
// back), the scorer's prefixes and estimates read the counts each node holds now, bit for bit as a
// scorer built afresh on those states.
TEST(ScorerTest, EstimatesOfAReplacedScorerReadTheCountsItHoldsNow) {
  gen::Cluster c = gen::generate({14, 3, 2, 9, 0, true, 21});
  const std::vector<std::pair<Node, int64_t>> left = withoutEachPrimary(c);
  ASSERT_GT(left.size(), 4u);
  CVScorer carried(c.nodes);
  Container<Node> now = c.nodes;
  std::vector<Container<Node>> alive{now};  // the scorer reads the nodes it held when replacing them
  std::mt19937_64 rng(5);
  int countsMoved = 0, ruled = 0;
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const Node& b = left[rng() % left.size()].first;
    const auto st = std::make_shared<const Node>(rng() % 3 == 0 ? c.nodes.at(b.idx) : b);
    countsMoved += *st->instanceMap != *now.at(b.idx).instanceMap ? 1 : 0;
    now = now.insertPtr(b.idx, st);
    alive.push_back(now);
    const CVScorer::Change ch{b.idx, st.get()};
    ASSERT_TRUE(carried.replace(&ch, 1));
    const CVScorer fresh(now);
    std::vector<CVScorer::Scored> targets;
    now.forEach([&](int64_t k, const Node& n) { targets.push_back(CVScorer::scored(k, n)); });
    for (const auto& [a, i] : left) targets.push_back(CVScorer::scored(a.idx, a));
    for (const auto& [a, i] : left) {
      const CVScorer::Scored first = CVScorer::scored(a.idx, a);
      const CVScorer::Prefix pc = carried.prefix(first), pf = fresh.prefix(first);
      ASSERT_EQ(pc.keepsMap, pf.keepsMap) << a.idx;
      const size_t n = targets.size();
      std::vector<std::pair<double, double>> ec(n), ef(n), wc(n), wf(n);
      carried.estimateEach(first, pc, targets.data(), n, ec.data());
      fresh.estimateEach(first, pf, targets.data(), n, ef.data());
      std::vector<uint8_t> rc(n), rf(n);
      carried.estimateWithin(first, pc, targets.data(), n, wc.data(), rc.data());
      fresh.estimateWithin(first, pf, targets.data(), n, wf.data(), rf.data());
      for (size_t t = 0; t < n; ++t) {
        ASSERT_EQ(bits(ec[t].first), bits(ef[t].first)) << a.idx << " " << t;
        ASSERT_EQ(bits(ec[t].second), bits(ef[t].second)) << a.idx << " " << t;
        ASSERT_EQ(rc[t], rf[t]) << a.idx << " " << t;
        ruled += rc[t];
        if (!rc[t]) {
          ASSERT_EQ(bits(wc[t].first), bits(wf[t].first)) << a.idx << " " << t;
          ASSERT_EQ(bits(wc[t].second), bits(wf[t].second)) << a.idx << " " << t;
        }
      }
      // The same pairs through the estimate that carries a floor, which tests the counts itself.
      for (size_t t = 0; t < n; t += 5) {
        const std::array<CVScorer::Scored, 2> two{first, targets[t]};
        CVScorer::Floor fc, ff;
        const auto xc = carried.estimate(two.data(), 2, fc), xf = fresh.estimate(two.data(), 2, ff);
        ASSERT_EQ(bits(xc.first), bits(xf.first)) << a.idx << " " << t;
        ASSERT_EQ(bits(xc.second), bits(xf.second)) << a.idx << " " << t;
      }
    }
  }
  EXPECT_GT(countsMoved, 10);
  EXPECT_GT(ruled, 0);
}

// One target alone moves a pair of metrics that all the others leave as their rows have it: a
// sum it lowers there makes it the lowest, while a sum of another pair lifts it far past the reach
// were that pair taken as left alone. It stands at each place of the list in turn, before, at and
// past the places where the test of the pair looks back over the targets it has passed.
TEST(ScorerTest, ATargetMovingAPairAloneIsBoundByItsOwnValues) {
  gen::Cluster c = gen::generate({14, 3, 2, 9, 0, true, 21});
  CVScorer scorer(c.nodes);
  // 11: pri_tags_score, beside a spread; 19: reserved_mem_rtotal, beside the per-key metric.
  const size_t lowered = 11, lifted = 19;
  const size_t count = 30;
  int ruledOut = 0, bounded = 0;
  std::vector<Node> left;
  c.nodes.forEach([&](int64_t, const Node& n) {
    if (!n.pList.empty()) left.push_back(removePri(n, c.instances.at(n.pList.front())));
  });
  for (const Node& a : left) {
    if (a.offline || *a.instanceMap != *c.nodes.at(a.idx).instanceMap) continue;  // counts stay
    const Node* on = nullptr;
    c.nodes.forEach([&](int64_t, const Node& n) {
      if (n.idx != a.idx && !n.offline && !on) on = &n;
    });
    ASSERT_TRUE(on);
    const CVScorer::Scored first = CVScorer::scored(a.idx, a);
    const CVScorer::Prefix pre = scorer.prefix(first);
    const CVScorer::Scored base = CVScorer::scored(on->idx, *on);
    std::pair<double, double> at;
    scorer.estimateEach(first, pre, &base, 1, &at);
    ASSERT_GT(at.second, 0.0);
    for (size_t alone : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16},
                         size_t{17}, count - 1}) {
      std::vector<CVScorer::Scored> targets;
      for (size_t j = 0; j < count; ++j) {
        CVScorer::Scored copy = base;
        copy.vals[lifted] += at.second / detailedCVInfoExt[lifted].weight * static_cast<double>(j) / 4.0;
        if (j == alone) {
          copy.vals[lifted] = base.vals[lifted] + at.second / detailedCVInfoExt[lifted].weight * 100.0;
          copy.vals[lowered] -= at.second / detailedCVInfoExt[lowered].weight * 200.0;
        }
        targets.push_back(copy);
      }
      std::vector<std::pair<double, double>> each(count), out(count);
      scorer.estimateEach(first, pre, targets.data(), count, each.data());
      double reach = std::numeric_limits<double>::infinity();
      for (const auto& [e, err] : each) reach = std::min(reach, e + err);
      ASSERT_EQ(reach, each[alone].first + each[alone].second) << alone;  // the lowest
      std::vector<uint8_t> ruled(count);
      scorer.estimateWithin(first, pre, targets.data(), count, out.data(), ruled.data());
      EXPECT_FALSE(ruled[alone]) << a.idx << " " << alone;
      for (size_t t = 0; t < count; ++t) {
        if (ruled[t]) {
          ASSERT_GT(each[t].first - each[t].second, reach) << a.idx << " " << alone << " " << t;
          ++ruledOut;
        } else {
          ASSERT_EQ(bits(out[t].first), bits(each[t].first)) << a.idx << " " << alone << " " << t;
          ASSERT_EQ(bits(out[t].second), bits(each[t].second)) << a.idx << " " << alone << " " << t;
        }
      }
      ++bounded;
    }
  }
  // The copies past the lowest one's reach are ruled out around it.
  EXPECT_GT(bounded, 0);
  EXPECT_GT(ruledOut, bounded * static_cast<int>(count) / 2);
}

// The source's move lifts a pair of spreads' largest magnitude far above every target's values
// there, which every target's own bound reads: the bound shared by the targets must read it too,
// so that copies spread around the edge of reach are ruled out only past their own lower ends.
TEST(ScorerTest, ThePrefixsLargestMagnitudeBoundsEveryTarget) {
  LiftedCluster lc;
  const CVScorer& scorer = lc.scorer;
  const size_t spread = lc.spread, lifted = LiftedCluster::lifted;
  ASSERT_LT(spread, cvMetricCount);
  const std::vector<const Node*>& online = lc.online;
  ASSERT_GE(online.size(), 2u);
  int ruledOut = 0, edgeKept = 0;
  for (double scale : {1e2, 1e4, 1e6}) {
    CVScorer::Scored first = CVScorer::scored(online[0]->idx, *online[0]);
    for (size_t m : {spread, spread + 1}) first.vals[m] = scale * (std::fabs(first.vals[m]) + 1.0);
    const CVScorer::Prefix pre = scorer.prefix(first);
    CVScorer::Scored base = CVScorer::scored(online[1]->idx, *online[1]);
    for (size_t m : {spread, spread + 1}) base.vals[m] = base.vals[m] / 2.0 + 0.25;
    std::pair<double, double> at;
    scorer.estimateEach(first, pre, &base, 1, &at);
    ASSERT_GT(at.second, 0.0);
    std::vector<CVScorer::Scored> targets;
    for (int j = -8; j <= 56; ++j) {
      CVScorer::Scored copy = base;
      copy.vals[lifted] += at.second / detailedCVInfoExt[lifted].weight * j / 16.0;
      targets.push_back(copy);
    }
    ASSERT_NO_FATAL_FAILURE(
        expectWithinAgreesWithEach(scorer, first, pre, targets, std::to_string(scale), ruledOut, edgeKept));
  }
  EXPECT_GT(ruledOut, 0);
  EXPECT_GT(edgeKept, 0);
}

// Targets whose pair of spreads lies far above the prefix's largest magnitudes, one spread at a
// time, the other at a small magnitude: each target's own bound reads its large spread, and the
// bound shared by the targets must read the largest magnitude any of them reaches in each, so
// that copies spread around the edge of reach are ruled out only past their own lower ends.
TEST(ScorerTest, TheTargetsLargestMagnitudesBoundEveryTarget) {
  LiftedCluster lc;
  const CVScorer& scorer = lc.scorer;
  const size_t spread = lc.spread, lifted = LiftedCluster::lifted;
  ASSERT_LT(spread, cvMetricCount);
  const double w = detailedCVInfoExt[lifted].weight;
  const std::vector<const Node*>& online = lc.online;
  ASSERT_GE(online.size(), 2u);
  const CVScorer::Scored first = CVScorer::scored(online[0]->idx, *online[0]);
  const CVScorer::Prefix pre = scorer.prefix(first);
  auto estimate = [&](const CVScorer::Scored& t) {
    std::pair<double, double> at;
    scorer.estimateEach(first, pre, &t, 1, &at);
    return at;
  };
  int ruledOut = 0, edgeKept = 0;
  for (double scale : {1e9, 1e11}) {
    // A copy of the base with the one spread at `scale` times the prefix's largest magnitude
    // there, and the other at three times.
    auto above = [&](size_t large) {
      CVScorer::Scored t = CVScorer::scored(online[1]->idx, *online[1]);
      for (size_t m : {spread, spread + 1}) t.vals[m] = (m == large ? scale : 3.0) * (pre.maxAbs[m] + 1.0);
      return t;
    };
    const CVScorer::Scored kinds[] = {above(spread), above(spread + 1)};
    const std::pair<double, double> at[] = {estimate(kinds[0]), estimate(kinds[1])};
    // The large spread's bound outweighs every other metric's.
    const std::pair<double, double> plain = estimate(CVScorer::scored(online[1]->idx, *online[1]));
    ASSERT_GT(at[0].second, 16.0 * plain.second) << scale;
    const double edge = std::max(at[0].first, at[1].first), err = at[0].second;
    // Both kinds in turn, each lifted to the edge and err/16 apart around it, and a few far above.
    std::vector<CVScorer::Scored> targets;
    for (int j = -8; j <= 56; ++j)
      for (size_t k : {0, 1}) {
        CVScorer::Scored t = kinds[k];
        const double to = j % 16 == 15 ? edge + 1e-3 * edge : edge + err * j / 16.0;
        t.vals[lifted] += (to - at[k].first) / w;
        targets.push_back(t);
      }
    ASSERT_NO_FATAL_FAILURE(
        expectWithinAgreesWithEach(scorer, first, pre, targets, std::to_string(scale), ruledOut, edgeKept));
  }
  EXPECT_GT(ruledOut, 0);
  EXPECT_GT(edgeKept, 0);
}

// Every candidate move carried out on drafts gives the numbers, list lengths and peer memory of
// the same move carried out on whole nodes, including the moves that fail and forthcoming instances.
TEST(NodeDraftTest, DraftMovesMatchNodeMoves) {
  struct Case {
    const char* what;
    gen::ClusterSpec spec;
  };
  const Case cases[] = {
      {"mirrored, offline nodes", {9, 3, 1, 0, 4, false, 31}},
      {"shared storage and location tags", {9, 3, 1, 3, 0, true, 37}},
      {"exclusion tags only", {9, 4, 1, 3, 4, true, 39}},
  };
  int compared = 0, failed = 0, tagged = 0, refusedByTags = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drafts follow exclusion tags only where no node has location tags.
    const bool located = c.spec.tags && std::string(c.what) != "exclusion tags only";
    gen::Cluster cl = located ? gen::generate(c.spec) : exclusionOnlyCluster(c.spec);
    cl.instances.forEach([&](int64_t, const Instance& orig) {
      if (!orig.exclTags().empty() && located) return;
      for (bool forthcoming : {false, true}) {
        Instance inst = orig;
        inst.forthcoming = forthcoming;
        for (int64_t t = 0; t < c.spec.nodes; ++t) {
          for (IMove m : {Failover(), FailoverToAny(t), ReplacePrimary(t), ReplaceSecondary(t),
                          ReplaceAndFailover(t), FailoverAndReplace(t)}) {
            for (bool force : {false, true}) {
              Instance s1 = inst, s2 = inst;
              MovedNodes full;
              MovedDrafts draft;
              auto f1 = applyMoveNodes(force, cl.nodes, inst, s1, m, full);
              auto f2 = applyMoveNodes(force, cl.nodes, inst, s2, m, draft);
              ASSERT_EQ(f1, f2) << show(m);
              if (f1) {
                ++failed;
                refusedByTags += *f1 == FailMode::FailTags ? 1 : 0;
                continue;
              }
              tagged += inst.exclTags().empty() ? 0 : 1;
              ASSERT_EQ(full.count, draft.count);
              EXPECT_EQ(std::tie(full.pri, full.sec, full.locationScore),
                        std::tie(draft.pri, draft.sec, draft.locationScore));
              for (size_t k = 0; k < full.count; ++k) {
                const Node& a = full.nodes[k].second;
                const NodeDraft& b = draft.nodes[k].second;
                ASSERT_EQ(full.nodes[k].first, draft.nodes[k].first);
                EXPECT_TRUE(static_cast<const NodeNums&>(a) == static_cast<const NodeNums&>(b)) << show(m);
                EXPECT_EQ(a.pList.size(), b.pList.size());
                EXPECT_EQ(a.pListForth.size(), b.pListForth.size());
                EXPECT_EQ(a.sList.size(), b.sList.size());
                EXPECT_EQ(a.sListForth.size(), b.sListForth.size());
                EXPECT_EQ(maxElem(a.peers), maxElem(b.peers));
                for (int64_t p = -1; p <= c.spec.nodes; ++p) EXPECT_EQ(find(p, a.peers), find(p, b.peers));
                const auto va = CVScorer::scored(0, a).vals, vb = CVScorer::scored(0, b).vals;
                for (size_t x = 0; x < va.size(); ++x) EXPECT_EQ(bits(va[x]), bits(vb[x])) << x;
              }
              ++compared;
            }
          }
        }
      }
    });
  }
  EXPECT_GT(compared, 1000);
  EXPECT_GT(failed, 50);
  EXPECT_GT(tagged, 300);
  EXPECT_GT(refusedByTags, 20);
}

struct KeptCounts {
  int compared = 0, kept = 0, failed = 0, keyed = 0;
};

// One instance's moves to every node as a search makes them, with its own nodes' states kept
// across the targets, against the same moves carried out anew on whole nodes.
template <class N>
void expectKeptStatesMatch(const gen::Cluster& cl, int64_t nodes, const Instance& inst, bool force, KeptCounts& n) {
  MoveSourcesOf<N> sources;
  prepareSources(cl.nodes, inst, sources);
  KeptStatesOf<N> states;
  std::vector<IMove> moves{Failover()};
  for (int64_t t = 0; t < nodes; ++t)
    if (t != inst.pNode && t != inst.sNode)
      for (IMove m : {ReplacePrimary(t), ReplaceSecondary(t), ReplaceAndFailover(t), FailoverAndReplace(t),
                      FailoverToAny(t)})
        moves.push_back(m);
  for (const IMove& m : moves) {
    Instance s1 = inst, s2 = inst;
    MovedNodes anew;
    MovedNodesOf<N> moved;
    const auto f1 = applyMoveNodes(force, cl.nodes, inst, s1, m, anew);
    const auto f2 = applyMoveNodes(force, cl.nodes, inst, s2, m, moved, &sources, &states);
    ASSERT_EQ(f1, f2) << show(m);
    if (f1) {
      ++n.failed;
      continue;
    }
    ASSERT_EQ(anew.count, moved.count);
    EXPECT_EQ(std::tie(anew.pri, anew.sec, anew.locationScore), std::tie(moved.pri, moved.sec, moved.locationScore));
    for (size_t k = 0; k < anew.count; ++k) {
      const int64_t idx = moved.nodes[k].first;
      ASSERT_EQ(anew.nodes[k].first, idx) << show(m);
      const CVScorer::Scored a = CVScorer::scored(idx, anew.nodes[k].second);
      CVScorer::Scored b;
      if (moved.scored[k])
        b = *moved.scored[k];
      else if (static_cast<int>(k) == moved.fixed)
        b = CVScorer::scored(idx, idx == inst.pNode ? *sources.pri : *sources.sec);
      else
        b = CVScorer::scored(idx, moved.nodes[k].second);
      n.kept += moved.scored[k] ? 1 : 0;
      EXPECT_EQ(a.idx, b.idx) << show(m);
      for (size_t x = 0; x < a.vals.size(); ++x) EXPECT_EQ(bits(a.vals[x]), bits(b.vals[x])) << show(m) << " " << x;
      EXPECT_EQ(*a.instanceMap, *b.instanceMap) << show(m);
    }
    ++n.compared;
  }
  for (const auto& kind : states.own)
    n.keyed += std::count_if(kind.states.begin(), kind.states.end(), [](const auto& st) { return st.has_value(); }) > 1;
}

// The states a search keeps at an instance's own nodes, by what each takes from the target (the
// location score it brings, the memory recorded for it as a peer), give every candidate the
// failure and the scored values of the move carried out anew.
TEST(NodeDraftTest, KeptSourceStatesMatchMovesCarriedOutAnew) {
  struct Case {
    const char* what;
    gen::ClusterSpec spec;
    bool exclusionOnly;
    bool nearReserve;  // every other node's free disk 100 GiB above its reserve: unforced adds fail there
    // Loads, load capacities and CPU speeds that differ by node, metric and instance: every
    // quotient of the scored values is its own.
    bool distinctLoads = false;
  };
  const Case cases[] = {
      {"mirrored, offline nodes", {12, 4, 1, 0, 4, false, 53}, false, false},
      {"shared storage and location tags", {12, 4, 1, 3, 0, true, 57}, false, false},
      {"exclusion tags only", {10, 4, 1, 3, 4, true, 59}, true, false},
      {"disks near their reserve, offline nodes", {12, 4, 1, 0, 3, false, 61}, false, true},
      {"distinct loads and CPU speeds", {12, 4, 1, 0, 0, false, 67}, false, false, true},
  };
  KeptCounts n;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gen::Cluster cl = c.exclusionOnly ? exclusionOnlyCluster(c.spec) : gen::generate(c.spec);
    if (c.nearReserve)
      cl.nodes = cl.nodes.map([](const Node& x) {
        return x.idx % 2 ? x : setMdsk(x, static_cast<double>(x.fDsk - 100 * 1024) / x.tDsk);
      });
    if (c.distinctLoads) {
      cl.nodes = cl.nodes.map([](const Node& x) {
        Node n = x;
        const double i = static_cast<double>(x.idx);
        n.utilPool = DynUtil{2.0 + i, 3.0 + 0.5 * i, 5.0 + 0.25 * i, 7.0 + i};
        n.utilLoad = DynUtil{0.3 * i, 0.7 * i + 0.1, 0.11 * i, 0.13 * i + 0.2};
        n.tCpuSpeed = 1.0 + 0.1 * i;
        n.hiSpindles = 10.0 + 3.0 * i;
        return n;
      });
      cl.instances = cl.instances.map([](const Instance& x) {
        Instance r = x;
        const double i = static_cast<double>(x.idx);
        r.setUtil(DynUtil{0.5 + 0.1 * i, 0.25 + 0.3 * i, 0.125 + 0.01 * i, 0.375 + 0.2 * i});
        return r;
      });
    }
    cl.instances.forEach([&](int64_t, const Instance& orig) {
      for (bool forthcoming : {false, true})
        for (bool force : {false, true}) {
          Instance inst = orig;
          inst.forthcoming = forthcoming;
          // Drafts follow exclusion tags only where no node has location tags.
          if (inst.exclTags().empty() || c.exclusionOnly)
            expectKeptStatesMatch<NodeDraft>(cl, c.spec.nodes, inst, force, n);
          expectKeptStatesMatch<Node>(cl, c.spec.nodes, inst, force, n);
        }
    });
  }
  EXPECT_GT(n.compared, 5000);
  EXPECT_GT(n.kept, 5000);
  EXPECT_GT(n.failed, 500);
  EXPECT_GT(n.keyed, 100);
}

TEST(NodeDraftTest, ListAndPeerDraftsFollowTheirLists) {
  IndexList base{5, 3, 5, 9};
  ListDraft l(&base);
  EXPECT_EQ(l.size(), 4u);
  EXPECT_EQ(l.removeFirst(5).size(), 3u);
  EXPECT_EQ(l.removeFirst(5).removeFirst(5).size(), 2u);
  EXPECT_EQ(l.removeFirst(5).removeFirst(5).removeFirst(5).size(), 2u);  // no third 5
  EXPECT_EQ(l.removeFirst(7).size(), 4u);
  EXPECT_EQ(l.removeFirst(9).removeFirst(9).size(), 3u);  // the last cell, once
  EXPECT_EQ(l.removeFirst(3).removeFirst(5).removeFirst(3).size(), 2u);
  EXPECT_EQ(l.cons(7).removeFirst(7).removeFirst(7).size(), 4u);
  EXPECT_EQ(l.cons(3).removeFirst(3).removeFirst(3).size(), 3u);

  PeerMap pm = add(2, 300, add(1, 500, add(3, 100, PeerMap())));
  PeersDraft d(&pm);
  struct Case {
    const char* what;
    PeersDraft draft;
    PeerMap real;
  };
  const Case cases[] = {
      {"unchanged", d, pm},
      {"largest lowered", add(1, 50, d), add(1, 50, pm)},
      {"largest removed", remove(1, d), remove(1, pm)},
      {"new largest", add(4, 900, d), add(4, 900, pm)},
      {"two changes", add(2, 700, remove(1, d)), add(2, 700, remove(1, pm))},
      {"same key twice", remove(3, add(3, 800, d)), remove(3, add(3, 800, pm))},
      {"two removed", remove(2, remove(1, d)), remove(2, remove(1, pm))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(maxElem(c.draft), maxElem(c.real));
    for (int64_t k = 0; k <= 5; ++k) EXPECT_EQ(find(k, c.draft), find(k, c.real)) << k;
  }
}

// The scorer finds a changed node by its index whether the indices are dense or far apart, and
// ignores an index that is not in its base.
TEST(ScorerTest, FindsNodesByIndexDenseOrSparse) {
  gen::Cluster c = gen::generate({12, 3, 1, 0, 3, false, 41});
  const std::vector<Node> nodes = c.nodes.elems();
  // Dense without gaps, dense with gaps, far apart.
  for (int64_t step : {1, 3, 1000}) {
    SCOPED_TRACE(step);
    std::vector<std::pair<int64_t, Node>> v;
    for (size_t i = 0; i < nodes.size(); ++i) v.emplace_back(static_cast<int64_t>(i) * step + 5, nodes[i]);
    const auto base = Container<Node>::fromList(v);
    const CVScorer scorer(base);
    const int64_t at = 4 * step + 5, absent = step > 1 ? at + 1 : 1000;
    const Node& replacement = nodes[7];
    const CVScorer::Change changes[] = {{at, &replacement}, {absent, &replacement}};
    EXPECT_EQ(bits(scorer.exact(changes, 1)), bits(compCV(base.insert(at, replacement))));
    EXPECT_EQ(bits(scorer.exact(changes + 1, 1)), bits(compCV(base)));
    EXPECT_EQ(bits(scorer.exact(changes, 2)), bits(compCV(base.insert(at, replacement))));
  }
}

// A floor taken over one candidate on a cluster, with the candidate's exact score in place of its
// estimate, carried to the cluster a few moves later: it lies below the exact score there of the
// same candidate whenever the moves left the candidate's nodes alone; and carried to the same
// cluster it lies strictly below the score it started from, by the rounding of a new exact score.
TEST(ScorerTest, FloorCarriedAcrossMovesStaysBelowExactScores) {
  const gen::ClusterSpec specs[] = {{16, 3, 1, 0, 0, false, 51}, {16, 3, 1, 4, 5, false, 53}};
  for (const auto& spec : specs) {
    SCOPED_TRACE(spec.seed);
    const Table t0 = gen::initialTable(gen::generate(spec));
    Table t = t0;
    for (int s = 0; s < 3; ++s) t = gen::literalTryBalance(defaultOptions, t).value();
    auto unchanged = [&](int64_t k) { return k < 0 || t0.tableNodes.at(k) == t.tableNodes.at(k); };
    const CVScorer before(t0.tableNodes), after(t.tableNodes);
    const CVScorer::BaseStats then = before.baseStats();
    int checked = 0;
    t0.tableInstances.forEach([&](int64_t, const Instance& inst) {
      if (!(t.tableInstances.at(inst.idx) == inst) || !unchanged(inst.pNode) || !unchanged(inst.sNode)) return;
      for (int64_t target = 0; target < spec.nodes; ++target) {
        if (!unchanged(target)) continue;
        for (IMove m : {Failover(), FailoverToAny(target), ReplacePrimary(target), ReplaceSecondary(target),
                        ReplaceAndFailover(target), FailoverAndReplace(target)}) {
          Instance s0 = inst, s1 = inst;
          MovedNodes m0, m1;
          if (applyMoveNodes(false, t0.tableNodes, inst, s0, m, m0)) continue;
          ASSERT_FALSE(applyMoveNodes(false, t.tableNodes, inst, s1, m, m1));
          std::array<CVScorer::Scored, 3> c0, c1;
          for (size_t k = 0; k < m0.count; ++k) {
            c0[k] = CVScorer::scored(m0.nodes[k].first, m0.nodes[k].second);
            c1[k] = CVScorer::scored(m1.nodes[k].first, m1.nodes[k].second);
          }
          CVScorer::Floor f;
          before.estimate(c0.data(), m0.count, f);
          ASSERT_TRUE(f.usable);
          f.score = before.exact(c0.data(), m0.count);
          EXPECT_LT(before.floorOn(f, then), f.score) << show(m);
          EXPECT_LE(after.floorOn(f, then), after.exact(c1.data(), m1.count)) << show(m);
          ++checked;
        }
      }
    });
    EXPECT_GT(checked, 300);
  }
}

// A block whose carried floor equals the best score found may hold a candidate equal to it, and
// such a candidate wins when its instance comes before the one that found the best: the block is
// searched. Only a floor strictly above the best lets a step pass a block over.
TEST(BalanceExactnessTest, BlockWithFloorEqualToBestIsSearched) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double best = 2.75340389;
  struct Case {
    double floor, best;
    bool searched;
  } cases[] = {
      {best, best, true},
      {std::nextafter(best, inf), best, false},
      {std::nextafter(best, -inf), best, true},
      {0.0, 0.0, true},
      {-0.0, 0.0, true},
      {inf, inf, true},
      {inf, best, false},
      {-inf, best, true},
      {std::nan(""), best, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(searchesBlock(c.floor, c.best), c.searched) << c.floor << " against " << c.best;
}
