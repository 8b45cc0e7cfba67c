/*
 * Checks graph colouring against literal results on a handful of small graphs. One test prints the
 * colour maps of three algorithms and recovers the order in which vertices were coloured; the
 * other covers the shape predicates, the scores behind that order and the degree sorts. Two
 * helpers build the graphs from adjacency or edge lists.
 */
#include <gtest/gtest.h>

#include "Corvel/Mirdex/Graph.hpp"

using namespace corvel::mirdex;
using corvel::show;

namespace {

// Bounds are inclusive, so an empty list gives an upper bound of lo - 1, the same form as Graph{0,
// -1, {}}.
Graph graph(int64_t lo, std::vector<std::vector<int64_t>> adj) {
  return Graph{lo, lo + static_cast<int64_t>(adj.size()) - 1, std::move(adj)};
}

Graph undirected(int64_t n, const std::vector<std::pair<int64_t, int64_t>>& edges) {
  std::vector<std::vector<int64_t>> adj(static_cast<size_t>(n));
  for (auto [a, b] : edges) {
    adj[static_cast<size_t>(a)].push_back(b);
    adj[static_cast<size_t>(b)].push_back(a);
  }
  return graph(0, adj);
}

// The order in which a colouring algorithm colours vertices, observed through a scoring wrapper.
std::vector<int64_t> dynamicOrder(const VertexScore& score, const Graph& g) {
  std::vector<int64_t> order;
  VertColorMap last;
  VertColorMap final = colorDynamicOrder(
      [&](const Graph& gr, const VertColorMap& m, int64_t v) {
        // A changed size means a vertex was coloured since the last scoring call; the key missing
        // from the older copy is that vertex.
        if (m.size() != last.size()) {
          for (const auto& [k, c] : m)
            if (!last.count(k)) order.push_back(k);
          last = m;
        }
        return score(gr, m, v);
      },
      g);
  // No scoring follows the last colouring, so its vertex shows up only in the returned map.
  for (const auto& [k, c] : final)
    if (!last.count(k)) order.push_back(k);
  return order;
}

}  // namespace

TEST(GraphTest, Colourings) {
  const Graph path = graph(0, {{1}, {0, 2}, {1}});
  // Every vertex has degree 3, so ties decide the start. Going from 5 down to 0 with the lowest
  // free colour gives 0, 1, 1, 0, 2, 3, the LF string below.
  const Graph cubic = undirected(6, {{0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {2, 3}, {2, 4}, {3, 5}, {4, 5}});
  const Graph isolated = graph(0, {{}, {}, {}});
  const Graph empty{0, -1, {}};
  struct Case {
    const char* what;
    const Graph& g;
    std::string lf, dsatur, dcolor, classes;
  } cases[] = {
      {"path", path, "fromList [(0,1),(1,0),(2,1)]", "fromList [(0,1),(1,0),(2,1)]", "fromList [(0,1),(1,0),(2,1)]",
       "fromList [(0,[1]),(1,[0,2])]"},
      {"3-regular", cubic, "fromList [(0,3),(1,2),(2,0),(3,1),(4,1),(5,0)]",
       "fromList [(0,0),(1,2),(2,2),(3,1),(4,1),(5,0)]", "fromList [(0,3),(1,2),(2,0),(3,1),(4,1),(5,0)]",
       "fromList [(0,[2,5]),(1,[3,4]),(2,[1]),(3,[0])]"},
      {"isolated", isolated, "fromList [(0,0),(1,0),(2,0)]", "fromList [(0,0),(1,0),(2,0)]",
       "fromList [(0,0),(1,0),(2,0)]", "fromList [(0,[0,1,2])]"},
      {"empty", empty, "fromList []", "fromList []", "fromList []", "fromList []"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(colorLF(c.g)), c.lf) << c.what;
    EXPECT_EQ(show(colorDsatur(c.g)), c.dsatur) << c.what;
    EXPECT_EQ(show(colorDcolor(c.g)), c.dcolor) << c.what;
    EXPECT_EQ(show(colorVertMap(colorLF(c.g))), c.classes) << c.what;
  }
  // The two scores part after 5, 4, 1, 3. Vertex 0 then sees colours 2 and 1, vertex 2 sees colour
  // 1 twice: saturation takes 0 first, while colour degree ties at two and the higher index, 2,
  // goes first.
  EXPECT_EQ(dynamicOrder(vertexSaturation, cubic), (std::vector<int64_t>{5, 4, 1, 3, 0, 2}));
  EXPECT_EQ(dynamicOrder(vertexColorDegree, cubic), (std::vector<int64_t>{5, 4, 1, 3, 2, 0}));
  EXPECT_EQ(dynamicOrder(vertexSaturation, path), (std::vector<int64_t>{1, 2, 0}));
  EXPECT_EQ(dynamicOrder(vertexColorDegree, isolated), (std::vector<int64_t>{2, 1, 0}));
  // The repeated vertex 1 keeps a single entry, and vertex 2, not in the order, stays uncoloured.
  EXPECT_EQ(show(colorInOrder(path, {1, 0, 1})), "fromList [(0,1),(1,0)]");
}

TEST(GraphTest, ShapesAndScores) {
  struct Case {
    const char* what;
    Graph g;
    bool undirected, loop;
  } cases[] = {
      {"one direction only", graph(0, {{1}, {}}), false, false},
      {"double edge one way", graph(0, {{1, 1}, {0}}), false, false},
      {"double edge both ways", graph(0, {{1, 1}, {0, 0}}), true, false},
      {"loop", graph(0, {{0}}), true, true},
      {"no vertices", Graph{3, 2, {}}, true, false},
      {"offset bounds", graph(5, {{6}, {5}}), true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isUndirected(c.g), c.undirected) << c.what;
    EXPECT_EQ(hasLoop(c.g), c.loop) << c.what;
    EXPECT_EQ(isColorable(c.g), c.undirected && !c.loop) << c.what;
  }
  EXPECT_EQ(show(colorLF(graph(0, {{1}, {}}))), "fromList [(0,0),(1,0)]");
  EXPECT_EQ(show(colorLF(graph(0, {{0}}))), "fromList [(0,0)]");
  // Here vertex 0 already has colour 0 and meets it through its own loop, so it moves to 1.
  EXPECT_EQ(show(colorNodeInMap(graph(0, {{0}}), 0, {{0, 0}})), "fromList [(0,1)]");

  Graph star = graph(0, {{1, 2, 3}, {0}, {0}, {0}});
  VertColorMap two{{1, 4}, {2, 4}};
  // Two of three neighbours are coloured, both with 4: one distinct colour, two coloured
  // neighbours, degree 3.
  EXPECT_EQ(vertexSaturation(star, two, 0).second, (std::pair<int64_t, int64_t>{1, 3}));
  EXPECT_EQ(vertexColorDegree(star, two, 0).second, (std::pair<int64_t, int64_t>{2, 3}));
  EXPECT_EQ(verticesByDegreeDesc(graph(0, {{1}, {0, 2}, {1}, {}})), (std::vector<int64_t>{1, 0, 2, 3}));
  // Equal degrees stay in ascending index order both ways, so this is not the reverse of the list
  // above.
  EXPECT_EQ(verticesByDegreeAsc(graph(0, {{1}, {0, 2}, {1}, {}})), (std::vector<int64_t>{3, 0, 2, 1}));
  EXPECT_THROW(neighbors(star, 4), corvel::ProgrammingError);
}
