// The information printer role: loads a cluster and prints what was loaded, the instances that
// straddle node groups, one summary row per node group, the N+1 status and the cluster score.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Corvel/Common.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Group.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex::program::morit {

// The summary of one node group.
struct GroupInfo {
  std::string giName;
  int64_t giNodeCount = 0;
  int64_t giInstCount = 0;   // instances whose primary node is in the group
  int64_t giBadNodes = 0;    // online nodes failing N+1
  int64_t giBadInsts = 0;    // distinct instances on those nodes, primary or secondary
  bool giN1Status = true;    // no bad node
  double giScore = 0.0;      // the score of the group's nodes alone
};

// The summary of the group `groupIdx`, from its nodes and the instances whose primary node it
// holds. Instances on a bad node count even when their primary node lies in another group.
GroupInfo collectGroupInfo(int64_t groupIdx, const Container<Node>& nodes, const Container<Instance>& instances,
                           const Container<Group>& groups);
// The cells of a summary's row in the group table.
std::vector<std::string> groupInfoRow(const GroupInfo& gi);
// The group table with its header, every line under a two-space prefix.
std::string groupTable(const std::vector<GroupInfo>& infos);

// The role's options, in the order of its help.
std::vector<cli::OptDescriptor> options();
// No positional arguments.
std::vector<ArgCompletion> arguments();

void main(const cli::Options& opts, const std::vector<std::string>& args);

}  // namespace corvel::mirdex::program::morit
