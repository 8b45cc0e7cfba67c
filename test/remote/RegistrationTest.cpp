// The loading stage reaches the remote sources once they are registered.
#include <gtest/gtest.h>

#include "../support/Nginx.hpp"
#include "Corvel/Logging/WriterLog.hpp"
#include "Corvel/Mirdex/Backend/MonD.hpp"
#include "Corvel/Mirdex/Backend/Rapi.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"

namespace corvel::mirdex {
namespace {

TEST(RemoteRegistration, LoadingStageUsesRemoteSourceAndOverlay) {
  RemoteBackends saved = remoteBackends();
  rapi::registerBackend();
  mond::registerBackend();
  mirdex_test::TempDir tmp;
  // Only the master answers: the overlay drops its data and the stage refuses to go on.
  mirdex_test::writeFile(tmp / "mond.json", R"([{"node": "node1.example.com", "reports": []}])");
  struct Case {
    bool exitOnMissing;
    std::string outcome;
  };
  const Case cases[] = {{false, "3 nodes"}, {true, "Not all required data available"}};
  for (const auto& c : cases) {
    LoadOptions o;
    o.optMaster = "file://" + std::string(MIRDEX_TEST_DATA) + "/remote/rapi";
    o.optMonD = true;
    o.optMonDFile = tmp / "mond.json";
    o.optMonDExitMissing = c.exitOnMissing;
    auto [r, log] = runWriterLog([&] { return loadExternalDataResult(o, [] { return ClockTime{1000, 0}; }); });
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(r.isOk() ? std::to_string(r.value().data.cdNodes.size()) + " nodes" : r.error(), c.outcome);
  }
  LoadOptions missing;
  missing.optMaster = "file:///nonexistent-dir";
  auto r = loadExternalDataResult(missing, [] { return ClockTime{1000, 0}; });
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error().substr(0, 39), "failed to load data, aborting: /nonexis");
  remoteBackends() = saved;
}

}  // namespace
}  // namespace corvel::mirdex
