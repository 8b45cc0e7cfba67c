#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../support/JsonRoundTrip.hpp"
#include "Corvel/Rpc/NodeInfo.hpp"

namespace corvel {
namespace {

using jsontest::parse;
using jsontest::roundTrip;

// "ok " and the result's JSON form, or the decoding failure's text.
template <class Call>
std::string fillText(const Call& c, const std::string& payload) {
  auto r = rpcResultFill(c, parse(payload));
  if (r.isOk()) return "ok " + encodeJSON(showJSON(r.value()));
  EXPECT_EQ(r.error().kind, RpcError::Kind::JsonDecodeError) << payload;
  return r.error().text;
}

struct FillCase {
  std::string payload;
  std::string expected;
};

HvParams params(const std::string& json) { return readJSON<HvParams>(parse(json)).value(); }

InstanceConsoleInfoParams consoleParams(const std::string& hv) {
  InstanceConsoleInfoParams p{};
  p.instConsInfoParamsHvParams = params(hv);
  return p;
}

std::string compact(const JSValue& v) { return encodeJSON(v); }

TEST(NodeInfoCalls, NamesTimeOutsAndOfflineRules) {
  EXPECT_EQ(rpcCallName(RpcCallInstanceInfo{}), "instance_info");
  EXPECT_EQ(rpcCallName(RpcCallAllInstancesInfo{}), "all_instances_info");
  EXPECT_EQ(rpcCallName(RpcCallInstanceConsoleInfo{}), "instance_console_info");
  EXPECT_EQ(rpcCallName(RpcCallInstanceList{}), "instance_list");
  EXPECT_EQ(rpcCallName(RpcCallNodeInfo{}), "node_info");
  EXPECT_EQ(rpcCallName(RpcCallVersion{}), "version");
  EXPECT_EQ(rpcCallName(RpcCallStorageList{}), "storage_list");
  EXPECT_EQ(rpcCallName(RpcCallTestDelay{}), "test_delay");
  EXPECT_EQ(rpcCallName(RpcCallExportList{}), "export_list");

  EXPECT_EQ(rpcCallTimeout(RpcCallInstanceInfo{}), 60);
  EXPECT_EQ(rpcCallTimeout(RpcCallAllInstancesInfo{}), 60);
  EXPECT_EQ(rpcCallTimeout(RpcCallInstanceConsoleInfo{}), 60);
  EXPECT_EQ(rpcCallTimeout(RpcCallInstanceList{}), 60);
  EXPECT_EQ(rpcCallTimeout(RpcCallNodeInfo{}), 60);
  EXPECT_EQ(rpcCallTimeout(RpcCallVersion{}), 60);
  EXPECT_EQ(rpcCallTimeout(RpcCallStorageList{}), 900);
  EXPECT_EQ(rpcCallTimeout(RpcCallExportList{}), 300);

  EXPECT_FALSE(rpcCallAcceptOffline(RpcCallInstanceInfo{}));
  EXPECT_FALSE(rpcCallAcceptOffline(RpcCallAllInstancesInfo{}));
  EXPECT_FALSE(rpcCallAcceptOffline(RpcCallInstanceConsoleInfo{}));
  EXPECT_FALSE(rpcCallAcceptOffline(RpcCallInstanceList{}));
  EXPECT_FALSE(rpcCallAcceptOffline(RpcCallNodeInfo{}));
  EXPECT_TRUE(rpcCallAcceptOffline(RpcCallVersion{}));
  EXPECT_FALSE(rpcCallAcceptOffline(RpcCallStorageList{}));
  EXPECT_FALSE(rpcCallAcceptOffline(RpcCallTestDelay{}));
  EXPECT_FALSE(rpcCallAcceptOffline(RpcCallExportList{}));
}

TEST(NodeInfoCalls, TestDelayTimeOutFollowsTheDuration) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double duration;
    int64_t expected;
  } cases[] = {{0, 5},     {0.1, 6},          {2.5, 8},           {10, 15},           {10.2, 16},
               {-10, 1},   {-4.5, 1},         {-3.5, 2},          {1e300, 2147483647}, {inf, 2147483647},
               {-inf, 1},  {nan, 2147483647}, {2147483642, 2147483647}, {2147483643, 2147483647}};
  for (const auto& c : cases)
    EXPECT_EQ(rpcCallTimeout(RpcCallTestDelay{c.duration}), c.expected) << c.duration;
}

TEST(NodeInfoCalls, RequestBodies) {
  const HvParams p1 = params(R"({"b":1,"a":[true]})"), p2 = params(R"({"x":"y"})"), p3 = params("{}");
  const std::string P1 = compact(showJSON(p1)), P2 = compact(showJSON(p2)), P3 = compact(showJSON(p3));
  EXPECT_EQ(P1, R"({"a":[true],"b":1})");

  EXPECT_EQ(rpcCallData(RpcCallAllInstancesInfo{
                {{Hypervisor::XenPvm, p1}, {Hypervisor::Kvm, p2}, {Hypervisor::XenPvm, p3}}}),
            R"([["xen-pvm","kvm","xen-pvm"],{"kvm":)" + P2 + R"(,"xen-pvm":)" + P3 + "}]");
  EXPECT_EQ(rpcCallData(RpcCallAllInstancesInfo{{{Hypervisor::Fake, p3}, {Hypervisor::Chroot, p1}}}),
            R"([["fake","chroot"],{"chroot":)" + P1 + R"(,"fake":{}}])");
  EXPECT_EQ(rpcCallData(RpcCallAllInstancesInfo{}), "[[],{}]");
  EXPECT_EQ(compact(showJSON(RpcCallAllInstancesInfo{})), R"({"hypervisors":[]})");

  EXPECT_EQ(rpcCallData(RpcCallInstanceList{}), "[[]]");
  EXPECT_EQ(rpcCallData(RpcCallInstanceList{{Hypervisor::XenPvm, Hypervisor::Kvm, Hypervisor::XenPvm}}),
            R"([["xen-pvm","kvm","xen-pvm"]])");

  EXPECT_EQ(rpcCallData(RpcCallVersion{}), "{}");
  EXPECT_EQ(rpcCallData(RpcCallExportList{}), "{}");

  EXPECT_EQ(rpcCallData(RpcCallInstanceInfo{"in\"st\\", Hypervisor::XenHvm}), R"(["in\"st\\","xen-hvm"])");

  EXPECT_EQ(rpcCallData(RpcCallNodeInfo{}), "[[],[]]");
  EXPECT_EQ(rpcCallData(RpcCallNodeInfo{{SULvmVg("xenvg", true), SUFile("/srv"), SULvmPv("pv", false)},
                                        {{Hypervisor::Kvm, p1}, {Hypervisor::Kvm, p3}}}),
            R"([[["lvm-vg","xenvg",[true]],["file","/srv",[]],["lvm-pv","pv",[false]]],[["kvm",)" + P1 +
                R"(],["kvm",{}]]])");

  EXPECT_EQ(rpcCallData(RpcCallStorageList{StorageType::StorageLvmVg, {}, "n", {}}), R"(["lvm-vg",[],"n",[]])");
  EXPECT_EQ(rpcCallData(RpcCallStorageList{StorageType::StorageFile, {"a", "b"}, "x", {StorageField::SFName, StorageField::SFSize}}),
            R"(["file",["a","b"],"x",["name","size"]])");

  EXPECT_EQ(rpcCallData(RpcCallTestDelay{2.5}), "[2.5]");
  EXPECT_EQ(rpcCallData(RpcCallTestDelay{10}), "[10]");
}

TEST(NodeInfoCalls, ConsoleBodyIsKeyedByNameLastPairWinning) {
  const auto p1 = consoleParams(R"({"n":1})"), p2 = consoleParams(R"({"n":2})"), p3 = consoleParams(R"({"n":3})");
  const std::string P2 = compact(showJSON(p2)), P3 = compact(showJSON(p3));
  ASSERT_NE(P2, P3);
  RpcCallInstanceConsoleInfo call{{{"b", p1}, {"a", p2}, {"b", p3}}};
  EXPECT_EQ(rpcCallData(call), R"({"a":)" + P2 + R"(,"b":)" + P3 + "}");
  // The call's own forms keep every pair in its order.
  EXPECT_EQ(toJSArray(call).at(0).asArray().size(), 3u);
  EXPECT_EQ(rpcCallData(RpcCallInstanceConsoleInfo{{{"a", p1}, {"B", p2}, {"ab", p3}}}),
            R"({"B":)" + P2 + R"(,"a":)" + compact(showJSON(p1)) + R"(,"ab":)" + P3 + "}");
  EXPECT_EQ(rpcCallData(RpcCallInstanceConsoleInfo{}), "{}");
  // The five members, always in declaration order.
  auto keys = showJSON(p1).asObject();
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[0].first + keys[1].first + keys[2].first + keys[3].first + keys[4].first,
            "instancenodegrouphvParamsbeParams");
}

TEST(NodeInfoCalls, InstanceInfoReplies) {
  const RpcCallInstanceInfo call{"i", Hypervisor::Kvm};
  const std::string shutdown = R"(ok {"inst_info":{"memory":512,"state":1,"vcpus":2,"time":37}})";
  FillCase cases[] = {
      {"{}", "ok {}"},
      {R"({"time":37,"vcpus":2,"state":1,"memory":512})", shutdown},
      {R"({"memory":511.5,"state":1,"vcpus":2,"time":37})", shutdown},
      {R"({"memory":512.5,"state":1,"vcpus":2,"time":37})", shutdown},
      {R"({"memory":1,"state":0.5,"vcpus":2,"time":3})", R"(ok {"inst_info":{"memory":1,"state":0,"vcpus":2,"time":3}})"},
      {R"({"memory":1,"state":1.5,"vcpus":2,"time":3})",
       "Can't parse value for 'state': Invalid string value for type InstanceState: 2"},
      {R"({"memory":1,"state":2,"vcpus":2,"time":3})",
       "Can't parse value for 'state': Invalid string value for type InstanceState: 2"},
      {R"({"memory":1,"state":-1,"vcpus":2,"time":3})",
       "Can't parse value for 'state': Invalid string value for type InstanceState: -1"},
      {R"({"memory":1,"state":"running","vcpus":2,"time":3})",
       "Can't parse value for 'state': Can't parse value for 'InstanceState': Unable to read Int"},
      {R"({"memory":"512","state":1,"vcpus":2,"time":3})", "Can't parse value for 'memory': Unable to read Int"},
      {R"({"memory":1e19,"state":1,"vcpus":2,"time":3})", "Can't parse value for 'memory': Unable to read Int"},
      {R"({"memory":1,"state":1,"vcpus":2,"time":-9223372036854775808})",
       R"(ok {"inst_info":{"memory":1,"state":1,"vcpus":2,"time":-9223372036854775808}})"},
      {R"({"memory":1,"state":1,"vcpus":2,"time":3,"x":0})",
       R"(Superfluous dictionary keys: ["x"], but only ["memory","state","time","vcpus"] allowed.)"},
      {R"({"state":1,"x":0})", R"(key 'memory' not found, object contains only ["state","x"])"},
      {R"({"vcpus":1})", R"(key 'memory' not found, object contains only ["vcpus"])"},
      {R"({"inst_info":{"memory":1,"state":1,"vcpus":2,"time":3}})",
       R"(key 'memory' not found, object contains only ["inst_info"])"},
      {R"({"memory":1,"memory":"x","state":0,"vcpus":2,"time":3})",
       R"(ok {"inst_info":{"memory":1,"state":0,"vcpus":2,"time":3}})"},
      {"null", "Expected JSObject, got null"},
      {"[]", "Expected JSObject, got []"},
      {"[1,2]", "Expected JSObject, got [1, 2]"},
      {R"("abc")", R"(Expected JSObject, got "abc")"},
  };
  for (const auto& c : cases) EXPECT_EQ(fillText(call, c.payload), c.expected) << c.payload;
}

TEST(NodeInfoCalls, KeyedRepliesReportTheLastFailingMember) {
  const std::string good = R"({"memory":1,"state":0,"vcpus":1,"time":1})";
  const RpcCallAllInstancesInfo all{};
  FillCase allCases[] = {
      {"{}", R"(ok {"instances":[]})"},
      {R"({"b":)" + good + R"(,"a":)" + good + "}",
       R"(ok {"instances":[["b",{"memory":1,"state":0,"vcpus":1,"time":1}],["a",{"memory":1,"state":0,"vcpus":1,"time":1}]]})"},
      {R"({"a":{"memory":1},"b":)" + good + R"(,"c":{"state":0}})",
       R"(key 'memory' not found, object contains only ["state"])"},
      {R"({"a":{"memory":1},"b":)" + good + "}", R"(key 'state' not found, object contains only ["memory"])"},
      {R"({"a":{"memory":1,"state":1,"vcpus":1}})", R"(key 'time' not found, object contains only ["memory","state","vcpus"])"},
      {R"({"a":5})", "Unable to read JSObject"},
      {"null", "Expected JSObject, got null"},
      {"[]", "Expected JSObject, got []"},
  };
  for (const auto& c : allCases) EXPECT_EQ(fillText(all, c.payload), c.expected) << c.payload;

  const RpcCallInstanceConsoleInfo console{};
  FillCase consoleCases[] = {
      {"{}", R"(ok {"instancesInfo":[]})"},
      {R"({"i":{"instance":"j","kind":"vnc","host":null,"port":5901.5,"command":[]}})",
       R"(ok {"instancesInfo":[["i",{"instance":"j","kind":"vnc","port":5902,"command":[]}]]})"},
      {R"({"i":{"instance":"i","kind":"ssh"},"i":{"instance":"i","kind":"spice"}})",
       R"(ok {"instancesInfo":[["i",{"instance":"i","kind":"ssh"}],["i",{"instance":"i","kind":"spice"}]]})"},
      {R"({"a":{"kind":"x"},"b":{"instance":"b","kind":"x"},"c":{"instance":"c","kind":"x","port":"1"}})",
       "Can't parse value for 'port': Unable to read Int"},
      {R"({"a":{"kind":"x"},"b":{"instance":"b","kind":"x"}})", R"(key 'instance' not found, object contains only ["kind"])"},
      {R"({"a":{"instance":"a","kind":"x","command":"ls"}})", "Can't parse value for 'command': Unable to read list"},
      {R"({"a":{"instance":"a","kind":"x","extra":1}})",
       R"(Superfluous dictionary keys: ["extra"], but only ["command","display","host","instance","kind","message","port","user"] allowed.)"},
      {"[1,2]", "Expected JSObject, got [1, 2]"},
  };
  for (const auto& c : consoleCases) EXPECT_EQ(fillText(console, c.payload), c.expected) << c.payload;
}

TEST(NodeInfoCalls, NodeInfoReplies) {
  const RpcCallNodeInfo call{};
  const std::string hv = R"({"memory_total":4,"memory_free":3,"memory_dom0":2,"cpu_total":8,"cpu_nodes":1,"cpu_sockets":1,"cpu_dom0":1})";
  FillCase cases[] = {
      {R"(["id",[],[]])", R"(ok {"boot_id":"id","storage_info":[],"hv_info":[]})"},
      {R"([["i","d"],[{"name":"vg","type":"lvm-vg","storage_size":2.5}],[)" + hv + "]]",
       R"(ok {"boot_id":"id","storage_info":[{"name":"vg","type":"lvm-vg","storage_size":2}],"hv_info":[)" + hv + "]}"},
      {R"(["id",[],[{"hv_version":[4,1.5],"memory_total":4,"memory_free":3,"memory_dom0":2,"memory_hv":null,"cpu_total":3.5,"cpu_nodes":1,"cpu_sockets":1,"cpu_dom0":1}]])",
       R"(ok {"boot_id":"id","storage_info":[],"hv_info":[{"hv_version":[4,2],"memory_total":4,"memory_free":3,"memory_dom0":2,"cpu_total":4,"cpu_nodes":1,"cpu_sockets":1,"cpu_dom0":1}]})"},
      {R"(["id",[]])", "Unable to read Triple"},
      {R"(["id",[],[],[]])", "Unable to read Triple"},
      {R"({"boot_id":"id","storage_info":[],"hv_info":[]})", "Unable to read Triple"},
      {R"([["id"],[],[]])", "Unable to read Char"},
      {R"([5,[],[]])", "Unable to read String"},
      {R"(["id",{},[]])", "Unable to read list"},
      {R"(["id",[{"name":"x"}],[5]])", R"(key 'type' not found, object contains only ["name"])"},
      {R"(["id",[],[5]])", "Unable to read JSObject"},
      {R"(["id",[],[{"hv_version":["4"]}]])", "Can't parse value for 'hv_version': Unable to read Int"},
      {R"(["id",[],[{"memory_total":null}]])", "Can't parse value for 'memory_total': Unable to read Int"},
  };
  for (const auto& c : cases) EXPECT_EQ(fillText(call, c.payload), c.expected) << c.payload;
  // The record's own object form reports a bad list element behind its key.
  EXPECT_EQ(roundTrip<RpcResultNodeInfo>(R"({"boot_id":"b","storage_info":[],"hv_info":[5]})"),
            "Can't parse value for 'hv_info': Unable to read JSObject");
}

TEST(NodeInfoCalls, NumberListAndNullReplies) {
  FillCase version[] = {
      {"30", R"(ok {"version":30})"},
      {"2.5", R"(ok {"version":2})"},
      {"3.5", R"(ok {"version":4})"},
      {"-2.5", R"(ok {"version":-2})"},
      {"9223372036854775807", R"(ok {"version":9223372036854775807})"},
      {"9223372036854775807.5", "Unable to read Int"},
      {"1e19", "Unable to read Int"},
      {R"("30")", "Unable to read Int"},
      {"null", "Unable to read Int"},
      {R"({"version":7})", "Unable to read Int"},
  };
  for (const auto& c : version) EXPECT_EQ(fillText(RpcCallVersion{}, c.payload), c.expected) << c.payload;

  FillCase lists[] = {
      {"[]", "ok []"},
      {R"(["b","a","b"])", R"(ok ["b","a","b"])"},
      {R"([["a","b"]])", R"(ok ["ab"])"},
      {R"([["ab","cd"]])", "Unable to read Char"},
      {"{}", "Unable to read list"},
      {"[1]", "Unable to read String"},
      {R"(["a",5])", "Unable to read String"},
  };
  for (const auto& c : lists) {
    std::string exportText = fillText(RpcCallExportList{}, c.payload);
    std::string listText = fillText(RpcCallInstanceList{}, c.payload);
    if (c.expected.starts_with("ok ")) {
      EXPECT_EQ(exportText, "ok {\"exports\":" + c.expected.substr(3) + "}");
      EXPECT_EQ(listText, "ok {\"instances\":" + c.expected.substr(3) + "}");
    } else {
      EXPECT_EQ(exportText, c.expected) << c.payload;
      EXPECT_EQ(listText, c.expected) << c.payload;
    }
  }

  EXPECT_EQ(fillText(RpcCallTestDelay{1}, "null"), "ok null");
  for (const char* bad : {"false", "0", R"("")", "[]", "{}"})
    EXPECT_EQ(fillText(RpcCallTestDelay{1}, bad), "Unable to read RpcResultTestDelay") << bad;
  EXPECT_EQ(compact(showJSONs(std::vector<RpcResultTestDelay>(2))), "[null,null]");
  EXPECT_EQ(readJSONs<RpcResultTestDelay>(parse("[null,0]")).error(), "Unable to read RpcResultTestDelay");
  EXPECT_EQ(readJSONs<RpcResultTestDelay>(parse("null")).error(), "Unable to read list");
}

TEST(NodeInfoCalls, StorageListPairsValuesWithTheCallsFields) {
  const RpcCallStorageList nameSize{StorageType::StorageLvmVg, {}, "", {StorageField::SFName, StorageField::SFSize}};
  FillCase cases[] = {
      {"[]", R"(ok {"storage":[]})"},
      {"[[1,2,3],[4]]", R"(ok {"storage":[[["name",1],["size",2]],[["name",4]]]})"},
      {R"([["vg",1024,true]])", R"(ok {"storage":[[["name","vg"],["size",1024]]]})"},
      {R"([["vg"],[]])", R"(ok {"storage":[[["name","vg"]],[]]})"},
      {"{}", "Unable to read list"},
      {"[1]", "Unable to read list"},
  };
  for (const auto& c : cases) EXPECT_EQ(fillText(nameSize, c.payload), c.expected) << c.payload;
  const RpcCallStorageList noFields{StorageType::StorageFile, {}, "", {}};
  EXPECT_EQ(fillText(noFields, R"([[1,{"a":2}],[]])"), R"(ok {"storage":[[],[]]})");
}

TEST(NodeInfoCalls, RecordForms) {
  jsontest::Case cases[] = {
      // Calls
      {R"({"instance":["a","b"],"hname":"kvm"})", R"({"instance":"ab","hname":"kvm"})"},
      {R"({"instance":"a","hname":"kvm","x":1})", R"(Superfluous dictionary keys: ["x"], but only ["hname","instance"] allowed.)"},
      {R"({"instance":"a","hname":"vmware"})", R"(Can't parse value for 'hname': Invalid string value for type Hypervisor: "vmware")"},
      {R"({"instance":"a","hname":1})", "Can't parse value for 'hname': Can't parse value for 'Hypervisor': Unable to read String"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundTrip<RpcCallInstanceInfo>(c.input), c.expected) << c.input;

  EXPECT_EQ(roundTrip<RpcCallAllInstancesInfo>(R"({"hypervisors":[["kvm"]]})"),
            "Can't parse value for 'hypervisors': Unable to read Pair");
  EXPECT_EQ(roundTrip<RpcCallAllInstancesInfo>(R"({"hypervisors":[["kvm",{"b":1,"a":2}]]})"),
            R"({"hypervisors":[["kvm",{"a":2,"b":1}]]})");
  EXPECT_EQ(roundTrip<RpcCallAllInstancesInfo>(R"({"hypervisors":[["kvm",[]]]})"),
            "Can't parse value for 'hypervisors': Failed to load container, expected object but got []");
  EXPECT_EQ(roundTrip<RpcCallInstanceList>(R"({"hypervisors":"kvm"})"),
            "Can't parse value for 'hypervisors': Unable to read list");
  EXPECT_EQ(roundTrip<RpcCallInstanceList>(R"({"hypervisors":["kvm"],"instances":[]})"),
            R"(Superfluous dictionary keys: ["instances"], but only ["hypervisors"] allowed.)");

  // Storage units are written but never read back.
  EXPECT_EQ(roundTrip<RpcCallNodeInfo>(R"({"storage_units":[],"hypervisors":[]})"), R"({"storage_units":[],"hypervisors":[]})");
  EXPECT_EQ(roundTrip<RpcCallNodeInfo>(R"({"storage_units":[["file","/x",[]]],"hypervisors":[]})"),
            "Can't parse value for 'storage_units': Not implemented");
  EXPECT_EQ(roundTrip<RpcCallNodeInfo>(R"({"hypervisors":[]})"), R"(key 'storage_units' not found, object contains only ["hypervisors"])");
  EXPECT_EQ(readJSON<StorageUnit>(parse(R"(["file","/x",[]])")).error(), "Not implemented");
  EXPECT_EQ(readJSONs<StorageUnit>(parse("[1]")).error(), "Not implemented");
  EXPECT_TRUE(readJSONs<StorageUnit>(parse("[]")).isOk());
  EXPECT_EQ(readJSONs<StorageUnit>(parse("{}")).error(), "Unable to read list");

  EXPECT_EQ(roundTrip<RpcCallStorageList>(R"({"su_name":"lvm-vg","su_args":[],"name":"n","fields":[],"z":1})"),
            R"(Superfluous dictionary keys: ["z"], but only ["fields","name","su_args","su_name"] allowed.)");
  EXPECT_EQ(roundTrip<RpcCallStorageList>(R"({"su_name":"lvm-vg","su_args":[],"name":5,"fields":[]})"),
            "Can't parse value for 'name': Unable to read String");
  EXPECT_EQ(roundTrip<RpcCallStorageList>(R"({"su_name":"lvm-vg","su_args":[]})"),
            R"(key 'name' not found, object contains only ["su_name","su_args"])");
  EXPECT_EQ(roundTrip<RpcCallTestDelay>(R"({"duration":"5"})"), "Can't parse value for 'duration': Unable to read Double");
  EXPECT_EQ(roundTrip<RpcCallTestDelay>(R"({"duration":5})"), R"({"duration":5})");
  EXPECT_EQ(roundTrip<RpcCallTestDelay>(R"({"duration":0.25})"), R"({"duration":0.25})");

  for (const char* call : {"version", "export_list"}) {
    SCOPED_TRACE(call);
    auto read = [&](const std::string& text) {
      return std::string(call) == "version" ? roundTrip<RpcCallVersion>(text) : roundTrip<RpcCallExportList>(text);
    };
    EXPECT_EQ(read("{}"), "{}");
    EXPECT_EQ(read(R"({"a":1})"), R"(Superfluous dictionary keys: ["a"], but only [] allowed.)");
    EXPECT_EQ(read("[]"), "Unable to read JSObject");
  }
  EXPECT_EQ(fromJSArray<RpcCallVersion>(parse("[1]").asArray()).error(), "Expected 0 arguments, got 1");
  EXPECT_TRUE(fromJSArray<RpcCallExportList>(JSArray{}).isOk());

  // Results and nested records
  EXPECT_EQ(compact(showJSON(RpcResultInstanceInfo{})), "{}");
  EXPECT_EQ(compact(JSValue::array(toJSArray(RpcResultInstanceInfo{}))), "[null]");
  EXPECT_EQ(roundTrip<RpcResultInstanceInfo>(R"({"inst_info":null})"), "{}");
  EXPECT_EQ(roundTrip<RpcResultInstanceInfo>(R"({"inst_info":{"memory":1}})"),
            R"(Can't parse value for 'inst_info': key 'state' not found, object contains only ["memory"])");
  EXPECT_EQ(roundTrip<RpcResultVersion>("{}"), "key 'version' not found, object contains only []");
  EXPECT_EQ(roundTrip<RpcResultVersion>(R"({"version":7,"x":1})"),
            R"(Superfluous dictionary keys: ["x"], but only ["version"] allowed.)");
  EXPECT_EQ(compact(JSValue::array(toJSArray(RpcResultVersion{7}))), "[7]");
  EXPECT_EQ(fromJSArray<RpcResultVersion>(JSArray{}).error(), "Expected 1 arguments, got 0");
  EXPECT_EQ(roundTrip<RpcResultExportList>(R"({"exports":"x"})"), "Can't parse value for 'exports': Unable to read list");
  EXPECT_EQ(roundTrip<RpcResultStorageList>(R"({"storage":[[["size",1],["used"]]]})"),
            "Can't parse value for 'storage': Unable to read Pair");
  EXPECT_EQ(roundTrip<RpcResultAllInstancesInfo>(R"({"instances":[[1,{}]]})"),
            "Can't parse value for 'instances': Unable to read String");
  EXPECT_EQ(roundTrip<RpcResultInstanceConsoleInfo>(R"({"instancesInfo":{}})"),
            "Can't parse value for 'instancesInfo': Unable to read list");

  const InstanceConsoleInfo minimal{"i", "ssh", {}, {}, {}, {}, {}, {}};
  EXPECT_EQ(compact(JSValue::array(toJSArray(minimal))), R"(["i","ssh",null,null,null,null,null,null])");
  EXPECT_EQ(fromJSArray<InstanceConsoleInfo>(JSArray(7, JSValue::null())).error(), "Expected 8 arguments, got 7");

  const StorageInfo noFree{"vg", "lvm-vg", {}, 10};
  EXPECT_EQ(compact(showJSON(noFree)), R"({"name":"vg","type":"lvm-vg","storage_size":10})");
  EXPECT_EQ(compact(JSValue::array(toJSArray(noFree))), R"(["vg","lvm-vg",null,10])");
  EXPECT_EQ(fromJSArray<StorageInfo>(toJSArray(noFree)).value(), noFree);
  EXPECT_EQ(roundTrip<StorageInfo>(R"({"name":"a","type":"b","storage_free":-2.5})"),
            R"({"name":"a","type":"b","storage_free":-2})");

  const HvInfo bare{{}, 1, 2, 3, {}, 4, 5, 6, 7};
  EXPECT_EQ(compact(JSValue::array(toJSArray(bare))), "[null,1,2,3,null,4,5,6,7]");
  EXPECT_EQ(fromJSArray<HvInfo>(toJSArray(bare)).value(), bare);
  EXPECT_EQ(roundTrip<HvInfo>(R"({"hv_version":[],"memory_total":1,"memory_free":2,"memory_dom0":3,"cpu_total":4,"cpu_nodes":5,"cpu_sockets":6})"),
            R"(key 'cpu_dom0' not found, object contains only ["hv_version","memory_total","memory_free","memory_dom0","cpu_total","cpu_nodes","cpu_sockets"])");
}

TEST(NodeInfoCalls, InstanceStateLiterals) {
  EXPECT_EQ(showValue(InstanceState::InstanceStateShutdown), "1");
  EXPECT_EQ(showValueList(std::vector<InstanceState>{InstanceState::InstanceStateRunning,
                                                     InstanceState::InstanceStateShutdown}),
            "[0,1]");
  EXPECT_EQ(showValueList(std::vector<InstanceState>{}), "[]");
  const InstanceInfo info{512, InstanceState::InstanceStateShutdown, 2, 0};
  EXPECT_EQ(compact(JSValue::array(toJSArray(info))), "[512,1,2,0]");
  EXPECT_EQ(fromJSArray<InstanceInfo>(toJSArray(info)).value(), info);
  EXPECT_EQ(compact(showJSONs(std::vector<InstanceState>{InstanceState::InstanceStateShutdown})), "[1]");
  EXPECT_EQ(instanceStateFromRaw(-1).error(), "Invalid string value for type InstanceState: -1");
  EXPECT_EQ(readJSONs<InstanceState>(parse("[0,\"1\"]")).error(),
            "Can't parse value for 'InstanceState': Unable to read Int");
}

}  // namespace
}  // namespace corvel
