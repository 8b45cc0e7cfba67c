// The metric table, the nodes' metric values, and the cluster statistics built from them.
#include "Corvel/Mirdex/Cluster/Metrics.hpp"

#include <algorithm>
#include <cmath>

#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/WorkerPool.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

using namespace scorer;

// Known at compile time to the scorer's files (as cvTable), so that its per-metric loops, unrolled,
// lose their tests.
constexpr std::array<CVInfoEntry, cvMetricCount> detailedCVInfoExt = cvTable;

size_t cvMetricIndex(std::string_view name) {
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (detailedCVInfoExt[m].name == name) return m;
  throw ProgrammingError("no metric " + std::string(name));
}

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
  // pCpuEff and pCpuEffForth divide as the CPU quotients do.
  putQuotients({n.pCpu, n.pCpuForth, n.tCpuSpeed, n.utilLoad, n.utilPool, n.instSpindles, n.instSpindlesForth,
                n.hiSpindles},
               out);
  out[0] = n.pMem;
  out[1] = n.pDsk;
  out[2] = n.failN1 ? instances : 0.0;
  out[3] = n.pRem;
  out[4] = instances;
  out[5] = d(n.pList.size());
  out[11] = d(conflictingPrimaries(n));
  out[13] = n.pMemForth;
  out[14] = n.pDskForth;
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
  static thread_local StatColumns& kept = perThread<StatColumns>();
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

}  // namespace corvel::mirdex
