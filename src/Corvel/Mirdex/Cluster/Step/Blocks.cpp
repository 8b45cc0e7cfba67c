// The blocks of targets a step's floors are kept by: their counts and positions, the carrying of
// their floors, and the spans of their targets' values.
#include <cmath>
#include <cstring>

#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"

namespace corvel::mirdex::step {

namespace {

// Vectors of two and of four doubles (the latter only where the processor has lanes of four, see
// estimateWideLanes) and their masks.
typedef double Pair __attribute__((vector_size(16)));
typedef int64_t PairBits __attribute__((vector_size(16)));
typedef double Quad __attribute__((vector_size(32)));
typedef int64_t QuadBits __attribute__((vector_size(32)));

// carryScore on the blocks at[0..lanes of V) in place, each lane's operations its own (+inf, no
// candidate, carries as it is), and each lane's running minimum in `low` lowered to it.
template <class V, class B>
[[gnu::always_inline]] inline void carryLanes(double* at, double lift, double allowance, V& low) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double rel = 64.0 * std::numeric_limits<double>::epsilon();
  const V infs = V{} + inf, rels = V{} + rel, lifts = V{} + lift, allowances = V{} + allowance;
  const B magnitude = ~(B)(-V{});  // all but the sign bit
  V s;
  std::memcpy(&s, at, sizeof s);
  const V moved = (s + lifts) - (allowances + rels * (V)((B)s & magnitude));
  const B none = s == infs;
  const V c = (V)(((B)s & none) | ((B)moved & ~none));
  std::memcpy(at, &c, sizeof c);
  // std::min(low, c) is c < low ? c : low, lane by lane.
  low = c < low ? c : low;
}

// Blocks [0, 4 * (n / 4)) carried in place, block b into running minimum b % 4 of `lo`.
void carryQuadsNarrow(const CVScorer::Floor& carried, double* at, size_t n, std::array<double, 4>& lo) {
  Pair lo01 = {lo[0], lo[1]}, lo23 = {lo[2], lo[3]};
  // Read once: the blocks' stores might alias the floor, and each block would reread them.
  const double lift = carried.lift, allowance = carried.allowance;
  for (size_t b = 0; b + 4 <= n; b += 4) {
    carryLanes<Pair, PairBits>(at + b, lift, allowance, lo01);
    carryLanes<Pair, PairBits>(at + b + 2, lift, allowance, lo23);
  }
  lo = {lo01[0], lo01[1], lo23[0], lo23[1]};
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx"))) void carryQuadsWide(const CVScorer::Floor& carried, double* at, size_t n,
                                                   std::array<double, 4>& lo) {
  Quad low;
  std::memcpy(&low, lo.data(), sizeof low);
  const double lift = carried.lift, allowance = carried.allowance;  // as in carryQuadsNarrow
  for (size_t b = 0; b + 4 <= n; b += 4) carryLanes<Quad, QuadBits>(at + b, lift, allowance, low);
  std::memcpy(lo.data(), &low, sizeof low);
}
#endif

}  // namespace

double carryBlocks(const CVScorer::Floor& carried, BlockFloors& blocks) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Four running minima keep the chains short; the lowest of them is the lowest of all. They are
  // the lanes of vectors, whose every lane takes carryScore's operations in its order: the same
  // bits as one block at a time (and the lift and allowance stay in registers, which the blocks'
  // stores would otherwise make reread).
  std::array<double, 4> lo{inf, inf, inf, inf};
  const size_t n = blocks.size();
  double* at = blocks.data();
#if defined(__x86_64__) && defined(__GNUC__)
  if (estimateWideLanes())
    carryQuadsWide(carried, at, n, lo);
  else
#endif
    carryQuadsNarrow(carried, at, n, lo);
  for (size_t b = n / 4 * 4; b < n; ++b) lo[0] = std::min(lo[0], at[b] = CVScorer::carryScore(carried, at[b]));
  return std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
}

namespace {

// The carry of kind k's candidates: their state's where it is known and left a bound, else that
// of every candidate.
std::pair<double, double> kindTerms(const CVScorer::Floor& carried, const OwnKinds* own, size_t k) {
  if (own && own->stateOf[k] >= 0) {
    const std::pair<double, double>& t = own->terms[static_cast<size_t>(own->stateOf[k])];
    if (t.first != -std::numeric_limits<double>::infinity()) return t;
  }
  return {carried.lift, carried.allowance};
}

// Carries the floors per move kind as the blocks carry (`own`: as each kind's state carries).
void carryKindFloors(const CVScorer::Floor& carried, const OwnKinds* own, KindFloors& kinds) {
  for (size_t k = 0; k < moveKindCount; ++k) {
    const auto [lift, allowance] = kindTerms(carried, own, k);
    kinds[k] = CVScorer::carryScore(lift, allowance, kinds[k]);
  }
}

}  // namespace

double carryBlocksByKind(const CVScorer::Floor& carried, const OwnKinds* ownKinds, KindFloors& kinds,
                         BlockFloors& blocks) {
  if (!ownKinds) {
    const double lowest = carryBlocks(carried, blocks);
    carryKindFloors(carried, nullptr, kinds);
    return lowest;
  }
  const OwnKinds& own = *ownKinds;
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The kinds with candidates, joined where they carry alike.
  struct Group {
    double floor, lift, allowance;
  };
  std::array<Group, moveKindCount> groups;
  size_t count = 0;
  for (size_t k = 0; k < moveKindCount; ++k) {
    if (kinds[k] == inf) continue;
    const auto [lift, allowance] = kindTerms(carried, &own, k);
    size_t g = 0;
    while (g < count && !(groups[g].lift == lift && groups[g].allowance == allowance)) ++g;
    if (g == count)
      groups[count++] = {kinds[k], lift, allowance};
    else
      groups[g].floor = std::min(groups[g].floor, kinds[k]);
  }
  double lowest = inf;
  for (double& b : blocks) {
    const double all = CVScorer::carryScore(carried, b);
    double byKind = inf;
    for (size_t g = 0; g < count; ++g)
      byKind = std::min(byKind, CVScorer::carryScore(groups[g].lift, groups[g].allowance, std::max(b, groups[g].floor)));
    b = byKind == inf ? all : std::max(all, byKind);
    lowest = std::min(lowest, b);
  }
  carryKindFloors(carried, &own, kinds);
  return lowest;
}

size_t blockCount(size_t online, size_t instances) {
  // Every instance keeps a floor and a flag per block: past this many instances, 256 blocks would
  // take more memory than the cluster itself, and on such dense nodes the spans' floors pass over
  // most blocks whatever their size.
  constexpr size_t dense = 32768;
  return std::clamp<size_t>(online / 2, 16, instances > dense ? 128 : 256);
}

size_t blockOf(const std::vector<int64_t>& online, size_t blocks, int64_t t) {
  if (t < 0) return 0;
  const auto at = static_cast<size_t>(std::lower_bound(online.begin(), online.end(), t) - online.begin());
  return at * blocks / online.size();
}

TargetBlocks::TargetBlocks(const std::vector<int64_t>& online, size_t instances)
    : online_(online), count_(blockCount(online.size(), instances)) {
  // Block b holds the positions p with p * count / size == b.
  starts_.resize(count_ + 1);
  for (size_t b = 0; b <= count_; ++b) starts_[b] = (b * online.size() + count_ - 1) / count_;
  if (online.empty() || !denseIndices(online.front(), online.back(), online.size())) return;
  byIdx_.resize(static_cast<size_t>(online.back()) + 1);
  for (size_t i = 0; i < byIdx_.size(); ++i)
    byIdx_[i] = static_cast<uint16_t>(blockOf(online, count_, static_cast<int64_t>(i)));
}

void TargetBlocks::span(const Container<Node>& nodes, const std::vector<const Node*>* byIdx) {
  spanBlocks(nodes, byIdx);
  joinLevels();
}

void TargetBlocks::spanBlocks(const Container<Node>& nodes, const std::vector<const Node*>* byIdx) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  lo_.assign(count_, {});
  hi_.assign(count_, {});
  spanned_.assign(count_, 1);
  std::array<double, cvMetricCount> row;
  for (size_t b = 0; b < count_; ++b) {
    lo_[b].fill(inf);
    hi_[b].fill(-inf);
    for (size_t at = starts_[b]; at < starts_[b + 1]; ++at) {
      const int64_t idx = online_[at];
      const Node* n = byIdx && idx >= 0 && static_cast<size_t>(idx) < byIdx->size() ? (*byIdx)[static_cast<size_t>(idx)]
                                                                                     : nodes.lookup(idx);
      if (!n || !takerKeepsSums(*n) || !poolsAboveZero(*n)) {
        spanned_[b] = 0;
        break;
      }
      nodeMetricValues(*n, row);
      // A value that is no number has no place in a span (min and max would pass it over).
      if (!std::all_of(row.begin(), row.end(), [](double x) { return std::isfinite(x); })) {
        spanned_[b] = 0;
        break;
      }
      for (size_t m = 0; m < cvMetricCount; ++m) {
        lo_[b][m] = std::min(lo_[b][m], row[m]);
        hi_[b][m] = std::max(hi_[b][m], row[m]);
      }
    }
  }
}

// Each level joins the spans of spanFanout neighbours of the one below, up to one over all blocks;
// a block without spans leaves every level above it without.
void TargetBlocks::joinLevels() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  levels_.assign(1, SpanLevel{lo_, hi_, spanned_, {}});
  while (levels_.back().lo.size() > 1) {
    const SpanLevel& below = levels_.back();
    SpanLevel up;
    const size_t count = (below.lo.size() + spanFanout - 1) / spanFanout;
    up.lo.assign(count, {});
    up.hi.assign(count, {});
    up.spanned.assign(count, 1);
    for (size_t i = 0; i < count; ++i) {
      up.lo[i].fill(inf);
      up.hi[i].fill(-inf);
      for (size_t c = i * spanFanout; c < std::min(below.lo.size(), (i + 1) * spanFanout); ++c) {
        if (!below.spanned[c]) up.spanned[i] = 0;
        for (size_t m = 0; m < cvMetricCount; ++m) {
          up.lo[i][m] = std::min(up.lo[i][m], below.lo[c][m]);
          up.hi[i][m] = std::max(up.hi[i][m], below.hi[c][m]);
        }
      }
    }
    levels_.push_back(std::move(up));
  }
  for (SpanLevel& level : levels_) laneLevel(level);
}

void TargetBlocks::laneLevel(SpanLevel& level) {
  const size_t count = level.lo.size();
  level.lanes.assign((count + spanFanout - 1) / spanFanout, {});
  for (size_t c = 0; c < count; ++c) {
    CVScorer::SpanLanes& to = level.lanes[c / spanFanout];
    for (size_t m = 0; m < cvMetricCount; ++m) {
      to.lo[m][c % spanFanout] = level.lo[c][m];
      to.hi[m][c % spanFanout] = level.hi[c][m];
    }
  }
}

}  // namespace corvel::mirdex::step
