#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"

namespace corvel::mirdex {

AlgorithmOptions evacuationOptions() {
  AlgorithmOptions o = defaultOptions;
  o.algIgnoreSoftErrors = true;
  o.algEvacMode = true;
  return o;
}

namespace {

enum class EvacClass { Mirrored, Shared, Local };

EvacClass evacClass(DiskTemplate dt) {
  switch (dt) {
    case DiskTemplate::DTDrbd8:
      return EvacClass::Mirrored;
    case DiskTemplate::DTFile:
    case DiskTemplate::DTPlain:
    case DiskTemplate::DTBlock:
      return EvacClass::Local;
    default:
      return EvacClass::Shared;
  }
}

// The lowest-scoring single-node placement over the targets, the later target on equal scores,
// as collectionToSolution with an accept-all test picks it: tryAlloc without its N+1 test.
std::optional<AllocCandidate> bestSingle(const AlgorithmOptions& opts, const Container<Node>& nl,
                                         const Container<Instance>& il, const Instance& inst,
                                         const std::vector<int64_t>& targets) {
  AlgorithmOptions acceptAll = opts;
  acceptAll.algCapacity = false;
  auto r = tryAlloc(acceptAll, nl, il, inst, AllocTargets::single(targets));
  if (r.isBad()) return std::nullopt;
  return std::move(r.value().asSolution);
}

}  // namespace

bool canEvacuateNode(const std::pair<Container<Node>, Container<Instance>>& cluster, const Node& node) {
  static const AlgorithmOptions evacOpts = evacuationOptions();
  Container<Node> nl = cluster.first;
  Container<Instance> il = cluster.second;
  std::vector<int64_t> targets;
  nl.forEach([&](int64_t, const Node& n) {
    if (n.group == node.group && n.idx != node.idx) targets.push_back(n.idx);
  });
  std::vector<int64_t> mirrored, shared, local;
  for (int64_t i : node.pList) {
    const Instance* inst = il.lookup(i);
    EvacClass c = inst ? evacClass(inst->diskTemplate) : EvacClass::Mirrored;
    (c == EvacClass::Mirrored ? mirrored : c == EvacClass::Shared ? shared : local).push_back(i);
  }
  for (int64_t i : mirrored) {
    auto r = move({nl, il}, {i, Failover()});
    if (r.isBad()) return false;
    nl = r.value().first;
    il = r.value().second;
  }
  for (int64_t i : shared) {
    auto r = nodeEvacInstance(evacOpts, nl, il, EvacMode::ChangePrimary, il.at(i), node.group, targets);
    if (r.isBad()) return false;
    nl = std::get<0>(r.value());
    il = std::get<1>(r.value());
  }
  std::vector<Instance> locals;
  for (int64_t i : local) locals.push_back(il.at(i));
  std::stable_sort(locals.begin(), locals.end(), [](const Instance& a, const Instance& b) { return a.mem > b.mem; });
  for (const Instance& inst : locals) {
    auto c = bestSingle(evacOpts, nl, il, inst, targets);
    if (!c) return false;
    Container<Node> nl2 = extractNl(nl, il, c);
    il = updateIl(il, c);
    nl = std::move(nl2);
  }
  return true;
}

namespace {

bool takesPart(const AlgorithmOptions& opts, const Node& n) {
  if (opts.algAcceptExisting && n.offline) return false;
  const auto& ig = opts.algCapacityIgnoreGroups;
  return std::find(ig.begin(), ig.end(), n.group) == ig.end();
}

}  // namespace

bool redundant(const AlgorithmOptions& opts, const Container<Node>& nodes, const Container<Instance>& instances) {
  const std::pair<Container<Node>, Container<Instance>> cluster{nodes, instances};
  bool ok = true;
  nodes.forEach([&](int64_t, const Node& n) {
    if (ok && takesPart(opts, n) && !canEvacuateNode(cluster, n)) ok = false;
  });
  return ok;
}

bool redundantGrp(const AlgorithmOptions& opts, const Container<Node>& nodes, const Container<Instance>& instances,
                  int64_t gdx) {
  return redundant(opts, nodes.filter([&](const Node& n) { return n.group == gdx; }), instances);
}

bool allocGlobalN1(const AlgorithmOptions& opts, const Container<Node>& nodes, const Container<Instance>& instances,
                   const AllocCandidate& cand) {
  const std::optional<AllocCandidate> c(cand);
  return redundant(opts, extractNl(nodes, instances, c), updateIl(instances, c));
}

// ---------------------------------------------------------------------------------------------
// GlobalN1Checker

GlobalN1Checker::GlobalN1Checker(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                 const Container<Instance>& instances)
    : opts_(opts), nodes_(nodes), instances_(instances) {
  nodes.forEach([&](int64_t k, const Node& n) {
    keys_.push_back(k);
    byPos_.push_back(&n);
    counts_.push_back(takesPart(opts, n));
  });
  const size_t n = keys_.size();
  global_.assign(n, false);
  dependents_.assign(n, {});
  base_.assign(n, -1);
  stamp_.assign(n, 0);
  std::map<int64_t, std::vector<uint32_t>> byGroup;
  for (size_t x = 0; x < n; ++x) byGroup[byPos_[x]->group].push_back(static_cast<uint32_t>(x));
  for (size_t x = 0; x < n; ++x) {
    const Node& node = *byPos_[x];
    int64_t shared = 0, local = 0;
    for (int64_t i : node.pList) {
      const Instance* inst = instances.lookup(i);
      if (!inst) continue;
      switch (evacClass(inst->diskTemplate)) {
        case EvacClass::Mirrored: {
          size_t s = posOf(inst->sNode);
          if (s != npos && s != x) dependents_[s].push_back(static_cast<uint32_t>(x));
          break;
        }
        case EvacClass::Shared:
          ++shared;
          break;
        case EvacClass::Local:
          ++local;
          break;
      }
    }
    // Two local instances: where the first goes depends on the whole cluster's score. Otherwise
    // non-mirrored instances depend on the nodes of the group.
    if (local >= 2) {
      global_[x] = true;
    } else if (local + shared > 0) {
      for (uint32_t y : byGroup[node.group])
        if (y != x) dependents_[y].push_back(static_cast<uint32_t>(x));
    }
  }
}

size_t GlobalN1Checker::posOf(int64_t idx) const {
  auto it = std::lower_bound(keys_.begin(), keys_.end(), idx);
  if (it == keys_.end() || *it != idx) return npos;
  return static_cast<size_t>(it - keys_.begin());
}

bool GlobalN1Checker::baseResult(size_t pos) const {
  if (base_[pos] < 0) base_[pos] = canEvacuateNode({nodes_, instances_}, *byPos_[pos]) ? 1 : 0;
  return base_[pos] == 1;
}

bool GlobalN1Checker::accepts(const AllocCandidate& cand) const {
  if (++gen_ == 0) {
    std::fill(stamp_.begin(), stamp_.end(), 0);
    gen_ = 1;
  }
  std::vector<size_t> affected;
  auto mark = [&](size_t p) {
    if (stamp_[p] == gen_) return;
    stamp_[p] = gen_;
    affected.push_back(p);
  };
  for (const Node& used : cand.candNodes) {
    size_t p = posOf(used.idx);
    if (p == npos) return allocGlobalN1Fallback(cand);
    mark(p);
    for (uint32_t d : dependents_[p]) mark(d);
  }
  for (size_t p = 0; p < keys_.size(); ++p)
    if (global_[p]) mark(p);
  // Unaffected nodes answer as in the unchanged cluster.
  for (size_t p = 0; p < keys_.size(); ++p)
    if (counts_[p] && stamp_[p] != gen_ && !baseResult(p)) return false;
  std::sort(affected.begin(), affected.end());
  const std::optional<AllocCandidate> c(cand);
  const std::pair<Container<Node>, Container<Instance>> after{extractNl(nodes_, instances_, c),
                                                             updateIl(instances_, c)};
  for (size_t p : affected)
    if (counts_[p] && !canEvacuateNode(after, after.first.at(keys_[p]))) return false;
  return true;
}

bool GlobalN1Checker::allocGlobalN1Fallback(const AllocCandidate& cand) const {
  return allocGlobalN1(opts_, nodes_, instances_, cand);
}

}  // namespace corvel::mirdex
