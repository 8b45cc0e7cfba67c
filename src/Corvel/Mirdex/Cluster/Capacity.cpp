#include "Corvel/Mirdex/Cluster/Capacity.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <memory>

#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Show.hpp"

namespace corvel::mirdex {

namespace {

constexpr int64_t fixedBatchSize = 10;
constexpr int64_t minEstimatedBatchSize = 20;

// A list that grows at its front and shares its tail with every earlier version: a batch that may
// be dropped, or a tier that may place nothing, starts from a copy at no cost.
template <class T>
class SharedStack {
 public:
  SharedStack() = default;
  SharedStack(const SharedStack&) = default;
  SharedStack(SharedStack&& o) noexcept : head_(std::move(o.head_)), size_(std::exchange(o.size_, 0)) {}
  SharedStack& operator=(const SharedStack&) = default;
  SharedStack& operator=(SharedStack&& o) noexcept {
    if (this != &o) {
      release();
      head_ = std::move(o.head_);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~SharedStack() { release(); }

  size_t size() const { return size_; }
  void push(T v) {
    head_ = std::make_shared<Cell>(Cell{std::move(v), std::move(head_)});
    ++size_;
  }
  // Newest first.
  std::vector<T> toVector() const {
    std::vector<T> out;
    out.reserve(size_);
    for (const Cell* c = head_.get(); c; c = c->next.get()) out.push_back(c->value);
    return out;
  }
  // From a list given newest first.
  static SharedStack fromVector(const std::vector<T>& v) {
    SharedStack s;
    for (auto it = v.rbegin(); it != v.rend(); ++it) s.push(*it);
    return s;
  }

 private:
  struct Cell {
    T value;
    std::shared_ptr<Cell> next;
  };
  // Frees the cells no other version holds one by one: releasing a long list recursively would
  // exhaust the stack.
  void release() {
    std::shared_ptr<Cell> c = std::move(head_);
    while (c && c.use_count() == 1) {
      std::shared_ptr<Cell> next = std::move(c->next);
      c = std::move(next);
    }
    size_ = 0;
  }
  std::shared_ptr<Cell> head_;
  size_t size_ = 0;
};

struct RunState {
  Container<Node> nodes;
  Container<Instance> instances;
  SharedStack<Instance> placed;
  SharedStack<CStats> totals;
  bool keepTotals = true;  // whether a step adds its totals
};

RunState fromLists(const Container<Node>& nl, const Container<Instance>& il, const std::vector<Instance>& placed,
                   const std::vector<CStats>& totals, bool keepTotals = true) {
  return {nl, il, SharedStack<Instance>::fromVector(placed), SharedStack<CStats>::fromVector(totals), keepTotals};
}

AllocRunResult toResult(std::vector<std::pair<FailMode, int64_t>> failures, RunState st) {
  return {std::move(failures), std::move(st.nodes), std::move(st.instances), st.placed.toVector(),
          st.totals.toVector()};
}

using FailSummary = std::vector<std::pair<FailMode, int64_t>>;

// The attempt that ended a run: its failure summary is computed only when read, since the summary
// of a batch that the next batch continues is never read, and each costs a full search.
struct LastAttempt {
  AlgorithmOptions opts;
  Instance copy;
  const AllocTargets* targets;
};

struct Run {
  std::optional<FailSummary> failures;  // absent until read
  LastAttempt last;
  RunState state;
};

// The failure summary of the run's last attempt, on the run's final cluster.
const FailSummary& failuresOf(Run& run) {
  if (!run.failures) {
    // The targets were not empty, or the run would have failed at its first attempt.
    run.failures = tryAllocFailureSummary(run.last.opts, run.state.nodes, run.state.instances, run.last.copy,
                                          *run.last.targets);
  }
  return *run.failures;
}

// The step-by-step placers of the runs over one set of targets without the N+1 test, kept for a
// whole capacity run: their trial placements stay valid while each run continues the cluster the
// one before left, with the same template; `follows` says when that holds.
struct Placers {
  std::optional<RepeatedSingleAlloc> singles;
  std::optional<RepeatedPairAlloc> pairs;
  std::optional<Instance> tmpl;  // of the trials kept
  bool follows = false;          // the next run starts from the cluster the last one ended on

  // Ready for a run of copies of `t` starting on a cluster the last run may not have ended on.
  void prepare(const AlgorithmOptions& stepOpts, const Instance& t, const AllocTargets& targets) {
    if (!follows || !tmpl || !(*tmpl == t)) {
      if (singles) singles->invalidate();
      if (pairs) pairs->invalidate();
      tmpl = t;
    }
    follows = true;
    if (targets.isSingle() && !singles) singles.emplace(stepOpts, targets.singles());
    if (!targets.isSingle() && !pairs) pairs.emplace(stepOpts, targets.pairList());
  }
};

Result<Run> oneByOne(const AlgorithmOptions& opts, RunState st, std::optional<int64_t> limit, const Instance& tmpl,
                     const AllocTargets& targets, Placers& pl) {
  AlgorithmOptions stepOpts = opts;
  // Mirrored copies never run the global N+1 test step by step.
  if (tmpl.diskTemplate == DiskTemplate::DTDrbd8) stepOpts.algCapacity = false;
  // Without the N+1 test, targets keep their trial placements from step to step; the last step
  // (nothing fits, or the limit is reached) leaves its failures to the full search.
  const bool useRepeated = !stepOpts.algCapacity && !targets.empty();
  if (useRepeated)
    pl.prepare(stepOpts, tmpl, targets);
  else
    pl.follows = false;
  RepeatedSingleAlloc* repeated = useRepeated && targets.isSingle() ? &*pl.singles : nullptr;
  RepeatedPairAlloc* repeatedPairs = useRepeated && !targets.isSingle() ? &*pl.pairs : nullptr;
  auto place = [&](const Instance& copy, AllocCandidate& c) {
    st.nodes = std::move(c.candNodeList);
    st.instances = st.instances.insert(copy.idx, c.candInstance);
    if (limit) --*limit;
    st.placed.push(std::move(c.candInstance));
    if (st.keepTotals) st.totals.push(totalResources(st.nodes));
  };
  while (true) {
    Instance copy = tmpl;
    copy.name = formatPrintf("new-%d", static_cast<int64_t>(st.placed.size()));
    copy.alias = copy.name;
    copy.idx = static_cast<int64_t>(st.instances.size());
    // With targets, an attempt after the limit is reached, or one that finds nothing, only
    // matters through its failures.
    auto end = [&] { return Result<Run>::ok(Run{std::nullopt, {stepOpts, copy, &targets}, std::move(st)}); };
    if (!targets.empty() && limit && *limit == 0) return end();
    if (repeated) {
      if (auto c = repeated->best(st.nodes, copy)) {
        for (const Node& n : c->candNodes) repeated->changed(n.idx);
        place(copy, *c);
        continue;
      }
      return end();
    }
    if (repeatedPairs) {
      if (auto c = repeatedPairs->best(st.nodes, copy)) {
        for (const Node& n : c->candNodes) repeatedPairs->changed(n.idx);
        place(copy, *c);
        continue;
      }
      return end();
    }
    auto r = tryAlloc(stepOpts, st.nodes, st.instances, copy, targets);
    if (r.isBad()) return Result<Run>::bad(r.error());
    AllocSolution& sol = r.value();
    if (!sol.asSolution) {
      Run run{collapseFailures(sol.asFailures), {stepOpts, copy, &targets}, std::move(st)};
      return Result<Run>::ok(std::move(run));
    }
    if (repeated)
      for (const Node& n : sol.asSolution->candNodes) repeated->changed(n.idx);
    if (repeatedPairs)
      for (const Node& n : sol.asSolution->candNodes) repeatedPairs->changed(n.idx);
    place(copy, *sol.asSolution);
  }
}

// The tracker answers redundant for the clusters of one simulation, which only ever add instances.
Result<Run> iterate(bool estimate, const AlgorithmOptions& opts, RunState st, std::optional<int64_t> limit,
                    const Instance& tmpl, const AllocTargets& targets, RedundancyTracker& tracker, Placers& placers) {
  if (!opts.algCapacity) return oneByOne(opts, std::move(st), limit, tmpl, targets, placers);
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
    // The batch works on a copy, which shares everything with st.
    auto r = oneByOne(batchOpts, st, batchLimit, tmpl, targets, placers);
    if (r.isBad()) return r;
    if (tracker.redundant(r.value().state.nodes, r.value().state.instances)) {
      if (rest && *rest == 0) return r;
      if (r.value().state.placed.size() <= before) return r;
      st = std::move(r.value().state);
      limit = rest;
      continue;
    }
    // A rejected batch is dropped and redone from this batch's start, in smaller steps; the
    // placers followed the dropped batch.
    placers.follows = false;
    if (estimate) {
      estimate = false;
      continue;
    }
    return oneByOne(opts, std::move(st), limit, tmpl, targets, placers);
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
                   FeasibilityMemo& memo, Placers& placers) {
  // A tier starts where the tier before it ended, or (a second chance) where an earlier one did.
  placers.follows = false;
  auto r = iterate(true, opts, st, limit, tmpl, targets, tracker, placers);
  if (r.isBad()) return r;
  Run& run = r.value();
  // The limit counts only the copies of this call.
  const int64_t k = static_cast<int64_t>(run.state.placed.size() - st.placed.size());
  std::optional<int64_t> newLimit;
  if (limit) {
    if (*limit <= k) return r;
    newLimit = *limit - k;
  }
  const std::vector<FailMode> modes = modesByCount(failuresOf(run));
  auto shrunk = shrinkByType(tmpl, modes.back());
  if (shrunk.isOk()) {
    auto r2 = tiered(opts, run.state, newLimit, shrunk.value(), targets, tracker, memo, placers);
    if (r2.isOk() && r2.value().state.placed.size() > run.state.placed.size()) return r2;
  }
  for (auto it = modes.rbegin(); it != modes.rend(); ++it) {
    auto fit = shrunkFit(opts, run.state.nodes, run.state.instances, targets, tmpl, *it, &memo);
    if (fit) return tiered(opts, run.state, newLimit, *fit, targets, tracker, memo, placers);
  }
  return r;
}

Result<AllocRunResult> finish(Result<Run> r) {
  if (r.isBad()) return Result<AllocRunResult>::bad(r.error());
  FailSummary failures = failuresOf(r.value());
  return Result<AllocRunResult>::ok(toResult(std::move(failures), std::move(r.value().state)));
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
  Placers placers;
  return finish(oneByOne(opts, fromLists(nodes, instances, placed, totals), limit, tmpl, targets, placers));
}

Result<AllocRunResult> iterateAllocEx(bool estimateBatch, const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, std::optional<int64_t> limit,
                                      const Instance& tmpl, const AllocTargets& targets, std::vector<Instance> placed,
                                      std::vector<CStats> totals, bool keepTotals) {
  RedundancyTracker tracker(opts);
  Placers placers;
  return finish(iterate(estimateBatch, opts,
                        fromLists(nodes, instances, placed, totals, keepTotals), limit, tmpl,
                        targets, tracker, placers));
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
  Placers placers;
  return finish(tiered(opts, fromLists(nodes, instances, placed, totals, keepTotals), limit,
                       tmpl, targets, tracker, memo, placers));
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
