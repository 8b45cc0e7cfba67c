// The balancing step: the instances' floors carried to the step's cluster, their visits on all
// threads, and the winner folded in instance order.
#include <bit>
#include <cmath>
#include <optional>
#include <random>

#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/PerThread.hpp"
#include "Corvel/Utils/WorkerPool.hpp"

namespace corvel::mirdex {

namespace step {

namespace {

std::atomic<uint64_t> shuffledVisits{0};

// An atomic alone on its cache line: the best score is read at every candidate on every thread and
// the claim counters are written at every claim; sharing a line, each claim took it from the
// threads reading the best, which cost most of what a second thread lost to the first.
template <class T>
struct alignas(64) OwnLine {
  std::atomic<T> v;
  explicit OwnLine(T x) : v(x) {}
};

// How many visits, sorted by their floors, lead a step's order.
std::atomic<size_t> leadVisits{512};
size_t leadCount(size_t count) { return std::min(count, leadVisits.load(std::memory_order_relaxed)); }

// Where the instance at `at` goes in the order of the visits, its floor carried: the lowest of its
// carried blocks, and, where its moves are searched in full or its own node changed, the floor of
// all its moves from the targets' spans as well, so that the moves likely best come first and the
// best score found falls early. Only an order. On dense nodes dozens of instances a step have an
// own node changed, and most search most of their targets: leading whatever their floors, they
// searched them before the best had fallen, mostly in vain.
double visitKey(const StepSearch& step, size_t at, const TargetBlocks& targets) {
  const StepMemo::Entry& e = *step.entries[at];
  const CVScorer::FloorHead& floor = e.floorHead();
  // Carried as they are, the blocks floored by their spans apart: a visit most often searches none.
  if (floor.usable && (!e.own || e.floored == 0)) return floor.score;
  double key = -std::numeric_limits<double>::infinity();
  thread_local StepSearch::SpanBound& sb = perThread<StepSearch::SpanBound>();
  const TargetBlocks::SpanLevel& top = targets.levels().back();
  if (step.spanKinds(*step.insts[at], *step.entries[at], sb))
    key = step.spanFloor(sb, top.spanned[0] != 0, top.lo[0].data(), top.hi[0].data());
  return floor.usable ? std::min(key, floor.score) : key;
}

}  // namespace

namespace {

// The led (> 0, < the count) lowest of `visits` by `lower`, sorted: gathered in a pool of at most
// twice as many that falls back to the led lowest whenever it fills, after which only a visit below
// the highest kept may enter. On dense nodes most keys lie above it, and one comparison passes
// them over, where a selection over a copy of all visits took most of this step, which runs alone
// on one thread.
template <class Lower>
std::vector<Visit> lowestVisits(const std::vector<Visit>& visits, size_t led, Lower lower) {
  const auto cut = static_cast<std::ptrdiff_t>(led);
  std::vector<Visit> pool;
  pool.reserve(2 * led);
  // The highest of the led lowest so far, once the pool first fell back: a visit not below it is
  // not among the led lowest.
  std::optional<Visit> bar;
  auto keepLowest = [&] {
    std::nth_element(pool.begin(), pool.begin() + cut - 1, pool.end(), lower);
    pool.resize(led);
    bar = pool.back();
  };
  for (const Visit& v : visits) {
    if (bar && !lower(v, *bar)) continue;
    pool.push_back(v);
    if (pool.size() == 2 * led) keepLowest();
  }
  if (pool.size() > led) keepLowest();
  std::sort(pool.begin(), pool.end(), lower);
  return pool;
}

}  // namespace

void leadFirst(std::vector<Visit>& visits, size_t led) {
  auto lower = [](const Visit& a, const Visit& b) {
    return a.lowest < b.lowest || (a.lowest == b.lowest && a.at < b.at);
  };
  // A NaN key (none is known to come) counts as +inf, so that the order stays whole: the keys
  // serve this order alone.
  for (Visit& v : visits)
    if (std::isnan(v.lowest)) v.lowest = std::numeric_limits<double>::infinity();
  const auto head = visits.begin() + static_cast<std::ptrdiff_t>(std::min(led, visits.size()));
  // Where the leaders are a good share of all, the pool takes most visits and falls back often:
  // a selection over a copy costs less.
  constexpr size_t pooledFrom = 16;
  if (led == 0 || led >= visits.size() / pooledFrom) {
    if (head != visits.end()) {
      const std::vector<Visit> byInstance = visits;
      std::nth_element(visits.begin(), head, visits.end(), lower);
      std::vector<uint8_t> leads(byInstance.size());
      for (auto v = visits.begin(); v != head; ++v) leads[v->at] = 1;
      auto rest = head;
      for (const Visit& v : byInstance)
        if (!leads[v.at]) *rest++ = v;
    }
    std::sort(visits.begin(), head, lower);
    return;
  }
  const std::vector<Visit> lowest = lowestVisits(visits, led, lower);
  // (lowest, at) orders the visits wholly, `at` being unique: the led lowest are exactly those not
  // above the highest of them, whatever ties their keys make. The others slide to the back, from
  // the back, keeping their order: a visit is read before its place is written, as no more of them
  // lie after it than after its place.
  const Visit top = lowest.back();
  size_t to = visits.size();
  for (size_t k = visits.size(); k-- > 0;)
    if (lower(top, visits[k])) visits[--to] = visits[k];
  std::copy(lowest.begin(), lowest.end(), visits.begin());
}

uint64_t setShuffledVisits(uint64_t seed) { return shuffledVisits.exchange(seed); }

size_t setLeadVisits(size_t count) { return leadVisits.exchange(count); }

std::vector<Visit> StepSearch::carryFloors(unsigned threads, const TargetBlocks& targets, std::atomic<double>& global) {
  const size_t count = insts.size();
  std::vector<Visit> visits(count);
  sinceBack.assign(count, 0);
  std::vector<double> leadScores(memo.leads.size(), std::numeric_limits<double>::quiet_NaN());
  OwnLine<size_t> nextLead(0), nextFloor(0);
  WorkerPool::shared().run(threads, [&] {
    for (size_t k; (k = nextLead.v.fetch_add(1, std::memory_order_relaxed)) < leadScores.size();) {
      const auto& [idx, m] = memo.leads[k];
      const auto at = std::lower_bound(insts.begin(), insts.end(), idx,
                                       [](const Instance* i, int64_t key) { return i->idx < key; });
      if (at != insts.end() && (*at)->idx == idx) leadScores[k] = candidateScore(opts, t, scorer, online, **at, m);
    }
    constexpr size_t chunk = 64;
    for (size_t from; (from = nextFloor.v.fetch_add(chunk, std::memory_order_relaxed)) < count;) {
      const size_t to = std::min(from + chunk, count);
      for (size_t i = from; i < to; ++i) {
        constexpr size_t ahead = 4;
        if (i + 2 * ahead < to) prefetch(i + 2 * ahead, false, false);
        if (i + ahead < to) prefetch(i + ahead, false, true);
        memo.carryFloor(*entries[i], since[i], sinceBack[i]);
        visits[i] = {visitKey(*this, i, targets), i};
      }
    }
  });
  // Only the front of the order matters much: by the time the others are visited, the best score
  // has mostly fallen to the step's. Sorting them all would hold up every thread. The others go in
  // instance order, the order their entries and buffers lie in memory: left in the order the
  // selection leaves them, nearly every visit, most of which search nothing, missed the cache on
  // each of them.
  leadFirst(visits, leadCount(count));
  if (const uint64_t seed = shuffledVisits.load(std::memory_order_relaxed)) {
    // Drawn afresh each step, the same for the same cluster.
    std::mt19937_64 rng(seed ^ std::bit_cast<uint64_t>(t.tableScore));
    std::shuffle(visits.begin(), visits.end(), rng);
  }
  for (double x : leadScores) lowerTo(global, x);
  return visits;
}

void StepSearch::visitAll(unsigned threads, const std::vector<Visit>& visits, const TargetBlocks& targets,
                          const std::vector<const Node*>* byIdx, std::atomic<double>& global) {
  // The leading visits go one at a time, so that each thread takes the next most promising one
  // while the best falls. The others mostly search nothing and cost less than a claim that
  // takes the counter's line from the other thread: they go in runs of neighbours, which also
  // keeps neighbouring results, sharing cache lines, on one thread. Whoever visits an instance,
  // its result is the same: the order changes only what the best prunes.
  // On dense nodes nearly every visit searches nothing and waits on memory for its entry, span
  // source and instance: a run's visits are asked for ahead by the thread that makes them, from
  // the run's start, as the cache a prefetch fills is its own core's. Asked for across the end of
  // a run, they came to the thread taking the next run from the other's cache or not at all.
  constexpr size_t run = 64, ahead = 8;
  const size_t led = leadCount(visits.size());
  OwnLine<size_t> nextLead(0), nextRun(led);
  WorkerPool::shared().run(threads, [&] {
    std::vector<size_t> search, changed;
    auto visitAt = [&](size_t k, size_t end) {
      // The visits after this one, up to `end`: this thread's.
      if (k + 2 * ahead < end) prefetch(visits[k + 2 * ahead].at, true, false);
      if (k + ahead < end) prefetch(visits[k + ahead].at, true, true);
      visit(visits[k].at, targets, byIdx, global, search, changed);
    };
    for (size_t k; (k = nextLead.v.fetch_add(1, std::memory_order_relaxed)) < led;) visitAt(k, visits.size());
    for (size_t from; (from = nextRun.v.fetch_add(run, std::memory_order_relaxed)) < visits.size();) {
      const size_t to = std::min(from + run, visits.size());
      for (size_t k = from; k < std::min(to, from + 2 * ahead); ++k) prefetch(visits[k].at, true, false);
      for (size_t k = from; k < std::min(to, from + ahead); ++k) prefetch(visits[k].at, true, true);
      for (size_t k = from; k < to; ++k) visitAt(k, to);
    }
  });
}

const InstanceBest* StepSearch::winner(const Instance*& winnerInst, double& bestScore) {
  const InstanceBest* won = nullptr;
  for (size_t i = 0; i < insts.size(); ++i) {
    if (results[i].found && bestScore > results[i].score) {
      bestScore = results[i].score;
      won = &results[i];
      winnerInst = insts[i];
    }
  }
  constexpr size_t leadCount = 8;
  std::vector<size_t> found;
  for (size_t i = 0; i < insts.size(); ++i)
    if (results[i].found) found.push_back(i);
  const size_t kept = std::min(leadCount, found.size());
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kept), found.end(),
                    [&](size_t a, size_t b) { return results[a].score < results[b].score; });
  memo.leads.clear();
  for (size_t k = 0; k < kept; ++k) memo.leads.emplace_back(insts[found[k]]->idx, results[found[k]].move);
  return won;
}

}  // namespace step

std::optional<Table> tryBalance(const AlgorithmOptions& opts, const Table& t, unsigned threads) {
  using namespace step;
  if (std::isnan(t.tableScore)) return std::nullopt;
  auto [online, offline] = onlineOffline(t.tableNodes);
  // Steps of one run follow each other on one thread (the roles' loops); each thread keeps its own.
  thread_local StepMemo& threadMemo = perThread<StepMemo>();
  StepMemo& memo = threadMemo;  // the workers use this thread's memo, not their own
  memo.begin(opts, t, offline);
  const std::vector<const Instance*>& insts = memo.selected();
  if (insts.empty()) return std::nullopt;
  const size_t count = insts.size();
  // The buffers are kept from step to step; the workers use this thread's, not their own.
  thread_local std::vector<std::vector<int64_t>>& threadSince = perThread<std::vector<std::vector<int64_t>>>();
  std::vector<std::vector<int64_t>>& since = threadSince;
  if (since.size() < count) since.resize(count);
  threads = static_cast<unsigned>(std::min<size_t>(workerThreads(threads), count));
  std::vector<InstanceBest> results(count);
  StepSearch step{opts, t, memo, memo.scorer(), online, insts, memo.selectedEntries(), since, results};
  step.indexOnline();
  const std::vector<const Node*> byIdxAll = t.tableNodes.byIndex();
  const std::vector<const Node*>* byIdx = byIdxAll.empty() ? nullptr : &byIdxAll;
  TargetBlocks targets(online, count, &memo.blockOrder());
  targets.span(t.tableNodes, byIdx, memo.keptSpans(), memo.changedSinceSpans());
  memo.spansTaken();
  step.mapSinceBack(targets);
  OwnLine<double> best(t.tableScore);
  std::atomic<double>& global = best.v;
  const std::vector<Visit> visits = step.carryFloors(threads, targets, global);

  step.visitAll(threads, visits, targets, byIdx, global);

  const Instance* winnerInst = nullptr;
  double bestScore = t.tableScore;
  const InstanceBest* winner = step.winner(winnerInst, bestScore);
  if (!winner) return std::nullopt;
  const double ini = t.tableScore, fin = bestScore;
  if (!(ini > fin && (ini > opts.algMinGainLimit || ini - fin >= opts.algMinGain))) return std::nullopt;
  // The winner's score is already compCV of the moved cluster, bit for bit.
  auto moved = applyMoveEx(opts.algIgnoreSoftErrors, t.tableNodes, *winnerInst, winner->move);
  if (moved.isBad()) throw ProgrammingError("tryBalance: the chosen move no longer applies");
  return movedTable(t, *winnerInst, winner->move, moved.value(), fin);
}

std::optional<Table> tryBalance(const AlgorithmOptions& opts, const Table& t) { return tryBalance(opts, t, 0); }

unsigned workerThreads(unsigned requested) {
  // A step waits for its last thread: no more threads than cores to run them.
  return requested != 0 ? requested : usableCores();
}

bool doNextBalance(const Table& t, int64_t maxMoves, double minScore) {
  bool movesLeft = maxMoves < 0 || static_cast<int64_t>(t.tablePlacements.size()) < maxMoves;
  return movesLeft && t.tableScore > minScore;
}

}  // namespace corvel::mirdex
