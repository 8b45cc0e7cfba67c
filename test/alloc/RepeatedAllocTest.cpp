// Copies of one template placed step after step with trial placements kept across steps choose,
// at every step, exactly the candidate of a fresh full search; runs that keep no totals place the
// same copies.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <deque>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/Capacity.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

struct RepeatedCase {
  const char* name;
  afx::Cluster cluster;
  DiskTemplate dt;
  int64_t mem;
};

// Random loaded clusters (one with an offline node the scores still count) and an empty one of
// identical nodes, where equal scores decide by target order.
std::vector<RepeatedCase> repeatedCases() {
  std::vector<RepeatedCase> out;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    afx::Cluster c = afx::random(seed, 10, seed % 2 == 0 ? 2 : 1, 3);
    if (seed == 3) c.nodes = c.nodes.insert(4, [&] {
      Node n = c.nodes.at(4);
      n.offline = true;
      return n;
    }());
    out.push_back({"random", c, seed % 2 ? DiskTemplate::DTPlain : DiskTemplate::DTRbd, 1024 * (2 + static_cast<int64_t>(seed))});
  }
  afx::Cluster empty;
  empty.groups = Container<Group>::fromList({{0, afx::group(0, "default")}});
  std::vector<std::pair<int64_t, Node>> ns;
  for (const Node& n : afx::nodes(6)) ns.emplace_back(n.idx, n);
  empty.nodes = Container<Node>::fromList(ns);
  out.push_back({"empty", empty, DiskTemplate::DTPlain, 4096});
  return out;
}

}  // namespace

TEST(RepeatedAllocTest, EveryStepEqualsTheFullSearch) {
  for (const auto& tc : repeatedCases()) {
    const auto targets = genAllocNodes(defaultOptions, tc.cluster.groups, tc.cluster.nodes, 1, true).value();
    RepeatedSingleAlloc repeated(defaultOptions, targets.singles());
    Container<Node> nodes = tc.cluster.nodes;
    Container<Instance> instances = tc.cluster.instances;
    const int64_t steps = afx::runLikeFullSearch(
        repeated, nodes, instances, targets,
        [&](int64_t step) {
          Instance copy = afx::inst(static_cast<int64_t>(instances.size()), tc.dt, -1, -1, tc.mem, 20480);
          copy.name = "new-" + corvel::show(step);
          return copy;
        },
        tc.name);
    ASSERT_FALSE(HasFailure());
    // The run went on until the cluster was full, through many steps.
    EXPECT_GT(steps, 20) << tc.name;
  }
}

// Whole runs with and without totals: the same copies, the same failures, and totals only when kept.
TEST(RepeatedAllocTest, RunsWithoutTotalsPlaceTheSameCopies) {
  const auto cases = repeatedCases();
  for (const auto& tc : {cases[0], cases[3], cases[4]}) {
    const auto targets = genAllocNodes(defaultOptions, tc.cluster.groups, tc.cluster.nodes, 1, true).value();
    const Instance t = afx::inst(-1, tc.dt, -1, -1, 3 * tc.mem, 40960);
    for (std::optional<int64_t> limit : {std::optional<int64_t>(), std::optional<int64_t>(7)}) {
      auto kept = tieredAlloc(afx::noCapacity(), tc.cluster.nodes, tc.cluster.instances, limit, t, targets, {}, {}).value();
      auto bare =
          tieredAlloc(afx::noCapacity(), tc.cluster.nodes, tc.cluster.instances, limit, t, targets, {}, {}, false).value();
      EXPECT_EQ(kept.placed, bare.placed) << tc.name;
      EXPECT_EQ(kept.failures, bare.failures) << tc.name;
      EXPECT_EQ(kept.totals.size(), kept.placed.size()) << tc.name;
      EXPECT_TRUE(bare.totals.empty()) << tc.name;
    }
  }
}

namespace {

enum class Shape { AsGenerated, Reversed, Duplicated };

struct PairCase {
  const char* name;
  afx::Cluster cluster;
  int64_t mem;
  Shape shape = Shape::AsGenerated;
  bool exclusionTags = false;  // the copies exclude each other: one primary per node
};

Node withTags(Node n, std::set<std::string> tags) { return setLocationTags(n, std::move(tags)); }

// Nodes of three sizes in two groups, with location tags on some, loaded with mirrored instances;
// the smallest nodes fill up first, so secondaries refuse while primaries still fit.
afx::Cluster mixedCluster(uint64_t seed, int64_t count) {
  afx::Cluster c = afx::random(seed, count, 2, 2);
  c.nodes = c.nodes.map([&](const Node& n) {
    const double scale = n.idx % 3 == 0 ? 0.5 : n.idx % 3 == 1 ? 1.0 : 2.0;
    Node r = create(n.name, 65536.0 * scale, 1024, static_cast<int64_t>(64512 * scale), 1048576.0 * scale,
                    static_cast<int64_t>(1048576 * scale), 16.0, 0, false, 12, 12, n.group, false);
    r = setAlias(setIdx(r, n.idx), n.name);
    r.failN1 = false;
    if (n.idx % 4 == 1) r = withTags(r, {"rack-a"});
    if (n.idx % 4 == 2) r = withTags(r, {"rack-a", "room-1"});
    return r;
  });
  std::vector<Node> fresh;
  c.nodes.forEach([&](int64_t, const Node& n) { fresh.push_back(n); });
  std::vector<Instance> insts;
  c.instances.forEach([&](int64_t, const Instance& i) { insts.push_back(i); });
  auto [nl, il] = fx::place(fresh, insts);
  c.nodes = nl.map([](const Node& n) {
    Node r = n;
    r.failN1 = unallocatedMem(n) <= n.rMem;
    return r;
  });
  c.instances = il;
  return c;
}

// The mixed cluster with a low vCPU ratio on every other node: those refuse primaries, some from
// the start, while they still take secondaries, so whole entries fail beside working ones.
afx::Cluster cpuBoundCluster(uint64_t seed, int64_t count) {
  afx::Cluster c = mixedCluster(seed, count);
  c.nodes = c.nodes.map([](const Node& n) {
    if (n.idx % 2 == 1) return n;
    IPolicy pol = *n.iPolicy;
    pol.iPolicyVcpuRatio = n.idx % 4 == 0 ? 0.25 : 0.5;
    return setPolicy(pol, n);
  });
  return c;
}

std::vector<PairCase> pairCases() {
  std::vector<PairCase> out;
  out.push_back({"loaded", afx::random(1, 10, 1, 3), 2048});
  out.push_back({"two groups", afx::random(2, 12, 2, 2), 3072});
  afx::Cluster off = afx::random(3, 10, 1, 2);
  off.nodes = off.nodes.insert(4, setOffline(off.nodes.at(4), true));
  out.push_back({"offline node", off, 4096});
  out.push_back({"sizes and tags", mixedCluster(4, 12), 2048});
  out.push_back({"exclusion tags", mixedCluster(5, 12), 3072, Shape::AsGenerated, true});
  out.push_back({"reversed lists", mixedCluster(6, 9), 2048, Shape::Reversed});
  out.push_back({"listed twice", afx::random(7, 6, 1, 1), 4096, Shape::Duplicated});
  out.push_back({"primaries refuse", cpuBoundCluster(8, 12), 2048});
  out.push_back({"primaries refuse, reversed", cpuBoundCluster(9, 12), 2048, Shape::Reversed});
  afx::Cluster empty;
  empty.groups = Container<Group>::fromList({{0, afx::group(0, "default")}});
  std::vector<std::pair<int64_t, Node>> ns;
  for (const Node& n : afx::nodes(6)) ns.emplace_back(n.idx, n);
  empty.nodes = Container<Node>::fromList(ns);
  out.push_back({"empty", empty, 4096});
  // Node indices far apart: the tables by index give way to the plain search.
  afx::Cluster sparse = empty;
  ns.clear();
  for (const Node& n : afx::nodes(5)) ns.emplace_back(1000 * n.idx, setIdx(n, 1000 * n.idx));
  sparse.nodes = Container<Node>::fromList(ns);
  out.push_back({"sparse indices", sparse, 8192});
  return out;
}

PairTargets reshape(PairTargetList t, Shape shape) {
  if (shape == Shape::Reversed) {
    std::reverse(t.begin(), t.end());
    for (auto& [p, secs] : t) std::reverse(secs.begin(), secs.end());
  } else if (shape == Shape::Duplicated) {
    for (auto& [p, secs] : t) secs.push_back(secs.front());
  }
  return t;
}

}  // namespace

// Mirrored copies placed one after another until nothing fits: every step's candidate equals the
// full search's, bit for bit, also where pairs tie, secondaries refuse or some nodes already
// mirror memory for the primary.
TEST(RepeatedAllocTest, EveryPairStepEqualsTheFullSearch) {
  for (const auto& tc : pairCases()) {
    const auto gen = genAllocNodes(defaultOptions, tc.cluster.groups, tc.cluster.nodes, 2, true).value();
    const AllocTargets targets = AllocTargets::pairs(reshape(gen.pairList().toList(), tc.shape));
    RepeatedPairAlloc repeated(defaultOptions, targets.pairList());
    Container<Node> nodes = tc.cluster.nodes;
    Container<Instance> instances = tc.cluster.instances;
    std::set<std::pair<int64_t, int64_t>> pairsUsed;
    const int64_t steps = afx::runLikeFullSearch(
        repeated, nodes, instances, targets,
        [&](int64_t step) {
          Instance copy =
              afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTDrbd8, -1, -1, tc.mem, 40960);
          copy.name = "new-" + corvel::show(step);
          if (tc.exclusionTags) copy.setExclTags({"web"});
          return copy;
        },
        tc.name, std::numeric_limits<int64_t>::max(),
        [&](const AllocCandidate& c) { pairsUsed.emplace(c.candInstance.pNode, c.candInstance.sNode); });
    ASSERT_FALSE(HasFailure());
    // Long runs that spread over many pairs, so that primaries meet secondaries they already use.
    const int64_t primaries = static_cast<int64_t>(targets.pairList().size());
    if (tc.exclusionTags) {
      EXPECT_EQ(steps, primaries) << tc.name;
    } else {
      EXPECT_GT(steps, 15) << tc.name;
      EXPECT_LT(pairsUsed.size(), static_cast<size_t>(steps)) << tc.name;
    }
  }
}

namespace {

struct TyingCase {
  const char* name;
  bool twoRacks;  // half the nodes in a rack: two location tag sets, pairs scored apart by it
  bool nanLoad;   // a node without CPU pool: every score NaN
  bool offline;   // an offline node, whose values count apart
  bool reversed;  // targets in reverse order, so that ties fall the other way
  // Copies with the exclusion tag "web": primaries alike in every metric value differ in the tag
  // counts they change, so in the score's per-key term alone.
  bool taggedCopies = false;
  // Every node in one of two racks, and the loaded instances' "web" tags all in the second: a
  // tagged copy on a primary of the first rack adds no pair of one tag in one place, on the second
  // it adds one, although the primaries agree in every metric value.
  bool webInOneRack = false;
};

// Identical nodes, each loaded alike with one instance whose exclusion tag is "web", "db" or
// none: the racked nodes' tag counts differ while their metric values agree, so secondaries of
// different kinds score exactly alike and the later position decides between them.
Container<Node> tyingNodes(const TyingCase& tc, int64_t count) {
  std::vector<Node> ns = afx::nodes(count);
  std::vector<Instance> is;
  for (int64_t n = 0; n < count; ++n) {
    if (!tc.twoRacks || n % 2 == 0)
      ns[static_cast<size_t>(n)] = withTags(ns[static_cast<size_t>(n)], {"rack-a"});
    else if (tc.webInOneRack)
      ns[static_cast<size_t>(n)] = withTags(ns[static_cast<size_t>(n)], {"rack-b"});
    Instance i = afx::inst(n, DiskTemplate::DTRbd, n, -1, 2048, 20480);
    if (tc.webInOneRack ? n % 4 == 1 : n % 3 == 1) i.setExclTags({"web"});
    if (tc.webInOneRack ? n % 4 == 3 : n % 3 == 2) i.setExclTags({"db"});
    is.push_back(i);
  }
  if (tc.nanLoad) ns[5].utilPool.cpuWeight = 0.0;
  if (tc.offline) ns[7] = setOffline(ns[7], true);
  return fx::place(ns, is).first;
}

struct MirroredCopy {
  int64_t mem, disk;
  bool tagged;  // each copy tagged "web"
};

// A run of up to `limit` mirrored copies on the nodes, each step against the literal search (in
// the targets' order as generated or reversed): the steps placed.
int64_t mirroredRunSteps(const Container<Node>& ns, bool reversed, const std::string& name, MirroredCopy copy,
                         int64_t limit) {
  afx::Cluster c;
  c.groups = Container<Group>::fromList({{0, afx::group(0, "default")}});
  c.nodes = ns;
  const auto gen = genAllocNodes(defaultOptions, c.groups, c.nodes, 2, true).value();
  const AllocTargets targets =
      AllocTargets::pairs(reshape(gen.pairList().toList(), reversed ? Shape::Reversed : Shape::AsGenerated));
  RepeatedPairAlloc repeated(defaultOptions, targets.pairList());
  Container<Node> nodes = c.nodes;
  Container<Instance> instances;
  return afx::runLikeFullSearch(
      repeated, nodes, instances, targets,
      [&](int64_t step) {
        Instance i = afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTDrbd8, -1, -1, copy.mem, copy.disk);
        i.name = "new-" + corvel::show(step);
        if (copy.tagged) i.setExclTags({"web"});
        return i;
      },
      name, limit);
}

}  // namespace

// Long mirrored runs on nodes that tie: the placer kept from step to step chooses, every step, the
// pair of the literal search, bit for bit, through many steps.
TEST(RepeatedAllocTest, MirroredRunsOnTyingNodesStepAsTheLiteralSearch) {
  const TyingCase cases[] = {
      {"one rack", false, false, false, false},   {"one rack, reversed", false, false, false, true},
      {"two racks", true, false, false, false},   {"two racks, reversed", true, false, false, true},
      {"NaN scores", false, true, false, false},  {"NaN scores, two racks, reversed", true, true, false, true},
      {"offline node", false, false, true, false},
      {"tagged copies", false, false, false, false, true}, {"tagged copies, reversed", false, false, false, true, true},
      {"tagged copies, two racks", true, false, false, false, true},
      {"tagged copies, web in one rack", true, false, false, false, true, true},
      {"tagged copies, web in one rack, reversed", true, false, false, true, true, true},
  };
  for (const TyingCase& tc : cases) {
    const int64_t steps = mirroredRunSteps(tyingNodes(tc, 10), tc.reversed, tc.name, {2048, 20480, tc.taggedCopies}, 100);
    ASSERT_FALSE(HasFailure());
    // A copy tagged "web" goes on no node that holds one, and makes a node hold one.
    EXPECT_GT(steps, tc.taggedCopies ? 3 : 60) << tc.name;
  }
}

namespace {

// Identical nodes loaded alike, each with one instance, laid out by a text of two letters a node:
// its rack ('a', 'b' or 'c') and its instance's exclusion tag ('w' for "web", 'd' for "db", '-'
// for none).
Container<Node> rackedNodes(std::string_view layout) {
  const auto count = static_cast<int64_t>(layout.size() / 2);
  std::vector<Node> ns = afx::nodes(count);
  std::vector<Instance> is;
  for (int64_t n = 0; n < count; ++n) {
    const char rack = layout[static_cast<size_t>(2 * n)], tag = layout[static_cast<size_t>(2 * n + 1)];
    ns[static_cast<size_t>(n)] = withTags(ns[static_cast<size_t>(n)], {std::string("rack-") + rack});
    Instance i = afx::inst(n, DiskTemplate::DTRbd, n, -1, 2048, 20480);
    if (tag == 'w') i.setExclTags({"web"});
    if (tag == 'd') i.setExclTags({"db"});
    is.push_back(i);
  }
  return fx::place(ns, is).first;
}

}  // namespace

// Copies tagged "web" on racked nodes alike in every metric value: a primary of a rack that holds
// a "web" instance adds a pair of one tag in one place, a primary of another rack none, so such
// primaries differ in the per-key term alone and must not share their descents. The first
// primary able to take a copy is of the rack that holds one; the best pairs are of the other two.
TEST(RepeatedAllocTest, TaggedCopiesOnPrimariesAlikeButForTheirRackStepAsTheLiteralSearch) {
  const struct {
    const char* layout;
    bool reversed;
  } cases[] = {
      {"adawb-c-b-c-a-a-a-a-", false}, {"adawb-b-c-c-adadadad", false}, {"adawb-c-", false},
      // The best primaries come first: the same choices whatever they share.
      {"adawb-c-b-c-a-a-a-a-", true},
  };
  for (const auto& tc : cases) {
    const std::string name = std::string(tc.layout) + (tc.reversed ? ", reversed" : "");
    afx::Cluster c;
    c.groups = Container<Group>::fromList({{0, afx::group(0, "default")}});
    c.nodes = rackedNodes(tc.layout);
    const auto gen = genAllocNodes(defaultOptions, c.groups, c.nodes, 2, true).value();
    const AllocTargets targets =
        AllocTargets::pairs(reshape(gen.pairList().toList(), tc.reversed ? Shape::Reversed : Shape::AsGenerated));
    RepeatedPairAlloc repeated(defaultOptions, targets.pairList());
    // The descents are shared in the bounded search alone.
    repeated.preferOrdered();
    Container<Node> nodes = c.nodes;
    Container<Instance> instances;
    const int64_t steps = afx::runLikeFullSearch(
        repeated, nodes, instances, targets,
        [&](int64_t step) {
          Instance copy = afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTDrbd8, -1, -1, 2048, 20480);
          copy.name = "new-" + corvel::show(step);
          copy.setExclTags({"web"});
          return copy;
        },
        name, 100);
    ASSERT_FALSE(HasFailure());
    // A copy goes on no node that holds "web", and makes its nodes hold it.
    EXPECT_GT(steps, 2) << name;
  }
}

// A whole mirrored run of the capacity simulation matches the step-by-step full search.
TEST(RepeatedAllocTest, MirroredRunsPlaceWhatTheFullSearchPlaces) {
  const auto cases = pairCases();
  for (const auto& tc : {cases[1], cases[3]}) {
    const auto targets = genAllocNodes(defaultOptions, tc.cluster.groups, tc.cluster.nodes, 2, true).value();
    const Instance t = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, tc.mem, 40960);
    auto run = allocOneByOne(afx::noCapacity(), tc.cluster.nodes, tc.cluster.instances, std::nullopt, t, targets, {}, {})
                   .value();
    Container<Node> nodes = tc.cluster.nodes;
    Container<Instance> instances = tc.cluster.instances;
    std::vector<Instance> placed;
    while (true) {
      Instance copy = t;
      copy.name = corvel::formatPrintf("new-%d", static_cast<int64_t>(placed.size()));
      copy.setAlias(copy.name);
      copy.idx = static_cast<int64_t>(instances.size());
      const AllocSolution sol = tryAllocLiteral(afx::noCapacity(), nodes, instances, copy, targets).value();
      if (!sol.asSolution) {
        EXPECT_EQ(run.failures, collapseFailures(sol.asFailures)) << tc.name;
        break;
      }
      nodes = sol.asSolution->candNodeList;
      instances = instances.insert(copy.idx, sol.asSolution->candInstance);
      placed.insert(placed.begin(), sol.asSolution->candInstance);
    }
    EXPECT_EQ(run.placed, placed) << tc.name;
    EXPECT_EQ(run.nodes, nodes) << tc.name;
  }
}

namespace {

// The pair search the feasibility answer stands for, pair by pair with the placement primitive:
// pairs in target order, the N+1 test on each pair that takes the instance; failure modes as
// first met.
AllocFeasibility plainPairFeasibility(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, const Instance& inst,
                                      const PairTargets& targets) {
  AllocFeasibility out;
  auto failed = [&](FailMode m) {
    if (std::find(out.failures.begin(), out.failures.end(), m) == out.failures.end()) out.failures.push_back(m);
  };
  const GlobalN1Checker checker(opts, nodes, instances);
  const ClusterStatistics stats = compClusterStatistics(nodes);
  for (const auto& [pdx, secs] : targets)
    for (int64_t sdx : secs) {
      auto r = allocateOnPair(opts, stats, nodes, inst, pdx, sdx);
      if (r.isBad()) {
        failed(r.error());
        continue;
      }
      if (!opts.algCapacity || checker.accepts(r.value())) {
        out.found = true;
        return out;
      }
      failed(FailMode::FailN1);
    }
  return out;
}

std::set<FailMode> modes(const std::vector<FailMode>& v) { return {v.begin(), v.end()}; }

}  // namespace

// At every step of mirrored runs, for copies that fit and copies whose disk or memory only some
// nodes hold, with and without the N+1 test: the pair feasibility answer equals the plain search's,
// failure modes in the same order, and agrees with the full search.
TEST(RepeatedAllocTest, PairFeasibilityEqualsThePlainSearch) {
  int64_t notFound = 0, found = 0, rejected = 0, severalModes = 0;
  for (const auto& tc : pairCases()) {
    const auto gen = genAllocNodes(defaultOptions, tc.cluster.groups, tc.cluster.nodes, 2, true).value();
    const AllocTargets targets = AllocTargets::pairs(reshape(gen.pairList().toList(), tc.shape));
    Container<Node> nodes = tc.cluster.nodes;
    Container<Instance> instances = tc.cluster.instances;
    for (int64_t step = 0;; ++step) {
      Instance copy = afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTDrbd8, -1, -1, tc.mem, 40960);
      copy.name = "new-" + corvel::show(step);
      if (tc.exclusionTags) copy.setExclTags({"web"});
      Instance bigDisk = copy, bigMem = copy;
      bigDisk.dsk = 8 * copy.dsk;
      bigDisk.setDisks({Disk{bigDisk.dsk, 1}});
      bigMem.mem = 6 * copy.mem;
      const AllocSolution next = tryAlloc(afx::noCapacity(), nodes, instances, copy, targets).value();
      // Every few steps and on the full cluster; the full search, and the N+1 test most of all,
      // are slow: more rarely.
      const bool last = !next.asSolution;
      for (bool cap : {false, true}) {
        if (!last && step % (cap ? 8 : 4) != 0) continue;
        const bool checkFull = last || step % (cap ? 32 : 8) == 0;
        AlgorithmOptions opts = defaultOptions;
        opts.algCapacity = cap;
        std::optional<GlobalN1Checker> checker;
        for (const Instance* probe : {&copy, &bigDisk, &bigMem}) {
          const std::string where = std::string(tc.name) + " step " + corvel::show(step) + (cap ? " N+1" : "") +
                                    " mem " + corvel::show(probe->mem) + " disk " + corvel::show(probe->dsk);
          const AllocFeasibility got = tryAllocFeasible(opts, nodes, instances, *probe, targets, &checker);
          const AllocFeasibility plain = plainPairFeasibility(opts, nodes, instances, *probe, targets.pairList());
          ASSERT_EQ(got.found, plain.found) << where;
          ASSERT_EQ(got.failures, plain.failures) << where;
          if (checkFull) {
            const AllocSolution full = tryAllocLiteral(opts, nodes, instances, *probe, targets).value();
            ASSERT_EQ(got.found, full.asSolution.has_value()) << where;
            if (!got.found) {
              EXPECT_EQ(modes(got.failures), modes(full.asFailures)) << where;
            }
          }
          (got.found ? found : notFound) += 1;
          if (got.failures.size() > 1) ++severalModes;
          if (std::count(got.failures.begin(), got.failures.end(), FailMode::FailN1) > 0) ++rejected;
        }
      }
      if (!next.asSolution) break;
      nodes = next.asSolution->candNodeList;
      instances = instances.insert(copy.idx, next.asSolution->candInstance);
    }
  }
  // The runs cover every kind of answer.
  EXPECT_GT(found, 0);
  EXPECT_GT(notFound, 0);
  EXPECT_GT(rejected, 0);
  EXPECT_GT(severalModes, 0);
}

namespace {

// Nodes of the node fixture, of which nodes 1 and 6 report much free memory but leave little
// unallocated (their own memory is high): a copy that is down takes no memory as primary but its
// whole memory as secondary, so these take primaries only. Every third node allows five vCPUs in
// all: after one primary of four it refuses primaries, while it still takes secondaries, and it
// takes one more primary of one.
Container<Node> apartNodes() {
  std::vector<std::pair<int64_t, Node>> ns;
  for (int64_t i = 0; i < 9; ++i) {
    Node n = fx::node(i);
    if (i == 1 || i == 6) {
      n = create(n.name, 65536.0, 57344, 64512, 1048576.0, 1048576, 16.0, 0, false, 12, 12, 0, false);
      n = setAlias(setIdx(n, i), n.name);
      n.failN1 = false;
    }
    if (i % 3 == 0) {
      IPolicy pol = *n.iPolicy;
      pol.iPolicyVcpuRatio = 0.3125;
      n = setPolicy(pol, n);
    }
    ns.emplace_back(i, n);
  }
  return Container<Node>::fromList(ns);
}

Instance downCopy(int64_t idx, int64_t mem, int64_t vcpus) {
  Instance i = create("new-" + corvel::show(idx), mem, 10240, {Disk{10240, 1}}, vcpus,
                      corvel::InstanceStatus::StatusDown, {}, true, -1, -1, DiskTemplate::DTDrbd8, 1, {}, false);
  return setIdx(i, idx);
}

}  // namespace

// Mirrored runs of copies that are down, on nodes where a node fits as primary but not as
// secondary, or the reverse, and where that changes during the run: every step chooses the pair
// of the literal search, bit for bit, with and without soft errors ignored, also after the
// template changes or nodes change apart from the placements. Each run chooses primaries that
// refuse as secondary, secondaries that refuse as primary, primaries that fit only when soft
// errors are ignored, and primaries that refused before the change, so a primary skipped while
// it fits changes a step.
TEST(RepeatedAllocTest, PairsWhoseNodesFitInOneRoleStepAsTheLiteralSearch) {
  enum class Change { None, Template, Nodes };
  struct Case {
    const char* name;
    bool ignoreSoft;
    Change change;  // after changeAt steps: smaller copies, or every node's vCPU limit lifted
  };
  const int64_t changeAt = 12;
  const Case cases[] = {
      {"down copies", false, Change::None},
      {"soft errors ignored", true, Change::None},
      {"smaller copies later", false, Change::Template},
      {"vCPU limits lifted later", false, Change::Nodes},
  };
  afx::Cluster c;
  c.groups = Container<Group>::fromList({{0, afx::group(0, "default")}});
  c.nodes = apartNodes();
  for (const Case& tc : cases) {
    AlgorithmOptions opts = afx::noCapacity();
    opts.algIgnoreSoftErrors = tc.ignoreSoft;
    const auto targets = genAllocNodes(opts, c.groups, c.nodes, 2, true).value();
    RepeatedPairAlloc repeated(opts, targets.pairList());
    Container<Node> nodes = c.nodes;
    Container<Instance> instances;
    int64_t mem = 16384, vcpus = 4;
    std::set<int64_t> refusedBefore;  // the nodes that refused primaries before the change
    int64_t primaryOnly = 0, secondaryOnly = 0, forcedPrimary = 0, revived = 0, steps = 0;
    for (; steps < 200; ++steps) {
      const std::string where = std::string(tc.name) + " step " + corvel::show(steps);
      if (tc.change != Change::None && steps == changeAt) {
        const Instance old = downCopy(-1, mem, vcpus);
        nodes.forEach([&](int64_t idx, const Node& n) {
          if (addPriEx(opts.algIgnoreSoftErrors, n, old).isBad()) refusedBefore.insert(idx);
        });
        if (tc.change == Change::Template) {
          mem = 4096;
          vcpus = 1;
          repeated.invalidate();
        } else {
          for (int64_t idx = 0; idx < 9; idx += 3) {
            IPolicy pol = *nodes.at(idx).iPolicy;
            pol.iPolicyVcpuRatio = 4.0;
            nodes = nodes.insert(idx, setPolicy(pol, nodes.at(idx)));
            repeated.changed(idx);
          }
        }
      }
      const Instance copy = downCopy(static_cast<int64_t>(instances.size()), mem, vcpus);
      const auto fast = repeated.best(nodes, copy);
      const AllocSolution full = tryAllocLiteral(opts, nodes, instances, copy, targets).value();
      ASSERT_EQ(fast.has_value(), full.asSolution.has_value()) << where;
      if (!fast) break;
      AllocSolution got, want;
      got.asSolution = *fast;
      want.asSolution = full.asSolution;
      ASSERT_EQ(afx::diff(got, want), "") << where;
      const Instance& placed = fast->candInstance;
      const Node &p = nodes.at(placed.pNode), &s = nodes.at(placed.sNode);
      primaryOnly += addSecExEx(false, false, p, placed, -1).isBad() ? 1 : 0;
      secondaryOnly += addPriEx(opts.algIgnoreSoftErrors, s, placed).isBad() ? 1 : 0;
      forcedPrimary += addPriEx(false, p, placed).isBad() ? 1 : 0;
      revived += refusedBefore.count(placed.pNode) > 0 ? 1 : 0;
      for (const Node& n : fast->candNodes) repeated.changed(n.idx);
      nodes = fast->candNodeList;
      instances = instances.insert(copy.idx, placed);
    }
    EXPECT_GT(steps, changeAt + 4) << tc.name;
    EXPECT_GT(primaryOnly, 0) << tc.name;
    if (tc.ignoreSoft) {
      EXPECT_GT(forcedPrimary, 0) << tc.name;
    } else {
      EXPECT_GT(secondaryOnly, 0) << tc.name;
    }
    if (tc.change != Change::None) {
      EXPECT_GT(revived, 0) << tc.name;
    }
  }
}

// Node 1, the smallest, mirrors 20000 of memory for node 0: a copy of 30000 fits on it as the
// secondary of any other primary, but not of node 0, whichever pair the search meets first.
TEST(RepeatedAllocTest, PairFeasibilityTellsTheMirroredPrimaryApart) {
  std::vector<Node> ns{fx::node(0), fx::node(1), fx::node(2)};
  ns[1] = setAlias(setIdx(create("node1", 49152.0, 1024, 48128, 1048576.0, 1048576, 16.0, 0, false, 12, 12, 0, false), 1),
                   "node1");
  ns[1].failN1 = false;
  auto [nodes, instances] = fx::place(ns, {fx::drbd(0, 0, 1, 20000)});
  const Instance copy = afx::inst(1, DiskTemplate::DTDrbd8, -1, -1, 30000);
  struct Case {
    PairTargets targets;
    bool found;
    std::vector<FailMode> failures;
  };
  const std::vector<Case> cases{
      {{{0, {1}}, {2, {1}}}, true, {FailMode::FailMem}},
      {{{2, {1}}, {0, {1}}}, true, {}},
      {{{0, {1, 2}}}, true, {FailMode::FailMem}},
      {{{0, {1}}}, false, {FailMode::FailMem}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const auto got = tryAllocFeasible(afx::noCapacity(), nodes, instances, copy, AllocTargets::pairs(cases[k].targets));
    EXPECT_EQ(got.found, cases[k].found) << "case " << k;
    EXPECT_EQ(got.failures, cases[k].failures) << "case " << k;
  }
}

// A batch large enough to be shared among threads gives every candidate the score of scoring it
// alone, however many threads share it: on identical nodes (ties broken by rounding alone) and on
// nodes holding one to three copies, with candidates at every node or at every third one.
TEST(RepeatedAllocTest, SharedBatchesScoreAsAlone) {
  std::vector<std::pair<int64_t, Node>> ns;
  for (const Node& n : afx::nodes(300)) ns.emplace_back(n.idx, n);
  for (bool loaded : {false, true}) {
    std::vector<std::pair<int64_t, Node>> cur = ns;
    if (loaded)
      for (size_t i = 0; i < cur.size(); ++i)
        for (size_t c = 0; c < i % 4; ++c)
          cur[i].second = addPriEx(true, cur[i].second,
                                   afx::inst(static_cast<int64_t>(1000 + 4 * i + c), DiskTemplate::DTPlain, -1, -1,
                                             512 * static_cast<int64_t>(1 + c), 2048))
                              .value();
    const Container<Node> nodes = Container<Node>::fromList(cur);
    const CVScorer scorer(nodes);
    for (size_t stride : {1, 3}) {
      std::vector<Node> placed;
      placed.reserve(cur.size());
      std::vector<CVScorer::Scored> cands;
      for (size_t i = 0; i < cur.size(); i += stride) {
        placed.push_back(addPriEx(true, cur[i].second, afx::inst(5000, DiskTemplate::DTPlain, -1, -1, 1024, 4096)).value());
        cands.push_back(CVScorer::scored(cur[i].first, placed.back()));
      }
      std::vector<double> alone;
      for (const auto& c : cands) alone.push_back(scorer.exact(&c, 1));
      for (unsigned threads : {1u, 2u, 3u, 8u}) {
        CVScorer::setBatchThreads(threads);
        std::vector<double> batch(cands.size(), -1.0);
        scorer.exactBatch(cands.data(), cands.size(), batch.data());
        for (size_t i = 0; i < cands.size(); ++i)
          ASSERT_TRUE(afx::sameBits(batch[i], alone[i]))
              << "loaded " << loaded << " stride " << stride << " threads " << threads << " candidate " << i;
      }
      CVScorer::setBatchThreads(0);
    }
  }
}

// Candidates that replace alike nodes alike share their shape in a batch: the batch scores each as
// scoring it alone, where shapes hold the same values on other nodes (one unchanged there, one
// not), where two metrics' columns agree but one shape's values there differ, where a candidate
// changes the per-key counts, and where more shapes come than the batch tells apart.
TEST(RepeatedAllocTest, BatchesOfFewShapesScoreAsAlone) {
  // Nodes of three states in turn: empty, one copy, two copies.
  std::vector<std::pair<int64_t, Node>> ns;
  for (const Node& n : afx::nodes(60)) ns.emplace_back(n.idx, n);
  for (size_t i = 0; i < ns.size(); ++i)
    for (size_t c = 0; c < i % 3; ++c)
      ns[i].second = addPriEx(true, ns[i].second,
                              afx::inst(static_cast<int64_t>(1000 + 3 * i + c), DiskTemplate::DTPlain, -1, -1, 1024, 2048))
                         .value();
  const Container<Node> nodes = Container<Node>::fromList(ns);
  const CVScorer scorer(nodes);
  std::vector<std::array<double, cvMetricCount>> rows(ns.size());
  for (size_t i = 0; i < ns.size(); ++i) nodeMetricValues(ns[i].second, rows[i]);
  // Two online metrics of one kind whose columns agree on every node.
  size_t p = cvMetricCount, q = cvMetricCount;
  for (size_t a = 0; a < cvMetricCount && p == cvMetricCount; ++a)
    for (size_t b = a + 1; b < cvMetricCount && p == cvMetricCount; ++b) {
      const auto &ea = detailedCVInfoExt[a], &eb = detailedCVInfoExt[b];
      if (ea.kind != eb.kind || ea.kind == StatisticKind::Map || !ea.online || !eb.online) continue;
      bool same = true;
      for (const auto& r : rows) same = same && afx::sameBits(r[a], r[b]);
      if (same) p = a, q = b;
    }
  ASSERT_LT(q, cvMetricCount) << "no two metrics agree on these nodes";
  const std::map<std::pair<std::string, std::string>, int64_t> counts{{{"rack", "a"}, 2}};
  auto at = [&](size_t i, const std::array<double, cvMetricCount>& vals) {
    return CVScorer::Scored{ns[i].first, vals, &*ns[i].second.instanceMap};
  };
  std::deque<Node> keep;  // the placed nodes, which the candidates' counts point into
  auto placed = [&](size_t i) {
    keep.push_back(addPriEx(true, ns[i].second, afx::inst(5000, DiskTemplate::DTPlain, -1, -1, 1024, 2048)).value());
    return CVScorer::scored(ns[i].first, keep.back());
  };
  struct Case {
    const char* what;
    std::vector<CVScorer::Scored> cands;
  };
  std::vector<Case> cases;
  {
    Case c{"one shape", {}};
    for (size_t i = 0; i < ns.size(); i += 3) c.cands.push_back(placed(i));
    cases.push_back(c);
  }
  {
    // A one-copy node's own values first (nothing changes), then the same values on empty nodes.
    Case c{"same values on other rows", {at(1, rows[1])}};
    for (size_t i = 3; i < ns.size(); i += 3) c.cands.push_back(at(i, rows[1]));
    cases.push_back(c);
  }
  {
    Case c{"agreeing columns, one shape apart", {}};
    for (size_t i = 0; i < ns.size(); i += 3) {
      c.cands.push_back(placed(i));
      if (i % 2 == 0) c.cands.back().vals[q] = c.cands.back().vals[q] * 1.5 + 1.0;
    }
    cases.push_back(c);
  }
  {
    Case c{"counts changed", {}};
    for (size_t i = 0; i < ns.size(); i += 3) {
      c.cands.push_back(placed(i));
      if (i % 9 == 3) c.cands.back().instanceMap = &counts;
    }
    cases.push_back(c);
  }
  for (size_t shapes : {8, 9, 20}) {
    Case c{shapes == 8 ? "eight shapes" : shapes == 9 ? "nine shapes" : "twenty shapes", {}};
    for (size_t i = 0; i < ns.size(); ++i) {
      c.cands.push_back(placed(i - i % 3));
      c.cands.back().vals[p] += static_cast<double>(i % shapes) * 0.25;
    }
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    std::vector<double> batch(c.cands.size(), -1.0);
    scorer.exactBatch(c.cands.data(), c.cands.size(), batch.data());
    for (size_t i = 0; i < c.cands.size(); ++i)
      EXPECT_TRUE(afx::sameBits(batch[i], scorer.exact(&c.cands[i], 1))) << c.what << ", candidate " << i;
  }
}

// A scorer rebased from the container of its base, passing over the cells both share, scores as
// one built on the new base: a few nodes replaced anywhere in the tree, more of them, a node
// taken offline, and a node added, which changes the tree's layout.
TEST(RepeatedAllocTest, ScorerRebasedFromItsContainerEqualsAFreshOne) {
  std::vector<std::pair<int64_t, Node>> ns;
  for (const Node& n : afx::nodes(40)) ns.emplace_back(n.idx, n);
  const Container<Node> base = Container<Node>::fromList(ns);
  auto loaded = [&](const Container<Node>& c, int64_t idx, int64_t mem) {
    return c.insert(idx, addPriEx(true, c.at(idx), afx::inst(900 + idx, DiskTemplate::DTPlain, -1, -1, mem)).value());
  };
  struct Case {
    const char* name;
    std::vector<int64_t> replaced;
    bool offline, added;
  };
  const Case cases[] = {
      {"one", {17}, false, false},
      {"first, last and between", {0, 39, 21}, false, false},
      {"more than an eighth", {1, 5, 9, 13, 30, 33}, false, false},
      {"offline", {8}, true, false},
      {"added", {3}, false, true},
  };
  for (const Case& c : cases) {
    Container<Node> now = base;
    for (size_t k = 0; k < c.replaced.size(); ++k) now = loaded(now, c.replaced[k], 1024 * static_cast<int64_t>(k + 1));
    if (c.offline) now = now.insert(8, [&] {
      Node n = now.at(8);
      n.offline = true;
      return n;
    }());
    if (c.added) now = now.insert(40, fx::node(40));
    CVScorer rebased(base);
    rebased.rebase(now, base);
    const CVScorer fresh(now);
    ASSERT_TRUE(afx::sameBits(rebased.baseScore(), fresh.baseScore())) << c.name;
    const auto a = rebased.baseStats(), b = fresh.baseStats();
    for (size_t m = 0; m < cvMetricCount; ++m)
      ASSERT_TRUE(afx::sameBits(a.sum[m], b.sum[m]) && afx::sameBits(a.var[m], b.var[m])) << c.name << " metric " << m;
    std::vector<Node> placed;
    placed.reserve(41);
    now.forEach([&](int64_t, const Node& n) {
      placed.push_back(addPriEx(true, n, afx::inst(5000, DiskTemplate::DTPlain, -1, -1, 2048)).value());
    });
    for (const Node& p : placed) {
      const CVScorer::Change ch{p.idx, &p};
      ASSERT_TRUE(afx::sameBits(rebased.exact(&ch, 1), fresh.exact(&ch, 1))) << c.name << " candidate " << p.idx;
    }
  }
}

// Hundreds of identical empty nodes, as a simulated cluster starts: every target ties in its
// estimate, so each step scores all of them in one batch, whose folds jump over the long stretches
// of equal values; the chosen node and its score stay the full search's.
TEST(RepeatedAllocTest, UniformClusterStepsEqualTheFullSearch) {
  afx::Cluster c;
  c.groups = Container<Group>::fromList({{0, afx::group(0, "default")}});
  std::vector<std::pair<int64_t, Node>> ns;
  for (const Node& n : afx::nodes(600)) ns.emplace_back(n.idx, n);
  c.nodes = Container<Node>::fromList(ns);
  const auto targets = genAllocNodes(defaultOptions, c.groups, c.nodes, 1, true).value();
  RepeatedSingleAlloc repeated(defaultOptions, targets.singles());
  Container<Node> nodes = c.nodes;
  Container<Instance> instances = c.instances;
  for (int64_t step = 0; step < 2; ++step) {
    Instance copy = afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTPlain, -1, -1, 1024, 10240);
    copy.name = "new-" + corvel::show(step);
    const auto fast = afx::stepLikeFullSearch(repeated, nodes, instances, copy, targets, "step " + corvel::show(step));
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(fast);
    for (const Node& n : fast->candNodes) repeated.changed(n.idx);
    nodes = fast->candNodeList;
    instances = instances.insert(copy.idx, fast->candInstance);
  }
}

namespace {

// Pins the calling thread to one of its cores while alive, so that the trials are placed in turn.
class OneCore {
 public:
  OneCore() {
    CPU_ZERO(&saved_);
    ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    if (!ok_) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &saved_)) {
        CPU_SET(c, &one);
        break;
      }
    ok_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneCore() {
    if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  bool ok() const { return ok_; }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};

// More nodes than are placed in turn, of a few shapes in random order: most trials share their
// kind with trials far away in the target list, a few nodes with location tags have kinds of
// their own once the copies exclude each other, and two nodes are offline.
afx::Cluster manyShapedNodes(uint64_t seed, int64_t count) {
  std::mt19937_64 rng(seed);
  afx::Cluster c;
  c.groups = Container<Group>::fromList({{0, afx::group(0, "default")}});
  std::vector<std::pair<int64_t, Node>> ns;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t shape = static_cast<int64_t>(rng() % 6);
    const double tMem = shape < 3 ? 65536.0 : 131072.0;
    const int64_t fMem = static_cast<int64_t>(tMem) - 1024 - 4096 * (shape % 3);
    const std::string name = "node" + corvel::show(i);
    Node n = create(name, tMem, 1024, fMem, 1048576.0, 1048576 - 20480 * (shape % 2), 16.0, 0, i % 2500 == 7,
                    12, 12, 0, false);
    n = setAlias(setIdx(n, i), name);
    n.failN1 = false;
    if (rng() % 97 == 0) n = setLocationTags(n, {"rack-a"});
    ns.emplace_back(i, n);
  }
  c.nodes = Container<Node>::fromList(ns);
  return c;
}

}  // namespace

// A first call over many targets places its trials in parallel: every step then chooses, bit for
// bit, what the same placer run in turn on one core chooses, with and without exclusion tags, also
// after every trial was dropped.
TEST(RepeatedAllocTest, TrialsPlacedInParallelChooseAsInTurn) {
  const afx::Cluster c = manyShapedNodes(11, 5000);
  const auto targets = genAllocNodes(defaultOptions, c.groups, c.nodes, 1, true).value();
  ASSERT_GE(targets.singles().size(), 4096u);
  for (bool tags : {false, true}) {
    RepeatedSingleAlloc parallel(defaultOptions, targets.singles());
    RepeatedSingleAlloc inTurn(defaultOptions, targets.singles());
    Container<Node> nodes = c.nodes;
    for (int64_t step = 0; step < 12; ++step) {
      const std::string where = std::string(tags ? "tags" : "plain") + " step " + corvel::show(step);
      Instance copy = afx::inst(step, DiskTemplate::DTPlain, -1, -1, 4096 + 1024 * (step % 3), 20480);
      if (tags) copy.setExclTags({"web"});
      if (step == 6) {
        parallel.invalidate();
        inTurn.invalidate();
      }
      const auto got = parallel.best(nodes, copy);
      std::optional<AllocCandidate> want;
      {
        OneCore pin;
        ASSERT_TRUE(pin.ok());
        want = inTurn.best(nodes, copy);
      }
      ASSERT_EQ(got.has_value(), want.has_value()) << where;
      ASSERT_TRUE(got) << where;
      AllocSolution g, w;
      g.asSolution = *got;
      w.asSolution = *want;
      EXPECT_EQ(afx::diff(g, w), "") << where;
      for (const Node& n : got->candNodes) {
        parallel.changed(n.idx);
        inTurn.changed(n.idx);
      }
      nodes = got->candNodeList;
    }
  }
}

// Stored policies shared by runs of nodes, one refusing the larger copies and one refusing any
// copy on exclusive-storage nodes, with copies of two sizes taking turns (the trials made afresh
// at each change, as between tiers): every step equals the full search, so no policy verdict
// outlives its call, its template, its stored policy or its storage kind.
TEST(RepeatedAllocTest, PolicyVerdictsFollowPolicyStorageAndTemplate) {
  constexpr int64_t small = 1024, large = 3072;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    afx::Cluster c = afx::random(seed, 12, 1, 2);
    IPolicy open = *c.nodes.at(0).iPolicy;
    open.iPolicyMinMaxISpecs.at(0).minMaxISpecsMaxSpec.iSpecSpindleUse = 1;
    IPolicy capped = open;
    capped.iPolicyMinMaxISpecs.at(0).minMaxISpecsMaxSpec.iSpecMemorySize = 2048;
    const Frozen<IPolicy> openStored(open), cappedStored(capped);
    // The first and the last target share the capped policy, so a verdict carried from one call
    // into the next would meet the same stored policy.
    auto cappedAt = [](int64_t idx) { return idx % 3 == 0 || idx == 11; };
    c.nodes = c.nodes.map([&](const Node& n) {
      Node r = setPolicy(cappedAt(n.idx) ? cappedStored : openStored, n);
      r.exclStorage = !cappedAt(n.idx) && n.idx % 3 == 2 && seed % 2 == 1;
      return r;
    });
    const auto targets = genAllocNodes(defaultOptions, c.groups, c.nodes, 1, true).value();
    RepeatedSingleAlloc repeated(defaultOptions, targets.singles());
    Container<Node> nodes = c.nodes;
    Container<Instance> instances = c.instances;
    int64_t steps = 0, largeOnCapped = 0, smallOnCapped = 0;
    for (; steps < 200; ++steps) {
      const int64_t mem = steps % 2 == 0 ? large : small;
      Instance copy = afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTRbd, -1, -1, mem, 2048);
      copy.setDisks({Disk{2048, 2}});  // two spindles: above the open policy's limit where counted
      copy.name = "new-" + corvel::show(steps);
      repeated.invalidate();
      const std::string where = "seed " + corvel::show(seed) + " step " + corvel::show(steps);
      const auto fast = afx::stepLikeFullSearch(repeated, nodes, instances, copy, targets, where);
      ASSERT_FALSE(HasFailure());
      if (!fast) break;
      const int64_t p = fast->candInstance.pNode;
      if (cappedAt(p)) ++(mem == large ? largeOnCapped : smallOnCapped);
      for (const Node& n : fast->candNodes) repeated.changed(n.idx);
      nodes = fast->candNodeList;
      instances = instances.insert(copy.idx, fast->candInstance);
    }
    // Capped nodes took small copies only, and the run went on for a while.
    EXPECT_EQ(largeOnCapped, 0) << seed;
    EXPECT_GT(smallOnCapped, 0) << seed;
    EXPECT_GT(steps, 10) << seed;
  }
}

namespace {

// The node without the primaries of the records `original` holds, as moves away leave it.
Node withoutOriginals(const Node& n, const Container<Instance>& original) {
  Node r = n;
  for (int64_t i : n.pList.toVector())
    if (const Instance* inst = original.lookup(i)) r = removePri(r, setIdx(*inst, i));
  return r;
}

}  // namespace

// A step where the pair placer cannot bound one entry of its tree, and the next, where it can
// again. Node 0 reads no CPU load on a pool next to nothing for one step: as a secondary its
// values stay 0, but a primary placed on it loads its CPU past anything a bound holds, so that
// step's bounded search gives way. In that same step two nodes lose their original primaries: their
// entries, taken anew before node 0's fails, now bound far better pairs than the tree above them
// held. The one not chosen that step is the best primary of the next, when node 0 reads its own
// load again and the bounded search decides: every step equals the literal search, bit for bit.
TEST(RepeatedAllocTest, AStepWithAnEntryThatCannotBeBoundedLeavesNoStaleBounds) {
  struct Case {
    uint64_t seed;
    std::array<int64_t, 2> emptied;
    int64_t at;
  };
  const Case cases[] = {{2, {4, 9}, 2}, {4, {2, 7}, 5}, {6, {9, 3}, 2}, {6, {4, 9}, 2}};
  for (const Case& cs : cases) {
    const std::string where = "seed " + corvel::show(cs.seed) + ", at step " + corvel::show(cs.at);
    const afx::Cluster c = afx::random(cs.seed, 12, 1, 3);
    const auto gen = genAllocNodes(defaultOptions, c.groups, c.nodes, 2, true).value();
    const AllocTargets targets = AllocTargets::pairs(gen.pairList());
    RepeatedPairAlloc placer(defaultOptions, targets.pairList());
    placer.preferOrdered();
    Container<Node> nodes = c.nodes;
    Container<Instance> instances = c.instances;
    double loadWas = 0.0, poolWas = 0.0;  // node 0's CPU load and pool before the step
    for (int64_t step = 0; step < 20; ++step) {
      if (step == cs.at) {
        Node idle = nodes.at(0);
        loadWas = std::exchange(idle.utilLoad.cpuWeight, 0.0);
        poolWas = std::exchange(idle.utilPool.cpuWeight, 1e-42);
        nodes = nodes.insert(0, idle);
        placer.changed(0);
        for (int64_t k : cs.emptied) {
          nodes = nodes.insert(k, withoutOriginals(nodes.at(k), c.instances));
          placer.changed(k);
        }
      }
      if (step == cs.at + 1) {
        Node back = nodes.at(0);
        back.utilLoad.cpuWeight += loadWas;
        back.utilPool.cpuWeight = poolWas;
        nodes = nodes.insert(0, back);
        placer.changed(0);
      }
      Instance copy = afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTDrbd8, -1, -1, 1024, 4096);
      copy.name = "new-" + corvel::show(step);
      const auto fast =
          afx::stepLikeFullSearch(placer, nodes, instances, copy, targets, where + ", step " + corvel::show(step));
      ASSERT_FALSE(HasFailure());
      ASSERT_TRUE(fast) << where;
      // The step that cannot bound node 0's entry leaves the choice to the other search; the next decides.
      if (step == cs.at || step == cs.at + 1) {
        EXPECT_EQ(placer.ordered(), step != cs.at) << where << ", step " << step;
      }
      for (const Node& n : fast->candNodes) placer.changed(n.idx);
      nodes = fast->candNodeList;
      instances = instances.insert(copy.idx, fast->candInstance);
    }
  }
}

// Nodes freed of their original primaries between steps, which makes them the pairs to take: the
// placer reads them anew whether a node is told once or twice, before or after another, or after
// everything it kept was dropped (when it was told of nodes it held as stale already), and at a
// later change again. Every step equals the literal search, bit for bit.
TEST(RepeatedAllocTest, NodesChangedBetweenStepsAreReadAnewHoweverTheyAreTold) {
  struct Case {
    const char* name;
    uint64_t seed;
    std::vector<int64_t> told;  // freed and told in this order, at each change
    bool dropFirst;             // everything kept is dropped before the change
  };
  const Case cases[] = {
      {"one node", 2, {5}, false},
      {"a node twice, a lower one between", 4, {9, 3, 9}, false},
      {"after a drop", 6, {4, 9}, true},
      {"after a drop, a node twice", 3, {7, 2, 7}, true},
  };
  const int64_t changeAt[] = {3, 9};
  for (const Case& cs : cases) {
    const afx::Cluster c = afx::random(cs.seed, 12, 1, 3);
    const auto gen = genAllocNodes(defaultOptions, c.groups, c.nodes, 2, true).value();
    const AllocTargets targets = AllocTargets::pairs(gen.pairList());
    RepeatedPairAlloc placer(defaultOptions, targets.pairList());
    Container<Node> nodes = c.nodes;
    Container<Instance> instances = c.instances;
    int64_t onFreed = 0;  // copies placed on a freed node after its change
    std::set<int64_t> freed;
    for (int64_t step = 0; step < 18; ++step) {
      const std::string where = std::string(cs.name) + ", step " + corvel::show(step);
      if (std::find(std::begin(changeAt), std::end(changeAt), step) != std::end(changeAt)) {
        if (cs.dropFirst) placer.invalidate();
        for (int64_t k : cs.told) {
          nodes = nodes.insert(k, withoutOriginals(nodes.at(k), c.instances));
          placer.changed(k);
          freed.insert(k);
        }
      }
      Instance copy = afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTDrbd8, -1, -1, 1024, 4096);
      copy.name = "new-" + corvel::show(step);
      const auto fast = afx::stepLikeFullSearch(placer, nodes, instances, copy, targets, where);
      ASSERT_FALSE(HasFailure());
      ASSERT_TRUE(fast) << where;
      onFreed += freed.count(fast->candInstance.pNode) + freed.count(fast->candInstance.sNode);
      for (const Node& n : fast->candNodes) placer.changed(n.idx);
      nodes = fast->candNodeList;
      instances = instances.insert(copy.idx, fast->candInstance);
    }
    EXPECT_GT(onFreed, 0) << cs.name;
  }
}

namespace {

// The instance's primary moved to `to`: its old primary gives it up, `to` takes it, and its
// secondary mirrors its memory for `to` instead, the same disk held. False where `to` refuses.
bool movePrimary(Container<Node>& nodes, Container<Instance>& instances, const Instance& i, int64_t to) {
  Instance moved = i;
  moved.pNode = to;
  const OpResult<Node> primary = addPriEx(true, nodes.at(to), moved);
  const OpResult<Node> secondary = addSecExEx(false, true, removeSec(nodes.at(i.sNode), i), moved, to);
  if (primary.isBad() || secondary.isBad()) return false;
  nodes = nodes.insert(i.pNode, removePri(nodes.at(i.pNode), i))
              .insert(to, primary.value())
              .insert(i.sNode, secondary.value());
  instances = instances.insert(i.idx, moved);
  return true;
}

// A placer over a cluster's mirrored pairs and the cluster it steps on.
struct PairRun {
  explicit PairRun(const afx::Cluster& c)
      : targets(AllocTargets::pairs(genAllocNodes(defaultOptions, c.groups, c.nodes, 2, true).value().pairList())),
        placer(defaultOptions, targets.pairList()),
        nodes(c.nodes),
        instances(c.instances) {}
  AllocTargets targets;
  RepeatedPairAlloc placer;
  Container<Node> nodes;
  Container<Instance> instances;
};

// Places a mirrored copy of `mem` and `disk` as the literal search does (the test fails where the
// two differ) and moves the cluster and the placer on; false when no pair takes it or on a failure.
bool placeCopy(PairRun& run, int64_t step, int64_t mem, int64_t disk, const std::string& where) {
  auto& [targets, placer, nodes, instances] = run;
  Instance copy = afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTDrbd8, -1, -1, mem, disk);
  copy.name = "new-" + corvel::show(step);
  const auto fast = afx::stepLikeFullSearch(placer, nodes, instances, copy, targets, where);
  if (!fast || ::testing::Test::HasFailure()) return false;
  for (const Node& n : fast->candNodes) placer.changed(n.idx);
  nodes = fast->candNodeList;
  instances = instances.insert(copy.idx, fast->candInstance);
  return true;
}

}  // namespace

// Between copies, mirrored instances change primary and nodes that did not change are told they
// did: a secondary then mirrors memory for another primary, its other pairs as they were, and a
// node told changed in vain has every pair as it was. Each step still chooses the literal search's
// pair, bit for bit.
TEST(RepeatedAllocTest, PrimariesMovedAndNodesToldChangedInVainStepAsTheLiteralSearch) {
  for (uint64_t seed = 11; seed <= 16; ++seed) {
    const afx::Cluster c = seed % 2 ? afx::random(seed, 14, 1, 4) : mixedCluster(seed, 14);
    PairRun run(c);
    auto& [targets, placer, nodes, instances] = run;
    std::mt19937_64 rng(seed);
    const auto count = static_cast<int64_t>(nodes.size());
    int64_t moves = 0;
    for (int64_t step = 0; step < 40; ++step) {
      const std::string where = "seed " + corvel::show(static_cast<int64_t>(seed)) + ", step " + corvel::show(step);
      for (int64_t k = 0; k < 2; ++k) placer.changed(static_cast<int64_t>(rng() % static_cast<uint64_t>(count)));
      std::vector<Instance> mirrored;
      instances.forEach([&](int64_t, const Instance& i) {
        if (i.sNode >= 0) mirrored.push_back(i);
      });
      if (step % 3 == 1 && !mirrored.empty()) {
        const Instance& i = mirrored[rng() % mirrored.size()];
        const auto to = static_cast<int64_t>(rng() % static_cast<uint64_t>(count));
        if (to != i.pNode && to != i.sNode && movePrimary(nodes, instances, i, to)) {
          for (const int64_t k : std::array<int64_t, 3>{i.pNode, to, i.sNode}) placer.changed(k);
          ++moves;
        }
      }
      if (!placeCopy(run, step, 1024, 4096, where)) break;
    }
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(moves, 3) << seed;
  }
}

// Between copies, nodes that mirror memory for primaries move to another rack (or to none) and
// are told changed: each keeps mirroring for the same primaries, now with another tag set, and
// some of its kinds fail as it fills. Each step still chooses the literal search's pair.
TEST(RepeatedAllocTest, SecondariesMovedToAnotherRackStepAsTheLiteralSearch) {
  const std::set<std::string> racks[] = {{}, {"rack-a"}, {"rack-b", "room-2"}};
  for (uint64_t seed = 21; seed <= 24; ++seed) {
    const afx::Cluster c = mixedCluster(seed, 12);
    PairRun run(c);
    auto& [targets, placer, nodes, instances] = run;
    std::mt19937_64 rng(seed);
    int64_t moved = 0;
    for (int64_t step = 0; step < 40; ++step) {
      const std::string where = "seed " + corvel::show(static_cast<int64_t>(seed)) + ", step " + corvel::show(step);
      if (step % 2 == 1) {
        std::vector<int64_t> mirroring;
        nodes.forEach([&](int64_t idx, const Node& n) {
          if (!n.peers.empty()) mirroring.push_back(idx);
        });
        if (!mirroring.empty()) {
          const int64_t k = mirroring[rng() % mirroring.size()];
          nodes = nodes.insert(k, withTags(nodes.at(k), racks[rng() % std::size(racks)]));
          placer.changed(k);
          ++moved;
        }
      }
      if (!placeCopy(run, step, 4096, 40960, where)) break;
    }
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(moved, 5) << seed;
  }
}

namespace {

struct TwinCase {
  int64_t count, kinds;  // nodes, and the loads they come in
  bool reversed;         // targets in reverse order, so that ties fall the other way
};

// Nodes alike but for their load, a few loads each shared by twins strewn over the targets (every
// `kinds`-th node), so that subtrees of the targets hold pairs that tie with pairs of others, and
// loads a little apart make kinds that score close without tying.
Container<Node> twinNodes(const TwinCase& tc) {
  std::vector<Node> ns = afx::nodes(tc.count);
  std::vector<Instance> is;
  for (int64_t n = 0; n < tc.count; ++n) {
    const int64_t load = n % tc.kinds;
    is.push_back(afx::inst(n, DiskTemplate::DTRbd, n, -1, 1024 + 64 * load, 10240 + 1024 * load));
  }
  return fx::place(ns, is).first;
}

}  // namespace

// Long mirrored runs on twins: a task put back with the bound a floor carried from an earlier
// step proves may hold the step's best or a pair that ties with it, so a bound raised past its
// least pair would lose the choice to another subtree.
TEST(RepeatedAllocTest, MirroredRunsOnTwinsStepAsTheLiteralSearch) {
  const TwinCase cases[] = {
      {24, 3, false}, {24, 3, true}, {32, 4, false}, {32, 4, true},
      {40, 5, false}, {40, 5, true}, {48, 2, false}, {48, 2, true},
  };
  for (const TwinCase& tc : cases) {
    const std::string name = "twins " + corvel::show(tc.count) + "/" + corvel::show(tc.kinds) + (tc.reversed ? " reversed" : "");
    const int64_t steps = mirroredRunSteps(twinNodes(tc), tc.reversed, name, {1024, 10240, false}, 150);
    ASSERT_FALSE(HasFailure());
    // Long enough that floors carried over many steps raise tasks before any pair is found.
    EXPECT_GT(steps, 60) << name;
  }
}

namespace {

struct SizedCase {
  int64_t count, sizes;  // nodes, and the memory sizes their mirrored instances come in
  bool reversed;
};

// Runs of up to `steps` copies of 1,024 on each case's nodes, every step the literal search's,
// each run longer than `least` copies.
template <class NodesOf>
void sizedRunsAsTheLiteralSearch(const std::string& label, std::initializer_list<SizedCase> cases, NodesOf&& nodesOf,
                                 int64_t steps, int64_t least) {
  for (const SizedCase& c : cases) {
    const std::string name = label + " " + corvel::show(c.count) + "/" + corvel::show(c.sizes) + (c.reversed ? " reversed" : "");
    const int64_t done = mirroredRunSteps(nodesOf(c), c.reversed, name, {1024, 10240, false}, steps);
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_GT(done, least) << name;
  }
}

// Nodes that each mirror one instance of another node's, of `sizes` memory sizes around the
// copies' 1,024: a copy grows the reserved memory of the nodes that mirror less and leaves it on
// the others, and each copy moves its secondary from the first to the second, so that a tag set's
// kinds lie in both parts of its tree and change parts between plantings.
Container<Node> reservingNodes(const SizedCase& rc) {
  std::vector<Node> ns = afx::nodes(rc.count);
  std::vector<Instance> is;
  for (int64_t n = 0; n < rc.count; ++n) {
    const int64_t size = n % rc.sizes;
    is.push_back(afx::inst(n, DiskTemplate::DTDrbd8, n, (n + 1 + size) % rc.count, 512 + 256 * size, 10240 + 512 * size));
  }
  return fx::place(ns, is).first;
}

}  // namespace

// Long mirrored runs where some secondaries reserve more memory with the copy and some do not,
// and copies move them from the one to the other: every step is the literal search's.
TEST(RepeatedAllocTest, MirroredRunsOnNodesThatReserveForSomeStepAsTheLiteralSearch) {
  sizedRunsAsTheLiteralSearch("reserving", {{24, 3, false}, {24, 3, true}, {40, 4, false}, {40, 4, true}, {56, 5, false}},
                              reservingNodes, 150, 60);
}

namespace {

// Nodes that each mirror a large instance of the node before them and a small one (of `sizes`
// sizes) of the node before that: a copy of 1,024 grows the reserved memory of none of them with
// the second primary, so each secondary makes the same change with it as with a primary it
// mirrors nothing for, and with the first primary it reserves more. Identical nodes tie, so the
// later position decides between such pairs and the pairs of primaries they mirror nothing for.
Container<Node> mirroringNodes(const SizedCase& mc) {
  std::vector<Node> ns = afx::nodes(mc.count);
  std::vector<Instance> is;
  for (int64_t n = 0; n < mc.count; ++n) {
    is.push_back(afx::inst(2 * n, DiskTemplate::DTDrbd8, n, (n + 1) % mc.count, 3072, 10240));
    is.push_back(afx::inst(2 * n + 1, DiskTemplate::DTDrbd8, n, (n + 2) % mc.count, 512 + 256 * (n % mc.sizes), 10240));
  }
  return fx::place(ns, is).first;
}

}  // namespace

// Long mirrored runs where a secondary makes with some primaries it mirrors memory for the change
// it makes with one it mirrors nothing for, and with others another: every step is the literal
// search's, ties of such pairs included.
TEST(RepeatedAllocTest, MirroredRunsOnNodesThatMirrorLittleForSomeStepAsTheLiteralSearch) {
  sizedRunsAsTheLiteralSearch("mirroring", {{16, 2, false}, {16, 2, true}, {24, 3, false}, {24, 3, true}, {40, 4, false}},
                              mirroringNodes, 120, 40);
}

namespace {

struct ClassCase {
  int64_t count, block;  // nodes, and how many neighbours in a row carry alike loads
  int64_t sizes;         // the loads' sizes, block by block
  bool reversed;
};

// Nodes in blocks of `block` neighbours whose mirrored instances take one size a block, each
// mirrored on a node further on by its size: neighbours make alike changes as primaries, so many
// primaries in a row share a class that the search cuts, while the secondaries reserve memory
// apart and copies move them from one part of a tag set's tree to the other.
Container<Node> classedNodes(const ClassCase& cc) {
  std::vector<Node> ns = afx::nodes(cc.count);
  std::vector<Instance> is;
  for (int64_t n = 0; n < cc.count; ++n) {
    const int64_t size = (n / cc.block) % cc.sizes;
    is.push_back(afx::inst(n, DiskTemplate::DTDrbd8, n, (n + 1 + size) % cc.count, 512 + 256 * size, 10240 + 512 * size));
  }
  return fx::place(ns, is).first;
}

}  // namespace

// Long mirrored runs where many primaries in a row share a class that the search cuts, and the
// pairs of a class tie: a cut leaf keeps the floor of its class's pairs for later steps, and every
// step is the literal search's.
TEST(RepeatedAllocTest, MirroredRunsOnBlocksOfAlikePrimariesStepAsTheLiteralSearch) {
  const ClassCase cases[] = {
      {24, 2, 3, false}, {24, 2, 3, true}, {24, 3, 2, false}, {24, 3, 2, true},
      {32, 2, 4, false}, {32, 4, 3, true}, {30, 5, 3, false}, {36, 3, 4, true},
  };
  for (const ClassCase& cc : cases) {
    const std::string name = "blocks " + corvel::show(cc.count) + "/" + corvel::show(cc.block) + "/" +
                             corvel::show(cc.sizes) + (cc.reversed ? " reversed" : "");
    const int64_t steps = mirroredRunSteps(classedNodes(cc), cc.reversed, name, {1024, 10240, false}, 120);
    ASSERT_FALSE(HasFailure()) << name;
    EXPECT_GT(steps, 60) << name;
  }
}

// Long mirrored runs on loaded clusters of tens of nodes, every node different: the entry trees
// grow deep enough that tasks split over several levels and floors carried from step to step
// decide whole subtrees, and every step still chooses the literal search's pair, bit for bit.
TEST(RepeatedAllocTest, LongMirroredRunsOnDeepEntryTreesStepAsTheLiteralSearch) {
  struct DeepCase {
    uint64_t seed;
    int64_t nodes, groups, perNode, mem;
    bool mixed;  // three node sizes and location tags, else random nodes
  };
  const DeepCase cases[] = {
      {11, 48, 1, 3, 1024, false},
      {12, 64, 1, 2, 1536, false},
      {13, 40, 2, 3, 1024, true},
      {14, 56, 1, 2, 2048, true},
  };
  for (const DeepCase& dc : cases) {
    const std::string name = "deep " + corvel::show(dc.seed);
    const afx::Cluster cl =
        dc.mixed ? mixedCluster(dc.seed, dc.nodes) : afx::random(dc.seed, dc.nodes, dc.groups, dc.perNode);
    const auto gen = genAllocNodes(defaultOptions, cl.groups, cl.nodes, 2, true).value();
    const AllocTargets targets = AllocTargets::pairs(gen.pairList().toList());
    RepeatedPairAlloc repeated(defaultOptions, targets.pairList());
    Container<Node> nodes = cl.nodes;
    Container<Instance> instances = cl.instances;
    const int64_t steps = afx::runLikeFullSearch(
        repeated, nodes, instances, targets,
        [&](int64_t step) {
          Instance copy =
              afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTDrbd8, -1, -1, dc.mem, 10240);
          copy.name = "new-" + corvel::show(step);
          return copy;
        },
        name, 400);
    ASSERT_FALSE(HasFailure()) << name;
    EXPECT_GT(steps, 100) << name;
  }
}
