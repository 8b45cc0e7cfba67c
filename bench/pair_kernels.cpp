// The pair scorer's kernels on their own, as the repeated mirrored placer calls them: a mirrored
// instance's changes on the pairs of a generated cluster (plain and shared instances beside the
// mirrored ones; no exclusion tags, whose per-key totals the scores of the capacity runs rarely
// read), the secondaries' boxes joined over runs of a few nodes as a tree's nodes are, and each
// kernel run over a fixed list of its operands.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <deque>
#include <random>
#include <vector>

#include "ClusterGen.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

struct Operands {
  gen::Cluster cluster;
  std::deque<Node> keep;
  std::vector<PairScorer::Prepared> prim, sec;
  std::vector<PairScorer::Terms> pterms, sterms;
  std::vector<PairScorer::PrimedTerms> primed;
  std::vector<int64_t> mapLows;
  std::vector<PairScorer::TermBounds> boxes;  // of runs of secondaries, and of primaries
  std::vector<PairScorer::TermBounds> pboxes;
  std::unique_ptr<PairScorer> scorer;
};

const Operands& operands() {
  static const Operands o = [] {
    Operands r;
    r.cluster = gen::generate({400, 6, 1, 5, 0, false, 11, 4});
    r.scorer = std::make_unique<PairScorer>(r.cluster.nodes);
    Instance t = create("new-0.prod.example.com", 4096, 51200, {Disk{51200, 1}}, 2, InstanceStatus::Running, {}, true,
                        -1, -1, DiskTemplate::DTDrbd8, 1, {}, false);
    t = setIdx(t, -1);
    std::mt19937_64 rng(5);
    const auto n = static_cast<uint64_t>(r.cluster.nodes.size());
    while (r.prim.size() < 2048) {
      const auto p = static_cast<int64_t>(rng() % n), s = static_cast<int64_t>(rng() % n);
      if (p == s) continue;
      Instance placed = t;
      placed.pNode = p;
      placed.sNode = s;
      const Node& pn = r.cluster.nodes.at(p);
      const Node& sn = r.cluster.nodes.at(s);
      auto p2 = addPriEx(false, pn, placed);
      auto s2 = addSecExEx(false, false, sn, placed, p);
      if (p2.isBad() || s2.isBad()) continue;
      r.keep.push_back(std::move(p2).value());
      r.prim.push_back(PairScorer::prepare(pn, r.keep.back()));
      r.keep.push_back(std::move(s2).value());
      r.sec.push_back(PairScorer::prepare(sn, r.keep.back()));
    }
    for (const auto& p : r.prim) r.pterms.push_back(r.scorer->terms(p));
    for (const auto& s : r.sec) r.sterms.push_back(r.scorer->terms(s));
    for (size_t i = 0; i < r.prim.size(); ++i) {
      r.primed.push_back(r.scorer->primeTerms(r.prim[i]));
      r.mapLows.push_back(PairScorer::mapLow(r.prim[i], r.primed.back().mapTouched));
    }
    // Runs of 1 to 16 changes, as the nodes of a tree near its leaves hold.
    auto runs = [&](const std::vector<PairScorer::Terms>& ts, std::vector<PairScorer::TermBounds>& out) {
      for (size_t i = 0; i < ts.size(); ++i) {
        const size_t len = size_t{1} << (rng() % 5);
        PairScorer::TermBounds b = PairScorer::boundsOf(ts[i]);
        for (size_t k = 1; k < len && i + k < ts.size(); ++k) PairScorer::widen(b, PairScorer::boundsOf(ts[i + k]));
        out.push_back(b);
      }
    };
    runs(r.sterms, r.boxes);
    runs(r.pterms, r.pboxes);
    return r;
  }();
  return o;
}

// Runs `each` once per iteration over the operand indices 0..n-1 in turn.
template <class F>
void cycle(benchmark::State& state, size_t n, F&& each) {
  size_t k = 0;
  for (auto _ : state) each(k++ % n);
}

void BM_LowerBoundsPrimed(benchmark::State& state) {
  const Operands& o = operands();
  const size_t n = o.boxes.size();
  double out[2];
  cycle(state, n, [&](size_t i) {
    o.scorer->lowerBounds(o.primed[i], o.mapLows[i], o.boxes[(i * 7) % n], o.boxes[(i * 7 + 1) % n], out);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK(BM_LowerBoundsPrimed);

void BM_LowerBoundPrimed(benchmark::State& state) {
  const Operands& o = operands();
  const size_t n = o.boxes.size();
  cycle(state, n, [&](size_t i) {
    benchmark::DoNotOptimize(o.scorer->lowerBound(o.primed[i], o.mapLows[i], o.boxes[(i * 7) % n]));
  });
}
BENCHMARK(BM_LowerBoundPrimed);

void BM_LowerBoundsOfSets(benchmark::State& state) {
  const Operands& o = operands();
  const size_t n = o.boxes.size();
  double out[2];
  cycle(state, n, [&](size_t i) {
    o.scorer->lowerBounds(o.pboxes[i], o.boxes[(i * 5) % n], o.pboxes[(i + 1) % n], o.boxes[(i * 5) % n], out);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK(BM_LowerBoundsOfSets);

void BM_LowerBoundOfSets(benchmark::State& state) {
  const Operands& o = operands();
  const size_t n = o.boxes.size();
  cycle(state, n, [&](size_t i) { benchmark::DoNotOptimize(o.scorer->lowerBound(o.pboxes[i], o.boxes[(i * 5) % n])); });
}
BENCHMARK(BM_LowerBoundOfSets);

// A bucket of eight secondaries with one primary, as a special tree's bucket is scored.
void BM_ScoreEachBucket(benchmark::State& state) {
  const Operands& o = operands();
  const size_t n = o.sterms.size();
  std::array<PairScorer::Item, 8> items;
  std::array<double, 8> out;
  cycle(state, n, [&](size_t i) {
    for (size_t j = 0; j < items.size(); ++j) items[j] = {&o.primed[i], &o.sterms[(i * 3 + j) % n]};
    o.scorer->scoreEach(items.data(), items.size(), out.data());
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK(BM_ScoreEachBucket);

void BM_Join(benchmark::State& state) {
  const Operands& o = operands();
  const size_t n = o.boxes.size();
  PairScorer::TermBounds out{};
  cycle(state, n, [&](size_t i) {
    PairScorer::join(out, o.boxes[i], o.boxes[(i * 3 + 1) % n]);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK(BM_Join);

void BM_PrimeTermsFromTerms(benchmark::State& state) {
  const Operands& o = operands();
  cycle(state, o.pterms.size(), [&](size_t i) { benchmark::DoNotOptimize(o.scorer->primeTerms(o.pterms[i])); });
}
BENCHMARK(BM_PrimeTermsFromTerms);

void BM_Terms(benchmark::State& state) {
  const Operands& o = operands();
  cycle(state, o.sec.size(), [&](size_t i) { benchmark::DoNotOptimize(o.scorer->terms(o.sec[i])); });
}
BENCHMARK(BM_Terms);

void BM_BoundsOf(benchmark::State& state) {
  const Operands& o = operands();
  cycle(state, o.sterms.size(), [&](size_t i) { benchmark::DoNotOptimize(PairScorer::boundsOf(o.sterms[i])); });
}
BENCHMARK(BM_BoundsOf);

}  // namespace
