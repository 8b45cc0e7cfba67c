// Random small clusters for property tests, as plain descriptions that RapidCheck generates and
// shrinks: few node sizes (so that equal nodes and equal scores abound), offline nodes that may
// still hold instances (as drained ones do), location tags, several groups, and a node without CPU
// weight that makes every score NaN. A failing case prints as the description it was built from.
#pragma once

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <rapidcheck.h>

#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Group.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/Show.hpp"

namespace rcluster {

using namespace corvel::mirdex;
using corvel::DiskTemplate;

struct NodeSpec {
  int size = 1;   // see nodeSizes
  int tags = 0;   // see tagSets
  int group = 0;  // taken modulo the group count
  bool offline = false;
};

struct InstSpec {
  int primary = 0;     // node position, modulo the node count
  int secondary = 1;   // node position for a mirrored one, modulo the node count
  int size = 0;        // see instSizes
  int kind = 0;        // 0 plain, 1 shared storage, 2 mirrored
  bool exclusive = false;  // carries the exclusion tag "web"
};

struct ClusterSpec {
  bool small = false;  // sizes from smallNodeSizes and smallInstSizes
  bool tiny = false;   // instance sizes from tinyInstSizes
  int groups = 1;
  bool nan = false;  // the first node has no CPU weight
  std::vector<NodeSpec> nodes;
  std::vector<InstSpec> instances;
};

struct Shape {
  int minNodes = 2, maxNodes = 5;
  int maxGroups = 2;
  int minInstances = 0, maxInstances = 8;
  bool offline = true;  // offline nodes may appear
  bool nan = true;      // NaN scores may appear
  unsigned huge = 1;    // the weight of a node far larger than the rest (of 9 without it)
  bool small = false;   // nodes a few instances fill, which keeps tiered runs short
  // One huge empty node, tiny instances crowding the others: the huge one takes copy after copy,
  // and the other nodes' trials outlive many of its changes.
  bool crowded = false;
};

// (memory, free memory, disk, CPUs): two alike small ones, one that differs from the second in
// its CPUs only, and one far larger than the rest.
struct NodeSize {
  double tMem;
  int64_t fMem;
  double tDsk;
  double tCpu;
};
inline constexpr NodeSize nodeSizes[] = {
    {16384, 15360, 262144, 8}, {65536, 64512, 1048576, 16}, {65536, 64512, 1048576, 64}, {1048576, 1048576, 16777216, 512}};
inline constexpr NodeSize smallNodeSizes[] = {{2048, 1536, 8192, 1}, {4096, 3584, 16384, 2}, {4096, 3584, 16384, 4}};
inline const std::vector<std::set<std::string>> tagSets = {{}, {"rack-a"}, {"rack-b"}, {"rack-a", "room-1"}};
// (memory, disk, CPUs) of the instances already placed.
inline constexpr int64_t instSizes[][3] = {{1024, 10240, 1}, {4096, 20480, 2}, {8192, 51200, 4}};
inline constexpr int64_t smallInstSizes[][3] = {{256, 1024, 1}, {512, 2048, 1}, {1024, 4096, 2}};
inline constexpr int64_t tinyInstSizes[][3] = {{128, 1024, 1}, {256, 1024, 1}, {128, 2048, 1}};

inline rc::Gen<ClusterSpec> genCluster(Shape shape = {}) {
  return rc::gen::exec([shape] {
    ClusterSpec c;
    c.small = shape.small;
    c.tiny = shape.crowded;
    c.groups = *rc::gen::inRange(1, shape.maxGroups + 1);
    c.nan = shape.nan && *rc::gen::weightedElement<bool>({{9, false}, {1, true}});
    const int n = *rc::gen::inRange(shape.minNodes, shape.maxNodes + 1);
    const int hugeAt = shape.crowded ? *rc::gen::inRange(0, n) : -1;
    for (int i = 0; i < n; ++i) {
      NodeSpec s;
      const unsigned huge = shape.small || shape.crowded ? 0u : shape.huge;
      // Crowded nodes need many CPUs to hold their instances.
      s.size = i == hugeAt ? 3 : shape.crowded ? 2 : *rc::gen::weightedElement<int>({{4, 1}, {2, 0}, {2, 2}, {huge, 3}});
      s.tags = *rc::gen::weightedElement<int>({{4, 0}, {2, 1}, {1, 2}, {1, 3}});
      s.group = *rc::gen::inRange(0, c.groups);
      s.offline = shape.offline && *rc::gen::weightedElement<bool>({{6, false}, {1, true}});
      c.nodes.push_back(s);
    }
    std::vector<int> hosts;  // the node positions instances may start on
    for (int i = 0; i < n; ++i)
      if (i != hugeAt) hosts.push_back(i);
    if (hosts.empty()) hosts.push_back(0);
    const int k = *rc::gen::inRange(shape.minInstances, shape.maxInstances + 1);
    for (int i = 0; i < k; ++i) {
      InstSpec s;
      s.primary = *rc::gen::elementOf(hosts);
      s.secondary = *rc::gen::inRange(0, n);
      s.size = *rc::gen::inRange(0, 3);
      s.kind = *rc::gen::inRange(0, 3);
      s.exclusive = *rc::gen::weightedElement<bool>({{3, false}, {1, true}});
      c.instances.push_back(s);
    }
    return c;
  });
}

struct Cluster {
  Container<Group> groups;
  Container<Node> nodes;
  Container<Instance> instances;
};

inline Group group(int64_t idx) {
  Group g;
  g.name = "group" + corvel::show(idx);
  g.uuid = "uuid-" + g.name;
  g.idx = idx;
  g.allocPolicy = corvel::AllocPolicy::AllocPreferred;
  return g;
}

inline Node node(int64_t idx, const NodeSpec& s, int groups, bool small) {
  const NodeSize& z = small ? smallNodeSizes[s.size] : nodeSizes[s.size];
  Node n = create("node" + corvel::show(idx), z.tMem, static_cast<int64_t>(z.tMem) - z.fMem, z.fMem, z.tDsk, static_cast<int64_t>(z.tDsk), z.tCpu, 0,
                  s.offline, 12, 12, s.group % groups, false);
  n = setAlias(setIdx(n, idx), n.name);
  n.failN1 = false;
  return setLocationTags(n, tagSets[static_cast<size_t>(s.tags)]);
}

inline Instance instance(int64_t idx, const InstSpec& s, int64_t p, int64_t sec, const ClusterSpec& c) {
  const auto& z = c.tiny ? tinyInstSizes[s.size] : c.small ? smallInstSizes[s.size] : instSizes[s.size];
  const DiskTemplate dt = s.kind == 0 ? DiskTemplate::DTPlain : s.kind == 1 ? DiskTemplate::DTRbd : DiskTemplate::DTDrbd8;
  Instance i = create("inst" + corvel::show(idx), z[0], z[1], {Disk{z[1], 1}}, z[2], corvel::InstanceStatus::Running,
                      {}, true, p, dt == DiskTemplate::DTDrbd8 ? sec : -1, dt, 1, {}, false);
  if (s.exclusive) i.setExclTags({"web"});
  return setIdx(i, idx);
}

// The cluster of a description: instances that do not fit where it puts them (or whose two nodes
// are one, or in two groups) are left out.
inline Cluster build(const ClusterSpec& c) {
  std::vector<Node> ns;
  for (size_t i = 0; i < c.nodes.size(); ++i) ns.push_back(node(static_cast<int64_t>(i), c.nodes[i], c.groups, c.small));
  if (c.nan && !ns.empty()) ns[0].utilPool.cpuWeight = 0.0;
  std::vector<std::pair<int64_t, Instance>> is;
  const auto count = static_cast<int>(ns.size());
  for (const InstSpec& s : c.instances) {
    const int64_t p = s.primary % count, sec = s.secondary % count;
    const Instance i = instance(static_cast<int64_t>(is.size()), s, p, sec, c);
    auto np = addPriEx(true, ns[static_cast<size_t>(p)], i);
    if (np.isBad()) continue;
    if (i.sNode >= 0) {
      if (sec == p || ns[static_cast<size_t>(sec)].group != ns[static_cast<size_t>(p)].group) continue;
      auto nsec = addSecEx(true, ns[static_cast<size_t>(sec)], i, p);
      if (nsec.isBad()) continue;
      ns[static_cast<size_t>(sec)] = std::move(nsec).value();
    }
    ns[static_cast<size_t>(p)] = std::move(np).value();
    is.emplace_back(i.idx, i);
  }
  std::vector<std::pair<int64_t, Node>> nv;
  for (Node& n : ns) {
    n.failN1 = unallocatedMem(n) <= n.rMem;
    nv.emplace_back(n.idx, std::move(n));
  }
  std::vector<std::pair<int64_t, Group>> gs;
  for (int g = 0; g < c.groups; ++g) gs.emplace_back(g, group(g));
  return {Container<Group>::fromList(gs), Container<Node>::fromList(nv), Container<Instance>::fromList(is)};
}

// The same nodes, each with a little less free memory than the one before: no two alike, as on a
// loaded cluster, where the description's nodes collapse into a few kinds.
inline Container<Node> everyNodeDifferent(const Container<Node>& nodes) {
  return nodes.map([](const Node& n) {
    Node r = n;
    r.fMem -= 8 * (n.idx + 1);
    return r;
  });
}

inline void showValue(const ClusterSpec& c, std::ostream& os) {
  os << (c.small ? "small, " : "") << (c.tiny ? "tiny instances, " : "") << "groups " << c.groups << (c.nan ? ", NaN" : "") << "\n";
  for (size_t i = 0; i < c.nodes.size(); ++i) {
    const NodeSpec& n = c.nodes[i];
    os << "  node" << i << ": size " << n.size << " tags " << n.tags << " group " << n.group % c.groups
       << (n.offline ? " offline" : "") << "\n";
  }
  for (const InstSpec& s : c.instances)
    os << "  inst on " << s.primary << (s.kind == 2 ? "/" + corvel::show(static_cast<int64_t>(s.secondary)) : "")
       << " size " << s.size << " kind " << s.kind << (s.exclusive ? " exclusive" : "") << "\n";
}

}  // namespace rcluster
