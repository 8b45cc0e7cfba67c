#include "Corvel/Mirdex/Graph.hpp"

#include <algorithm>
#include <set>

namespace corvel::mirdex {

const std::vector<int64_t>& neighbors(const Graph& g, int64_t v) {
  if (v < g.lo || v > g.hi || static_cast<size_t>(v - g.lo) >= g.adj.size())
    throw ProgrammingError("Graph: vertex " + show(v) + " out of range");
  return g.adj[static_cast<size_t>(v - g.lo)];
}

std::vector<std::pair<int64_t, int64_t>> verticesDegree(const Graph& g) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (int64_t v = g.lo; v <= g.hi; ++v) out.emplace_back(v, static_cast<int64_t>(neighbors(g, v).size()));
  return out;
}

namespace {
std::vector<int64_t> byDegree(const Graph& g, bool desc) {
  auto d = verticesDegree(g);
  std::stable_sort(d.begin(), d.end(),
                   [desc](const auto& a, const auto& b) { return desc ? a.second > b.second : a.second < b.second; });
  std::vector<int64_t> out;
  for (const auto& p : d) out.push_back(p.first);
  return out;
}
}  // namespace

std::vector<int64_t> verticesByDegreeDesc(const Graph& g) { return byDegree(g, true); }
std::vector<int64_t> verticesByDegreeAsc(const Graph& g) { return byDegree(g, false); }

bool hasLoop(const Graph& g) {
  for (int64_t v = g.lo; v <= g.hi; ++v) {
    const auto& ns = neighbors(g, v);
    if (std::find(ns.begin(), ns.end(), v) != ns.end()) return true;
  }
  return false;
}

bool isUndirected(const Graph& g) {
  std::vector<std::pair<int64_t, int64_t>> edges, reversed;
  for (int64_t v = g.lo; v <= g.hi; ++v)
    for (int64_t w : neighbors(g, v)) {
      if (w < g.lo || w > g.hi) throw ProgrammingError("Graph: neighbour " + show(w) + " out of range");
      edges.emplace_back(v, w);
      reversed.emplace_back(w, v);
    }
  std::sort(edges.begin(), edges.end());
  std::sort(reversed.begin(), reversed.end());
  return edges == reversed;
}

bool isColorable(const Graph& g) { return isUndirected(g) && !hasLoop(g); }

VertColorMap colorNodeInMap(const Graph& g, int64_t v, const VertColorMap& colors) {
  std::set<int64_t> taken;
  for (int64_t w : neighbors(g, v)) {
    auto it = colors.find(w);
    if (it != colors.end()) taken.insert(it->second);
  }
  int64_t c = 0;
  while (taken.count(c)) ++c;
  VertColorMap out = colors;
  out[v] = c;
  return out;
}

VertColorMap colorInOrder(const Graph& g, const std::vector<int64_t>& order) {
  VertColorMap m;
  for (auto it = order.rbegin(); it != order.rend(); ++it) m = colorNodeInMap(g, *it, m);
  return m;
}

VertColorMap colorLF(const Graph& g) { return colorInOrder(g, verticesByDegreeAsc(g)); }

std::pair<int64_t, std::pair<int64_t, int64_t>> vertexSaturation(const Graph& g, const VertColorMap& colors,
                                                                 int64_t v) {
  const auto& ns = neighbors(g, v);
  std::set<int64_t> seen;
  for (int64_t w : ns) {
    auto it = colors.find(w);
    if (it != colors.end()) seen.insert(it->second);
  }
  return {v, {static_cast<int64_t>(seen.size()), static_cast<int64_t>(ns.size())}};
}

std::pair<int64_t, std::pair<int64_t, int64_t>> vertexColorDegree(const Graph& g, const VertColorMap& colors,
                                                                  int64_t v) {
  const auto& ns = neighbors(g, v);
  int64_t coloured = 0;
  for (int64_t w : ns) coloured += colors.count(w) ? 1 : 0;
  return {v, {coloured, static_cast<int64_t>(ns.size())}};
}

VertColorMap colorDynamicOrder(const VertexScore& score, const Graph& g) {
  std::vector<int64_t> left;
  for (int64_t v = g.lo; v <= g.hi; ++v) left.push_back(v);
  VertColorMap colors;
  while (!left.empty()) {
    size_t pick = 0;
    std::pair<int64_t, int64_t> best{};
    for (size_t i = 0; i < left.size(); ++i) {
      auto s = score(g, colors, left[i]).second;
      // Later vertices win ties.
      if (i == 0 || s >= best) {
        best = s;
        pick = i;
      }
    }
    int64_t v = left[pick];
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
    colors = colorNodeInMap(g, v, colors);
  }
  return colors;
}

VertColorMap colorDsatur(const Graph& g) { return colorDynamicOrder(vertexSaturation, g); }
VertColorMap colorDcolor(const Graph& g) { return colorDynamicOrder(vertexColorDegree, g); }

ColorVertMap colorVertMap(const VertColorMap& colors) {
  ColorVertMap out;
  for (const auto& [v, c] : colors) out[c].push_back(v);
  return out;
}

}  // namespace corvel::mirdex
