// A step's visit of one instance: searched in full, or only in the blocks of targets its carried
// floors and the floors from the targets' spans leave, plus the targets changed since.
#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"
#include "Corvel/Utils/PerThread.hpp"

#include <cstddef>

namespace corvel::mirdex {

bool searchesBlock(double floor, double best) { return !(floor > best); }

namespace step {

void StepSearch::visit(size_t at, const TargetBlocks& targets, const std::vector<const Node*>* byIdx,
                       std::atomic<double>& global, std::vector<size_t>& search, std::vector<size_t>& changed) {
  const Instance& inst = *insts[at];
  StepMemo::Entry& entry = *entries[at];
  BlockFloors& blocks = entry.blocks;  // carried and searched in place
  const size_t nBlocks = targets.count();
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<uint8_t>& spanFloored = entry.spanFloored;
  CVScorer::Floor& floor = entry.floor;  // carried in place
  if (!floor.usable || blocks.size() != nBlocks || spanFloored.size() != nBlocks) {
    visitFull(at, targets, byIdx, global, search, changed);
    return;
  }
  // A block is passed over when its floor lies strictly above the best so far (a candidate
  // equal to it may still win on order); the moves to the targets changed since the floors
  // were taken are searched in every block. The carried floors with the new candidates then
  // cover every candidate again.
  // Floors carried over many steps loosen: an instance that would search more than half of its
  // blocks is searched in full instead, which costs little more and renews them. Below that,
  // searching the blocks alone costs less than the renewal saves later: late in a long plan, the
  // instances of the nodes a move changed search about half of theirs, step after step.
  // Every block is carried first, without branches; the few searched are picked out after.
  // The blocks floored by their spans hold +inf, which carries as it is; their floors are
  // taken afresh here (all of them searched when none can be taken).
  const double best = global.load(std::memory_order_relaxed);
  // With every block floored by its spans, each holds +inf and is marked so: most entries are,
  // and reading neither spares a visit two misses of the cache.
  const bool allSpanFloored = entry.unfloored == 0;
  double lowest = allSpanFloored ? inf : carryBlocksByKind(floor, entry.ownKinds.get(), entry.kinds, blocks);
  const double failover = CVScorer::carryScore(floor, entry.failover);
  bool descended = false;
  const bool anySpanFloored = carriedBlocksToSearch(at, targets, best, lowest, search, descended);
  const bool measure = descended && ++entry.descents >= descentsToMeasure(online.size(), nBlocks);
  if (measure) measureSpanFloored(spanFloored, search);
  if (2 * search.size() > nBlocks) {
    visitFull(at, targets, byIdx, global, search, changed, measure);
    return;
  }
  if (!search.empty()) {
    for (size_t b : search) {
      blocks[b] = inf;
      entry.unfloored += spanFloored[b];
      spanFloored[b] = 0;
    }
    lowest = lowestOf(blocks);
  }
  changedTargets(at, targets, anySpanFloored, changed);
  // While block 0 is floored by its spans, the failover goes by its own floor, as a block
  // would; when searched, it alone is measured into block 0, and moved from there to its own.
  const bool failoverApart = (allSpanFloored && search.empty()) || spanFloored[0] != 0;
  const bool withFailover = failoverApart && searchesBlock(failover, best);
  const bool searches = !search.empty() || !changed.empty() || withFailover;
  if (searches)
    results[at] = searchInstance(opts, t, scorer, online, inst, global,
                                 {&floor, &blocks, &targets, byIdx, &lowest, &entry.kinds},
                                 BlockTargets{search, changed, targets.starts(), withFailover});
  else
    results[at] = InstanceBest{};  // no candidate to search
  entry.failover = !failoverApart ? inf : withFailover ? blocks[0] : failover;
  if (failoverApart && (searches || !allSpanFloored) && blocks[0] != inf) {
    blocks[0] = inf;
    lowest = lowestOf(blocks);
  }
  // The entry's score covers the failover too: a floor carries the others only from a finite one.
  memo.searched(entry, floor, std::min(lowest, entry.failover), !entry.own);
}

namespace {
std::atomic<bool> measureEveryDescent{false};
}  // namespace

bool setMeasureEveryDescent(bool on) { return measureEveryDescent.exchange(on); }

// A walk that goes down a tree of many blocks costs about what measuring the moves to some 40
// targets does: an instance measures its blocks once its walks have cost about what measuring
// them all would, as one rents until the rent paid would have bought. Measuring at the first such
// walk would cost a short plan on a large cluster (its first hundred moves) more than its walks
// do. A smaller tree's walks cost less than the moves to the changed targets of the blocks
// measured would, step after step: there, instances keep walking.
uint32_t StepSearch::descentsToMeasure(size_t online, size_t blocks) {
  constexpr size_t targetsPerDescent = 40, largeTree = 128;
  if (measureEveryDescent.load(std::memory_order_relaxed)) return 1;
  if (blocks < largeTree) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(std::max<size_t>(1, online / targetsPerDescent));
}

// A walk of the span tree that had to go down it mostly finds nothing: the floors of whole runs of
// blocks lie near the best, those of the blocks apart above it. Such an instance walks that far
// step after step, late in a long plan for most of the plan, which costs more than measuring the
// candidates of its blocks floored by their spans once and carrying their floors from then on.
// Exact whatever it picks: a block searched is one more block whose candidates are all measured,
// as the plain search measures them. Adds those blocks to `search` (ascending); where that makes
// more than half of the blocks, the search in full measures every block instead.
void StepSearch::measureSpanFloored(const std::vector<uint8_t>& spanFloored, std::vector<size_t>& search) {
  const size_t nBlocks = spanFloored.size();
  thread_local std::vector<size_t>& merged_ = perThread<std::vector<size_t>>();
  merged_.clear();
  size_t next = 0;
  for (size_t b = 0; b < nBlocks; ++b) {
    const bool searched = next < search.size() && search[next] == b;
    next += searched;
    if (searched || spanFloored[b]) merged_.push_back(b);
  }
  search.swap(merged_);
}

// Searches the instance at `at` in full, but for the blocks its floors from the targets' spans
// pass over (`measured`: every block), and takes its floors afresh.
void StepSearch::visitFull(size_t at, const TargetBlocks& targets, const std::vector<const Node*>* byIdx,
                           std::atomic<double>& global, std::vector<size_t>& search, std::vector<size_t>& changed,
                           bool measured) {
  const Instance& inst = *insts[at];
  StepMemo::Entry& entry = *entries[at];
  BlockFloors& blocks = entry.blocks;
  std::vector<uint8_t>& spanFloored = entry.spanFloored;
  const size_t nBlocks = targets.count();
  constexpr double inf = std::numeric_limits<double>::infinity();
  CVScorer::Floor floor;
  entry.descents = 0;
  blocks.assign(nBlocks, inf);
  spanFloored.assign(nBlocks, 0);
  entry.unfloored = nBlocks;
  double lowest = inf;
  entry.failover = inf;
  entry.kinds = noKindFloors();
  if (!measured && boundBlocks(inst, entry, targets, global.load(std::memory_order_relaxed), search)) {
    // The blocks passed over hold no candidate below the best; their candidates are not
    // measured, so the floor carried for the others does not cover them: each step takes
    // their floor afresh. The failover belongs to no target: it is searched, and measured
    // alone into block 0 when that block is passed over.
    changed.clear();
    results[at] = searchInstance(opts, t, scorer, online, inst, global,
                                 {&floor, &blocks, &targets, byIdx, &lowest, &entry.kinds},
                                 BlockTargets{search, changed, targets.starts(), true});
    if (search.empty() || search.front() != 0) entry.failover = blocks[0];
    markSpanFloored(search, blocks, spanFloored, lowest);
    entry.unfloored = search.size();
  } else {
    results[at] = searchInstance(opts, t, scorer, online, inst, global,
                                 {&floor, &blocks, &targets, byIdx, &lowest, &entry.kinds});
  }
  memo.searched(entry, floor, std::min(lowest, entry.failover), false);
}

// The blocks of the instance at `at` to search, into `search` (ascending), from its carried block
// floors (their lowest `lowest`) and, for the blocks floored by their spans, the floors from the
// spans taken afresh; returns whether any block is floored by its spans, and sets `descended` when
// their walk went down the span tree.
bool StepSearch::carriedBlocksToSearch(size_t at, const TargetBlocks& targets, double best, double lowest,
                                       std::vector<size_t>& search, bool& descended) const {
  const Instance& inst = *insts[at];
  StepMemo::Entry& entry = *entries[at];
  const BlockFloors& blocks = entry.blocks;
  const std::vector<uint8_t>& spanFloored = entry.spanFloored;
  const size_t nBlocks = targets.count();
  search.clear();
  if (entry.own && entry.own->failoverApart) search.push_back(0);
  if (searchesBlock(lowest, best)) {
    for (size_t b = search.size(); b < nBlocks; ++b)
      if (searchesBlock(blocks[b], best)) search.push_back(b);
  }
  const bool anySpanFloored = entry.unfloored < nBlocks;
  if (anySpanFloored) {
    thread_local std::vector<size_t>& fresh_ = perThread<std::vector<size_t>>();
    if (!boundBlocks(inst, entry, targets, best, fresh_, entry.unfloored == 0 ? nullptr : &spanFloored, &descended)) {
      fresh_.clear();
      for (size_t b = 0; b < nBlocks; ++b)
        if (spanFloored[b]) fresh_.push_back(b);
    }
    const size_t had = search.size();
    search.insert(search.end(), fresh_.begin(), fresh_.end());
    std::inplace_merge(search.begin(), search.begin() + static_cast<std::ptrdiff_t>(had), search.end());
    search.erase(std::unique(search.begin(), search.end()), search.end());
  }
  return anySpanFloored;
}

// The positions among the online nodes of the targets changed since the instance's floors were
// taken, into `changed` (ascending).
void StepSearch::changedTargets(size_t at, const TargetBlocks& targets, bool anySpanFloored,
                                std::vector<size_t>& changed) const {
  const std::vector<uint8_t>& spanFloored = entries[at]->spanFloored;
  changed.clear();
  for (int64_t c : since[at]) {
    size_t pos;
    if (!onlineAt.empty()) {
      if (c < 0 || static_cast<size_t>(c) >= onlineAt.size() || onlineAt[static_cast<size_t>(c)] < 0) continue;
      pos = static_cast<size_t>(onlineAt[static_cast<size_t>(c)]);
    } else {
      const auto it = std::lower_bound(online.begin(), online.end(), c);
      if (it == online.end() || *it != c) continue;
      pos = static_cast<size_t>(it - online.begin());
    }
    // A block still floored by its spans is passed over whole: its floor, taken from this step's
    // values of its targets (the changed ones too), lies above the best, and nothing of it is
    // carried.
    if (anySpanFloored && spanFloored[targets.of(c)]) continue;
    changed.push_back(pos);
  }
}

void StepSearch::indexOnline() {
  onlineAt.clear();
  if (online.empty() || online.front() < 0) return;
  const auto top = static_cast<size_t>(online.back());
  // Sparse indices would make the table larger than the lookups it spares.
  if (top >= 4 * online.size() + 64 || online.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return;
  onlineAt.assign(top + 1, -1);
  for (size_t k = 0; k < online.size(); ++k) onlineAt[static_cast<size_t>(online[k])] = static_cast<int32_t>(k);
}

namespace {
void prefetchBytes(const void* p, size_t bytes) {
  const auto* c = static_cast<const char*>(p);
  for (size_t off = 0; off < bytes; off += 64) __builtin_prefetch(c + off);
}
}  // namespace

void StepSearch::prefetch(size_t at, bool visit, bool near) const {
  const StepMemo::Entry& e = *entries[at];
  if (!near) {
    // The entry up to its floor's carry terms.
    prefetchBytes(&e, offsetof(StepMemo::Entry, floor) + offsetof(CVScorer::Floor, varLo));
    return;
  }
  __builtin_prefetch(&insts[at]->pNode);
  if (visit) {
    if (e.spanSource) prefetchBytes(&e.spanSource->own, sizeof e.spanSource->own);
    __builtin_prefetch(&since[at]);
    __builtin_prefetch(&results[at]);
  } else if (e.floor.score != std::numeric_limits<double>::infinity()) {
    prefetchBytes(&e.floor.varLo, sizeof(CVScorer::Floor) - offsetof(CVScorer::Floor, varLo));  // carried
  }
}

double StepSearch::lowestOf(const BlockFloors& blocks) {
  double lo = std::numeric_limits<double>::infinity();
  for (double x : blocks) lo = std::min(lo, x);
  return lo;
}

void StepSearch::markSpanFloored(const std::vector<size_t>& search, BlockFloors& blocks,
                                 std::vector<uint8_t>& spanFloored, double& lowest) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  size_t next = 0;
  lowest = inf;
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (next < search.size() && search[next] == b) {
      ++next;
      lowest = std::min(lowest, blocks[b]);
      continue;
    }
    blocks[b] = inf;
    spanFloored[b] = 1;
  }
}

}  // namespace step

}  // namespace corvel::mirdex
