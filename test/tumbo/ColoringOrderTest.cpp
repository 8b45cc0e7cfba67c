// The colourings tumbo chooses from, kept up to date incrementally, against the plain forms that
// rescore every vertex at every step: same vertex at every step, so the same colouring.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Corvel/Mirdex/Graph.hpp"

using namespace corvel::mirdex;
using corvel::show;

namespace {

// Colouring one listed vertex at a time from the end of the list, each step on a fresh map.
VertColorMap plainInOrder(const Graph& g, const std::vector<int64_t>& order) {
  VertColorMap m;
  for (auto it = order.rbegin(); it != order.rend(); ++it) m = colorNodeInMap(g, *it, m);
  return m;
}

// Low degrees on few vertices, so most steps have several vertices with the best score pair;
// repeated entries, loops and edges entered one way only are there too.
Graph randomGraph(std::mt19937_64& rng) {
  auto pick = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
  const int64_t n = 1 + pick(30);
  const int64_t lo = pick(7) - 3;
  std::vector<std::vector<int64_t>> adj(static_cast<size_t>(n));
  auto entry = [&](int64_t a, int64_t b) { adj[static_cast<size_t>(a)].push_back(lo + b); };
  const int64_t edges = pick(2 * n + 1);
  for (int64_t e = 0; e < edges; ++e) {
    const int64_t a = pick(n), b = pick(n);
    switch (pick(10)) {
      case 0: entry(a, a); break;  // loop
      case 1: entry(a, b); break;  // one direction only
      case 2:  // the same edge twice
        for (int twice = 0; twice < 2; ++twice) entry(a, b), entry(b, a);
        break;
      default:
        entry(a, b);
        entry(b, a);
    }
  }
  return Graph{lo, lo + n - 1, std::move(adj)};
}

// Every vertex of the same degree: ties on every score at the start.
Graph ring(int64_t n, int64_t step) {
  std::vector<std::vector<int64_t>> adj(static_cast<size_t>(n));
  for (int64_t v = 0; v < n; ++v) {
    adj[static_cast<size_t>(v)].push_back((v + step) % n);
    adj[static_cast<size_t>((v + step) % n)].push_back(v);
  }
  return Graph{0, n - 1, std::move(adj)};
}

}  // namespace

TEST(ColoringOrder, IncrementalEqualsRescoringEveryVertex) {
  std::vector<Graph> graphs{Graph{0, -1, {}}, Graph{4, 4, {{}}}, ring(12, 1), ring(12, 5), ring(9, 3)};
  std::mt19937_64 rng(20261218);
  for (int k = 0; k < 400; ++k) graphs.push_back(randomGraph(rng));
  for (size_t k = 0; k < graphs.size(); ++k) {
    const Graph& g = graphs[k];
    ASSERT_EQ(show(colorDsatur(g)), show(colorDynamicOrder(vertexSaturation, g))) << "graph " << k;
    ASSERT_EQ(show(colorDcolor(g)), show(colorDynamicOrder(vertexColorDegree, g))) << "graph " << k;
    ASSERT_EQ(show(colorLF(g)), show(plainInOrder(g, verticesByDegreeAsc(g)))) << "graph " << k;
  }
}

TEST(ColoringOrder, InOrderRecolouringAndUncolouredVertices) {
  const Graph path{0, 2, {{1}, {0, 2}, {1}}};
  const Graph loop{0, 1, {{0, 1}, {0}}};
  const std::vector<std::pair<const Graph*, std::vector<int64_t>>> cases{
      {&path, {1, 0, 1}}, {&path, {2, 2, 0}}, {&path, {}}, {&loop, {0, 0, 1, 0}}};
  for (const auto& [g, order] : cases)
    EXPECT_EQ(show(colorInOrder(*g, order)), show(plainInOrder(*g, order))) << show(order);
  EXPECT_THROW(colorInOrder(path, {3}), corvel::ProgrammingError);
}
