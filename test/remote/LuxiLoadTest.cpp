// Loading over the query socket from the project's own LUXI server on a socket in a temporary
// directory, serving canned answers.
#include <gtest/gtest.h>

#include "CannedLuxi.hpp"

namespace corvel::mirdex::luxi {
namespace {

using canned::Call;
using canned::CannedServer;

// The arguments of a query are the kind, the list of field names in order, and a null in third
// place.
JSValue queryCall(const std::string& kind, const std::vector<std::string>& fields) {
  JSArray names;
  for (const auto& f : fields) names.push_back(JSValue::string(f));
  return JSValue::array({JSValue::string(kind), JSValue::array(names), JSValue::null()});
}

// Covers the whole way from the socket to the cluster data, then compares what the server was
// asked. The offline second node has its memory set to 0 but keeps its 3 spindles.
TEST(LuxiLoad, FourCallsInOrderOverOneConnection) {
  mirdex_test::TempDir tmp;
  const std::string path = tmp / "query.sock";
  CannedServer server(path, false);
  auto r = loadData(path);
  ASSERT_TRUE(r.isOk()) << r.error().message;
  const ClusterData& cd = r.value();
  ASSERT_EQ(cd.cdNodes.size(), 2u);
  EXPECT_TRUE(cd.cdNodes.at(0).isMaster);
  EXPECT_TRUE(cd.cdNodes.at(1).offline);
  EXPECT_EQ(cd.cdNodes.at(1).tMem, 0.0);
  EXPECT_EQ(cd.cdNodes.at(1).tSpindles, 3);
  EXPECT_EQ(cd.cdInstances.at(0).sNode, 1);
  EXPECT_EQ(cd.cdGroups.at(0).name, "default");
  EXPECT_EQ(cd.cdTags, std::vector<std::string>{"ctag"});

  // The order of these names is a contract with the row readers, which take cells by position.
  // Moving a field here without moving it there would put values into the wrong attributes.
  const std::vector<std::string> nodeFields = {"name", "mtotal", "mnode", "mfree", "dtotal", "dfree", "ctotal",
                                               "cnos", "offline", "drained", "vm_capable", "ndp/spindle_count",
                                               "group.uuid", "tags", "ndp/exclusive_storage", "sptotal", "spfree",
                                               "ndp/cpu_speed"};
  const std::vector<std::string> instFields = {"name", "disk_usage", "be/memory", "be/vcpus", "status",
                                               "pnode", "snodes", "tags", "be/auto_balance", "disk_template",
                                               "be/spindle_use", "disk.sizes", "disk.spindles", "forthcoming"};
  // Nodes are asked for first and groups last, although the groups are decoded first because nodes
  // refer to them. The comparison covers the order, the arguments and the number of calls.
  const std::vector<Call> expected = {{"Query", queryCall("node", nodeFields)},
                                      {"Query", queryCall("instance", instFields)},
                                      {"QueryClusterInfo", JSValue::array({})},
                                      {"Query", queryCall("group", {"uuid", "name", "alloc_policy", "ipolicy", "tags"})}};
  EXPECT_EQ(server.calls(), expected);
}

TEST(LuxiLoad, ServerClosingAfterTheNodeQuery) {
  mirdex_test::TempDir tmp;
  const std::string path = tmp / "query.sock";
  // With true the server hangs up after the first query instead of answering all four.
  CannedServer server(path, true);
  auto r = loadData(path);
  ASSERT_TRUE(r.isBad());
  // A connection lost midway is marked as a transport failure, the same mark a missing socket
  // gets.
  EXPECT_TRUE(r.error().transport) << r.error().message;
  EXPECT_EQ(server.calls().size(), 1u);  // the later calls were never sent
}

TEST(LuxiLoad, NoSocketIsATransportFailure) {
  mirdex_test::TempDir tmp;
  auto r = loadData(tmp / "missing.sock");
  ASSERT_TRUE(r.isBad());
  EXPECT_TRUE(r.error().transport);
  EXPECT_NE(r.error().message.find("does not exist"), std::string::npos) << r.error().message;

  // The loading stage reports it like any other failure of its source.
  RemoteBackends saved = remoteBackends();
  // Registering changes the table of backends shared by the whole process, so the earlier table
  // was copied just before.
  registerBackend();
  LoadOptions o;
  o.optLuxi = tmp / "missing.sock";
  // The clock is passed in and fixed, so the result does not depend on the time of the run.
  auto loaded = loadExternalDataResult(o, [] { return ClockTime{1000, 0}; });
  // Restored before the checks, because a failing ASSERT leaves the test at once and would skip
  // it, and later tests would then see the changed table.
  remoteBackends() = saved;
  ASSERT_TRUE(loaded.isBad());
  EXPECT_EQ(loaded.error(), "failed to load data, aborting: " + r.error().message);
}

}  // namespace
}  // namespace corvel::mirdex::luxi
