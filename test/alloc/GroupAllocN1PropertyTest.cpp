// The N+1 test of a placement into a named group against the literal one. tryGroupAlloc judges the
// group's instances alone, whose indices have gaps where other groups' instances sit, so the index a
// placed instance is stored under (the list's number of entries) is often an existing instance's:
// that record is replaced, and the node listing it evacuates the new one in its place. Clusters of
// several groups, every node different, mirrored, shared and local instances on one node.
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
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
#include "Corvel/Mirdex/Cluster/Utils.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;
using corvel::Result;
using corvel::EvacMode;

namespace group_alloc_n1 {

// Every template, the mirrored one twice as often: each class sits next to the others.
const DiskTemplate groupTemplates[] = {DiskTemplate::DTDrbd8,      DiskTemplate::DTDrbd8,  DiskTemplate::DTPlain,
                                       DiskTemplate::DTFile,       DiskTemplate::DTBlock,  DiskTemplate::DTRbd,
                                       DiskTemplate::DTDiskless,   DiskTemplate::DTExt,    DiskTemplate::DTGluster,
                                       DiskTemplate::DTSharedFile};
const int64_t groupSizes[] = {2048, 4096, 8192, 8192, 12288, 16384};

// A mirrored one only where the node has a peer in its group (`s`).
Instance drawnInstance(int64_t p, int64_t s) {
  DiskTemplate dt = groupTemplates[*rc::gen::inRange<size_t>(0, std::size(groupTemplates))];
  if (dt == DiskTemplate::DTDrbd8 && p >= 0 && s < 0) dt = DiskTemplate::DTPlain;
  return afx::inst(-1, dt, p, dt == DiskTemplate::DTDrbd8 ? s : -1,
                   groupSizes[*rc::gen::inRange<size_t>(0, std::size(groupSizes))],
                   1024 * *rc::gen::inRange<int64_t>(1, 40));
}

struct World {
  Container<Group> groups;
  Cluster c;
  AlgorithmOptions opts;
};

// Nodes dealt to groups at random, so a group's instances (numbered node by node) leave gaps for
// the others'; free memory, migration tags and policies differ from node to node.
World drawnWorld() {
  const int64_t groups = *rc::gen::inRange<int64_t>(2, 4);
  const int64_t n = *rc::gen::inRange<int64_t>(2 * groups, 11);
  std::vector<Node> ns = afx::nodes(n);
  for (int64_t k = 0; k < n; ++k) {
    Node& x = ns[static_cast<size_t>(k)];
    // Every group has two nodes at least.
    x.group = k < 2 * groups ? k % groups : *rc::gen::inRange<int64_t>(0, groups);
    x.nMem += 4096 * *rc::gen::inRange<int64_t>(0, 14) + 512 * *rc::gen::inRange<int64_t>(0, 4);
    if (*rc::gen::inRange(0, 5) == 0) x = setMigrationTags(x, {"a"});
    if (*rc::gen::inRange(0, 2) == 0) x = setRecvMigrationTags(x, {"a"});
    if (*rc::gen::inRange(0, 4) == 0) {
      IPolicy pol = *x.iPolicy;
      pol.iPolicyMinMaxISpecs.at(0).minMaxISpecsMaxSpec.iSpecMemorySize = 12288;
      x = setPolicy(pol, x);
    }
  }
  World w;
  std::vector<std::pair<int64_t, Group>> gs;
  for (int64_t g = 0; g < groups; ++g) gs.emplace_back(g, afx::group(g, "group" + corvel::show(g)));
  w.groups = Container<Group>::fromList(gs);
  // About a third of the nodes hold mirrored instances only, as where that template prevails.
  std::vector<bool> mirroredOnly(ns.size());
  for (size_t k = 0; k < ns.size(); ++k) mirroredOnly[k] = *rc::gen::inRange(0, 3) == 0;
  w.c = drawnCluster(ns, 7, [&](int64_t p, int64_t s) {
    Instance i = drawnInstance(p, s);
    if (mirroredOnly[static_cast<size_t>(p)] && s >= 0) {
      i.diskTemplate = DiskTemplate::DTDrbd8;
      i.sNode = s;
    }
    return i;
  });
  w.opts = defaultOptions;
  w.opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  if (*rc::gen::inRange(0, 4) == 0) w.opts.algCapacityIgnoreGroups = {*rc::gen::inRange<int64_t>(0, groups)};
  return w;
}

// The group's part of the cluster, as tryGroupAlloc takes it.
Cluster groupPart(const Cluster& c, int64_t g) {
  Container<Node> nodes = c.first.filter([&](const Node& n) { return n.group == g; });
  Container<Instance> insts = c.second.filter([&](const Instance& i) { return nodes.member(i.pNode); });
  return {std::move(nodes), std::move(insts)};
}

// Whether a candidate's instance replaces a record of the group's list.
bool replaces(const Cluster& part) { return part.second.member(static_cast<int64_t>(part.second.size())); }

// tryGroupAlloc with every candidate the N+1 test meets checked by simulation.
Result<AllocSolution> literalGroupAlloc(const World& w, const Cluster& c, int64_t g, const Instance& inst,
                                        int64_t count) {
  const Group& group = w.groups.at(g);
  const Cluster part = groupPart(c, g);
  auto targets = genAllocNodes(w.opts, w.groups, part.first, count, false);
  if (targets.isBad()) return Result<AllocSolution>::bad(targets.error());
  auto sol = tryAllocLiteral(w.opts, part.first, part.second, inst, targets.value());
  if (sol.isBad()) return sol;
  AllocSolution s = std::move(sol).value();
  if (s.asSolution) {
    Container<Node> whole = c.first;
    for (const Node& n : s.asSolution->candNodes) whole = whole.insertPtr(n.idx, s.asSolution->candNodeList.lookupPtr(n.idx));
    s.asSolution->candNodeList = std::move(whole);
  }
  s.asLog = solutionDescription(std::make_pair(group, Result<AllocSolution>::ok(s)));
  return Result<AllocSolution>::ok(std::move(s));
}

Instance requestInstance(int64_t step) {
  Instance inst = drawnInstance(-1, -1);
  inst.name = "new" + corvel::show(step);
  return inst;
}

// The cluster with two instances' indices swapped so that a placement into group g replaces a
// random one of the group's records, a mirrored one half of the time: which one decides which node
// the fault reaches, and a mirrored one's failover may be what its node's evacuation hangs on. As it
// is where the group holds none or no index is free for the swap.
Cluster swappedForGroup(const Cluster& c, int64_t g) {
  const Cluster part = groupPart(c, g);
  if (part.second.empty()) return c;
  std::vector<int64_t> keys = part.second.keys();
  if (*rc::gen::arbitrary<bool>()) {
    std::vector<int64_t> mirrored;
    for (int64_t k : keys)
      if (part.second.at(k).diskTemplate == DiskTemplate::DTDrbd8) mirrored.push_back(k);
    if (!mirrored.empty()) keys = std::move(mirrored);
  }
  const int64_t a = keys[*rc::gen::inRange<size_t>(0, keys.size())];
  const int64_t b = static_cast<int64_t>(part.second.size());
  // Indices stay those of the cluster: b is another group's or the next free one.
  if (!c.second.member(b) || part.second.member(b)) return c;
  return renumbered(c, [&](int64_t i) { return i == a ? b : i == b ? a : i; });
}

int64_t nodeCount(const Instance& inst) { return inst.diskTemplate == DiskTemplate::DTDrbd8 ? 2 : 1; }

}  // namespace group_alloc_n1

using namespace group_alloc_n1;

struct Seen {
  bool replaced = false, accepted = false, refused = false;
};

// Every placement of `inst` into group g judged by the checker of the group's part, fresh and (with
// `previous`) carried over, as allocGlobalN1 judges it, and allocGlobalN1 as the literal check (the
// step by step one where `stepByStep`); the candidates.
std::vector<AllocCandidate> judgedAsTheLiteralCheck(const World& w, const Cluster& c, int64_t g, const Instance& inst,
                                                    bool stepByStep, const GlobalN1Checker* previous, Seen& seen,
                                                    std::optional<GlobalN1Checker>* kept = nullptr) {
  const Cluster part = groupPart(c, g);
  seen.replaced = seen.replaced || replaces(part);
  GlobalN1Checker fresh(w.opts, part.first, part.second);
  std::optional<GlobalN1Checker> carried;
  if (previous) carried.emplace(w.opts, part.first, part.second, *previous);
  // The part is one group: every pair of its nodes is one of the group, without the N+1 test.
  std::vector<AllocCandidate> cands = placement_runs::candidatesFor(afx::noCapacity(), part, inst);
  for (const AllocCandidate& cand : cands) {
    const bool literal = allocGlobalN1(w.opts, part.first, part.second, cand);
    (literal ? seen.accepted : seen.refused) = true;
    if (stepByStep) RC_ASSERT(literalRedundant(w.opts, after(part, cand)) == literal);
    RC_ASSERT(fresh.accepts(cand) == literal);
    if (carried) RC_ASSERT(carried->accepts(cand) == literal);
    const int64_t changed[] = {cand.candNodes[0].idx, cand.candNodes.back().idx};
    if (fresh.surelyRefuses(changed, cand.candNodes.size())) RC_ASSERT(!literal);
  }
  if (kept) kept->emplace(carried ? std::move(*carried) : std::move(fresh));
  return cands;
}

// Over a run of placements, every placement into every group, the cluster as it is and renumbered
// so that a placement replaces one or another of the group's records.
RC_GTEST_PROP(GroupAllocN1PropertyTest, GroupCandidatesJudgedAsTheLiteralCheck, ()) {
  World w = drawnWorld();
  std::optional<GlobalN1Checker> previous;
  int64_t previousGroup = -1;
  Seen seen;
  const int steps = *rc::gen::inRange(2, 12);
  for (int step = 0; step < steps; ++step) {
    const Instance inst = requestInstance(step);
    const int64_t g = *rc::gen::inRange<int64_t>(0, static_cast<int64_t>(w.groups.size()));
    for (int64_t o = 0; o < static_cast<int64_t>(w.groups.size()); ++o)
      for (int v = 0; v < 2; ++v) judgedAsTheLiteralCheck(w, swappedForGroup(w.c, o), o, inst, false, nullptr, seen);
    // The group placed into, its checker carried from the last one's where that was this group's.
    w.c = swappedForGroup(w.c, g);
    const std::vector<AllocCandidate> cands = judgedAsTheLiteralCheck(
        w, w.c, g, inst, true, previous && previousGroup == g ? &*previous : nullptr, seen, &previous);
    previousGroup = g;
    if (cands.empty()) continue;
    // Into the whole cluster as allocList stores it: under the whole list's number of entries.
    const AllocCandidate& chosen = cands[*rc::gen::inRange<size_t>(0, cands.size())];
    AllocCandidate whole = chosen;
    whole.candNodeList = w.c.first;
    for (const Node& n : chosen.candNodes) whole.candNodeList = whole.candNodeList.insertPtr(n.idx, chosen.candNodeList.lookupPtr(n.idx));
    w.c = after(w.c, whole);
  }
  RC_TAG(seen.replaced, seen.accepted, seen.refused);
}

namespace group_alloc_n1 {

// allocList (its checkers carried from request to request) and tryGroupAlloc of each request give
// what the literal placement gives, bit for bit.
void placedAsTheLiteralAllocation(const World& w, const Cluster& start, const std::vector<AllocRequest>& requests,
                                  Seen& seen) {
  Cluster c = start;
  std::vector<AllocSolution> literal;
  for (const auto& [inst, d] : requests) {
    const int64_t g = findByName(w.groups, *d.adGroupName).value().idx;
    seen.replaced = seen.replaced || replaces(groupPart(c, g));
    auto lit = literalGroupAlloc(w, c, g, inst, d.adNodeCount);
    auto fast = tryGroupAlloc(w.opts, w.groups, c.first, c.second, *d.adGroupName, inst, d.adNodeCount);
    RC_ASSERT(fast.isOk() == lit.isOk());
    if (lit.isBad()) {
      RC_ASSERT(fast.error() == lit.error());
      break;
    }
    RC_ASSERT(afx::diff(fast.value(), lit.value()) == "");
    const std::optional<AllocCandidate>& chosen = lit.value().asSolution;
    (chosen ? seen.accepted : seen.refused) = true;
    Container<Node> nodes = extractNl(c.first, c.second, chosen);
    c.second = updateIl(c.second, chosen);
    c.first = std::move(nodes);
    literal.push_back(std::move(lit).value());
  }
  auto listed = allocList(w.opts, w.groups, start.first, start.second, requests, {});
  RC_ASSERT(listed.isOk() == (literal.size() == requests.size()));
  if (listed.isOk()) {
    const auto& made = std::get<2>(listed.value());
    RC_ASSERT(made.size() == literal.size());
    for (size_t k = 0; k < made.size(); ++k) RC_ASSERT(afx::diff(made[made.size() - 1 - k].second, literal[k]) == "");
    RC_ASSERT(std::get<0>(listed.value()) == c.first);
    RC_ASSERT(std::get<1>(listed.value()) == c.second);
  }
}

}  // namespace group_alloc_n1

// A list of requests into named groups (all into one half of the time), as the allocator's
// multi-allocation makes it, placed as the literal placement places it: on the cluster as drawn
// and renumbered so that the first request replaces one or another of its group's records.
RC_GTEST_PROP(GroupAllocN1PropertyTest, GroupRequestsPlacedAsTheLiteralAllocation, ()) {
  World w = drawnWorld();
  const int64_t groups = static_cast<int64_t>(w.groups.size());
  const bool oneGroup = *rc::gen::arbitrary<bool>();
  const int64_t first = *rc::gen::inRange<int64_t>(0, groups);
  std::vector<AllocRequest> requests;
  const int count = *rc::gen::inRange(1, 9);
  for (int k = 0; k < count; ++k) {
    const Instance inst = requestInstance(k);
    AllocDetails d;
    d.adNodeCount = nodeCount(inst);
    d.adGroupName = w.groups.at(k == 0 || oneGroup ? first : *rc::gen::inRange<int64_t>(0, groups)).name;
    requests.emplace_back(inst, d);
  }
  Seen seen;
  placedAsTheLiteralAllocation(w, w.c, requests, seen);
  for (int v = 0; v < 2; ++v) placedAsTheLiteralAllocation(w, swappedForGroup(w.c, first), requests, seen);
  RC_TAG(seen.replaced, seen.accepted, seen.refused);
}

namespace group_alloc_n1 {

// One group of three nodes, nodes[k] with `unalloc[k]` MiB unallocated; instances 0 and 2 only,
// so the next placement is stored under 2, whose record it replaces.
struct Replacing {
  const char* name;
  std::vector<int64_t> unalloc;
  std::vector<Instance> instances;
  Instance placed;
  int64_t on;
  bool redundant;  // the cluster after the placement
  std::vector<std::pair<int64_t, std::string>> migrates, receives;  // migration tags
};

}  // namespace group_alloc_n1

// The node listing the replaced record evacuates the placed instance in its stead: from where its
// record says, as often as it is listed.
TEST(GroupAllocN1PropertyTest, TheNodeListingAReplacedRecordEvacuatesThePlacedInstance) {
  using T = DiskTemplate;
  const Replacing cases[] = {
      // Node 0's failover of 2 fails (node 1 lacks the room), and nothing else does: once 2 is the
      // placed instance, the group survives the loss of any node.
      {"a failing failover replaced", {64512, 4096, 64512},
       {afx::inst(0, T::DTDrbd8, 0, 1, 2048), afx::inst(2, T::DTDrbd8, 0, 1, 8192)},
       afx::inst(-1, T::DTRbd, -1, -1, 2048), 2, true, {}, {}},
      // Node 0 fails over its own instances alone, but must now place a copy of the new local
      // instance: neither node 1 nor node 2, which took the instance, has room for it.
      {"a failover replaced by a local instance too large to place", {64512, 12288, 24576},
       {afx::inst(0, T::DTDrbd8, 0, 1, 2048), afx::inst(2, T::DTDrbd8, 0, 1, 2048)},
       afx::inst(-1, T::DTPlain, -1, -1, 16384), 2, false, {}, {}},
      // The record of 2 names node 2, whose migration tags only node 0 receives: it cannot move
      // from there to node 1, the one target node 0 has besides node 2 itself.
      {"a failover replaced by a shared instance of another node", {64512, 64512, 64512},
       {afx::inst(0, T::DTDrbd8, 0, 1, 2048), afx::inst(2, T::DTDrbd8, 0, 1, 2048)},
       afx::inst(-1, T::DTRbd, -1, -1, 2048), 2, false, {{2, "a"}}, {{0, "a"}}},
      // Placed on node 0, which then lists 2 twice, its record naming it 2: it moves to node 1, the
      // emptier, and then from there, where node 1's migration tags keep it. Counted as two
      // instances leaving node 0, which has no tags, they would find room on nodes 1 and 2.
      {"a shared instance replaced on its own node", {64512, 20480, 12288},
       {afx::inst(0, T::DTPlain, 2, -1, 1024), afx::inst(2, T::DTRbd, 0, -1, 8192)},
       afx::inst(2, T::DTRbd, -1, -1, 8192), 0, false, {{1, "a"}}, {}},
  };
  for (const Replacing& r : cases) {
    SCOPED_TRACE(r.name);
    std::vector<Node> ns = afx::nodes(3);
    for (size_t k = 0; k < ns.size(); ++k) ns[k].nMem = 65536 - r.unalloc[k];
    for (const auto& [k, tag] : r.migrates) ns[static_cast<size_t>(k)] = setMigrationTags(ns[static_cast<size_t>(k)], {tag});
    for (const auto& [k, tag] : r.receives) ns[static_cast<size_t>(k)] = setRecvMigrationTags(ns[static_cast<size_t>(k)], {tag});
    const Cluster c = fx::place(ns, r.instances);
    auto cand = allocateOnSingle(afx::noCapacity(), c.first, r.placed, r.on);
    ASSERT_TRUE(cand.isOk());
    ASSERT_EQ(literalRedundant(defaultOptions, after(c, cand.value())), r.redundant);
    EXPECT_EQ(allocGlobalN1(defaultOptions, c.first, c.second, cand.value()), r.redundant);
    EXPECT_EQ(GlobalN1Checker(defaultOptions, c.first, c.second).accepts(cand.value()), r.redundant);
  }
}

namespace group_alloc_n1 {

// tryChangeGroup with a checker built afresh for every instance's cluster: the group chosen by
// findBestAllocGroup, the move made by nodeEvacInstance, one instance after another.
EvacState freshChangeGroup(const World& w, const std::vector<int64_t>& targetGroups, const std::vector<int64_t>& idxs) {
  const Container<Node>& nodes = w.c.first;
  const Container<Instance>& instances = w.c.second;
  std::vector<int64_t> allowed = targetGroups.empty() ? w.groups.keys() : targetGroups;
  for (int64_t x : idxs) {
    const int64_t g = nodes.at(instances.at(x).pNode).group;
    allowed.erase(std::remove(allowed.begin(), allowed.end(), g), allowed.end());
  }
  std::set<int64_t> excluded;
  nodes.forEach([&](int64_t, const Node& n) {
    if (n.offline) excluded.insert(n.idx);
  });
  std::vector<std::pair<int64_t, std::vector<int64_t>>> table;
  for (const auto& [g, parts] : splitCluster(nodes, instances)) table.emplace_back(g, parts.first.keys());
  EvacState state{nodes, instances, emptyEvacSolution()};
  for (int64_t x : idxs) {
    const Instance& inst = instances.at(x);
    auto& failed = std::get<2>(state).esFailed;
    auto sel = findBestAllocGroup(w.opts, w.groups, std::get<0>(state), std::get<1>(state), allowed, inst,
                                  requiredNodes(inst.diskTemplate));
    if (sel.isBad()) {
      failed.insert(failed.begin(), {inst.idx, sel.error()});
      continue;
    }
    const int64_t gdx = std::get<0>(sel.value()).idx;
    auto avail = availableGroupNodes(table, excluded, gdx);
    if (avail.isBad()) {
      failed.insert(failed.begin(), {inst.idx, avail.error()});
      continue;
    }
    auto r = nodeEvacInstance(defaultOptions, std::get<0>(state), std::get<1>(state), EvacMode::ChangeAll, inst, gdx,
                              avail.value());
    state = updateEvacSolution(std::move(state), inst.idx, r);
  }
  std::get<2>(state) = reverseEvacSolution(std::move(std::get<2>(state)));
  return state;
}

}  // namespace group_alloc_n1

// A group change of many instances, from one group or several, carries its checker from one
// instance's cluster to the next (four nodes and one record changed each time): every group
// choice, move and failure is the one a checker built afresh for each cluster gives.
RC_GTEST_PROP(GroupAllocN1PropertyTest, GroupChangesCarryTheCheckerAsFreshOnesAnswer, ()) {
  World w = drawnWorld();
  // Groups of every allocation policy: an unallocable group is described, never chosen, so its
  // whole solution lands in the error where no other group takes the instance.
  const corvel::AllocPolicy policies[] = {corvel::AllocPolicy::AllocPreferred, corvel::AllocPolicy::AllocPreferred,
                                          corvel::AllocPolicy::AllocLastResort,
                                          corvel::AllocPolicy::AllocUnallocable};
  for (int64_t g : w.groups.keys()) {
    Group gr = w.groups.at(g);
    gr.allocPolicy = policies[*rc::gen::inRange<size_t>(0, std::size(policies))];
    w.groups = w.groups.insert(g, gr);
  }
  std::vector<int64_t> idxs = w.c.second.keys();
  RC_PRE(!idxs.empty());
  const size_t take = *rc::gen::inRange<size_t>(1, idxs.size() + 1);
  idxs = *rc::gen::map(rc::gen::arbitrary<uint64_t>(), [&](uint64_t seed) {
    std::vector<int64_t> v = idxs;
    std::mt19937_64 rng(seed);
    std::shuffle(v.begin(), v.end(), rng);
    v.resize(take);
    return v;
  });
  std::vector<int64_t> targets;
  if (*rc::gen::arbitrary<bool>())
    for (int64_t g : w.groups.keys())
      if (*rc::gen::arbitrary<bool>()) targets.push_back(g);
  auto got = tryChangeGroup(w.opts, w.groups, w.c.first, w.c.second, targets, idxs);
  RC_ASSERT(got.isOk());
  const EvacState want = freshChangeGroup(w, targets, idxs);
  const EvacSolution &g = std::get<2>(got.value()), &f = std::get<2>(want);
  RC_ASSERT(g.esFailed == f.esFailed);
  RC_ASSERT(g.esMoved.size() == f.esMoved.size());
  for (size_t k = 0; k < g.esMoved.size(); ++k) {
    RC_ASSERT(g.esMoved[k].instance == f.esMoved[k].instance);
    RC_ASSERT(g.esMoved[k].group == f.esMoved[k].group);
    RC_ASSERT(g.esMoved[k].nodes == f.esMoved[k].nodes);
  }
  RC_ASSERT(g.esOpCodes == f.esOpCodes);
  RC_ASSERT(std::get<0>(got.value()) == std::get<0>(want));
  RC_ASSERT(std::get<1>(got.value()) == std::get<1>(want));
  RC_TAG(g.esMoved.size() >= 2 ? "carried" : "single");
}

// An unallocable group is described, never chosen: where it is the only group allowed, the move
// fails with its whole solution in the message (the score and nodes of the pair it found, its
// successes and failures), as a checker built afresh for the cluster gives it.
TEST(GroupAllocN1PropertyTest, AGroupChangeToAnUnallocableGroupFailsWithItsWholeSolution) {
  using T = DiskTemplate;
  group_alloc_n1::World w;
  std::vector<Node> ns = afx::nodes(5);
  for (size_t k = 0; k < ns.size(); ++k) ns[k].group = k < 2 ? 0 : 1;
  Group unalloc = afx::group(1, "group1");
  unalloc.allocPolicy = corvel::AllocPolicy::AllocUnallocable;
  w.groups = Container<Group>::fromList({{0, afx::group(0, "group0")}, {1, unalloc}});
  w.c = fx::place(ns, {afx::inst(0, T::DTDrbd8, 0, 1, 4096), afx::inst(1, T::DTDrbd8, 3, 4, 4096)});
  w.opts = defaultOptions;
  auto got = tryChangeGroup(w.opts, w.groups, w.c.first, w.c.second, {1}, {0});
  ASSERT_TRUE(got.isOk());
  const EvacSolution& g = std::get<2>(got.value());
  ASSERT_EQ(g.esFailed.size(), 1u);
  const std::string& msg = g.esFailed[0].second;
  EXPECT_NE(msg.find("Group group1 (unallocable): score: "), std::string::npos) << msg;
  EXPECT_EQ(g.esFailed, std::get<2>(group_alloc_n1::freshChangeGroup(w, {1}, {0})).esFailed);
}
