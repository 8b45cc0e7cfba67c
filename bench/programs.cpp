// Whole runs of the roles on generated clusters, as an operator starts them: levro reading a text
// state file of 1,000 or 2,000 nodes, checking and scoring it and making at most the given number of
// moves (0: everything but the balancing loop; 1: one full balancing step more), and astin answering
// an allocation request (a new mirrored instance) on a 1,000-node cluster. Four mirrored instances
// per node with random secondaries, realistic names. A complete balancing run costs the first
// figure plus one step's difference per move; on these clusters it takes hundreds of moves.
#include <benchmark/benchmark.h>

#include <string>

#include "ClusterGen.hpp"
#include "RoleRun.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Program/Astin.hpp"
#include "Corvel/Mirdex/Program/Levro.hpp"
#include "Corvel/Utils.hpp"

using namespace corvel;
using namespace corvel::mirdex;
using gen::quietly;
using gen::stateText;
using gen::TempFile;

namespace {

gen::Cluster cluster(int64_t nodes) {
  gen::ClusterSpec spec;
  spec.nodes = nodes;
  spec.seed = 7;
  return gen::generate(spec);
}

void BM_LevroWholeRun(benchmark::State& state) {
  const gen::Cluster c = cluster(state.range(0));
  const TempFile file("levro.state", stateText(c));
  cli::Options opts = cli::defaultOptions;
  opts.optDataFile = file.path;
  opts.optMaxLength = state.range(1);
  for (auto _ : state) {
    auto [status, out] = quietly([&] { program::levro::main(opts, {}); });
    if (status != 0) state.SkipWithError("levro failed");
    const auto at = out.find("Solution length=");
    if (at != std::string::npos) state.counters["moves"] = std::stod(out.substr(at + 16));
  }
  state.counters["nodes"] = static_cast<double>(c.nodes.size());
  state.counters["instances"] = static_cast<double>(c.instances.size());
}
BENCHMARK(BM_LevroWholeRun)
    ->ArgsProduct({{1000, 2000}, {0, 1}})
    ->ArgNames({"nodes", "moves"})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_AstinAllocate(benchmark::State& state) {
  const gen::Cluster c = cluster(state.range(0));
  const TempFile file("astin.json", gen::allocRequestText(c, {}));
  for (auto _ : state) {
    auto [status, out] = quietly([&] { program::astin::main(cli::defaultOptions, {file.path}); });
    if (status != 0 || out.rfind(R"({"success":true)", 0) != 0) state.SkipWithError("no allocation");
  }
  state.counters["nodes"] = static_cast<double>(c.nodes.size());
}
BENCHMARK(BM_AstinAllocate)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
