// Colourings of node graphs: vertices joined by an edge get different colours, and each colour
// class is a set of nodes that can be handled together. The vertex orders and tie-breaks are
// fixed, so different callers and algorithms give the same colourings.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Types.hpp"

namespace corvel::mirdex {

using VertColorMap = std::map<int64_t, int64_t>;
using ColorVertMap = std::map<int64_t, std::vector<int64_t>>;
inline const VertColorMap emptyVertColorMap{};

// A vertex outside the graph's bounds is a caller error and throws ProgrammingError.
const std::vector<int64_t>& neighbors(const Graph& g, int64_t v);
std::vector<std::pair<int64_t, int64_t>> verticesDegree(const Graph& g);
std::vector<int64_t> verticesByDegreeDesc(const Graph& g);
std::vector<int64_t> verticesByDegreeAsc(const Graph& g);
bool hasLoop(const Graph& g);
bool isUndirected(const Graph& g);
bool isColorable(const Graph& g);

VertColorMap colorNodeInMap(const Graph& g, int64_t v, const VertColorMap& colors);
VertColorMap colorInOrder(const Graph& g, const std::vector<int64_t>& order);
VertColorMap colorLF(const Graph& g);

// A score operation: the vertex with its (primary, secondary) score against a colouring.
using VertexScore = std::function<std::pair<int64_t, std::pair<int64_t, int64_t>>(const Graph&, const VertColorMap&,
                                                                                   int64_t)>;
std::pair<int64_t, std::pair<int64_t, int64_t>> vertexSaturation(const Graph& g, const VertColorMap& colors, int64_t v);
std::pair<int64_t, std::pair<int64_t, int64_t>> vertexColorDegree(const Graph& g, const VertColorMap& colors,
                                                                  int64_t v);
VertColorMap colorDynamicOrder(const VertexScore& score, const Graph& g);
VertColorMap colorDsatur(const Graph& g);
VertColorMap colorDcolor(const Graph& g);
ColorVertMap colorVertMap(const VertColorMap& colors);

}  // namespace corvel::mirdex
