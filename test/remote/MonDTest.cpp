// The monitoring overlay: data files, report conversion, the two collectors' rules, and reports
// fetched from nginx standing in for the daemons of three loopback nodes.
#include <gtest/gtest.h>

#include "../support/Nginx.hpp"
#include "Corvel/Logging/WriterLog.hpp"
#include "Corvel/Mirdex/Backend/MonD.hpp"
#include "Corvel/Utils.hpp"

namespace corvel::mirdex::mond {
namespace {

using mirdex_test::Nginx;
using mirdex_test::TempDir;

// The data argument is pasted in as raw JSON, not as a quoted string, so it must itself be a valid
// JSON value. Neither argument is escaped; a double quote in the name would break the document.
std::string envelope(const std::string& name, const std::string& data) {
  return R"({"name": ")" + name + R"(", "version": "B", "format_version": 1, "timestamp": 1700000000000000000,)"
         R"( "category": null, "kind": 0, "data": )" + data + "}";
}

// Takes the same text form that a data file or a daemon would supply, parses it and decodes it,
// unwrapping both results. It suits well-formed input; tests of bad documents pass the text on
// instead.
DCReport report(const std::string& name, const std::string& data) {
  return readJSON<DCReport>(parseJSON(envelope(name, data)).value()).value();
}

// The total, 3.0, is the figure that later shows up as a node's CPU load; the two per-CPU values
// add only to 2.0, so a sum taken in its place would be noticed.
const std::string kCpuData = R"({"cpu_number": 2, "cpus": [0.5, 1.5], "cpu_total": 3.0})";

TEST(MonDData, Parse) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses
    // Compared only when parsing succeeds; the failing cases leave it at 0.
    size_t entries;
  };
  // Two rows fix which failure is reported. With a bad report in the first element and no name in
  // the second, the first element's error comes out. Where the first lacks its name and the second
  // its reports, the missing name is named. Another row repeats node n1 and still expects two
  // entries, so duplicates are not merged at this stage.
  const Case cases[] = {
      {"[]", "", 0},
      {R"([{"node": "n1", "reports": [], "comment": "kept out"}])", "", 1},
      {"[{\"node\": \"n1\", \"reports\": [" + envelope("cpu-avg-load", kCpuData) + "]}, {\"node\": \"n1\", \"reports\": []}]",
       "", 2},
      {R"([{"node": "n1"}])", R"(Parsing node's reports: key 'reports' not found, object contains only ["node"])", 0},
      {R"([{"node": 5, "reports": []}])", "Parsing node's name: key 'node': ", 0},
      {R"([{"node": "a", "reports": [{}]}, {"reports": []}])", "Parsing node's reports: key 'reports': ", 0},
      {R"([{"reports": []}, {"node": "a"}])", "Parsing node's name: key 'node' not found", 0},
      {"not json", "Parsing MonD's answer: ", 0},
      {"{}", "Parsing MonD's answer: ", 0},
  };
  for (const auto& c : cases) {
    auto r = pMonDData(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.isOk()) << c.text << ": " << r.error();
      EXPECT_EQ(r.value().size(), c.entries) << c.text;
    } else {
      ASSERT_TRUE(r.isBad()) << c.text;
      // Only the beginning is compared, because several expected texts stop where the detail of
      // the underlying JSON error begins. If the message is shorter than expected, substr returns
      // what there is and the comparison fails normally.
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.text << ": " << r.error();
    }
  }
}

TEST(MonDReports, Conversion) {
  struct Case {
    std::string what;
    const DataCollector& dc;
    std::string data;
    // Empty means that the collector must reject the data. The rejected rows cover a missing key,
    // an unexpected extra key, an array in place of an object, and a number written as text.
    std::optional<Report> expected;
  };
  const Case cases[] = {
      {"cpu load", cpuLoadCollector(), kCpuData, Report{CPUavgloadReport{CPUavgload{2, {0.5, 1.5}, 3.0}}}},
      {"cpu load without total", cpuLoadCollector(), R"({"cpu_number": 2, "cpus": []})", std::nullopt},
      {"cpu load with another key", cpuLoadCollector(),
       R"({"cpu_number": 2, "cpus": [], "cpu_total": 1, "extra": 0})", std::nullopt},
      {"instance loads", xenCpuLoadCollector(), R"({"a": 0.5, "b": 1})",
       Report{InstanceCpuReport{{{"a", 0.5}, {"b", 1.0}}}}},
      {"instance loads as array", xenCpuLoadCollector(), R"([0.5])", std::nullopt},
      {"instance load as text", xenCpuLoadCollector(), R"({"a": "0.5"})", std::nullopt},
  };
  // The report is named "whatever" in each row, so the conversion has to depend on the collector
  // that is called and the data, not on the name in the report.
  for (const auto& c : cases) EXPECT_EQ(c.dc.dMkReport(report("whatever", c.data)), c.expected) << c.what;
}

// Node 0 (6 used CPUs) runs instances 0 and 1; node 1 (no used CPUs) runs instance 2; instance 0
// has node 1 as its secondary.
Containers cluster() {
  // The two utilisation vectors differ in every component, so a load written to the wrong one is
  // visible. The CPU part starts at 9.0, which later tests read as "nothing was applied".
  auto mkNode = [](int64_t idx, int64_t uCpu, IndexList pList) {
    Node n = create("n" + std::to_string(idx), 1024, 0, 1024, 1024, 1024, 8, 0, false, 1, 1, 0, false);
    n.idx = idx;
    n.uCpu = uCpu;
    n.pList = std::move(pList);
    n.utilLoad = DynUtil{9.0, 2.0, 3.0, 4.0};
    n.utilLoadForth = DynUtil{7.0, 7.0, 7.0, 7.0};
    return n;
  };
  // A secondary of -1 stands for no secondary node. The utilisation 5, 6, 7, 8 has distinct parts,
  // so a test can tell a replaced CPU weight from the three that must survive.
  auto mkInst = [](int64_t idx, const std::string& name, int64_t vcpus, int64_t p, int64_t s) {
    Instance i = create(name, 128, 1024, {}, vcpus, InstanceStatus::Running, {}, true, p, s, DiskTemplate::DTDrbd8,
                        1, {}, false);
    i.idx = idx;
    i.setUtil(DynUtil{5.0, 6.0, 7.0, 8.0});
    return i;
  };
  // Node 0 claims 6 used CPUs although its primaries have only 2 + 1 = 3 virtual CPUs. Expected
  // shares therefore differ depending on whether the load is divided by the node's own figure or
  // by the sum over its instances. Keep the primary lists here in step with the primaries given to
  // the instances.
  return {Container<Node>::fromList({{0, mkNode(0, 6, IndexList{0, 1})}, {1, mkNode(1, 0, IndexList{2})}}),
          Container<Instance>::fromList(
              {{0, mkInst(0, "a", 2, 0, 1)}, {1, mkInst(1, "b", 1, 0, -1)}, {2, mkInst(2, "c", 4, 1, -1)}})};
}

TEST(MonDCollectors, NodeCpuLoadSharedAmongPrimaries) {
  Containers cs = cluster();
  // The per-CPU list is empty while the total is 3.0, so the total alone has to supply the node's
  // load.
  Report cpu = CPUavgloadReport{CPUavgload{6, {}, 3.0}};
  Report none = InstanceCpuReport{};
  // Both nodes get the same report. Node 1 has zero used CPUs, which makes its instance the case
  // where a plain division by used CPUs would not give a usable share.
  auto r = applyNodeCpuLoad({{cs.first.at(0), cpu}, {cs.first.at(1), cpu}}, cs);
  ASSERT_TRUE(r.isOk());
  const auto& [nodes, insts] = r.value();
  EXPECT_EQ(nodes.at(0).utilLoad, (DynUtil{3.0, 2.0, 3.0, 4.0}));
  EXPECT_EQ(nodes.at(0).utilLoadForth, (DynUtil{7.0, 7.0, 7.0, 7.0}));
  EXPECT_EQ(insts.at(0).util(), (DynUtil{1.0, 6.0, 7.0, 8.0}));  // 3.0 / 6 * 2, not touched as a secondary
  // 3.0 / 6 used CPUs * 1 virtual CPU = 0.5.
  EXPECT_EQ(insts.at(1).util().get().cpuWeight, 0.5);
  EXPECT_EQ(insts.at(2).util().get().cpuWeight, 0.0);  // its node uses no CPU
  // A report of another kind keeps the node's load, still shared out.
  auto other = applyNodeCpuLoad({{cs.first.at(0), none}}, cs);
  EXPECT_EQ(other.value().first.at(0).utilLoad.cpuWeight, 9.0);
  // The kept load of 9.0 is divided as before: 9.0 / 6 * 1 = 1.5.
  EXPECT_EQ(other.value().second.at(1).util().get().cpuWeight, 1.5);
  // Node 1 is not in the list this time, so its instance is left at the initial 5.0 and not set to
  // 0.
  EXPECT_EQ(other.value().second.at(2).util().get().cpuWeight, 5.0);
}

TEST(MonDCollectors, InstanceLoadsSummedOnNodes) {
  Containers cs = cluster();
  // Instance "a" appears in both reports, with 0.2 from its primary and 0.7 from its secondary.
  // The expected result is 0.2, neither the sum nor the value of the report that comes last.
  Report low = InstanceCpuReport{{{"a", 0.2}, {"b", 0.5}}};
  // "ghost" is not in the cluster. Its 9.0 must not cause an error, nor be added to the load of
  // the node that reported it.
  Report high = InstanceCpuReport{{{"a", 0.7}, {"c", 0.25}, {"ghost", 9.0}}};
  auto r = applyInstanceCpuLoads({{cs.first.at(0), low}, {cs.first.at(1), high}}, cs);
  ASSERT_TRUE(r.isOk()) << r.error();
  const auto& [nodes, insts] = r.value();
  EXPECT_EQ(insts.at(0).util(), (DynUtil{0.2, 6.0, 7.0, 8.0}));
  // Node 0's load is the sum over its primaries "a" and "b", and the other three parts stay as
  // they were. The expected value is written as a sum so that both sides go through the same
  // floating-point addition.
  EXPECT_EQ(nodes.at(0).utilLoad, (DynUtil{0.2 + 0.5, 2.0, 3.0, 4.0}));
  // Just the 0.25 of "c". The load of "a" is not counted here, although node 1 is its secondary
  // and reported a value for it.
  EXPECT_EQ(nodes.at(1).utilLoad.cpuWeight, 0.25);

  // One report covering "b" alone leaves "a" and "c" without a figure. The call then fails as a
  // whole and lists the uncovered names, so no partly updated cluster is returned.
  auto missing = applyInstanceCpuLoads({{cs.first.at(0), Report{InstanceCpuReport{{{"b", 1.0}}}}}}, cs);
  ASSERT_TRUE(missing.isBad());
  EXPECT_EQ(missing.error(), R"(No CPU information available for ["a","c"])");
}

TEST(MonDUrl, Forms) {
  // A separate object with just the category changed, so the expected URL differs from the plain
  // one in a single path segment: "storage" where the other has "default". It has to outlive the
  // cases, which hold references.
  DataCollector storage = cpuLoadCollector();
  storage.dCategory = DCCategory::DCStorage;
  struct Case {
    std::string node;
    const DataCollector& dc;
    std::optional<std::string> url;
  };
  // A colon is treated in two ways: the IPv6 address is put in brackets, while "host:99" gives no
  // URL, since a port inside the name would clash with the one appended. Names with a slash or an
  // at sign would move the host part of the URL, and an empty name leaves it without one.
  const Case cases[] = {
      {"node1", cpuLoadCollector(), "http://node1:1815/1/report/default/cpu-avg-load"},
      {"node1.example.com", xenCpuLoadCollector(), "http://node1.example.com:1815/1/report/default/xen-cpu-avg-load"},
      {"10.0.0.7", storage, "http://10.0.0.7:1815/1/report/storage/cpu-avg-load"},
      {"fe80::1", cpuLoadCollector(), "http://[fe80::1]:1815/1/report/default/cpu-avg-load"},
      {"evil/path", cpuLoadCollector(), std::nullopt},
      {"user@host", cpuLoadCollector(), std::nullopt},
      {"host:99", cpuLoadCollector(), std::nullopt},
      {"", cpuLoadCollector(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(monDReportUrl(c.node, c.dc), c.url) << c.node;
}

// Builds a new value on each call, so a test can compare a result with a second call and be sure
// that nothing in between altered the expected side.
ClusterData clusterData() {
  ClusterData cd = emptyCluster();
  std::tie(cd.cdNodes, cd.cdInstances) = cluster();
  return cd;
}

TEST(MonDOverlay, DataFile) {
  TempDir tmp;
  const std::string xenA = envelope("xen-cpu-avg-load", R"({"a": 0.1, "b": 0.2})");
  const std::string xenC = envelope("xen-cpu-avg-load", R"({"c": 0.3})");
  const std::string cpu = envelope("cpu-avg-load", kCpuData);
  struct Case {
    std::string what;
    std::string file;
    // Selects the instance loads of xen-cpu-avg-load in place of the node loads of cpu-avg-load.
    bool xen;
    bool complete;
    std::vector<std::string> warnings;
    // Expected CPU load of node 0 afterwards: 9.0 means the whole overlay was dropped, even where
    // node 0's own report was good.
    double node0Cpu;
  };
  const std::string summaryCpu = "Didn't receive an answer by all MonDs, cpu-avg-load's data will be ignored.";
  const std::string range = " is outside the accepted range -68719476736 to 68719476736";
  // In the repeated-node row, the last element for n0 has no reports and replaces the earlier good
  // one, so n0 counts as not having answered. The xen row also holds a CPU report for n0, which
  // must be passed over: it would give 3.0. Its load is written 0.1 + 0.2 because that sum is not
  // the same double as 0.3.
  const Case cases[] = {
      {"cpu reports for both", R"([{"node": "n0", "reports": [)" + cpu + R"(]}, {"node": "n1", "reports": [)" + cpu + "]}]",
       false, true, {}, 3.0},
      {"a node missing", R"([{"node": "n0", "reports": [)" + cpu + "]}]", false, false, {summaryCpu}, 9.0},
      {"later element of a node wins", R"([{"node": "n0", "reports": [)" + cpu + R"(]}, {"node": "n1", "reports": [)" +
                                            cpu + R"(]}, {"node": "n0", "reports": []}])",
       false, false, {summaryCpu}, 9.0},
      {"xen reports", R"([{"node": "n0", "reports": [)" + cpu + "," + xenA + R"(]}, {"node": "n1", "reports": [)" + xenC +
                          "]}]",
       true, true, {}, 0.1 + 0.2},
      {"xen report missing an instance", R"([{"node": "n0", "reports": [)" + xenA + R"(]}, {"node": "n1", "reports": [)" +
                                             xenA + "]}]",
       true, false, {R"(No CPU information available for ["c"])"}, 9.0},
      {"cpu load beyond the bound",
       R"([{"node": "n0", "reports": [)" + cpu + R"(]}, {"node": "n1", "reports": [)" +
           envelope("cpu-avg-load", R"({"cpu_number": 2, "cpus": [], "cpu_total": 1e300})") + "]}]",
       false, false, {"monitoring data: node 'n1': CPU load 1.0e300" + range}, 9.0},
      {"instance load beyond the bound",
       R"([{"node": "n0", "reports": [)" + xenA + R"(]}, {"node": "n1", "reports": [)" +
           envelope("xen-cpu-avg-load", R"({"c": -1e300})") + "]}]",
       true, false, {"monitoring data: instance 'c': CPU load -1.0e300" + range}, 9.0},
  };
  for (const auto& c : cases) {
    // The same path is overwritten for each case, so the file has to be written before the query
    // that reads it.
    mirdex_test::writeFile(tmp / "mond.json", c.file);
    auto [result, log] = runWriterLog([&] {
      return queryAllMonDDCs(clusterData(), MonDOptions{tmp / "mond.json", false, c.xen});
    });
    EXPECT_EQ(result.second, c.complete) << c.what;
    std::vector<std::string> messages;
    for (const auto& e : log) messages.push_back(e.message);
    // The complete list is compared, so an additional warning, such as one about contacting a
    // daemon, fails the case as much as a missing one.
    EXPECT_EQ(messages, c.warnings) << c.what;
    EXPECT_EQ(result.first.cdNodes.at(0).utilLoad.cpuWeight, c.node0Cpu) << c.what;
  }
}

TEST(MonDOverlay, IgnoredUtilisationStillParsesTheFile) {
  TempDir tmp;
  mirdex_test::writeFile(tmp / "mond.json", "[]");
  // With the second option set and no file given, the cluster comes back unchanged and still
  // counts as complete, so a caller does not take the skipped collection for a failure.
  auto [result, log] = runWriterLog([&] { return queryAllMonDDCs(clusterData(), MonDOptions{std::nullopt, true, false}); });
  EXPECT_TRUE(result.second);
  EXPECT_TRUE(log.empty());  // nothing was asked of the (unreachable) daemons
  EXPECT_EQ(result.first, clusterData());

  mirdex_test::writeFile(tmp / "bad.json", "nonsense");
  // Capturing has to start before the call, because the message goes to stderr before the
  // exception reaches the test.
  testing::internal::CaptureStderr();
  EXPECT_THROW(queryAllMonDDCs(clusterData(), MonDOptions{tmp / "bad.json", true, false}), ExitRequest);
  const std::string prefix = "Error: can't parse MonD data: Parsing MonD's answer: ";
  EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, prefix.size()), prefix);
}

// nginx standing in for the daemons of 127.0.0.1 and 127.0.0.2; nothing listens on 127.0.0.3.
class MonDHttp : public ::testing::Test {
 protected:
  // Runs once for the suite, as starting a web server per test would be slow. Without nginx it
  // returns early and leaves the pointers null, which is what SetUp looks at.
  static void SetUpTestSuite() {
    if (!Nginx::binary()) return;
    tmp_ = new TempDir();
    TempDir& t = *tmp_;
    // One port serves both addresses, since the environment handed to the overlay holds a single
    // port for all daemons.
    port_ = mirdex_test::freePort();
    // The two CPU reports differ in one digit of the total and so have equal length. The cap test
    // relies on this when it uses one size for both; keep the lengths equal when changing the
    // figures.
    const std::string cpu1 = envelope("cpu-avg-load", R"({"cpu_number": 6, "cpus": [], "cpu_total": 3.0})");
    const std::string cpu2 = envelope("cpu-avg-load", R"({"cpu_number": 6, "cpus": [], "cpu_total": 1.0})");
    reportSize_ = cpu1.size();
    // The directory layout repeats the path part of the report URL, so nginx finds each document
    // as a static file below its root.
    mirdex_test::writeFile(t / "d1/1/report/default/cpu-avg-load", cpu1);
    mirdex_test::writeFile(t / "d2/1/report/default/cpu-avg-load", cpu2);
    // Placed under the first root only. The second daemon therefore answers this collector with
    // "not found", although it is up and serving other reports.
    mirdex_test::writeFile(t / "d1/1/report/default/xen-cpu-avg-load",
                           envelope("xen-cpu-avg-load", R"({"a": 0.1, "b": 0.2, "c": 0.3})"));
    // Two replies that arrive successfully but are not reports: one is no JSON at all, the other
    // is JSON without most of the envelope's keys.
    mirdex_test::writeFile(t / "d1/1/report/default/bogus", "this is not a report");
    mirdex_test::writeFile(t / "d2/1/report/default/bogus", R"({"name": "bogus"})");
    auto server = [&](const std::string& ip, const std::string& root) {
      return "  server {\n    listen " + ip + ":" + std::to_string(port_) + ";\n    root " + root + ";\n  }\n";
    };
    nginx_ = new Nginx(t / "nginx", server("127.0.0.1", t / "d1") + server("127.0.0.2", t / "d2"),
                       {{"127.0.0.1", port_}, {"127.0.0.2", port_}});
  }
  static void TearDownTestSuite() {
    // The server goes before the directory, because its working files and both document roots are
    // inside it. Deleting null pointers is harmless, so this also works when nginx was not found.
    delete nginx_;
    delete tmp_;
    nginx_ = nullptr;
    tmp_ = nullptr;
  }
  void SetUp() override {
    if (!nginx_) GTEST_FAIL() << "nginx is not installed; the daemon tests need a real web server";
  }

  // The cluster of cluster() with its nodes named after loopback addresses.
  static ClusterData loopback(const std::vector<std::string>& names) {
    ClusterData cd = clusterData();
    std::vector<std::pair<int64_t, Node>> nodes;
    for (size_t i = 0; i < names.size(); ++i) {
      // The cluster has just two nodes; a third or later name gets a copy of node 1.
      Node n = cd.cdNodes.lookup(static_cast<int64_t>(i)) ? cd.cdNodes.at(static_cast<int64_t>(i))
                                                           : cd.cdNodes.at(1);
      n.name = names[i];
      n.idx = static_cast<int64_t>(i);
      // The copied primary list must be emptied, or instance 2 would be claimed as a primary by
      // two nodes.
      if (i > 1) n.pList = IndexList{};
      nodes.emplace_back(static_cast<int64_t>(i), n);
    }
    cd.cdNodes = Container<Node>::fromList(nodes);
    return cd;
  }

  static std::tuple<Container<Node>, Container<Instance>, bool, std::vector<std::string>> overlay(
      const ClusterData& cd, const DataCollector& dc, std::size_t cap = kMonDReportCap) {
    // Passing no data file makes the collector ask the daemons. The cap defaults to the normal
    // limit, and the cap test lowers it.
    auto [value, log] = runWriterLog(
        [&] { return overlayCollector(MonDEnv{port_, cap}, cd.cdNodes, cd.cdInstances, dc, std::nullopt); });
    std::vector<std::string> messages;
    for (const auto& e : log) {
      EXPECT_EQ(e.priority, Priority::WARNING);
      messages.push_back(e.message);
    }
    auto [nodes, insts, complete] = value;
    return {nodes, insts, complete, messages};
  }

  static TempDir* tmp_;
  static Nginx* nginx_;
  static int port_;
  static inline std::size_t reportSize_ = 0;  // of either CPU report
};
TempDir* MonDHttp::tmp_ = nullptr;
Nginx* MonDHttp::nginx_ = nullptr;
int MonDHttp::port_ = 0;

TEST_F(MonDHttp, EveryDaemonAnswers) {
  auto [nodes, insts, complete, warnings] = overlay(loopback({"127.0.0.1", "127.0.0.2"}), cpuLoadCollector());
  EXPECT_TRUE(complete);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(nodes.at(0).utilLoad.cpuWeight, 3.0);
  EXPECT_EQ(nodes.at(1).utilLoad.cpuWeight, 1.0);
  // 3.0 / 6 used CPUs * 2 virtual CPUs = 1.0.
  EXPECT_EQ(insts.at(0).util().get().cpuWeight, 1.0);
}

// Two of three daemons deliver good reports, yet nodes and instances must equal the input: a mix
// of fresh and old loads would not be comparable between nodes.
TEST_F(MonDHttp, OneDaemonClosed) {
  const ClusterData cd = loopback({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
  auto [nodes, insts, complete, warnings] = overlay(cd, cpuLoadCollector());
  EXPECT_FALSE(complete);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Failed to contact node's 127.0.0.3 MonD for DC cpu-avg-load",
                          "Didn't receive an answer by all MonDs, cpu-avg-load's data will be ignored."}));
  EXPECT_EQ(nodes, cd.cdNodes);
  EXPECT_EQ(insts, cd.cdInstances);
}

TEST_F(MonDHttp, NotFoundWarnsButNonReportDoesNot) {
  auto [n1, i1, complete1, notFound] = overlay(loopback({"127.0.0.1", "127.0.0.2"}), xenCpuLoadCollector());
  EXPECT_FALSE(complete1);
  EXPECT_EQ(notFound, (std::vector<std::string>{
                          "Failed to contact node's 127.0.0.2 MonD for DC xen-cpu-avg-load",
                          "Didn't receive an answer by all MonDs, xen-cpu-avg-load's data will be ignored."}));
  // A copy with another name is enough to request the prepared non-reports, as the name becomes
  // the last part of the URL.
  DataCollector bogus = cpuLoadCollector();
  bogus.dName = "bogus";
  auto [n2, i2, complete2, nonReport] = overlay(loopback({"127.0.0.1", "127.0.0.2"}), bogus);
  EXPECT_FALSE(complete2);
  // No line per node here: both transfers succeeded, so the summary is the sole sign that the
  // answers were unusable.
  EXPECT_EQ(nonReport,
            (std::vector<std::string>{"Didn't receive an answer by all MonDs, bogus's data will be ignored."}));
}

TEST_F(MonDHttp, ReportBeyondTheCapIsDropped) {
  const ClusterData cd = loopback({"127.0.0.1", "127.0.0.2"});
  const std::string cap = std::to_string(reportSize_ - 1);
  // One byte below the report size both are refused, each with its own warning in node order, and
  // the nodes stay as they were. At exactly the report size they are accepted, so the limit is
  // inclusive.
  auto [n1, i1, complete1, below] = overlay(cd, cpuLoadCollector(), reportSize_ - 1);
  EXPECT_FALSE(complete1);
  EXPECT_EQ(below, (std::vector<std::string>{
                       "Report of node's 127.0.0.1 MonD for DC cpu-avg-load is larger than " + cap + " bytes",
                       "Report of node's 127.0.0.2 MonD for DC cpu-avg-load is larger than " + cap + " bytes",
                       "Didn't receive an answer by all MonDs, cpu-avg-load's data will be ignored."}));
  EXPECT_EQ(n1, cd.cdNodes);
  auto [n2, i2, complete2, atCap] = overlay(cd, cpuLoadCollector(), reportSize_);
  EXPECT_TRUE(complete2);
  EXPECT_TRUE(atCap.empty());
  EXPECT_EQ(n2.at(0).utilLoad.cpuWeight, 3.0);
}

TEST_F(MonDHttp, UnusableNodeNameIsNotAsked) {
  auto [nodes, insts, complete, warnings] = overlay(loopback({"127.0.0.1", "127.0.0.1/x"}), cpuLoadCollector());
  EXPECT_FALSE(complete);
  // Must be fatal, since the next line indexes the vector. The warning that names the node comes
  // first.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("127.0.0.1/x"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace corvel::mirdex::mond
