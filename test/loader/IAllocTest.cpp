/*
 * Checks how an allocator request in JSON becomes a cluster plus a typed request, and how a result
 * becomes the JSON answer. The requests are put together from text fragments: a Doc holds one
 * fragment per section, a test replaces one of them, and parse() hands the joined text to
 * ialloc::parseRequest with a fixed time. The answer tests load a cluster the same way through
 * relocationCluster, or build nodes and instances directly, and then call the relocation, the
 * whole run or a single formatter. Expectations use indices, which count from 0 in the order the
 * entries are written here, so reordering a fragment changes the expected numbers.
 */
#include "Corvel/Mirdex/Backend/IAlloc.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "Corvel/Mirdex/Cluster/Utils.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/IoError.hpp"

#include "../support/Program.hpp"
#include "../support/Ratios.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

// The text with the first occurrence of `from` replaced.
std::string subst(std::string s, const std::string& from, const std::string& to) {
  // Without a match the text comes back unchanged. Callers rely on the first match being the right
  // one, so the order of keys in the builders below matters: a number may occur again further on.
  auto pos = s.find(from);
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

// One spec serves as min, max and std, so a policy is consistent by construction. It also means
// that 128 occurs three times in a policy, and replacing the first one changes the min spec.
const std::string kSpec = R"({"memory-size": 128, "cpu-count": 1, "disk-size": 1024, "disk-count": 1,)"
                          R"( "nic-count": 1, "spindle-use": 1})";
// Has to stay below kSpec, since globals of one source file are initialised in order. PolicyRatios
// searches for the ratios as spelled here, so "4.0" may not become "4" in this text alone.
const std::string kPolicy = R"({"minmax": [{"min": )" + kSpec + R"(, "max": )" + kSpec + R"(}], "std": )" + kSpec +
                            R"(, "disk-templates": ["drbd", "plain"], "vcpu-ratio": 4.0, "spindle-ratio": 32.0})";

std::string group(const std::string& name, const std::string& policy = "\"preferred\"") {
  // The allocation policy is inserted as raw JSON, quotes included, so that a test can pass a
  // value that is not accepted.
  return R"({"name": ")" + name + R"(", "alloc_policy": )" + policy + R"(, "networks": [], "ipolicy": )" + kPolicy +
         R"(, "tags": []})";
}

// A node whose figures agree with the instances of Doc when given the right free memory.
std::string node(const std::string& group, const std::string& extra = "", const std::string& freeMem = "29696") {
  // The extra text goes between two keys and needs its own trailing comma. The default free memory
  // suits a node that is primary for one instance: 32768 total - 1024 reserved - 2048 used =
  // 29696. A node without a primary instance needs 31744. The disk fits one instance of 20480:
  // 409600 - 389120.
  return R"({"group": ")" + group + R"(", "offline": false, "drained": false,)" + extra +
         R"( "ndparams": {"exclusive_storage": false, "spindle_count": 2}, "total_memory": 32768,)"
         R"( "reserved_memory": 1024, "free_memory": )" + freeMem + R"(, "total_disk": 409600, "free_disk": 389120,)"
         R"( "total_cpus": 8, "reserved_cpus": 1, "free_spindles": 2})";
}

std::string instance(const std::string& nodes, const std::string& extra = "", const std::string& disks =
                                                                                   R"([{"size": 20480, "spindles": 1}])") {
  // Nodes and disks are raw JSON, so a test can pass a value of the wrong type; extra needs a
  // trailing comma. Memory must stay the first figure, because a test replaces the first "2048"
  // and "20480" contains those digits as well.
  return R"({"memory": 2048, "disk_space_total": 20480, "disks": )" + disks +
         R"(, "vcpus": 2, "tags": ["web:a"], "disk_template": "drbd", "spindle_use": 1,)" + extra +
         R"( "nics": [{"mode": "bridged", "link": "br0"}], "nodes": )" + nodes + "}";
}

// A request document that loads without errors or warnings as it stands. Tests overwrite single
// members with raw JSON, valid or not, and nothing is checked before parse().
struct Doc {
  std::string request = R"({"type": "allocate-secondary", "name": "i1.x.com"})";
  // The keys g1 and g2 are the UUIDs, "default" and "other" the names. Requests may use either,
  // nodes refer to the UUID.
  std::string groups = R"({"g1": )" + group("default") + R"(, "g2": )" + group("other") + "}";
  // n2 is only the secondary of i1, so no instance memory is used there and its free memory is
  // 31744. n1 and n3 are each primary for one instance and keep the default.
  std::string nodes = R"({"n1.x.com": )" + node("g1") + R"(, "n2.x.com": )" + node("g1", "", "31744") +
                      R"(, "n3.x.com": )" + node("g2") + "}";
  // i2 has the drbd template but a single node, which loads as an instance without a secondary.
  std::string instances = R"({"i1.x.com": )" + instance(R"(["n1.x.com", "n2.x.com"])") + R"(, "i2.x.com": )" +
                          instance(R"(["n3.x.com"])") + "}";
  // These two tags make instance tags that begin with "web:" count as exclusion tags and as
  // desired location tags.
  std::string tags = R"(["mirdex:iextags:web", "mirdex:desiredlocation:web"])";
  std::string hypervisors = R"(["xen-pvm"])";
  // The hypervisors come last on purpose: the Failures test removes that key by cutting the text
  // off in front of it.
  std::string text() const {
    return R"({"request": )" + request + R"(, "nodegroups": )" + groups + R"(, "nodes": )" + nodes +
           R"(, "instances": )" + instances + R"(, "cluster_tags": )" + tags + R"(, "enabled_hypervisors": )" +
           hypervisors + "}";
  }
};

// A fixed time, so that no result depends on the clock of the machine.
const ClockTime kRequestNow{1000, 0};

// A static memory of 0 leaves the node memory as the document gives it; a positive value replaces
// it for a kvm cluster.
Result<ialloc::ParsedRequest> parse(const Doc& d, int64_t kvm = 0) { return ialloc::parseRequest(d.text(), kvm, kRequestNow); }

// Loads the default cluster with another request and returns the typed result. It uses EXPECT
// because gtest's ASSERT macros need a function that returns void.
Request request(const std::string& req) {
  Doc d;
  d.request = req;
  auto r = parse(d);
  EXPECT_TRUE(r.isOk()) << (r.isBad() ? r.error() : "");
  return r.value().request;
}

TEST(IAllocTest, RequestKinds) {
  // Several values here are odd on purpose. The node "nowhere" does not exist, the memory has a
  // fraction, and admin_state and forthcoming have the wrong type; the request must still load.
  Request alloc = request(R"({"type": "allocate", "name": "new", "group_name": "other", "required_nodes": 2,)"
                          R"( "restrict-to-nodes": ["nowhere"], "memory": 1025.5, "disk_space_total": 1024,)"
                          R"( "disks": [{"size": 1024}], "vcpus": 1, "tags": ["web:b", "x"], "disk_template": "drbd",)"
                          R"( "spindle_use": 1, "nics": [], "admin_state": 5, "forthcoming": "yes"})");
  const auto& a = std::get<Allocate>(alloc.rqType);
  EXPECT_EQ(a.instance.name, "new");
  // 1025.5 becomes 1026, so the fraction is not cut off, which would leave the instance with less
  // than was asked for.
  EXPECT_EQ(a.instance.mem, 1026);
  // The unreadable admin_state and forthcoming do not fail the request: the new instance counts as
  // running and as not forthcoming.
  EXPECT_EQ(a.instance.runSt, InstanceStatus::Running);
  EXPECT_FALSE(a.instance.forthcoming);
  // The new instance is not part of the cluster yet, so it carries -1 instead of an index.
  EXPECT_EQ(a.instance.idx, -1);
  EXPECT_EQ(a.instance.pNode, 0);
  // A disk entry without "spindles" gives an empty optional, not zero.
  EXPECT_EQ(a.instance.disks(), (std::vector<Disk>{Disk{1024, std::nullopt}}));
  // Of the tags "web:b" and "x" only the first has the "web:" prefix that the cluster tags name.
  EXPECT_EQ(a.instance.exclTags(), (std::vector<std::string>{"web:b"}));
  EXPECT_EQ(a.instance.dsrdLocTags(), (std::set<std::string>{"web:b"}));
  EXPECT_EQ(a.details, (AllocDetails{2, "other"}));
  // The restriction is passed on as names. It is not resolved while loading, or "nowhere" would
  // have been an error.
  EXPECT_EQ(a.restrictToNodes, (std::vector<std::string>{"nowhere"}));

  // The node to leave is given by its short name: "n2" finds n2.x.com, index 1.
  EXPECT_EQ(show(request(R"({"type": "relocate", "name": "i1.x.com", "required_nodes": 1, "relocate_from": ["n2"]})")
                     .rqType),
            "Relocate 0 1 [1]");
  // The order of the request is kept, hence [1,0]. One target group is given by UUID and one by
  // name, and both resolve.
  EXPECT_EQ(show(request(R"({"type": "change-group", "instances": ["i2", "i1.x.com"], "target_groups": ["g1", "other"]})")
                     .rqType),
            "ChangeGroup [1,0] [0,1]");
  EXPECT_EQ(show(request(R"({"type": "node-evacuate", "instances": ["i1"], "evac_mode": "all"})").rqType),
            "NodeEvacuate [0] ChangeAll");
  EXPECT_EQ(show(request(R"({"type": "allocate-secondary", "name": "i2.x.com"})").rqType), "AllocateSecondary 1");

  // A printf pattern: the two %d take the number in the name and the required nodes. The group
  // name inside an entry must have no effect, as the one of the whole request applies.
  std::string entry = R"({"name": "m%d", "group_name": "ignored", "required_nodes": %d, "memory": 1,)"
                      R"( "disk_space_total": 1, "disks": [], "vcpus": 1, "tags": [], "disk_template": "plain",)"
                      R"( "spindle_use": 1, "nics": [], "admin_state": "down"})";
  Request multi = request(R"({"type": "multi-allocate", "group_name": "default", "instances": [)" +
                          formatPrintf(entry, 1, 1) + ", " + formatPrintf(entry, 2, 2) + "]}");
  const auto& m = std::get<MultiAllocate>(multi.rqType).allocations;
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].first.name, "m2");
  // In a multi-allocation the admin_state of an entry is honoured.
  EXPECT_EQ(m[1].first.runSt, InstanceStatus::StatusDown);
  EXPECT_EQ(m[1].second, (AllocDetails{2, "default"}));
  // With no instances there is nothing to place in a group, so a group name of the wrong type goes
  // unnoticed.
  Request emptyMulti = request(R"({"type": "multi-allocate", "group_name": 7, "instances": []})");
  EXPECT_TRUE(std::get<MultiAllocate>(emptyMulti.rqType).allocations.empty());
  // A group name of null means the same as no group name, unlike the 5 in the Failures test, which
  // is refused.
  Request nullGroup = request(R"({"type": "allocate", "name": "new", "group_name": null, "required_nodes": 1,)"
                              R"( "memory": 1, "disk_space_total": 1, "disks": [], "vcpus": 1, "tags": [],)"
                              R"( "disk_template": "plain", "spindle_use": 1, "nics": []})");
  EXPECT_EQ(std::get<Allocate>(nullGroup.rqType).details, (AllocDetails{1, std::nullopt}));
}

TEST(IAllocTest, ClusterOfTheRequest) {
  Doc d;
  // One node for each way the flags can combine: n1 plain, n2 with vm_capable null, n3 offline
  // with unreadable memory, n4 drained, n5 not vm_capable. For n4 the default "drained" is removed
  // so that the key occurs once.
  d.nodes = R"({"n1.x.com": )" + node("g1") + R"(, "n2.x.com": )" + node("g1", R"( "vm_capable": null,)") +
            R"(, "n3.x.com": {"group": "g2", "offline": true, "drained": false, "total_memory": "junk",)"
            R"( "ndparams": {"exclusive_storage": false, "spindle_count": 3}},)"
            R"( "n4.x.com": )" + subst(node("g2", R"( "drained": true,)"), R"("drained": false,)", "") +
            R"(, "n5.x.com": )" + node("g2", R"( "vm_capable": false, "tags": ["a"],)") + "}";
  ClusterData cd = parse(d).value().request.clusterData;
  ASSERT_EQ(cd.cdNodes.size(), 5u);
  // vm_capable null counts as capable; only an explicit false takes the node out of use.
  EXPECT_FALSE(find(1, cd.cdNodes).offline);
  const Node& off = find(2, cd.cdNodes);
  EXPECT_TRUE(off.offline);
  // The figures of an offline node are not read, so "junk" is no error and the memory is 0. Its
  // spindle count still comes from ndparams.
  EXPECT_EQ(off.tMem, 0.0);
  EXPECT_EQ(off.tSpindles, 3);
  const Node& drained = find(3, cd.cdNodes);
  EXPECT_TRUE(drained.offline);
  // A drained node is marked offline too but keeps its figures, unlike n3 and n5.
  EXPECT_EQ(drained.tMem, 32768.0);
  const Node& noVm = find(4, cd.cdNodes);
  EXPECT_TRUE(noVm.offline);
  // A node that cannot run instances loses its figures even though the document gives valid ones;
  // its tags stay.
  EXPECT_EQ(noVm.tMem, 0.0);
  EXPECT_EQ(*noVm.nTags, (std::vector<std::string>{"a"}));
  // The first enabled hypervisor of the cluster is taken for the node.
  EXPECT_EQ(find(0, cd.cdNodes).hypervisor, Hypervisor::XenPvm);
  EXPECT_EQ(find(0, cd.cdNodes).alias, "n1");  // merged
  const Instance& i1 = find(0, cd.cdInstances);
  EXPECT_EQ(i1.pNode, 0);
  EXPECT_EQ(i1.sNode, 1);
  // Of the cluster's tag prefixes, "web" matches the "web:a" that the instance builder sets.
  EXPECT_EQ(i1.exclTags(), (std::vector<std::string>{"web:a"}));
  EXPECT_EQ(i1.nics().front().mode, Mode::Bridged);
  // -1 stands for no secondary, as i2 lists a single node.
  EXPECT_EQ(find(1, cd.cdInstances).sNode, -1);
  // The document has no policy for the cluster as a whole, only for its groups, so the default
  // applies.
  EXPECT_EQ(cd.cdIPolicy, defIPolicy);
  EXPECT_EQ(find(1, cd.cdGroups).name, "other");
}

// The request's names resolve as findByName resolves each of them: by name or by the second name
// (UUID, alias), an element counted once when both match, the first unresolved name reported.
TEST(IAllocTest, NamesResolveAsOneByOne) {
  Doc d;
  // Built to collide: "g3" is the name of group g2 and also the UUID of the third group, so it
  // matches two elements. In g4 name and UUID are equal, which must still count as one match.
  d.groups = R"({"g1": )" + group("default") + R"(, "g2": )" + group("g3") + R"(, "g3": )" + group("third") +
             R"(, "g4": )" + group("g4") + "}";
  d.request = R"({"type": "allocate-secondary", "name": "i1.x.com"})";
  const auto loaded = parse(d);
  ASSERT_TRUE(loaded.isOk()) << loaded.error();
  // Later requests change only the request section, so the indices found in this copy stay valid
  // for all of them.
  const ClusterData cd = loaded.value().request.clusterData;
  // The lists cover UUID and name, the same element twice, an ambiguous name, an unknown name
  // ahead of an ambiguous one, an empty list, and "x.com", which is a mere suffix and must not
  // match.
  const std::vector<std::vector<std::string>> groupLists = {
      {"g2", "default"}, {"g4"}, {"g3"}, {"default", "g1", "default"}, {"nosuch", "g3"}, {"g2", "g3"}, {}, {"g1", "x.com"}};
  const std::vector<std::vector<std::string>> instanceLists = {{"i1", "i2.x.com", "i1"}, {"i1.x.com", "i3"}, {"x.com"}};
  // The size test asks whether anything follows the opening bracket yet, so the first name gets no
  // comma and an empty list gives "[]".
  auto quoted = [](const std::vector<std::string>& names) {
    std::string out = "[";
    for (const auto& n : names) out += (out.size() > 1 ? ", \"" : "\"") + n + "\"";
    return out + "]";
  };
  // The slow reference: look up one name after the other and stop at the first that fails. It is
  // generic because instances and groups live in different containers.
  auto literal = [](const auto& c, const std::vector<std::string>& names) -> Result<std::vector<int64_t>> {
    std::vector<int64_t> out;
    for (const auto& n : names) {
      auto e = findByName(c, n);
      if (e.isBad()) return Bad(e.error());
      out.push_back(idxOf(e.value()));
    }
    return Ok(out);
  };
  // Every group list is paired with every instance list, 8 times 3 requests, so that cases with
  // errors on both sides occur as well.
  for (const auto& groups : groupLists)
    for (const auto& insts : instanceLists) {
      d.request = R"({"type": "change-group", "instances": )" + quoted(insts) + R"(, "target_groups": )" +
                  quoted(groups) + "}";
      auto r = parse(d);
      auto wantInsts = literal(cd.cdInstances, insts);
      auto wantGroups = literal(cd.cdGroups, groups);
      // Instances are resolved before groups. With "i3" and "nosuch" in one request the instance
      // is what gets reported.
      const std::string want = wantInsts.isBad()    ? wantInsts.error()
                               : wantGroups.isBad() ? wantGroups.error()
                                                    : "ChangeGroup " + show(wantInsts.value()) + " " +
                                                          show(wantGroups.value());
      EXPECT_EQ(r.isBad() ? r.error() : show(r.value().request.rqType), want) << d.request;
    }
  // The cases above cover every outcome.
  EXPECT_EQ(literal(cd.cdGroups, {"g4"}).value(), (std::vector<int64_t>{3}));
  // "g3" matches group g2 by name and group g3 by UUID, and two matches are an error, not a
  // choice.
  EXPECT_TRUE(literal(cd.cdGroups, {"g3"}).isBad());
  // A repeated name stays repeated in the result, in the order given.
  EXPECT_EQ(literal(cd.cdInstances, {"i1", "i2.x.com", "i1"}).value(), (std::vector<int64_t>{0, 1, 0}));
}

TEST(IAllocTest, StaticKvmMemoryAndWarnings) {
  Doc d;
  // kvm has to come first, because the first hypervisor is the one the nodes get and static memory
  // concerns kvm.
  d.hypervisors = R"(["kvm", "xen-pvm"])";
  // Free memory below what the instances account for: 1024 MiB unaccounted on n1 at first.
  d.nodes = R"({"n1.x.com": )" + node("g1", "", "28672") + R"(, "n2.x.com": )" + node("g1", "", "31744") +
            R"(, "n3.x.com": )" + node("g2") + "}";
  auto plain = parse(d, 0).value();
  EXPECT_EQ(find(0, plain.request.clusterData.cdNodes).nMem, 1024);
  // 32768 total - 1024 node - 2048 for i1 should leave 29696 free; the document says 28672, so
  // 1024 is unaccounted for.
  EXPECT_EQ(plain.warnings, (std::vector<std::string>{"node n1.x.com is missing 1024 MB ram and 0 GB disk"}));
  auto kvm = parse(d, 4096).value();
  // With 4096 for the node itself only 32768 - 4096 - 2048 = 26624 is expected to be free. The
  // reported 28672 is above that, so nothing is missing and the warning disappears.
  EXPECT_EQ(find(0, kvm.request.clusterData.cdNodes).nMem, 4096);
  EXPECT_TRUE(kvm.warnings.empty());
  d.hypervisors = "[]";
  // An empty list of hypervisors is accepted and leaves the node without one.
  EXPECT_EQ(find(0, parse(d, 4096).value().request.clusterData.cdNodes).hypervisor, std::nullopt);
}

TEST(IAllocTest, Failures) {
  // The keys left once enabled_hypervisors is cut off, in the order in which Doc::text() writes
  // them.
  const std::string topKeys = R"(["request","nodegroups","nodes","instances","cluster_tags"])";
  const std::string rel = R"({"type": "relocate", "name": "nope"})";
  // A change breaks one thing in a fresh Doc, and the prefix of the message tells which stage
  // refused it. Some requests lack several keys, which pins the order of reading: group name and
  // required nodes are read before the figures of the instance.
  struct Case {
    std::function<void(Doc&)> change;
    std::string message;
  } cases[] = {
      {[](Doc& d) { d.tags = "5"; }, "invalid iallocator message: key 'cluster_tags': Unable to read list"},
      {[](Doc& d) { d.hypervisors = R"(["vmware"])"; },
       R"(invalid iallocator message: key 'enabled_hypervisors': Invalid string value for type Hypervisor: "vmware")"},
      {[](Doc& d) { d.request = "[]"; }, "invalid iallocator message: key 'request': Unable to read JSObject"},
      {[](Doc& d) { d.request = R"({"type": "Allocate"})"; }, "Invalid request type 'Allocate'"},
      {[](Doc& d) { d.request = R"({"name": "x"})"; },
       R"(invalid request dict: key 'type' not found, object contains only ["name"])"},
      {[&](Doc& d) { d.request = rel; }, "Unknown instance 'nope'"},
      {[](Doc& d) { d.request = R"({"type": "allocate-secondary", "name": "i1"})"; }, "Unknown instance 'i1'"},
      {[](Doc& d) {
         // The instance is valid here, so the error is about the node to leave.
         d.request = R"({"type": "relocate", "name": "i1.x.com", "required_nodes": 1, "relocate_from": ["n9"]})";
       },
       "Wrong number of elems found with name n9"},
      {[](Doc& d) { d.request = R"({"type": "change-group", "instances": ["i1"], "target_groups": ["zzz"]})"; },
       "Wrong number of elems found with name zzz"},
      {[](Doc& d) { d.request = R"({"type": "node-evacuate", "instances": ["i1"], "evac_mode": "everything"})"; },
       R"(invalid request dict: key 'evac_mode': Invalid string value for type EvacMode: "everything")"},
      {[](Doc& d) { d.request = R"({"type": "allocate", "name": "n", "required_nodes": null})"; },
       "invalid request dict: key 'required_nodes': Unable to read Int"},
      {[](Doc& d) { d.request = R"({"type": "allocate", "name": "n", "group_name": 5})"; },
       "key 'group_name': Unable to read String"},
      {[](Doc& d) { d.request = R"({"type": "allocate", "name": "n", "required_nodes": 1})"; },
       R"(invalid data for instance 'n': key 'disk_space_total' not found, object contains only ["type","name","required_nodes"])"},
      {[](Doc& d) { d.groups = R"({"g1": )" + group("default", "\"best\"") + "}"; },
       R"(invalid data for group 'g1': key 'alloc_policy': Invalid string value for type AllocPolicy: "best")"},
      {[](Doc& d) { d.groups = R"({"g1": 5})"; }, "not an object"},
      {[](Doc& d) { d.nodes = R"({"n1.x.com": )" + node("default") + "}"; }, "Unknown group 'default' for node n1.x.com"},
      {[](Doc& d) { d.nodes = R"({"n1.x.com": )" + node("g1", R"( "tags": 5,)") + "}"; },
       "key 'tags': Unable to read list"},
      {[](Doc& d) { d.nodes = R"({"n1.x.com": )" + node("g1", R"( "vm_capable": 1,)") + "}"; },
       "invalid data for node 'n1.x.com': key 'vm_capable': Unable to read Bool"},
      {[](Doc& d) { d.instances = R"({"i1.x.com": )" + instance("[]") + "}"; }, "empty node list for instance i1.x.com"},
      {[](Doc& d) { d.instances = R"({"i1.x.com": )" + instance("[5]") + "}"; }, "Wrong JSON type"},
      {[](Doc& d) { d.instances = R"({"i1.x.com": )" + instance(R"("n1.x.com")") + "}"; },
       "key 'nodes': Unable to read list"},
      {[](Doc& d) { d.instances = R"({"i1.x.com": )" + instance(R"(["n9"])") + "}"; },
       "Unknown node 'n9' for instance i1.x.com"},
      {[](Doc& d) {
         // "bridged" occurs once in an instance, so this changes the mode of its single NIC.
         d.instances = R"({"i1.x.com": )" + subst(instance(R"(["n1.x.com"])"), "bridged", "pool") + "}";
       },
       "invalid NIC mode in instance i1.x.com"},
      {[](Doc& d) {
         // The size is valid, so reading gets as far as the optional spindles. They may be absent
         // but not of another type.
         d.instances = R"({"i1.x.com": )" + instance(R"(["n1.x.com"])", "", R"([{"size": 1, "spindles": "x"}])") + "}";
       },
       "invalid data for instance 'i1.x.com': key 'spindles': Unable to read Int"},
      {[](Doc& d) { d.instances = R"({"i1.x.com": )" + instance(R"(["n1.x.com"])", "", "5") + "}"; },
       "Invalid input, expected array but got 5"},
      {[](Doc& d) { d.instances = R"({"i1.x.com": )" + instance(R"(["n1.x.com"])", "", "[5]") + "}"; },
       "not an object"},
      // A later entry under a repeated name would silently replace the earlier one.
      {[](Doc& d) { d.nodes = subst(d.nodes, "\"n3.x.com\"", "\"n1.x.com\""); }, "Repeated node name 'n1.x.com'"},
      {[](Doc& d) { d.groups = subst(d.groups, "\"g2\"", "\"g1\""); }, "Repeated node group UUID 'g1'"},
      {[](Doc& d) { d.groups = subst(d.groups, "\"other\"", "\"default\""); }, "Repeated node group name 'default'"},
      {[](Doc& d) { d.instances = subst(d.instances, "\"i2.x.com\"", "\"i1.x.com\""); },
       "Repeated instance name 'i1.x.com'"},
  };
  for (const auto& c : cases) {
    // A new Doc for each case keeps the change of one from reaching the next.
    Doc d;
    c.change(d);
    auto r = parse(d);
    // A document that loads by mistake compares as "success", and its full text is printed to show
    // what was accepted.
    EXPECT_EQ(r.isBad() ? r.error() : "success", c.message) << d.text();
  }
  std::string noHv = Doc().text();
  // Cuts the text in front of the last key and closes the object again.
  noHv = noHv.substr(0, noHv.find(R"(, "enabled_hypervisors")")) + "}";
  EXPECT_EQ(ialloc::parseRequest(noHv, 0, kRequestNow).error(),
            "invalid iallocator message: key 'enabled_hypervisors' not found, object contains only " + topKeys);
  EXPECT_EQ(ialloc::parseRequest("[1]", 0, kRequestNow).error(), "Parsing input IAllocator message: Unable to read JSObject");
  // rfind with position 0 tests for a prefix. What follows it is the wording of the JSON parser
  // and is left open.
  EXPECT_EQ(ialloc::parseRequest("{", 0, kRequestNow).error().rfind("Parsing input IAllocator message: ", 0), 0u);
}

TEST(IAllocTest, PolicyRatios) {
  for (const std::string& field : mirdex_test::kRatioFields) {
    // The key with its value as kPolicy spells them. If the two drift apart, subst finds nothing
    // and the policy stays valid, which shows as a failure in the cases that expect a refusal.
    const std::string given = "\"" + field + "\": " + (field == "vcpu-ratio" ? "4.0" : "32.0");
    for (const auto& c : mirdex_test::kRatioCases) {
      Doc d;
      // The second group, so that the refusal finds the number its own entry holds.
      d.groups = R"({"g1": )" + group("default") + R"(, "g2": )" +
                 subst(group("other"), given, "\"" + field + "\": " + c.written) + "}";
      auto r = parse(d);
      // The accessor has to look at entry 1, the group that was changed; the first group always
      // holds the valid defaults.
      mirdex_test::expectRatioResult(
          r, [](const auto& req) -> const IPolicy& { return req.request.clusterData.cdGroups.at(1).iPolicy; },
          "allocator request: instance policy of node group 'other': ", field, c, field + " " + c.written);
    }
  }
}

TEST(IAllocTest, FiguresOutOfRange) {
  const std::string range = " is outside the accepted range -68719476736 to 68719476736";
  // The rest of the nodes section behind a changed n1, including the brace that closes it.
  const std::string peers = R"(, "n2.x.com": )" + node("g1", "", "31744") + R"(, "n3.x.com": )" + node("g2") + "}";
  // Ends in the middle of the object, right behind the memory key. Each use appends a figure and a
  // closing brace, so any number can be tried as it is written.
  const std::string alloc = R"({"type": "allocate", "name": "new", "required_nodes": 1, "disk_space_total": 1024,)"
                            R"( "disks": [{"size": 1024}], "vcpus": 1, "tags": [], "disk_template": "plain",)"
                            R"( "spindle_use": 1, "nics": [], "memory": )";
  // The changed figure lies outside the range while the others stay valid. The n3 case searches
  // for text ending in two braces, which only the last node has, so n1 and n2 are not touched.
  struct Case {
    std::function<void(Doc&)> change;
    std::string message;
  } cases[] = {
      {[&](Doc& d) { d.nodes = R"({"n1.x.com": )" + subst(node("g1"), "32768", "1e300") + peers; },
       "node 'n1.x.com': total memory 1.0e300"},
      {[&](Doc& d) { d.nodes = R"({"n1.x.com": )" + subst(node("g1"), "389120", "-9223372036854775808") + peers; },
       "node 'n1.x.com': free disk -9223372036854775808"},
      {[&](Doc& d) { d.nodes = R"({"n1.x.com": )" + node("g1", "", "68719476737") + peers; },
       "node 'n1.x.com': free memory 68719476737"},
      // Whole numbers show as written, beyond what a double holds exactly too.
      {[&](Doc& d) { d.nodes = R"({"n1.x.com": )" + subst(node("g1"), "32768", "9007199254740993") + peers; },
       "node 'n1.x.com': total memory 9007199254740993"},
      {[&](Doc& d) { d.nodes = subst(Doc().nodes, R"("total_cpus": 8, "reserved_cpus": 1, "free_spindles": 2}})",
                                     R"("total_cpus": -9223372036854775807, "reserved_cpus": 1, "free_spindles": 2}})"); },
       "node 'n3.x.com': total CPUs -9223372036854775807"},
      {[&](Doc& d) { d.nodes = R"({"n1.x.com": )" + subst(node("g1"), "409600", "68719476736.5") + peers; },
       "node 'n1.x.com': total disk 6.87194767365e10"},
      {[](Doc& d) {
         // The first "2048" in an instance is its memory; the disk figure 20480 follows later.
         d.instances = R"({"i1.x.com": )" + subst(instance(R"(["n1.x.com"])"), "2048", "9223372036854775807") + "}";
       },
       "instance 'i1.x.com': memory 9223372036854775807"},
      {[](Doc& d) {
         // The first 128 belongs to the min spec, hence "minspec" in the message, although the max
         // and std specs hold the same number.
         d.groups = R"({"g1": )" + subst(group("default"), "128", "68719476737") + R"(, "g2": )" + group("other") + "}";
       },
       "instance policy of node group 'default': minspec memory-size 68719476737"},
      {[&](Doc& d) { d.request = alloc + "9223372036854775807}"; }, "instance 'new': memory 9223372036854775807"},
      {[&](Doc& d) {
         // m1 is valid with memory 1, so the error must name the second entry. Its vCPUs lie one
         // below the lower end of the range.
         d.request = R"({"type": "multi-allocate", "instances": [)" + subst(alloc, "new", "m1") + "1}, " +
                     subst(subst(alloc, "new", "m2"), R"("vcpus": 1)", R"("vcpus": -68719476737)") + "1}]}";
       },
       "instance 'm2': vCPUs -68719476737"},
  };
  for (const auto& c : cases) {
    Doc d;
    c.change(d);
    auto r = parse(d);
    EXPECT_EQ(r.isBad() ? r.error() : "success", "allocator request: " + c.message + range) << d.text();
  }
  Doc atBound;
  // The bound itself is accepted, in contrast to the figures above.
  atBound.request = alloc + "68719476736}";
  auto r = parse(atBound);
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(std::get<Allocate>(r.value().request.rqType).instance.mem, 68719476736);

  // The role ends on the refusal instead of computing with the figure.
  mirdex_test::TempDir dir;
  Doc bad;
  bad.request = alloc + "9223372036854775807}";
  mirdex_test::writeFile(dir / "request.json", bad.text());
  // The same refusal seen from outside: the process ends with status 1 and writes this one line to
  // its error output.
  auto run = mirdex_test::runRole("astin", {"request.json"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: allocator request: instance 'new': memory 9223372036854775807" + range + "\n");
}

TEST(IAllocTest, ReadRequestExitsWithoutWarningsOnABadRequest) {
  Doc d;
  // n1 should have 29696 MiB free and reports 20000, so this cluster would produce a warning of
  // 9696 if it got that far.
  d.nodes = R"({"n1.x.com": )" + node("g1", "", "20000") + R"(, "n2.x.com": )" + node("g1", "", "31744") +
            R"(, "n3.x.com": )" + node("g2") + "}";
  d.request = R"({"type": "relocate", "name": "nope"})";
  const std::string path = testing::TempDir() + "/bad-request.json";
  { std::ofstream(path) << d.text(); }
  testing::internal::CaptureStderr();
  // readRequest ends the program by throwing ExitRequest, so a test can catch the exit.
  // ADD_FAILURE is reached only if the call returns normally.
  try {
    ialloc::readRequest(path, 0);
    ADD_FAILURE() << "no exit";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.status(), 1);
  }
  // The whole output is compared: the error must stand alone, without the warning about n1.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Unknown instance 'nope'\n");

  // The same cluster with a request that resolves. Now the warning is printed, which shows that
  // its absence above is due to the bad request.
  d.request = R"({"type": "allocate-secondary", "name": "i1.x.com"})";
  { std::ofstream(path) << d.text(); }
  testing::internal::CaptureStderr();
  ialloc::readRequest(path, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: cluster has inconsistent data:\n  - node n1.x.com is missing 9696 MB ram and 0 GB disk\n\n");
  // A file that cannot be opened gives an IOError, not the ExitRequest used for a bad document.
  EXPECT_THROW(ialloc::readRequest(MIRDEX_TEST_DATA "/loader/no-such-file", 0), IOError);
}

TEST(IAllocTest, BundledRequestsLoad) {
  // The trailing space belongs to the expected kind: without it "Allocate" would also match the
  // start of "AllocateSecondary".
  struct Case {
    const char* file;
    const char* kind;
  } cases[] = {{"allocate", "Allocate "},         {"allocate-secondary", "AllocateSecondary "},
               {"relocate", "Relocate "},         {"node-evacuate", "NodeEvacuate "},
               {"change-group", "ChangeGroup "},  {"multi-allocate", "MultiAllocate "}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    Request r = ialloc::readRequest(std::string(MIRDEX_TEST_DATA "/../../examples/ialloc/") + c.file + ".json", 4096);
    // The bundled documents must load without a warning even when the static memory is 4096.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.file;
    EXPECT_EQ(show(r.rqType).rfind(c.kind, 0), 0u) << c.file;
    EXPECT_EQ(r.clusterData.cdNodes.size(), 7u) << c.file;
    EXPECT_EQ(r.clusterData.cdInstances.size(), 7u) << c.file;
  }
  // loadData yields the cluster alone from the same kind of document and returns its result
  // instead of exiting.
  auto cd = ialloc::loadData(MIRDEX_TEST_DATA "/../../examples/ialloc/relocate.json", 0).value();
  EXPECT_EQ(find(0, cd.cdNodes).nMem, 2048);  // static memory 0 keeps the document's figure
  EXPECT_TRUE(find(2, cd.cdNodes).offline);    // drained
}

}  // namespace

namespace {

TEST(IAllocAnswerTest, AnswerTexts) {
  // Indices follow the order of the list: a is 0 and b is 1.
  auto [nodeIdx, nodes] = assignIndices<Node>(
      {{"a", create("a.x.com", 1, 0, 1, 1, 1, 1, 1, false, 1, 1, 0, false)},
       {"b", create("b.x.com", 1, 0, 1, 1, 1, 1, 1, false, 1, 1, 0, false)}});
  auto failed = ialloc::formatIAllocResult(Result<ialloc::AnswerParts>(Bad("no \"room\"")));
  // A failure carries no containers, only the text. A caller has to test first before using it.
  EXPECT_FALSE(failed.first);
  // The message is escaped for JSON, so quotes inside it cannot break the answer.
  EXPECT_EQ(failed.second, R"({"success":false,"info":"Request failed: no \"room\"","result":[]})");
  // An empty message still gives a well-formed answer; the prefix keeps its trailing space.
  EXPECT_EQ(ialloc::formatIAllocResult(Result<ialloc::AnswerParts>(Bad(""))).second,
            R"({"success":false,"info":"Request failed: ","result":[]})");

  // Node 1 is given by index and has to come out as its full name, b.x.com, not as the alias.
  auto reloc = ialloc::formatIAllocResult(ialloc::formatRelocation(nodes, {}, {1}));
  EXPECT_EQ(reloc.second, R"({"success":true,"info":"Request successful: success","result":["b.x.com"]})");
  ASSERT_TRUE(reloc.first);
  // On success the node container travels along with the text, here with both nodes.
  EXPECT_EQ(reloc.first->first.size(), 2u);
}

}  // namespace

namespace {

// A group g1 with n1, n2 and a spare n4 (indices 0, 1, 3), a group g2 with n3; i1 drbd on n1/n2,
// i2 drbd on n3 alone, i3 plain on n1, i4 diskless on n1.
Request relocationCluster(const std::string& req) {
  // The request varies while the cluster stays the same. Instances i1 to i4 have the indices 0 to
  // 3, and n4 has 31744 free because no instance uses it.
  Doc d;
  d.request = req;
  d.nodes = R"({"n1.x.com": )" + node("g1") + R"(, "n2.x.com": )" + node("g1", "", "31744") + R"(, "n3.x.com": )" +
            node("g2") + R"(, "n4.x.com": )" + node("g1", "", "31744") + "}";
  d.instances = R"({"i1.x.com": )" + instance(R"(["n1.x.com", "n2.x.com"])") + R"(, "i2.x.com": )" +
                instance(R"(["n3.x.com"])") + R"(, "i3.x.com": )" +
                subst(instance(R"(["n1.x.com"])"), "\"drbd\"", "\"plain\"") + R"(, "i4.x.com": )" +
                subst(instance(R"(["n1.x.com"])"), "\"drbd\"", "\"diskless\"") + "}";
  auto r = parse(d);
  // EXPECT, because this function returns a value and gtest's ASSERT macros do not allow that.
  EXPECT_TRUE(r.isOk()) << (r.isBad() ? r.error() : "");
  return r.value().request;
}

TEST(IAllocAnswerTest, RelocationRefusals) {
  // This request serves only to load the cluster; the relocations are called directly with
  // indices.
  const Request rq = relocationCluster(R"({"type": "allocate-secondary", "name": "i1.x.com"})");
  const auto& cd = rq.clusterData;
  // The checks run in a fixed order: the count, then whether the template can be relocated, then
  // the excluded nodes. The list must be exactly the one node to leave, so [1,1] is refused
  // although 1 is the secondary. For the diskless i4 that node is its primary, 0.
  struct Case {
    int64_t instance, count;
    std::vector<int64_t> from;
    std::string message;
  } cases[] = {
      {2, 2, {0}, "Exchange 2 nodes mode is not implemented"},  // before the instance is looked at
      {0, 0, {1}, "Exchange 0 nodes mode is not implemented"},
      {0, -1, {1}, "Exchange -1 nodes mode is not implemented"},
      {2, 1, {0}, "Can't relocate non-mirrored instances"},
      {0, 1, {0}, "Unsupported request: excluded nodes not equal to instance's secondary(1 versus [0])"},
      {0, 1, {1, 1}, "Unsupported request: excluded nodes not equal to instance's secondary(1 versus [1,1])"},
      {0, 1, {}, "Unsupported request: excluded nodes not equal to instance's secondary(1 versus [])"},
      {3, 1, {1}, "Unsupported request: excluded nodes not equal to instance's primary(0 versus [1])"},
  };
  for (const auto& c : cases) {
    auto r = ialloc::processRelocate(AlgorithmOptions{}, cd.cdGroups, cd.cdNodes, cd.cdInstances, c.instance,
                                     c.count, c.from);
    ASSERT_TRUE(r.isBad()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(IAllocAnswerTest, RelocationMovesTheSecondaryToTheSpareNode) {
  const Request rq = relocationCluster(R"({"type": "relocate", "name": "i1.x.com", "required_nodes": 1,)"
                                       R"( "relocate_from": ["n2.x.com"]})");
  // Only n4 is left as a target: n1 is the primary of i1, n2 is to be left, and n3 belongs to the
  // other group.
  auto [containers, text] = ialloc::runIAllocator(AlgorithmOptions{}, rq);
  EXPECT_EQ(text, R"({"success":true,"info":"Request successful: success","result":["n4.x.com"]})");
  ASSERT_TRUE(containers);
  // Only the secondary changes, from 1 to 3; the primary stays on n1.
  EXPECT_EQ(find(0, containers->second).sNode, 3);
  EXPECT_EQ(find(0, containers->second).pNode, 0);
  // Without the spare node the evacuation's own message is the answer.
  const auto& cd = rq.clusterData;
  // Taking out index 3 leaves n1 and n2 in the group, both already used by i1.
  const mirdex::Container<Node> noSpare = cd.cdNodes.filter([](const Node& n) { return n.idx != 3; });
  auto r = ialloc::processRelocate(AlgorithmOptions{}, cd.cdGroups, noSpare, cd.cdInstances, 0, 1, {1});
  ASSERT_TRUE(r.isBad());
  // Only the beginning is compared, as the rest of the message is not the concern of this test.
  EXPECT_EQ(r.error().rfind("Can't find any good node", 0), 0u) << r.error();
}

TEST(IAllocAnswerTest, NodeRestrictionOfTheCommandLineWins) {
  // The request allows n1 alone, so the two runs below can differ only through the options.
  const Request rq = relocationCluster(
      R"({"type": "allocate", "name": "new.x.com", "required_nodes": 1, "restrict-to-nodes": ["n1.x.com"],)"
      R"( "memory": 128, "disk_space_total": 1024, "disks": [{"size": 1024}], "vcpus": 1, "tags": [],)"
      R"( "disk_template": "plain", "spindle_use": 1, "nics": [{"mode": "bridged", "link": "br0"}]})");
  AlgorithmOptions opts;
  opts.algCapacity = false;
  auto fromRequest = ialloc::runIAllocator(opts, rq);
  // Only the result part is looked for; the information text with its details may vary.
  EXPECT_NE(fromRequest.second.find(R"("result":["n1.x.com"])"), std::string::npos) << fromRequest.second;
  // Now both restrictions are present and disagree: n4 from the options, n1 from the request. The
  // options must win.
  opts.algRestrictToNodes = std::vector<std::string>{"n4.x.com"};
  auto fromOptions = ialloc::runIAllocator(opts, rq);
  EXPECT_NE(fromOptions.second.find(R"("result":["n4.x.com"])"), std::string::npos) << fromOptions.second;
  // The placed instance is kept under its own index, -1, beside the request's instances.
  ASSERT_TRUE(fromOptions.first);
  // One more than the request had, so the placement is added and does not replace an existing
  // instance.
  EXPECT_EQ(fromOptions.first->second.size(), rq.clusterData.cdInstances.size() + 1);
  EXPECT_EQ(find(-1, fromOptions.first->second).pNode, 3);
}

// Builds a solution by hand. An empty node list stands for a failed allocation: asSolution stays
// unset and only the log is there to explain it.
AllocSolution solution(const std::vector<Node>& nodes, const Instance& inst, std::vector<std::string> log) {
  AllocSolution s;
  s.asLog = std::move(log);
  if (!nodes.empty()) s.asSolution = AllocCandidate{{}, inst, nodes, 1.0};
  return s;
}

TEST(IAllocAnswerTest, AllocationAnswers) {
  const Node n1 = create("n1.x.com", 1, 0, 1, 1, 1, 1, 1, false, 1, 1, 0, false);
  const Node n2 = create("n2.x.com", 1, 0, 1, 1, 1, 1, 1, false, 1, 1, 0, false);
  // Index 1 is set explicitly, since the placed copy further down is stored under the index it
  // carries.
  Instance a = setIdx(create("a.x.com", 1, 1, {}, 1, InstanceStatus::Running, {}, true, 0, 1, DiskTemplate::DTDrbd8,
                             1, {}, false),
                      1);
  Instance b = a;
  b.name = "b.x.com";
  // Positions come from the list: a is stored at 0 and b at 1.
  const mirdex::Container<Instance> insts = assignIndices<Instance>({{"x", a}, {"y", b}}).second;

  // The placed instance replaces what its index held; nothing else changes.
  Instance placed = a;
  placed.name = "a2.x.com";
  // The placement carries index 1, where b was, and so takes the place of b while a at 0 stays as
  // it is. The log entries are joined with a comma to form the information.
  auto alloc = ialloc::formatAllocate<double>(insts, AllocCandidate{{}, placed, {n1, n2}, 1.0}, {"l1", "l2"});
  ASSERT_TRUE(alloc.isOk());
  EXPECT_EQ(alloc.value().info, "l1, l2");
  EXPECT_EQ(encodeJSON(alloc.value().result), R"(["n1.x.com","n2.x.com"])");
  EXPECT_EQ(find(1, alloc.value().instances).name, "a2.x.com");
  EXPECT_EQ(find(0, alloc.value().instances).name, "a.x.com");
  // No candidate and an empty log make a failure with an empty message, which the formatter must
  // still turn into a complete answer.
  auto none = ialloc::formatAllocate<double>(insts, std::nullopt, {});
  ASSERT_TRUE(none.isBad());
  EXPECT_EQ(ialloc::formatIAllocResult(none).second, R"({"success":false,"info":"Request failed: ","result":[]})");

  // A secondary allocation answers with a string, and only for a pair.
  auto sec = ialloc::formatSecondary(insts, solution({n1, n2}, a, {"one", "two"}));
  ASSERT_TRUE(sec.isOk());
  EXPECT_EQ(encodeJSON(sec.value().result), R"("n2.x.com")");
  EXPECT_EQ(sec.value().info, "one, two");
  // One node is not a pair. The log is added to the error so that its content is not lost.
  auto single = ialloc::formatSecondary(insts, solution({n1}, a, {"one", "two"}));
  ASSERT_TRUE(single.isBad());
  EXPECT_EQ(single.error(), "Internal error (not a DRBD allocation); info was: one, two");
  // Without a solution the log itself becomes the error, with no prefix.
  EXPECT_EQ(ialloc::formatSecondary(insts, solution({}, a, {"nothing fits"})).error(), "nothing fits");
}

TEST(IAllocAnswerTest, MultiAllocationCounts) {
  const Node n1 = create("n1.x.com", 1, 0, 1, 1, 1, 1, 1, false, 1, 1, 0, false);
  Instance a = create("a.x.com", 1, 1, {}, 1, InstanceStatus::Running, {}, true, 0, -1, DiskTemplate::DTPlain, 1, {},
                      false);
  // Copies that differ in name only, so the answer has to tell them apart by the name in the pair.
  Instance b = a, c = a;
  b.name = "b.x.com";
  c.name = "c.x.com";
  // The answer lists the oldest first, the reverse of the pairs: c, b, a gives a and c as
  // allocated and b as failed. Failed instances do not make the whole answer a failure; even with
  // two of two failed, success is true.
  struct Case {
    std::vector<std::pair<Instance, AllocSolution>> pairs;  // newest first
    std::string text;
  } cases[] = {
      {{}, R"({"success":true,"info":"Request successful: 0 instances failed to allocate and 0 were allocated )"
           R"(successfully","result":[[],[]]})"},
      {{{b, solution({}, b, {"x"})}, {a, solution({}, a, {"y", "z"})}},
       R"({"success":true,"info":"Request successful: 2 instances failed to allocate and 0 were allocated )"
       R"(successfully","result":[[],[["a.x.com","y, z"],["b.x.com","x"]]]})"},
      {{{c, solution({n1}, c, {})}, {b, solution({}, b, {"full"})}, {a, solution({n1}, a, {})}},
       R"({"success":true,"info":"Request successful: 1 instances failed to allocate and 2 were allocated )"
       R"(successfully","result":[[["a.x.com",["n1.x.com"]],["c.x.com",["n1.x.com"]]],[["b.x.com","full"]]]})"},
  };
  // The containers may be empty, because names of nodes and instances come from the pairs
  // themselves.
  for (const auto& t : cases)
    EXPECT_EQ(ialloc::formatIAllocResult(ialloc::formatMultiAlloc<double>({}, {}, t.pairs)).second, t.text);
}

TEST(IAllocAnswerTest, EvacuationAnswers) {
  const Request rq = relocationCluster(R"({"type": "allocate-secondary", "name": "i1.x.com"})");
  const auto& cd = rq.clusterData;
  // With nothing to move the answer is still a success and keeps its three arrays: moved, failed
  // and jobs.
  auto empty = ialloc::formatEvacuation(cd.cdGroups, cd.cdNodes, cd.cdInstances, cd.cdNodes, cd.cdInstances,
                                        EvacSolution{});
  EXPECT_EQ(ialloc::formatIAllocResult(empty).second,
            R"({"success":true,"info":"Request successful: 0 instances failed to move and 0 were moved )"
            R"(successfully","result":[[],[],[]]})");
  EvacSolution sol;
  // Instance 0, group 0 and nodes 0 and 3 by index; the answer must give i1.x.com, "default",
  // n1.x.com and n4.x.com.
  sol.esMoved = {EvacMoved{0, 0, {0, 3}}};
  sol.esFailed = {{1, "no room"}};
  // One job for moving the secondary of i1 to n4. In the answer it is an array of opcodes inside
  // the array of jobs, here with one opcode.
  sol.esOpCodes = {iMoveToJob(cd.cdNodes, cd.cdInstances, 0, ReplaceSecondary(3))};
  auto moved = ialloc::formatEvacuation(cd.cdGroups, cd.cdNodes, cd.cdInstances, cd.cdNodes, cd.cdInstances, sol);
  // Groups by name, never by UUID; one array of plain opcodes per job.
  EXPECT_EQ(encodeJSON(moved.value().result),
            R"([[["i1.x.com","default",["n1.x.com","n4.x.com"]]],[["i2.x.com","no room"]],)"
            R"([[{"OP_ID":"OP_INSTANCE_REPLACE_DISKS","instance_name":"i1.x.com","early_release":false,)"
            R"("ignore_ipolicy":false,"mode":"replace_new_secondary","disks":[],"remote_node":"n4.x.com"}]]])");
  // The counts come from the entries of the two lists, one failed and one moved.
  EXPECT_EQ(moved.value().info, "1 instances failed to move and 1 were moved successfully");
}

}  // namespace
