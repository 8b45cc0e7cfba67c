#include "Corvel/Mirdex/Cluster/Metrics.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>

#include "Corvel/Mirdex/Cluster/EstimatePerturbation.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"

namespace corvel::mirdex {

namespace {
using K = StatisticKind;
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
}  // namespace

// Known at compile time here, so that the scorer's per-metric loops, unrolled, lose their tests.
constexpr std::array<CVInfoEntry, cvMetricCount> detailedCVInfoExt{{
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

std::vector<std::pair<double, std::string>> detailedCVInfo() {
  std::vector<std::pair<double, std::string>> v;
  for (const auto& e : detailedCVInfoExt) v.emplace_back(e.weight, std::string(e.name));
  return v;
}

std::vector<double> detailedCVWeights() {
  std::vector<double> v;
  for (const auto& e : detailedCVInfoExt) v.push_back(e.weight);
  return v;
}

std::vector<std::pair<StatisticKind, bool>> detailedCVAggregation() {
  std::vector<std::pair<StatisticKind, bool>> v;
  for (const auto& e : detailedCVInfoExt) v.emplace_back(e.kind, e.online);
  return v;
}

std::vector<bool> detailedCVOnlineStatus() {
  std::vector<bool> v;
  for (const auto& e : detailedCVInfoExt) v.push_back(e.online);
  return v;
}

namespace {

template <class N>
void metricValues(const N& n, std::array<double, cvMetricCount>& out) {
  auto d = [](auto x) { return static_cast<double>(x); };
  const double instances = d(n.pList.size() + n.sList.size());
  out[0] = n.pMem;
  out[1] = n.pDsk;
  out[2] = n.failN1 ? instances : 0.0;
  out[3] = n.pRem;
  out[4] = instances;
  out[5] = d(n.pList.size());
  out[6] = pCpuEff(n);
  out[7] = n.utilLoad.cpuWeight / n.utilPool.cpuWeight;
  out[8] = n.utilLoad.memWeight / n.utilPool.memWeight;
  out[9] = n.utilLoad.dskWeight / n.utilPool.dskWeight;
  out[10] = n.utilLoad.netWeight / n.utilPool.netWeight;
  out[11] = d(conflictingPrimaries(n));
  out[12] = n.instSpindles / n.hiSpindles;
  out[13] = n.pMemForth;
  out[14] = n.pDskForth;
  out[15] = pCpuEffForth(n);
  out[16] = n.instSpindlesForth / n.hiSpindles;
  out[17] = d(n.locationScore);
  out[18] = 0.0;
  out[19] = n.pRem;
}

}  // namespace

void nodeMetricValues(const Node& n, std::array<double, cvMetricCount>& out) { metricValues(n, out); }
void nodeMetricValues(const NodeDraft& n, std::array<double, cvMetricCount>& out) { metricValues(n, out); }

CVScorer::Scored CVScorer::scored(int64_t idx, const Node& n) {
  Scored s{idx, {}, &*n.instanceMap};
  metricValues(n, s.vals);
  return s;
}

CVScorer::Scored CVScorer::scored(int64_t idx, const NodeDraft& n) {
  Scored s{idx, {}, &*n.base->instanceMap};
  metricValues(n, s.vals);
  return s;
}

std::vector<AggregateComponent> compDetailedCVNode(const Node& n) {
  std::array<double, cvMetricCount> v;
  nodeMetricValues(n, v);
  std::vector<AggregateComponent> out;
  out.reserve(cvMetricCount);
  for (size_t m = 0; m < cvMetricCount; ++m) {
    if (m == cvMapMetric)
      out.emplace_back(SpreadValues{*n.instanceMap});
    else
      out.emplace_back(SimpleNumber{v[m]});
  }
  return out;
}

namespace {

// The statistics getSumStatistics, getStdDevStatistics and getMapStatistics give of the components
// compDetailedCVNode gives, column by column: the same operations in the same node order, read
// straight from the metric rows and the nodes' counts, without a component per node and metric.
// Below this many nodes the statistics are taken on the calling thread: waking workers costs more
// than the folds.
constexpr size_t minParallelStatNodes = 4096;
constexpr unsigned maxStatThreads = 8;

// The metric values of the online nodes and of the offline ones, column by column, kept by each
// thread for its next call: a large cluster's columns take megabytes, which fresh memory would
// fault in page by page on every call. A call fills what it reads before reading it, and no call
// runs inside another on one thread (the pool runs only a caller's own batch on its thread).
struct StatColumns {
  std::vector<double> on, off;
};

ClusterStatistics statisticsOf(const std::vector<const Node*>& nodes) {
  std::vector<const Node*> onNodes, offNodes;
  for (const Node* n : nodes) (n->offline ? offNodes : onNodes).push_back(n);
  if (onNodes.empty()) return {};
  const unsigned threads =
      nodes.size() >= minParallelStatNodes ? std::min(maxStatThreads, usableCores()) : 1;
  // A node's values read only that node, and each metric's fold runs over its column alone in node
  // order: nodes and metrics shared out among threads give every statistic bit for bit as in turn.
  // Column by column, a fold reads its values one after another instead of one per row.
  static thread_local StatColumns kept;
  const size_t nOn = onNodes.size(), nOff = offNodes.size();
  if (kept.on.size() < cvMetricCount * nOn) kept.on.resize(cvMetricCount * nOn);
  if (kept.off.size() < cvMetricCount * nOff) kept.off.resize(cvMetricCount * nOff);
  double* const onCols = kept.on.data();
  double* const offCols = kept.off.data();
  auto rowsOf = [&](size_t from, size_t to) {
    std::array<double, cvMetricCount> v;
    for (size_t k = from; k < to; ++k) {
      const bool isOn = k < nOn;
      const size_t at = isOn ? k : k - nOn;
      nodeMetricValues(*(isOn ? onNodes[k] : offNodes[at]), v);
      double* const cols = isOn ? onCols : offCols;
      const size_t stride = isOn ? nOn : nOff;
      for (size_t m = 0; m < cvMetricCount; ++m) cols[m * stride + at] = v[m];
    }
  };
  ClusterStatistics out(cvMetricCount);
  auto metric = [&](size_t m) {
    const auto& e = detailedCVInfoExt[m];
    const size_t count = e.online ? nOn : nOff;
    const double* const col = (e.online ? onCols : offCols) + m * count;
    if ((m == cvMapMetric) != (e.kind == K::Map)) {
      // A kind that reads nothing of the column's components: as the getters give it.
      std::vector<AggregateComponent> column;
      if (m == cvMapMetric) {
        for (const Node* n : e.online ? onNodes : offNodes) column.emplace_back(SpreadValues{*n->instanceMap});
      } else {
        for (size_t k = 0; k < count; ++k) column.emplace_back(SimpleNumber{col[k]});
      }
      out[m] = e.kind == K::StdDev ? getStdDevStatistics(column)
               : e.kind == K::Sum  ? getSumStatistics(column)
                                   : getMapStatistics(column);
      return;
    }
    switch (e.kind) {
      case K::StdDev: {
        double n = 0.0, sum = 0.0;
        for (size_t k = 0; k < count; ++k) {
          n = n + 1.0;
          sum = sum + col[k];
        }
        const double mean = sum / n;
        double a = 0.0;
        for (size_t k = 0; k < count; ++k) {
          const double d = col[k] - mean;
          a = a + d * d;
        }
        out[m] = StdDevStatistics{n, sum, a / n};
        break;
      }
      case K::Sum: {
        double sum = 0.0;
        for (size_t k = 0; k < count; ++k) sum = sum + col[k];
        out[m] = SumStatistics{sum};
        break;
      }
      case K::Map: {
        KeyCountMap counts;
        for (const Node* n : e.online ? onNodes : offNodes)
          for (const auto& [k, c] : *n->instanceMap) counts[k] += c;
        out[m] = MapStatistics(std::move(counts));
        break;
      }
    }
  };
  if (threads > 1) {
    try {
      WorkerPool::shared().forEachRange(threads, nodes.size(), rowsOf);
      WorkerPool::shared().forEach(threads, cvMetricCount, metric);
      return out;
    } catch (...) {
      // Taken in turn again, so that whatever is raised is raised as there.
    }
  }
  rowsOf(0, nodes.size());
  for (size_t m = 0; m < cvMetricCount; ++m) metric(m);
  return out;
}

}  // namespace

ClusterStatistics compClusterStatistics(const std::vector<Node>& nodes) {
  std::vector<const Node*> ps;
  ps.reserve(nodes.size());
  for (const auto& n : nodes) ps.push_back(&n);
  return statisticsOf(ps);
}

ClusterStatistics compClusterStatistics(const Container<Node>& nodes) {
  std::vector<const Node*> ps;
  ps.reserve(nodes.size());
  nodes.forEach([&](int64_t, const Node& n) { ps.push_back(&n); });
  return statisticsOf(ps);
}

ClusterStatistics updateClusterStatistics(const ClusterStatistics& stats, const std::pair<Node, Node>& change) {
  if (stats.empty()) return {};
  auto before = compDetailedCVNode(change.first);
  auto after = compDetailedCVNode(change.second);
  ClusterStatistics out;
  size_t count = std::min(stats.size(), cvMetricCount);
  out.reserve(count);
  for (size_t m = 0; m < count; ++m) {
    if (detailedCVInfoExt[m].online != change.first.offline)
      out.push_back(updateStatistics(stats[m], {before[m], after[m]}));
    else
      out.push_back(stats[m]);
  }
  return out;
}

ClusterStatistics updateClusterStatisticsTwice(const ClusterStatistics& stats, const std::pair<Node, Node>& first,
                                               const std::pair<Node, Node>& second) {
  return updateClusterStatistics(updateClusterStatistics(stats, first), second);
}

double compCVfromStats(const ClusterStatistics& stats) {
  double acc = 0.0;
  size_t count = std::min(stats.size(), cvMetricCount);
  for (size_t m = 0; m < count; ++m) acc = acc + detailedCVInfoExt[m].weight * getStatisticValue(stats[m]);
  return acc;
}

double compCV(const Container<Node>& nodes) { return compCVfromStats(compClusterStatistics(nodes)); }

double compCVNodes(const std::vector<Node>& nodes) { return compCVfromStats(compClusterStatistics(nodes)); }

double optimalCVScore(const Container<Node>& nodes) {
  if (nodes.size() < 2) return 0.0;
  double s = 0.0, mx = -std::numeric_limits<double>::infinity();
  int64_t p = 0;
  nodes.forEach([&](int64_t, const Node& n) {
    s = s + n.tMem;
    mx = std::max(mx, n.tMem);
    p += sumElems(n.peers);
  });
  if (!(s - mx > 0.0)) return 0.0;
  double pd = static_cast<double>(p);
  return 0.25 * (pd / (s - mx) - pd / s);
}

std::string printStats(const std::string& prefix, const Container<Node>& nodes) {
  ClusterStatistics stats = compClusterStatistics(nodes);
  std::vector<std::vector<std::string>> rows;
  for (size_t m = 0; m < stats.size(); ++m) {
    std::string name = m < cvMetricCount ? std::string(detailedCVInfoExt[m].name) : "unknown";
    double weight = m < cvMetricCount ? detailedCVInfoExt[m].weight : 1.0;
    rows.push_back({name, formatPrintf("%.8f", getStatisticValue(stats[m])), formatPrintf("x%.2f", weight)});
  }
  return printTable(prefix, {"Field", "Value", "Weight"}, rows, {false, true, true});
}

// ---------------------------------------------------------------------------------------------
// CVScorer

namespace {

// Column versions are drawn from one counter, so that versions of different scorers never meet.
uint64_t nextColumnVersion() {
  static std::atomic<uint64_t> next(1);
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

CVScorer::Slot CVScorer::slotFor(const Node& n, uint32_t pos) {
  return Slot{n.offline, n.instanceMap->empty(), pos, &*n.instanceMap};
}

// countsChange's test against the slot's node's counts.
bool CVScorer::slotCountsChange(const Slot& sl, const std::map<std::pair<std::string, std::string>, int64_t>* now) {
  return now != sl.map && (!sl.mapEmpty || !now->empty());
}

CVScorer::CVScorer(const Container<Node>& base) {
  for (auto& v : versions_) v = nextColumnVersion();
  keys_.reserve(base.size());
  slots_.reserve(base.size());
  nodes_.reserve(base.size());
  rows_.reserve(base.size());
  // Most nodes are online: their columns are sized once rather than grown node by node.
  onNodes_.reserve(base.size());
  for (auto& col : on_) col.reserve(base.size());
  std::array<double, cvMetricCount> v;
  uint32_t nOn = 0, nOff = 0;
  base.forEach([&](int64_t k, const Node& n) {
    keys_.push_back(k);
    nodes_.push_back(&n);
    slots_.push_back(slotFor(n, n.offline ? nOff++ : nOn++));
    nodeMetricValues(n, v);
    rows_.push_back(v);
    auto& cols = n.offline ? off_ : on_;
    for (size_t m = 0; m < cvMetricCount; ++m) cols[m].push_back(v[m]);
    if (!n.offline) {
      onNodes_.push_back(&n);
      for (const auto& [key, c] : *n.instanceMap) {
        mapTotals_[key] += c;
        mapTotal_ += c;
        ++mapHolders_[key];
      }
    }
  });
  nOn_ = static_cast<double>(nOn);
  const auto span = [&] { return static_cast<uint64_t>(keys_.back()) - static_cast<uint64_t>(keys_.front()); };
  if (!keys_.empty() && span() < 4 * static_cast<uint64_t>(keys_.size()) + 64) {
    dense_.assign(static_cast<size_t>(span() + 1), -1);
    for (size_t i = 0; i < keys_.size(); ++i)
      dense_[static_cast<size_t>(keys_[i] - keys_.front())] = static_cast<int32_t>(i);
  }
  finish();
}

void CVScorer::rebase(const Container<Node>& base) {
  // The positions whose node differs; another set of indices or offline flags starts afresh.
  // Kept per thread and read only within this call: one allocation a call cost more than the list.
  thread_local std::vector<std::pair<size_t, const Node*>> changed;
  changed.clear();
  bool same = base.size() == keys_.size();
  size_t i = 0;
  base.forEach([&](int64_t k, const Node& n) {
    if (!same) return;
    if (k != keys_[i] || n.offline != slots_[i].offline)
      same = false;
    else if (&n != nodes_[i])
      changed.emplace_back(i, &n);
    ++i;
  });
  if (!same || changed.size() > keys_.size() / 8) {
    *this = CVScorer(base);
    return;
  }
  undo_.count = 0;  // replaceAt leaves no record
  for (const auto& [at, n] : changed) replaceAt(at, n);
  finish();
}

void CVScorer::rebase(const Container<Node>& base, const Container<Node>& current) {
  // Per thread as in rebase(base), and apart from its list: the walk below falls back to it.
  thread_local std::vector<std::pair<size_t, const Node*>> changed;
  changed.clear();
  bool alike = true;
  const bool sameShape = base.forEachStoredSince(current, [&](int64_t k, const Node& was, const Node& n) {
    const Slot* sl = slotOf(k);
    if (!sl) {
      alike = false;
      return;
    }
    const size_t at = static_cast<size_t>(sl - slots_.data());
    if (nodes_[at] != &was || n.offline != sl->offline) alike = false;
    changed.emplace_back(at, &n);
  });
  // Anything but a few nodes stored anew over the scorer's own base: the walk decides.
  if (!sameShape || !alike || changed.size() > keys_.size() / 8) {
    rebase(base);
    return;
  }
  undo_.count = 0;  // replaceAt leaves no record
  for (const auto& [at, n] : changed) replaceAt(at, n);
  finish();
}

bool CVScorer::replace(const Change* changes, size_t count) {
  // Per thread: read only within this call, which neither replaces nor rebases again.
  thread_local std::vector<std::pair<size_t, const Node*>> at;
  at.clear();
  for (size_t i = 0; i < count; ++i) {
    const Slot* sl = slotOf(changes[i].idx);
    if (!sl || sl->offline != changes[i].node->offline) return false;
    at.emplace_back(static_cast<size_t>(sl - slots_.data()), changes[i].node);
  }
  // The largest magnitudes follow the changes: a column keeps its largest one unless a value that
  // leaves it may have been that one, and then only that column is searched again. A value that
  // leaves for one at least as large needs no search: the others are at most the leaving one, so
  // the new one is the largest (a NaN compares false both ways and is searched for).
  std::array<bool, cvMetricCount> rescan{};
  // What this replace changes, for the next one to take back: the rows before it (a position's
  // first change's), unless it changes more positions than a record holds.
  Undo before;
  before.sum = sum_;
  before.var = var_;
  before.maxAbs = maxAbs_;
  before.versions = versions_;
  bool held = true;
  for (const auto& [pos, n] : at) {
    if (n == nodes_[pos]) continue;
    const auto p32 = static_cast<uint32_t>(pos);
    const auto recorded = before.pos.begin() + before.count;
    if (held && std::find(before.pos.begin(), recorded, p32) == recorded) {
      if (before.count == Undo::most) {
        held = false;
      } else {
        before.pos[before.count] = p32;
        before.rows[before.count++] = rows_[pos];
      }
    }
    const bool online = !slots_[pos].offline;
    const std::array<double, cvMetricCount> was = rows_[pos];
    replaceAt(pos, n);
    // Per node set, unrolled so that each metric's set is a constant.
    const auto follow = [&](auto set) {
#pragma GCC unroll 20
      for (size_t m = 0; m < cvMetricCount; ++m) {
        if (detailedCVInfoExt[m].online != decltype(set)::value) continue;
        const double now = std::fabs(rows_[pos][m]);
        if (!(std::fabs(was[m]) < maxAbs_[m]) && !(now >= std::fabs(was[m]))) rescan[m] = true;
        maxAbs_[m] = std::max(maxAbs_[m], now);
      }
    };
    if (online)
      follow(std::true_type{});
    else
      follow(std::false_type{});
  }
  // A column back to the bits it had before the previous replace takes that one's statistics and
  // version back, and is not folded again: every statistic is a function of the column's bits and
  // of the node count (which no replace changes), and a version names one column's bits. Only
  // positions either replace changed can differ from then; one that only this one changed held
  // then what it held before this one.
  if (held && undo_.count != 0) {
    for (size_t m = 0; m < cvMetricCount; ++m) {
      if (versions_[m] == undo_.versions[m]) continue;
      bool back = true;
      for (size_t k = 0; k < undo_.count && back; ++k) back = sameBits(rows_[undo_.pos[k]][m], undo_.rows[k][m]);
      for (size_t k = 0; k < before.count && back; ++k)
        if (std::find(undo_.pos.begin(), undo_.pos.begin() + undo_.count, before.pos[k]) ==
            undo_.pos.begin() + undo_.count)
          back = sameBits(rows_[before.pos[k]][m], before.rows[k][m]);
      if (!back) continue;
      versions_[m] = foldedVersions_[m] = undo_.versions[m];
      sum_[m] = undo_.sum[m];
      var_[m] = undo_.var[m];
      maxAbs_[m] = undo_.maxAbs[m];
      rescan[m] = false;
    }
  }
  if (held)
    undo_ = before;
  else
    undo_.count = 0;
  // maxAbs_[m] now lies at or above every magnitude in the column (NaNs aside), so a value that
  // reaches it ends the search with it; ties at the top make that the common case.
  for (size_t m = 0; m < cvMetricCount; ++m) {
    if (!rescan[m]) continue;
    const double top = maxAbs_[m];
    double mx = 0.0;
    for (double x : detailedCVInfoExt[m].online ? on_[m] : off_[m]) {
      if (std::fabs(x) == top) {
        mx = top;
        break;
      }
      mx = std::max(mx, std::fabs(x));
    }
    maxAbs_[m] = mx;
  }
  finish(true);
  return true;
}

void CVScorer::replaceAt(size_t at, const Node* n) {
  const Node* old = nodes_[at];
  nodes_[at] = n;
  nodeMetricValues(*n, rows_[at]);
  Slot& sl = slots_[at];
  sl = slotFor(*n, sl.pos);
  auto& cols = sl.offline ? off_ : on_;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    double& cell = cols[m][sl.pos];
    if (std::bit_cast<uint64_t>(cell) != std::bit_cast<uint64_t>(rows_[at][m])) versions_[m] = nextColumnVersion();
    cell = rows_[at][m];
  }
  if (sl.offline) return;
  onNodes_[sl.pos] = n;
  // Shared counts leave the totals as they are.
  if (&*old->instanceMap == &*n->instanceMap) return;
  for (const auto& [key, c] : *old->instanceMap) {
    mapTotal_ -= c;
    if (--mapHolders_[key] == 0) {
      mapHolders_.erase(key);
      mapTotals_.erase(key);
    } else {
      mapTotals_[key] -= c;
    }
  }
  for (const auto& [key, c] : *n->instanceMap) {
    mapTotals_[key] += c;
    mapTotal_ += c;
    ++mapHolders_[key];
  }
}

namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();

// Bounds of how far a statistic computed in doubles over n values of magnitude at most mx lies
// from its real value: a sum, and a variance (the mean's error enters squared, so it is small).
double sumRounding(double n, double mx) { return n * n * eps * mx; }
double varRounding(double n, double mx) { return 32.0 * (n + 8.0) * eps * mx * mx; }

using MetricRow = std::array<double, cvMetricCount>;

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
using Lanes = double __attribute__((vector_size(16)));

inline Lanes loadLanes(const double* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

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
constexpr std::array<size_t, 5> sumPairsLow{0, 2, 6, 8, 10};
constexpr std::array<size_t, 4> sumPairsHigh{12, 14, 16, 18};
constexpr std::array<size_t, 4> spreadPairsLow{0, 2, 6, 8};
constexpr std::array<size_t, 4> spreadPairsHigh{10, 12, 14, 16};
// The pairs that hold the columns a move between two nodes changes where their disks are not
// local (memory, processors, loads): one walk for their sums and one for their squares, when the
// other columns are left as they are.
constexpr std::array<size_t, 6> movedPairs{0, 6, 8, 10, 12, 14};

bool pairsCoverOnline() {
  const auto in = [](size_t m, const auto& a, const auto& b) {
    const size_t p = m & ~size_t{1};
    return std::find(a.begin(), a.end(), p) != a.end() || std::find(b.begin(), b.end(), p) != b.end();
  };
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = detailedCVInfoExt[m];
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

static_assert(cvMetricCount == 20, "the metric chunks below cover 8 + 8 + 4 metrics");

}  // namespace

namespace {

size_t offlineMetricCount() {
  static const size_t count = static_cast<size_t>(std::count_if(
      detailedCVInfoExt.begin(), detailedCVInfoExt.end(), [](const CVInfoEntry& e) { return !e.online; }));
  return count;
}

}  // namespace

void CVScorer::finish() { finish(false); }

void CVScorer::finish(bool maxKnown) {
  // The folds of the statistic builders, per metric in node order, so that every result is theirs
  // bit for bit; the walks take several metrics at once (see columnSums). Each metric is folded
  // over the nodes it is built from, and only when its column changed since it was last folded:
  // an equal version is a column equal bit for bit, whose fold gives the very doubles kept.
  const double nOnF = nOn_, nOffF = static_cast<double>(off_[0].size());
  MetricRow s{}, mx{}, mean, a{};
  std::array<bool, cvMetricCount> isStale{};
  for (bool which : {false, true}) {
    std::array<size_t, cvMetricCount> ms;
    size_t cnt = 0;
#pragma GCC unroll 20
    for (size_t m = 0; m < cvMetricCount; ++m)
      if (detailedCVInfoExt[m].online != which && versions_[m] != foldedVersions_[m]) ms[cnt++] = m;
    for (size_t i = 0; i < cnt; ++i) isStale[ms[i]] = true;
    const double n = which ? nOffF : nOnF;
    // No nodes: every fold stays at its start, 0.0.
    if (cnt == 0 || n == 0.0) continue;
    if (cnt == (which ? offlineMetricCount() : cvMetricCount - offlineMetricCount())) {
      // All of the set's metrics (a new base): its rows walked whole, two neighbouring metrics per
      // load, the other set's metrics along with them; the same chains of additions.
      const auto offline = [this](size_t i) { return slots_[i].offline; };
      const auto walk = [&](auto&& f) { patchedRows(rows_, offline, which, nullptr, 0, f); };
      MetricRow ws{}, wmx{}, wmean, wa{};
      if (maxKnown) {
        patchedSums<8>(walk, 0, ws);
        patchedSums<8>(walk, 8, ws);
        patchedSums<4>(walk, 16, ws);
      } else {
        patchedSums<8, true>(walk, 0, ws, &wmx);
        patchedSums<8, true>(walk, 8, ws, &wmx);
        patchedSums<4, true>(walk, 16, ws, &wmx);
      }
      for (size_t m = 0; m < cvMetricCount; ++m) wmean[m] = ws[m] / n;
      patchedSquares<8>(walk, 0, wmean, wa);
      patchedSquares<8>(walk, 8, wmean, wa);
      patchedSquares<4>(walk, 16, wmean, wa);
      for (size_t i = 0; i < cnt; ++i) {
        s[ms[i]] = ws[ms[i]];
        mx[ms[i]] = wmx[ms[i]];
        a[ms[i]] = wa[ms[i]];
      }
      continue;
    }
    // A set's columns hold its nodes in key order, the order the builders fold them in.
    const Columns& cols = which ? off_ : on_;
    for (size_t from = 0; from < cnt; from += 8) {
      const size_t w = std::min<size_t>(8, cnt - from);
      const size_t* at = ms.data() + from;
      if (w <= 4) {
        if (maxKnown)
          columnSums<4>(cols, at, w, s);
        else
          columnSums<4, true>(cols, at, w, s, &mx);
      } else {
        if (maxKnown)
          columnSums<8>(cols, at, w, s);
        else
          columnSums<8, true>(cols, at, w, s, &mx);
      }
      for (size_t i = 0; i < w; ++i) mean[at[i]] = s[at[i]] / n;
      if (w <= 4)
        columnSquares<4>(cols, at, w, mean, a);
      else
        columnSquares<8>(cols, at, w, mean, a);
    }
  }
  // Metric by metric, unrolled so that each one's kind and node set are constants; each metric's
  // statistics are its own, so the order they are taken in changes nothing.
#pragma GCC unroll 20
  for (size_t m = 0; m < cvMetricCount; ++m) {
    if (!isStale[m]) continue;
    const auto& e = detailedCVInfoExt[m];
    if (!maxKnown) maxAbs_[m] = mx[m];
    if (e.kind != K::Map) {
      sum_[m] = s[m];
      if (e.kind == K::StdDev) var_[m] = a[m] / (e.online ? nOnF : nOffF);
    }
    foldedVersions_[m] = versions_[m];
  }
  // The base's score as exact() gives it: the same statistics, weighted and added in metric order.
  double acc = 0.0;
#pragma GCC unroll 20
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = detailedCVInfoExt[m];
    double value;
    if (e.kind == K::Map) {
      value = mapValue(nullptr, 0);
    } else {
      value = sum_[m];
      if (e.kind == K::StdDev) {
        baseVarRounding_[m] = varRounding(e.online ? nOnF : nOffF, maxAbs_[m]);
        baseVarRoundingRoot_[m] = std::sqrt(baseVarRounding_[m]);
        value = std::sqrt(var_[m]);
      }
    }
    acc = acc + e.weight * value;
  }
  baseScore_ = nOn_ == 0.0 ? 0.0 : acc;
}

CVScorer::BaseStatistics CVScorer::baseStatistics() const {
  BaseStatistics b{onNodes_.empty(), {}, sum_, var_, &mapTotals_, mapTotal_};
  for (size_t m = 0; m < cvMetricCount; ++m)
    b.n[m] = static_cast<double>((detailedCVInfoExt[m].online ? on_[m] : off_[m]).size());
  return b;
}

const CVScorer::Slot* CVScorer::slotOf(int64_t idx) const {
  if (!dense_.empty()) {
    if (idx < keys_.front() || idx > keys_.back()) return nullptr;
    const int32_t at = dense_[static_cast<size_t>(idx - keys_.front())];
    return at < 0 ? nullptr : &slots_[static_cast<size_t>(at)];
  }
  auto it = std::lower_bound(keys_.begin(), keys_.end(), idx);
  if (it == keys_.end() || *it != idx) return nullptr;
  return &slots_[static_cast<size_t>(it - keys_.begin())];
}

namespace {

// A column with up to a few positions replaced, walked in order.
struct Patched {
  const std::vector<double>& col;
  const std::pair<uint32_t, double>* subs;  // ascending positions
  size_t nsubs;

  template <class F>
  void forEach(F&& f) const {
    size_t from = 0;
    for (size_t i = 0; i < nsubs; ++i) {
      size_t to = subs[i].first;
      for (size_t j = from; j < to; ++j) f(col[j]);
      f(subs[i].second);
      from = to + 1;
    }
    for (size_t j = from; j < col.size(); ++j) f(col[j]);
  }
};

constexpr size_t maxChanges = 4;

}  // namespace

namespace {

// The scored form of plain changes, for the callers that hold whole nodes.
template <class F>
auto withScored(const CVScorer::Change* changes, size_t count, F&& f) {
  if (count > maxChanges) throw ProgrammingError("CVScorer: too many changed nodes");
  std::array<CVScorer::Scored, maxChanges> s;
  for (size_t i = 0; i < count; ++i) s[i] = CVScorer::scored(changes[i].idx, *changes[i].node);
  return f(s.data(), count);
}

}  // namespace

double CVScorer::exact(const Change* changes, size_t count) const {
  return withScored(changes, count, [&](const Scored* s, size_t n) { return exact(s, n); });
}

std::pair<double, double> CVScorer::estimate(const Change* changes, size_t count) const {
  return withScored(changes, count, [&](const Scored* s, size_t n) { return estimate(s, n); });
}


double CVScorer::exact(const Scored* changes, size_t count) const {
  if (nOn_ == 0.0) return 0.0;
  // Per node set (online, offline), the replaced key positions in ascending order with their new
  // values; a later change of the same node replaces an earlier one.
  std::array<std::array<std::pair<size_t, const double*>, maxChanges>, 2> subs;
  std::array<size_t, 2> nsubs{};
  for (size_t i = 0; i < count && i < maxChanges; ++i) {
    const Slot* sl = slotOf(changes[i].idx);
    if (!sl) continue;
    const size_t at = static_cast<size_t>(sl - slots_.data());
    auto& g = subs[sl->offline ? 1 : 0];
    size_t& n = nsubs[sl->offline ? 1 : 0];
    bool replaced = false;
    for (size_t j = 0; j < n; ++j)
      if (g[j].first == at) {
        g[j].second = changes[i].vals.data();
        replaced = true;
      }
    if (!replaced) g[n++] = {at, changes[i].vals.data()};
  }
  for (size_t k = 0; k < 2; ++k)
    for (size_t i = 1; i < nsubs[k]; ++i)
      for (size_t j = i; j > 0 && subs[k][j].first < subs[k][j - 1].first; --j) std::swap(subs[k][j], subs[k][j - 1]);

  // Each metric's statistics in node order, as the statistic builders fold them, several metrics
  // per walk (see finish()).
  static const bool offlineSpreads = std::any_of(detailedCVInfoExt.begin(), detailedCVInfoExt.end(),
                                                 [](const CVInfoEntry& e) { return !e.online && e.kind == K::StdDev; });
  static const bool byPairs = pairsCoverOnline();
  const auto offline = [this](size_t i) { return slots_[i].offline; };
  const double nOffF = static_cast<double>(off_[0].size());
  MetricRow sOn{}, sOff{}, meanOn, meanOff, aOn{}, aOff{};
  // Offline nodes left as they are hold the base's statistics: finish() folds the same values in
  // the same order, and keeps the variance as the very quotient taken below.
  const bool offBase = nsubs[1] == 0;
  // Online columns that the changes leave bit for bit as they are hold the base's statistics, as
  // offline ones do above; when every changed one lies in movedPairs, only those are walked.
  std::array<bool, cvMetricCount> onKept{};
  if (byPairs) {
    bool fewMoved = true;
#pragma GCC unroll 20
    for (size_t m = 0; m < cvMetricCount; ++m) {
      const auto& e = detailedCVInfoExt[m];
      if (!e.online || e.kind == K::Map) continue;
      bool kept = true;
      for (size_t i = 0; i < nsubs[0] && kept; ++i) kept = sameBits(rows_[subs[0][i].first][m], subs[0][i].second[m]);
      onKept[m] = kept;
      if (!kept && std::find(movedPairs.begin(), movedPairs.end(), m & ~size_t{1}) == movedPairs.end())
        fewMoved = false;
    }
    const auto online = [&](auto isOffline) {
      const auto walk = [&](auto&& f) { patchedRows(rows_, isOffline, false, subs[0].data(), nsubs[0], f); };
      if (fewMoved) {
        pairSums<movedPairs>(walk, sOn);
      } else {
        pairSums<sumPairsLow>(walk, sOn);
        pairSums<sumPairsHigh>(walk, sOn);
      }
      for (size_t m = 0; m < cvMetricCount; ++m) meanOn[m] = sOn[m] / nOn_;
      if (fewMoved) {
        pairSquares<movedPairs>(walk, meanOn, aOn);
      } else {
        pairSquares<spreadPairsLow>(walk, meanOn, aOn);
        pairSquares<spreadPairsHigh>(walk, meanOn, aOn);
      }
    };
    // With no offline node, the rows are walked without asking.
    if (nOffF == 0.0)
      online([](size_t) { return false; });
    else
      online(offline);
  }
  for (bool which : {false, true}) {
    if ((which ? nOffF : nOn_) == 0.0 || (which ? offBase : byPairs)) continue;
    const size_t g = which ? 1 : 0;
    const auto walk = [&](auto&& f) { patchedRows(rows_, offline, which, subs[g].data(), nsubs[g], f); };
    MetricRow& s = which ? sOff : sOn;
    patchedSums<8>(walk, 0, s);
    patchedSums<8>(walk, 8, s);
    patchedSums<4>(walk, 16, s);
    MetricRow& mean = which ? meanOff : meanOn;
    const double n = which ? nOffF : nOn_;
    for (size_t m = 0; m < cvMetricCount; ++m) mean[m] = s[m] / n;
    if (which && !offlineSpreads) continue;
    MetricRow& a = which ? aOff : aOn;
    patchedSquares<8>(walk, 0, mean, a);
    patchedSquares<8>(walk, 8, mean, a);
    patchedSquares<4>(walk, 16, mean, a);
  }
  double acc = 0.0;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = detailedCVInfoExt[m];
    double value;
    if (e.kind == K::Map) {
      value = mapValue(changes, count);
    } else if (e.online ? onKept[m] : offBase) {
      value = e.kind == K::Sum ? sum_[m] : std::sqrt(var_[m]);
    } else if (e.kind == K::Sum) {
      value = e.online ? sOn[m] : sOff[m];
    } else {
      const double n = e.online ? nOn_ : nOffF;
      value = std::sqrt((e.online ? aOn[m] : aOff[m]) / n);
    }
    acc = acc + e.weight * value;
  }
  return acc;
}

namespace {

// The largest magnitude, as bits, that a jump may reach in the binade of the magnitude `mag`: one
// below the binade's last double. Subnormals share the lowest binade's spacing, so they count as
// part of it.
uint64_t jumpTop(uint64_t mag) {
  const uint64_t field = std::max<uint64_t>(mag >> 52, 1);
  return (field << 52) | ((uint64_t{1} << 52) - 2);
}

}  // namespace

// Within one binade of spacing u, with a and t of one sign and every exact sum |a| + |t| below the
// binade's top, fl(a + t) = a ± d·u where d is |t|/u rounded to the nearest integer, which does not
// depend on a, but at a midpoint (|t|/u = q + 1/2), where the tie goes to the even result: d is q or
// q + 1, whichever makes a's significand even, so after one tie every later sum is even and takes
// the same d. Either way, two equal increments in a row mean every later one in the binade is that
// one too. A double's bits grow with its magnitude and, inside a binade, by one per ulp, so the
// jump adds k·d to the bits. It stops one ulp below the binade's last double, so that each jumped
// sum's exact value stays below the top (an increment's exact value exceeds d·u by at most u/2);
// near the top, and wherever a sign or a NaN or an infinity turns up, it steps. A step that changes
// nothing ends it: the fold is at a fixed point.
double repeatedSum(double a, double t, uint64_t k) {
  constexpr uint64_t signBit = uint64_t{1} << 63;
  constexpr uint64_t infBits = 0x7ff0000000000000ull;
  const uint64_t bt = std::bit_cast<uint64_t>(t);
  const uint64_t sign = bt & signBit;
  uint64_t prevFrom = 0, prevStep = 0;
  bool havePrev = false;
  while (k > 0) {
    const double b = a + t;
    --k;
    const uint64_t ba = std::bit_cast<uint64_t>(a), bb = std::bit_cast<uint64_t>(b);
    if (ba == bb) return a;
    // Magnitudes, where a, b and t share t's sign; anything else lands at or above infBits.
    const uint64_t ma = ba ^ sign, mb = bb ^ sign;
    if (ma >= infBits || mb >= infBits || (bt ^ sign) >= infBits) {
      a = b;
      havePrev = false;
      continue;
    }
    const uint64_t step = mb - ma;
    if (havePrev && step == prevStep && jumpTop(prevFrom) == jumpTop(mb)) {
      const uint64_t top = jumpTop(mb);
      const uint64_t jump = mb < top ? std::min(k, (top - mb) / step) : 0;
      k -= jump;
      a = std::bit_cast<double>((mb + jump * step) ^ sign);
      havePrev = false;
      continue;
    }
    prevFrom = ma;
    prevStep = step;
    havePrev = true;
    a = b;
  }
  return a;
}

namespace {

// A total order on doubles that agrees with < on numbers (-0 before +0) and puts NaNs at the ends.
uint64_t orderKey(double v) {
  const auto b = std::bit_cast<uint64_t>(v);
  return b >> 63 ? ~b : b | (uint64_t{1} << 63);
}

// A column whose value at `pos` one candidate replaces by `y`; `id` is the candidate's.
struct Replaced {
  uint32_t pos;
  double y;
  uint32_t id;
};

// The distinct running sums of a fold over a column with replacements, each held by the replacement
// that started it; the replacements whose sums met it point there.
struct FoldRuns {
  // Up to this many sums, a new one is compared with each before it is searched for.
  static constexpr size_t maxScannedRuns = 8;
  struct Run {
    double a;
    uint32_t root;
  };
  // The thread's own buffers, reused from fold to fold: a batch makes several folds per metric,
  // and no fold starts on a thread before the one it runs there has finished.
  std::vector<Run>& runs;
  std::vector<uint32_t>& parent;
  // Every replacement's parent is written when the walk reaches it, before finish() reads any,
  // so the buffer is only sized.
  explicit FoldRuns(size_t count) : runs(runsBuffer()), parent(parentBuffer()) {
    runs.clear();
    parent.resize(count);
  }
  static std::vector<Run>& runsBuffer() {
    thread_local std::vector<Run> b;
    return b;
  }
  static std::vector<uint32_t>& parentBuffer() {
    thread_local std::vector<uint32_t> b;
    return b;
  }
  static bool byKey(const Run& x, const Run& y) { return orderKey(x.a) < orderKey(y.a); }
  // Joins neighbours with equal sums; false when the runs are out of order, which only a NaN or an
  // infinity brings about.
  bool mergeNeighbours() {
    bool ordered = true;
    size_t w = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (w > 0) {
        const uint64_t kp = orderKey(runs[w - 1].a), k = orderKey(runs[i].a);
        if (kp == k) {
          parent[runs[i].root] = runs[w - 1].root;
          continue;
        }
        if (kp > k) ordered = false;
      }
      runs[w++] = runs[i];
    }
    runs.resize(w);
    return ordered;
  }
  // Adds a common term to every sum. Sums that stay strictly in order need no settling: only a
  // meeting, or a NaN or an infinity, does. The sums come here in order and distinct; a finite
  // term keeps those that are no NaN in order, as fl(a + t) is monotone in a and sums that round
  // to one number are one double (an exact cancellation gives +0.0, and -0.0 + t is never above
  // +0.0 + t), so only a neighbour equal bit for bit can need a merge. A NaN stays one under a
  // finite term but may change its bits; NaNs sort to the ends, so any NaN shows at an end, and
  // then the sums settle, as foldReplaced does at every step.
  void addToAll(double t) {
    if (!std::isfinite(t)) [[unlikely]] {
      addToAllChecked(t);
      return;
    }
    const size_t n = runs.size();
    if (n == 0) return;
    Run* const r = runs.data();
    r[0].a = r[0].a + t;
    uint64_t prev = std::bit_cast<uint64_t>(r[0].a);
    bool meet = false;
    for (size_t i = 1; i < n; ++i) {
      r[i].a = r[i].a + t;
      const uint64_t b = std::bit_cast<uint64_t>(r[i].a);
      meet |= b == prev;
      prev = b;
    }
    if (meet || std::isnan(r[0].a) || std::isnan(r[n - 1].a)) settle();
  }
  // addToAll with a term that may break the order, which every neighbour's order is checked for.
  [[gnu::noinline]] void addToAllChecked(double t) {
    bool meet = false;
    uint64_t prev = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      runs[i].a = runs[i].a + t;
      const uint64_t k = orderKey(runs[i].a);
      meet = meet || (i > 0 && prev >= k);
      prev = k;
    }
    if (meet) settle();
  }
  void settle() {
    if (!mergeNeighbours()) {
      std::sort(runs.begin(), runs.end(), byKey);
      mergeNeighbours();
    }
  }
  // Replacement `id` joins with the running sum `a`.
  // In line, as most replacements join a sum found by the scan; only the others call.
  [[gnu::always_inline]] void start(uint32_t id, double a) {
    // The sums are distinct and in order here, so a sum equal bit for bit to `a` is the one the
    // search below would find: tied candidates mostly join one of a few, found by a scan.
    if (runs.size() <= maxScannedRuns)
      for (const Run& r : runs)
        if (sameBits(r.a, a)) {
          parent[id] = r.root;
          return;
        }
    startApart(id, a);
  }
  [[gnu::noinline]] void startApart(uint32_t id, double a) {
    parent[id] = id;
    const Run r{a, id};
    auto at = std::lower_bound(runs.begin(), runs.end(), r, byKey);
    if (at != runs.end() && sameBits(at->a, r.a))
      parent[id] = at->root;
    else
      runs.insert(at, r);
  }
  // Every replacement's final sum; true when they all end on one. Every replacement's chain of
  // parents ends at a run still held (a run joined into another points there), so one run left
  // holds them all.
  bool finish(double* out) {
    if (runs.size() == 1) {
      std::fill(out, out + parent.size(), runs.front().a);
      return true;
    }
    thread_local std::vector<double> ends;
    ends.resize(parent.size());
    for (const Run& r : runs) ends[r.root] = r.a;
    for (size_t i = 0; i < parent.size(); ++i) {
      const uint32_t p = parent[i];
      if (p == i) {
        out[i] = ends[i];
      } else if (p < i) {
        // Its parent's sum is its own, and already found: the usual case, as a replacement
        // mostly joins an earlier one's sum.
        out[i] = out[p];
      } else {
        uint32_t k = p;
        while (parent[k] != k) k = parent[k] = parent[parent[k]];
        out[i] = ends[k];
      }
    }
    return false;
  }
};

// For every replacement (ascending positions), the fold `a = a + term(x)` from 0.0 over the column
// with that one value replaced, in out[i] for rs[i], bit for bit as a fold per replacement gives.
// One walk serves them all. Each candidate's running sum starts at its position from the base's
// running sum; from there on, every running sum adds the same term, so sums that meet stay equal:
// the walk keeps one running sum per distinct double and lets the candidates that reach it share
// it. As fl(a + t) is monotone in a, the distinct sums stay ordered and only neighbours can meet.
template <class Term>
void foldReplaced(const std::vector<double>& col, const std::vector<Replaced>& rs, Term term, double* out) {
  if (rs.empty()) return;
  FoldRuns f(rs.size());
  double base = 0.0;
  size_t j = 0;
  for (; j < rs.front().pos; ++j) base = base + term(col[j]);
  size_t next = 0;
  for (; j < col.size(); ++j) {
    const double t = term(col[j]);
    for (FoldRuns::Run& r : f.runs) r.a = r.a + t;
    f.settle();
    for (; next < rs.size() && rs[next].pos == j; ++next) f.start(static_cast<uint32_t>(next), base + term(rs[next].y));
    base = base + t;
  }
  f.finish(out);
}

// A statistic of an unchanged column, as exact() computes it.
double plainValue(const std::vector<double>& col, StatisticKind kind) {
  double s = 0.0;
  if (kind == K::Sum) {
    for (double x : col) s = s + x;
    return s;
  }
  double n = 0.0;
  for (double x : col) {
    n = n + 1.0;
    s = s + x;
  }
  const double mean = s / n;
  double a = 0.0;
  for (double x : col) {
    const double d = x - mean;
    a = a + d * d;
  }
  return std::sqrt(a / n);
}

// Stretches of one value shorter than this are walked step by step: a jump costs a few additions
// per binade besides the steps that find the increment.
constexpr size_t minJump = 32;

// Two doubles' bits at a time: the batch compares many rows and columns bit for bit, and the
// scalar loops step one double per few instructions.
using BitLanes = uint64_t __attribute__((vector_size(16)));

inline BitLanes loadBits(const double* p) {
  BitLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The stretches of one value at least minJump long of a whole column, in order: the folds of one
// column (a spread's sums and squares) find them once.
using Stretches = std::vector<std::pair<size_t, size_t>>;

// The stretches are the maximal runs of one value at least minJump long. Such a run holds two
// positions probe apart that are multiples of probe, so runs are looked for only around probes that
// agree with the next one: a column of few repeats is read at one value in probe. `next` is where
// the last run looked at ends; a run found after it starts after it, as runs are maximal.
constexpr size_t probe = minJump / 2;
static_assert(probe > 0 && 2 * probe <= minJump, "a long stretch holds two probes");

void longStretchesOf(const std::vector<double>& col, Stretches& out) {
  out.clear();
  const double* c = col.data();
  const size_t n = col.size();
  size_t next = 0;
  for (size_t p = 0; p + probe < n; p += probe) {
    const uint64_t v = std::bit_cast<uint64_t>(c[p]);
    if (p < next || std::bit_cast<uint64_t>(c[p + probe]) != v) continue;
    size_t s = p;
    while (s > next && std::bit_cast<uint64_t>(c[s - 1]) == v) --s;
    size_t e = p + 1;
    // Two at a time while both match, then one: the same first mismatch as a step by step scan.
    const BitLanes vv{v, v};
    for (; e + 2 <= n; e += 2) {
      const BitLanes d = loadBits(c + e) ^ vv;
      if ((d[0] | d[1]) != 0) break;
    }
    while (e < n && std::bit_cast<uint64_t>(c[e]) == v) ++e;
    if (e - s >= minJump) out.emplace_back(s, e);
    next = e;
  }
}

// The first part at least minJump long of a column's stretch cut to [from, to), read off the
// column's stretches, for `from` that never goes back.
struct StretchCursor {
  const Stretches& all;
  size_t at = 0;  // the first stretch that ends after the last `from`
  std::pair<size_t, size_t> next(size_t from, size_t to) {
    while (at < all.size() && all[at].second <= from) ++at;
    for (size_t i = at; i < all.size() && all[i].first < to; ++i) {
      const size_t a = std::max(all[i].first, from), e = std::min(all[i].second, to);
      if (e > a && e - a >= minJump) return {a, e};
    }
    return {to, to};
  }
};

// The fold `a = a + term(x)` over c[from, to), long stretches of one value jumped over.
template <class Term>
double foldSpan(const double* c, size_t from, size_t to, double a, Term term, StretchCursor& stretches) {
  while (from < to) {
    const auto [at, end] = stretches.next(from, to);
    for (; from < at; ++from) a = a + term(c[from]);
    if (at < to) a = repeatedSum(a, term(c[at]), end - at);
    from = end;
  }
  return a;
}

// The exponent of the lowest set bit of a finite nonzero double: it is a multiple of 2 to that.
// Zero lies on every grid; a NaN or an infinity on none.
constexpr int noGrid = std::numeric_limits<int>::min(), anyGrid = std::numeric_limits<int>::max();
inline int lowBitExponent(double x) {
  const uint64_t b = std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63);
  if (b == 0) return anyGrid;
  const int e = static_cast<int>(b >> 52);
  if (e == 0x7ff) return noGrid;
  const uint64_t frac = b & ((uint64_t{1} << 52) - 1);
  // A subnormal is frac * 2^-1074, a normal (frac + 2^52) * 2^(e - 1075).
  return e == 0 ? -1074 + std::countr_zero(frac) : e - 1075 + std::countr_zero(frac | (uint64_t{1} << 52));
}

// The sums started last in a jump that a new one is compared with before it is added.
constexpr size_t recentRuns = 4;

// repeatedSum over the few steps between neighbouring candidates, which mostly lie next to each
// other: it is the step by step fold bit for bit for every count, so a short one is stepped here
// instead of being called for.
constexpr uint64_t maxInlineSteps = 2;
inline double stepsOf(double a, double t, uint64_t k) {
  if (k > maxInlineSteps) return repeatedSum(a, t, k);
  for (; k > 0; --k) a = a + t;
  return a;
}

// foldReplaced, bit for bit, with the stretches where a single running sum is left (the usual
// case: the candidates' sums soon meet) walked without the bookkeeping of several, and long
// stretches of one value (an empty or evenly filled cluster) jumped over by repeatedSum, every sum
// on its own.
// `known`: the column's long stretches, when the caller found them for several folds. True when
// every sum is the same double.
template <class Term>
bool foldReplacedLean(const std::vector<double>& col, const std::vector<Replaced>& rs, Term term, double* out,
                      const Stretches* known = nullptr) {
  if (rs.empty()) return false;
  thread_local Stretches own;
  if (!known) {
    longStretchesOf(col, own);
    known = &own;
  }
  StretchCursor stretches{*known};
  FoldRuns f(rs.size());
  std::vector<FoldRuns::Run>& runs = f.runs;
  const double* c = col.data();
  const size_t n = col.size();
  size_t j = rs.front().pos;
  double base = foldSpan(c, 0, j, 0.0, term, stretches);
  size_t next = 0;
  // Read through locals, as in the jumps below: the stores to the parents would otherwise make
  // the bounds be loaded again per candidate.
  const Replaced* const rp = rs.data();
  const size_t nr = rs.size();
  uint32_t* const parent = f.parent.data();
  // Candidates mostly replace by one value: its term is the same double, taken once.
  uint64_t lastY = 0;
  double lastTerm = 0.0;
  bool haveLast = false;
  const auto termOfY = [&](double y) {
    const uint64_t yb = std::bit_cast<uint64_t>(y);
    if (!haveLast || yb != lastY) {
      lastTerm = term(y);
      lastY = yb;
      haveLast = true;
    }
    return lastTerm;
  };
  auto [jumpAt, jumpEnd] = stretches.next(j, n);
  while (j < n) {
    if (j == jumpAt) {
      // Every sum adds the same term over [jumpAt, jumpEnd); a sum started inside adds it from
      // the position after its own. Sums that meet inside are joined at the end: equal at one
      // position, a fold keeps them equal.
      const double t = term(c[j]);
      for (FoldRuns::Run& r : runs) r.a = repeatedSum(r.a, t, jumpEnd - j);
      const size_t kept = runs.size();
      // The sum of the last replacement carried to the jump's end, as it stands after `chainAt`
      // (its own position or a later one), and the run it ended in. A later replacement whose sum
      // just after its own position is that sum's there, bit for bit, adds from then on the very
      // terms it adds, so it ends in that run without being carried itself: alike candidates in a
      // row mostly do, as their sums differ only where a rounding falls otherwise.
      double chain = 0.0;
      size_t chainAt = 0;
      uint32_t chainRun = 0;
      bool chained = false;
      // A shape's candidates replace by one value: its term is taken once, the same double.
      uint64_t yBits = 0;
      double ty = 0.0;
      bool haveTy = false;
      // Candidates of the last one's value at the positions right after it, while every sum in
      // play stays in the binade of the base's (spacing u) below its top: there fl(x + t) is
      // x + dt·u and fl(x + ty) is x + dy·u for every such x, with dt and dy the nearest integers
      // to t/u and ty/u, as long as neither is a midpoint (an odd multiple of u/2, whose tie
      // would depend on x's last bit). Then the next candidate's sum, base + dt·u + dy·u, is the
      // last one's carried a step, base + dy·u + dt·u, bit for bit: each joins chainRun as the
      // step by step test would find, with no addition made. Returns the last position taken.
      const auto alikeInBinade = [&](size_t q) {
        if (!chained || chainAt != q || next >= nr || rp[next].pos != q + 1) return q;
        constexpr uint64_t infBits = 0x7ff0000000000000ull;
        const uint64_t bb = std::bit_cast<uint64_t>(base), bc = std::bit_cast<uint64_t>(chain);
        const uint64_t b1 = std::bit_cast<uint64_t>(base + t);
        const uint64_t field = bb >> 52, top = jumpTop(bb);
        // All positive, finite and normal (bits below infBits have no sign).
        if (field == 0 || bb >= infBits || std::bit_cast<uint64_t>(t) >= infBits ||
            std::bit_cast<uint64_t>(ty) >= infBits)
          return q;
        const int half = static_cast<int>(field) - 1076;  // the exponent of u/2
        if (lowBitExponent(t) == half || lowBitExponent(ty) == half) return q;
        const uint64_t dt = b1 - bb;
        // One candidate per position: the walk goes on after the last position taken, so one that
        // holds another candidate is left to it whole.
        const auto alone = [&](size_t at) { return at + 1 >= nr || rp[at + 1].pos != rp[at].pos; };
        // Every sum taken lies between the base and the last candidate's, which is kept at most
        // `top`: so is the base's next one, and dt is the step of every one of them.
        size_t i = 0;
        while (next + i < nr && rp[next + i].pos == q + 1 + i && q + 1 + i < jumpEnd && alone(next + i) &&
               std::bit_cast<uint64_t>(rp[next + i].y) == yBits && bc + (i + 1) * dt <= top) {
          parent[next + i] = chainRun;
          ++i;
        }
        next += i;
        base = std::bit_cast<double>(bb + i * dt);
        chain = std::bit_cast<double>(bc + i * dt);
        chainAt = q + i;
        return q + i;
      };
      for (; next < nr && rp[next].pos < jumpEnd;) {
        size_t q = rp[next].pos;
        base = stepsOf(base, t, q - j);
        for (; next < nr && rp[next].pos == q; ++next) {
          const uint64_t yb = std::bit_cast<uint64_t>(rp[next].y);
          if (!haveTy || yb != yBits) {
            ty = term(rp[next].y);
            yBits = yb;
            haveTy = true;
          }
          const double at = base + ty;
          if (chained) {
            chain = stepsOf(chain, t, q - chainAt);
            chainAt = q;
            if (sameBits(chain, at)) {
              parent[next] = chainRun;
              continue;
            }
          }
          parent[next] = static_cast<uint32_t>(next);
          const double a = repeatedSum(at, t, jumpEnd - 1 - q);
          // Every sum here stands at the jump's end; one equal bit for bit to a sum just started
          // joins it at once, as the merge would. Tied candidates mostly end on a few sums, which
          // would otherwise be sorted one per candidate.
          bool joined = false;
          for (size_t b = runs.size(); b > kept && b + recentRuns > runs.size() && !joined; --b)
            if (sameBits(runs[b - 1].a, a)) {
              parent[next] = runs[b - 1].root;
              joined = true;
            }
          if (!joined) runs.push_back({a, static_cast<uint32_t>(next)});
          chain = at;
          chainAt = q;
          chainRun = parent[next];
          chained = true;
        }
        q = alikeInBinade(q);
        base = base + t;
        j = q + 1;
      }
      if (next < nr) base = repeatedSum(base, t, jumpEnd - j);
      const auto mid = runs.begin() + static_cast<std::ptrdiff_t>(kept);
      if (mid != runs.end()) {
        std::sort(mid, runs.end(), FoldRuns::byKey);
        // The kept sums are in order unless a NaN or an infinity broke it, which settle() mends.
        if (std::is_sorted(runs.begin(), mid, FoldRuns::byKey)) std::inplace_merge(runs.begin(), mid, runs.end(), FoldRuns::byKey);
      }
      f.settle();
      j = jumpEnd;
      std::tie(jumpAt, jumpEnd) = stretches.next(j, n);
      continue;
    }
    if (runs.size() == 1) {
      // One sum, which the replacements met so far share (the usual case: alike candidates'
      // sums meet at once): a replacement whose sum starts on it, bit for bit, joins it as start()
      // would, so the walk goes on with one sum until one starts apart, which start() then takes.
      double a = runs.front().a;
      if (next == nr) {
        // Nothing can meet it or fall out of order.
        for (; j < jumpAt; ++j) a = a + term(c[j]);
        runs.front().a = a;
        continue;
      }
      const uint32_t root = runs.front().root;
      bool apart = false;
      while (j < jumpAt && !apart) {
        const double t = term(c[j]);
        a = a + t;
        if (next < nr && rp[next].pos == j) {
          for (; next < nr && rp[next].pos == j; ++next) {
            const double at = base + termOfY(rp[next].y);
            if (!apart && sameBits(at, a)) {
              parent[next] = root;
              continue;
            }
            if (!apart) runs.front().a = a;
            apart = true;
            f.start(static_cast<uint32_t>(next), at);
          }
          base = base + t;
        } else if (next < nr) {
          base = base + t;
        }
        ++j;
      }
      if (!apart) runs.front().a = a;
      continue;
    }
    if (next < nr && rp[next].pos == j) {
      const double t = term(c[j]);
      f.addToAll(t);
      for (; next < nr && rp[next].pos == j; ++next) f.start(static_cast<uint32_t>(next), base + termOfY(rp[next].y));
      base = base + t;
      ++j;
      continue;
    }
    const size_t stop = std::min(next < nr ? size_t{rp[next].pos} : n, jumpAt);
    // Several sums keep their order under a common term, so the merge has work only where two
    // neighbours met or fell out of order (a NaN or an infinity).
    for (; j < stop && runs.size() > 1; ++j) {
      const double t = term(c[j]);
      f.addToAll(t);
      base = base + t;
    }
  }
  return f.finish(out);
}

// The folds `a = a + d * d`, d = x - means[i], over the column with rs[i]'s value replaced, one
// per replacement, in out[i]: each lane holds one replacement's own chain of the very additions
// its fold makes, so the results are those of one fold per replacement, bit for bit. Nothing is
// shared between means that differ, but eight chains at once hide the additions' latency.
void squaresEach(const std::vector<double>& col, const Replaced* rs, const double* means, size_t count, double* out) {
  constexpr size_t width = 8;
  const double* c = col.data();
  const size_t n = col.size();
  for (size_t from = 0; from < count; from += width) {
    const size_t w = std::min(width, count - from);
    std::array<Lanes, width / 2> a{}, mu, y, at;
    for (size_t k = 0; k < width; ++k) {
      // Lanes past the end repeat the last replacement; their results are dropped.
      const size_t i = from + std::min(k, w - 1);
      mu[k / 2][k % 2] = means[i];
      y[k / 2][k % 2] = rs[i].y;
      at[k / 2][k % 2] = static_cast<double>(rs[i].pos);
    }
    for (size_t j = 0; j < n; ++j) {
      const Lanes x = {c[j], c[j]};
      const double jd = static_cast<double>(j);
      const Lanes here = {jd, jd};
#pragma GCC unroll 4
      for (size_t k = 0; k < width / 2; ++k) {
        const Lanes v = at[k] == here ? y[k] : x;
        const Lanes d = v - mu[k];
        a[k] = a[k] + d * d;
      }
    }
    for (size_t k = 0; k < w; ++k) out[from + k] = a[k / 2][k % 2];
  }
}

// The folds `a = a + x` from 0.0 over the column with rs[i]'s value replaced, one per
// replacement (positions ascending), in out[i], eight at a time in lanes as squaresEach. Every
// lane of a block agrees with the column's own fold up to the block's first position, so a block
// starts there from that fold.
void sumsEach(const std::vector<double>& col, const Replaced* rs, size_t count, double* out) {
  constexpr size_t width = 8;
  const double* c = col.data();
  const size_t n = col.size();
  double base = 0.0;
  size_t j0 = 0;
  for (size_t from = 0; from < count; from += width) {
    const size_t w = std::min(width, count - from);
    for (; j0 < rs[from].pos; ++j0) base = base + c[j0];
    std::array<Lanes, width / 2> a, y, at;
    for (size_t k = 0; k < width; ++k) {
      const size_t i = from + std::min(k, w - 1);
      a[k / 2][k % 2] = base;
      y[k / 2][k % 2] = rs[i].y;
      at[k / 2][k % 2] = static_cast<double>(rs[i].pos);
    }
    for (size_t j = j0; j < n; ++j) {
      const Lanes x = {c[j], c[j]};
      const double jd = static_cast<double>(j);
      const Lanes here = {jd, jd};
#pragma GCC unroll 4
      for (size_t k = 0; k < width / 2; ++k) a[k] = a[k] + (at[k] == here ? y[k] : x);
    }
    for (size_t k = 0; k < w; ++k) out[from + k] = a[k / 2][k % 2];
  }
}

// The sums of foldReplacedLean without a walk per fold, where no addition of any fold rounds:
// when every value of the column and every replacement is a multiple of 2^g and the sum of
// their magnitudes lies below 2^(53+g), every partial sum of every fold is a multiple of 2^g
// below that, so a double, and each fold gives the exact sum, wherever its replacement sits:
// (S - x) + y, S the column's sum, each step exact as well. The magnitudes are added up in
// doubles too: while their true sum stays below the bound each addition is exact, and rounding
// is monotone, so a sum computed below the bound is the true one. A fold from +0.0 never ends
// on -0.0 (an exact zero sums to +0.0), nor does (S - x) + y, as S is such a fold.
// The stretches of one value count as value times length: a multiple of 2^g below the bound too.
// True when every sum is the same double; none when the folds may round.
// `version`: the column's version (see CVScorer::BaseStats::version; 0: none). What the column
// alone gives (its grid, magnitudes and sum, or that it is past its bound) depends on its bits
// alone, so a column scored again unchanged, as the batches of one base are, is not walked again.
std::optional<bool> sumsOnGrid(const std::vector<double>& col, const std::vector<Replaced>& rs, double* out,
                               const Stretches& stretches, uint64_t version = 0, bool oneChange = false) {
  // Per thread, a few columns by version: a slot holding another version is walked anew.
  struct ColumnGrid {
    uint64_t version = 0;
    // The column alone lies below its bound. A column past it is kept past it too, so the
    // replacements' first test would give it up: this only says so sooner.
    bool within = false;
    int g = anyGrid;
    double mags = 0.0, s = 0.0;
  };
  thread_local std::array<ColumnGrid, 64> seen{};
  ColumnGrid* const kept = version != 0 ? &seen[version % seen.size()] : nullptr;
  int g = anyGrid;
  double mags = 0.0, s = 0.0;
  // 2^(53+g), a double for every grid of a finite value up to 970; past the first value off every
  // grid, a NaN, which no sum lies below. The grid only gets finer and the magnitudes only grow,
  // so a column is given up at its first value past the bound: most columns of a loaded cluster
  // lie on no coarse grid, and cost a few values each.
  double limit = std::numeric_limits<double>::infinity();
  const auto limitOf = [](int g) {
    return g == noGrid ? std::numeric_limits<double>::quiet_NaN()
           : g > 970   ? std::numeric_limits<double>::infinity()
                       : std::bit_cast<double>(static_cast<uint64_t>(53 + g + 1023) << 52);
  };
  // A value repeating the one before lies on the same grid: neighbours mostly do. The first is
  // compared with +0.0, which lies on every grid.
  uint64_t last = 0;
  auto grid = [&](double x) {
    const uint64_t b = std::bit_cast<uint64_t>(x);
    if (b == last) return;
    last = b;
    const int e = lowBitExponent(x);
    if (e >= g) return;
    g = e;
    limit = limitOf(g);
  };
  const double* c = col.data();
  if (kept && kept->version == version) {
    if (!kept->within) return std::nullopt;
    g = kept->g;
    mags = kept->mags;
    s = kept->s;
    limit = limitOf(g);
  } else {
    size_t from = 0;
    auto span = [&](size_t to) {
      for (; from < to; ++from) {
        grid(c[from]);
        mags = mags + std::fabs(c[from]);
        s = s + c[from];
        if (!(mags < limit)) return false;
      }
      return true;
    };
    bool within = true;
    for (const auto& [a, e] : stretches) {
      if (!(within = span(a))) break;
      const double len = static_cast<double>(e - a);
      grid(c[a]);
      mags = mags + std::fabs(c[a]) * len;
      s = s + c[a] * len;
      if (!(within = mags < limit)) break;
      from = e;
    }
    within = within && span(col.size());
    if (kept) *kept = {version, within, g, mags, s};
    if (!within) return std::nullopt;
  }
  // The sums are written before the replacements are known to lie on the grid; a walk that is
  // needed after all writes every one of them again. The grid only gets finer and the largest
  // replacement only grows, so once they reach the bound they stay past it to the end.
  double most = 0.0;
  bool one = true;
  last = 0;
  // Replacements that all put one value in place of one value give one sum, (S - x) + y: the
  // first stands for them all, and its value is the only one the bound sees.
  for (size_t i = 0; i < (oneChange ? size_t{1} : rs.size()); ++i) {
    const double y = rs[i].y;
    if (std::bit_cast<uint64_t>(y) != last) {
      most = std::max(most, std::fabs(y));
      grid(y);
      if (!(mags + most < limit)) return std::nullopt;
    }
    out[i] = (s - c[rs[i].pos]) + y;
    one = one && sameBits(out[i], out[0]);
  }
  // Above 970 the bound is no double; such grids hold only huge values, left to the walk.
  if (g > 970 && g != anyGrid) return std::nullopt;
  // All zeros lie on the grid of 1.0 (limit 2^53).
  if (!(mags + most < (g == anyGrid ? std::ldexp(1.0, 53) : limit))) return std::nullopt;
  if (oneChange) std::fill(out + 1, out + rs.size(), out[0]);
  return one;
}

// The sums of foldReplacedLean, in out[i] for rs[i]. Running sums that meet stay met, so sums
// that differ at the end never met: a replacement whose change of its value (y - x) no other
// shares will almost surely end apart, and the shared walk would only carry it as a run of its
// own. Those take sumsEach; the rest the shared walk. Either gives every sum exactly.
// `changedAlike`: the caller knows every replacement changes its value by the same double;
// `oneChange`: every one replaces the same double by the same double. True when every sum is the
// same double. `version`: the column's, as sumsOnGrid takes it.
bool sumsReplaced(const std::vector<double>& col, const std::vector<Replaced>& rs, double* out,
                  const Stretches* known = nullptr, bool changedAlike = false, uint64_t version = 0,
                  bool oneChange = false) {
  if (rs.empty()) return false;
  thread_local Stretches own;
  if (!known) {
    longStretchesOf(col, own);
    known = &own;
  }
  if (const std::optional<bool> one = sumsOnGrid(col, rs, out, *known, version, oneChange)) return *one;
  // Candidates changed alike, as on simulated clusters: all share the walk, unpartitioned.
  bool alike = true;
  if (!changedAlike) {
    const uint64_t first = std::bit_cast<uint64_t>(rs[0].y - col[rs[0].pos]);
    for (size_t i = 1; i < rs.size() && alike; ++i) alike = std::bit_cast<uint64_t>(rs[i].y - col[rs[i].pos]) == first;
  }
  if (alike) return foldReplacedLean(col, rs, [](double x) { return x; }, out, known);
  thread_local std::vector<Replaced> shared, alone;
  thread_local std::vector<double> sums;
  // Per replacement: whether another one changes its value alike, looked up among the last few
  // distinct changes (candidates of a kind lie near each other; one missed only costs time).
  thread_local std::vector<uint8_t> common;
  common.assign(rs.size(), 0);
  constexpr size_t window = 4;
  std::array<std::pair<uint64_t, uint32_t>, window> recent{};
  size_t seen = 0;
  for (size_t i = 0; i < rs.size(); ++i) {
    const uint64_t d = std::bit_cast<uint64_t>(rs[i].y - col[rs[i].pos]);
    bool found = false;
    for (size_t r = 0; r < std::min(seen, window) && !found; ++r)
      if (recent[r].first == d) {
        common[i] = common[recent[r].second] = 1;
        found = true;
      }
    if (!found) recent[seen++ % window] = {d, static_cast<uint32_t>(i)};
  }
  shared.clear();
  alone.clear();
  for (size_t i = 0; i < rs.size(); ++i) (common[i] ? shared : alone).push_back({rs[i].pos, rs[i].y, static_cast<uint32_t>(i)});
  sums.resize(rs.size());
  if (!alone.empty()) {
    sumsEach(col, alone.data(), alone.size(), sums.data());
    for (size_t i = 0; i < alone.size(); ++i) out[alone[i].id] = sums[i];
  }
  if (!shared.empty()) {
    foldReplacedLean(col, shared, [](double x) { return x; }, sums.data(), known);
    for (size_t i = 0; i < shared.size(); ++i) out[shared[i].id] = sums[i];
  }
  return false;
}

// Groups of replacements sharing a mean below this size are folded one by one (see squaresEach).
constexpr size_t minSharedMean = 4;

// The standard deviations of the column with each replacement, in out[r.id], as exact() computes
// them: the sums share one walk, and the squared deviations one walk per distinct mean (Lean: walked
// by foldReplacedLean; Lean: a mean few replacements share, and sums few share, by lanes of
// their own). Replacements whose sums all agree (the usual case) share one mean without sorting them.
template <bool Lean>
void stdDevReplaced(const std::vector<double>& col, const std::vector<Replaced>& rs, double* out,
                    bool changedAlike = false, uint64_t version = 0, bool oneChange = false) {
  if (rs.empty()) return;
  // The count as the statistic builders count it, one 1.0 at a time: exact below 2^53.
  const double n = static_cast<double>(col.size());
  // Scratch kept by the thread (see FoldRuns).
  thread_local std::vector<double> sums, sq, aloneMeans;
  thread_local std::vector<std::pair<double, uint32_t>> means;
  thread_local std::vector<Replaced> group, alone;
  // The sums and every mean's squares walk the same column.
  thread_local Stretches stretches;
  if constexpr (Lean) longStretchesOf(col, stretches);
  sums.resize(rs.size());
  // Each true when the fold's results are all one double.
  const auto fold = [&col](const std::vector<Replaced>& which, auto term, double* to) {
    if constexpr (Lean) {
      return foldReplacedLean(col, which, term, to, &stretches);
    } else {
      foldReplaced(col, which, term, to);
      return false;
    }
  };
  bool oneSum = false;
  if constexpr (Lean)
    oneSum = sumsReplaced(col, rs, sums.data(), &stretches, changedAlike, version, oneChange);
  else
    fold(rs, [](double x) { return x; }, sums.data());
  auto foldSquares = [&](const std::vector<Replaced>& group, double mean) {
    sq.resize(group.size());
    const bool oneSquare = fold(
        group,
        [mean](double x) {
          const double d = x - mean;
          return d * d;
        },
        sq.data());
    if (oneSquare) {
      const double root = std::sqrt(sq[0] / n);
      for (const Replaced& r : group) out[r.id] = root;
      return;
    }
    // Tied candidates mostly end on a few sums, often in a row: an equal sum gives the same root.
    double last = 0.0, root = 0.0;
    for (size_t g = 0; g < group.size(); ++g) {
      if (g == 0 || !sameBits(sq[g], last)) {
        last = sq[g];
        root = std::sqrt(sq[g] / n);
      }
      out[group[g].id] = root;
    }
  };
  // Sums equal bit for bit give equal means; only the others are divided.
  const double mean0 = sums[0] / n;
  // Sums all one double are one mean.
  bool oneMean = true;
  for (size_t i = 1; i < rs.size() && oneMean && !oneSum; ++i) oneMean = sameBits(sums[i], sums[0]) || sameBits(sums[i] / n, mean0);
  if (oneMean) {
    foldSquares(rs, mean0);
    return;
  }
  means.resize(rs.size());
  for (size_t i = 0; i < rs.size(); ++i) means[i] = {sums[i] / n, static_cast<uint32_t>(i)};
  std::sort(means.begin(), means.end(), [](const auto& x, const auto& y) {
    const uint64_t kx = std::bit_cast<uint64_t>(x.first), ky = std::bit_cast<uint64_t>(y.first);
    return kx != ky ? kx < ky : x.second < y.second;
  });
  // Replacements with a mean of their own, or one of a few, gain nothing from a shared walk: they
  // take the lanes of squaresEach, which gives each the fold of its own.
  alone.clear();
  aloneMeans.clear();
  for (size_t from = 0; from < means.size();) {
    const double mean = means[from].first;
    size_t to = from;
    group.clear();
    for (; to < means.size() && sameBits(means[to].first, mean); ++to) group.push_back(rs[means[to].second]);
    if (Lean && group.size() < minSharedMean) {
      for (const Replaced& r : group) {
        alone.push_back(r);
        aloneMeans.push_back(mean);
      }
    } else {
      foldSquares(group, mean);
    }
    from = to;
  }
  sq.resize(alone.size());
  squaresEach(col, alone.data(), aloneMeans.data(), alone.size(), sq.data());
  for (size_t g = 0; g < alone.size(); ++g) out[alone[g].id] = std::sqrt(sq[g] / n);
}

}  // namespace

std::vector<double> foldWithReplacements(const std::vector<double>& col, const std::vector<std::pair<uint32_t, double>>& reps,
                                         const double* mean) {
  std::vector<Replaced> rs;
  for (size_t i = 0; i < reps.size(); ++i) rs.push_back({reps[i].first, reps[i].second, static_cast<uint32_t>(i)});
  std::vector<double> out(rs.size());
  if (!mean) {
    foldReplacedLean(col, rs, [](double x) { return x; }, out.data());
  } else {
    const double m = *mean;
    foldReplacedLean(
        col, rs,
        [m](double x) {
          const double d = x - m;
          return d * d;
        },
        out.data());
  }
  return out;
}

size_t foldSumsLeft(const std::vector<double>& col, const std::vector<std::pair<uint32_t, double>>& reps) {
  if (reps.empty()) return 0;
  std::vector<Replaced> rs;
  for (size_t i = 0; i < reps.size(); ++i) rs.push_back({reps[i].first, reps[i].second, static_cast<uint32_t>(i)});
  std::vector<double> out(rs.size());
  foldReplacedLean(col, rs, [](double x) { return x; }, out.data());
  // The thread's runs stay as the fold left them until the next fold starts.
  return FoldRuns::runsBuffer().size();
}

std::vector<std::pair<size_t, size_t>> stretchesJumped(const std::vector<double>& col) {
  Stretches out;
  longStretchesOf(col, out);
  return out;
}

namespace {

std::vector<Replaced> replacedOf(const std::vector<std::pair<uint32_t, double>>& reps) {
  std::vector<Replaced> rs;
  for (size_t i = 0; i < reps.size(); ++i) rs.push_back({reps[i].first, reps[i].second, static_cast<uint32_t>(i)});
  return rs;
}

}  // namespace

std::vector<double> sumsWithReplacements(const std::vector<double>& col, const std::vector<std::pair<uint32_t, double>>& reps,
                                         uint64_t version) {
  std::vector<double> out(reps.size());
  sumsReplaced(col, replacedOf(reps), out.data(), nullptr, false, version);
  return out;
}

std::vector<double> spreadsWithReplacements(const std::vector<double>& col,
                                            const std::vector<std::pair<uint32_t, double>>& reps) {
  std::vector<double> out(reps.size());
  stdDevReplaced<true>(col, replacedOf(reps), out.data());
  return out;
}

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

// Whether a node's per-key counts change from `had` to `now`: counts shared with the base node, or
// none before and after, are unchanged.
bool countsChange(const std::map<std::pair<std::string, std::string>, int64_t>* had,
                  const std::map<std::pair<std::string, std::string>, int64_t>* now) {
  return now != had && (!had->empty() || !now->empty());
}

}  // namespace

double CVScorer::mapValue(const Scored* changes, size_t count) const {
  int64_t total = mapTotal_;
  int64_t keys = static_cast<int64_t>(mapTotals_.size());
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    const Slot* s = slotOf(changes[i].idx);
    if (!s || s->offline) continue;
    const auto* before = &*onNodes_[s->pos]->instanceMap;
    if (countsChange(before, changes[i].instanceMap)) any = true;
  }
  if (!any) return static_cast<double>(total - keys);
  // Key totals after replacing each changed node's counts; a later change of the same node wins.
  KeyCountMap delta;
  std::vector<uint32_t> seen;
  for (size_t i = count; i-- > 0;) {
    const Slot* s = slotOf(changes[i].idx);
    if (!s || s->offline) continue;
    if (std::find(seen.begin(), seen.end(), s->pos) != seen.end()) continue;
    seen.push_back(s->pos);
    for (const auto& [k, c] : *onNodes_[s->pos]->instanceMap) delta[k] -= c;
    for (const auto& [k, c] : *changes[i].instanceMap) delta[k] += c;
  }
  for (const auto& [k, d] : delta) {
    if (d == 0) continue;
    auto it = mapTotals_.find(k);
    int64_t before = it == mapTotals_.end() ? 0 : it->second;
    int64_t after = before + d;
    total += d;
    if (before != 0 && after == 0) --keys;
    if (before == 0 && after != 0) ++keys;
  }
  return static_cast<double>(total - keys);
}

std::pair<double, double> CVScorer::estimate(const Scored* changes, size_t count) const {
  return estimateT<false>(changes, count, nullptr);
}

std::pair<double, double> CVScorer::estimate(const Scored* changes, size_t count, Floor& floor) const {
  return estimateT<true>(changes, count, &floor);
}

std::pair<double, double> CVScorer::estimate(const Scored* changes, size_t count, Floor& floor,
                                             const Prefix& pre) const {
  return estimateT<true>(changes, count, &floor, &pre);
}

std::pair<double, double> CVScorer::estimate(const Scored* changes, size_t count, const Prefix& pre) const {
  return estimateT<false>(changes, count, nullptr, &pre);
}

CVScorer::Floor::Floor() : score(std::numeric_limits<double>::infinity()) {
  varLo.fill(std::numeric_limits<double>::infinity());
  varHi.fill(-std::numeric_limits<double>::infinity());
}

namespace {

// How far a standard deviation computed in doubles lies from the real one when the real variance
// is at least v: the variance's error through the square root, and the root's own rounding.
double stdDevRounding(double n, double mx, double v) {
  const double d = varRounding(n, mx);
  return (v > 0.0 ? std::min(std::sqrt(d), d / std::sqrt(v)) : std::sqrt(d)) + 8.0 * eps * mx;
}


// Bit m set where a change of a node of that set (offline or online) from `before` to `after`
// moves metric m's value there. A metric that no change of a candidate moves leaves its column the
// base's bit for bit, whose statistic exact() takes as the base's (see keptValue).
uint32_t movedMetrics(bool offline, const double* before, const double* after) {
  uint32_t moved = 0;
#pragma GCC unroll 20
  for (size_t m = 0; m < cvMetricCount; ++m)
    moved |= static_cast<uint32_t>(detailedCVInfoExt[m].online != offline && !sameBits(before[m], after[m])) << m;
  return moved;
}

}  // namespace

// The base's statistic of metric m as exact() takes it for a column left as it is: the very sum
// and quotient the base's folds gave, exact to the bit, so an estimate that takes it adds no error.
double CVScorer::keptValue(size_t m) const {
  return detailedCVInfoExt[m].kind == K::StdDev ? std::sqrt(var_[m]) : sum_[m];
}


namespace {

// Per metric, whether a change of an online node, or of an offline one, moves it (but the per-key
// one), and whether it is a moved spread: all bits set where it is.
struct MetricMask {
  std::array<int64_t, cvMetricCount> moves{}, spread{};
};

constexpr MetricMask maskOf(bool online) {
  MetricMask k;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = detailedCVInfoExt[m];
    k.moves[m] = e.kind != K::Map && e.online == online ? -1 : 0;
    k.spread[m] = k.moves[m] && e.kind == K::StdDev ? -1 : 0;
  }
  return k;
}

constexpr MetricMask onlineMask = maskOf(true), offlineMask = maskOf(false);

// Two metrics at a time: each lane's operations are those of one metric, rounded alike.
typedef double Pair __attribute__((vector_size(16)));
typedef int64_t Bits __attribute__((vector_size(16)));
static_assert(cvMetricCount % 2 == 0, "the metrics go in pairs");

Pair pairAt(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void putPair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

// a where the lane's mask is set, b where it is clear, as bit operations: a conditional on a mask
// loaded from memory compiles to a test and a branch per lane.
Pair pick(Bits mask, Pair a, Pair b) { return (Pair)(((Bits)a & mask) | ((Bits)b & ~mask)); }

// One change's step of the running statistics (x the values before, y after), which runs as vector
// code: every metric computed the same way and the unmoved ones kept, each metric's operations those
// of taking the change alone. In place where the outputs are the inputs; `dsum` may be none.
template <bool Offline>
[[gnu::always_inline]] inline void stepLanes(double n, double inn, const double* x, const double* y, const double* sum,
               const double* var, const double* maxAbs, const double* dsum, double* sumOut, double* varOut,
               double* maxOut, double* dsumOut) {
  // Unrolled, each pair's masks are constants: picks between equal masks' lanes fold away, and
  // so does the work of a pair the change keeps.
  constexpr const MetricMask& k = Offline ? offlineMask : onlineMask;
  const Pair nv = {n, n}, innv = {inn, inn}, zero = {0.0, 0.0};
#pragma GCC unroll 10
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    const Pair xm = pairAt(x + m), ym = pairAt(y + m), d = ym - xm;
    const Pair sm = pairAt(sum + m), vm = pairAt(var + m), mm = pairAt(maxAbs + m);
    const Pair t = (nv * (ym * ym - xm * xm) - (sm + sm) * d) - d * d;
    const Pair v2 = vm + t * innv;
    // |y| as std::fabs takes it: the sign bit cleared.
    const Pair ay = (Pair)((Bits)ym & ~(Bits)Pair{-0.0, -0.0});
    Bits moves, spread;
    std::memcpy(&moves, &k.moves[m], sizeof moves);
    std::memcpy(&spread, &k.spread[m], sizeof spread);
    // std::max(mm, ay) is mm < ay ? ay : mm, lane by lane.
    const Pair mx = mm < ay ? ay : mm;
    const Pair vv = v2 >= zero ? v2 : zero;
    putPair(maxOut + m, pick(moves, mx, mm));
    putPair(varOut + m, pick(spread, vv, vm));
    putPair(sumOut + m, pick(moves, sm + d, sm));
    if (dsum) {
      const Pair dm = pairAt(dsum + m);
      putPair(dsumOut + m, pick(moves, dm + d, dm));
    }
  }
}

}  // namespace

// Change by change, each a vector step over every metric: a metric's operations are those of
// taking its changes in their order, and the metrics' chains do not meet, so the order in which
// the metrics take their steps changes no bit.
void CVScorer::applySteps(bool offline, double n, const StepOf* st, size_t cnt, Prefix& state) {
  applySteps(offline, n, st, cnt, {state.sum.data(), state.var.data(), state.maxAbs.data(), state.dsum.data()},
             state);
}

void CVScorer::applySteps(bool offline, double n, const StepOf* st, size_t cnt, const StepFrom& from,
                          Prefix& state) {
  static constexpr MetricRow noSums{};
  const double* dsum = from.dsum ? from.dsum : noSums.data();
  if (cnt == 0) {
    std::memcpy(state.sum.data(), from.sum, sizeof state.sum);
    std::memcpy(state.var.data(), from.var, sizeof state.var);
    std::memcpy(state.maxAbs.data(), from.maxAbs, sizeof state.maxAbs);
    std::memcpy(state.dsum.data(), dsum, sizeof state.dsum);
    return;
  }
  // A product for the quotient: its extra rounding, at most 2 eps |t / n^2| <= 16 eps mx^2 / n, is
  // far inside the variance's rounding bound, and a division would hold up every step.
  const double inn = 1.0 / (n * n);
  auto steps = [&](auto offlineSet) {
    constexpr bool off = decltype(offlineSet)::value;
    // The first step writes every lane (the unmoved ones as they were), so nothing is copied first.
    stepLanes<off>(n, inn, st[0].before, st[0].after, from.sum, from.var, from.maxAbs, dsum, state.sum.data(),
                   state.var.data(), state.maxAbs.data(), state.dsum.data());
    for (size_t i = 1; i < cnt; ++i)
      stepLanes<off>(n, inn, st[i].before, st[i].after, state.sum.data(), state.var.data(), state.maxAbs.data(),
                     state.dsum.data(), state.sum.data(), state.var.data(), state.maxAbs.data(), state.dsum.data());
  };
  if (offline)
    steps(std::true_type{});
  else
    steps(std::false_type{});
}

CVScorer::Prefix CVScorer::prefix(const Scored& first) const {
  const Slot* sl = slotOf(first.idx);
  if (!sl || nOn_ == 0.0) return Prefix{sum_, var_, maxAbs_, {}, true};
  Prefix p;
  p.keepsMap = true;
  const size_t at = static_cast<size_t>(sl - slots_.data());
  if (!sl->offline && slotCountsChange(*sl, first.instanceMap)) p.keepsMap = false;
  p.moved = movedMetrics(sl->offline, rows_[at].data(), first.vals.data());
  const StepOf step{rows_[at].data(), first.vals.data()};
  applySteps(sl->offline, sl->offline ? static_cast<double>(off_[0].size()) : nOn_, &step, 1,
             {sum_.data(), var_.data(), maxAbs_.data(), nullptr}, p);
  return p;
}

// The operations of estimateT's for two changes after a prefix, target by target: the step as
// applySteps takes a single change, then the same fold of the metrics' values and bounds. Only the
// prefix's copy, the call and the first change's part of the per-key test are not made again.
void CVScorer::estimateEach(const Scored& first, const Prefix& pre, const Scored* targets, size_t count,
                            std::pair<double, double>* out) const {
  estimateSome(first, pre, targets, nullptr, count, out);
}

// Each lane's operations are its own target's, so which targets share a pass changes no bit.
void CVScorer::estimateSome(const Scored& first, const Prefix& pre, const Scored* targets, const uint32_t* which,
                            size_t count, std::pair<double, double>* out) const {
  static_assert(maxChanges >= 2, "two changes take the few-changes path");
  auto target = [&](size_t k) -> size_t { return which ? which[k] : k; };
  if (nOn_ == 0.0) {
    for (size_t k = 0; k < count; ++k) out[target(k)] = {0.0, 0.0};
    return;
  }
  const double nOff = static_cast<double>(off_[0].size());
  // mapValue's test of whether any count changes, for the first change.
  bool firstMaps = false;
  if (const Slot* s = slotOf(first.idx); s && !s->offline) firstMaps = slotCountsChange(*s, first.instanceMap);
  const double keptMap = static_cast<double>(mapTotal_ - static_cast<int64_t>(mapTotals_.size()));
  // A target's statistics after its step, the per-key value with both changes, and the metrics
  // the two changes move (see movedMetrics).
  struct After {
    std::array<double, cvMetricCount> s, v, mx;
    double map;
    uint32_t moved;
  };
  const uint32_t firstMoved = pre.moved;
  auto step = [&](const Scored& t, After& a) {
    const Slot* sl = slotOf(t.idx);
    bool maps = firstMaps;
    a.moved = firstMoved;
    if (!sl) {
      a.s = pre.sum;
      a.v = pre.var;
      a.mx = pre.maxAbs;
    } else {
      const size_t at = static_cast<size_t>(sl - slots_.data());
      const double* x = t.idx == first.idx ? first.vals.data() : rows_[at].data();
      const double* y = t.vals.data();
      const double n = sl->offline ? nOff : nOn_;
      const double inn = 1.0 / (n * n);
      // applySteps' single change, lane for lane.
      if (sl->offline)
        stepLanes<true>(n, inn, x, y, pre.sum.data(), pre.var.data(), pre.maxAbs.data(), nullptr, a.s.data(),
                        a.v.data(), a.mx.data(), nullptr);
      else
        stepLanes<false>(n, inn, x, y, pre.sum.data(), pre.var.data(), pre.maxAbs.data(), nullptr, a.s.data(),
                         a.v.data(), a.mx.data(), nullptr);
      if (!sl->offline) maps = maps || slotCountsChange(*sl, t.instanceMap);
      a.moved |= movedMetrics(sl->offline, x, y);
    }
    if (maps) {
      const std::array<Scored, 2> ch{first, t};
      a.map = mapValue(ch.data(), ch.size());
    } else {
      a.map = keptMap;
    }
  };
  // The fold of two targets at once, one in each lane: every lane's operations are those of the
  // scalar fold, rounded alike, and the two folds' chains of additions overlap.
  const Pair zero = {0.0, 0.0}, absMask = (Pair)(~(Bits)Pair{-0.0, -0.0});
  std::array<After, 2> two;
  // The rounding bounds' factors of n, per node set, as the products below begin them.
  const double cSumOn = 4.0 * (nOn_ + 8.0) * eps, cSumOff = 4.0 * (nOff + 8.0) * eps;
  const double cVarOn = 32.0 * (nOn_ + 8.0) * eps, cVarOff = 32.0 * (nOff + 8.0) * eps;
  for (size_t i = 0; i < count; i += 2) {
    const bool pair = i + 1 < count;
    step(targets[target(i)], two[0]);
    if (pair)
      step(targets[target(i + 1)], two[1]);
    else
      two[1] = two[0];  // a lane computed for nothing
    Pair acc = zero, err = zero;
    // Unrolled, each metric's kind and node set are constants.
#pragma GCC unroll 20
    for (size_t m = 0; m < cvMetricCount; ++m) {
      const auto& e = detailedCVInfoExt[m];
      const double n = e.online ? nOn_ : nOff;
      Pair value, bound;
      if (e.kind == K::Map) {
        value = Pair{two[0].map, two[1].map};
        bound = zero;
      } else if (e.kind == K::Sum) {
        value = Pair{two[0].s[m], two[1].s[m]};
        const double c = e.online ? cSumOn : cSumOff;
        const Pair mx = {two[0].mx[m], two[1].mx[m]};
        bound = Pair{c, c} * (Pair{n, n} * mx);
      } else {
        const Pair var = {two[0].v[m], two[1].v[m]}, mx = {two[0].mx[m], two[1].mx[m]};
        value = __builtin_ia32_sqrtpd(var);
        const Bits atBase = mx == Pair{maxAbs_[m], maxAbs_[m]};
        // varRounding(n, mx), as it rounds.
        const double c = e.online ? cVarOn : cVarOff;
        const Pair d = atBase ? Pair{baseVarRounding_[m], baseVarRounding_[m]} : (Pair{c, c} * mx) * mx;
        const Pair root =
            atBase ? Pair{baseVarRoundingRoot_[m], baseVarRoundingRoot_[m]} : __builtin_ia32_sqrtpd(d);
        // std::min(root, q) is q < root ? q : root.
        const Pair q = d / value;
        bound = value > zero ? (q < root ? q : root) : root;
        bound = bound + Pair{8.0 * eps, 8.0 * eps} * mx;
      }
      if (e.kind != K::Map) {
        // estimateT's kept columns, lane by lane.
        const Bits kept = {(two[0].moved >> m & 1u) ? 0 : -1, (two[1].moved >> m & 1u) ? 0 : -1};
        const double base = keptValue(m);
        value = pick(kept, Pair{base, base}, value);
        bound = pick(kept, zero, bound);
      }
      const Pair w = {e.weight, e.weight};
      acc = acc + w * value;
      err = err + w * (bound + Pair{4.0 * eps, 4.0 * eps} * (Pair)((Bits)value & (Bits)absMask));
    }
    err = err + Pair{64.0 * eps, 64.0 * eps} * (Pair)((Bits)acc & (Bits)absMask);
    // A test build moves each estimate within its error (EstimatePerturbation.hpp).
    auto moved = [&](size_t lane, size_t k) {
      return perturb::estimate(acc[lane], err[lane], [&] {
        const std::array<Scored, 2> ch{first, targets[k]};
        return exact(ch.data(), ch.size());
      });
    };
    out[target(i)] = {moved(0, target(i)), err[0]};
    if (pair) out[target(i + 1)] = {moved(1, target(i + 1)), err[1]};
  }
}

namespace {

// Per metric: its weight, and all bits set where it is a spread, or the per-key metric.
struct FoldLanes {
  std::array<double, cvMetricCount> weight{};
  std::array<int64_t, cvMetricCount> spread{}, map{};
};

constexpr FoldLanes foldLanes() {
  FoldLanes f;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = detailedCVInfoExt[m];
    f.weight[m] = e.weight;
    f.spread[m] = e.kind == K::StdDev ? -1 : 0;
    f.map[m] = e.kind == K::Map ? -1 : 0;
  }
  return f;
}

constexpr FoldLanes lanesOfFold = foldLanes();

Bits bitsAt(const int64_t* p) {
  Bits v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// A target's estimate adds up its weighted values after its step, and subtracts their error
// bound, which adds up each metric's bound and magnitude: every operation of the bound is monotone
// in them. Over the targets of one source node, the bound is bounded once from the largest
// magnitudes and the smallest spreads any of them reaches (the same operations on such operands
// round no lower), so a target's lower end lies above its values' sum, taken in any order, less
// that shared bound and the sum's rounding. A target whose bound lies above the lowest upper end
// of those estimated so far lies out of reach.
void CVScorer::estimateWithin(const Scored& first, const Prefix& pre, const Scored* targets, size_t count,
                              std::pair<double, double>* out, uint8_t* ruled) const {
  std::fill(ruled, ruled + count, uint8_t{0});
  bool firstMaps = false;
  if (const Slot* s = slotOf(first.idx); s && !s->offline) firstMaps = slotCountsChange(*s, first.instanceMap);
  // Once the first change moves counts, the per-key value is each target's own.
  if (nOn_ == 0.0 || count < 4 || firstMaps) {
    estimateEach(first, pre, targets, count, out);
    return;
  }
  thread_local std::vector<uint32_t> open, must;  // bounded, and estimated whatever their bound
  thread_local std::vector<const double*> rowOf, valsOf;  // per bounded target, its row before and after
  thread_local std::vector<double> low, accOf;     // per bounded target, its bound and lane sums
  // Written by position, grown only past the most targets met so far: appending took most of this
  // loop's time. `must` later takes one of `open`'s too, which still fits in `count`.
  for (auto* v : {&open, &must})
    if (v->size() < count) v->resize(count);
  for (auto* v : {&rowOf, &valsOf})
    if (v->size() < count) v->resize(count);
  // slotOf, with its dense lookup in line. The members it reads are held here: the loop's stores
  // might alias them, so they were read again for every target.
  const int32_t* const dense = dense_.empty() ? nullptr : dense_.data();
  const int64_t keyLo = keys_.empty() ? 0 : keys_.front(), keyHi = keys_.empty() ? -1 : keys_.back();
  const Slot* const slots = slots_.data();
  const std::array<double, cvMetricCount>* const rows = rows_.data();
  const int64_t firstIdx = first.idx;
  auto slotAt = [&](int64_t idx) -> const Slot* {
    if (!dense) return slotOf(idx);
    if (idx < keyLo || idx > keyHi) return nullptr;
    const int32_t at = dense[static_cast<size_t>(idx - keyLo)];
    return at < 0 ? nullptr : slots + at;
  };
  size_t nb = 0, nm = 0;
  uint32_t* const openAt = open.data();
  uint32_t* const mustAt = must.data();
  const double** const rowAt = rowOf.data();
  const double** const valsAt = valsOf.data();
  for (size_t i = 0; i < count; ++i) {
    const Scored& t = targets[i];
    const Slot* sl = slotAt(t.idx);
    // Offline targets, the source itself, nodes the scorer does not hold and targets whose counts
    // move are estimated as they come.
    if (!sl || sl->offline || t.idx == firstIdx || slotCountsChange(*sl, t.instanceMap)) {
      mustAt[nm++] = static_cast<uint32_t>(i);
      continue;
    }
    openAt[nb] = static_cast<uint32_t>(i);
    rowAt[nb] = rows[sl - slots].data();
    valsAt[nb++] = t.vals.data();
  }
  if (nb < 2) {
    estimateEach(first, pre, targets, count, out);
    return;
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  const Pair zero = {0.0, 0.0}, absMask = (Pair)(~(Bits)Pair{-0.0, -0.0});
  const double keptMap = static_cast<double>(mapTotal_ - static_cast<int64_t>(mapTotals_.size()));
  const Pair keptMapLanes = {keptMap, keptMap};
  const double inn = 1.0 / (nOn_ * nOn_);
  const Pair nv = {nOn_, nOn_}, innv = {inn, inn};
  // Pairs of metrics the move leaves as the prefix has them for every target: the move changes
  // neither (an online node's step keeps the offline counts and the per-key one), or no target's
  // value there differs from its row's. A value equal to its row's lies at most at the prefix's
  // largest magnitude: the base's largest magnitude bounds every online row of an online metric
  // (the estimate's rounding bounds rely on it too), and the prefix's starts from it and only grows.
  const double* const* xs = rowOf.data();
  const double* const* ys = valsOf.data();
  std::array<bool, cvMetricCount / 2> still{};
  auto stillFor = [&](size_t k, size_t m) {
    const Pair xm = pairAt(xs[k] + m), ym = pairAt(ys[k] + m);
    const Bits moved = (xm != ym) & bitsAt(onlineMask.moves.data() + m);
    return (moved[0] | moved[1]) == 0;
  };
#pragma GCC unroll 10
  for (size_t m = 0; m < cvMetricCount; m += 2) still[m / 2] = stillFor(0, m);
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    const Bits moves = bitsAt(onlineMask.moves.data() + m);
    if (!still[m / 2] || (moves[0] | moves[1]) == 0) continue;
    // stillFor's test over the other targets, its lanes or-ed without a branch per target (a pair
    // still for the first target is mostly still for all), a few targets at a time so that a pair
    // that moves stops soon: only whether some target moves it matters. The builtin is the
    // operator's own comparison (!= unordered); or-ing the operator's masks compiles to a select
    // per lane.
    for (size_t from = 1; from < nb && still[m / 2]; from += 8) {
      Pair moved = zero;
      for (size_t k = from, to = std::min(nb, from + 8); k < to; ++k)
        moved = __builtin_ia32_orpd(moved, __builtin_ia32_cmpneqpd(pairAt(xs[k] + m), pairAt(ys[k] + m)));
      const Bits hit = (Bits)moved & moves;
      still[m / 2] = (hit[0] | hit[1]) == 0;
    }
  }
  // Per metric over the bounded targets: the largest value and magnitude, the smallest value,
  // and a sum of every statistic read (a pair that stays read once), which is finite only where
  // each of them is.
  std::array<double, cvMetricCount> valueHi{}, valueLo, mxHi{};
  valueLo.fill(inf);
  Pair size = zero, fixed = zero;
  accOf.assign(2 * nb, 0.0);
  double* const acc = accOf.data();
  // Metric pair by metric pair over the targets: estimateEach's step and values for each target,
  // bit for bit, stepLanes' operations lane for lane, with the values taken from them as they come.
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    const Pair sm = pairAt(pre.sum.data() + m), vm = pairAt(pre.var.data() + m), mm = pairAt(pre.maxAbs.data() + m);
    const Pair s2 = sm + sm, w = pairAt(lanesOfFold.weight.data() + m);
    const Bits moves = bitsAt(onlineMask.moves.data() + m), spreadStep = bitsAt(onlineMask.spread.data() + m);
    const Bits spread = bitsAt(lanesOfFold.spread.data() + m), map = bitsAt(lanesOfFold.map.data() + m);
    Pair hi = zero, lo = {inf, inf}, mh = zero;
    // Spreads: both lanes' masks all set, where each pick takes its first operand. Moved: both
    // lanes move, neither is the per-key one, and the spread lanes of the step and of the value
    // are the same, so the picks on `moves` and `map` take their first and second operand alike.
    enum Form { anyPair, movedPair, spreadPair };
    auto lanes = [&](Pair xm, Pair ym, auto form) {
      const Pair d = ym - xm;
      const Pair tm = (nv * (ym * ym - xm * xm) - s2 * d) - d * d;
      const Pair v2 = vm + tm * innv;
      const Pair ay = (Pair)((Bits)ym & (Bits)absMask);
      Pair mx, var, sum, value;
      if constexpr (decltype(form)::value == spreadPair) {
        var = v2 >= zero ? v2 : zero;
        value = __builtin_ia32_sqrtpd(var);
        // A root of a variance held at +0 or above (never NaN: the step's test sends NaN to +0)
        // is +0, -0 (the root of a -0 step) or positive, and the largest magnitudes are never NaN
        // nor negative: each running extreme is then that of the others' order, which takes the
        // running one as the instruction's destination, up to the sign of a zero extreme. Only
        // the spreads' extremes can be a zero of either sign, and those are read only where
        // either sign gives the same bits (a weighted term added to a sum begun at +0; a divisor
        // used only when above 0). The prefix's largest magnitude joins the targets' after the
        // walk, which leaves the same maximum (a NaN magnitude is passed over either way).
        hi = value < hi ? hi : value;
        lo = lo < value ? lo : value;
        mh = mh < ay ? ay : mh;
        // The bound reads a spread's roots and largest magnitudes, never its sum. With the
        // prefix's statistics and the largest magnitude added after the walk, the sum is below
        // 1e100 only where every target's difference is, and so both ends of its step,
        // |x| <= |y| + |d|: the statistics the step makes stay far from overflow, and no NaN
        // passes unseen.
        size = size + (Pair)((Bits)d & (Bits)absMask);
        return w * value;
      } else if constexpr (decltype(form)::value == movedPair) {
        mx = mm < ay ? ay : mm;
        var = pick(spread, v2 >= zero ? v2 : zero, vm);
        sum = sm + d;
        value = pick(spread, __builtin_ia32_sqrtpd(var), sum);
      } else {
        mx = pick(moves, mm < ay ? ay : mm, mm);
        var = pick(spreadStep, v2 >= zero ? v2 : zero, vm);
        sum = pick(moves, sm + d, sm);
        value = pick(spread, __builtin_ia32_sqrtpd(var), pick(map, keptMapLanes, sum));
      }
      const Pair mag = (Pair)((Bits)value & (Bits)absMask);
      hi = hi < mag ? mag : hi;
      lo = value < lo ? value : lo;
      mh = mx < mh ? mh : mx;  // as above: the largest magnitudes are never NaN nor negative
      size = size + ((Pair)((Bits)sum & (Bits)absMask) + var + mx);
      return w * value;
    };
    using AnyPair = std::integral_constant<Form, anyPair>;
    if (still[m / 2]) {
      // Every target's lanes are those of a row that stays put at zero: d, the difference of the
      // squares and so the variance's step are +0 alike, and its largest magnitude is the
      // prefix's. (A row's squares or the doubled sum could only overflow with magnitudes the
      // sum of statistics sees, which then leaves the bound unused.)
      fixed = fixed + lanes(zero, zero, AnyPair{});
    } else if ((moves[0] & moves[1] & spreadStep[0] & spreadStep[1] & spread[0] & spread[1]) == -1) {
      for (size_t k = 0; k < nb; ++k) {
        const Pair wv = lanes(pairAt(xs[k] + m), pairAt(ys[k] + m), std::integral_constant<Form, spreadPair>{});
        putPair(acc + 2 * k, pairAt(acc + 2 * k) + wv);
      }
      mh = mh < mm ? mm : mh;
      size = size + (((Pair)((Bits)sm & (Bits)absMask) + vm) + mh);
    } else if ((moves[0] & moves[1]) == -1 && (map[0] | map[1]) == 0 && spreadStep[0] == spread[0] &&
               spreadStep[1] == spread[1]) {
      for (size_t k = 0; k < nb; ++k) {
        const Pair wv = lanes(pairAt(xs[k] + m), pairAt(ys[k] + m), std::integral_constant<Form, movedPair>{});
        putPair(acc + 2 * k, pairAt(acc + 2 * k) + wv);
      }
    } else {
      for (size_t k = 0; k < nb; ++k) {
        const Pair wv = lanes(pairAt(xs[k] + m), pairAt(ys[k] + m), AnyPair{});
        putPair(acc + 2 * k, pairAt(acc + 2 * k) + wv);
      }
    }
    putPair(valueHi.data() + m, hi);
    putPair(valueLo.data() + m, lo);
    putPair(mxHi.data() + m, mh);
  }
  low.resize(nb);
  // The same values' sum in another order, which the margin below covers.
  for (size_t k = 0; k < nb; ++k) low[k] = (acc[2 * k] + acc[2 * k + 1]) + (fixed[0] + fixed[1]);
  const double total = size[0] + size[1];
  // Far from overflow (the bounds square the magnitudes), and no NaN.
  if (!(total < 1e100)) {
    estimateEach(first, pre, targets, count, out);
    return;
  }
  // The error's bound for every bounded target, by the fold's own operations on the largest
  // operands.
  // Each metric's terms by its kind's operations, two metrics at a time, every kind's taken in
  // each lane and the lane's own picked (the others' roots and quotients are computed for nothing,
  // and may be infinite or NaN); then added up in metric order.
  const double nOff = static_cast<double>(off_[0].size());
  std::array<double, cvMetricCount> valueTerm, errTerm;
  // A metric the first change and every bounded target leave as they are adds no error to any of
  // their estimates (see estimateSome's kept columns).
  const uint32_t firstMoved = pre.moved;
  auto keptByAll = [&](size_t m) -> int64_t { return still[m / 2] && !(firstMoved >> m & 1u) ? -1 : 0; };
  // Unrolled, each pair's node sets, kinds and weights are constants.
#pragma GCC unroll 10
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    Pair n, cSum, cSpread;
    for (size_t l = 0; l < 2; ++l) {
      n[l] = detailedCVInfoExt[m + l].online ? nOn_ : nOff;
      cSum[l] = 4.0 * (n[l] + 8.0) * eps;
      cSpread[l] = 32.0 * (n[l] + 8.0) * eps;
    }
    const Pair mx = pairAt(mxHi.data() + m), lo = pairAt(valueLo.data() + m), vh = pairAt(valueHi.data() + m);
    const Pair sumBound = cSum * (n * mx);
    // std::max(a, b) is a < b ? b : a; std::min(a, b) is b < a ? b : a.
    const Pair dv = (cSpread * mx) * mx, br = pairAt(baseVarRounding_.data() + m);
    const Pair d = br < dv ? dv : br;
    const Pair sq = __builtin_ia32_sqrtpd(d), brr = pairAt(baseVarRoundingRoot_.data() + m);
    const Pair root = brr < sq ? sq : brr;
    // A quotient's divisor is a target's root, at least the smallest.
    const Pair q = lo > zero ? d / lo : Pair{inf, inf};
    const Pair spreadBound = (q < root ? q : root) + Pair{8.0 * eps, 8.0 * eps} * mx;
    const Bits spread = bitsAt(lanesOfFold.spread.data() + m), map = bitsAt(lanesOfFold.map.data() + m);
    const Bits kept = {keptByAll(m), keptByAll(m + 1)};
    const Pair bound = pick(kept, zero, pick(spread, spreadBound, pick(map, zero, sumBound)));
    const Pair w = pairAt(lanesOfFold.weight.data() + m);
    putPair(valueTerm.data() + m, w * vh);
    putPair(errTerm.data() + m, w * (bound + Pair{4.0 * eps, 4.0 * eps} * vh));
  }
  double errHi = 0.0, accHi = 0.0;
#pragma GCC unroll 20
  for (size_t m = 0; m < cvMetricCount; ++m) {
    accHi = accHi + valueTerm[m];
    errHi = errHi + errTerm[m];
  }
  errHi = errHi + 64.0 * eps * accHi;
  // The values' sum in pairs strays from the fold in metric order by at most 19 roundings of the
  // magnitudes' sum each; a few times that covers both and the subtraction's.
  const double below = errHi + 128.0 * eps * accHi;
  for (double& l : low) l = l - below;
  // The lowest bound's target with those estimated whatever their bound; then the others whose
  // bound is not above the lowest upper end so far, two at a time.
  size_t lowest = 0;
  for (size_t k = 1; k < nb; ++k)
    if (low[k] < low[lowest]) lowest = k;
  must[nm++] = open[lowest];
  estimateSome(first, pre, targets, must.data(), nm, out);
  double reach = inf;
  for (size_t j = 0; j < nm; ++j) reach = std::min(reach, out[must[j]].first + out[must[j]].second);
  std::array<uint32_t, 2> two;
  size_t held = 0;
  auto estimateHeld = [&]() {
    estimateSome(first, pre, targets, two.data(), held, out);
    for (size_t k = 0; k < held; ++k) reach = std::min(reach, out[two[k]].first + out[two[k]].second);
    held = 0;
  };
  for (size_t k = 0; k < nb; ++k) {
    if (k == lowest) continue;
    if (low[k] > reach) {
      ruled[open[k]] = 1;
      continue;
    }
    two[held++] = open[k];
    if (held == 2) estimateHeld();
  }
  if (held != 0) estimateHeld();
}

template <bool WithFloor>
std::pair<double, double> CVScorer::estimateT(const Scored* changes, size_t count, Floor* floor,
                                              const Prefix* pre) const {
  if (nOn_ == 0.0) {
    if constexpr (WithFloor) floor->usable = false;
    return {0.0, 0.0};
  }
  const bool few = count <= maxChanges;
  if (!few) pre = nullptr;
  // The running statistics, from the base or from the first change: the first group of steps
  // reads them there and writes them here, so they are copied only for many changes.
  const StepFrom from = pre ? StepFrom{pre->sum.data(), pre->var.data(), pre->maxAbs.data(), pre->dsum.data()}
                            : StepFrom{sum_.data(), var_.data(), maxAbs_.data(), nullptr};
  Prefix state;
  state.keepsMap = pre ? pre->keepsMap : true;
  if (!few) applySteps(false, nOn_, nullptr, 0, from, state);
  std::array<double, cvMetricCount>&s = state.sum, &v = state.var, &mx = state.maxAbs, &ds = state.dsum;
  [[maybe_unused]] bool keepsMap = state.keepsMap;
  double nOff = static_cast<double>(off_[0].size());
  // The changes of online nodes and of offline ones, each with the values it starts from.
  std::array<std::array<StepOf, maxChanges>, 2> steps;
  std::array<size_t, 2> stepCount{};
  // The metrics the changes move (see movedMetrics), the first's taken with its prefix; a node
  // changed twice moves a metric where either change does.
  uint32_t moved = pre ? pre->moved : 0;
  for (size_t i = pre ? 1 : 0; i < count; ++i) {
    const Slot* sl = slotOf(changes[i].idx);
    if (!sl) continue;
    const std::array<double, cvMetricCount>* before = &rows_[static_cast<size_t>(sl - slots_.data())];
    // A node changed twice starts its second change from its first.
    for (size_t j = 0; j < i; ++j)
      if (changes[j].idx == changes[i].idx) before = &changes[j].vals;
    if constexpr (WithFloor) {
      if (!sl->offline && slotCountsChange(*sl, changes[i].instanceMap)) keepsMap = false;
    }
    moved |= movedMetrics(sl->offline, before->data(), changes[i].vals.data());
    const StepOf step{before->data(), changes[i].vals.data()};
    if (few) {
      const size_t g = sl->offline ? 1 : 0;
      steps[g][stepCount[g]++] = step;
    } else {
      applySteps(sl->offline, sl->offline ? nOff : nOn_, &step, 1, state);
    }
  }
  if (few) {
    // The first group that steps starts from `from`, the other from where it left: each moves
    // metrics the other keeps.
    if (stepCount[0] != 0) {
      applySteps(false, nOn_, steps[0].data(), stepCount[0], from, state);
      if (stepCount[1] != 0) applySteps(true, nOff, steps[1].data(), stepCount[1], state);
    } else if (stepCount[1] != 0) {
      applySteps(true, nOff, steps[1].data(), stepCount[1], from, state);
    } else {
      applySteps(false, nOn_, nullptr, 0, from, state);
    }
  }
  double acc = 0.0, err = 0.0;
  [[maybe_unused]] std::array<double, cvMetricCount> rounding;
  // The rounding bounds' factors of n, per node set, as the products below begin them.
  const double cSumOn = 4.0 * (nOn_ + 8.0) * eps, cSumOff = 4.0 * (nOff + 8.0) * eps;
  const double cVarOn = 32.0 * (nOn_ + 8.0) * eps, cVarOff = 32.0 * (nOff + 8.0) * eps;
  // Unrolled, each metric's kind and node set are constants.
#pragma GCC unroll 20
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = detailedCVInfoExt[m];
    const double n = e.online ? nOn_ : nOff;
    double value, bound;
    if (e.kind == K::Map) {
      // keepsMap is mapValue's own test of whether any count changes.
      if constexpr (WithFloor)
        value = keepsMap ? static_cast<double>(mapTotal_ - static_cast<int64_t>(mapTotals_.size()))
                         : mapValue(changes, count);
      else
        value = mapValue(changes, count);
      bound = 0.0;
    } else if (e.kind == K::Sum) {
      value = s[m];
      bound = (e.online ? cSumOn : cSumOff) * (n * mx[m]);
    } else {
      value = std::sqrt(v[m]);
      // Both variances lie within c of the true one; a square root narrows a difference d to at
      // most d / sqrt(v) and never more than sqrt(d).
      const bool atBase = mx[m] == maxAbs_[m];
      // varRounding(n, mx[m]), as it rounds.
      const double d = atBase ? baseVarRounding_[m] : ((e.online ? cVarOn : cVarOff) * mx[m]) * mx[m];
      const double root = atBase ? baseVarRoundingRoot_[m] : std::sqrt(d);
      if constexpr (WithFloor) rounding[m] = d;
      bound = value > 0.0 ? std::min(root, d / value) : root;
      bound += 8.0 * eps * mx[m];
    }
    // A column none of the changes moves scores as the base's, exactly: near a variance of 0 (a
    // balanced column) the bound above is the root of the rounding, far above the gains at stake.
    if (e.kind != K::Map && !(moved >> m & 1u)) {
      value = keptValue(m);
      bound = 0.0;
    }
    acc = acc + e.weight * value;
    err = err + e.weight * (bound + 4.0 * eps * std::fabs(value));
  }
  err = err + 64.0 * eps * std::fabs(acc);
  // A test build moves the estimate within its error, floor included (EstimatePerturbation.hpp).
  acc = perturb::estimate(acc, err, [&] { return exact(changes, count); });
  if constexpr (WithFloor) {
    if (!keepsMap || !std::isfinite(acc) || !std::isfinite(err)) floor->usable = false;
    floor->score = std::min(floor->score, acc - err);
    for (size_t m = 0; m < cvMetricCount; ++m) {
      const auto& e = detailedCVInfoExt[m];
      if (e.kind == K::Map) continue;
      if (!std::isfinite(mx[m]) || !std::isfinite(ds[m])) floor->usable = false;
      if (e.kind == K::StdDev) {
        floor->varLo[m] = std::min(floor->varLo[m], std::max(0.0, v[m] - rounding[m]));
        floor->varHi[m] = std::max(floor->varHi[m], v[m] + rounding[m]);
      }
      floor->dsum[m] = std::max(floor->dsum[m], std::fabs(ds[m]) + 8.0 * eps * mx[m] * static_cast<double>(count));
      floor->maxAbs[m] = std::max(floor->maxAbs[m], mx[m]);
    }
  }
  return {acc, err};
}

// The candidates change the same nodes on both bases, and the bases differ elsewhere: per
// metric, the sum moves by the bases' difference of sums, and the variance by the bases'
// difference of variances less 2 * (change of the mean) * (candidate's change of the sum) / n.
// Every statistic computed in doubles is widened by its rounding bound.
CVScorer::Floor CVScorer::carry(const Floor& f, const BaseStats& then) const {
  return carryWith(f, then, nullptr);
}

CVScorer::Floor CVScorer::carryOwn(const Floor& f, const BaseStats& then, const OwnChange& own) const {
  return carryWith(f, then, &own);
}

// With `own`, the candidates also change one node the base changed. With s the bases' sums then,
// e = s_c - s a candidate's (|e| <= f.dsum), ds the change of the base's sum, and dq, dd the change
// of the candidate's state at the own node less the node's own change, in squares and in value: the
// candidate's variance moves by the base's change + dq / n - (2 ds e + dd (2 (s + ds) + 2 e + dd)) / n^2.
CVScorer::Floor CVScorer::carryWith(const Floor& f, const BaseStats& then, const OwnChange* own) const {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Floor out = f;
  out.lift = 0.0;
  out.allowance = 0.0;
  const Slot* sl = own ? slotOf(own->idx) : nullptr;
  if (!f.usable || nOn_ == 0.0 || (own && (!sl || sl->offline || own->statesWas.size() != own->statesIs.size()))) {
    out.usable = false;
    out.score = -inf;
    out.allowance = inf;
    return out;
  }
  if (f.score == inf) return out;
  const double nOff = static_cast<double>(off_[0].size());
  const double mapNow = mapValue(nullptr, 0);
  const size_t states = own ? own->statesIs.size() : 0;
  double adj = 0.0, size = std::fabs(f.score), scale = 0.0;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = detailedCVInfoExt[m];
    const double n = e.online ? nOn_ : nOff;
    // Whether every state kept its values, bit for bit.
    bool kept = true;
    for (size_t k = 0; k < states && e.online; ++k)
      if (std::bit_cast<uint64_t>(own->statesWas[k][m]) != std::bit_cast<uint64_t>(own->statesIs[k][m])) kept = false;
    double a, mag;
    if (e.kind == K::Map) {
      a = mapNow - then.map;
      mag = std::fabs(mapNow) + std::fabs(then.map);
    } else if (n == 0.0) {
      a = 0.0;
      mag = 0.0;
    } else if (kept && then.version[m] != 0 && then.version[m] == versions_[m]) {
      // The column is the same bit for bit, and the candidates change the same nodes of it: their
      // statistic is computed from the same values in the same order.
      out.maxAbs[m] = std::max(f.maxAbs[m], maxAbs_[m]);
      a = 0.0;
      mag = e.kind == K::Sum ? 2.0 * n * out.maxAbs[m] : 4.0 * out.maxAbs[m];
    } else {
      double mx = std::max({f.maxAbs[m], then.maxAbs[m], maxAbs_[m]});
      if (own && e.online) {
        mx = std::max(mx, own->reach[m]);
        for (size_t k = 0; k < states; ++k) mx = std::max(mx, std::fabs(own->statesIs[k][m]));
      }
      out.maxAbs[m] = mx;
      const double es = sumRounding(n, mx), dsum = sum_[m] - then.sum[m];
      // Over the states: the lowest and highest dd, and the interval of the variance's correction.
      double ddLo = 0.0, ddAbs = 0.0, cLo = 0.0, cHi = 0.0;
      for (size_t k = 0; k < states && e.online; ++k) {
        const double x = own->was[m], y = own->is[m];
        const double u = own->statesWas[k][m], w = own->statesIs[k][m];
        const double dd = (w - u) - (y - x);
        const double rd = std::fabs(dd) + 8.0 * eps * mx;
        const double dq = (w * w - u * u) - (y * y - x * x);
        const double c = dq / n - dd * ((sum_[m] + sum_[m]) + dd) / (n * n);
        const double wide = 2.0 * rd * f.dsum[m] / (n * n);
        ddLo = k == 0 ? dd : std::min(ddLo, dd);
        cLo = k == 0 ? c - wide : std::min(cLo, c - wide);
        cHi = k == 0 ? c + wide : std::max(cHi, c + wide);
        ddAbs = std::max(ddAbs, rd);
      }
      if (own) out.dsum[m] = f.dsum[m] + ddAbs;
      if (e.kind == K::Sum) {
        a = own ? (dsum + ddLo) - (4.0 * es + 8.0 * eps * mx) : dsum - 4.0 * es;
        mag = 2.0 * n * mx;
      } else {
        // The change of each candidate's variance lies in [kLo, kHi]; the corrections' own
        // rounding is far below a variance's bound, which is taken twice more for them.
        const double dmean = (std::fabs(dsum) + 2.0 * es) / n;
        const double spread = 2.0 * dmean * f.dsum[m] / n + (own ? 4.0 : 2.0) * varRounding(n, mx);
        const double dv = var_[m] - then.var[m];
        const double kLo = (own ? dv + cLo : dv) - spread, kHi = (own ? dv + cHi : dv) + spread;
        const double lo = f.varLo[m], hi = std::max(lo, f.varHi[m]);
        // sqrt(v + k) - sqrt(v) rises with k; over v in [lo, hi] it is lowest at hi when k >= 0,
        // and at the v nearest to -k otherwise.
        double fall;
        if (kLo >= 0.0) {
          fall = std::sqrt(hi + kLo) - std::sqrt(hi);
        } else {
          const double v = std::clamp(-kLo, lo, hi);
          fall = std::sqrt(std::max(0.0, v + kLo)) - std::sqrt(v);
        }
        out.varLo[m] = std::max(0.0, lo + kLo);
        out.varHi[m] = std::max(out.varLo[m], hi + kHi);
        a = fall - stdDevRounding(n, mx, lo) - stdDevRounding(n, mx, out.varLo[m]);
        mag = 4.0 * mx;
      }
    }
    adj = adj + e.weight * a;
    size = size + e.weight * std::fabs(a);
    scale = scale + e.weight * mag;
  }
  // Both exact scores are sums of weighted statistics, and this bound is itself computed in doubles.
  out.lift = adj;
  out.allowance = 128.0 * eps * scale + 64.0 * eps * (size - std::fabs(f.score));
  out.score = carryScore(out, f.score);
  if (!std::isfinite(out.score)) {
    out.usable = false;
    out.score = -inf;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Batches of single-node candidates that share most of their values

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
// 1,000-node cluster (well under a millisecond) runs slower and costs far more CPU when shared.
// A thread count set by hand shares every batch that has parts of a few dozen candidates.
constexpr size_t minSharedBatch = size_t{1} << 22;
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
  thread_local std::vector<const CVScorer::Scored*> ps;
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

// Lean: the walks that skip merging running sums where no two meet, and metrics that repeat an
// earlier one's values take them. Each metric's values are a function of its column and the
// candidates alone, so metrics are valued on any thread and only added up in order.
template <bool Lean>
void CVScorer::exactManyT(const Scored* const* cands, size_t count, double* out, bool alone, const uint32_t* alike) const {
  if (nOn_ == 0.0) {
    std::fill(out, out + count, 0.0);
    return;
  }
  // Names this call's batch and shapes for the replacement lists that its metrics share.
  static std::atomic<uint64_t> calls(0);
  const uint64_t call = calls.fetch_add(1, std::memory_order_relaxed) + 1;
  // The calling thread's scratch, reused from batch to batch; workers reach it through these
  // references while the call waits for them, and no batch starts on a thread inside another.
  thread_local std::vector<std::pair<uint32_t, uint32_t>> batchBuffer;
  thread_local std::array<std::vector<double>, cvMetricCount> valuesBuffer;
  thread_local std::vector<double> accBuffer;
  auto& batch = batchBuffer;  // (position in the online columns, candidate)
  thread_local std::vector<uint32_t> keyAtBuffer;
  auto& keyAt = keyAtBuffer;  // per candidate: its node's position among the keys
  keyAt.resize(count);
  batch.clear();
  // slotOf, with its dense lookup in line: a batch asks once per candidate.
  const int64_t firstKey = keys_.empty() ? 0 : keys_.front(), lastKey = keys_.empty() ? -1 : keys_.back();
  auto slotAt = [&](int64_t idx) -> const Slot* {
    if (dense_.empty()) return slotOf(idx);
    if (idx < firstKey || idx > lastKey) return nullptr;
    const int32_t at = dense_[static_cast<size_t>(idx - firstKey)];
    return at < 0 ? nullptr : &slots_[static_cast<size_t>(at)];
  };
  for (size_t i = 0; i < count; ++i) {
    const Slot* s = slotAt(cands[i]->idx);
    if (!s || s->offline) {
      out[i] = exact(cands[i], 1);
    } else {
      batch.emplace_back(s->pos, static_cast<uint32_t>(i));
      keyAt[i] = static_cast<uint32_t>(s - slots_.data());
    }
  }
  // A search's candidates mostly come in the columns' order already.
  if (!std::is_sorted(batch.begin(), batch.end())) std::sort(batch.begin(), batch.end());
  const size_t k = batch.size();
  if (k == 0) return;
  // The candidates' values by metric, in batch order, gathered in one pass: the comparisons below
  // and the walks read them metric by metric, which on the candidates themselves would visit every
  // candidate once per metric. They are the candidates' own doubles, copied.
  thread_local std::array<std::vector<double>, cvMetricCount> candBuffer;
  auto& candVals = candBuffer;
  // Candidates that replace the same values by the same values, bit for bit (a search's kind:
  // alike nodes taking alike placements), read the same doubles metric by metric; every test
  // below that reads only those is made once per such shape. Many shapes gain nothing from it.
  thread_local std::vector<uint32_t> shapeBuffer;
  auto& shapeOf = shapeBuffer;  // per candidate in batch order; empty: no shapes, values gathered
  std::array<const double*, maxShapes> shapeRow, shapeVals;
  size_t shapes = 0;
  shapeOf.clear();
  if constexpr (Lean) {
    shapeOf.resize(k);
    // Per alike number, the shape of the first candidate given it. Shapes are told apart, so a
    // candidate matches one at most: one whose rows equal another's bit for bit finds its shape.
    thread_local std::vector<int32_t> alikeShapeBuffer;
    auto& alikeShape = alikeShapeBuffer;
    if (alike) alikeShape.assign(count, -1);
    for (size_t i = 0; i < k && shapes <= maxShapes; ++i) {
      const double* vals = cands[batch[i].second]->vals.data();
      const double* had = rows_[keyAt[batch[i].second]].data();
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
  if (shapeOf.empty()) {
    for (auto& v : candVals) v.resize(k);
    for (size_t i = 0; i < k; ++i) {
      const auto& vals = cands[batch[i].second]->vals;
      for (size_t m = 0; m < cvMetricCount; ++m) candVals[m][i] = vals[m];
    }
  }
  // Metrics whose columns and candidate values are the same doubles as an earlier metric's of
  // the same kind (free memory with and without forthcoming instances, when there are none) get
  // that metric's values.
  std::array<int, cvMetricCount> source;
  source.fill(-1);
  // Per thread, the last answer per pair of columns with both versions: a version names one
  // column's bits (versions are never reused), so equal versions give the comparison's answer
  // again without reading n doubles twice. Batches of one base mostly ask the same pairs.
  struct ColumnsMet {
    uint64_t p = 0, m = 0;
    bool same = false;
  };
  thread_local std::array<std::array<ColumnsMet, cvMetricCount>, cvMetricCount> columnsMet{};
  const auto sameColumns = [this](size_t p, size_t m) {
    ColumnsMet& c = columnsMet[p][m];
    const uint64_t vp = versions_[p], vm = versions_[m];
    if (vp == 0 || vm == 0 || c.p != vp || c.m != vm) c = {vp, vm, sameColumn(on_[p], on_[m])};
    return c.same;
  };
  std::array<bool, cvMetricCount> folded{};  // valued by a walk over its column
  // The metrics to value, the costly ones first; on the stack, as a batch is often small.
  std::array<size_t, cvMetricCount> work;
  size_t nWork = 0, nSpreads = 0;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = detailedCVInfoExt[m];
    folded[m] = e.online && e.kind != K::Map;
    if (Lean && folded[m]) {
      for (size_t p = 0; p < m && source[m] < 0; ++p) {
        const auto& f = detailedCVInfoExt[p];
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
  {
    const std::array<size_t, cvMetricCount> listed = work;
    size_t spread = 0, other = nSpreads;
    for (size_t w = 0; w < nWork; ++w) {
      const auto& e = detailedCVInfoExt[listed[w]];
      work[e.kind == K::StdDev && e.online ? spread++ : other++] = listed[w];
    }
  }
  auto& values = valuesBuffer;
  for (size_t w = 0; w < nWork; ++w) values[work[w]].resize(k);
  // The candidates [lo, hi) of metric m, as exactMany gives them: each candidate's value is a fold
  // over its own column, so any split of the candidates gives the same doubles. A part walks the
  // columns from its first candidate's position on.
  // An unchanged column's statistic is the base's: finish() folds the same values in the same
  // order (a count of 1.0 steps is exact), so it is the very double plainValue would give.
  const auto baseValue = [this](size_t m) {
    return detailedCVInfoExt[m].kind == K::Sum ? sum_[m] : std::sqrt(var_[m]);
  };
  // Per metric: valued as one double for the whole batch, set by the one part that covers it (a
  // part of the batch tells nothing of the rest).
  std::array<bool, cvMetricCount> uniform{};
  auto valueOf = [&](size_t m, size_t lo, size_t hi) {
    const auto& e = detailedCVInfoExt[m];
    double* value = values[m].data();
    if (e.kind == K::Map) {
      if constexpr (Lean) {
        // mapValue's own test of whether a candidate changes any count, its node's slot known.
        const double kept = static_cast<double>(mapTotal_ - static_cast<int64_t>(mapTotals_.size()));
        for (size_t b = lo; b < hi; ++b) {
          const Scored* c = cands[batch[b].second];
          const auto* had = &*onNodes_[batch[b].first]->instanceMap;
          value[b] = countsChange(had, c->instanceMap) ? mapValue(c, 1) : kept;
        }
      } else {
        for (size_t b = lo; b < hi; ++b) value[b] = mapValue(cands[batch[b].second], 1);
      }
      return;
    }
    if (!e.online) {
      std::fill(value + lo, value + hi, Lean ? baseValue(m) : plainValue(off_[m], e.kind));
      if (lo == 0 && hi == k) uniform[m] = true;
      return;
    }
    const auto& col = on_[m];
    // Per thread: parts of one batch run on several at once, and batches follow each other fast.
    thread_local std::vector<Replaced> rs;
    thread_local std::vector<double> sums;
    // What rs was built for, when from shapes: the call, its part, and which shapes it leaves out.
    struct Listed {
      uint64_t call = 0;
      size_t lo = 0, hi = 0;
      std::array<bool, maxShapes> same{};
    };
    thread_local Listed listed;
    bool unchanged = false;
    // Whether every replacement changes its value by the same double: a shape's candidates change
    // theirs by its own (its row's value is its node's in the column), so when the changed shapes
    // agree, the per-candidate check of the sums finds them alike.
    bool changedAlike = false, oneChange = false;
    if (!shapeOf.empty()) {
      // A shape's candidates all replace its row's value by its own: unchanged for one, for all.
      std::array<bool, maxShapes> same{};
      bool any = false, all = true;
      for (size_t t = 0; t < shapes; ++t) {
        const double y = shapeVals[t][m];
        same[t] = sameBits(y, shapeRow[t][m]) && !std::isnan(y);
        any = any || same[t];
        all = all && same[t];
      }
      if (all) {
        std::fill(value + lo, value + hi, baseValue(m));
        if (lo == 0 && hi == k) uniform[m] = true;
        return;
      }
      unchanged = any;
      changedAlike = true;
      // And whether every changed shape replaces one value by one value: its row's value is what
      // its candidates' positions hold in the column.
      oneChange = true;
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
      oneChange = oneChange && changedAlike;
      if (listed.call == call && listed.lo == lo && listed.hi == hi && listed.same == same) {
        // The list this thread built last, of this batch's part and of the same changed shapes:
        // its positions and candidates are these, and only the values differ per metric.
        for (Replaced& r : rs) r.y = shapeVals[shapeOf[r.id]][m];
      } else {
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
      }
    } else {
      listed.call = 0;
      rs.clear();
      const double* ys = candVals[m].data();
      for (size_t b = lo; b < hi; ++b) {
        const double y = ys[b];
        if (sameBits(y, col[batch[b].first]) && !std::isnan(y))
          unchanged = true;
        else
          rs.push_back({batch[b].first, y, static_cast<uint32_t>(b)});
      }
    }
    if (unchanged) std::fill(value + lo, value + hi, Lean ? baseValue(m) : plainValue(col, e.kind));
    if (e.kind == K::Sum) {
      sums.resize(rs.size());
      if constexpr (Lean)
        sumsReplaced(col, rs, sums.data(), nullptr, changedAlike, versions_[m], oneChange);
      else
        foldReplaced(col, rs, [](double x) { return x; }, sums.data());
      for (size_t i = 0; i < rs.size(); ++i) value[rs[i].id] = sums[i];
    } else {
      stdDevReplaced<Lean>(col, rs, value, changedAlike, versions_[m], oneChange);
    }
  };
  const size_t bar = batchThreadsWanted.load(std::memory_order_relaxed) != 0 ? minSharedBatchSet : minSharedBatch;
  const size_t threads = !alone && k * on_[0].size() >= bar ? batchThreads() : 1;
  if (threads <= 1) {
    for (size_t w = 0; w < nWork; ++w) valueOf(work[w], 0, k);
  } else {
    // Parts of a few dozen candidates at least: a part costs a walk of the columns besides its
    // candidates' own work.
    const size_t part = std::max<size_t>(minPart, (k + threads - 1) / threads);
    const size_t parts = (k + part - 1) / part;
    const std::function<void(size_t)> job = [&](size_t u) {
      const size_t lo = (u % parts) * part;
      valueOf(work[u / parts], lo, std::min(k, lo + part));
    };
    WorkerPool::shared().forEach(static_cast<unsigned>(threads), nWork * parts, job);
  }
  std::array<const double*, cvMetricCount> valueAt;
  for (size_t m = 0; m < cvMetricCount; ++m) valueAt[m] = values[source[m] < 0 ? m : static_cast<size_t>(source[m])].data();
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
        for (size_t m = 0; m < cvMetricCount; ++m) acc = acc + detailedCVInfoExt[m].weight * valueAt[m][b];
        last = acc;
      }
      out[batch[b].second] = last;
    }
    return;
  }
  auto& acc = accBuffer;
  acc.assign(k, 0.0);
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = detailedCVInfoExt[m];
    const double* value = valueAt[m];
    for (size_t b = 0; b < k; ++b) acc[b] = acc[b] + e.weight * value[b];
  }
  for (size_t b = 0; b < k; ++b) out[batch[b].second] = acc[b];
}

}  // namespace corvel::mirdex
