// The global N+1 check written out step by step, as the tests compare the fast ones with it:
// forced failovers, each shared instance tried on every target and judged by its group's whole
// score, then the local instances largest first, every node of the cluster evacuated for every check.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Show.hpp"

namespace literal_n1 {

using namespace corvel::mirdex;
using corvel::DiskTemplate;
using Cluster = std::pair<Container<Node>, Container<Instance>>;

// The tests' clusters are small and their searches try few classes of targets: every search step
// is kept, so that the checks against the literal one cover the kept steps as large clusters take
// them.
inline const bool keepsEveryStep = (keepSearchStepsTryingAtLeast(0), true);

inline bool isShared(DiskTemplate dt) {
  switch (dt) {
    case DiskTemplate::DTDrbd8:
    case DiskTemplate::DTFile:
    case DiskTemplate::DTPlain:
    case DiskTemplate::DTBlock:
      return false;
    default:
      return true;
  }
}

inline bool isLocal(DiskTemplate dt) {
  return dt == DiskTemplate::DTFile || dt == DiskTemplate::DTPlain || dt == DiskTemplate::DTBlock;
}

// A move to any target: each target tried on the unchanged cluster and judged by the group score
// of the whole new node list; the lowest wins, the later one of equal scores.
struct LiteralRelocation {
  std::string error;  // empty on success
  int64_t node = -1;
  Cluster after;
};

inline LiteralRelocation literalRelocate(const Cluster& c, const Instance& inst, int64_t gdx, const std::vector<int64_t>& targets) {
  LiteralRelocation out;
  std::string failures;
  bool found = false;
  double best = 0.0;
  for (int64_t n : targets) {
    auto r = applyMoveEx(true, c.first, inst, FailoverToAny(n));
    if (r.isBad()) {
      if (!found) failures += " Node " + c.first.at(n).name + " failed: " + corvel::show(r.error()) + ";";
      continue;
    }
    const double score = groupScore(std::get<0>(r.value()), gdx);
    if (!found || !(score > best)) {
      found = true;
      best = score;
      out.node = n;
      out.after = {std::get<0>(r.value()), c.second.insert(inst.idx, std::get<1>(r.value()))};
    }
  }
  if (!found) out.error = "Can't find any good node: " + failures;
  return out;
}

inline bool literalEvacuates(const Cluster& c, const Node& node) {
  std::vector<int64_t> targets;
  c.first.forEach([&](int64_t, const Node& n) {
    if (n.group == node.group && n.idx != node.idx) targets.push_back(n.idx);
  });
  Cluster cur = c;
  std::vector<int64_t> shared;
  std::vector<Instance> locals;
  for (int64_t i : node.pList) {
    const DiskTemplate dt = c.second.at(i).diskTemplate;
    if (dt == DiskTemplate::DTDrbd8) {
      auto r = move(cur, {i, Failover()});
      if (r.isBad()) return false;
      cur = r.value();
    }
  }
  for (int64_t i : node.pList)
    if (isShared(c.second.at(i).diskTemplate)) {
      LiteralRelocation r = literalRelocate(cur, cur.second.at(i), node.group, targets);
      if (!r.error.empty()) return false;
      cur = r.after;
    }
  for (int64_t i : node.pList)
    if (isLocal(c.second.at(i).diskTemplate)) locals.push_back(cur.second.at(i));
  std::stable_sort(locals.begin(), locals.end(), [](const Instance& a, const Instance& b) { return a.mem > b.mem; });
  return evacuateLocalsLiteral(cur.first, cur.second, locals, targets);
}

// The local stage placed one instance after another, each by the plain search over the targets
// without the N+1 test (the lowest whole-cluster score, the later target on equal ones): the nodes
// it leaves, none when an instance finds no target.
inline std::optional<Container<Node>> literalLocalStage(Container<Node> nl, Container<Instance> il,
                                                        const std::vector<Instance>& locals,
                                                        const std::vector<int64_t>& targets) {
  AlgorithmOptions o = evacuationOptions();
  o.algCapacity = false;
  for (const Instance& inst : locals) {
    auto r = tryAllocLiteral(o, nl, il, inst, AllocTargets::single(targets));
    if (r.isBad() || !r.value().asSolution) return std::nullopt;
    const auto& c = r.value().asSolution;
    Container<Node> nl2 = extractNl(nl, il, c);
    il = updateIl(il, c);
    nl = std::move(nl2);
  }
  return nl;
}

inline bool literalRedundant(const AlgorithmOptions& o, const Cluster& c) {
  bool ok = true;
  c.first.forEach([&](int64_t, const Node& n) {
    if (!ok || (o.algAcceptExisting && n.offline)) return;
    const auto& ig = o.algCapacityIgnoreGroups;
    if (std::find(ig.begin(), ig.end(), n.group) != ig.end()) return;
    ok = literalEvacuates(c, n);
  });
  return ok;
}

// Whether the checker of this very cluster judges each of its nodes as the literal evacuation,
// the nodes that take no part in the check too.
inline bool evacuatesAsLiteral(const GlobalN1Checker& checker, const Cluster& c) {
  bool same = true;
  c.first.forEach([&](int64_t k, const Node& n) { same = same && checker.evacuates(k) == literalEvacuates(c, n); });
  return same;
}

// The cluster after the candidate's placement.
inline Cluster after(const Cluster& c, const AllocCandidate& cand) {
  const std::optional<AllocCandidate> o(cand);
  return {extractNl(c.first, c.second, o), updateIl(c.second, o)};
}

}  // namespace literal_n1

using namespace literal_n1;
