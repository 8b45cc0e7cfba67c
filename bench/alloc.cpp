// Allocation of one new instance on generated clusters: tryAlloc over every node pair (and every
// single node) with and without the global N+1 test, the plain algorithm where it finishes, and the
// bare cost of one pair evaluation (the two nodes' updates and the statistic updates) measured in
// the same program. On clusters of identical nodes, where hundreds of single-node candidates tie
// but for rounding, a repeated-allocation step and a tryAlloc with batched exact scores against
// the same step scoring its candidates one at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "ClusterGen.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/Capacity.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

const gen::Cluster& cluster(int64_t nodes) {
  static std::map<int64_t, gen::Cluster> cache;
  auto it = cache.find(nodes);
  if (it == cache.end()) it = cache.emplace(nodes, gen::generate({nodes, 4, 1, 0, 0, false, 42})).first;
  return it->second;
}

Instance newInstance(DiskTemplate dt) {
  Instance i = create("new-0.prod.example.com", 4096, 51200, {Disk{51200, 1}}, 2, InstanceStatus::Running, {}, true,
                      -1, -1, dt, 1, {}, false);
  return setIdx(i, -1);
}

AllocTargets targetsFor(const gen::Cluster& c, int64_t count) {
  const auto groups = mirdex::Container<Group>::fromList({{0, Group{}}});
  return genAllocNodes(defaultOptions, groups, c.nodes, count, false).value();
}

int64_t candidates(const AllocTargets& t) {
  if (t.isSingle()) return static_cast<int64_t>(t.singles().size());
  int64_t n = 0;
  for (const auto& e : t.pairList()) n += static_cast<int64_t>(e.second.size());
  return n;
}

void perCandidate(benchmark::State& state, int64_t cands) {
  state.counters["candidates"] = static_cast<double>(cands);
  state.counters["per_candidate"] = benchmark::Counter(static_cast<double>(cands) * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class F>
void allocBench(benchmark::State& state, int64_t count, bool capacity, F&& run) {
  const gen::Cluster& c = cluster(state.range(0));
  const AllocTargets t = targetsFor(c, count);
  AlgorithmOptions opts = defaultOptions;
  opts.algCapacity = capacity;
  const Instance inst = newInstance(count == 2 ? DiskTemplate::DTDrbd8 : DiskTemplate::DTRbd);
  for (auto _ : state) benchmark::DoNotOptimize(run(opts, c.nodes, c.instances, inst, t));
  perCandidate(state, candidates(t));
}

void BM_TryAllocPairs(benchmark::State& state) { allocBench(state, 2, false, tryAlloc); }
BENCHMARK(BM_TryAllocPairs)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TryAllocPairsN1(benchmark::State& state) { allocBench(state, 2, true, tryAlloc); }
BENCHMARK(BM_TryAllocPairsN1)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// With the N+1 test, a single-node call is dominated by the check of the unchanged cluster, which
// the pair calls spread over a million candidates.
void BM_TryAllocSingles(benchmark::State& state) { allocBench(state, 1, false, tryAlloc); }
BENCHMARK(BM_TryAllocSingles)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TryAllocSinglesN1(benchmark::State& state) { allocBench(state, 1, true, tryAlloc); }
BENCHMARK(BM_TryAllocSinglesN1)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The failure summary a capacity run reads at its end: counting the failed placements of every
// pair, against collapsing the failures the full search lists (BM_TryAllocPairs).
void BM_FailureSummaryPairs(benchmark::State& state) { allocBench(state, 2, false, tryAllocFailureSummary); }
BENCHMARK(BM_FailureSummaryPairs)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TryAllocPairsLiteral(benchmark::State& state) { allocBench(state, 2, false, tryAllocLiteral); }
BENCHMARK(BM_TryAllocPairsLiteral)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

// One bare pair evaluation: the instance added to a primary and a secondary at random positions,
// and the score updated for both nodes.
void BM_BarePairEvaluation(benchmark::State& state) {
  const gen::Cluster& c = cluster(state.range(0));
  const PairScorer scorer(c.nodes);
  const Instance inst = newInstance(DiskTemplate::DTDrbd8);
  std::mt19937_64 rng(7);
  std::vector<std::pair<int64_t, int64_t>> work;
  const auto n = static_cast<uint64_t>(state.range(0));
  while (work.size() < 4096) {
    auto p = static_cast<int64_t>(rng() % n), s = static_cast<int64_t>(rng() % n);
    if (p != s) work.emplace_back(p, s);
  }
  size_t k = 0;
  Instance placed = inst;
  for (auto _ : state) {
    const auto [p, s] = work[k++ % work.size()];
    const Node& pn = c.nodes.at(p);
    const Node& sn = c.nodes.at(s);
    placed.pNode = p;
    placed.sNode = s;
    auto p2 = addPriEx(false, pn, placed);
    auto s2 = addSecExEx(false, false, sn, placed, p);
    if (p2.isOk() && s2.isOk()) benchmark::DoNotOptimize(scorer.score(pn, p2.value(), sn, s2.value()));
  }
}
BENCHMARK(BM_BarePairEvaluation)->Arg(1000);

// Capacity: copies of a small template until the cluster is full, in batches under the N+1 check.
void BM_IterateAlloc(benchmark::State& state) {
  const gen::Cluster& c = cluster(state.range(0));
  const AllocTargets t = targetsFor(c, 2);
  Instance tmpl = newInstance(DiskTemplate::DTDrbd8);
  tmpl.mem = 16384;
  int64_t placed = 0;
  for (auto _ : state) {
    auto r = iterateAlloc(defaultOptions, c.nodes, c.instances, 200, tmpl, t, {}, {});
    placed = static_cast<int64_t>(r.value().placed.size());
  }
  state.counters["placed"] = static_cast<double>(placed);
}
BENCHMARK(BM_IterateAlloc)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- single-node candidates on identical nodes

// `count` identical nodes filled as a capacity run leaves them: two 16 GiB instances on each, and
// a third on a random half, so that the other half ties for the next one.
const gen::Cluster& identical(int64_t count) {
  static std::map<int64_t, gen::Cluster> cache;
  auto it = cache.find(count);
  if (it != cache.end()) return it->second;
  gen::Cluster c = gen::generate({count, 0, 1, 0, 0, false, 42});
  std::mt19937_64 rng(9);
  int64_t k = 0;
  auto place = [&](int64_t at) {
    Instance i = newInstance(DiskTemplate::DTPlain);
    i.name = formatPrintf("db-%05d.prod.example.com", k);
    i.mem = 16384;
    i.pNode = at;
    i = setIdx(i, k++);
    c.nodes = c.nodes.insert(at, addPriEx(false, c.nodes.at(at), i).value());
    c.instances = c.instances.insert(i.idx, i);
  };
  for (int64_t round = 0; round < 2; ++round)
    for (int64_t at = 0; at < count; ++at) place(at);
  std::vector<int64_t> order = c.nodes.keys();
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t j = 0; j < order.size() / 2; ++j) place(order[j]);
  return cache.emplace(count, std::move(c)).first->second;
}

// The choice among given trial placements as it was made one candidate at a time: exact scores in
// the order of the lower bounds until no bound can beat the best (the target position and score).
std::pair<size_t, double> oneByOne(const mirdex::Container<Node>& nodes, const std::vector<std::pair<int64_t, Node>>& trials) {
  const CVScorer scorer(nodes);
  std::vector<std::pair<double, size_t>> byLo;
  for (size_t k = 0; k < trials.size(); ++k) {
    const CVScorer::Change ch{trials[k].first, &trials[k].second};
    auto [est, err] = scorer.estimate(&ch, 1);
    byLo.emplace_back(std::isfinite(est) && std::isfinite(err) ? est - err : -std::numeric_limits<double>::infinity(), k);
  }
  std::stable_sort(byLo.begin(), byLo.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::pair<size_t, double> best{0, 0.0};
  bool found = false;
  for (const auto& [lo, k] : byLo) {
    if (found && !std::isnan(best.second) && lo > best.second) break;
    const CVScorer::Change ch{trials[k].first, &trials[k].second};
    const double score = scorer.exact(&ch, 1);
    const bool better = ScoreOrder<double>()(score, best.second) ||
                        (!ScoreOrder<double>()(best.second, score) && k > best.first);
    if (!found || better) best = {k, score};
    found = true;
  }
  return best;
}

std::vector<std::pair<int64_t, Node>> trialsOn(const mirdex::Container<Node>& nodes, const Instance& inst) {
  std::vector<std::pair<int64_t, Node>> trials;
  nodes.forEach([&](int64_t k, const Node& n) {
    auto r = addPriEx(false, n, inst);
    if (r.isOk()) trials.emplace_back(k, r.value());
  });
  return trials;
}

// One step of a repeated allocation (trial placements kept from the previous step): batched
// (Arg 1) or one exact score at a time (Arg 0).
void BM_RepeatedSingleStepIdentical(benchmark::State& state) {
  const gen::Cluster& c = identical(state.range(0));
  const bool batched = state.range(1) != 0;
  Instance inst = newInstance(DiskTemplate::DTPlain);
  const std::vector<int64_t> targets = c.nodes.keys();
  RepeatedSingleAlloc repeated(defaultOptions, targets);
  const auto trials = trialsOn(c.nodes, inst);
  const auto want = repeated.best(c.nodes, inst);
  const auto got = oneByOne(c.nodes, trials);
  if (!want || want->candInstance.pNode != trials[got.first].first || want->candScore != got.second) {
    state.SkipWithError("the two ways choose differently");
    return;
  }
  for (auto _ : state) {
    if (batched)
      benchmark::DoNotOptimize(repeated.best(c.nodes, inst));
    else
      benchmark::DoNotOptimize(oneByOne(c.nodes, trials));
  }
  perCandidate(state, static_cast<int64_t>(targets.size()));
}
BENCHMARK(BM_RepeatedSingleStepIdentical)
    ->ArgsProduct({{1000, 2000}, {0, 1}})
    ->ArgNames({"nodes", "batched"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// tryAlloc over every single node: batched (Arg 1), or the trial placements and one exact score at
// a time (Arg 0).
void BM_TryAllocSingleIdentical(benchmark::State& state) {
  const gen::Cluster& c = identical(state.range(0));
  const bool batched = state.range(1) != 0;
  Instance inst = newInstance(DiskTemplate::DTPlain);
  const AllocTargets t = AllocTargets::single(c.nodes.keys());
  AlgorithmOptions opts = defaultOptions;
  opts.algCapacity = false;
  for (auto _ : state) {
    if (batched)
      benchmark::DoNotOptimize(tryAlloc(opts, c.nodes, c.instances, inst, t));
    else
      benchmark::DoNotOptimize(oneByOne(c.nodes, trialsOn(c.nodes, inst)));
  }
  perCandidate(state, candidates(t));
}
BENCHMARK(BM_TryAllocSingleIdentical)
    ->ArgsProduct({{1000, 2000}, {0, 1}})
    ->ArgNames({"nodes", "batched"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// ---- Allocation at production density
//
// Twelve instances per node, every fifth on shared storage (so nearly every node's evacuation needs
// the rest of its group), a new mirrored instance placed with the N+1 test as astin places it: at
// 100, 200, 400 and 1000 nodes for the growth per doubling. Then the same on 3000 nodes of four
// instances where one node cannot fail over, so that the N+1 test refuses every pair; and the
// evacuation of one node's instances on 400 nodes.
namespace {

const gen::Cluster& denseCluster(int64_t nodes, int64_t perNode) {
  static std::map<std::pair<int64_t, int64_t>, gen::Cluster> cache;
  auto key = std::make_pair(nodes, perNode);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, gen::generate({nodes, perNode, 1, 5, 0, false, 5})).first;
  return it->second;
}

// The cluster with node 1's memory so full that its mirrored instances cannot fail over to it.
gen::Cluster withBlocker(const gen::Cluster& c) {
  gen::Cluster out = c;
  Node n = c.nodes.at(1);
  n.fMem = 0;
  n.nMem = static_cast<int64_t>(n.tMem);
  out.nodes = c.nodes.insert(1, n);
  return out;
}

void denseAlloc(benchmark::State& state, const gen::Cluster& c) {
  const AllocTargets t = targetsFor(c, 2);
  const Instance inst = newInstance(DiskTemplate::DTDrbd8);
  for (auto _ : state) benchmark::DoNotOptimize(tryAlloc(defaultOptions, c.nodes, c.instances, inst, t));
  perCandidate(state, candidates(t));
}

}  // namespace

void BM_TryAllocPairsN1Dense(benchmark::State& state) { denseAlloc(state, denseCluster(state.range(0), 12)); }
BENCHMARK(BM_TryAllocPairsN1Dense)->Arg(100)->Arg(200)->Arg(400)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TryAllocPairsN1AllRefused(benchmark::State& state) {
  static const gen::Cluster c = withBlocker(denseCluster(state.range(0), 4));
  denseAlloc(state, c);
}
BENCHMARK(BM_TryAllocPairsN1AllRefused)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_NodeEvacuateDense(benchmark::State& state) {
  const gen::Cluster& c = denseCluster(state.range(0), 12);
  std::vector<int64_t> idxs;
  c.instances.forEach([&](int64_t k, const Instance& i) {
    if (i.pNode == 7 || i.sNode == 7) idxs.push_back(k);
  });
  const auto groups = mirdex::Container<Group>::fromList({{0, Group{}}});
  for (auto _ : state)
    benchmark::DoNotOptimize(tryNodeEvac(defaultOptions, groups, c.nodes, c.instances, EvacMode::ChangeAll, idxs));
  state.counters["instances"] = static_cast<double>(idxs.size());
}
BENCHMARK(BM_NodeEvacuateDense)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

// A multi-allocation of K mirrored instances one after another on 200 loaded nodes, as astin answers
// it (allocListPlacements: one N+1 test per request where the best pair passes) against the list
// that describes every placed request (allocList: at least one N+1 test per primary and request).
namespace {

std::vector<AllocRequest> drbdRequests(int64_t count) {
  std::vector<AllocRequest> out;
  for (int64_t k = 0; k < count; ++k) {
    Instance i = newInstance(DiskTemplate::DTDrbd8);
    i.name = formatPrintf("new-%05d.prod.example.com", k + 1);
    out.emplace_back(i, AllocDetails{2, std::nullopt});
  }
  return out;
}

template <class F>
void multiAllocate(benchmark::State& state, F&& list) {
  const gen::Cluster& c = denseCluster(200, 2);
  const auto groups = mirdex::Container<Group>::fromList({{0, Group{}}});
  const std::vector<AllocRequest> requests = drbdRequests(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(list(defaultOptions, groups, c.nodes, c.instances, requests, {}));
  state.counters["per_request"] = benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

void BM_MultiAllocateDrbd(benchmark::State& state) { multiAllocate(state, allocListPlacements); }
BENCHMARK(BM_MultiAllocateDrbd)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_MultiAllocateDrbdDescribed(benchmark::State& state) { multiAllocate(state, allocList); }
BENCHMARK(BM_MultiAllocateDrbdDescribed)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
