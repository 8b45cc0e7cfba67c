// Whole capacity runs of capro on simulated empty clusters of 1,000 nodes, as
// `capro --simulate=p,1000,4194304,262144,32 --standard-alloc=51200,4096,2
// --tiered-alloc=409600,32768,8 --disk-template=T` starts them: nodes of 4 TiB disk, 256 GiB
// memory and 32 CPUs; a tiered run from 400 GiB, 32 GiB and 8 CPUs, then a standard run of 50 GiB,
// 4 GiB and 2 CPUs. Plain instances take single nodes and are checked for N+1 redundancy batch by
// batch; mirrored ones take node pairs. `threads` 1 scores every batch of candidates on the calling
// thread alone; 0 shares large batches among worker threads.
#include <benchmark/benchmark.h>

#include <string>

#include "RoleRun.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Program/Capro.hpp"

using namespace corvel;
using namespace corvel::mirdex;
using gen::quietly;

namespace {

const char* const kTemplates[] = {"plain", "drbd"};
const char* const kLoadedTemplates[] = {"drbd", "rbd"};

cli::Options simulated(int64_t nodes, const std::string& diskTemplate) {
  cli::Options opts = cli::defaultOptions;
  opts.optNodeSim = {"p," + std::to_string(nodes) + ",4194304,262144,32"};
  opts.optStdSpec = cli::parseISpecString("standard", "51200,4096,2").value();
  opts.optTieredSpec = cli::parseISpecString("tiered", "409600,32768,8").value();
  opts.optDiskTemplate = diskTemplateFromRaw(diskTemplate).value();
  opts.optMachineReadable = true;
  return opts;
}

void BM_CaproSimulated(benchmark::State& state) {
  const cli::Options opts = simulated(state.range(0), kTemplates[state.range(1)]);
  CVScorer::setBatchThreads(static_cast<unsigned>(state.range(2)));
  for (auto _ : state) {
    auto [status, out] = quietly([&] { program::capro::main(opts, {}); });
    if (status != 0 || out.find("QSX_OK=1") == std::string::npos) state.SkipWithError("capro failed");
    const auto at = out.find("QSX_ALLOC_INSTANCES=");
    if (at != std::string::npos) state.counters["standard"] = std::stod(out.substr(at + 20));
  }
  CVScorer::setBatchThreads(0);
  state.counters["nodes"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CaproSimulated)
    ->ArgsProduct({{1000}, {0, 1}, {0, 1}})
    ->ArgNames({"nodes", "drbd", "threads"})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Whole capacity runs on loaded clusters where every node differs, as a state file of a real
// cluster gives them: six instances per node, mirrored, shared (every third) and local (every
// fourth of the rest) side by side on each node, of random sizes, with exclusion tags; the same
// tiered and standard runs as above, with capro's default template (drbd) and with rbd. The
// growth from one node count to the next shows how the N+1 check and the placers scale.
gen::ClusterSpec loadedSpec(int64_t nodes) {
  gen::ClusterSpec spec;
  spec.nodes = nodes;
  spec.instancesPerNode = 6;
  spec.sharedEvery = 3;
  spec.plainEvery = 4;
  spec.tags = true;
  spec.seed = 11;
  return spec;
}

void BM_CaproLoaded(benchmark::State& state) {
  const gen::Cluster c = gen::generate(loadedSpec(state.range(0)));
  const gen::TempFile file("capro-loaded.state", gen::stateText(c));
  cli::Options opts = simulated(0, kLoadedTemplates[state.range(1)]);
  opts.optNodeSim.clear();
  opts.optDataFile = file.path;
  for (auto _ : state) {
    auto [status, out] = quietly([&] { program::capro::main(opts, {}); });
    if (status != 0 || out.find("QSX_OK=1") == std::string::npos) state.SkipWithError("capro failed");
  }
  state.counters["nodes"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CaproLoaded)
    ->ArgsProduct({{100, 200, 400}, {0, 1}})
    ->ArgNames({"nodes", "rbd"})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The same loaded clusters with capro's default options (`capro -t FILE`): a tiered run of
// mirrored copies from its default size and the standard run, where every copy takes the repeated
// pair placer's search over the cluster's pairs.
void BM_CaproLoadedDefault(benchmark::State& state) {
  const gen::Cluster c = gen::generate(loadedSpec(state.range(0)));
  const gen::TempFile file("capro-loaded-default.state", gen::stateText(c));
  cli::Options opts = cli::defaultOptions;
  opts.optDataFile = file.path;
  for (auto _ : state) {
    auto [status, out] = quietly([&] { program::capro::main(opts, {}); });
    if (status != 0) state.SkipWithError("capro failed");
  }
  state.counters["nodes"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CaproLoadedDefault)
    ->ArgsProduct({{100, 200, 400}})
    ->ArgNames({"nodes"})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Three mirrored nodes of 20 GiB and a tiered run from 2 TiB: some 8,000 tiers that place nothing
// before the first copy fits, then the second chances of the last ones.
void BM_CaproTerabyteStart(benchmark::State& state) {
  cli::Options opts = cli::defaultOptions;
  opts.optNodeSim = {"p,3,20480,4096,4"};
  opts.optStdSpec = cli::parseISpecString("standard", "1024,128,1").value();
  opts.optTieredSpec = cli::parseISpecString("tiered", "2097152,1024,2").value();
  opts.optDiskTemplate = DiskTemplate::DTDrbd8;
  for (auto _ : state) {
    auto [status, out] = quietly([&] { program::capro::main(opts, {}); });
    if (status != 0) state.SkipWithError("capro failed");
  }
}
BENCHMARK(BM_CaproTerabyteStart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
