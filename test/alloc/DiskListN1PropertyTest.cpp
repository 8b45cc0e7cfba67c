// The global N+1 check on clusters whose instances carry one to three disks, where equal totals
// differ only in their lists, and where loaded instances now and then have a negative memory or
// disk: targets on exclusive storage count each disk's spindles, policies cap the disk count or
// each disk's size, or take negative disks. The tracker and the checkers (fresh and carried over)
// judge every placement of requests with several disks as the literal check, over runs.
#include <rapidcheck/gtest.h>

#include <optional>
#include <vector>

#include "AllocFixtures.hpp"
#include "DrawnCluster.hpp"
#include "LiteralN1.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Node.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace disk_list_n1 {

const DiskTemplate templates[] = {DiskTemplate::DTRbd, DiskTemplate::DTExt, DiskTemplate::DTPlain,
                                  DiskTemplate::DTPlain, DiskTemplate::DTFile};
// Few sizes, so that runs of equal demand form and only the disk lists tell some apart.
const int64_t mems[] = {4096, 8192, 8192};
const int64_t dsks[] = {8192, 16384, 16384};

Instance drawInstance(int64_t p) {
  const DiskTemplate dt = templates[*rc::gen::inRange<size_t>(0, std::size(templates))];
  return withDrawnDisks(afx::inst(-1, dt, p, -1, mems[*rc::gen::inRange<size_t>(0, std::size(mems))],
                                  dsks[*rc::gen::inRange<size_t>(0, std::size(dsks))]));
}

// A policy that reads the disk list, or one that takes disks of negative size.
Node withDrawnPolicy(Node n) {
  const int kind = *rc::gen::inRange(0, 5);
  if (kind >= 3) return n;
  IPolicy pol = *n.iPolicy;
  for (MinMaxISpecs& mm : pol.iPolicyMinMaxISpecs) {
    if (kind == 0) mm.minMaxISpecsMaxSpec.iSpecDiskCount = 1;
    if (kind == 1) mm.minMaxISpecsMaxSpec.iSpecDiskSize = 6144;
    if (kind == 2) mm.minMaxISpecsMinSpec.iSpecDiskSize = -65536;
  }
  return setPolicy(pol, n);
}

Cluster drawCluster() {
  const int64_t n = *rc::gen::inRange<int64_t>(2, 7);
  const int64_t groups = *rc::gen::inRange<int64_t>(1, 3);
  std::vector<Node> ns = afx::nodes(n);
  for (Node& x : ns) {
    x.group = *rc::gen::inRange<int64_t>(0, groups);
    x.nMem += 4096 * *rc::gen::inRange<int64_t>(2, 13);
    x.fDsk = 4096 * *rc::gen::inRange<int64_t>(2, 16);
    if (*rc::gen::inRange(0, 3) == 0) {
      x.exclStorage = true;
      x.fSpindles = *rc::gen::inRange<int64_t>(0, 7);
    }
    x = withDrawnPolicy(x);
  }
  return drawnCluster(ns, 5, [](int64_t p, int64_t) { return withNegativeSize(drawInstance(p)); });
}

}  // namespace disk_list_n1

// Every node judged after every placement of a run, by the tracker and the checkers, equals the
// literal check.
RC_GTEST_PROP(DiskListN1PropertyTest, DiskListsAndNegativeSizesJudgedAsTheLiteralCheck, ()) {
  Cluster c = disk_list_n1::drawCluster();
  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  AlgorithmOptions place = afx::noCapacity();
  place.algIgnoreSoftErrors = true;
  RedundancyTracker tracker(opts);
  std::optional<GlobalN1Checker> previous;
  bool sawTrue = false, sawFalse = false;
  for (int step = *rc::gen::inRange(1, 10); step > 0; --step) {
    RC_ASSERT(tracker.redundant(c.first, c.second) == literalRedundant(opts, c));
    GlobalN1Checker fresh(opts, c.first, c.second);
    std::optional<GlobalN1Checker> carried;
    if (previous) carried.emplace(opts, c.first, c.second, *previous);
    Instance inst = disk_list_n1::drawInstance(-1);
    inst.name = "new" + corvel::show(step);
    std::vector<AllocCandidate> cands;
    for (int64_t t : c.first.keys())
      if (auto r = allocateOnSingle(place, c.first, inst, t); r.isOk()) cands.push_back(r.value());
    for (const AllocCandidate& cand : cands) {
      const Cluster placed = after(c, cand);
      const bool literal = literalRedundant(opts, placed);
      (literal ? sawTrue : sawFalse) = true;
      RC_ASSERT(fresh.accepts(cand) == literal);
      if (carried) RC_ASSERT(carried->accepts(cand) == literal);
      RC_ASSERT(redundant(opts, placed.first, placed.second) == literal);
    }
    if (cands.empty()) break;
    c = after(c, cands[*rc::gen::inRange<size_t>(0, cands.size())]);
    previous.emplace(carried && step % 2 == 0 ? std::move(*carried) : std::move(fresh));
  }
  RC_TAG(sawTrue, sawFalse);
}
