#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <memory>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/PlacementKinds.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"
#include "Corvel/Mirdex/Cluster/N1/Internal.hpp"

namespace corvel::mirdex {

using namespace n1;

namespace n1 {

// The outcome of the shared and local stages when room counts settle it, none when only the
// simulation can tell: the runs in the order the simulation places them, shared ones first. A
// shared instance fails over, forced, to the best-scoring target that takes it and fails only when
// none does; a local one is placed, also forced, on the best-scoring target that takes it. Which
// target a copy takes never matters to decideRuns, so its reasoning holds over the whole sequence.
std::optional<bool> decideSequence(const Container<Node>& nl, const Node& self, const std::vector<Run>& runs,
                                   const std::vector<int64_t>& targets) {
  // The targets' states as nl's cells hold them, alive as long as nl: no count to move per target.
  // One walk in key order finds them all where the targets come in key order, as groupTargets
  // gives them, instead of a descent per target; otherwise, or where one is missing, they are
  // looked up one by one, which tells the missing one as before.
  std::vector<const std::shared_ptr<const Node>*> all, migrating;
  std::vector<std::shared_ptr<const Node>> looked;  // the states of the lookups, reserved so never moved
  all.reserve(targets.size());
  size_t next = 0;
  nl.forEachPtr([&](int64_t k, const std::shared_ptr<const Node>& p) {
    if (next < targets.size() && targets[next] == k) {
      ++next;
      all.push_back(&p);
    }
  });
  if (next != targets.size()) {
    all.clear();
    looked.reserve(targets.size());
    for (int64_t t : targets) {
      looked.push_back(nl.lookupPtr(t));
      if (!looked.back()) return std::nullopt;
      all.push_back(&looked.back());
    }
  }
  for (const std::shared_ptr<const Node>* p : all)
    if (mayMigrate(self, **p)) migrating.push_back(p);
  auto total = [&](const Run& run, int64_t cap, int64_t need) {
    return failsOverRun(run) ? roomSumHeld(sharedRoomCache(), migrating, run, cap, need)
                             : roomSumHeld(roomCache(), all, run, cap, need);
  };
  auto spare = [&](const Run& run, int64_t cap, int64_t k) {
    return failsOverRun(run) ? roomCountsHeld(sharedRoomCache(), migrating, run, cap).spare(k)
                             : roomCountsHeld(roomCache(), all, run, cap).spare(k);
  };
  return decideRuns(runs, total, [&](size_t j) { return historyRange(nl, targets, runs, j, &self); }, spare);
}

// A node's failovers, one after another in `cur`; false when one of them fails.
bool failOver(std::pair<Container<Node>, Container<Instance>>& cur, const std::vector<int64_t>& mirrored) {
  for (int64_t i : mirrored) {
    auto r = move(cur, {i, Failover()});
    if (r.isBad()) return false;
    cur = std::move(r).value();
  }
  return true;
}

// The evacuation simulation; `scoreDependent` tells whether its answer came from a simulation
// whose choices depend on the whole cluster's score (two or more local instances). `counted`: the
// caller found that the room counts of the untouched cluster do not settle it, so they are not
// asked again (skipping them only means simulating, which is always exact).
// `replay`: the first shared moves (instance, target) as the search is known to make them on this
// very cluster, made without searching.
bool evacuate(const std::pair<Container<Node>, Container<Instance>>& cluster, const Node& node,
              bool* scoreDependent, bool counted,
              const std::vector<std::pair<int64_t, int64_t>>* replay) {
  static const AlgorithmOptions evacOpts = evacuationOptions();
  if (scoreDependent) *scoreDependent = false;
  Container<Node> nl = cluster.first;
  Container<Instance> il = cluster.second;
  const std::vector<int64_t> targets = groupTargets(nl, node);
  std::vector<int64_t> mirrored, shared, local;
  bool foreign = false;
  for (int64_t i : node.pList) {
    const Instance* inst = il.lookup(i);
    EvacClass c = inst ? evacClass(inst->diskTemplate) : EvacClass::Mirrored;
    foreign = foreign || (c == EvacClass::Shared && inst->pNode != node.idx);
    (c == EvacClass::Mirrored ? mirrored : c == EvacClass::Shared ? shared : local).push_back(i);
  }
  // The room counts move each shared instance off this node.
  const bool ownShared = sharedLeaveOnce(shared, foreign);
  {
    std::pair<Container<Node>, Container<Instance>> cur{nl, il};
    if (!failOver(cur, mirrored)) return false;
    nl = std::move(cur.first);
    il = std::move(cur.second);
  }
  // The room counts settle the rest of the evacuation from the state reached so far, or the shared
  // run they cannot settle is simulated and the counts asked again of the state it leaves (see
  // decideSequence). The first run left is always settled, so the shared runs are simulated only
  // while local runs or later shared runs leave the outcome open. With local runs behind them the
  // counts are asked only of the untouched state: between shared runs they seldom settle what they
  // left open there and cost more than they spare; the local stage's counts come after the shared
  // runs. The records of instances not yet moved stay as they are: the runs are taken once.
  std::vector<Instance> locals;
  for (int64_t i : local) locals.push_back(il.at(i));
  sortLocals(locals);
  size_t from = 0;
  if (!shared.empty()) {
    EvacRelocator relocator(evacOpts, node.group, targets);
    std::vector<Run> runs;
    for (int64_t i : shared) addToRuns(runs, il.at(i));
    const size_t sharedRuns = runs.size();
    for (const Instance& i : locals) addToRuns(runs, i);
    std::vector<Run> tail;
    for (size_t r = 0; r < sharedRuns; ++r) {
      if (r > 0) tail.assign(runs.begin() + static_cast<std::ptrdiff_t>(r), runs.end());
      if (ownShared && ((r > 0 && locals.empty()) || (r == 0 && !counted)))
        if (auto decided = decideSequence(nl, nl.at(node.idx), r == 0 ? runs : tail, targets)) return *decided;
      for (const size_t to = from + static_cast<size_t>(runs[r].n); from < to; ++from) {
        // Held: relocating the record stores a new one in its place.
        const std::shared_ptr<const Instance> inst = il.lookupPtr(shared[from]);
        const bool known = replay && from < replay->size() && (*replay)[from].first == shared[from];
        if (!(known ? relocator.relocateTo(nl, il, *inst, (*replay)[from].second) : relocator.relocate(nl, il, *inst)))
          return false;
      }
    }
  }
  if (auto decided = decideLocals(nl, locals, targets)) return *decided;
  if (scoreDependent) *scoreDependent = locals.size() >= 2;
  return evacuateLocals(std::move(nl), std::move(il), locals, targets);
}

}  // namespace n1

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

}  // namespace corvel::mirdex
