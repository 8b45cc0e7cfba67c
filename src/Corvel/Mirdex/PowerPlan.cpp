#include "Corvel/Mirdex/PowerPlan.hpp"

#include <algorithm>
#include <string>

#include "Corvel/Mirdex/Cluster/Metrics.hpp"

namespace corvel::mirdex {

Instance referenceInstance(double factor, const ISpec& spec) {
  auto scaled = [factor](int64_t v) { return floorToInt64(factor * static_cast<double>(v)); };
  return create("targetInstance", scaled(spec.iSpecMemorySize), 0, {}, scaled(spec.iSpecCpuCount),
                InstanceStatus::Running, {}, false, -1, -1, DiskTemplate::DTExt, scaled(spec.iSpecSpindleUse), {},
                false);
}

namespace {

bool isOfflineCandidate(const Node& n, const Container<Instance>& instances) {
  if (n.offline || n.isMaster || !n.sList.empty()) return false;
  for (int64_t i : n.pList) {
    const Instance* inst = instances.lookup(i);
    if (inst && usesLocalStorage(*inst)) return false;
  }
  return true;
}

std::vector<int64_t> indicesOf(const std::vector<Node>& nodes) {
  std::vector<int64_t> out;
  out.reserve(nodes.size());
  for (const Node& n : nodes) out.push_back(n.idx);
  return out;
}

}  // namespace

std::vector<Node> offlineCandidates(const Container<Node>& nodes, const Container<Instance>& instances) {
  std::vector<Node> out;
  nodes.forEach([&](int64_t, const Node& n) {
    if (isOfflineCandidate(n, instances)) out.push_back(n);
  });
  std::stable_sort(out.begin(), out.end(), [](const Node& a, const Node& b) { return a.pList.size() > b.pList.size(); });
  return out;
}

std::vector<Node> onlineCandidates(const Container<Node>& nodes) {
  std::vector<Node> out;
  nodes.forEach([&](int64_t, const Node& n) {
    if (n.offline && hasStandbyTag(n)) out.push_back(n);
  });
  return out;
}

bool allNodesCanHost(const Instance& inst, const Container<Node>& nodes) {
  bool all = true;
  nodes.forEach([&](int64_t, const Node& n) {
    if (all && !n.offline && addPri(n, inst).isBad()) all = false;
  });
  return all;
}

bool allPrimariesOnline(const Container<Node>& nodes, const Container<Instance>& instances) {
  bool all = true;
  instances.forEach([&](int64_t, const Instance& inst) {
    if (!all) return;
    const Node* p = nodes.lookup(inst.pNode);
    if (p && p->offline) all = false;
  });
  return all;
}

const AlgorithmOptions powerChangeOptions = [] {
  AlgorithmOptions o;
  o.algDiskMoves = true;
  o.algInstanceMoves = true;
  o.algRestrictedMigration = false;
  o.algIgnoreSoftErrors = false;
  o.algEvacMode = false;
  o.algMinGain = 0.0;
  o.algMinGainLimit = 0.0;
  return o;
}();

namespace {

Table startingTable(bool offline, const std::vector<int64_t>& nodes, const Container<Node>& nodeContainer,
                    const Container<Instance>& instances) {
  Container<Node> changed = nodeContainer;
  for (int64_t i : nodes) changed = changed.insert(i, setOffline(changed.at(i), offline));
  const double score = compCV(changed);
  return Table{std::move(changed), instances, score, {}};
}

}  // namespace

Table balancedAfterChange(bool offline, const std::vector<int64_t>& nodes, const Container<Node>& nodeContainer,
                          const Container<Instance>& instances) {
  Table table = startingTable(offline, nodes, nodeContainer, instances);
  while (std::optional<Table> next = tryBalance(powerChangeOptions, table)) table = std::move(*next);
  return table;
}

PowerChange applyPowerChange(bool offline, const std::vector<int64_t>& nodes, const Container<Node>& nodeContainer,
                             const Container<Instance>& instances) {
  std::vector<Table> tables{startingTable(offline, nodes, nodeContainer, instances)};
  while (std::optional<Table> next = tryBalance(powerChangeOptions, tables.back())) tables.push_back(std::move(*next));
  // Each step's move against the table just before it, so an instance moved twice is described
  // from where it was at that step.
  std::vector<PlannedMove> moves;
  for (std::size_t k = 1; k < tables.size(); ++k) {
    std::vector<PlannedMove> step = getMoves({tables[k - 1], tables[k]});
    moves.insert(moves.end(), std::make_move_iterator(step.begin()), std::make_move_iterator(step.end()));
  }
  std::reverse(moves.begin(), moves.end());
  return PowerChange{tables.back().tableNodes, tables.back().tableInstances, std::move(moves)};
}

bool capacityAfterChange(bool offline, const Instance& reference, const Container<Node>& nodes,
                         const Container<Instance>& instances, const std::vector<Node>& change) {
  const Table after = balancedAfterChange(offline, indicesOf(change), nodes, instances);
  return allPrimariesOnline(after.tableNodes, after.tableInstances) && allNodesCanHost(reference, after.tableNodes);
}

std::vector<Node> nodesToPowerOff(const Instance& target, const Container<Node>& nodes,
                                  const Container<Instance>& instances, const std::vector<Node>& candidates) {
  std::vector<Node> chosen;
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    std::vector<Node> trial{*it};
    trial.insert(trial.end(), chosen.begin(), chosen.end());
    if (capacityAfterChange(true, target, nodes, instances, trial)) chosen = std::move(trial);
  }
  return chosen;
}

std::optional<std::vector<Node>> nodesToPowerOn(const Instance& minimal, const Container<Node>& nodes,
                                                const Container<Instance>& instances,
                                                const std::vector<Node>& candidates) {
  for (std::size_t k = 0; k <= candidates.size(); ++k) {
    std::vector<Node> part(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k));
    if (capacityAfterChange(false, minimal, nodes, instances, part)) return part;
  }
  return std::nullopt;
}

PowerOutcome decidePowerChange(const Container<Node>& nodes, const Container<Instance>& instances,
                               const ISpec& stdSpec, double minFactor, double targetFactor) {
  const Instance minimal = referenceInstance(minFactor, stdSpec);
  if (allNodesCanHost(minimal, nodes)) {
    const Instance target = referenceInstance(targetFactor, stdSpec);
    std::vector<Node> off = nodesToPowerOff(target, nodes, instances, offlineCandidates(nodes, instances));
    if (off.empty()) return PowerNoAction{};
    PowerChange change = applyPowerChange(true, indicesOf(off), nodes, instances);
    return PowerCondense{std::move(off), std::move(change)};
  }
  const std::vector<Node> candidates = onlineCandidates(nodes);
  std::optional<std::vector<Node>> on = nodesToPowerOn(minimal, nodes, instances, candidates);
  const bool fallback = !on;
  std::vector<Node> chosen = on ? std::move(*on) : candidates;
  PowerChange change = applyPowerChange(false, indicesOf(chosen), nodes, instances);
  return PowerExpand{std::move(chosen), fallback, std::move(change)};
}

}  // namespace corvel::mirdex
