// The exact score of a base with a few nodes replaced, bit for bit as the statistics of the changed
// cluster give it.
#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"

#include "Corvel/Mirdex/Cluster/Scorer/Walks.hpp"

namespace corvel::mirdex {

using namespace scorer;

double CVScorer::exact(const Change* changes, size_t count) const {
  return withScored(changes, count, [&](const Scored* s, size_t n) { return exact(s, n); });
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
  static const bool offlineSpreads = std::any_of(cvTable.begin(), cvTable.end(),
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
      const auto& e = cvTable[m];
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
    const auto& e = cvTable[m];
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

}  // namespace corvel::mirdex
