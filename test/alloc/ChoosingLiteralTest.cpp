// The pair search of multi-allocation requests (tryAllocChoosing, with the trials it keeps from
// request to request) against the literal search over long runs of requests on clusters of a few
// dozen nodes: every node different or many alike (ties across entries and pairs), NaN scores,
// mirrored, shared and local instances, several groups, offline nodes, exclusion tags, one location
// tag set for every node or several. Each request's candidate must be the literal one bit for bit,
// and a request that places nothing the literal answer whole; the run goes on from the literal one.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../support/RandomCluster.hpp"
#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/Placers/Common.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;
using corvel::Result;

namespace {

// A request's instance: mostly mirrored, memory large against the nodes' so that redundancy runs
// out and refused pairs are passed over.
Instance drawInstance(bool small, int64_t k) {
  const DiskTemplate dt = *rc::gen::weightedElement<DiskTemplate>(
      {{6, DiskTemplate::DTDrbd8}, {1, DiskTemplate::DTPlain}, {1, DiskTemplate::DTRbd}});
  const int64_t mem = small ? *rc::gen::element<int64_t>(256, 512, 1024) : *rc::gen::element<int64_t>(4096, 8192, 16384);
  Instance i = afx::inst(-1, dt, -1, -1, mem, 1024);
  i.name = "new" + corvel::show(k);
  if (*rc::gen::weightedElement<bool>({{5, false}, {1, true}})) i.setExclTags({"web"});
  // Now and then more CPUs than the policy allows: no node takes it.
  if (*rc::gen::weightedElement<bool>({{9, false}, {1, true}})) i.vcpus = 1000;
  return i;
}

// The targets with some secondaries of each entry left out, in their order or now and then in
// reverse (where ties fall the other way): each entry lists its own set.
AllocTargets thinned(const AllocTargets& t, uint64_t seed) {
  std::mt19937_64 rng(seed);
  PairTargets out;
  for (const auto& [pdx, secs] : t.pairList()) {
    std::vector<int64_t> kept;
    for (int64_t s : secs)
      if (rng() % 4 != 0) kept.push_back(s);
    if (rng() % 4 == 0) std::reverse(kept.begin(), kept.end());
    if (!kept.empty()) out.emplace_back(pdx, std::move(kept));
  }
  return AllocTargets::pairs(std::move(out));
}

}  // namespace

RC_GTEST_PROP(ChoosingLiteral, RunsOfRequestsPlaceAsTheLiteralSearch, ()) {
  rcluster::Shape shape;
  shape.minNodes = 6;
  shape.maxNodes = 24;
  shape.maxGroups = 3;
  shape.minInstances = 4;
  shape.maxInstances = 30;
  shape.small = *rc::gen::weightedElement<bool>({{1, false}, {3, true}});
  shape.offline = *rc::gen::weightedElement<bool>({{2, false}, {1, true}});
  rcluster::ClusterSpec spec = *rcluster::genCluster(shape);
  spec.nan = *rc::gen::weightedElement<bool>({{4, false}, {1, true}});
  // Mostly one location tag set for all (each pair then has one location score), else as drawn.
  if (*rc::gen::weightedElement<bool>({{1, false}, {3, true}})) {
    const int tags = *rc::gen::inRange(0, static_cast<int>(rcluster::tagSets.size()));
    for (auto& n : spec.nodes) n.tags = tags;
  }
  rcluster::Cluster c = rcluster::build(spec);
  if (*rc::gen::arbitrary<bool>())
    c.nodes = rcluster::everyNodeDifferent(c.nodes);
  Container<Node> nodes = c.nodes;
  Container<Instance> instances = c.instances;
  placers::CheckerChain chain;
  const int count = *rc::gen::inRange(15, 45);
  Instance last;
  int placed = 0, refused = 0, none = 0;
  for (int k = 0; k < count; ++k) {
    // Often the request before again under another name, as a multi-allocation of one template.
    Instance inst = k > 0 && *rc::gen::weightedElement<bool>({{1, false}, {3, true}}) ? last : drawInstance(shape.small, k);
    inst.name = "new" + corvel::show(static_cast<int64_t>(k));
    last = inst;
    const int64_t g = *rc::gen::inRange<int64_t>(0, static_cast<int64_t>(c.groups.size()));
    const Container<Node> gnodes = nodes.filter([&](const Node& n) { return n.group == g; });
    auto targets = genAllocNodes(defaultOptions, c.groups, gnodes, requiredNodes(inst.diskTemplate), false);
    if (targets.isBad() || targets.value().empty()) continue;
    if (!targets.value().isSingle() && *rc::gen::weightedElement<bool>({{2, false}, {1, true}}))
      targets = Result<AllocTargets>::ok(thinned(targets.value(), *rc::gen::arbitrary<uint64_t>()));
    if (targets.value().empty()) continue;
    // Now and then scored on the group alone, as a request naming its group is: the scorer then
    // counts other nodes than the whole cluster's.
    const bool alone = *rc::gen::weightedElement<bool>({{3, false}, {1, true}});
    const Container<Node>& scored = alone ? gnodes : nodes;
    const Container<Instance> insts =
        alone ? instances.filter([&](const Instance& i) { return gnodes.lookup(i.pNode) != nullptr; }) : instances;
    const placers::CheckerChain::Slot slot = chain.slotFor(scored, insts);
    const auto got = placers::tryAllocChoosing(defaultOptions, scored, insts, inst, targets.value(), slot.checker,
                                               slot.from, chain.pairTrials, chain.mirroredTrials, chain.carriedPairs);
    const auto want = tryAllocLiteral(defaultOptions, scored, insts, inst, targets.value());
    RC_ASSERT(got.isOk() && want.isOk());
    const AllocSolution& w = want.value();
    if (w.asSolution) {
      // Of a solution with a candidate the caller reads the candidate alone.
      AllocSolution gotCand, wantCand;
      gotCand.asSolution = got.value().asSolution;
      wantCand.asSolution = w.asSolution;
      RC_ASSERT(afx::diff(gotCand, wantCand) == "");
      ++placed;
      refused += std::count(w.asFailures.begin(), w.asFailures.end(), FailMode::FailN1) > 0;
    } else {
      RC_ASSERT(afx::diff(got.value(), w) == "");
      ++none;
    }
    std::optional<AllocCandidate> made = w.asSolution;
    if (alone && made) {
      // The placement's nodes into the whole cluster, as a request naming its group leaves it.
      Container<Node> whole = nodes;
      for (const Node& n : made->candNodes) whole = whole.insertPtr(n.idx, made->candNodeList.lookupPtr(n.idx));
      made->candNodeList = std::move(whole);
    }
    const Container<Node> next = extractNl(nodes, instances, made);
    instances = updateIl(instances, made);
    nodes = next;
  }
  RC_CLASSIFY(placed >= 15, "15 placed");
  RC_CLASSIFY(refused > 0, "refused pairs passed over");
  RC_CLASSIFY(refused > 3, "4 times");
  RC_CLASSIFY(none > 0, "a request placed nothing");
}
