// Allocation on dedicated node groups (every node with exclusive storage): a candidate is judged by
// how many of the smallest allowed instances its node(s) could still take before and after the
// placement (the lost-allocations metric), then by the free disk left.
//
// The request dispatch and the answer live with the allocator answers; this module gives them the
// placement outcomes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/AllocSolution.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Group.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

// Lower is better: the vectors compare element by element (a proper prefix is smaller), then the
// free disk.
struct DedicatedMetric {
  std::vector<int64_t> lost;
  int64_t freeDisk = 0;
  friend bool operator==(const DedicatedMetric&, const DedicatedMetric&) = default;
  friend bool operator<(const DedicatedMetric& a, const DedicatedMetric& b) {
    if (a.lost != b.lost) return a.lost < b.lost;
    return a.freeDisk < b.freeDisk;
  }
};
// "([2,0,1],40960)"
std::string showDedicatedMetric(const DedicatedMetric& m);

using DedicatedCandidate = AllocCandidateT<DedicatedMetric>;
using DedicatedSolution = GenericAllocSolution<DedicatedMetric>;

// The largest count allocationVector reports for one test instance: a test instance that takes
// nothing the node counts (exclusive storage counts disk spindles, not the spindle use) would
// otherwise fit forever. Such a count is decided by the first copy alone: the cap if the node takes
// it, else 0.
inline constexpr int64_t maxAllocationCount = 100000;

// Whether a request for the optional group counts as dedicated: no node of a selected group (the
// named one, or every allocable group) lacks exclusive storage.
bool isDedicated(const Container<Group>& groups, const Container<Node>& nodes,
                 const std::optional<std::string>& groupName);

Instance minimallyCompliantInstance(const ISpec& spec);
// One test instance per min/max pair (its minimum), by decreasing disk size. Minimum
// specifications that use no resource at all are left out: no node could ever refuse them.
std::vector<Instance> testInstances(const IPolicy& pol);
std::vector<int64_t> allocationVector(const std::vector<Instance>& tests, const Node& node);
OpResult<std::pair<DedicatedMetric, Node>> lostAllocationsMetric(const AlgorithmOptions& opts,
                                                                 const std::vector<Instance>& tests,
                                                                 const Instance& inst, const Node& node);

namespace dedicated {

OpResult<DedicatedCandidate> allocateOnSingle(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                              const Instance& inst, int64_t pdx);
OpResult<DedicatedCandidate> allocateOnPair(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                            const Instance& inst, int64_t pdx, int64_t sdx);

// The best placement in group gdx; candidates carry the whole node list with the used nodes
// replaced. (solution, description lines)
Result<std::pair<DedicatedSolution, std::vector<std::string>>> findAllocation(const AlgorithmOptions& opts,
                                                                              const Container<Group>& groups,
                                                                              const Container<Node>& nodes,
                                                                              int64_t gdx, const Instance& inst,
                                                                              int64_t count);
Result<DedicatedSolution> chooseDedicatedGroup(const AlgorithmOptions& opts, const Container<Group>& groups,
                                               const Container<Node>& nodes, const Container<Instance>& instances,
                                               const Instance& inst, int64_t count);

}  // namespace dedicated

// The outcome of a single dedicated allocation, for formatAllocate: the request's instance list,
// the best candidate, the description lines.
struct DedicatedSingleOutcome {
  Container<Instance> instances;
  std::optional<DedicatedCandidate> best;
  std::vector<std::string> lines;
};
// The outcome of a dedicated multi-allocation, for formatMultiAlloc.
struct DedicatedMultiOutcome {
  Container<Node> nodes;
  Container<Instance> instances;
  std::vector<std::pair<Instance, DedicatedSolution>> done;  // newest first
};

// An allocation request on a dedicated cluster. A node restriction in the options wins over the
// request's.
Result<DedicatedSingleOutcome> dedicatedAllocate(const AlgorithmOptions& opts, const Container<Group>& groups,
                                                 const Container<Node>& nodes, const Container<Instance>& instances,
                                                 const Instance& inst, const AllocDetails& details,
                                                 const std::optional<std::vector<std::string>>& restrictToNodes);
// A multi-allocation on a dedicated cluster; each entry sees the whole cluster as the earlier
// entries left it. The first failing entry fails the request.
Result<DedicatedMultiOutcome> dedicatedMultiAllocate(const AlgorithmOptions& opts, const Container<Group>& groups,
                                                     const Container<Node>& nodes,
                                                     const Container<Instance>& instances,
                                                     const std::vector<std::pair<Instance, AllocDetails>>& entries);

// The failure of a dedicated request of any other kind.
inline constexpr const char* dedicatedOnlyAllocations = "Dedicated Allocation only for proper allocation requests";

}  // namespace corvel::mirdex
