// The shrunk-template search of tiered allocation steps over whole stretches of shrinks that fail
// every placement alike; it must find what stepping one shrink at a time finds, whatever the
// policies' minimums and the number of their minimum/maximum pairs.
#include <rapidcheck/gtest.h>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Capacity.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace {

using namespace corvel::mirdex;
using corvel::DiskTemplate;

// Every node's policy: one pair with the given minimums, or a second pair whose memory range lies
// above the first one's, so that passing the policy is no longer one threshold.
Container<Node> withPolicy(const Container<Node>& nodes, int64_t minMem, int64_t minDsk, bool twoPairs,
                           int64_t split) {
  return nodes.map([&](const Node& n) {
    IPolicy pol = *n.iPolicy;
    MinMaxISpecs& mm = pol.iPolicyMinMaxISpecs.at(0);
    mm.minMaxISpecsMinSpec.iSpecMemorySize = minMem;
    mm.minMaxISpecsMinSpec.iSpecDiskSize = minDsk;
    mm.minMaxISpecsMaxSpec.iSpecMemorySize = 1 << 20;
    mm.minMaxISpecsMaxSpec.iSpecDiskSize = 1 << 22;
    if (twoPairs) {
      MinMaxISpecs high = mm;
      mm.minMaxISpecsMaxSpec.iSpecMemorySize = split;
      high.minMaxISpecsMinSpec.iSpecMemorySize = split + 4096;
      pol.iPolicyMinMaxISpecs.push_back(high);
    }
    return setPolicy(pol, n);
  });
}

struct Case {
  uint64_t seed;
  int64_t nodes, perNode;
  int64_t minMem, minDsk;
  bool twoPairs;
  int64_t split;
  DiskTemplate dt;
  FailMode mode;
  bool capacity, twoDisks;
  int64_t mem, dsk;
};

// The search's find, or none, by stepping one shrink at a time and by the search itself.
std::pair<std::optional<Instance>, std::optional<Instance>> bothSearches(const Case& k) {
  const afx::Cluster c = afx::random(k.seed, k.nodes, 1, k.perNode);
  const Container<Node> nodes = withPolicy(c.nodes, k.minMem, k.minDsk, k.twoPairs, k.split);
  AlgorithmOptions opts = defaultOptions;
  opts.algCapacity = k.capacity;
  Instance t = afx::inst(-1, k.dt, -1, -1, k.mem, k.dsk);
  if (k.twoDisks) t.setDisks({Disk{k.dsk / 2, 1}, Disk{k.dsk - k.dsk / 2, 1}});
  const auto targets = genAllocNodes(opts, c.groups, nodes, k.dt == DiskTemplate::DTDrbd8 ? 2 : 1, true).value();
  return {findShrunkFitLiteral(opts, nodes, c.instances, targets, t, k.mode),
          findShrunkFit(opts, nodes, c.instances, targets, t, k.mode)};
}

}  // namespace

// Narrow stretches where copies fit, between stretches that fail alike above and below them: a
// jump over them would find nothing. Without instances a node has 64512 MiB of memory and 1048576
// MiB of disk free.
TEST(PolicyTiersTest, NarrowFitsBetweenEqualFailuresAreFound) {
  const auto mem = FailMode::FailMem;
  const auto disk = FailMode::FailDisk;
  const auto plain = DiskTemplate::DTPlain;
  const auto drbd = DiskTemplate::DTDrbd8;
  const Case cases[] = {
      // the policy's minimum just below the free memory (disk)
      {1, 3, 0, 64400, 1024, false, 0, plain, mem, true, false, 89600, 10240},
      {1, 3, 0, 64400, 1024, false, 0, drbd, mem, false, false, 131072, 10240},
      {1, 3, 0, 128, 1047000, false, 0, plain, disk, true, false, 1024, 1280000},
      {1, 3, 0, 128, 524000, false, 0, plain, disk, false, true, 1024, 1280000},
      // a second pair whose range starts just below the free memory, above a gap
      {1, 3, 0, 128, 1024, true, 60352, plain, mem, true, false, 89600, 10240},
      {1, 2, 0, 128, 1024, true, 60352, drbd, mem, false, false, 131072, 10240},
  };
  for (const Case& k : cases) {
    const auto [literal, fast] = bothSearches(k);
    ASSERT_TRUE(literal) << "mem " << k.mem << " dsk " << k.dsk;
    ASSERT_TRUE(fast) << "mem " << k.mem << " dsk " << k.dsk;
    EXPECT_EQ(*fast, *literal);
  }
}

RC_GTEST_PROP(PolicyTiersTest, ShrunkFitEqualsSteppingOneShrinkAtATime, ()) {
  Case k;
  k.seed = *rc::gen::inRange<uint64_t>(1, 1000);
  k.nodes = *rc::gen::inRange<int64_t>(2, 6);
  k.perNode = *rc::gen::element<int64_t>(0, 0, 1, 3, 5);
  k.minMem = *rc::gen::element<int64_t>(128, 4096, 20000, 40000, 63000, 64000, 64400);
  k.minDsk = *rc::gen::element<int64_t>(1024, 102400, 400000, 1040000, 1047000);
  k.twoPairs = *rc::gen::arbitrary<bool>();
  k.split = *rc::gen::element<int64_t>(8192, 30000, 60000, 60352, 60400);
  k.dt = *rc::gen::element(DiskTemplate::DTDrbd8, DiskTemplate::DTPlain, DiskTemplate::DTRbd);
  k.mode = *rc::gen::element(FailMode::FailMem, FailMode::FailDisk);
  k.capacity = *rc::gen::arbitrary<bool>();
  k.twoDisks = *rc::gen::arbitrary<bool>();
  // Sizes from above every node down to below the minimums, so the walks cross free room and floors.
  k.mem = 64 * *rc::gen::inRange<int64_t>(2, 1400);
  k.dsk = 256 * *rc::gen::inRange<int64_t>(4, 5000);
  const auto [literal, fast] = bothSearches(k);
  RC_ASSERT(fast.has_value() == literal.has_value());
  if (fast) RC_ASSERT(*fast == *literal);
  RC_TAG(fast ? "fit" : "none");
}

// With two minimum/maximum pairs a placement that fails the policy reports the first pair's
// failure, even where only the second pair's maximum keeps it out: from 70144 down to 70016 MiB
// the first pair refuses the one disk (FailDisk) between two stretches that fail on memory, so
// the search ends there and finds nothing; a jump over those two shrinks would go on to a fit.
TEST(PolicyTiersTest, TwoPairsStopTheSearchWhereTheFirstRefusesTheDisk) {
  const afx::Cluster c = afx::random(1, 3, 1, 0);
  const Container<Node> nodes = c.nodes.map([](const Node& n) {
    IPolicy pol = *n.iPolicy;
    MinMaxISpecs first = pol.iPolicyMinMaxISpecs.at(0);
    first.minMaxISpecsMinSpec.iSpecMemorySize = 128;
    first.minMaxISpecsMinSpec.iSpecDiskSize = 1024;
    MinMaxISpecs second = first;
    first.minMaxISpecsMaxSpec.iSpecMemorySize = 70144;
    first.minMaxISpecsMaxSpec.iSpecDiskSize = 5000;
    second.minMaxISpecsMaxSpec.iSpecMemorySize = 70016;
    second.minMaxISpecsMaxSpec.iSpecDiskSize = 1 << 22;
    pol.iPolicyMinMaxISpecs = {first, second};
    return setPolicy(pol, n);
  });
  const Instance t = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 89600, 10240);
  const auto targets = genAllocNodes(defaultOptions, c.groups, nodes, 1, true).value();
  EXPECT_FALSE(findShrunkFitLiteral(defaultOptions, nodes, c.instances, targets, t, FailMode::FailMem));
  EXPECT_FALSE(findShrunkFit(defaultOptions, nodes, c.instances, targets, t, FailMode::FailMem));
}
