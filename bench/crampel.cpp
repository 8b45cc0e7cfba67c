// The power manager's decision on a generated 200-node cluster against one power change, in the
// same run: the decision balances once per power-off candidate and rebuilds the chosen change from
// its trial, and its trials build no moves, so on one thread it should cost at most
// (candidates + 1) changes; on all cores, the trials run several at a time.
//
// The cluster: 190 nodes with mirrored instances (secondaries on random other such nodes) and 10
// nodes with shared-storage instances only and little local disk, the power-off candidates. It is written as a text
// state file, loaded as the role loads it, and balanced once, as a cluster kept in shape is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "ClusterGen.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Mirdex/PowerPlan.hpp"
#include "Corvel/Utils.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

constexpr int64_t kNodes = 200;
constexpr int64_t kMirrored = 190;
const ISpec kStdSpec{4096, 2, 10240, 1, 1, 1};

std::string stateText(uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto pick = [&](int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1)); };
  static const int64_t mems[] = {1024, 2048, 4096, 8192, 16384};
  static const char* roles[] = {"web", "db", "cache", "queue", "build", "mail"};
  const int64_t tMem = 131072, nMem = 4096, tDsk = 4 * 1024 * 1024;
  std::vector<int64_t> usedMem(kNodes, 0), usedDsk(kNodes, 0);
  std::string instances;
  int64_t idx = 0;
  for (int64_t n = 0; n < kNodes; ++n) {
    const bool mirrored = n < kMirrored;
    for (int64_t k = 0; k < (mirrored ? 4 : 2); ++k, ++idx) {
      const int64_t mem = mems[pick(0, 4)], dsk = pick(10, 200) * 1024;
      int64_t sec = -1;
      if (mirrored) {
        do sec = pick(0, kMirrored - 1);
        while (sec == n);
        usedDsk[static_cast<size_t>(n)] += dsk;
        usedDsk[static_cast<size_t>(sec)] += dsk;
      }
      usedMem[static_cast<size_t>(n)] += mem;
      instances += formatPrintf("%s-%05d.prod.example.com|%d|%d|%d|running|Y|%s|%s|%s||1|-|N\n", roles[idx % 6], idx,
                                mem, dsk, pick(1, 4), gen::nodeName(n), sec < 0 ? std::string() : gen::nodeName(sec),
                                std::string(mirrored ? "drbd" : "rbd"));
    }
  }
  std::string nodes;
  for (int64_t n = 0; n < kNodes; ++n) {
    // Diskless hosts: balancing cannot put mirrored disks there.
    const int64_t disk = n < kMirrored ? tDsk : 8192;
    nodes += formatPrintf("%s|%d|%d|%d|%d|%d|32|%s|uuid-g1|12||N|12|2|1.0\n", gen::nodeName(n), tMem, nMem,
                          tMem - nMem - usedMem[static_cast<size_t>(n)], disk, disk - usedDsk[static_cast<size_t>(n)],
                          std::string(n == 0 ? "M" : "N"));
  }
  return "default|uuid-g1|preferred||\n\n" + nodes + "\n" + instances + "\n\n" +
         "|4096,2,10240,1,1,1|128,1,1024,1,1,1;65536,16,1048576,16,8,12|drbd,plain,diskless,ext,rbd|4.0|32.0\n";
}

struct Loaded {
  mirdex::Container<Node> nodes;
  mirdex::Container<Instance> instances;
  std::vector<int64_t> chosen;
  size_t candidates = 0;
};

const Loaded& loaded() {
  static const Loaded l = [] {
    char dir[] = "/tmp/mirdex-bench-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    const std::string path = std::string(dir) + "/cluster.state";
    {
      FILE* f = std::fopen(path.c_str(), "w");
      const std::string text = stateText(42);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    cli::Options o = cli::defaultOptions;
    o.optDataFile = path;
    auto data = loadExternalDataResult(toLoadOptions(o), [] { return ClockTime{}; });
    std::remove(path.c_str());
    ::rmdir(dir);
    if (data.isBad()) throw std::runtime_error(data.error());
    Loaded r;
    const Table balanced =
        balancedAfterChange(false, {}, data.value().data.cdNodes, data.value().data.cdInstances);
    r.nodes = balanced.tableNodes;
    r.instances = balanced.tableInstances;
    r.candidates = offlineCandidates(r.nodes, r.instances).size();
    const PowerOutcome outcome = decidePowerChange(r.nodes, r.instances, kStdSpec, 2.0, 2.0);
    if (const auto* c = std::get_if<PowerCondense>(&outcome))
      for (const Node& n : c->pcdNodes) r.chosen.push_back(n.idx);
    return r;
  }();
  return l;
}

// Argument: the number of threads (0: one per core).
void BM_Decision(benchmark::State& state) {
  const Loaded& l = loaded();
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(decidePowerChange(l.nodes, l.instances, kStdSpec, 2.0, 2.0, threads));
  state.counters["candidates"] = static_cast<double>(l.candidates);
  state.counters["powered_off"] = static_cast<double>(l.chosen.size());
}

void BM_ApplyChosenChange(benchmark::State& state) {
  const Loaded& l = loaded();
  for (auto _ : state) benchmark::DoNotOptimize(applyPowerChange(true, l.chosen, l.nodes, l.instances));
}

// Both in one measurement, on all cores: the decision's cost in units of (candidates + 1) chosen
// changes.
void BM_DecisionBudget(benchmark::State& state) {
  const Loaded& l = loaded();
  using Clock = std::chrono::steady_clock;
  double decision = 0, change = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(decidePowerChange(l.nodes, l.instances, kStdSpec, 2.0, 2.0));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(applyPowerChange(true, l.chosen, l.nodes, l.instances));
    const auto t2 = Clock::now();
    decision += std::chrono::duration<double>(t1 - t0).count();
    change += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["decision_s"] = decision / static_cast<double>(state.iterations());
  state.counters["change_s"] = change / static_cast<double>(state.iterations());
  state.counters["ratio_to_budget"] = decision / (change * static_cast<double>(l.candidates + 1));
}

BENCHMARK(BM_Decision)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ApplyChosenChange)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DecisionBudget)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
