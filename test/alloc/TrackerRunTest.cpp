// The redundancy tracker over long runs of placements, as capacity runs ask it: after single
// placements and after batches, again of a cluster it was asked before, and of one a dropped batch
// goes back to. Every answer must be that of a tracker asked afresh.
#include <optional>
#include <tuple>

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include "AllocFixtures.hpp"
#include "DrawnCluster.hpp"
#include "LiteralN1.hpp"
#include "PlacementRuns.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/N1/Internal.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"
#include "Corvel/Mirdex/Node.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

const DiskTemplate runTemplates[] = {DiskTemplate::DTRbd,   DiskTemplate::DTDiskless, DiskTemplate::DTPlain,
                                     DiskTemplate::DTPlain, DiskTemplate::DTFile,     DiskTemplate::DTRbd,
                                     DiskTemplate::DTDrbd8};
// Few sizes, so that local instances of equal memory and runs of equal copies are common.
const int64_t runSizes[] = {4096, 8192, 8192, 16384};

// With `fewDisks` only two disk sizes, so that equal copies are common too.
Instance runInstance(int64_t p, int64_t s, bool mirrored, bool fewDisks = false) {
  DiskTemplate dt = runTemplates[*rc::gen::inRange<size_t>(0, std::size(runTemplates) - (mirrored ? 0 : 1))];
  if (dt == DiskTemplate::DTDrbd8 && s < 0) dt = DiskTemplate::DTRbd;
  const int64_t mem = runSizes[*rc::gen::inRange<size_t>(0, std::size(runSizes))];
  const int64_t dsk = 1024 * *rc::gen::inRange<int64_t>(1, fewDisks ? 3 : 30);
  return afx::inst(-1, dt, p, dt == DiskTemplate::DTDrbd8 ? s : -1, mem, dsk);
}

struct RunCluster {
  Cluster c;
  AlgorithmOptions opts;
};

// Of `least` to `most` nodes.
RunCluster runCluster(int64_t least = 2, int64_t most = 12) {
  const int64_t n = *rc::gen::inRange<int64_t>(least, most + 1);
  const int64_t groups = *rc::gen::inRange<int64_t>(1, 3);
  std::vector<Node> ns = afx::nodes(n);
  for (Node& x : ns) {
    x.group = *rc::gen::inRange<int64_t>(0, groups);
    x.nMem += 4096 * *rc::gen::inRange<int64_t>(0, 15);
    if (*rc::gen::inRange(0, 6) == 0) x = setMigrationTags(x, {"a"});
    if (*rc::gen::inRange(0, 2) == 0) x = setRecvMigrationTags(x, {"a"});
  }
  // A node alone in a group of its own now and then.
  if (*rc::gen::inRange(0, 4) == 0) ns.back().group = groups;
  Cluster c = drawnCluster(ns, 4, [&](int64_t p, int64_t s) { return runInstance(p, s, true); });
  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  if (*rc::gen::inRange(0, 3) == 0) opts.algCapacityIgnoreGroups = {*rc::gen::inRange<int64_t>(0, groups + 1)};
  return {std::move(c), opts};
}

// A node drawn at random.
int64_t someNode(const Cluster& c) {
  const std::vector<int64_t> keys = c.first.keys();
  return keys[*rc::gen::inRange<size_t>(0, keys.size())];
}

// One new instance placed where the drawing says, on a single node or a pair of its group; none
// when it fits nowhere drawn.
std::optional<Cluster> placedOne(const AlgorithmOptions& place, const Cluster& c, int step, bool fewDisks = false) {
  return placement_runs::placedWith(place, c, step, [&](int64_t s) { return runInstance(-1, s, true, fewDisks); });
}

}  // namespace

namespace {

// The run's own placements: neither the N+1 test nor soft errors stop them.
AlgorithmOptions placing(AlgorithmOptions opts) {
  opts.algCapacity = false;
  opts.algIgnoreSoftErrors = true;
  return opts;
}

// A run's drawn cluster, the cluster it has reached, its placements' options and the tracker
// that follows it.
struct TrackedRun {
  RunCluster r = runCluster();
  Cluster c = r.c;
  AlgorithmOptions place = placing(r.opts);
  RedundancyTracker tracker{r.opts};
};

// Some node taken offline or back online, as a drained node reads.
void toggleOffline(Cluster& c) {
  const int64_t k = someNode(c);
  c.first = c.first.insert(k, setOffline(c.first.at(k), !c.first.at(k).offline));
}

// A run of batches of placements, one in `batchOdds` of 2 to 12, now and then a node taken offline
// or back online; every cluster asked by `ask`, and one in `backOdds` batches dropped, the cluster
// before it asked again.
template <class Ask>
void batchedRun(const AlgorithmOptions& place, Cluster& c, int steps, int batchOdds, int backOdds, Ask&& ask) {
  for (int step = 0; step < steps; ++step) {
    const Cluster start = c;
    const int batch = *rc::gen::inRange(0, batchOdds) == 0 ? *rc::gen::inRange(2, 13) : 1;
    for (int b = 0; b < batch; ++b)
      if (auto next = placedOne(place, c, step * 16 + b)) c = std::move(*next);
    if (*rc::gen::inRange(0, 10) == 0) toggleOffline(c);
    ask(c);
    if (*rc::gen::inRange(0, backOdds) == 0) {
      c = start;
      ask(c);
    }
  }
}

// The tracker answers as a fresh check; the answers seen are noted for the run's tags.
bool answersAsFresh(RedundancyTracker& tracker, const AlgorithmOptions& opts, const Cluster& c, bool& sawTrue,
                    bool& sawFalse) {
  const bool fresh = redundant(opts, c.first, c.second);
  (fresh ? sawTrue : sawFalse) = true;
  return tracker.redundant(c.first, c.second) == fresh;
}

}  // namespace

// After every placement or batch of a long run (some asked twice, some batches dropped), the
// tracker that followed the run answers as a fresh one.
RC_GTEST_PROP(TrackerRunTest, FollowingTrackerAnswersAsAFreshOne, ()) {
  TrackedRun run;
  auto& [r, c, place, tracker] = run;
  bool sawTrue = false, sawFalse = false;
  const int steps = *rc::gen::inRange(10, 80);
  for (int step = 0; step < steps; ++step) {
    const Cluster start = c;
    const int batch = *rc::gen::inRange(0, 4) == 0 ? *rc::gen::inRange(2, 5) : 1;
    for (int b = 0; b < batch; ++b)
      if (auto next = placedOne(place, c, step * 8 + b)) c = std::move(*next);
    // Offline now and then, as a drained node reads.
    if (*rc::gen::inRange(0, 10) == 0) toggleOffline(c);
    RC_ASSERT(answersAsFresh(tracker, r.opts, c, sawTrue, sawFalse));
    if (*rc::gen::inRange(0, 5) == 0) RC_ASSERT(answersAsFresh(tracker, r.opts, c, sawTrue, sawFalse));
    // A refused batch is dropped: the run goes on from where it started.
    if (*rc::gen::inRange(0, 6) == 0) {
      c = start;
      RC_ASSERT(tracker.redundant(c.first, c.second) == redundant(r.opts, c.first, c.second));
    }
  }
  RC_TAG(sawTrue, sawFalse);
}

namespace {

// A run of batches whose tracker, after each, answers as a fresh one.
void batchedRunAnswersAsFresh() {
  TrackedRun run;
  auto& [r, c, place, tracker] = run;
  bool sawTrue = false, sawFalse = false;
  batchedRun(place, c, *rc::gen::inRange(10, 60), 4, 6,
             [&](const Cluster& now) { RC_ASSERT(answersAsFresh(tracker, r.opts, now, sawTrue, sawFalse)); });
  RC_TAG(sawTrue, sawFalse);
}

}  // namespace

// With room for only a few sums, a run's questions drop them all again and again, often between
// two questions that read the same sums: the answers that rested on the sums dropped are asked
// again, and each sum taken afresh counts its group as it stands, so the tracker still answers as
// a fresh one.
RC_GTEST_PROP(TrackerRunTest, SumsDroppedPastTheirCapAnswerAsAFreshOne, ()) {
  const afx::HeldCap cap(capTrackerSums, *rc::gen::inRange<size_t>(1, 6));
  batchedRunAnswersAsFresh();
}

// Reads of room sums too wide to keep leave their answers unkept: with a narrow width of a few
// copies, most answers read some count past it and are asked again at every call, and the ones
// kept rest on all they read, so the tracker still answers as a fresh one.
RC_GTEST_PROP(TrackerRunTest, AnswersReadingPastTheKeptWidthAnswerAsAFreshOne, ()) {
  const afx::HeldCap widest(capTrackerReads, *rc::gen::inRange<size_t>(0, 4));
  batchedRunAnswersAsFresh();
}

namespace {

// The cluster with every node of k's group but k itself full: the scan refuses at the first node
// of that group with instances it reaches, and the nodes after it go unasked.
Cluster blockedAround(const Cluster& c, int64_t k) {
  Cluster out = c;
  c.first.forEach([&](int64_t m, const Node& n) {
    if (m == k || n.group != c.first.at(k).group) return;
    Node full = n;
    full.nMem += int64_t{1} << 30;
    out.first = out.first.insert(m, std::move(full));
  });
  return out;
}

}  // namespace

// Room sums left behind by a refusal, not asked for some clusters, catch up on every node stored
// since they last were, not only on those stored since the last question: the run's clusters are
// now and then preceded by one where a group is full around one node.
RC_GTEST_PROP(TrackerRunTest, SumsLeftBehindByARefusalCatchUp, ()) {
  TrackedRun run;
  auto& [r, c, place, tracker] = run;
  int behind = 0;
  const int steps = *rc::gen::inRange(20, 100);
  for (int step = 0; step < steps; ++step) {
    const int batch = *rc::gen::inRange(1, 3);
    for (int b = 0; b < batch; ++b)
      if (auto next = placedOne(place, c, step * 4 + b)) c = std::move(*next);
    if (*rc::gen::inRange(0, 3) == 0) {
      const Cluster blocked = blockedAround(c, someNode(c));
      const bool fresh = redundant(r.opts, blocked.first, blocked.second);
      behind += fresh ? 0 : 1;
      RC_ASSERT(tracker.redundant(blocked.first, blocked.second) == fresh);
    }
    RC_ASSERT(tracker.redundant(c.first, c.second) == redundant(r.opts, c.first, c.second));
  }
  RC_TAG(behind > 0);
}

namespace {

// Node 0 alone in group 1 (empty: it passes); nodes 1..3 in group 0, node 1 with two local
// instances that nodes 2 and 3 take. Instance 2 is not placed yet.
Cluster twoGroups() {
  std::vector<Node> ns = afx::nodes(4);
  ns[0].group = 1;
  std::vector<Instance> is{afx::inst(0, DiskTemplate::DTPlain, 1, -1, 8192),
                           afx::inst(1, DiskTemplate::DTPlain, 1, -1, 8192),
                           afx::inst(2, DiskTemplate::DTPlain, 0, -1, 4096)};
  ns[1] = addPriEx(true, addPriEx(true, ns[1], is[0]).value(), is[1]).value();
  return fx::containers(ns, is);
}

}  // namespace

// A refusal ends the scan, and the nodes after it were not asked: a later cluster where the
// refusing node passes asks them again. Node 1 passes first; then node 0 (asked first) refuses,
// having no target for its new instance, while node 1's targets fill up; then node 0 is empty
// again and node 1 must refuse. Node 1 is the same state throughout.
TEST(TrackerRunTest, NodesNotReachedBeforeARefusalAreAskedLater) {
  const AlgorithmOptions opts = defaultOptions;
  const Cluster roomy = twoGroups();
  Cluster refusing = roomy;
  refusing.first = refusing.first.insert(0, addPriEx(true, roomy.first.at(0), roomy.second.at(2)).value());
  for (int64_t t : {2, 3}) {
    Node n = roomy.first.at(t);
    n.nMem += 4096 * 14;
    refusing.first = refusing.first.insert(t, n);
  }
  Cluster full = refusing;
  full.first = full.first.insert(0, roomy.first.at(0));
  ASSERT_TRUE(redundant(opts, roomy.first, roomy.second));
  ASSERT_FALSE(redundant(opts, full.first, full.second));
  RedundancyTracker tracker(opts);
  EXPECT_TRUE(tracker.redundant(roomy.first, roomy.second));
  EXPECT_FALSE(tracker.redundant(refusing.first, refusing.second));
  EXPECT_FALSE(tracker.redundant(full.first, full.second));
  EXPECT_TRUE(tracker.redundant(roomy.first, roomy.second));
}

// A later run's answer rests on the targets' room reaching its need (its copies and those placed
// before it), not only its own size: node 0 evacuates a 16 GiB and then an 8 GiB instance while
// two targets have room; once node 2 is full, node 1 takes only one of them.
TEST(TrackerRunTest, ALaterRunAsksForTheRoomOfAllBeforeIt) {
  const AlgorithmOptions opts = defaultOptions;
  std::vector<Node> ns = afx::nodes(3);
  const std::vector<Instance> is{afx::inst(0, DiskTemplate::DTPlain, 0, -1, 16384),
                                 afx::inst(1, DiskTemplate::DTPlain, 0, -1, 8192)};
  ns[0] = addPriEx(true, addPriEx(true, ns[0], is[0]).value(), is[1]).value();
  ns[1].nMem += 45056;  // room for either, not for both
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& n : ns) nv.emplace_back(n.idx, n);
  const Cluster roomy{Container<Node>::fromList(nv), Container<Instance>::fromList({{0, is[0]}, {1, is[1]}})};
  Cluster full = roomy;
  Node filled = roomy.first.at(2);
  filled.nMem += 4096 * 15;
  full.first = full.first.insert(2, filled);
  ASSERT_TRUE(redundant(opts, roomy.first, roomy.second));
  ASSERT_FALSE(redundant(opts, full.first, full.second));
  RedundancyTracker tracker(opts);
  EXPECT_TRUE(tracker.redundant(roomy.first, roomy.second));
  EXPECT_FALSE(tracker.redundant(full.first, full.second));
  EXPECT_TRUE(tracker.redundant(roomy.first, roomy.second));
}

namespace {

// A random node's primary instance without a secondary, as (node, instance key, its record with
// that index); none where no node has one.
std::optional<std::tuple<int64_t, int64_t, Instance>> randomSingle(const Cluster& c) {
  // Records of placed instances carry neither their index nor their node: the lists tell.
  std::vector<std::pair<int64_t, int64_t>> singles;  // (node, instance)
  c.first.forEach([&](int64_t n, const Node& node) {
    for (int64_t i : node.pList)
      if (c.second.at(i).sNode < 0) singles.emplace_back(n, i);
  });
  if (singles.empty()) return std::nullopt;
  const auto [from, key] = singles[*rc::gen::inRange<size_t>(0, singles.size())];
  Instance inst = c.second.at(key);
  inst.idx = key;
  return std::tuple{from, key, std::move(inst)};
}

// A random node's primary instance without a secondary, moved to another node when that takes it:
// the source is its old state less one instance, the target its old one plus one.
std::optional<Cluster> movedOne(const Cluster& c) {
  auto single = randomSingle(c);
  if (!single) return std::nullopt;
  auto& [from, key, inst] = *single;
  inst.pNode = from;
  const int64_t to = someNode(c);
  if (to == from) return std::nullopt;
  Cluster out = c;
  out.first = out.first.insert(from, removePri(c.first.at(from), inst));
  inst.pNode = to;
  auto taken = addPriEx(true, out.first.at(to), inst);
  if (taken.isBad()) return std::nullopt;
  out.first = out.first.insert(to, std::move(taken).value());
  out.second = out.second.insert(key, inst);
  return out;
}

// A random node's instance without a secondary taken off it, its record left as it was.
std::optional<Cluster> droppedOne(const Cluster& c) {
  auto single = randomSingle(c);
  if (!single) return std::nullopt;
  const auto& [from, key, inst] = *single;
  Cluster out = c;
  out.first = out.first.insert(from, removePri(c.first.at(from), inst));
  return out;
}

// A new instance on a random node whose instances are all there, one of them stored anew under
// another name: the node is its old state plus one, yet not of the same records.
std::optional<Cluster> renamedAndAdded(const Cluster& c, int step) {
  const Node& n = c.first.at(someNode(c));
  if (n.pList.empty()) return std::nullopt;
  const std::vector<int64_t> held = n.pList.toVector();
  const int64_t key = held[*rc::gen::inRange<size_t>(0, held.size())];
  Instance renamed = c.second.at(key);
  renamed.name += "-renamed";
  Instance inst = runInstance(n.idx, -1, false, true);
  inst.idx = c.second.keys().back() + 1;
  inst.name = "added" + corvel::show(step);
  auto taken = addPriEx(true, n, inst);
  if (taken.isBad()) return std::nullopt;
  Cluster out = c;
  out.first = out.first.insert(n.idx, std::move(taken).value());
  out.second = out.second.insert(key, renamed).insert(inst.idx, inst);
  return out;
}

}  // namespace

// What the tracker keeps of each node state, taken from the state before it where that is the
// same plus one new instance, is what building it afresh gives: over long runs of placements of
// few sizes (local copies of equal memory and unequal disks, shared and mirrored ones on one
// node), moves, and nodes of one instance more whose others changed.
RC_GTEST_PROP(TrackerRunTest, NodeInfoTakenFromTheStateBeforeIsTheFreshOne, ()) {
  TrackedRun run;
  auto& [r, c, place, tracker] = run;
  const int steps = *rc::gen::inRange(20, 100);
  size_t derived = 0;
  for (int step = 0; step < steps; ++step) {
    // Now and then a node loses an instance and gains two before the tracker is asked again.
    const int acts = *rc::gen::inRange(0, 5) == 0 ? 3 : 1;
    for (int a = 0; a < acts; ++a) {
      const int what = *rc::gen::inRange(0, 10);
      std::optional<Cluster> next = what == 0   ? (acts > 1 ? droppedOne(c) : movedOne(c))
                                    : what == 1 ? renamedAndAdded(c, step * 4 + a)
                                                : placedOne(place, c, step * 4 + a, true);
      if (next) c = std::move(*next);
    }
    RC_ASSERT(tracker.redundant(c.first, c.second) == redundant(r.opts, c.first, c.second));
    RC_ASSERT(tracker.keepsFreshInfo(c.first, c.second, &derived));
  }
  RC_TAG(derived > 0);
}

namespace {

// One or two nodes with a copy's worth of free memory more or less (never below what they had
// when drawn): the groups' room sums go down and up again without any instance moving.
Cluster memoryShifted(const Cluster& c, const Cluster& drawn) {
  Cluster out = c;
  const int count = *rc::gen::inRange(1, 3);
  for (int k = 0; k < count; ++k) {
    const int64_t m = someNode(c);
    Node n = out.first.at(m);
    n.nMem = std::max(drawn.first.at(m).nMem, n.nMem + 4096 * *rc::gen::inRange<int64_t>(-2, 3));
    out.first = out.first.insert(m, std::move(n));
  }
  return out;
}

}  // namespace

// A tracker asks again only the nodes whose answers a step may have changed: over long runs in
// which the targets' free memory rises and falls by a copy's size or two, moving the room sums
// back and forth across what the kept answers compared them with, between placements, moves,
// instances taken off and nodes drained, it answers as a fresh one.
RC_GTEST_PROP(TrackerRunTest, AnswersFollowRoomsMovingBothWays, ()) {
  TrackedRun run;
  auto& [r, c, place, tracker] = run;
  bool sawTrue = false, sawFalse = false;
  const int steps = *rc::gen::inRange(40, 160);
  for (int step = 0; step < steps; ++step) {
    const int what = *rc::gen::inRange(0, 12);
    std::optional<Cluster> next = what < 5    ? memoryShifted(c, r.c)
                                  : what < 9  ? placedOne(place, c, step)
                                  : what == 9 ? movedOne(c)
                                  : what == 10 ? droppedOne(c)
                                               : std::nullopt;
    if (what == 11) toggleOffline(c);
    if (next) c = std::move(*next);
    RC_ASSERT(answersAsFresh(tracker, r.opts, c, sawTrue, sawFalse));
  }
  RC_TAG(sawTrue, sawFalse);
}

// A kept answer rests on the room left without the largest rooms too: node 0 fails over a 6 GiB
// instance and then two of 4 GiB. With three targets of room for one 4 GiB copy each, the larger
// one spoils at most one of them: sure. Then the targets' room is the same, 3 copies, but one
// target has it twice, and it alone takes the 6 GiB instance, losing both. That sure answer had
// nothing to spare: one target losing its room (a change of one copy) leaves the larger one a
// way to spoil one of the two left.
TEST(TrackerRunTest, AKeptAnswerRestsOnTheRoomLeftWithoutTheLargest) {
  const AlgorithmOptions opts = defaultOptions;
  std::vector<Node> ns = afx::nodes(4);
  const std::vector<Instance> is{afx::inst(0, DiskTemplate::DTRbd, 0, -1, 4096, 2048),
                                 afx::inst(1, DiskTemplate::DTRbd, 0, -1, 4096, 2048),
                                 afx::inst(2, DiskTemplate::DTRbd, 0, -1, 6144, 1024)};
  for (const Instance& i : is) ns[0] = addPriEx(true, ns[0], i).value();
  auto withFree = [&](Cluster c, std::initializer_list<int64_t> free) {
    int64_t t = 1;
    for (int64_t f : free) {
      Node n = ns[static_cast<size_t>(t)];
      n.nMem += 64512 - f;
      c.first = c.first.insert(t++, n);
    }
    return c;
  };
  // Node 0 the same state in both, so that its answer may be kept.
  const Cluster base{Container<Node>::fromList({{0, ns[0]}}),
                     Container<Instance>::fromList({{0, is[0]}, {1, is[1]}, {2, is[2]}})};
  const Cluster even = withFree(base, {7168, 7168, 7168}), uneven = withFree(even, {9216, 5120, 1024});
  const Cluster drained = withFree(even, {7168, 7168, 3072});
  ASSERT_TRUE(redundant(opts, even.first, even.second));
  ASSERT_FALSE(redundant(opts, uneven.first, uneven.second));
  ASSERT_FALSE(redundant(opts, drained.first, drained.second));
  RedundancyTracker tracker(opts);
  EXPECT_TRUE(tracker.redundant(even.first, even.second));
  EXPECT_FALSE(tracker.redundant(uneven.first, uneven.second));
  RedundancyTracker other(opts);
  EXPECT_TRUE(other.redundant(even.first, even.second));
  EXPECT_FALSE(other.redundant(drained.first, drained.second));
}

namespace {

// Node 0 with two local 8 GiB copies, nodes 1 and 2 with 12 GiB free (room for one copy each),
// node 3 with 4 GiB free (room for small instances only); all in one group.
Cluster heldTwice() {
  std::vector<Node> ns = afx::nodes(4);
  std::vector<std::pair<int64_t, Instance>> iv;
  for (int64_t i : {0, 1}) {
    iv.emplace_back(i, afx::inst(i, DiskTemplate::DTPlain, 0, -1, 8192));
    ns[0] = addPriEx(true, ns[0], iv.back().second).value();
  }
  for (size_t t : {1, 2}) ns[t].nMem += 64512 - 12288;
  ns[3].nMem += 64512 - 4096;
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& n : ns) nv.emplace_back(n.idx, n);
  return {Container<Node>::fromList(nv), Container<Instance>::fromList(iv)};
}

// The cluster with node 1's free memory down to 4 GiB: no room for an 8 GiB copy there.
Cluster drained(const Cluster& c) {
  Node n = c.first.at(1);
  n.nMem += 8192;
  return {c.first.insert(1, n), c.second};
}

// A small local instance of its own demand (disks of `dsk` MiB), as the k-th new record.
Instance small(int64_t k, int64_t p) { return afx::inst(100 + k, DiskTemplate::DTPlain, p, -1, 128, 1024 + k); }

}  // namespace

// Node 0's answer reads one room sum, which nothing moves while node 3 takes instance after
// instance, each of a demand of its own and so asking a sum of its own: past the most sums the
// tracker keeps, they are numbered afresh, and what node 0 read must be read again. Node 1 losing
// its room then fails node 0.
TEST(TrackerRunTest, AnswersStandOnlyOnSumsKeptUnderTheirNumbers) {
  const AlgorithmOptions opts = defaultOptions;
  Cluster c = heldTwice();
  RedundancyTracker tracker(opts);
  ASSERT_TRUE(redundant(opts, c.first, c.second));
  EXPECT_TRUE(tracker.redundant(c.first, c.second));
  const Node base = c.first.at(3);
  for (int64_t k = 0; k < 600; ++k) {
    const Instance inst = small(k, 3);
    c = {c.first.insert(3, addPriEx(true, base, inst).value()), c.second.insert(inst.idx, inst)};
    ASSERT_EQ(tracker.redundant(c.first, c.second), redundant(opts, c.first, c.second)) << k;
  }
  const Cluster after = drained(c);
  ASSERT_FALSE(redundant(opts, after.first, after.second));
  EXPECT_FALSE(tracker.redundant(after.first, after.second));
}

// The same run of demands on node 3 beside `others` empty nodes of a group of their own: the
// tracker keeps at least 512 room sums and up to two per node of the cluster, so on the four nodes
// alone the 600 demands' sums are dropped once, at the 512th, and numbered afresh, and beside 700
// more nodes they are all kept.
TEST(TrackerRunTest, RoomSumsKeptGrowWithTheCluster) {
  const AlgorithmOptions opts = defaultOptions;
  for (const auto& [others, dropped] : {std::pair<int64_t, size_t>{0, 1}, {700, 0}}) {
    Cluster c = heldTwice();
    for (int64_t i = 4; i < 4 + others; ++i) {
      Node n = fx::node(i);
      n.group = 1;
      c.first = c.first.insert(i, n);
    }
    RedundancyTracker tracker(opts);
    const Node base = c.first.at(3);
    for (int64_t k = 0; k < 600; ++k) {
      const Instance inst = small(k, 3);
      c = {c.first.insert(3, addPriEx(true, base, inst).value()), c.second.insert(inst.idx, inst)};
      ASSERT_EQ(tracker.redundant(c.first, c.second), redundant(opts, c.first, c.second)) << others << " " << k;
    }
    EXPECT_EQ(tracker.wholeCounts().sumsDropped, dropped) << others;
  }
}

// Node 0 of group 0 passes on the room of nodes 1 and 2, one copy each; node 3 of group 1 refuses
// (node 4 has no room for its copy). Node 1 drained: the tracker asks node 3 first, which refuses,
// and no more; then node 4 given room, node 3 passes, and node 0, whose sum moved in the call
// before, fails.
TEST(TrackerRunTest, SumsMovedInACallEndedByItsFirstQuestionCatchUp) {
  const AlgorithmOptions opts = defaultOptions;
  std::vector<Node> ns = afx::nodes(5);
  std::vector<std::pair<int64_t, Instance>> iv;
  for (const auto& [i, p] : {std::pair<int64_t, int64_t>{0, 0}, {1, 0}, {2, 3}}) {
    iv.emplace_back(i, afx::inst(i, DiskTemplate::DTPlain, p, -1, 8192));
    ns[static_cast<size_t>(p)] = addPriEx(true, ns[static_cast<size_t>(p)], iv.back().second).value();
  }
  for (size_t t : {1, 2}) ns[t].nMem += 64512 - 12288;
  ns[3].group = ns[4].group = 1;
  ns[4].nMem += 64512 - 4096;
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& n : ns) nv.emplace_back(n.idx, n);
  const Cluster refusing{Container<Node>::fromList(nv), Container<Instance>::fromList(iv)};
  const Cluster drained1 = drained(refusing);
  Cluster roomy4 = drained1;
  Node n4 = roomy4.first.at(4);
  n4.nMem -= 8192;
  roomy4.first = roomy4.first.insert(4, n4);
  Cluster passing = refusing;
  passing.first = passing.first.insert(4, n4);
  ASSERT_TRUE(redundant(opts, passing.first, passing.second));
  RedundancyTracker tracker(opts);
  for (const Cluster* c : std::initializer_list<const Cluster*>{&refusing, &drained1, &roomy4}) {
    ASSERT_FALSE(redundant(opts, c->first, c->second));
    EXPECT_FALSE(tracker.redundant(c->first, c->second));
  }
}

// The same when the room caches number their classes afresh between two questions, and the
// numbers node 0's sum was kept under now name small demands, which the drained node takes.
TEST(TrackerRunTest, AnswersStandOnlyOnSumsKeptUnderTheCachesNumbers) {
  const AlgorithmOptions opts = defaultOptions;
  const Cluster c = heldTwice();
  RedundancyTracker tracker(opts);
  ASSERT_TRUE(redundant(opts, c.first, c.second));
  EXPECT_TRUE(tracker.redundant(c.first, c.second));
  const Cluster after = drained(c);
  const std::shared_ptr<const Node> state = after.first.lookupPtr(1);
  RoomCache& cache = n1::roomCache();
  const uint64_t generation = cache.generation();
  int64_t k = 0;
  while (cache.generation() == generation) cache.classOf(small(k++, -1));
  // Numbers from 0 on (the last one asked took 0), each with the drained node's room kept: room
  // for more than two copies.
  for (int64_t i = 0; i < 64; ++i) {
    const Instance inst = small(k - 1 + i, -1);
    const size_t cls = cache.classOf(inst);
    ASSERT_EQ(cls, static_cast<size_t>(i));
    ASSERT_GT(cache.room(state, cls, inst, 8), 2);
  }
  ASSERT_FALSE(redundant(opts, after.first, after.second));
  EXPECT_FALSE(tracker.redundant(after.first, after.second));
}

// In a group too large to count its rooms on one thread, the answer still rests on the targets'
// whole room: the evacuee (the first node of group 0) holds two 8 GiB instances; every other node
// of its group is full but those listed, which have room for the copies given. Room at the first
// and the last target counts; a group before it with room to spare and a target whose policy
// refuses the instance do not. One tracker follows the cases as a run would, one asked afresh
// answers each.
TEST(TrackerRunTest, ALargeGroupsRoomIsCountedInFull) {
  constexpr int64_t others = 64, n = 4200, evacuee = others, firstTarget = others + 1, lastTarget = others + n - 1;
  const AlgorithmOptions opts = defaultOptions;
  const std::vector<Instance> is{afx::inst(0, DiskTemplate::DTPlain, evacuee, -1, 8192),
                                 afx::inst(1, DiskTemplate::DTPlain, evacuee, -1, 8192)};
  auto withRoom = [&](Node x, int64_t r) {
    while (roomFor(x, is[0], r + 1) > r) x.nMem += 1024;
    return x;
  };
  const Node full = withRoom(fx::node(1), 0);
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t k = 0; k < others; ++k) {
    Node x = fx::node(k);
    x.group = 1;
    nv.emplace_back(k, x);
  }
  Node held = fx::node(evacuee);
  for (const Instance& i : is) held = addPriEx(true, held, i).value();
  nv.emplace_back(evacuee, held);
  for (int64_t k = firstTarget; k <= lastTarget; ++k) {
    Node x = fx::node(k);
    x.nMem = full.nMem;
    nv.emplace_back(k, x);
  }
  const Cluster base{Container<Node>::fromList(nv), Container<Instance>::fromList({{0, is[0]}, {1, is[1]}})};
  IPolicy small = defIPolicy;
  small.iPolicyMinMaxISpecs.front().minMaxISpecsMaxSpec.iSpecMemorySize = 4096;
  const Node refusing = setPolicy(small, fx::node(firstTarget));
  ASSERT_EQ(roomFor(refusing, is[0], 2, false), 2);
  struct Case {
    std::vector<std::pair<int64_t, int64_t>> rooms;  // target, copies it takes
    bool refusingFirst;                               // the first target has room but refuses the policy
    bool redundant;
  };
  const int64_t middle = firstTarget + n / 2;
  const Case cases[] = {
      {{{firstTarget, 1}, {lastTarget, 1}}, false, true},
      {{{lastTarget, 1}}, false, false},
      {{{firstTarget, 1}}, false, false},
      {{{middle, 2}}, false, true},
      {{{middle, 1}, {middle + 1, 1}}, false, true},
      {{{lastTarget, 1}}, true, false},
      {{{firstTarget, 3}}, false, true},
      {{}, false, false},
  };
  RedundancyTracker tracker(opts);
  for (const Case& c : cases) {
    Cluster at = base;
    for (const auto& [t, r] : c.rooms) {
      const Node x = withRoom(fx::node(t), r);
      ASSERT_EQ(roomFor(x, is[0], r + 1), r);
      at.first = at.first.insert(t, x);
    }
    if (c.refusingFirst) at.first = at.first.insert(firstTarget, refusing);
    EXPECT_EQ(redundant(opts, at.first, at.second), c.redundant) << c.rooms.size() << c.refusingFirst;
    EXPECT_EQ(tracker.redundant(at.first, at.second), c.redundant) << c.rooms.size() << c.refusingFirst;
  }
}

namespace {

// Node 0 holding local instances 0 and 1, nodes 1 and 2 with room for them; record 9 on no node.
Cluster heldRecords() {
  std::vector<Node> ns = afx::nodes(3);
  std::vector<std::pair<int64_t, Instance>> iv;
  for (int64_t i : {0, 1}) {
    iv.emplace_back(i, afx::inst(i, DiskTemplate::DTPlain, 0, -1, 8192));
    ns[0] = addPriEx(true, ns[0], iv.back().second).value();
  }
  iv.emplace_back(9, afx::inst(9, DiskTemplate::DTPlain, -1, -1, 4096));
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& n : ns) nv.emplace_back(n.idx, n);
  return {Container<Node>::fromList(nv), Container<Instance>::fromList(iv)};
}

Instance renamed(const Cluster& c, int64_t i) {
  Instance r = c.second.at(i);
  r.name += "-renamed";
  return setIdx(r, i);
}

// Node 0 given instance `i` (a new record under i, renamed when asked), as a placement leaves it.
Cluster onNode0(const Cluster& c, int64_t i, bool rename = false) {
  Instance inst = afx::inst(i, DiskTemplate::DTPlain, 0, -1, 4096);
  if (rename) inst.name += "-renamed";
  return {c.first.insert(0, addPriEx(true, c.first.at(0), inst).value()), c.second.insert(i, inst)};
}

// The same records, each the very object, in a tree built afresh (laid out otherwise than by
// inserts); with `copied`, that record a copy equal to it.
Cluster rebuilt(const Cluster& c, int64_t copied = -1) {
  std::vector<std::pair<int64_t, std::shared_ptr<const Instance>>> v;
  c.second.forEachPtr([&](int64_t k, const std::shared_ptr<const Instance>& p) {
    v.emplace_back(k, k == copied ? std::make_shared<const Instance>(*p) : p);
  });
  return {c.first, Container<Instance>::fromPtrList(v)};
}

// Node 0 without its instance 1, as a move away leaves it.
Cluster withoutOne(const Cluster& c) {
  Instance i = setIdx(c.second.at(1), 1);
  i.pNode = 0;
  return {c.first.insert(0, removePri(c.first.at(0), i)), c.second};
}

Cluster withRecord(const Cluster& c, const Instance& rec) { return {c.first, c.second.insert(rec.idx, rec)}; }

}  // namespace

// A node state that is an earlier one plus one new instance takes over the earlier one's records
// while each stays the one stored under its index since; where one was stored anew, now or in a
// cluster asked on the way (a dropped batch's), the info is built afresh. Each cluster is asked in
// turn of one tracker, whose infos must be the fresh ones, taken over as often as given.
TEST(TrackerRunTest, InfosTakeOverRecordsOnlyWhileTheyStayTheSame) {
  const AlgorithmOptions opts = defaultOptions;
  const Cluster a = heldRecords(), b = onNode0(a, 2);
  struct Case {
    const char* name;
    std::vector<Cluster> asked;
    size_t derived;
  };
  const Case cases[] = {
      {"placements", {a, b, onNode0(b, 3)}, 2},
      {"placement into a tree laid out anew", {a, rebuilt(b)}, 1},
      {"placement into a tree laid out anew, a held record copied", {a, rebuilt(b, 1)}, 0},
      {"held record renamed", {a, onNode0(withRecord(a, renamed(a, 1)), 2)}, 0},
      {"one instance swapped for two", {a, onNode0(onNode0(withoutOne(a), 2), 3)}, 0},
      {"batch redone with another record", {a, b, onNode0(onNode0(a, 2, true), 3)}, 1},
      {"dropped batch that renamed another record",
       {a, onNode0(withRecord(a, renamed(a, 9)), 2), onNode0(onNode0(a, 2, true), 3)}, 1},
  };
  for (const Case& c : cases) {
    RedundancyTracker tracker(opts);
    size_t derived = 0;
    for (const Cluster& at : c.asked) {
      EXPECT_EQ(tracker.redundant(at.first, at.second), redundant(opts, at.first, at.second)) << c.name;
      EXPECT_TRUE(tracker.keepsFreshInfo(at.first, at.second, &derived)) << c.name;
    }
    EXPECT_EQ(derived, c.derived) << c.name;
  }
}

namespace {

// How many nodes the cluster stored anew since `before`; none when the two are not laid alike.
std::optional<size_t> nodesStoredSince(const Cluster& c, const Cluster& before) {
  size_t changed = 0;
  if (!c.first.forEachStoredSince(before.first, [&](int64_t, const Node&, const Node&) { ++changed; }))
    return std::nullopt;
  return changed;
}

}  // namespace

// A node whose room sums leave its evacuation open is simulated where a checker would be built
// afresh for it, the first such node of a call; the checker is made for the second one of the
// call, or for the first where the checker before it differs in one to eight nodes, and kept while
// the calls ask about its own cluster. Batches of up to a dozen placements make calls that changed
// more nodes than a checker takes over; a dropped batch asks again about the cluster before it.
// Every answer is that of a tracker asked afresh.
RC_GTEST_PROP(TrackerRunTest, OpenNodesAreSimulatedUntilACheckerPays, ()) {
  TrackedRun run;
  auto& [r, c, place, tracker] = run;
  std::optional<Cluster> checkerCluster;  // the cluster of the tracker's last checker
  bool sawSimulated = false, sawCarried = false, sawOwn = false, sawSecond = false;
  auto ask = [&](const Cluster& x) {
    const RedundancyTracker::WholeCounts before = tracker.wholeCounts();
    RC_ASSERT(tracker.redundant(x.first, x.second) == redundant(r.opts, x.first, x.second));
    const RedundancyTracker::WholeCounts now = tracker.wholeCounts();
    const size_t whole = now.whole - before.whole, simulated = now.simulated - before.simulated,
                 made = now.checkers - before.checkers;
    if (whole == 0) {
      RC_ASSERT(simulated == 0u);
      RC_ASSERT(made == 0u);
      return;
    }
    const bool own = checkerCluster && x.first.sameCells(checkerCluster->first) &&
                     x.second.sameCells(checkerCluster->second);
    const std::optional<size_t> changed =
        checkerCluster ? nodesStoredSince(x, *checkerCluster) : std::optional<size_t>();
    const bool carried = !own && changed && *changed > 0 && *changed <= 8;
    if (own || carried) {
      RC_ASSERT(simulated == 0u);
      RC_ASSERT(made == (own ? 0u : 1u));
      sawCarried = sawCarried || carried;
      sawOwn = sawOwn || own;
    } else {
      RC_ASSERT(simulated == 1u);
      RC_ASSERT(made == (whole > 1 ? 1u : 0u));
      sawSimulated = true;
      sawSecond = sawSecond || whole > 1;
    }
    if (made > 0) checkerCluster = x;
  };
  batchedRun(place, c, *rc::gen::inRange(10, 60), 3, 4, ask);
  RC_TAG(sawSimulated, sawCarried, sawOwn, sawSecond);
}

namespace {

// Nodes 0 and 1 each list a shared record naming the other as its primary, as a placement that
// replaced a record leaves them: no room sum settles them, every question that reaches them
// evacuates them whole. The other nodes are empty and roomy.
Cluster listingForeignRecords(int64_t nodes) {
  std::vector<Node> ns = afx::nodes(nodes);
  std::vector<Instance> is{afx::inst(0, DiskTemplate::DTRbd, 0, -1, 4096), afx::inst(1, DiskTemplate::DTRbd, 1, -1, 4096)};
  Cluster c = fx::place(ns, is);
  for (int64_t k : {0, 1}) {
    Instance rec = c.second.at(k);
    rec.pNode = 1 - k;
    c.second = c.second.insert(k, rec);
  }
  return c;
}

// `count` of the empty nodes each given a new local instance.
Cluster withPlacements(const Cluster& c, int64_t count) {
  Cluster out = c;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t node = 2 + k, idx = static_cast<int64_t>(out.second.size());
    const Instance inst = afx::inst(idx, DiskTemplate::DTPlain, node, -1, 4096);
    out.first = out.first.insert(node, addPriEx(true, out.first.at(node), inst).value());
    out.second = out.second.insert(idx, inst);
  }
  return out;
}

}  // namespace

// The first node of a call left open by its room sums is settled by a checker taken over from the
// last one where the two clusters differ in one to maxChangesForOneAsk nodes, and simulated where
// they differ in more; the second such node of the call pays for a checker either way. The first
// call simulates node 0 and makes a checker for node 1; the second changes that many other nodes.
TEST(TrackerRunTest, ACheckerIsTakenOverUpToItsBoundOfChangedNodes) {
  constexpr int64_t bound = static_cast<int64_t>(RedundancyTracker::maxChangesForOneAsk);
  static_assert(RedundancyTracker::maxChangesForOneAsk <= GlobalN1Checker::maxCarriedChanges);
  const AlgorithmOptions opts = defaultOptions;
  const Cluster first = listingForeignRecords(bound + 4);
  struct Case {
    int64_t changed;
    bool carried;
  };
  for (const Case cs : {Case{1, true}, Case{bound, true}, Case{bound + 1, false}}) {
    SCOPED_TRACE(corvel::show(cs.changed) + " nodes changed");
    RedundancyTracker tracker(opts);
    ASSERT_EQ(tracker.redundant(first.first, first.second), literalRedundant(opts, first));
    const RedundancyTracker::WholeCounts before = tracker.wholeCounts();
    ASSERT_EQ(before.whole, 2u);
    ASSERT_EQ(before.simulated, 1u);
    ASSERT_EQ(before.checkers, 1u);
    const Cluster second = withPlacements(first, cs.changed);
    EXPECT_EQ(tracker.redundant(second.first, second.second), literalRedundant(opts, second));
    const RedundancyTracker::WholeCounts now = tracker.wholeCounts();
    EXPECT_EQ(now.whole - before.whole, 2u);
    EXPECT_EQ(now.simulated - before.simulated, cs.carried ? 0u : 1u);
    EXPECT_EQ(now.checkers - before.checkers, 1u);
  }
}

using placement_runs::AskThreads;

// A tracker whose checker's whole evacuations are asked ahead of their turn and shared among
// threads answers every call as one that asks them in turn, and as the literal check. Clusters of
// up to two dozen nodes, with batches that change many nodes, so that a call meets many nodes
// whose sums leave them open; each thread's checker is taken over from call to call as the
// tracker's is, and both trackers and the threads' checkers are asked about clusters a dropped
// batch goes back to.
RC_GTEST_PROP(TrackerRunTest, WholeEvacuationsAskedAheadAnswerAsInTurn, ()) {
  RunCluster r = runCluster(8, 24);
  Cluster c = r.c;
  const AlgorithmOptions place = placing(r.opts);
  RedundancyTracker inTurn(r.opts), ahead(r.opts);
  const unsigned threads = *rc::gen::element(2u, 3u, 4u);
  bool sawTrue = false, sawFalse = false;
  auto ask = [&](const Cluster& x) {
    bool one = false, many = false;
    {
      AskThreads set(1);
      one = inTurn.redundant(x.first, x.second);
    }
    {
      AskThreads set(threads);
      many = ahead.redundant(x.first, x.second);
    }
    const bool literal = literalRedundant(r.opts, x);
    RC_ASSERT(one == literal);
    RC_ASSERT(many == literal);
    // The same nodes left open by their sums, in the same calls: both scans asked alike, each
    // stopping at the same first refuser and keeping and watching the same answers.
    const RedundancyTracker::WholeCounts a = inTurn.wholeCounts(), b = ahead.wholeCounts();
    RC_ASSERT(a.whole == b.whole);
    RC_ASSERT(a.simulated == b.simulated);
    RC_ASSERT(a.checkers == b.checkers);
    (literal ? sawTrue : sawFalse) = true;
  };
  batchedRun(place, c, *rc::gen::inRange(10, 40), 2, 5, ask);
  RC_TAG(sawTrue, sawFalse, ahead.wholeCounts().ahead > 0);
}
