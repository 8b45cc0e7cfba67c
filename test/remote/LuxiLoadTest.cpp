// Loading over the query socket from the project's own LUXI server on a socket in a temporary
// directory, serving canned answers.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

// Both the constants table and the error type declare the error-code texts; keep the table's out
// of the way as the client module does.
#define errorsEcodeResolver testErrorsEcodeResolver_
#define errorsEcodeNores testErrorsEcodeNores_
#define errorsEcodeTempNores testErrorsEcodeTempNores_
#define errorsEcodeInval testErrorsEcodeInval_
#define errorsEcodeState testErrorsEcodeState_
#define errorsEcodeNoent testErrorsEcodeNoent_
#define errorsEcodeExists testErrorsEcodeExists_
#define errorsEcodeNotunique testErrorsEcodeNotunique_
#define errorsEcodeFault testErrorsEcodeFault_
#define errorsEcodeEnviron testErrorsEcodeEnviron_
#include "Corvel/Constants/Jobs.hpp"
#undef errorsEcodeResolver
#undef errorsEcodeNores
#undef errorsEcodeTempNores
#undef errorsEcodeInval
#undef errorsEcodeState
#undef errorsEcodeNoent
#undef errorsEcodeExists
#undef errorsEcodeNotunique
#undef errorsEcodeFault
#undef errorsEcodeEnviron

#include "../support/Nginx.hpp"
#include "Corvel/Logging/WriterLog.hpp"
#include "Corvel/Luxi.hpp"
#include "Corvel/Mirdex/Backend/Luxi.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"

namespace corvel::mirdex::luxi {
namespace {

using Call = std::pair<std::string, JSValue>;

std::string fixture(const std::string& name) {
  return mirdex_test::readFile(std::string(MIRDEX_TEST_DATA) + "/remote/luxi/" + name);
}

// A LUXI server answering one connection from the fixtures; it can hang up after the node query.
class CannedServer {
 public:
  CannedServer(const std::string& path, bool closeAfterNodes) : closeAfterNodes_(closeAfterNodes) {
    auto server = connectServer(ServerConfig{FilePermissions{std::nullopt, std::nullopt, 0600}, ConnectConfig{5, 5}},
                                false, path);
    if (server.isBad()) throw std::runtime_error(server.error().text());
    server_ = server.value();
    thread_ = std::thread([this] {
      auto client = acceptClient(server_);
      if (client.isOk()) runWriterLog([&] { clientLoop(handler(), client.value()); });
    });
  }
  ~CannedServer() {
    thread_.join();
    (void)closeServer(server_);
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  Handler<Call, JSValue> handler() {
    Handler<Call, JSValue> h;
    h.hParse = [](const JSValue& method, const JSValue& args) -> Result<Call> {
      if (!method.isString()) return Bad(std::string("method is not a text"));
      return Ok(Call{method.asString(), args});
    };
    h.hInputLogShort = [](const Call& c) { return c.first; };
    h.hInputLogLong = [](const Call& c) { return c.first; };
    h.hExec = [this](const Call& c) -> std::pair<bool, GenericResult<CorvelException, JSValue>> {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(c);
      }
      std::string file = "info.json";
      bool keep = true;
      if (c.first == "Query") {
        const std::string kind = c.second.asArray()[0].asString();
        file = kind == "node" ? "nodes.json" : kind == "instance" ? "instances.json" : "groups.json";
        keep = !(closeAfterNodes_ && kind == "node");
      }
      return {keep, GenericResult<CorvelException, JSValue>::ok(parseJSON(fixture(file)).value())};
    };
    return h;
  }

  bool closeAfterNodes_;
  Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

JSValue queryCall(const std::string& kind, const std::vector<std::string>& fields) {
  JSArray names;
  for (const auto& f : fields) names.push_back(JSValue::string(f));
  return JSValue::array({JSValue::string(kind), JSValue::array(names), JSValue::null()});
}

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

  const std::vector<std::string> nodeFields = {"name", "mtotal", "mnode", "mfree", "dtotal", "dfree", "ctotal",
                                               "cnos", "offline", "drained", "vm_capable", "ndp/spindle_count",
                                               "group.uuid", "tags", "ndp/exclusive_storage", "sptotal", "spfree",
                                               "ndp/cpu_speed"};
  const std::vector<std::string> instFields = {"name", "disk_usage", "be/memory", "be/vcpus", "status",
                                               "pnode", "snodes", "tags", "be/auto_balance", "disk_template",
                                               "be/spindle_use", "disk.sizes", "disk.spindles", "forthcoming"};
  const std::vector<Call> expected = {{"Query", queryCall("node", nodeFields)},
                                      {"Query", queryCall("instance", instFields)},
                                      {"QueryClusterInfo", JSValue::array({})},
                                      {"Query", queryCall("group", {"uuid", "name", "alloc_policy", "ipolicy", "tags"})}};
  EXPECT_EQ(server.calls(), expected);
}

TEST(LuxiLoad, ServerClosingAfterTheNodeQuery) {
  mirdex_test::TempDir tmp;
  const std::string path = tmp / "query.sock";
  CannedServer server(path, true);
  auto r = loadData(path);
  ASSERT_TRUE(r.isBad());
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
  registerBackend();
  LoadOptions o;
  o.optLuxi = tmp / "missing.sock";
  auto loaded = loadExternalDataResult(o, [] { return ClockTime{1000, 0}; });
  remoteBackends() = saved;
  ASSERT_TRUE(loaded.isBad());
  EXPECT_EQ(loaded.error(), "failed to load data, aborting: " + r.error().message);
}

}  // namespace
}  // namespace corvel::mirdex::luxi
