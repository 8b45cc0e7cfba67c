// Random small clusters for property tests, written as text state files and read back the way the
// roles read them, so that a failing case is a file to run the roles on.
//
// The clusters are built for ties: nodes of a few shapes, instances of a few sizes, so that many
// candidate moves score equally or within rounding of each other. They hold offline nodes (saved
// with no resources, so their ratios are not numbers), drained nodes (offline with their
// instances), groups, location and exclusion tags, instances that are not auto-balanced, and
// mirrored, shared-storage and plain instances.
#pragma once

#include <rapidcheck.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Loader.hpp"
#include "Corvel/Mirdex/Backend/Text.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/ClockTime.hpp"

namespace random_cluster {

using namespace corvel::mirdex;

enum class NodeState { Online, Offline, Drained };

struct NodeSpec {
  int shape = 0;  // index into shapes()
  NodeState state = NodeState::Online;
  int rack = 0;
};

enum class Template { Drbd, Rbd, Plain };

struct InstanceSpec {
  int size = 0;     // index into sizes()
  int primary = 0;  // a node, wrapped to the node count
  int secondary = 0;  // an offset to another node of the primary's group
  Template tmpl = Template::Drbd;
  int tag = -1;  // exclusion tag, -1 for none
  bool autoBalance = true;
  bool wantsRack = false;  // desires the location of its first node's rack
};

struct ClusterSpec {
  int groups = 1;
  bool locations = false;  // racks are locations
  std::vector<NodeSpec> nodes;
  std::vector<InstanceSpec> instances;
};

struct Shape {
  int64_t mem, disk, cpus;
};
// Few shapes and sizes: ties everywhere.
inline const std::vector<Shape>& shapes() {
  static const std::vector<Shape> s{{32768, 1048576, 8}, {16384, 524288, 4}, {65536, 2097152, 16}};
  return s;
}
struct Size {
  int64_t mem, disk, vcpus;
};
inline const std::vector<Size>& sizes() {
  static const std::vector<Size> s{{2048, 20480, 1}, {4096, 51200, 2}, {1024, 10240, 1}, {8192, 102400, 4}};
  return s;
}

inline std::string nodeName(size_t i) { return corvel::formatPrintf("node-%04d.example.com", static_cast<int64_t>(i + 1)); }
// A placement step as a line of text, for the messages of runs compared move by move.
inline std::string moveText(const corvel::mirdex::PlacementStep& p) {
  return corvel::formatPrintf("instance %d to %d:%d by ", p.psInstance, p.psPrimary, p.psSecondary) +
         corvel::show(p.psMove) + ", score " + corvel::show(p.psScore);
}
inline std::string groupUuid(int g) {
  return corvel::formatPrintf("00000000-0000-4000-8000-%012d", static_cast<int64_t>(g + 1));
}

// The cluster as a text state file. Instances go where the description says when they fit (memory
// on the primary, disk on the nodes holding it), else on the next node of the group that has room,
// else nowhere: any description, shrunk as it may be, gives a cluster the loader takes.
inline std::string stateText(const ClusterSpec& c) {
  using corvel::formatPrintf;
  const size_t n = c.nodes.size();
  const int groups = std::max(1, std::min<int>(c.groups, static_cast<int>(n)));
  auto groupOf = [&](size_t i) { return static_cast<int>(i * static_cast<size_t>(groups) / std::max<size_t>(n, 1)); };
  std::vector<int64_t> freeMem(n), freeDisk(n);
  for (size_t i = 0; i < n; ++i) {
    const Shape& s = shapes()[static_cast<size_t>(c.nodes[i].shape) % shapes().size()];
    const bool empty = c.nodes[i].state == NodeState::Offline;
    freeMem[i] = empty ? 0 : s.mem - 4096;
    freeDisk[i] = empty ? 0 : s.disk;
  }
  auto usable = [&](size_t i) { return c.nodes[i].state != NodeState::Offline; };
  std::vector<size_t> members[2];
  std::string insts;
  size_t placed = 0;
  for (const InstanceSpec& is : c.instances) {
    if (n == 0) break;
    const Size& sz = sizes()[static_cast<size_t>(is.size) % sizes().size()];
    const bool local = is.tmpl != Template::Rbd, mirrored = is.tmpl == Template::Drbd;
    const size_t want = static_cast<size_t>(is.primary) % n;
    // The group's nodes, starting at the wanted one.
    std::vector<size_t> ring;
    for (size_t k = 0; k < n; ++k) {
      const size_t i = (want + k) % n;
      if (groupOf(i) == groupOf(want) && usable(i)) ring.push_back(i);
    }
    bool done = false;
    for (size_t k = 0; k < ring.size() && !done; ++k) {
      const size_t p = ring[k];
      if (freeMem[p] < sz.mem || (local && freeDisk[p] < sz.disk)) continue;
      int64_t s = -1;
      if (mirrored) {
        if (ring.size() < 2) break;
        for (size_t j = 0; j + 1 < ring.size() && s < 0; ++j) {
          const size_t cand = ring[(k + 1 + (static_cast<size_t>(is.secondary) + j) % (ring.size() - 1)) % ring.size()];
          if (cand != p && freeDisk[cand] >= sz.disk) s = static_cast<int64_t>(cand);
        }
        if (s < 0) continue;
        freeDisk[static_cast<size_t>(s)] -= sz.disk;
      }
      freeMem[p] -= sz.mem;
      if (local) freeDisk[p] -= sz.disk;
      std::vector<std::string> tags;
      if (is.tag >= 0) tags.push_back(formatPrintf("service:svc%d", static_cast<int64_t>(is.tag)));
      if (is.wantsRack) tags.push_back(formatPrintf("rack:r%d", static_cast<int64_t>(c.nodes[p].rack)));
      std::string tagText;
      for (const auto& t : tags) tagText += (tagText.empty() ? "" : ",") + t;
      const char* tmpl = mirrored ? "drbd" : is.tmpl == Template::Rbd ? "rbd" : "plain";
      insts += formatPrintf("inst-%05d.example.com|%d|%d|%d|running|%s|%s|%s|%s|%s|1|1|N\n",
                            static_cast<int64_t>(++placed), sz.mem, sz.disk, sz.vcpus, is.autoBalance ? "Y" : "N",
                            nodeName(p), s < 0 ? std::string() : nodeName(static_cast<size_t>(s)), tmpl, tagText);
      done = true;
    }
  }
  std::string out;
  for (int g = 0; g < groups; ++g)
    out += formatPrintf("group-%02d|%s|preferred||\n", static_cast<int64_t>(g + 1), groupUuid(g));
  out += "\n";
  for (size_t i = 0; i < n; ++i) {
    const NodeSpec& ns = c.nodes[i];
    const Shape& s = shapes()[static_cast<size_t>(ns.shape) % shapes().size()];
    const bool empty = ns.state == NodeState::Offline;
    const char* flag = ns.state != NodeState::Online ? "Y" : i == 0 ? "M" : "N";
    out += formatPrintf("%s|%d|%d|%d|%d|%d|%d|%s|%s|12|rack:r%d|N|12|1|1.0\n", nodeName(i), empty ? 0 : s.mem,
                        empty ? 0 : 4096, freeMem[i], empty ? 0 : s.disk, freeDisk[i], empty ? 0 : s.cpus, flag,
                        groupUuid(groupOf(i)), static_cast<int64_t>(ns.rack));
  }
  out += "\n" + insts + "\n";
  out += "mirdex:iextags:service\n";
  if (c.locations) out += "mirdex:nlocation:rack\nmirdex:desiredlocation:rack\n";
  out += "\n|1024,1,10240,1,1,1|128,1,1024,1,1,1;65536,16,2097152,16,8,12|drbd,plain,rbd|4.0|32.0\n";
  return out;
}

// The table a balancing run starts from, read from a text state as the balancing role reads it
// (all groups together); empty when the loader refuses it.
inline std::optional<Table> loadTable(const std::string& text) {
  auto raw = text::parseData(text);
  if (raw.isBad()) return std::nullopt;
  auto merged = mergeData({}, {}, {}, {}, corvel::ClockTime{0, 0}, raw.value());
  if (merged.isBad()) return std::nullopt;
  ClusterData cd = std::move(merged).value();
  cd.cdNodes = updateMissing(cd.cdNodes, cd.cdInstances, 4096).second;
  const Container<Node> nodes = setNodeStatus(cli::Options{}, cd.cdNodes);
  return Table{nodes, cd.cdInstances, compCV(nodes), {}};
}

// ---- Generators ----

inline rc::Gen<NodeSpec> nodeSpec(int shapeCount, int racks) {
  return rc::gen::build<NodeSpec>(
      rc::gen::set(&NodeSpec::shape, rc::gen::inRange(0, shapeCount)),
      rc::gen::set(&NodeSpec::state, rc::gen::weightedElement<NodeState>(
                                         {{12, NodeState::Online}, {1, NodeState::Offline}, {1, NodeState::Drained}})),
      rc::gen::set(&NodeSpec::rack, rc::gen::inRange(0, racks)));
}

inline rc::Gen<InstanceSpec> instanceSpec(int sizeCount, int tags) {
  return rc::gen::build<InstanceSpec>(
      rc::gen::set(&InstanceSpec::size, rc::gen::inRange(0, sizeCount)),
      rc::gen::set(&InstanceSpec::primary, rc::gen::inRange(0, 1 << 16)),
      rc::gen::set(&InstanceSpec::secondary, rc::gen::inRange(0, 1 << 16)),
      rc::gen::set(&InstanceSpec::tmpl,
                   rc::gen::weightedElement<Template>({{7, Template::Drbd}, {2, Template::Rbd}, {1, Template::Plain}})),
      rc::gen::set(&InstanceSpec::tag, tags == 0 ? rc::gen::just(-1)
                                                 : rc::gen::weightedOneOf<int>({{3, rc::gen::just(-1)},
                                                                                {1, rc::gen::inRange(0, tags)}})),
      rc::gen::set(&InstanceSpec::autoBalance, rc::gen::weightedElement<bool>({{12, true}, {1, false}})),
      rc::gen::set(&InstanceSpec::wantsRack, rc::gen::weightedElement<bool>({{6, false}, {1, true}})));
}

// A cluster of `nodes` nodes in [minNodes, maxNodes) with about `perNode` instances each; the
// instances crowd on a few nodes when `crowded` is drawn, so that the run has many steps.
inline rc::Gen<ClusterSpec> clusterSpec(int minNodes, int maxNodes, int perNode) {
  return rc::gen::exec([=] {
    ClusterSpec c;
    c.groups = *rc::gen::weightedElement<int>({{4, 1}, {1, 2}});
    c.locations = *rc::gen::arbitrary<bool>();
    // Mostly one node shape and one instance size: exact ties, and scores within rounding of
    // each other, between the candidates of different instances.
    const int shapeCount = *rc::gen::weightedElement<int>({{4, 1}, {1, 2}, {1, 3}});
    const int sizeCount = *rc::gen::weightedElement<int>({{4, 1}, {1, 2}, {1, 4}});
    const int racks = *rc::gen::inRange(1, 4);
    const int tags = *rc::gen::weightedElement<int>({{2, 0}, {1, 1}, {1, 3}});
    const int n = *rc::gen::inRange(minNodes, maxNodes);
    c.nodes = *rc::gen::container<std::vector<NodeSpec>>(static_cast<size_t>(n), nodeSpec(shapeCount, racks));
    const int count = *rc::gen::inRange(n * perNode / 2, n * perNode + 1);
    c.instances = *rc::gen::container<std::vector<InstanceSpec>>(static_cast<size_t>(count),
                                                                  instanceSpec(sizeCount, tags));
    // Spread evenly, crowded on the first few nodes (which fill up and spill over), or skewed
    // towards the first nodes, so that a few nodes share many instances and their pairs.
    const int placement = *rc::gen::inRange(0, 3);
    if (placement == 1) {
      const int few = *rc::gen::inRange(1, 4);
      for (auto& i : c.instances) i.primary %= few;
    } else if (placement == 2) {
      for (auto& i : c.instances) {
        const int64_t u = i.primary % n;
        i.primary = static_cast<int>(u * u / n);
      }
    }
    return c;
  });
}

inline void showValue(const NodeSpec& n, std::ostream& os) {
  os << "{shape " << n.shape << ", " << (n.state == NodeState::Online ? "online" : n.state == NodeState::Offline ? "offline" : "drained")
     << ", rack " << n.rack << "}";
}
inline void showValue(const InstanceSpec& i, std::ostream& os) {
  os << "{size " << i.size << ", on " << i.primary << "+" << i.secondary << ", "
     << (i.tmpl == Template::Drbd ? "drbd" : i.tmpl == Template::Rbd ? "rbd" : "plain") << ", tag " << i.tag
     << (i.autoBalance ? "" : ", held") << (i.wantsRack ? ", wants rack" : "") << "}";
}
// Shown as the state file it gives, ready for the roles' -t.
inline void showValue(const ClusterSpec& c, std::ostream& os) { os << "\n" << stateText(c); }

}  // namespace random_cluster
