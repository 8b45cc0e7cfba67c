// Balancing steps after a move that changed one of an instance's own nodes but not the target of
// its best move: the state that move leaves at the own node reads the memory the node mirrors for
// that target, which the step before could change without changing the target. Each step's move
// and score must be the plain search's, in any order of the visits.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../bench/ClusterGen.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"
#include "Fixtures.hpp"
#include "StepText.hpp"

namespace own_change_step {

using namespace corvel::mirdex;

using mirdex_test::stepText;

// `steps` steps of the fast search, its memo kept from step to step and its visits in the order
// `shuffle` draws (0: by their floors), against the plain search on each step's cluster.
std::pair<std::string, std::string> runs(const Table& start, int steps, uint64_t shuffle) {
  std::string fast, plain;
  std::thread runner([&] {
    const uint64_t was = step::setShuffledVisits(shuffle);
    Table t = start;
    for (int s = 0; s < steps; ++s) {
      const std::optional<Table> f = tryBalance(defaultOptions, t, 1);
      const std::optional<Table> p = gen::literalTryBalance(defaultOptions, t);
      fast += stepText(f) + "\n";
      plain += stepText(p) + "\n";
      if (!f || !p) break;
      t = *p;
    }
    step::setShuffledVisits(was);
  });
  runner.join();
  return {fast, plain};
}

// An instance that never moves, with no loads, whose memory counts on its node as used (running)
// or only as promised (down).
Instance held(int64_t idx, int64_t node, int64_t mem, bool running) {
  Instance i = fx::shared(idx, node, mem);
  i.autoBalance = false;
  if (!running) i.runSt = corvel::InstanceStatus::StatusDown;
  return i;
}

// Twenty-four nodes of 64512 free MiB (node 0 with `node0Disk` MiB of disk free): the instances
// `insts` of a case, then those every case shares. Instance 2 (16 GiB) runs on node 3 with its
// secondary on node 4, which fails N+1 for it, with more instances than any other node that
// fails: its secondary's move to the one node with room for it is the first step's move. Node 2
// runs instance 1 (8 GiB) and has room for 8 GiB more; every other node has room only for the
// instances promised to it, which never move.
Table withSurroundings(std::vector<Instance> insts, int64_t node0Disk) {
  std::vector<Node> nodes;
  for (int64_t i = 0; i < 24; ++i) nodes.push_back(fx::node(i));
  Node n0 = create("node0", 65536.0, 1024, 64512, 1048576.0, node0Disk, 16.0, 0, false, 12, 12, 0, false);
  n0.failN1 = false;
  nodes[0] = setAlias(setIdx(n0, 0), n0.name);
  insts.push_back(held(static_cast<int64_t>(insts.size()), 3, 44032, false));
  insts.push_back(held(static_cast<int64_t>(insts.size()), 2, 44032, false));
  for (int64_t x = 5; x < 24; ++x) insts.push_back(held(static_cast<int64_t>(insts.size()), x, 60416, false));
  for (Instance& i : insts) i.setUtil(zeroUtil);
  auto [nl, il] = fx::place(nodes, insts);
  return Table{nl, il, compCV(nl), {}};
}

// Instance 0 (8 GiB) runs on node 0 with its secondary on node 1, which fails N+1 for it, so that
// its moves off node 1 gain most. Node 0 mirrors instance 1 for node 2: instance 0 failing over to
// node 0 under node 2 makes it reserve 16 GiB for node 2. The first step's move takes instance 2's
// secondary to node 0, raising its reserve to 16 GiB for node 3 without touching node 2: the
// failover under node 2 then raises it no more, and is the second step's move, below what its
// floor, taken when that failover raised it by 8 GiB, carries.
Table primaryMirrorsForTarget() {
  return withSurroundings({fx::drbd(0, 0, 1, 8192), fx::drbd(1, 2, 0, 8192), fx::drbd(2, 3, 4, 16384),
                           held(3, 0, 35840, true), held(4, 1, 56320, true), held(5, 4, 24064, true),
                           held(6, 4, 24064, true)},
                          1048576);
}

// Instance 0 (8 GiB) runs on node 0 with its secondary on node 1. Node 0 fails N+1 for instance 4
// (16 GiB, from node 1), and its disk is half full: moving instance 0's primary off it gains most.
// Node 1 mirrors instance 1 for node 2: instance 0's primary moved to node 2 makes node 1 reserve
// 16 GiB for node 2. The first step's move takes instance 2's secondary to node 1, raising its
// reserve to 16 GiB for node 3 without touching node 2: the primary's move to node 2 then raises
// it no more, and is the second step's move, below what its floor, taken when that move raised it
// by 8 GiB, carries.
Table secondaryMirrorsForTarget() {
  return withSurroundings({fx::drbd(0, 0, 1, 8192), fx::drbd(1, 2, 1, 8192), fx::drbd(2, 3, 4, 16384),
                           held(3, 0, 44032, true), fx::drbd(4, 1, 0, 16384), held(5, 1, 19456, true),
                           held(6, 4, 16384, true), held(7, 4, 16384, true), held(8, 4, 15360, true)},
                          524288);
}

TEST(StepTest, MovesToATargetTheOwnNodeMirrorsForFollowThePlainSearch) {
  struct Case {
    const char* what;
    Table start;
    const char* secondMove;  // the plain search's, as the fixture intends it
  };
  const Case cases[] = {
      {"the primary fails over under the target", primaryMirrorsForTarget(),
       "instance 0 to 2:0 by ReplaceAndFailover 2"},
      {"the primary moves to the target", secondaryMirrorsForTarget(), "instance 0 to 2:1 by ReplacePrimary 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The visits' order decides which floors the best found prunes by: several orders.
    for (uint64_t shuffle = 0; shuffle <= 8; ++shuffle) {
      const auto [fast, plain] = runs(c.start, 3, shuffle);
      EXPECT_EQ(fast, plain) << "visits shuffled by " << shuffle;
      const size_t second = plain.find('\n') + 1;
      EXPECT_EQ(plain.compare(second, std::string(c.secondMove).size(), c.secondMove), 0) << plain;
    }
  }
}

}  // namespace own_change_step
