// What the scorer's files share: the metric table as constants, the rounding bounds, the vector
// lanes, and the column folds the batch scorer calls.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Utils.hpp"

namespace corvel::mirdex::scorer {

using K = StatisticKind;
inline bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// Known at compile time here, so that the scorer's per-metric loops, unrolled, lose their tests.
inline constexpr std::array<CVInfoEntry, cvMetricCount> cvTable{{
    {0.5, "free_mem_cv", K::StdDev, true},
    {0.5, "free_disk_cv", K::StdDev, true},
    {1.0, "n1_cnt", K::Sum, true},
    {1.0, "reserved_mem_cv", K::StdDev, true},
    {4.0, "offline_all_cnt", K::Sum, false},
    {16.0, "offline_pri_cnt", K::Sum, false},
    {0.5, "vcpu_ratio_cv", K::StdDev, true},
    {1.0, "cpu_load_cv", K::StdDev, true},
    {1.0, "mem_load_cv", K::StdDev, true},
    {1.0, "disk_load_cv", K::StdDev, true},
    {1.0, "net_load_cv", K::StdDev, true},
    {2.0, "pri_tags_score", K::Sum, true},
    {0.5, "spindles_cv", K::StdDev, true},
    {0.5, "free_mem_cv_forth", K::StdDev, true},
    {0.5, "free_disk_cv_forth", K::StdDev, true},
    {0.5, "vcpu_ratio_cv_forth", K::StdDev, true},
    {0.5, "spindles_cv_forth", K::StdDev, true},
    {1.0, "location_score", K::Sum, true},
    {1.0, "location_exclusion_score", K::Map, true},
    {0.25, "reserved_mem_rtotal", K::Sum, true},
}};

inline constexpr double eps = std::numeric_limits<double>::epsilon();

// Bounds of how far a statistic computed in doubles over n values of magnitude at most mx lies
// from its real value: a sum, and a variance (the mean's error enters squared, so it is small).
inline double sumRounding(double n, double mx) { return n * n * eps * mx; }
inline double varRounding(double n, double mx) { return 32.0 * (n + 8.0) * eps * mx * mx; }

using MetricRow = std::array<double, cvMetricCount>;

// Two metrics, or two doubles, per vector operation.
using Lanes = double __attribute__((vector_size(16)));

inline Lanes loadLanes(const double* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

using BitLanes = uint64_t __attribute__((vector_size(16)));

inline BitLanes loadBits(const double* p) {
  BitLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define MIRDEX_WIDE_LANES 1

// Four doubles per vector operation, on processors with AVX alone: the callers ask
// estimateWideLanes() first.
typedef double Quad __attribute__((vector_size(32)));
typedef int64_t QuadBits __attribute__((vector_size(32)));

#define MIRDEX_WIDE [[gnu::always_inline]] inline __attribute__((target("avx")))

MIRDEX_WIDE Quad quadAt(const double* p) {
  Quad v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
MIRDEX_WIDE QuadBits quadBitsAt(const int64_t* p) {
  QuadBits v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
MIRDEX_WIDE void putQuad(double* p, Quad v) { std::memcpy(p, &v, sizeof v); }
MIRDEX_WIDE Quad quadOf(double x) { return Quad{x, x, x, x}; }
// a where the lane's mask is set, b where it is clear (see pick).
MIRDEX_WIDE Quad pickQuad(QuadBits mask, Quad a, Quad b) { return (Quad)(((QuadBits)a & mask) | ((QuadBits)b & ~mask)); }
MIRDEX_WIDE Quad magnitudeOf(Quad x) { return (Quad)((QuadBits)x & ~(QuadBits)quadOf(-0.0)); }
MIRDEX_WIDE Quad rootOf(Quad x) { return (Quad)_mm256_sqrt_pd((__m256d)x); }
#endif

// The most nodes one candidate changes.
inline constexpr size_t maxChanges = 4;

// Whether a node's per-key counts change from `had` to `now`: counts shared with the base node, or
// none before and after, are unchanged.
inline bool countsChange(const std::map<std::pair<std::string, std::string>, int64_t>* had,
                  const std::map<std::pair<std::string, std::string>, int64_t>* now) {
  return now != had && (!had->empty() || !now->empty());
}

// The scored form of plain changes, for the callers that hold whole nodes.
template <class F>
auto withScored(const CVScorer::Change* changes, size_t count, F&& f) {
  if (count > maxChanges) throw ProgrammingError("CVScorer: too many changed nodes");
  std::array<CVScorer::Scored, maxChanges> s;
  for (size_t i = 0; i < count; ++i) s[i] = CVScorer::scored(changes[i].idx, *changes[i].node);
  return f(s.data(), count);
}

// A column whose value at `pos` one candidate replaces by `y`; `id` is the candidate's.
struct Replaced {
  uint32_t pos;
  double y;
  uint32_t id;
};

// The stretches of one value at least minJump long of a whole column, in order: the folds of one
// column (a spread's sums and squares) find them once.
using Stretches = std::vector<std::pair<size_t, size_t>>;

using ColumnGrid = CVScorer::ColumnGrid;
// The bound 2^(53+g) of a grid's sums (see sumsOnGrid).
double gridLimit(int g);
// A column's grid, walked (`stretches`: its long stretches, counted value times length; none: value
// by value), under `version`.
ColumnGrid gridOf(const std::vector<double>& col, const Stretches* stretches, uint64_t version);
// The grid of a column after one value `was` became `now`, under the column's new version; none
// (not within) where it may no longer be exact or was not within before.
void gridReplaced(ColumnGrid& grid, double was, double now, uint64_t version);

// A statistic of an unchanged column, as exact() computes it.
double plainValue(const std::vector<double>& col, StatisticKind kind);
// For every replacement (ascending positions), the fold `a = a + x` from 0.0 over the column with
// that one value replaced, in out[i] for rs[i], one walk for them all (see foldReplaced).
void foldSums(const std::vector<double>& col, const std::vector<Replaced>& rs, double* out);
// The sums of foldReplacedLean, in out[i] for rs[i]. Running sums that meet stay met, so sums
// that differ at the end never met: a replacement whose change of its value (y - x) no other
// shares will almost surely end apart, and the shared walk would only carry it as a run of its
// own. Those take sumsEach; the rest the shared walk. Either gives every sum exactly.
// `changedAlike`: the caller knows every replacement changes its value by the same double;
// `oneChange`: every one replaces the same double by the same double. True when every sum is the
// same double. `version`: the column's, as sumsOnGrid takes it, with the scorer's `grid` of it.
bool sumsReplaced(const std::vector<double>& col, const std::vector<Replaced>& rs, double* out,
                  const Stretches* known = nullptr, bool changedAlike = false, uint64_t version = 0,
                  bool oneChange = false, const ColumnGrid* grid = nullptr);
// The standard deviations of the column with each replacement, in out[r.id], as exact() computes
// them: the sums share one walk, and the squared deviations one walk per distinct mean (Lean: walked
// by foldReplacedLean; Lean: a mean few replacements share, and sums few share, by lanes of
// their own). Replacements whose sums all agree (the usual case) share one mean without sorting them.
template <bool Lean>
void stdDevReplaced(const std::vector<double>& col, const std::vector<Replaced>& rs, double* out,
                    bool changedAlike = false, uint64_t version = 0, bool oneChange = false,
                    const ColumnGrid* grid = nullptr);

// A spread's fold of squared deviations from the one mean that all of a batch's replacements of
// its column share, put off so that the folds of several columns walk side by side.
struct SquaresJob {
  const std::vector<double>* col = nullptr;
  std::vector<Replaced> rs;  // its own copy: the batch lists every metric's into one buffer
  double mean = 0.0;
  double* out = nullptr;  // the standard deviations, in out[r.id]
};
// stdDevReplaced<true>, except that where it would fold the squares of one mean over a column
// without long stretches, it fills `later` and returns true instead, leaving those out[r.id] to
// squaresTogether.
bool stdDevReplacedLater(const std::vector<double>& col, const std::vector<Replaced>& rs, double* out,
                         bool changedAlike, uint64_t version, bool oneChange, const ColumnGrid* grid,
                         SquaresJob& later);
// The standard deviations of every job, as stdDevReplaced<true> gives them.
void squaresTogether(SquaresJob* jobs, size_t count);

}  // namespace corvel::mirdex::scorer

namespace corvel::mirdex {

// The base's statistic of metric m as exact() takes it for a column left as it is: the very sum
// and quotient the base's folds gave, exact to the bit, so an estimate that takes it adds no error.
inline double CVScorer::keptValue(size_t m) const {
  return scorer::cvTable[m].kind == StatisticKind::StdDev ? std::sqrt(var_[m]) : sum_[m];
}

// In line where the estimates call them, once or twice per candidate: as calls they cost more
// than their work.

// countsChange's test against the slot's node's counts.
inline bool CVScorer::slotCountsChange(const Slot& sl,
                                       const std::map<std::pair<std::string, std::string>, int64_t>* now) {
  return now != sl.map && (!sl.mapEmpty || !now->empty());
}

inline const CVScorer::Slot* CVScorer::slotOf(int64_t idx) const {
  if (!dense_.empty()) {
    if (idx < keys_.front() || idx > keys_.back()) return nullptr;
    const int32_t at = dense_[static_cast<size_t>(idx - keys_.front())];
    return at < 0 ? nullptr : &slots_[static_cast<size_t>(at)];
  }
  auto it = std::lower_bound(keys_.begin(), keys_.end(), idx);
  if (it == keys_.end() || *it != idx) return nullptr;
  return &slots_[static_cast<size_t>(it - keys_.begin())];
}

}  // namespace corvel::mirdex
