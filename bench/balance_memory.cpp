// Peak memory of a balancing run against the memory the loaded cluster takes: the process's
// resident high-water mark after generating the cluster, and after several balancing steps.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "ClusterGen.hpp"

using namespace corvel::mirdex;

namespace {

double maxRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_BalanceRunPeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    const double before = maxRssMiB();
    gen::Cluster c = gen::generate({state.range(0), 4, 1, 0, 0, false, 42});
    const double loaded = maxRssMiB();
    Table t = gen::initialTable(c);
    for (int s = 0; s < state.range(1); ++s) {
      auto next = tryBalance(defaultOptions, t);
      if (!next) break;
      t = std::move(*next);
    }
    const double peak = maxRssMiB();
    state.counters["cluster_MiB"] = loaded - before;
    state.counters["run_extra_MiB"] = peak - loaded;
    state.counters["peak_over_cluster"] = (peak - before) / (loaded - before);
  }
}
BENCHMARK(BM_BalanceRunPeakMemory)->Args({1000, 3})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
