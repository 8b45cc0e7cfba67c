#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <memory>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/PlacementKinds.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"
#include "Corvel/Mirdex/Cluster/N1/Internal.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

using namespace n1;

namespace n1 {

void addPrimary(EvacuatedInstances& out, int64_t i, const Instance& inst) {
  switch (evacClass(inst.diskTemplate)) {
    case EvacClass::Mirrored:
      out.mirrored.push_back(i);
      break;
    case EvacClass::Shared:
      out.shared.push_back(&inst);
      break;
    case EvacClass::Local:
      out.local.push_back(&inst);
      break;
  }
}

bool classifyPrimaries(const Container<Instance>& instances, const Node& node, EvacuatedInstances& out) {
  for (int64_t i : node.pList) {
    const Instance* inst = instances.lookup(i);
    if (!inst) return false;
    addPrimary(out, i, *inst);
  }
  return true;
}

}  // namespace n1

namespace n1 {

// The nodes the failovers of these instances read: their primaries and secondaries.
std::vector<int64_t> failoverReads(const Container<Instance>& instances, const std::vector<int64_t>& mirrored) {
  std::vector<int64_t> reads;
  for (int64_t i : mirrored) {
    const Instance& inst = instances.at(i);
    for (int64_t idx : {inst.pNode, inst.sNode})
      if (std::find(reads.begin(), reads.end(), idx) == reads.end()) reads.push_back(idx);
  }
  return reads;
}

// The failovers of `mirrored` one after another on the states of the nodes they read alone, `reads`
// as failoverReads gives them; false when one of them fails. The same moves as failOver's on the
// whole cluster: a failover reads the instance's record and its two nodes and changes only those
// two, and each instance is failed over once, so every move reads its record as the cluster holds
// it. Repeated instances are left to the literal run (none). `states[k]`: the state reads[k] is
// left in, owned by `made`.
std::optional<bool> failOverReads(const Container<Node>& nodes, const Container<Instance>& instances,
                                  const std::vector<int64_t>& mirrored, const std::vector<int64_t>& reads,
                                  std::vector<Node*>& states, std::vector<Node>& made) {
  for (size_t a = 0; a < mirrored.size(); ++a)
    for (size_t b = 0; b < a; ++b)
      if (mirrored[a] == mirrored[b]) return std::nullopt;
  // Read in place until a failover changes a node; then the node's own copy, made once and changed
  // in place by every later failover that reads it (the reserve keeps the copies in place).
  std::vector<const Node*> now(reads.size());
  states.assign(reads.size(), nullptr);
  made.clear();
  made.reserve(reads.size());
  for (size_t k = 0; k < reads.size(); ++k) {
    now[k] = nodes.lookup(reads[k]);
    // A missing node fails the failover that reads it, as the cluster's lookup does.
    if (!now[k]) return false;
  }
  auto own = [&](int64_t idx) -> Node& {
    const size_t at = static_cast<size_t>(std::find(reads.begin(), reads.end(), idx) - reads.begin());
    if (!states[at]) states[at] = &made.emplace_back(*now[at]);
    return *states[at];
  };
  for (int64_t i : mirrored) {
    const Instance& inst = instances.at(i);
    // A forced failover, as failOver makes it: the secondary takes the instance as primary, then
    // the primary keeps it as secondary. Both sides read the states before the failover, and
    // where both are one node the primary's side is the state left.
    Node& pri = own(inst.pNode);
    std::optional<Node> alone;
    Node& sec = inst.pNode == inst.sNode ? alone.emplace(pri) : own(inst.sNode);
    if (failoverOnto(true, pri, sec, inst, sec)) return false;
    const bool skipDisk = pri.offline;
    removePriInto(pri, inst, pri);
    if (addSecInto(skipDisk, true, pri, inst, inst.sNode, pri)) return false;
  }
  return true;
}

FailoverOutcome runFailovers(const Container<Node>& nodes, const Container<Instance>& instances,
                             const std::vector<int64_t>& mirrored, const std::vector<int64_t>& reads) {
  FailoverOutcome out;
  std::vector<Node*> states;
  std::vector<Node> made;
  if (const std::optional<bool> ok = failOverReads(nodes, instances, mirrored, reads, states, made)) {
    out.ok = *ok;
    // Every node read is one a failover changed, and each final state is one node's.
    if (out.ok)
      for (size_t k = 0; k < reads.size(); ++k)
        out.after.emplace_back(reads[k], std::make_shared<const Node>(std::move(*states[k])));
    return out;
  }
  std::pair<Container<Node>, Container<Instance>> cur{nodes, instances};
  out.ok = failOver(cur, mirrored);
  if (out.ok)
    for (int64_t idx : reads) out.after.emplace_back(idx, cur.first.lookupPtr(idx));
  return out;
}

FailoverRooms roomsOf(const FailoverOutcome& fo) {
  FailoverRooms out{fo.ok, {}};
  out.after.reserve(fo.after.size());
  for (const auto& [idx, p] : fo.after) out.after.emplace_back(idx, *p);
  return out;
}

FailoverRooms runFailoverRooms(const Container<Node>& nodes, const Container<Instance>& instances,
                               const std::vector<int64_t>& mirrored, const std::vector<int64_t>& reads) {
  std::vector<Node*> states;
  std::vector<Node> made;
  const std::optional<bool> ok = failOverReads(nodes, instances, mirrored, reads, states, made);
  if (!ok) return roomsOf(runFailovers(nodes, instances, mirrored, reads));
  FailoverRooms out{*ok, {}};
  if (out.ok) {
    out.after.reserve(reads.size());
    for (size_t k = 0; k < reads.size(); ++k) out.after.emplace_back(reads[k], *states[k]);
  }
  return out;
}

std::shared_ptr<const FailoverRooms> FailoverMemo::outcome(const Container<Node>& nodes,
                                                           const Container<Instance>& instances, const Node& node,
                                                           const std::vector<int64_t>& mirrored) {
  const std::vector<int64_t> reads = failoverReads(instances, mirrored);
  std::shared_ptr<const Node> self = nodes.lookupPtr(node.idx);
  // A node that is not the cluster's own state has no identity to key on.
  if (self.get() != &node)
    return std::make_shared<const FailoverRooms>(runFailoverRooms(nodes, instances, mirrored, reads));
  if (entries_.size() > sweepAt_) sweep(nodes);
  Entry& e = entries_[self.get()];
  if (holds(e, nodes, instances, mirrored, reads)) return e.out;
  Derived d = derived(e, nodes, instances, node, mirrored, reads);
  // Never the old outcome, nor its states, under the new inputs.
  e.out.reset();
  e.states.reset();
  e.pin = std::move(self);
  e.insts.clear();
  for (int64_t i : mirrored) e.insts.push_back(instances.lookupPtr(i));
  e.reads.clear();
  for (int64_t idx : reads) e.reads.emplace_back(idx, nodes.lookupPtr(idx));
  e.out = d.out ? std::move(d.out)
                : std::make_shared<const FailoverRooms>(runFailoverRooms(nodes, instances, mirrored, reads));
  e.states = std::move(d.states);
  return e.out;
}

std::shared_ptr<const FailoverRooms> FailoverMemo::kept(const Container<Node>& nodes,
                                                        const Container<Instance>& instances, const Node& node,
                                                        const std::vector<int64_t>& mirrored) const {
  const auto it = entries_.find(&node);
  if (it == entries_.end()) return nullptr;
  const std::vector<int64_t> reads = failoverReads(instances, mirrored);
  if (holds(it->second, nodes, instances, mirrored, reads)) return it->second.out;
  return derived(it->second, nodes, instances, node, mirrored, reads).out;
}

std::shared_ptr<const FailoverOutcome> FailoverMemo::states(const Container<Node>& nodes,
                                                            const Container<Instance>& instances, const Node& node,
                                                            const std::vector<int64_t>& mirrored) {
  const auto it = entries_.find(&node);
  if (it == entries_.end()) return nullptr;
  Entry& e = it->second;
  const std::vector<int64_t> reads = failoverReads(instances, mirrored);
  if (holds(e, nodes, instances, mirrored, reads)) {
    if (!e.states) e.states = std::make_shared<const FailoverOutcome>(runFailovers(nodes, instances, mirrored, reads));
    return e.states;
  }
  return derived(e, nodes, instances, node, mirrored, reads).states;
}

// Each failover reads and changes only the node and one secondary, and the node's side of it (the
// instance taken off as primary, added as secondary) reads only the node's own states, so the
// node's states and those of the secondaries left alone are the entry's run's, every check on them
// passing as it did there. Each changed secondary's failovers replay, in order, on its new state
// alone; the outcome fails exactly where one of them fails. Not taken where the entry's run
// failed (its later failovers never ran), where a record or the node's own state differs, where
// an instance repeats, or where a record names another node as primary (whose side is then not
// the node's). The states come only from the entry's own.
FailoverMemo::Derived FailoverMemo::derived(const Entry& e, const Container<Node>& nodes,
                                            const Container<Instance>& instances, const Node& node,
                                            const std::vector<int64_t>& mirrored, const std::vector<int64_t>& reads) {
  // A successful run lists the state of every node it read, in the order of the reads.
  if (!e.out || !e.out->ok || e.insts.size() != mirrored.size() || e.reads.size() != reads.size()) return {};
  for (size_t k = 0; k < mirrored.size(); ++k) {
    const Instance* inst = e.insts[k].get();
    if (inst != instances.lookup(mirrored[k]) || inst->pNode != node.idx) return {};
    // A repeated instance fails over back again, on the record its first failover left.
    for (size_t j = 0; j < k; ++j)
      if (mirrored[j] == mirrored[k]) return {};
  }
  auto out = std::make_shared<FailoverRooms>(*e.out);
  std::shared_ptr<FailoverOutcome> states = e.states ? std::make_shared<FailoverOutcome>(*e.states) : nullptr;
  // Every read is looked at once: a changed one of the node itself leaves it to a fresh run, a
  // missing one (which fails the failover that reads it) or a failing replay fails the outcome.
  bool fails = false;
  for (size_t k = 0; k < reads.size(); ++k) {
    if (e.reads[k].first != reads[k] || out->after[k].idx != reads[k]) return {};
    if (states && (states->after.size() != reads.size() || states->after[k].first != reads[k])) return {};
    const Node* now = nodes.lookup(reads[k]);
    if (now == e.reads[k].second.get()) continue;
    if (reads[k] == node.idx) return {};
    if (fails || !now) {
      fails = true;
      continue;
    }
    Node state = *now;
    for (const auto& inst : e.insts)
      if (inst->sNode == reads[k] && failoverOnto(true, node, state, *inst, state)) {
        fails = true;
        break;
      }
    if (fails) continue;
    out->after[k] = FailedOverNode(reads[k], state);
    if (states) states->after[k].second = std::make_shared<const Node>(std::move(state));
  }
  if (fails) return {std::make_shared<const FailoverRooms>(FailoverRooms{false, {}}),
                     std::make_shared<const FailoverOutcome>(FailoverOutcome{false, {}})};
  return {std::move(out), std::move(states)};
}

void FailoverMemo::sweep(const Container<Node>& nodes) {
  std::erase_if(entries_, [&](const auto& kv) { return nodes.lookup(kv.second.pin->idx) != kv.first; });
  sweepAt_ = std::max(minSweep, entries_.size() + nodes.size() / sweepEveryNodes);
}

FailoverMemo& failoverMemo() {
  thread_local FailoverMemo& memo = perThread<FailoverMemo>();
  return memo;
}

}  // namespace n1

bool failoversFail(const Container<Node>& nodes, const Container<Instance>& instances, const Node& node) {
  EvacuatedInstances ev;
  if (!classifyPrimaries(instances, node, ev) || ev.mirrored.empty()) return false;
  std::vector<Node*> states;
  std::vector<Node> made;
  if (const std::optional<bool> ok =
          failOverReads(nodes, instances, ev.mirrored, failoverReads(instances, ev.mirrored), states, made))
    return !*ok;
  std::pair<Container<Node>, Container<Instance>> cur{nodes, instances};
  return !failOver(cur, ev.mirrored);
}

namespace n1 {
}  // namespace n1

void forgetFailoverOutcomes() {
  failoverMemo().clear();
  GlobalN1Checker::forgetKeptSteps();
}

namespace n1 {

TakerCounts& takerCounts() {
  thread_local TakerCounts& counts = perThread<TakerCounts>();
  return counts;
}

}  // namespace n1

EvacuationProof proveEvacuation(const Container<Node>& nodes, const Container<Instance>& instances, const Node& node,
                                int want) {
  return proveEvacuationWith(nodes, instances, node, want,
                             [](RoomCache&, size_t, int64_t, const FailoverRooms&) { return int64_t{-1}; });
}

}  // namespace corvel::mirdex
