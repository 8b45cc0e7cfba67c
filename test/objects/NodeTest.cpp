/*
 * Checks nodes and node groups in their JSON object and array forms, their metadata accessors,
 * equality and printed text. Text constants hold a smallest input and its written form, and small
 * helpers derive variants from them for the tables of expected outputs and errors. Printing uses
 * local time, so a scoped guard switches the process's time zone around each full-text comparison.
 * One test also merges a group's partial parameters, as read from JSON, over cluster-wide values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "Corvel/JSON/Value.hpp"
#include "../support/JsonRoundTrip.hpp"
#include "Corvel/Objects/Node.hpp"
#include "Corvel/Types/Values.hpp"

namespace corvel {
namespace {

using jsontest::Case;
using jsontest::parse;
using jsontest::roundTrip;

// Runs the body with the process's time zone set to tz, restoring it afterwards.
class ScopedTimeZone {
 public:
  // The old value is copied into a string before setenv, because the pointer from getenv may no
  // longer be valid once the variable changes. TZ belongs to the whole process, so other threads
  // would see the new zone too.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // A variable that was unset before is removed again and not set to an empty string, since the
  // two can mean different zones.
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    // Restoring the variable is not enough by itself; the C library must reread it.
    tzset();
  }

 private:
  // Empty means that TZ was not set when the guard was created.
  std::optional<std::string> old_;
};

// Eleven members without braces, in declared order, so the same text can begin both an input and
// the expected output.
const std::string kNodeHead =
    R"("name":"node1.example.com","primary_ip":"192.0.2.1","secondary_ip":"198.51.100.1","master_candidate":true,)"
    R"("offline":false,"drained":false,"group":"g-uuid","master_capable":true,"vm_capable":true,"ndparams":{},"powered":true)";
const std::string kNodeMinimal = "{" + kNodeHead + R"(,"uuid":"n-uuid","serial_no":3})";
// The two missing times are written as 0 and the tags as an empty list, but the two empty state
// containers are left out.
const std::string kNodeWritten = "{" + kNodeHead + R"(,"ctime":0,"mtime":0,"uuid":"n-uuid","serial_no":3,"tags":[]})";

// tail must hold at least one member, since a comma goes before it. For a readable node it has to
// supply uuid and serial_no.
std::string node(const std::string& tail) { return "{" + kNodeHead + "," + tail + "}"; }

// Null or empty state containers vanish from the output, and a null ctime becomes 0. Container
// keys come out sorted, but the values under them are kept, so {"x":null} survives. Halves in
// serial_no round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. A bad time is reported
// without its field name, unlike the other fields here.
TEST(NodeRecord, ObjectForm) {
  const Case cases[] = {
      {kNodeMinimal, kNodeWritten},
      {node(R"("hv_state_static":null,"disk_state_static":{},"ctime":null,"tags":null,"uuid":"n-uuid","serial_no":3)"),
       kNodeWritten},
      {node(R"("disk_state_static":{"b":[1],"a":{"x":null}},"ctime":1.5,"mtime":2,"uuid":"u","serial_no":2.5,"tags":["b","a","b"])"),
       "{" + kNodeHead +
           R"(,"disk_state_static":{"a":{"x":null},"b":[1]},"ctime":1.5,"mtime":2,"uuid":"u","serial_no":2,"tags":["a","b"]})"},
      {node(R"("uuid":"u","serial_no":3.5)"), "{" + kNodeHead + R"(,"ctime":0,"mtime":0,"uuid":"u","serial_no":4,"tags":[]})"},
      {node(R"("ctime":"now","uuid":"u","serial_no":1)"), "Unable to read Double"},
      {node(R"("mtime":[],"uuid":"u","serial_no":1)"), "Unable to read Double"},
      {node(R"("uuid":["u"],"serial_no":1)"), "Can't parse value for 'uuid': readJSON{ByteString}: unable to parse string value"},
      // A UUID character beyond one byte is refused rather than folded into its low eight bits.
      {node(R"("uuid":"\u0141","serial_no":1)"), "Can't parse value for 'uuid': readJSON{ByteString}: unable to parse string value"},
      {node(R"("uuid":"u","serial_no":"1")"), "Can't parse value for 'serial_no': Unable to read Int"},
      {node(R"("uuid":"u","serial_no":1,"tags":"a")"), "Can't parse value for 'tags': readJSON{Set}: unable to parse array value"},
      {node(R"("uuid":"u","serial_no":1,"tags":[1])"), "Can't parse value for 'tags': Unable to read String"},
      {node(R"("hv_state_static":[1],"uuid":"u","serial_no":1)"),
       "Can't parse value for 'hv_state_static': Failed to load container, expected object but got [1]"},
      {node(R"("serial_no":1)"), "key 'uuid' not found, object contains only [\"name\",\"primary_ip\",\"secondary_ip\","
                                 "\"master_candidate\",\"offline\",\"drained\",\"group\",\"master_capable\",\"vm_capable\","
                                 "\"ndparams\",\"powered\",\"serial_no\"]"},
      {R"({"uuid":5})", R"(key 'name' not found, object contains only ["uuid"])"},
      {R"({"name":null})", "Can't parse value for 'name': Unable to read String"},
      {R"({"name":["n","1"],"primary_ip":["ab"]})", "Can't parse value for 'primary_ip': Unable to read Char"},
      {R"({"name":"n","primary_ip":"a","secondary_ip":"b","master_candidate":"yes"})",
       "Can't parse value for 'master_candidate': Unable to read Bool"},
      {R"({"name":"n","primary_ip":"a","secondary_ip":"b","master_candidate":true,"offline":false,"drained":false,"group":"g","master_capable":true,"vm_capable":true,"ndparams":{"ssh_port":1,"port":2}})",
       R"(Can't parse value for 'ndparams': Superfluous dictionary keys: ["port"], but only ["cpu_speed","exclusive_storage","oob_program","ovs","ovs_link","ovs_name","spindle_count","ssh_port"] allowed.)"},
      {R"({"name":"n","primary_ip":"a","secondary_ip":"b","master_candidate":true,"offline":false,"drained":false,"group":"g","master_capable":true,"vm_capable":true,"ndparams":[]})",
       "Can't parse value for 'ndparams': Unable to read JSObject"},
      {node(R"("uuid":"u","serial_no":1,"extra":1)"),
       R"(Superfluous dictionary keys: ["extra"], but only ["ctime","disk_state_static","drained","group","hv_state_static","master_candidate","master_capable","mtime","name","ndparams","offline","powered","primary_ip","secondary_ip","serial_no","tags","uuid","vm_capable"] allowed.)"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip<Node>(c.input), c.expected) << c.input;
  // The last table row shows readJSON refusing the same "extra" key that fromDict accepts.
  auto lenient = fromDict<Node>(parse(node(R"("uuid":"u","serial_no":1,"extra":1)")).asObject());
  EXPECT_TRUE(lenient.isOk());
  // Of two uuid members the first is kept, so "v" is dropped without an error.
  auto twice = readJSON<Node>(parse(node(R"("uuid":"u","serial_no":1,"uuid":"v")")));
  ASSERT_TRUE(twice.isOk());
  EXPECT_EQ(uuidOf(twice.value()), "u");
}

TEST(NodeRecord, KeyCountsListsAndPositions) {
  Node n = readJSON<Node>(parse(kNodeMinimal)).value();
  // 18 fields less the two empty state containers make 16. Adding an entry to one of them brings
  // its key back, hence 17 next.
  EXPECT_EQ(toDict(n).size(), 16u);
  n.nodeHvStateStatic.fromContainer[ByteString{"kvm"}] = JSValue::integer(1);
  EXPECT_EQ(toDict(n).size(), 17u);
  JSArray arr = toJSArray(n);
  // The array always has 18 slots. Slot 11, hv_state_static, now has an entry, while the empty
  // disk_state_static leaves null in slot 12.
  ASSERT_EQ(arr.size(), 18u);
  EXPECT_TRUE(arr[12].isNull());
  EXPECT_FALSE(arr[11].isNull());
  EXPECT_EQ(fromJSArray<Node>(arr).value(), n);
  // The count is checked first, so the content of the 17 elements does not matter.
  EXPECT_EQ(fromJSArray<Node>(JSArray(17)).error(), "Expected 18 arguments, got 17");

  EXPECT_TRUE(readJSONs<Node>(parse("[]")).value().empty());
  EXPECT_EQ(readJSONs<Node>(parse("{}")).error(), "Unable to read list");
  // Comparing 17 characters is enough to recognise the missing uuid without spelling out the list
  // of keys that follows.
  EXPECT_EQ(readJSONs<Node>(parse("[" + kNodeMinimal + "," + node(R"("serial_no":1)") + "]")).error().substr(0, 17),
            "key 'uuid' not fo");
  // Declared order fixes both the order of written members and the array slots, so moving a field
  // here changes the array format.
  EXPECT_EQ(recordDecl<Node>().keys(),
            (std::vector<std::string>{"name", "primary_ip", "secondary_ip", "master_candidate", "offline", "drained",
                                      "group", "master_capable", "vm_capable", "ndparams", "powered", "hv_state_static",
                                      "disk_state_static", "ctime", "mtime", "uuid", "serial_no", "tags"}));
}

TEST(NodeRecord, MetadataEqualityAndText) {
  static_assert(TagsObject<Node> && SerialNoObject<Node> && UuidObject<Node> && TimeStampObject<Node>);
  // The fraction of ctime is kept in picoseconds: 0.25 s is 250000000000, next to 86400 whole
  // seconds.
  Node n = readJSON<Node>(parse(node(R"("ctime":86400.25,"mtime":0,"uuid":"n-uuid","serial_no":7,"tags":["t"])"))).value();
  EXPECT_EQ(serialOf(n), 7);
  EXPECT_EQ(uuidOf(n), "n-uuid");
  EXPECT_EQ(tagsOf(n).unTagSet, (std::set<std::string>{"t"}));
  EXPECT_EQ(cTimeOf(n), (ClockTime{86400, 250000000000}));
  EXPECT_EQ(mTimeOf(n), ClockTime{});

  // A single picosecond in mtime makes two nodes unequal, although the printed time shows whole
  // seconds only.
  Node later = n;
  later.nodeMtime.picoseconds = 1;
  EXPECT_NE(later, n);
  // The repeated tag collapses in the set, so this node equals the one read with "t" given once.
  Node reordered = readJSON<Node>(parse(node(R"("ctime":86400.25,"mtime":0,"uuid":"n-uuid","serial_no":7,"tags":["t","t"])"))).value();
  EXPECT_EQ(reordered, n);

  // A byte string holding invalid UTF-8 decodes with replacement characters.
  Node raw = n;
  raw.nodeUuid = ByteString{"a\xff"};
  EXPECT_EQ(uuidOf(raw), "a\xEF\xBF\xBD");

  std::string utc, elsewhere;
  {
    // The block limits the zone to this one call; the guard restores the former zone at the
    // closing brace, before the next one is set.
    ScopedTimeZone tz("UTC0");
    utc = show(n);
  }
  {
    // EST5 lies five hours behind UTC. Second 86400, midnight on Jan 2 in UTC, therefore prints as
    // 19:00 on Jan 1, and second 0 falls on Dec 31 1969.
    ScopedTimeZone tz("EST5");
    elsewhere = show(n);
  }
  EXPECT_EQ(utc,
            "Node {nodeName = \"node1.example.com\", nodePrimaryIp = \"192.0.2.1\", nodeSecondaryIp = \"198.51.100.1\", "
            "nodeMasterCandidate = True, nodeOffline = False, nodeDrained = False, nodeGroup = \"g-uuid\", "
            "nodeMasterCapable = True, nodeVmCapable = True, nodeNdparams = PartialNDParams {ndpOobProgramP = Nothing, "
            "ndpSpindleCountP = Nothing, ndpExclusiveStorageP = Nothing, ndpOvsP = Nothing, ndpOvsNameP = Nothing, "
            "ndpOvsLinkP = Nothing, ndpSshPortP = Nothing, ndpCpuSpeedP = Nothing}, nodePowered = True, "
            "nodeHvStateStatic = GenericContainer {fromContainer = fromList []}, nodeDiskStateStatic = GenericContainer "
            "{fromContainer = fromList []}, nodeCtime = Fri Jan  2 00:00:00 UTC 1970, nodeMtime = Thu Jan  1 00:00:00 "
            "UTC 1970, nodeUuid = \"n-uuid\", nodeSerial = 7, nodeTags = TagSet {unTagSet = fromList [\"t\"]}}");
  EXPECT_NE(elsewhere.find("nodeCtime = Thu Jan  1 19:00:00 EST 1970, nodeMtime = Wed Dec 31 19:00:00 EST 1969"),
            std::string::npos);
  std::string arg;
  // At argument precedence the whole record is wrapped in parentheses. Only the first seven
  // characters are compared, so the time zone does not matter.
  showsPrec(11, n, arg);
  EXPECT_EQ(arg.substr(0, 7), "(Node {");
}

// The smallest object these tests read as a group. members, both state containers, both times and
// tags are left out and take their empty or zero values.
const std::string kGroupRequired =
    R"({"name":"default","ndparams":{},"alloc_policy":"preferred","ipolicy":{},"diskparams":{},"networks":{},"uuid":"g-uuid","serial_no":1})";
// Unlike the state containers, an empty members list is written out, as are the empty ndparams,
// ipolicy, diskparams and networks.
const std::string kGroupWritten =
    R"({"name":"default","members":[],"ndparams":{},"alloc_policy":"preferred","ipolicy":{},"diskparams":{},"networks":{},"ctime":0,"mtime":0,"uuid":"g-uuid","serial_no":1,"tags":[]})";

// Swaps the first occurrence of a piece of kGroupRequired for other text. The piece must match
// character for character: if it is not found, find returns npos and std::string::replace throws
// std::out_of_range.
std::string group(const std::string& replace, const std::string& with) {
  std::string s = kGroupRequired;
  s.replace(s.find(replace), replace.size(), with);
  return s;
}

// members keeps its order and its duplicates, while network and disk parameter names come out
// sorted. Errors are wrapped once per level, so a bad key in network n1 is reported under
// 'networks', then key 'n1'. A missing name is reported ahead of the unknown "nam" and the wrongly
// typed uuid, because fields are read in order and extra keys are checked last.
TEST(NodeGroupRecord, ObjectForm) {
  const Case cases[] = {
      {kGroupRequired, kGroupWritten},
      {group(R"("name":"default")", R"("name":"default","members":["beta","alpha","alpha"],"hv_state_static":{})"),
       R"({"name":"default","members":["beta","alpha","alpha"],"ndparams":{},"alloc_policy":"preferred","ipolicy":{},"diskparams":{},"networks":{},"ctime":0,"mtime":0,"uuid":"g-uuid","serial_no":1,"tags":[]})"},
      {group(R"("diskparams":{},"networks":{})",
             R"("diskparams":{"plain":{"stripes":2},"drbd":{}},"networks":{"n2":{"mode":"routed"},"n1":{}})"),
       R"({"name":"default","members":[],"ndparams":{},"alloc_policy":"preferred","ipolicy":{},"diskparams":{"drbd":{},"plain":{"stripes":2}},"networks":{"n1":{},"n2":{"mode":"routed"}},"ctime":0,"mtime":0,"uuid":"g-uuid","serial_no":1,"tags":[]})"},
      {group(R"("alloc_policy":"preferred")", R"("alloc_policy":"sometimes")"),
       R"(Can't parse value for 'alloc_policy': Invalid string value for type AllocPolicy: "sometimes")"},
      {group(R"("ipolicy":{})", R"("ipolicy":{"std":{"cpus":1}})"),
       R"(Can't parse value for 'ipolicy': Can't parse value for 'std': Superfluous dictionary keys: ["cpus"], but only ["cpu-count","disk-count","disk-size","memory-size","nic-count","spindle-use"] allowed.)"},
      {group(R"("networks":{})", R"("networks":{"n1":{"mode":"routed","speed":1}})"),
       R"(Can't parse value for 'networks': key 'n1': Superfluous dictionary keys: ["speed"], but only ["link","mode","vlan"] allowed.)"},
      {group(R"("networks":{})", R"("networks":{"n1":5})"), "Can't parse value for 'networks': key 'n1': Unable to read JSObject"},
      {group(R"("networks":{})", R"("networks":[])"),
       "Can't parse value for 'networks': Failed to load container, expected object but got []"},
      {group(R"("diskparams":{})", R"("diskparams":{"plain":1})"),
       "Can't parse value for 'diskparams': key 'plain': Failed to load container, expected object but got 1"},
      {group(R"("name":"default")", R"("name":null)"), "Can't parse value for 'name': Unable to read String"},
      {group(R"("uuid":"g-uuid")", R"("uuid":null)"),
       "Can't parse value for 'uuid': readJSON{ByteString}: unable to parse string value"},
      {group(R"("serial_no":1)", R"("serial_no":null)"), "Can't parse value for 'serial_no': Unable to read Int"},
      {R"({"nam":"default","ndparams":{},"alloc_policy":"preferred","ipolicy":{},"diskparams":{},"networks":{},"uuid":5,"serial_no":1})",
       R"(key 'name' not found, object contains only ["nam","ndparams","alloc_policy","ipolicy","diskparams","networks","uuid","serial_no"])"},
      {group(R"("serial_no":1)", R"("serial_no":1,"x":0)"),
       R"(Superfluous dictionary keys: ["x"], but only ["alloc_policy","ctime","disk_state_static","diskparams","hv_state_static","ipolicy","members","mtime","name","ndparams","networks","serial_no","tags","uuid"] allowed.)"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip<NodeGroup>(c.input), c.expected) << c.input;
}

TEST(NodeGroupRecord, EffectiveParametersFromJSON) {
  // Stands in for the cluster-wide values that a group's partial parameters are laid over.
  FilledNDParams clusterNd{"", 1, false, false, "switch1", "", 22, 1.0};
  // The replaced piece spans three neighbouring members, so it depends on their order in
  // kGroupRequired.
  NodeGroup g = readJSON<NodeGroup>(parse(group(R"("ndparams":{},"alloc_policy":"preferred","ipolicy":{})",
                                               R"("ndparams":{"ssh_port":2222},"alloc_policy":"last_resort","ipolicy":{"vcpu-ratio":2,"std":{"cpu-count":2}})")))
                    .value();
  // A value the group sets wins, so the port goes from 22 to 2222. One it leaves out is inherited,
  // so the name stays "switch1".
  FilledNDParams nd = fillParams(clusterNd, g.groupNdparams);
  EXPECT_EQ(nd.ndpSshPort, 2222);
  EXPECT_EQ(nd.ndpOvsName, "switch1");
  FilledISpecParams spec{128, 1024, 1, 1, 1, 1};
  FilledIPolicy cluster{{MinMaxISpecs{spec, spec}}, spec, 32.0, 4.0, {DiskTemplate::DTPlain}};
  // The merge also goes inside the nested standard spec: cpu-count becomes 2 from the group, while
  // the memory size of 128 still comes from the cluster. The ratio 4.0 is replaced by 2, and the
  // min/max list, which the group does not mention, is taken over whole.
  FilledIPolicy effective = fillParams(cluster, g.groupIpolicy);
  EXPECT_EQ(effective.ipolicyVcpuRatio, 2.0);
  EXPECT_EQ(effective.ipolicyStdSpec.ispecCpuCount, 2);
  EXPECT_EQ(effective.ipolicyStdSpec.ispecMemorySize, 128);
  EXPECT_EQ(effective.ipolicyMinMaxISpecs, cluster.ipolicyMinMaxISpecs);
  EXPECT_EQ(g.groupAllocPolicy, AllocPolicy::AllocLastResort);
}

TEST(NodeGroupRecord, PositionsEqualityAndText) {
  // Settled at compile time: a NodeGroup that no longer meets one of these concepts fails to
  // build.
  static_assert(TagsObject<NodeGroup> && SerialNoObject<NodeGroup> && UuidObject<NodeGroup> &&
                TimeStampObject<NodeGroup>);
  NodeGroup g = readJSON<NodeGroup>(parse(kGroupRequired)).value();
  JSArray arr = toJSArray(g);
  // Slots 7 and 8 are the two state containers, null here because they are empty; the count stays
  // at 14.
  ASSERT_EQ(arr.size(), 14u);
  EXPECT_TRUE(arr[7].isNull());
  EXPECT_TRUE(arr[8].isNull());
  EXPECT_EQ(fromJSArray<NodeGroup>(arr).value(), g);
  EXPECT_EQ(fromJSArray<NodeGroup>(JSArray(15)).error(), "Expected 14 arguments, got 15");

  // Both copies are taken before g gets its members, so other still has an empty list when it is
  // printed below.
  NodeGroup reordered = g, other = g;
  g.groupMembers = {"a", "b"};
  // The same two members in another order make a different group, as the list is compared in
  // sequence.
  reordered.groupMembers = {"b", "a"};
  EXPECT_NE(g, reordered);
  other.groupNetworks.fromContainer[ByteString{"n"}] = PartialNicParams{NICMode::NMPool, std::nullopt, std::nullopt};
  // Compared with a freshly read group and not with g, whose members have changed; the added
  // network is then the only difference.
  EXPECT_NE(other, readJSON<NodeGroup>(parse(kGroupRequired)).value());

  std::string text;
  {
    // Needed for the call to show alone, which prints ctime and mtime in local time.
    ScopedTimeZone tz("UTC0");
    text = show(other);
  }
  EXPECT_EQ(text,
            "NodeGroup {groupName = \"default\", groupMembers = [], groupNdparams = PartialNDParams {ndpOobProgramP = "
            "Nothing, ndpSpindleCountP = Nothing, ndpExclusiveStorageP = Nothing, ndpOvsP = Nothing, ndpOvsNameP = "
            "Nothing, ndpOvsLinkP = Nothing, ndpSshPortP = Nothing, ndpCpuSpeedP = Nothing}, groupAllocPolicy = "
            "AllocPreferred, groupIpolicy = PartialIPolicy {ipolicyMinMaxISpecsP = Nothing, ipolicyStdSpecP = Nothing, "
            "ipolicySpindleRatioP = Nothing, ipolicyVcpuRatioP = Nothing, ipolicyDiskTemplatesP = Nothing}, "
            "groupDiskparams = GenericContainer {fromContainer = fromList []}, groupNetworks = GenericContainer "
            "{fromContainer = fromList [(\"n\",PartialNicParams {nicpModeP = Just NMPool, nicpLinkP = Nothing, nicpVlanP "
            "= Nothing})]}, groupHvStateStatic = GenericContainer {fromContainer = fromList []}, groupDiskStateStatic = "
            "GenericContainer {fromContainer = fromList []}, groupCtime = Thu Jan  1 00:00:00 UTC 1970, groupMtime = Thu "
            "Jan  1 00:00:00 UTC 1970, groupUuid = \"g-uuid\", groupSerial = 1, groupTags = TagSet {unTagSet = fromList "
            "[]}}");
  // These 14 keys in declared order are what the array slots above rely on, with hv_state_static
  // at 7 and disk_state_static at 8.
  EXPECT_EQ(recordDecl<NodeGroup>().keys(),
            (std::vector<std::string>{"name", "members", "ndparams", "alloc_policy", "ipolicy", "diskparams", "networks",
                                      "hv_state_static", "disk_state_static", "ctime", "mtime", "uuid", "serial_no",
                                      "tags"}));
}

}  // namespace
}  // namespace corvel
