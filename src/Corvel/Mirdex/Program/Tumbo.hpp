// The rolling-maintenance role: groups the nodes to reboot so that the nodes of one group can be
// down together without conflicting with the placement of the instances, and prints the groups,
// optionally with the instance moves each needs. It never acts on the cluster.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Corvel/Common.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Group.hpp"
#include "Corvel/Mirdex/RebootGroups.hpp"

namespace corvel::mirdex::program::tumbo {

// The role's options, in the order of its help.
std::vector<cli::OptDescriptor> options();
// No positional arguments.
std::vector<ArgCompletion> arguments();

// The names of the nodes flagged as master, in index order.
std::vector<std::string> masterNodeNames(const Container<Node>& nodes);

// The online nodes that pass every given filter (no non-redundant instance, one of the tags, the
// group), under their own indices.
Container<Node> selectRebootNodes(const std::optional<Group>& group, const std::optional<std::vector<std::string>>& tags,
                                  const Container<Node>& nodes, const Container<Instance>& instances,
                                  bool skipNonRedundant);

// "array (0,2) [(0,[1]),(1,[0]),(2,[])]"
std::string showGraph(const Graph& g);

// The lines of one group: its names joined by "," (one per line with oneStepOnly), then its moves.
std::string formatRebootGroup(bool oneStepOnly, bool printMoves, const RebootGroup& group);
void printRebootGroup(bool oneStepOnly, bool printMoves, const RebootGroup& group);

void main(const cli::Options& opts, const std::vector<std::string>& args);

}  // namespace corvel::mirdex::program::tumbo
