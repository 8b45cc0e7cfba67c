// allocListPlacements against allocList over long runs of mixed requests with the N+1 test on:
// every placed request's candidate bit for bit, every request that places nothing whole, the same
// lists and the same errors. Small nodes make many candidates break redundancy, so that the pair
// search judges past its first pair; alike nodes make ties across entries, NaN scores appear.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/RandomCluster.hpp"
#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

// Mostly mirrored requests, some local and shared ones, some exclusive; most into a named group,
// where a request that places nothing leaves the list going.
std::vector<AllocRequest> drawRequests(const rcluster::Cluster& c, bool small) {
  const int count = *rc::gen::inRange(1, 60);
  std::vector<AllocRequest> out;
  for (int k = 0; k < count; ++k) {
    // Often the request before again under another name, as a multi-allocation of one template
    // asks: the searches then keep their trials for the nodes the last placement left alone.
    if (!out.empty() && *rc::gen::weightedElement<bool>({{1, false}, {2, true}})) {
      AllocRequest again = out.back();
      again.first.name = "new" + corvel::show(static_cast<int64_t>(k));
      out.push_back(std::move(again));
      continue;
    }
    const DiskTemplate dt = *rc::gen::weightedElement<DiskTemplate>(
        {{4, DiskTemplate::DTDrbd8}, {1, DiskTemplate::DTPlain}, {1, DiskTemplate::DTRbd}});
    // Memory large against the nodes' and disks small (the policy's least), so that redundancy
    // runs out first.
    const int64_t mem = small ? *rc::gen::element<int64_t>(256, 512, 1024) : *rc::gen::element<int64_t>(4096, 8192, 16384);
    const int64_t dsk = small ? 1024 : *rc::gen::element<int64_t>(1024, 4096);
    Instance i = afx::inst(-1, dt, -1, -1, mem, dsk);
    i.name = "new" + corvel::show(static_cast<int64_t>(k));
    if (*rc::gen::weightedElement<bool>({{4, false}, {1, true}})) i.setExclTags({"web"});
    AllocDetails d{dt == DiskTemplate::DTDrbd8 ? 2 : 1, std::nullopt};
    if (*rc::gen::weightedElement<bool>({{1, false}, {6, true}}))
      d.adGroupName = c.groups.at(*rc::gen::inRange<int64_t>(0, static_cast<int64_t>(c.groups.size()))).name;
    out.emplace_back(i, d);
  }
  return out;
}

}  // namespace

RC_GTEST_PROP(AllocPlacements, PlacesAsAllocList, ()) {
  rcluster::Shape shape;
  shape.minNodes = 4;
  shape.maxNodes = 9;
  shape.maxGroups = 2;
  shape.maxInstances = 3;
  shape.offline = *rc::gen::weightedElement<bool>({{3, false}, {1, true}});
  shape.small = *rc::gen::arbitrary<bool>();
  rcluster::ClusterSpec spec = *rcluster::genCluster(shape);
  // Often NaN scores (of whole-cluster scores: a pair's own stay numbers).
  spec.nan = *rc::gen::weightedElement<bool>({{3, false}, {1, true}});
  rcluster::Cluster c = rcluster::build(spec);
  // Every node different, as on a loaded cluster, or the alike nodes the description gives.
  if (*rc::gen::arbitrary<bool>())
    c.nodes = rcluster::everyNodeDifferent(c.nodes);
  const std::vector<AllocRequest> requests = drawRequests(c, shape.small);
  // In lists of a few requests each, every list on the cluster the last one left: a request that
  // fails its list ends the run there.
  Container<Node> nodes = c.nodes;
  Container<Instance> instances = c.instances;
  bool refusedFirst = false, placedNothing = false, listFailed = false;
  size_t placed = 0;
  for (size_t from = 0; from < requests.size() && !listFailed;) {
    const size_t to = std::min(requests.size(), from + *rc::gen::inRange<size_t>(1, 9));
    const std::vector<AllocRequest> part(requests.begin() + static_cast<std::ptrdiff_t>(from),
                                         requests.begin() + static_cast<std::ptrdiff_t>(to));
    from = to;
    const auto full = allocList(defaultOptions, c.groups, nodes, instances, part, {});
    const auto fast = allocListPlacements(defaultOptions, c.groups, nodes, instances, part, {});
    const auto named = allocListNames(defaultOptions, c.groups, nodes, instances, part);
    RC_ASSERT(full.isOk() == fast.isOk());
    RC_ASSERT(named.isOk() == fast.isOk());
    if (full.isBad()) {
      RC_ASSERT(full.error() == fast.error());
      RC_ASSERT(named.error() == fast.error());
      listFailed = true;
      break;
    }
    const auto& [fullNodes, fullInsts, fullMade] = full.value();
    const auto& [fastNodes, fastInsts, fastMade] = fast.value();
    RC_ASSERT(fullNodes == fastNodes);
    RC_ASSERT(fullInsts == fastInsts);
    RC_ASSERT(fullMade.size() == fastMade.size());
    // The answer's names: the same lists; each request in order, placed where allocList placed it,
    // named as its candidate and nodes are, or with its log where it placed nothing.
    const auto& [namedNodes, namedInsts, namedReqs] = named.value();
    RC_ASSERT(namedNodes == fullNodes);
    RC_ASSERT(namedInsts == fullInsts);
    RC_ASSERT(namedReqs.size() == fullMade.size());
    for (size_t k = 0; k < namedReqs.size(); ++k) {
      const auto& [inst, want] = fullMade[fullMade.size() - 1 - k];
      const NamedAllocation& got = namedReqs[k];
      RC_ASSERT(got.nodes.has_value() == want.asSolution.has_value());
      if (!want.asSolution) {
        RC_ASSERT(got.instance == inst.name);
        RC_ASSERT(got.log == want.asLog);
        continue;
      }
      RC_ASSERT(got.instance == want.asSolution->candInstance.name);
      RC_ASSERT(got.log.empty());
      std::vector<std::string> names;
      for (const Node& n : want.asSolution->candNodes) names.push_back(n.name);
      RC_ASSERT(*got.nodes == names);
    }
    for (size_t k = 0; k < fullMade.size(); ++k) {
      const AllocSolution& want = fullMade[k].second;
      const AllocSolution& got = fastMade[k].second;
      if (!want.asSolution) {
        placedNothing = true;
        RC_ASSERT(afx::diff(got, want) == "");
        continue;
      }
      ++placed;
      refusedFirst = refusedFirst || std::count(want.asFailures.begin(), want.asFailures.end(), FailMode::FailN1) > 0;
      AllocSolution wantCand;
      wantCand.asSolution = want.asSolution;
      RC_ASSERT(afx::diff(got, wantCand) == "");
    }
    nodes = fullNodes;
    instances = fullInsts;
  }
  RC_CLASSIFY(refusedFirst, "a placed request passed over refused pairs");
  RC_CLASSIFY(placedNothing, "a request placed nothing");
  RC_CLASSIFY(listFailed, "a list failed");
  RC_CLASSIFY(placed >= 20, "20 placed");
}
