// One balancing step on generated clusters: a first step (nothing known from earlier steps) on
// all cores and on one, the steps of a run (each from the table the previous one returned), the
// plain step where it finishes, and the bare cost of one candidate (the changed nodes' updates
// and the statistic updates) and of one literal candidate (a new container and a full score),
// measured in the same program.
#include <benchmark/benchmark.h>

#include <thread>

#include "ClusterGen.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

const gen::Cluster& cluster(int64_t nodes) {
  static std::map<int64_t, gen::Cluster> cache;
  auto it = cache.find(nodes);
  if (it == cache.end()) it = cache.emplace(nodes, gen::generate({nodes, 4, 1, 0, 0, false, 42})).first;
  return it->second;
}

// Candidates one step evaluates: every move of every instance that applies.
int64_t countCandidates(const Table& t) {
  std::vector<int64_t> on;
  t.tableNodes.forEach([&](int64_t k, const Node& n) {
    if (!n.offline) on.push_back(k);
  });
  int64_t count = 0;
  t.tableInstances.forEach([&](int64_t, const Instance& i) {
    if (!i.movable || !i.autoBalance) return;
    if (i.sNode >= 0) ++count;
    for (int64_t x : on)
      if (x != i.pNode && x != i.sNode) count += 4;
  });
  return count;
}

// The table with every node copied anew, so that a step finds nothing it learnt before.
Table freshCopy(const Table& t) {
  Table c = t;
  c.tableNodes = mirdex::Container<Node>::fromList(t.tableNodes.toList());
  return c;
}

void stepBench(benchmark::State& state, unsigned threads) {
  Table t = gen::initialTable(cluster(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Table fresh = freshCopy(t);
    state.ResumeTiming();
    benchmark::DoNotOptimize(tryBalance(defaultOptions, fresh, threads));
  }
  const double cands = static_cast<double>(countCandidates(t));
  state.counters["candidates"] = cands;
  state.counters["per_candidate"] =
      benchmark::Counter(cands * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
}

void BM_TryBalanceAllCores(benchmark::State& state) { stepBench(state, 0); }
BENCHMARK(BM_TryBalanceAllCores)->Arg(100)->Arg(400)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TryBalanceOneCore(benchmark::State& state) { stepBench(state, 1); }
BENCHMARK(BM_TryBalanceOneCore)->Arg(100)->Arg(400)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The steps of a balancing run, each from the table the previous step returned (the first step,
// untimed, starts the run); per_candidate is a step's time over the candidates a step has.
void BM_BalanceRunStep(benchmark::State& state) {
  const Table start = gen::initialTable(cluster(state.range(0)));
  Table t = start;
  const double cands = static_cast<double>(countCandidates(t));
  auto step = [&] {
    std::optional<Table> next = tryBalance(defaultOptions, t, 0);
    if (next) {
      t = std::move(*next);
      return;
    }
    state.PauseTiming();
    t = freshCopy(start);
    benchmark::DoNotOptimize(tryBalance(defaultOptions, t, 0));
    state.ResumeTiming();
  };
  t = *tryBalance(defaultOptions, t, 0);  // before the timed loop: the run's first step
  for (auto _ : state) step();
  state.counters["candidates"] = cands;
  state.counters["per_candidate"] =
      benchmark::Counter(cands * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_BalanceRunStep)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scaling with the number of workers on a 400-node cluster.
void BM_TryBalanceThreads(benchmark::State& state) {
  Table t = gen::initialTable(cluster(400));
  for (auto _ : state) {
    state.PauseTiming();
    Table fresh = freshCopy(t);
    state.ResumeTiming();
    benchmark::DoNotOptimize(tryBalance(defaultOptions, fresh, static_cast<unsigned>(state.range(0))));
  }
}
BENCHMARK(BM_TryBalanceThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TryBalanceLiteral(benchmark::State& state) {
  Table t = gen::initialTable(cluster(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(gen::literalTryBalance(defaultOptions, t));
  const double cands = static_cast<double>(countCandidates(t));
  state.counters["candidates"] = cands;
  state.counters["per_candidate"] =
      benchmark::Counter(cands * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_TryBalanceLiteral)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(1);

// One bare candidate: the changed nodes' updates of a move plus the constant-time statistic
// updates, for moves of instances at random positions.
void BM_BareCandidate(benchmark::State& state) {
  const gen::Cluster& c = cluster(state.range(0));
  CVScorer scorer(c.nodes);
  std::vector<std::pair<const Instance*, IMove>> work;
  std::mt19937_64 rng(7);
  const int64_t n = state.range(0);
  std::vector<const Instance*> insts;
  c.instances.forEach([&](int64_t, const Instance& i) { insts.push_back(&i); });
  for (int k = 0; k < 4096; ++k) {
    const Instance* i = insts[rng() % insts.size()];
    int64_t t = static_cast<int64_t>(rng() % static_cast<uint64_t>(n));
    if (t == i->pNode || t == i->sNode) continue;
    IMove moves[] = {ReplaceSecondary(t), ReplaceAndFailover(t), ReplacePrimary(t), FailoverAndReplace(t)};
    work.emplace_back(i, moves[rng() % 4]);
  }
  // The step copies an instance once for all its candidates; so do the scratch records here.
  std::vector<Instance> scratches;
  for (const auto& w : work) scratches.push_back(*w.first);
  size_t k = 0;
  MovedDrafts moved;
  std::array<CVScorer::Scored, 3> ch;
  for (auto _ : state) {
    const size_t at = k++ % work.size();
    const auto& [inst, m] = work[at];
    if (!applyMoveNodes(false, c.nodes, *inst, scratches[at], m, moved)) {
      for (size_t j = 0; j < moved.count; ++j) ch[j] = CVScorer::scored(moved.nodes[j].first, moved.nodes[j].second);
      benchmark::DoNotOptimize(scorer.estimate(ch.data(), moved.count));
    }
  }
}
BENCHMARK(BM_BareCandidate)->Arg(1000);

}  // namespace

namespace {

// One candidate the plain way: the move applied to a new container and the full score.
void BM_LiteralCandidate(benchmark::State& state) {
  const gen::Cluster& c = cluster(state.range(0));
  std::vector<std::pair<const Instance*, IMove>> work;
  std::mt19937_64 rng(7);
  std::vector<const Instance*> insts;
  c.instances.forEach([&](int64_t, const Instance& i) { insts.push_back(&i); });
  for (int k = 0; k < 1024; ++k) {
    const Instance* i = insts[rng() % insts.size()];
    int64_t t = static_cast<int64_t>(rng() % static_cast<uint64_t>(state.range(0)));
    if (t == i->pNode || t == i->sNode) continue;
    IMove moves[] = {ReplaceSecondary(t), ReplaceAndFailover(t), ReplacePrimary(t), FailoverAndReplace(t)};
    work.emplace_back(i, moves[rng() % 4]);
  }
  size_t k = 0;
  for (auto _ : state) {
    const auto& [inst, m] = work[k++ % work.size()];
    auto r = applyMoveEx(false, c.nodes, *inst, m);
    if (r.isOk()) benchmark::DoNotOptimize(compCV(std::get<0>(r.value())));
  }
}
BENCHMARK(BM_LiteralCandidate)->Arg(1000)->Arg(2000);

}  // namespace
