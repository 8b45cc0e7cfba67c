// The N+1 test of a placement into a named group against the literal one. tryGroupAlloc judges the
// group's instances alone, whose indices have gaps where other groups' instances sit, so the index a
// placed instance is stored under (the list's number of entries) is often an existing instance's:
// that record is replaced, and the node listing it evacuates the new one in its place. Clusters of
// several groups, every node different, mirrored, shared and local instances on one node.
#include <rapidcheck/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AllocFixtures.hpp"
#include "DrawnCluster.hpp"
#include "LiteralN1.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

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
    x.nMem += 4096 * *rc::gen::inRange<int64_t>(0, 12) + 512 * *rc::gen::inRange<int64_t>(0, 4);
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
  w.c = drawnCluster(ns, 7, drawnInstance);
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

// Every placement of `inst` on the group's nodes (pairs within the group for a mirrored one),
// without the N+1 test.
std::vector<AllocCandidate> groupCandidates(const Cluster& part, const Instance& inst) {
  AlgorithmOptions place = afx::noCapacity();
  std::vector<AllocCandidate> cands;
  const std::vector<int64_t> keys = part.first.keys();
  const ClusterStatistics stats = compClusterStatistics(part.first);
  for (int64_t p : keys) {
    if (inst.diskTemplate != DiskTemplate::DTDrbd8) {
      if (auto r = allocateOnSingle(place, part.first, inst, p); r.isOk()) cands.push_back(r.value());
      continue;
    }
    for (int64_t s : keys)
      if (s != p)
        if (auto r = allocateOnPair(place, stats, part.first, inst, p, s); r.isOk()) cands.push_back(r.value());
  }
  return cands;
}

Instance requestInstance(int64_t step) {
  Instance inst = drawnInstance(-1, -1);
  inst.name = "new" + corvel::show(step);
  return inst;
}

int64_t nodeCount(const Instance& inst) { return inst.diskTemplate == DiskTemplate::DTDrbd8 ? 2 : 1; }

}  // namespace group_alloc_n1

using namespace group_alloc_n1;

// Every placement into a drawn group, over a run of placements: the checker of the group's part
// (fresh, and carried over from the last step's where that was the same group's) accepts exactly
// what allocGlobalN1 and the literal check accept.
RC_GTEST_PROP(GroupAllocN1PropertyTest, GroupCandidatesJudgedAsTheLiteralCheck, ()) {
  World w = drawnWorld();
  std::optional<GlobalN1Checker> previous;
  int64_t previousGroup = -1;
  bool sawReplaced = false, sawTrue = false, sawFalse = false;
  const int steps = *rc::gen::inRange(1, 9);
  for (int step = 0; step < steps; ++step) {
    const int64_t g = *rc::gen::inRange<int64_t>(0, static_cast<int64_t>(w.groups.size()));
    const Cluster part = groupPart(w.c, g);
    sawReplaced = sawReplaced || replaces(part);
    const Instance inst = requestInstance(step);
    GlobalN1Checker fresh(w.opts, part.first, part.second);
    std::optional<GlobalN1Checker> carried;
    if (previous && previousGroup == g) carried.emplace(w.opts, part.first, part.second, *previous);
    const std::vector<AllocCandidate> cands = groupCandidates(part, inst);
    for (const AllocCandidate& cand : cands) {
      const bool literal = literalRedundant(w.opts, after(part, cand));
      (literal ? sawTrue : sawFalse) = true;
      RC_ASSERT(allocGlobalN1(w.opts, part.first, part.second, cand) == literal);
      RC_ASSERT(fresh.accepts(cand) == literal);
      if (carried) RC_ASSERT(carried->accepts(cand) == literal);
      const int64_t changed[] = {cand.candNodes[0].idx, cand.candNodes.back().idx};
      if (fresh.surelyRefuses(changed, cand.candNodes.size())) RC_ASSERT(!literal);
    }
    previous.emplace(carried ? std::move(*carried) : std::move(fresh));
    previousGroup = g;
    if (cands.empty()) continue;
    // Into the whole cluster as allocList stores it: under the whole list's number of entries.
    const AllocCandidate& chosen = cands[*rc::gen::inRange<size_t>(0, cands.size())];
    AllocCandidate whole = chosen;
    whole.candNodeList = w.c.first;
    for (const Node& n : chosen.candNodes) whole.candNodeList = whole.candNodeList.insertPtr(n.idx, chosen.candNodeList.lookupPtr(n.idx));
    w.c = after(w.c, whole);
  }
  RC_TAG(sawReplaced, sawTrue, sawFalse);
}

// A list of requests into named groups, as the allocator's multi-allocation makes it: allocList
// (its checkers carried from request to request) and tryGroupAlloc of each request give what the
// literal placement gives, bit for bit.
RC_GTEST_PROP(GroupAllocN1PropertyTest, GroupRequestsPlacedAsTheLiteralAllocation, ()) {
  World w = drawnWorld();
  std::vector<AllocRequest> requests;
  const int count = *rc::gen::inRange(1, 9);
  for (int k = 0; k < count; ++k) {
    const Instance inst = requestInstance(k);
    AllocDetails d;
    d.adNodeCount = nodeCount(inst);
    d.adGroupName = w.groups.at(*rc::gen::inRange<int64_t>(0, static_cast<int64_t>(w.groups.size()))).name;
    requests.emplace_back(inst, d);
  }
  Cluster c = w.c;
  std::vector<AllocSolution> literal;
  bool sawReplaced = false, sawPlaced = false, sawRefused = false;
  for (const auto& [inst, d] : requests) {
    const int64_t g = findByName(w.groups, *d.adGroupName).value().idx;
    sawReplaced = sawReplaced || replaces(groupPart(c, g));
    auto lit = literalGroupAlloc(w, c, g, inst, d.adNodeCount);
    auto fast = tryGroupAlloc(w.opts, w.groups, c.first, c.second, *d.adGroupName, inst, d.adNodeCount);
    RC_ASSERT(fast.isOk() == lit.isOk());
    if (lit.isBad()) {
      RC_ASSERT(fast.error() == lit.error());
      break;
    }
    RC_ASSERT(afx::diff(fast.value(), lit.value()) == "");
    const std::optional<AllocCandidate>& chosen = lit.value().asSolution;
    (chosen ? sawPlaced : sawRefused) = true;
    Container<Node> nodes = extractNl(c.first, c.second, chosen);
    c.second = updateIl(c.second, chosen);
    c.first = std::move(nodes);
    literal.push_back(std::move(lit).value());
  }
  auto listed = allocList(w.opts, w.groups, w.c.first, w.c.second, requests, {});
  RC_ASSERT(listed.isOk() == (literal.size() == requests.size()));
  if (listed.isOk()) {
    const auto& made = std::get<2>(listed.value());
    RC_ASSERT(made.size() == literal.size());
    for (size_t k = 0; k < made.size(); ++k) RC_ASSERT(afx::diff(made[made.size() - 1 - k].second, literal[k]) == "");
    RC_ASSERT(std::get<0>(listed.value()) == c.first);
    RC_ASSERT(std::get<1>(listed.value()) == c.second);
  }
  RC_TAG(sawReplaced, sawPlaced, sawRefused);
}
