#include "Corvel/Mirdex/Program/Verna.hpp"

#include <iostream>

#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Program/Levro.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"

namespace corvel::mirdex::program::verna {

namespace {

const char* phaseKey(Phase p) { return p == Phase::Initial ? "INIT" : "FINAL"; }
const char* phaseText(Phase p) { return p == Phase::Initial ? "initially" : "after rebalancing"; }

std::string decimal(int64_t n) { return formatPrintf("%d", n); }

std::string flagText(bool machineReadable, bool flag) {
  if (machineReadable) return flag ? "1" : "0";
  return flag ? "True" : "False";
}

std::vector<GroupResult> checkAll(const cli::Options& opts, const Container<Group>& groups, const GroupSplit& split) {
  std::vector<GroupResult> out;
  out.reserve(split.size());
  for (const auto& [gidx, containers] : split)
    out.push_back(checkGroup(opts, groups, gidx, containers.first, containers.second));
  return out;
}

void reportPhase(const cli::Options& opts, bool machineReadable, Phase phase, const std::vector<GroupResult>& results,
                 const std::vector<int64_t>& counters, bool needsRebalance) {
  for (const auto& r : results) reportGroup(opts, machineReadable, phase, r.group, r.score, r.counters);
  reportCluster(opts, machineReadable, phase, counters, needsRebalance);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> checkTable(const cli::Options& opts) {
  std::vector<std::pair<std::string, std::string>> table = {
      {"N1_FAIL", "Nodes not N+1 happy"},
      {"CONFLICT_TAGS", "Nodes with conflicting instances"},
      {"OFFLINE_PRI", "Instances having the primary node offline"},
      {"OFFLINE_SEC", "Instances having a secondary node offline"},
  };
  if (opts.optCapacity) table.emplace_back("GN1_FAIL", "Nodes not directly evacuateable");
  return table;
}

GroupResult checkGroup(const cli::Options& opts, const Container<Group>& groups, int64_t groupIdx,
                       const Container<Node>& nodes, const Container<Instance>& instances) {
  GroupResult r;
  r.group = find(groupIdx, groups);
  const int64_t n1Fail = static_cast<int64_t>(computeBadItems(nodes, instances).first.size());
  int64_t conflicts = 0, offlinePri = 0, offlineSec = 0, notEvacuable = 0;
  nodes.forEach([&](int64_t, const Node& n) {
    if (conflictingPrimaries(n) > 0) ++conflicts;
    if (n.offline) {
      offlinePri += static_cast<int64_t>(n.pList.size());
      offlineSec += static_cast<int64_t>(n.sList.size());
    }
  });
  r.counters = {n1Fail, conflicts, offlinePri, offlineSec};
  if (opts.optCapacity) {
    const std::pair<Container<Node>, Container<Instance>> cluster{nodes, instances};
    nodes.forEach([&](int64_t, const Node& n) {
      if (!canEvacuateNode(cluster, n)) ++notEvacuable;
    });
    r.counters.push_back(notEvacuable);
  }
  r.score = compCV(nodes);
  return r;
}

std::vector<int64_t> clusterCounters(const cli::Options& opts, const std::vector<GroupResult>& results) {
  // Starting from zeros, a cluster without groups still shows one value per check.
  std::vector<int64_t> sums(checkTable(opts).size(), 0);
  for (const auto& r : results)
    for (std::size_t i = 0; i < sums.size() && i < r.counters.size(); ++i) sums[i] += r.counters[i];
  return sums;
}

bool rebalanceWanted(const std::vector<int64_t>& counters) {
  int64_t total = 0;
  for (int64_t c : counters) total += c;
  return total > 0;
}

void reportLevel(const cli::Options& opts, bool machineReadable, const Level& level, Phase phase,
                 const std::vector<std::string>& values) {
  std::vector<std::pair<std::string, std::string>> entries = checkTable(opts);
  if (level.cluster)
    entries.emplace_back("NEED_REBALANCE", "Cluster is not healthy");
  else
    entries.emplace_back("SCORE", "Group score");
  const std::size_t count = std::min(entries.size(), values.size());
  if (machineReadable) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string key = level.cluster
                                  ? formatPrintf("%s_%s_%s", phaseKey(phase), "CLUSTER", entries[i].first)
                                  : formatPrintf("%s_%s_%s_%s", phaseKey(phase), "GROUP", level.group, entries[i].first);
      keys.emplace_back(key, values[i]);
    }
    cli::printKeys("VERNA", keys);
    return;
  }
  if (opts.optVerbose < 1) return;
  std::string out = "\n";
  out += level.cluster ? formatPrintf("Cluster statistics %s\n", phaseText(phase))
                       : formatPrintf("Statistics for group %s %s\n", level.group, phaseText(phase));
  for (std::size_t i = 0; i < count; ++i) out += formatPrintf("    %s: %s\n", entries[i].second, values[i]);
  std::cout << out << std::flush;
}

void reportGroup(const cli::Options& opts, bool machineReadable, Phase phase, const Group& group, double score,
                 const std::vector<int64_t>& counters) {
  std::vector<std::string> values;
  for (int64_t c : counters) values.push_back(decimal(c));
  values.push_back(formatPrintf("%.8f", score));
  const Level level{false, machineReadable ? decimal(group.idx) : group.name};
  reportLevel(opts, machineReadable, level, phase, values);
}

void reportCluster(const cli::Options& opts, bool machineReadable, Phase phase, const std::vector<int64_t>& counters,
                   bool needsRebalance) {
  std::vector<std::string> values;
  for (int64_t c : counters) values.push_back(decimal(c));
  values.push_back(flagText(machineReadable, needsRebalance));
  reportLevel(opts, machineReadable, Level{true, ""}, phase, values);
}

void printGroupUuids(const Container<Group>& groups) {
  std::vector<std::pair<std::string, std::string>> keys;
  groups.forEach([&](int64_t, const Group& g) { keys.emplace_back(formatPrintf("GROUP_UUID_%d", g.idx), g.uuid); });
  cli::printKeys("VERNA", keys);
}

GroupSplit balanceGroups(const AlgorithmOptions& algOpts, int64_t maxLength, double minScore,
                         const GroupSplit& split) {
  GroupSplit out;
  out.reserve(split.size());
  for (const auto& [gidx, containers] : split) {
    const auto& [nodes, instances] = containers;
    const double score = compCV(nodes);
    const double target = minScore + optimalCVScore(nodes);
    if (target > score) {
      out.emplace_back(gidx, containers);
      continue;
    }
    const Table start{nodes, instances, score, {}};
    auto balanced = levro::iterateDepth(false, algOpts, start, maxLength, levro::aliasWidth(nodes),
                                        levro::aliasWidth(instances), {}, target);
    out.emplace_back(gidx, std::make_pair(std::move(balanced.first.tableNodes),
                                          std::move(balanced.first.tableInstances)));
  }
  return out;
}

std::vector<cli::OptDescriptor> options() {
  using namespace cli;
  return {oDataFile,    oDiskMoves,        oDynuFile,     oIgnoreDyn,    oEvacMode,         oExInst,
          oExTags,      oIAllocSrc,        oInstMoves,    oLuxiSocket(), oMachineReadable,  oMaxCpu,
          oMaxSolLength, oMinDisk,         oMinGain,      oMinGainLim,   oMinScore,         oIgnoreSoftErrors,
          oNoSimulation, oOfflineNode,     oQuiet,        oRapiMaster,   oSelInst,          oNoCapacityChecks,
          oVerbose};
}

std::vector<ArgCompletion> arguments() { return {}; }

void main(const cli::Options& opts, const std::vector<std::string>& args) {
  if (!args.empty()) exitErr("This program doesn't take any arguments.");
  const bool machineReadable = opts.optMachineReadable;
  const ClusterData loaded = loadExternalData(opts);
  const Container<Group>& groups = loaded.cdGroups;
  const Container<Node> nodes = cli::setNodeStatus(opts, loaded.cdNodes);
  if (machineReadable) printGroupUuids(groups);

  const GroupSplit split = splitCluster(nodes, loaded.cdInstances);
  const std::vector<GroupResult> initial = checkAll(opts, groups, split);
  const std::vector<int64_t> initialCounters = clusterCounters(opts, initial);
  const bool needsRebalance = rebalanceWanted(initialCounters);
  const bool simulate = !opts.optNoSimulation && needsRebalance;

  if (opts.optVerbose >= 1 && !machineReadable) {
    std::cout << (opts.optNoSimulation ? "Running in no-simulation mode.\n"
                  : needsRebalance     ? "Cluster needs rebalancing.\n"
                                       : "No need to rebalance cluster, no problems found.\n")
              << std::flush;
  }
  reportPhase(opts, machineReadable, Phase::Initial, initial, initialCounters, needsRebalance);

  if (machineReadable || simulate) {
    const GroupSplit rebalanced =
        simulate ? balanceGroups(fromCLIOptions(opts), opts.optMaxLength, opts.optMinScore, split) : split;
    // Without a simulation the split is unchanged, and so are its results.
    const std::vector<GroupResult> final = simulate ? checkAll(opts, groups, rebalanced) : initial;
    const std::vector<int64_t> finalCounters = clusterCounters(opts, final);
    reportPhase(opts, machineReadable, Phase::Rebalanced, final, finalCounters, rebalanceWanted(finalCounters));
  }
  cli::printFinal("VERNA", machineReadable);
  if (simulate) exitWith(1);
}

}  // namespace corvel::mirdex::program::verna
