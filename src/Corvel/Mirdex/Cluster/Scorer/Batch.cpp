// Exact scores of batches of candidates that each replace one node: every metric valued over all
// of them in a few walks of its column, shared among threads for large batches.
#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"

#include <atomic>
#include <cassert>
#include <functional>
#include <type_traits>

#include "Corvel/Utils/WorkerPool.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

using namespace scorer;

namespace {

std::vector<const CVScorer::Scored*> pointersTo(const CVScorer::Scored* cands, size_t count) {
  std::vector<const CVScorer::Scored*> ps(count);
  for (size_t i = 0; i < count; ++i) ps[i] = &cands[i];
  return ps;
}

}  // namespace

void CVScorer::exactMany(const Change* cands, size_t count, double* out) const {
  std::vector<Scored> s;
  s.reserve(count);
  for (size_t i = 0; i < count; ++i) s.push_back(scored(cands[i].idx, *cands[i].node));
  exactMany(s.data(), count, out);
}

void CVScorer::exactMany(const Scored* cands, size_t count, double* out) const {
  exactManyT<false>(pointersTo(cands, count).data(), count, out);
}

namespace {

// The threads, the caller's included, that share the metrics of large batches: a capacity run
// scores tens of thousands of batches of a few hundred microseconds each, which gain little
// beyond this many. 0: up to that many, one per usable core.
std::atomic<unsigned> batchThreadsWanted{0};
constexpr unsigned maxBatchThreads = 8;

unsigned batchThreads() {
  const unsigned w = batchThreadsWanted.load(std::memory_order_relaxed);
  return w != 0 ? w : std::min(maxBatchThreads, usableCores());
}

// Batches smaller than this (candidates times online nodes) are scored on the calling thread alone.
// Each part walks the columns from its first candidate on and wakes a worker, so a batch of a
// 1,000-node cluster (well under a millisecond) runs slower and costs far more CPU when shared;
// so do those of a 4,000-node capacity run (up to a few thousand candidates), which shared on four
// cores made the run slower than on one, at half as much CPU again.
// A thread count set by hand shares every batch that has parts of a few dozen candidates.
constexpr size_t minSharedBatch = size_t{1} << 24;
constexpr size_t minSharedBatchSet = 16384;
constexpr size_t minPart = 96;

// Shapes of candidates a batch tells apart before it gathers their values one by one instead.
constexpr size_t maxShapes = 8;

// Bit for bit, as memcmp, in a few vector operations instead of a call per candidate.
static_assert(cvMetricCount % 2 == 0, "rows are compared two metrics at a time");
bool sameRow(const double* a, const double* b) {
  // Laid out straight: every candidate of a batch is compared twice, and the loop's own steps
  // cost as much as its comparisons.
  BitLanes d{};
#pragma GCC unroll 10
  for (size_t m = 0; m < cvMetricCount; m += 2) d |= loadBits(a + m) ^ loadBits(b + m);
  return (d[0] | d[1]) == 0;
}

// Whether v[1, k) all equal v[0] bit for bit.
bool allAsFirst(const double* v, size_t k) {
  const uint64_t first = std::bit_cast<uint64_t>(v[0]);
  const BitLanes f{first, first};
  BitLanes d{};
  size_t b = 1;
  for (; b + 2 <= k; b += 2) d |= loadBits(v + b) ^ f;
  uint64_t rest = d[0] | d[1];
  for (; b < k; ++b) rest |= std::bit_cast<uint64_t>(v[b]) ^ first;
  return rest == 0;
}

bool sameColumn(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

void CVScorer::setBatchThreads(unsigned threads) { batchThreadsWanted.store(threads, std::memory_order_relaxed); }

namespace {

// pointersTo in the thread's own buffer, for the batch calls that come often: read only while
// the call that filled it runs, and no batch starts on a thread inside another.
const CVScorer::Scored* const* pointersInto(const CVScorer::Scored* cands, size_t count) {
  thread_local std::vector<const CVScorer::Scored*>& ps = perThread<std::vector<const CVScorer::Scored*>>();
  ps.resize(count);
  for (size_t i = 0; i < count; ++i) ps[i] = &cands[i];
  return ps.data();
}

}  // namespace

void CVScorer::exactBatch(const Scored* cands, size_t count, double* out) const {
  exactManyT<true>(pointersInto(cands, count), count, out);
}

void CVScorer::exactBatch(const Scored* const* cands, size_t count, double* out) const {
  exactManyT<true>(cands, count, out);
}

void CVScorer::exactBatch(const Scored* const* cands, const uint32_t* alike, size_t count, double* out) const {
  exactManyT<true>(cands, count, out, false, alike);
}

void CVScorer::exactBatchAlone(const Scored* cands, size_t count, double* out) const {
  exactManyT<true>(pointersInto(cands, count), count, out, true);
}

// Named outside an unnamed namespace: the batch's lambdas, of a member function, hold them.
namespace scorer {

using Values = std::array<std::vector<double>, cvMetricCount>;

// A batch's online candidates in the columns' order: (position in the online columns, candidate).
using BatchOrder = std::vector<std::pair<uint32_t, uint32_t>>;

// The rows before and after of the distinct shapes a batch's candidates take (see findShapes).
struct Shapes {
  std::array<const double*, maxShapes> row, vals;
  size_t count = 0;
};

// Names a batch and its shapes for the replacement lists that its metrics share; one counter for
// every batch, so that no two batches share a name.
std::atomic<uint64_t> batchCalls(0);

// What a thread's replacement list was built for, when from shapes: the batch, its part, and which
// shapes it leaves out.
struct Listed {
  uint64_t call = 0;
  size_t lo = 0, hi = 0;
  std::array<bool, maxShapes> same{};
};
thread_local Listed listed;

// Candidates that replace the same values by the same values, bit for bit (a search's kind:
// alike nodes taking alike placements), read the same doubles metric by metric; every test
// below that reads only those is made once per such shape. Many shapes gain nothing from it:
// `shapeOf` (per candidate in batch order) is left empty then.
void findShapes(const CVScorer::Scored* const* cands, size_t count, const BatchOrder& batch, const uint32_t* keyAt,
                const std::vector<MetricRow>& rows, const uint32_t* alike, std::vector<uint32_t>& shapeOf, Shapes& sh) {
  const size_t k = batch.size();
  auto& shapeRow = sh.row;
  auto& shapeVals = sh.vals;
  size_t& shapes = sh.count;
  shapeOf.resize(k);
  // Per alike number, the shape of the first candidate given it. Shapes are told apart, so a
  // candidate matches one at most: one whose rows equal another's bit for bit finds its shape.
  thread_local std::vector<int32_t>& alikeShapeBuffer = perThread<std::vector<int32_t>>();
  auto& alikeShape = alikeShapeBuffer;
  if (alike) alikeShape.assign(count, -1);
  for (size_t i = 0; i < k && shapes <= maxShapes; ++i) {
    const double* vals = cands[batch[i].second]->vals.data();
    const double* had = rows[keyAt[batch[i].second]].data();
    int32_t* known = alike ? &alikeShape[alike[batch[i].second]] : nullptr;
    if (known && *known >= 0) {
      assert(sameRow(shapeVals[static_cast<size_t>(*known)], vals) && sameRow(shapeRow[static_cast<size_t>(*known)], had));
      shapeOf[i] = static_cast<uint32_t>(*known);
      continue;
    }
    size_t s = shapes;
    // The last shape first: a kind's candidates mostly follow each other.
    if (shapes > 0 && sameRow(shapeVals[shapes - 1], vals) && sameRow(shapeRow[shapes - 1], had)) {
      s = shapes - 1;
    } else {
      for (size_t t = 0; t + 1 < shapes && s == shapes; ++t)
        if (sameRow(shapeVals[t], vals) && sameRow(shapeRow[t], had)) s = t;
    }
    if (s == shapes) {
      if (shapes == maxShapes) {
        shapes = maxShapes + 1;
        break;
      }
      shapeRow[shapes] = had;
      shapeVals[shapes++] = vals;
    }
    shapeOf[i] = static_cast<uint32_t>(s);
    if (known) *known = static_cast<int32_t>(s);
  }
  if (shapes > maxShapes) shapeOf.clear();
}

// The metrics a batch values, and where each takes its values from.
struct MetricPlan {
  // Per metric, the earlier metric whose values it takes (-1: its own).
  std::array<int, cvMetricCount> source;
  // The metrics to value, the costly ones first; on the stack, as a batch is often small.
  std::array<size_t, cvMetricCount> work;
  size_t nWork = 0;
};

// Lean: metrics whose columns and candidate values are the same doubles as an earlier metric's of
// the same kind (free memory with and without forthcoming instances, when there are none) get
// that metric's values. `candVals`: the candidates' values by metric, read when there are no shapes.
// `equal`: columns the scorer knows equal under their versions.
template <bool Lean>
MetricPlan planMetrics(const std::vector<uint32_t>& shapeOf, const Shapes& sh, const Values& candVals,
                       const Values& on, const std::array<uint64_t, cvMetricCount>& versions,
                       const std::vector<CVScorer::EqualColumns>& equal) {
  const auto& shapeVals = sh.vals;
  const size_t shapes = sh.count;
  MetricPlan p;
  auto& source = p.source;
  auto& work = p.work;
  size_t& nWork = p.nWork;
  source.fill(-1);
  // Per thread, the last answer per pair of columns with both versions: a version names one
  // column's bits (versions are never reused), so equal versions give the comparison's answer
  // again without reading n doubles twice. Batches of one base mostly ask the same pairs.
  struct ColumnsMet {
    uint64_t p = 0, m = 0;
    bool same = false;
  };
  thread_local std::array<std::array<ColumnsMet, cvMetricCount>, cvMetricCount> columnsMet{};
  const auto sameColumns = [&](size_t p, size_t m) {
    for (const CVScorer::EqualColumns& e : equal)
      if (e.p == p && e.m == m && e.vp == versions[p] && e.vm == versions[m]) return true;
    ColumnsMet& c = columnsMet[p][m];
    const uint64_t vp = versions[p], vm = versions[m];
    if (vp == 0 || vm == 0 || c.p != vp || c.m != vm) c = {vp, vm, sameColumn(on[p], on[m])};
    return c.same;
  };
  std::array<bool, cvMetricCount> folded{};  // valued by a walk over its column
  size_t nSpreads = 0;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    folded[m] = e.online && e.kind != K::Map;
    if (Lean && folded[m]) {
      for (size_t p = 0; p < m && source[m] < 0; ++p) {
        const auto& f = cvTable[p];
        if (f.kind != e.kind || !folded[p] || source[p] >= 0) continue;
        // Every candidate holds its shape's values, so the shapes compare as the gathered values would.
        bool sameVals = true;
        if (shapeOf.empty())
          sameVals = sameColumn(candVals[p], candVals[m]);
        else
          for (size_t t = 0; t < shapes && sameVals; ++t) sameVals = sameBits(shapeVals[t][p], shapeVals[t][m]);
        if (sameVals && sameColumns(p, m)) source[m] = static_cast<int>(p);
      }
    }
    if (source[m] < 0) work[nWork++] = m;
    nSpreads += source[m] < 0 && e.kind == K::StdDev && e.online ? 1 : 0;
  }
  // The online spreads first, each part in metric order (a stable partition without its buffer).
  const std::array<size_t, cvMetricCount> listed = work;
  size_t spread = 0, other = nSpreads;
  for (size_t w = 0; w < nWork; ++w) {
    const auto& e = cvTable[listed[w]];
    work[e.kind == K::StdDev && e.online ? spread++ : other++] = listed[w];
  }
  return p;
}

// How the candidates of a part change a metric's column.
struct Listing {
  bool unchanged = false;  // some candidate leaves its value as it is
  // Whether every replacement changes its value by the same double: a shape's candidates change
  // theirs by its own (its row's value is its node's in the column), so when the changed shapes
  // agree, the per-candidate check of the sums finds them alike.
  bool changedAlike = false;
  // And whether every changed shape replaces one value by one value.
  bool oneChange = false;
};

// The replacements of metric m by the candidates [lo, hi) of batch `call`, told apart by shapes,
// into the thread's `rs`, with how they change the column. False when no shape changes it: every
// candidate then holds the base's value, and `rs` is left as it is.
bool listByShapes(size_t m, size_t lo, size_t hi, uint64_t call, const BatchOrder& batch,
                  const std::vector<uint32_t>& shapeOf, const Shapes& sh, std::vector<Replaced>& rs, Listing& how) {
  const auto& shapeRow = sh.row;
  const auto& shapeVals = sh.vals;
  const size_t shapes = sh.count;
  // A shape's candidates all replace its row's value by its own: unchanged for one, for all.
  std::array<bool, maxShapes> same{};
  bool any = false, all = true;
  for (size_t t = 0; t < shapes; ++t) {
    const double y = shapeVals[t][m];
    same[t] = sameBits(y, shapeRow[t][m]) && !std::isnan(y);
    any = any || same[t];
    all = all && same[t];
  }
  if (all) return false;
  how.unchanged = any;
  bool changedAlike = true;
  // Whether every changed shape replaces one value by one value: its row's value is what its
  // candidates' positions hold in the column.
  bool oneChange = true;
  bool seen = false;
  uint64_t change = 0, from = 0, to = 0;
  for (size_t t = 0; t < shapes && changedAlike; ++t) {
    if (same[t]) continue;
    const uint64_t d = std::bit_cast<uint64_t>(shapeVals[t][m] - shapeRow[t][m]);
    const uint64_t x = std::bit_cast<uint64_t>(shapeRow[t][m]), y = std::bit_cast<uint64_t>(shapeVals[t][m]);
    changedAlike = !seen || d == change;
    oneChange = oneChange && (!seen || (x == from && y == to));
    change = d;
    from = x;
    to = y;
    seen = true;
  }
  how.changedAlike = changedAlike;
  how.oneChange = oneChange && changedAlike;
  if (listed.call == call && listed.lo == lo && listed.hi == hi && listed.same == same) {
    // The list this thread built last, of this batch's part and of the same changed shapes:
    // its positions and candidates are these, and only the values differ per metric.
    for (Replaced& r : rs) r.y = shapeVals[shapeOf[r.id]][m];
    return true;
  }
  // Written in place: a replacement built aside and copied in waits for its stores each
  // time. Left at its last size, which is mostly this one, so that only a longer list is
  // filled.
  rs.resize(hi - lo);
  size_t w = 0;
  for (size_t b = lo; b < hi; ++b) {
    const uint32_t t = shapeOf[b];
    Replaced& r = rs[w];
    r.pos = batch[b].first;
    r.y = shapeVals[t][m];
    r.id = static_cast<uint32_t>(b);
    w += same[t] ? 0 : 1;
  }
  rs.resize(w);
  listed = {call, lo, hi, same};
  return true;
}

// Every candidate's score from its metrics' values (valueAt[m][b] for the candidate batch[b]),
// weighted and added in metric order.
template <bool Lean>
void addUp(const std::array<const double*, cvMetricCount>& valueAt, const std::array<int, cvMetricCount>& source,
           const std::array<bool, cvMetricCount>& uniform, const BatchOrder& batch, double* out) {
  const size_t k = batch.size();
  if constexpr (Lean) {
    // A score is the same sum of the same products for candidates whose values agree bit for bit
    // in every metric, so a candidate that agrees with the one before it takes that one's score:
    // tied candidates come in long runs of equal values. Only the metrics whose values differ
    // between candidates are compared.
    std::array<const double*, cvMetricCount> varies;
    size_t nv = 0;
    // A metric that takes another's values reads that metric's array, compared already.
    for (size_t m = 0; m < cvMetricCount; ++m) {
      const double* v = valueAt[m];
      if (source[m] >= 0 || uniform[m]) continue;
      if (!allAsFirst(v, k)) varies[nv++] = v;
    }
    double last = 0.0;
    for (size_t b = 0; b < k; ++b) {
      bool same = b > 0;
      for (size_t i = 0; i < nv && same; ++i) same = sameBits(varies[i][b], varies[i][b - 1]);
      if (!same) {
        double acc = 0.0;
        for (size_t m = 0; m < cvMetricCount; ++m) acc = acc + cvTable[m].weight * valueAt[m][b];
        last = acc;
      }
      out[batch[b].second] = last;
    }
    return;
  }
  thread_local std::vector<double>& accBuffer = perThread<std::vector<double>>();
  auto& acc = accBuffer;
  acc.assign(k, 0.0);
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    const double* value = valueAt[m];
    for (size_t b = 0; b < k; ++b) acc[b] = acc[b] + e.weight * value[b];
  }
  for (size_t b = 0; b < k; ++b) out[batch[b].second] = acc[b];
}

}  // namespace scorer

// One batch of exactManyT: its online candidates in the columns' order, their values by metric and
// the metrics' values per candidate, in the calling thread's scratch, reused from batch to batch;
// workers reach it through these references while the call waits for them, and no batch starts on
// a thread inside another.
template <bool Lean>
struct CVScorer::Batch {
  const CVScorer& sc;
  const Scored* const* cands;
  const size_t count;
  const uint64_t call;
  scorer::BatchOrder& batch;
  std::vector<uint32_t>& keyAt;  // per candidate: its node's position among the keys
  // The candidates' values by metric, in batch order, gathered in one pass where there are no
  // shapes: the comparisons below and the walks read them metric by metric, which on the
  // candidates themselves would visit every candidate once per metric. They are the candidates'
  // own doubles, copied.
  scorer::Values& candVals;
  std::vector<uint32_t>& shapeOf;  // per candidate in batch order; empty: no shapes, values gathered
  scorer::Values& values;
  scorer::Shapes sh{};
  scorer::MetricPlan plan{};
  // Per metric: valued as one double for the whole batch, set by the one part that covers it (a
  // part of the batch tells nothing of the rest).
  std::array<bool, cvMetricCount> uniform{};
  size_t k = 0;
  // Where set, the spreads' folds of squares put off to walk side by side (see squaresTogether).
  std::vector<scorer::SquaresJob>* later = nullptr;
  size_t nLater = 0;

  // The online candidates listed in the columns' order; the others scored alone into `out`.
  void order(double* out) {
    keyAt.resize(count);
    batch.clear();
    // slotOf, with its dense lookup in line: a batch asks once per candidate.
    const std::vector<int64_t>& keys = sc.keys_;
    const int64_t firstKey = keys.empty() ? 0 : keys.front(), lastKey = keys.empty() ? -1 : keys.back();
    auto slotAt = [&](int64_t idx) -> const Slot* {
      if (sc.dense_.empty()) return sc.slotOf(idx);
      if (idx < firstKey || idx > lastKey) return nullptr;
      const int32_t at = sc.dense_[static_cast<size_t>(idx - firstKey)];
      return at < 0 ? nullptr : &sc.slots_[static_cast<size_t>(at)];
    };
    for (size_t i = 0; i < count; ++i) {
      const Slot* s = slotAt(cands[i]->idx);
      if (!s || s->offline) {
        out[i] = sc.exact(cands[i], 1);
      } else {
        batch.emplace_back(s->pos, static_cast<uint32_t>(i));
        keyAt[i] = static_cast<uint32_t>(s - sc.slots_.data());
      }
    }
    // A search's candidates mostly come in the columns' order already.
    if (!std::is_sorted(batch.begin(), batch.end())) std::sort(batch.begin(), batch.end());
    k = batch.size();
  }

  // The shapes of the candidates, or where there are none their values gathered; then which
  // metrics to value.
  void prepare(const uint32_t* alike) {
    shapeOf.clear();
    if constexpr (Lean) scorer::findShapes(cands, count, batch, keyAt.data(), sc.rows_, alike, shapeOf, sh);
    if (shapeOf.empty()) {
      for (auto& v : candVals) v.resize(k);
      for (size_t i = 0; i < k; ++i) {
        const auto& vals = cands[batch[i].second]->vals;
        for (size_t m = 0; m < cvMetricCount; ++m) candVals[m][i] = vals[m];
      }
    }
    plan = scorer::planMetrics<Lean>(shapeOf, sh, candVals, sc.on_, sc.versions_, sc.equal_);
    for (size_t w = 0; w < plan.nWork; ++w) values[plan.work[w]].resize(k);
  }

  // An unchanged column's statistic is the base's: finish() folds the same values in the same
  // order (a count of 1.0 steps is exact), so it is the very double plainValue would give.
  double baseValue(size_t m) const { return cvTable[m].kind == K::Sum ? sc.sum_[m] : std::sqrt(sc.var_[m]); }

  void valueMap(size_t lo, size_t hi, double* value) const {
    if constexpr (Lean) {
      // mapValue's own test of whether a candidate changes any count, read off its node's slot,
      // which holds the node's counts and whether they are empty: the node itself, one cache miss
      // per candidate on a large cluster, is not visited.
      const double kept = static_cast<double>(sc.mapTotal_ - static_cast<int64_t>(sc.mapTotals_.size()));
      for (size_t b = lo; b < hi; ++b) {
        const Scored* c = cands[batch[b].second];
        const Slot& sl = sc.slots_[keyAt[batch[b].second]];
        value[b] = slotCountsChange(sl, c->instanceMap) ? sc.mapValue(c, 1) : kept;
      }
    } else {
      for (size_t b = lo; b < hi; ++b) value[b] = sc.mapValue(cands[batch[b].second], 1);
    }
  }

  // The replacements of online metric m by the candidates [lo, hi) into `rs`, with how they change
  // the column; false when every candidate holds the base's value (known from the shapes).
  bool listReplaced(size_t m, size_t lo, size_t hi, std::vector<Replaced>& rs, scorer::Listing& how) const {
    if (!shapeOf.empty()) return scorer::listByShapes(m, lo, hi, call, batch, shapeOf, sh, rs, how);
    scorer::listed.call = 0;
    rs.clear();
    const auto& col = sc.on_[m];
    const double* ys = candVals[m].data();
    for (size_t b = lo; b < hi; ++b) {
      const double y = ys[b];
      if (sameBits(y, col[batch[b].first]) && !std::isnan(y))
        how.unchanged = true;
      else
        rs.push_back({batch[b].first, y, static_cast<uint32_t>(b)});
    }
    return true;
  }

  // The candidates [lo, hi) of metric m, as exactMany gives them: each candidate's value is a fold
  // over its own column, so any split of the candidates gives the same doubles. A part walks the
  // columns from its first candidate's position on.
  void valueOf(size_t m, size_t lo, size_t hi) {
    const auto& e = cvTable[m];
    double* value = values[m].data();
    if (e.kind == K::Map) return valueMap(lo, hi, value);
    if (!e.online) {
      std::fill(value + lo, value + hi, Lean ? baseValue(m) : plainValue(sc.off_[m], e.kind));
      if (lo == 0 && hi == k) uniform[m] = true;
      return;
    }
    const auto& col = sc.on_[m];
    // Per thread: parts of one batch run on several at once, and batches follow each other fast.
    thread_local std::vector<Replaced>& rs = perThread<std::vector<Replaced>>();
    thread_local std::vector<double>& sums = perThread<std::vector<double>>();
    scorer::Listing how;
    if (!listReplaced(m, lo, hi, rs, how)) {
      std::fill(value + lo, value + hi, baseValue(m));
      if (lo == 0 && hi == k) uniform[m] = true;
      return;
    }
    if (how.unchanged) std::fill(value + lo, value + hi, Lean ? baseValue(m) : plainValue(col, e.kind));
    if (e.kind == K::Sum) {
      sums.resize(rs.size());
      if constexpr (Lean)
        sumsReplaced(col, rs, sums.data(), nullptr, how.changedAlike, sc.versions_[m], how.oneChange, &sc.grids_[m]);
      else
        foldSums(col, rs, sums.data());
      for (size_t i = 0; i < rs.size(); ++i) value[rs[i].id] = sums[i];
    } else if (Lean && later) {
      if (nLater == later->size()) later->emplace_back();
      nLater += scorer::stdDevReplacedLater(col, rs, value, how.changedAlike, sc.versions_[m], how.oneChange,
                                            &sc.grids_[m], (*later)[nLater]);
    } else {
      stdDevReplaced<Lean>(col, rs, value, how.changedAlike, sc.versions_[m], how.oneChange, &sc.grids_[m]);
    }
  }

  // Every metric of the plan valued, on the calling thread alone or shared by parts of the batch.
  void valueAll(bool alone) {
    const size_t nWork = plan.nWork;
    const size_t bar = batchThreadsWanted.load(std::memory_order_relaxed) != 0 ? minSharedBatchSet : minSharedBatch;
    const size_t threads = !alone && k * sc.on_[0].size() >= bar ? batchThreads() : 1;
    if (threads <= 1) {
      // Each metric's values are its own column's, so folds put off give the same doubles.
      if constexpr (Lean) {
        thread_local std::vector<scorer::SquaresJob>& jobs = perThread<std::vector<scorer::SquaresJob>>();
        later = &jobs;
      }
      for (size_t w = 0; w < nWork; ++w) valueOf(plan.work[w], 0, k);
      if (later) scorer::squaresTogether(later->data(), nLater);
      return;
    }
    // Parts of a few dozen candidates at least: a part costs a walk of the columns besides its
    // candidates' own work.
    const size_t part = std::max<size_t>(minPart, (k + threads - 1) / threads);
    const size_t parts = (k + part - 1) / part;
    const std::function<void(size_t)> job = [&](size_t u) {
      const size_t lo = (u % parts) * part;
      valueOf(plan.work[u / parts], lo, std::min(k, lo + part));
    };
    WorkerPool::shared().forEach(static_cast<unsigned>(threads), nWork * parts, job);
  }
};

// Lean: the walks that skip merging running sums where no two meet, and metrics that repeat an
// earlier one's values take them. Each metric's values are a function of its column and the
// candidates alone, so metrics are valued on any thread and only added up in order.
template <bool Lean>
void CVScorer::exactManyT(const Scored* const* cands, size_t count, double* out, bool alone, const uint32_t* alike) const {
  if (nOn_ == 0.0) {
    std::fill(out, out + count, 0.0);
    return;
  }
  const uint64_t call = batchCalls.fetch_add(1, std::memory_order_relaxed) + 1;
  thread_local BatchOrder& batchBuffer = perThread<BatchOrder>();
  thread_local std::vector<uint32_t>& keyAtBuffer = perThread<std::vector<uint32_t>>();
  thread_local Values& candBuffer = perThread<Values>();
  thread_local std::vector<uint32_t>& shapeBuffer = perThread<std::vector<uint32_t>>();
  thread_local Values& valuesBuffer = perThread<Values>();
  Batch<Lean> b{*this, cands, count, call, batchBuffer, keyAtBuffer, candBuffer, shapeBuffer, valuesBuffer};
  b.order(out);
  if (b.k == 0) return;
  b.prepare(alike);
  b.valueAll(alone);
  std::array<const double*, cvMetricCount> valueAt;
  const auto& source = b.plan.source;
  for (size_t m = 0; m < cvMetricCount; ++m)
    valueAt[m] = b.values[source[m] < 0 ? m : static_cast<size_t>(source[m])].data();
  addUp<Lean>(valueAt, source, b.uniform, b.batch, out);
}

}  // namespace corvel::mirdex
