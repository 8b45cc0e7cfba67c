// Queries over the fixture document test/data/configquery/config.json: seven nodes (n1 master,
// n2 a drained offline candidate, n3 drained and offline, N6 in a missing group, n5 named "n1"),
// two groups, plain, DRBD, file and forthcoming disks with nested children, five instances (i1
// and i4 share a name, i3 is forthcoming without name or primary node, i4 lists a missing disk).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Corvel/Config.hpp"
#include "Corvel/JSON/Value.hpp"

namespace corvel {
namespace {

const std::string kFixture = MIRDEX_TEST_DATA "/configquery/config.json";

const ConfigData& fixture() {
  static const ConfigData cfg = [] {
    auto r = loadConfig(kFixture);
    if (r.isBad()) throw std::runtime_error(r.error());
    return r.value();
  }();
  return cfg;
}

const Instance& inst(const ConfigData& cfg, const std::string& uuid) {
  return cfg.configInstances.fromContainer.at(ByteString{uuid});
}
const Disk& disk(const std::string& uuid) { return fixture().configDisks.fromContainer.at(ByteString{uuid}); }

std::vector<std::string> uuids(const std::vector<Node>& ns) {
  std::vector<std::string> out;
  for (const auto& n : ns) out.push_back(uuidOf(n));
  return out;
}
std::vector<std::string> uuids(const InstanceRefs& is) {
  std::vector<std::string> out;
  for (const Instance* i : is) out.push_back(uuidOf(*i));
  return out;
}
std::vector<std::string> uuids(const std::vector<Disk>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(uuidOf(d));
  return out;
}
using Names = std::vector<std::string>;

// "ok <uuid>" or the failure's message; a failure must be the unknown-entity prerequisite error.
template <class T>
std::string outcome(const ConfigResult<T>& r) {
  if (r.isOk()) {
    if constexpr (requires { uuidOf(r.value()); })
      return "ok " + uuidOf(r.value());
    else
      return "ok";
  }
  if (r.error().kind() != CorvelException::Kind::OpPrereqError || r.error().code() != ErrorCode::ECodeNoEnt)
    return "wrong error: " + r.error().message();
  return r.error().message();
}

TEST(ConfigLookup, ByUuidOrNameTable) {
  const ConfigData& c = fixture();
  struct Case {
    std::string (*call)(const ConfigData&, const std::string&);
    std::string text, expected;
  };
  auto node = +[](const ConfigData& d, const std::string& t) { return outcome(getNode(d, t)); };
  auto instance = +[](const ConfigData& d, const std::string& t) { return outcome(getInstance(d, t)); };
  auto byName = +[](const ConfigData& d, const std::string& t) { return outcome(getInstanceByName(d, t)); };
  auto group = +[](const ConfigData& d, const std::string& t) {
    auto r = getGroup(d, t);
    return r.isOk() ? "ok " + uuidOf(r.value()) : r.error().message();
  };
  auto network = +[](const ConfigData& d, const std::string& t) {
    auto r = getNetwork(d, t);
    return r.isOk() ? "ok " + toStringRepr(r.value().networkUuid) : r.error().message();
  };
  auto diskBy = +[](const ConfigData& d, const std::string& t) { return outcome(getDisk(d, t)); };
  auto filter = +[](const ConfigData& d, const std::string& t) {
    auto r = getFilterRule(d, t);
    return r.isOk() ? std::string("ok") : r.error().message();
  };
  const Case cases[] = {
      {node, "n1", "ok n1"},  // a UUID beats n5's name "n1"
      {node, "node4.other", "ok n7"},  // exact beats n4's partial "node4.other.com"
      {node, "node4", "Node name node4 has multiple matches"},
      {node, "node2", "ok n2"},
      {node, "node2.example", "ok n2"},
      {node, "node2.example.com", "ok n2"},
      {node, "node2.exam", "Node name node2.exam not found"},
      {node, "Node2", "Node name Node2 not found"},
      {node, "nope", "Node name nope not found"},
      {group, "other", "ok g2"},
      {group, "g1", "ok g1"},
      {network, "net1", "ok net-b"},  // of equal names the greater UUID
      {instance, "web1.example.com", "ok i4"},
      {byName, "web1.example.com", "ok i1"},  // of equal names the smaller UUID
      {instance, "web1", "ok i4"},
      {byName, "web1", "Instance name web1 not found"},
      {instance, "i3", "ok i3"},  // unnamed, found by UUID only
      {instance, "", "Instance name  not found"},
      {byName, "", "Instance name  not found"},
      {byName, "i1", "Instance name i1 not found"},
      {diskBy, "d2", "ok d2"},
      {diskBy, "D2", "Disk uuid D2 not found"},
      {diskBy, "d2-data", "Disk uuid d2-data not found"},  // children are not in the collection
      {filter, "filter-uuid-1", "ok"},
      {filter, "filter", "Filter uuid filter not found"},
  };
  for (const auto& k : cases) EXPECT_EQ(k.call(c, k.text), k.expected) << k.text;
}

TEST(ConfigLookup, GenericLookupsOnOwnMaps) {
  std::map<std::string, int> m{{"a.b", 1}, {"a.c", 2}, {"x", 3}};
  EXPECT_EQ(getItem("Thing", "x", m).value(), 3);
  EXPECT_EQ(getItem("Thing", "a", m).error().message(), "Thing name a has multiple matches");
  EXPECT_EQ(getItem("Thing", "a.c", m).value(), 2);
  GenericContainer<ByteString, int> byKey{{{ByteString{"k"}, 7}}};
  EXPECT_EQ(getItemPrime("Thing", "k", byKey).value(), 7);
  EXPECT_EQ(getItemPrime("Thing", "K", byKey).error().message(), "Thing uuid K not found");
}

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/configqueryXXXXXX";
    int fd = mkstemp(name);
    path = name;
    std::ofstream(path, std::ios::binary) << content;
    close(fd);
  }
  ~TempFile() { std::remove(path.c_str()); }
};

TEST(ConfigFile, LoadFailuresAndSaveRoundTrip) {
  auto missing = loadConfig("/nonexistent/config.data");
  ASSERT_TRUE(missing.isBad());
  EXPECT_NE(missing.error().find("/nonexistent/config.data"), std::string::npos) << missing.error();
  EXPECT_FALSE(missing.error().starts_with("parsing configuration: "));
  for (const std::string bad : {"", "5", "{\"version\": 1}"}) {
    TempFile f(bad);
    auto r = loadConfig(f.path);
    ASSERT_TRUE(r.isBad()) << bad;
    EXPECT_TRUE(r.error().starts_with("parsing configuration: ")) << r.error();
  }
  std::ostringstream out;
  saveConfig(out, fixture());
  const std::string text = out.str();
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), std::string::npos);
  TempFile f(text);
  auto back = loadConfig(f.path);
  ASSERT_TRUE(back.isOk()) << back.error();
  EXPECT_EQ(back.value(), fixture());
}

TEST(ConfigRoles, RolesAndNodeLists) {
  const ConfigData& c = fixture();
  const std::pair<std::string, NodeRole> roles[] = {
      {"n1", NodeRole::NRMaster},     // master and candidate
      {"n2", NodeRole::NRCandidate},  // candidate, drained and offline
      {"n3", NodeRole::NRDrained},    // drained and offline
      {"n4", NodeRole::NRRegular},
      {"N6", NodeRole::NROffline},
  };
  for (const auto& [uuid, role] : roles)
    EXPECT_EQ(getNodeRole(c, c.configNodes.fromContainer.at(ByteString{uuid})), role) << uuid;
  EXPECT_EQ(uuids(getMasterNodes(c)), Names{"n1"});
  EXPECT_EQ(uuids(getMasterCandidates(c)), Names{"n2"});
  EXPECT_EQ(uuids(getMasterOrCandidates(c)), (Names{"n1", "n2"}));
  EXPECT_EQ(uuids(getOnlineNodes(c)), (Names{"n1", "n4", "n5", "n7"}));
  EXPECT_EQ(uuids(getGroupNodes(c, "g2")), (Names{"n4", "n5", "n7"}));
  EXPECT_EQ(uuids(getGroupNodes(c, "missing-group")), Names{"N6"});
  EXPECT_EQ(uuids(getGroupNodes(c, "nothing")), Names{});

  // An offline master stays master; upper case sorts before lower case whatever the names.
  ConfigData d = c;
  d.configCluster.clusterMasterNode = "N6";
  EXPECT_EQ(getNodeRole(d, d.configNodes.fromContainer.at(ByteString{"N6"})), NodeRole::NRMaster);
  EXPECT_EQ(uuids(getMasterOrCandidates(d)), (Names{"N6", "n1", "n2"}));
  EXPECT_EQ(uuids(getMasterCandidates(d)), (Names{"n1", "n2"}));
  d.configCluster.clusterMasterNode = "gone";
  EXPECT_EQ(uuids(getMasterNodes(d)), Names{});

  EXPECT_EQ(uuidOf(*getGroupOfNode(c, c.configNodes.fromContainer.at(ByteString{"n4"}))), "g2");
  EXPECT_FALSE(getGroupOfNode(c, c.configNodes.fromContainer.at(ByteString{"N6"})).has_value());
}

TEST(ConfigMembership, InstancesOfNodes) {
  const ConfigData& c = fixture();
  struct Case {
    std::string node;
    Names primary, secondary;
  };
  const Case cases[] = {
      {"n1", {"i1", "i2"}, {}},      // i2's two DRBD disks both make n2 its secondary
      {"n2", {}, {"i2"}},            // once, though two disks name it
      {"n3", {"i5"}, {"i4"}},        // i4's missing disk is passed over; i5's DRBD is below a file disk
      {"n4", {"i4"}, {}},            // i3 has no primary node, so no secondary either
      {"ghost", {}, {}},
  };
  for (const auto& k : cases) {
    auto [p, s] = getNodeInstances(c, k.node);
    EXPECT_EQ(uuids(p), k.primary) << k.node;
    EXPECT_EQ(uuids(s), k.secondary) << k.node;
  }
  // Pair (n4, n3): primary n4 gives n3, primary n3 gives n4, primary n7 (neither) gives n4.
  for (const auto& [primary, secondary] :
       std::vector<std::pair<std::string, std::string>>{{"n4", "n3"}, {"n3", "n4"}, {"n7", "n4"}}) {
    ConfigData d = c;
    auto& i4 = d.configInstances.fromContainer.at(ByteString{"i4"});
    i4 = instPrimaryNodeL.set(i4, primary);
    EXPECT_EQ(uuids(getNodeInstances(d, secondary).second), Names{"i4"}) << primary;
    EXPECT_EQ(uuids(getNodeInstances(d, primary).second), Names{}) << primary;
  }
}

TEST(ConfigMembership, GroupInstancesJoinTheNodesLists) {
  ConfigData d = fixture();
  auto& i5 = d.configInstances.fromContainer.at(ByteString{"i5"});
  i5 = instDisksL.set(i5, TextList{"d5", "d3"});  // from primary n3: secondaries n4 and n2
  auto [p1, s1] = getGroupInstances(d, "g1");
  EXPECT_EQ(uuids(p1), (Names{"i1", "i2", "i5"}));
  EXPECT_EQ(uuids(s1), (Names{"i2", "i5", "i4"}));  // n2: i2, i5; n3: i4
  for (const std::string g : {"g1", "g2", "missing-group", "none"}) {
    InstanceLists joined;
    for (const Node& n : getGroupNodes(d, g)) {
      auto [p, s] = getNodeInstances(d, uuidOf(n));
      joined.first.insert(joined.first.end(), p.begin(), p.end());
      joined.second.insert(joined.second.end(), s.begin(), s.end());
    }
    EXPECT_EQ(getGroupInstances(d, g), joined) << g;
  }
  // Two different secondaries in the group: the instance is twice in the second list.
  i5 = instPrimaryNodeL.set(i5, "n4");
  auto& i2 = d.configInstances.fromContainer.at(ByteString{"i2"});
  i2 = instPrimaryNodeL.set(i2, "n4");
  EXPECT_EQ(uuids(getGroupInstances(d, "g1").second), (Names{"i2", "i2", "i5", "i4", "i5"}));
}

TEST(ConfigParams, NodeGroupAndPolicyFilling) {
  const ConfigData& c = fixture();
  const Node& n4 = c.configNodes.fromContainer.at(ByteString{"n4"});
  auto nd = getNodeNdParams(c, n4);
  ASSERT_TRUE(nd.has_value());
  EXPECT_EQ(nd->ndpSshPort, 2200);           // node over group over cluster
  EXPECT_EQ(nd->ndpSpindleCount, 2);         // group over cluster
  EXPECT_EQ(nd->ndpOvsName, "grp-switch");   // group
  EXPECT_EQ(nd->ndpCpuSpeed, 1.5);           // cluster
  EXPECT_EQ(getNdParamsOf(c, n4), nd);
  EXPECT_FALSE(getNodeNdParams(c, c.configNodes.fromContainer.at(ByteString{"N6"})).has_value());
  const NodeGroup& g1 = c.configNodegroups.fromContainer.at(ByteString{"g1"});
  const NodeGroup& g2 = c.configNodegroups.fromContainer.at(ByteString{"g2"});
  EXPECT_EQ(getGroupNdParams(c, g1), c.configCluster.clusterNdparams);
  NodeGroup outside = g2;
  outside.groupUuid = ByteString{"elsewhere"};
  EXPECT_EQ(getNdParamsOf(c, outside)->ndpSshPort, 2022);
  Cluster other = c.configCluster;
  other.clusterNdparams.ndpSshPort = 9;
  EXPECT_EQ(getNdParamsOf(c, other)->ndpSshPort, 9);

  FilledIPolicy pol = getGroupIpolicy(c, g2);
  EXPECT_EQ(pol.ipolicyStdSpec.ispecMemorySize, 4096);
  EXPECT_EQ(pol.ipolicyStdSpec.ispecDiskSize, c.configCluster.clusterIpolicy.ipolicyStdSpec.ispecDiskSize);
  EXPECT_TRUE(pol.ipolicyMinMaxISpecs.empty());
  EXPECT_EQ(pol.ipolicyVcpuRatio, 4.5);
  EXPECT_EQ(getGroupIpolicy(c, g1), c.configCluster.clusterIpolicy);

  auto dp = getGroupDiskParams(c, g2);
  EXPECT_EQ(encodeJSON(showJSON(dp)),
            R"({"drbd":{"resync-rate":1000},"plain":{"stripe-size":64,"stripes":1},"rbd":{"pool":"rbd"}})");
  EXPECT_EQ(getGroupDiskParams(c, g1), c.configCluster.clusterDiskparams);
}

TEST(ConfigParams, InstanceParametersAndDefaults) {
  const ConfigData& c = fixture();
  struct Case {
    std::string inst;
    std::vector<ByteString> skip;
    std::string hv;
  };
  const Case cases[] = {
      // own acpi, OS-and-hypervisor kernel and console (full name with variant), hypervisor's nothing left
      {"i1", {}, R"({"acpi":false,"kernel_path":"/boot/os-v1","serial_console":false})"},
      {"i1", {ByteString{"acpi"}}, R"({"kernel_path":"/boot/os-v1","serial_console":false})"},
      {"i2", {}, R"({"acpi":true,"kernel_path":"/boot/os-bare","serial_console":true})"},
      {"i3", {}, R"({"acpi":true})"},  // no hypervisor: own values only
      {"i5", {}, R"({"x":1})"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(encodeJSON(showJSON(getFilledInstHvParams(k.skip, c, inst(c, k.inst)))), k.hv) << k.inst;

  const std::pair<std::string, std::string> os[] = {
      {"i1", R"({"dhcp":"yes","mirror":"own"})"},  // bare name "debian", not "debian+v1"
      {"i2", R"({"dhcp":"yes","mirror":"ftp.example.org"})"},
      {"i4", R"({})"},                              // "+odd" looks up the empty name
      {"i5", R"({})"},
  };
  for (const auto& [i, expected] : os) EXPECT_EQ(encodeJSON(showJSON(getFilledInstOsParams(c, inst(c, i)))), expected) << i;

  auto be = getFilledInstBeParams(c, inst(c, "i1"));
  ASSERT_TRUE(be.isOk());
  EXPECT_EQ(be.value().bepVcpus, 8);
  EXPECT_EQ(be.value().bepMaxmem, 2048);
  EXPECT_EQ(getDefaultNicLink(c).value(), "br0");
  EXPECT_EQ(getDefaultHypervisor(c), Hypervisor::Kvm);
  auto mnp = getMasterNetworkParameters(c);
  EXPECT_EQ(encodeJSON(showJSON(mnp)), R"({"uuid":"n1","ip":"192.0.2.10","netmask":24,"netdev":"eth0","ip_family":2})");

  ConfigData d = c;
  d.configCluster.clusterBeparams.fromContainer.clear();
  d.configCluster.clusterNicparams.fromContainer.clear();
  d.configCluster.clusterEnabledHypervisors.clear();
  EXPECT_EQ(outcome(getFilledInstBeParams(d, inst(d, "i1"))), "FilledBeParams uuid default not found");
  EXPECT_EQ(outcome(getDefaultNicLink(d)), "FilledNicParams uuid default not found");
  EXPECT_EQ(getDefaultHypervisor(d), Hypervisor::XenPvm);
}

TEST(ConfigInstanceNodes, NodesAndDisks) {
  const ConfigData& c = fixture();
  EXPECT_EQ(uuids(getInstAllNodes(c, "db1.example.com").value()), (Names{"n1", "n2"}));
  EXPECT_EQ(uuids(getInstAllNodes(c, "web1.example.com").value()), Names{"n1"});  // i1, plain
  EXPECT_EQ(uuids(getInstAllNodes(c, "file1.example.com").value()), (Names{"n3", "n1", "n5"}));
  EXPECT_EQ(uuidOf(getInstPrimaryNode(c, "db1.example.com").value()), "n1");
  EXPECT_EQ(getInstAllNodes(c, "nope").error().message(), "Instance name nope not found");

  EXPECT_EQ(instNodes(c, inst(c, "i2")), (std::set<std::string>{"n1", "n2"}));
  EXPECT_EQ(instNodes(c, inst(c, "i5")), (std::set<std::string>{"n3"}));  // DRBD only below a file disk
  EXPECT_EQ(instNodes(c, inst(c, "i4")), (std::set<std::string>{"n4"}));  // disks not found
  EXPECT_EQ(instNodes(c, inst(c, "i3")), (std::set<std::string>{}));

  EXPECT_EQ(uuids(getInstDisks(c, "db1.example.com").value()), (Names{"d2", "d3"}));
  EXPECT_EQ(outcome(getInstDisks(c, "i4")), "Disk uuid missing-disk not found");
  EXPECT_EQ(uuids(getDrbdDiskNodes(c, disk("d4"))), (Names{"n3", "n4"}));  // below a disk without id
  EXPECT_EQ(uuids(getDrbdDiskNodes(c, disk("d6"))), (Names{"n3", "n1", "n3", "n5"}));

  // Unknown DRBD nodes are left out; an unnamed-but-named forthcoming instance without a primary
  // node fails after its disk lookups.
  ConfigData d = c;
  d.configNodes.fromContainer.erase(ByteString{"n2"});
  EXPECT_EQ(uuids(getInstAllNodes(d, "db1.example.com").value()), Names{"n1"});
  auto& i3 = d.configInstances.fromContainer.at(ByteString{"i3"});
  i3 = instNameL.set(i3, "planned");
  EXPECT_EQ(getInstPrimaryNode(d, "planned").error().message(), "Instance without primary node");
  EXPECT_EQ(getInstPrimaryNode(d, "planned").error().kind(), CorvelException::Kind::ParameterError);
  EXPECT_EQ(getInstAllNodes(d, "planned").error().message(), "Instance without primary node");
  i3 = instDisksL.set(i3, TextList{"missing-disk"});
  EXPECT_EQ(getInstAllNodes(d, "planned").error().message(), "Disk uuid missing-disk not found");
}

TEST(ConfigDrbd, MinorsAndSecrets) {
  const ConfigData& c = fixture();
  using Pairs = std::vector<MinorPair>;
  EXPECT_EQ(getDrbdMinorsForDisk(disk("d2")), (Pairs{{0, "n1"}, {1, "n2"}}));
  EXPECT_EQ(getDrbdMinorsForDisk(disk("d6")), (Pairs{{9, "n3"}, {10, "n1"}, {11, "n3"}, {12, "n5"}}));
  EXPECT_EQ(getDrbdMinorsForNode("n1", disk("d2")), (Pairs{{0, "n2"}}));
  EXPECT_EQ(getDrbdMinorsForNode("n2", disk("d2")), (Pairs{{1, "n1"}}));
  EXPECT_EQ(getDrbdMinorsForNode("n4", disk("d2")), Pairs{});
  Disk same = disk("d5");
  std::get<0>(same).realDiskLogicalId = LIDDrbd8{"n9", "n9", 1, 20, 21, Private<std::string>(std::string("s"))};
  EXPECT_EQ(getDrbdMinorsForNode("n9", same), (Pairs{{20, "n9"}}));

  EXPECT_EQ(getDrbdMinorsForInstance(c, inst(c, "i2")).value(), (Pairs{{0, "n1"}, {1, "n2"}, {2, "n2"}, {3, "n1"}}));
  EXPECT_EQ(outcome(getDrbdMinorsForInstance(c, inst(c, "i4"))), "Disk uuid missing-disk not found");

  using E = InstMinorEntry;
  EXPECT_EQ(getInstMinorsForNode(c, "n1", inst(c, "i2")),
            (std::vector<E>{{"n1", 0, "db1.example.com", "disk/0", "primary", "n2"},
                            {"n1", 3, "db1.example.com", "disk/1", "primary", "n2"}}));
  EXPECT_EQ(getInstMinorsForNode(c, "n2", inst(c, "i2")),
            (std::vector<E>{{"n2", 1, "db1.example.com", "disk/0", "secondary", "n1"},
                            {"n2", 2, "db1.example.com", "disk/1", "secondary", "n1"}}));
  EXPECT_EQ(getInstMinorsForNode(c, "n3", inst(c, "i5")),
            (std::vector<E>{{"n3", 9, "file1.example.com", "disk/0", "primary", "n1"},
                            {"n3", 11, "file1.example.com", "disk/0", "primary", "n5"}}));
  EXPECT_EQ(getInstMinorsForNode(c, "n4", inst(c, "i3")), (std::vector<E>{{"n4", 8, "", "disk/0", "secondary", "n3"}}));
  EXPECT_EQ(getInstMinorsForNode(c, "n3", inst(c, "i4")), std::vector<E>{});
  EXPECT_EQ(getInstMinorsForNode(c, "n4", inst(c, "i2")), std::vector<E>{});

  EXPECT_EQ(getAllDrbdSecrets(c), (Names{"secret-a", "secret-b", "secret-c", "secret-a", "secret-d", "secret-e"}));
}

std::string lvsText(const ConfigResult<MultiMap<std::string, LogicalVolume>>& r) {
  if (r.isBad()) return r.error().message();
  std::string out;
  for (const auto& [node, lvs] : r.value().getMultiMap()) {
    out += node + ":";
    for (const auto& lv : lvs) out += " " + show(lv);
    out += ";";
  }
  return out;
}

TEST(ConfigVolumes, VolumesByNodeAndAll) {
  const ConfigData& c = fixture();
  const std::pair<std::string, std::string> cases[] = {
      {"i1", "n1: xenvg/web1-disk0;"},
      {"i2", "n1: xenvg/db1-data xenvg/db1-data2 xenvg/db1-meta xenvg/db1-meta2;"
             "n2: xenvg/db1-data xenvg/db1-data2 xenvg/db1-meta xenvg/db1-meta2;"},
      {"i3", "Instance without Primary Node"},
      {"i4", "Disk uuid missing-disk not found"},
      {"i5", "n3: xenvg/lonely;"},  // the DRBD disks below the file disk have no volumes
  };
  for (const auto& [i, expected] : cases) EXPECT_EQ(lvsText(getInstanceLVsByNode(c, inst(c, i))), expected) << i;
  EXPECT_EQ(getAllLVs(c).error().message(), "Instance without Primary Node");

  ConfigData d = c;
  auto& i3 = d.configInstances.fromContainer.at(ByteString{"i3"});
  i3 = instPrimaryNodeL.set(i3, "n1");  // the forthcoming disk passes its children on
  EXPECT_EQ(lvsText(getInstanceLVsByNode(d, i3)), "n3: xenvg/plan-data;n4: xenvg/plan-data;");
  d.configInstances.fromContainer.erase(ByteString{"i4"});
  std::string all;
  auto lvs = getAllLVs(d);
  for (const auto& lv : lvs.value()) all += show(lv) + " ";
  EXPECT_EQ(all, "xenvg/db1-data xenvg/db1-data2 xenvg/db1-meta xenvg/db1-meta2 xenvg/lonely xenvg/plan-data "
                 "xenvg/web1-disk0 ");
  d.configInstances.fromContainer.clear();
  EXPECT_TRUE(getAllLVs(d).value().empty());
}

TEST(ConfigAddresses, MacsAndLinkMap) {
  const ConfigData& c = fixture();
  EXPECT_EQ(getAllMACs(c), (Names{"aa:00:00:00:00:01", "aa:00:00:00:00:02", "aa:00:00:00:00:03", "aa:00:00:00:00:01",
                                  "aa:00:00:00:00:04", "aa:00:00:00:00:05", "aa:00:00:00:00:06"}));
  auto m = buildLinkIpInstnameMap(c).value();
  LinkIpInstnameMap expected{
      {"", {{"10.0.0.10", "db1.example.com"}}},  // own empty link
      {"br0", {{"10.0.0.10", "web1.example.com"}, {"10.0.0.4", "i3"}, {"10.0.0.9", "file1.example.com"}}},
      {"br9", {{"10.0.0.9", "web1.example.com"}}},  // i4 after i2
  };
  EXPECT_EQ(m, expected);
  EXPECT_EQ(getInstancesIpByLink(m, "br0"), (Names{"10.0.0.10", "10.0.0.4", "10.0.0.9"}));
  EXPECT_EQ(getInstancesIpByLink(m, "nope"), Names{});

  // Without the default link, only a NIC that needs it fails the map.
  ConfigData d = c;
  d.configCluster.clusterNicparams.fromContainer.clear();
  EXPECT_EQ(outcome(buildLinkIpInstnameMap(d)), "FilledNicParams uuid default not found");
  for (const std::string i : {"i1", "i3", "i5"}) d.configInstances.fromContainer.erase(ByteString{i});
  EXPECT_EQ(buildLinkIpInstnameMap(d).value().size(), 2u);
}

}  // namespace
}  // namespace corvel
