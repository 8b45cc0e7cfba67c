// On clusters of many identical nodes, where hundreds of candidates score the same but for
// rounding, the allocation over single nodes and the repeated allocation choose exactly what the
// plain algorithm chooses: the same node, the same score bit for bit, the same failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../support/Bits.hpp"
#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

struct TiedCase {
  const char* what;
  Container<Node> nodes;
  Container<Instance> instances;
};

// `count` identical nodes, `filled` instances of one size on nodes at random positions; with
// `nanLoad`, one node has no CPU pool, which makes every score NaN.
TiedCase tied(const char* what, int64_t count, int64_t filled, bool nanLoad, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Node> ns = afx::nodes(count);
  if (nanLoad) ns[static_cast<size_t>(count / 2)].utilPool.cpuWeight = 0.0;
  std::vector<std::pair<int64_t, Instance>> is;
  for (int64_t k = 0; k < filled; ++k) {
    // A random node, or the next one with room.
    for (auto at = static_cast<int64_t>(rng() % static_cast<uint64_t>(count));; at = (at + 1) % count) {
      const Instance i = afx::inst(k, DiskTemplate::DTRbd, at, -1, 8192);
      auto r = addPriEx(false, ns[static_cast<size_t>(at)], i);
      if (r.isBad()) continue;
      ns[static_cast<size_t>(at)] = r.value();
      is.emplace_back(k, i);
      break;
    }
  }
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& n : ns) nv.emplace_back(n.idx, n);
  return {what, Container<Node>::fromList(nv), Container<Instance>::fromList(is)};
}

// The identical nodes with a few of them offline: they stay targets whose scores count apart.
TiedCase withOffline(TiedCase tc) {
  tc.what = "partly filled, some offline";
  for (int64_t k : {3, 17, 40}) tc.nodes = tc.nodes.insert(k, setOffline(tc.nodes.at(k), true));
  return tc;
}

std::vector<TiedCase> tiedCases() {
  return {tied("empty", 100, 0, false, 1),     tied("partly filled", 100, 80, false, 2),
          tied("nearly full", 40, 250, false, 3), tied("NaN scores", 60, 30, true, 4),
          withOffline(tied("", 100, 80, false, 5))};
}

AllocTargets allSingles(const Container<Node>& nodes) { return AllocTargets::single(nodes.keys()); }

}  // namespace

TEST(TiedScoresTest, SinglesEqualTheLiteralAlgorithm) {
  for (const auto& tc : tiedCases()) {
    for (bool cap : {false, true}) {
      AlgorithmOptions opts = defaultOptions;
      opts.algCapacity = cap;
      for (int64_t mem : {2048, 30000}) {
        const Instance i = afx::inst(-1, DiskTemplate::DTRbd, -1, -1, mem);
        const auto targets = allSingles(tc.nodes);
        const auto fast = tryAlloc(opts, tc.nodes, tc.instances, i, targets).value();
        const auto lit = tryAllocLiteral(opts, tc.nodes, tc.instances, i, targets).value();
        ASSERT_EQ(afx::diff(fast, lit), "") << tc.what << " cap " << cap << " mem " << mem;
      }
    }
  }
}

TEST(TiedScoresTest, RepeatedStepsEqualTheLiteralAlgorithm) {
  for (const auto& tc : tiedCases()) {
    const auto targets = allSingles(tc.nodes);
    RepeatedSingleAlloc repeated(defaultOptions, targets.singles());
    Container<Node> nodes = tc.nodes;
    Container<Instance> instances = tc.instances;
    afx::runLikeFullSearch(
        repeated, nodes, instances, targets,
        [&](int64_t) { return afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTRbd, -1, -1, 4096); },
        tc.what, 15);
    ASSERT_FALSE(HasFailure());
  }
}

// Targets that name nodes more than once, out of index order: every listing of a node a step
// changes is placed anew (a stale one would keep the node's old trial), and the ties between the
// listings of one node and between alike nodes fall as in the plain search. Exclusion tags make
// every trial a kind of its own; without them the alike nodes share kinds that empty and refill.
TEST(TiedScoresTest, RepeatedStepsOverRepeatedTargetsEqualTheLiteralAlgorithm) {
  for (const auto& tc : tiedCases()) {
    std::vector<int64_t> keys = tc.nodes.keys(), listed;
    for (size_t k = 0; k < keys.size(); ++k) listed.push_back(keys[(k * 7) % keys.size()]);
    for (size_t k = 0; k < keys.size(); k += 3) listed.push_back(keys[k]);
    listed.push_back(keys.front());
    const AllocTargets targets = AllocTargets::single(listed);
    for (bool exclusive : {false, true}) {
      RepeatedSingleAlloc repeated(defaultOptions, listed);
      Container<Node> nodes = tc.nodes;
      Container<Instance> instances = tc.instances;
      afx::runLikeFullSearch(
          repeated, nodes, instances, targets,
          [&](int64_t) {
            Instance i = afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTRbd, -1, -1, 4096);
            if (exclusive) i.setExclTags({"web"});
            return i;
          },
          std::string(tc.what) + (exclusive ? " exclusive" : ""), 25);
      ASSERT_FALSE(HasFailure());
    }
  }
}

// The choice without scores, step by step against the scored one, where hundreds of trials tie
// but for rounding and kinds hold one trial or many: the same placement, and the same score
// wherever it gives one.
TEST(TiedScoresTest, UnscoredChoicesPlaceAsTheScoredOnes) {
  for (const auto& tc : tiedCases()) {
    for (int64_t mem : {4096, 30000}) {
      const std::vector<int64_t> targets = tc.nodes.keys();
      RepeatedSingleAlloc scored(defaultOptions, targets), unscored(defaultOptions, targets);
      Container<Node> nodes = tc.nodes;
      Container<Instance> instances = tc.instances;
      for (int64_t step = 0; step < 40; ++step) {
        const Instance copy = afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTRbd, -1, -1, mem);
        const auto want = scored.best(nodes, copy);
        const auto got = unscored.choose(nodes, copy);
        ASSERT_EQ(got.has_value(), want.has_value()) << tc.what << " step " << step;
        if (!want) break;
        ASSERT_TRUE(got->candInstance == want->candInstance) << tc.what << " step " << step;
        ASSERT_TRUE(got->candNodeList == want->candNodeList) << tc.what << " step " << step;
        if (!std::isnan(got->candScore)) {
          ASSERT_TRUE(afx::sameBits(got->candScore, want->candScore)) << tc.what << " step " << step;
        }
        for (const Node& n : want->candNodes) {
          scored.changed(n.idx);
          unscored.changed(n.idx);
        }
        nodes = want->candNodeList;
        instances = instances.insert(copy.idx, want->candInstance);
      }
    }
  }
}

namespace {

using Reps = std::vector<std::pair<uint32_t, double>>;

// The sum and the standard deviation of `col` with one value replaced, folded as compCV folds them.
std::pair<double, double> literalStats(const std::vector<double>& col, uint32_t pos, double y) {
  double n = 0.0, s = 0.0;
  for (size_t j = 0; j < col.size(); ++j) {
    n = n + 1.0;
    s = s + (j == pos ? y : col[j]);
  }
  const double mean = s / n;
  double a = 0.0;
  for (size_t j = 0; j < col.size(); ++j) {
    const double d = (j == pos ? y : col[j]) - mean;
    a = a + d * d;
  }
  return {s, std::sqrt(a / n)};
}

struct FoldCase {
  const char* what;
  std::vector<double> col;
  Reps reps;  // positions ascending
};

std::vector<FoldCase> foldCases() {
  std::mt19937_64 rng(7);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  std::vector<FoldCase> out;
  // Alike nodes, each taking the same change: sums and means meet, and one walk serves them.
  {
    FoldCase c{"alike, one change", std::vector<double>(300, 0.8125), {}};
    for (uint32_t p = 0; p < 300; ++p) c.reps.emplace_back(p, 0.8125 - 0.0625 / 3);
    out.push_back(c);
  }
  // Alike nodes in three kinds: candidates of a kind share their change, of a few means each.
  {
    FoldCase c{"three kinds", {}, {}};
    for (uint32_t p = 0; p < 250; ++p) c.col.push_back(0.25 * (1 + p % 3));
    for (uint32_t p = 0; p < 250; ++p) c.reps.emplace_back(p, c.col[p] + 0.1);
    out.push_back(c);
  }
  // Unlike nodes, every change its own: no two sums meet, every mean differs. 37 candidates leave
  // a partly filled block of lanes, and some positions hold two candidates.
  {
    FoldCase c{"unlike", {}, {}};
    for (int p = 0; p < 120; ++p) c.col.push_back(uniform(0.0, 1.0) * std::ldexp(1.0, static_cast<int>(rng() % 9)));
    for (uint32_t p = 0; p < 120; p += 1 + static_cast<uint32_t>(rng() % 5)) {
      c.reps.emplace_back(p, uniform(0.0, 3.0));
      if (p % 3 == 0) c.reps.emplace_back(p, uniform(0.0, 3.0));
    }
    out.push_back(c);
  }
  // Both at once: a stretch of alike nodes amid unlike ones, the first and last positions
  // replaced, and a few changes repeated elsewhere.
  {
    FoldCase c{"mixed", {}, {}};
    for (int p = 0; p < 200; ++p) c.col.push_back(p >= 50 && p < 150 ? 0.5 : uniform(0.1, 0.9));
    for (uint32_t p = 0; p < 200; ++p) {
      const bool alike = p >= 50 && p < 150;
      if (alike || p % 4 == 0 || p == 199) c.reps.emplace_back(p, alike ? 0.4375 : c.col[p] + (p % 8 == 0 ? 0.125 : uniform(-0.1, 0.1)));
    }
    out.push_back(c);
  }
  // Odd values: a change to NaN, to infinity, to a negative and to a huge value.
  {
    FoldCase c{"special", std::vector<double>(40, 3.0), {}};
    for (uint32_t p = 0; p < 40; ++p)
      c.reps.emplace_back(p, p == 5    ? std::nan("")
                             : p == 9  ? std::numeric_limits<double>::infinity()
                             : p == 20 ? -7.5
                             : p == 30 ? 1e300
                                       : 2.0);
    out.push_back(c);
  }
  // Long stretches of one value whose sums round at every step and cross many binades: alike
  // candidates in a row mostly share their sum from their own positions on, but not all, and the
  // ones between gaps of every width (twice at some positions) must carry their sums as far.
  {
    FoldCase c{"alike, rounding in a stretch", std::vector<double>(1500, 0.1), {}};
    for (uint32_t p = 0; p < 1500; ++p) c.reps.emplace_back(p, 0.7);
    out.push_back(c);
  }
  {
    FoldCase c{"alike with gaps", std::vector<double>(1200, 0.3), {}};
    for (int p = 400; p < 440; ++p) c.col[static_cast<size_t>(p)] = 0.3 + 1e-3 * (p % 7);
    for (uint32_t p = 0; p < 1200; p += 1 + static_cast<uint32_t>(rng() % 6)) {
      c.reps.emplace_back(p, c.col[p] + 1.1);
      if (p % 5 == 0) c.reps.emplace_back(p, c.col[p] + 1.1);
    }
    out.push_back(c);
  }
  // Values on a binary grid, as a simulated cluster's: no sum rounds, wherever its change sits,
  // until the magnitudes reach 2^53 grid steps. Changes of every size, so the sums differ, over
  // stretches and single values, with signed zeros and negatives.
  {
    FoldCase c{"on a grid, changes apart", {}, {}};
    for (int p = 0; p < 240; ++p)
      c.col.push_back(p >= 60 && p < 140 ? 0.75 : p % 11 == 0 ? -0.0 : static_cast<double>(static_cast<int>(rng() % 640) - 100) / 64);
    for (uint32_t p = 0; p < 240; p += 1 + static_cast<uint32_t>(rng() % 3))
      c.reps.emplace_back(p, p % 7 == 0 ? -0.0 : static_cast<double>(rng() % 640) / 128);
    out.push_back(c);
  }
  // Just past the bound: 1 + 2^-52, 1.0 and 0.5 come to more than 2^53 steps of 2^-52 (but fewer
  // than 2^54), and where the 0.5 stands decides how the additions round.
  {
    const double e = 1.0 + std::ldexp(1.0, -52);
    out.push_back({"a fine grid past its bound", {e, 1.0}, {{0, 0.5}, {1, 0.5}}});
  }
  // Integers that pass 2^53, once by a stretch: its length counts toward the bound.
  out.push_back({"integers past 2^53", {std::ldexp(1.0, 53), 1.0, 1.0, 1.0}, {{1, 2.0}, {2, 2.0}, {3, 2.0}}});
  {
    FoldCase c{"a stretch reaching 2^53", {1.0, 1.0, 1.0}, {}};
    c.col.insert(c.col.end(), 64, std::ldexp(1.0, 47));
    c.col.insert(c.col.end(), {1.0, 1.0, 1.0});
    for (uint32_t p : {0u, 1u, 2u, 67u, 68u, 69u}) c.reps.emplace_back(p, 2.0);
    out.push_back(c);
  }
  // A column well below the bound whose replacement reaches it: 2^53 + 1 rounds away its 1.0,
  // where (S - x) + y keeps both.
  out.push_back({"a replacement past the bound", {std::ldexp(1.0, 52), 1.0, 1.0}, {{0, std::ldexp(1.0, 53)}, {2, 3.0}}});
  // Past it only with the column's magnitudes (2^53 - 1 and three 1.0s), and only on the column's
  // grid (2^-52, where 2.0 + 2^-52 rounds away its last bit).
  out.push_back({"a replacement past the bound with the column", {1.0, 1.0, 1.0, 1.0}, {{1, std::ldexp(1.0, 53) - 1.0}}});
  out.push_back({"a coarse replacement past a fine column's bound", {1.0, std::ldexp(1.0, -52), std::ldexp(1.0, -52)}, {{0, 2.0}}});
  // One candidate; and fewer than a block of lanes on a short column.
  out.push_back({"one candidate", {1.0, 2.0, 4.0}, {{1, 0.5}}});
  out.push_back({"short", {1.0, 2.0, 4.0, 8.0, 0.1}, {{0, 0.3}, {2, 0.7}, {4, 9.0}}});
  return out;
}

}  // namespace

// A column scored again under its version is not walked again: every column under versions of
// its own, twice in a row and again after all others, and under versions that all share one
// place, so each finds another column's there, still sums as the literal fold does.
TEST(TiedScoresTest, ColumnsScoredAgainUnderTheirVersionsSumAsTheLiteralFolds) {
  const std::vector<FoldCase> cases = foldCases();
  for (int round = 0; round < 2; ++round) {
    for (size_t k = 0; k < cases.size(); ++k) {
      const FoldCase& c = cases[k];
      for (const uint64_t version : {uint64_t{1000 + k}, uint64_t{1000 + k}, uint64_t{5 + 64 * (k + 1)}}) {
        const std::vector<double> sums = sumsWithReplacements(c.col, c.reps, version);
        ASSERT_EQ(sums.size(), c.reps.size());
        for (size_t i = 0; i < c.reps.size(); ++i)
          EXPECT_TRUE(mirdex_test::sameValue(sums[i], literalStats(c.col, c.reps[i].first, c.reps[i].second).first))
              << c.what << " under version " << version << " at " << c.reps[i].first;
      }
    }
  }
}

// A column's grid carried through changes, as a scorer keeping its grids carries it from one
// placement to the next, still sums as the literal folds do: every case reached from ones value
// by value, from itself through values of 2^52 and back (past the bound, where the carried sums
// round, and within it again), and through a NaN (off every grid) and a changed value; and
// columns that a change takes onto a finer grid, or past the bound and back by a rounded sum.
TEST(TiedScoresTest, GridsCarriedThroughChangesSumAsTheLiteralFolds) {
  using Changes = std::vector<std::pair<uint32_t, double>>;
  struct Path {
    std::string what;
    std::vector<double> from;
    Changes changes;
  };
  const double big = std::ldexp(1.0, 52), nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<FoldCase> cases = foldCases();
  cases.push_back({"a coarse column given a fine value", {big, 0.5, 1.0}, {{0, big}, {1, 1.0}, {2, 0.5}}});
  cases.push_back({"ones after a rounded sum", {1.0, 1.0, 1.0, 1.0}, {{0, 0.5}, {1, 2.0}, {3, 1.0}}});
  for (const FoldCase& c : cases) {
    const auto n = static_cast<uint32_t>(c.col.size());
    std::vector<Path> paths;
    Path ones{"from ones", std::vector<double>(n, 1.0), {}};
    for (uint32_t p = 0; p < n; ++p) ones.changes.emplace_back(p, c.col[p]);
    paths.push_back(ones);
    Path through{"through 2^52", c.col, {}};
    for (uint32_t p = 0; p < n; p += 3) through.changes.emplace_back(p, big);
    for (uint32_t p = 0; p < n; p += 3) through.changes.emplace_back(p, c.col[p]);
    paths.push_back(through);
    Path off{"through a NaN", c.col, {{0, nan}, {n - 1, c.col[n - 1]}, {0, c.col[0]}}};
    off.from[n - 1] = 3.0;
    paths.push_back(off);
    for (const Path& path : paths) {
      const std::vector<double> sums = sumsAfterChanges(path.from, path.changes, c.reps);
      ASSERT_EQ(sums.size(), c.reps.size());
      for (size_t i = 0; i < c.reps.size(); ++i)
        EXPECT_TRUE(mirdex_test::sameValue(sums[i], literalStats(c.col, c.reps[i].first, c.reps[i].second).first))
            << c.what << ", " << path.what << ", at " << c.reps[i].first;
    }
  }
  // Carried from a coarse column: 2^52, 1.0, 1.0 (on the grid of 1.0) given a 0.5, whose grid's
  // bound is 2^52; and 2^53 over ones, a sum that rounds, taken out again.
  const std::vector<Path> fixed = {
      {"a finer grid", {big, 1.0, 1.0}, {{1, 0.5}}},
      {"a rounded sum taken out", {1.0, 1.0, 1.0, 1.0}, {{0, 2 * big}, {0, 1.0}}},
  };
  for (size_t k = 0; k < fixed.size(); ++k) {
    const FoldCase& c = cases[cases.size() - fixed.size() + k];
    const std::vector<double> sums = sumsAfterChanges(fixed[k].from, fixed[k].changes, c.reps);
    for (size_t i = 0; i < c.reps.size(); ++i)
      EXPECT_TRUE(mirdex_test::sameValue(sums[i], literalStats(c.col, c.reps[i].first, c.reps[i].second).first))
          << fixed[k].what << " at " << c.reps[i].first;
  }
}

namespace {

// Whether two scorers hold the same base: its score and every statistic, bit for bit.
std::string basesDiffer(const CVScorer& got, const CVScorer& fresh) {
  if (!afx::sameBits(got.baseScore(), fresh.baseScore())) return "base scores differ";
  const CVScorer::BaseStats a = got.baseStats(), b = fresh.baseStats();
  for (size_t m = 0; m < cvMetricCount; ++m) {
    if (!afx::sameBits(a.sum[m], b.sum[m])) return "sums differ in metric " + std::to_string(m);
    if (!afx::sameBits(a.var[m], b.var[m])) return "variances differ in metric " + std::to_string(m);
    if (!afx::sameBits(a.maxAbs[m], b.maxAbs[m])) return "largest magnitudes differ in metric " + std::to_string(m);
  }
  return "";
}

// `count` fresh nodes keyed by their index.
Container<Node> keyedNodes(int64_t count) {
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& n : afx::nodes(count)) nv.emplace_back(n.idx, n);
  return Container<Node>::fromList(nv);
}

// Gives the scorer the nodes of `next` that are not `current`'s, as copies kept in `held` as long
// as the scorer reads them.
bool replaceChanged(CVScorer& scorer, const Container<Node>& next, const Container<Node>& current,
                    std::vector<std::unique_ptr<Node>>& held) {
  std::vector<CVScorer::Change> changes;
  for (int64_t k : next.keys())
    if (&next.at(k) != &current.at(k)) {
      held.push_back(std::make_unique<Node>(next.at(k)));
      changes.push_back({k, held.back().get()});
    }
  return scorer.replace(changes.data(), changes.size());
}

}  // namespace

namespace {

// Along 200 steps, each changing one or two of 40 nodes by `change(node, step, pick)`, a scorer
// keeping its grids is given each cluster by a replace of the changed nodes, by a rebase over the
// cells stored since, or (where `walks`) by a rebase that walks every node, the way picked at
// random; after each step it holds the base a fresh scorer of that cluster holds.
template <class Change>
void keepGridsAlong(uint64_t seed, bool walks, Change change) {
  std::mt19937_64 rng(seed);
  auto pick = [&](uint64_t n) { return rng() % n; };
  const int64_t count = 40;
  Container<Node> current = keyedNodes(count);
  CVScorer scorer(current);
  scorer.keepGrids();
  // Nodes changed by a call to replace(), alive as long as the scorer reads them.
  std::vector<std::unique_ptr<Node>> held;
  for (int step = 0; step < 200; ++step) {
    Container<Node> next = current;
    const size_t changed = 1 + pick(2);
    for (size_t c = 0; c < changed; ++c) {
      const int64_t at = static_cast<int64_t>(pick(static_cast<uint64_t>(count)));
      Node n = next.at(at);
      change(n, step, pick);
      next = next.insert(at, n);
    }
    const uint64_t how = pick(3);
    if (how == 0)
      ASSERT_TRUE(replaceChanged(scorer, next, current, held)) << "seed " << seed << " step " << step;
    else if (how == 2 && walks)
      scorer.rebase(next);
    else
      scorer.rebase(next, current);
    scorer.keepGrids();
    const CVScorer fresh(next);
    ASSERT_EQ(basesDiffer(scorer, fresh), "") << "seed " << seed << " step " << step << " way " << how;
    // After a replace the scorer reads the held copies, and the next rebase walks every node.
    current = next;
  }
}

}  // namespace

// A scorer keeping its grids, rebased from one cluster to the next or given the changed nodes,
// holds the base a fresh scorer of each cluster holds: along runs that change one or two nodes at
// a time, in columns on a coarse grid (quarters), past its bound (2^60 and back), off every grid
// (tenths), and lowering a column's largest magnitude, where it is searched again; after a
// replace, the rebase walks the cluster.
TEST(TiedScoresTest, ScorersKeepingGridsHoldTheBasesOfFreshOnes) {
  for (uint64_t seed = 1; seed <= 6; ++seed)
    keepGridsAlong(seed, false, [](Node& n, int step, auto& pick) {
      n.pMem = static_cast<double>(pick(64)) / 4.0;  // a coarse grid
      n.pRem = pick(8) == 0 ? std::ldexp(1.0, 60) + 1024.0 * static_cast<double>(pick(4))
                            : static_cast<double>(pick(32));  // past the bound and back
      n.pDsk = static_cast<double>(pick(50)) / 10.0;          // off every grid
      n.pMemForth = step % 50 < 25 ? n.pMem : n.pMem + 0.125;
    });
}

// A scorer keeping its grids along placements that each move several spreads of a node or two,
// as a pair placement does, holds the base a fresh scorer holds: each column is on a coarse grid
// (quarters) or off every grid (tenths) at random, and each forthcoming column follows its own or
// not, so that from one to eight spreads fold apart and one column or more is summed by a walk;
// the scorer is rebased over the cells stored since, rebased by a walk, or given the changed nodes.
TEST(TiedScoresTest, ScorersKeepingGridsAlongPlacementsHoldTheBasesOfFreshOnes) {
  for (uint64_t seed = 1; seed <= 6; ++seed)
    keepGridsAlong(seed, true, [](Node& n, int, auto& pick) {
      auto value = [&] {
        return pick(2) == 0 ? static_cast<double>(pick(64)) / 4.0 : static_cast<double>(pick(50)) / 10.0;
      };
      if (pick(4) != 0) n.pMem = value();
      if (pick(4) != 0) n.pDsk = value();
      if (pick(4) != 0) n.pRem = value();
      if (pick(4) != 0) n.pCpu = value();
      // Mostly equal to their own columns, as without forthcoming instances.
      n.pMemForth = pick(3) != 0 ? n.pMem : value();
      n.pDskForth = pick(3) != 0 ? n.pDsk : value();
      n.pCpuForth = pick(3) != 0 ? n.pCpu : value();
    });
}

// A scorer keeping its grids whose replaces are taken back, as a search gives its moves back,
// whole or with another node changed in one column, scores every candidate as a fresh scorer of
// the cluster it holds: a column taken back with its grid sums as its literal fold, one that stays
// changed keeps the grid of its own bits, and two columns equal before are equal again only where
// both are taken back (for half of each fifty steps the changed nodes keep them equal).
TEST(TiedScoresTest, ScorersKeepingGridsTakeReplacesBackAsFreshOnesScore) {
  const int64_t count = 40;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    std::mt19937_64 rng(seed);
    auto pick = [&](uint64_t n) { return rng() % n; };
    std::map<int64_t, const Node*> now;  // the state the scorer holds at each key
    const Container<Node> start = keyedNodes(count);
    for (int64_t k : start.keys()) now[k] = &start.at(k);
    CVScorer scorer(start);
    scorer.keepGrids();
    std::vector<std::unique_ptr<Node>> held;
    std::vector<CVScorer::Change> last;  // the last replace's changes, as the states before it
    for (int step = 0; step < 300; ++step) {
      std::vector<CVScorer::Change> changes, before;
      auto change = [&](int64_t at, const Node* n) {
        before.push_back({at, now[at]});
        changes.push_back({at, n});
        now[at] = n;
      };
      const bool back = !last.empty() && pick(2) == 0;
      if (back)
        for (const CVScorer::Change& c : last) change(c.idx, c.node);
      const size_t fresh = back ? pick(2) : 1 + pick(2);
      for (size_t c = 0; c < fresh; ++c) {
        int64_t at = static_cast<int64_t>(pick(static_cast<uint64_t>(count)));
        while (std::any_of(changes.begin(), changes.end(), [&](const CVScorer::Change& d) { return d.idx == at; }))
          at = (at + 1) % count;
        held.push_back(std::make_unique<Node>(*now[at]));
        Node& n = *held.back();
        n.pMem = static_cast<double>(pick(64)) / 4.0;  // a coarse grid
        if (!back) {
          n.pMemForth = step % 50 < 25 ? n.pMem : n.pMem + 0.125;  // equal columns, then apart
          n.pRem = pick(8) == 0 ? std::ldexp(1.0, 60) : static_cast<double>(pick(32));  // past the bound
          n.pDsk = static_cast<double>(pick(50)) / 10.0;                                // off every grid
        }
        change(at, &n);
      }
      ASSERT_TRUE(scorer.replace(changes.data(), changes.size())) << "seed " << seed << " step " << step;
      last = before;
      std::vector<std::pair<int64_t, Node>> nv;
      for (const auto& [k, n] : now) nv.emplace_back(k, *n);
      const Container<Node> cluster = Container<Node>::fromList(nv);
      const CVScorer literal(cluster);
      const std::string differ = basesDiffer(scorer, literal);
      ASSERT_EQ(differ, "") << "seed " << seed << " step " << step << (back ? " taken back" : "");
      std::vector<CVScorer::Scored> cands;
      for (int c = 0; c < 6; ++c) {
        const int64_t at = static_cast<int64_t>(pick(static_cast<uint64_t>(count)));
        Node n = *now[at];
        n.pMem = static_cast<double>(pick(64)) / 4.0;
        n.pMemForth = n.pMem;
        n.pRem = static_cast<double>(pick(32));
        cands.push_back(CVScorer::scored(at, n));
      }
      std::vector<double> got(cands.size());
      scorer.exactBatch(cands.data(), cands.size(), got.data());
      for (size_t c = 0; c < cands.size(); ++c)
        ASSERT_TRUE(afx::sameBits(got[c], literal.exact(&cands[c], 1)))
            << "seed " << seed << " step " << step << " candidate " << c << (back ? " taken back" : "");
    }
  }
}

// The batch scorer's sums and spreads of many replacements, tied or not, equal one literal fold
// per replacement bit for bit.
TEST(TiedScoresTest, BatchedFoldsOfReplacementsEqualTheLiteralFolds) {
  for (const FoldCase& c : foldCases()) {
    const std::vector<double> sums = sumsWithReplacements(c.col, c.reps);
    const std::vector<double> spreads = spreadsWithReplacements(c.col, c.reps);
    ASSERT_EQ(sums.size(), c.reps.size());
    ASSERT_EQ(spreads.size(), c.reps.size());
    for (size_t i = 0; i < c.reps.size(); ++i) {
      const auto [s, sd] = literalStats(c.col, c.reps[i].first, c.reps[i].second);
      EXPECT_TRUE(mirdex_test::sameValue(sums[i], s)) << c.what << " sum at " << c.reps[i].first;
      EXPECT_TRUE(mirdex_test::sameValue(spreads[i], sd)) << c.what << " spread at " << c.reps[i].first;
    }
  }
}

namespace {

// The fold of the squared deviations from `mean` of `col` with one value replaced, step by step.
double literalSquares(const std::vector<double>& col, uint32_t pos, double y, double mean) {
  double a = 0.0;
  for (size_t j = 0; j < col.size(); ++j) {
    const double d = (j == pos ? y : col[j]) - mean;
    a = a + d * d;
  }
  return a;
}

// A column as a balanced cluster leaves it: nodes at one of two or three levels, scattered or in
// runs (some long enough to be jumped), with values off every coarse grid so that the sums round;
// most nodes at the lower level take one change (one shape), a few another, some positions twice.
FoldCase drawnLevels(std::mt19937_64& rng) {
  auto pick = [&](uint64_t n) { return static_cast<size_t>(rng() % n); };
  const double step = 0.1 + 0.01 * static_cast<double>(pick(50));
  const std::vector<double> level = {0.3 + step, 0.3 + 2 * step, 0.3 + 3 * step};
  const size_t levels = 2 + pick(2), n = 40 + pick(360);
  FoldCase c{"levels", {}, {}};
  while (c.col.size() < n) {
    const size_t len = pick(4) == 0 ? 20 + pick(60) : 1 + pick(4);
    const double v = level[pick(levels)];
    for (size_t i = 0; i < len && c.col.size() < n; ++i) c.col.push_back(v);
  }
  const double y = level[0] + step * 0.7, other = level[1] - step * 0.3;
  for (uint32_t p = 0; p < n; ++p) {
    if (c.col[p] != level[0] && pick(8) != 0) continue;
    c.reps.emplace_back(p, pick(6) == 0 ? other : y);
    if (pick(10) == 0) c.reps.emplace_back(p, pick(2) == 0 ? other : y);
  }
  return c;
}

}  // namespace

// Candidates of one or two shapes over columns of a few levels, where the sums of alike candidates
// part and meet by rounding, scattered and in long runs: every sum, squared deviation and spread
// of the batch walk equals the literal fold's.
TEST(TiedScoresTest, FoldsOverDrawnLevelsEqualTheLiteralFolds) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 300; ++round) {
    const FoldCase c = drawnLevels(rng);
    if (c.reps.empty()) continue;
    const double mean = literalStats(c.col, c.reps[0].first, c.reps[0].second).first / static_cast<double>(c.col.size());
    const std::vector<double> sums = sumsWithReplacements(c.col, c.reps);
    const std::vector<double> squares = foldWithReplacements(c.col, c.reps, &mean);
    const std::vector<double> spreads = spreadsWithReplacements(c.col, c.reps);
    for (size_t i = 0; i < c.reps.size(); ++i) {
      const auto [pos, y] = c.reps[i];
      const auto [s, sd] = literalStats(c.col, pos, y);
      ASSERT_TRUE(mirdex_test::sameValue(sums[i], s)) << "round " << round << " sum at " << pos;
      ASSERT_TRUE(mirdex_test::sameValue(squares[i], literalSquares(c.col, pos, y, mean))) << "round " << round << " squares at " << pos;
      ASSERT_TRUE(mirdex_test::sameValue(spreads[i], sd)) << "round " << round << " spread at " << pos;
    }
  }
}

// Columns without runs long enough to be jumped, several at once, their squares' folds put off
// and walked side by side (before the first replacement, through the replacements, after the
// last): every spread equals the literal one. Candidates of one or two changes over a few levels
// tie and part by rounding; some columns are replaced only near one end, at the first or the
// last position, or once.
TEST(TiedScoresTest, SpreadsWalkedTogetherEqualTheLiteralSpreads) {
  std::mt19937_64 rng(17);
  auto pick = [&](uint64_t n) { return static_cast<size_t>(rng() % n); };
  size_t putOff = 0;
  for (int round = 0; round < 300; ++round) {
    const size_t n = 2 + pick(300), cols = 1 + pick(7);
    std::vector<std::vector<double>> col(cols);
    std::vector<Reps> reps(cols);
    for (size_t k = 0; k < cols; ++k) {
      const double step = 0.1 + 0.01 * static_cast<double>(pick(50));
      const double level[] = {0.3 + step, 0.3 + 2 * step, 0.3 + 3 * step};
      while (col[k].size() < n) {
        const double v = level[pick(3)];
        for (size_t i = 0, len = 1 + pick(8); i < len && col[k].size() < n; ++i) col[k].push_back(v);
      }
      const double y = level[0] + step * 0.7, other = level[1] - step * 0.3;
      // Where the replacements lie: anywhere, the first part, the last part, one position.
      const size_t where = pick(4);
      const uint32_t one = static_cast<uint32_t>(pick(2) == 0 ? (pick(2) == 0 ? 0 : n - 1) : pick(n));
      for (uint32_t p = 0; p < n; ++p) {
        const bool in = where == 0 ? col[k][p] == level[0] || pick(6) == 0
                        : where == 1 ? p < n / 4
                        : where == 2 ? p + n / 4 >= n
                                     : p == one;
        if (!in) continue;
        reps[k].emplace_back(p, pick(5) == 0 ? other : y);
        if (pick(10) == 0) reps[k].emplace_back(p, pick(2) == 0 ? other : y);
      }
      if (reps[k].empty()) reps[k].emplace_back(one, y);
    }
    const std::vector<std::vector<double>> got = spreadsTogether(col, reps);
    for (size_t k = 0; k < cols; ++k)
      for (size_t i = 0; i < reps[k].size(); ++i) {
        const auto [pos, y] = reps[k][i];
        ASSERT_TRUE(mirdex_test::sameValue(got[k][i], literalStats(col[k], pos, y).second))
            << "round " << round << " column " << k << " at " << pos;
      }
    for (size_t k = 0; k < cols; ++k) {
      const std::vector<double> sums = sumsWithReplacements(col[k], reps[k]);
      bool oneMean = true;
      for (double s : sums) oneMean = oneMean && s / static_cast<double>(n) == sums[0] / static_cast<double>(n);
      putOff += oneMean && stretchesJumped(col[k]).empty();
    }
  }
  // Most columns take the walk side by side (one mean, no long run).
  EXPECT_GT(putOff, 250u);
}

// A batch told which candidates change alike nodes alike scores every candidate as exact() does
// alone: candidates given out of position order, several per node (instances of two sizes, each
// node listed twice), told apart by their rows before and after, over ties and NaN scores.
TEST(TiedScoresTest, BatchesToldWhichCandidatesAreAlikeScoreAsEachAlone) {
  for (const auto& tc : tiedCases()) {
    const CVScorer scorer(tc.nodes);
    std::vector<Node> trials;
    std::vector<int64_t> keys = tc.nodes.keys();
    std::reverse(keys.begin(), keys.end());
    keys.insert(keys.end(), keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keys.size() / 2));
    for (int64_t mem : {2048, 30000, 4096})
      for (int64_t k : keys) {
        auto r = addPriEx(false, tc.nodes.at(k), afx::inst(-1, DiskTemplate::DTRbd, -1, -1, mem));
        if (r.isOk()) trials.push_back(r.value());
      }
    std::vector<CVScorer::Scored> cands;
    for (const Node& n : trials) cands.push_back(CVScorer::scored(n.idx, n));
    // Numbered by the bits of the rows before and after, in the order first met.
    std::map<std::vector<uint64_t>, uint32_t> ids;
    std::vector<uint32_t> alike;
    std::vector<const CVScorer::Scored*> ptrs;
    for (const CVScorer::Scored& c : cands) {
      std::array<double, cvMetricCount> was;
      nodeMetricValues(tc.nodes.at(c.idx), was);
      std::vector<uint64_t> key;
      for (double v : was) key.push_back(mirdex_test::bits(v));
      for (double v : c.vals) key.push_back(mirdex_test::bits(v));
      alike.push_back(ids.try_emplace(key, static_cast<uint32_t>(ids.size())).first->second);
      ptrs.push_back(&c);
    }
    ASSERT_LT(ids.size(), cands.size()) << tc.what;
    std::vector<double> got(cands.size());
    scorer.exactBatch(ptrs.data(), alike.data(), ptrs.size(), got.data());
    for (size_t i = 0; i < cands.size(); ++i)
      ASSERT_TRUE(mirdex_test::sameValue(got[i], scorer.exact(&cands[i], 1))) << tc.what << " candidate " << i;
  }
}

// Batches of made-up changes to the nodes' values, as exact() scores each alone: the sums and
// spreads of nodes of one row changed alike, of rows changed by one step (each from its own
// value), and of changes that differ, over integers and binary fractions that sum without
// rounding and over values that round.
TEST(TiedScoresTest, BatchesOfAlikeChangesScoreAsEachAlone) {
  const TiedCase tc = tied("partly filled", 100, 80, false, 2);
  const CVScorer scorer(tc.nodes);
  std::map<std::vector<uint64_t>, std::vector<int64_t>> byRow;
  for (int64_t k : tc.nodes.keys()) {
    std::array<double, cvMetricCount> row;
    nodeMetricValues(tc.nodes.at(k), row);
    std::vector<uint64_t> key;
    for (double v : row) key.push_back(mirdex_test::bits(v));
    byRow[key].push_back(k);
  }
  ASSERT_GE(byRow.size(), 2u);
  const std::vector<int64_t>* mostAlike = &byRow.begin()->second;
  for (const auto& [row, ks] : byRow)
    if (ks.size() > mostAlike->size()) mostAlike = &ks;
  struct Plan {
    const char* what;
    bool oneRow;
    double step;  // added to each changed value; 0.1 rounds
    bool apart;   // every other node's step doubled
  };
  const Plan plans[] = {
      {"one row, one step", true, 1.0, false},  {"rows, one step", false, 1.0, false},
      {"rows, steps apart", false, 1.0, true},   {"one row, a rounding step", true, 0.1, false},
      {"rows, a rounding step", false, 0.1, false},
  };
  for (const Plan& p : plans) {
    const std::vector<int64_t> keys = p.oneRow ? *mostAlike : tc.nodes.keys();
    std::vector<CVScorer::Scored> cands;
    for (size_t i = 0; i < keys.size(); ++i) {
      const Node& n = tc.nodes.at(keys[i]);
      CVScorer::Scored c = CVScorer::scored(n.idx, n);
      const double d = p.apart && i % 2 == 1 ? 2 * p.step : p.step;
      // The sums n1_cnt, pri_tags_score, location_score, reserved_mem_rtotal, and three spreads.
      for (size_t m : {2, 11, 17, 19}) c.vals[m] = c.vals[m] + d;
      c.vals[0] = c.vals[0] - 4096 * d;
      c.vals[3] = c.vals[3] + 512 * d;
      c.vals[6] = c.vals[6] + d / 4;
      cands.push_back(c);
    }
    std::vector<double> got(cands.size());
    scorer.exactBatch(cands.data(), cands.size(), got.data());
    for (size_t i = 0; i < cands.size(); ++i)
      ASSERT_TRUE(mirdex_test::sameValue(got[i], scorer.exact(&cands[i], 1))) << p.what << " candidate " << i;
  }
}

// Running sums that meet are joined wherever they meet, so the walk ends with one sum per distinct
// result: over the fold cases, columns of a few levels, and columns holding NaNs and infinities
// (terms that break the sums' order, sums that overflow, cancel to zeros of both signs, or turn
// into NaNs of their own).
TEST(TiedScoresTest, BatchedFoldsEndWithOneSumPerDistinctResult) {
  std::vector<FoldCase> cases = foldCases();
  std::mt19937_64 rng(13);
  for (int round = 0; round < 200; ++round)
    if (FoldCase c = drawnLevels(rng); !c.reps.empty()) cases.push_back(c);
  const double inf = std::numeric_limits<double>::infinity(), big = std::numeric_limits<double>::max();
  cases.push_back({"an infinity amid", {1.0, 2.0, inf, 3.0, 4.0, -inf, 5.0}, {{0, 0.5}, {1, 7.0}, {3, -inf}, {4, 1.5}, {6, 2.0}}});
  cases.push_back({"a NaN amid", {1.0, 2.0, std::nan(""), 3.0, 0.25}, {{0, 0.5}, {1, 3.0}, {3, 9.0}, {4, 1.0}}});
  cases.push_back({"sums that overflow", {big, 1.0, 2.0, big, 0.5, big}, {{1, 1.5}, {2, -big}, {4, big}, {4, 2.5}}});
  cases.push_back({"sums that cancel to zeros", {-0.0, 1.0, -1.0, -0.0, 0.0, 2.0, -2.0},
                   {{0, 0.0}, {1, -0.0}, {2, -0.0}, {3, 0.0}, {4, -0.0}, {5, -0.0}, {6, -0.0}}});
  cases.push_back({"runs turned NaN", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, {{0, inf}, {1, -inf}, {2, std::nan("")}, {3, 2.0}, {4, -inf}}});
  for (const FoldCase& c : cases) {
    const std::vector<double> sums = foldWithReplacements(c.col, c.reps);
    std::vector<uint64_t> distinct;
    for (size_t i = 0; i < sums.size(); ++i) {
      const auto [s, sd] = literalStats(c.col, c.reps[i].first, c.reps[i].second);
      (void)sd;
      ASSERT_TRUE(mirdex_test::sameValue(sums[i], s)) << c.what << " sum at " << c.reps[i].first;
      distinct.push_back(mirdex_test::bits(sums[i]));
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(foldSumsLeft(c.col, c.reps), distinct.size()) << c.what;
  }
}

namespace {

// Free memory with and without forthcoming instances, made equal columns.
constexpr size_t memMetric = 0, memForthMetric = 13;
void makeMemoryColumnsEqual(TiedCase& tc) {
  for (int64_t k : tc.nodes.keys()) {
    Node n = tc.nodes.at(k);
    n.pMemForth = n.pMem;
    tc.nodes = tc.nodes.insert(k, n);
  }
}

// Every node's candidate with both memory columns lowered alike, batched, scores as exact() alone.
void expectMemoryBatchAsAlone(const CVScorer& scorer, const Container<Node>& nodes, const std::string& what) {
  std::vector<CVScorer::Scored> cands;
  for (int64_t k : nodes.keys()) {
    CVScorer::Scored c = CVScorer::scored(k, nodes.at(k));
    c.vals[memMetric] = c.vals[memForthMetric] = c.vals[memMetric] - 2048;
    cands.push_back(c);
  }
  std::vector<double> got(cands.size());
  scorer.exactBatch(cands.data(), cands.size(), got.data());
  for (size_t i = 0; i < cands.size(); ++i)
    ASSERT_TRUE(mirdex_test::sameValue(got[i], scorer.exact(&cands[i], 1))) << what << " candidate " << i;
}

}  // namespace

// Metrics whose columns are the same doubles share values only while they are: a batch after a
// replace that changes one column of such a pair, either one, scores every candidate as exact()
// does alone, as do batches before it, on the same thread.
TEST(TiedScoresTest, BatchesAfterAReplaceOfOneOfTwoEqualColumnsScoreAsEachAlone) {
  TiedCase tc = tied("partly filled", 100, 80, false, 2);
  makeMemoryColumnsEqual(tc);
  for (int64_t k : tc.nodes.keys()) {
    std::array<double, cvMetricCount> row;
    nodeMetricValues(tc.nodes.at(k), row);
    ASSERT_TRUE(mirdex_test::sameValue(row[memMetric], row[memForthMetric])) << "node " << k;
  }
  struct Change {
    const char* what;
    double mem, memForth;  // added to one node's values
  };
  const Change changes[] = {{"unchanged", 0.0, 0.0}, {"the later column", 0.0, 1500.0}, {"the earlier column", 900.0, 0.0},
                            {"both alike", 700.0, 700.0}};
  for (const Change& ch : changes) {
    CVScorer scorer(tc.nodes);
    const int64_t at = tc.nodes.keys()[7];
    Node changed = tc.nodes.at(at);
    changed.pMem = changed.pMem + ch.mem;
    changed.pMemForth = changed.pMemForth + ch.memForth;
    for (int phase = 0; phase < 2; ++phase) {
      if (phase == 1) {
        const CVScorer::Change c{at, &changed};
        ASSERT_TRUE(scorer.replace(&c, 1)) << ch.what;
      }
      expectMemoryBatchAsAlone(scorer, tc.nodes, std::string(ch.what) + " phase " + std::to_string(phase));
    }
  }
}

// A scorer keeping its grids knows which columns are equal and carries that through replaces
// that keep them so: along runs of replaces of one node, each changing either column of the pair
// or both alike, one after another (a pair made unequal and then given equal values at another
// node stays unequal), every batch scores every candidate as exact() does alone.
TEST(TiedScoresTest, BatchesAlongReplacesOfTwoEqualColumnsScoreAsEachAlone) {
  TiedCase tc = tied("partly filled", 100, 80, false, 2);
  makeMemoryColumnsEqual(tc);
  struct Step {
    size_t node;            // by key position
    double mem, memForth;  // added to its values
  };
  struct Run {
    const char* what;
    std::vector<Step> steps;
  };
  const Run runs[] = {
      {"both alike, twice", {{7, 700.0, 700.0}, {9, 300.0, 300.0}}},
      {"the later column, then both alike elsewhere", {{7, 0.0, 1500.0}, {9, 300.0, 300.0}}},
      {"the earlier column, then both alike elsewhere", {{7, 900.0, 0.0}, {9, 300.0, 300.0}}},
      {"both alike, then the later column, then back", {{9, 300.0, 300.0}, {7, 0.0, 1500.0}, {7, 0.0, 0.0}}},
  };
  for (const Run& run : runs) {
    CVScorer scorer(tc.nodes);
    scorer.keepGrids();
    std::vector<std::unique_ptr<Node>> held;
    for (size_t s = 0; s <= run.steps.size(); ++s) {
      if (s > 0) {
        const Step& st = run.steps[s - 1];
        const int64_t at = tc.nodes.keys()[st.node];
        held.push_back(std::make_unique<Node>(tc.nodes.at(at)));
        held.back()->pMem += st.mem;
        held.back()->pMemForth += st.memForth;
        const CVScorer::Change c{at, held.back().get()};
        ASSERT_TRUE(scorer.replace(&c, 1)) << run.what;
        scorer.keepGrids();
      }
      expectMemoryBatchAsAlone(scorer, tc.nodes, std::string(run.what) + " step " + std::to_string(s));
    }
  }
}

// Batches of candidates in several shapes that change some metrics in every shape and others in
// some shapes only (each shape left as it is in one metric or another), one after another over
// as many candidates of other nodes: every candidate scores as exact() does alone.
TEST(TiedScoresTest, BatchesOfShapesChangingMetricsApartScoreAsEachAlone) {
  const TiedCase tc = tied("partly filled", 100, 80, false, 2);
  const CVScorer scorer(tc.nodes);
  // Each node's shape: its row's place among the distinct rows.
  std::map<std::vector<uint64_t>, size_t> rowIds;
  std::map<int64_t, size_t> shapeOf;
  for (int64_t k : tc.nodes.keys()) {
    std::array<double, cvMetricCount> row;
    nodeMetricValues(tc.nodes.at(k), row);
    std::vector<uint64_t> key;
    for (double v : row) key.push_back(mirdex_test::bits(v));
    shapeOf[k] = rowIds.try_emplace(key, rowIds.size()).first->second;
  }
  ASSERT_GE(rowIds.size(), 3u);
  struct Touch {
    size_t metric;
    int shapes;  // 0: every shape, 1: even shapes only, 2: odd ones only
    double step;
  };
  const Touch touches[] = {{0, 0, -1024}, {3, 1, 256}, {6, 2, 0.25}, {1, 0, -512}, {2, 1, 1.0}, {8, 2, 0.125}, {19, 0, 64}};
  const std::vector<int64_t> all = tc.nodes.keys();
  const size_t half = all.size() / 2;
  for (const auto& [from, to] : {std::pair<size_t, size_t>{0, half}, {half, 2 * half}, {0, all.size()}}) {
    std::vector<CVScorer::Scored> cands;
    for (size_t i = from; i < to; ++i) {
      const Node& n = tc.nodes.at(all[i]);
      CVScorer::Scored c = CVScorer::scored(n.idx, n);
      const size_t s = shapeOf[all[i]];
      for (const Touch& t : touches)
        if (t.shapes == 0 || (t.shapes == 1) == (s % 2 == 0)) c.vals[t.metric] = c.vals[t.metric] + t.step;
      cands.push_back(c);
    }
    std::vector<double> got(cands.size());
    scorer.exactBatch(cands.data(), cands.size(), got.data());
    for (size_t i = 0; i < cands.size(); ++i)
      ASSERT_TRUE(mirdex_test::sameValue(got[i], scorer.exact(&cands[i], 1))) << "nodes from " << from << " candidate " << i;
  }
}

namespace {

// A lead value, then a long stretch of one small value whose sums stay in one binade for long or
// cross many, with runs of alike candidates at the positions one after another (some positions
// twice, some runs broken by another value or a gap), and stretches of other values after it.
// The values include odd multiples of half a spacing of the sums' binades, whose ties fall by the
// sums' last bits, and steps of an odd number of spacings, which flip those bits.
FoldCase alikeRuns(std::mt19937_64& rng) {
  auto pick = [&](uint64_t n) { return static_cast<size_t>(rng() % n); };
  const double u = std::ldexp(1.0, -52);  // the spacing of [1, 2)
  const double leads[] = {1.0, 1.0 + u, 1.0 + 3 * u, 1.5, 2.0 - 64 * u, 0.75, 0.0};
  const double small[] = {u, 0.5 * u, 1.5 * u, 3 * u, 2.5 * u, 0.1, 1e-3, 0.3 * u, 0.0};
  FoldCase c{"alike runs", {}, {}};
  c.col.push_back(leads[pick(std::size(leads))]);
  const size_t stretches = 1 + pick(3);
  for (size_t s = 0; s < stretches; ++s) {
    const double v = small[pick(std::size(small))];
    c.col.insert(c.col.end(), 32 + pick(s == 0 ? 1500 : 80), v);
    if (pick(2) == 0) c.col.push_back(small[pick(std::size(small))]);
  }
  const double y = small[pick(std::size(small))], other = small[pick(std::size(small))];
  for (uint32_t p = 0; p < c.col.size(); ++p) {
    if (pick(40) == 0) p += static_cast<uint32_t>(pick(20));
    if (p >= c.col.size()) break;
    c.reps.emplace_back(p, pick(30) == 0 ? other : y);
    if (pick(50) == 0) c.reps.emplace_back(p, pick(2) == 0 ? other : y);
  }
  return c;
}

// The batch folds of a case's sums, and of its squared deviations around the first candidate's
// mean, against the literal folds.
testing::AssertionResult foldsAsLiteral(const FoldCase& c) {
  const double mean = literalStats(c.col, c.reps[0].first, c.reps[0].second).first / static_cast<double>(c.col.size());
  const std::vector<double> sums = foldWithReplacements(c.col, c.reps);
  const std::vector<double> squares = foldWithReplacements(c.col, c.reps, &mean);
  for (size_t i = 0; i < c.reps.size(); ++i) {
    const auto [pos, y] = c.reps[i];
    if (!mirdex_test::sameValue(sums[i], literalStats(c.col, pos, y).first))
      return testing::AssertionFailure() << "sum at " << pos;
    if (!mirdex_test::sameValue(squares[i], literalSquares(c.col, pos, y, mean)))
      return testing::AssertionFailure() << "squares at " << pos;
  }
  return testing::AssertionSuccess();
}

}  // namespace

// Runs of alike candidates inside long stretches, over sums that round by ties and steps that flip
// the last bit, near and across the binades' tops: every sum, and every fold of squared
// deviations, equals the literal fold's.
TEST(TiedScoresTest, RunsOfAlikeCandidatesInStretchesFoldAsTheLiteralFolds) {
  std::mt19937_64 rng(17);
  for (int round = 0; round < 400; ++round) {
    const FoldCase c = alikeRuns(rng);
    if (c.reps.empty()) continue;
    ASSERT_TRUE(foldsAsLiteral(c)) << "round " << round;
  }
}

// Candidates at consecutive positions of a column without long stretches, their values in runs
// of one value and switching between a few (one or two per position), so that the walks with one
// sum and with several meet the same value again after another: every sum and every fold of
// squared deviations equals the literal fold's.
TEST(TiedScoresTest, CandidatesSwitchingBetweenFewValuesFoldAsTheLiteralFolds) {
  std::mt19937_64 rng(29);
  auto pick = [&](uint64_t n) { return static_cast<size_t>(rng() % n); };
  const double values[] = {0.25, 0.75, 1.0 / 3.0, 3.0, 0.0};
  for (int round = 0; round < 200; ++round) {
    FoldCase c{"switching values", {}, {}};
    const size_t n = 40 + pick(200);
    // Short runs of a value, and every value mostly apart from its neighbour's.
    for (size_t i = 0; i < n; ++i) {
      const bool again = pick(4) == 0 && !c.col.empty();
      c.col.push_back(again ? c.col.back() : values[pick(std::size(values))] + 0.5 * static_cast<double>(pick(3)));
    }
    size_t y = pick(std::size(values));
    for (uint32_t p = 0; p < n; ++p) {
      if (pick(3) == 0) y = pick(std::size(values));
      if (pick(8) == 0) continue;
      c.reps.emplace_back(p, values[y]);
      if (pick(6) == 0) c.reps.emplace_back(p, values[(y + 1 + pick(std::size(values) - 1)) % std::size(values)]);
    }
    if (c.reps.empty()) continue;
    ASSERT_TRUE(foldsAsLiteral(c)) << "round " << round;
  }
}
