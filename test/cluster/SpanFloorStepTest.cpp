// Balancing steps on clusters built so that the floors the step takes from the spans of a block's
// values decide what it searches: a target whose loaded figures disagree with what taking an
// instance makes of them, and a failover left outside every block. Each step's move and score must
// be the plain search's.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../../bench/ClusterGen.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Fixtures.hpp"
#include "StepText.hpp"

namespace span_floor_step {

using namespace corvel::mirdex;

using mirdex_test::stepText;

// `steps` steps of the fast search on `threads` threads, its memo kept from step to step, against
// the plain search on each step's cluster; the moves, one line per step, as each gives them.
std::pair<std::string, std::string> runs(const Table& start, const AlgorithmOptions& opts, int steps,
                                         unsigned threads = 1) {
  std::string fast, plain;
  std::thread runner([&] {
    Table t = start;
    for (int s = 0; s < steps; ++s) {
      const std::optional<Table> f = tryBalance(opts, t, threads);
      const std::optional<Table> p = gen::literalTryBalance(opts, t);
      fast += stepText(f) + "\n";
      plain += stepText(p) + "\n";
      if (!f || !p) break;
      t = *p;
    }
  });
  runner.join();
  return {fast, plain};
}

Table tableOf(const Container<Node>& nodes, const Container<Instance>& insts) {
  return Table{nodes, insts, compCV(nodes), {}};
}

Container<Node> withNode(const Container<Node>& nodes, Node n) {
  const int64_t idx = n.idx;
  return nodes.insert(idx, std::move(n));
}

// Forty nodes (blocks of two targets). Node 0 is crowded by three shared-storage instances: freed
// of them it balances best, so their floors lie lowest and they are searched first, lowering the
// best before the others are searched; their exclusion tags keep them off node 20, which holds instances that do not move, one
// of them carrying all three tags. The other instances are small mirrored ones spread over the rest.
std::pair<std::vector<Node>, std::vector<Instance>> crowdedShape() {
  std::vector<Node> nodes;
  for (int64_t i = 0; i < 40; ++i) nodes.push_back(fx::node(i));
  std::vector<Instance> insts;
  int64_t idx = 0;
  for (const char* tag : {"a", "b", "c"}) {
    Instance i = fx::shared(idx++, 0, 16384);
    i.setExclTags({tag});
    insts.push_back(i);
  }
  for (int64_t k = 0; k < 4; ++k) {
    Instance held = fx::drbd(idx++, 20, 21 + k, 1024);
    if (k == 0) held.setExclTags({"a", "b", "c"});
    held.autoBalance = false;
    insts.push_back(held);
  }
  std::vector<int64_t> spread;
  for (int64_t i = 1; i < 40; ++i)
    if (i != 20) spread.push_back(i);
  for (size_t k = 0; k < spread.size(); ++k)
    insts.push_back(fx::drbd(idx++, spread[k], spread[(k + 1) % spread.size()], 1024));
  return {nodes, insts};
}

// A target whose loaded N+1 flag says it fails though its memory figures say it does not: the
// first instance added there as secondary sets the flag right and lowers the score by the count of
// its instances, which no floor that takes the target's values as a lower end may pass over.
TEST(SpanFloorStep, ATargetWhoseFlagDisagreesWithItsMemoryIsSearched) {
  auto [nodes, insts] = crowdedShape();
  auto [nl, il] = fx::place(nodes, insts);
  Node t = *nl.lookup(20);
  t.failN1 = true;
  for (unsigned threads : {1u, 3u}) {
    const auto [fast, plain] = runs(tableOf(withNode(nl, t), il), defaultOptions, 2, threads);
    EXPECT_EQ(fast, plain) << threads << " threads";
  }
}

// A mirrored instance whose disks fill half a node's disk: two halves fill a node, so that no
// node takes more disks and the failover is the only move of the instances that have them.
Instance halfDiskDrbd(int64_t idx, int64_t p, int64_t s, int64_t mem, bool moves = true) {
  Instance i = fx::drbd(idx, p, s, mem);
  i.dsk = 512000;
  i.setDisks({Disk{512000, 1}});
  i.autoBalance = moves;
  i.setUtil(zeroUtil);
  return i;
}

Instance heldShared(int64_t idx, int64_t p, int64_t mem) {
  Instance i = fx::shared(idx, p, mem);
  i.autoBalance = false;
  i.setUtil(zeroUtil);
  return i;
}

// Forty nodes whose disks are full, so that the failover is the only move of the mirrored
// instances. Nodes 20 and 10 are a little crowded by an instance that does not move beside a
// mirrored one whose secondary (node 21, node 11) is nearly empty: the failover of the one on node
// 20 is the first step's move, that of the one on node 10 (carried over) the second's. Freed of
// their mirrored instance, the two nodes would stand apart by their free disk: every block's
// floor of its moves lies above the score, and a step searches none of them; the failover, in no
// block, is searched all the same.
TEST(SpanFloorStep, TheFailoverOfAnInstanceWhoseBlocksArePassedOverIsSearched) {
  std::vector<Node> nodes;
  for (int64_t i = 0; i < 40; ++i) nodes.push_back(fx::node(i));
  std::vector<Instance> insts;
  int64_t idx = 0;
  for (const auto& [p, s, crowd] : {std::tuple<int64_t, int64_t, int64_t>{10, 11, 4096}, {20, 21, 8192}}) {
    insts.push_back(heldShared(idx++, p, crowd));
    insts.push_back(halfDiskDrbd(idx++, p, s, 4096));
    insts.push_back(halfDiskDrbd(idx++, s, p, 1024, false));
  }
  std::vector<int64_t> ring;
  for (int64_t i = 0; i < 40; ++i)
    if (i != 10 && i != 11 && i != 20 && i != 21) ring.push_back(i);
  for (size_t k = 0; k < ring.size(); ++k)
    insts.push_back(halfDiskDrbd(idx++, ring[k], ring[(k + 1) % ring.size()], 4096));
  auto [nl, il] = fx::place(nodes, insts);
  for (unsigned threads : {1u, 3u}) {
    const auto [fast, plain] = runs(tableOf(nl, il), defaultOptions, 3, threads);
    EXPECT_EQ(fast, plain) << threads << " threads";
  }
}

// Forty nodes, each the primary of one plain instance; node 20 also holds ten that do not move,
// so that its loads stand far above the others'. Either instance 0, on node 0, has loads below
// zero, and beside it node 0 holds an instance that does not move, which leaves node 0's loads
// with instance 0 as the others' and far above them without it; or node 20 counts its loads
// against pools below zero (its held instances' loads below zero too, so that its loads over them
// stand as high), and every instance moves them down. The first move takes an instance to node
// 20, whose loads fall: a floor that took them as rising would lie above its score.
TEST(SpanFloorStep, ATargetWhoseLoadsFallIsSearched) {
  for (bool poolsBelowZero : {false, true}) {
    std::vector<Node> nodes;
    for (int64_t i = 0; i < 40; ++i) nodes.push_back(fx::node(i));
    if (poolsBelowZero) nodes[20].utilPool = {-1.0, -1.0, -1.0, -1.0};
    const double load = poolsBelowZero ? 8.0 : -8.0;
    std::vector<Instance> insts;
    for (int64_t i = 0; i < 40; ++i) insts.push_back(fx::shared(i, i, 64));
    insts[0].setUtil(DynUtil{load, load, load, load});
    auto held = [&](int64_t node, double util) {
      Instance h = fx::shared(static_cast<int64_t>(insts.size()), node, 64);
      h.autoBalance = false;
      h.setUtil(DynUtil{util, util, util, util});
      insts.push_back(h);
    };
    held(0, 1.0 - load);
    for (int64_t k = 0; k < 10; ++k) held(20, poolsBelowZero ? -1.0 : 1.0);
    auto [nl, il] = fx::place(nodes, insts);
    for (unsigned threads : {1u, 3u}) {
      const auto [fast, plain] = runs(tableOf(nl, il), defaultOptions, 2, threads);
      EXPECT_EQ(fast, plain) << threads << " threads" << (poolsBelowZero ? ", pools below zero" : "");
      EXPECT_NE(plain.substr(0, plain.find('\n')).find(" to 20:"), std::string::npos) << plain;
    }
  }
}


// The crowded shape, but node 20 counts its loads against pools below zero, its held instances'
// loads below zero too, so that its loads stand far above the others' and fall with every instance
// taken there as primary; the crowded instances have no loads, so that their moves leave node 20's
// as they are. Their floors lie lowest: they are searched first and lower the best by freeing node
// 0, and the small mirrored instances searched after them find their best move on node 20. A
// block holding node 20 has no spans: a floor over it that took its loads as rising would lie
// above that move's score and pass it over for the crowded instances' best.
TEST(SpanFloorStep, ALaterInstanceWhoseBestTargetHasPoolsNotAboveZeroIsSearched) {
  for (double held : {-4.0, -10.0}) {
    auto [nodes, insts] = crowdedShape();
    nodes[20].utilPool = {-1.0, -1.0, -1.0, -1.0};
    for (size_t k = 0; k < 3; ++k) insts[k].setUtil(zeroUtil);
    for (size_t k = 3; k < 7; ++k) insts[k].setUtil(DynUtil{held, held, held, held});
    auto [nl, il] = fx::place(nodes, insts);
    for (unsigned threads : {1u, 3u}) {
      const auto [fast, plain] = runs(tableOf(nl, il), defaultOptions, 2, threads);
      EXPECT_EQ(fast, plain) << threads << " threads, held loads " << held;
      EXPECT_NE(plain.substr(0, plain.find('\n')).find(" to 20:"), std::string::npos) << plain;
    }
  }
}

// Restricted migration leaves the mirrored instances only the move of their secondary, which
// raises the target's reserved memory. Twenty-two nodes in a ring of mirrored instances reserve
// alike; a second instance from node a to a + 1 (and one from b to b + 1) makes those reserve
// twice as much, while nodes 22 and 23 hold no secondary and reserve nothing: the steps move those
// secondaries there, which evens the reserved memory out, with ties between the alike instances.
// Light disks leave the reserved memory most of what such a move changes.
TEST(SpanFloorStep, SecondaryMovesThatRaiseTheTargetsReservedMemoryFollowThePlainSearch) {
  AlgorithmOptions restricted = defaultOptions;
  restricted.algRestrictedMigration = true;
  for (const auto& [a, b] : {std::pair<int64_t, int64_t>{4, 14}, {1, 11}})
    for (bool swap : {false, true})
      for (int64_t disk : {16, 1024}) {
        std::vector<Node> nodes;
        for (int64_t i = 0; i < 24; ++i) nodes.push_back(fx::node(i));
        std::vector<Instance> insts;
        int64_t idx = 0;
        auto light = [&](int64_t p, int64_t sn) {
          Instance i = fx::drbd(idx++, p, sn, 1024);
          i.dsk = disk;
          i.setDisks({Disk{disk, 1}});
          insts.push_back(i);
        };
        for (int64_t p : swap ? std::vector<int64_t>{b, a} : std::vector<int64_t>{a, b}) light(p, p + 1);
        for (int64_t k = 0; k < 22; ++k) light(k, (k + 1) % 22);
        insts.push_back(fx::shared(idx++, 22, 1024));
        insts.push_back(fx::shared(idx++, 23, 1024));
        auto [nl, il] = fx::place(nodes, insts);
        for (unsigned threads : {1u, 3u}) {
          const auto [fast, plain] = runs(tableOf(nl, il), restricted, 3, threads);
          EXPECT_EQ(fast, plain) << threads << " threads, nodes " << a << " and " << b << (swap ? " swapped" : "")
                                 << ", disks " << disk;
        }
      }
}

}  // namespace span_floor_step

namespace span_floor_tie {

using namespace corvel::mirdex;
using span_floor_step::runs;
using span_floor_step::tableOf;

// Four alike nodes in one place holding two, one, one and no alike shared instances: moving either of the two on
// node 0 to node 3 balances every spread, and so does the floor of node 3's block, whose slack
// only takes spreads further below 0: the move's score and that floor are the same double, the
// sum of the weighted sums and of the exclusion tags' count. Instance 1 shares an exclusion tag
// with the one on node 1, which its floors take as gone: its floors lie lowest, it is searched
// first and sets the best to that score before instance 0 is searched; instance 0, first in order,
// must still win the tie, so its block at exactly the best is searched. With `ring`,
// each node also holds the secondary of a mirrored instance that does not move, so that the
// reserved memory's sum is no longer 0 and its slack alone keeps the floor at or below the best
// (any move of those unbalances the columns, and no step takes one).
// The moved build takes each statistic the floor reads to either end of its error, where a floor
// without that error's term lies above the best.
TEST(SpanFloorStep, ABlockWhoseFloorIsTheBestIsSearched) {
  for (bool ring : {false, true}) {
    std::vector<Node> nodes;
    for (int64_t i = 0; i < 4; ++i) {
      nodes.push_back(fx::node(i));
      nodes.back().locationTags = std::set<std::string>{"rack"};
    }
    std::vector<Instance> insts;
    for (int64_t p : {0, 0, 1, 2}) {
      Instance i = fx::shared(static_cast<int64_t>(insts.size()), p, 16384);
      i.setUtil(zeroUtil);
      i.autoBalance = insts.size() < 2;
      insts.push_back(i);
    }
    insts[1].setExclTags({"x"});
    insts[2].setExclTags({"x"});
    for (int64_t p = 0; ring && p < 4; ++p) {
      Instance i = fx::drbd(static_cast<int64_t>(insts.size()), p, (p + 1) % 4, 4096);
      i.setUtil(zeroUtil);
      insts.push_back(i);
    }
    auto [nl, il] = fx::place(nodes, insts);
    for (unsigned threads : {1u, 3u}) {
      const auto [fast, plain] = runs(tableOf(nl, il), defaultOptions, 2, threads);
      EXPECT_EQ(fast, plain) << threads << " threads" << (ring ? ", ring" : "");
    }
  }
}

}  // namespace span_floor_tie
