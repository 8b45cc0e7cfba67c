#include "Corvel/Mirdex/Cluster/Capacity.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Show.hpp"

namespace corvel::mirdex {

namespace {

constexpr int64_t fixedBatchSize = 10;
constexpr int64_t minEstimatedBatchSize = 20;

// A run's state with the growing lists kept oldest first, so that a step appends instead of
// shifting every earlier copy.
struct RunState {
  Container<Node> nodes;
  Container<Instance> instances;
  std::vector<Instance> placed;  // oldest first
  std::vector<CStats> totals;    // oldest first
  bool keepTotals = true;        // whether a step adds its totals
};

RunState fromLists(const Container<Node>& nl, const Container<Instance>& il, std::vector<Instance> placed,
                   std::vector<CStats> totals, bool keepTotals = true) {
  std::reverse(placed.begin(), placed.end());
  std::reverse(totals.begin(), totals.end());
  return {nl, il, std::move(placed), std::move(totals), keepTotals};
}

AllocRunResult toResult(std::vector<std::pair<FailMode, int64_t>> failures, RunState st) {
  std::reverse(st.placed.begin(), st.placed.end());
  std::reverse(st.totals.begin(), st.totals.end());
  return {std::move(failures), std::move(st.nodes), std::move(st.instances), std::move(st.placed),
          std::move(st.totals)};
}

struct Run {
  std::vector<std::pair<FailMode, int64_t>> failures;
  RunState state;
};

Result<Run> oneByOne(const AlgorithmOptions& opts, RunState st, std::optional<int64_t> limit, const Instance& tmpl,
                     const AllocTargets& targets) {
  AlgorithmOptions stepOpts = opts;
  // Mirrored copies never run the global N+1 test step by step.
  if (tmpl.diskTemplate == DiskTemplate::DTDrbd8) stepOpts.algCapacity = false;
  // Without the N+1 test, single targets keep their trial placements from step to step; the last
  // step (nothing fits, or the limit is reached) still runs the full search for its failures.
  std::optional<RepeatedSingleAlloc> repeated;
  if (!stepOpts.algCapacity && targets.isSingle() && !targets.empty()) repeated.emplace(stepOpts, targets.singles());
  auto place = [&](const Instance& copy, AllocCandidate& c) {
    st.nodes = std::move(c.candNodeList);
    st.instances = st.instances.insert(copy.idx, c.candInstance);
    if (limit) --*limit;
    st.placed.push_back(std::move(c.candInstance));
    if (st.keepTotals) st.totals.push_back(totalResources(st.nodes));
  };
  while (true) {
    Instance copy = tmpl;
    copy.name = formatPrintf("new-%d", static_cast<int64_t>(st.placed.size()));
    copy.alias = copy.name;
    copy.idx = static_cast<int64_t>(st.instances.size());
    if (repeated && !(limit && *limit == 0)) {
      if (auto c = repeated->best(st.nodes, copy)) {
        for (const Node& n : c->candNodes) repeated->changed(n.idx);
        place(copy, *c);
        continue;
      }
    }
    auto r = tryAlloc(stepOpts, st.nodes, st.instances, copy, targets);
    if (r.isBad()) return Result<Run>::bad(r.error());
    AllocSolution& sol = r.value();
    if (!sol.asSolution || (limit && *limit == 0)) return Result<Run>::ok(Run{collapseFailures(sol.asFailures), std::move(st)});
    if (repeated)
      for (const Node& n : sol.asSolution->candNodes) repeated->changed(n.idx);
    place(copy, *sol.asSolution);
  }
}

// The tracker answers redundant for the clusters of one simulation, which only ever add instances.
Result<Run> iterate(bool estimate, const AlgorithmOptions& opts, RunState st, std::optional<int64_t> limit,
                    const Instance& tmpl, const AllocTargets& targets, RedundancyTracker& tracker) {
  if (!opts.algCapacity) return oneByOne(opts, std::move(st), limit, tmpl, targets);
  AlgorithmOptions batchOpts = opts;
  batchOpts.algCapacity = false;
  while (true) {
    const int64_t b = allocBatchSize(estimate, st.nodes, tmpl);
    std::optional<int64_t> batchLimit = b, rest;
    if (limit) {
      batchLimit = std::min(b, *limit);
      rest = std::max<int64_t>(*limit - b, 0);
    }
    const size_t before = st.placed.size();
    auto r = oneByOne(batchOpts, st, batchLimit, tmpl, targets);
    if (r.isBad()) return r;
    if (tracker.redundant(r.value().state.nodes, r.value().state.instances)) {
      if (rest && *rest == 0) return r;
      if (r.value().state.placed.size() <= before) return r;
      st = std::move(r.value().state);
      limit = rest;
      continue;
    }
    // A rejected batch is dropped and redone from this batch's start, in smaller steps.
    if (estimate) {
      estimate = false;
      continue;
    }
    return oneByOne(opts, std::move(st), limit, tmpl, targets);
  }
}

// The judgements of templates on one cluster, kept across the tiers of a tiered run: a tier that
// places nothing leaves the cluster as it was, and the searches after it try the same templates again.
class FeasibilityMemo {
 public:
  AllocFeasibility judge(const AlgorithmOptions& opts, const Container<Node>& nodes,
                         const Container<Instance>& instances, const Instance& tmpl, const AllocTargets& targets) {
    if (!nodes_.sameCells(nodes) || !instances_.sameCells(instances)) {
      nodes_ = nodes;
      instances_ = instances;
      checker_.reset();
      seen_.clear();
    }
    auto& bucket = seen_[{tmpl.mem, tmpl.dsk, tmpl.vcpus}];
    for (const auto& [t, f] : bucket)
      if (t == tmpl) return f;
    bucket.emplace_back(tmpl, tryAllocFeasible(opts, nodes_, instances_, tmpl, targets, &checker_));
    return bucket.back().second;
  }

 private:
  Container<Node> nodes_;
  Container<Instance> instances_;
  std::optional<GlobalN1Checker> checker_;
  std::map<std::tuple<int64_t, int64_t, int64_t>, std::vector<std::pair<Instance, AllocFeasibility>>> seen_;
};

// findShrunkFit, judging each candidate only as far as its outcome needs: whether some placement
// is acceptable and, if none is, whether the mode is among the failures. The options and targets
// are the same for every call that shares `memo`.
std::optional<Instance> shrunkFit(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                  const Container<Instance>& instances, const AllocTargets& targets,
                                  const Instance& tmpl, FailMode mode, FeasibilityMemo* memo) {
  Instance cur = tmpl;
  while (true) {
    // A value is tried only when it can itself be shrunk once more.
    auto next = shrinkByType(cur, mode);
    if (next.isBad()) return std::nullopt;
    const AllocFeasibility f = memo ? memo->judge(opts, nodes, instances, cur, targets)
                                    : tryAllocFeasible(opts, nodes, instances, cur, targets);
    if (f.found) return cur;
    if (std::find(f.failures.begin(), f.failures.end(), mode) == f.failures.end()) return std::nullopt;
    cur = std::move(next).value();
  }
}

// The nine modes by ascending count, stable, so equal counts keep the declaration order.
std::vector<FailMode> modesByCount(std::vector<std::pair<FailMode, int64_t>> summary) {
  std::stable_sort(summary.begin(), summary.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<FailMode> out;
  for (const auto& p : summary) out.push_back(p.first);
  return out;
}

Result<Run> tiered(const AlgorithmOptions& opts, const RunState& st, std::optional<int64_t> limit,
                   const Instance& tmpl, const AllocTargets& targets, RedundancyTracker& tracker,
                   FeasibilityMemo& memo) {
  auto r = iterate(true, opts, st, limit, tmpl, targets, tracker);
  if (r.isBad()) return r;
  const Run& run = r.value();
  // The limit counts only the copies of this call.
  const int64_t k = static_cast<int64_t>(run.state.placed.size() - st.placed.size());
  std::optional<int64_t> newLimit;
  if (limit) {
    if (*limit <= k) return r;
    newLimit = *limit - k;
  }
  const std::vector<FailMode> modes = modesByCount(run.failures);
  auto shrunk = shrinkByType(tmpl, modes.back());
  if (shrunk.isOk()) {
    auto r2 = tiered(opts, run.state, newLimit, shrunk.value(), targets, tracker, memo);
    if (r2.isOk() && r2.value().state.placed.size() > run.state.placed.size()) return r2;
  }
  for (auto it = modes.rbegin(); it != modes.rend(); ++it) {
    auto fit = shrunkFit(opts, run.state.nodes, run.state.instances, targets, tmpl, *it, &memo);
    if (fit) return tiered(opts, run.state, newLimit, *fit, targets, tracker, memo);
  }
  return r;
}

Result<AllocRunResult> finish(Result<Run> r) {
  if (r.isBad()) return Result<AllocRunResult>::bad(r.error());
  return Result<AllocRunResult>::ok(toResult(std::move(r.value().failures), std::move(r.value().state)));
}

}  // namespace

int64_t allocBatchSize(bool estimate, const Container<Node>& nodes, const Instance& tmpl) {
  if (!estimate || tmpl.mem <= 0) return fixedBatchSize;
  int64_t avail = 0;
  nodes.forEach([&](int64_t, const Node& n) { avail += availMem(n); });
  const int64_t q = avail / tmpl.mem - static_cast<int64_t>(nodes.size());
  return q < minEstimatedBatchSize ? minEstimatedBatchSize : q;
}

Result<AllocRunResult> allocOneByOne(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                     const Container<Instance>& instances, std::optional<int64_t> limit,
                                     const Instance& tmpl, const AllocTargets& targets, std::vector<Instance> placed,
                                     std::vector<CStats> totals) {
  return finish(oneByOne(opts, fromLists(nodes, instances, std::move(placed), std::move(totals)), limit, tmpl, targets));
}

Result<AllocRunResult> iterateAllocEx(bool estimateBatch, const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, std::optional<int64_t> limit,
                                      const Instance& tmpl, const AllocTargets& targets, std::vector<Instance> placed,
                                      std::vector<CStats> totals, bool keepTotals) {
  RedundancyTracker tracker(opts);
  return finish(iterate(estimateBatch, opts,
                        fromLists(nodes, instances, std::move(placed), std::move(totals), keepTotals), limit, tmpl,
                        targets, tracker));
}

Result<AllocRunResult> iterateAlloc(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                    const Container<Instance>& instances, std::optional<int64_t> limit,
                                    const Instance& tmpl, const AllocTargets& targets, std::vector<Instance> placed,
                                    std::vector<CStats> totals) {
  return iterateAllocEx(true, opts, nodes, instances, limit, tmpl, targets, std::move(placed), std::move(totals));
}

Result<AllocRunResult> tieredAlloc(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                   const Container<Instance>& instances, std::optional<int64_t> limit,
                                   const Instance& tmpl, const AllocTargets& targets, std::vector<Instance> placed,
                                   std::vector<CStats> totals, bool keepTotals) {
  RedundancyTracker tracker(opts);
  FeasibilityMemo memo;
  return finish(tiered(opts, fromLists(nodes, instances, std::move(placed), std::move(totals), keepTotals), limit,
                       tmpl, targets, tracker, memo));
}

std::optional<Instance> findShrunkFit(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, const AllocTargets& targets,
                                      const Instance& tmpl, FailMode mode) {
  return shrunkFit(opts, nodes, instances, targets, tmpl, mode, nullptr);
}

std::optional<Instance> findShrunkFitLiteral(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                             const Container<Instance>& instances, const AllocTargets& targets,
                                             const Instance& tmpl, FailMode mode) {
  Instance cur = tmpl;
  while (true) {
    auto next = shrinkByType(cur, mode);
    if (next.isBad()) return std::nullopt;
    AllocSolution sol = tryAllocMaybe(opts, nodes, instances, cur, targets).value_or(AllocSolution{});
    if (sol.asSolution) return cur;
    if (std::find(sol.asFailures.begin(), sol.asFailures.end(), mode) == sol.asFailures.end()) return std::nullopt;
    cur = std::move(next).value();
  }
}

}  // namespace corvel::mirdex
