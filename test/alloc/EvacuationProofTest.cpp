// Evacuation proofs whose takers are counted once per cluster and carried to the next cluster
// asked: migration tags of the evacuated node keep targets out, and a target filled up in a later
// cluster no longer counts.
#include <gtest/gtest.h>

#include <vector>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

// Three nodes of one group; node 0 holds two shared instances of 4 GiB.
std::pair<Container<Node>, Container<Instance>> proofCluster(bool tagged, bool bothReceive) {
  std::vector<Node> ns = afx::nodes(3);
  for (Node& n : ns) n.group = 0;
  if (tagged) ns[0] = setMigrationTags(ns[0], {"a"});
  ns[1] = setRecvMigrationTags(ns[1], {"a"});
  if (bothReceive) ns[2] = setRecvMigrationTags(ns[2], {"a"});
  Container<Instance> il;
  for (int64_t k = 0; k < 2; ++k) {
    const Instance i = afx::inst(k, DiskTemplate::DTRbd, 0, -1, 4096);
    ns[0] = addPriEx(true, ns[0], i).value();
    il = il.insert(k, i);
  }
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& n : ns) nv.emplace_back(n.idx, n);
  return {Container<Node>::fromList(nv), il};
}

}  // namespace

TEST(EvacuationProofTest, MigrationTagsKeepTargetsOut) {
  struct Case {
    bool tagged, bothReceive, proven;
  };
  // Two copies need two takers: a tagged node has one unless both targets receive its tag.
  const Case cases[] = {{false, false, true}, {true, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    const auto [nl, il] = proofCluster(c.tagged, c.bothReceive);
    EXPECT_EQ(proveEvacuation(nl, il, nl.at(0), 0).proven, c.proven) << c.tagged << c.bothReceive;
  }
}

TEST(EvacuationProofTest, ATargetFilledInTheNextClusterNoLongerCounts) {
  const auto [nl, il] = proofCluster(false, false);
  ASSERT_TRUE(proveEvacuation(nl, il, nl.at(0), 0).proven);
  // Node 2 with its memory taken but 2 GiB: one taker is left for two copies.
  Node full = nl.at(2);
  full.nMem += 4096 * 15;
  const Container<Node> after = nl.insert(2, full);
  EXPECT_FALSE(proveEvacuation(after, il, after.at(0), 0).proven);
  // And back: the first cluster proves again.
  EXPECT_TRUE(proveEvacuation(nl, il, nl.at(0), 0).proven);
}
