// A node's failovers worked out on the nodes they touch, against the failovers carried out on the
// whole cluster; and the pair score taking the primary's share once for many secondaries, against
// the score of the candidate built in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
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

// The outcome the node's failovers give afresh on `nodes`.
n1::FailoverOutcome freshOutcome(const Container<Node>& nodes, const Container<Instance>& instances,
                                 const std::vector<int64_t>& mirrored) {
  return n1::runFailovers(nodes, instances, mirrored, n1::failoverReads(instances, mirrored));
}

::testing::AssertionResult sameOutcome(const n1::FailoverOutcome& got, const n1::FailoverOutcome& want) {
  if (got.ok != want.ok) return ::testing::AssertionFailure() << "ok " << got.ok << " against " << want.ok;
  if (got.after.size() != want.after.size())
    return ::testing::AssertionFailure() << got.after.size() << " states against " << want.after.size();
  for (size_t j = 0; j < want.after.size(); ++j)
    if (got.after[j].first != want.after[j].first || !(*got.after[j].second == *want.after[j].second))
      return ::testing::AssertionFailure() << "the state of node " << want.after[j].first;
  return ::testing::AssertionSuccess();
}

// The same for an outcome by its rooms, against the states the failovers leave afresh.
::testing::AssertionResult sameOutcome(const n1::FailoverRooms& got, const n1::FailoverOutcome& want) {
  if (got.ok != want.ok) return ::testing::AssertionFailure() << "ok " << got.ok << " against " << want.ok;
  if (got.after.size() != want.after.size())
    return ::testing::AssertionFailure() << got.after.size() << " states against " << want.after.size();
  for (size_t j = 0; j < want.after.size(); ++j)
    if (!(got.after[j] == n1::FailedOverNode(want.after[j].first, *want.after[j].second)))
      return ::testing::AssertionFailure() << "the rooms of node " << want.after[j].first;
  return ::testing::AssertionSuccess();
}

// A node state with `free` memory unallocated, all else alike.
Node withFree(const Node& n, int64_t free) {
  Node r = n;
  r.nMem += unallocatedMem(n) - free;
  return r;
}

// `nodes` nodes in `groups` groups with `perNode` small primaries each, of random template (mostly
// mirrored, on a random secondary of the group), so that busy nodes hold long instance lists.
Cluster smallInstances(std::mt19937_64& rng, int64_t nodes, int64_t groups, int64_t perNode) {
  auto pick = [&](int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1)); };
  const int64_t per = nodes / groups;
  auto groupOf = [&](int64_t n) { return std::min(n / per, groups - 1); };
  std::vector<Node> ns = afx::nodes(nodes);
  for (Node& n : ns) n.group = groupOf(n.idx);
  std::vector<Instance> is;
  for (int64_t n = 0; n < nodes; ++n) {
    const int64_t lo = groupOf(n) * per, hi = groupOf(n) == groups - 1 ? nodes - 1 : lo + per - 1;
    for (int64_t k = 0; k < perNode; ++k) {
      const int64_t kind = pick(0, 9);
      const DiskTemplate dt = kind < 6 ? DiskTemplate::DTDrbd8 : kind < 8 ? DiskTemplate::DTRbd : DiskTemplate::DTPlain;
      int64_t s = -1;
      if (dt == DiskTemplate::DTDrbd8) {
        do s = pick(lo, hi);
        while (s == n);
      }
      is.push_back(afx::inst(static_cast<int64_t>(is.size()), dt, n, s, 256 * pick(1, 12)));
    }
  }
  return fx::place(ns, is);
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

// A node's failovers worked out on the nodes they read, against the same failovers carried out on
// the whole cluster, on random clusters of mirrored, shared and local primaries with long
// instance lists, offline and nearly full nodes, and records that are not plainly their node's
// (one naming its primary as secondary too, one naming another primary): they fail exactly where
// those fail, every node they read is left in the state the whole cluster's failovers leave it,
// to the instance lists, peers and reserves, and no other node changes.
TEST(FailoverProofTest, FailoversOnTheNodesReadAreTheWholeClustersFailovers) {
  struct Case {
    const char* name;
    int64_t nodes, groups, perNode;
    int offlineEvery;  // every n-th node offline (0: none)
    int tightEvery;    // every n-th node nearly full (0: none)
    bool oddRecords;
  };
  const Case cases[] = {
      {"long lists", 8, 1, 24, 0, 0, false},
      {"offline nodes", 9, 1, 16, 3, 0, false},
      {"nearly full nodes", 10, 2, 12, 0, 2, false},
      {"all of them, with odd records", 12, 2, 20, 4, 3, true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    int ok = 0, failing = 0, severalOnOne = 0, offlineRead = 0, selfMirrored = 0;
    size_t longest = 0;
    for (uint64_t seed = 1; seed <= 5; ++seed) {
      std::mt19937_64 rng(seed);
      auto [nodes, instances] = smallInstances(rng, cs.nodes, cs.groups, cs.perNode);
      for (int64_t k : nodes.keys()) {
        Node n = nodes.at(k);
        if (cs.offlineEvery && k % cs.offlineEvery == 1) {
          n = setOffline(n, true);
          // An offline primary keeps its instances as secondaries whatever disk it has left, but
          // an offline secondary without disk takes none as primary.
          if (seed % 2) n.fDsk = 0;
        }
        if (cs.tightEvery && k % cs.tightEvery == 0) n = withFree(n, static_cast<int64_t>(1024 * (rng() % 12)));
        nodes = nodes.insert(k, n);
      }
      if (cs.oddRecords) {
        std::vector<int64_t> drbd;
        instances.forEach([&](int64_t k, const Instance& i) {
          if (i.diskTemplate == DiskTemplate::DTDrbd8) drbd.push_back(k);
        });
        Instance self = instances.at(drbd[rng() % drbd.size()]);
        self.sNode = self.pNode;
        instances = instances.insert(self.idx, self);
        Instance other = instances.at(drbd[rng() % drbd.size()]);
        other.pNode = (other.pNode + 1) % cs.nodes;
        if (other.pNode != other.sNode) instances = instances.insert(other.idx, other);
      }
      const Cluster cl{nodes, instances};
      nodes.forEach([&](int64_t, const Node& n) {
        n1::EvacuatedInstances ev;
        ASSERT_TRUE(n1::classifyPrimaries(instances, n, ev));
        if (ev.mirrored.empty()) return;
        const std::string where = "seed " + std::to_string(seed) + " node " + std::to_string(n.idx);
        const std::vector<int64_t> reads = n1::failoverReads(instances, ev.mirrored);
        std::vector<Node*> states;
        std::vector<Node> made;
        const std::optional<bool> got = n1::failOverReads(nodes, instances, ev.mirrored, reads, states, made);
        ASSERT_TRUE(got.has_value()) << where;
        const std::optional<Cluster> after = failedOver(cl, n);
        ASSERT_EQ(*got, after.has_value()) << where;
        EXPECT_EQ(failoversFail(nodes, instances, n), !after) << where;
        const n1::FailoverOutcome out = freshOutcome(nodes, instances, ev.mirrored);
        ASSERT_EQ(out.ok, after.has_value()) << where;
        if (!after) {
          ++failing;
          return;
        }
        ++ok;
        ASSERT_EQ(out.after.size(), reads.size()) << where;
        for (size_t k = 0; k < reads.size(); ++k) {
          ASSERT_EQ(out.after[k].first, reads[k]) << where;
          ASSERT_TRUE(states[k]) << where;
          const Node& want = after->first.at(reads[k]);
          EXPECT_TRUE(*states[k] == want) << where << " state of " << reads[k];
          EXPECT_TRUE(*out.after[k].second == want) << where << " state of " << reads[k];
          EXPECT_EQ(out.after[k].second->sList.toVector(), want.sList.toVector()) << where << " state of " << reads[k];
          EXPECT_EQ(out.after[k].second->pList.toVector(), want.pList.toVector()) << where << " state of " << reads[k];
        }
        after->first.forEach([&](int64_t k, const Node& state) {
          if (std::find(reads.begin(), reads.end(), k) == reads.end()) {
            EXPECT_TRUE(state == nodes.at(k)) << where << " unread node " << k;
          }
        });
        for (int64_t r : reads) {
          longest = std::max(longest, nodes.at(r).sList.size());
          offlineRead += nodes.at(r).offline ? 1 : 0;
        }
        for (int64_t i : ev.mirrored) selfMirrored += instances.at(i).pNode == instances.at(i).sNode ? 1 : 0;
        std::vector<int64_t> secs;
        for (int64_t i : ev.mirrored) secs.push_back(instances.at(i).sNode);
        std::sort(secs.begin(), secs.end());
        severalOnOne += std::adjacent_find(secs.begin(), secs.end()) != secs.end() ? 1 : 0;
      });
    }
    EXPECT_GT(ok, 5);
    EXPECT_GT(severalOnOne, 5);
    EXPECT_GT(longest, size_t{12});
    EXPECT_EQ(failing > 0, cs.tightEvery > 0 || cs.offlineEvery > 0);
    EXPECT_EQ(offlineRead > 0, cs.offlineEvery > 0);
    EXPECT_EQ(selfMirrored > 0, cs.oddRecords);
  }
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
      ASSERT_TRUE(sameOutcome(*got, freshOutcome(nodes, c.instances, ev.mirrored))) << "step " << step << " node " << x;
      ++asked;
    }
    most = std::max(most, memo.size());
    if (step >= 1500) least = std::min(least, memo.size());
  }
  EXPECT_GT(asked, size_t{4000});
  // A sweep once there are 64 entries, leaving those of the live states alone: one per node.
  EXPECT_LE(most, size_t{65});
  EXPECT_LE(least, keys.size());
  // The proofs read the rooms alone: no entry keeps a state no reader asked for.
  EXPECT_EQ(memo.withStates(), size_t{0});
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
      ASSERT_TRUE(sameOutcome(*got, freshOutcome(nodes, c.instances, ev.mirrored))) << "step " << step;
    }
    most = std::max(most, memo.size());
  }
  ASSERT_GT(live, size_t{64});
  EXPECT_LE(most, live + keys.size() / 8 + 1);
}

// The memo along long runs of changes to what failovers read: nodes given more or less free
// memory (most of them secondaries of others), taken out and put back, stored anew as equal
// copies, and records changed. Every outcome it gives is the one the failovers give afresh, both
// for the cluster it is asked about and, kept from it without storing anything, for that cluster
// with the node or one of its secondaries changed; those come out both ways, with several
// failovers onto one secondary.
TEST(FailoverProofTest, MemoOutcomesAfterChangedSecondariesAreFresh) {
  int keptOk = 0, keptFailing = 0, repeatedSecondary = 0, statesOk = 0, statesFailing = 0, keptStates = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const auto c = afx::random(seed, 10, seed % 2 ? 1 : 2, static_cast<int64_t>(4 + seed % 3));
    Container<Node> nodes = c.nodes;
    Container<Instance> instances = c.instances;
    const std::vector<int64_t> keys = nodes.keys();
    n1::FailoverMemo memo;
    std::mt19937_64 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto tightFree = [&] { return static_cast<int64_t>(1024 * pick(24)); };
    std::optional<std::pair<int64_t, std::shared_ptr<const Node>>> out;  // a node taken out
    for (int step = 0; step < 400; ++step) {
      const int64_t k = keys[pick(keys.size())];
      const size_t kind = pick(10);
      if (kind < 6 && nodes.lookup(k)) {
        nodes = nodes.insert(k, withFree(nodes.at(k), tightFree()));
      } else if (kind == 6) {
        if (out) {
          nodes = nodes.insertPtr(out->first, out->second);
          out.reset();
        } else if (nodes.lookup(k)) {
          out.emplace(k, nodes.lookupPtr(k));
          nodes = nodes.filter([&](const Node& n) { return n.idx != k; });
        }
      } else if (kind == 7 && nodes.lookup(k)) {
        nodes = nodes.insert(k, Node(nodes.at(k)));
      } else if (kind == 8) {
        const std::vector<int64_t> is = instances.keys();
        Instance rec = instances.at(is[pick(is.size())]);
        rec.mem = 1024 * static_cast<int64_t>(1 + pick(9));
        instances = instances.insert(rec.idx, rec);
      }
      for (int64_t x : keys) {
        const Node* node = nodes.lookup(x);
        n1::EvacuatedInstances ev;
        if (!node || !n1::classifyPrimaries(instances, *node, ev) || ev.mirrored.empty()) continue;
        const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " node " +
                                  std::to_string(x);
        const n1::FailoverOutcome fresh = freshOutcome(nodes, instances, ev.mirrored);
        ASSERT_TRUE(sameOutcome(*memo.outcome(nodes, instances, *node, ev.mirrored), fresh)) << where;
        // The states too for every other node, once kept carried along with the outcome as its
        // secondaries change.
        if (x % 2 == 0) {
          const auto states = memo.states(nodes, instances, *node, ev.mirrored);
          ASSERT_TRUE(states) << where;
          ASSERT_TRUE(sameOutcome(*states, fresh)) << where;
          (states->ok ? statesOk : statesFailing)++;
        }
        std::vector<int64_t> secs;
        for (int64_t i : ev.mirrored) secs.push_back(instances.at(i).sNode);
        // Now and then the node itself, whose failovers no kept outcome then answers.
        const size_t at = pick(secs.size() + 1);
        const int64_t sec = at == secs.size() ? x : secs[at];
        if (!nodes.lookup(sec)) continue;
        const Container<Node> next = nodes.insert(sec, withFree(nodes.at(sec), tightFree()));
        const auto kept = memo.kept(next, instances, *node, ev.mirrored);
        if (!kept) continue;
        const n1::FailoverOutcome freshNext = freshOutcome(next, instances, ev.mirrored);
        ASSERT_TRUE(sameOutcome(*kept, freshNext)) << where << " secondary " << sec;
        (kept->ok ? keptOk : keptFailing)++;
        if (const auto states = memo.states(next, instances, *node, ev.mirrored)) {
          ASSERT_TRUE(sameOutcome(*states, freshNext)) << where << " secondary " << sec;
          ++keptStates;
        }
        repeatedSecondary += std::count(secs.begin(), secs.end(), sec) > 1 ? 1 : 0;
      }
    }
  }
  EXPECT_GT(keptOk, 100);
  EXPECT_GT(keptFailing, 100);
  EXPECT_GT(repeatedSecondary, 100);
  EXPECT_GT(statesOk, 100);
  EXPECT_GT(statesFailing, 100);
  EXPECT_GT(keptStates, 100);
}

// The states kept with an outcome follow its inputs: asked again after the node's record or a
// secondary changed (the node's state the same, so the same entry), they are the ones the
// failovers leave afresh, never those kept for the inputs before.
TEST(FailoverProofTest, KeptStatesFollowTheRecordsAndTheSecondaries) {
  std::vector<Node> ns = afx::nodes(3);
  for (Node& n : ns) n.group = 0;
  auto [nodes, instances] =
      fx::place(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 4096), afx::inst(1, DiskTemplate::DTDrbd8, 0, 2, 4096)});
  const Node& node = nodes.at(0);
  n1::EvacuatedInstances ev;
  ASSERT_TRUE(n1::classifyPrimaries(instances, node, ev));
  n1::FailoverMemo memo;
  auto check = [&](const Container<Node>& nl, const Container<Instance>& il, const char* what) {
    SCOPED_TRACE(what);
    const n1::FailoverOutcome fresh = freshOutcome(nl, il, ev.mirrored);
    ASSERT_TRUE(fresh.ok);
    EXPECT_TRUE(sameOutcome(*memo.outcome(nl, il, node, ev.mirrored), fresh));
    const auto states = memo.states(nl, il, node, ev.mirrored);
    ASSERT_TRUE(states);
    EXPECT_TRUE(sameOutcome(*states, fresh));
  };
  check(nodes, instances, "as placed");
  ASSERT_EQ(memo.withStates(), size_t{1});
  Instance bigger = instances.at(1);
  bigger.mem = 8192;
  const Container<Instance> grown = instances.insert(1, bigger);
  check(nodes, grown, "instance 1 grown");
  const Container<Node> tighter = nodes.insert(2, withFree(nodes.at(2), 20480));
  check(tighter, grown, "secondary 2 with less room");
  check(tighter.insert(1, withFree(tighter.at(1), 30000)), instances, "both changed");
  EXPECT_EQ(memo.size(), size_t{1});
}

// Where a node's records are not plainly its own (one names another node as primary, or the node
// lists one twice), an outcome is never taken from the kept one: a changed node then answers as
// the failovers afresh.
TEST(FailoverProofTest, MemoRunsAfreshWhereTheRecordsAreNotTheNodesOwn) {
  struct Case {
    const char* name;
    int64_t changed;  // the node given new free memory
  };
  // Node 0 lists drbd instances 0 (secondary 1) and 1 (secondary 2).
  const Case cases[] = {
      {"instance 1's record names node 3 as its primary", 3},
      {"node 0 lists instance 0 twice", 1},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    std::vector<Node> ns = afx::nodes(4);
    for (Node& n : ns) n.group = 0;
    auto [nodes, instances] =
        fx::place(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 4096), afx::inst(1, DiskTemplate::DTDrbd8, 0, 2, 4096)});
    if (cs.changed == 3) {
      Instance rec = instances.at(1);
      rec.pNode = 3;
      instances = instances.insert(1, rec);
    } else {
      Node n = nodes.at(0);
      n.pList = n.pList.cons(0);
      nodes = nodes.insert(0, n);
    }
    const Node& node = nodes.at(0);
    n1::EvacuatedInstances ev;
    ASSERT_TRUE(n1::classifyPrimaries(instances, node, ev));
    n1::FailoverMemo memo;
    ASSERT_TRUE(memo.outcome(nodes, instances, node, ev.mirrored)->ok);
    const Container<Node> next = nodes.insert(cs.changed, withFree(nodes.at(cs.changed), 8192));
    const n1::FailoverOutcome fresh = freshOutcome(next, instances, ev.mirrored);
    ASSERT_TRUE(fresh.ok);
    const auto kept = memo.kept(next, instances, node, ev.mirrored);
    EXPECT_TRUE(!kept || sameOutcome(*kept, fresh));
    EXPECT_TRUE(sameOutcome(*memo.outcome(next, instances, next.at(0), ev.mirrored), fresh));
  }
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
      // An equal copy of the node is another state: nothing is kept for it.
      const Cluster copied{c.nodes.insert(n.idx, Node(n)), c.instances};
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
      if (excl) inst.setExclTags({"svc:a"});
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
