// Global N+1 checks around local-storage instances. Multi-allocation requests as astin answers them
// (`allocList`): K new instances of 2 GiB memory and 20 GiB disk, each with a network card of its
// own, placed one after another on a generated 200-node cluster of 256 GiB nodes holding mirrored
// and shared-storage instances, every candidate checked for N+1 redundancy (plain, or mirrored for
// comparison). And capro's short runs on large simulated plain clusters, as
// `capro --simulate=p,N,1048576,65536,16 --standard-alloc=10240,1024,1 -l 3 --disk-template=plain`.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ClusterGen.hpp"
#include "RoleRun.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Group.hpp"
#include "Corvel/Mirdex/Program/Capro.hpp"

using namespace corvel;
using namespace corvel::mirdex;
using gen::quietly;

namespace {

std::vector<AllocRequest> requests(int64_t count, DiskTemplate dt) {
  std::vector<AllocRequest> out;
  for (int64_t k = 0; k < count; ++k) {
    const Nic nic = create(formatPrintf("aa:00:00:00:%02x:%02x", (k >> 8) & 0xff, k & 0xff), std::nullopt,
                           std::nullopt, std::string("br0"), std::nullopt, std::nullopt);
    Instance i = create(formatPrintf("new-%05d.example.com", k + 1), 2048, 20480, {Disk{20480, 1}}, 1,
                        InstanceStatus::Running, {}, true, -1, -1, dt, 1, {nic}, false);
    out.emplace_back(i, AllocDetails{dt == DiskTemplate::DTDrbd8 ? 2 : 1, std::nullopt});
  }
  return out;
}

void BM_MultiAllocate(benchmark::State& state) {
  gen::ClusterSpec spec;
  spec.nodes = 200;
  spec.instancesPerNode = 2;
  spec.sharedEvery = 5;
  spec.seed = 7;
  const gen::Cluster c = gen::generate(spec);
  const Group g = setIdx(create("default", gen::kGroupUuid, AllocPolicy::AllocPreferred, {}, defIPolicy, {}), 0);
  const auto groups = mirdex::Container<Group>::fromList({{0, g}});
  const auto rqs = requests(state.range(0), state.range(1) ? DiskTemplate::DTDrbd8 : DiskTemplate::DTPlain);
  for (auto _ : state) {
    auto r = allocList(defaultOptions, groups, c.nodes, c.instances, rqs, {});
    if (r.isBad()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["requests"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_MultiAllocate)
    ->ArgNames({"count", "mirrored"})
    ->Args({250, 0})
    ->Args({500, 0})
    ->Args({1000, 0})
    ->Args({2000, 0})
    ->Args({500, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_CaproPlainLimited(benchmark::State& state) {
  cli::Options opts = cli::defaultOptions;
  opts.optNodeSim = {"p," + std::to_string(state.range(0)) + ",1048576,65536,16"};
  opts.optStdSpec = cli::parseISpecString("standard", "10240,1024,1").value();
  opts.optDiskTemplate = DiskTemplate::DTPlain;
  opts.optMaxLength = 3;
  for (auto _ : state) {
    auto [status, out] = quietly([&] { program::capro::main(opts, {}); });
    if (status != 0 || out.find("3 instances allocated") == std::string::npos) state.SkipWithError("capro failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CaproPlainLimited)->ArgName("nodes")->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
