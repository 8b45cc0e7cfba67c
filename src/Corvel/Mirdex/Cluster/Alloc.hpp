// Allocation of new instances: over given targets (tryAlloc), across node groups or into a named
// group, for a list of instances one after another; a new secondary node for an instance; and the
// move of instances into other node groups.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/AllocSolution.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Group.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

// ---- allocation over targets

// The best acceptable placement over the targets; fails for empty targets ("No online nodes",
// "Not enough online nodes"). With algCapacity, candidates that break global N+1 redundancy are
// rejected (FailN1).
Result<AllocSolution> tryAlloc(const AlgorithmOptions& opts, const Container<Node>& nodes,
                               const Container<Instance>& instances, const Instance& inst,
                               const AllocTargets& targets);
// The same, with the N+1 checker of the cluster kept in `checker` (empty at first) for later calls
// on the same cluster, whatever their instance.
Result<AllocSolution> tryAllocSharing(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, const Instance& inst,
                                      const AllocTargets& targets, std::optional<GlobalN1Checker>& checker);
// The same, absent for empty targets.
std::optional<AllocSolution> tryAllocMaybe(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                           const Container<Instance>& instances, const Instance& inst,
                                           const AllocTargets& targets);
// tryAlloc computed the plain way, candidate by candidate with the placement primitives; the
// result is the same. For tests and benchmarks.
Result<AllocSolution> tryAllocLiteral(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, const Instance& inst,
                                      const AllocTargets& targets);

// The candidate placing `inst` on the node `primary` (with `secondary` for a pair), built as
// tryAlloc builds the candidate it chose; its score is left 0. The placement must work.
AllocCandidate placedCandidate(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                               int64_t primary, std::optional<int64_t> secondary);
// Of that candidate only the node list and the instance as placed, for a caller that reads
// nothing else: the changed nodes are not kept apart.
struct Placement {
  Container<Node> nodes;
  Instance inst;
};
Placement placedNodes(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                      int64_t primary, std::optional<int64_t> secondary);

// Whether tryAlloc finds a best candidate and, when it does not, which failure modes its solution
// lists (each once). Candidates are judged in target order, stopping at the first acceptable one,
// and nothing is scored. Empty targets find nothing and list nothing. Calls on one cluster can share
// its N+1 checker through `checker` (empty at first).
struct AllocFeasibility {
  bool found = false;
  std::vector<FailMode> failures;
  // Lists m after those listed, unless it is listed already.
  void addFailure(FailMode m) {
    if (std::find(failures.begin(), failures.end(), m) == failures.end()) failures.push_back(m);
  }
};
AllocFeasibility tryAllocFeasible(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                  const Container<Instance>& instances, const Instance& inst,
                                  const AllocTargets& targets, std::optional<GlobalN1Checker>* checker = nullptr);

// collapseFailures of the failures tryAlloc lists (none for empty targets). Without algCapacity
// it only tries the placements: nothing is scored or listed.
std::vector<std::pair<FailMode, int64_t>> tryAllocFailureSummary(const AlgorithmOptions& opts,
                                                                 const Container<Node>& nodes,
                                                                 const Container<Instance>& instances,
                                                                 const Instance& inst, const AllocTargets& targets);

// Copies of one instance template placed one after another over the same single targets, where a
// step changes only the nodes its copy went to: each target's trial placement is kept until its
// node changes, so a step costs a scoring pass instead of a placement per target. Never runs the
// N+1 test.
// The least floor score from which every kind's floor carried with `lift` and `allowance` lies
// above `bound` (see CVScorer::carryScore); infinity where none is known.
double floorsAbove(double lift, double allowance, double bound);

class RepeatedSingleAlloc {
 public:
  RepeatedSingleAlloc(const AlgorithmOptions& opts, SingleTargets targets);
  // Leaves its scorer to the next placer's first call (see best).
  ~RepeatedSingleAlloc();
  RepeatedSingleAlloc(const RepeatedSingleAlloc&) = delete;
  RepeatedSingleAlloc& operator=(const RepeatedSingleAlloc&) = delete;
  // The candidate tryAlloc without the N+1 test chooses for `inst`, a copy of the template; none
  // when no target takes it.
  std::optional<AllocCandidate> best(const Container<Node>& nodes, const Instance& inst);
  // The same candidate for a caller that reads no score: its candScore is a NaN where the choice
  // needed no exact score.
  std::optional<AllocCandidate> choose(const Container<Node>& nodes, const Instance& inst);
  // Of choose's candidate only the node list and the instance as placed, as placedNodes gives
  // them, for a caller that reads nothing else.
  std::optional<Placement> step(const Container<Node>& nodes, const Instance& inst);
  // The node under `idx` differs from the one of the previous call.
  void changed(int64_t idx);
  // Any node may differ from the previous call's, or the template changed: every trial goes.
  void invalidate();

 private:
  // The chosen target position with its score; none when no target takes the instance.
  std::optional<std::pair<uint32_t, double>> pick(const Container<Node>& nodes, const Instance& inst,
                                                  bool scoreNeeded);
  // pick's stages: the scorer of these nodes; the pending trials placed (those new to many in
  // parallel) and filed by kind; the choice among the filed trials.
  struct Scratch;  // a thread's buffers for its trials
  struct Keys;     // the kinds' keys of trials placed in parallel
  const CVScorer& scorerOf(const Container<Node>& nodes);
  void placeTrial(size_t k, const Node& p, const Instance& inst, Scratch& s);
  void placeInParallel(const Container<Node>& nodes, const Instance& inst, Keys& made);
  void placePending(const Container<Node>& nodes, const Instance& inst);
  std::optional<std::pair<uint32_t, double>> chooseFiled(const CVScorer& scorer, bool scoreNeeded);
  // The kind of a successful trial, shared by the trials whose estimate is the same double: the
  // same node values before and after where they change, the same values left as they were (of
  // any value), online alike, location-exclusion counts untouched. A trial
  // that changes the counts is of its own kind, ownKind, which no other trial shares.
  int32_t kindOf(const Node& before, const CVScorer::Scored& after);
  static constexpr int32_t unknownKind = -1, ownKind = -2;

  AlgorithmOptions opts_;
  SingleTargets targets_;
  // Per target position: whether the trial is computed and whether it succeeded.
  enum class Trial : uint8_t { unknown, failed, ok };
  std::vector<Trial> trials_;
  // What keeps a successful trial's tag counts alive, which its metric values point to: the trial
  // node itself where the instance has exclusion tags, else the loaded node's counts (a trial
  // without exclusion tags leaves them as they are, so it is placed as a draft, without a copy).
  std::vector<std::unique_ptr<const Node>> trialNodes_;
  std::vector<TagCountMap<std::pair<std::string, std::string>>> trialMaps_;
  std::vector<std::optional<CVScorer::Scored>> scoredTrials_;  // the successful trials' metric values
  std::vector<int32_t> kinds_;  // per target position; unknownKind until computed
  struct KindHash {
    size_t operator()(const std::vector<uint64_t>& k) const;
  };
  std::unordered_map<std::vector<uint64_t>, int32_t, KindHash> kindIds_;
  // The successful trials whose kind is known, kept from call to call so that a step regroups only
  // the targets it changed: per kind id its positions, ascending, with the ids that hold any in
  // `liveKinds_` (in no particular order; livePos_ per id, -1 when it holds none); the trials of
  // their own kind in `ownTrials_`, ascending.
  std::vector<std::vector<uint32_t>> kindMembers_;
  std::vector<int32_t> liveKinds_, livePos_;
  std::vector<uint32_t> ownTrials_;
  // Per target position, the class of its filed trial among the trials of its kind: those whose
  // values after are the same bits share one (noClass: a trial of its own kind). Of one kind, equal
  // values after mean equal values before too (see classify), so the batches are told that such
  // trials change alike nodes alike instead of comparing every member's rows on every call.
  static constexpr uint32_t noClass = UINT32_MAX;
  std::vector<uint32_t> rowClass_;
  std::unordered_map<std::vector<uint64_t>, uint32_t, KindHash> rowClassIds_;
  void classify(size_t k);
  // The positions whose trial or kind is still to be computed, each once (`dirty_` marks them).
  std::vector<uint32_t> pending_;
  std::vector<uint8_t> dirty_;
  // (target, position) in ascending order: the positions of a changed node without a scan.
  std::vector<std::pair<int64_t, uint32_t>> positionsOf_;
  void forget(size_t k);   // drops the trial at k and queues it
  void enlist(size_t k);   // files the known kind of the successful trial at k
  void unlist(size_t k);   // takes it out again
  void queue(size_t k);    // marks the position pending, once
  // Forgets every kind and filing (kind ids are numbered afresh) and queues every position.
  void unfileAll();
  // The scorer of the previous call's nodes, which `scored_` keeps alive for the next one.
  std::optional<CVScorer> scorer_;
  Container<Node> scored_;
  // The kinds' lower bounds carried from the cluster they were estimated on (see chooseFiled).
  struct KindFloors;
  std::unique_ptr<KindFloors> floors_;
  // chooseFiled's first stage: every filed group with bounds on its members' exact scores; gives
  // the least finite upper bound among them (infinity: none).
  struct Group;
  double boundGroups(const CVScorer& scorer, std::vector<Group>& groups);
  // boundGroups' stages: the floored kinds held against the bound, which they lower; a kind's
  // estimate; the floor a kind of members `m` with floor score `score` carries to this call; the
  // groups of the kinds boundGroups left out, added to `groups`.
  size_t floorsOf(const CVScorer& scorer, std::vector<Group>& groups, double& bound, size_t& estimated);
  std::pair<double, double> kindEstimate(const CVScorer& scorer, const uint32_t* m, size_t count,
                                         CVScorer::Floor* with = nullptr) const;
  double kindFloor(const CVScorer& scorer, const std::vector<uint32_t>& m, double score) const;
  void addSkipped(const CVScorer& scorer, std::vector<Group>& groups);
};

// The same for pair targets: every node's trial placements (as primary, and as secondary, for
// each primary it already mirrors and for any other) are kept until the node changes, and pairs
// whose trials change the metrics alike share one score, so a step scores the few kinds of pairs
// instead of every pair.
class RepeatedPairAlloc {
 public:
  RepeatedPairAlloc(const AlgorithmOptions& opts, PairTargets targets);
  ~RepeatedPairAlloc();
  RepeatedPairAlloc(RepeatedPairAlloc&&) noexcept;
  RepeatedPairAlloc& operator=(RepeatedPairAlloc&&) noexcept;
  // The candidate tryAlloc without the N+1 test chooses for `inst`, a copy of the template; none
  // when no pair takes it.
  std::optional<AllocCandidate> best(const Container<Node>& nodes, const Instance& inst);
  // The node under `idx` differs from the one of the previous call.
  void changed(int64_t idx);
  // Any node may differ from the previous call's, or the template changed: every trial goes.
  void invalidate();
  // The two searches a call may take (which give the same choice) take turns from now on, whatever
  // their work: for tests, so that each runs on the state the other left.
  void alternateSearches();
  // For tests, before the first call: the trees are laid out as on a cluster of `nodes` nodes
  // (whether a primary's specials are bounded apart by whether the secondary's reserved memory
  // grows, and which levels of the entry trees hold their specials' rows), whatever its size.
  void layoutAs(size_t nodes);
  // From now on every call tries first the search that can vouch for ordered().
  void preferOrdered();
  // Whether every pair the last call could choose scored a number (no NaN): its choice is then
  // the first pair in one order over all pairs (score ascending, the later entry first, the later
  // pair first), which a search with the N+1 test judges first.
  bool ordered() const;

 private:
  struct State;
  std::unique_ptr<State> st_;
};

// ---- multi-group allocation

bool hasRequiredNetworks(const Group& g, const Instance& inst);

template <class D>
std::pair<std::vector<std::pair<Group, D>>, std::vector<std::string>> filterGroupsByNetworks(
    const std::vector<std::pair<Group, D>>& groups, const Instance& inst) {
  std::vector<std::pair<Group, D>> kept;
  std::vector<std::string> msgs;
  for (const auto& gd : groups) {
    if (hasRequiredNetworks(gd.first, inst))
      kept.push_back(gd);
    else
      msgs.push_back("group " + gd.first.name + " is not connected to a network required by instance " + inst.name);
  }
  return {std::move(kept), std::move(msgs)};
}

// The attempts that gave a best candidate in an allocable group, the last attempt first.
template <class S>
std::vector<std::pair<Group, GenericAllocSolution<S>>> filterMGResults(
    const std::vector<std::pair<Group, Result<GenericAllocSolution<S>>>>& attempts) {
  std::vector<std::pair<Group, GenericAllocSolution<S>>> out;
  for (auto it = attempts.rbegin(); it != attempts.rend(); ++it) {
    const auto& [g, r] = *it;
    if (r.isOk() && r.value().asSolution && g.allocPolicy != AllocPolicy::AllocUnallocable)
      out.emplace_back(g, r.value());
  }
  return out;
}

// Stable: by allocation policy, then by the best candidate's score under `less`. Two scores that
// are neither less nor equal (a NaN) put the second outcome first, so the comparison is not a strict
// weak order and a bottom-up merge sort gives the order instead of std::stable_sort.
template <class S, class Less>
std::vector<std::pair<Group, GenericAllocSolution<S>>> sortMGResults(
    Less&& less, std::vector<std::pair<Group, GenericAllocSolution<S>>> outcomes) {
  using Outcome = std::pair<Group, GenericAllocSolution<S>>;
  auto secondFirst = [&](const Outcome& a, const Outcome& b) {
    if (a.first.allocPolicy != b.first.allocPolicy) return b.first.allocPolicy < a.first.allocPolicy;
    const S& x = a.second.asSolution->candScore;
    const S& y = b.second.asSolution->candScore;
    return !less(x, y) && !(x == y);
  };
  std::vector<Outcome> merged;
  merged.reserve(outcomes.size());
  for (size_t width = 1; width < outcomes.size(); width *= 2) {
    merged.clear();
    for (size_t lo = 0; lo < outcomes.size(); lo += 2 * width) {
      const size_t mid = std::min(lo + width, outcomes.size()), hi = std::min(lo + 2 * width, outcomes.size());
      size_t i = lo, j = mid;
      while (i < mid && j < hi)
        merged.push_back(std::move(secondFirst(outcomes[i], outcomes[j]) ? outcomes[j++] : outcomes[i++]));
      while (i < mid) merged.push_back(std::move(outcomes[i++]));
      while (j < hi) merged.push_back(std::move(outcomes[j++]));
    }
    outcomes.swap(merged);
  }
  return outcomes;
}

// (chosen group, its solution, the message lines of every group)
using GroupSelection = std::tuple<Group, AllocSolution, std::vector<std::string>>;

Result<GroupSelection> findBestAllocGroup(const AlgorithmOptions& opts, const Container<Group>& groups,
                                          const Container<Node>& nodes, const Container<Instance>& instances,
                                          const std::optional<std::vector<int64_t>>& allowed, const Instance& inst,
                                          int64_t count);
Result<AllocSolution> tryMGAlloc(const AlgorithmOptions& opts, const Container<Group>& groups,
                                 const Container<Node>& nodes, const Container<Instance>& instances,
                                 const Instance& inst, int64_t count);
Result<AllocSolution> tryGroupAlloc(const AlgorithmOptions& opts, const Container<Group>& groups,
                                    const Container<Node>& nodes, const Container<Instance>& instances,
                                    const std::string& groupName, const Instance& inst, int64_t count);

using AllocRequest = std::pair<Instance, AllocDetails>;
// (node list, instance list, (instance, solution) pairs of the most recent request first)
using AllocListResult = std::tuple<Container<Node>, Container<Instance>, std::vector<std::pair<Instance, AllocSolution>>>;

// Allocates the requests in order, each seeing the placements before it; `done` is put after the
// new pairs (callers pass it empty). The first failing request fails the whole list.
Result<AllocListResult> allocList(const AlgorithmOptions& opts, const Container<Group>& groups,
                                  const Container<Node>& nodes, const Container<Instance>& instances,
                                  const std::vector<AllocRequest>& requests,
                                  std::vector<std::pair<Instance, AllocSolution>> done);
// allocList for a caller that reads of a placed request only its candidate (a multi-allocation's
// answer): such a request's solution holds the candidate alone, its counts, failures and log left
// empty. The candidates, the lists and every request that places nothing are allocList's own.
Result<AllocListResult> allocListPlacements(const AlgorithmOptions& opts, const Container<Group>& groups,
                                            const Container<Node>& nodes, const Container<Instance>& instances,
                                            const std::vector<AllocRequest>& requests,
                                            std::vector<std::pair<Instance, AllocSolution>> done);
// (node list, instance list, the requests in their order)
using NamedAllocResult = std::tuple<Container<Node>, Container<Instance>, std::vector<NamedAllocation>>;
// allocListPlacements as an answer names it: each request's namedAllocation, in request order.
Result<NamedAllocResult> allocListNames(const AlgorithmOptions& opts, const Container<Group>& groups,
                                        const Container<Node>& nodes, const Container<Instance>& instances,
                                        const std::vector<AllocRequest>& requests);

// ---- secondary allocation

// The best secondary in the primary's group for an instance without one; the instance becomes drbd.
Result<AllocSolution> tryAllocateSecondary(const AlgorithmOptions& opts, const Container<Group>& groups,
                                           const Container<Node>& nodes, const Container<Instance>& instances,
                                           int64_t idx);

// ---- group change and split instances

// Moves the instances, each into the best allowed group (default: every group not evacuated);
// never fails as a whole.
Result<EvacState> tryChangeGroup(const AlgorithmOptions& opts, const Container<Group>& groups,
                                 const Container<Node>& nodes, const Container<Instance>& instances,
                                 const std::vector<int64_t>& targetGroups, const std::vector<int64_t>& idxs);

std::vector<Instance> findSplitInstances(const Container<Node>& nodes, const Container<Instance>& instances);

}  // namespace corvel::mirdex
