// The cluster checker role: counts a fixed set of health problems per node group, adds them up
// for the cluster, simulates a rebalance when something was found and reports both states, as
// text or as machine-readable keys. Its exit status tells a script whether a rebalance is needed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/Common.hpp"
#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Cluster/Utils.hpp"
#include "Corvel/Mirdex/Group.hpp"

namespace corvel::mirdex::program::verna {

// Which state of the cluster a report describes: as loaded, or after the simulated rebalance.
enum class Phase { Initial, Rebalanced };

// Where a report belongs: a node group (named by the given text) or the whole cluster.
struct Level {
  bool cluster = false;
  std::string group;  // the group's index in a machine-readable run, its name otherwise
};

// The checks as (key, description), in report order; the last one only with capacity checks on.
std::vector<std::pair<std::string, std::string>> checkTable(const cli::Options& opts);

struct GroupResult {
  Group group;
  double score = 0.0;
  std::vector<int64_t> counters;  // one per check, in checkTable order
};

GroupResult checkGroup(const cli::Options& opts, const Container<Group>& groups, int64_t groupIdx,
                       const Container<Node>& nodes, const Container<Instance>& instances);
// The cluster counters: the group counters added check by check; all zero without groups.
std::vector<int64_t> clusterCounters(const cli::Options& opts, const std::vector<GroupResult>& results);
// True when any check counted anything.
bool rebalanceWanted(const std::vector<int64_t>& counters);

void reportLevel(const cli::Options& opts, bool machineReadable, const Level& level, Phase phase,
                 const std::vector<std::string>& values);
void reportGroup(const cli::Options& opts, bool machineReadable, Phase phase, const Group& group, double score,
                 const std::vector<int64_t>& counters);
void reportCluster(const cli::Options& opts, bool machineReadable, Phase phase, const std::vector<int64_t>& counters,
                   bool needsRebalance);
// One GROUP_UUID_<idx> key per node group, in index order.
void printGroupUuids(const Container<Group>& groups);

// Each group balanced on its own with the balancer's loop; the moves are thrown away.
GroupSplit balanceGroups(const AlgorithmOptions& algOpts, int64_t maxLength, double minScore,
                         const GroupSplit& split);

std::vector<cli::OptDescriptor> options();
// No positional arguments.
std::vector<ArgCompletion> arguments();

void main(const cli::Options& opts, const std::vector<std::string>& args);

}  // namespace corvel::mirdex::program::verna
