// Three nodes whose cpu loads lie near 2^20, where a move to node 1 levels them exactly: the
// estimate of that move carries a wide error (the root of the variance's rounding), a move to node
// 2 a narrow one. Node 1's memory load places the two exact scores as close as a test asks, so a
// search that prunes by the estimates shows whether it keeps every try within their errors.
#pragma once

#include <vector>

#include "AllocFixtures.hpp"
#include "LiteralN1.hpp"

namespace leveling {

using namespace corvel::mirdex;
using corvel::DiskTemplate;

constexpr double level = 1048576.0;  // the cpu load the leveling move leaves on every node
constexpr double cpu = 3.0;          // the moved instance's cpu load

// A node whose memory left for instances is `fMem` and whose free disk is `fDsk`.
inline Node withFree(int64_t idx, int64_t fMem, DynUtil load, int64_t fDsk = 1048576) {
  Node n = create("node" + corvel::show(idx), static_cast<double>(fMem + 1024), 1024, fMem, 1048576.0, fDsk, 16.0,
                  0, false, 12, 12, 0, false);
  n = setIdx(n, idx);
  n.failN1 = false;
  n.utilLoad = load;
  return setAlias(n, n.name);
}

// Node 0 holds a small shared instance with a load, moved first, then a large one. Node 1 takes
// only the small one; node 2 takes either, not both. So node 0 evacuates exactly where the small
// one goes to node 1. Its move there levels the cpu loads of all three nodes; node 1's memory load
// `memLoad` sets how far the two scores lie apart. With `tagged`, the small one has exclusion tags.
inline Cluster sharedCluster(double memLoad, bool tagged = false) {
  std::vector<Node> ns{withFree(0, 64512, {level, 0.0, 0.0, 0.0}), withFree(1, 4096, {level - cpu, memLoad, 0.0, 0.0}),
                       withFree(2, 8704, {level, 0.0, 0.0, 0.0})};
  Instance small = afx::inst(0, DiskTemplate::DTRbd, 0, -1, 1024);
  small.setUtil(DynUtil{cpu, 4.0, 0.0, 0.0});
  if (tagged) small.setExclTags({"e"});
  return fx::place(ns, {afx::inst(1, DiskTemplate::DTRbd, 0, -1, 8192), small});
}

// The group's score after the small instance's move to `target`.
inline double scoreOn(const Cluster& c, int64_t target) {
  auto r = applyMoveEx(true, c.first, c.second.at(0), FailoverToAny(target));
  EXPECT_TRUE(r.isOk());
  return groupScore(std::get<0>(r.value()), 0);
}

}  // namespace leveling
