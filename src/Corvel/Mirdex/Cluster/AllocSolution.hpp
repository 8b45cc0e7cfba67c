// The outcome of trying one instance on many targets: scored candidates, the reasons of the
// rejected ones, the best candidate and the lines that describe the outcome.
//
// The score type is a parameter: the ordinary allocator scores with the cluster score (a double),
// the dedicated allocator with its own metric. A score type needs `<` and, for the sort, the
// strict weak order given by ScoreOrder.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Group.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/Mirdex/Types.hpp"

namespace corvel::mirdex {

// One scored placement of one instance.
template <class S>
struct AllocCandidateT {
  Container<Node> candNodeList;  // the node list after the placement
  Instance candInstance;         // the instance as placed
  std::vector<Node> candNodes;   // the changed nodes as updated, primary first
  S candScore{};
};
using AllocCandidate = AllocCandidateT<double>;

// Sequences marked "newest first" hold the latest entry at index 0.
template <class S>
struct GenericAllocSolution {
  std::vector<FailMode> asFailures;  // newest first
  int64_t asAllocs = 0;
  std::optional<AllocCandidateT<S>> asSolution;
  std::vector<std::string> asLog;  // newest first
};
using AllocSolution = GenericAllocSolution<double>;

template <class S>
struct AllocSolutionCollectionT {
  std::vector<FailMode> ascFailures;            // newest first
  int64_t ascAllocs = 0;
  std::vector<AllocCandidateT<S>> ascSolutions;  // newest first
  std::vector<std::string> ascLog;
};
using AllocSolutionCollection = AllocSolutionCollectionT<double>;

template <class S = double>
GenericAllocSolution<S> emptyAllocSolution() {
  return {};
}
template <class S = double>
AllocSolutionCollectionT<S> emptyAllocCollection() {
  return {};
}

// The order used to sort candidates. For doubles a NaN sorts after every number (a plain `<`
// is no strict weak order once NaN appears); numbers keep their usual order.
template <class S>
struct ScoreOrder {
  bool operator()(const S& a, const S& b) const { return a < b; }
};
template <>
struct ScoreOrder<double> {
  bool operator()(double a, double b) const { return a < b || (!std::isnan(a) && std::isnan(b)); }
};

template <class S>
GenericAllocSolution<S> concatAllocs(GenericAllocSolution<S> sol, const OpResult<AllocCandidateT<S>>& r) {
  if (r.isBad()) {
    sol.asFailures.insert(sol.asFailures.begin(), r.error());
    return sol;
  }
  ++sol.asAllocs;
  // The kept candidate stays only when strictly better; equal or unordered scores take the new one.
  if (!sol.asSolution || !(sol.asSolution->candScore < r.value().candScore)) sol.asSolution = r.value();
  return sol;
}

template <class S>
GenericAllocSolution<S> sumAllocs(const GenericAllocSolution<S>& a, const GenericAllocSolution<S>& b) {
  GenericAllocSolution<S> out;
  out.asFailures = b.asFailures;
  out.asFailures.insert(out.asFailures.end(), a.asFailures.begin(), a.asFailures.end());
  out.asAllocs = a.asAllocs + b.asAllocs;
  if (!b.asSolution)
    out.asSolution = a.asSolution;
  else if (!a.asSolution)
    out.asSolution = b.asSolution;
  else
    out.asSolution = a.asSolution->candScore < b.asSolution->candScore ? a.asSolution : b.asSolution;
  out.asLog = b.asLog;
  out.asLog.insert(out.asLog.end(), a.asLog.begin(), a.asLog.end());
  return out;
}

template <class S>
AllocSolutionCollectionT<S> concatAllocCollections(AllocSolutionCollectionT<S> c,
                                                   const OpResult<AllocCandidateT<S>>& r) {
  if (r.isBad()) {
    c.ascFailures.insert(c.ascFailures.begin(), r.error());
    return c;
  }
  ++c.ascAllocs;
  c.ascSolutions.insert(c.ascSolutions.begin(), r.value());
  return c;
}

// Tests the candidates from the lowest score until `accept` passes one; those tested before it
// are counted as `rejected` failures. Candidates after the accepted one are never tested.
template <class S, class Accept>
GenericAllocSolution<S> collectionToSolution(FailMode rejected, Accept&& accept,
                                             const AllocSolutionCollectionT<S>& c) {
  std::vector<const AllocCandidateT<S>*> sorted;
  sorted.reserve(c.ascSolutions.size());
  for (const auto& cand : c.ascSolutions) sorted.push_back(&cand);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* x, const auto* y) { return ScoreOrder<S>()(x->candScore, y->candScore); });
  GenericAllocSolution<S> out;
  int64_t r = 0;
  for (const auto* cand : sorted) {
    if (accept(*cand)) {
      out.asSolution = *cand;
      break;
    }
    ++r;
  }
  out.asFailures.assign(static_cast<size_t>(r), rejected);
  out.asFailures.insert(out.asFailures.end(), c.ascFailures.begin(), c.ascFailures.end());
  out.asAllocs = c.ascAllocs - r;
  out.asLog = c.ascLog;
  return out;
}

// The instance list with the placed instance stored under the list's size.
template <class S>
Container<Instance> updateIl(const Container<Instance>& il, const std::optional<AllocCandidateT<S>>& c) {
  if (!c) return il;
  return il.insert(static_cast<int64_t>(il.size()), c->candInstance);
}

// The candidate's node list with the placeholder (negative) instance indices of the changed nodes
// replaced by the key under which updateIl stores the placed instance.
Container<Node> extractNodes(const Container<Node>& candNodeList, const std::vector<Node>& candNodes, int64_t n);

template <class S>
Container<Node> extractNl(const Container<Node>& nl, const Container<Instance>& il,
                          const std::optional<AllocCandidateT<S>>& c) {
  if (!c) return nl;
  return extractNodes(c->candNodeList, c->candNodes, static_cast<int64_t>(il.size()));
}

// A request of a multi-allocation as its answer reads it: the name of the instance placed and
// its nodes' names, primary first; or, placing nothing, the request's name and its solution's log.
struct NamedAllocation {
  std::string instance;
  std::optional<std::vector<std::string>> nodes;  // set when placed
  std::vector<std::string> log;                   // newest first; empty when placed
  friend bool operator==(const NamedAllocation&, const NamedAllocation&) = default;
};
template <class S>
NamedAllocation namedAllocation(const Instance& inst, const GenericAllocSolution<S>& sol) {
  NamedAllocation out;
  if (!sol.asSolution) {
    out.instance = inst.name;
    out.log = sol.asLog;
    return out;
  }
  out.instance = sol.asSolution->candInstance.name;
  out.nodes.emplace();
  for (const Node& n : sol.asSolution->candNodes) out.nodes->push_back(n.name);
  return out;
}
// Nine pairs, one per failure mode in declaration order.
std::vector<std::pair<FailMode, int64_t>> collapseFailures(const std::vector<FailMode>& failures);
// The same counts gathered one failure at a time, for searches that need no list of them.
class FailureCounter {
 public:
  void add(FailMode m, int64_t n = 1);
  std::vector<std::pair<FailMode, int64_t>> summary() const;

 private:
  std::array<int64_t, 9> counts_{};
};
// "FailMem: 1, FailN1: 2" for the modes that occur.
std::string failureSummary(const std::vector<FailMode>& failures);
// The description line of a solution from the parts that do not depend on the score type.
std::string describeSolutionParts(const std::optional<std::string>& score, const std::vector<std::string>& nodeNames,
                                  int64_t allocs, const std::vector<FailMode>& failures);

template <class S, class Fmt>
std::string genericDescribeSolution(Fmt&& fmt, const GenericAllocSolution<S>& sol) {
  if (!sol.asSolution) return describeSolutionParts(std::nullopt, {}, sol.asAllocs, sol.asFailures);
  std::vector<std::string> names;
  for (const Node& n : sol.asSolution->candNodes) names.push_back(n.name);
  return describeSolutionParts(std::optional<std::string>(fmt(sol.asSolution->candScore)), names, sol.asAllocs,
                               sol.asFailures);
}

template <class S, class Fmt>
GenericAllocSolution<S> genericAnnotateSolution(Fmt&& fmt, GenericAllocSolution<S> sol) {
  std::string line = genericDescribeSolution(fmt, sol);
  sol.asLog.insert(sol.asLog.begin(), std::move(line));
  return sol;
}

// "%.8f" of the score.
std::string formatMetrics(double score);
AllocSolution annotateSolution(AllocSolution sol);

std::vector<std::string> describeGroupOutcome(const Group& g, const Result<std::vector<std::string>>& logOrError);

template <class S>
std::vector<std::string> solutionDescription(const std::pair<Group, Result<GenericAllocSolution<S>>>& gr) {
  const auto& [g, r] = gr;
  if (r.isBad()) return describeGroupOutcome(g, Result<std::vector<std::string>>::bad(r.error()));
  return describeGroupOutcome(g, Result<std::vector<std::string>>::ok(r.value().asLog));
}

}  // namespace corvel::mirdex
