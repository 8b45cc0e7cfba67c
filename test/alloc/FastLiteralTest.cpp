// tryAlloc against its literal form (every candidate placed and scored on its own, every candidate
// the N+1 test meets checked by simulation) on small clusters built to stress the shortcuts: ties
// everywhere, NaN scores, offline and drained nodes, groups of every policy, tags, restricted
// targets, exclusive storage and candidates that break N+1 redundancy.
#include <cmath>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

using namespace corvel::mirdex;
using corvel::AllocPolicy;
using corvel::DiskTemplate;

namespace {

struct Scenario {
  const char* name;
  std::vector<Node> nodes;
  std::vector<Group> groups;
  // Per node: whether it gets instances, and whether it is drained (offline with its instances).
  std::vector<bool> hosts, drained;
  int64_t perNode = 0;
  std::vector<std::string> exclTags;  // tags some instances (and the new one) carry
  std::optional<std::vector<std::string>> restrict;
};

Node sizedNode(int64_t idx, double tMem, int64_t fMem, int64_t group = 0, bool exclStorage = false) {
  Node n = create("node" + corvel::show(idx), tMem, 1024, fMem, 1048576.0, 1048576, 16.0, 0, false, 12,
                  12, group, exclStorage);
  n = setIdx(n, idx);
  n.failN1 = false;
  return setAlias(n, n.name);
}

// Random instances on the hosting nodes, secondaries within the group, some with the tags.
afx::Cluster populate(const Scenario& sc, uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto pick = [&](int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1)); };
  std::vector<Instance> is;
  const auto n = static_cast<int64_t>(sc.nodes.size());
  for (int64_t p = 0; p < n; ++p) {
    if (!sc.hosts[static_cast<size_t>(p)]) continue;
    std::vector<int64_t> peers;
    for (int64_t s = 0; s < n; ++s)
      if (s != p && sc.hosts[static_cast<size_t>(s)] && sc.nodes[static_cast<size_t>(s)].group == sc.nodes[static_cast<size_t>(p)].group)
        peers.push_back(s);
    for (int64_t k = 0; k < sc.perNode; ++k) {
      const int64_t kind = pick(0, 9);
      DiskTemplate dt = kind < 6 && !peers.empty() ? DiskTemplate::DTDrbd8 : kind < 8 ? DiskTemplate::DTRbd : DiskTemplate::DTPlain;
      const int64_t s = dt == DiskTemplate::DTDrbd8 ? peers[static_cast<size_t>(pick(0, static_cast<int64_t>(peers.size()) - 1))] : -1;
      Instance i = afx::inst(static_cast<int64_t>(is.size()), dt, p, s, 1024 * pick(1, 9));
      if (!sc.exclTags.empty() && pick(0, 2) == 0) i.setExclTags({sc.exclTags[static_cast<size_t>(pick(0, static_cast<int64_t>(sc.exclTags.size()) - 1))]});
      is.push_back(i);
    }
  }
  auto [nl, il] = fx::place(sc.nodes, is);
  nl = nl.map([&](const Node& x) {
    Node r = x;
    r.failN1 = unallocatedMem(x) <= x.rMem;
    return sc.drained[static_cast<size_t>(x.idx)] ? setOffline(r, true) : r;
  });
  std::vector<std::pair<int64_t, Group>> gs;
  for (const Group& g : sc.groups) gs.emplace_back(g.idx, g);
  return {Container<Group>::fromList(gs), nl, il};
}

// afx::diff, with node lists compared node by node where a node holding NaN (no memory) is equal
// only to itself: the unchanged nodes are the very same records.
std::string diffNaN(const AllocSolution& a, const AllocSolution& b) {
  const std::string d = afx::diff(a, b);
  if (d != "node lists differ") return d;
  const auto &x = a.asSolution->candNodeList, &y = b.asSolution->candNodeList;
  if (x.keys() != y.keys()) return d;
  for (int64_t k : x.keys())
    if (x.lookupPtr(k) != y.lookupPtr(k) && !(x.at(k) == y.at(k))) return d;
  return "";
}

Scenario base(const char* name, int64_t n, int64_t perNode) {
  Scenario sc{name, {}, {afx::group(0, "group0")}, std::vector<bool>(static_cast<size_t>(n), true),
              std::vector<bool>(static_cast<size_t>(n), false), perNode, {}, std::nullopt};
  for (int64_t i = 0; i < n; ++i) sc.nodes.push_back(fx::node(i));
  return sc;
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> out;
  {
    // Identical empty nodes: every candidate ties with every other.
    Scenario sc = base("identical", 6, 0);
    out.push_back(sc);
  }
  {
    // A node without memory makes every score NaN.
    Scenario sc = base("zero memory", 7, 4);
    sc.nodes[6] = sizedNode(6, 0.0, 0);
    sc.hosts[6] = false;
    out.push_back(sc);
  }
  {
    Scenario sc = base("offline and drained", 8, 5);
    sc.nodes[2] = setOffline(sc.nodes[2], true);
    sc.hosts[2] = false;
    sc.drained[5] = true;
    out.push_back(sc);
  }
  {
    Scenario sc = base("groups of every policy", 9, 4);
    sc.groups = {afx::group(0, "pref"), afx::group(1, "last", AllocPolicy::AllocLastResort),
                 afx::group(2, "never", AllocPolicy::AllocUnallocable)};
    for (int64_t i = 0; i < 9; ++i) sc.nodes[static_cast<size_t>(i)].group = i / 3;
    out.push_back(sc);
  }
  {
    Scenario sc = base("exclusion and location tags", 8, 5);
    sc.exclTags = {"svc:a", "svc:b"};
    for (int64_t i = 0; i < 8; ++i)
      sc.nodes[static_cast<size_t>(i)] =
          setLocationTags(sc.nodes[static_cast<size_t>(i)], i % 3 == 0 ? std::set<std::string>{"rack:1", "power:a"}
                                                            : i % 3 == 1 ? std::set<std::string>{"rack:1"}
                                                                         : std::set<std::string>{"rack:2"});
    out.push_back(sc);
  }
  {
    Scenario sc = base("restricted targets", 8, 5);
    sc.restrict = std::vector<std::string>{"node1", "node2", "node4", "node7", "nosuchnode"};
    out.push_back(sc);
  }
  {
    Scenario sc = base("exclusive storage", 6, 2);
    for (int64_t i = 0; i < 6; ++i) sc.nodes[static_cast<size_t>(i)] = sizedNode(i, 65536.0, 64512, 0, true);
    out.push_back(sc);
  }
  {
    // Full enough that the cheapest candidates break N+1 redundancy.
    Scenario sc = base("tight", 8, 8);
    out.push_back(sc);
  }
  return out;
}

}  // namespace

TEST(FastLiteralTest, TryAllocEqualsLiteralOnStressClusters) {
  int rejected = 0, nanScores = 0, accepted = 0;
  for (const Scenario& sc : scenarios()) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      const afx::Cluster c = populate(sc, seed);
      for (bool cap : {false, true}) {
        AlgorithmOptions o = defaultOptions;
        o.algCapacity = cap;
        o.algRestrictToNodes = sc.restrict;
        for (int64_t count : {1, 2}) {
          auto targets = genAllocNodes(o, c.groups, c.nodes, count, false);
          ASSERT_TRUE(targets.isOk());
          if (targets.value().empty()) continue;
          for (int64_t mem : {1024, 8192, 30000}) {
            Instance i = afx::inst(-1, count == 2 ? DiskTemplate::DTDrbd8 : DiskTemplate::DTPlain, -1, -1, mem);
            if (!sc.exclTags.empty()) i.setExclTags({sc.exclTags[0]});
            const std::string where = std::string(sc.name) + " seed " + corvel::show(seed) + " cap " +
                                      corvel::show(cap) + " count " + corvel::show(count) + " mem " + corvel::show(mem);
            auto fast = tryAlloc(o, c.nodes, c.instances, i, targets.value());
            auto lit = tryAllocLiteral(o, c.nodes, c.instances, i, targets.value());
            ASSERT_EQ(diffNaN(fast.value(), lit.value()), "") << where;
            const auto feasible = tryAllocFeasible(o, c.nodes, c.instances, i, targets.value());
            EXPECT_EQ(feasible.found, lit.value().asSolution.has_value()) << where;
            const auto& fails = lit.value().asFailures;
            if (std::count(fails.begin(), fails.end(), FailMode::FailN1) > 0) ++rejected;
            if (cap && lit.value().asSolution) ++accepted;
            if (lit.value().asSolution && std::isnan(lit.value().asSolution->candScore)) ++nanScores;
          }
        }
      }
    }
  }
  EXPECT_GT(rejected, 0);
  EXPECT_GT(accepted, 0);
  EXPECT_GT(nanScores, 0);
}
