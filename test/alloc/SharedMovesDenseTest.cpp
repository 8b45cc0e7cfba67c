// A dense cluster of shared storage: 24 nodes in one group, 12 instances each, mirrored, shared and
// local, filled as far as N+1 redundancy allows. The shared moves after a node's failovers owe the
// group's scorer every node those failovers changed, besides what the last search gave back: more
// changes than the moves of one branch of the search make, which the scorer must still be given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/Program.hpp"
#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "LiteralN1.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

const std::string dense = "test/data/alloc/dense-shared.state";

ClusterData loadDense() {
  cli::Options o = cli::defaultOptions;
  o.optDataFile = std::string(MIRDEX_TEST_DATA) + "/../../" + dense;
  auto loaded = loadExternalDataResult(toLoadOptions(o), [] { return corvel::ClockTime{}; });
  if (loaded.isBad()) ADD_FAILURE() << loaded.error();
  return loaded.isOk() ? loaded.value().data : ClusterData{};
}

}  // namespace

// The capacity tool's tiered run over the cluster, to its end: what it places and why it stops.
TEST(SharedMovesDenseTest, TieredRunOverDenseSharedNodes) {
  const std::string src = std::string(MIRDEX_TEST_DATA) + "/../../";
  const auto r = mirdex_test::runRole(
      "capro", {"-t", dense, "--disk-template=rbd", "--tiered-alloc=409600,32768,8", "--machine-readable"}, src);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, mirdex_test::readFile(std::string(MIRDEX_TEST_DATA) + "/alloc/dense-shared-tiered.out"));
}

// Every placement of a shared instance of the tiered run's sizes, on every node, judged by one
// checker in turn as the literal check judges it.
TEST(SharedMovesDenseTest, PlacementsJudgedAsTheLiteralCheck) {
  const ClusterData d = loadDense();
  ASSERT_EQ(d.cdNodes.size(), 24u);
  const literal_n1::Cluster c{d.cdNodes, d.cdInstances};
  AlgorithmOptions place = afx::noCapacity();
  place.algIgnoreSoftErrors = true;
  const GlobalN1Checker checker(defaultOptions, c.first, c.second);
  int judged = 0;
  for (const int64_t mem : {32768, 16384, 8192}) {
    Instance inst = afx::inst(static_cast<int64_t>(c.second.size()), DiskTemplate::DTRbd, -1, -1, mem, 409600);
    inst.name = "new";
    for (int64_t t : c.first.keys()) {
      auto cand = allocateOnSingle(place, c.first, inst, t);
      if (cand.isBad()) continue;
      ++judged;
      EXPECT_EQ(checker.accepts(cand.value()), literalRedundant(defaultOptions, after(c, cand.value())))
          << mem << " MiB on " << c.first.at(t).name;
    }
  }
  EXPECT_GT(judged, 0);
}
