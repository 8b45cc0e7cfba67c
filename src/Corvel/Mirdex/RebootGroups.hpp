// Rolling reboots: the colour classes of a node graph become reboot groups whose instances can
// live elsewhere while the group's nodes are down. The planning is greedy and unscored (the first
// node in index order that accepts an instance takes it) and never acts on the cluster.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Graph.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

// ---------------------------------------------------------------------------------------------
// Evacuation planning

// One planned placement of every instance. A value: a move builds a new state.
struct PlanState {
  Container<Node> planNodes;
  Container<Instance> planInstances;
};

// One reboot group's node indices, in group order, with the placement after its moves.
struct GroupPlan {
  std::vector<int64_t> gpNodes;
  PlanState gpState;
};

// The instances that must leave a node when it goes down: its primaries not mirrored by "drbd",
// in the order of its primary list. An index naming no instance counts (it cannot be proven
// redundant). A node that is not in the container has none.
std::vector<int64_t> nonRedundantInstances(const Container<Node>& nodes, const Container<Instance>& instances,
                                           int64_t node);

// The indices of the nodes whose offline flag is clear, ascending: every possible target.
std::vector<int64_t> onlineNodeIndices(const Container<Node>& nodes);

// The instances of a node that a clearing pass must move, on the current state.
using InstanceSelector = std::function<std::vector<int64_t>(const PlanState&, int64_t node)>;
// Places the instances on the first accepting candidate each; absent when one finds no place.
using Mover =
    std::function<std::optional<PlanState>(const std::vector<int64_t>&, const std::vector<int64_t>&, const PlanState&)>;
// A clearing pass: (nodes, candidate targets, state) -> (cleared nodes, state after their moves).
using ClearingOp = std::function<std::pair<std::vector<int64_t>, PlanState>(
    const std::vector<int64_t>&, const std::vector<int64_t>&, const PlanState&)>;

std::optional<PlanState> relocatePrimaries(const std::vector<int64_t>& instances, const std::vector<int64_t>& candidates,
                                           const PlanState& state);
// Never on the instance's own primary node.
std::optional<PlanState> replaceSecondaries(const std::vector<int64_t>& instances,
                                            const std::vector<int64_t>& candidates, const PlanState& state);

// Clears the nodes one after the other; a node whose instances find no place stays out of the
// result and remains a target for the nodes after it. Targets are the available nodes of the
// same node group, a cleared node never among them.
std::pair<std::vector<int64_t>, PlanState> evacuateGreedily(const InstanceSelector& select, const Mover& mover,
                                                            const std::vector<int64_t>& nodes,
                                                            const std::vector<int64_t>& candidates,
                                                            const PlanState& state);
std::pair<std::vector<int64_t>, PlanState> evacuateNonRedundant(const std::vector<int64_t>& nodes,
                                                                const std::vector<int64_t>& candidates,
                                                                const PlanState& state);
std::pair<std::vector<int64_t>, PlanState> evacuateSecondaries(const std::vector<int64_t>& nodes,
                                                               const std::vector<int64_t>& candidates,
                                                               const PlanState& state);

// Cuts the node list into sub-groups that can each be cleared at once, every one planned from the
// given state (they reboot at different times). Absent when some remaining node cannot be cleared
// even on its own.
std::optional<std::vector<GroupPlan>> splitGroup(const ClearingOp& clear, const std::vector<int64_t>& nodes,
                                                 const std::vector<int64_t>& candidates, const PlanState& state);

// Fails an instance over to its own secondary node; the failure mode of the refused step, or
// FailInternal when the instance or one of its nodes is unknown.
OpResult<PlanState> failoverInstance(int64_t instance, const PlanState& state);
// Fails over every "drbd" primary of the group's nodes, fixed before anything moves.
OpResult<GroupPlan> failoverGroup(const GroupPlan& plan);

// The groups of the colour classes (ascending colour order) with the moves that empty them, or
// the message of the first stage that fails.
Result<std::vector<GroupPlan>> planEvacuation(const std::vector<std::vector<int64_t>>& classes,
                                              const Container<Node>& nodes, const Container<Instance>& instances,
                                              bool ignoreNonRedundant, bool fullEvacuation);

// ---------------------------------------------------------------------------------------------
// Reboot groups

struct NamedColoring {
  std::string ncName;
  ColorVertMap ncClasses;
};

struct GroupMove {
  std::string gmInstance;
  std::string gmPrimary;
  std::optional<std::string> gmSecondary;  // for "drbd" instances
  friend bool operator==(const GroupMove&, const GroupMove&) = default;
};

struct RebootGroup {
  std::vector<std::string> rgNodeNames;  // the master node last
  std::vector<GroupMove> rgMoves;        // ascending instance index
  friend bool operator==(const RebootGroup&, const RebootGroup&) = default;
};

// "LF", "Dsatur" and "Dcolor", in this order.
std::vector<NamedColoring> namedColorings(const Graph& g);
// The first colouring with the fewest colours; the list must not be empty.
const NamedColoring& minimumColoring(const std::vector<NamedColoring>& colorings);
// The colour classes in ascending colour order.
std::vector<std::vector<int64_t>> colorClasses(const NamedColoring& c);
// The colourings from fewest to most colours, e.g. "Dsatur: 2 (3,2) TIE LF: 2 (3,2) LOOSE Dcolor: 3 (2,2,1)".
std::string coloringSummary(const std::vector<NamedColoring>& colorings);

// The instances whose placement in the state differs from the loaded one, a mere swap of
// primary and secondary excepted.
std::vector<GroupMove> groupMoves(const Container<Instance>& loaded, const PlanState& state);
// Largest group first, the group of the master node after all others; indices of nodes that are
// not selected are dropped.
std::vector<RebootGroup> buildRebootGroups(const Container<Instance>& loaded, const std::vector<GroupPlan>& plans,
                                           const Container<Node>& selected);

}  // namespace corvel::mirdex
