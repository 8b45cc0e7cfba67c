// Copying a cluster's node container for a candidate move: the shared container against a deep copy.
#include <benchmark/benchmark.h>

#include <map>

#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Node.hpp"

using namespace corvel::mirdex;

namespace {

constexpr int64_t kNodes = 2000;

Node mkNode(int64_t i) {
  Node n = create("node-" + corvel::show(i) + ".example.com", 65536.0, 1024, 60000, 1e6, 900000, 16.0, 1, false,
                  12, 12, 0, false);
  n = setNodeTags(n, {"rack:r" + corvel::show(i % 40), "mirdex:standby:no"});
  return setIdx(n, i);
}

Container<Node> cluster() {
  std::vector<std::pair<int64_t, Node>> v;
  for (int64_t i = 0; i < kNodes; ++i) v.emplace_back(i, mkNode(i));
  return Container<Node>::fromList(v);
}

// A move changes at most three nodes: copy the container and store three new nodes.
void BM_SharedContainerCopyReplaceThree(benchmark::State& state) {
  const Container<Node> c = cluster();
  const Node changed = setOffline(find(7, c), true);
  for (auto _ : state) {
    Container<Node> copy = c;
    copy = copy.insert(7, changed).insert(700, changed).insert(1400, changed);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SharedContainerCopyReplaceThree);

// The same with a plain ordered map of node values: every node is copied.
void BM_DeepCopyReplaceThree(benchmark::State& state) {
  std::map<int64_t, Node> m;
  for (int64_t i = 0; i < kNodes; ++i) m.emplace(i, mkNode(i));
  const Node changed = setOffline(m.at(7), true);
  for (auto _ : state) {
    std::map<int64_t, Node> copy = m;
    copy.at(7) = changed;
    copy.at(700) = changed;
    copy.at(1400) = changed;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DeepCopyReplaceThree);

}  // namespace
