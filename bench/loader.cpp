// Loading a large cluster: reading a text state file, completing it with the merge, checking it
// for unaccounted resources and writing it back. Clusters of 1,000 and 2,000 nodes in four node
// groups, four mirrored instances per node on random node pairs, realistic names and tags.
#include <benchmark/benchmark.h>

#include <random>

#include "Corvel/Mirdex/Backend/Text.hpp"
#include "Corvel/Show.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

// The text holds groups, nodes, instances, tags and policies in that order. nodeCount must be a
// multiple of four, or the last nodes would name a group that has no line, and at least eight, so
// that a node has another one in its group to mirror to.
std::string generateState(int64_t nodeCount) {
  std::mt19937_64 rng(42);
  const int64_t groups = 4;
  std::string out;
  for (int64_t g = 0; g < groups; ++g)
    out += formatPrintf("group-%d|uuid-%08d-4b7e-4d0a-9c61-2f5e8d7b1a30|preferred|rack:%d|\n", g, g, g);
  out += "\n";
  const int64_t perGroup = nodeCount / groups;
  std::string nodes, instances;
  int64_t inst = 0;
  for (int64_t n = 0; n < nodeCount; ++n) {
    // Nodes are numbered group by group: with 1,000 nodes perGroup is 250, so node 499 falls in
    // group 1 and node 500 in group 2.
    int64_t g = n / perGroup;
    // The remainders by 17 and 13 vary two columns independently, so a pair of values repeats only
    // after 221 nodes.
    nodes += formatPrintf("node%05d.cluster.example.com|262144|4096|%d|4194304|%d|32|%s|uuid-%08d-4b7e-4d0a-9c61-"
                          "2f5e8d7b1a30|4|rack:r%d,room:a|N|4|1|1.0\n",
                          n, 150000 - (n % 17) * 1024, 3000000 - (n % 13) * 40960, n == 0 ? "M" : "N", g, n % 20);
    for (int k = 0; k < 4; ++k, ++inst) {
      int64_t peer = g * perGroup + static_cast<int64_t>(rng() % static_cast<uint64_t>(perGroup));
      // A draw that hits the node itself moves to the next one in the group and wraps at its end:
      // node 499 of 1,000 gets 250 + (249 + 1) % 250 = 250.
      if (peer == n) peer = g * perGroup + (n - g * perGroup + 1) % perGroup;
      instances += formatPrintf("instance%06d.cluster.example.com|%d|%d|%d|running|Y|node%05d.cluster.example.com|"
                                "node%05d.cluster.example.com|drbd|service:web,owner:team%d|1|1|N\n",
                                inst, 1024 * (1 + k), 20480 * (1 + k), 1 + k, n, peer, inst % 9);
    }
  }
  // Each list already ends in a newline, so the extra one makes the blank line between sections.
  out += nodes + "\n" + instances + "\nmirdex:nlocation:rack\nmirdex:iextags:service\n\n";
  out += "|128,1,1024,1,1,1|128,1,1024,1,1,1;32768,8,1048576,16,8,12|drbd,plain|4.0|32.0\n";
  return out;
}

void BM_ParseText(benchmark::State& state) {
  const std::string text = generateState(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(text::parseData(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseText)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_Merge(benchmark::State& state) {
  // Parsing happens once before the loop, so only the merge is timed.
  const ClusterData raw = text::parseData(generateState(state.range(0))).value();
  for (auto _ : state) benchmark::DoNotOptimize(mergeData({}, {}, {}, {}, ClockTime{0, 0}, raw));
}
BENCHMARK(BM_Merge)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_UpdateMissing(benchmark::State& state) {
  const ClusterData cd = mergeData({}, {}, {}, {}, ClockTime{0, 0}, text::parseData(generateState(state.range(0))).value())
                             .value();
  for (auto _ : state) benchmark::DoNotOptimize(updateMissing(cd.cdNodes, cd.cdInstances, 0));
}
BENCHMARK(BM_UpdateMissing)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_Serialize(benchmark::State& state) {
  // This cluster is parsed but not merged, unlike the one in BM_UpdateMissing.
  const ClusterData cd = text::parseData(generateState(state.range(0))).value();
  for (auto _ : state) benchmark::DoNotOptimize(text::serializeCluster(cd));
}
BENCHMARK(BM_Serialize)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
