// Global N+1 redundancy on clusters of shared-storage instances, whose evacuation moves every
// primary to another node of its group.
//
// BM_CaproShared: whole capacity runs of capro on simulated empty clusters, as
// `capro --simulate=p,N,4194304,262144,32 --standard-alloc=51200,4096,2
// --tiered-alloc=409600,32768,8 --disk-template=T` starts them, for rbd and diskless; the growth
// from one node count to the next shows how the check scales.
// BM_RedundantShared: one redundancy check of a generated cluster whose instances all use shared
// storage, every node alike, so that every target of every evacuation ties.
#include <benchmark/benchmark.h>

#include <string>

#include "ClusterGen.hpp"
#include "RoleRun.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Program/Capro.hpp"

using namespace corvel;
using namespace corvel::mirdex;
using gen::quietly;

namespace {

const char* const kTemplates[] = {"rbd", "diskless"};

void BM_CaproShared(benchmark::State& state) {
  cli::Options opts = cli::defaultOptions;
  opts.optNodeSim = {"p," + std::to_string(state.range(0)) + ",4194304,262144,32"};
  opts.optStdSpec = cli::parseISpecString("standard", "51200,4096,2").value();
  opts.optTieredSpec = cli::parseISpecString("tiered", "409600,32768,8").value();
  opts.optDiskTemplate = diskTemplateFromRaw(kTemplates[state.range(1)]).value();
  opts.optMachineReadable = true;
  for (auto _ : state) {
    auto [status, out] = quietly([&] { program::capro::main(opts, {}); });
    if (status != 0 || out.find("QSX_OK=1") == std::string::npos) state.SkipWithError("capro failed");
  }
  state.counters["nodes"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CaproShared)
    ->ArgsProduct({{25, 50, 100, 200}, {0, 1}})
    ->ArgNames({"nodes", "diskless"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_RedundantShared(benchmark::State& state) {
  gen::ClusterSpec spec;
  spec.nodes = state.range(0);
  spec.instancesPerNode = 8;
  spec.sharedEvery = 1;
  const gen::Cluster c = gen::generate(spec);
  for (auto _ : state) benchmark::DoNotOptimize(redundant(defaultOptions, c.nodes, c.instances));
  state.counters["nodes"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RedundantShared)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace
