#include "Corvel/Mirdex/RebootGroups.hpp"

#include <algorithm>

#include "Corvel/Show.hpp"

namespace corvel::mirdex {

// ---------------------------------------------------------------------------------------------
// Evacuation planning

namespace {

// The planning forces every placement: only the resources a node physically lacks refuse it.
constexpr bool kForce = true;
constexpr bool kCheckDisks = false;

const std::string kNonRedundantFailed = "Not enough capacity to move non-redundant instances";
const std::string kFailoverFailed = "Failed to migrate instances off nodes";
const std::string kSecondariesFailed = "Not enough capacity to move secondaries";

// One instance onto the first accepting candidate, or absent.
using PlaceOne =
    std::function<std::optional<PlanState>(int64_t, const Instance&, const std::vector<int64_t>&, const PlanState&)>;

std::optional<PlanState> placeAll(const std::vector<int64_t>& instances, const std::vector<int64_t>& candidates,
                                  const PlanState& start, const PlaceOne& place) {
  PlanState state = start;
  for (int64_t i : instances) {
    const Instance* inst = state.planInstances.lookup(i);
    if (!inst) return std::nullopt;
    std::optional<PlanState> next = place(i, *inst, candidates, state);
    if (!next) return std::nullopt;
    state = std::move(*next);
  }
  return state;
}

}  // namespace

std::vector<int64_t> nonRedundantInstances(const Container<Node>& nodes, const Container<Instance>& instances,
                                           int64_t node) {
  std::vector<int64_t> out;
  const Node* n = nodes.lookup(node);
  if (!n) return out;
  for (int64_t i : n->pList) {
    const Instance* inst = instances.lookup(i);
    if (!inst || inst->diskTemplate != DiskTemplate::DTDrbd8) out.push_back(i);
  }
  return out;
}

std::vector<int64_t> onlineNodeIndices(const Container<Node>& nodes) {
  std::vector<int64_t> out;
  nodes.forEach([&](int64_t k, const Node& n) {
    if (!n.offline) out.push_back(k);
  });
  return out;
}

std::optional<PlanState> relocatePrimaries(const std::vector<int64_t>& instances, const std::vector<int64_t>& candidates,
                                           const PlanState& state) {
  return placeAll(instances, candidates, state,
                  [](int64_t idx, const Instance& inst, const std::vector<int64_t>& cands, const PlanState& s)
                      -> std::optional<PlanState> {
                    const Node* old = s.planNodes.lookup(inst.pNode);
                    if (!old) return std::nullopt;
                    for (int64_t t : cands) {
                      const Node* target = s.planNodes.lookup(t);
                      if (!target) continue;
                      OpResult<Node> placed = addPriEx(kForce, *target, inst);
                      if (placed.isBad()) continue;
                      Instance moved = setPri(inst, t);
                      return PlanState{addTwo(inst.pNode, removePri(*old, inst), t, std::move(placed).value(),
                                              s.planNodes),
                                       s.planInstances.insert(idx, std::move(moved))};
                    }
                    return std::nullopt;
                  });
}

std::optional<PlanState> replaceSecondaries(const std::vector<int64_t>& instances,
                                            const std::vector<int64_t>& candidates, const PlanState& state) {
  return placeAll(instances, candidates, state,
                  [](int64_t idx, const Instance& inst, const std::vector<int64_t>& cands, const PlanState& s)
                      -> std::optional<PlanState> {
                    const Node* old = s.planNodes.lookup(inst.sNode);
                    if (!old) return std::nullopt;
                    for (int64_t t : cands) {
                      if (t == inst.pNode) continue;
                      const Node* target = s.planNodes.lookup(t);
                      if (!target) continue;
                      OpResult<Node> placed = addSecExEx(kCheckDisks, kForce, *target, inst, inst.pNode);
                      if (placed.isBad()) continue;
                      Instance moved = setSec(inst, t);
                      return PlanState{addTwo(inst.sNode, removeSec(*old, inst), t, std::move(placed).value(),
                                              s.planNodes),
                                       s.planInstances.insert(idx, std::move(moved))};
                    }
                    return std::nullopt;
                  });
}

std::pair<std::vector<int64_t>, PlanState> evacuateGreedily(const InstanceSelector& select, const Mover& mover,
                                                            const std::vector<int64_t>& nodes,
                                                            const std::vector<int64_t>& candidates,
                                                            const PlanState& state) {
  // Planning moves instances, never nodes between groups, and keeps every node: the group of each
  // available node is read once instead of at every step.
  struct Available {
    int64_t idx;
    std::optional<int64_t> group;  // absent for an index without a node
  };
  std::vector<Available> avail;
  avail.reserve(candidates.size());
  for (int64_t t : candidates) {
    const Node* n = state.planNodes.lookup(t);
    avail.push_back({t, n ? std::optional<int64_t>(n->group) : std::nullopt});
  }
  std::vector<int64_t> cleared;
  std::vector<int64_t> targets;
  PlanState current = state;
  for (int64_t x : nodes) {
    const auto self = std::find_if(avail.begin(), avail.end(), [x](const Available& a) { return a.idx == x; });
    targets.clear();
    if (const Node* node = current.planNodes.lookup(x))
      for (auto it = avail.begin(); it != avail.end(); ++it)
        if (it != self && it->group == node->group) targets.push_back(it->idx);
    std::optional<PlanState> next = mover(select(current, x), targets, current);
    if (!next) continue;
    cleared.push_back(x);
    if (self != avail.end()) avail.erase(self);
    current = std::move(*next);
  }
  return {std::move(cleared), std::move(current)};
}

std::pair<std::vector<int64_t>, PlanState> evacuateNonRedundant(const std::vector<int64_t>& nodes,
                                                                const std::vector<int64_t>& candidates,
                                                                const PlanState& state) {
  return evacuateGreedily(
      [](const PlanState& s, int64_t x) { return nonRedundantInstances(s.planNodes, s.planInstances, x); },
      relocatePrimaries, nodes, candidates, state);
}

std::pair<std::vector<int64_t>, PlanState> evacuateSecondaries(const std::vector<int64_t>& nodes,
                                                               const std::vector<int64_t>& candidates,
                                                               const PlanState& state) {
  return evacuateGreedily(
      [](const PlanState& s, int64_t x) {
        const Node* n = s.planNodes.lookup(x);
        return n ? n->sList.toVector() : std::vector<int64_t>{};
      },
      replaceSecondaries, nodes, candidates, state);
}

std::optional<std::vector<GroupPlan>> splitGroup(const ClearingOp& clear, const std::vector<int64_t>& nodes,
                                                 const std::vector<int64_t>& candidates, const PlanState& state) {
  std::vector<GroupPlan> out;
  std::vector<int64_t> remaining = nodes;
  while (!remaining.empty()) {
    auto [cleared, after] = clear(remaining, candidates, state);
    if (cleared.empty()) return std::nullopt;
    std::vector<int64_t> rest;
    // Each cleared node leaves once, in list order, so a node listed twice stays for the next round.
    std::vector<int64_t> toDrop = cleared;
    for (int64_t x : remaining) {
      auto it = std::find(toDrop.begin(), toDrop.end(), x);
      if (it != toDrop.end())
        toDrop.erase(it);
      else
        rest.push_back(x);
    }
    out.push_back(GroupPlan{std::move(cleared), std::move(after)});
    remaining = std::move(rest);
  }
  return out;
}

OpResult<PlanState> failoverInstance(int64_t instance, const PlanState& state) {
  const Instance* inst = state.planInstances.lookup(instance);
  if (!inst) return OpResult<PlanState>::bad(FailMode::FailInternal);
  const int64_t p = inst->pNode, s = inst->sNode;
  const Node* pri = state.planNodes.lookup(p);
  const Node* sec = state.planNodes.lookup(s);
  // A mirrored instance without a known secondary node has nowhere to go.
  if (!pri || !sec || p == s) return OpResult<PlanState>::bad(FailMode::FailInternal);
  OpResult<Node> newPri = addPriEx(kForce, removeSec(*sec, *inst), *inst);
  if (newPri.isBad()) return OpResult<PlanState>::bad(newPri.error());
  OpResult<Node> newSec = addSecExEx(kCheckDisks, kForce, removePri(*pri, *inst), *inst, s);
  if (newSec.isBad()) return OpResult<PlanState>::bad(newSec.error());
  return OpResult<PlanState>::ok(
      PlanState{addTwo(p, std::move(newSec).value(), s, std::move(newPri).value(), state.planNodes),
                state.planInstances.insert(instance, setBoth(*inst, s, p))});
}

OpResult<GroupPlan> failoverGroup(const GroupPlan& plan) {
  std::vector<int64_t> mirrored;
  for (int64_t x : plan.gpNodes) {
    const Node* n = plan.gpState.planNodes.lookup(x);
    if (!n) continue;
    for (int64_t i : n->pList) {
      const Instance* inst = plan.gpState.planInstances.lookup(i);
      if (inst && inst->diskTemplate == DiskTemplate::DTDrbd8) mirrored.push_back(i);
    }
  }
  PlanState state = plan.gpState;
  for (int64_t i : mirrored) {
    OpResult<PlanState> next = failoverInstance(i, state);
    if (next.isBad()) return OpResult<GroupPlan>::bad(next.error());
    state = std::move(next).value();
  }
  return OpResult<GroupPlan>::ok(GroupPlan{plan.gpNodes, std::move(state)});
}

Result<std::vector<GroupPlan>> planEvacuation(const std::vector<std::vector<int64_t>>& classes,
                                              const Container<Node>& nodes, const Container<Instance>& instances,
                                              bool ignoreNonRedundant, bool fullEvacuation) {
  using R = Result<std::vector<GroupPlan>>;
  const std::vector<int64_t> candidates = onlineNodeIndices(nodes);
  const PlanState start{nodes, instances};
  std::vector<GroupPlan> plans;
  if (ignoreNonRedundant) {
    for (const auto& c : classes) plans.push_back(GroupPlan{c, start});
  } else {
    for (const auto& c : classes) {
      auto split = splitGroup(evacuateNonRedundant, c, candidates, start);
      if (!split) return R::bad(kNonRedundantFailed);
      plans.insert(plans.end(), split->begin(), split->end());
    }
  }
  if (!fullEvacuation) return R::ok(std::move(plans));
  std::vector<GroupPlan> failedOver;
  for (const auto& p : plans) {
    OpResult<GroupPlan> f = failoverGroup(p);
    if (f.isBad()) return R::bad(kFailoverFailed);
    failedOver.push_back(std::move(f).value());
  }
  std::vector<GroupPlan> out;
  for (const auto& p : failedOver) {
    auto split = splitGroup(evacuateSecondaries, p.gpNodes, candidates, p.gpState);
    if (!split) return R::bad(kSecondariesFailed);
    out.insert(out.end(), split->begin(), split->end());
  }
  return R::ok(std::move(out));
}

// ---------------------------------------------------------------------------------------------
// Reboot groups

std::vector<NamedColoring> namedColorings(const Graph& g) {
  return {NamedColoring{"LF", colorVertMap(colorLF(g))}, NamedColoring{"Dsatur", colorVertMap(colorDsatur(g))},
          NamedColoring{"Dcolor", colorVertMap(colorDcolor(g))}};
}

const NamedColoring& minimumColoring(const std::vector<NamedColoring>& colorings) {
  if (colorings.empty()) throw ProgrammingError("minimumColoring: no colouring");
  const NamedColoring* best = &colorings.front();
  for (const auto& c : colorings)
    if (best->ncClasses.size() > c.ncClasses.size()) best = &c;
  return *best;
}

std::vector<std::vector<int64_t>> colorClasses(const NamedColoring& c) {
  std::vector<std::vector<int64_t>> out;
  out.reserve(c.ncClasses.size());
  for (const auto& [color, vertices] : c.ncClasses) out.push_back(vertices);
  return out;
}

namespace {

std::string coloringEntry(const NamedColoring& c) {
  std::string out = c.ncName;
  out += ": ";
  out += show(static_cast<int64_t>(c.ncClasses.size()));
  out += " (";
  bool first = true;
  for (const auto& [color, vertices] : c.ncClasses) {
    if (!first) out += ',';
    first = false;
    out += show(static_cast<int64_t>(vertices.size()));
  }
  return out + ")";
}

}  // namespace

std::string coloringSummary(const std::vector<NamedColoring>& colorings) {
  std::vector<const NamedColoring*> sorted;
  for (const auto& c : colorings) sorted.push_back(&c);
  std::stable_sort(sorted.begin(), sorted.end(), [](const NamedColoring* a, const NamedColoring* b) {
    return a->ncClasses.size() > b->ncClasses.size();
  });
  std::string out;
  const NamedColoring* previous = nullptr;
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    if (previous)
      out += (*it)->ncClasses.size() == previous->ncClasses.size() ? " TIE " : " LOOSE ";
    out += coloringEntry(**it);
    previous = *it;
  }
  return out;
}

namespace {

std::string nodeNameOr(const Container<Node>& nodes, int64_t idx) {
  const Node* n = nodes.lookup(idx);
  return n ? n->name : std::string();
}

}  // namespace

std::vector<GroupMove> groupMoves(const Container<Instance>& loaded, const PlanState& state) {
  std::vector<GroupMove> out;
  loaded.forEach([&](int64_t idx, const Instance& old) {
    const Instance* now = state.planInstances.lookup(idx);
    if (!now) return;
    const bool mirrored = old.diskTemplate == DiskTemplate::DTDrbd8;
    bool moved;
    if (now->pNode == old.pNode)
      moved = mirrored && now->sNode != old.sNode;
    else
      moved = !(now->pNode == old.sNode && now->sNode == old.pNode);
    if (!moved) return;
    GroupMove m{old.name, nodeNameOr(state.planNodes, now->pNode), std::nullopt};
    if (mirrored) m.gmSecondary = nodeNameOr(state.planNodes, now->sNode);
    out.push_back(std::move(m));
  });
  return out;
}

std::vector<RebootGroup> buildRebootGroups(const Container<Instance>& loaded, const std::vector<GroupPlan>& plans,
                                           const Container<Node>& selected) {
  struct Pending {
    std::vector<const Node*> nodes;
    const GroupPlan* plan;
  };
  std::vector<Pending> groups;
  for (const auto& p : plans) {
    Pending g{{}, &p};
    for (int64_t i : p.gpNodes)
      if (const Node* n = selected.lookup(i)) g.nodes.push_back(n);
    groups.push_back(std::move(g));
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Pending& a, const Pending& b) { return a.nodes.size() > b.nodes.size(); });
  auto holdsMaster = [](const Pending& g) {
    return std::any_of(g.nodes.begin(), g.nodes.end(), [](const Node* n) { return n->isMaster; });
  };
  std::stable_partition(groups.begin(), groups.end(), [&](const Pending& g) { return !holdsMaster(g); });
  std::vector<RebootGroup> out;
  for (const auto& g : groups) {
    RebootGroup rg;
    for (const Node* n : g.nodes)
      if (!n->isMaster) rg.rgNodeNames.push_back(n->name);
    for (const Node* n : g.nodes)
      if (n->isMaster) rg.rgNodeNames.push_back(n->name);
    rg.rgMoves = groupMoves(loaded, g.plan->gpState);
    out.push_back(std::move(rg));
  }
  return out;
}

}  // namespace corvel::mirdex
