/*
 * Turns planned moves of instances into opcodes and cuts a cluster along its node groups. For
 * submission, movesToJobSets runs every move through iMoveToJob, which strings together the steps
 * built by failoverStep and replaceStep, with node names looked up by nodeNameOf. The functions
 * share no state and only read the containers passed in, so the moves of a set are all translated
 * against the same cluster and no move sees the effect of an earlier one.
 */
#include "Corvel/Mirdex/Cluster/Utils.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "Corvel/Constants/Verify.hpp"
#include "Corvel/Utils.hpp"

namespace corvel::mirdex {

namespace {

// An index the container lacks throws from at(), while a node that is there but has an empty name
// ends in exitErr.
NonEmptyString nodeNameOf(const Container<Node>& nodes, int64_t idx) {
  auto name = mkNonEmpty(nodes.at(idx).name);
  if (name.isBad()) exitErr("Empty node name for idx " + std::to_string(idx) + ": " + name.error() + "??");
  return std::move(name).value();
}

// Without a target the opcode names no node; iMoveToJob passes one only for FailoverToAny.
OpCode failoverStep(const Instance& inst, std::optional<NonEmptyString> target) {
  if (inst.forthcoming) {
    OpInstanceFailover op;
    op.opInstanceName = inst.name;
    op.opInstanceUuid = std::nullopt;
    op.opShutdownTimeout = forceNonNeg(defaultShutdownTimeout);
    op.opIgnoreConsistency = false;
    op.opTargetNode = std::move(target);
    op.opTargetNodeUuid = std::nullopt;
    op.opIgnoreIpolicy = false;
    op.opMigrationCleanup = false;
    op.opIallocator = std::nullopt;
    return op;
  }
  OpInstanceMigrate op;
  op.opInstanceName = inst.name;
  op.opInstanceUuid = std::nullopt;
  op.opMigrationMode = std::nullopt;
  op.opOldLiveMode = std::nullopt;
  op.opTargetNode = std::move(target);
  op.opTargetNodeUuid = std::nullopt;
  // Not the parameter's default: a balancing move never changes the instance's runtime settings.
  op.opAllowRuntimeChanges = false;
  op.opIgnoreIpolicy = false;
  op.opMigrationCleanup = false;
  op.opIallocator = std::nullopt;
  op.opAllowFailover = true;
  op.opIgnoreHvversions = true;
  return op;
}

// The target becomes the new secondary. Replacing a primary therefore needs a failover first, to
// turn the old primary into the secondary.
OpCode replaceStep(const Instance& inst, NonEmptyString target) {
  OpInstanceReplaceDisks op;
  op.opInstanceName = inst.name;
  op.opInstanceUuid = std::nullopt;
  op.opEarlyRelease = false;
  op.opIgnoreIpolicy = false;
  op.opReplaceDisksMode = ReplaceDisksMode::ReplaceNewSecondary;
  op.opReplaceDisksList = {};
  op.opRemoteNode = std::move(target);
  op.opRemoteNodeUuid = std::nullopt;
  op.opIallocator = std::nullopt;
  return op;
}

}  // namespace

std::vector<OpCode> iMoveToJob(const Container<Node>& nodes, const Container<Instance>& instances, int64_t idx,
                               const IMove& move) {
  const Instance& inst = instances.at(idx);
  // Looked up only when called: a plain Failover never reads move.node, so that index need not
  // exist.
  const auto target = [&] { return nodeNameOf(nodes, move.node); };
  switch (move.kind) {
    case IMoveKind::Failover:
      return {failoverStep(inst, std::nullopt)};
    case IMoveKind::FailoverToAny:
      return {failoverStep(inst, target())};
    // With primary 1, secondary 2 and target 3, the failover gives (2, 1), the replacement (2, 3)
    // and the second failover (3, 2), so the old secondary keeps its role.
    case IMoveKind::ReplacePrimary: {
      OpCode failover = failoverStep(inst, std::nullopt);
      return {failover, replaceStep(inst, target()), failover};
    }
    case IMoveKind::ReplaceSecondary:
      return {replaceStep(inst, target())};
    // From (1, 2) with target 3 this goes through (1, 3) to (3, 1); the reverse order in the next
    // case ends at (2, 3).
    case IMoveKind::ReplaceAndFailover:
      return {replaceStep(inst, target()), failoverStep(inst, std::nullopt)};
    case IMoveKind::FailoverAndReplace:
      return {failoverStep(inst, std::nullopt), replaceStep(inst, target())};
  }
  return {};
}

GroupSplit splitCluster(const Container<Node>& nodes, const Container<Instance>& instances) {
  std::vector<std::pair<int64_t, Container<Node>::Ptr>> sorted;
  sorted.reserve(nodes.size());
  nodes.forEachPtr([&](int64_t k, const Container<Node>::Ptr& p) { sorted.emplace_back(k, p); });
  // Stability keeps indices ascending within a group, which fromSorted requires. Nodes 0, 1, 2 in
  // groups 1, 0, 1 become 1, 0, 2 and split into {1} and {0, 2}.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second->group < b.second->group; });
  GroupSplit out;
  size_t i = 0;
  while (i < sorted.size()) {
    int64_t g = sorted[i].second->group;
    std::vector<std::pair<int64_t, Container<Node>::Ptr>> run;
    std::set<int64_t> members;
    for (; i < sorted.size() && sorted[i].second->group == g; ++i) {
      run.push_back(sorted[i]);
      members.insert(sorted[i].first);
    }
    // An instance whose primary node is not in the container lands in no group, and its secondary
    // is not looked at.
    Container<Instance> insts =
        instances.filter([&](const Instance& inst) { return members.count(inst.pNode) > 0; });
    out.emplace_back(g, std::make_pair(Container<Node>::fromSorted(run), std::move(insts)));
  }
  return out;
}

std::vector<JobSet> movesToJobSets(const Container<Node>& nodes, const Container<Instance>& instances,
                                   const std::vector<std::vector<PlannedMove>>& sets, const std::string& description) {
  std::vector<JobSet> out;
  for (const auto& set : sets) {
    JobSet js;
    std::vector<std::string> names;
    for (const PlannedMove& m : set) {
      js.first.push_back(iMoveToJob(nodes, instances, m.pmInstance, m.pmMove));
      names.push_back(instances.at(m.pmInstance).name);
    }
    js.second = description + commaJoin(names);
    out.push_back(std::move(js));
  }
  return out;
}

int64_t instancePriGroup(const Container<Node>& nodes, const Instance& inst) { return find(inst.pNode, nodes).group; }

// The first entry for gdx decides and its order is kept: nodes 4, 7, 9 without 7 give 4, 9. A
// group with every node excluded is an empty success; only an unlisted group is an error.
Result<std::vector<int64_t>> availableGroupNodes(const std::vector<std::pair<int64_t, std::vector<int64_t>>>& groups,
                                                 const std::set<int64_t>& excluded, int64_t gdx) {
  for (const auto& [g, idxs] : groups) {
    if (g != gdx) continue;
    std::vector<int64_t> out;
    for (int64_t i : idxs)
      if (!excluded.count(i)) out.push_back(i);
    return Result<std::vector<int64_t>>::ok(std::move(out));
  }
  return Result<std::vector<int64_t>>::bad("Can't find group with index " + show(gdx));
}

}  // namespace corvel::mirdex
