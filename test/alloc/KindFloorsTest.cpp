// The repeated placer leaves out of a step's groups the kinds whose carried floors all lie above the
// bound of the kinds estimated: floorsAbove gives the floor score from which that holds, and steps
// over many kinds of trials, most of them left out, choose as the full search does.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/Utils.hpp"

namespace {

using namespace corvel::mirdex;
using corvel::DiskTemplate;

// Lifts, allowances and bounds as carries give them, and bounds that all but cancel the lift less
// the allowance, where the roundings of the carried floor are as large as the threshold's margin.
struct FloorCarry {
  double lift, allowance, bound;
};

std::vector<FloorCarry> floorCarries(uint64_t seed, size_t count) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<FloorCarry> out;
  for (size_t i = 0; i < count; ++i) {
    const double scale = std::ldexp(1.0, static_cast<int>(rng() % 40) - 20);
    const double lift = (unit(rng) - 0.5) * scale;
    const double allowance = unit(rng) * scale * (i % 3 == 0 ? 1e-12 : 1e-3);
    double bound = unit(rng) * 4.0 * scale;
    if (i % 4 == 1) bound = lift - allowance;  // a threshold of about nothing
    if (i % 4 == 2) bound = (lift - allowance) * (1.0 + (unit(rng) - 0.5) * 1e-15);
    out.push_back({lift, allowance, bound});
  }
  return out;
}

}  // namespace

// Every floor score from the threshold on carries to a floor above the bound: at the threshold,
// the doubles just above it, far above it and at infinity. The threshold lies within a few parts
// in 10^13 of the least score that could hold (bound - lift + allowance, or nothing).
TEST(KindFloorsTest, FloorsFromTheThresholdOnLieAboveTheBound) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (const FloorCarry& c : floorCarries(7, 20000)) {
    const double from = floorsAbove(c.lift, c.allowance, c.bound);
    ASSERT_TRUE(std::isfinite(from)) << c.lift << " " << c.allowance << " " << c.bound;
    ASSERT_GE(from, 0.0);
    double s = from;
    for (int k = 0; k < 4; ++k, s = std::nextafter(s, inf))
      ASSERT_GT(CVScorer::carryScore(c.lift, c.allowance, s), c.bound)
          << "lift " << c.lift << " allowance " << c.allowance << " bound " << c.bound << " score " << s;
    for (double far : {from * 1.5 + 1.0, from * 1e6 + 1e6, inf})
      ASSERT_GT(CVScorer::carryScore(c.lift, c.allowance, far), c.bound);
    const double least = std::max(0.0, c.bound - c.lift + c.allowance);
    const double room = 1e-12 * (std::fabs(c.bound) + std::fabs(c.lift) + std::fabs(c.allowance) + least) + 1e-299;
    EXPECT_LE(from, least + room) << "lift " << c.lift << " allowance " << c.allowance << " bound " << c.bound;
  }
}

// Nothing is known where the carry or the bound is no finite number.
TEST(KindFloorsTest, NoThresholdWithoutFiniteNumbers) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const FloorCarry& c : std::vector<FloorCarry>{{nan, 0, 1}, {0, nan, 1}, {0, 0, nan}, {inf, 0, 1}, {0, inf, 1}, {0, 0, inf}})
    EXPECT_EQ(floorsAbove(c.lift, c.allowance, c.bound), inf);
}

namespace {

// `count` empty nodes in one group, of few sizes and many free memories, some of them alike: each
// free memory is a kind of trials, most of whose floors lie far above the best step after step.
afx::Cluster clusterOfManyKinds(int64_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::pair<int64_t, Node>> ns;
  for (int64_t i = 0; i < count; ++i) {
    const std::string name = "node" + corvel::show(i);
    const double total = 65536.0 * static_cast<double>(1 + rng() % 3);
    const int64_t free = static_cast<int64_t>(rng() % 48) * 1024 + 8192;
    const int64_t disk = 1048576 - static_cast<int64_t>(rng() % 4) * 65536;
    Node n = create(name, total, 1024, free, 1048576.0, disk, 16.0, 0, false, 12, 12, 0, false);
    n = setAlias(setIdx(n, i), name);
    n.failN1 = false;
    ns.emplace_back(i, n);
  }
  return {Container<Group>::fromList({{0, afx::group(0, "default")}}), Container<Node>::fromList(ns), {}};
}

}  // namespace

// Long runs of copies over clusters of a hundred and more kinds, many of them tied, each step the
// full search's: a kind left out that could hold the best trial would take another node.
TEST(KindFloorsTest, StepsOverManyKindsEqualTheFullSearch) {
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    const afx::Cluster c = clusterOfManyKinds(240, seed);
    const auto targets = genAllocNodes(defaultOptions, c.groups, c.nodes, 1, true).value();
    RepeatedSingleAlloc repeated(defaultOptions, targets.singles());
    Container<Node> nodes = c.nodes;
    Container<Instance> instances = c.instances;
    const DiskTemplate dt = seed == 2 ? DiskTemplate::DTRbd : DiskTemplate::DTPlain;
    const int64_t steps = afx::runLikeFullSearch(
        repeated, nodes, instances, targets,
        [&](int64_t step) {
          Instance copy = afx::inst(static_cast<int64_t>(instances.size()), dt, -1, -1, 1536, 4096);
          copy.name = "new-" + corvel::show(step);
          return copy;
        },
        "seed " + corvel::show(seed), 160);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(steps, 160) << seed;
  }
}
