// The blocks of targets a step's floors are kept by: their counts and positions, the carrying of
// their floors, and the spans of their targets' values.
#include <cmath>
#include <cstring>

#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"
#include "Corvel/Utils/PerThread.hpp"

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

void carryKinds(const CVScorer::Floor& carried, KindFloors& kinds) { carryKindFloors(carried, nullptr, kinds); }

bool gatherCarry(const CVScorer::FloorHead& carried, GatheredCarry& g) {
  if (!std::isfinite(carried.lift) || !std::isfinite(carried.allowance)) return false;
  g.lift += carried.lift;
  g.allowance += carried.allowance;
  g.size += std::fabs(carried.lift) + carried.allowance;
  ++g.carries;
  return true;
}

// One carryScore takes s to at least s + lift - allowance - 66 eps (|s| + |lift| + allowance):
// its proportional allowance, 64 eps |s|, and its three roundings. Every value a run of carries
// passes through lies within |s| + size of 0, and the sums gathered round by at most eps size a
// carry: 150 eps a carry of (|s| + size) covers both with room to spare, and 16 eps the roundings
// of the bound itself. A value held from a later carry on (gatheredHeld) has the carries before
// it in `carries` too, which only lowers it.
double gatheredScore(const GatheredCarry& g, double held) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  if (held == std::numeric_limits<double>::infinity() || g.carries == 0) return held;
  const double slack = (150.0 * static_cast<double>(g.carries) + 16.0) * eps * (std::fabs(held) + g.size);
  return ((held + g.lift) - g.allowance) - slack;
}

// Held so that gatheredScore gives at most `floor` now, and 8 eps (|floor| + size) below what it
// would give from `floor` with no carry gathered yet: twice the roundings of taking the sums off,
// and more than the 150 eps a carry of that margin that the carries after it may take.
double gatheredHeld(const GatheredCarry& g, double floor) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  if (floor == std::numeric_limits<double>::infinity() || g.carries == 0) return floor;
  return ((floor - g.lift) + g.allowance) - 8.0 * eps * (std::fabs(floor) + g.size);
}

void applyGathered(GatheredCarry& g, BlockFloors& blocks) {
  if (g.carries == 0) return;
  for (double& b : blocks) b = gatheredScore(g, b);
  g = GatheredCarry::from(gatheredScore(g, g.lowest));
}

size_t blockCount(size_t online, size_t instances) {
  // Every instance keeps a floor and a flag per block: past this many instances, 256 blocks would
  // take more memory than the cluster itself, and on such dense nodes the spans' floors pass over
  // most blocks whatever their size.
  constexpr size_t dense = 32768;
  return std::clamp<size_t>(online / 2, 16, instances > dense ? 128 : 256);
}

namespace {

using OrderRow = std::array<double, cvMetricCount>;

// Per online node, its values of the spread metrics in standard deviations over the online nodes,
// times their weights in the score: the dimensions blocks are grouped by. The other metrics, and
// values that are no number, take 0.
std::vector<OrderRow> orderRows(const Container<Node>& nodes) {
  std::vector<OrderRow> rows;
  nodes.forEach([&](int64_t, const Node& n) {
    if (n.offline) return;
    rows.emplace_back();
    nodeMetricValues(n, rows.back());
  });
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const CVInfoEntry& e = detailedCVInfoExt[m];
    const bool spread = e.kind == StatisticKind::StdDev && e.online;
    double sum = 0.0, squares = 0.0, count = 0.0;
    for (const OrderRow& r : rows) {
      if (!std::isfinite(r[m])) continue;
      sum += r[m];
      squares += r[m] * r[m];
      ++count;
    }
    const double mean = count > 0.0 ? sum / count : 0.0;
    const double sd = count > 0.0 ? std::sqrt(std::max(0.0, squares / count - mean * mean)) : 0.0;
    for (OrderRow& r : rows) {
      const double z = spread && sd > 0.0 ? e.weight * (r[m] - mean) / sd : 0.0;
      r[m] = std::isfinite(z) ? z : 0.0;
    }
  }
  return rows;
}

// Orders items[lo, hi) so that runs of it hold nodes of like values: split at the median of the
// dimension of widest range, then each half alike (equal values by position).
void splitOrder(std::vector<uint32_t>& items, size_t lo, size_t hi, const std::vector<OrderRow>& rows) {
  while (hi - lo > 2) {
    size_t widest = 0;
    double range = 0.0;
    for (size_t m = 0; m < cvMetricCount; ++m) {
      double least = rows[items[lo]][m], most = least;
      for (size_t i = lo + 1; i < hi; ++i) {
        least = std::min(least, rows[items[i]][m]);
        most = std::max(most, rows[items[i]][m]);
      }
      if (most - least > range) {
        range = most - least;
        widest = m;
      }
    }
    if (!(range > 0.0)) return;
    const size_t mid = lo + (hi - lo) / 2;
    std::nth_element(items.begin() + static_cast<std::ptrdiff_t>(lo), items.begin() + static_cast<std::ptrdiff_t>(mid),
                     items.begin() + static_cast<std::ptrdiff_t>(hi), [&](uint32_t x, uint32_t y) {
                       const double a = rows[x][widest], b = rows[y][widest];
                       return a < b || (a == b && x < y);
                     });
    splitOrder(items, lo, mid, rows);
    lo = mid;
  }
}

}  // namespace

// By index, a block held nodes of unrelated values, and its floor, the lowest of its candidates',
// came near the best whenever one of them did; nodes of like values make like candidates.
std::vector<uint32_t> blockOrderOf(const Container<Node>& nodes) {
  const std::vector<OrderRow> rows = orderRows(nodes);
  std::vector<uint32_t> order(rows.size());
  for (size_t p = 0; p < order.size(); ++p) order[p] = static_cast<uint32_t>(p);
  splitOrder(order, 0, order.size(), rows);
  return order;
}

TargetBlocks::TargetBlocks(const std::vector<int64_t>& online, size_t instances, const std::vector<uint32_t>* order)
    : online_(online), count_(blockCount(online.size(), instances)) {
  // Block b holds the members at p with p * count / size == b.
  starts_.resize(count_ + 1);
  for (size_t b = 0; b <= count_; ++b) starts_[b] = (b * online.size() + count_ - 1) / count_;
  // The memo's floors are of its order's blocks: any other would leave them bounding other sets.
  if (order && order->size() != online.size()) throw ProgrammingError("TargetBlocks: the order holds other nodes");
  members_.resize(online.size());
  if (order) {
    members_ = *order;
  } else {
    for (size_t p = 0; p < members_.size(); ++p) members_[p] = static_cast<uint32_t>(p);
  }
  atPosition_.assign(online.size(), 0);
  for (size_t b = 0; b < count_; ++b) {
    const auto from = members_.begin() + static_cast<std::ptrdiff_t>(starts_[b]);
    const auto to = members_.begin() + static_cast<std::ptrdiff_t>(starts_[b + 1]);
    std::sort(from, to);
    for (auto m = from; m != to; ++m) atPosition_[*m] = static_cast<uint16_t>(b);
  }
  for (size_t p = 0; p < members_.size(); ++p) ordered_ = ordered_ || members_[p] != p;
  if (online.empty() || !denseIndices(online.front(), online.back(), online.size())) return;
  // ofSparse for every index, in one pass: an index takes the block of the first online node at or
  // above it (the online indices ascend), as its search would find it.
  byIdx_.resize(static_cast<size_t>(online.back()) + 1);
  size_t at = 0;
  for (size_t i = 0; i < byIdx_.size(); ++i) {
    while (online[at] < static_cast<int64_t>(i)) ++at;
    byIdx_[i] = atPosition_[at];
  }
}

// The failover counts with block 0; an index that is no online node's (which no candidate asks
// for) goes with the next online one's.
size_t TargetBlocks::ofSparse(int64_t t) const {
  if (t < 0 || online_.empty()) return 0;
  const auto at = static_cast<size_t>(std::lower_bound(online_.begin(), online_.end(), t) - online_.begin());
  return atPosition_[std::min(at, online_.size() - 1)];
}

BlockTargets TargetBlocks::select(const std::vector<size_t>& search, const std::vector<size_t>& changed,
                                  bool withFailover, const std::vector<uint8_t>* searchKinds,
                                  const std::vector<uint8_t>* changedKinds) const {
  thread_local BlockTargets::Marks& scratch = perThread<BlockTargets::Marks>();
  return BlockTargets{search, changed, starts_, withFailover, searchKinds, changedKinds, members(), &scratch};
}

void TargetBlocks::span(const Container<Node>& nodes, const std::vector<const Node*>* byIdx) {
  spanBlocks(nodes, byIdx);
  joinLevels();
}

void TargetBlocks::span(const Container<Node>& nodes, const std::vector<const Node*>* byIdx, KeptSpans& kept,
                        const std::vector<int64_t>* changed) {
  if (!changed || kept.lo.size() != count_ || kept.hi.size() != count_ || kept.spanned.size() != count_) {
    spanBlocks(nodes, byIdx);
  } else {
    lo_ = kept.lo;
    hi_ = kept.hi;
    spanned_ = kept.spanned;
    // An offline node lies in no block; the one `of` names for it is taken afresh all the same.
    thread_local std::vector<uint8_t>& again = perThread<std::vector<uint8_t>>();
    again.assign(count_, 0);
    for (int64_t c : *changed) again[of(c)] = 1;
    for (size_t b = 0; b < count_; ++b)
      if (again[b]) spanBlock(b, nodes, byIdx);
  }
  kept.lo = lo_;
  kept.hi = hi_;
  kept.spanned = spanned_;
  joinLevels();
}

void TargetBlocks::spanBlocks(const Container<Node>& nodes, const std::vector<const Node*>* byIdx) {
  lo_.assign(count_, {});
  hi_.assign(count_, {});
  spanned_.assign(count_, 1);
  for (size_t b = 0; b < count_; ++b) spanBlock(b, nodes, byIdx);
}

void TargetBlocks::spanBlock(size_t b, const Container<Node>& nodes, const std::vector<const Node*>* byIdx) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::array<double, cvMetricCount> row;
  lo_[b].fill(inf);
  hi_[b].fill(-inf);
  spanned_[b] = 1;
  for (size_t at = starts_[b]; at < starts_[b + 1]; ++at) {
    const int64_t idx = online_[members_[at]];
    const Node* n = byIdx && idx >= 0 && static_cast<size_t>(idx) < byIdx->size() ? (*byIdx)[static_cast<size_t>(idx)]
                                                                                   : nodes.lookup(idx);
    if (!n || !takerKeepsSums(*n) || !poolsAboveZero(*n)) {
      spanned_[b] = 0;
      return;
    }
    nodeMetricValues(*n, row);
    // A value that is no number has no place in a span (min and max would pass it over).
    if (!std::all_of(row.begin(), row.end(), [](double x) { return std::isfinite(x); })) {
      spanned_[b] = 0;
      return;
    }
    for (size_t m = 0; m < cvMetricCount; ++m) {
      lo_[b][m] = std::min(lo_[b][m], row[m]);
      hi_[b][m] = std::max(hi_[b][m], row[m]);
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
