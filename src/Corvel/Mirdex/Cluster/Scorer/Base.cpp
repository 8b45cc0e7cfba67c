// The scorer's base: its nodes' values by row and column, their versions, and the statistics
// folded from them, kept as nodes are replaced.
#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"

#include "Corvel/Mirdex/Cluster/Scorer/Walks.hpp"
#include "Corvel/Utils/PerThread.hpp"

#include <cassert>

namespace corvel::mirdex {

using namespace scorer;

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
  const double nOffD = static_cast<double>(nOff);
  innOn_ = 1.0 / (nOn_ * nOn_);
  innOff_ = 1.0 / (nOffD * nOffD);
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
  thread_local std::vector<std::pair<size_t, const Node*>>& changed = perThread<std::vector<std::pair<size_t, const Node*>>>();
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
  thread_local std::vector<std::pair<size_t, const Node*>>& changed = perThread<std::vector<std::pair<size_t, const Node*>>>();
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
  // The largest magnitudes followed as replace() follows them, so that finish() walks only the
  // columns whose sums no grid holds.
  std::array<bool, cvMetricCount> rescan{};
  for (const auto& [at, n] : changed) replaceFollowing(at, n, rescan);
  rescanMax(rescan);
  finish(true);
}

bool CVScorer::replace(const Change* changes, size_t count) {
  // Per thread: read only within this call, which neither replaces nor rebases again.
  thread_local std::vector<std::pair<size_t, const Node*>>& at = perThread<std::vector<std::pair<size_t, const Node*>>>();
  at.clear();
  for (size_t i = 0; i < count; ++i) {
    const Slot* sl = slotOf(changes[i].idx);
    if (!sl || sl->offline != changes[i].node->offline) return false;
    at.emplace_back(static_cast<size_t>(sl - slots_.data()), changes[i].node);
  }
  // The largest magnitudes follow the changes (see replaceFollowing).
  std::array<bool, cvMetricCount> rescan{};
  // What this replace changes, for the next one to take back: the rows before it (a position's
  // first change's), unless it changes more positions than a record holds.
  Undo before;
  before.sum = sum_;
  before.var = var_;
  before.maxAbs = maxAbs_;
  before.versions = versions_;
  before.grids = grids_;
  before.nEqual = std::min(equal_.size(), Undo::mostEqual);
  std::copy_n(equal_.begin(), before.nEqual, before.equal.begin());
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
    replaceFollowing(pos, n, rescan);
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
      // The grid kept then names the version taken back, whose bits the column holds again.
      grids_[m] = undo_.grids[m];
      sum_[m] = undo_.sum[m];
      var_[m] = undo_.var[m];
      maxAbs_[m] = undo_.maxAbs[m];
      rescan[m] = false;
    }
    // Two columns recorded equal under two versions are equal whenever they hold those versions
    // again, as a version names a column's bits: the record is taken back with them.
    for (size_t i = 0; i < undo_.nEqual; ++i) {
      const EqualColumns& e = undo_.equal[i];
      if (versions_[e.p] == e.vp && versions_[e.m] == e.vm) equal_[i] = e;
    }
  }
  if (held)
    undo_ = before;
  else
    undo_.count = 0;
  rescanMax(rescan);
  finish(true);
  return true;
}

// The largest magnitudes follow the change: a column keeps its largest one unless a value that
// leaves it may have been that one, and then only that column is searched again (rescanMax). A
// value that leaves for one at least as large needs no search: the others are at most the leaving
// one, so the new one is the largest (a NaN compares false both ways and is searched for).
void CVScorer::replaceFollowing(size_t pos, const Node* n, std::array<bool, cvMetricCount>& rescan) {
  const bool online = !slots_[pos].offline;
  const std::array<double, cvMetricCount> was = rows_[pos];
  replaceAt(pos, n);
  // Per node set, unrolled so that each metric's set is a constant.
  const auto follow = [&](auto set) {
#pragma GCC unroll 20
    for (size_t m = 0; m < cvMetricCount; ++m) {
      if (cvTable[m].online != decltype(set)::value) continue;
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

void CVScorer::rescanMax(const std::array<bool, cvMetricCount>& rescan) {
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (rescan[m]) maxAbs_[m] = blockedMax(m);
}

namespace {

// The literal search over x[0, n): maxAbs lies at or above every magnitude in it (NaNs aside), so
// a value that reaches it ends the search with it; ties at the top make that the common case.
double scanMax(const double* x, size_t n, double top) {
  double mx = 0.0;
  for (size_t i = 0; i < n; ++i) {
    if (std::fabs(x[i]) == top) return top;
    mx = std::max(mx, std::fabs(x[i]));
  }
  return mx;
}

// A block's largest magnitude after one of its values left for `now`: unless the one that left
// may have been it and `now` is below it, it stays or `now` is it. (NaNs: a NaN leaving is taken
// for the largest, one arriving leaves it, as the scan skips NaNs.)
void blockReplaced(double& top, double was, double now) {
  if (top < 0.0) return;
  const double a = std::fabs(now);
  if (a >= top)
    top = a;
  else if (!(std::fabs(was) < top))
    top = -1.0;
}

}  // namespace

// Exact: std::max of non-negative magnitudes, NaNs skipped, is the largest whatever the order
// they are taken in, so the largest of the blocks' largest is the column's; and as in the scan,
// a block reaching maxAbs_[m] ends the search with it.
double CVScorer::blockedMax(size_t m) {
  const std::vector<double>& col = cvTable[m].online ? on_[m] : off_[m];
  std::vector<double>& blocks = blockMax_[m];
  if (blocks.empty()) blocks.assign((col.size() + maxBlockRows - 1) / maxBlockRows, -1.0);
  const double top = maxAbs_[m];
  double mx = 0.0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b] < 0.0) {
      const size_t from = b * maxBlockRows;
      blocks[b] = scanMax(col.data() + from, std::min(maxBlockRows, col.size() - from), -1.0);
    }
    if (blocks[b] == top) {
      mx = top;
      break;
    }
    mx = std::max(mx, blocks[b]);
  }
  assert(sameBits(mx, scanMax(col.data(), col.size(), top)));
  return mx;
}

void CVScorer::replaceAt(size_t at, const Node* n) {
  const Node* old = nodes_[at];
  nodes_[at] = n;
  nodeMetricValues(*n, rows_[at]);
  Slot& sl = slots_[at];
  sl = slotFor(*n, sl.pos);
  auto& cols = sl.offline ? off_ : on_;
  // Columns equal before stay equal where the node's new values agree in both; a record left
  // behind still holds for the versions it names.
  uint64_t stayEqual = 0;
  for (size_t i = 0; i < equal_.size() && !sl.offline; ++i) {
    const EqualColumns& e = equal_[i];
    if (e.vp == versions_[e.p] && e.vm == versions_[e.m] && sameBits(rows_[at][e.p], rows_[at][e.m]))
      stayEqual |= uint64_t{1} << i;
  }
  for (size_t m = 0; m < cvMetricCount; ++m) {
    double& cell = cols[m][sl.pos];
    if (std::bit_cast<uint64_t>(cell) != std::bit_cast<uint64_t>(rows_[at][m])) {
      versions_[m] = nextColumnVersion();
      if (!sl.offline) gridReplaced(grids_[m], cell, rows_[at][m], versions_[m]);
      if (!blockMax_[m].empty() && cvTable[m].online != sl.offline)
        blockReplaced(blockMax_[m][sl.pos / maxBlockRows], cell, rows_[at][m]);
    }
    cell = rows_[at][m];
  }
  for (size_t i = 0; i < equal_.size(); ++i)
    if (stayEqual >> i & 1) equal_[i] = {equal_[i].p, equal_[i].m, versions_[equal_[i].p], versions_[equal_[i].m]};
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

size_t offlineMetricCount() {
  static const size_t count = static_cast<size_t>(std::count_if(
      cvTable.begin(), cvTable.end(), [](const CVInfoEntry& e) { return !e.online; }));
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
      if (cvTable[m].online != which && versions_[m] != foldedVersions_[m]) ms[cnt++] = m;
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
    // A column equal bit for bit to an earlier stale one folds as that one does: it takes that
    // one's statistics after the walks instead of a lane of its own.
    std::array<int, cvMetricCount> twin;
    twin.fill(-1);
    if (!which) twinsOf(isStale, twin);
    std::array<size_t, cvMetricCount> own, sums, squares;
    size_t nOwn = 0;
    for (size_t i = 0; i < cnt; ++i)
      if (twin[ms[i]] < 0) own[nOwn++] = ms[i];
    const size_t nSums = sumsToWalk(own.data(), nOwn, maxKnown, s, sums.data());
    size_t nSquares = 0;
    for (size_t i = 0; i < nOwn; ++i)
      if (cvTable[own[i]].kind == K::StdDev) squares[nSquares++] = own[i];
    for (size_t from = 0; from < nSums; from += 8) {
      const size_t w = std::min<size_t>(8, nSums - from);
      const size_t* at = sums.data() + from;
      // With the grids kept, a placement mostly leaves one column off its grid to walk.
      if (w <= 2 && maxKnown) {
        columnSums<2>(cols, at, w, s);
      } else if (w <= 4) {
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
    }
    // Only a spread's squares are kept: each lane is its own column's fold, so the others are
    // left out of the walks without changing any.
    for (size_t i = 0; i < nSquares; ++i) mean[squares[i]] = s[squares[i]] / n;
    for (size_t from = 0; from < nSquares; from += 8) {
      const size_t w = std::min<size_t>(8, nSquares - from);
      // Six lanes for the spreads a placement moves once equal columns fold once (the common case).
      if (w <= 4)
        columnSquares<4>(cols, squares.data() + from, w, mean, a);
      else if (w <= 6)
        columnSquares<6>(cols, squares.data() + from, w, mean, a);
      else
        columnSquares<8>(cols, squares.data() + from, w, mean, a);
    }
    // In metric order: a twin's twin has its statistics by then.
    for (size_t m = 0; m < cvMetricCount; ++m) {
      if (twin[m] < 0) continue;
      const auto p = static_cast<size_t>(twin[m]);
      s[m] = s[p];
      mx[m] = mx[p];
      a[m] = a[p];
    }
  }
  // Metric by metric, unrolled so that each one's kind and node set are constants; each metric's
  // statistics are its own, so the order they are taken in changes nothing.
#pragma GCC unroll 20
  for (size_t m = 0; m < cvMetricCount; ++m) {
    if (!isStale[m]) continue;
    const auto& e = cvTable[m];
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
    const auto& e = cvTable[m];
    double value;
    if (e.kind == K::Map) {
      value = mapValue(nullptr, 0);
    } else {
      value = sum_[m];
      if (e.kind == K::StdDev) {
        baseVarRounding_[m] = varRounding(e.online ? nOnF : nOffF, maxAbs_[m]);
        baseVarRoundingRoot_[m] = std::sqrt(baseVarRounding_[m]);
        value = baseSpread_[m] = std::sqrt(var_[m]);
      }
    }
    acc = acc + e.weight * value;
  }
  baseScore_ = nOn_ == 0.0 ? 0.0 : acc;
}

// Per stale online metric, the earlier stale one of its kind whose column the records hold equal
// to its own under both current versions (-1: none).
void CVScorer::twinsOf(const std::array<bool, cvMetricCount>& stale, std::array<int, cvMetricCount>& twin) const {
  for (const EqualColumns& e : equal_)
    if (twin[e.m] < 0 && stale[e.p] && stale[e.m] && e.vp == versions_[e.p] && e.vm == versions_[e.m])
      twin[e.m] = e.p;
}

// Of the stale metrics ms[0, cnt), those whose sums finish() walks, into `walk`; the others'
// sums into `s`. With the largest magnitudes known, a column within its kept grid is not walked:
// every partial sum of its fold is a multiple of 2^g below 2^(53+g), so the fold is the exact sum,
// which the grid holds exactly (see sumsOnGrid). Nor is the per-key counts' column, whose sum no
// statistic takes.
size_t CVScorer::sumsToWalk(const size_t* ms, size_t cnt, bool maxKnown, MetricRow& s, size_t* walk) const {
  size_t nWalk = 0;
  for (size_t i = 0; i < cnt; ++i) {
    const size_t m = ms[i];
    const ColumnGrid& g = grids_[m];
    if (maxKnown && cvTable[m].kind == K::Map) continue;
    if (maxKnown && cvTable[m].online && g.within && g.version == versions_[m]) {
      assert(sameBits(g.s, plainValue(on_[m], K::Sum)));
      s[m] = g.s;
      continue;
    }
    walk[nWalk++] = m;
  }
  return nWalk;
}

void CVScorer::keepGrids() {
  // The equal columns found once (the records are at most 64, one bit each in replaceAt).
  if (!equalKnown_) {
    equalKnown_ = true;
    for (size_t m = 0; m < cvMetricCount; ++m)
      for (size_t p = 0; p < m && equal_.size() < 64; ++p) {
        const auto &e = cvTable[m], &f = cvTable[p];
        if (!e.online || !f.online || e.kind != f.kind || e.kind == K::Map) continue;
        if (std::memcmp(on_[p].data(), on_[m].data(), on_[m].size() * sizeof(double)) == 0)
          equal_.push_back({static_cast<uint8_t>(p), static_cast<uint8_t>(m), versions_[p], versions_[m]});
      }
  }
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (cvTable[m].online && cvTable[m].kind != K::Map && grids_[m].version != versions_[m])
      grids_[m] = gridOf(on_[m], nullptr, versions_[m]);
}

CVScorer::BaseStatistics CVScorer::baseStatistics() const {
  BaseStatistics b{onNodes_.empty(), {}, sum_, var_, &mapTotals_, mapTotal_};
  for (size_t m = 0; m < cvMetricCount; ++m)
    b.n[m] = static_cast<double>((cvTable[m].online ? on_[m] : off_[m]).size());
  return b;
}

const Node* CVScorer::baseNode(int64_t idx) const {
  const Slot* sl = slotOf(idx);
  return sl ? nodes_[static_cast<size_t>(sl - slots_.data())] : nullptr;
}

}  // namespace corvel::mirdex
