// The walks over the base's rows and columns that fold several metrics at once, bit for bit as
// the statistic builders fold each.
#pragma once

#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"

namespace corvel::mirdex::scorer {

// Calls f(row) for the rows of the nodes with the given offline flag in key order, the replaced
// ones (`subs`: ascending key positions, with their new values) by their new values.
template <class Off, class F>
void patchedRows(const std::vector<MetricRow>& rows, const Off& offline, bool which,
                 const std::pair<size_t, const double*>* subs, size_t nsubs, F&& f) {
  size_t from = 0;
  for (size_t j = 0; j <= nsubs; ++j) {
    const size_t to = j < nsubs ? subs[j].first : rows.size();
    for (size_t i = from; i < to; ++i)
      if (offline(i) == which) f(rows[i].data());
    if (j < nsubs) {
      f(subs[j].second);
      from = to + 1;
    }
  }
}

// Per metric of [from, from + W), the sum (and with WithMax the largest magnitude, into mx) and the
// sum of squared deviations from the mean over the walked rows, added in row order as the
// statistic builders add them. Two metrics per vector operation: each lane is its metric's own
// chain of the same additions, so the results are the scalar ones bit for bit.

template <size_t W, bool WithMax = false, class Walk>
void patchedSums(const Walk& walk, size_t from, MetricRow& s, MetricRow* mx = nullptr) {
  static_assert(W % 2 == 0);
  std::array<Lanes, W / 2> a{};
  std::array<double, W> b{};
  walk([&](const double* row) {
    const double* r = row + from;
#pragma GCC unroll 4
    for (size_t k = 0; k < W / 2; ++k) a[k] = a[k] + loadLanes(r + 2 * k);
    if constexpr (WithMax)
      for (size_t k = 0; k < W; ++k) b[k] = std::max(b[k], std::fabs(r[k]));
  });
  for (size_t k = 0; k < W / 2; ++k) std::memcpy(&s[from + 2 * k], &a[k], sizeof a[k]);
  if constexpr (WithMax)
    for (size_t k = 0; k < W; ++k) (*mx)[from + k] = b[k];
}

template <size_t W, class Walk>
void patchedSquares(const Walk& walk, size_t from, const MetricRow& mean, MetricRow& out) {
  static_assert(W % 2 == 0);
  std::array<Lanes, W / 2> a{}, c;
  for (size_t k = 0; k < W / 2; ++k) c[k] = loadLanes(&mean[from + 2 * k]);
  walk([&](const double* row) {
    const double* r = row + from;
#pragma GCC unroll 4
    for (size_t k = 0; k < W / 2; ++k) {
      const Lanes d = loadLanes(r + 2 * k) - c[k];
      a[k] = a[k] + d * d;
    }
  });
  for (size_t k = 0; k < W / 2; ++k) std::memcpy(&out[from + 2 * k], &a[k], sizeof a[k]);
}

// patchedSums and patchedSquares over the metric pairs starting at At's entries, in one walk: the
// same chains of additions lane by lane, for the metrics a caller needs.
template <const auto& At, class Walk>
void pairSums(const Walk& walk, MetricRow& s) {
  std::array<Lanes, At.size()> a{};
  walk([&](const double* row) {
#pragma GCC unroll 8
    for (size_t k = 0; k < At.size(); ++k) a[k] = a[k] + loadLanes(row + At[k]);
  });
  for (size_t k = 0; k < At.size(); ++k) std::memcpy(&s[At[k]], &a[k], sizeof a[k]);
}

template <const auto& At, class Walk>
void pairSquares(const Walk& walk, const MetricRow& mean, MetricRow& out) {
  std::array<Lanes, At.size()> a{}, c;
  for (size_t k = 0; k < At.size(); ++k) c[k] = loadLanes(&mean[At[k]]);
  walk([&](const double* row) {
#pragma GCC unroll 8
    for (size_t k = 0; k < At.size(); ++k) {
      const Lanes d = loadLanes(row + At[k]) - c[k];
      a[k] = a[k] + d * d;
    }
  });
  for (size_t k = 0; k < At.size(); ++k) std::memcpy(&out[At[k]], &a[k], sizeof a[k]);
}

// The pairs exact() walks the online nodes' rows in, a few per walk so that the sums stay in
// registers: every online sum and spread lies in one of them (checked against the table once;
// otherwise all twenty metrics are walked).
inline constexpr std::array<size_t, 5> sumPairsLow{0, 2, 6, 8, 10};
inline constexpr std::array<size_t, 4> sumPairsHigh{12, 14, 16, 18};
inline constexpr std::array<size_t, 4> spreadPairsLow{0, 2, 6, 8};
inline constexpr std::array<size_t, 4> spreadPairsHigh{10, 12, 14, 16};
// The pairs that hold the columns a move between two nodes changes where their disks are not
// local (memory, processors, loads): one walk for their sums and one for their squares, when the
// other columns are left as they are.
inline constexpr std::array<size_t, 6> movedPairs{0, 6, 8, 10, 12, 14};

inline bool pairsCoverOnline() {
  const auto in = [](size_t m, const auto& a, const auto& b) {
    const size_t p = m & ~size_t{1};
    return std::find(a.begin(), a.end(), p) != a.end() || std::find(b.begin(), b.end(), p) != b.end();
  };
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    if (!e.online || e.kind == K::Map) continue;
    if (!in(m, sumPairsLow, sumPairsHigh)) return false;
    if (e.kind == K::StdDev && !in(m, spreadPairsLow, spreadPairsHigh)) return false;
  }
  return true;
}

// The sums (with WithMax also the largest magnitudes) and the sums of squared deviations from
// `mean` of the columns cols[ms[0, w)], w <= W, each folded in its column's order from 0.0, two
// columns per vector operation: each lane is its own column's chain of the same additions, so the
// results are the scalar folds bit for bit. Lanes past w repeat the last column and are dropped.
using Columns = std::array<std::vector<double>, cvMetricCount>;

template <size_t W, bool WithMax = false>
void columnSums(const Columns& cols, const size_t* ms, size_t w, MetricRow& s, MetricRow* mx = nullptr) {
  static_assert(W % 2 == 0);
  std::array<const double*, W> c;
  for (size_t k = 0; k < W; ++k) c[k] = cols[ms[std::min(k, w - 1)]].data();
  const size_t n = cols[ms[0]].size();
  // The magnitudes' maxima in lanes as well: clearing the sign bit is fabs, and `b < v ? v : b`
  // is std::max(b, v), a NaN leaving b as it is.
  using Signs = int64_t __attribute__((vector_size(16)));
  constexpr Signs magnitude = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()};
  std::array<Lanes, W / 2> a{}, b{};
  for (size_t i = 0; i < n; ++i) {
#pragma GCC unroll 4
    for (size_t k = 0; k < W / 2; ++k) {
      const Lanes v = Lanes{c[2 * k][i], c[2 * k + 1][i]};
      a[k] = a[k] + v;
      if constexpr (WithMax) {
        const Lanes m = std::bit_cast<Lanes>(std::bit_cast<Signs>(v) & magnitude);
        b[k] = b[k] < m ? m : b[k];
      }
    }
  }
  for (size_t k = 0; k < w; ++k) {
    s[ms[k]] = a[k / 2][k % 2];
    if constexpr (WithMax) (*mx)[ms[k]] = b[k / 2][k % 2];
  }
}

template <size_t W>
void columnSquares(const Columns& cols, const size_t* ms, size_t w, const MetricRow& mean, MetricRow& out) {
  static_assert(W % 2 == 0);
  std::array<const double*, W> c;
  std::array<double, W> mu;
  for (size_t k = 0; k < W; ++k) {
    c[k] = cols[ms[std::min(k, w - 1)]].data();
    mu[k] = mean[ms[std::min(k, w - 1)]];
  }
  const size_t n = cols[ms[0]].size();
  std::array<Lanes, W / 2> a{}, m;
  for (size_t k = 0; k < W / 2; ++k) m[k] = Lanes{mu[2 * k], mu[2 * k + 1]};
  for (size_t i = 0; i < n; ++i) {
#pragma GCC unroll 4
    for (size_t k = 0; k < W / 2; ++k) {
      const Lanes d = Lanes{c[2 * k][i], c[2 * k + 1][i]} - m[k];
      a[k] = a[k] + d * d;
    }
  }
  for (size_t k = 0; k < w; ++k) out[ms[k]] = a[k / 2][k % 2];
}

}  // namespace corvel::mirdex::scorer
