// The N+1 checker each of whose clusters takes over from the checker of the one before, along long
// runs of placements, against a checker built afresh for every cluster and against the literal
// check: random small clusters of mirrored, shared and local primaries in a few groups (some node
// alone in its group), with offline nodes, algAcceptExisting and groups left out. The placements
// fill the nodes with instances of few sizes, so that targets stop taking what other nodes'
// evacuations count on while those nodes keep their state.
#include <rapidcheck/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "AllocFixtures.hpp"
#include "DrawnCluster.hpp"
#include "LiteralN1.hpp"
#include "PlacementRuns.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/N1/Internal.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace carried_checker {

const DiskTemplate templates[] = {DiskTemplate::DTPlain, DiskTemplate::DTPlain, DiskTemplate::DTFile,
                                  DiskTemplate::DTDrbd8, DiskTemplate::DTDrbd8, DiskTemplate::DTRbd};
const int64_t sizes[] = {8192, 16384, 16384, 24576};

Instance drawInstance(int64_t p, int64_t s) {
  DiskTemplate dt = templates[*rc::gen::inRange<size_t>(0, std::size(templates))];
  if (dt == DiskTemplate::DTDrbd8 && s < 0) dt = DiskTemplate::DTPlain;
  return afx::inst(-1, dt, p, s, sizes[*rc::gen::inRange<size_t>(0, std::size(sizes))]);
}

// Between `nodesFrom` (3 unless given) and `nodesBelow` - 1 nodes in fewer than `groupsBelow`
// groups, each with up to `extraBelow` - 1 steps of 8 GiB more memory in use.
std::vector<Node> drawNodes(int64_t nodesBelow, int64_t groupsBelow, int64_t extraBelow, int64_t nodesFrom = 3) {
  const int64_t n = *rc::gen::inRange<int64_t>(nodesFrom, nodesBelow);
  const int64_t groups = *rc::gen::inRange<int64_t>(1, groupsBelow);
  std::vector<Node> ns = afx::nodes(n);
  for (Node& x : ns) {
    x.group = *rc::gen::inRange<int64_t>(0, groups);
    x.nMem += 8192 * *rc::gen::inRange<int64_t>(0, extraBelow);
  }
  return ns;
}

Cluster drawCluster() {
  std::vector<Node> ns = drawNodes(8, 4, 5);
  return drawnCluster(ns, 4, drawInstance);
}

// Node 0 lists record 2 twice, or record 2 names node 1 while node 0 still lists it, as a
// placement replacing a record leaves the nodes that listed it.
void listRecordOddly(Cluster& c, bool twice) {
  if (twice) {
    Node n = c.first.at(0);
    n.pList = n.pList.cons(2);
    c.first = c.first.insert(0, n);
  } else {
    Instance rec = c.second.at(2);
    rec.pNode = 1;
    c.second = c.second.insert(2, rec);
  }
}

}  // namespace carried_checker

using placement_runs::candidatesFor;
using carried_checker::drawCluster;
using carried_checker::listRecordOddly;
using carried_checker::drawInstance;
using carried_checker::drawNodes;

RC_GTEST_PROP(CarriedCheckerTest, ACheckerCarriedAlongARunAnswersAsAFreshOneAndTheLiteralCheck, ()) {
  Cluster c = drawCluster();
  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  if (*rc::gen::inRange(0, 3) == 0) opts.algCapacityIgnoreGroups = {*rc::gen::inRange<int64_t>(0, 3)};
  AlgorithmOptions place = opts;
  place.algCapacity = false;
  // Placements into the nodes' N+1 reserves too, so that secondaries lose room for their failovers.
  AlgorithmOptions forced = place;
  forced.algIgnoreSoftErrors = true;

  std::optional<GlobalN1Checker> carried;
  int accepted = 0, refused = 0;
  const int steps = *rc::gen::inRange(6, 16);
  for (int step = 0; step < steps; ++step) {
    // Never built afresh after the first: what a checker carries over, the next one carries on.
    placement_runs::nextChecker(carried, opts, c);
    const GlobalN1Checker fresh(opts, c.first, c.second);
    Instance inst = drawInstance(-1, -1);
    inst = setIdx(inst, static_cast<int64_t>(c.second.size()));  // where the placement files it
    inst.name = "new" + corvel::show(step);
    const std::vector<AllocCandidate> cands = candidatesFor(*rc::gen::inRange(0, 3) == 0 ? forced : place, c, inst);
    std::vector<size_t> acceptable;
    for (size_t k = 0; k < cands.size(); ++k) {
      const AllocCandidate& cand = cands[k];
      const bool literal = literalRedundant(opts, after(c, cand));
      RC_ASSERT(fresh.accepts(cand) == literal);
      RC_ASSERT(carried->accepts(cand) == literal);
      std::vector<int64_t> changed;
      for (const Node& used : cand.candNodes) changed.push_back(used.idx);
      const bool sure = carried->surelyRefuses(changed.data(), changed.size());
      RC_ASSERT(sure == fresh.surelyRefuses(changed.data(), changed.size()));
      if (sure) RC_ASSERT(!literal);
      if (literal) acceptable.push_back(k);
      ++(literal ? accepted : refused);
    }
    // Its own cluster's nodes, after the candidates as before any.
    RC_ASSERT(evacuatesAsLiteral(*carried, c));
    if (cands.empty()) break;
    c = after(c, cands[placement_runs::pickedPlacement(cands.size(), acceptable, 4)]);
  }
  RC_TAG(accepted > 0, refused > 0);
}

// The same along batches of placements made without the check, as a capacity run's batches are:
// each checker takes over from the one before across up to a few dozen changed nodes, on clusters
// of 10 to 23 nodes, so that most batches change more nodes than a single placement does
// and many change most of a group. Its own cluster's nodes and the candidates of the next
// instance are judged as a fresh checker and the literal check judge them.
RC_GTEST_PROP(CarriedCheckerTest, ACheckerCarriedOverBatchesOfPlacementsAnswersAsAFreshOneAndTheLiteralCheck, ()) {
  std::vector<Node> ns = drawNodes(24, 3, 3, 10);
  Cluster c = drawnCluster(ns, 4, drawInstance);
  const AlgorithmOptions opts = defaultOptions;
  AlgorithmOptions place = opts;
  place.algCapacity = false;
  std::optional<GlobalN1Checker> carried;
  int accepted = 0, refused = 0, wide = 0;
  const int steps = *rc::gen::inRange(3, 7);
  for (int step = 0; step < steps; ++step) {
    placement_runs::nextChecker(carried, opts, c);
    // What it took over is what a fresh build finds: its proofs and its scorers.
    size_t proofs = 0, scorers = 0;
    RC_ASSERT(carried->keepsFreshProofs(&proofs));
    RC_ASSERT(evacuatesAsLiteral(*carried, c));
    RC_ASSERT(carried->keepsFreshScorers(&scorers));
    const GlobalN1Checker fresh(opts, c.first, c.second);
    Instance inst = drawInstance(-1, -1);
    inst = setIdx(inst, static_cast<int64_t>(c.second.size()));
    inst.name = "probe" + corvel::show(step);
    const std::vector<AllocCandidate> cands = candidatesFor(place, c, inst);
    // A few of them: the literal check of each costs a simulation per node.
    for (size_t k = 0; k < cands.size() && k < 4; ++k) {
      const AllocCandidate& cand = cands[*rc::gen::inRange<size_t>(0, cands.size())];
      const bool literal = literalRedundant(opts, after(c, cand));
      RC_ASSERT(fresh.accepts(cand) == literal);
      RC_ASSERT(carried->accepts(cand) == literal);
      RC_ASSERT(carried->provesAsFreshAfter(cand));
      ++(literal ? accepted : refused);
    }
    // The batch: placements one after another, each where the instance fits.
    const Container<Node> before = c.first;
    const int batch = *rc::gen::inRange(1, 30);
    for (int j = 0; j < batch; ++j) {
      Instance next = drawInstance(-1, -1);
      next = setIdx(next, static_cast<int64_t>(c.second.size()));
      next.name = "new" + corvel::show(step) + "-" + corvel::show(j);
      const std::vector<AllocCandidate> fits = candidatesFor(place, c, next);
      if (fits.empty()) break;
      c = after(c, fits[*rc::gen::inRange<size_t>(0, fits.size())]);
    }
    size_t changed = 0;
    c.first.forEachStoredSince(before, [&](int64_t, const Node&, const Node&) { ++changed; });
    wide += changed > RedundancyTracker::maxChangesForOneAsk ? 1 : 0;
  }
  placement_runs::nextChecker(carried, opts, c);
  RC_ASSERT(evacuatesAsLiteral(*carried, c));
  RC_TAG(accepted > 0, refused > 0, wide > 0);
}

// A run of group changes, as tryChangeGroup makes them: each cluster is the one before with one
// instance moved to another group by nodeEvacInstance (its record stored anew under its index, up
// to four nodes changed), its checker taking over from the one before. Now and then a record that
// the move leaves alone, listed by nodes that keep their states, is stored anew too, naming another
// primary node: what the tables of those nodes read of it must then be read again.
RC_GTEST_PROP(CarriedCheckerTest, ACheckerCarriedAlongGroupChangesAnswersAsAFreshOneAndTheLiteralCheck, ()) {
  // Two nodes at least in each group, so that a mirrored instance can move to any.
  const int64_t groups = *rc::gen::inRange<int64_t>(2, 4);
  std::vector<Node> ns = afx::nodes(2 * groups + *rc::gen::inRange<int64_t>(0, 4));
  for (size_t k = 0; k < ns.size(); ++k) {
    const int64_t g = static_cast<int64_t>(k);
    ns[k].group = g < 2 * groups ? g % groups : *rc::gen::inRange<int64_t>(0, groups);
    ns[k].nMem += 8192 * *rc::gen::inRange<int64_t>(0, 5);
  }
  Cluster c = drawnCluster(ns, 4, drawInstance);
  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  AlgorithmOptions place = opts;
  place.algCapacity = false;
  const std::vector<int64_t> keys = c.first.keys();
  std::vector<int64_t> strays;  // records naming another primary node: never moved
  std::optional<GlobalN1Checker> carried;
  int accepted = 0, refused = 0, moved = 0, stored = 0;
  const int steps = *rc::gen::inRange(6, 14);
  for (int step = 0; step < steps; ++step) {
    placement_runs::nextChecker(carried, opts, c);
    const GlobalN1Checker fresh(opts, c.first, c.second);
    Instance inst = drawInstance(-1, -1);
    inst = setIdx(inst, static_cast<int64_t>(c.second.size()));
    inst.name = "new" + corvel::show(step);
    for (const AllocCandidate& cand : candidatesFor(place, c, inst)) {
      const bool literal = literalRedundant(opts, after(c, cand));
      RC_ASSERT(fresh.accepts(cand) == literal);
      RC_ASSERT(carried->accepts(cand) == literal);
      ++(literal ? accepted : refused);
    }
    RC_ASSERT(evacuatesAsLiteral(*carried, c));
    // The next cluster: one instance to a group of the others, on the nodes there (a few drawn
    // until one moves).
    std::vector<int64_t> movable;  // local instances keep their group
    c.second.forEach([&](int64_t k, const Instance& i) {
      const bool local = i.diskTemplate == DiskTemplate::DTPlain || i.diskTemplate == DiskTemplate::DTFile;
      if (!local && std::find(strays.begin(), strays.end(), k) == strays.end()) movable.push_back(k);
    });
    if (movable.empty()) break;
    int64_t x = -1;
    for (int tries = 0; tries < 6 && x < 0; ++tries) {
      const int64_t y = *rc::gen::elementOf(movable);
      const Instance& moving = c.second.at(y);
      const int64_t from = c.first.at(moving.pNode).group;
      const int64_t to = (from + *rc::gen::inRange<int64_t>(1, groups)) % groups;
      std::vector<int64_t> avail;
      c.first.forEach([&](int64_t k, const Node& n) {
        if (n.group == to) avail.push_back(k);
      });
      auto r = nodeEvacInstance(defaultOptions, c.first, c.second, corvel::EvacMode::ChangeAll, moving, to, avail);
      if (r.isBad()) continue;
      c = {std::get<0>(r.value()), std::get<1>(r.value())};
      x = y;
    }
    if (x < 0) continue;
    ++moved;
    if (*rc::gen::inRange(0, 3) == 0) {
      const int64_t y = *rc::gen::elementOf(c.second.keys());
      Instance rec = c.second.at(y);
      if (y == x || rec.pNode < 0) continue;
      rec.pNode = *rc::gen::elementOf(keys);
      c.second = c.second.insert(y, rec);
      strays.push_back(y);
      ++stored;
    }
  }
  RC_TAG(accepted > 0, refused > 0, moved >= 3, stored > 0);
}

// The same over nodes of local instances only, few sizes, filled up to their N+1 edge: runs of equal
// copies, groups whose room for a run is just its need or a copy or two more, and candidates
// that take one or several copies' room from one node or (mirrored) from two, the secondary's
// node keeping its primaries.
RC_GTEST_PROP(CarriedCheckerTest, CrowdedLocalNodesAlongARunAnswerAsTheLiteralCheck, ()) {
  const DiskTemplate locals[] = {DiskTemplate::DTPlain, DiskTemplate::DTPlain, DiskTemplate::DTFile,
                                 DiskTemplate::DTBlock};
  // Large disks now and then, so that a mirrored instance's secondary takes room from a node too.
  auto localOf = [&](int64_t p, int64_t mem) {
    return afx::inst(-1, locals[*rc::gen::inRange<size_t>(0, std::size(locals))], p, -1, mem,
                     *rc::gen::element<int64_t>(10240, 10240, 204800));
  };
  std::vector<Node> ns = drawNodes(9, 3, 6);
  Cluster c = drawnCluster(ns, 6, [&](int64_t p, int64_t) { return localOf(p, *rc::gen::element<int64_t>(8192, 8192, 16384)); });
  AlgorithmOptions place = defaultOptions;
  place.algCapacity = false;
  AlgorithmOptions forced = place;
  forced.algIgnoreSoftErrors = true;

  std::optional<GlobalN1Checker> carried, lastFresh;
  std::optional<Cluster> earlier;
  int accepted = 0, refused = 0;
  const int steps = *rc::gen::inRange(8, 20);
  for (int step = 0; step < steps; ++step) {
    // Now and then taking over from the last cluster's fresh checker, whose sums and nodes' needs
    // were all made there: back on the cluster before it, they are moved the other way.
    if (carried) {
      GlobalN1Checker& from = lastFresh && *rc::gen::inRange(0, 3) == 0 ? *lastFresh : *carried;
      carried.emplace(defaultOptions, c.first, c.second, GlobalN1Checker(std::move(from)));
    } else {
      carried.emplace(defaultOptions, c.first, c.second);
    }
    const GlobalN1Checker& fresh = lastFresh.emplace(defaultOptions, c.first, c.second);
    // Two instances asked of the same checkers, as the tiers of a capacity run ask them: the
    // candidates of the second change the same nodes into other states.
    std::vector<AllocCandidate> cands;
    std::vector<size_t> acceptable;
    for (int64_t mem : {int64_t{8192}, *rc::gen::element<int64_t>(16384, 24576)}) {
      Instance inst =
          *rc::gen::inRange(0, 5) == 0 ? afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, mem, 204800) : localOf(-1, mem);
      inst = setIdx(inst, static_cast<int64_t>(c.second.size()));
      inst.name = "new" + corvel::show(step);
      for (const AllocCandidate& cand : candidatesFor(*rc::gen::inRange(0, 2) == 0 ? forced : place, c, inst)) {
        const bool literal = literalRedundant(defaultOptions, after(c, cand));
        RC_ASSERT(fresh.accepts(cand) == literal);
        RC_ASSERT(carried->accepts(cand) == literal);
        if (literal) acceptable.push_back(cands.size());
        ++(literal ? accepted : refused);
        cands.push_back(cand);
      }
    }
    // Now and then back to the cluster before the last placement, so that the checker taking
    // over meets nodes with more room than its own had.
    if (earlier && *rc::gen::inRange(0, 4) == 0) {
      c = *std::exchange(earlier, std::nullopt);
      continue;
    }
    if (cands.empty()) continue;
    const size_t pick = placement_runs::pickedPlacement(cands.size(), acceptable, 4);
    earlier = c;
    c = after(c, cands[pick]);
  }
  RC_TAG(accepted > 0, refused > 0);
}

// allocList hands each request's checker on to the next one: its answers for a run of requests
// are those of tryMGAlloc asked of each cluster in turn.
TEST(CarriedCheckerTest, AllocListAnswersAsRequestsAskedOneByOne) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const auto c = afx::random(seed, 8, 2, 3);
    std::vector<AllocRequest> requests;
    for (int64_t k = 0; k < 14; ++k) {
      const DiskTemplate dt = k % 3 == 2 ? DiskTemplate::DTDrbd8 : DiskTemplate::DTPlain;
      Instance i = afx::inst(static_cast<int64_t>(c.instances.size()) + k, dt, -1, -1, 4096 + 2048 * (k % 4));
      requests.emplace_back(i, AllocDetails{dt == DiskTemplate::DTDrbd8 ? 2 : 1, std::nullopt});
    }
    const auto all = allocList(defaultOptions, c.groups, c.nodes, c.instances, requests, {});
    Container<Node> nl = c.nodes;
    Container<Instance> il = c.instances;
    std::vector<std::pair<Instance, AllocSolution>> one;
    bool failed = false;
    for (const auto& [inst, details] : requests) {
      auto r = tryMGAlloc(defaultOptions, c.groups, nl, il, inst, details.adNodeCount);
      if (r.isBad()) {
        ASSERT_TRUE(all.isBad()) << "seed " << seed;
        EXPECT_EQ(all.error(), r.error()) << "seed " << seed;
        failed = true;
        break;
      }
      const AllocSolution sol = std::move(r).value();
      Container<Node> nl2 = extractNl(nl, il, sol.asSolution);
      il = updateIl(il, sol.asSolution);
      nl = std::move(nl2);
      one.emplace(one.begin(), inst, sol);
    }
    if (failed) continue;
    ASSERT_TRUE(all.isOk()) << "seed " << seed;
    const auto& made = std::get<2>(all.value());
    ASSERT_EQ(made.size(), one.size());
    for (size_t k = 0; k < made.size(); ++k) EXPECT_EQ(afx::diff(made[k].second, one[k].second), "") << "seed " << seed;
    EXPECT_TRUE(std::get<0>(all.value()) == nl);
  }
}

namespace carried_checker {

// A node whose evacuation was settled in one cluster, and a placement that leaves it as it was
// but changes what its evacuation reads: the next cluster's checker, taking over, must ask again.
struct Scenario {
  const char* what;
  std::vector<int64_t> freeMem;  // per node; nodes 0 and 1 (and 4 with five) in group 0, 2 and 3 in group 1
  std::vector<Instance> instances;
  int64_t filled;      // the node the placement between the two clusters fills (forced, into its reserve)
  int64_t lastTarget;  // the single node the candidate asked of the second cluster fills
  int64_t biggerMem = 0;  // when set, instance 0's record is replaced by one of this size too
};

// Placement options that force an instance into a node's reserve.
AlgorithmOptions forcedOptions() {
  AlgorithmOptions forced = defaultOptions;
  forced.algCapacity = false;
  forced.algIgnoreSoftErrors = true;
  return forced;
}

// A new plain instance of `mem` filed on `target` as the placement files it, forced into its reserve.
AllocCandidate forcedFill(const Cluster& c, int64_t target, int64_t mem) {
  const Instance i = afx::inst(static_cast<int64_t>(c.second.size()), DiskTemplate::DTPlain, -1, -1, mem);
  return allocateOnSingle(forcedOptions(), c.first, i, target).value();
}

// Nodes with these free memories, in the groups `groupOf` gives by position, holding `instances`.
template <class GroupOf>
Cluster clusterOf(const std::vector<int64_t>& freeMem, GroupOf groupOf, const std::vector<Instance>& instances) {
  std::vector<Node> ns = afx::nodes(static_cast<int64_t>(freeMem.size()));
  for (size_t k = 0; k < ns.size(); ++k) {
    ns[k].nMem += 64512 - freeMem[k];
    ns[k].group = groupOf(k);
  }
  const auto [nl, il] = fx::place(ns, instances);
  return {nl, il};
}

}  // namespace carried_checker

TEST(CarriedCheckerTest, ACarriedCheckerAsksAgainWhatAPlacementChanged) {
  using carried_checker::Scenario;
  const Scenario scenarios[] = {
      // Node 0's shared instance had node 1 as its only target: the base answer from the first
      // cluster must not survive node 1's filling.
      {"group changed", {64512, 20000, 64512, 64512}, {fx::shared(0, 0, 16384)}, 1, 3},
      // Node 0's shared instance had two targets, one to spare; node 1 no longer takes it, so the
      // candidate filling node 4 leaves none.
      {"target lost", {64512, 20000, 64512, 64512, 20000}, {fx::shared(0, 0, 16384)}, 1, 4},
      // Node 0's mirrored instance fails over to node 1, whose room goes.
      {"failover read", {64512, 30000, 64512, 64512}, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 24576)}, 1, 3},
      // The same node states, but node 0's mirrored instance is now too big for node 1.
      {"record replaced", {64512, 40000, 64512, 64512}, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 24576)}, 2, 3,
       44000},
      // The same for a local instance: its node's room sums no longer stand for its record.
      {"local record replaced", {64512, 40000, 64512, 64512}, {afx::inst(0, DiskTemplate::DTPlain, 0, -1, 16384)}, 2,
       3, 44000},
  };
  const AlgorithmOptions forced = carried_checker::forcedOptions();
  AlgorithmOptions place = forced;
  place.algIgnoreSoftErrors = false;
  for (const Scenario& sc : scenarios) {
    const Cluster first =
        carried_checker::clusterOf(sc.freeMem, [](size_t k) { return k == 2 || k == 3 ? 1 : 0; }, sc.instances);
    const auto& [nl, il] = first;
    const GlobalN1Checker before(defaultOptions, first.first, first.second);
    // A candidate in the other group: node 0 answers from the first cluster.
    Instance small = afx::inst(static_cast<int64_t>(il.size()), DiskTemplate::DTPlain, -1, -1, 1024);
    const AllocCandidate elsewhere = allocateOnSingle(place, nl, small, 2).value();
    ASSERT_TRUE(literalRedundant(defaultOptions, after(first, elsewhere))) << sc.what;
    ASSERT_TRUE(before.accepts(elsewhere)) << sc.what;

    const Instance filler = afx::inst(static_cast<int64_t>(il.size()), DiskTemplate::DTPlain, -1, -1, 8192);
    Cluster second = after(first, allocateOnSingle(forced, nl, filler, sc.filled).value());
    if (sc.biggerMem > 0) {
      Instance bigger = il.at(0);
      bigger.mem = sc.biggerMem;
      second.second = second.second.insert(0, bigger);
    }
    ASSERT_EQ(second.first.lookupPtr(0), first.first.lookupPtr(0)) << sc.what;
    const GlobalN1Checker carried(defaultOptions, second.first, second.second, before);
    const GlobalN1Checker fresh(defaultOptions, second.first, second.second);
    const Instance next = setIdx(filler, static_cast<int64_t>(second.second.size()));
    const AllocCandidate last = allocateOnSingle(place, second.first, next, sc.lastTarget).value();
    EXPECT_FALSE(literalRedundant(defaultOptions, after(second, last))) << sc.what;
    EXPECT_FALSE(fresh.accepts(last)) << sc.what;
    EXPECT_FALSE(carried.accepts(last)) << sc.what;
  }
}

// Nodes 0 and 3 hold equal shared instances, each with two targets in its own group, one to spare.
// Between the clusters node 1 takes a small instance (node 0 keeps both targets) and node 4 is
// filled (node 3 keeps one): the checker taking over must find node 3's spare target gone whatever
// it found for node 0, so that filling node 5 as well is refused.
TEST(CarriedCheckerTest, ACarriedProofLosesTheTargetsOfItsOwnGroupOnly) {
  // Group 0: nodes 0, 1, 2; group 1: nodes 3, 4, 5.
  const Cluster first = carried_checker::clusterOf({64512, 64512, 64512, 64512, 20000, 20000},
                                                   [](size_t k) { return k < 3 ? 0 : 1; },
                                                   {fx::shared(0, 0, 16384), fx::shared(1, 3, 16384)});
  const GlobalN1Checker before(defaultOptions, first.first, first.second);
  const auto fill = carried_checker::forcedFill;
  // Asked once, so that the first checker holds both nodes' proofs.
  const AllocCandidate probe = fill(first, 2, 1024);
  ASSERT_TRUE(literalRedundant(defaultOptions, after(first, probe)));
  ASSERT_TRUE(before.accepts(probe));

  const Cluster mid = after(first, fill(first, 1, 1024));
  const Cluster second = after(mid, fill(mid, 4, 8192));
  const GlobalN1Checker carried(defaultOptions, second.first, second.second, before);
  const GlobalN1Checker fresh(defaultOptions, second.first, second.second);
  const AllocCandidate last = fill(second, 5, 8192);
  ASSERT_FALSE(literalRedundant(defaultOptions, after(second, last)));
  EXPECT_FALSE(fresh.accepts(last));
  EXPECT_FALSE(carried.accepts(last));
  // Node 0 keeps its spare target: filling node 2 is fine.
  const AllocCandidate other = fill(second, 2, 1024);
  ASSERT_TRUE(literalRedundant(defaultOptions, after(second, other)));
  EXPECT_TRUE(carried.accepts(other));
}

// Node 0, larger than nodes 1 and 2, holds a shared and a local instance whose classes have
// one number in the two room caches; nodes 1 and 2 are targets of both, one to spare. Between the
// clusters node 1 is filled with disk (it still takes the shared one, whose disks are not the
// node's, and no longer the local one) or with memory (the other way round). The carried proof
// must lose node 1 for that class alone whatever it found for the other, so that filling node 2
// alike as well is refused.
TEST(CarriedCheckerTest, ACarriedProofMovesItsSharedAndLocalClassesApart) {
  struct Case {
    const char* what;
    int64_t mem, dsk;  // of the instance that fills node 1, and then node 2
  };
  const Case cases[] = {{"disk", 1024, 32000}, {"memory", 20000, 10240}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    // Node 0 large; nodes 1 and 2 of 32 GiB memory and 40000 MiB disk, so that the fillers stay
    // within the instance policy.
    std::vector<Node> ns;
    for (int64_t k = 0; k < 3; ++k) {
      const std::string name = "node" + corvel::show(k);
      ns.push_back(setAlias(setIdx(k == 0 ? create(name, 131072.0, 1024, 130048, 2097152.0, 2097152, 16.0, 0, false,
                                                   12, 12, 0, false)
                                          : create(name, 32768.0, 1024, 31744, 40000.0, 40000, 16.0, 0, false, 12,
                                                   12, 0, false),
                                   k),
                            name));
      ns.back().failN1 = false;
    }
    for (Node& n : ns) n.group = 0;
    const auto [nl, il] =
        fx::place(ns, {fx::shared(0, 0, 16411), afx::inst(1, DiskTemplate::DTPlain, 0, -1, 4099)});
    const Cluster first{nl, il};
    // Class numbers are the caches' own: fresh classes past the higher next number of the two
    // bring them level, so that the two records' classes come next in both.
    RoomCache& local = n1::roomCache();
    RoomCache& shared = n1::sharedRoomCache();
    int64_t made = 0;
    auto filler = [&] { return afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 777001 + made++); };
    size_t l = local.classOf(filler()), s = shared.classOf(filler());
    while (l < s) l = local.classOf(filler());
    while (s < l) s = shared.classOf(filler());
    ASSERT_EQ(shared.classOf(first.second.at(0)), s + 1);
    ASSERT_EQ(local.classOf(first.second.at(1)), l + 1);
    auto fill = [](const Cluster& c, int64_t target, int64_t mem, int64_t dsk) {
      const Instance i = afx::inst(static_cast<int64_t>(c.second.size()), DiskTemplate::DTPlain, -1, -1, mem, dsk);
      return allocateOnSingle(carried_checker::forcedOptions(), c.first, i, target).value();
    };
    const GlobalN1Checker before(defaultOptions, first.first, first.second);
    // Asked once, so that the first checker holds node 0's proof.
    const AllocCandidate probe = fill(first, 2, 1024, 10240);
    ASSERT_TRUE(literalRedundant(defaultOptions, after(first, probe)));
    ASSERT_TRUE(before.accepts(probe));

    const Cluster second = after(first, fill(first, 1, cs.mem, cs.dsk));
    ASSERT_TRUE(literalRedundant(defaultOptions, second));
    const GlobalN1Checker carried(defaultOptions, second.first, second.second, before);
    size_t carriedProofs = 0;
    EXPECT_TRUE(carried.keepsFreshProofs(&carriedProofs));
    const GlobalN1Checker fresh(defaultOptions, second.first, second.second);
    const AllocCandidate last = fill(second, 2, cs.mem, cs.dsk);
    ASSERT_FALSE(literalRedundant(defaultOptions, after(second, last)));
    EXPECT_FALSE(fresh.accepts(last));
    EXPECT_FALSE(carried.accepts(last));
    const AllocCandidate other = fill(second, 2, 1024, 10240);
    ASSERT_TRUE(literalRedundant(defaultOptions, after(second, other)));
    EXPECT_TRUE(carried.accepts(other));
    // The classes the checkers asked are the ones brought level.
    EXPECT_EQ(shared.classOf(second.second.at(0)), s + 1);
    EXPECT_EQ(local.classOf(second.second.at(1)), l + 1);
  }
}

// Taking over from a checker leaves it as it was: asked again after a later cluster's checker took
// its tables, it still finds that node 1 holds node 0's mirrored instance.
TEST(CarriedCheckerTest, ACheckerTakenOverFromAnswersAsBefore) {
  const Cluster first = carried_checker::clusterOf({64512, 30000, 64512, 64512}, [](size_t k) { return k < 2 ? 0 : 1; },
                                                   {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 24576)});
  const GlobalN1Checker before(defaultOptions, first.first, first.second);
  const auto fill = carried_checker::forcedFill;
  const AllocCandidate elsewhere = fill(first, 2, 1024);
  ASSERT_TRUE(literalRedundant(defaultOptions, after(first, elsewhere)));
  ASSERT_TRUE(before.accepts(elsewhere));
  // Node 0 changes: the next checker files node 0 under node 1's dependents anew.
  const Cluster second = after(first, fill(first, 0, 1024));
  const GlobalN1Checker carried(defaultOptions, second.first, second.second, before);
  const AllocCandidate last = fill(first, 1, 8192);
  ASSERT_FALSE(literalRedundant(defaultOptions, after(first, last)));
  EXPECT_FALSE(before.accepts(last));
}

// Node 0's shared instance has six targets in its group. Each cluster of the run has one more of
// them filled, its checker taking over from the one before: the targets lost add up over the
// carried checkers, so that the candidate filling the last one is refused, and none before it.
TEST(CarriedCheckerTest, TargetsLostAlongARunAddUpInACarriedProof) {
  Cluster c = carried_checker::clusterOf({64512, 20000, 20000, 20000, 20000, 20000, 20000}, [](size_t) { return 0; },
                                         {fx::shared(0, 0, 16384)});
  const auto fill = carried_checker::forcedFill;
  std::optional<GlobalN1Checker> carried;
  carried.emplace(defaultOptions, c.first, c.second);
  for (int64_t filled = 0; filled <= 5; ++filled) {
    const AllocCandidate next = fill(c, filled + 1, 8192);
    const bool literal = literalRedundant(defaultOptions, after(c, next));
    ASSERT_EQ(literal, filled < 5) << "filled " << filled;
    EXPECT_EQ(GlobalN1Checker(defaultOptions, c.first, c.second).accepts(next), literal) << "filled " << filled;
    EXPECT_EQ(carried->accepts(next), literal) << "filled " << filled;
    c = after(c, next);
    carried.emplace(defaultOptions, c.first, c.second, GlobalN1Checker(std::move(*carried)));
  }
}

// Node 0's three local instances need three copies' room of nodes 1 and 2, which have two: it
// cannot be evacuated. A mirrored instance with its secondary on node 0 takes node 0's own room
// for them from two copies to one (a disk's worth) while its primaries stay: a checker taken over
// from that cluster's, back on the cluster without it, must count node 0's own room anew. The
// candidates fill node 3, which has node 4 to go to.
TEST(CarriedCheckerTest, ANodeChangedWithItsPrimariesCountsItsOwnRoomAnew) {
  std::vector<Instance> locals;
  for (int64_t k = 0; k < 3; ++k) locals.push_back(afx::inst(k, DiskTemplate::DTPlain, 0, -1, 8192, 204800));
  const Cluster first = carried_checker::clusterOf({64512, 10000, 10000, 64512, 64512},
                                                   [](size_t k) { return k < 3 ? 0 : 1; }, locals);
  const Instance mirrored = afx::inst(3, DiskTemplate::DTDrbd8, -1, -1, 1024, 204800);
  const AllocCandidate pair = allocateOnPair(carried_checker::forcedOptions(), compClusterStatistics(first.first),
                                             first.first, mirrored, 1, 0)
                                  .value();
  const Cluster second = after(first, pair);
  const auto fill = carried_checker::forcedFill;
  const GlobalN1Checker later(defaultOptions, second.first, second.second);
  (void)later.accepts(fill(second, 3, 1024));  // node 0's evacuation asked of that cluster
  const GlobalN1Checker back(defaultOptions, first.first, first.second, later);
  const AllocCandidate elsewhere = fill(first, 3, 1024);
  ASSERT_FALSE(literalRedundant(defaultOptions, after(first, elsewhere)));
  EXPECT_FALSE(GlobalN1Checker(defaultOptions, first.first, first.second).accepts(elsewhere));
  EXPECT_FALSE(back.accepts(elsewhere));
}

// Node 8's two local instances have nodes 9 and 10 of its group as targets, one copy each and
// none to spare; a candidate filling node 9 makes the first checker count that room (and is
// refused). Between the clusters eight nodes of the other group, ahead of them all, take an
// instance each and node 10 is filled: the checker taking over must move the group's room by every
// changed node of it, however many other nodes changed before, so that node 8 no longer evacuates.
TEST(CarriedCheckerTest, ACarriedGroupRoomCountsEveryChangedNodeOfTheGroup) {
  std::vector<int64_t> freeMem(12, 64512);
  freeMem[9] = freeMem[10] = 12288;
  freeMem[11] = 4096;
  const Cluster first = carried_checker::clusterOf(freeMem, [](size_t k) { return k < 8 ? 1 : 0; },
                                                   {afx::inst(0, DiskTemplate::DTPlain, 8, -1, 8192),
                                                    afx::inst(1, DiskTemplate::DTPlain, 8, -1, 8192)});
  const auto fill = carried_checker::forcedFill;
  const GlobalN1Checker before(defaultOptions, first.first, first.second);
  ASSERT_TRUE(evacuatesAsLiteral(before, first));
  const AllocCandidate probe = fill(first, 9, 8192);
  ASSERT_FALSE(literalRedundant(defaultOptions, after(first, probe)));
  ASSERT_FALSE(before.accepts(probe));

  Cluster second = first;
  for (int64_t k = 0; k < 8; ++k) second = after(second, fill(second, k, 1024));
  second = after(second, fill(second, 10, 8192));
  ASSERT_FALSE(literalEvacuates(second, second.first.at(8)));
  const GlobalN1Checker carried(defaultOptions, second.first, second.second, before);
  EXPECT_FALSE(carried.evacuates(8));
  EXPECT_TRUE(evacuatesAsLiteral(carried, second));
  EXPECT_TRUE(evacuatesAsLiteral(GlobalN1Checker(defaultOptions, second.first, second.second), second));
}

// Node 8 lists a mirrored record that names node 9 as its primary and node 10 as its secondary,
// as a placement replacing a record leaves it: its failover reads node 9. A candidate of the
// other group has the first checker settle node 8. Between the clusters eight nodes of the other
// group, ahead of them all, take an instance each and node 9 takes migration tags that node 10
// does not receive, so that the failover fails: the checker taking over must not keep node 8's
// answer, however many other nodes changed before node 9.
TEST(CarriedCheckerTest, ACarriedAnswerOfARecordNamingAnotherPrimaryReadsThatNodeAnew) {
  Cluster first = carried_checker::clusterOf(std::vector<int64_t>(11, 64512), [](size_t k) { return k < 8 ? 1 : 0; },
                                             {afx::inst(0, DiskTemplate::DTDrbd8, 8, 10, 8192)});
  Instance named = first.second.at(0);
  named.pNode = 9;
  first.second = first.second.insert(0, named);
  const auto fill = carried_checker::forcedFill;
  const GlobalN1Checker before(defaultOptions, first.first, first.second);
  const AllocCandidate probe = fill(first, 0, 1024);
  ASSERT_TRUE(literalRedundant(defaultOptions, after(first, probe)));
  ASSERT_TRUE(before.accepts(probe));

  Cluster second = first;
  for (int64_t k = 0; k < 8; ++k) second = after(second, fill(second, k, 1024));
  second.first = second.first.insert(9, setMigrationTags(second.first.at(9), {"a"}));
  const GlobalN1Checker carried(defaultOptions, second.first, second.second, before);
  const AllocCandidate last = fill(second, 0, 1024);
  ASSERT_FALSE(literalRedundant(defaultOptions, after(second, last)));
  EXPECT_FALSE(GlobalN1Checker(defaultOptions, second.first, second.second).accepts(last));
  EXPECT_FALSE(carried.accepts(last));
  EXPECT_TRUE(evacuatesAsLiteral(carried, second));
}

// A node whose list holds a shared record that is not plainly its own: one listed twice (as a
// placement replacing a record on its own node leaves it) or one naming another primary node.
// Counted as two copies leaving node 0, which has no migration tags, the record would find room
// on nodes 1 and 2; the simulation moves it to node 1, the emptier, and then from there, where
// node 1's tags keep it. The checker of that very cluster, and the tracker, answer as the literal
// evacuation.
TEST(CarriedCheckerTest, ANodeListingARecordNotPlainlyItsOwnEvacuatesAsTheLiteralCheck) {
  struct Case {
    const char* name;
    bool twice;   // node 0 lists record 2 twice; else record 2 names node 1 as its primary
    int64_t mem;  // record 2's memory
  };
  const Case cases[] = {{"listed twice", true, 8192}, {"listed twice, small", true, 4096},
                        {"naming another node", false, 8192}, {"naming another node, large", false, 16384}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    std::vector<Node> ns = afx::nodes(3);
    const int64_t unalloc[] = {64512, 20480, 12288};
    for (size_t k = 0; k < ns.size(); ++k) ns[k].nMem = 65536 - unalloc[k];
    ns[1] = setMigrationTags(ns[1], {"a"});
    Cluster c = fx::place(ns, {afx::inst(0, DiskTemplate::DTPlain, 2, -1, 1024),
                               afx::inst(2, DiskTemplate::DTRbd, 0, -1, cs.mem)});
    listRecordOddly(c, cs.twice);
    const GlobalN1Checker checker(defaultOptions, c.first, c.second);
    EXPECT_EQ(checker.evacuates(0), literalEvacuates(c, c.first.at(0)));
    EXPECT_EQ(RedundancyTracker(defaultOptions).redundant(c.first, c.second), literalRedundant(defaultOptions, c));
  }
}

// Such a node beside candidates: every placement of a few local and shared instances on each
// node, stored under index 3, which no node lists, so that node 0 lists no record a candidate
// replaces and keeps its list as it is. Counted as the proofs and the room sums count a shared
// record, leaving node 0 and under node 0's tags, record 2 would leave it twice (or once, where
// it is node 1's): they accept where its move from node 1 finds no target, and refuse where that
// move leaves room on node 1. A checker of the cluster, and one carried from the cluster before
// the record changed, answer each candidate as the literal check.
TEST(CarriedCheckerTest, CandidatesBesideANodeListingARecordNotPlainlyItsOwnAreJudgedAsTheLiteralCheck) {
  struct Case {
    const char* name;
    bool twice;            // node 0 lists record 2 twice; else record 2 names node 1 as its primary
    bool tagged;           // node 1 has migration tags that no other node receives
    int64_t mem;           // record 2's memory
    int64_t free1, free2;  // unallocated memory of nodes 1 and 2
  };
  const Case cases[] = {{"listed twice, tagged target", true, true, 12288, 20480, 20480},
                        {"listed twice, small", true, false, 4096, 8192, 8192},
                        {"naming another node", false, false, 4096, 8192, 8192},
                        {"naming a tagged node", false, true, 8192, 20480, 20480}};
  bool sawTrue = false, sawFalse = false;
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    std::vector<Node> ns = afx::nodes(3);
    const int64_t unalloc[] = {64512, cs.free1, cs.free2};
    for (size_t k = 0; k < ns.size(); ++k) ns[k].nMem = 65536 - unalloc[k];
    if (cs.tagged) ns[1] = setMigrationTags(ns[1], {"a"});
    const Cluster before = fx::place(ns, {afx::inst(0, DiskTemplate::DTPlain, 2, -1, 1024),
                                          afx::inst(1, DiskTemplate::DTPlain, 1, -1, 1024),
                                          afx::inst(2, DiskTemplate::DTRbd, 0, -1, cs.mem)});
    Cluster c = before;
    listRecordOddly(c, cs.twice);
    const GlobalN1Checker fresh(defaultOptions, c.first, c.second);
    const GlobalN1Checker carried(defaultOptions, c.first, c.second,
                                  GlobalN1Checker(defaultOptions, before.first, before.second));
    for (DiskTemplate dt : {DiskTemplate::DTPlain, DiskTemplate::DTRbd})
      for (int64_t mem : {1024, 4096, 8192})
        for (int64_t t = 0; t < 3; ++t) {
          SCOPED_TRACE(corvel::show(mem) + (dt == DiskTemplate::DTRbd ? " shared on node " : " local on node ") +
                       corvel::show(t));
          auto cand = allocateOnSingle(afx::noCapacity(), c.first, afx::inst(3, dt, -1, -1, mem), t);
          if (cand.isBad()) continue;
          const bool literal = literalRedundant(defaultOptions, after(c, cand.value()));
          (literal ? sawTrue : sawFalse) = true;
          EXPECT_EQ(fresh.accepts(cand.value()), literal);
          EXPECT_EQ(carried.accepts(cand.value()), literal);
        }
  }
  EXPECT_TRUE(sawTrue);
  EXPECT_TRUE(sawFalse);
}

// Runs of placements of which now and then one is stored under the index of a record a node
// lists, as a placement is where the instance list has a gap at its size, and the others under
// fresh indices: the nodes that listed the replaced record list the new instance as another
// node's primary or, on its own node, twice, and hold no record a later candidate replaces. Every
// candidate judged by a fresh checker and by one carried along the run as the literal check
// judges it.
RC_GTEST_PROP(CarriedCheckerTest, RunsWithReplacedRecordsAnswerAsTheLiteralCheck, ()) {
  // No mirrored ones: most nodes are then judged by the proofs and the room sums, which such a
  // record would mislead.
  const DiskTemplate templates[] = {DiskTemplate::DTRbd, DiskTemplate::DTRbd, DiskTemplate::DTDiskless,
                                    DiskTemplate::DTPlain, DiskTemplate::DTFile};
  const placement_runs::Draw draw{templates, 7, 3, 2};
  Cluster c = placement_runs::drawCluster(draw);
  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  AlgorithmOptions place = opts;
  place.algCapacity = false;
  place.algIgnoreSoftErrors = *rc::gen::arbitrary<bool>();
  std::optional<GlobalN1Checker> carried;
  bool sawTrue = false, sawFalse = false;
  int replaced = 0;
  const int steps = *rc::gen::inRange(4, 14);
  for (int step = 0; step < steps; ++step) {
    placement_runs::nextChecker(carried, opts, c);
    const GlobalN1Checker fresh(opts, c.first, c.second);
    Instance inst = setIdx(placement_runs::drawInstance(draw, -1, -1), static_cast<int64_t>(c.second.size()));
    inst.name = "new" + corvel::show(step);
    const std::vector<AllocCandidate> cands = placement_runs::judgedCandidates(
        opts, place, c, inst, fresh, &*carried, sawTrue, sawFalse, [](const AllocCandidate&) {});
    // Most steps then place a shared instance stored under a listed record's index, on the
    // record's node (which then lists it twice) or on one drawn.
    const std::vector<int64_t> keys = c.second.keys();
    if (!keys.empty() && *rc::gen::inRange(0, 4) != 0) {
      const int64_t k = keys[*rc::gen::inRange<size_t>(0, keys.size())];
      const std::vector<int64_t> nodes = c.first.keys();
      const int64_t on =
          *rc::gen::arbitrary<bool>() ? c.second.at(k).pNode : nodes[*rc::gen::inRange<size_t>(0, nodes.size())];
      const int64_t mem = *rc::gen::element<int64_t>(4096, 8192, 8192, 16384);
      Instance rec = setIdx(afx::inst(-1, DiskTemplate::DTRbd, -1, -1, mem), k);
      rec.name = "again" + corvel::show(step);
      auto cand = allocateOnSingle(place, c.first, rec, on);
      if (cand.isOk()) {
        const AllocCandidate& placed = cand.value();
        c = {extractNodes(placed.candNodeList, placed.candNodes, k), c.second.insert(k, placed.candInstance)};
        ++replaced;
        continue;
      }
    }
    if (cands.empty()) break;
    c = after(c, cands[*rc::gen::inRange<size_t>(0, cands.size())]);
  }
  RC_TAG(sawTrue, sawFalse, replaced > 0);
}
