#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/N1/CheckerParts.hpp"

namespace corvel::mirdex {

using namespace n1;

namespace n1 {

// The failovers' cluster built from what the memo keeps for these inputs, where it keeps them:
// the very node states failOver leaves (a kept outcome is what the failovers leave on the same
// records and node states, under the keys of every node a failover changed), and each
// failed-over record as a successful failover leaves it, its primary and secondary swapped and
// nothing else changed.
// The searches after the failovers keep their memos by node state, so states made afresh at every
// question would be pinned there as new ones each time; the kept ones are met again.
std::optional<bool> failOverKept(const std::pair<Container<Node>, Container<Instance>>& after, const Node& now,
                                 const std::vector<int64_t>& mirrored,
                                 std::pair<Container<Node>, Container<Instance>>& cur) {
  const std::shared_ptr<const FailoverOutcome> kept = failoverMemo().states(after.first, after.second, now, mirrored);
  if (!kept) return std::nullopt;
  if (!kept->ok) return false;
  Container<Node> nodes = after.first;
  for (const auto& [k, p] : kept->after) nodes = nodes.insertPtr(k, p);
  Container<Instance> instances = after.second;
  for (int64_t i : mirrored) {
    Instance rec = instances.at(i);
    std::swap(rec.pNode, rec.sNode);
    instances = instances.insert(i, std::move(rec));
  }
  cur = {std::move(nodes), std::move(instances)};
  return true;
}

}  // namespace n1

// The simulation fails the node over first, each of its mirrored primaries a move of its own, and
// then moves its other instances from the cluster the failovers leave, in list order and then the
// local stage's order, exactly as it evacuates a node that holds those others alone. Where the
// failovers take just the mirrored primaries off the node's list, keeping the others in their
// order, the node after them is such a node, in a cluster that differs from the unchanged one in
// the candidate's nodes and the failovers' together: the counts and the search of shared moves
// judge it there as they judge any node of shared (and local) primaries alone, and whatever they
// leave open the simulation decides (it fails the node over again, as the moves are a function of
// the cluster, and replays the moves the search proved its own there).
std::optional<bool> GlobalN1Checker::afterFailovers(size_t x,
                                                    const std::pair<Container<Node>, Container<Instance>>& after,
                                                    const std::vector<Changed>& changed, const Node& now,
                                                    std::vector<std::pair<int64_t, int64_t>>* path) const {
  // The failovers address nodes by their own index, the tables by their key.
  if (misKeyed_ > 0) return std::nullopt;
  std::vector<int64_t> mirrored, rest, shared;
  bool foreign = false;
  for (int64_t i : now.pList) {
    const Instance* inst = after.second.lookup(i);
    if (!inst) return std::nullopt;
    switch (evacClass(inst->diskTemplate)) {
      case EvacClass::Mirrored:
        mirrored.push_back(i);
        continue;
      case EvacClass::Shared:
        shared.push_back(i);
        foreign = foreign || inst->pNode != now.idx;
        break;
      case EvacClass::Local:
        break;
    }
    rest.push_back(i);
  }
  // Only with shared ones: they are what the counts and the search follow. Without them this
  // spares the failovers alone: the node they leave holds no shared run, so the counts give none
  // and the search is not asked, and a failover that fails fails the simulation's evacuation too.
  if (mirrored.empty() || shared.empty()) return std::nullopt;
  // Only where the counts take each shared instance as leaving this node (see sharedLeaveOnce).
  if (!sharedLeaveOnce(shared, foreign)) return std::nullopt;
  std::pair<Container<Node>, Container<Instance>> cur;
  // As the simulation: a failover that fails fails the evacuation.
  if (const std::optional<bool> kept = failOverKept(after, now, mirrored, cur)) {
    if (!*kept) return false;
  } else {
    cur = after;
    if (!failOver(cur, mirrored)) return false;
  }
  const std::shared_ptr<const Node> self = cur.first.lookupPtr(now.idx);
  if (!self || self->pList.size() != rest.size() || !std::equal(rest.begin(), rest.end(), self->pList.begin()))
    return std::nullopt;
  // The nodes the failovers changed, with the states they left.
  std::vector<Changed> failedOver;
  bool known = true;
  const bool alike = cur.first.forEachStoredSince(after.first, [&](int64_t k, const Node&, const Node&) {
    const size_t p = posOf(k);
    std::shared_ptr<const Node> ptr = cur.first.lookupPtr(k);
    if (p == npos || !ptr) {
      known = false;
      return;
    }
    failedOver.push_back({p, ptr, ptr.get()});
  });
  if (!alike || !known) return std::nullopt;
  bool counted = false;
  if (auto decided = sequenceAfter(x, cur, withMoves(changed, failedOver), *self, &counted)) return *decided;
  if (!counted) return std::nullopt;
  return firstMoveAfter(x, cur, changed, *self, path, &failedOver);
}

}  // namespace corvel::mirdex
