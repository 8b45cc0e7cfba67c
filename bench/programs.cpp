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
using gen::kGroupUuid;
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

const char* kSpec = R"({"memory-size": %d, "cpu-count": %d, "disk-size": %d, "disk-count": %d, "nic-count": %d,)"
                    R"( "spindle-use": %d})";

std::string requestText(const gen::Cluster& c) {
  const std::string minSpec = formatPrintf(kSpec, 128, 1, 1024, 1, 1, 1);
  const std::string maxSpec = formatPrintf(kSpec, 32768, 8, 1048576, 16, 8, 12);
  std::string out = R"({"request": {"type": "allocate", "name": "new-00001.prod.example.com", "group_name": null,)"
                    R"( "memory": 4096, "disk_space_total": 40960, "disks": [{"size": 40960}], "vcpus": 2,)"
                    R"( "tags": [], "disk_template": "drbd", "spindle_use": 1,)"
                    R"( "nics": [{"mode": "bridged", "link": "br0"}], "required_nodes": 2},)";
  out += R"( "nodegroups": {")" + kGroupUuid + R"(": {"name": "default", "alloc_policy": "preferred", "networks": [],)" +
         R"( "ipolicy": {"minmax": [{"min": )" + minSpec + R"(, "max": )" + maxSpec + R"(}], "std": )" + minSpec +
         R"(, "disk-templates": ["drbd", "plain", "rbd"], "vcpu-ratio": 4.0, "spindle-ratio": 32.0}, "tags": []}},)";
  out += R"( "nodes": {)";
  bool first = true;
  c.nodes.forEach([&](int64_t, const Node& n) {
    out += formatPrintf(R"(%s"%s": {"group": "%s", "offline": false, "drained": false, "vm_capable": true,)"
                        R"( "ndparams": {"exclusive_storage": false, "spindle_count": %d}, "tags": [],)"
                        R"( "total_memory": %.0f, "reserved_memory": %d, "free_memory": %d, "total_disk": %.0f,)"
                        R"( "free_disk": %d, "total_cpus": %.0f, "reserved_cpus": %d, "free_spindles": %d,)"
                        R"( "total_spindles": %d})",
                        first ? "" : ", ", n.name, kGroupUuid, n.tSpindles, n.tMem, n.nMem, n.fMem, n.tDsk, n.fDsk,
                        n.tCpu, n.nCpu, n.fSpindles, n.tSpindles);
    first = false;
  });
  out += R"(}, "instances": {)";
  first = true;
  c.instances.forEach([&](int64_t, const Instance& i) {
    std::string nodes = "\"" + c.nodes.at(i.pNode).name + "\"";
    if (i.sNode >= 0) nodes += ", \"" + c.nodes.at(i.sNode).name + "\"";
    out += formatPrintf(R"(%s"%s": {"memory": %d, "disk_space_total": %d, "disks": [{"size": %d, "spindles": 1}],)"
                        R"( "vcpus": %d, "tags": [], "disk_template": "%s", "spindle_use": 1, "admin_state": "up",)"
                        R"( "nics": [{"mode": "bridged", "link": "br0"}], "nodes": [%s]})",
                        first ? "" : ", ", i.name, i.mem, i.dsk, i.dsk, i.vcpus,
                        i.diskTemplate == DiskTemplate::DTDrbd8 ? "drbd" : "rbd", nodes);
    first = false;
  });
  out += R"(}, "cluster_tags": [], "enabled_hypervisors": ["kvm"]})";
  return out;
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
  const TempFile file("astin.json", requestText(c));
  for (auto _ : state) {
    auto [status, out] = quietly([&] { program::astin::main(cli::defaultOptions, {file.path}); });
    if (status != 0 || out.rfind(R"({"success":true)", 0) != 0) state.SkipWithError("no allocation");
  }
  state.counters["nodes"] = static_cast<double>(c.nodes.size());
}
BENCHMARK(BM_AstinAllocate)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
