// A step's visit of one instance: searched in full, or only in the blocks of targets its carried
// floors and the floors from the targets' spans leave, plus the targets changed since.
#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"
#include "Corvel/Utils/PerThread.hpp"

#include <bit>
#include <cassert>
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
  if (!entry.floorHead().usable || !entry.holdsBlocks(nBlocks)) {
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
  // Every block is carried first, without branches (or its carry gathered, see carryOrGather); the
  // few searched are picked out after.
  // The blocks floored by their spans hold +inf, which carries as it is; their floors are
  // taken afresh here (all of them searched when none can be taken).
  const double best = global.load(std::memory_order_relaxed);
  // With every block floored by its spans, each holds +inf and is marked so: most entries are,
  // and reading neither spares a visit two misses of the cache.
  const bool allSpanFloored = entry.unfloored == 0;
  assert(allSpanFloored || entry.packedBlocks == 0);
  bool gathered = false;
  double lowest = allSpanFloored ? inf : carryOrGather(entry, best, gathered);
  const double failover = CVScorer::carryScore(entry.floorHead(), entry.failover);
  bool descended = false;
  uint8_t hopeless = 0;
  thread_local std::vector<uint8_t>& searchKinds = perThread<std::vector<uint8_t>>();
  thread_local std::vector<uint8_t>& changedKinds = perThread<std::vector<uint8_t>>();
  thread_local std::vector<PassedKinds>& passed = perThread<std::vector<PassedKinds>>();
  const bool anySpanFloored =
      carriedBlocksToSearch(at, targets, best, lowest, search, searchKinds, descended, hopeless, passed);
  const bool measure = descended && ++entry.descents >= descentsToMeasure(online.size(), nBlocks);
  if (measure) {
    entry.unpack();
    measureSpanFloored(entry.spanFloored, static_cast<uint8_t>(~hopeless), search, searchKinds);
  }
  // The blocks searched below are read and written as they carry to this cluster.
  if (gathered && !search.empty()) {
    applyGathered(entry.gathered, blocks);
    lowest = lowestOf(blocks);
    gathered = false;
  }
  // A visit that measures its span-floored blocks measures those and the blocks its carried floors
  // leave, however many they make: measuring every block instead cost more candidates than the
  // renewed floors spared later (a cost choice only; the search is exact either way).
  if (!measure && 2 * search.size() > nBlocks && searchesMost(inst, searchKinds, nBlocks)) {
    visitFull(at, targets, byIdx, global, search, changed);
    return;
  }
  if (!search.empty()) {
    entry.unpack();
    searchedKinds(entry, search, searchKinds);
    lowest = lowestOf(blocks);
  }
  changedTargets(at, targets, anySpanFloored, changed, changedKinds);
  // While block 0 is floored by its spans in every kind, the failover goes by its own floor, as a
  // block would; when searched, it alone is measured into block 0, and moved from there to its own.
  // With no block left unfloored block 0 is floored in every kind: most visits on dense nodes
  // then read no span flag, each a miss of the cache.
  const bool failoverApart = entry.unfloored == 0 || entry.allFloored(0);
  const bool withFailover = failoverApart && searchesBlock(failover, best);
  const bool searches = !search.empty() || !changed.empty() || withFailover;
  double failoverFound = inf;  // with `gathered`: what the search measured into block 0
  if (searches && gathered) {
    lowest = searchGathered(at, targets, byIdx, global, targets.select(search, changed, withFailover, &searchKinds,
                                                                       &changedKinds),
                            changed, failoverApart, withFailover, failoverFound);
  } else if (searches) {
    entry.unpack();
    results[at] = searchInstance(
        opts, t, scorer, online, inst, global, {&entry.boxedFloor(), &blocks, &targets, byIdx, &lowest, &entry.kinds},
        targets.select(search, changed, withFailover, &searchKinds, &changedKinds));
    // A block searched without its kinds passed over holds the floor of the others' candidates
    // alone: theirs is joined again, so that it covers every candidate it measured.
    for (const PassedKinds& p : passed) {
      blocks[p.block] = std::min(blocks[p.block], p.floor);
      lowest = std::min(lowest, p.floor);
    }
  } else {
    results[at] = InstanceBest{};  // no candidate to search
  }
  entry.failover = !failoverApart ? inf : !withFailover ? failover : gathered ? failoverFound : entry.blockAt(0);
  if (!gathered && failoverApart && (searches || !allSpanFloored) && entry.blockAt(0) != inf) {
    blocks[0] = inf;
    lowest = lowestOf(blocks);
  }
  if (!gathered) entry.gathered = GatheredCarry::from(lowest);
  // The entry's score covers the failover too: a floor carries the others only from a finite one.
  memo.searched(entry, std::min(lowest, entry.failover), !entry.own);
  // A visit that leaves the blocks as they were leaves them as packed as they were.
  if (searches || measure) entry.pack();
}

// The blocks' floors carried to this cluster, or, where the instance's own nodes did not change and
// its blocks' floors so carried would all lie above the best, that carry gathered (`gathered` set).
// A carry gathered carries a floor below where carrying it at once would, so that a block opened
// now is one a carry at once would open too, or one whose floor lies within rounding of the best.
double StepSearch::carryOrGather(StepMemo::Entry& entry, double best, bool& gathered) const {
  BlockFloors& blocks = entry.blocks;
  GatheredCarry& g = entry.gathered;
  if (!entry.own && !entry.ownKinds && gatherCarry(entry.boxedFloor(), g)) {
    carryKinds(entry.boxedFloor(), entry.kinds);
    // gatheredScore rises with what it carries: that of the lowest held is the lowest of all.
    const double lowest = gatheredScore(g, g.lowest);
    if (!searchesBlock(lowest, best)) {
      gathered = true;
      return lowest;
    }
    applyGathered(g, blocks);
    return lowestOf(blocks);
  }
  applyGathered(g, blocks);
  return carryBlocksByKind(entry.boxedFloor(), entry.ownKinds.get(), entry.kinds, blocks);
}

// The search of an instance whose carry is gathered, of the targets `selected`, none in a carried
// block: into blocks of this cluster's floors, each then held in the entry's as gatheredHeld gives
// it. Returns the lowest of the entry's blocks on this cluster (block 0 apart where the failover is:
// what the search measured there goes into `failover` when it searched the failover, and nowhere
// otherwise, as the blocks carried at once would leave it).
double StepSearch::searchGathered(size_t at, const TargetBlocks& targets, const std::vector<const Node*>* byIdx,
                                  std::atomic<double>& global, const BlockTargets& selected,
                                  const std::vector<size_t>& changed, bool failoverApart, bool withFailover,
                                  double& failover) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  StepMemo::Entry& entry = *entries[at];
  // Every block +inf between searches: those a search lowers are put back.
  thread_local BlockFloors& fresh = perThread<BlockFloors>();
  if (fresh.size() != targets.count()) fresh.assign(targets.count(), inf);
  double freshLowest = inf;
  results[at] = searchInstance(opts, t, scorer, online, *insts[at], global,
                               {&entry.boxedFloor(), &fresh, &targets, byIdx, &freshLowest, &entry.kinds}, selected);
  GatheredCarry& g = entry.gathered;
  auto hold = [&](size_t b) {
    if (fresh[b] == inf) return;
    if (b == 0 && failoverApart) {
      if (withFailover) failover = fresh[0];
    } else {
      double& held = entry.blocks[b];
      held = std::min(held, gatheredHeld(g, fresh[b]));
      g.lowest = std::min(g.lowest, held);
    }
    fresh[b] = inf;
  };
  hold(0);
  for (size_t pos : changed) hold(targets.of(online[pos]));
  return gatheredScore(g, g.lowest);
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

// Whether the blocks searched, in their kinds `kinds`, hold more than half of the instance's
// candidates to targets, counted by block and kind.
bool StepSearch::searchesMost(const Instance& inst, const std::vector<uint8_t>& kinds, size_t nBlocks) const {
  const uint8_t own = targetMoveKinds(opts, t.tableNodes, online, inst);
  size_t searched = 0;
  for (uint8_t k : kinds) searched += static_cast<size_t>(std::popcount(static_cast<unsigned>(k & own)));
  return 2 * searched > nBlocks * static_cast<size_t>(std::popcount(static_cast<unsigned>(own)));
}

// Marks the kinds `kinds` of the blocks `search` as searched. A block searched in a kind it had
// measured is measured afresh in all of them (the caller's blocks say so), and its carried floor
// goes; one searched only in kinds floored by its spans keeps it for the others.
void StepSearch::searchedKinds(StepMemo::Entry& entry, const std::vector<size_t>& search,
                               const std::vector<uint8_t>& kinds) const {
  for (size_t k = 0; k < search.size(); ++k) {
    const size_t b = search[k];
    const uint8_t was = entry.spanFloored[b], now = was & static_cast<uint8_t>(~kinds[k]);
    const bool wasAll = entry.allFloored(b);
    if (kinds[k] & ~was) entry.blocks[b] = std::numeric_limits<double>::infinity();
    entry.spanFloored[b] = now;
    entry.unfloored += static_cast<uint32_t>(wasAll && !entry.allFloored(b));
    entry.floored -= static_cast<uint32_t>(was != 0 && now == 0);
  }
}

// A walk of the span tree that had to go down it mostly finds nothing: the floors of whole runs of
// blocks lie near the best, those of the blocks apart above it. Such an instance walks that far
// step after step, late in a long plan for most of the plan, which costs more than measuring the
// candidates of its blocks floored by their spans once and carrying their floors from then on.
// Exact whatever it picks: a block searched is one more block whose candidates are all measured,
// as the plain search measures them. Adds those blocks' kinds in `measured` to `search`
// (ascending) and `kinds`. A kind whose floor over every block's spans lies above the best is left
// to its spans' floors, which its walks pass over at the top of the tree: measured, its blocks'
// moves to each target a later move changes were estimated step after step, mostly far above the
// best, which took a third of a complete plan.
void StepSearch::measureSpanFloored(const std::vector<uint8_t>& spanFloored, uint8_t measured,
                                    std::vector<size_t>& search, std::vector<uint8_t>& kinds) {
  const size_t nBlocks = spanFloored.size();
  thread_local std::vector<size_t>& merged_ = perThread<std::vector<size_t>>();
  thread_local std::vector<uint8_t>& mergedKinds_ = perThread<std::vector<uint8_t>>();
  merged_.clear();
  mergedKinds_.clear();
  size_t next = 0;
  for (size_t b = 0; b < nBlocks; ++b) {
    const bool searched = next < search.size() && search[next] == b;
    const uint8_t these = static_cast<uint8_t>((searched ? kinds[next] : 0) | (spanFloored[b] & measured));
    next += searched;
    if (these == 0) continue;
    merged_.push_back(b);
    mergedKinds_.push_back(these);
  }
  search.swap(merged_);
  kinds.swap(mergedKinds_);
}

// Searches the instance at `at` in full, but for the blocks its floors from the targets' spans
// pass over, and takes its floors afresh.
void StepSearch::visitFull(size_t at, const TargetBlocks& targets, const std::vector<const Node*>* byIdx,
                           std::atomic<double>& global, std::vector<size_t>& search, std::vector<size_t>& changed) {
  const Instance& inst = *insts[at];
  StepMemo::Entry& entry = *entries[at];
  entry.unpack();
  BlockFloors& blocks = entry.blocks;
  std::vector<uint8_t>& spanFloored = entry.spanFloored;
  const size_t nBlocks = targets.count();
  constexpr double inf = std::numeric_limits<double>::infinity();
  CVScorer::Floor floor;
  entry.descents = 0;
  blocks.assign(nBlocks, inf);
  spanFloored.assign(nBlocks, 0);
  entry.unfloored = static_cast<uint32_t>(nBlocks);
  entry.floored = 0;
  double lowest = inf;
  entry.failover = inf;
  entry.kinds = noKindFloors();
  thread_local std::vector<uint8_t>& kinds = perThread<std::vector<uint8_t>>();
  if (boundBlocks(inst, entry, targets, global.load(std::memory_order_relaxed), search, kinds)) {
    // The blocks and kinds passed over hold no candidate below the best; their candidates are
    // not measured, so the floor carried for the others does not cover them: each step takes
    // their floor afresh. The failover belongs to no target: it is searched, and measured
    // alone into block 0 when that block is passed over.
    changed.clear();
    results[at] = searchInstance(opts, t, scorer, online, inst, global,
                                 {&floor, &blocks, &targets, byIdx, &lowest, &entry.kinds},
                                 targets.select(search, changed, true, &kinds));
    if (search.empty() || search.front() != 0) entry.failover = blocks[0];
    markSpanFloored(search, kinds, entry, lowest);
  } else {
    results[at] = searchInstance(opts, t, scorer, online, inst, global,
                                 {&floor, &blocks, &targets, byIdx, &lowest, &entry.kinds});
  }
  entry.gathered = GatheredCarry::from(lowest);
  memo.searched(entry, floor, std::min(lowest, entry.failover), false);
  entry.pack();
}

// The blocks of the instance at `at` to search, into `search` (ascending), from its carried block
// floors (their lowest `lowest`) and, for the blocks floored by their spans, the floors from the
// spans taken afresh; returns whether any block is floored by its spans, sets `descended` when
// their walk went down the span tree, and puts in `hopeless` the kinds whose floor over every
// block's spans lies above the best (0 where the walk took none).
bool StepSearch::carriedBlocksToSearch(size_t at, const TargetBlocks& targets, double best, double& lowest,
                                       std::vector<size_t>& search, std::vector<uint8_t>& kinds, bool& descended,
                                       uint8_t& hopeless, std::vector<PassedKinds>& passed) const {
  const Instance& inst = *insts[at];
  StepMemo::Entry& entry = *entries[at];
  const size_t nBlocks = targets.count();
  // A carried block is searched in every kind it measured.
  auto measuredKinds = [&](size_t b) { return static_cast<uint8_t>(everyMoveKind & ~entry.flooredAt(b)); };
  search.clear();
  kinds.clear();
  passed.clear();
  if (entry.own && entry.own->failoverApart) {
    search.push_back(0);
    kinds.push_back(everyMoveKind);
  }
  if (searchesBlock(lowest, best)) {
    bool raised = false;
    for (size_t b = search.size(); b < nBlocks; ++b) {
      if (!searchesBlock(entry.blockAt(b), best)) continue;
      uint8_t these = measuredKinds(b);
      // Late in a long plan a block is mostly opened by a hair, by the candidates of one kind
      // (a new secondary): those of the kinds whose floor over every block lies above the best
      // hold none below it there, and are passed over. Block 0 holds the failover, which goes
      // by its own rules.
      double floor = std::numeric_limits<double>::infinity();
      if (b != 0) these = kindsNearBest(entry.kinds, these, best, floor);
      if ((these & ~kindBit(IMoveKind::Failover)) == 0) {
        // Every candidate it measured lies at or above its kind's floor, so at or above the
        // lowest of them, which lies above the best: the block is passed over, and keeps that.
        entry.blocks[b] = std::max(entry.blocks[b], floor);
        raised = true;
        continue;
      }
      if (floor != std::numeric_limits<double>::infinity()) passed.push_back({b, floor});
      search.push_back(b);
      kinds.push_back(these);
    }
    if (raised) lowest = lowestOf(entry.blocks);
  }
  const bool anySpanFloored = entry.floored != 0;
  if (anySpanFloored) {
    thread_local std::vector<size_t>& fresh_ = perThread<std::vector<size_t>>();
    thread_local std::vector<uint8_t>& freshKinds_ = perThread<std::vector<uint8_t>>();
    // A packed entry has no block measured: it asks for no kinds apart.
    if (!boundBlocks(inst, entry, targets, best, fresh_, freshKinds_,
                     entry.unfloored == 0 ? nullptr : &entry.spanFloored,
                     &descended, &hopeless)) {
      hopeless = 0;
      fresh_.clear();
      freshKinds_.clear();
      for (size_t b = 0; b < nBlocks; ++b) {
        if (!entry.flooredAt(b)) continue;
        fresh_.push_back(b);
        freshKinds_.push_back(everyMoveKind);
      }
    }
    mergeSearches(search, kinds, fresh_, freshKinds_);
  }
  return anySpanFloored;
}

// The positions among the online nodes of the targets changed since the instance's floors were
// taken, into `changed` (ascending).
void StepSearch::changedTargets(size_t at, const TargetBlocks& targets, bool anySpanFloored,
                                std::vector<size_t>& changed, std::vector<uint8_t>& kinds) const {
  const StepMemo::Entry& entry = *entries[at];
  changed.clear();
  kinds.clear();
  // The kinds a block is still floored in by its spans are passed over: their floor, taken from
  // this step's values of its targets (the changed ones too), lies above the best, and nothing of
  // them is carried.
  auto take = [&](size_t pos, size_t block) {
    const uint8_t these = anySpanFloored ? everyMoveKind & ~entry.flooredAt(block) : everyMoveKind;
    if (these == 0) return;
    changed.push_back(pos);
    kinds.push_back(these);
  };
  if (at < sinceBack.size() && sinceBack[at] != 0) {
    for (const auto& [pos, block] : sinceTargets[sinceBack[at] - 1]) take(pos, block);
    return;
  }
  for (int64_t c : since[at]) {
    const int64_t pos = onlinePosition(c);
    if (pos >= 0) take(static_cast<size_t>(pos), targets.of(c));
  }
}

int64_t StepSearch::onlinePosition(int64_t c) const {
  if (!onlineAt.empty()) {
    if (c < 0 || static_cast<size_t>(c) >= onlineAt.size()) return -1;
    return onlineAt[static_cast<size_t>(c)];
  }
  const auto it = std::lower_bound(online.begin(), online.end(), c);
  if (it == online.end() || *it != c) return -1;
  return it - online.begin();
}

void StepSearch::mapSinceBack(const TargetBlocks& targets) {
  const std::vector<std::vector<int64_t>>& lists = memo.sinceBack();
  sinceTargets.resize(lists.size());
  for (size_t d = 0; d < lists.size(); ++d) {
    sinceTargets[d].clear();
    for (int64_t c : lists[d]) {
      const int64_t pos = onlinePosition(c);
      if (pos >= 0) sinceTargets[d].emplace_back(static_cast<uint32_t>(pos), static_cast<uint32_t>(targets.of(c)));
    }
  }
}

uint8_t kindsNearBest(const KindFloors& floors, uint8_t measured, double best, double& passed) {
  for (size_t k = 0; k < moveKindCount; ++k) {
    const auto kind = static_cast<IMoveKind>(k);
    if (kind == IMoveKind::Failover || !(measured & kindBit(kind)) || searchesBlock(floors[k], best)) continue;
    measured = static_cast<uint8_t>(measured & ~kindBit(kind));
    passed = std::min(passed, floors[k]);
  }
  return measured;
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
// The buffers of the last entry packed on this thread, for the next one unpacked: a visit that
// unpacks an entry mostly packs it again, and allocates nothing.
struct SpareBlocks {
  BlockFloors blocks;
  std::vector<uint8_t> kinds;
};
SpareBlocks& spareBlocks() {
  thread_local SpareBlocks& spare = perThread<SpareBlocks>();
  return spare;
}
}  // namespace

void StepMemo::Entry::unpack() {
  if (blocks.capacity() == 0 && spanFloored.capacity() == 0) {
    SpareBlocks& spare = spareBlocks();
    blocks.swap(spare.blocks);
    spanFloored.swap(spare.kinds);
    blocks.clear();
    spanFloored.clear();
  }
  if (packedBlocks == 0) return;
  blocks.assign(packedBlocks, std::numeric_limits<double>::infinity());
  spanFloored.assign(packedBlocks, packedKinds);
  packedBlocks = 0;
}

void StepMemo::Entry::pack() {
  const size_t n = blocks.size();
  if (packedBlocks != 0 || unfloored != 0 || n == 0 || spanFloored.size() != n ||
      n > std::numeric_limits<uint16_t>::max())
    return;
  const uint8_t kinds = spanFloored[0];
  if (!std::all_of(blocks.begin(), blocks.end(), [](double x) { return x == std::numeric_limits<double>::infinity(); }) ||
      !std::all_of(spanFloored.begin(), spanFloored.end(), [&](uint8_t k) { return k == kinds; }))
    return;
  SpareBlocks& spare = spareBlocks();
  if (spare.blocks.capacity() < blocks.capacity()) blocks.swap(spare.blocks);
  if (spare.kinds.capacity() < spanFloored.capacity()) spanFloored.swap(spare.kinds);
  BlockFloors().swap(blocks);
  std::vector<uint8_t>().swap(spanFloored);
  packedBlocks = static_cast<uint16_t>(n);
  packedKinds = kinds;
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
    // The entry up to its floor's head, box and packed envelope.
    prefetchBytes(&e, offsetof(StepMemo::Entry, envelope) + sizeof e.envelope);
    return;
  }
  __builtin_prefetch(&insts[at]->pNode);
  if (visit) {
    // The source and its values kept, which mostly end within these lines.
    if (e.spanSource) prefetchBytes(e.spanSource.get(), sizeof(SpanSource) + 2 * 64);
    if (e.floorBox) __builtin_prefetch(e.floorBox.get());  // its head
    __builtin_prefetch(&since[at]);
    __builtin_prefetch(&results[at]);
  } else if (e.floorBox) {
    prefetchBytes(e.floorBox.get(), sizeof(CVScorer::Floor));  // carried
  } else if (e.envelope) {
    prefetchBytes(e.envelope.get(), sizeof(CVScorer::PackedEnvelope));  // carried
  }
}

double StepSearch::lowestOf(const BlockFloors& blocks) {
  double lo = std::numeric_limits<double>::infinity();
  for (double x : blocks) lo = std::min(lo, x);
  return lo;
}

void StepSearch::markSpanFloored(const std::vector<size_t>& search, const std::vector<uint8_t>& kinds,
                                 StepMemo::Entry& e, double& lowest) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  size_t next = 0;
  lowest = inf;
  e.unfloored = e.floored = 0;
  for (size_t b = 0; b < e.blocks.size(); ++b) {
    if (next < search.size() && search[next] == b) {
      e.spanFloored[b] = e.spanKinds & static_cast<uint8_t>(~kinds[next++]);
      lowest = std::min(lowest, e.blocks[b]);
    } else {
      e.blocks[b] = inf;
      e.spanFloored[b] = e.spanKinds;
    }
    e.unfloored += !e.allFloored(b);
    e.floored += e.spanFloored[b] != 0;
  }
}

void mergeSearches(std::vector<size_t>& search, std::vector<uint8_t>& kinds, const std::vector<size_t>& more,
                   const std::vector<uint8_t>& moreKinds) {
  thread_local std::vector<size_t>& merged_ = perThread<std::vector<size_t>>();
  thread_local std::vector<uint8_t>& mergedKinds_ = perThread<std::vector<uint8_t>>();
  merged_.clear();
  mergedKinds_.clear();
  size_t i = 0, j = 0;
  while (i < search.size() || j < more.size()) {
    const bool fromSearch = j == more.size() || (i < search.size() && search[i] <= more[j]);
    const bool fromMore = i == search.size() || (j < more.size() && more[j] <= search[i]);
    merged_.push_back(fromSearch ? search[i] : more[j]);
    mergedKinds_.push_back(static_cast<uint8_t>((fromSearch ? kinds[i++] : 0) | (fromMore ? moreKinds[j++] : 0)));
  }
  search.swap(merged_);
  kinds.swap(mergedKinds_);
}

}  // namespace step

}  // namespace corvel::mirdex
