// MultiMap at the size of a large cluster's instance lists: 100,000 (node, instance) pairs over
// 2,000 nodes, built at once, built pair by pair, and updated at random positions.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/Utils/MultiMap.hpp"

using corvel::MultiMap;

namespace {

constexpr int kPairs = 100000;
constexpr int kNodes = 2000;

using NodeInstances = MultiMap<std::string, std::string>;

std::vector<std::pair<std::string, std::string>> pairs() {
  std::mt19937 rng(42);
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(kPairs);
  for (int i = 0; i < kPairs; ++i) {
    const unsigned node = rng() % kNodes;
    out.emplace_back("node-" + std::to_string(node) + ".rack" + std::to_string(node % 40) + ".example.com",
                     "instance-" + std::to_string(i) + ".example.com");
  }
  return out;
}

void BM_MultiMapFromList(benchmark::State& state) {
  const auto ps = pairs();
  for (auto _ : state) benchmark::DoNotOptimize(NodeInstances::fromList(ps));
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_MultiMapFromList)->Unit(benchmark::kMillisecond);

// Every step keeps the previous map alive, as a search over candidate moves does.
void BM_MultiMapInsertOneByOne(benchmark::State& state) {
  const auto ps = pairs();
  for (auto _ : state) {
    NodeInstances m;
    for (const auto& [k, v] : ps) m = m.insert(k, v);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_MultiMapInsertOneByOne)->Unit(benchmark::kMillisecond);

// Moving one instance between two nodes at random positions of a full map.
void BM_MultiMapMoveInstance(benchmark::State& state) {
  const auto ps = pairs();
  const NodeInstances m = NodeInstances::fromList(ps);
  std::mt19937 rng(7);
  for (auto _ : state) {
    const auto& [from, inst] = ps[rng() % ps.size()];
    const auto& to = ps[rng() % ps.size()].first;
    benchmark::DoNotOptimize(m.remove(from, inst).insert(to, inst));
  }
}
BENCHMARK(BM_MultiMapMoveInstance);

void BM_MultiMapCombineAll(benchmark::State& state) {
  const auto ps = pairs();
  std::vector<NodeInstances> parts;
  for (std::size_t i = 0; i < ps.size(); i += 1000)
    parts.push_back(NodeInstances::fromList({ps.begin() + static_cast<long>(i), ps.begin() + static_cast<long>(i + 1000)}));
  for (auto _ : state) benchmark::DoNotOptimize(NodeInstances::combineAll(parts));
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_MultiMapCombineAll)->Unit(benchmark::kMillisecond);

}  // namespace
