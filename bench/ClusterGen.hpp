// Generated clusters for benchmarks and tests: nodes with realistic names spread over racks,
// four mirrored instances per node with their secondaries on random other nodes of the group,
// and instance sizes drawn at random so that the cluster has something to balance.
//
// Also the balancing step written the plain way (every candidate scored on a new container with a
// full score), against which the fast step is measured and checked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/Show.hpp"

namespace corvel::mirdex::gen {

struct ClusterSpec {
  int64_t nodes = 100;
  int64_t instancesPerNode = 4;
  int64_t groups = 1;
  // Every k-th instance uses shared storage instead of mirrored disks (0: none).
  int64_t sharedEvery = 0;
  // Every k-th node is offline (0: none).
  int64_t offlineEvery = 0;
  // Location tags per rack and exclusion tags on some instances.
  bool tags = false;
  uint64_t seed = 1;
  // Of the instances not shared, every k-th uses plain local disks (0: none); last, so that the
  // positional initialisations above stay as they are.
  int64_t plainEvery = 0;
};

struct Cluster {
  Container<Node> nodes;
  Container<Instance> instances;
};

inline std::string nodeName(int64_t i) {
  return formatPrintf("node-%04d.rack%02d.dc1.example.com", i, i % 40);
}

inline Cluster generate(const ClusterSpec& spec) {
  std::mt19937_64 rng(spec.seed);
  auto pick = [&](int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1));
  };
  const int64_t perGroup = std::max<int64_t>(2, spec.nodes / std::max<int64_t>(1, spec.groups));
  auto groupOf = [&](int64_t i) { return std::min<int64_t>(i / perGroup, spec.groups - 1); };
  static const int64_t mems[] = {1024, 2048, 4096, 8192, 16384};
  static const char* roles[] = {"web", "db", "cache", "queue", "build", "mail"};

  std::vector<Instance> insts;
  for (int64_t n = 0; n < spec.nodes; ++n) {
    for (int64_t k = 0; k < spec.instancesPerNode; ++k) {
      int64_t idx = static_cast<int64_t>(insts.size());
      bool shared = spec.sharedEvery > 0 && idx % spec.sharedEvery == spec.sharedEvery - 1;
      int64_t g = groupOf(n);
      int64_t lo = g * perGroup, hi = g == spec.groups - 1 ? spec.nodes - 1 : lo + perGroup - 1;
      const bool plain = !shared && spec.plainEvery > 0 && idx % spec.plainEvery == 0;
      int64_t sec = -1;
      if (!shared && !plain) {
        do sec = pick(lo, hi);
        while (sec == n);
      }
      int64_t mem = mems[pick(0, 4)];
      int64_t dsk = pick(10, 200) * 1024;
      std::string name = formatPrintf("%s-%05d.prod.example.com", roles[idx % 6], idx);
      Instance i = create(name, mem, dsk, {Disk{dsk, 1}}, pick(1, 8), InstanceStatus::Running, {}, true, n, sec,
                          shared  ? DiskTemplate::DTRbd
                          : plain ? DiskTemplate::DTPlain
                                  : DiskTemplate::DTDrbd8,
                          1, {}, false);
      if (spec.tags && idx % 3 == 0) i.setExclTags({std::string("role:") + roles[idx % 6]});
      insts.push_back(setIdx(i, idx));
    }
  }

  std::vector<std::pair<int64_t, Node>> nodes;
  for (int64_t n = 0; n < spec.nodes; ++n) {
    double tMem = 262144.0, tDsk = 4.0 * 1024 * 1024;
    Node node = create(nodeName(n), tMem, 4096, 0, tDsk, 0, 32.0, 2,
                       spec.offlineEvery > 0 && n % spec.offlineEvery == spec.offlineEvery - 1, 12, 12, groupOf(n),
                       false);
    node = setIdx(node, n);
    if (spec.tags) node = setLocationTags(node, {formatPrintf("rack%02d", n % 8)});
    nodes.emplace_back(n, node);
  }
  for (const Instance& i : insts) {
    Node& p = nodes[static_cast<size_t>(i.pNode)].second;
    p = setPri(p, i);
    p.iMem += i.mem;
    p.fDsk -= i.dsk;
    if (i.sNode >= 0) {
      Node& s = nodes[static_cast<size_t>(i.sNode)].second;
      s = setSec(s, i);
      s.fDsk -= i.dsk;
    }
  }
  Cluster c;
  c.instances = Container<Instance>::fromList([&] {
    std::vector<std::pair<int64_t, Instance>> v;
    for (const auto& i : insts) v.emplace_back(i.idx, i);
    return v;
  }());
  for (auto& [k, n] : nodes) {
    n.fDsk += static_cast<int64_t>(n.tDsk);
    n.fDskForth = n.fDsk;
    n.fMem = unallocatedMem(n);
    n.fMemForth = n.fMem;
    n = buildPeers(n, c.instances);
    n.pMem = static_cast<double>(unallocatedMem(n)) / n.tMem;
    n.pMemForth = static_cast<double>(n.fMemForth) / n.tMem;
    n.pDsk = computePDsk(n.fDsk, n.tDsk);
    n.pDskForth = n.pDsk;
    n.failN1 = unallocatedMem(n) <= n.rMem;
    n.failN1Forth = n.failN1;
  }
  c.nodes = Container<Node>::fromList(nodes);
  return c;
}

inline Table initialTable(const Cluster& c) { return Table{c.nodes, c.instances, compCV(c.nodes), {}}; }

// The balancing step scored the plain way.
inline std::optional<Table> literalTryBalance(const AlgorithmOptions& opts, const Table& t) {
  std::vector<int64_t> on, off;
  t.tableNodes.forEach([&](int64_t k, const Node& n) { (n.offline ? off : on).push_back(k); });
  auto isOff = [&](int64_t i) { return std::find(off.begin(), off.end(), i) != off.end(); };
  Table best = t;
  t.tableInstances.forEach([&](int64_t, const Instance& i) {
    if (!i.movable || !i.autoBalance) return;
    if (opts.algEvacMode && !(isOff(i.pNode) || (i.diskTemplate == DiskTemplate::DTDrbd8 && isOff(i.sNode))))
      return;
    Table r = bestMoveForInstance(opts, t, on, i);
    if (best.tableScore > r.tableScore) best = std::move(r);
  });
  if (best.tablePlacements.size() == t.tablePlacements.size()) return std::nullopt;
  double ini = t.tableScore, fin = best.tableScore;
  if (ini > fin && (ini > opts.algMinGainLimit || ini - fin >= opts.algMinGain)) return best;
  return std::nullopt;
}

}  // namespace corvel::mirdex::gen
