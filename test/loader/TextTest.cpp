/*
 * Checks the text state format in both directions: the writers that turn a cluster into lines and
 * the loaders that turn lines back. A document is a run of sections parted by empty lines, in the
 * order groups, nodes, instances, cluster tags and policies, with fields parted by "|" and lists
 * by ",". Nodes name their group by UUID and instances name their nodes, so the loaders for single
 * node and instance lines take a name index besides the fields. The tests go from a golden file
 * through single lines to whole documents.
 */
#include "Corvel/Mirdex/Backend/Text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Corvel/Utils.hpp"
#include "Corvel/Utils/IoError.hpp"

#include "../support/Files.hpp"

using namespace corvel;
using namespace corvel::mirdex;
using namespace corvel::mirdex::text;

namespace {

template <class E>
using MC = corvel::mirdex::Container<E>;

using mirdex_test::readFile;

const std::string kUuid = "00000000-0000-0000-0000-000000000000";

IPolicy goldenPolicy() {
  IPolicy p = defIPolicy;
  p.iPolicyDiskTemplates = {DiskTemplate::DTDrbd8, DiskTemplate::DTPlain};
  return p;
}

// The cluster of the golden file, built in memory.
ClusterData goldenCluster() {
  // Entries refer to each other by container key, not by name: the nodes to group 0, the instance
  // to nodes 0 and 1. Keep each key equal to the index given by setIdx.
  Group g = setIdx(create("default", kUuid, AllocPolicy::AllocPreferred, {}, goldenPolicy(), {}), 0);
  Node n1 = setMaster(create("node1", 32768, 1024, 30000, 409600, 400000, 8, 1, false, 1, 1, 0, false), true);
  Node n2 = create("node2", 32768, 1024, 31744, 409600, 409600, 8, 1, false, 1, 1, 0, false);
  Node n3 = create("node3", 0, 0, 0, 0, 0, 0, 0, true, 0, 0, 0, false);
  Instance i = create("inst1", 1024, 10240, {Disk{5120, 1}, Disk{5120, 1}}, 1, InstanceStatus::Running,
                      {"web", "prod"}, true, 0, 1, DiskTemplate::DTDrbd8, 1, {}, false);
  return ClusterData{MC<Group>::fromList({{0, g}}),
                     MC<Node>::fromList({{0, setIdx(n1, 0)}, {1, setIdx(n2, 1)}, {2, setIdx(n3, 2)}}),
                     MC<Instance>::fromList({{0, setIdx(i, 0)}}), {"cluster-tag-1"}, goldenPolicy()};
}

// Node lines carry the group's UUID, so this maps the UUID, not the name, to the group's key.
const NameIndex kGroups{{"g-uuid", 0}};

TEST(TextTest, GoldenFileWrittenAndReadBack) {
  const std::string golden = readFile(MIRDEX_TEST_DATA "/loader/golden.state");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(serializeCluster(goldenCluster()).value(), golden);

  ClusterData read = parseData(golden).value();
  EXPECT_EQ(serializeCluster(read).value(), golden);
  const Node& n1 = find(0, read.cdNodes);
  EXPECT_TRUE(n1.isMaster);
  EXPECT_EQ(n1.fMem, 30000);
  EXPECT_TRUE(find(2, read.cdNodes).offline);
  const Instance& i = find(0, read.cdInstances);
  EXPECT_EQ(i.sNode, 1);
  EXPECT_EQ(i.allTags(), (std::vector<std::string>{"web", "prod"}));
  // The two disks of 5120 with one spindle each come back as one Disk{10240, 2}, because the line
  // holds only the sums. The cluster read back therefore differs from goldenCluster although both
  // write the same text.
  EXPECT_EQ(i.disks(), (std::vector<Disk>{Disk{10240, 2}}));
  EXPECT_EQ(i.idx, 0);
  EXPECT_EQ(read.cdTags, (std::vector<std::string>{"cluster-tag-1"}));
  EXPECT_EQ(read.cdIPolicy, goldenPolicy());
  EXPECT_EQ(find(0, read.cdGroups).iPolicy, goldenPolicy());
}

TEST(TextTest, NumberRenderings) {
  // Three ways to write a double: whole rounds halves to the even neighbour (1.5 and 2.5 both give
  // 2, 1025.5 gives 1026), fixed keeps plain decimals, and plain moves to an exponent for small
  // and large values, as 0.05 and 10000000 show.
  struct Case {
    double value;
    const char* whole;
    const char* fixed;
    const char* plain;
  } cases[] = {
      {1, "1", "1.0", "1.0"},           {4, "4", "4.0", "4.0"},
      {0.25, "0", "0.25", "0.25"},      {0.05, "0", "0.05", "5.0e-2"},
      {1.5, "2", "1.5", "1.5"},         {2.5, "2", "2.5", "2.5"},
      {1024.5, "1024", "1024.5", "1024.5"}, {1025.5, "1026", "1025.5", "1025.5"},
      {10000000, "10000000", "10000000.0", "1.0e7"},
  };
  for (const auto& c : cases) {
    Node n = create("n", c.value, 0, 0, c.value, 0, c.value, 1, false, 1, 0, 0, false);
    n = setCpuSpeed(n, c.value);
    auto f = sepSplit('|', serializeNode(MC<Group>::fromList({{0, create("g", "u", AllocPolicy::AllocPreferred, {}, defIPolicy, {})}}), n));
    EXPECT_EQ(f[1], c.whole) << c.value;
    EXPECT_EQ(f[4], c.whole) << c.value;
    EXPECT_EQ(f[6], c.whole) << c.value;
    EXPECT_EQ(f[14], c.fixed) << c.value;
    IPolicy p = defIPolicy;
    p.iPolicyVcpuRatio = c.value;
    // Policy ratios use the plain form and the CPU speed above the fixed one, so 0.05 is written
    // 0.05 in a node line but 5.0e-2 in a policy line.
    EXPECT_EQ(sepSplit('|', serializeIPolicy("", p))[4], c.plain) << c.value;
  }
}

TEST(TextTest, WriterLayout) {
  ClusterData cd = goldenCluster();
  // No groups at all: the file starts with an empty line and the policy section has one line.
  ClusterData bare = emptyCluster();
  // The four line feeds close the empty group, node, instance and tag sections. The policy line
  // starts with an empty name, which marks it as the cluster's own.
  EXPECT_EQ(serializeCluster(bare).value(), "\n\n\n\n|128,1,1024,1,1,1|128,1,1024,1,1,1;32768,8,1048576,16,8,12|"
                                            "diskless,file,sharedfile,plain,blockdev,drbd,rbd,ext,gluster|4.0|32.0\n");
  Instance plain = create("p", 1, 2, {}, 3, InstanceStatus::UserDown, {}, false, 2, -1, DiskTemplate::DTPlain, 4, {},
                          true);
  // Node index 2 is written as the name node3, and the missing secondary node, -1, as an empty
  // field. Without disks the spindle sum is 0.
  EXPECT_EQ(serializeInstance(cd.cdNodes, plain), "p|1|2|3|USER_down|N|node3||plain||4|0|Y");
  plain.setDisks({Disk{1, 2}, Disk{1, std::nullopt}});
  // One disk without a spindle count makes the whole sum unknown, so the field is "-" and not 2.
  EXPECT_EQ(sepSplit('|', serializeInstance(cd.cdNodes, plain))[11], "-");
  // An offline master is written offline.
  Node both = setMaster(find(2, cd.cdNodes), true);
  // The flag column holds a single letter. Since "Y" loads with isMaster false, the master mark is
  // lost on reading back.
  EXPECT_EQ(sepSplit('|', serializeNode(cd.cdGroups, both))[7], "Y");
  IPolicy two = defIPolicy;
  two.iPolicyMinMaxISpecs.push_back(two.iPolicyMinMaxISpecs.front());
  two.iPolicyDiskTemplates.clear();
  // The specs of all pairs run together in one field, minimum before maximum, so two pairs give
  // four specs. The cleared template list leaves the empty field before 4.0.
  EXPECT_EQ(serializeIPolicy("g", two), "g|128,1,1024,1,1,1|128,1,1024,1,1,1;32768,8,1048576,16,8,12;128,1,1024,1,1,"
                                        "1;32768,8,1048576,16,8,12||4.0|32.0");
  two.iPolicyMinMaxISpecs.clear();
  EXPECT_EQ(sepSplit('|', serializeIPolicy("g", two))[2], "");
  // The line puts tags before networks, the reverse of the struct's order.
  EXPECT_EQ(serializeGroup(Group{"g", "u", 0, AllocPolicy::AllocLastResort, {"n1", "n2"}, defIPolicy, {"t"}}),
            "g|u|last_resort|t|n1,n2");
}

TEST(TextTest, WriterRefusesWhatCannotReadBack) {
  // A separator inside a value would change how the text splits on reading, so the writer returns
  // an error instead of text. The messages in the table leave out the common prefix, which the
  // loop adds.
  struct Case {
    std::function<void(ClusterData&)> change;
    std::string message;
  } cases[] = {
      {[](ClusterData& cd) { cd.cdTags = {"ok", ""}; },
       "cluster tag list: an empty cluster tag would end its section"},
      {[](ClusterData& cd) { cd.cdTags = {"a\nb"}; },
       "cluster tag list: cluster tag \"a\\nb\" holds a line feed"},
      {[](ClusterData& cd) { cd.cdNodes = cd.cdNodes.insert(1, setNodeTags(find(1, cd.cdNodes), {"x", "a,b"})); },
       "node \"node2\": tag \"a,b\" holds \",\""},
      {[](ClusterData& cd) { cd.cdNodes = cd.cdNodes.insert(1, setNodeTags(find(1, cd.cdNodes), {""})); },
       "node \"node2\": a list of one empty tag reads back as an empty list"},
      {[](ClusterData& cd) {
         Instance i = find(0, cd.cdInstances);
         // With "|" in the name the line would gain a column and push the later fields one place
         // on.
         i.name = "in|st";
         cd.cdInstances = cd.cdInstances.insert(0, i);
       },
       "instance \"in|st\": name \"in|st\" holds \"|\""},
      {[](ClusterData& cd) {
         Group g = find(0, cd.cdGroups);
         g.networks = {"net\n1"};
         cd.cdGroups = cd.cdGroups.insert(0, g);
       },
       "node group \"default\": network \"net\\n1\" holds a line feed"},
      // Policy lines name their group: the name must find this group alone among names and UUIDs.
      {[](ClusterData& cd) {
         cd.cdGroups = cd.cdGroups.insert(1, setIdx(create("default", "u2", AllocPolicy::AllocPreferred, {}, defIPolicy, {}), 1));
       },
       "node group \"default\": name \"default\" also names another node group"},
      {[](ClusterData& cd) {
         // This group's name equals the other group's UUID. A policy line may name a group by
         // either, so a line with this text would fit both groups.
         cd.cdGroups = cd.cdGroups.insert(1, setIdx(create(kUuid, "u2", AllocPolicy::AllocPreferred, {}, defIPolicy, {}), 1));
       },
       "node group \"" + kUuid + "\": name \"" + kUuid + "\" also names another node group"},
  };
  for (const auto& c : cases) {
    ClusterData cd = goldenCluster();
    c.change(cd);
    EXPECT_EQ(serializeCluster(cd).error(), "Cannot write the text state file: " + c.message);
  }
  // A "|" inside a cluster tag is fine: tag lines are taken verbatim.
  ClusterData cd = goldenCluster();
  // Commas need no refusal either: cluster tags stand one to a line, so they are not split as a
  // list.
  cd.cdTags = {"a|b", "c,d"};
  EXPECT_EQ(parseData(serializeCluster(cd).value()).value().cdTags, cd.cdTags);
}

TEST(TextTest, GroupLines) {
  // The trailing comma in "a," gives a second, empty tag, while an empty field gives no tags at
  // all. That is why the writer has to refuse a list of one empty tag.
  auto g = loadGroup({"g", "u", "preferred", "a,", ""}).value();
  EXPECT_EQ(g.first, "u");
  EXPECT_EQ(g.second, create("g", "u", AllocPolicy::AllocPreferred, {}, defIPolicy, {"a", ""}));
  EXPECT_TRUE(loadGroup({"g", "u", "unallocable", ""}).value().second.allTags.empty());
  // Networks come fifth and may be missing; fields after the fifth are ignored, so "x" and "y"
  // change nothing.
  EXPECT_EQ(loadGroup({"g", "u", "last_resort", "", "n1,n2", "x", "y"}).value().second.networks,
            (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(loadGroup({"g", "u", "Preferred", ""}).error(), R"(Invalid string value for type AllocPolicy: "Preferred")");
  EXPECT_EQ(loadGroup({"g", "u", "preferred"}).error(), R"(Invalid/incomplete group data: '["g","u","preferred"]')");
  EXPECT_EQ(loadGroup({}).error(), "Invalid/incomplete group data: '[]'");
}

TEST(TextTest, NodeLines) {
  using V = std::vector<std::string>;
  // Nine fields are the least a node line may have; the checks below pin the defaults of the
  // missing ones.
  const V nine{"n", "1024", "128", "512", "2048.5", "1000", "4", "N", "g-uuid"};
  Node n = loadNode(kGroups, nine).value().second;
  EXPECT_EQ(n.tSpindles, 1);
  EXPECT_EQ(n.fSpindles, 0);
  EXPECT_EQ(n.nCpu, 1);
  EXPECT_EQ(n.tCpuSpeed, 1.0);
  EXPECT_FALSE(n.exclStorage);
  EXPECT_TRUE(n.nTags->empty());
  EXPECT_EQ(n.tDsk, 2048.5);
  // Builds a full line of 15 fields and overrides one. The override comes last, so it wins over
  // the preset values; field 10, the tags, stays empty unless chosen.
  auto with = [&](size_t pos, const std::string& value) {
    V f = nine;
    f.resize(15, "");
    f[9] = "2";
    f[11] = "N";
    f[12] = "1";
    f[13] = "2";
    f[14] = "1.5";
    f[pos] = value;
    return f;
  };
  Node full = loadNode(kGroups, with(10, "a,b")).value().second;
  EXPECT_EQ(full.tCpuSpeed, 1.5);
  EXPECT_EQ(full.nCpu, 2);
  EXPECT_EQ(*full.nTags, (V{"a", "b"}));
  V twenty = with(10, "t");
  twenty.resize(20, "junk");
  EXPECT_EQ(loadNode(kGroups, twenty).value().second, loadNode(kGroups, with(10, "t")).value().second);

  // Of these flags only "Y" and "M" have an effect; the others, the empty one included, give an
  // online node that is not master. An offline node keeps its totals, unlike the placeholder
  // below.
  struct Flag {
    const char* flag;
    bool offline, master;
  } flags[] = {{"N", false, false}, {"C", false, false}, {"D", false, false}, {"", false, false},
               {"Y", true, false},  {"M", false, true}};
  for (const auto& f : flags) {
    Node x = loadNode(kGroups, with(7, f.flag)).value().second;
    EXPECT_EQ(x.offline, f.offline) << f.flag;
    EXPECT_EQ(x.isMaster, f.master) << f.flag;
    EXPECT_EQ(x.tMem, 1024.0) << f.flag;
  }

  // The placeholder node, from "?" in any of the six resource totals (memory to CPU): never reads
  // the flag, the numbers after field 9 or exclusive storage.
  for (size_t pos = 1; pos <= 6; ++pos) {
    V placeholder = with(pos, "?");
    // Read normally, these three values would set the master mark or be refused, so success shows
    // that they are skipped.
    placeholder[7] = "M";
    placeholder[11] = "maybe";
    placeholder[14] = "fast";
    auto p = loadNode(kGroups, placeholder);
    ASSERT_TRUE(p.isOk()) << pos << ": " << p.error();
    // Compared as text: the all-zero node's ratios are NaN, which equals nothing.
    EXPECT_EQ(show(p.value().second), show(create("n", 0, 0, 0, 0, 0, 0, 0, true, 0, 0, 0, false))) << pos;
  }

  // The group is looked up even for a placeholder, so "?" does not hide an unknown one. The mark
  // must be exactly "?": " ?" is read as a number and fails. Of two bad fields the one read first
  // is reported, and field 13 is read before field 9.
  struct Bad {
    V fields;
    std::string message;
  } bad[] = {
      {V(nine.begin(), nine.begin() + 8), R"(Invalid/incomplete node data: '["n","1024","128","512","2048.5","1000","4","N"]')"},
      {{}, "Invalid/incomplete node data: '[]'"},
      {[&] { V f = with(3, "?"); f[8] = "other"; return f; }(), "Unknown group 'other' for node n"},
      {with(2, " ?"), "n: cannot parse string ' ?'"},
      {with(2, "12 "), "n: leftover characters when parsing '12 ': ' '"},
      {[&] { V f = with(1, "x"); f[14] = "y"; return f; }(), "n: cannot parse string 'x'"},
      {[&] { V f = with(13, "x"); f[9] = "y"; return f; }(), "n: cannot parse string 'x'"},
      {with(13, "99999999999999999999"), "n: cannot parse string '99999999999999999999'"},
      {with(11, "y"), "Invalid exclusive_storage value for node 'n': y"},
      {with(11, "YES"), "Invalid exclusive_storage value for node 'n': YES"},
  };
  for (const auto& b : bad) EXPECT_EQ(loadNode(kGroups, b.fields).error(), b.message) << show(b.fields);
}

TEST(TextTest, InstanceLines) {
  using V = std::vector<std::string>;
  NameIndex nodes{{"n1", 0}, {"n2", 1}};
  // Ten fields are the least. An empty secondary node becomes -1, and the disk total becomes a
  // single disk with no spindle count.
  const V ten{"i", "1024", "2048", "2", "running", "Y", "n1", "", "plain", ""};
  Instance i = loadInst(nodes, ten).value().second;
  EXPECT_EQ(i.sNode, -1);
  EXPECT_EQ(i.spindleUse(), 1);
  EXPECT_EQ(i.disks(), (std::vector<Disk>{Disk{2048, std::nullopt}}));
  EXPECT_FALSE(i.forthcoming);
  EXPECT_FALSE(i.movable);
  EXPECT_TRUE(i.allTags().empty());
  // Padding with "N" gives the last of the 13 fields, the forthcoming flag, a valid value; fields
  // 10 and 11 then get numbers before the override is applied.
  auto with = [&](size_t pos, const std::string& value) {
    V f = ten;
    f.resize(13, "N");
    f[10] = "1";
    f[11] = "3";
    f[pos] = value;
    return f;
  };
  EXPECT_EQ(loadInst(nodes, with(9, "a,,b")).value().second.allTags(), (V{"a", "", "b"}));
  // Blanks before a number are skipped, but a blank after it is refused, as "3 " in the table
  // below.
  EXPECT_EQ(loadInst(nodes, with(11, "  7")).value().second.disks().front().dskSpindles, 7);
  EXPECT_EQ(loadInst(nodes, with(7, "n1")).value().second.sNode, 0);  // allowed for plain
  V drbd = with(8, "drbd");
  drbd[7] = "n2";
  Instance d = loadInst(nodes, drbd).value().second;
  EXPECT_TRUE(d.movable);
  EXPECT_EQ(d.sNode, 1);
  V fourteen = with(12, "Y");
  fourteen.push_back("extra");
  EXPECT_TRUE(loadInst(nodes, fourteen).value().second.forthcoming);

  // Defaults are for absent fields, not for empty ones: a line may end after field 9, yet an empty
  // field 11 or 12 is refused. A secondary node of "-" is looked up as a name, because absence is
  // written as an empty field.
  struct Bad {
    V fields;
    std::string message;
  } bad[] = {
      {V(ten.begin(), ten.begin() + 9), R"(Invalid/incomplete instance data: '["i","1024","2048","2","running","Y","n1","","plain"]')"},
      {with(6, "n3"), "Unknown node 'n3' for instance i"},
      {with(7, "-"), "Unknown node '-' for instance i"},
      {with(1, "1k"), "i: leftover characters when parsing '1k': 'k'"},
      {with(4, "up"), R"(Invalid string value for type InstanceStatus: "up")"},
      {with(5, "y"), "Invalid auto_balance value 'y' for instance i"},
      {with(5, ""), "Invalid auto_balance value '' for instance i"},
      {with(8, "lvm"), R"(Instance i: Invalid string value for type DiskTemplate: "lvm")"},
      {with(10, "one"), "i: cannot parse string 'one'"},
      {with(11, ""), "i: cannot parse string ''"},
      {with(11, "3 "), "i: leftover characters when parsing '3 ': ' '"},
      {with(12, "NO"), "Invalid forthcoming value 'NO' for instance i"},
      {with(12, ""), "Invalid forthcoming value '' for instance i"},
      {[&] { V f = with(8, "drbd"); f[7] = "n1"; return f; }(), "Instance i has same primary and secondary node - n1"},
  };
  for (const auto& b : bad) EXPECT_EQ(loadInst(nodes, b.fields).error(), b.message) << show(b.fields);
}

TEST(TextTest, PolicyLines) {
  using V = std::vector<std::string>;
  // Surplus is dropped at both levels: the seventh number of the spec and the seventh field of the
  // line. Empty min/max and template fields give empty lists.
  auto p = loadIPolicy({"g", "1,2,3,4,5,6,7", "", "", "4", "1.5", "ignored"}).value();
  EXPECT_EQ(p.first, "g");
  EXPECT_EQ(p.second.iPolicyStdSpec, (ISpec{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(p.second.iPolicyMinMaxISpecs.empty());
  EXPECT_TRUE(p.second.iPolicyDiskTemplates.empty());
  EXPECT_EQ(p.second.iPolicyVcpuRatio, 4.0);
  // An odd number of specs is found before they are parsed, so that message does not mention
  // "bad"; it ends in a blank because the cluster's policy has an empty name. Of a pair, the
  // second spec is the maximum, hence g/maxspec for the short one.
  struct Bad {
    V fields;
    std::string message;
  } bad[] = {
      {{"g", "1,2,3,4,5,6", "", "", "4"}, R"(Invalid ipolicy data: '["g","1,2,3,4,5,6","","","4"]')"},
      {{"g", "1,2,3,4,5", "", "", "4", "1"}, R"(Invalid ispec data for g/stdspec: ["1","2","3","4","5"])"},
      {{"g", "", "", "", "4", "1"}, "Invalid ispec data for g/stdspec: []"},
      {{"g", "1,2,x,4,5,6", "", "", "4", "1"}, "g/stdspec/disksize: cannot parse string 'x'"},
      {{"", "1,2,3,4,5,6", "1,1,1,1,1,1;2,2,2,2,2,2;bad", "", "4", "1"}, "Odd number of min/max specs for "},
      {{"g", "1,2,3,4,5,6", "1,1,1,1,1,1;2,2,2,2,2", "", "4", "1"},
       R"(Invalid ispec data for g/maxspec: ["2","2","2","2","2"])"},
      {{"g", "1,2,3,4,5,6", "", "drbd,lvm", "4", "1"}, R"(Invalid string value for type DiskTemplate: "lvm")"},
      {{"g", "1,2,3,4,5,6", "", "", "four", "1"}, "g/vcpu_ratio: cannot parse string 'four'"},
      {{"g", "1,2,3,4,5,6", "", "", "4", "1 "}, "g/spindle_ratio: leftover characters when parsing '1 ': ' '"},
  };
  for (const auto& b : bad) EXPECT_EQ(loadIPolicy(b.fields).error(), b.message) << show(b.fields);
  EXPECT_EQ(breakISpecsPairs<int>("o", {1, 2, 3, 4}).value(), (std::vector<std::pair<int, int>>{{1, 2}, {3, 4}}));
}

// Sections end at empty lines and a final line feed starts no further line; a file with too few
// of them is refused however large it is.
TEST(TextTest, SectionCounts) {
  // Each empty line ends one section and opens the next: "a\n\nb\n\n" has two empty lines and so 3
  // sections. A line holding just a carriage return is not empty, which leaves "a\r\n\r\nb" with
  // one section.
  struct Case {
    std::string text;
    int sections;
  } cases[] = {
      {"", 0},          {"\n", 2},        {"a", 1},           {"a\n", 1},          {"a\n\n", 2},
      {"\n\n", 3},      {"\na\n", 2},      {"a\n\nb\n\n", 3},  {"a\r\n\r\nb", 1}, {"a\nb\nc", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseData(c.text).error(),
              "Invalid format of the input file: " + std::to_string(c.sections) + " sections instead of 4 or more")
        << show(c.text);
  std::string huge;
  while (huge.size() < (32u << 20)) huge += "not|a|state|file|line|of|some|length\n";
  EXPECT_EQ(parseData(huge).error(), "Invalid format of the input file: 1 sections instead of 4 or more");
}

TEST(TextTest, Documents) {
  const std::string groups = "g|g-uuid|preferred||\n";
  const std::string nodes = "n1|1024|0|1024|1000|1000|2|N|g-uuid\nn2|1024|0|1024|1000|1000|2|N|g-uuid\n";
  const std::string inst = "i|1|1|1|running|Y|n1|n2|drbd|\n";
  const std::string pol = "|1,1,1,1,1,1||plain|2|3\n";
  // Two line feeds after the node lines are enough for four sections: groups, nodes, then empty
  // instances and empty tags. The fifth section, the policies, is optional, and a sixth is
  // ignored.
  struct Case {
    std::string text;
    std::string error;  // empty: success
  } cases[] = {
      {"", "Invalid format of the input file: 0 sections instead of 4 or more"},
      {groups + "\n" + nodes + "\n" + inst, "Invalid format of the input file: 3 sections instead of 4 or more"},
      {groups + "\n" + nodes + "\n" + inst + "\n", ""},
      {groups + "\n" + nodes + "\n\n", ""},
      {groups + "\n" + nodes + "\n" + inst + "\ntag\n\n" + pol + "\nsixth|section|ignored\n", ""},
      {groups + "\n" + nodes + "\n" + inst + "\n\nx|1,1,1,1,1,1||plain|2|3\n", "Wrong number of elems found with name x"},
      {groups + groups + "\n" + nodes + "\n\n", "Repeated node group UUID 'g-uuid'"},
      {groups + "g|g2-uuid|preferred||\n\n" + nodes + "\n\n", "Repeated node group name 'g'"},
      {groups + "\n" + nodes + "n1|1|1|1|1|1|1|N|g-uuid\n\n\n", "Repeated node name 'n1'"},
      {groups + "\n" + nodes + "\n" + inst + inst + "\n", "Repeated instance name 'i'"},
      {groups + "\n" + nodes + "\n" + "i|1|1|1|running|Y|n1|n1|drbd|\n\n",
       "Instance i has same primary and secondary node - n1"},
  };
  for (const auto& c : cases) {
    auto r = parseData(c.text);
    if (c.error.empty())
      EXPECT_TRUE(r.isOk()) << c.text << (r.isBad() ? r.error() : "");
    else
      EXPECT_EQ(r.isBad() ? r.error() : "success", c.error) << c.text;
  }

  ClusterData noInst = parseData(groups + "\n" + nodes + "\n\n").value();
  EXPECT_TRUE(noInst.cdInstances.empty());
  EXPECT_TRUE(noInst.cdTags.empty());
  EXPECT_EQ(noInst.cdIPolicy, defIPolicy);
  EXPECT_EQ(find(1, noInst.cdNodes).idx, 1);

  // Later policy lines override earlier ones; a group answers to its UUID too.
  const std::string twoGroups = groups + "h|h-uuid|preferred||\n";
  // The three line feeds after the nodes end the node, instance and tag sections, so the lines
  // that follow are policies.
  ClusterData pols = parseData(twoGroups + "\n" + nodes + "\n\n\n|1,1,1,1,1,1||plain|2|3\n|1,1,1,1,1,1||drbd|5|3\n" +
                               "h-uuid|1,1,1,1,1,1||plain|7|3\ng|1,1,1,1,1,1||plain|8|3\n")
                         .value();
  // Of the two cluster lines the second wins, 5 over 2. Group lines change their own group alone:
  // 8 for g, found by name, and 7 for h, found by UUID.
  EXPECT_EQ(pols.cdIPolicy.iPolicyVcpuRatio, 5.0);
  EXPECT_EQ(find(0, pols.cdGroups).iPolicy.iPolicyVcpuRatio, 8.0);
  EXPECT_EQ(find(1, pols.cdGroups).iPolicy.iPolicyVcpuRatio, 7.0);
  EXPECT_EQ(find(0, pols.cdNodes).iPolicy->iPolicyVcpuRatio, 4.0);  // nodes untouched by the policy lines
}

// A field reads as tryRead reads it, whatever its form.
TEST(TextTest, IntegerFieldsReadAsTryRead) {
  // The texts cover the upper edge of int64_t (9223372036854775807 and one more), leading zeros,
  // signs, blanks on either side and other number forms. The test asks that both readers agree,
  // not which texts they accept.
  const char* const texts[] = {"0", "7", "007", "123456789012345678", "999999999999999999", "9223372036854775807",
                               "9223372036854775808", "99999999999999999999", "-5", "+5", " 5", "5 ", "(5)", "0x10",
                               "0o7", "1e3", "1.0", "", "5a"};
  for (const char* t : texts) {
    const auto field = readField<int64_t>("f", t);
    const auto read = tryRead<int64_t>("f", t);
    ASSERT_EQ(field.isOk(), read.isOk()) << t;
    if (read.isOk())
      EXPECT_EQ(field.value(), read.value()) << t;
    else
      EXPECT_EQ(field.error(), read.error()) << t;
  }
}

// A document's instance lines read as loadInst reads each line alone, numbered in line order,
// whatever the lines before held (more fields, longer ones), and refused as loadInst refuses them.
TEST(TextTest, DocumentInstancesReadAsTheirLinesAlone) {
  const std::string head =
      "g|g-uuid|preferred||\n\nn1|1024|0|1024|1000|1000|2|N|g-uuid\nn2|1024|0|1024|1000|1000|2|N|g-uuid\n\n";
  // The longest line, with a surplus field, comes first and shorter ones follow, so values kept
  // from an earlier line would show up in place of defaults.
  const std::vector<std::string> lines = {
      "a-rather-long-instance-name.example.com|1|1|1|running|Y|n1|n2|drbd|web:a,web:b|2|5|Y|extra",
      "i|1|1|1|running|N|n2||plain|",
      "j|2|3|4|running|Y|n1|n1|plain||1|-",
      "k|1|1|1|running|Y|n2|n1|drbd|,|1",
      "i2|3|1|2|running|N|n1||plain|",
  };
  std::string text = head;
  for (const auto& l : lines) text += l + "\n";
  const ClusterData cd = parseData(text + "\n").value();
  const NameIndex nodes{{"n1", 0}, {"n2", 1}};
  ASSERT_EQ(cd.cdInstances.size(), lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    // loadInst sees one line and cannot know its position, so the index is set here, counting from
    // 0.
    const Instance alone = setIdx(loadInst(nodes, sepSplit('|', lines[k])).value().second, static_cast<int64_t>(k));
    const Instance& read = find(static_cast<int64_t>(k), cd.cdInstances);
    EXPECT_TRUE(read == alone) << show(read) << "\n" << show(alone);
  }
  // Instances read alike (disk, spindles, tags, spindle use) hold their lists once.
  EXPECT_TRUE(find(1, cd.cdInstances).sharesListsWith(find(4, cd.cdInstances)));
  // i and i2 differ in memory, CPU count and node, which does not stop them sharing. The "," of k
  // means two empty tags, so its lists differ from those of i.
  EXPECT_FALSE(find(1, cd.cdInstances).sharesListsWith(find(3, cd.cdInstances)));
  // Good lines come before the bad one. "n" is just the start of n1 and n2 and must not match
  // them, and the 7-field line after a 14-field one must not borrow the fields it lacks.
  struct Bad {
    std::string instances;
    std::string message;
  } bad[] = {
      {lines[1] + "\nx|1|1|1|running|Y|n3||plain|\n", "Unknown node 'n3' for instance x"},
      {lines[1] + "\nx|1|1|1|running|Y|n1|n|drbd|\n", "Unknown node 'n' for instance x"},
      {lines[0] + "\nx|1|1|1|running|Y|n1\n", R"(Invalid/incomplete instance data: '["x","1","1","1","running","Y","n1"]')"},
      {lines[2] + "\n" + lines[1] + "\n" + lines[2] + "\n", "Repeated instance name 'j'"},
  };
  for (const auto& b : bad) EXPECT_EQ(parseData(head + b.instances + "\n").error(), b.message) << b.instances;
}

// A refusal quotes at most the first few hundred bytes of a line or field, never a whole huge one;
// what fits stays as it was.
TEST(TextTest, RefusalsCutLongInput) {
  const std::string groups = "g|g-uuid|preferred||\n";
  const std::string node = "n1|1024|0|1024|1000|1000|2|N|g-uuid\n";
  const std::string huge(5'000'000, 'x');
  // One field exactly at the limit and one a byte over it pin the boundary: the first is quoted
  // whole, the second loses its last byte and gains "...".
  const std::string longest(quotedInputLimit, 'x'), over(quotedInputLimit + 1, 'x');
  const std::string cut = std::string(quotedInputLimit, 'x') + "...";
  // The 8 bytes are 6 for the opening bracket, the quoted g, the comma and a quote, and 2 for the
  // closing quote and bracket.
  const std::string fits(quotedInputLimit - 8, 'x');  // shown as ["g","..."]: the limit exactly
  // Here the cut applies to the whole shown list, not to the field, so the opening bracket and
  // quote use up 2 bytes of the limit and the closing ones are missing.
  const std::string shownCut = "[\"" + std::string(quotedInputLimit - 2, 'x') + "...";
  // In the case of leftovers the field and its leftover are cut separately: the field keeps "12"
  // and quotedInputLimit - 2 letters, the leftover a full quotedInputLimit of them.
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"a huge first line", huge + "\n\n" + node + "\n\n", "Invalid/incomplete group data: '" + shownCut + "'"},
      {"a line that fits", "g|" + fits + "\n\n" + node + "\n\n",
       "Invalid/incomplete group data: '[\"g\",\"" + fits + "\"]'"},
      {"a huge node line", groups + "\n" + huge + "|1\n\n\n", "Invalid/incomplete node data: '" + shownCut + "'"},
      {"a huge number field", groups + "\nn1|" + huge + "|0|1024|1000|1000|2|N|g-uuid\n\n\n",
       "n1: cannot parse string '" + cut + "'"},
      {"a field just over", groups + "\nn1|" + over + "|0|1024|1000|1000|2|N|g-uuid\n\n\n",
       "n1: cannot parse string '" + cut + "'"},
      {"a field that fits", groups + "\nn1|" + longest + "|0|1024|1000|1000|2|N|g-uuid\n\n\n",
       "n1: cannot parse string '" + longest + "'"},
      {"leftovers after a number", groups + "\nn1|12" + huge + "|0|1024|1000|1000|2|N|g-uuid\n\n\n",
       "n1: leftover characters when parsing '12" + std::string(quotedInputLimit - 2, 'x') + "...': '" + cut + "'"},
      {"a huge name", groups + "\n" + huge + "|1|0|1|1|1|1|N|g-uuid|1||z\n\n\n",
       "Invalid exclusive_storage value for node '" + cut + "': z"},
      {"a huge flag", groups + "\n" + node + "\ni|1|1|1|running|" + huge + "|n1||plain|\n\n",
       "Invalid auto_balance value '" + cut + "' for instance i"},
      {"a huge group of a node", groups + "\nn1|1|0|1|1|1|1|N|" + huge + "\n\n\n",
       "Unknown group '" + cut + "' for node n1"},
      {"a huge primary node", groups + "\n" + node + "\ni|1|1|1|running|Y|" + huge + "||plain|\n\n",
       "Unknown node '" + cut + "' for instance i"},

  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseData(c.text);
    ASSERT_TRUE(r.isBad());
    EXPECT_EQ(r.error(), c.error);
  }
  // Refusals whose words the value's own reader chooses: only their length is checked.
  const std::string shortened[] = {
      huge + "|u|" + huge + "||\n\n" + node + "\n\n",
      groups + "\n" + node + "\ni|1|1|1|" + huge + "|Y|n1||plain|\n\n",
      groups + "\n" + node + "\n" + huge + "|1|1|1|running|Y|n1||" + huge + "|\n\n",
      groups + "\n" + node + "\n\n\n|1,1,1,1,1,1||" + huge + "|2|3\n",
  };
  for (const std::string& text : shortened) {
    auto r = parseData(text);
    ASSERT_TRUE(r.isBad());
    // The factor three leaves room for two cut values and the words around them, as when an
    // instance message quotes both the name and the disk template.
    EXPECT_LT(r.error().size(), 3 * quotedInputLimit) << r.error().substr(0, 1000);
    EXPECT_NE(r.error().find(cut), std::string::npos) << r.error().substr(0, 1000);
  }
  // A character is never split: the cut backs off to its first byte.
  const std::string wide = std::string(quotedInputLimit - 1, 'x') + "\xc3\xa9" + "tail";
  // The two-byte character starts on the last byte that fits, so its second byte would be one too
  // many. Both are dropped, which leaves quotedInputLimit - 1 bytes before the dots.
  EXPECT_EQ(quotedInput(wide), std::string(quotedInputLimit - 1, 'x') + "...");
}

TEST(TextTest, LoadDataReadsFilesAndRaisesIoErrors) {
  const std::string path = MIRDEX_TEST_DATA "/loader/golden.state";
  // Compared as text because node3 has all-zero totals, and the NaN ratios that follow from them
  // would make equal clusters compare as different.
  EXPECT_EQ(show(loadData(path).value()), show(parseData(readFile(path)).value()));
  // A missing file is thrown as an IOError, whereas refused content comes back as an error value,
  // so callers have to handle both.
  EXPECT_THROW(loadData(MIRDEX_TEST_DATA "/loader/no-such-file"), IOError);
}

}  // namespace
