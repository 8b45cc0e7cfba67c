// tumbo on generated clusters read from a text state file (four instances per node, every fifth on
// shared storage, so the planning has non-redundant instances to move; node 0 is the master):
// the whole run against loading the same file, and the three colourings of its node graph.
#include <benchmark/benchmark.h>

#include <string>

#include "ClusterGen.hpp"
#include "RoleRun.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Mirdex/Graph.hpp"
#include "Corvel/Mirdex/Program/Tumbo.hpp"
#include "Corvel/Mirdex/RebootGroups.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

gen::Cluster cluster(int64_t nodes) {
  gen::ClusterSpec spec;
  spec.nodes = nodes;
  spec.sharedEvery = 5;
  spec.seed = 11;
  gen::Cluster c = gen::generate(spec);
  c.nodes = c.nodes.adjust([](Node n) { return setMaster(n, true); }, 0);
  return c;
}

cli::Options fileOptions(const gen::TempFile& file) {
  cli::Options opts = cli::defaultOptions;
  opts.optDataFile = file.path;
  return opts;
}

void BM_TumboLoad(benchmark::State& state) {
  const gen::TempFile file(formatPrintf("tumbo-%d.state", state.range(0)), gen::stateText(cluster(state.range(0))));
  const cli::Options opts = fileOptions(file);
  for (auto _ : state) benchmark::DoNotOptimize(loadExternalData(opts));
}
BENCHMARK(BM_TumboLoad)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TumboRun(benchmark::State& state) {
  const gen::TempFile file(formatPrintf("tumbo-%d.state", state.range(0)), gen::stateText(cluster(state.range(0))));
  cli::Options opts = fileOptions(file);
  opts.optPrintMoves = true;
  for (auto _ : state) {
    auto [status, out] = gen::quietly([&] { program::tumbo::main(opts, {}); });
    if (status != 0) state.SkipWithError("tumbo failed");
  }
}
BENCHMARK(BM_TumboRun)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

Graph rebootGraph(const gen::Cluster& c) {
  auto g = mkRebootNodeGraph(c.nodes, c.nodes, c.instances);
  if (!g) throw std::runtime_error("no graph");
  return *g;
}

void BM_Colorings(benchmark::State& state) {
  const Graph g = rebootGraph(cluster(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(namedColorings(g));
}
BENCHMARK(BM_Colorings)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The dynamic orders rescoring every uncoloured vertex at every step.
void BM_ColoringsRescoring(benchmark::State& state) {
  const Graph g = rebootGraph(cluster(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(colorDynamicOrder(vertexSaturation, g));
    benchmark::DoNotOptimize(colorDynamicOrder(vertexColorDegree, g));
  }
}
BENCHMARK(BM_ColoringsRescoring)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
