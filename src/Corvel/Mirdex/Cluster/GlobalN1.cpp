#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <memory>
#include <unordered_map>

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

namespace {

// ---- Deciding the local stage without simulating it
//
// The simulation places the local instances one after another, each on the best-scoring target
// that takes it. Which target wins depends on the whole cluster's score, but whether a step finds a
// target at all often does not: a target that the simulation has not touched yet is in its
// original state, and copies of one instance (equal apart from names, index and nodes) are taken
// by a target exactly as long as it has room for another copy. The rules below decide the stage
// from such room counts when they can; otherwise the caller simulates.

// Instances that every placement check treats alike: equal in everything but names, index and nodes.
bool sameDemand(const Instance& a, const Instance& b) {
  auto demand = [](const Instance& i) {
    return std::tie(i.mem, i.dsk, i.disks, i.vcpus, i.runSt, i.util, i.movable, i.autoBalance, i.diskTemplate,
                    i.spindleUse, i.allTags, i.exclTags, i.dsrdLocTags, i.locationScore, i.arPolicy, i.nics,
                    i.forthcoming);
  };
  return demand(a) == demand(b);
}

// The node as an evacuation target after taking one more copy, or none when it refuses it.
std::optional<Node> takeOne(const Node& target, const Instance& inst) {
  if (instMatchesPolicy(inst, *target.iPolicy, target.exclStorage).isBad()) return std::nullopt;
  auto r = addPriEx(true, target, inst);
  if (r.isBad()) return std::nullopt;
  return std::move(r).value();
}

// How many copies of the instance the node takes one after another as an evacuation target
// (soft errors ignored), counting at most `cap`.
int64_t roomFor(const Node& target, const Instance& inst, int64_t cap) {
  if (cap <= 0 || instMatchesPolicy(inst, *target.iPolicy, target.exclStorage).isBad()) return 0;
  auto first = addPriEx(true, target, inst);
  if (first.isBad()) return 0;
  Node cur = std::move(first).value();
  int64_t r = 1;
  while (r < cap) {
    auto next = addPriEx(true, std::move(cur), inst);
    if (next.isBad()) break;
    cur = std::move(next).value();
    ++r;
  }
  return r;
}

// Room counts of node states, kept while the states live; a state is pinned by its pointer so its
// address is never reused for another state while cached. Only a memo of a pure function.
class RoomCache {
 public:
  int64_t room(const std::shared_ptr<const Node>& p, const Instance& inst, int64_t cap) {
    if (entries_.size() > maxEntries) entries_.clear();
    const size_t cls = classOf(inst);
    auto& e = entries_[Key{p.get(), cls}];
    if (!e.pin) e.pin = p;
    if (e.cap < cap && e.room >= e.cap) {
      e.cap = std::max(cap, 2 * e.cap);
      e.room = roomFor(*p, inst, e.cap);
    }
    return std::min(e.room, cap);
  }

 private:
  static constexpr size_t maxEntries = 1u << 18;
  struct Key {
    const Node* node;
    size_t cls;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<const void*>()(k.node) * 31 + k.cls; }
  };
  struct Entry {
    std::shared_ptr<const Node> pin;
    int64_t room = 0;
    int64_t cap = 0;
  };
  size_t classOf(const Instance& inst) {
    const size_t h = std::hash<int64_t>()(inst.mem) ^ (std::hash<int64_t>()(inst.dsk) << 1) ^
                     (std::hash<int64_t>()(inst.vcpus) << 2);
    auto [lo, hi] = byHash_.equal_range(h);
    for (auto it = lo; it != hi; ++it)
      if (sameDemand(classes_[it->second], inst)) return it->second;
    if (classes_.size() >= maxClasses) {
      // Class numbers are about to be reused: forget everything keyed by them.
      classes_.clear();
      byHash_.clear();
      entries_.clear();
    }
    classes_.push_back(inst);
    byHash_.emplace(h, classes_.size() - 1);
    return classes_.size() - 1;
  }

  static constexpr size_t maxClasses = 1u << 14;
  std::vector<Instance> classes_;
  std::unordered_multimap<size_t, size_t> byHash_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
};

RoomCache& roomCache() {
  thread_local RoomCache cache;
  return cache;
}

// Copies of one instance placed one after another.
struct Run {
  const Instance* inst;
  int64_t n;
};

// Limits of the exact treatment of several runs: beyond them the simulation decides.
constexpr int64_t maxHistoryStates = 4096;
constexpr size_t maxTouchable = 128;

// The lowest and the highest total room for run j over every way the runs before it can have been
// placed: each run i < j puts exactly n_i copies, each target taking them one after another as long
// as it has room. None when the ways are too many to enumerate.
struct RoomRange {
  int64_t lo, hi;
};

std::optional<RoomRange> historyRange(const Container<Node>& nl, const std::vector<int64_t>& targets,
                                      const std::vector<Run>& runs, size_t j) {
  RoomCache& cache = roomCache();
  const Run& cur = runs[j];
  // Mixed-radix encoding of the copies of each earlier run placed so far.
  std::vector<int64_t> radix(j);
  int64_t states = 1;
  for (size_t i = 0; i < j; ++i) {
    radix[i] = states;
    states *= runs[i].n + 1;
    if (states > maxHistoryStates) return std::nullopt;
  }
  int64_t fixed = 0;  // targets no earlier run can reach
  std::vector<std::shared_ptr<const Node>> touchable;
  for (int64_t t : targets) {
    const auto p = nl.lookupPtr(t);
    bool reachable = false;
    for (size_t i = 0; i < j && !reachable; ++i) reachable = cache.room(p, *runs[i].inst, 1) > 0;
    if (reachable)
      touchable.push_back(p);
    else
      fixed += cache.room(p, *cur.inst, cur.n);
    if (touchable.size() > maxTouchable) return std::nullopt;
  }
  constexpr int64_t none = -1;
  std::vector<int64_t> lo(static_cast<size_t>(states), none), hi(lo), nlo(lo), nhi(lo);
  lo[0] = hi[0] = 0;
  // Per target: every (code, room for run j) its own placements can give.
  std::vector<std::pair<int64_t, int64_t>> options;
  for (const auto& p : touchable) {
    options.clear();
    auto walk = [&](auto&& self, const Node& node, size_t i, int64_t code) -> void {
      if (i == j) {
        options.emplace_back(code, std::min(roomFor(node, *cur.inst, cur.n), cur.n));
        return;
      }
      self(self, node, i + 1, code);
      std::optional<Node> st = node;
      for (int64_t b = 1; b <= runs[i].n; ++b) {
        st = takeOne(*st, *runs[i].inst);
        if (!st) break;
        self(self, *st, i + 1, code + b * radix[i]);
      }
    };
    walk(walk, *p, 0, 0);
    std::fill(nlo.begin(), nlo.end(), none);
    std::fill(nhi.begin(), nhi.end(), none);
    for (int64_t s = 0; s < states; ++s) {
      if (lo[static_cast<size_t>(s)] == none) continue;
      for (const auto& [code, w] : options) {
        // Adding codes must not carry from one run's digit into the next.
        int64_t sum = s + code;
        bool ok = sum < states;
        for (size_t i = 0; i < j && ok; ++i)
          ok = (s / radix[i]) % (runs[i].n + 1) + (code / radix[i]) % (runs[i].n + 1) <= runs[i].n;
        if (!ok) continue;
        const size_t k = static_cast<size_t>(sum);
        const int64_t a = lo[static_cast<size_t>(s)] + w, c = hi[static_cast<size_t>(s)] + w;
        if (nlo[k] == none || a < nlo[k]) nlo[k] = a;
        if (nhi[k] == none || c > nhi[k]) nhi[k] = c;
      }
    }
    lo.swap(nlo);
    hi.swap(nhi);
  }
  const size_t full = static_cast<size_t>(states - 1);
  // No complete placement of the earlier runs: some earlier run always fails.
  if (lo[full] == none) return RoomRange{-1, -1};
  return RoomRange{fixed + lo[full], fixed + hi[full]};
}

// The local stage's outcome when room counts settle it, given the instances in the order the
// simulation places them; none when only the simulation can tell.
std::optional<bool> decideLocals(const Container<Node>& nl, const std::vector<Instance>& locals,
                                 const std::vector<int64_t>& targets) {
  RoomCache& cache = roomCache();
  std::vector<Run> runs;
  for (const Instance& i : locals) {
    if (!runs.empty() && sameDemand(*runs.back().inst, i))
      ++runs.back().n;
    else
      runs.push_back({&i, 1});
  }
  std::vector<std::shared_ptr<const Node>> ptrs;
  ptrs.reserve(targets.size());
  for (int64_t t : targets) ptrs.push_back(nl.lookupPtr(t));
  // Total room over the targets, counting each at most `cap` and stopping once `need` is reached.
  auto total = [&](const Instance& inst, int64_t cap, int64_t need) {
    int64_t sum = 0;
    for (const auto& p : ptrs) {
      sum += cache.room(p, inst, cap);
      if (sum >= need) break;
    }
    return sum;
  };
  bool undecided = false;
  int64_t before = 0;  // instances placed ahead of the current run
  for (size_t j = 0; j < runs.size(); ++j) {
    const auto [inst, n] = runs[j];
    if (j == 0) {
      // The first run starts from the untouched targets: its copies all find a place exactly when
      // the rooms add up to their number, wherever each one goes.
      if (total(*inst, n, n) < n) return false;
    } else if (total(*inst, n, (before + 1) * n) < (before + 1) * n) {
      // Not enough to be sure whatever the earlier runs touched (at most `before` targets, each
      // worth at most n copies): go through the ways they can have been placed.
      const auto range = historyRange(nl, targets, runs, j);
      if (range && range->hi < n) return false;
      if (!range || range->lo < n) undecided = true;
    }
    before += n;
  }
  if (undecided) return std::nullopt;
  return true;
}

// The evacuation simulation; `scoreDependent` tells whether its answer came from a simulation
// whose choices depend on the whole cluster's score (two or more local instances).
bool evacuate(const std::pair<Container<Node>, Container<Instance>>& cluster, const Node& node,
              bool* scoreDependent) {
  static const AlgorithmOptions evacOpts = evacuationOptions();
  if (scoreDependent) *scoreDependent = false;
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
  if (auto decided = decideLocals(nl, locals, targets)) return *decided;
  if (scoreDependent) *scoreDependent = locals.size() >= 2;
  return evacuateLocalsLiteral(nl, il, locals, targets);
}

}  // namespace

bool evacuateLocalsLiteral(Container<Node> nl, Container<Instance> il, const std::vector<Instance>& locals,
                           const std::vector<int64_t>& targets) {
  static const AlgorithmOptions evacOpts = evacuationOptions();
  for (const Instance& inst : locals) {
    auto c = bestSingle(evacOpts, nl, il, inst, targets);
    if (!c) return false;
    Container<Node> nl2 = extractNl(nl, il, c);
    il = updateIl(il, c);
    nl = std::move(nl2);
  }
  return true;
}

bool canEvacuateNode(const std::pair<Container<Node>, Container<Instance>>& cluster, const Node& node) {
  return evacuate(cluster, node, nullptr);
}

std::optional<bool> decideLocalStage(const Container<Node>& nl, const std::vector<Instance>& locals,
                                     const std::vector<int64_t>& targets) {
  return decideLocals(nl, locals, targets);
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
    // Non-mirrored instances depend on the nodes of the group. With two local instances the
    // simulation's choices depend on the whole cluster's score, unless room counts decide.
    if (local + shared > 0) {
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
  if (base_[pos] < 0) {
    bool scoreDependent = false;
    base_[pos] = evacuate({nodes_, instances_}, *byPos_[pos], &scoreDependent) ? 1 : 0;
    global_[pos] = scoreDependent;
  }
  return base_[pos] == 1;
}

namespace {

// The node that last refused a candidate: asked first, it usually refuses the next one too. Only
// the order of the checks depends on it, never their outcome.
thread_local int64_t lastRefusing = -1;

}  // namespace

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
  // Redundancy needs every node, so the order of the checks is free: the one that refused last
  // time first, then the unaffected nodes (they answer as in the unchanged cluster), then the rest.
  const size_t hint = posOf(lastRefusing);
  if (hint != npos && counts_[hint] && stamp_[hint] != gen_ && !baseResult(hint) && !global_[hint]) return false;
  for (size_t p = 0; p < keys_.size(); ++p) {
    if (!counts_[p] || stamp_[p] == gen_) continue;
    const bool ok = baseResult(p);
    // An answer that hangs on the whole cluster's score is asked again of the changed cluster.
    if (global_[p]) {
      mark(p);
    } else if (!ok) {
      lastRefusing = keys_[p];
      return false;
    }
  }
  std::sort(affected.begin(), affected.end());
  const std::optional<AllocCandidate> c(cand);
  const std::pair<Container<Node>, Container<Instance>> after{extractNl(nodes_, instances_, c),
                                                             updateIl(instances_, c)};
  if (hint != npos && counts_[hint] && stamp_[hint] == gen_ && !canEvacuateNode(after, after.first.at(keys_[hint])))
    return false;
  for (size_t p : affected)
    if (p != hint && counts_[p] && !canEvacuateNode(after, after.first.at(keys_[p]))) {
      lastRefusing = keys_[p];
      return false;
    }
  return true;
}

bool GlobalN1Checker::allocGlobalN1Fallback(const AllocCandidate& cand) const {
  return allocGlobalN1(opts_, nodes_, instances_, cand);
}

}  // namespace corvel::mirdex
