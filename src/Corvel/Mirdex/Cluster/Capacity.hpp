// Capacity simulation: copies of an instance template placed one after another until none fits or
// a limit is reached, in batches under the global N+1 check, and tiered with shrinking templates.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

struct AllocRunResult {
  std::vector<std::pair<FailMode, int64_t>> failures;  // of the last attempt, nine pairs
  Container<Node> nodes;
  Container<Instance> instances;
  std::vector<Instance> placed;  // newest first, continuing the list given
  std::vector<CStats> totals;    // newest first, continuing the list given
};

// The batch size of one capacity batch: 10 without the estimate; with it the number of template-
// sized units of available memory minus the node count, at least 20. A template without memory
// cannot be counted in such units and gets the fixed size 10.
int64_t allocBatchSize(bool estimate, const Container<Node>& nodes, const Instance& tmpl);

// One copy per step; the limit (absent: none) counts the copies still allowed.
Result<AllocRunResult> allocOneByOne(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                     const Container<Instance>& instances, std::optional<int64_t> limit,
                                     const Instance& tmpl, const AllocTargets& targets, std::vector<Instance> placed,
                                     std::vector<CStats> totals);

// iterateAlloc' of the capacity tool: with algCapacity, batches checked once each for global N+1
// redundancy, a rejected batch redone in smaller steps. Without keepTotals the steps add no totals
// (callers that never read them save a pass over the nodes per copy).
Result<AllocRunResult> iterateAllocEx(bool estimateBatch, const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, std::optional<int64_t> limit,
                                      const Instance& tmpl, const AllocTargets& targets, std::vector<Instance> placed,
                                      std::vector<CStats> totals, bool keepTotals = true);
Result<AllocRunResult> iterateAlloc(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                    const Container<Instance>& instances, std::optional<int64_t> limit,
                                    const Instance& tmpl, const AllocTargets& targets, std::vector<Instance> placed,
                                    std::vector<CStats> totals);

// Iterative allocation that shrinks the template along the most frequent failure whenever no
// further copy fits. The limit counts the copies of this call only; keepTotals as for iterateAllocEx.
Result<AllocRunResult> tieredAlloc(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                   const Container<Instance>& instances, std::optional<int64_t> limit,
                                   const Instance& tmpl, const AllocTargets& targets, std::vector<Instance> placed,
                                   std::vector<CStats> totals, bool keepTotals = true);

// The first of the template, shrunk 0, 1, 2... times along the mode, that fits somewhere.
std::optional<Instance> findShrunkFit(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, const AllocTargets& targets,
                                      const Instance& tmpl, FailMode mode);
// The same computed the plain way, a full tryAlloc per candidate; the result is the same. For tests.
std::optional<Instance> findShrunkFitLiteral(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                             const Container<Instance>& instances, const AllocTargets& targets,
                                             const Instance& tmpl, FailMode mode);

}  // namespace corvel::mirdex
