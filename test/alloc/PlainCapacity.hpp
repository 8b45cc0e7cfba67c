// The capacity runs computed the plain way, to hold the program's placers and tier loop against.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Capacity.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

namespace afx {

// The capacity simulation as the plain recursion over the full search, for comparison: every step
// a full search, every batch checked from scratch, every failure summary from the listed failures.
struct PlainRun {
  std::vector<std::pair<FailMode, int64_t>> failures;
  Container<Node> nodes;
  Container<Instance> instances;
  std::vector<Instance> placed;
};

inline PlainRun plainOneByOne(const AlgorithmOptions& opts, PlainRun st, std::optional<int64_t> limit, const Instance& t,
                       const AllocTargets& targets) {
  AlgorithmOptions stepOpts = opts;
  if (t.diskTemplate == DiskTemplate::DTDrbd8) stepOpts.algCapacity = false;
  while (true) {
    Instance copy = t;
    copy.name = corvel::formatPrintf("new-%d", static_cast<int64_t>(st.placed.size()));
    copy.setAlias(copy.name);
    copy.idx = static_cast<int64_t>(st.instances.size());
    const AllocSolution sol = tryAllocLiteral(stepOpts, st.nodes, st.instances, copy, targets).value();
    if (!sol.asSolution || (limit && *limit == 0)) {
      st.failures = collapseFailures(sol.asFailures);
      return st;
    }
    st.nodes = sol.asSolution->candNodeList;
    st.instances = st.instances.insert(copy.idx, sol.asSolution->candInstance);
    st.placed.insert(st.placed.begin(), sol.asSolution->candInstance);
    if (limit) --*limit;
  }
}

inline PlainRun plainIterate(bool estimate, const AlgorithmOptions& opts, PlainRun st, std::optional<int64_t> limit,
                      const Instance& t, const AllocTargets& targets) {
  if (!opts.algCapacity) return plainOneByOne(opts, st, limit, t, targets);
  // The recursion on accepted batches and on the first rejection, as a loop.
  while (true) {
    const int64_t b = allocBatchSize(estimate, st.nodes, t);
    std::optional<int64_t> batchLimit = b, rest;
    if (limit) {
      batchLimit = std::min(b, *limit);
      rest = std::max<int64_t>(*limit - b, 0);
    }
    PlainRun r = plainOneByOne(afx::noCapacity(), st, batchLimit, t, targets);
    if (redundant(opts, r.nodes, r.instances)) {
      if ((rest && *rest == 0) || r.placed.size() <= st.placed.size()) return r;
      st = std::move(r);
      limit = rest;
    } else if (estimate) {
      estimate = false;
    } else {
      return plainOneByOne(opts, st, limit, t, targets);
    }
  }
}

inline PlainRun plainTiered(const AlgorithmOptions& opts, const PlainRun& st, std::optional<int64_t> limit, const Instance& t,
                     const AllocTargets& targets) {
  PlainRun r = plainIterate(true, opts, st, limit, t, targets);
  const auto k = static_cast<int64_t>(r.placed.size());
  // The limit counts this call's copies only.
  const auto mine = k - static_cast<int64_t>(st.placed.size());
  std::optional<int64_t> newLimit;
  if (limit) {
    if (*limit <= mine) return r;
    newLimit = *limit - mine;
  }
  auto byCount = r.failures;
  std::stable_sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  if (auto shrunk = shrinkByType(t, byCount.back().first); shrunk.isOk()) {
    PlainRun r2 = plainTiered(opts, r, newLimit, shrunk.value(), targets);
    if (static_cast<int64_t>(r2.placed.size()) > k) return r2;
  }
  for (auto it = byCount.rbegin(); it != byCount.rend(); ++it)
    if (auto fit = findShrunkFitLiteral(opts, r.nodes, r.instances, targets, t, it->first))
      return plainTiered(opts, r, newLimit, *fit, targets);
  return r;
}

}  // namespace afx
