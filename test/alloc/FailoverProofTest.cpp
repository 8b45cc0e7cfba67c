// A node's failovers worked out on the nodes they touch, against the failovers carried out on the
// whole cluster; and the pair score taking the primary's share once for many secondaries, against
// the score of the candidate built in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/N1/CheckerParts.hpp"
#include "Corvel/Mirdex/Cluster/N1/Internal.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;
using Cluster = std::pair<Container<Node>, Container<Instance>>;

namespace {

// The node's mirrored primaries failed over one by one on the whole cluster; none when one fails.
std::optional<Cluster> failedOver(const Cluster& c, const Node& node) {
  Cluster cur = c;
  for (int64_t i : node.pList) {
    const Instance* inst = c.second.lookup(i);
    if (!inst || inst->diskTemplate != DiskTemplate::DTDrbd8) continue;
    auto r = move(cur, {i, Failover()});
    if (r.isBad()) return std::nullopt;
    cur = std::move(r).value();
  }
  return cur;
}

bool hasMirrored(const Cluster& c, const Node& node) {
  for (int64_t i : node.pList)
    if (c.second.at(i).diskTemplate == DiskTemplate::DTDrbd8) return true;
  return false;
}

bool sameProof(const EvacuationProof& a, const EvacuationProof& b) {
  return a.proven == b.proven && a.failsOver == b.failsOver && a.slack == b.slack;
}

}  // namespace

// Node 0 holds mirrored instances of 10000 and a local one of 6000; the free memory of node 1, the
// secondary of them all, and whether node 2 has room decide the failovers and what is left for
// the local one after them.
TEST(FailoverProofTest, FailoversSeeEachOthersChanges) {
  struct Case {
    const char* name;
    int mirrored;   // mirrored primaries of node 0, all mirrored on node 1
    int64_t free1;  // free memory of node 1
    bool room2;     // node 2 takes the local instance
    bool failsOver;
    bool proven;
  };
  const Case cases[] = {
      // Forced: node 1's reserve for node 0's instances does not block it.
      {"one fits", 1, 12000, false, false, false},
      {"the second does not fit after the first", 2, 15000, false, true, false},
      {"room for the local one after the failovers", 2, 30000, false, false, true},
      {"room for the local one only before the failovers", 2, 24000, false, false, false},
      {"the local one on node 2", 2, 21000, true, false, true},
  };
  for (const Case& c : cases) {
    std::vector<Node> ns = afx::nodes(3);
    for (Node& n : ns) n.group = 0;
    auto freeMem = [](Node& n, int64_t free) {
      n.nMem = static_cast<int64_t>(n.tMem) - free;
      n.fMem = free;
    };
    freeMem(ns[1], c.free1);
    if (!c.room2) freeMem(ns[2], 1000);
    std::vector<Instance> is;
    for (int k = 0; k < c.mirrored; ++k) is.push_back(afx::inst(k, DiskTemplate::DTDrbd8, 0, 1, 10000));
    is.push_back(afx::inst(c.mirrored, DiskTemplate::DTPlain, 0, -1, 6000));
    const Cluster cl = fx::place(ns, is);
    const Node& n0 = cl.first.at(0);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failoversFail(cl.first, cl.second, n0), c.failsOver);
    EXPECT_EQ(!failedOver(cl, n0), c.failsOver);
    const EvacuationProof p = proveEvacuation(cl.first, cl.second, n0, 0);
    EXPECT_EQ(p.failsOver, c.failsOver);
    EXPECT_EQ(p.proven, c.proven);
    if (p.proven) {
      EXPECT_TRUE(canEvacuateNode(cl, n0));
    }
  }
}

// A mirrored instance whose secondary is not in the cluster cannot fail over.
TEST(FailoverProofTest, MissingSecondaryFails) {
  std::vector<Node> ns = afx::nodes(3);
  for (Node& n : ns) n.group = 0;
  Cluster cl = fx::place(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 1000)});
  std::vector<std::pair<int64_t, Node>> kept;
  cl.first.forEach([&](int64_t k, const Node& n) {
    if (k != 1) kept.emplace_back(k, n);
  });
  cl.first = Container<Node>::fromList(kept);
  EXPECT_TRUE(failoversFail(cl.first, cl.second, cl.first.at(0)));
  EXPECT_TRUE(proveEvacuation(cl.first, cl.second, cl.first.at(0), 0).failsOver);
}

// On random tight clusters, for every node with mirrored primaries: the failovers fail exactly
// when they fail on the whole cluster, and the proof after them is the proof of the node as the
// whole cluster's failovers leave it (where it holds no mirrored primaries, so nothing fails over).
TEST(FailoverProofTest, ProofAfterFailoversIsTheProofOfTheClusterAfterThem) {
  int failing = 0, proven = 0, open = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    const auto c = afx::random(seed, 8, seed % 3 ? 1 : 2, static_cast<int64_t>(4 + seed % 5));
    const Cluster cl{c.nodes, c.instances};
    c.nodes.forEach([&](int64_t, const Node& n) {
      if (!hasMirrored(cl, n) || !n.migTags->empty()) return;
      const std::optional<Cluster> after = failedOver(cl, n);
      ASSERT_EQ(failoversFail(c.nodes, c.instances, n), !after) << "seed " << seed << " node " << n.idx;
      for (int want : {0, 1, 3}) {
        const EvacuationProof p = proveEvacuation(c.nodes, c.instances, n, want);
        if (!after) {
          EXPECT_TRUE(p.failsOver) << "seed " << seed << " node " << n.idx;
          ++failing;
          continue;
        }
        const EvacuationProof q = proveEvacuation(after->first, after->second, after->first.at(n.idx), want);
        EXPECT_TRUE(sameProof(p, q)) << "seed " << seed << " node " << n.idx << " want " << want << ": " << p.proven
                                     << "/" << p.slack << " against " << q.proven << "/" << q.slack;
        (p.proven ? proven : open)++;
      }
    });
  }
  EXPECT_GT(failing, 0);
  EXPECT_GT(proven, 0);
  EXPECT_GT(open, 0);
}

// The memo of failover outcomes along a long run where one node after another is stored anew (an
// equal copy, so that the outcomes stay the same): every outcome is the one the failovers give
// afresh, and the memo keeps entries of the live states and a bounded number of dead ones, however
// many states it was asked about.
TEST(FailoverProofTest, MemoAnswersAsFreshAndForgetsDeadStates) {
  const auto c = afx::random(5, 6, 1, 4);
  Container<Node> nodes = c.nodes;
  n1::FailoverMemo memo;
  const std::vector<int64_t> keys = nodes.keys();
  size_t most = 0, least = SIZE_MAX, asked = 0;
  for (int step = 0; step < 3000; ++step) {
    const int64_t k = keys[static_cast<size_t>(step) % keys.size()];
    nodes = nodes.insert(k, Node(nodes.at(k)));
    for (int64_t x : keys) {
      n1::EvacuatedInstances ev;
      ASSERT_TRUE(n1::classifyPrimaries(c.instances, nodes.at(x), ev));
      if (ev.mirrored.empty()) continue;
      const auto got = memo.outcome(nodes, c.instances, nodes.at(x), ev.mirrored);
      const n1::FailoverOutcome fresh =
          n1::runFailovers(nodes, c.instances, ev.mirrored, n1::failoverReads(c.instances, ev.mirrored));
      ASSERT_EQ(got->ok, fresh.ok) << "step " << step << " node " << x;
      ASSERT_EQ(got->after.size(), fresh.after.size()) << "step " << step << " node " << x;
      for (size_t j = 0; j < fresh.after.size(); ++j) {
        ASSERT_EQ(got->after[j].first, fresh.after[j].first);
        ASSERT_TRUE(*got->after[j].second == *fresh.after[j].second) << "step " << step << " node " << x;
      }
      ++asked;
    }
    most = std::max(most, memo.size());
    if (step >= 1500) least = std::min(least, memo.size());
  }
  EXPECT_GT(asked, size_t{4000});
  // A sweep once there are 64 entries, leaving those of the live states alone: one per node.
  EXPECT_LE(most, size_t{65});
  EXPECT_LE(least, keys.size());
}

// On a cluster of more live entries than the least sweep keeps, the memo holds its live entries
// and at most an eighth of the nodes' worth of dead ones, and answers as a fresh run throughout.
TEST(FailoverProofTest, MemoStaysNearItsLiveEntriesOnALargeCluster) {
  const auto c = afx::random(7, 160, 2, 3);
  Container<Node> nodes = c.nodes;
  n1::FailoverMemo memo;
  const std::vector<int64_t> keys = nodes.keys();
  size_t live = 0, most = 0;
  for (size_t step = 0; step < 400; ++step) {
    // One node in a new state a step, its equal copy: its old entry is dead from then on.
    const int64_t k = keys[(step * 7) % keys.size()];
    nodes = nodes.insert(k, Node(nodes.at(k)));
    live = 0;
    for (int64_t x : keys) {
      n1::EvacuatedInstances ev;
      ASSERT_TRUE(n1::classifyPrimaries(c.instances, nodes.at(x), ev));
      if (ev.mirrored.empty()) continue;
      ++live;
      const auto got = memo.outcome(nodes, c.instances, nodes.at(x), ev.mirrored);
      if (x != k) continue;
      const n1::FailoverOutcome fresh =
          n1::runFailovers(nodes, c.instances, ev.mirrored, n1::failoverReads(c.instances, ev.mirrored));
      ASSERT_EQ(got->ok, fresh.ok) << "step " << step;
      ASSERT_EQ(got->after.size(), fresh.after.size()) << "step " << step;
      for (size_t j = 0; j < fresh.after.size(); ++j) {
        ASSERT_EQ(got->after[j].first, fresh.after[j].first);
        ASSERT_TRUE(*got->after[j].second == *fresh.after[j].second) << "step " << step;
      }
    }
    most = std::max(most, memo.size());
  }
  ASSERT_GT(live, size_t{64});
  EXPECT_LE(most, live + keys.size() / 8 + 1);
}

// The cluster a node's failovers leave, built from the memo's kept outcome, is the one the
// failovers carried out on the whole cluster leave, every node state and instance record alike;
// the memo answers only for the very states it was asked about.
TEST(FailoverProofTest, ClusterFromKeptFailoversIsTheFailedOverCluster) {
  int failing = 0, built = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    const auto c = afx::random(seed, 8, seed % 3 ? 1 : 2, static_cast<int64_t>(4 + seed % 5));
    const Cluster cl{c.nodes, c.instances};
    c.nodes.forEach([&](int64_t, const Node& n) {
      n1::EvacuatedInstances ev;
      ASSERT_TRUE(n1::classifyPrimaries(c.instances, n, ev));
      if (ev.mirrored.empty()) return;
      forgetFailoverOutcomes();
      Cluster cur;
      ASSERT_FALSE(n1::failOverKept(cl, n, ev.mirrored, cur)) << "seed " << seed << " node " << n.idx;
      n1::failoverMemo().outcome(c.nodes, c.instances, n, ev.mirrored);
      // An equal copy of a node the failovers read is another state: nothing is kept for it.
      const int64_t sec = c.instances.at(ev.mirrored.front()).sNode;
      const Cluster copied{c.nodes.insert(sec, Node(c.nodes.at(sec))), c.instances};
      ASSERT_FALSE(n1::failOverKept(copied, copied.first.at(n.idx), ev.mirrored, cur));
      const std::optional<bool> kept = n1::failOverKept(cl, n, ev.mirrored, cur);
      const std::optional<Cluster> after = failedOver(cl, n);
      ASSERT_TRUE(kept.has_value());
      ASSERT_EQ(*kept, after.has_value()) << "seed " << seed << " node " << n.idx;
      if (!after) {
        ++failing;
        return;
      }
      ++built;
      ASSERT_EQ(cur.first.keys(), after->first.keys());
      after->first.forEach([&](int64_t k, const Node& want) {
        EXPECT_TRUE(cur.first.at(k) == want) << "seed " << seed << " node " << n.idx << " state of " << k;
      });
      ASSERT_EQ(cur.second.keys(), after->second.keys());
      after->second.forEach([&](int64_t k, const Instance& want) {
        EXPECT_TRUE(cur.second.at(k) == want) << "seed " << seed << " node " << n.idx << " record " << k;
      });
    });
  }
  forgetFailoverOutcomes();
  EXPECT_GT(failing, 0);
  EXPECT_GT(built, 20);
}

// One primary's share taken once and used for every secondary scores each pair as the candidate
// built in full does, to the bit, with exclusion and location tags so that the per-key totals move.
TEST(FailoverProofTest, PrimedPairScoreIsTheCandidateScore) {
  int scored = 0;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    auto c = afx::random(seed, 7, 1, 3);
    std::vector<std::pair<int64_t, Node>> tagged;
    c.nodes.forEach([&](int64_t k, const Node& n) {
      tagged.emplace_back(k, setLocationTags(n, k % 3 == 0   ? std::set<std::string>{"rack:1", "power:a"}
                                                : k % 3 == 1 ? std::set<std::string>{"rack:1"}
                                                             : std::set<std::string>{"rack:2"}));
    });
    const Container<Node> nodes = Container<Node>::fromList(tagged);
    const AlgorithmOptions o = defaultOptions;
    const ClusterStatistics stats = compClusterStatistics(nodes);
    const PairScorer scorer(nodes);
    for (bool excl : {false, true}) {
      Instance inst = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, 1024);
      if (excl) inst.exclTags = {"svc:a"};
      for (int64_t p = 0; p < 7; ++p) {
        std::optional<Node> pAfter;
        std::optional<PairScorer::Prepared> pp;
        std::optional<PairScorer::Primed> primed;
        for (int64_t s = 0; s < 7; ++s) {
          if (s == p) continue;
          auto cand = allocateOnPair(o, stats, nodes, inst, p, s);
          if (cand.isBad()) continue;
          const AllocCandidate& cd = cand.value();
          // The primary's new state is the same for secondaries of one location score: keep the
          // first primed one while it is.
          if (!pAfter || !(*pAfter == cd.candNodes[0])) {
            pAfter = cd.candNodes[0];
            pp = PairScorer::prepare(nodes.at(p), *pAfter);
            primed = scorer.prime(*pp);
          }
          const PairScorer::Prepared ps = PairScorer::prepare(nodes.at(s), cd.candNodes[1]);
          EXPECT_TRUE(afx::sameBits(scorer.score(*primed, ps), cd.candScore))
              << "seed " << seed << " pair " << p << "," << s << " excl " << excl;
          ++scored;
        }
      }
    }
  }
  EXPECT_GT(scored, 50);
}
