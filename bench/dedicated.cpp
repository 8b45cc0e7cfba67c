// Whole astin runs on a dedicated group: 12 exclusive-storage nodes with four mirrored instances
// each, a new instance on one node (plain) or on a pair (drbd). The policy's minimum is either an
// ordinary small instance or one that asks for a spindle only, which exclusive storage does not
// count from the spindle use: every node could take copies of it without end.
#include <benchmark/benchmark.h>

#include <string>

#include "ClusterGen.hpp"
#include "RoleRun.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Program/Astin.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

void BM_DedicatedAllocate(benchmark::State& state) {
  gen::ClusterSpec spec;
  spec.nodes = 12;
  spec.seed = 7;
  const gen::Cluster c = gen::generate(spec);
  gen::AllocRequest rq;
  rq.exclusiveStorage = true;
  const bool spindleOnly = state.range(0) != 0;
  if (spindleOnly)
    rq.minSpec = {0, 0, 0, 0, 0, 1};
  else
    rq.minSpec = {1024, 1, 10240, 1, 1, 1};
  rq.requiredNodes = state.range(1);
  rq.diskTemplate = rq.requiredNodes == 2 ? "drbd" : "plain";
  const std::string name = formatPrintf("dedicated-%s-%s.json", spindleOnly ? "spindles" : "ordinary", rq.diskTemplate);
  const gen::TempFile file(name, gen::allocRequestText(c, rq));
  for (auto _ : state) {
    auto [status, out] = gen::quietly([&] { program::astin::main(cli::defaultOptions, {file.path}); });
    if (status != 0 || out.rfind(R"({"success":true)", 0) != 0) state.SkipWithError("no allocation");
  }
}
BENCHMARK(BM_DedicatedAllocate)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->ArgNames({"spindleOnly", "nodes"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
