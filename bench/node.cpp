// Adding and removing an instance on a node that already holds 200 instances. The node's
// instance lists are persistent, so neither operation copies them.
#include <benchmark/benchmark.h>

#include <random>

#include "Corvel/Mirdex/Node.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

constexpr int64_t kInstances = 200;

Instance mkInst(int64_t idx, int64_t pNode) {
  Instance i = create("inst-" + show(idx) + ".example.com", 128, 1024, {Disk{1024, 1}}, 1, InstanceStatus::Running,
                      {}, true, pNode, 1, DiskTemplate::DTDrbd8, 1, {}, false);
  return setIdx(i, idx);
}

// A node with 200 primaries and 200 secondaries, loaded the way the loaders record them.
Node loadedNode() {
  Node n = create("node-0.example.com", 1048576.0, 1024, 1000000, 1e8, 90000000, 1024.0, 1, false, 4096, 4096, 0,
                  false);
  n = setIdx(n, 0);
  for (int64_t i = 0; i < kInstances; ++i) {
    n = setPri(n, mkInst(i, 0));
    n = setSec(n, mkInst(kInstances + i, 1 + i % 7));
  }
  n.failN1 = false;
  return n;
}

void BM_AddPriExRemovePri(benchmark::State& state) {
  const Node n = loadedNode();
  const Instance inst = mkInst(10000, 0);
  for (auto _ : state) {
    auto added = addPriEx(false, n, inst);
    Node removed = removePri(added.value(), inst);
    benchmark::DoNotOptimize(removed);
  }
}
BENCHMARK(BM_AddPriExRemovePri);

// Removing an instance that sits at a random position of the node's lists, as balancing
// candidates do, rather than the one added last.
void BM_RemoveAtRandomPosition(benchmark::State& state) {
  const Node n = loadedNode();
  std::mt19937_64 rng(3);
  std::vector<Instance> pri, sec;
  for (int64_t i = 0; i < kInstances; ++i) {
    pri.push_back(mkInst(i, 0));
    sec.push_back(mkInst(kInstances + i, 1 + i % 7));
  }
  for (auto _ : state) {
    size_t k = rng() % kInstances;
    benchmark::DoNotOptimize(removePri(n, pri[k]));
    benchmark::DoNotOptimize(removeSec(n, sec[k]));
  }
}
BENCHMARK(BM_RemoveAtRandomPosition);

void BM_AddSecExRemoveSec(benchmark::State& state) {
  const Node n = loadedNode();
  Instance inst = mkInst(10001, 3);
  for (auto _ : state) {
    auto added = addSecEx(false, n, inst, 3);
    Node removed = removeSec(added.value(), inst);
    benchmark::DoNotOptimize(removed);
  }
}
BENCHMARK(BM_AddSecExRemoveSec);

}  // namespace
