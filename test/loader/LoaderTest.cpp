/*
 * Builds small clusters by hand and checks how loading completes them: tags, names, utilisation
 * and repair policies are attached to instances, which are then registered on their nodes, after
 * which memory and disk that cannot be accounted for is reported. Most tests go through mkCluster
 * and merge, which fix the topology and the clock so that results can be written out as numbers.
 * The later tests hold one route to a result against another: stepwise setters, sparse keys, a
 * merge followed by updateMissing, and completion in place. The in-place tests depend on who else
 * holds an element, so there the order of copying, holding and moving matters. A last test covers
 * the size limit when an input file is read.
 */
#include "Corvel/Mirdex/Loader.hpp"
#include "Corvel/Mirdex/Backend/Simu.hpp"
#include "Corvel/Mirdex/Tags.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include <cmath>
#include <functional>
#include <map>

#include "../support/Files.hpp"
#include "Corvel/Utils/IoError.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

using DT = DiskTemplate;
using St = InstanceStatus;

// Tags are put on afterwards by setNodeTags, since this form of create takes none. The total
// memory is 8192 with 1024 for the node itself and 4096 free.
Node mkNode(const std::string& name, int64_t group = 0, std::vector<std::string> tags = {}) {
  Node n = create(name, 8192.0, 1024, 4096, 100000.0, 50000, 8.0, 1, false, 4, 4, group, false);
  return setNodeTags(n, std::move(tags));
}

// dsk serves both as the instance's disk total and as the size of its single disk, so the two
// agree. Passing -1 as s gives an instance without a secondary.
Instance mkInst(const std::string& name, int64_t p, int64_t s, DT dt = DT::DTDrbd8, std::vector<std::string> tags = {},
                int64_t mem = 1024, int64_t dsk = 2048, St st = St::Running) {
  return create(name, mem, dsk, {Disk{dsk, 1}}, 1, st, std::move(tags), true, p, s, dt, 1, {}, false);
}

// A cluster of two groups: nodes 0 and 1 in group 0, node 2 in group 1.
ClusterData mkCluster(std::vector<Instance> insts, std::vector<std::string> ctags = {},
                      std::vector<std::vector<std::string>> nodeTags = {{}, {}, {}}) {
  // The nodes below name their group by number, so the numbers must match the order in which
  // assignIndices sees the groups: uuid-0 becomes 0 and uuid-1 becomes 1.
  Group g0 = create("default", "uuid-0", AllocPolicy::AllocPreferred, {}, defIPolicy, {});
  IPolicy other = defIPolicy;
  // The second group's CPU ratio differs from the default so that a test can tell which group's
  // policy reached a node: 2.5 times node2's 3 CPUs gives 7.5, seen later as a limit of 7.
  other.iPolicyVcpuRatio = 2.5;
  Group g1 = create("other", "uuid-1", AllocPolicy::AllocPreferred, {}, other, {});
  auto [gi, groups] = assignIndices<Group>({{"uuid-0", g0}, {"uuid-1", g1}});
  Node n0 = create("node0.example.com", 8192.0, 1024, 4096, 100000.0, 50000, 6.0, 1, false, 4, 4, 0, false);
  Node n1 = create("node1.example.com", 8192.0, 1024, 4096, 100000.0, 50000, 6.0, 1, false, 4, 4, 0, false);
  Node n2 = create("node2.example.com", 8192.0, 1024, 4096, 100000.0, 50000, 3.0, 1, false, 4, 4, 1, false);
  // nodeTags is indexed without a bounds check, so a caller that passes it must give three
  // entries, one for each node, empty ones included.
  auto [ni, nodes] = assignIndices<Node>({{n0.name, setNodeTags(n0, nodeTags[0])},
                                          {n1.name, setNodeTags(n1, nodeTags[1])},
                                          {n2.name, setNodeTags(n2, nodeTags[2])}});
  std::vector<std::pair<std::string, Instance>> ilist;
  // Instances get their indices in the order given, and two of the same name both stay in the
  // container. Tests rely on this to address them by position.
  for (auto& i : insts) ilist.emplace_back(i.name, i);
  auto [ii, instances] = assignIndices(ilist);
  return ClusterData{groups, nodes, instances, std::move(ctags), defIPolicy};
}

// A fixed time keeps the outcome for suspensions that end before, at or after it the same on every
// run.
const ClockTime kNow{1000000, 0};

// The parameters are ordered by how often the tests set them, selection first, which is not the
// order of mergeData: there utilisation and exclusion tags come before selection and exclusion.
Result<ClusterData> merge(const ClusterData& cd, std::vector<std::string> sel = {}, std::vector<std::string> ex = {},
                          std::vector<std::pair<std::string, DynUtil>> util = {},
                          std::vector<std::string> exTags = {}) {
  return mergeData(util, exTags, sel, ex, kNow, cd);
}

// The result has two layers. An empty outer optional means the request allocates nothing, while a
// filled outer one with an empty inner means an allocation that names no single group. Collapsing
// the two would make a relocation look like an allocation without a group.
TEST(LoaderTest, IsAllocationRequest) {
  Instance i = mkInst("new", 0, 0);
  auto ad = [](std::optional<std::string> g) { return AllocDetails{1, std::move(g)}; };
  using OO = std::optional<std::optional<std::string>>;
  // For several instances, those without a group do not count against the others: g1, none, g1
  // gives g1. Two different groups, g1 and g2, give no group, as does an empty list.
  struct Case {
    RqType rq;
    OO expected;
  } cases[] = {
      {Allocate{i, ad("g1"), std::nullopt}, OO(std::optional<std::string>("g1"))},
      {Allocate{i, ad(std::nullopt), std::nullopt}, OO(std::optional<std::string>())},
      {MultiAllocate{{{i, ad("g1")}, {i, ad(std::nullopt)}, {i, ad("g1")}}}, OO(std::optional<std::string>("g1"))},
      {MultiAllocate{{{i, ad("g1")}, {i, ad("g2")}}}, OO(std::optional<std::string>())},
      {MultiAllocate{{{i, ad(std::nullopt)}}}, OO(std::optional<std::string>())},
      {MultiAllocate{{}}, OO(std::optional<std::string>())},
      {Relocate{0, 1, {1}}, std::nullopt},
      {NodeEvacuate{{0}, EvacMode::ChangeAll}, std::nullopt},
      {ChangeGroup{{0}, {1}}, std::nullopt},
      {AllocateSecondary{0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(isAllocationRequest(c.rq), c.expected) << show(c.rq);
}

// The text follows the conventions of Haskell's show: a negative number in argument position is
// put in parentheses, strings are quoted, and optionals read Just or Nothing.
TEST(LoaderTest, RequestTextForms) {
  EXPECT_EQ(show(RqType(ChangeGroup{{3, 5}, {1}})), "ChangeGroup [3,5] [1]");
  EXPECT_EQ(show(RqType(AllocateSecondary{7})), "AllocateSecondary 7");
  EXPECT_EQ(show(RqType(AllocateSecondary{-1})), "AllocateSecondary (-1)");
  EXPECT_EQ(show(RqType(NodeEvacuate{{0, 2}, EvacMode::ChangeAll})), "NodeEvacuate [0,2] ChangeAll");
  EXPECT_EQ(show(RqType(Relocate{2, 1, {4}})), "Relocate 2 1 [4]");
  std::string alloc = show(RqType(Allocate{mkInst("new", 0, 0), AllocDetails{2, "g1"}, std::nullopt}));
  // rfind with position 0 can match only at the very start, so a result of 0 is a prefix test that
  // does not search the rest of a long text.
  EXPECT_EQ(alloc.rfind("Allocate (Instance {name = \"new\"", 0), 0u) << alloc;
  EXPECT_TRUE(alloc.ends_with(" (AllocDetails 2 (Just \"g1\")) Nothing")) << alloc;
  EXPECT_EQ(show(emptyCluster()).rfind("ClusterData {cdGroups = fromList [], cdNodes = fromList [], "
                                       "cdInstances = fromList [], cdTags = [], cdIPolicy = ",
                                       0),
            0u);
  std::string req = show(Request{AllocateSecondary{7}, emptyCluster()});
  EXPECT_EQ(req.rfind("Request (AllocateSecondary 7) (ClusterData {", 0), 0u) << req;
  EXPECT_TRUE(req.ends_with("})")) << req;
}

// Tags are compared as a sequence, so two clusters with the same tags in another order are
// unequal.
TEST(LoaderTest, ClusterDataEqualityComparesTagOrder) {
  ClusterData a = emptyCluster(), b = emptyCluster();
  a.cdTags = {"x", "y"};
  b.cdTags = {"y", "x"};
  EXPECT_NE(a, b);
  b.cdTags = a.cdTags;
  EXPECT_EQ(a, b);
}

// A repeated key loses no element: both entries under "a" stay, at 0 and 2, but the name index
// holds the later one, so "a" finds 2 and the element at 0 can be reached only by its number.
TEST(LoaderTest, AssignIndicesKeepsEveryElementAndLastKey) {
  auto [index, c] = assignIndices<Node>({{"a", mkNode("x")}, {"b", mkNode("y")}, {"a", mkNode("z")}});
  EXPECT_EQ(index, (NameIndex{{"a", 2}, {"b", 1}}));
  ASSERT_EQ(c.size(), 3u);
  std::vector<std::string> names;
  // Each node's own idx must equal the key it is stored under, because other code moves between
  // the two freely. The names collected here also show that the visit goes by ascending key.
  c.forEach([&](int64_t k, const Node& n) {
    EXPECT_EQ(n.idx, k);
    names.push_back(n.name);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(lookupNode(index, "i", "a").value(), 2);
  auto [emptyIndex, empty] = assignIndices<Node>({});
  EXPECT_TRUE(emptyIndex.empty());
  EXPECT_TRUE(empty.empty());
}

TEST(LoaderTest, LookupsAreExactWithTheirMessages) {
  NameIndex idx{{"node1.example.com", 0}, {"", 1}};
  EXPECT_EQ(lookupNode(idx, "inst1", "node1.example.com").value(), 0);
  // None of these near misses is accepted: a first label alone, another case, a leading blank, a
  // name cut by one letter. The message quotes the key as given, so that a stray blank can be
  // seen.
  for (const char* key : {"node1", "NODE1.example.com", " node1.example.com", "node1.example.co"})
    EXPECT_EQ(lookupNode(idx, "inst1", key).error(), std::string("Unknown node '") + key + "' for instance inst1");
  EXPECT_EQ(lookupGroup({}, "nodeA", "g7").error(), "Unknown group 'g7' for node nodeA");
  EXPECT_EQ(lookupInstance({}, "").error(), "Unknown instance ''");
  // The empty string is a key like others: it is found here because the index contains it, and is
  // unknown in the empty index above.
  EXPECT_EQ(lookupInstance(idx, "").value(), 1);

  auto [ni, nodes] = assignIndices<Node>({{"a", setMaster(mkNode("a"), true)}, {"b", mkNode("b")}});
  EXPECT_EQ(setMaster(ni, nodes, "nodeM").error(), "Master node nodeM unknown");
  auto marked = setMaster(ni, nodes, "b").value();
  EXPECT_TRUE(find(0, marked).isMaster);  // not cleared on the other node
  EXPECT_TRUE(find(1, marked).isMaster);
}

// The first argument of eitherLive chooses: when false the fallback 5 is returned even though the
// live result is an error, when true the live result is passed on with its error.
TEST(LoaderTest, EitherLiveAndClearDynU) {
  EXPECT_EQ(eitherLive(false, 5, Result<int>(Bad("down"))).value(), 5);
  EXPECT_EQ(eitherLive(true, 5, Result<int>(Bad("down"))).error(), "down");
  ClusterData cd = mkCluster({mkInst("i1", 0, 1)});
  ClusterData cleared = clearDynU(cd).value();
  // clearDynU sets the utilisation to zeroUtil, which is not the same as the baseUtil that a merge
  // leaves on an instance without an entry.
  EXPECT_EQ(find(0, cleared.cdInstances).util(), zeroUtil);
  EXPECT_EQ(cleared.cdNodes, cd.cdNodes);
  EXPECT_EQ(clearDynU(emptyCluster()).value(), emptyCluster());
}

// Both updates replace what was there, so the stale tag disappears. Exclusion tags keep the
// instance's order and duplicates, which gives web:a twice, while desired locations are a set and
// hold it once. An empty prefix matches every tag, whereas an empty list of prefixes matches none.
TEST(LoaderTest, ExclusionAndDesiredLocationTags) {
  Instance i = mkInst("i", 0, 1, DT::DTDrbd8, {"web:a", "db:b", "web:a", "other"});
  i.setExclTags({"stale"});
  EXPECT_EQ(updateExclTags({"web:"}, i).exclTags(), (std::vector<std::string>{"web:a", "web:a"}));
  EXPECT_TRUE(updateExclTags({}, i).exclTags().empty());
  EXPECT_EQ(updateExclTags({""}, i).exclTags(), i.allTags());
  EXPECT_EQ(updateDesiredLocationTags({"web", "db"}, i).dsrdLocTags(), (std::set<std::string>{"db:b", "web:a"}));
  EXPECT_TRUE(updateDesiredLocationTags({}, i).dsrdLocTags().empty());
}

// The cases fix the order of precedence: a suspension without an end beats everything, then the
// latest end still in the future, then an enabled repair type. An end at or before now is passed
// over, so the enabled type beside it takes effect.
TEST(LoaderTest, ExtractArPolicy) {
  const std::string sus = "corvel:watcher:autorepair:suspend:";
  const std::string en = "corvel:watcher:autorepair:";
  auto until = [](int64_t s) { return AutoRepairPolicy(ArSuspended{Until{ClockTime{s, 0}}}); };
  auto enabled = [](AutoRepairType t) { return AutoRepairPolicy(ArEnabled{t}); };
  const auto forever = AutoRepairPolicy(ArSuspended{Forever{}});
  const int64_t now = kNow.seconds;
  // With now at 1000000, ends of 1000100 and 1000200 give 1000200 in whichever order they come.
  // Text that is not a number, such as "soon", is ignored and does not suspend, type names are
  // case-sensitive, and a number too large for 64 bits is held at the largest value.
  struct Case {
    std::vector<std::string> tags;
    std::optional<AutoRepairPolicy> expected;
  } cases[] = {
      {{}, std::nullopt},
      {{sus, en + "migrate", sus + show(now + 100)}, forever},
      {{"corvel:watcher:autorepair:suspend"}, forever},
      {{sus + show(now + 100), sus + show(now + 200)}, until(now + 200)},
      {{sus + show(now + 200), sus + show(now + 100)}, until(now + 200)},
      {{sus + show(now), en + "migrate"}, enabled(AutoRepairType::ArMigrate)},  // not strictly later
      {{sus + show(now - 5), en + "migrate"}, enabled(AutoRepairType::ArMigrate)},
      {{sus + "soon", en + "failover"}, enabled(AutoRepairType::ArFailover)},
      {{en + "reinstall", en + "migrate"}, enabled(AutoRepairType::ArMigrate)},
      {{en + "Migrate"}, std::nullopt},
      {{en}, std::nullopt},
      {{en + "pending:x", en + "result:y"}, std::nullopt},
      {{sus + "99999999999999999999999"}, until(std::numeric_limits<int64_t>::max())},
  };
  for (const auto& c : cases) {
    auto got = extractArPolicy(c.tags, kNow);
    EXPECT_EQ(got, c.expected) << show(c.tags) << " gave " << (got ? show(*got) : "nothing");
  }
}

// The result starts with a dot, so that removing it from a name leaves the bare first label. Only
// whole labels count: "a.b.c" offers .b.c and then .c, and "xb.c" ends in .c but not in .b.c,
// hence .c. Letter case matters, and a name without a dot reduces the result to nothing.
TEST(LoaderTest, LongestDomain) {
  struct Case {
    std::vector<std::string> names;
    std::string expected;
  } cases[] = {
      {{}, ""},
      {{"a"}, ""},
      {{"a.b.c"}, ".b.c"},
      {{"a.b.c", "x.b.c"}, ".b.c"},
      {{"a.b.c", "b.c"}, ".c"},
      {{"a.b.c", "xb.c"}, ".c"},
      {{"a.b.c", "a.b.d"}, ""},
      {{"x.b.c", "a.b.c", "a.b.c"}, ".b.c"},
      {{"a.b.c", "x.b.c", "a.b.c"}, ".b.c"},
      {{"a.B.c", "x.b.c"}, ".c"},
      {{"a.b.c", "plain"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(longestDomain(c.names), c.expected) << show(c.names);
  // With no names at all there is no suffix, which must come back as an empty string and not as a
  // failure.
  EXPECT_EQ(commonSuffix({}, {}), "");
  auto [ni, nodes] = assignIndices<Node>({{"h", mkNode("h.b.c")}});
  EXPECT_EQ(commonSuffix(nodes, {}), ".b.c");
}

// A declaration counts only with something after its last colon, so "mirdex:iextags:" and the form
// without the colon add nothing. Had the empty value been kept, it would act as a prefix that
// matches every tag. Duplicates remain.
TEST(LoaderTest, TagDeclarations) {
  std::vector<std::string> tags{"mirdex:iextags:web", "other", "mirdex:iextags:", "mirdex:iextags",
                                "mirdex:iextags:web", "mirdex:desiredlocation:rack"};
  EXPECT_EQ(extractExTags(tags), (std::vector<std::string>{"web", "web"}));
  EXPECT_EQ(extractDesiredLocations(tags), (std::vector<std::string>{"rack"}));
  EXPECT_TRUE(extractExTags({}).empty());
}

// The unaccounted memory is worked out in whole units: 4096.7 is cut to 4096, and 4096 - 512 for
// the node - 2048 for the instance - 1000 free leaves 536. The ratio pMem still divides by the
// uncut 4096.7.
TEST(LoaderTest, UpdateMemStatWorkedNode) {
  Node n = create("n", 4096.7, 512, 1000, 10000.0, 10000, 4.0, 1, false, 1, 1, 0, false);
  // The reserve is set directly to hit the boundary: 1000 free against 1000 reserved counts as
  // failing, and 999 reserved, set further down, passes.
  n.rMem = 1000;
  Instance i = setIdx(mkInst("i", 0, -1, DT::DTPlain, {}, 2048, 0), 0);
  // setPri must run first, as the memory in use is summed over the instances that the node lists
  // as primaries.
  n = setPri(n, i);
  Node u = updateMemStat(n, mirdex::Container<Instance>::fromList({{0, i}}));
  EXPECT_EQ(u.iMem, 2048);
  EXPECT_EQ(u.xMem, 536);
  EXPECT_EQ(u.pMem, 1000.0 / 4096.7);
  EXPECT_TRUE(u.failN1);
  EXPECT_EQ(u.fMem, 1000);
  n.rMem = 999;
  EXPECT_FALSE(updateMemStat(n, mirdex::Container<Instance>::fromList({{0, i}})).failN1);

  // A node without any memory must not stop the load: 0 divided by 0 gives NaN for the ratio, and
  // 0 free against 0 reserved falls on the failing side of the boundary.
  Node zero = create("z", 0, 0, 0, 0, 0, 0, 0, true, 0, 0, 0, false);
  Node zu = updateMemStat(zero, {});
  EXPECT_EQ(zu.xMem, 0);
  EXPECT_TRUE(std::isnan(zu.pMem));
  EXPECT_TRUE(zu.failN1);
}

// One node with one primary instance of 1000 MiB memory and 3000 MiB disk, whose free figures
// leave the given memory and disk unaccounted when the instance's memory counts as used.
std::pair<Node, Instance> unaccounted(const std::string& name, int64_t missingMem, int64_t missingDsk,
                                      St st = St::Running, bool forth = false) {
  // The index is 0 whatever the name, so a test that puts several of these in one container must
  // renumber the instances first.
  Instance i = setIdx(mkInst("i-" + name, 0, -1, DT::DTPlain, {}, 1000, 3000, st), 0);
  i.forthcoming = forth;
  // The free figures are worked backwards from the wanted gap. With missingMem 600, free memory is
  // 10000 - 1000 - 1000 - 600 = 7400, and a negative gap makes more memory free than the sums
  // allow.
  Node n = create(name, 10000.0, 1000, 10000 - 1000 - 1000 - missingMem, 50000.0, 50000 - 3000 - missingDsk, 4.0, 1,
                  false, 1, 1, 0, false);
  n = setPri(n, i);
  // The model keeps forthcoming instances off the primary list; put it there to see it counted.
  if (forth) n.pList = n.pList.cons(i.idx);
  return {n, i};
}

// A node is reported when the gap is strictly above 512 MB of memory or 1024 MB of disk, hence the
// pairs 512 and 513, 1024 and 1025. Either one is enough, and the message then gives both. Disk is
// rounded down to whole GB, also below zero: -1 gives -1 and -1025 gives -2.
TEST(LoaderTest, UpdateMissingThresholds) {
  struct Case {
    int64_t mem, dsk;
    St st;
    bool forth;
    std::optional<std::string> warning;
  } cases[] = {
      {512, 1024, St::Running, false, std::nullopt},
      {513, 0, St::Running, false, "node n is missing 513 MB ram and 0 GB disk"},
      {0, 1025, St::Running, false, "node n is missing 0 MB ram and 1 GB disk"},
      {600, -1, St::Running, false, "node n is missing 600 MB ram and -1 GB disk"},
      {600, -1024, St::Running, false, "node n is missing 600 MB ram and -1 GB disk"},
      {600, -1025, St::Running, false, "node n is missing 600 MB ram and -2 GB disk"},
      // Stopped and forthcoming instances use no memory, while their disk still counts.
      {0, 0, St::StatusDown, false, "node n is missing 1000 MB ram and 0 GB disk"},
      {0, 0, St::UserDown, false, "node n is missing 1000 MB ram and 0 GB disk"},
      {0, 0, St::Running, true, "node n is missing 1000 MB ram and 0 GB disk"},
      {0, 0, St::ErrorUp, false, std::nullopt},
      {-700, 0, St::Running, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto [n, i] = unaccounted("n", c.mem, c.dsk, c.st, c.forth);
    // The key 0 in both containers must match the index that unaccounted gave the instance, or the
    // node's primary list would refer to an instance that is not there.
    auto [w, nodes] = updateMissing(mirdex::Container<Node>::fromList({{0, n}}), mirdex::Container<Instance>::fromList({{0, i}}), 0);
    std::vector<std::string> expected;
    if (c.warning) expected.push_back(*c.warning);
    EXPECT_EQ(w, expected) << c.mem << "/" << c.dsk;
    // An instance that uses no memory leaves its 1000 in the gap: 10000 - 1000 - 8000 free = 1000,
    // which is above 512 and explains the warnings for stopped and forthcoming ones.
    EXPECT_EQ(find(0, nodes).xMem, c.mem + (usesMemory(i) ? 0 : 1000));
  }
  // A negative unaccounted memory leaves the unallocated memory at total - node - instances.
  auto [n, i] = unaccounted("n", -700, 0);
  // Free memory is 8700 here. Adding the negative gap back in would give 0.87, whereas the
  // expected share is 0.8, so a gap below zero is treated as none.
  EXPECT_EQ(updateMemStat(n, mirdex::Container<Instance>::fromList({{0, i}})).pMem, 8000.0 / 10000.0);
}

// Warnings come out with the last node first, n2 before n0, while n1 has no gap and is not named.
TEST(LoaderTest, UpdateMissingOrderAndKvmMemory) {
  auto [n0, i0] = unaccounted("n0", 600, 0);
  auto [n1, i1] = unaccounted("n1", 0, 0);
  auto [n2, i2] = unaccounted("n2", 0, 2048);
  // All three helper instances carry index 0, so two are renumbered. The nodes are then built
  // anew, because the primary lists of the old ones still refer to 0.
  Instance j1 = setIdx(i1, 1), j2 = setIdx(i2, 2);
  n0 = setPri(create("n0", 10000.0, 1000, 10000 - 1000 - 1000 - 600, 50000.0, 47000, 4.0, 1, false, 1, 1, 0, false), i0);
  n1 = setPri(create("n1", 10000.0, 1000, 8000, 50000.0, 47000, 4.0, 1, false, 1, 1, 0, false), j1);
  n2 = setPri(create("n2", 10000.0, 1000, 8000, 50000.0, 47000 - 2048, 4.0, 1, false, 1, 1, 0, false), j2);
  n1 = setHypervisor(n1, Hypervisor::Kvm);
  n2 = setHypervisor(n2, Hypervisor::XenPvm);
  auto nodes = mirdex::Container<Node>::fromList({{0, n0}, {1, n1}, {2, n2}});
  auto insts = mirdex::Container<Instance>::fromList({{0, i0}, {1, j1}, {2, j2}});
  // A static KVM memory of 0 means that no value is set. Were it taken as the memory of n1, its
  // gap would be 10000 - 0 - 1000 - 8000 = 1000 and a third warning would appear.
  auto [w, out] = updateMissing(nodes, insts, 0);
  EXPECT_EQ(w, (std::vector<std::string>{"node n2 is missing 0 MB ram and 2 GB disk",
                                         "node n0 is missing 600 MB ram and 0 GB disk"}));
  // With 4096 as static memory, n1 uses it in place of its reported 1000, and the gap becomes
  // 10000 - 4096 - 1000 - 8000 = -3096, which is too low to be reported.
  auto [w2, out2] = updateMissing(nodes, insts, 4096);
  EXPECT_EQ(find(1, out2).nMem, 4096);
  EXPECT_EQ(find(1, out2).xMem, -3096);
  EXPECT_EQ(find(2, out2).nMem, 1000);  // not a KVM node
  EXPECT_EQ(find(0, out2).nMem, 1000);  // no hypervisor
  auto [w3, out3] = updateMissing({}, {}, 4096);
  EXPECT_TRUE(w3.empty());
  EXPECT_TRUE(out3.empty());
}

// The location score counts the location tags shared by an instance's two nodes. web has rack:a
// and rack:b in common and scores 2, split shares only rack:a and scores 1. The tag "x" is left
// out because the cluster declares just rack as a location.
TEST(LoaderTest, MergeWithoutOptionsCompletesTheModel) {
  Instance split = mkInst("split.example.com", 1, 2);
  ClusterData cd = mkCluster({mkInst("web.example.com", 0, 1), mkInst("solo.example.com", 1, -1, DT::DTPlain), split},
                             {"mirdex:nlocation:rack"}, {{"rack:a", "rack:b"}, {"rack:a", "rack:b", "x"}, {"rack:a"}});
  ClusterData m = merge(cd).value();
  EXPECT_EQ(m.cdGroups, cd.cdGroups);
  EXPECT_EQ(m.cdTags, cd.cdTags);
  EXPECT_EQ(m.cdIPolicy, cd.cdIPolicy);
  const Instance& web = find(0, m.cdInstances);
  EXPECT_EQ(web.alias(), "web");
  EXPECT_EQ(web.locationScore, 2);
  EXPECT_TRUE(web.movable);
  EXPECT_EQ(web.util(), baseUtil);
  EXPECT_EQ(find(1, m.cdInstances).locationScore, 0);  // no secondary
  EXPECT_FALSE(find(1, m.cdInstances).movable);        // plain stays as loaded
  EXPECT_FALSE(find(2, m.cdInstances).movable);        // split across groups
  EXPECT_EQ(find(2, m.cdInstances).locationScore, 1);
  const Node& n0 = find(0, m.cdNodes);
  EXPECT_EQ(n0.alias, "node0");
  EXPECT_EQ(*n0.locationTags, (std::set<std::string>{"rack:a", "rack:b"}));
  // Registration works in both directions: web appears among node 0's primaries and node 1's
  // secondaries, and node 1 also has solo and split as primaries.
  EXPECT_EQ(n0.pList.toVector(), (std::vector<int64_t>{0}));
  const Node& n1 = find(1, m.cdNodes);
  EXPECT_EQ(n1.sList.toVector(), (std::vector<int64_t>{0}));
  EXPECT_EQ(n1.pList.size(), 2u);
  EXPECT_EQ(n0.hiCpu, 24);               // 4.0 * 6 CPUs
  EXPECT_EQ(find(2, m.cdNodes).hiCpu, 7);  // 2.5 * 3 CPUs, taken down
  EXPECT_EQ(find(2, m.cdNodes).iPolicy->iPolicyVcpuRatio, 2.5);
}

// An empty selection selects everything, and an exclusion wins over a selection of the same
// instance. Either list may use a short form such as db1, as long as it points to one instance.
TEST(LoaderTest, MergeSelectionAndExclusion) {
  ClusterData cd = mkCluster({mkInst("web1.example.com", 0, 1), mkInst("web1.example.com.old", 0, 1),
                              mkInst("db1.example.com", 0, 1), mkInst("db2.example.com", 0, 1)});
  auto movable = [](const ClusterData& m) {
    std::vector<bool> v;
    m.cdInstances.forEach([&](int64_t, const Instance& i) { v.push_back(i.movable); });
    return v;
  };
  struct Case {
    std::vector<std::string> sel, ex;
    std::vector<bool> movable;
  } cases[] = {
      {{}, {}, {true, true, true, true}},
      {{"web1.example.com"}, {}, {true, false, false, false}},  // the exact name wins
      {{"db1"}, {}, {false, false, true, false}},
      {{}, {"db2"}, {true, true, true, false}},
      {{"db1"}, {"db1.example.com"}, {false, false, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(movable(merge(cd, c.sel, c.ex).value()), c.movable) << show(c.sel);
  // Unknown names are gathered from the selection and then the exclusion, without removing
  // repeats, so "nope" is listed twice. The name "db" is not enough to stand for db1 or db2.
  EXPECT_EQ(merge(cd, {"db", "nope"}, {"nope"}).error(), R"(Unknown instance(s): ["db","nope","nope"])");
  // "web1" fits both web1.example.com and web1.example.com.old, and a name that fits two is
  // reported as unknown instead of picking one.
  EXPECT_EQ(merge(cd, {}, {"web1"}).error(), R"(Unknown instance(s): ["web1"])");
}

// Repair policies come from the nearest level that has one: the instance's own tag, then its
// group's, then the cluster's. Instance a has its own (migrate), c sits on node 1 in the tagged
// group (failover), and b sits on node 2, whose group has no tag, so the cluster's applies
// (reinstall).
TEST(LoaderTest, MergeUtilisationTagsAndRepairPolicies) {
  Group tagged = create("default", "uuid-0", AllocPolicy::AllocPreferred, {}, defIPolicy,
                        {"corvel:watcher:autorepair:failover"});
  ClusterData cd = mkCluster({mkInst("a.example.com", 0, 1, DT::DTDrbd8, {"web:x", "rack:1", "corvel:watcher:autorepair:migrate"}),
                              mkInst("b.example.com", 2, -1, DT::DTPlain, {"web:y"}),
                              mkInst("c.example.com", 1, -1, DT::DTPlain)},
                             {"mirdex:iextags:web", "mirdex:desiredlocation:rack", "corvel:watcher:autorepair:reinstall"});
  // The replacement group is freshly created and has no position yet, so it gets index 0 before it
  // takes the place under key 0.
  cd.cdGroups = cd.cdGroups.insert(0, setIdx(tagged, 0));
  DynUtil u1{1, 2, 3, 4}, u2{5, 6, 7, 8};
  ClusterData m =
      merge(cd, {}, {}, {{"a.example.com", u2}, {"nothing", u1}, {"b.example.com", u1}, {"a", u1}}, {"rack:"})
          .value();
  const Instance& a = find(0, m.cdInstances);
  EXPECT_EQ(a.util(), u2);  // aliases do not exist yet when utilisation is attached
  EXPECT_EQ(find(1, m.cdInstances).util(), u1);
  EXPECT_EQ(find(2, m.cdInstances).util(), baseUtil);
  // Exclusion prefixes from the cluster's tags and from the caller are used together: web comes
  // from the first, rack: from the second.
  EXPECT_EQ(a.exclTags(), (std::vector<std::string>{"web:x", "rack:1"}));
  EXPECT_EQ(a.dsrdLocTags(), (std::set<std::string>{"rack:1"}));
  EXPECT_EQ(a.arPolicy(), AutoRepairPolicy(ArEnabled{AutoRepairType::ArMigrate}));
  EXPECT_EQ(find(1, m.cdInstances).arPolicy(), AutoRepairPolicy(ArEnabled{AutoRepairType::ArReinstall}));
  EXPECT_EQ(find(2, m.cdInstances).arPolicy(), AutoRepairPolicy(ArEnabled{AutoRepairType::ArFailover}));
  EXPECT_TRUE(find(1, m.cdInstances).dsrdLocTags().empty());
}

// A utilisation entry goes to the one instance that carries its name, as its name or as its alias,
// later entries over earlier ones; a name two instances carry names neither.
TEST(LoaderTest, MergeUtilisationGoesToTheOneInstanceOfItsName) {
  // The positions matter for the expected lists: a, b, the two twins, c, d. The fifth instance
  // takes a's full name as its alias to make that name ambiguous.
  ClusterData cd = mkCluster({mkInst("a.example.com", 0, 1), setAlias(mkInst("b.example.com", 0, 1), "bee"),
                              mkInst("twin", 1, -1, DT::DTPlain), mkInst("twin", 2, -1, DT::DTPlain),
                              setAlias(mkInst("c.example.com", 1, -1, DT::DTPlain), "a.example.com"),
                              mkInst("d", 2, -1, DT::DTPlain)});
  const DynUtil u1{1, 2, 3, 4}, u2{5, 6, 7, 8}, b = baseUtil;
  // In the last case c.example.com is given twice and the second value u2 stays, while "nothing"
  // fits no instance and is dropped without an error. When a name fits two instances, both keep
  // baseUtil.
  struct Case {
    std::vector<std::pair<std::string, DynUtil>> util;
    std::vector<DynUtil> expected;  // of each instance in turn
  } cases[] = {
      {{{"b.example.com", u1}}, {b, u1, b, b, b, b}},
      {{{"bee", u1}}, {b, u1, b, b, b, b}},
      {{{"twin", u1}}, {b, b, b, b, b, b}},
      {{{"a.example.com", u1}}, {b, b, b, b, b, b}},  // also c's alias
      {{{"d", u1}}, {b, b, b, b, b, u1}},             // name and alias at once
      {{{"c.example.com", u1}, {"bee", u2}, {"nothing", u1}, {"c.example.com", u2}}, {b, u2, b, b, u2, b}},
  };
  for (const auto& c : cases) {
    ClusterData m = merge(cd, {}, {}, c.util).value();
    std::vector<DynUtil> got;
    m.cdInstances.forEach([&](int64_t, const Instance& i) { got.push_back(i.util()); });
    EXPECT_EQ(got, c.expected) << show(c.util);
  }
}

// Without a secondary the primary's group decides. The numbers in the error are groups, not nodes:
// the secondary is node 2, reported as 1 because that is its group.
TEST(LoaderTest, InstanceGroup) {
  ClusterData cd = mkCluster({});
  EXPECT_EQ(instanceGroup(cd.cdNodes, mkInst("a", 0, -1)).value(), 0);
  EXPECT_EQ(instanceGroup(cd.cdNodes, mkInst("a", 2, 2)).value(), 1);
  EXPECT_EQ(instanceGroup(cd.cdNodes, mkInst("a", 0, 2)).error(),
            "Instance placed accross two node groups, primary 0, secondary 1");
  EXPECT_EQ(show(AllocDetails{-1, "g"}), "AllocDetails (-1) (Just \"g\")");
}

TEST(LoaderTest, MergeRegistersPlainInstanceOnOneNodeTwice) {
  // A plain instance may name the same node twice; the secondary registration wins on that node.
  ClusterData cd = mkCluster({mkInst("p", 0, 0, DT::DTPlain)});
  // The merge accepts this placement without an error, so the node ends with the instance on one
  // list and not on both.
  ClusterData m = merge(cd).value();
  const Node& n = find(0, m.cdNodes);
  EXPECT_EQ(n.sList.toVector(), (std::vector<int64_t>{0}));
  EXPECT_TRUE(n.pList.empty());
}

// The merged nodes against each completion applied by its own setter, step after step, on a copy
// of the node per step: location tags, then the instances (each primary before its secondary),
// then peers, alias, the group's policy and the migration tags.
TEST(LoaderTest, MergedNodesAreThoseOfTheStepwiseSetters) {
  // The cluster declares racks as locations, hv as a migration tag, and one permitted move from
  // hv:a to hv:b. This gives the location and both migration setters below something to work on.
  const std::vector<std::string> ctags = {"mirdex:nlocation:rack", "mirdex:migration:hv",
                                          "mirdex:allowmigration:hv:a::hv:b"};
  const std::vector<std::vector<std::string>> nodeTags = {{"rack:a", "hv:a"}, {"rack:b", "hv:b", "x"}, {"rack:a"}};
  ClusterData cd = mkCluster({mkInst("web.example.com", 0, 1, DT::DTDrbd8, {}, 2048),
                              mkInst("db.example.com", 1, 0, DT::DTDrbd8, {}, 512),
                              mkInst("mirror.example.com", 1, 0, DT::DTDrbd8, {}, 1536),
                              mkInst("solo.example.com", 1, -1, DT::DTPlain), mkInst("split.example.com", 1, 2),
                              mkInst("twice.example.com", 2, 2, DT::DTPlain)},
                             ctags, nodeTags);
  const ClusterData m = merge(cd).value();
  // The suffix is taken from the cluster before the merge, as the loader must do it. If it were
  // empty, the alias step below would have nothing to remove and the comparison would show less.
  const std::string suffix = commonSuffix(cd.cdNodes, cd.cdInstances);
  ASSERT_FALSE(suffix.empty());
  std::map<int64_t, Node> expected;
  cd.cdNodes.forEach([&](int64_t k, const Node& n) { expected[k] = setLocationTags(n, getLocations(ctags, *n.nTags)); });
  // The merged instances are used, not the loaded ones, because setPri and setSec register what an
  // instance carries after completion. They are visited by index, which also fixes the order in
  // each node's lists.
  m.cdInstances.forEach([&](int64_t, const Instance& i) {
    if (i.sNode == noSecondary) {
      expected[i.pNode] = setPri(expected[i.pNode], i);
      return;
    }
    // The secondary's node is copied before the primary is written. For twice.example.com both are
    // node 2, so setSec works on a node that lacks the primary and its result replaces that of
    // setPri. Copied afterwards, the instance would stand on both lists.
    const Node snode = expected[i.sNode];
    expected[i.pNode] = setPri(expected[i.pNode], i);
    expected[i.sNode] = setSec(snode, i);
  });
  // Peers can be built only when all instances are registered, as they are derived from the
  // complete secondary list.
  for (auto& [k, n] : expected) {
    n = buildPeers(n, m.cdInstances);
    n = computeAlias(suffix, n);
    n = setPolicy(find(n.group, cd.cdGroups).iPolicy, n);
    n = setMigrationTags(n, getMigRestrictions(ctags, *n.nTags));
    n = setRecvMigrationTags(n, getRecvMigRestrictions(ctags, *n.nTags));
  }
  ASSERT_EQ(m.cdNodes.size(), expected.size());
  for (const auto& [k, n] : expected) EXPECT_EQ(find(k, m.cdNodes), n) << k;
  // These two checks keep the comparison from passing on empty data. Node 0 is secondary for db
  // and mirror, both with node 1 as primary, so it must reserve memory for them.
  EXPECT_GT(find(0, m.cdNodes).rMem, 0);
  EXPECT_FALSE(find(0, m.cdNodes).migTags->empty());
}

// Nodes under other keys than their positions (1, 3, 5 for 0, 1, 2) are merged as under their own.
TEST(LoaderTest, MergeOfSparseNodeKeysEqualsTheMergeOfDenseOnes) {
  // The dense cluster is the reference: its keys equal the positions, so code that mistook one for
  // the other would still get it right here and go wrong only on the sparse one.
  const ClusterData dense =
      mkCluster({mkInst("web.example.com", 0, 1), mkInst("db.example.com", 1, 0, DT::DTDrbd8, {}, 512),
                 mkInst("solo.example.com", 2, -1, DT::DTPlain), mkInst("split.example.com", 1, 2)},
                {"mirdex:nlocation:rack"}, {{"rack:a"}, {"rack:a", "rack:b"}, {"rack:b"}});
  auto key = [](int64_t k) { return k == noSecondary ? k : 2 * k + 1; };
  ClusterData sparse = dense;
  std::vector<std::pair<int64_t, Node>> nodes;
  // The key in the container and the node's own idx are changed together, since the two must
  // agree.
  dense.cdNodes.forEach([&](int64_t k, const Node& n) { nodes.emplace_back(key(k), setIdx(n, key(k))); });
  sparse.cdNodes = mirdex::Container<Node>::fromList(nodes);
  // Instances keep their own keys and only their node references move. The primary and secondary
  // lists, which hold instance numbers, can therefore be compared directly below.
  sparse.cdInstances = dense.cdInstances.map([&](const Instance& i) { return setBoth(i, key(i.pNode), key(i.sNode)); });
  const ClusterData a = merge(dense).value(), b = merge(sparse).value();
  a.cdNodes.forEach([&](int64_t k, const Node& n) {
    const Node& m = find(key(k), b.cdNodes);
    EXPECT_EQ(m.pList.toVector(), n.pList.toVector()) << k;
    EXPECT_EQ(m.sList.toVector(), n.sList.toVector()) << k;
    EXPECT_EQ(*m.locationTags, *n.locationTags) << k;
    EXPECT_EQ(m.rMem, n.rMem) << k;
    EXPECT_EQ(m.name, n.name) << k;
    EXPECT_EQ(m.alias, n.alias) << k;
  });
  a.cdInstances.forEach([&](int64_t k, const Instance& i) {
    EXPECT_EQ(find(k, b.cdInstances).movable, i.movable) << k;
    EXPECT_EQ(find(k, b.cdInstances).locationScore, i.locationScore) << k;
  });
}

}  // namespace

namespace {

// mkCluster's nodes with a KVM node among them and the given free memory and disk, so that the
// warnings come from several nodes.
ClusterData withNumbers(ClusterData cd, std::vector<std::pair<int64_t, int64_t>> freeMemDsk) {
  // freeMemDsk is indexed by the node's idx, so it needs a pair of free memory and free disk for
  // each node. Node 1 becomes the KVM node, the one that a static memory value affects.
  cd.cdNodes = cd.cdNodes.map([&](const Node& n) {
    Node m = n.idx == 1 ? setHypervisor(n, Hypervisor::Kvm) : n;
    m.fMem = freeMemDsk[static_cast<size_t>(n.idx)].first;
    m.fDsk = freeMemDsk[static_cast<size_t>(n.idx)].second;
    return m;
  });
  return cd;
}

}  // namespace

// mergeDataMissing must give the same cluster, warnings and errors as a merge followed by
// updateMissing. A change to either route has to be made in the other as well.
TEST(LoaderTest, MergeWithMissingEqualsTheTwoStepsInTurn) {
  const std::vector<Instance> insts = {mkInst("web.example.com", 0, 1), mkInst("solo.example.com", 1, -1, DT::DTPlain),
                                       mkInst("down.example.com", 2, -1, DT::DTPlain, {}, 2048, 4096, St::StatusDown),
                                       mkInst("split.example.com", 1, 2)};
  // Free memory 7168 leaves nothing unaccounted on an empty node (8192 - 1024).
  const ClusterData full = mkCluster(insts, {"mirdex:nlocation:rack"}, {{"rack:a"}, {"rack:a", "rack:b"}, {"rack:b"}});
  struct Case {
    const char* what;
    ClusterData cd;
    int64_t kvmMemory;
    std::vector<std::string> sel, ex;
  } cases[] = {
      {"warnings of every node", full, 0, {}, {}},
      {"static KVM memory", full, 4096, {}, {}},
      {"some nodes complete", withNumbers(full, {{2048, 50000}, {4096, 100000 - 2048 - 2048}, {2048, 100000}}), 0, {}, {}},
      {"KVM node short only with static memory",
       withNumbers(full, {{4096, 50000}, {2000, 100000 - 4096}, {3000, 90000}}), 512, {"web"}, {"solo"}},
      {"no instances", mkCluster({}), 4096, {}, {}},
      {"unknown selection", full, 0, {"nosuch"}, {}},
  };
  for (const auto& c : cases) {
    auto merged = merge(c.cd, c.sel, c.ex);
    auto folded = mergeDataMissing({}, {}, c.sel, c.ex, kNow, c.cd, c.kvmMemory);
    // Both routes must agree on success before either value is read. For an unknown selection, the
    // error texts are compared and the rest is skipped.
    ASSERT_EQ(folded.isOk(), merged.isOk()) << c.what;
    if (merged.isBad()) {
      EXPECT_EQ(folded.error(), merged.error()) << c.what;
      continue;
    }
    // updateMissing has to work on the merged nodes, because it needs the primary lists that the
    // merge fills in.
    ClusterData twoSteps = merged.value();
    auto [warnings, nodes] = updateMissing(twoSteps.cdNodes, twoSteps.cdInstances, c.kvmMemory);
    twoSteps.cdNodes = nodes;
    EXPECT_EQ(folded.value().first, warnings) << c.what;
    // Comparing the printed form makes a difference readable in the test's output, down to the
    // field concerned.
    EXPECT_EQ(show(folded.value().second), show(twoSteps)) << c.what;
  }
  // The warnings come from several nodes, last node first.
  auto folded = mergeDataMissing({}, {}, {}, {}, kNow, full, 0).value().first;
  // Without this check, two empty lists of warnings would be equal too and the comparison of their
  // order above would mean little.
  ASSERT_EQ(folded.size(), 3u);
  EXPECT_EQ(folded.front().rfind("node node2.example.com ", 0), 0u);
  EXPECT_EQ(folded.back().rfind("node node0.example.com ", 0), 0u);
}

namespace {

// The container with every element a fresh mutable copy that only it holds.
template <class E>
mirdex::Container<E> mutableCopies(const mirdex::Container<E>& c) {
  // The shared pointers are made here and passed on with the vector, which is gone on return, so
  // the container ends as the single holder of each element. fromSorted takes the pairs as they
  // are and needs ascending keys, which forEach supplies.
  std::vector<std::pair<int64_t, typename mirdex::Container<E>::Ptr>> v;
  c.forEach([&](int64_t k, const E& e) { v.emplace_back(k, std::make_shared<E>(e)); });
  return mirdex::Container<E>::fromSorted(v);
}

// The cluster with every node a fresh mutable copy that only its container holds.
ClusterData withMutableNodes(ClusterData cd) {
  cd.cdNodes = mutableCopies(cd.cdNodes);
  return cd;
}

}  // namespace

// Completing a handed-over cluster's nodes in place gives what the merge of a copy gives, and
// leaves alone every node or cell that something else still holds.
TEST(LoaderTest, MergeOfMutableNodesInPlaceEqualsTheMergeOfACopy) {
  const std::vector<Instance> insts = {mkInst("web.example.com", 0, 1), mkInst("solo.example.com", 1, -1, DT::DTPlain),
                                       mkInst("split.example.com", 1, 2)};
  const ClusterData tagged =
      mkCluster(insts, {"mirdex:nlocation:rack", "mirdex:migration:a::b"}, {{"rack:a", "a"}, {"rack:a", "b"}, {"b"}});
  // Says what else keeps a reference while the merge runs. An element may be changed in place only
  // when nothing but the handed-over cluster holds it, otherwise the other holder would see the
  // change.
  enum class Hold { Nothing, Container, OneNode };
  struct Case {
    const char* what;
    // Each case makes its cluster on demand, since the merge consumes it and a cluster kept in the
    // table would itself be a second holder.
    std::function<ClusterData()> make;
    int64_t kvmMemory;
    Hold hold;
  } cases[] = {
      {"simulated", [] { return simu::parseData({"p,3,1000,2048,4", "u,2,500,1024,2"}).value(); }, 0, Hold::Nothing},
      {"simulated, static KVM memory", [] { return simu::parseData({"p,4,1000,2048,4"}).value(); }, 4096,
       Hold::Nothing},
      {"instances and tags", [&] { return withMutableNodes(tagged); }, 512, Hold::Nothing},
      {"container held elsewhere", [&] { return withMutableNodes(tagged); }, 0, Hold::Container},
      {"one node held elsewhere", [] { return simu::parseData({"p,3,1000,2048,4"}).value(); }, 0, Hold::OneNode},
  };
  for (const Case& c : cases) {
    ClusterData cd = c.make();
    // The copying route goes first, while cd is still intact, and gives the reference. After the
    // move below, cd must not be read again.
    auto copied = mergeDataMissing({}, {}, {}, {}, kNow, cd, c.kvmMemory);
    ASSERT_TRUE(copied.isOk()) << c.what;
    const std::string loadedNodes = show(cd.cdNodes);
    // If the merge left these nodes as they were, an in-place change and an untouched held node
    // could not be told apart.
    ASSERT_NE(show(copied.value().second.cdNodes), loadedNodes) << c.what << ": the merge changes the nodes";
    // Both holders are declared outside the conditions so that they live until after the merge.
    // Ending earlier, they would release the elements and allow the change in place.
    mirdex::Container<Node> heldNodes;
    mirdex::Container<Node>::Ptr heldNode;
    if (c.hold == Hold::Container) heldNodes = cd.cdNodes;
    if (c.hold == Hold::OneNode) heldNode = cd.cdNodes.lookupPtr(2);
    // The text is taken before the merge, because the pointer itself would show any later change
    // on both sides of the comparison. Without a held node the pointer is null and must not be
    // followed.
    const std::string heldNodeText = heldNode ? show(*heldNode) : std::string();
    // Moving cd gives up this function's own reference. Passed as a copy, it would remain a
    // holder, and the in-place route would not be tested.
    auto inPlace = mergeMutableDataMissing({}, {}, {}, {}, kNow, std::move(cd), c.kvmMemory);
    ASSERT_TRUE(inPlace.isOk()) << c.what;
    EXPECT_EQ(inPlace.value().first, copied.value().first) << c.what;
    EXPECT_EQ(show(inPlace.value().second), show(copied.value().second)) << c.what;
    if (c.hold == Hold::Container) {
      // The expected nodes are made anew from tagged, which is right because the case that holds
      // the container is the one built from it.
      EXPECT_EQ(show(heldNodes), show(withMutableNodes(tagged).cdNodes)) << c.what;
    }
    if (c.hold == Hold::OneNode) {
      EXPECT_EQ(show(*heldNode), heldNodeText) << c.what;
    }
  }
}

namespace {

// The cluster with every instance a fresh mutable copy that only its container holds.
ClusterData withMutableInstances(ClusterData cd) {
  cd.cdInstances = mutableCopies(cd.cdInstances);
  return cd;
}

}  // namespace

// Completing a handed-over cluster's instances in place gives what the merge of a copy gives, and
// leaves alone every instance or cell that something else still holds.
TEST(LoaderTest, MergeOfMutableInstancesInPlaceEqualsTheMergeOfACopy) {
  // The tags are chosen so that completion has something to write into the instances: svc:a
  // becomes an exclusion tag and rack:1 a desired location for web.
  const std::vector<Instance> insts = {mkInst("web.example.com", 0, 1, DT::DTDrbd8, {"svc:a", "rack:1"}),
                                       mkInst("solo.example.com", 1, -1, DT::DTPlain, {"svc:a"}),
                                       mkInst("split.example.com", 1, 2)};
  const ClusterData tagged = withMutableInstances(withMutableNodes(
      mkCluster(insts, {"mirdex:iextags:svc", "mirdex:desiredlocation:rack", "mirdex:nlocation:rack"},
                {{"rack:1"}, {"rack:1"}, {}})));
  enum class Hold { Nothing, Container, OneInstance };
  for (Hold hold : {Hold::Nothing, Hold::Container, Hold::OneInstance}) {
    // This copy shares its elements with tagged, which makes tagged a further holder. It is good
    // enough for the copying route, but the in-place route needs the fresh instances made below.
    ClusterData cd = tagged;
    // split is left out of the selection, so the merge also has to change which instances may
    // move.
    auto copied = mergeDataMissing({}, {}, {"web", "solo"}, {}, kNow, cd, 0);
    ASSERT_TRUE(copied.isOk());
    // A fresh copy of the loaded instances, so that only the container below holds them.
    cd = withMutableInstances(cd);
    const std::string loaded = show(cd.cdInstances);
    ASSERT_NE(show(copied.value().second.cdInstances), loaded) << "the merge changes the instances";
    const Instance* first = cd.cdInstances.lookup(0);  // not held: a holder would keep it from change
    mirdex::Container<Instance> heldInstances;
    mirdex::Container<Instance>::Ptr heldInstance;
    if (hold == Hold::Container) heldInstances = cd.cdInstances;
    if (hold == Hold::OneInstance) heldInstance = cd.cdInstances.lookupPtr(1);
    const std::string heldText = heldInstance ? show(*heldInstance) : std::string();
    // The last argument, left at its default in the test of the nodes, is given as true here,
    // where the instances are to be completed in place as well.
    auto inPlace = mergeMutableDataMissing({}, {}, {"web", "solo"}, {}, kNow, std::move(cd), 0, true);
    ASSERT_TRUE(inPlace.isOk());
    EXPECT_EQ(show(inPlace.value().second), show(copied.value().second));
    if (hold == Hold::Nothing) {
      // An equal address shows that the very same object was completed and not replaced by a copy.
      // This is checked only when nothing else holds it, as a held instance has to be copied.
      EXPECT_EQ(inPlace.value().second.cdInstances.lookup(0), first);
    }
    if (hold == Hold::Container) {
      // The held container must still print as it did before the merge, although the result has
      // changed.
      EXPECT_EQ(show(heldInstances), loaded);
    }
    if (hold == Hold::OneInstance) {
      EXPECT_EQ(show(*heldInstance), heldText);
    }
  }
}

// Loading registers each primary's exclusion tags on its node, and with them the count of
// conflicting primaries.
TEST(LoaderTest, LoadedNodesCountTheirConflictingPrimaries) {
  // Node 0 has the primaries a1, a2 and b1. Instance b2 is only a secondary there, so its svc:b
  // must not add to the count. The tag "other" is not declared as an exclusion tag and plays no
  // part.
  ClusterData cd = mkCluster({mkInst("a1", 0, noSecondary, DT::DTPlain, {"svc:a"}),
                              mkInst("a2", 0, noSecondary, DT::DTPlain, {"svc:a"}),
                              mkInst("b1", 0, 1, DT::DTDrbd8, {"svc:b"}), mkInst("b2", 1, 0, DT::DTDrbd8, {"svc:b"}),
                              mkInst("a3", 1, noSecondary, DT::DTPlain, {"svc:a", "other"}),
                              mkInst("u1", 2, noSecondary, DT::DTPlain, {"other"})},
                             {"mirdex:iextags:svc"});
  ClusterData r = merge(cd).value();
  // For node 0 the tags registered are svc:a twice and svc:b once: 3 in total less 2 distinct ones
  // gives 1. Node 1 has one of each, 2 - 2 = 0, and node 2 has none.
  const int64_t expected[] = {1, 0, 0};
  for (int64_t i = 0; i < 3; ++i) {
    const Node& n = r.cdNodes.at(i);
    EXPECT_EQ(conflictingPrimaries(n), expected[i]) << n.name << " " << show(n.pTags);
    // The count must stay equal to this difference, which is worked out afresh from the tag counts
    // and would reveal one that was not updated along with them.
    EXPECT_EQ(conflictingPrimaries(n), sumMapValues(n.pTags.counts()) - static_cast<int64_t>(n.pTags->size()));
  }
}

// An input file is read up to a limit: a larger regular file is refused before it is read, an
// endless device once the limit is passed, each naming the file and the cause.
TEST(LoaderTest, ReadWholeFileStopsAtTheLimit) {
  mirdex_test::TempDir dir;
  const std::string path = dir / "ten";
  mirdex_test::writeFile(path, "0123456789");
  // The limit is inclusive: ten bytes are read with a limit of 10 and refused with 9.
  EXPECT_EQ(readWholeFile(path, 10), "0123456789");
  const auto refusal = [](const std::string& file, const std::string& limit) {
    return file + ": hGetContents: resource exhausted (larger than the " + limit + " an input file may hold)";
  };
  // Returns the error's text, or "read" when nothing was thrown, so that an unexpected success
  // shows up as a mismatch and not as an empty string.
  const auto failure = [](const std::string& file, uint64_t limit) -> std::string {
    try {
      readWholeFile(file, limit);
    } catch (const IOError& e) {
      return e.text();
    }
    return "read";
  };
  EXPECT_EQ(failure(path, 9), refusal(path, "9 bytes"));
  // A device of NUL bytes at its first piece, whatever the limit.
  EXPECT_EQ(failure("/dev/zero", inputFileLimit),
            "/dev/zero: hGetContents: inappropriate type (not a text file: it holds a NUL byte)");
  // A stream of text without end, at the limit: a child writes lines into a pipe until it closes.
  int ends[2];
  // A pipe has no size that could be checked beforehand, so this covers the limit being applied
  // while data arrives.
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The child closes its copy of the read end, as otherwise the pipe would never count as closed
  // and the child would block once it was full. SIGPIPE is set to its default so that a write
  // after the close ends the child. It leaves through _exit, which avoids running the test
  // program's cleanup a second time.
  if (writer == 0) {
    ::close(ends[0]);
    ::signal(SIGPIPE, SIG_DFL);
    // The write below uses sizeof line - 1 to leave out the terminating NUL. Sent along, it would
    // cause the refusal for NUL bytes and the limit would not be reached.
    const char line[] = "web1 1 2 3 4\n";
    while (::write(ends[1], line, sizeof line - 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  // The path under /dev/fd lets the pipe be opened by name, as readWholeFile takes a path. The
  // descriptor must therefore stay open until the call is over.
  const std::string stream = "/dev/fd/" + std::to_string(ends[0]);
  EXPECT_EQ(failure(stream, 100000), refusal(stream, "100000 bytes"));
  ::close(ends[0]);
  // Waiting comes after the read end is closed. In the other order the child could block on a full
  // pipe and this wait would not return. The exit status is not examined, because the child may
  // end by the signal.
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  // The default limit, on a sparse file just above it: refused by its size, nothing read.
  const std::string huge = dir / "huge";
  mirdex_test::writeFile(huge, "");
  // Extending the empty file by truncate gives it a size of one byte above the limit without
  // writing that much data.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(inputFileLimit + 1)), 0);
  EXPECT_EQ(failure(huge, inputFileLimit), refusal(huge, "1 GiB"));
  // A missing file fails on opening and says openFile, while the directory below opens and fails
  // on reading, hence hGetContents there.
  EXPECT_EQ(failure(dir / "none", 10), dir / "none" + ": openFile: does not exist (No such file or directory)");
  // A read that fails (a directory opens, but does not read) names the file and the cause.
  EXPECT_EQ(failure(dir.path(), 10), dir.path() + ": hGetContents: inappropriate type (Is a directory)");
}
