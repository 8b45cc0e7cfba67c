#include "Corvel/Mirdex/Cluster/Capacity.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/SharedStack.hpp"
#include "Corvel/Mirdex/Cluster/StepLog.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

namespace {

constexpr int64_t fixedBatchSize = 10;
constexpr int64_t minEstimatedBatchSize = 20;
// Below this many targets a search judges its placements on the calling thread: waking workers
// costs more than the checks.
constexpr size_t minParallelTargets = 4096;
constexpr unsigned maxFailureThreads = 8;

// A run's placed copies. While each copy goes to the index right after the one before (the next
// index of a densely numbered instance list), the instance list holds them all in order and only
// their count is kept. A copy stored elsewhere could replace an earlier copy's record, so from
// then on they are kept on a stack of their own.
class PlacedLog {
 public:
  using Ptr = Container<Instance>::Ptr;
  // The copies given to a run on the instance list it starts from.
  static PlacedLog of(const PlacedInstances& given, const Container<Instance>& il) {
    PlacedLog log;
    if (given.list() && given.list()->sameCells(il)) {
      log.first_ = given.first();
      log.count_ = given.size();
    } else if (!given.empty()) {
      log.stacked_ = true;
      log.stack_ = given.stacked();
    }
    return log;
  }
  size_t size() const { return stacked_ ? stack_.size() : count_; }
  // Told before the next copy is stored under idx in the list, which still holds every copy.
  void storing(int64_t idx, const Container<Instance>& list) {
    if (stacked_ || count_ == 0 || idx == first_ + static_cast<int64_t>(count_)) return;
    stack_ = PlacedInstances(list, first_, count_).stacked();
    stacked_ = true;
  }
  // Told after it was stored.
  void stored(Ptr p, int64_t idx) {
    if (stacked_) {
      stack_.push(std::move(p));
      return;
    }
    if (count_ == 0) first_ = idx;
    ++count_;
  }
  PlacedInstances result(const Container<Instance>& list) const {
    if (stacked_) return PlacedInstances(stack_);
    return PlacedInstances(list, first_, count_);
  }

 private:
  bool stacked_ = false;
  int64_t first_ = 0;  // the first copy's index in the list, unless stacked
  size_t count_ = 0;
  SharedStack<Ptr> stack_;
};

struct RunState {
  Container<Node> nodes;
  Container<Instance> instances;
  PlacedLog placed;
  SharedStack<CStats> totals;
  bool keepTotals = true;  // whether a step adds its totals
};

RunState fromLists(const Container<Node>& nl, const Container<Instance>& il, const PlacedInstances& placed,
                   const std::vector<CStats>& totals, bool keepTotals = true) {
  return {nl, il, PlacedLog::of(placed, il), SharedStack<CStats>::fromVector(totals), keepTotals};
}

// The placed records are handed on as they are: the result's instance list holds them too.
AllocRunResult toResult(std::vector<std::pair<FailMode, int64_t>> failures, RunState st) {
  PlacedInstances placed = st.placed.result(st.instances);
  return {std::move(failures), std::move(st.nodes), std::move(st.instances), std::move(placed),
          st.totals.toVector()};
}

// The failure of placing the instance as primary on the node (its policy first), none when it
// fits. Whatever the secondary, a pair whose primary fails fails with this: the primary is placed
// first, and its checks read neither the pair nor the location score.
std::optional<FailMode> primaryFailure(const AlgorithmOptions& opts, const Node& p, const Instance& inst) {
  auto pol = instMatchesPolicy(inst, *p.iPolicy, p.exclStorage);
  if (pol.isBad()) return pol.error();
  // A draft decides as the node does without copying it; it cannot carry exclusion tags.
  if (inst.exclTags().empty()) {
    auto added = addPriEx(opts.algIgnoreSoftErrors, NodeDraft(p), inst);
    return added.isBad() ? std::optional<FailMode>(added.error()) : std::nullopt;
  }
  auto added = addPriEx(opts.algIgnoreSoftErrors, p, inst);
  return added.isBad() ? std::optional<FailMode>(added.error()) : std::nullopt;
}

// The failure of placing the instance as secondary on the node for primary pdx, none when it
// fits; it reads the primary only through the memory the node already mirrors for it.
std::optional<FailMode> secondaryFailure(const Node& s, const Instance& inst, int64_t pdx) {
  if (inst.exclTags().empty()) {
    auto added = addSecExEx(false, false, NodeDraft(s), inst, pdx);
    return added.isBad() ? std::optional<FailMode>(added.error()) : std::nullopt;
  }
  auto added = addSecExEx(false, false, s, inst, pdx);
  return added.isBad() ? std::optional<FailMode>(added.error()) : std::nullopt;
}

// The targets split into the placements that fail, as failures with their counts, and the rest,
// in their order. A placement that fails yields no candidate and so changes neither which
// candidate is chosen nor which are rejected: a search over the rest, with the failures added, is
// the search over all of them. On a cluster that a run has filled, most placements fail.
struct SplitTargets {
  std::vector<std::pair<FailMode, int64_t>> failed;
  AllocTargets rest;

  void add(FailMode m, int64_t n) {
    for (auto& [mode, count] : failed)
      if (mode == m) {
        count += n;
        return;
      }
    failed.emplace_back(m, n);
  }
};

// Each target's primary failure, in target order. A check reads only its own node and the
// instance, so the targets are judged in parallel on large clusters; the list, and what is
// made of it, is the same as one judged in turn.
std::vector<std::optional<FailMode>> primaryFailures(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                                     const Instance& inst, const SingleTargets& targets) {
  std::vector<std::optional<FailMode>> out(targets.size());
  const unsigned threads = targets.size() >= minParallelTargets ? std::min(maxFailureThreads, usableCores()) : 1;
  if (threads <= 1) {
    for (size_t k = 0; k < targets.size(); ++k) out[k] = primaryFailure(opts, nodes.at(targets[k]), inst);
    return out;
  }
  try {
    WorkerPool::shared().forEachRange(threads, targets.size(), [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) out[k] = primaryFailure(opts, nodes.at(targets[k]), inst);
    });
  } catch (...) {
    // Judged in turn again, so the error is that of the first target in order that raises one.
    for (size_t k = 0; k < targets.size(); ++k) out[k] = primaryFailure(opts, nodes.at(targets[k]), inst);
  }
  return out;
}

// The failures of an instance's secondaries on nodes that mirror nothing for their primary: such
// a secondary answers alike for every such primary (secondaryFailure reads the primary only
// through the memory the node mirrors for it), so each node is judged once, the first time a
// pair asks. Kept in a row by node index, as loaders number nodes densely.
class PlainSecondaries {
 public:
  PlainSecondaries(const Container<Node>& nodes, const Instance& inst) : nodes_(nodes), inst_(inst) {}

  // The failure of the pair (pdx, sdx), none when it fits; its primary fits.
  std::optional<FailMode> pair(int64_t pdx, int64_t sdx) {
    const Node& s = nodes_.at(sdx);
    if (find(pdx, s.peers) != 0) return secondaryFailure(s, inst_, pdx);
    if (sdx < 0 || sdx >= tracked) return plainOf(sdx, s, pdx);
    const auto at = static_cast<size_t>(sdx);
    if (at >= row_.size()) row_.resize(std::max(at + 1, 2 * row_.size()), unknown);
    uint8_t& cell = row_[at];
    if (cell == unknown) {
      const std::optional<FailMode> f = secondaryFailure(s, inst_, pdx);
      cell = f ? static_cast<uint8_t>(failedBase + static_cast<unsigned>(*f)) : fits;
    }
    if (cell == fits) return std::nullopt;
    return static_cast<FailMode>(cell - failedBase);
  }

  // The primary pdx's pairs with `secs`: the failed ones counted in `failed`, the secondaries of
  // those that fit in `fit`, in their order; whether any fits.
  bool split(const AlgorithmOptions& opts, int64_t pdx, const PairSecondaries& secs, SplitTargets& failed,
             std::vector<int64_t>& fit) {
    fit.clear();
    if (auto f = primaryFailure(opts, nodes_.at(pdx), inst_)) {
      if (!secs.empty()) failed.add(*f, static_cast<int64_t>(secs.size()));
      return false;
    }
    for (int64_t sdx : secs) {
      if (auto f = pair(pdx, sdx))
        failed.add(*f, 1);
      else
        fit.push_back(sdx);
    }
    return !fit.empty();
  }

 private:
  static constexpr uint8_t unknown = 0, fits = 1, failedBase = 2;
  static constexpr int64_t tracked = int64_t{1} << 24;  // indices past it go to the map
  std::optional<FailMode> plainOf(int64_t sdx, const Node& s, int64_t pdx) {
    auto [it, fresh] = far_.try_emplace(sdx);
    if (fresh) it->second = secondaryFailure(s, inst_, pdx);
    return it->second;
  }
  const Container<Node>& nodes_;
  const Instance& inst_;
  std::vector<uint8_t> row_;
  std::unordered_map<int64_t, std::optional<FailMode>> far_;
};

SplitTargets splitFailedPlacements(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                                   const AllocTargets& targets) {
  SplitTargets out;
  if (targets.isSingle()) {
    const SingleTargets& all = targets.singles();
    const std::vector<std::optional<FailMode>> failures = primaryFailures(opts, nodes, inst, all);
    SingleTargets rest;
    for (size_t k = 0; k < all.size(); ++k) {
      if (failures[k])
        out.add(*failures[k], 1);
      else
        rest.push_back(all[k]);
    }
    out.rest = AllocTargets::single(std::move(rest));
    return out;
  }
  PlainSecondaries plain(nodes, inst);
  PairTargets rest;
  std::vector<int64_t> fit;
  for (const auto& [pdx, secs] : targets.pairList()) {
    if (plain.split(opts, pdx, secs, out, fit)) rest.emplace_back(pdx, fit);
  }
  out.rest = AllocTargets::pairs(std::move(rest));
  return out;
}

// tryAllocFailureSummary, the failed placements counted once each.
std::vector<std::pair<FailMode, int64_t>> failureSummary(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                                         const Container<Instance>& instances, const Instance& inst,
                                                         const AllocTargets& targets) {
  if (targets.empty()) return tryAllocFailureSummary(opts, nodes, instances, inst, targets);
  SplitTargets split = splitFailedPlacements(opts, nodes, inst, targets);
  // Without the N+1 test a single node's only failure is its placement, which every target of
  // the rest passed: their summary counts nothing.
  const bool restFits = !opts.algCapacity && split.rest.isSingle();
  auto summary = tryAllocFailureSummary(opts, nodes, instances, inst,
                                        restFits ? AllocTargets::single({}) : split.rest);
  for (const auto& [mode, n] : split.failed)
    for (auto& entry : summary)
      if (entry.first == mode) entry.second += n;
  return summary;
}

// tryAllocFeasible, the failed placements left out of the search. `checkerOf()` gives the N+1
// checker the search shares, asked only where some placement is left to judge.
//
// Over pairs, the search of the first primary with a pair that fits comes before the rest is
// split: the search stops at the first pair that passes, which on a cluster that a run has filled
// is mostly that primary's first, so what comes after it is never judged, and the failures it
// lists are those met before it. Searching the rest after it meets the pairs in the same order
// with the same checker, so it finds the same pair and lists the same failures in the same order.
// The failed placements count only where nothing passes, and then every pair has been judged.
template <class CheckerOf>
AllocFeasibility pairFeasibilityWith(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                     const Container<Instance>& instances, const Instance& inst,
                                     const PairTargets& targets, CheckerOf&& checkerOf) {
  SplitTargets split;
  PlainSecondaries plain(nodes, inst);
  AllocFeasibility out;
  std::optional<GlobalN1Checker> own;  // where the caller keeps none: one for both searches
  std::optional<GlobalN1Checker>* checker = nullptr;
  PairTargets rest;
  bool searched = false;  // the first primary's pairs that fit
  auto search = [&] {
    if (!checker && !(checker = checkerOf())) checker = &own;
    const AllocFeasibility f =
        tryAllocFeasible(opts, nodes, instances, inst, AllocTargets::pairs(std::move(rest)), checker);
    rest = PairTargets();
    searched = true;
    for (FailMode m : f.failures) out.addFailure(m);
    return out.found = f.found;
  };
  std::vector<int64_t> fit;
  for (const auto& [pdx, secs] : targets) {
    if (!plain.split(opts, pdx, secs, split, fit)) continue;
    rest.emplace_back(pdx, fit);
    if (!searched && search()) return out;
  }
  if (!rest.empty() && search()) return out;
  for (const auto& entry : split.failed) out.addFailure(entry.first);
  return out;
}

template <class CheckerOf>
AllocFeasibility feasibilityWith(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                 const Container<Instance>& instances, const Instance& inst,
                                 const AllocTargets& targets, CheckerOf&& checkerOf) {
  if (!targets.isSingle()) return pairFeasibilityWith(opts, nodes, instances, inst, targets.pairList(), checkerOf);
  SplitTargets split = splitFailedPlacements(opts, nodes, inst, targets);
  AllocFeasibility out;
  if (!split.rest.empty()) out = tryAllocFeasible(opts, nodes, instances, inst, split.rest, checkerOf());
  if (out.found) return out;
  for (const auto& entry : split.failed) out.addFailure(entry.first);
  return out;
}

AllocFeasibility feasibility(const AlgorithmOptions& opts, const Container<Node>& nodes,
                             const Container<Instance>& instances, const Instance& inst, const AllocTargets& targets) {
  return feasibilityWith(opts, nodes, instances, inst, targets,
                         []() -> std::optional<GlobalN1Checker>* { return nullptr; });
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
    run.failures = failureSummary(run.last.opts, run.state.nodes, run.state.instances, run.last.copy,
                                          *run.last.targets);
  }
  return *run.failures;
}

// The steps a run without the N+1 test took, from the state it started on: a batch that the
// N+1 check drops is redone from the same state in smaller batches with the same template, which
// take the same steps (a step is a function of the cluster, the copy and the targets), so those
// batches place the copies where the journal says instead of searching again. A step is kept as
// the nodes it chose; the clusters are kept only where runs stopped, to know where a run starts.
class Journal {
 public:
  using Step = StepLog::Step;  // the secondary is noSecondary for a single node

  // The number of steps from the journal's start to the state `st` for copies of `t` over
  // `targets`; none when the journal does not lead there. The options of the steps are those of
  // the whole capacity run.
  std::optional<size_t> find(const RunState& st, const Instance& t, const AllocTargets& targets) const {
    if (!tmpl_ || targets_ != &targets || !(*tmpl_ == t)) return std::nullopt;
    for (const Mark& m : marks_)
      if (m.nodes.sameCells(st.nodes) && m.instances.sameCells(st.instances) && m.placed == st.placed.size())
        return m.at;
    return std::nullopt;
  }
  void reset(const RunState& st, const Instance& t, const AllocTargets& targets) {
    tmpl_ = t;
    targets_ = &targets;
    steps_.clear();
    marks_.clear();
    ended_ = false;
    mark(0, st);
  }
  // Remembers that the journal's first k steps lead to `st`, where a run stopped. The start and
  // the last few stops are kept: runs start where the journal starts (a redone batch), where a
  // run reading it stopped, or where it ends.
  void mark(size_t k, const RunState& st) {
    for (const Mark& m : marks_)
      if (m.at == k) return;
    if (marks_.size() >= maxMarks) marks_.erase(marks_.begin() + 1);
    marks_.push_back({k, st.nodes, st.instances, st.placed.size()});
  }
  size_t size() const { return steps_.size(); }
  Step step(size_t k) const { return steps_[k]; }
  // Whether the step after the last one found nothing to place.
  bool ended() const { return ended_; }
  void add(Step s) { steps_.push(s); }
  void end() { ended_ = true; }

 private:
  static constexpr size_t maxMarks = 4;
  struct Mark {
    size_t at;
    Container<Node> nodes;
    Container<Instance> instances;
    size_t placed;
  };
  std::optional<Instance> tmpl_;
  const AllocTargets* targets_ = nullptr;
  StepLog steps_;
  std::vector<Mark> marks_;  // the start first
  bool ended_ = false;
};

// The N+1 checker of the last cluster asked about, with that cluster, kept while the same cluster
// is asked about again.
class ClusterChecker {
 public:
  // True when `st` is another cluster than the last one: the checker then starts afresh, or with
  // `carry` from the last checker built (of the last cluster, or of one before it where the last
  // needed none), which checker(opts) then takes over from.
  bool moveTo(const RunState& st, bool carry = false) {
    if (nodes_.sameCells(st.nodes) && instances_.sameCells(st.instances)) return false;
    if (!carry)
      previous_.reset();
    else if (checker_)
      previous_ = std::move(checker_);
    checker_.reset();
    nodes_ = st.nodes;
    instances_ = st.instances;
    return true;
  }
  const Container<Node>& nodes() const { return nodes_; }
  const Container<Instance>& instances() const { return instances_; }
  // The checker, built now with the options every search of this cluster uses when there is a
  // last one to take over from; otherwise left to the first search that needs it.
  std::optional<GlobalN1Checker>& checker(const AlgorithmOptions& opts) {
    if (!checker_ && previous_) {
      checker_.emplace(opts, nodes_, instances_, *previous_);
      previous_.reset();
    }
    return checker_;
  }

 private:
  Container<Node> nodes_;
  Container<Instance> instances_;
  std::optional<GlobalN1Checker> checker_;
  std::optional<GlobalN1Checker> previous_;
};

// The records of a run's placed copies, carved from blocks of up to a few hundred instead of
// taking an allocation each: a record is held through its block (the pointers alias the block's
// own count), so a copy costs its record alone, with no count or heap header of its own. A slot is
// written once, by the run's own thread, before any pointer to it exists, and never changed; a
// block lives while any of its records is held. Blocks start small and double, so a short run
// holds little beside its records.
class CopyRecords {
 public:
  std::shared_ptr<const Instance> hold(Instance&& inst) {
    if (!block_ || block_->used == block_->capacity)
      block_ = std::make_shared<Block>(block_ ? std::min(2 * block_->capacity, maxBlock) : firstBlock);
    Instance* at = block_->slots + block_->used;
    ::new (static_cast<void*>(at)) Instance(std::move(inst));
    ++block_->used;
    return std::shared_ptr<const Instance>(block_, at);
  }

 private:
  static constexpr size_t firstBlock = 4;
  static constexpr size_t maxBlock = 256;
  struct Block {
    explicit Block(size_t n) : capacity(n), slots(std::allocator<Instance>().allocate(n)) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() {
      std::destroy_n(slots, used);
      std::allocator<Instance>().deallocate(slots, capacity);
    }
    size_t capacity;
    size_t used = 0;
    Instance* slots;
  };
  std::shared_ptr<Block> block_;
};

// The step-by-step placers of the runs over one set of targets without the N+1 test, kept for a
// whole capacity run: their trial placements stay valid while each run continues the cluster the
// one before left, with the same template; `follows` says when that holds. The journal holds the
// steps that led the placers to the cluster they were last asked about.
struct Placers {
  std::optional<RepeatedSingleAlloc> singles;
  std::optional<RepeatedPairAlloc> pairs;
  std::optional<Instance> tmpl;  // of the trials kept
  bool follows = false;          // the next run starts from the cluster the last one ended on
  Journal journal;
  // The N+1 checker of the last cluster a step with the N+1 test searched: tiers that place
  // nothing leave the cluster as it was, and the next tier's steps search it again.
  ClusterChecker checked;
  CopyRecords records;  // of every copy the runs place

  std::optional<GlobalN1Checker>& checkerFor(const AlgorithmOptions& stepOpts, const RunState& st) {
    checked.moveTo(st, true);
    return checked.checker(stepOpts);
  }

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
  // Steps the journal already holds are read from it; past its end the placers, which follow
  // its last state, take over and the journal grows.
  std::optional<size_t> replayFrom;
  if (useRepeated) {
    replayFrom = pl.journal.find(st, tmpl, targets);
    if (!replayFrom) {
      pl.prepare(stepOpts, tmpl, targets);
      pl.journal.reset(st, tmpl, targets);
      replayFrom = 0;
    }
  } else {
    pl.follows = false;
  }
  size_t replayAt = replayFrom.value_or(0);
  RepeatedSingleAlloc* repeated = useRepeated && targets.isSingle() ? &*pl.singles : nullptr;
  RepeatedPairAlloc* repeatedPairs = useRepeated && !targets.isSingle() ? &*pl.pairs : nullptr;
  auto placeOn = [&](const Instance& copy, Container<Node>&& nodes, Instance&& inst) {
    st.nodes = std::move(nodes);
    auto placed = pl.records.hold(std::move(inst));
    st.placed.storing(copy.idx, st.instances);
    // The run alone holds most of its instance list's newest cells: stored in place, not copied.
    st.instances.insertInPlace(copy.idx, placed);
    if (limit) --*limit;
    st.placed.stored(std::move(placed), copy.idx);
    if (st.keepTotals) st.totals.push(totalResources(st.nodes));
  };
  auto place = [&](const Instance& copy, AllocCandidate& c) {
    placeOn(copy, std::move(c.candNodeList), std::move(c.candInstance));
  };
  // A step found by a placer: recorded, then taken.
  auto placeNew = [&](const Instance& copy, AllocCandidate& c, auto* placer) {
    for (const Node& n : c.candNodes) placer->changed(n.idx);
    pl.journal.add({c.candInstance.pNode, c.candInstance.sNode});
    replayAt = pl.journal.size();
    place(copy, c);
  };
  // One copy of the template serves every step: only its name, alias and index change, and every
  // search and candidate reads it without changing it.
  Instance copy = tmpl;
  while (true) {
    copy.name = formatPrintf("new-%d", static_cast<int64_t>(st.placed.size()));
    copy.setAlias(copy.name);
    copy.idx = static_cast<int64_t>(st.instances.size());
    // With targets, an attempt after the limit is reached, or one that finds nothing, only
    // matters through its failures.
    auto end = [&] {
      if (useRepeated) {
        pl.journal.mark(replayAt, st);
        // The placers follow the journal's last state, which a run that stops short of it leaves.
        pl.follows = replayAt == pl.journal.size();
      }
      return Result<Run>::ok(Run{std::nullopt, {stepOpts, std::move(copy), &targets}, std::move(st)});
    };
    if (!targets.empty() && limit && *limit == 0) return end();
    if (useRepeated && replayAt < pl.journal.size()) {
      const Journal::Step s = pl.journal.step(replayAt++);
      const std::optional<int64_t> sec = targets.isSingle() ? std::nullopt : std::optional<int64_t>(s.secondary);
      Placement p = placedNodes(stepOpts, st.nodes, copy, s.primary, sec);
      placeOn(copy, std::move(p.nodes), std::move(p.inst));
      continue;
    }
    if (useRepeated && pl.journal.ended()) return end();
    if (repeated) {
      // A step reads of its candidate only the placement, never the score.
      if (auto p = repeated->step(st.nodes, copy)) {
        repeated->changed(p->nodes.at(p->inst.pNode).idx);
        pl.journal.add({p->inst.pNode, p->inst.sNode});
        replayAt = pl.journal.size();
        placeOn(copy, std::move(p->nodes), std::move(p->inst));
        continue;
      }
      pl.journal.end();
      return end();
    }
    if (repeatedPairs) {
      if (auto c = repeatedPairs->best(st.nodes, copy)) {
        placeNew(copy, *c, repeatedPairs);
        continue;
      }
      pl.journal.end();
      return end();
    }
    auto r = tryAllocSharing(stepOpts, st.nodes, st.instances, copy, targets, pl.checkerFor(stepOpts, st));
    if (r.isBad()) return Result<Run>::bad(r.error());
    AllocSolution& sol = r.value();
    if (!sol.asSolution) {
      Run run{collapseFailures(sol.asFailures), {stepOpts, std::move(copy), &targets}, std::move(st)};
      return Result<Run>::ok(std::move(run));
    }
    if (repeated)
      for (const Node& n : sol.asSolution->candNodes) repeated->changed(n.idx);
    if (repeatedPairs)
      for (const Node& n : sol.asSolution->candNodes) repeatedPairs->changed(n.idx);
    place(copy, *sol.asSolution);
  }
}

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

// Every disk of t grows by `by` (shrinks where it is negative), and the instance's disk with them.
// The list is replaced whole: the instance's copies share it.
void growDisks(Instance& t, int64_t by) {
  std::vector<Disk> disks = t.disks();
  for (Disk& d : disks) d.dskSize += by;
  t.dsk += by * static_cast<int64_t>(disks.size());
  t.setDisks(std::move(disks));
}

// The template shrunk n times along the mode (memory or disk), where every step is valid.
Instance shrunkTimes(Instance t, FailMode mode, int64_t n) {
  if (mode == FailMode::FailMem) {
    t.mem -= unitMem * n;
  } else {
    growDisks(t, -(unitDsk * n));
  }
  return t;
}

// The failure of every placement of the targets, in their order; none when one of them fits.
std::optional<std::vector<FailMode>> placementFailures(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                                       const Instance& inst, const AllocTargets& targets) {
  std::vector<FailMode> out;
  if (targets.isSingle()) {
    for (int64_t t : targets.singles()) {
      auto f = primaryFailure(opts, nodes.at(t), inst);
      if (!f) return std::nullopt;
      out.push_back(*f);
    }
    return out;
  }
  for (const auto& [pdx, secs] : targets.pairList()) {
    if (secs.empty()) continue;
    if (auto f = primaryFailure(opts, nodes.at(pdx), inst)) {
      out.push_back(*f);
      continue;
    }
    for (int64_t sdx : secs) {
      auto f = secondaryFailure(nodes.at(sdx), inst, pdx);
      if (!f) return std::nullopt;
      out.push_back(*f);
    }
  }
  return out;
}

// How many of the shrinks after `cur` along the mode are judged as `cur` is, where every
// placement of `cur` fails before any N+1 test; each of them can itself be shrunk once more, so
// the search goes on after the last of them as it would have after stepping through them all.
//
// Why a jump is exact. Along memory (disk) only the instance's memory (disk sizes) changes, and
// the cluster not at all. Every check of a placement that reads memory (disk) - the policy's
// maximum, the node's unallocated, reserved and forthcoming memory, the secondary's memory and
// reserve (the local and forthcoming disk, the secondary's disk) - fails exactly when the value
// lies above a threshold and reports FailMem (FailDisk); the others do not change along the walk.
// The policy's minimum is the only check failing below a threshold: the jump stays at or above
// every target's minimum, and only with at most one minimum/maximum pair per policy (with more,
// passing is no longer a threshold). So as the value falls, the first failing check of a placement
// can only move later in the order of checks. If a placement fails with the same mode at two
// values, it does so at every value between: a check failing in between that reads the value
// reports the walk's mode, and one that does not read it fails at the lower value too, where it
// stays the first failing one. Equal failures at both ends of a stretch therefore mean equal
// failures all through it, so the largest such stretch is found by doubling and halving.
// The lowest value a stretch of shrinks along the mode may reach over the targets' nodes: one
// that can still be shrunk, and no target's minimum; none where a target's policy holds more
// than one minimum/maximum pair. A node of many pairs is read once: the greatest minimum and the
// check come out the same however often a node is read.
std::optional<int64_t> stretchFloor(const Container<Node>& nodes, const AllocTargets& targets, FailMode mode) {
  int64_t floor = mode == FailMode::FailMem ? 2 * unitMem : 2 * unitDsk;
  bool simple = true;
  std::vector<uint8_t> seen;
  constexpr int64_t tracked = int64_t{1} << 24;  // indices past it are read each time they come
  auto visit = [&](int64_t idx) {
    if (idx >= 0 && idx < tracked) {
      const auto at = static_cast<size_t>(idx);
      if (at >= seen.size()) seen.resize(std::max(at + 1, 2 * seen.size()), 0);
      if (seen[at]) return;
      seen[at] = 1;
    }
    const IPolicy& pol = *nodes.at(idx).iPolicy;
    if (pol.iPolicyMinMaxISpecs.size() > 1) simple = false;
    for (const MinMaxISpecs& mm : pol.iPolicyMinMaxISpecs)
      floor = std::max(floor, mode == FailMode::FailMem ? mm.minMaxISpecsMinSpec.iSpecMemorySize
                                                        : mm.minMaxISpecsMinSpec.iSpecDiskSize);
  };
  if (targets.isSingle()) {
    for (int64_t t : targets.singles()) visit(t);
  } else {
    for (const auto& [pdx, secs] : targets.pairList()) {
      visit(pdx);
      for (int64_t sdx : secs) visit(sdx);
    }
  }
  if (!simple) return std::nullopt;
  return floor;
}

// `floorOf()`: the stretchFloor of the targets along the mode, asked only where a jump is looked for.
template <class Failures, class FloorOf>
int64_t sameJudgementAhead(const Instance& cur, FailMode mode, const std::vector<FailMode>& curFailures,
                           Failures&& failuresOf, FloorOf&& floorOf) {
  if (mode != FailMode::FailMem && mode != FailMode::FailDisk) return 0;
  if (cur.forthcoming || (mode == FailMode::FailDisk && cur.disks().empty())) return 0;
  const std::optional<int64_t> lowest = floorOf();
  if (!lowest) return 0;
  const int64_t floor = *lowest;
  int64_t value = cur.mem;
  if (mode == FailMode::FailDisk) {
    value = cur.disks().front().dskSize;
    for (const Disk& d : cur.disks()) value = std::min(value, d.dskSize);
  }
  const int64_t unit = mode == FailMode::FailMem ? unitMem : unitDsk;
  if (value < floor) return 0;
  const int64_t most = (value - floor) / unit;
  auto same = [&](int64_t n) {
    const std::optional<std::vector<FailMode>> f = failuresOf(shrunkTimes(cur, mode, n));
    return f && *f == curFailures;
  };
  // Whether the n-th shrink is judged as `cur` falls from true to false as n grows.
  int64_t good = 0, bad = most + 1;
  for (int64_t step = 1; good + step < bad; step *= 2) {
    if (!same(good + step)) {
      bad = good + step;
      break;
    }
    good += step;
  }
  while (bad - good > 1) {
    const int64_t mid = good + (bad - good) / 2;
    (same(mid) ? good : bad) = mid;
  }
  return good;
}

// findShrunkFit: the first of the template, shrunk 0, 1, 2... times along the mode, that fits.
// `judge` gives the feasibility of a candidate; `known`, when it returns a value, the outcome of
// the whole search from a candidate, found earlier; `ahead`, how many shrinks after a candidate
// that fits nowhere are judged as it is.
template <class Judge, class Known, class Ahead>
std::optional<Instance> shrunkFitWith(const Instance& tmpl, FailMode mode, Judge&& judge, Known&& known,
                                      Ahead&& ahead) {
  Instance cur = tmpl;
  for (bool first = true;; first = false) {
    if (!first)
      if (std::optional<std::optional<Instance>> k = known(cur)) return std::move(*k);
    // A value is tried only when it can itself be shrunk once more.
    auto next = shrinkByType(cur, mode);
    if (next.isBad()) return std::nullopt;
    const AllocFeasibility& f = judge(cur, first);
    if (f.found) return cur;
    if (std::find(f.failures.begin(), f.failures.end(), mode) == f.failures.end()) return std::nullopt;
    // The candidates skipped would each be judged as this one, fail, and lead on to the next. A
    // next candidate whose outcome is known ends the search at once, with no jump to look for.
    if (!known(next.value()))
      if (const int64_t n = ahead(cur); n > 0) next = shrinkByType(shrunkTimes(cur, mode, n), mode);
    cur = std::move(next).value();
  }
}

// The targets' stretchFloor along one mode, taken once where a jump is first looked for: it reads
// only their nodes' policies, which placing instances leaves as they are.
using StretchFloor = std::optional<std::optional<int64_t>>;

// How many shrinks along `mode` after `cur` fail the same placements of the targets the same way
// (see sameJudgementAhead): none where some placement of `cur` reaches the N+1 test, and, with
// `failing`, none where `cur` has no placement at all, whose failures tell nothing.
int64_t failingAlikeAhead(const AlgorithmOptions& opts, const Container<Node>& nodes, const AllocTargets& targets,
                          const Instance& cur, FailMode mode, StretchFloor& floor, bool failing) {
  if (mode != FailMode::FailMem && mode != FailMode::FailDisk) return 0;
  const auto failures = [&](const Instance& i) { return placementFailures(opts, nodes, i, targets); };
  const std::optional<std::vector<FailMode>> here = failures(cur);
  if (!here || (failing && here->empty())) return 0;
  return sameJudgementAhead(cur, mode, *here, failures, [&] {
    if (!floor) floor = stretchFloor(nodes, targets, mode);
    return *floor;
  });
}

// Per mode, the StretchFloor of one tiered run's targets.
struct StretchFloors {
  StretchFloor mem, dsk;
  StretchFloor& of(FailMode mode) { return mode == FailMode::FailMem ? mem : dsk; }
};

// The `ahead` of shrunkFitWith for searches over the targets of one cluster, or of the clusters
// of one tiered run, whose targets stay the same: `floor` is read only from the targets' nodes'
// policies, which placing instances leaves as they are, so it is taken once for all of them.
auto aheadOn(const AlgorithmOptions& opts, const Container<Node>& nodes, const AllocTargets& targets,
             FailMode mode, StretchFloor& floor) {
  return [&opts, &nodes, &targets, mode, &floor](const Instance& cur) {
    return failingAlikeAhead(opts, nodes, targets, cur, mode, floor, false);
  };
}

std::optional<Instance> shrunkFit(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                  const Container<Instance>& instances, const AllocTargets& targets,
                                  const Instance& tmpl, FailMode mode) {
  AllocFeasibility f;
  StretchFloor floor;
  return shrunkFitWith(
      tmpl, mode,
      [&](const Instance& cur, bool) -> const AllocFeasibility& {
        return f = feasibility(opts, nodes, instances, cur, targets);
      },
      [](const Instance&) { return std::optional<std::optional<Instance>>(); }, aheadOn(opts, nodes, targets, mode, floor));
}

// The nine modes by ascending count, stable, so equal counts keep the declaration order.
std::vector<FailMode> modesByCount(std::vector<std::pair<FailMode, int64_t>> summary) {
  std::stable_sort(summary.begin(), summary.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<FailMode> out;
  for (const auto& p : summary) out.push_back(p.first);
  return out;
}

bool sameTemplate(const Instance& a, const Instance& b) {
  return a.mem == b.mem && a.dsk == b.dsk && a.vcpus == b.vcpus && a == b;
}

// The second chances of the tiers on one cluster. A tier's search along its dominant mode meets,
// one shrink on, the template of the tier above it, whose second chance has just tried the same
// searches: what that one found is kept and read instead of walking the same shrinks again.
// Options and targets are the same for every call.
class SecondChances {
 public:
  // The first mode, from the back of `modes`, along which the template shrinks to a fit; `floors`
  // are the run's.
  std::optional<Instance> find(const AlgorithmOptions& opts, const RunState& st, const AllocTargets& targets,
                               const Instance& tmpl, const std::vector<FailMode>& modes, StretchFloors& floors) {
    // The clusters of one run's second chances grow from one another by the few copies a tier
    // placed: each checker takes over what those nodes leave of the last one's proofs, and every
    // answer is that of a checker built afresh.
    if (cluster_.moveTo(st, true)) last_.reset();
    const Container<Node>& nodes = cluster_.nodes();
    const Container<Instance>& instances = cluster_.instances();
    // Shared by every judgement on the cluster, built when one first reaches the N+1 test.
    auto checker = [&] { return &cluster_.checker(opts); };
    Outcomes mine{tmpl, {}};
    std::optional<AllocFeasibility> own;  // the template's, the first candidate of every mode
    AllocFeasibility other;
    auto judge = [&](const Instance& cur, bool first) -> const AllocFeasibility& {
      if (!first) return other = feasibilityWith(opts, nodes, instances, cur, targets, checker);
      if (!own) own = feasibilityWith(opts, nodes, instances, cur, targets, checker);
      return *own;
    };
    std::optional<Instance> fit;
    for (auto it = modes.rbegin(); it != modes.rend() && !fit; ++it) {
      const FailMode mode = *it;
      auto known = [&](const Instance& cur) -> std::optional<std::optional<Instance>> {
        if (!last_ || !sameTemplate(last_->tmpl, cur)) return std::nullopt;
        for (const auto& [m, f] : last_->fits)
          if (m == mode) return f;
        return std::nullopt;
      };
      fit = shrunkFitWith(tmpl, mode, judge, known, aheadOn(opts, nodes, targets, mode, floors.of(mode)));
      mine.fits.emplace_back(mode, fit);
    }
    last_ = std::move(mine);
    return fit;
  }

 private:
  struct Outcomes {
    Instance tmpl;
    std::vector<std::pair<FailMode, std::optional<Instance>>> fits;  // by mode, in the order tried
  };
  ClusterChecker cluster_;
  std::optional<Outcomes> last_;
};

// The inverse of shrinkByType, for a template that shrinkByType made.
Instance unshrink(const Instance& t, FailMode mode) {
  Instance r = t;
  switch (mode) {
    case FailMode::FailMem: r.mem += unitMem; break;
    case FailMode::FailDisk: growDisks(r, unitDsk); break;
    case FailMode::FailCPU: r.vcpus += unitCpu; break;
    case FailMode::FailSpindles:
      if (r.disks().size() == 1 && r.disks().front().dskSpindles) {
        Disk d = r.disks().front();
        *d.dskSpindles += unitSpindle;
        r.setDisks({d});
      }
      break;
    default: break;
  }
  auto back = shrinkByType(r, mode);
  if (back.isBad() || !(back.value() == t)) throw ProgrammingError("unshrink: not the inverse of a shrink");
  return r;
}

// The tiers that wait for the tiers above them, from the last tier that placed copies (the
// bottom) up: each tier's template is the one below shrunk along that one's dominant mode, or,
// after a second chance, a fit found for a tier since gone. A tier keeps its template and its
// modes by count. Stored as the top tier's template and runs of tiers with one mode order, the
// templates below found by undoing the shrinks, so the memory follows the changes of order and
// the second chances, not the number of tiers.
class TierChain {
 public:
  bool empty() const { return runs_.empty(); }
  const Instance& top() const { return top_; }
  const std::vector<FailMode>& topModes() const { return runs_.back().modes; }

  void reset(Instance t, std::vector<FailMode> modes) {
    runs_.clear();
    runs_.push_back({std::move(modes), 1, std::nullopt});
    top_ = std::move(t);
  }
  // `shrunk`: t is the top's template shrunk along the top's dominant mode.
  void push(Instance t, std::vector<FailMode> modes, bool shrunk) {
    if (shrunk && runs_.back().modes == modes) {
      ++runs_.back().count;
    } else {
      std::optional<Instance> below;
      if (!shrunk) below = std::move(top_);
      runs_.push_back({std::move(modes), 1, std::move(below)});
    }
    top_ = std::move(t);
  }
  void pop() {
    Stretch& s = runs_.back();
    if (s.count > 1) {
      --s.count;
      top_ = unshrink(top_, s.modes.back());
      return;
    }
    std::optional<Instance> below = std::move(s.below);
    runs_.pop_back();
    if (runs_.empty()) return;
    top_ = below ? std::move(*below) : unshrink(top_, runs_.back().modes.back());
  }

 private:
  struct Stretch {
    std::vector<FailMode> modes;
    int64_t count;
    std::optional<Instance> below;  // the template of the tier below the first, when not its shrink
  };
  std::vector<Stretch> runs_;
  Instance top_;
};

// The tiers after `t` that would run on the cluster `t` ended on and place nothing, pushed on the
// chain as their runs would push them; gives how many. Where every placement of `t` fails before
// any N+1 test, each shrink judged as `t` (see sameJudgementAhead) fails the same placements the
// same way: it places nothing, and its failure summary, which counts just those failures, gives
// the same modes, so it shrinks along the same one and joins the chain's top stretch.
int64_t pushTiersAlike(const AlgorithmOptions& opts, const Container<Node>& nodes, const AllocTargets& targets,
                       const Instance& t, TierChain& chain, StretchFloors& floors) {
  const std::vector<FailMode> modes = chain.topModes();
  const FailMode mode = modes.back();
  const int64_t n = failingAlikeAhead(opts, nodes, targets, t, mode, floors.of(mode), true);
  for (int64_t j = 1; j <= n; ++j) chain.push(shrunkTimes(t, mode, j), modes, true);
  return n;
}

// tieredAlloc as a loop. A tier's first chance (the template shrunk along its dominant mode) runs
// tiers above it; their result is the tier's own when it placed more than the tier did, or else
// the tier takes its second chance, whose run is the tier's result. A result that placed more
// than the bottom tier therefore ends the whole run, as does the bottom tier's own run when its
// second chance finds nothing; the tiers above the bottom placed nothing and share its cluster.
Result<Run> tiered(const AlgorithmOptions& opts, const RunState& st, std::optional<int64_t> limit,
                   const Instance& tmpl, const AllocTargets& targets, RedundancyTracker& tracker,
                   Placers& placers) {
  TierChain chain;
  SecondChances chances;
  StretchFloors floors;
  std::optional<Run> bottom;             // the run of the chain's bottom tier
  std::optional<int64_t> bottomLimit;    // the limit left after it, every later tier's
  RunState start = st;
  Instance t = tmpl;
  bool shrunk = false;  // t is the chain's top template shrunk along its dominant mode
  while (true) {
    // A tier starts where the tier before it ended, or (a second chance) where an earlier one did.
    placers.follows = false;
    const size_t before = start.placed.size();
    auto r = iterate(true, opts, std::move(start), limit, t, targets, tracker, placers);
    bool ended = true;  // neither the next tier nor its own second chance follows
    if (r.isOk()) {
      Run& run = r.value();
      // The limit counts only the copies of this call.
      const auto k = static_cast<int64_t>(run.state.placed.size() - before);
      if (!limit || *limit > k) {
        const std::optional<int64_t> newLimit = limit ? std::optional<int64_t>(*limit - k) : std::nullopt;
        std::vector<FailMode> modes = modesByCount(failuresOf(run));
        auto next = shrinkByType(t, modes.back());
        if (chain.empty() || k > 0) {
          chain.reset(t, std::move(modes));
          bottom = std::move(run);
          bottomLimit = newLimit;
        } else {
          if (!run.state.nodes.sameCells(bottom->state.nodes) || !run.state.instances.sameCells(bottom->state.instances))
            throw ProgrammingError("tiered: a tier that placed nothing changed the cluster");
          chain.push(t, std::move(modes), shrunk);
        }
        if (next.isOk()) {
          start = bottom->state;
          limit = bottomLimit;
          if (const int64_t n = pushTiersAlike(opts, start.nodes, targets, t, chain, floors); n > 0)
            next = shrinkByType(shrunkTimes(t, chain.topModes().back(), n), chain.topModes().back());
          t = std::move(next).value();
          shrunk = true;
          continue;
        }
        ended = false;  // its own second chance, below
      }
    }
    // A tier that ends at the limit placed copies, as the limit left after the bottom is positive:
    // its run is the whole run's. Only a failure goes back to the tier below.
    if (ended && (chain.empty() || r.isOk())) return r;
    // Second chances, from the top tier down, until one finds a fit.
    while (true) {
      const Instance top = chain.top();
      const std::vector<FailMode> modes = chain.topModes();
      chain.pop();
      if (auto fit = chances.find(opts, bottom->state, targets, top, modes, floors)) {
        start = bottom->state;
        limit = bottomLimit;
        t = std::move(*fit);
        shrunk = false;
        break;
      }
      if (chain.empty()) return Result<Run>::ok(std::move(*bottom));
    }
  }
}

Result<AllocRunResult> finish(Result<Run> r) {
  if (r.isBad()) return Result<AllocRunResult>::bad(r.error());
  FailSummary failures = failuresOf(r.value());
  return Result<AllocRunResult>::ok(toResult(std::move(failures), std::move(r.value().state)));
}

// Lets go of the cluster the batch sizes were last summed on.
void forgetAvailMemory();

// The failover outcomes the N+1 checks of a whole run kept are of its clusters' node states, and
// the thread's memo outlives the run: given back at its end, they do not weigh on the runs after
// it (which ask mostly of states of their own, and take any other afresh, the same outcome). The
// same holds for the kinds its evacuations' relocations kept.
Result<AllocRunResult> finishRun(Result<Run> r) {
  Result<AllocRunResult> out = finish(std::move(r));
  forgetFailoverOutcomes();
  forgetRelocationKinds();
  forgetAvailMemory();
  return out;
}

}  // namespace

namespace {

// The available memory of the cluster last summed, on this thread. A capacity run sums the cluster
// every batch starts on, mostly one already summed (a tier that placed nothing, the standard run
// from the same initial cluster) or one a batch changed in a few nodes: the same cells give the
// same sum, and an integer sum changes by exactly what the nodes stored anew change in it. Holding
// the cluster keeps its cells alive, so no other cluster can take their addresses.
struct AvailMemory {
  Container<Node> nodes;
  int64_t avail = 0;
  bool valid = false;
};

AvailMemory& lastAvailMemory() {
  thread_local AvailMemory& last = perThread<AvailMemory>();
  return last;
}

int64_t availMemory(const Container<Node>& nodes) {
  AvailMemory& last = lastAvailMemory();
  if (last.valid && last.nodes.sameCells(nodes)) return last.avail;
  int64_t avail = last.avail;
  bool alike = last.valid && nodes.forEachStoredSince(last.nodes, [&](int64_t, const Node& was, const Node& now) {
    avail += availMem(now) - availMem(was);
  });
  if (!alike) {
    avail = 0;
    nodes.forEach([&](int64_t, const Node& n) { avail += availMem(n); });
  }
  last.nodes = nodes;
  last.avail = avail;
  last.valid = true;
  return avail;
}

void forgetAvailMemory() { lastAvailMemory() = AvailMemory(); }

}  // namespace

int64_t allocBatchSize(bool estimate, const Container<Node>& nodes, const Instance& tmpl) {
  if (!estimate || tmpl.mem <= 0) return fixedBatchSize;
  const int64_t avail = availMemory(nodes);
  const int64_t q = avail / tmpl.mem - static_cast<int64_t>(nodes.size());
  return q < minEstimatedBatchSize ? minEstimatedBatchSize : q;
}

Result<AllocRunResult> allocOneByOne(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                     const Container<Instance>& instances, std::optional<int64_t> limit,
                                     const Instance& tmpl, const AllocTargets& targets, PlacedInstances placed,
                                     std::vector<CStats> totals) {
  Placers placers;
  return finish(oneByOne(opts, fromLists(nodes, instances, placed, totals), limit, tmpl, targets, placers));
}

Result<AllocRunResult> iterateAllocEx(bool estimateBatch, const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, std::optional<int64_t> limit,
                                      const Instance& tmpl, const AllocTargets& targets, PlacedInstances placed,
                                      std::vector<CStats> totals, bool keepTotals) {
  RedundancyTracker tracker(opts);
  Placers placers;
  return finishRun(iterate(estimateBatch, opts,
                        fromLists(nodes, instances, placed, totals, keepTotals), limit, tmpl,
                        targets, tracker, placers));
}

Result<AllocRunResult> iterateAlloc(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                    const Container<Instance>& instances, std::optional<int64_t> limit,
                                    const Instance& tmpl, const AllocTargets& targets, PlacedInstances placed,
                                    std::vector<CStats> totals) {
  return iterateAllocEx(true, opts, nodes, instances, limit, tmpl, targets, std::move(placed), std::move(totals));
}

Result<AllocRunResult> tieredAlloc(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                   const Container<Instance>& instances, std::optional<int64_t> limit,
                                   const Instance& tmpl, const AllocTargets& targets, PlacedInstances placed,
                                   std::vector<CStats> totals, bool keepTotals) {
  RedundancyTracker tracker(opts);
  Placers placers;
  return finishRun(tiered(opts, fromLists(nodes, instances, placed, totals, keepTotals), limit,
                       tmpl, targets, tracker, placers));
}

std::optional<Instance> findShrunkFit(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, const AllocTargets& targets,
                                      const Instance& tmpl, FailMode mode) {
  return shrunkFit(opts, nodes, instances, targets, tmpl, mode);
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
