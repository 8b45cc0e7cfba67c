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

AlgorithmOptions evacuationOptions() {
  AlgorithmOptions o = defaultOptions;
  o.algIgnoreSoftErrors = true;
  o.algEvacMode = true;
  return o;
}

namespace n1 {

EvacClass evacClass(DiskTemplate dt) {
  switch (dt) {
    case DiskTemplate::DTDrbd8:
      return EvacClass::Mirrored;
    case DiskTemplate::DTFile:
    case DiskTemplate::DTPlain:
    case DiskTemplate::DTBlock:
      return EvacClass::Local;
    default:
      return EvacClass::Shared;
  }
}

// Whether a node's shared primaries, `shared` (their indices, in list order), all named as its own
// by their records (`foreign` is false), may be counted as leaving it: none is listed twice. A
// placement stored under an index whose record it replaces (a list with gaps) leaves the node
// that listed that record naming the new instance, as another node's primary or a second time;
// its moves then start where the record says, which only the moves themselves follow.
bool sharedLeaveOnce(const std::vector<int64_t>& shared, bool foreign) {
  if (foreign) return false;
  if (shared.size() < 2) return true;
  thread_local std::vector<int64_t>& sorted = perThread<std::vector<int64_t>>();
  sorted.assign(shared.begin(), shared.end());
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// The lowest-scoring single-node placement over the targets, the later target on equal scores,
// as collectionToSolution with an accept-all test picks it: tryAlloc without its N+1 test.
std::optional<AllocCandidate> bestSingle(const AlgorithmOptions& opts, const Container<Node>& nl,
                                         const Container<Instance>& il, const Instance& inst,
                                         const std::vector<int64_t>& targets) {
  AlgorithmOptions acceptAll = opts;
  acceptAll.algCapacity = false;
  auto r = tryAlloc(acceptAll, nl, il, inst, AllocTargets::single(targets));
  if (r.isBad()) return std::nullopt;
  return std::move(r.value().asSolution);
}

}  // namespace n1

namespace n1 {

// Larger memory first, list order among equals, over records or pointers to them.
template <class T>
void sortLocalsBy(std::vector<T>& locals) {
  const auto rec = [](const T& x) -> const Instance& {
    if constexpr (std::is_pointer_v<T>) {
      return *x;
    } else {
      return x;
    }
  };
  const auto larger = [&](const T& a, const T& b) { return rec(a).mem > rec(b).mem; };
  // A node holds few locals: an insertion sort, stable as well, spares stable_sort's buffer.
  if (locals.size() > 16) {
    std::stable_sort(locals.begin(), locals.end(), larger);
    return;
  }
  for (size_t i = 1; i < locals.size(); ++i) {
    if (!larger(locals[i], locals[i - 1])) continue;
    T moving = std::move(locals[i]);
    size_t j = i;
    for (; j > 0 && larger(moving, locals[j - 1]); --j) locals[j] = std::move(locals[j - 1]);
    locals[j] = std::move(moving);
  }
}

}  // namespace n1

void sortLocals(std::vector<Instance>& locals) { sortLocalsBy(locals); }
void sortLocals(std::vector<const Instance*>& locals) { sortLocalsBy(locals); }

namespace n1 {

// The members of a group as last read from a cluster, kept on each thread: the clusters evacuated
// one after another differ in a few nodes, and reading every node's group costs a miss per node.
struct GroupMembers {
  Container<Node> nl;  // pins the cells the members were read from
  int64_t group = 0;
  std::vector<int64_t> members;  // the nodes' own indices, in key order
};

// A node's evacuation targets: the other nodes of its group, in key order.
std::vector<int64_t> groupTargets(const Container<Node>& nl, const Node& node) {
  thread_local std::vector<GroupMembers>& kept = perThread<std::vector<GroupMembers>>();
  constexpr size_t keptGroups = 8;
  GroupMembers* m = nullptr;
  for (GroupMembers& k : kept)
    if (k.group == node.group) m = &k;
  // Laid out alike, two clusters hold the same keys and, outside the cells stored anew, the very
  // same nodes; where no node stored anew changed its group or its index, the members are the same.
  bool same = false;
  if (m) {
    bool alike = true;
    same = nl.forEachStoredSince(m->nl, [&](int64_t, const Node& was, const Node& now) {
      alike = alike && was.group == now.group && was.idx == now.idx;
    }) && alike;
  } else {
    if (kept.size() >= keptGroups) kept.erase(kept.begin());
    m = &kept.emplace_back();
    m->group = node.group;
  }
  if (!same) {
    m->members.clear();
    nl.forEach([&](int64_t, const Node& n) {
      if (n.group == node.group) m->members.push_back(n.idx);
    });
  }
  m->nl = nl;
  std::vector<int64_t> targets;
  targets.reserve(m->members.size());
  for (int64_t i : m->members)
    if (i != node.idx) targets.push_back(i);
  return targets;
}

}  // namespace n1

}  // namespace corvel::mirdex
