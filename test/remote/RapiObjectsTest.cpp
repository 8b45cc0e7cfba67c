// The remote HTTP interface's group, node and instance objects read into the planning model.
#include <gtest/gtest.h>

#include "Corvel/JSON.hpp"
#include "Corvel/Mirdex/Backend/Rapi.hpp"

namespace corvel::mirdex::rapi {
namespace {

// Parses one test input and hands back its top-level object. A parse failure prints the whole
// text, because several inputs are spliced together from fragments and a misplaced comma is
// easiest to spot there.
JSObject obj(const std::string& text) {
  auto v = parseJSON(text);
  EXPECT_TRUE(v.isOk()) << text;
  return v.value().asObject();
}

// Must stay above kPolicy: namespace-scope strings in one source file are initialised in the order
// they are written, and kPolicy copies this text while it is being built.
const std::string kSpec = R"({"memory-size": 128, "cpu-count": 1, "disk-size": 1024, "disk-count": 1,)"
                          R"( "nic-count": 1, "spindle-use": 1})";
// The same spec fills min, max and std, so the standard spec sits exactly on both bounds.
const std::string kPolicy = R"({"minmax": [{"min": )" + kSpec + R"(, "max": )" + kSpec + R"(}], "std": )" + kSpec +
                            R"(, "disk-templates": ["drbd"], "vcpu-ratio": 4.0, "spindle-ratio": 32.0})";

// The uuid comes back as the first half of a pair and the group itself as the second.
TEST(RapiGroup, ReadsGroupWithoutNetworks) {
  auto r = readRapiGroup(obj(R"({"name": "g", "uuid": "u1", "alloc_policy": "last_resort", "ipolicy": )" +
                             kPolicy + R"(, "tags": ["t"], "networks": ["ignored"]})"));
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(r.value().first, "u1");
  const Group& g = r.value().second;
  EXPECT_EQ(g.name, "g");
  EXPECT_EQ(g.allocPolicy, AllocPolicy::AllocLastResort);
  // The input does carry a "networks" list with one entry; the reader has to skip it, neither
  // storing it nor failing on it.
  EXPECT_TRUE(g.networks.empty());
  EXPECT_EQ(g.allTags, std::vector<std::string>{"t"});
  // Reading gives the group no index of its own, so it comes out as -1.
  EXPECT_EQ(g.idx, -1);
}

// The start of an error depends on how far reading got: without a name it is "Parsing new group",
// and once the name is known it is "Group 'g'". The missing-key text lists the keys in the order
// of the input.
TEST(RapiGroup, Failures) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {R"({"uuid": "u"})", R"(Parsing new group: key 'name' not found, object contains only ["uuid"])"},
      {R"({"name": "g", "uuid": "u", "alloc_policy": "sometimes", "ipolicy": {}, "tags": []})",
       "Group 'g': key 'alloc_policy': "},
      {R"({"name": "g", "uuid": "u", "alloc_policy": "preferred", "ipolicy": )" + kPolicy + "}",
       R"(Group 'g': key 'tags' not found, object contains only ["name","uuid","alloc_policy","ipolicy"])"},
  };
  for (const auto& c : cases) {
    auto r = readRapiGroup(obj(c.json));
    ASSERT_TRUE(r.isBad()) << c.json;
    // Only the beginning is compared, since some expected texts stop where a nested message
    // starts. substr shortens itself to the text there is, so an error shorter than expected fails
    // the comparison rather than throwing.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
  }
}

// The indices are neither consecutive nor zero, so a position in the list or a default value
// cannot pass for a looked-up group.
const NameIndex kGroups = {{"uuid-g1", 3}, {"00000000-0000-0000-0000-000000000000", 5}};

// A live node; `extra` keys come first and so win over the defaults that follow.
std::string node(const std::string& extra, bool excl = false, const std::string& ndExtra = "") {
  // Both fragments go in as raw text and bring their own comma: `extra` stands before "offline"
  // and must end with one, while `ndExtra` follows the exclusive_storage value inside ndparams and
  // must start with one.
  return R"({"name": "n1", )" + extra + R"("offline": false, "drained": false, "ndparams": {"exclusive_storage": )" +
         (excl ? "true" : "false") + ndExtra +
         R"(}, "group.uuid": "uuid-g1", "mtotal": 1000.5, "mnode": 100, "mfree": 500, "dtotal": 2000,)"
         R"( "dfree": 1500, "ctotal": 4, "cnos": 1, "spfree": 3, "sptotal": 9, "tags": ["a", "b"]})";
}

// A node that is offline or not vm capable succeeds with zero memory, disk and free spindles,
// while a live or drained one has its figures read.
TEST(RapiNode, LiveAndNotLiveNodes) {
  struct Case {
    std::string what;
    std::string json;
    bool offline;
    double tMem;
    int64_t fDsk;
    int64_t tSpindles;
    int64_t fSpindles;
    int64_t group;
  };
  const std::string nd = R"(, "spindle_count": 2)";
  // The text in "mtotal" would fail as a number, so a successful read proves that the key was not
  // looked at. There is no "group.uuid" either, and the expected group is then 5, the second entry
  // of kGroups.
  const std::string bare =
      R"({"name": "n1", "offline": OFF, "drained": false, "vm_capable": VM, "ndparams": {"exclusive_storage": false,)"
      R"( "spindle_count": 2}, "mtotal": "not a number", "tags": []})";
  auto bareWith = [&](const std::string& off, const std::string& vm) {
    std::string s = bare;
    // The search is case-sensitive, so "VM" finds the placeholder and not the key "vm_capable".
    // The lengths 3 and 2 are those of the placeholders, not of the words put in.
    s.replace(s.find("OFF"), 3, off);
    s.replace(s.find("VM"), 2, vm);
    return s;
  };
  // Total spindles come from spindle_count (2) unless storage is exclusive, when sptotal (9)
  // counts; free spindles are spfree (3) in both cases. A drained node is marked offline but keeps
  // its real figures, unlike the two bare nodes.
  const Case cases[] = {
      {"live", node("", false, nd), false, 1000.5, 1500, 2, 3, 3},
      {"live with exclusive storage takes sptotal", node("", true), false, 1000.5, 1500, 9, 3, 3},
      {"drained is read but offline", node(R"("drained": true, )", false, nd), true, 1000.5, 1500, 2, 3, 3},
      {"vm_capable null is live", node(R"("vm_capable": null, )", false, nd), false, 1000.5, 1500, 2, 3, 3},
      {"offline keys never looked at", bareWith("true", "true"), true, 0.0, 0, 2, 0, 5},
      {"not vm capable keys never looked at", bareWith("false", "false"), true, 0.0, 0, 2, 0, 5},
      {"missing dfree, dtotal, spfree give zero",
       R"({"name": "n1", "offline": false, "drained": false, "ndparams": {"exclusive_storage": false,)"
       R"( "spindle_count": 1}, "mtotal": 10, "mnode": 1, "mfree": 2, "ctotal": 1, "cnos": 0, "tags": []})",
       false, 10.0, 0, 1, 0, 5},
  };
  for (const auto& c : cases) {
    auto r = readRapiNode(kGroups, obj(c.json));
    // Stops the test here on a failed read, because the lines below take the value out of the
    // result.
    ASSERT_TRUE(r.isOk()) << c.what << ": " << r.error();
    const Node& n = r.value().second;
    EXPECT_EQ(r.value().first, "n1") << c.what;
    EXPECT_EQ(n.offline, c.offline) << c.what;
    // Exact comparison of doubles works here because 1000.5 and the other expected values have
    // exact binary forms.
    EXPECT_EQ(n.tMem, c.tMem) << c.what;
    EXPECT_EQ(n.fDsk, c.fDsk) << c.what;
    EXPECT_EQ(n.tSpindles, c.tSpindles) << c.what;
    EXPECT_EQ(n.fSpindles, c.fSpindles) << c.what;
    EXPECT_EQ(n.group, c.group) << c.what;
    // No input gives a CPU speed, so each node must come out with 1.0.
    EXPECT_EQ(n.tCpuSpeed, 1.0) << c.what;
  }
  // The fields below do not vary between the table's cases, so one live node is enough to check
  // them.
  const Node live = readRapiNode(kGroups, obj(node("", false, nd))).value().second;
  EXPECT_EQ(live.nMem, 100);
  EXPECT_EQ(live.fMem, 500);
  EXPECT_EQ(live.tDsk, 2000.0);
  EXPECT_EQ(live.tCpu, 4.0);
  EXPECT_EQ(live.nCpu, 1);
  EXPECT_EQ(*live.nTags, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(live.exclStorage);
}

// Some errors carry the "error while parsing data" prefix and others come out bare. The table
// fixes which is which, so adding or dropping the prefix in the reader breaks a case.
TEST(RapiNode, Failures) {
  struct Case {
    std::string what;
    std::string json;
    std::string error;
  };
  const std::string nd = R"(, "spindle_count": 2)";
  const std::string desc = "Node 'n1', error while parsing data: ";
  // For dfree and spfree a missing key means zero, as the test above shows, but a value of the
  // wrong type is still an error. A missing spindle_count is an error only without exclusive
  // storage. Being offline does not excuse missing tags.
  const Case cases[] = {
      {"no name", R"({"offline": false})", R"(Parsing new node: key 'name' not found, object contains only ["offline"])"},
      {"offline not boolean", node(R"("offline": "no", )", false, nd), desc + "key 'offline': Unable to read Bool"},
      {"vm_capable not boolean", node(R"("vm_capable": 1, )", false, nd), desc + "key 'vm_capable': Unable to read Bool"},
      {"ndparams null", node(R"("ndparams": null, )", false, nd), "not an object"},
      {"unknown group", node(R"("group.uuid": "nope", )", false, nd), "Unknown group 'nope' for node n1"},
      {"group uuid not text", node(R"("group.uuid": 5, )", false, nd), desc + "key 'group.uuid': "},
      {"no spindle_count without exclusive storage", node(""),
       desc + "key 'spindle_count' not found, object contains only [\"exclusive_storage\"]"},
      {"dfree not a number is not prefixed", node(R"("dfree": "x", )", false, nd), "key 'dfree': Unable to read Int"},
      {"spfree not a number is not prefixed", node(R"("spfree": [], )", false, nd), "key 'spfree': Unable to read Int"},
      {"mnode not a number", node(R"("mnode": "x", )", false, nd), desc + "key 'mnode': Unable to read Int"},
      {"offline node still needs tags",
       R"({"name": "n1", "offline": true, "drained": false, "ndparams": {"exclusive_storage": true}})",
       desc + "key 'tags' not found"},
  };
  for (const auto& c : cases) {
    auto r = readRapiNode(kGroups, obj(c.json));
    ASSERT_TRUE(r.isBad()) << c.what;
    // Because the comparison starts at the first character, the cases without `desc` also prove
    // that the prefix is absent.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.what << ": " << r.error();
  }
}

// The default instance has primary n2 and secondary n1, so the expected indices are 1 and 0 and
// swapped roles would show.
const NameIndex kNodes = {{"n1", 0}, {"n2", 1}};

// `extra` overrides top-level keys by coming first, while `be` replaces the memory keys inside
// beparams. By default there are two disk sizes but one spindle entry, and "oper_ram" is null, so
// memory has to come from beparams.
std::string inst(const std::string& extra, const std::string& be = R"("memory": 2048, "maxmem": 4096)") {
  return R"({"name": "i1", )" + extra + R"("disk_usage": 300, "disk.sizes": [100, 200], "disk.spindles": [1],)"
         R"( "beparams": {)" + be + R"(, "vcpus": 2, "auto_balance": true, "spindle_use": 3}, "oper_ram": null,)"
         R"( "pnode": "n2", "snodes": ["n1"], "status": "running", "tags": ["x"], "disk_template": "drbd"})";
}

// Memory is taken from the first usable source: a numeric oper_ram (512), then beparams memory
// (2048), then maxmem (4096). Text in either of the first two moves on to the next source instead
// of failing.
TEST(RapiInstance, Reads) {
  struct Case {
    std::string what;
    std::string json;
    int64_t mem;
    int64_t sNode;
    bool forthcoming;
    size_t disks;
  };
  // In ["n2", 7] the 7 is not a node name, yet the read succeeds because only the first secondary
  // is looked at. "forthcoming" counts only as a real true; null and text both give false.
  const Case cases[] = {
      {"memory from beparams", inst(""), 2048, 0, false, 1},
      {"maxmem when memory missing", inst("", R"("maxmem": 4096)"), 4096, 0, false, 1},
      {"maxmem when memory unreadable", inst("", R"("memory": "x", "maxmem": 4096)"), 4096, 0, false, 1},
      {"oper_ram number wins", inst(R"("oper_ram": 512, )"), 512, 0, false, 1},
      {"oper_ram string falls back", inst(R"("oper_ram": "n/a", )"), 2048, 0, false, 1},
      {"no secondary", inst(R"("snodes": [], )"), 2048, noSecondary, false, 1},
      {"first secondary counts", inst(R"("snodes": ["n2", 7], )"), 2048, 1, false, 1},
      {"forthcoming true", inst(R"("forthcoming": true, )"), 2048, 0, true, 1},
      {"forthcoming null", inst(R"("forthcoming": null, )"), 2048, 0, false, 1},
      {"forthcoming malformed", inst(R"("forthcoming": "yes", )"), 2048, 0, false, 1},
      {"spindles of nulls", inst(R"("disk.spindles": [null, null], )"), 2048, 0, false, 2},
  };
  for (const auto& c : cases) {
    auto r = readRapiInstance(kNodes, obj(c.json));
    ASSERT_TRUE(r.isOk()) << c.what << ": " << r.error();
    const Instance& i = r.value().second;
    EXPECT_EQ(i.mem, c.mem) << c.what;
    EXPECT_EQ(i.pNode, 1) << c.what;
    EXPECT_EQ(i.sNode, c.sNode) << c.what;
    EXPECT_EQ(i.forthcoming, c.forthcoming) << c.what;
    EXPECT_EQ(i.disks().size(), c.disks) << c.what;
  }
  const Instance i = readRapiInstance(kNodes, obj(inst(""))).value().second;
  // Sizes and spindles are paired until the shorter list ends: [100, 200] with [1] gives one disk,
  // and the size 200 is dropped.
  EXPECT_EQ(i.disks(), (std::vector<Disk>{Disk{100, 1}}));
  // This is disk_usage as given, not a sum over the disks, which would be 100 here.
  EXPECT_EQ(i.dsk, 300);
  EXPECT_EQ(i.vcpus, 2);
  EXPECT_EQ(i.spindleUse(), 3);
  EXPECT_TRUE(i.autoBalance);
  EXPECT_EQ(i.diskTemplate, DiskTemplate::DTDrbd8);
  EXPECT_EQ(i.allTags(), std::vector<std::string>{"x"});
  EXPECT_TRUE(i.nics().empty());
  const Instance nulls = readRapiInstance(kNodes, obj(inst(R"("disk.spindles": [null, null], )"))).value().second;
  // A null spindle entry still makes a disk, one without a spindle count, so both sizes survive.
  EXPECT_EQ(nulls.disks(), (std::vector<Disk>{Disk{100, std::nullopt}, Disk{200, std::nullopt}}));
}

// These cases mark where the tolerance of the reading test ends.
TEST(RapiInstance, Failures) {
  struct Case {
    std::string what;
    std::string json;
    std::string error;
  };
  const std::string desc = "Instance 'i1', error while parsing data: ";
  // Memory is present here, but the key oper_ram is not. A null oper_ram falls back to beparams; a
  // missing one is an error.
  const std::string noOperRam =
      R"({"name": "i1", "disk_usage": 1, "disk.sizes": [], "disk.spindles": [], "beparams": {"memory": 1}})";
  // When memory and maxmem both fail, the two messages are joined by "; " and each keeps its
  // prefix. An oper_ram of 1e300 is a number, so it fails for its size instead of falling back as
  // text does. Errors about node names or a secondary's type carry no prefix.
  const Case cases[] = {
      {"no oper_ram even with memory", noOperRam, desc + "key 'oper_ram' not found"},
      {"neither memory nor maxmem", inst("", R"("other": 1)"),
       desc + "key 'memory' not found, object contains only [\"other\",\"vcpus\",\"auto_balance\",\"spindle_use\"]; " +
           desc + "key 'maxmem' not found"},
      {"oper_ram beyond integers", inst(R"("oper_ram": 1e300, )"), desc + "Cannot convert value '1000"},
      {"secondary not text", inst(R"("snodes": [7], )"), "Wrong JSON type"},
      {"unknown primary", inst(R"("pnode": "n9", )"), "Unknown node 'n9' for instance i1"},
      {"unknown secondary", inst(R"("snodes": ["n9"], )"), "Unknown node 'n9' for instance i1"},
      {"spindle not a number", inst(R"("disk.spindles": ["x"], )"), desc + "Cannot convert value"},
      {"bad status", inst(R"("status": "sleeping", )"), desc + "key 'status': "},
  };
  for (const auto& c : cases) {
    auto r = readRapiInstance(kNodes, obj(c.json));
    ASSERT_TRUE(r.isBad()) << c.what;
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.what << ": " << r.error();
  }
}

}  // namespace
}  // namespace corvel::mirdex::rapi
