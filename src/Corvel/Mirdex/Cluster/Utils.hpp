// Small operations the placement algorithms and the roles share: cutting a cluster into its node
// groups, the opcodes that carry out one instance move, an instance's primary group, and the usable
// nodes of a group.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "Corvel/Jobs.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/Mirdex/Types.hpp"
#include "Corvel/OpCodes.hpp"

namespace corvel::mirdex {

using GroupSplit = std::vector<std::pair<int64_t, std::pair<Container<Node>, Container<Instance>>>>;

// One entry per group index that a node carries, in ascending group order; instances go with
// the group of their primary node.
GroupSplit splitCluster(const Container<Node>& nodes, const Container<Instance>& instances);

// The opcodes of one move of the instance under idx, in execution order, naming the instance and
// the target node by their names in the containers. A forthcoming instance fails over, any other
// migrates. A target node without a name ends the run ("Empty node name for idx ...").
std::vector<OpCode> iMoveToJob(const Container<Node>& nodes, const Container<Instance>& instances, int64_t idx,
                               const IMove& move);

// The jobs of planned move sets for submission: one job per move, and each set described as
// `description` followed by its instances' names.
std::vector<JobSet> movesToJobSets(const Container<Node>& nodes, const Container<Instance>& instances,
                                   const std::vector<std::vector<PlannedMove>>& sets, const std::string& description);

int64_t instancePriGroup(const Container<Node>& nodes, const Instance& inst);

Result<std::vector<int64_t>> availableGroupNodes(const std::vector<std::pair<int64_t, std::vector<int64_t>>>& groups,
                                                 const std::set<int64_t>& excluded, int64_t gdx);

}  // namespace corvel::mirdex
