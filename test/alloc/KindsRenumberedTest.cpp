// A long run of small copies over three nodes, two small ones already full of small instances and
// one far larger: the repeated single-node placer's kinds of trials pile up past the point where
// it numbers them afresh. Every copy must still go where the literal search puts it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/Capacity.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "PlainCapacity.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

ClusterData loadKindsRenumbered() {
  cli::Options o = cli::defaultOptions;
  o.optDataFile = std::string(MIRDEX_TEST_DATA) + "/capro/kinds-renumbered.state";
  auto loaded = loadExternalDataResult(toLoadOptions(o), [] { return corvel::ClockTime{}; });
  if (loaded.isBad()) ADD_FAILURE() << loaded.error();
  return loaded.isOk() ? loaded.value().data : ClusterData{};
}

// The standard copy of the capacity tool's run with 1024 MiB of disk, 128 MiB of memory, one CPU.
Instance standardCopy(const ClusterData& d, DiskTemplate dt) {
  return create("new", 128, 1024, {Disk{1024, 1}}, 1, corvel::InstanceStatus::Running, {}, true, -1, -1, dt,
                d.cdIPolicy.iPolicyStdSpec.iSpecSpindleUse, {}, false);
}

std::string placement(const Container<Node>& nodes, const std::optional<AllocCandidate>& c) {
  if (!c) return "nothing";
  return nodes.at(c->candInstance.pNode).name + " (score " + corvel::show(c->candScore) + ")";
}

constexpr int64_t runLength = 76;  // as the capacity tool's runs over this cluster are limited

// The placer kept for the whole run, asked copy after copy, against a fresh literal search at each;
// the first copy that goes elsewhere, if any.
std::string firstStepAstray(const ClusterData& d, const AllocTargets& targets, DiskTemplate dt) {
  RepeatedSingleAlloc placer(afx::noCapacity(), targets.singles());
  Container<Node> nodes = d.cdNodes;
  Container<Instance> instances = d.cdInstances;
  const Instance t = standardCopy(d, dt);
  for (int64_t step = 0; step < runLength; ++step) {
    Instance copy = t;
    copy.name = corvel::formatPrintf("new-%d", step);
    copy.setAlias(copy.name);
    copy.idx = static_cast<int64_t>(instances.size());
    const std::optional<AllocCandidate> fast = placer.best(nodes, copy);
    const AllocSolution literal = tryAllocLiteral(afx::noCapacity(), nodes, instances, copy, targets).value();
    AllocSolution got, want;
    got.asSolution = fast;
    want.asSolution = literal.asSolution;
    if (std::string e = afx::diff(got, want); !e.empty())
      return copy.name + " (" + e + "): the placer puts it on " + placement(nodes, fast) + ", the literal search on " +
             placement(nodes, literal.asSolution);
    if (!fast) return copy.name + " fits nowhere";
    for (const Node& n : fast->candNodes) placer.changed(n.idx);
    nodes = fast->candNodeList;
    instances = instances.insert(copy.idx, fast->candInstance);
  }
  return "";
}

// The capacity run as the tool makes it against the plain run made of literal searches: the first
// copy that goes elsewhere, or else a difference in the failures.
std::string firstCopyAstray(const ClusterData& d, const AllocTargets& targets, const AlgorithmOptions& opts) {
  const Instance t = standardCopy(d, DiskTemplate::DTPlain);
  const AllocRunResult got = iterateAlloc(opts, d.cdNodes, d.cdInstances, runLength, t, targets, {}, {}).value();
  const afx::PlainRun want = afx::plainIterate(true, opts, {{}, d.cdNodes, d.cdInstances, {}}, runLength, t, targets);
  // Newest first: walk from the back for the first copy placed.
  for (size_t gk = got.placed.size(), wk = want.placed.size(); gk-- > 0 && wk-- > 0;) {
    const Instance &g = got.placed[gk], &w = want.placed[wk];
    if (!(g == w))
      return g.name + ": the run puts it on " + d.cdNodes.at(g.pNode).name + ", the plain run on " +
             d.cdNodes.at(w.pNode).name;
  }
  if (got.placed.size() != want.placed.size())
    return "the run places " + corvel::show(static_cast<int64_t>(got.placed.size())) + " copies, the plain run " +
           corvel::show(static_cast<int64_t>(want.placed.size()));
  if (!(got.nodes == want.nodes)) return "the final clusters differ";
  if (got.failures != want.failures) return "the failures differ";
  return "";
}

}  // namespace

TEST(KindsRenumbered, RepeatedSinglePlacerStepsAsTheLiteralSearch) {
  const ClusterData d = loadKindsRenumbered();
  ASSERT_EQ(d.cdNodes.size(), 3u);
  const AllocTargets targets = genAllocNodes(afx::noCapacity(), d.cdGroups, d.cdNodes, 1, true).value();
  for (DiskTemplate dt : {DiskTemplate::DTPlain, DiskTemplate::DTRbd})
    EXPECT_EQ(firstStepAstray(d, targets, dt), "") << corvel::show(dt);
}

// The capacity runs, with and without the N+1 test, copy by copy as the plain runs.
TEST(KindsRenumbered, CapacityRunsPlaceEachCopyAsThePlainRun) {
  const ClusterData d = loadKindsRenumbered();
  const AllocTargets targets = genAllocNodes(afx::noCapacity(), d.cdGroups, d.cdNodes, 1, true).value();
  for (bool capacity : {false, true}) {
    AlgorithmOptions opts = defaultOptions;
    opts.algCapacity = capacity;
    EXPECT_EQ(firstCopyAstray(d, targets, opts), "") << (capacity ? "with N+1 checks" : "without N+1 checks");
  }
}
