#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/N1/CheckerParts.hpp"

namespace corvel::mirdex {

using namespace n1;

namespace {

// The states the failovers leave in `cur` swapped for the very ones the failover memo keeps for
// these inputs, where it keeps them: equal states (a kept outcome is the failovers' own on the
// same records and node states), under the same keys, which are every node a failover changed.
// The searches after the failovers keep their memos by node state, so states made afresh at
// every question would be pinned there as new ones each time; the kept ones are met again.
void keepFailedOverStates(const std::pair<Container<Node>, Container<Instance>>& after, const Node& now,
                          const std::vector<int64_t>& mirrored, std::pair<Container<Node>, Container<Instance>>& cur) {
  const std::shared_ptr<const FailoverOutcome> kept = failoverMemo().kept(after.first, after.second, now, mirrored);
  if (!kept || !kept->ok) return;
  Container<Node> nodes = after.first;
  for (const auto& [k, p] : kept->after) nodes = nodes.insertPtr(k, p);
  cur.first = std::move(nodes);
}

}  // namespace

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
  // Only with shared ones: they are what the counts and the search follow.
  if (mirrored.empty() || shared.empty()) return std::nullopt;
  // Only where the counts take each shared instance as leaving this node (see sharedLeaveOnce).
  if (!sharedLeaveOnce(shared, foreign)) return std::nullopt;
  std::pair<Container<Node>, Container<Instance>> cur = after;
  // As the simulation: a failover that fails fails the evacuation.
  if (!failOver(cur, mirrored)) return false;
  keepFailedOverStates(after, now, mirrored, cur);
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
