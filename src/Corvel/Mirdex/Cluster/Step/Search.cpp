// The search of one instance: its candidates that a step selects, each estimated with its bound
// and scored exactly only where the bound leaves it a chance to beat the best so far.
#include <cmath>
#include <type_traits>

#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

void lowerTo(std::atomic<double>& best, double x) {
  double cur = best.load(std::memory_order_relaxed);
  while (x < cur && !best.compare_exchange_weak(cur, x, std::memory_order_relaxed)) {
  }
}

namespace step {

namespace {

// The best so far when it is known only within [lo, hi]; the search's `current` is then hi.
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
};

// The candidates of one instance on nodes of type N (whole nodes or drafts), taken one by one.
template <class N>
class InstanceSearch {
 public:
  InstanceSearch(const AlgorithmOptions& opts, const Table& t, const CVScorer& scorer, const Instance& inst,
                 std::atomic<double>& global, SearchScope scope)
      : opts_(opts),
        t_(t),
        scorer_(scorer),
        inst_(inst),
        global_(global),
        scope_(scope),
        current_(t.tableScore),
        scratch_(reusedScratch(inst)) {
    sources_.byIdx = scope.byIdx;
  }

  void candidate(const IMove& m) {
    if (!prepared_) prepare();
    kind_ = static_cast<size_t>(m.kind);
    if (applyMoveNodes(opts_.algIgnoreSoftErrors, t_.tableNodes, inst_, scratch_, m, moved_, &sources_, &states_))
      return;
    gatherChanges(m);
    // A candidate is kept only when strictly below the best so far; the estimate's bound makes
    // skipping a candidate safe when even its lowest possible score is above that.
    const double threshold = std::min(current_, global_.load(std::memory_order_relaxed));
    auto [est, err] = estimated(m);
    if (scope_.blocks) {
      double& b = (*scope_.blocks)[scope_.targets->of(m.kind == IMoveKind::Failover ? -1 : m.node)];
      b = std::min(b, est - err);
      *scope_.lowest = std::min(*scope_.lowest, b);
    }
    if (scope_.kinds) {
      double& k = (*scope_.kinds)[static_cast<size_t>(m.kind)];
      k = std::min(k, est - err);
    }
    const bool bounded = std::isfinite(est) && std::isfinite(err);
    if (bounded && est - err > threshold) return;
    if constexpr (std::is_same_v<N, NodeDraft>) {
      if (settledByBounds(m, est, err, bounded)) return;
      scorePending();
    }
    const double score = scorer_.exact(changes().data(), moved_.count);
    if (current_ > score) {
      current_ = score;
      best_ = {true, score, m};
      if constexpr (std::is_same_v<N, NodeDraft>) pending_.has = false;
      lowerTo(global_, score);
    }
  }

  // The instance's primary node, as prepareSources finds it (null: absent).
  const Node* primary() const { return nodeAt(t_.tableNodes, scope_.byIdx, inst_.pNode); }

  InstanceBest finish() {
    if constexpr (std::is_same_v<N, NodeDraft>) {
      if (pending_.cannotWin(global_)) {
        // The instance's result no longer matters.
        best_.found = false;
      } else if (pending_.has) {
        const double score = pending_.scored ? pending_.score : scorer_.exact(pending_.changes.data(), pending_.count);
        best_ = {true, score, pending_.move};
        lowerTo(global_, score);
      }
    }
    return best_;
  }

 private:
  // The instance's own nodes without it, and their metric values, serve every target: taken at
  // the first candidate, as many searches the blocks' floors select come to none.
  void prepare() {
    prepared_ = true;
    prepareSources(t_.tableNodes, inst_, sources_);
    if (sources_.pri) priScored_ = CVScorer::scored(inst_.pNode, *sources_.pri);
    if (sources_.sec) secScored_ = CVScorer::scored(inst_.sNode, *sources_.sec);
  }

  // The scored values of the candidate's changed nodes, into changes(). A new secondary's target
  // comes last, after the primary's state, which most targets share: the estimate then takes
  // both own nodes as one prefix. The order of distinct nodes changes no exact score (it walks
  // them in node order) and moves the estimate only within its error, as any order of its steps.
  // Each kind keeps its own changes: a slot whose values come from where they came from at the
  // kind's last candidate, unbuilt since, holds them already (most slots: the own nodes' states,
  // which most targets share), and is not copied again.
  void gatherChanges(const IMove& m) {
    std::array<CVScorer::Scored, 3>& changes = changesOf_[kind_];
    std::array<From, 3>& from = fromOf_[kind_];
    const bool targetLast = m.kind == IMoveKind::ReplaceSecondary && moved_.count == 3 &&
                            moved_.nodes[1].first == m.node && moved_.nodes[2].first != m.node &&
                            moved_.nodes[0].first != m.node && moved_.nodes[0].first != moved_.nodes[2].first;
    for (size_t i = 0; i < moved_.count; ++i) {
      const int64_t idx = moved_.nodes[i].first;
      const size_t at = targetLast && i != 0 ? 3 - i : i;
      // The slot left unset holds a prepared node, whose values are kept.
      const std::optional<CVScorer::Scored>& kept = idx == inst_.pNode ? priScored_ : secScored_;
      if (moved_.scored[i]) {
        const From now{moved_.scored[i], moved_.built[i]};
        if (from[at] == now) continue;
        changes[at] = *now.at;
        from[at] = now;
      } else if (static_cast<int>(i) == moved_.fixed && kept) {
        const From now{&*kept, 0};
        if (from[at] == now) continue;
        changes[at] = *kept;
        from[at] = now;
      } else {
        changes[at] = CVScorer::scored(idx, moved_.nodes[i].second);
        from[at] = {};
      }
    }
  }

  // Where a change's values were copied from: a kept state and its build, or a prepared node's
  // values (build 0, as they stay for the search); none for values built for the candidate. The
  // values at `at` change only with a new build (a state's slot takes a new build whenever it is
  // filled anew), so equal Froms with `at` set name equal values.
  struct From {
    const CVScorer::Scored* at = nullptr;
    uint64_t built = 0;
    bool operator==(const From&) const = default;
  };

  // The prefix of the first two changes: when both come from where the last ones of the same kind
  // came from, unbuilt since, their values are those and so is the prefix (TwoPrefix::of would
  // find them the same bit for bit).
  const CVScorer::Prefix& twoPrefix(const IMove& m, const CVScorer::Prefix* first) {
    const auto k = static_cast<size_t>(m.kind);
    const std::array<From, 2> from{fromOf_[k][0], fromOf_[k][1]};
    if (from[0].at && from[1].at && from == twoFrom_[k])
      if (const CVScorer::Prefix* pre = twoPrefix_[k].last()) return *pre;
    twoFrom_[k] = from;
    return twoPrefix_[k].of(scorer_, first, changes().data());
  }

  // The candidate's estimate and its error; most moves change a prepared node first, and the
  // estimate's part for it is taken once, and so is the part for both own nodes where they come
  // before the target (per move kind, whose own states most targets share).
  std::pair<double, double> estimated(const IMove& m) {
    const std::array<CVScorer::Scored, 3>& changes = this->changes();
    if (!scope_.floor) return scorer_.estimate(changes.data(), moved_.count);
    const CVScorer::Prefix* first = nullptr;
    if (moved_.fixed == 0 && (moved_.nodes[0].first == inst_.pNode ? priScored_ : secScored_)) {
      const bool pri = moved_.nodes[0].first == inst_.pNode;
      std::optional<CVScorer::Prefix>& pre = pri ? priPrefix_ : secPrefix_;
      if (!pre) pre = scorer_.prefix(pri ? *priScored_ : *secScored_);
      first = &*pre;
    }
    if (moved_.count == 3 && changes[0].idx != m.node && changes[1].idx != m.node)
      return scorer_.estimate(changes.data(), 3, *scope_.floor, twoPrefix(m, first));
    if (first) return scorer_.estimate(changes.data(), moved_.count, *scope_.floor, *first);
    return scorer_.estimate(changes.data(), moved_.count, *scope_.floor);
  }

  // Drafts: a draft's scored values hold nothing of the candidate's nodes, so a candidate can wait
  // for its exact score: one that surely beats the pending best, by the bounds alone, replaces it
  // unscored. True when the bounds settle the candidate; the exact scores are taken only when the
  // bounds overlap and for the instance's final best.
  bool settledByBounds(const IMove& m, double est, double err, bool bounded) {
    if (bounded && pending_.has) {
      const double lo = est - err, hi = est + err;
      if (!(lo < current_)) return true;  // exact >= lo >= an upper bound of the pending best's
      if (hi < pending_.lo) {
        pending_.take(m, changes(), moved_.count, lo);
        current_ = hi;
        lowerTo(global_, hi);
        return true;
      }
    } else if (bounded && !pending_.has && est + err < current_) {
      pending_.take(m, changes(), moved_.count, est - err);
      current_ = est + err;
      lowerTo(global_, current_);
      return true;
    }
    return false;
  }

  // Before a candidate is scored exactly: the pending best is let go when it cannot win (its
  // `current_`, an upper bound of its score, stays), and otherwise scored.
  void scorePending() {
    if (pending_.cannotWin(global_)) pending_.has = false;
    if (pending_.has && !pending_.scored) {
      pending_.score = scorer_.exact(pending_.changes.data(), pending_.count);
      pending_.scored = true;
      current_ = pending_.score;
      lowerTo(global_, current_);
    }
  }

  // The record a move writes its nodes and location score into, a copy of inst. Each thread keeps
  // one for its searches, which never overlap on a thread (a search starts no parallel work): a
  // copy made anew for every search allocated the name, and a step makes over a thousand searches
  // of some twenty candidates each. Assigned whole, it holds nothing of the last instance.
  static Instance& reusedScratch(const Instance& inst) {
    thread_local Instance& scratch = perThread<Instance>();
    scratch = inst;
    return scratch;
  }

  const AlgorithmOptions& opts_;
  const Table& t_;
  const CVScorer& scorer_;
  const Instance& inst_;
  std::atomic<double>& global_;
  SearchScope scope_;
  InstanceBest best_;
  double current_;
  Instance& scratch_;
  MovedNodesOf<N> moved_;
  // The current candidate's changes: those of its kind.
  std::array<CVScorer::Scored, 3>& changes() { return changesOf_[kind_]; }
  size_t kind_ = 0;
  std::array<std::array<CVScorer::Scored, 3>, moveKindCount> changesOf_;  // by move kind
  MoveSourcesOf<N> sources_;
  bool prepared_ = false;
  KeptStatesOf<N> states_;
  std::optional<CVScorer::Scored> priScored_, secScored_;
  std::optional<CVScorer::Prefix> priPrefix_, secPrefix_;
  std::array<CVScorer::TwoPrefix, moveKindCount> twoPrefix_;  // by move kind
  std::array<std::array<From, 3>, moveKindCount> fromOf_;  // by move kind
  std::array<std::array<From, 2>, moveKindCount> twoFrom_;  // by move kind
  Pending pending_;
};

// Scores the candidates of one instance that `targets` selects on nodes of type N.
template <class N, class Targets>
InstanceBest searchInstanceOn(const AlgorithmOptions& opts, const Table& t, const CVScorer& scorer,
                              const std::vector<int64_t>& online, const Instance& inst, std::atomic<double>& global,
                              SearchScope scope, const Targets& targets) {
  InstanceSearch<N> search(opts, t, scorer, inst, global, scope);
  forEachCandidateFrom(
      opts, search.primary(), online, inst, [&](const IMove& m) { search.candidate(m); }, targets);
  return search.finish();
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
  thread_local Seen& seen = perThread<Seen>();
  auto located = [](const Node& n) -> int64_t { return n.locationTags->empty() ? 0 : 1; };
  int64_t count = seen.located;
  bool stored = false;
  const bool diffed =
      seen.valid && nodes.forEachStoredSince(seen.nodes, [&](int64_t, const Node& was, const Node& now) {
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
bool draftsTake(const Table& t, const Instance& inst, const std::vector<const Node*>* byIdx) {
  if (inst.exclTags().empty()) return true;
  const Node* p = nodeAt(t.tableNodes, byIdx, inst.pNode);
  return p && holdsExclusionTags(*p, inst) && !anyLocatedNode(t.tableNodes);
}

template <class Targets>
InstanceBest searchWith(const AlgorithmOptions& opts, const Table& t, const CVScorer& scorer,
                        const std::vector<int64_t>& online, const Instance& inst, std::atomic<double>& global,
                        SearchScope scope, const Targets& targets) {
  if (draftsTake(t, inst, scope.byIdx))
    return searchInstanceOn<NodeDraft>(opts, t, scorer, online, inst, global, scope, targets);
  return searchInstanceOn<Node>(opts, t, scorer, online, inst, global, scope, targets);
}

}  // namespace

InstanceBest searchInstance(const AlgorithmOptions& opts, const Table& t, const CVScorer& scorer,
                            const std::vector<int64_t>& online, const Instance& inst, std::atomic<double>& global,
                            SearchScope scope, const BlockTargets& targets) {
  return searchWith(opts, t, scorer, online, inst, global, scope, targets);
}

InstanceBest searchInstance(const AlgorithmOptions& opts, const Table& t, const CVScorer& scorer,
                            const std::vector<int64_t>& online, const Instance& inst, std::atomic<double>& global,
                            SearchScope scope) {
  return searchWith(opts, t, scorer, online, inst, global, scope, AllTargets{});
}

}  // namespace step

}  // namespace corvel::mirdex
