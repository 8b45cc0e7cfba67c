#include "Corvel/Mirdex/Cluster.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_map>

#include "Corvel/Mirdex/Cluster/BlockTargets.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"

namespace corvel::mirdex {

// ---------------------------------------------------------------------------------------------
// Totals

namespace {

// From this many nodes on, the score is taken beside the sums: it walks the nodes again, and its
// own statistics run in parallel from there on (see compClusterStatistics).
constexpr size_t minParallelTotalNodes = 4096;

}  // namespace

CStats totalResources(const Container<Node>& nodes) {
  CStats cs = emptyCStats;
  const auto sums = [&] {
    nodes.forEach([&](int64_t, const Node& n) {
      const int64_t amem = availMem(n), adsk = availDisk(n), acpu = availCpu(n);
      cs.csFmem += unallocatedMem(n);
      cs.csFdsk += n.fDsk;
      cs.csFspn += n.fSpindles;
      cs.csAmem += amem;
      cs.csAdsk += adsk;
      cs.csAcpu += acpu;
      cs.csMmem = std::max(cs.csMmem, amem);
      cs.csMdsk = std::max(cs.csMdsk, adsk);
      cs.csMcpu = std::max(cs.csMcpu, acpu);
      cs.csImem += n.iMem;
      cs.csIdsk += iDsk(n);
      cs.csIspn += n.tSpindles - n.fSpindles;
      cs.csIcpu += n.uCpu;
      cs.csTmem = cs.csTmem + n.tMem;
      cs.csTdsk = cs.csTdsk + n.tDsk;
      cs.csTspn = cs.csTspn + static_cast<double>(n.tSpindles);
      cs.csTcpu = cs.csTcpu + n.tCpu;
      cs.csVcpu += n.hiCpu;
      cs.csNcpu = cs.csNcpu + static_cast<double>(n.uCpu) / n.iPolicy->iPolicyVcpuRatio;
      cs.csXmem += n.xMem;
      cs.csNmem += n.nMem;
      cs.csNinst += static_cast<int64_t>(n.pList.size());
    });
  };
  // The sums and the score read the nodes only and write apart, each in its own order as in turn;
  // the sums raise nothing, so whatever the score raises is raised as in turn.
  double score = 0.0;
  if (nodes.size() >= minParallelTotalNodes && usableCores() > 1) {
    WorkerPool::shared().forEach(2, 2, [&](size_t job) {
      if (job == 0)
        score = compCV(nodes);
      else
        sums();
    });
  } else {
    sums();
    score = compCV(nodes);
  }
  cs.csScore = score;
  return cs;
}

Result<int64_t> instanceGroup(const Container<Node>& nodes, const Instance& inst) {
  int64_t pgroup = find(inst.pNode, nodes).group;
  int64_t sgroup = inst.sNode == noSecondary ? pgroup : find(inst.sNode, nodes).group;
  if (pgroup != sgroup)
    return Bad("Instance placed accross two node groups, primary " + showInt(pgroup) + ", secondary " +
               showInt(sgroup));
  return Ok(pgroup);
}

std::tuple<AllocInfo, AllocInfo, AllocInfo> computeAllocationDelta(const CStats& b, const CStats& a) {
  AllocInfo used{b.csIcpu, b.csNcpu, b.csImem, b.csIdsk, b.csIspn};
  AllocInfo added{a.csIcpu - b.csIcpu, a.csNcpu - b.csNcpu, a.csImem - b.csImem, a.csIdsk - b.csIdsk,
                  a.csIspn - b.csIspn};
  AllocInfo left{a.csVcpu - a.csIcpu, a.csTcpu - a.csNcpu, truncateToInt64(a.csTmem) - a.csImem,
                 truncateToInt64(a.csTdsk) - a.csIdsk, truncateToInt64(a.csTspn) - a.csIspn};
  return {used, added, left};
}

// ---------------------------------------------------------------------------------------------
// Balancing step

std::vector<IMove> possibleMoves(MirrorType mt, bool failoverAllowed, bool instanceMoves, bool diskMoves,
                                 bool restrictedMigration, bool primaryOffline, int64_t t) {
  switch (mt) {
    case MirrorType::MirrorNone:
      return {};
    case MirrorType::MirrorExternal:
      if (instanceMoves) return {FailoverToAny(t)};
      return {};
    case MirrorType::MirrorInternal:
      break;
  }
  if (!diskMoves) return {};
  if (!instanceMoves) return {ReplaceSecondary(t)};
  if (restrictedMigration && !primaryOffline) return {ReplaceSecondary(t)};
  if (!failoverAllowed) return {ReplaceSecondary(t), ReplaceAndFailover(t)};
  if (!restrictedMigration) return {ReplaceSecondary(t), ReplaceAndFailover(t), ReplacePrimary(t), FailoverAndReplace(t)};
  return {ReplaceSecondary(t), ReplaceAndFailover(t), FailoverAndReplace(t)};
}

namespace {

// The table after the move `r` of inst, whose cluster scores `score`.
Table movedTable(const Table& initial, const Instance& inst, IMove mv, MoveResult& r, double score) {
  auto& [nodes, moved, pri, sec] = r;
  Table t;
  t.tableNodes = std::move(nodes);
  t.tableInstances = initial.tableInstances.insert(inst.idx, moved);
  t.tableScore = score;
  t.tablePlacements.reserve(initial.tablePlacements.size() + 1);
  t.tablePlacements.push_back({inst.idx, pri, sec, mv, score});
  t.tablePlacements.insert(t.tablePlacements.end(), initial.tablePlacements.begin(), initial.tablePlacements.end());
  return t;
}

}  // namespace

Table scoreSingleMove(bool force, const Table& initial, const Instance& inst, const Table& best, IMove mv) {
  auto r = applyMoveEx(force, initial.tableNodes, inst, mv);
  if (r.isBad()) return best;
  const double score = compCV(std::get<0>(r.value()));
  if (!(best.tableScore > score)) return best;
  return movedTable(initial, inst, mv, r.value(), score);
}

namespace {

bool isOnline(const std::vector<int64_t>& online, int64_t idx) {
  return std::binary_search(online.begin(), online.end(), idx);
}

// Selects every candidate: the failover and the moves to every online target.
struct AllTargets {
  bool failover() const { return true; }
  template <class V>
  void forEach(const std::vector<int64_t>& online, V&& visit) const {
    for (int64_t t : online) visit(t);
  }
};

// Calls f(move) for every candidate move of the instance, in trial order, that `targets` selects:
// the failover when targets.failover() holds, and the moves to the targets it visits, which it
// visits in ascending order.
template <class F, class Targets = AllTargets>
void forEachCandidate(const AlgorithmOptions& opts, const Container<Node>& nodes, const std::vector<int64_t>& online,
                      const Instance& inst, F&& f, const Targets& targets = {}) {
  const bool failoverAllowed = isOnline(online, inst.sNode) && opts.algInstanceMoves;
  const Node* pri = nodes.lookup(inst.pNode);
  const bool primaryOffline = pri && pri->offline;
  const MirrorType mt = mirrorType(inst);
  if (mt == MirrorType::MirrorInternal && failoverAllowed && targets.failover()) f(Failover());
  // The move kinds do not depend on the target: list them once.
  const std::vector<IMove> kinds = possibleMoves(mt, failoverAllowed, opts.algInstanceMoves, opts.algDiskMoves,
                                                 opts.algRestrictedMigration, primaryOffline, 0);
  if (kinds.empty()) return;
  targets.forEach(online, [&](int64_t t) {
    if (t == inst.pNode || t == inst.sNode) return;
    for (IMove m : kinds) {
      m.node = t;
      f(m);
    }
  });
}

std::pair<std::vector<int64_t>, std::vector<int64_t>> onlineOffline(const Container<Node>& nodes) {
  std::vector<int64_t> on, off;
  nodes.forEach([&](int64_t k, const Node& n) { (n.offline ? off : on).push_back(k); });
  return {on, off};
}

// Whether a step moves the instance, with `offline` the offline nodes, ascending.
bool isSelected(const AlgorithmOptions& opts, const Instance& i, const std::vector<int64_t>& offline) {
  if (!i.movable || !i.autoBalance) return false;
  if (!opts.algEvacMode) return true;
  auto isOff = [&](int64_t idx) { return std::binary_search(offline.begin(), offline.end(), idx); };
  return isOff(i.pNode) || (i.diskTemplate == DiskTemplate::DTDrbd8 && isOff(i.sNode));
}

std::vector<const Instance*> selectInstances(const AlgorithmOptions& opts, const Table& t,
                                             const std::vector<int64_t>& offline) {
  std::vector<const Instance*> out;
  t.tableInstances.forEach([&](int64_t, const Instance& i) {
    if (isSelected(opts, i, offline)) out.push_back(&i);
  });
  return out;
}

// The best move of one instance as the literal search would find it, or none.
struct InstanceBest {
  bool found = false;
  double score = 0.0;
  IMove move;
};

// The online targets fall into blocks of a few neighbouring indices, each with its own floor (the
// failover counts with the first block), so that a step searches only the blocks that may hold a
// candidate below the best found. Small blocks make a searched block cheap (two targets: most
// searched blocks hold no candidate below the best); their floors cost memory per instance, hence
// the cap. The count depends only on the online nodes, which a memo's steps share.
using BlockFloors = std::vector<double>;

// Carries every block floor with CVScorer::carryScore in place; returns the lowest.
double carryBlocks(const CVScorer::Floor& carried, BlockFloors& blocks) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Four running minima keep the chains short; the lowest of them is the lowest of all.
  std::array<double, 4> lo{inf, inf, inf, inf};
  const size_t n = blocks.size();
  size_t b = 0;
  auto one = [&](size_t at) { return blocks[at] = CVScorer::carryScore(carried, blocks[at]); };
  for (; b + 4 <= n; b += 4)
    for (size_t k = 0; k < 4; ++k) lo[k] = std::min(lo[k], one(b + k));
  for (; b < n; ++b) lo[0] = std::min(lo[0], one(b));
  return std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
}

size_t blockCount(size_t online) { return std::clamp<size_t>(online / 2, 16, 256); }

size_t blockOf(const std::vector<int64_t>& online, size_t blocks, int64_t t) {
  if (t < 0) return 0;
  const auto at = static_cast<size_t>(std::lower_bound(online.begin(), online.end(), t) - online.begin());
  return at * blocks / online.size();
}

// blockOf for one step's online nodes, looked up by index where the indices are dense (as loaders
// number nodes): every candidate asks it.
class TargetBlocks {
 public:
  explicit TargetBlocks(const std::vector<int64_t>& online) : online_(online), count_(blockCount(online.size())) {
    // Block b holds the positions p with p * count / size == b.
    starts_.resize(count_ + 1);
    for (size_t b = 0; b <= count_; ++b) starts_[b] = (b * online.size() + count_ - 1) / count_;
    if (online.empty() || !denseIndices(online.front(), online.back(), online.size())) return;
    byIdx_.resize(static_cast<size_t>(online.back()) + 1);
    for (size_t i = 0; i < byIdx_.size(); ++i)
      byIdx_[i] = static_cast<uint16_t>(blockOf(online, count_, static_cast<int64_t>(i)));
  }
  size_t count() const { return count_; }
  size_t of(int64_t t) const {
    if (t >= 0 && static_cast<size_t>(t) < byIdx_.size()) return byIdx_[static_cast<size_t>(t)];
    return blockOf(online_, count_, t);
  }
  // The positions among the online nodes where each block starts, and its end.
  const std::vector<size_t>& starts() const { return starts_; }

  // Takes, per block, the lowest and highest value its nodes hold in each metric, and whether
  // every node of it keeps its sums from falling when it takes an instance (see takerKeepsSums).
  void span(const Container<Node>& nodes) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    lo_.assign(count_, {});
    hi_.assign(count_, {});
    spanned_.assign(count_, 1);
    std::array<double, cvMetricCount> row;
    for (size_t b = 0; b < count_; ++b) {
      lo_[b].fill(inf);
      hi_[b].fill(-inf);
      for (size_t at = starts_[b]; at < starts_[b + 1]; ++at) {
        const Node* n = nodes.lookup(online_[at]);
        if (!n || !takerKeepsSums(*n)) {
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
    // Each level joins the spans of spanFanout neighbours of the one below, up to one over all
    // blocks; a block without spans leaves every level above it without.
    levels_.assign(1, SpanLevel{lo_, hi_, spanned_});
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
  }

  // Whether the block's spans hold: a block holding a node that may lose sums or holds a value
  // that is no number, and an empty block, have none.
  bool spanned(size_t b) const { return b < spanned_.size() && spanned_[b] && starts_[b] < starts_[b + 1]; }
  const double* lo(size_t b) const { return lo_[b].data(); }
  const double* hi(size_t b) const { return hi_[b].data(); }
  // The same over the spans of whole runs of blocks: level 0 holds the blocks, node i of level l
  // the blocks [i * spanFanout^l, (i + 1) * spanFanout^l), and the top level one node over all.
  // A bound above the best over a node passes all its blocks over at once.
  static constexpr size_t spanFanout = 4;
  struct SpanLevel {
    std::vector<std::array<double, cvMetricCount>> lo, hi;
    std::vector<uint8_t> spanned;
  };
  const std::vector<SpanLevel>& levels() const { return levels_; }

  // Whether adding an instance to the node (as primary or secondary) leaves each of its sum
  // metrics no lower: it fails the N+1 check only with its memory reserved as the check has it
  // (so that less free memory or more reserved keeps it failing), and its reserved share is at
  // most its reserved memory over its total, as an added secondary computes it.
  static bool takerKeepsSums(const Node& n) {
    return n.tMem > 0.0 && (!n.failN1 || unallocatedMem(n) <= n.rMem) &&
           n.pRem <= static_cast<double>(n.rMem) / n.tMem;
  }

 private:
  const std::vector<int64_t>& online_;
  size_t count_;
  std::vector<size_t> starts_;
  std::vector<uint16_t> byIdx_;
  std::vector<std::array<double, cvMetricCount>> lo_, hi_;
  std::vector<uint8_t> spanned_;
  std::vector<SpanLevel> levels_;
};

// How one instance is searched: each candidate joins `floor`, and its estimate's lower end lowers
// its block's entry in `blocks`.
struct SearchScope {
  CVScorer::Floor* floor = nullptr;
  BlockFloors* blocks = nullptr;
  const TargetBlocks* targets = nullptr;  // required with `blocks`
  const std::vector<const Node*>* byIdx = nullptr;  // the cluster's nodes by index (Container::byIndex)
  double* lowest = nullptr;  // required with `blocks`: lowered with them
};

// Scores the candidates of one instance that `targets` selects on nodes of type N (whole nodes or
// drafts).
template <class N, class Targets>
InstanceBest searchInstanceOn(const AlgorithmOptions& opts, const Table& t, const CVScorer& scorer,
                              const std::vector<int64_t>& online, const Instance& inst, std::atomic<double>& global,
                              SearchScope scope, const Targets& targets) {
  InstanceBest best;
  double current = t.tableScore;
  Instance scratch = inst;
  MovedNodesOf<N> moved;
  std::array<CVScorer::Scored, 3> changes;
  // The instance's own nodes without it, and their metric values, serve every target.
  MoveSourcesOf<N> sources;
  prepareSources(t.tableNodes, inst, sources);
  sources.byIdx = scope.byIdx;
  KeptStatesOf<N> states;
  std::optional<CVScorer::Scored> priScored, secScored;
  if (sources.pri) priScored = CVScorer::scored(inst.pNode, *sources.pri);
  if (sources.sec) secScored = CVScorer::scored(inst.sNode, *sources.sec);
  // Most moves change a prepared node first: the estimate's part for it is taken once.
  std::optional<CVScorer::Prefix> priPrefix, secPrefix;
  // The best so far when it is known only within [lo, hi]; `current` is then hi.
  struct Pending {
    bool has = false, scored = false;
    IMove move;
    std::array<CVScorer::Scored, 3> changes;
    size_t count = 0;
    double lo = 0.0, score = 0.0;
    void take(const IMove& m, const std::array<CVScorer::Scored, 3>& c, size_t n, double low) {
      has = true;
      scored = false;
      move = m;
      changes = c;
      count = n;
      lo = low;
    }
    // An unscored pending best whose lowest possible score lies above the global best cannot win
    // the step (the global best is at least some candidate's exact score).
    bool cannotWin(const std::atomic<double>& global) const {
      return has && !scored && lo > global.load(std::memory_order_relaxed);
    }
  } pending;
  forEachCandidate(
      opts, t.tableNodes, online, inst,
      [&](const IMove& m) {
        if (applyMoveNodes(opts.algIgnoreSoftErrors, t.tableNodes, inst, scratch, m, moved, &sources, &states))
          return;
        for (size_t i = 0; i < moved.count; ++i) {
          const int64_t idx = moved.nodes[i].first;
          // The slot left unset holds a prepared node, whose values are kept.
          const std::optional<CVScorer::Scored>& kept = idx == inst.pNode ? priScored : secScored;
          if (moved.scored[i])
            changes[i] = *moved.scored[i];
          else if (static_cast<int>(i) == moved.fixed && kept)
            changes[i] = *kept;
          else
            changes[i] = CVScorer::scored(idx, moved.nodes[i].second);
        }
        // A candidate is kept only when strictly below the best so far; the estimate's bound makes
        // skipping a candidate safe when even its lowest possible score is above that.
        const double threshold = std::min(current, global.load(std::memory_order_relaxed));
        std::pair<double, double> estimated;
        if (!scope.floor) {
          estimated = scorer.estimate(changes.data(), moved.count);
        } else if (moved.fixed == 0 && (moved.nodes[0].first == inst.pNode ? priScored : secScored)) {
          const bool pri = moved.nodes[0].first == inst.pNode;
          std::optional<CVScorer::Prefix>& pre = pri ? priPrefix : secPrefix;
          if (!pre) pre = scorer.prefix(pri ? *priScored : *secScored);
          estimated = scorer.estimate(changes.data(), moved.count, *scope.floor, *pre);
        } else {
          estimated = scorer.estimate(changes.data(), moved.count, *scope.floor);
        }
        auto [est, err] = estimated;
        if (scope.blocks) {
          double& b = (*scope.blocks)[scope.targets->of(m.kind == IMoveKind::Failover ? -1 : m.node)];
          b = std::min(b, est - err);
          *scope.lowest = std::min(*scope.lowest, b);
        }
        const bool bounded = std::isfinite(est) && std::isfinite(err);
        if (bounded && est - err > threshold) return;
        if constexpr (std::is_same_v<N, NodeDraft>) {
          // A draft's scored values hold nothing of the candidate's nodes, so a candidate can wait
          // for its exact score: one that surely beats the pending best, by the bounds alone,
          // replaces it unscored. The exact scores are taken only when the bounds overlap and for
          // the instance's final best.
          if (bounded && pending.has) {
            const double lo = est - err, hi = est + err;
            if (!(lo < current)) return;  // exact >= lo >= an upper bound of the pending best's
            if (hi < pending.lo) {
              pending.take(m, changes, moved.count, lo);
              current = hi;
              lowerTo(global, hi);
              return;
            }
          } else if (bounded && !pending.has && est + err < current) {
            pending.take(m, changes, moved.count, est - err);
            current = est + err;
            lowerTo(global, current);
            return;
          }
          // It is let go unscored; `current`, an upper bound of its score, stays.
          if (pending.cannotWin(global)) pending.has = false;
          if (pending.has && !pending.scored) {
            pending.score = scorer.exact(pending.changes.data(), pending.count);
            pending.scored = true;
            current = pending.score;
            lowerTo(global, current);
          }
        }
        const double score = scorer.exact(changes.data(), moved.count);
        if (current > score) {
          current = score;
          best = {true, score, m};
          if constexpr (std::is_same_v<N, NodeDraft>) pending.has = false;
          lowerTo(global, score);
        }
      },
      targets);
  if constexpr (std::is_same_v<N, NodeDraft>) {
    if (pending.cannotWin(global)) {
      // The instance's result no longer matters.
      best.found = false;
    } else if (pending.has) {
      const double score = pending.scored ? pending.score : scorer.exact(pending.changes.data(), pending.count);
      best = {true, score, pending.move};
      lowerTo(global, score);
    }
  }
  return best;
}

// Whether some node of the cluster has location tags. Every search of an instance with exclusion
// tags asks, so each thread keeps the answer for the cluster it last asked about, and for a later
// cluster looks only at the nodes stored anew since (moves never change location tags, but any
// container may come).
bool anyLocatedNode(const Container<Node>& nodes) {
  struct Seen {
    Container<Node> nodes;
    int64_t located = 0;
    bool valid = false;
  };
  thread_local Seen seen;
  auto located = [](const Node& n) -> int64_t { return n.locationTags->empty() ? 0 : 1; };
  int64_t count = seen.located;
  bool stored = false;
  const bool diffed = seen.valid && nodes.forEachStoredSince(seen.nodes, [&](int64_t, const Node& was, const Node& now) {
    count += located(now) - located(was);
    stored = true;
  });
  if (!diffed) {
    count = 0;
    nodes.forEach([&](int64_t, const Node& n) { count += located(n); });
  }
  // Kept as it is when it holds the same nodes: copying a container touches its shared count.
  if (!diffed || stored) seen = {nodes, count, true};
  return count > 0;
}

// Whether drafts can take the instance's moves. They keep the loaded nodes' location exclusions,
// which only an instance with exclusion tags changes, and only on nodes with location tags; and
// they follow its tags in the primary counts only when its primary's counts hold them (as they do
// whenever the counts were built from the primaries).
bool draftsTake(const Table& t, const Instance& inst) {
  if (inst.exclTags.empty()) return true;
  const Node* p = t.tableNodes.lookup(inst.pNode);
  return p && holdsExclusionTags(*p, inst) && !anyLocatedNode(t.tableNodes);
}

template <class Targets = AllTargets>
InstanceBest searchInstance(const AlgorithmOptions& opts, const Table& t, const CVScorer& scorer,
                            const std::vector<int64_t>& online, const Instance& inst, std::atomic<double>& global,
                            SearchScope scope = {}, const Targets& targets = {}) {
  if (draftsTake(t, inst))
    return searchInstanceOn<NodeDraft>(opts, t, scorer, online, inst, global, scope, targets);
  return searchInstanceOn<Node>(opts, t, scorer, online, inst, global, scope, targets);
}

// The position of "location_score" in the score's table.
size_t locationMetric() {
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (detailedCVInfoExt[m].name == "location_score") return m;
  throw ProgrammingError("no location score metric");
}

// What the floors from the targets' spans take from an instance and its own nodes alone (see
// StepSearch::spanBound): whether its moves take such a floor, which nodes they add it to, and, for
// drafts, its own nodes' values without it. A function of the record, the two nodes and the run's
// options and online nodes, which a memo's entry keeps for its life.
struct SpanSource {
  std::shared_ptr<const Node> pri, sec;  // the nodes it was taken from, pinned: their addresses name them
  bool takes = false, drafts = false;
  bool alone = false, freesPri = false, freesSec = false;
  std::array<CVScorer::Scored, 2> own{};
};

// What a run of steps carries from one step to the next. Per instance, floors under the scores of
// its candidates, one per block of targets, as of the step that last searched it: while the
// instance and its nodes stay as they were, a later step carries them to its own cluster and
// searches only the blocks whose floor does not lie above the best score found so far, plus the
// moves to the targets that changed since. A step's result never depends on what the memo holds.
class StepMemo {
 public:
  struct Entry {
    const Instance* inst = nullptr;  // the record searched; another record means a fresh search
    bool searched = false;
    size_t epoch = 0;
    CVScorer::Floor floor;  // all candidates, its score the lowest of the blocks'
    BlockFloors blocks;
    // Per block, set where its candidates were passed over by the floor from the spans of its
    // targets' values (see StepSearch::boundBlocks): such a block holds +inf in `blocks`, and each
    // step takes that floor afresh, on its own cluster.
    std::vector<uint8_t> spanFloored;
    // While block 0 is floored by its spans, the failover's floor apart from it, carried with the
    // blocks (+inf: no failover, or it counts with block 0).
    double failover = std::numeric_limits<double>::infinity();
    std::shared_ptr<const Node> pri, sec;  // the instance's nodes as searched
    // Set by floor() when one of the instance's own nodes changed since.
    std::unique_ptr<CVScorer::OwnChange> own;
    // What the floors from the targets' spans take from the instance and its own nodes alone, kept
    // while those nodes stay (see StepSearch::spanBound).
    std::unique_ptr<SpanSource> spanSource;
  };

  // Takes the step's table, with `offline` its offline nodes: notes the nodes changed since the
  // previous step, or starts afresh, and chooses the instances the step moves.
  void begin(const AlgorithmOptions& opts, const Table& t, const std::vector<int64_t>& offline) {
    std::vector<int64_t> changed;
    bool fresh = !scorer_ || !sameOptions(opts) || t.tableNodes.size() != nodePtrs_.size();
    size_t i = 0;
    if (!fresh) {
      t.tableNodes.forEach([&](int64_t k, const Node& n) {
        if (fresh) return;
        const auto& [key, old] = nodePtrs_[i++];
        if (k != key || n.offline != old->offline)
          fresh = true;
        else if (&n != old)
          changed.push_back(k);
      });
    }
    if (fresh || changed.size() > nodePtrs_.size() / 8 || epochs_.size() > 4096) {
      scorer_.emplace(t.tableNodes);
      entries_.clear();
      epochs_.clear();
      changedAt_.clear();
      changed.clear();
    } else {
      scorer_->rebase(t.tableNodes);
    }
    const bool entriesKept = !entries_.empty();
    nodes_ = t.tableNodes;
    nodePtrs_.clear();
    nodes_.forEach([&](int64_t k, const Node& n) { nodePtrs_.emplace_back(k, &n); });
    // Records of the previous table are still held here, so an equal address is the same record.
    // Mostly a step moved one instance: only the records stored anew are looked at.
    std::vector<std::pair<int64_t, const Instance*>> stored;
    const bool diffed = t.tableInstances.forEachStoredSince(
        instances_, [&](int64_t k, const Instance&, const Instance& now) { stored.emplace_back(k, &now); });
    if (diffed) {
      for (const auto& [k, now] : stored) {
        const auto it = entries_.find(k);
        if (it != entries_.end() && it->second.inst != now) entries_.erase(it);
      }
    } else {
      for (auto it = entries_.begin(); it != entries_.end();) {
        const Instance* now = t.tableInstances.lookup(it->first);
        if (now != it->second.inst)
          it = entries_.erase(it);
        else
          ++it;
      }
    }
    // The instances moved: the previous step's, with the records stored anew chosen again, while
    // the options and the offline nodes stay.
    if (diffed && selectedFor_ && sameOptions(opts) && offline == offline_) {
      for (const auto& [k, now] : stored) {
        const auto at = std::lower_bound(selected_.begin(), selected_.end(), k,
                                         [](const Instance* i, int64_t key) { return i->idx < key; });
        const auto pos = at - selected_.begin();
        const bool was = at != selected_.end() && (*at)->idx == k, is = isSelected(opts, *now, offline);
        if (was && is) {
          *at = now;
          selectedEntries_[static_cast<size_t>(pos)] = &entry(*now);
        } else if (was) {
          selected_.erase(at);
          selectedEntries_.erase(selectedEntries_.begin() + pos);
        } else if (is) {
          selected_.insert(at, now);
          selectedEntries_.insert(selectedEntries_.begin() + pos, &entry(*now));
        }
      }
      if (!entriesKept)
        for (size_t i = 0; i < selected_.size(); ++i) selectedEntries_[i] = &entry(*selected_[i]);
    } else {
      selected_ = selectInstances(opts, t, offline);
      selectedEntries_.resize(selected_.size());
      for (size_t i = 0; i < selected_.size(); ++i) selectedEntries_[i] = &entry(*selected_[i]);
    }
    selectedFor_ = true;
    offline_ = offline;
    instances_ = t.tableInstances;
    opts_ = opts;
    epochs_.push_back(scorer_->baseStats());
    changedAt_.push_back(std::move(changed));
  }

  // The instances the step moves, in index order, and their entries.
  const std::vector<const Instance*>& selected() const { return selected_; }
  const std::vector<Entry*>& selectedEntries() const { return selectedEntries_; }

  const CVScorer& scorer() const { return *scorer_; }
  size_t epoch() const { return epochs_.size() - 1; }

  // The instance's entry, made fresh (no floor) when there is none.
  Entry& entry(const Instance& inst) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Entry& e = entries_[inst.idx];
    if (e.inst != &inst) e = Entry{&inst, false, epoch(), CVScorer::Floor(), BlockFloors(), {}, inf, nullptr, nullptr, {}, {}};
    return e;
  }
  // The floor of a searched entry carried to this step's cluster, and in `since` the targets
  // changed after the entry's step, whose moves the floor no longer covers; a floor with score
  // -inf when the instance must be searched in full.
  CVScorer::Floor floor(Entry& e, std::vector<int64_t>& since) const {
    CVScorer::Floor none;
    none.usable = false;
    none.score = -std::numeric_limits<double>::infinity();
    e.own.reset();
    if (!e.searched || !e.floor.usable) return none;
    since.clear();
    for (size_t k = e.epoch + 1; k < epochs_.size(); ++k)
      since.insert(since.end(), changedAt_[k].begin(), changedAt_[k].end());
    std::sort(since.begin(), since.end());
    since.erase(std::unique(since.begin(), since.end()), since.end());
    // Too many targets to search one by one, or both own nodes changed.
    if (since.size() > 48) return none;
    const bool priChanged = std::binary_search(since.begin(), since.end(), e.inst->pNode);
    const bool secChanged = std::binary_search(since.begin(), since.end(), e.inst->sNode);
    if (priChanged && secChanged) return none;
    if ((priChanged || secChanged) && !ownChange(e, priChanged, since)) return none;
    return carried(e);
  }
  CVScorer::Floor carried(const Entry& e) const {
    return e.own ? scorer_->carryOwn(e.floor, epochs_[e.epoch], *e.own) : scorer_->carry(e.floor, epochs_[e.epoch]);
  }
  // The instance's candidates as measured on this step's cluster: its floor, with e.blocks as
  // the search left them and `lowest` the lowest of them. `nodesKept`: neither of the instance's
  // nodes changed since the entry's step, so the nodes it holds are still the cluster's.
  void searched(Entry& e, const CVScorer::Floor& f, double lowest, bool nodesKept) {
    e.floor = f;
    e.floor.score = lowest;
    e.searched = true;
    e.epoch = epoch();
    if (!nodesKept) {
      e.pri = nodes_.lookupPtr(e.inst->pNode);
      e.sec = e.inst->sNode == noSecondary ? nullptr : nodes_.lookupPtr(e.inst->sNode);
    }
    e.own.reset();
  }

 private:
  bool sameOptions(const AlgorithmOptions& o) const {
    return o.algDiskMoves == opts_.algDiskMoves && o.algInstanceMoves == opts_.algInstanceMoves &&
           o.algRestrictedMigration == opts_.algRestrictedMigration &&
           o.algIgnoreSoftErrors == opts_.algIgnoreSoftErrors && o.algEvacMode == opts_.algEvacMode;
  }

  // The states the instance's candidates leave at its own node that changed (its primary when
  // `pri`), as the move operations build them from the node as searched and as it is, into e.own;
  // false when that cannot be carried. Drafts only: their candidates keep every node's tag counts.
  // A state that the move's checks refused then but pass now has candidates without a floor:
  // false. States that differ by target through the memory recorded per peer are not carried:
  // their targets join `since`, and the failover, alone in its state, is searched again.
  bool ownChange(Entry& e, bool pri, std::vector<int64_t>& since) const {
    const Instance& inst = *e.inst;
    const std::shared_ptr<const Node>& had = pri ? e.pri : e.sec;
    const Node* p = nodes_.lookup(inst.pNode);
    const Node* s = inst.sNode == noSecondary ? nullptr : nodes_.lookup(inst.sNode);
    const Node* now = pri ? p : s;
    if (!inst.exclTags.empty() || !had || !now || !p || p->offline || had->offline || (s && s->offline))
      return false;
    const bool force = opts_.algIgnoreSoftErrors;
    const MirrorType mt = mirrorType(inst);
    const bool failoverAllowed = s && opts_.algInstanceMoves;
    const std::vector<IMove> kinds = possibleMoves(mt, failoverAllowed, opts_.algInstanceMoves, opts_.algDiskMoves,
                                                   opts_.algRestrictedMigration, false, 0);
    std::vector<IMoveKind> all;
    if (mt == MirrorType::MirrorInternal && failoverAllowed) all.push_back(IMoveKind::Failover);
    for (const IMove& m : kinds) all.push_back(m.kind);
    auto has = [&](IMoveKind k) { return std::find(all.begin(), all.end(), k) != all.end(); };
    // Every kind but the failover to any node needs the secondary.
    if (!s && std::any_of(all.begin(), all.end(), [](IMoveKind k) { return k != IMoveKind::FailoverToAny; }))
      return false;
    CVScorer::OwnChange own;
    own.idx = now->idx;
    nodeMetricValues(*had, own.was);
    nodeMetricValues(*now, own.is);
    // The instance's own node without it, then and now.
    NodeDraft base[2];
    for (int k = 0; k < 2; ++k) {
      const Node& n = k == 0 ? *had : *now;
      if (pri)
        removePriInto(n, inst, base[k]);
      else
        removeSecInto(n, inst, base[k]);
    }
    // Each state is built from base[0] and base[1] by `make`, which returns whether the move's
    // checks at this node pass.
    bool ok = true;
    auto add = [&](auto&& make) {
      NodeDraft st[2];
      const bool valid0 = make(base[0], st[0]), valid1 = make(base[1], st[1]);
      if (!valid1) return;  // no candidate holds it now
      if (!valid0) {
        ok = false;
        return;
      }
      std::array<double, cvMetricCount> v0, v1;
      nodeMetricValues(st[0], v0);
      nodeMetricValues(st[1], v1);
      own.statesWas.push_back(v0);
      own.statesIs.push_back(v1);
    };
    auto plain = [](const NodeDraft& b, NodeDraft& out) {
      out = b;
      return true;
    };
    // The targets whose memory the node records (peers) give their candidates a state of their
    // own there; the others share one, built for an index the node does not record.
    std::vector<int64_t> keys;
    for (int k = 0; k < 2; ++k)
      for (const auto& [key, mem] : (k == 0 ? *had : *now).peers.pairs()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    int64_t unseen = -2;
    while (std::binary_search(keys.begin(), keys.end(), unseen)) --unseen;
    // The location score a target brings differs by target, by at most the node's location tags;
    // its change between the bases does not.
    const double locationReach = std::fabs(static_cast<double>(inst.locationScore)) +
                                 static_cast<double>(now->locationTags->size());
    bool byTarget = false;
    if (pri) {
      // Failover: P as secondary under S. ReplaceSecondary: P as primary again. ReplaceAndFailover:
      // P as secondary under the target. The others leave P without the instance.
      if (has(IMoveKind::Failover)) own.failoverApart = true;
      if (has(IMoveKind::ReplacePrimary) || has(IMoveKind::FailoverAndReplace) || has(IMoveKind::FailoverToAny))
        add(plain);
      if (has(IMoveKind::ReplaceSecondary)) {
        add([&](const NodeDraft& b, NodeDraft& out) { return !addPriInto(true, b, inst, out); });
        byTarget = true;
      }
      if (has(IMoveKind::ReplaceAndFailover)) {
        const bool fS = force || s->offline;
        add([&](const NodeDraft& b, NodeDraft& out) { return !addSecInto(false, fS, b, inst, unseen, out); });
        since.insert(since.end(), keys.begin(), keys.end());
      }
    } else {
      // Failover and FailoverAndReplace: S as primary. ReplacePrimary: S as secondary under the
      // target. The others leave S without the instance.
      const bool fP = force || p->offline;
      if (has(IMoveKind::Failover) || has(IMoveKind::FailoverAndReplace)) {
        add([&](const NodeDraft& b, NodeDraft& out) { return !addPriInto(fP, b, inst, out); });
        byTarget = byTarget || has(IMoveKind::FailoverAndReplace);
      }
      if (has(IMoveKind::ReplaceSecondary) || has(IMoveKind::ReplaceAndFailover)) add(plain);
      if (has(IMoveKind::ReplacePrimary)) {
        auto viaTarget = [&](int64_t key) {
          return [&, key](const NodeDraft& b, NodeDraft& out) {
            NodeDraft mid;
            if (addPriInto(fP, b, inst, mid)) return false;
            removePriInto(mid, inst, mid);
            return !addSecInto(false, fP, mid, inst, key, out);
          };
        };
        add(viaTarget(unseen));
        since.insert(since.end(), keys.begin(), keys.end());
      }
    }
    if (!ok) return false;
    if (byTarget) {
      const size_t m = locationMetric();
      double mx = 0.0;
      for (const auto& v : own.statesIs) mx = std::max(mx, std::fabs(v[m]));
      own.reach[m] = mx + locationReach;
    }
    std::sort(since.begin(), since.end());
    since.erase(std::unique(since.begin(), since.end()), since.end());
    e.own = std::make_unique<CVScorer::OwnChange>(std::move(own));
    return true;
  }

 public:
  // The moves of the instances whose best moves came closest to the last step's winner: they tend
  // to stay good, and their exact scores on the next step's cluster start its best score low.
  std::vector<std::pair<int64_t, IMove>> leads;

 private:
  AlgorithmOptions opts_;
  std::optional<CVScorer> scorer_;
  Container<Node> nodes_;  // keeps the previous step's nodes alive for the comparisons
  Container<Instance> instances_;
  std::vector<std::pair<int64_t, const Node*>> nodePtrs_;
  std::vector<CVScorer::BaseStats> epochs_;
  std::vector<std::vector<int64_t>> changedAt_;  // per step, the nodes changed since the step before
  std::unordered_map<int64_t, Entry> entries_;
  std::vector<const Instance*> selected_;
  std::vector<Entry*> selectedEntries_;
  bool selectedFor_ = false;  // selected_ was chosen for opts_, offline_ and instances_
  std::vector<int64_t> offline_;
};

// The exact score on t of the move m of inst, NaN when it is none of the instance's candidates:
// any candidate's score is an upper bound of the step's best.
double candidateScore(const AlgorithmOptions& opts, const Table& t, const CVScorer& scorer,
                      const std::vector<int64_t>& online, const Instance& inst, IMove m) {
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  bool listed = false;
  forEachCandidate(opts, t.tableNodes, online, inst, [&](const IMove& c) {
    if (c.kind == m.kind && (c.kind == IMoveKind::Failover || c.node == m.node)) listed = true;
  });
  if (!listed) return none;
  Instance scratch = inst;
  auto score = [&](auto& moved) {
    if (applyMoveNodes(opts.algIgnoreSoftErrors, t.tableNodes, inst, scratch, m, moved)) return none;
    std::array<CVScorer::Scored, 3> changes;
    for (size_t i = 0; i < moved.count; ++i)
      changes[i] = CVScorer::scored(moved.nodes[i].first, moved.nodes[i].second);
    return scorer.exact(changes.data(), moved.count);
  };
  // The node type the search takes for the instance (see searchInstance).
  if (inst.exclTags.empty()) {
    MovedDrafts moved;
    return score(moved);
  }
  MovedNodes moved;
  return score(moved);
}

}  // namespace

Table bestMoveForInstance(const AlgorithmOptions& opts, const Table& t, const std::vector<int64_t>& online,
                          const Instance& inst) {
  Table current = t;
  forEachCandidate(opts, t.tableNodes, online, inst, [&](const IMove& m) {
    current = scoreSingleMove(opts.algIgnoreSoftErrors, t, inst, current, m);
  });
  return current;
}

std::optional<Table> tryBalance(const AlgorithmOptions& opts, const Table& t) { return tryBalance(opts, t, 0); }

unsigned workerThreads(unsigned requested) {
  // A step waits for its last thread: no more threads than cores to run them.
  return requested != 0 ? requested : usableCores();
}

namespace {

// The order a step visits its instances in: by the lowest of the carried block floors.
struct Visit {
  double lowest;
  size_t at;
};

// One balancing step's search over its instances: per instance, by its position in `insts`, its
// entry, its floor carried to this step (unusable: searched in full) and the targets changed since.
struct StepSearch {
  const AlgorithmOptions& opts;
  const Table& t;
  StepMemo& memo;
  const CVScorer& scorer;
  const std::vector<int64_t>& online;
  const std::vector<const Instance*>& insts;
  const std::vector<StepMemo::Entry*>& entries;
  std::vector<CVScorer::Floor>& floors;
  std::vector<std::vector<int64_t>>& since;
  std::vector<InstanceBest>& results;

  // The previous step's leads scored on this cluster, then the floors, on all threads: each floor
  // touches only its own entry. Lowers `global` to the leads' scores and returns the visits, the
  // instances with the lowest floors first, so that the best score found falls early and the
  // others are passed over; those without a floor lead.
  std::vector<Visit> carryFloors(unsigned threads, const TargetBlocks& targets, std::atomic<double>& global) {
    constexpr double none = -std::numeric_limits<double>::infinity();
    const size_t count = insts.size();
    std::vector<Visit> visits(count);
    std::vector<double> leadScores(memo.leads.size(), std::numeric_limits<double>::quiet_NaN());
    std::atomic<size_t> nextLead(0), nextFloor(0);
    WorkerPool::shared().run(threads, [&] {
      for (size_t k; (k = nextLead.fetch_add(1, std::memory_order_relaxed)) < leadScores.size();) {
        const auto& [idx, m] = memo.leads[k];
        const auto at = std::lower_bound(insts.begin(), insts.end(), idx,
                                         [](const Instance* i, int64_t key) { return i->idx < key; });
        if (at != insts.end() && (*at)->idx == idx) leadScores[k] = candidateScore(opts, t, scorer, online, **at, m);
      }
      constexpr size_t chunk = 64;
      for (size_t from; (from = nextFloor.fetch_add(chunk, std::memory_order_relaxed)) < count;) {
        for (size_t i = from; i < std::min(from + chunk, count); ++i) {
          floors[i] = memo.floor(*entries[i], since[i]);
          // The entry's score is the lowest of its blocks, carried as they are: only an order.
          // Instances whose own nodes changed lead as well: their best moves tend to be the step's.
          // Those searched in full go by the floor of all their moves from the targets' spans, so
          // that the moves likely best come first and the best score found falls early.
          double key = none;
          if (floors[i].usable && !entries[i]->own) {
            key = floors[i].score;
          } else if (!floors[i].usable) {
            if (const std::optional<SpanBound> sb = spanBound(*insts[i], *entries[i]))
              key = spanFloor(*sb, targets.levels().back().spanned[0] != 0, targets.levels().back().lo[0].data(),
                              targets.levels().back().hi[0].data());
          }
          visits[i] = {key, i};
        }
      }
    });
    // Only the front of the order matters much: by the time the others are visited, the best score
    // has mostly fallen to the step's. Sorting them all would hold up every thread.
    auto lower = [](const Visit& a, const Visit& b) { return a.lowest < b.lowest || (a.lowest == b.lowest && a.at < b.at); };
    const auto head = visits.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(count, 512));
    std::nth_element(visits.begin(), head, visits.end(), lower);
    std::sort(visits.begin(), head, lower);
    for (double x : leadScores) lowerTo(global, x);
    return visits;
  }

  // What the floors from the spans of the targets' values take once per instance (see
  // CVScorer::freedFloor): the statistics with its own nodes without it, and which of them its
  // moves add it to. Each move adds the instance to the target and, but for the own node it merely
  // leaves, to one own node in its state without the instance, or to one on the way (a primary
  // replaced: the secondary takes it as primary, leaves it and takes it as secondary, which keeps
  // every sum but the failing count).
  struct SpanBound {
    std::array<CVScorer::FreedTerms, 3> terms;  // per kind of move: the target alone, or with the primary or the secondary
    size_t count = 0;
  };
  std::optional<SpanBound> spanBound(const Instance& inst, StepMemo::Entry& e) const {
    const Node* p = t.tableNodes.lookup(inst.pNode);
    const Node* s = inst.sNode == noSecondary ? nullptr : t.tableNodes.lookup(inst.sNode);
    if (!p || (inst.sNode != noSecondary && !s)) return std::nullopt;
    if (!e.spanSource || e.spanSource->pri.get() != p || e.spanSource->sec.get() != s) {
      if (!e.spanSource) e.spanSource = std::make_unique<SpanSource>();
      *e.spanSource = spanSource(inst, p, s);
    }
    const SpanSource& src = *e.spanSource;
    if (!src.takes) return std::nullopt;
    const CVScorer::Freed f = src.drafts ? scorer.freed(src.own.data(), s ? 2 : 1) : scorer.freedWithout(inst, *p, s);
    if (!f.usable) return std::nullopt;
    SpanBound sb;
    if (src.alone) sb.terms[sb.count++] = scorer.freedTerms(f, 2, false);
    if (src.freesPri) sb.terms[sb.count++] = scorer.freedTerms(f, 0, false);
    if (src.freesSec) sb.terms[sb.count++] = scorer.freedTerms(f, 1, true);
    return sb;
  }
  SpanSource spanSource(const Instance& inst, const Node* p, const Node* s) const {
    SpanSource src;
    src.pri = t.tableNodes.lookupPtr(inst.pNode);
    if (s) src.sec = t.tableNodes.lookupPtr(inst.sNode);
    if (inst.forthcoming || inst.mem < 0 || inst.locationScore < 0) return src;
    if (p->offline || (s && s->offline)) return src;
    // The primary's reserved share passes unchanged to its state without the instance.
    if (!(p->tMem > 0.0 && p->pRem <= static_cast<double>(p->rMem) / p->tMem) || (s && !(s->tMem > 0.0))) return src;
    const MirrorType mt = mirrorType(inst);
    const bool failoverAllowed = isOnline(online, inst.sNode) && opts.algInstanceMoves;
    const std::vector<IMove> kinds = possibleMoves(mt, failoverAllowed, opts.algInstanceMoves, opts.algDiskMoves,
                                                   opts.algRestrictedMigration, false, 0);
    for (const IMove& m : kinds) {
      switch (m.kind) {
        case IMoveKind::FailoverToAny:
          src.alone = true;
          break;
        case IMoveKind::ReplaceSecondary:
        case IMoveKind::ReplaceAndFailover:
          src.freesPri = true;
          break;
        case IMoveKind::ReplacePrimary:
        case IMoveKind::FailoverAndReplace:
          src.freesSec = true;
          break;
        case IMoveKind::Failover:
          break;
      }
    }
    if ((src.alone && s) || ((src.freesPri || src.freesSec) && !s) || (!src.alone && !src.freesPri && !src.freesSec))
      return src;
    src.takes = true;
    // Drafts keep every node's tag counts, so only an instance without exclusion tags takes them
    // (see CVScorer::freedWithout); their values name the loaded nodes' counts, which the pins keep.
    src.drafts = inst.exclTags.empty();
    if (src.drafts) {
      NodeDraft pri, sec;
      removePriInto(*p, inst, pri);
      src.own[0] = CVScorer::scored(inst.pNode, pri);
      if (s) {
        removeSecInto(*s, inst, sec);
        src.own[1] = CVScorer::scored(inst.sNode, sec);
      }
    }
    return src;
  }

  // The floor of the instance's moves to targets whose values lie in the spans [lo, hi] (-inf
  // without spans).
  double spanFloor(const SpanBound& sb, bool spanned, const double* lo, const double* hi) const {
    double floor = std::numeric_limits<double>::infinity();
    if (!spanned) return -floor;
    for (size_t k = 0; k < sb.count; ++k) floor = std::min(floor, CVScorer::freedFloor(sb.terms[k], lo, hi));
    return floor;
  }

  // The blocks of targets the instance's moves must be searched in, into `search` (ascending):
  // those whose floor from their spans is not above `best`, looked for run by run; false when
  // the instance's moves take no such floor. With `only`, the blocks marked there alone are looked
  // at (and so searched or not). The failover belongs to no block: the caller searches it.
  bool boundBlocks(const Instance& inst, StepMemo::Entry& e, const TargetBlocks& targets, double best,
                   std::vector<size_t>& search, const std::vector<uint8_t>* only = nullptr) const {
    search.clear();
    const std::optional<SpanBound> sb = spanBound(inst, e);
    if (!sb) return false;
    auto above = [&](bool spanned, const double* lo, const double* hi) { return spanFloor(*sb, spanned, lo, hi) > best; };
    const auto& levels = targets.levels();
    auto descend = [&](auto&& self, size_t level, size_t i) -> void {
      size_t width = 1;
      for (size_t l = 0; l < level; ++l) width *= TargetBlocks::spanFanout;
      const size_t from = i * width, to = std::min(targets.count(), from + width);
      if (only && std::none_of(only->begin() + static_cast<std::ptrdiff_t>(from),
                               only->begin() + static_cast<std::ptrdiff_t>(to), [](uint8_t x) { return x != 0; }))
        return;
      if (level == 0) {
        if (!above(targets.spanned(i), targets.lo(i), targets.hi(i))) search.push_back(i);
        return;
      }
      const TargetBlocks::SpanLevel& at = levels[level];
      if (above(at.spanned[i] != 0, at.lo[i].data(), at.hi[i].data())) return;
      for (size_t c = i * TargetBlocks::spanFanout; c < std::min(levels[level - 1].lo.size(), (i + 1) * TargetBlocks::spanFanout); ++c)
        self(self, level - 1, c);
    };
    descend(descend, levels.size() - 1, 0);
    return true;
  }

  // Searches the instance at `at` into results[at], every candidate or only the blocks its carried
  // floors leave (`search` and `changed`: the caller's buffers).
  void visit(size_t at, const TargetBlocks& targets, const std::vector<const Node*>* byIdx,
             std::atomic<double>& global, std::vector<size_t>& search, std::vector<size_t>& changed) {
    const Instance& inst = *insts[at];
    StepMemo::Entry& entry = *entries[at];
    BlockFloors& blocks = entry.blocks;  // carried and searched in place
    const size_t nBlocks = targets.count();
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lowest = inf;
    std::vector<uint8_t>& spanFloored = entry.spanFloored;
    auto full = [&] {
      CVScorer::Floor floor;
      blocks.assign(nBlocks, inf);
      spanFloored.assign(nBlocks, 0);
      lowest = inf;
      entry.failover = inf;
      if (boundBlocks(inst, entry, targets, global.load(std::memory_order_relaxed), search)) {
        // The blocks passed over hold no candidate below the best; their candidates are not
        // measured, so the floor carried for the others does not cover them: each step takes
        // their floor afresh. The failover belongs to no target: it is searched, and measured
        // alone into block 0 when that block is passed over.
        changed.clear();
        results[at] = searchInstance(opts, t, scorer, online, inst, global, {&floor, &blocks, &targets, byIdx, &lowest},
                                     BlockTargets{search, changed, targets.starts(), true});
        if (search.empty() || search.front() != 0) entry.failover = blocks[0];
        markSpanFloored(search, blocks, spanFloored, lowest);
      } else {
        results[at] = searchInstance(opts, t, scorer, online, inst, global, {&floor, &blocks, &targets, byIdx, &lowest});
      }
      memo.searched(entry, floor, std::min(lowest, entry.failover), false);
    };
    CVScorer::Floor& floor = floors[at];
    if (!floor.usable || blocks.size() != nBlocks || spanFloored.size() != nBlocks) {
      full();
      return;
    }
    // A block is passed over when its floor lies strictly above the best so far (a candidate
    // equal to it may still win on order); the moves to the targets changed since the floors
    // were taken are searched in every block. The carried floors with the new candidates then
    // cover every candidate again.
    // Floors carried over many steps loosen: an instance that would search more than a quarter
    // of its blocks is searched in full instead, which costs little more and renews them.
    // Every block is carried first, without branches; the few searched are picked out after.
    // The blocks floored by their spans hold +inf, which carries as it is; their floors are
    // taken afresh here (all of them searched when none can be taken).
    const double best = global.load(std::memory_order_relaxed);
    lowest = carryBlocks(floor, blocks);
    const double failover = CVScorer::carryScore(floor, entry.failover);
    search.clear();
    if (entry.own && entry.own->failoverApart) search.push_back(0);
    if (searchesBlock(lowest, best)) {
      for (size_t b = search.size(); b < nBlocks; ++b)
        if (searchesBlock(blocks[b], best)) search.push_back(b);
    }
    const bool anySpanFloored = std::any_of(spanFloored.begin(), spanFloored.end(), [](uint8_t x) { return x != 0; });
    if (anySpanFloored) {
      thread_local std::vector<size_t> fresh_;
      if (!boundBlocks(inst, entry, targets, best, fresh_, &spanFloored)) {
        fresh_.clear();
        for (size_t b = 0; b < nBlocks; ++b)
          if (spanFloored[b]) fresh_.push_back(b);
      }
      const size_t had = search.size();
      search.insert(search.end(), fresh_.begin(), fresh_.end());
      std::inplace_merge(search.begin(), search.begin() + static_cast<std::ptrdiff_t>(had), search.end());
      search.erase(std::unique(search.begin(), search.end()), search.end());
    }
    if (4 * search.size() > nBlocks) {
      full();
      return;
    }
    if (!search.empty()) {
      for (size_t b : search) {
        blocks[b] = inf;
        spanFloored[b] = 0;
      }
      lowest = lowestOf(blocks);
    }
    changed.clear();
    for (int64_t c : since[at]) {
      const auto pos = std::lower_bound(online.begin(), online.end(), c);
      if (pos == online.end() || *pos != c) continue;
      // A block still floored by its spans is passed over whole: its floor, taken from this step's
      // values of its targets (the changed ones too), lies above the best, and nothing of it is
      // carried.
      if (anySpanFloored && spanFloored[targets.of(c)]) continue;
      changed.push_back(static_cast<size_t>(pos - online.begin()));
    }
    // While block 0 is floored by its spans, the failover goes by its own floor, as a block
    // would; when searched, it alone is measured into block 0, and moved from there to its own.
    const bool failoverApart = spanFloored[0] != 0;
    const bool withFailover = failoverApart && searchesBlock(failover, best);
    if (!search.empty() || !changed.empty() || withFailover)
      results[at] = searchInstance(opts, t, scorer, online, inst, global, {&floor, &blocks, &targets, byIdx, &lowest},
                                   BlockTargets{search, changed, targets.starts(), withFailover});
    else
      results[at] = InstanceBest{};  // no candidate to search
    entry.failover = !failoverApart ? inf : withFailover ? blocks[0] : failover;
    if (failoverApart && blocks[0] != inf) {
      blocks[0] = inf;
      lowest = lowestOf(blocks);
    }
    // The entry's score covers the failover too: a floor carries the others only from a finite one.
    memo.searched(entry, floor, std::min(lowest, entry.failover), !entry.own);
  }

  static double lowestOf(const BlockFloors& blocks) {
    double lo = std::numeric_limits<double>::infinity();
    for (double x : blocks) lo = std::min(lo, x);
    return lo;
  }

  // After a search of the blocks `search` (ascending) alone, marks the others as floored by their
  // spans, with +inf in `blocks`, and `lowest` the lowest of the blocks searched.
  static void markSpanFloored(const std::vector<size_t>& search, BlockFloors& blocks, std::vector<uint8_t>& spanFloored,
                              double& lowest) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    size_t next = 0;
    lowest = inf;
    for (size_t b = 0; b < blocks.size(); ++b) {
      if (next < search.size() && search[next] == b) {
        ++next;
        lowest = std::min(lowest, blocks[b]);
        continue;
      }
      blocks[b] = inf;
      spanFloored[b] = 1;
    }
  }

  // The winner, folded in instance order (a later instance wins only with a strictly lower score),
  // or none; keeps the moves of the instances that came closest as the next step's leads.
  const InstanceBest* winner(const Instance*& winnerInst, double& bestScore) {
    const InstanceBest* won = nullptr;
    for (size_t i = 0; i < insts.size(); ++i) {
      if (results[i].found && bestScore > results[i].score) {
        bestScore = results[i].score;
        won = &results[i];
        winnerInst = insts[i];
      }
    }
    constexpr size_t leadCount = 8;
    std::vector<size_t> found;
    for (size_t i = 0; i < insts.size(); ++i)
      if (results[i].found) found.push_back(i);
    const size_t kept = std::min(leadCount, found.size());
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kept), found.end(),
                      [&](size_t a, size_t b) { return results[a].score < results[b].score; });
    memo.leads.clear();
    for (size_t k = 0; k < kept; ++k) memo.leads.emplace_back(insts[found[k]]->idx, results[found[k]].move);
    return won;
  }
};

}  // namespace

std::optional<Table> tryBalance(const AlgorithmOptions& opts, const Table& t, unsigned threads) {
  if (std::isnan(t.tableScore)) return std::nullopt;
  auto [online, offline] = onlineOffline(t.tableNodes);
  // Steps of one run follow each other on one thread (the roles' loops); each thread keeps its own.
  thread_local StepMemo threadMemo;
  StepMemo& memo = threadMemo;  // the workers use this thread's memo, not their own
  memo.begin(opts, t, offline);
  const std::vector<const Instance*>& insts = memo.selected();
  if (insts.empty()) return std::nullopt;
  const size_t count = insts.size();
  // The buffers are kept from step to step; the workers use this thread's, not their own.
  thread_local std::vector<CVScorer::Floor> threadFloors;
  thread_local std::vector<std::vector<int64_t>> threadSince;
  std::vector<CVScorer::Floor>& floors = threadFloors;
  std::vector<std::vector<int64_t>>& since = threadSince;
  floors.resize(count);
  if (since.size() < count) since.resize(count);
  threads = static_cast<unsigned>(std::min<size_t>(workerThreads(threads), count));
  std::vector<InstanceBest> results(count);
  StepSearch step{opts, t, memo, memo.scorer(), online, insts, memo.selectedEntries(), floors, since, results};
  TargetBlocks targets(online);
  targets.span(t.tableNodes);
  std::atomic<double> global(t.tableScore);
  const std::vector<Visit> visits = step.carryFloors(threads, targets, global);

  const std::vector<const Node*> byIdxAll = t.tableNodes.byIndex();
  const std::vector<const Node*>* byIdx = byIdxAll.empty() ? nullptr : &byIdxAll;
  std::atomic<size_t> next(0);
  WorkerPool::shared().run(threads, [&] {
    std::vector<size_t> search, changed;
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < visits.size();)
      step.visit(visits[k].at, targets, byIdx, global, search, changed);
  });

  const Instance* winnerInst = nullptr;
  double bestScore = t.tableScore;
  const InstanceBest* winner = step.winner(winnerInst, bestScore);
  if (!winner) return std::nullopt;
  const double ini = t.tableScore, fin = bestScore;
  if (!(ini > fin && (ini > opts.algMinGainLimit || ini - fin >= opts.algMinGain))) return std::nullopt;
  // The winner's score is already compCV of the moved cluster, bit for bit.
  auto moved = applyMoveEx(opts.algIgnoreSoftErrors, t.tableNodes, *winnerInst, winner->move);
  if (moved.isBad()) throw ProgrammingError("tryBalance: the chosen move no longer applies");
  return movedTable(t, *winnerInst, winner->move, moved.value(), fin);
}

bool searchesBlock(double floor, double best) { return !(floor > best); }

void lowerTo(std::atomic<double>& best, double x) {
  double cur = best.load(std::memory_order_relaxed);
  while (x < cur && !best.compare_exchange_weak(cur, x, std::memory_order_relaxed)) {
  }
}

bool doNextBalance(const Table& t, int64_t maxMoves, double minScore) {
  bool movesLeft = maxMoves < 0 || static_cast<int64_t>(t.tablePlacements.size()) < maxMoves;
  return movesLeft && t.tableScore > minScore;
}

// ---------------------------------------------------------------------------------------------
// Move listings

std::string shellQuoteName(const std::string& name) {
  auto plain = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("._:+@%=/-").find(static_cast<char>(c)) != std::string_view::npos;
  };
  if (!name.empty() && std::all_of(name.begin(), name.end(), plain)) return name;
  return shellSingleQuoted(name);
}

std::pair<std::string, std::vector<std::string>> computeMoves(const Instance& inst, const std::string& name,
                                                              IMove mv, const std::string& c, const std::string& d) {
  const std::string word = isRunning(inst) ? "migrate" : "failover";
  const std::string qn = shellQuoteName(name);
  const std::string mig = formatPrintf("%s -f %s", word, qn);
  auto rd = [&](const std::string& x) { return formatPrintf("replace-disks -n %s %s", shellQuoteName(x), qn); };
  switch (mv.kind) {
    case IMoveKind::Failover:
      return {"f", {mig}};
    case IMoveKind::FailoverToAny:
      return {formatPrintf("fa:%s", c), {formatPrintf("%s -f -n %s %s", word, shellQuoteName(c), qn)}};
    case IMoveKind::ReplacePrimary:
      return {formatPrintf("f r:%s f", c), {mig, rd(c), mig}};
    case IMoveKind::ReplaceSecondary:
      return {formatPrintf("r:%s", d), {rd(d)}};
    case IMoveKind::ReplaceAndFailover:
      return {formatPrintf("r:%s f", c), {rd(c), mig}};
    case IMoveKind::FailoverAndReplace:
      return {formatPrintf("f r:%s", d), {mig, rd(d)}};
  }
  return {};
}

std::pair<std::string, std::vector<std::string>> printSolutionLine(const Container<Node>& nl,
                                                                   const Container<Instance>& il, int64_t nmlen,
                                                                   int64_t imlen, const PlacementStep& ps,
                                                                   int64_t pos) {
  const Instance& inst = find(ps.psInstance, il);
  const std::string& inam = inst.alias;
  const std::string npri = find(ps.psPrimary, nl).alias;
  const std::string nsec = ps.psSecondary == -1 ? std::string() : find(ps.psSecondary, nl).alias;
  std::string oldNodes = inst.sNode == -1 ? find(inst.pNode, nl).alias
                                          : find(inst.pNode, nl).alias + ":" + find(inst.sNode, nl).alias;
  std::string newNodes = ps.psSecondary == -1 ? npri : npri + ":" + nsec;
  auto [desc, cmds] = computeMoves(inst, inam, ps.psMove, npri, nsec);
  const int64_t w = 2 * nmlen + 1;
  std::string line = formatPrintf("  %3d. %-*s %-*s => %-*s %12.8f a=%s", pos, imlen, inam, w, oldNodes, w,
                                  newNodes, ps.psScore, desc);
  return {line, cmds};
}

std::vector<int64_t> involvedNodes(const Container<Instance>& il, const PlacementStep& ps) {
  std::vector<int64_t> all{ps.psPrimary, ps.psSecondary};
  for (int64_t n : allNodes(find(ps.psInstance, il))) all.push_back(n);
  std::vector<int64_t> out;
  for (int64_t n : all)
    if (n >= 0 && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  return out;
}

std::vector<PlannedMove> getMoves(const std::pair<Table, Table>& tables) {
  const auto& [a, b] = tables;
  std::vector<PlannedMove> out;
  size_t n = a.tablePlacements.size();
  if (b.tablePlacements.size() <= n) return out;
  size_t fresh = b.tablePlacements.size() - n;
  for (size_t k = 0; k < fresh; ++k) {
    const PlacementStep& ps = b.tablePlacements[k];
    const Instance& inst = find(ps.psInstance, a.tableInstances);
    const std::string npri = find(ps.psPrimary, b.tableNodes).alias;
    const Node* sec = b.tableNodes.lookup(ps.psSecondary);
    PlannedMove pm;
    pm.pmNodes = involvedNodes(a.tableInstances, ps);
    pm.pmInstance = ps.psInstance;
    pm.pmMove = ps.psMove;
    pm.pmCommands = computeMoves(inst, inst.name, ps.psMove, npri, sec ? sec->alias : std::string()).second;
    out.push_back(std::move(pm));
  }
  return out;
}

std::vector<std::vector<PlannedMove>> splitJobs(const std::vector<PlannedMove>& moves) {
  // Sets in opening order, each holding its moves in insertion order.
  std::vector<std::vector<PlannedMove>> opened;
  std::set<int64_t> used;
  for (const PlannedMove& m : moves) {
    bool clash = opened.empty() ||
                 std::any_of(m.pmNodes.begin(), m.pmNodes.end(), [&](int64_t n) { return used.count(n) > 0; });
    if (clash) {
      opened.emplace_back();
      used.clear();
    }
    opened.back().push_back(m);
    used.insert(m.pmNodes.begin(), m.pmNodes.end());
  }
  std::vector<std::vector<PlannedMove>> out(opened.rbegin(), opened.rend());
  for (auto& set : out) std::reverse(set.begin(), set.end());
  return out;
}

std::string formatCmds(const std::vector<std::vector<PlannedMove>>& jobSets) {
  std::string out;
  int64_t n = 0;
  for (const auto& set : jobSets) {
    ++n;
    if (set.empty()) continue;
    out += "\n";
    out += formatPrintf("echo jobset %d, %d jobs", n, static_cast<int64_t>(set.size())) + "\n";
    int64_t x = 0;
    for (const PlannedMove& m : set) {
      ++x;
      out += formatPrintf("  echo job %d/%d", n, x) + "\n";
      out += "  check\n";
      for (const auto& cmd : m.pmCommands) out += "  zvt-instance " + cmd + "\n";
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// N+1 bad items and listings

std::pair<std::vector<Node>, std::vector<Instance>> computeBadItems(const Container<Node>& nodes,
                                                                    const Container<Instance>& instances) {
  std::vector<Node> bad;
  std::set<int64_t> idxs;
  nodes.forEach([&](int64_t, const Node& n) {
    if (n.offline || !n.failN1) return;
    bad.push_back(n);
    idxs.insert(n.pList.begin(), n.pList.end());
    idxs.insert(n.sList.begin(), n.sList.end());
  });
  std::vector<Instance> insts;
  for (int64_t i : idxs) insts.push_back(find(i, instances));
  return {std::move(bad), std::move(insts)};
}

std::string printNodes(const Container<Node>& nodes, const std::vector<std::string>& fields) {
  std::vector<std::string> fs = expandFields(fields);
  std::vector<std::string> header;
  std::vector<bool> numeric;
  for (const auto& f : fs) {
    auto [h, isNum] = showHeader(f);
    header.push_back(h);
    numeric.push_back(isNum);
  }
  std::vector<const Node*> sorted;
  nodes.forEach([&](int64_t, const Node& n) { sorted.push_back(&n); });
  std::stable_sort(sorted.begin(), sorted.end(), [](const Node* a, const Node* b) { return a->idx < b->idx; });
  std::vector<std::vector<std::string>> rows;
  for (const Node* n : sorted) rows.push_back(list(fs, *n));
  return printTable("", header, rows, numeric);
}

std::string printInsts(const Container<Node>& nodes, const Container<Instance>& instances) {
  std::vector<const Instance*> sorted;
  instances.forEach([&](int64_t, const Instance& i) { sorted.push_back(&i); });
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Instance* a, const Instance* b) { return a->idx < b->idx; });
  std::vector<std::vector<std::string>> rows;
  for (const Instance* i : sorted) {
    int64_t dskGiB = i->dsk >= 0 ? i->dsk / 1024 : -((-i->dsk + 1023) / 1024);
    rows.push_back({isRunning(*i) ? "R" : " ", i->name, find(i->pNode, nodes).name,
                    i->sNode == -1 ? std::string() : find(i->sNode, nodes).name, i->autoBalance ? "Y" : "N",
                    formatPrintf("%3d", i->vcpus), formatPrintf("%5d", i->mem), formatPrintf("%5d", dskGiB),
                    formatPrintf("%5.3f", i->util.cpuWeight), formatPrintf("%5.3f", i->util.memWeight),
                    formatPrintf("%5.3f", i->util.dskWeight), formatPrintf("%5.3f", i->util.netWeight)});
  }
  return printTable("",
                    {"F", "Name", "Pri_node", "Sec_node", "Auto_bal", "vcpu", "mem", "dsk", "lCpu", "lMem", "lDsk",
                     "lNet"},
                    rows, {false, false, false, false, false, true, true, true, true, true, true, true});
}

}  // namespace corvel::mirdex

namespace corvel {

void ShowTraits<mirdex::AllocDetails>::showsPrec(int prec, const mirdex::AllocDetails& x, std::string& out) {
  if (prec >= 11) out += '(';
  out += "AllocDetails ";
  corvel::showsPrec(11, x.adNodeCount, out);
  out += ' ';
  corvel::showsPrec(11, x.adGroupName, out);
  if (prec >= 11) out += ')';
}

}  // namespace corvel
