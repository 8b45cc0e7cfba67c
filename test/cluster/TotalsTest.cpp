/*
 * Checks the cluster totals that totalResources sums from a container of nodes, the delta computed
 * from two such totals, and the text of AllocDetails. Expected totals come from per-node terms,
 * worked by hand or through the library's own node functions, and are compared exactly, doubles
 * included. The score must equal compCV over the same container.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Fixtures.hpp"

using namespace corvel::mirdex;
using corvel::show;

TEST(TotalsTest, NodeTerms) {
  Node a = fx::node(0);
  a.tMem = 1000.7;
  a.nMem = 100;
  a.iMem = 300;
  a.xMem = -20;
  a.rMem = 50;
  a.tDsk = 100.9;
  a.fDsk = 50;
  a.loDsk = 80;
  a.uCpu = 40;
  a.hiCpu = 32;
  a.pList = IndexList{1, 2};
  a.sList = IndexList{3};
  Node b = setPolicy(
      [] {
        IPolicy p = defIPolicy;
        p.iPolicyVcpuRatio = 2.0;
        return p;
      }(),
      fx::node(1));
  b.uCpu = 40;
  b.offline = true;
  auto c = Container<Node>::fromList({{0, a}, {1, b}});
  CStats s = totalResources(c);
  int64_t bFree = unallocatedMem(b);
  // Node a gives 1000 - 100 - 300 = 600: the fraction of tMem is dropped and the negative xMem
  // plays no part. Taking off rMem, 50, gives the 550 below.
  EXPECT_EQ(s.csFmem, 600 + bFree);
  EXPECT_EQ(s.csAmem, 550 + availMem(b));
  EXPECT_EQ(s.csMmem, std::max<int64_t>(550, availMem(b)));
  EXPECT_EQ(s.csIdsk, 50 + iDsk(b));
  // Only b adds to this sum and the next: a's fDsk of 50 is under its loDsk of 80, and its uCpu of
  // 40 is over its hiCpu of 32, so a counts as zero, not as a negative amount.
  EXPECT_EQ(s.csAdsk, availDisk(b));
  EXPECT_EQ(s.csAcpu, availCpu(b));
  EXPECT_EQ(s.csIcpu, 80);
  EXPECT_EQ(s.csNcpu, 40.0 / 4.0 + 40.0 / 2.0);
  EXPECT_EQ(s.csXmem, -20);
  EXPECT_EQ(s.csNinst, 2);
  EXPECT_EQ(s.csTmem, 1000.7 + 65536.0);
  EXPECT_EQ(s.csScore, compCV(c));

  CStats empty = totalResources(Container<Node>());
  EXPECT_EQ(empty, emptyCStats);

  auto [used, added, left] = computeAllocationDelta(s, s);
  EXPECT_EQ(used, (AllocInfo{s.csIcpu, s.csNcpu, s.csImem, s.csIdsk, s.csIspn}));
  EXPECT_EQ(added, AllocInfo{});
  // What is left is in whole units: the memory total of 66536.7 enters as 66536.
  EXPECT_EQ(left, (AllocInfo{s.csVcpu - 80, s.csTcpu - s.csNcpu, 66536 - s.csImem, 1048676 - s.csIdsk,
                             24 - s.csIspn}));
}

// A cluster large enough that the score is taken beside the sums: every total and the score as a
// fold over the nodes in key order gives them (the doubles' sums are not associative).
TEST(TotalsTest, LargeClusterTotalsAndScore) {
  std::vector<std::pair<int64_t, Node>> ns;
  double tmem = 0.0, tdsk = 0.0;
  int64_t fmem = 0, imem = 0, mmem = 0;
  for (int64_t i = 0; i < 5000; ++i) {
    Node n = fx::node(i);
    n.tMem = 65536.0 + 0.1 * static_cast<double>(i % 7);
    n.tDsk = 1048576.0 / static_cast<double>(1 + i % 3);
    n.iMem = i % 5;
    n.offline = i % 11 == 0;
    n.pMem = 0.01 * static_cast<double>(i % 13);
    tmem = tmem + n.tMem;
    tdsk = tdsk + n.tDsk;
    fmem += unallocatedMem(n);
    imem += n.iMem;
    mmem = std::max(mmem, availMem(n));
    ns.emplace_back(i, n);
  }
  const auto c = Container<Node>::fromList(ns);
  const CStats s = totalResources(c);
  EXPECT_EQ(s.csTmem, tmem);
  EXPECT_EQ(s.csTdsk, tdsk);
  EXPECT_EQ(s.csFmem, fmem);
  EXPECT_EQ(s.csImem, imem);
  EXPECT_EQ(s.csMmem, mmem);
  EXPECT_EQ(s.csScore, compCV(c));
  // Two zero scores would also be equal, so the match above needs this to mean anything.
  EXPECT_NE(s.csScore, 0.0);
}

TEST(TotalsTest, AllocDetailsText) {
  EXPECT_EQ(show(AllocDetails{2, std::nullopt}), "AllocDetails 2 Nothing");
  EXPECT_EQ(show(AllocDetails{-1, "g1"}), "AllocDetails (-1) (Just \"g1\")");
  std::string nested;
  // At precedence 11 the value is shown as an argument, hence the outer parentheses.
  corvel::showsPrec(11, AllocDetails{1, std::nullopt}, nested);
  EXPECT_EQ(nested, "(AllocDetails 1 Nothing)");
}
