#include "Corvel/Mirdex/Graph.hpp"

#include <algorithm>
#include <set>
#include <tuple>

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

namespace {

// A colouring under construction, one slot per vertex: a step costs the vertex's degree, where a
// map copied at every step would cost the whole colouring.
class Painter {
 public:
  explicit Painter(const Graph& g) : g_(g), color_(g.lo <= g.hi ? static_cast<size_t>(g.hi - g.lo + 1) : 0, -1) {}

  bool colored(int64_t v) const { return color_[slot(v)] >= 0; }

  // The smallest colour no coloured neighbour has; v's own earlier colour counts when v lists itself.
  int64_t paint(int64_t v) {
    const auto& ns = neighbors(g_, v);
    taken_.assign(ns.size() + 1, 0);
    for (int64_t w : ns) {
      if (w < g_.lo || w > g_.hi) continue;  // never coloured
      int64_t c = color_[slot(w)];
      if (c >= 0 && static_cast<size_t>(c) < taken_.size()) taken_[static_cast<size_t>(c)] = 1;
    }
    int64_t c = 0;
    while (taken_[static_cast<size_t>(c)]) ++c;
    color_[slot(v)] = c;
    return c;
  }

  VertColorMap toMap() const {
    VertColorMap out;
    for (size_t i = 0; i < color_.size(); ++i)
      if (color_[i] >= 0) out.emplace_hint(out.end(), g_.lo + static_cast<int64_t>(i), color_[i]);
    return out;
  }

 private:
  size_t slot(int64_t v) const { return static_cast<size_t>(v - g_.lo); }

  const Graph& g_;
  std::vector<int64_t> color_;
  std::vector<char> taken_;
};

enum class DynamicScore { Saturation, ColorDegree };

// colorDynamicOrder for the two built-in scores, with every score kept up to date as vertices get
// coloured instead of recomputed for every vertex at every step. The heap orders by (score, degree,
// vertex), so the greatest entry is the vertex the full scan picks: the best score pair, the highest
// index among equals. Scores only grow, so an entry whose score is out of date is simply skipped.
VertColorMap colorDynamicIncremental(const Graph& g, DynamicScore kind) {
  if (g.lo > g.hi) return {};
  const size_t n = static_cast<size_t>(g.hi - g.lo + 1);
  // Who lists v, once per entry: colouring v raises the colour degree of each by one.
  std::vector<std::vector<int64_t>> listedBy(n);
  std::vector<int64_t> degree(n);
  for (size_t i = 0; i < n; ++i) {
    const int64_t v = g.lo + static_cast<int64_t>(i);
    const auto& ns = neighbors(g, v);
    degree[i] = static_cast<int64_t>(ns.size());
    for (int64_t w : ns) {
      if (w < g.lo || w > g.hi) continue;  // never coloured, so it never raises a score
      listedBy[static_cast<size_t>(w - g.lo)].push_back(v);
    }
  }
  std::vector<int64_t> score(n, 0);
  std::vector<std::vector<char>> seen(kind == DynamicScore::Saturation ? n : 0);  // colours among neighbours
  using Entry = std::tuple<int64_t, int64_t, int64_t>;                        // score, degree, vertex
  std::vector<Entry> heap;
  heap.reserve(n);
  for (size_t i = 0; i < n; ++i) heap.emplace_back(0, degree[i], g.lo + static_cast<int64_t>(i));
  std::make_heap(heap.begin(), heap.end());

  Painter painter(g);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end());
    const auto [s, d, v] = heap.back();
    heap.pop_back();
    const size_t vi = static_cast<size_t>(v - g.lo);
    if (painter.colored(v) || s != score[vi]) continue;
    const int64_t c = painter.paint(v);
    for (int64_t u : listedBy[vi]) {
      const size_t ui = static_cast<size_t>(u - g.lo);
      if (painter.colored(u)) continue;
      if (kind == DynamicScore::Saturation) {
        auto& mine = seen[ui];
        if (mine.size() <= static_cast<size_t>(c)) mine.resize(static_cast<size_t>(c) + 1, 0);
        if (mine[static_cast<size_t>(c)]) continue;
        mine[static_cast<size_t>(c)] = 1;
      }
      heap.emplace_back(++score[ui], degree[ui], u);
      std::push_heap(heap.begin(), heap.end());
    }
  }
  return painter.toMap();
}

}  // namespace

VertColorMap colorInOrder(const Graph& g, const std::vector<int64_t>& order) {
  Painter painter(g);
  for (auto it = order.rbegin(); it != order.rend(); ++it) painter.paint(*it);
  return painter.toMap();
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

VertColorMap colorDsatur(const Graph& g) { return colorDynamicIncremental(g, DynamicScore::Saturation); }
VertColorMap colorDcolor(const Graph& g) { return colorDynamicIncremental(g, DynamicScore::ColorDegree); }

ColorVertMap colorVertMap(const VertColorMap& colors) {
  ColorVertMap out;
  for (const auto& [v, c] : colors) out[c].push_back(v);
  return out;
}

}  // namespace corvel::mirdex
