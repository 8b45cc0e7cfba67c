// The memo's carrying of an instance's floors across a change of one of its own nodes: the states
// its candidates leave at that node, as searched and as it is now.
#include <cmath>
#include <initializer_list>

#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"

namespace corvel::mirdex::step {

namespace {

// The kinds of the instance's candidates, the failover first where it has one.
std::vector<IMoveKind> candidateKinds(const AlgorithmOptions& opts, const Instance& inst, bool failoverAllowed) {
  const MirrorType mt = mirrorType(inst);
  const std::vector<IMove> kinds = possibleMoves(mt, failoverAllowed, opts.algInstanceMoves, opts.algDiskMoves,
                                                 opts.algRestrictedMigration, false, 0);
  std::vector<IMoveKind> all;
  if (mt == MirrorType::MirrorInternal && failoverAllowed) all.push_back(IMoveKind::Failover);
  for (const IMove& m : kinds) all.push_back(m.kind);
  return all;
}

// Builds the states, then and now, that the candidates of the kinds `all` leave at the changed own
// node `had` -> `now` (the primary when `pri`).
class OwnStates {
 public:
  OwnStates(const AlgorithmOptions& opts, const Instance& inst, bool pri, const Node& had, const Node& now,
            const Node& p, const Node* s, std::vector<IMoveKind> all)
      : opts_(opts), inst_(inst), pri_(pri), had_(had), now_(now), p_(p), s_(s), all_(std::move(all)) {
    own.idx = now.idx;
    nodeMetricValues(had, own.was);
    nodeMetricValues(now, own.is);
    // The instance's own node without it, then and now.
    for (int k = 0; k < 2; ++k) {
      const Node& n = k == 0 ? had : now;
      if (pri)
        removePriInto(n, inst, base_[k]);
      else
        removeSecInto(n, inst, base_[k]);
    }
    peerKeys();
  }

  // The states into `own`, the targets whose states differ into `since`; false when a state
  // cannot be carried.
  bool build(std::vector<int64_t>& since) {
    if (pri_)
      primaryStates(since);
    else
      secondaryStates(since);
    if (!ok_) return false;
    if (byTarget_) {
      static const size_t m = cvMetricIndex("location_score");
      double mx = 0.0;
      for (const auto& v : own.statesIs) mx = std::max(mx, std::fabs(v[m]));
      // The location score a target brings differs by target, by at most the node's location
      // tags; its change between the bases does not.
      const double locationReach =
          std::fabs(static_cast<double>(inst_.locationScore)) + static_cast<double>(now_.locationTags->size());
      own.reach[m] = mx + locationReach;
    }
    return true;
  }

  CVScorer::OwnChange own;
  std::array<int8_t, moveKindCount> stateOf{-1, -1, -1, -1, -1, -1};  // see OwnKinds

 private:
  bool has(IMoveKind k) const { return std::find(all_.begin(), all_.end(), k) != all_.end(); }

  // The targets whose memory the node records (peers) give their candidates a state of their own
  // there; the others share one, built for an index the node does not record.
  void peerKeys() {
    for (int k = 0; k < 2; ++k)
      for (const auto& [key, mem] : (k == 0 ? had_ : now_).peers.pairs()) keys_.push_back(key);
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    while (std::binary_search(keys_.begin(), keys_.end(), unseen_)) --unseen_;
  }

  // Each state is built from base[0] and base[1] by `make`, which returns whether the move's
  // checks at this node pass; the candidates of `kinds` hold it.
  template <class Make>
  void add(std::initializer_list<IMoveKind> kinds, Make&& make) {
    NodeDraft st[2];
    const bool valid0 = make(base_[0], st[0]), valid1 = make(base_[1], st[1]);
    if (!valid1) return;  // no candidate holds it now
    if (!valid0) {
      ok_ = false;
      return;
    }
    std::array<double, cvMetricCount> v0, v1;
    nodeMetricValues(st[0], v0);
    nodeMetricValues(st[1], v1);
    for (IMoveKind k : kinds)
      if (has(k)) stateOf[static_cast<size_t>(k)] = static_cast<int8_t>(own.statesIs.size());
    own.statesWas.push_back(v0);
    own.statesIs.push_back(v1);
  }

  static bool plain(const NodeDraft& b, NodeDraft& out) {
    out = b;
    return true;
  }

  // Failover: P as secondary under S. ReplaceSecondary: P as primary again. ReplaceAndFailover:
  // P as secondary under the target. The others leave P without the instance.
  void primaryStates(std::vector<int64_t>& since) {
    const bool force = opts_.algIgnoreSoftErrors;
    if (has(IMoveKind::Failover)) own.failoverApart = true;
    if (has(IMoveKind::ReplacePrimary) || has(IMoveKind::FailoverAndReplace) || has(IMoveKind::FailoverToAny))
      add({IMoveKind::ReplacePrimary, IMoveKind::FailoverAndReplace, IMoveKind::FailoverToAny}, plain);
    if (has(IMoveKind::ReplaceSecondary)) {
      add({IMoveKind::ReplaceSecondary},
          [&](const NodeDraft& b, NodeDraft& out) { return !addPriInto(true, b, inst_, out); });
      byTarget_ = true;
    }
    if (has(IMoveKind::ReplaceAndFailover)) {
      const bool fS = force || s_->offline;
      add({IMoveKind::ReplaceAndFailover},
          [&](const NodeDraft& b, NodeDraft& out) { return !addSecInto(false, fS, b, inst_, unseen_, out); });
      since.insert(since.end(), keys_.begin(), keys_.end());
    }
  }

  // Failover and FailoverAndReplace: S as primary. ReplacePrimary: S as secondary under the
  // target. The others leave S without the instance.
  void secondaryStates(std::vector<int64_t>& since) {
    const bool fP = opts_.algIgnoreSoftErrors || p_.offline;
    if (has(IMoveKind::Failover) || has(IMoveKind::FailoverAndReplace)) {
      add({IMoveKind::Failover, IMoveKind::FailoverAndReplace},
          [&](const NodeDraft& b, NodeDraft& out) { return !addPriInto(fP, b, inst_, out); });
      byTarget_ = byTarget_ || has(IMoveKind::FailoverAndReplace);
    }
    if (has(IMoveKind::ReplaceSecondary) || has(IMoveKind::ReplaceAndFailover))
      add({IMoveKind::ReplaceSecondary, IMoveKind::ReplaceAndFailover}, plain);
    if (has(IMoveKind::ReplacePrimary)) {
      const int64_t key = unseen_;
      add({IMoveKind::ReplacePrimary}, [&](const NodeDraft& b, NodeDraft& out) {
        NodeDraft mid;
        if (addPriInto(fP, b, inst_, mid)) return false;
        removePriInto(mid, inst_, mid);
        return !addSecInto(false, fP, mid, inst_, key, out);
      });
      since.insert(since.end(), keys_.begin(), keys_.end());
    }
  }

  const AlgorithmOptions& opts_;
  const Instance& inst_;
  const bool pri_;
  const Node& had_;
  const Node& now_;
  const Node& p_;
  const Node* s_;
  const std::vector<IMoveKind> all_;
  NodeDraft base_[2];
  std::vector<int64_t> keys_;
  int64_t unseen_ = -2;
  bool ok_ = true, byTarget_ = false;
};

}  // namespace

// The states the instance's candidates leave at its own node that changed (its primary when
// `pri`), as the move operations build them from the node as searched and as it is, into e.own;
// false when that cannot be carried. Drafts only: their candidates keep every node's tag counts.
// A state that the move's checks refused then but pass now has candidates without a floor:
// false. States that differ by target through the memory recorded per peer are not carried:
// their targets join `since`, and the failover, alone in its state, is searched again.
bool StepMemo::ownChange(Entry& e, bool pri, std::vector<int64_t>& since) const {
  const Instance& inst = *e.inst;
  const std::shared_ptr<const Node>& had = pri ? e.pri : e.sec;
  const Node* p = nodes_.lookup(inst.pNode);
  const Node* s = inst.sNode == noSecondary ? nullptr : nodes_.lookup(inst.sNode);
  const Node* now = pri ? p : s;
  if (!inst.exclTags().empty() || !had || !now || !p || p->offline || had->offline || (s && s->offline)) return false;
  std::vector<IMoveKind> all = candidateKinds(opts_, inst, s && opts_.algInstanceMoves);
  // Every kind but the failover to any node needs the secondary.
  if (!s && std::any_of(all.begin(), all.end(), [](IMoveKind k) { return k != IMoveKind::FailoverToAny; }))
    return false;
  OwnStates states(opts_, inst, pri, *had, *now, *p, s, std::move(all));
  if (!states.build(since)) return false;
  std::sort(since.begin(), since.end());
  since.erase(std::unique(since.begin(), since.end()), since.end());
  e.own = std::make_unique<CVScorer::OwnChange>(std::move(states.own));
  // Each state's carry, taken before the floor is carried in place.
  if (e.own->statesIs.size() <= OwnKinds::most) {
    e.ownKinds = std::make_unique<OwnKinds>();
    e.ownKinds->stateOf = states.stateOf;
    CVScorer::Floor scratch;
    const CVScorer::Floor& floor = e.wholeFloor(scratch);
    for (size_t k = 0; k < e.own->statesIs.size(); ++k)
      e.ownKinds->terms[k] = scorer_->carryTermsOf(floor, epochs_[e.epoch], *e.own, k);
  }
  return true;
}

}  // namespace corvel::mirdex::step
