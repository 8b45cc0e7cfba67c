// The global N+1 check on nodes that hold shared and local instances together (with mirrored ones
// now and then), as the checker and the tracker make it from room counts, against the literal
// check: shared instances of several sizes in runs, local ones after them, migration tags that
// keep some targets out for the shared ones only, offline targets and nearly full nodes, over runs
// of placements.
#include <rapidcheck/gtest.h>

#include <algorithm>

#include "AllocFixtures.hpp"
#include "LiteralN1.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Node.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

// Mostly shared and local; a mirrored one now and then.
const DiskTemplate mixedTemplates[] = {DiskTemplate::DTRbd,   DiskTemplate::DTDiskless, DiskTemplate::DTExt,
                                       DiskTemplate::DTRbd,   DiskTemplate::DTPlain,    DiskTemplate::DTFile,
                                       DiskTemplate::DTPlain, DiskTemplate::DTDrbd8};
// Sizes that give runs of equal and of different sizes; a node of 63 GiB takes a few.
const int64_t mixedSizes[] = {4096, 8192, 8192, 12288, 16384, 24576};

Instance mixedInstance(int64_t p, int64_t s, bool mirroredToo) {
  DiskTemplate dt = mixedTemplates[*rc::gen::inRange<size_t>(0, std::size(mixedTemplates) - (mirroredToo ? 0 : 1))];
  if (dt == DiskTemplate::DTDrbd8 && s < 0) dt = DiskTemplate::DTRbd;
  const int64_t mem = mixedSizes[*rc::gen::inRange<size_t>(0, std::size(mixedSizes))];
  return afx::inst(-1, dt, p, dt == DiskTemplate::DTDrbd8 ? s : -1, mem, 1024 * *rc::gen::inRange<int64_t>(1, 40));
}

struct MixedCluster {
  Cluster c;
  AlgorithmOptions opts;
};

MixedCluster mixedCluster() {
  const int64_t n = *rc::gen::inRange<int64_t>(2, 8);
  const int64_t groups = *rc::gen::inRange<int64_t>(1, 3);
  std::vector<Node> ns = afx::nodes(n);
  for (Node& x : ns) {
    x.group = *rc::gen::inRange<int64_t>(0, groups);
    // Less free memory on some, down to nearly nothing, so that rooms differ and run out.
    x.nMem += 4096 * *rc::gen::inRange<int64_t>(0, 14);
    // Migration tags: a node tagged "a" fails its shared instances over only to nodes receiving "a".
    if (*rc::gen::inRange(0, 4) == 0) x = setMigrationTags(x, {"a"});
    if (*rc::gen::inRange(0, 2) == 0) x = setRecvMigrationTags(x, {"a"});
    // A policy that refuses the larger instances: local ones cannot be placed there, shared ones
    // still fail over to it.
    if (*rc::gen::inRange(0, 3) == 0) {
      IPolicy pol = *x.iPolicy;
      pol.iPolicyMinMaxISpecs.at(0).minMaxISpecsMaxSpec.iSpecMemorySize = 12288;
      x = setPolicy(pol, x);
    }
  }
  std::vector<Instance> is;
  auto add = [&](Instance i) {
    i.idx = static_cast<int64_t>(is.size());
    Node& pn = ns[static_cast<size_t>(i.pNode)];
    auto p2 = addPriEx(true, pn, i);
    if (p2.isBad()) return;
    if (i.sNode >= 0) {
      Node& sn = ns[static_cast<size_t>(i.sNode)];
      auto s2 = addSecEx(true, sn, i, i.pNode);
      if (s2.isBad()) return;
      sn = std::move(s2).value();
    }
    pn = std::move(p2).value();
    is.push_back(i);
  };
  const bool mirroredToo = *rc::gen::inRange(0, 3) == 0;
  for (int64_t p = 0; p < n; ++p) {
    std::vector<int64_t> peers;
    for (int64_t s = 0; s < n; ++s)
      if (s != p && ns[static_cast<size_t>(s)].group == ns[static_cast<size_t>(p)].group) peers.push_back(s);
    const int64_t count = *rc::gen::inRange<int64_t>(0, 8);
    for (int64_t k = 0; k < count; ++k)
      add(mixedInstance(p, peers.empty() ? -1 : peers[*rc::gen::inRange<size_t>(0, peers.size())], mirroredToo));
  }
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& x : ns) nv.emplace_back(x.idx, x);
  std::vector<std::pair<int64_t, Instance>> iv;
  for (const Instance& i : is) iv.emplace_back(i.idx, i);
  Container<Node> nl = Container<Node>::fromList(nv);
  const int64_t offline = *rc::gen::inRange<int64_t>(-1, n);
  if (offline >= 0) nl = nl.insert(offline, setOffline(nl.at(offline), true));
  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  if (*rc::gen::inRange(0, 4) == 0) opts.algCapacityIgnoreGroups = {*rc::gen::inRange<int64_t>(0, groups)};
  return {{nl, Container<Instance>::fromList(iv)}, opts};
}

}  // namespace

// Every node judged after every placement of a long run, by the tracker and by the checkers
// (fresh and carried over) for every candidate, equals the literal check.
RC_GTEST_PROP(MixedN1PropertyTest, MixedNodesJudgedAsTheLiteralCheck, ()) {
  MixedCluster m = mixedCluster();
  Cluster& c = m.c;
  AlgorithmOptions place = m.opts;
  place.algCapacity = false;
  place.algIgnoreSoftErrors = *rc::gen::arbitrary<bool>();
  RedundancyTracker tracker(m.opts);
  std::optional<GlobalN1Checker> previous;
  bool sawTrue = false, sawFalse = false;
  const int steps = *rc::gen::inRange(1, 12);
  for (int step = 0; step < steps; ++step) {
    const bool literalNow = literalRedundant(m.opts, c);
    RC_ASSERT(tracker.redundant(c.first, c.second) == literalNow);
    RC_ASSERT(redundant(m.opts, c.first, c.second) == literalNow);
    GlobalN1Checker fresh(m.opts, c.first, c.second);
    std::optional<GlobalN1Checker> carried;
    if (previous) carried.emplace(m.opts, c.first, c.second, *previous);
    Instance inst = mixedInstance(-1, -1, false);
    inst.name = "new" + corvel::show(step);
    std::vector<AllocCandidate> cands;
    for (int64_t t : c.first.keys())
      if (auto r = allocateOnSingle(place, c.first, inst, t); r.isOk()) cands.push_back(r.value());
    for (const AllocCandidate& cand : cands) {
      const bool literal = literalRedundant(m.opts, after(c, cand));
      (literal ? sawTrue : sawFalse) = true;
      RC_ASSERT(fresh.accepts(cand) == literal);
      if (carried) RC_ASSERT(carried->accepts(cand) == literal);
    }
    if (cands.empty()) break;
    c = after(c, cands[*rc::gen::inRange<size_t>(0, cands.size())]);
    if (carried && step % 2 == 1)
      previous.emplace(std::move(*carried));
    else
      previous.emplace(std::move(fresh));
  }
  RC_TAG(sawTrue, sawFalse);
}

// What the room counts' refusal rests on: an instance of sizes not below zero, placed forced on a
// node, leaves it refusing (forced) whatever it refused before.
RC_GTEST_PROP(MixedN1PropertyTest, AForcedPlacementOnlyLowersRoom, ()) {
  Node n = fx::node(0);
  n.nMem += 4096 * *rc::gen::inRange<int64_t>(0, 15);
  if (*rc::gen::arbitrary<bool>()) n.exclStorage = true;
  auto drawn = [] {
    Instance i = afx::inst(1, mixedTemplates[*rc::gen::inRange<size_t>(0, std::size(mixedTemplates))], 0, -1,
                           mixedSizes[*rc::gen::inRange<size_t>(0, std::size(mixedSizes))],
                           4096 * *rc::gen::inRange<int64_t>(0, 40));
    i.forthcoming = *rc::gen::inRange(0, 5) == 0;
    if (*rc::gen::inRange(0, 4) == 0) i.disks = {Disk{i.dsk, std::nullopt}};
    return i;
  };
  const Instance earlier = drawn(), later = drawn();
  auto taken = addPriEx(true, n, earlier);
  RC_PRE(taken.isOk());
  if (addPriEx(true, n, later).isBad()) RC_ASSERT(addPriEx(true, taken.value(), later).isBad());
}
