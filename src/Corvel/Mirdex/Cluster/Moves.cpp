#include "Corvel/Mirdex/Cluster/Moves.hpp"

#include <algorithm>
#include <new>

namespace corvel::mirdex {

int64_t commonLocationTags(const Node& a, const Node& b) {
  const auto& x = *a.locationTags;
  const auto& y = *b.locationTags;
  int64_t n = 0;
  auto i = x.begin();
  auto j = y.begin();
  while (i != x.end() && j != y.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++n;
      ++i;
      ++j;
    }
  }
  return n;
}

Instance setInstanceLocationScore(const Instance& inst, const Node& primary, const Node* secondary) {
  Instance r = inst;
  r.locationScore = secondary ? commonLocationTags(primary, *secondary) : 0;
  return r;
}

namespace {

// Storage for an N built only on demand.
template <class N>
class Unset {
 public:
  Unset() {}
  Unset(const Unset&) = delete;
  Unset& operator=(const Unset&) = delete;
  ~Unset() {
    if (made_) std::launder(reinterpret_cast<N*>(buf_))->~N();
  }
  N& make() {
    if (made_) return *std::launder(reinterpret_cast<N*>(buf_));
    made_ = true;
    return *::new (static_cast<void*>(buf_)) N();
  }

 private:
  alignas(N) unsigned char buf_[sizeof(N)];
  bool made_ = false;
};

// A move's failure in one byte, as applyMoveNodesCode gives it. Passed from step to step as a
// std::optional<FailMode>, it was assembled on the stack in two stores and read back whole, a
// stall on every candidate.
class Fail {
 public:
  Fail() = default;
  // Implicit, as every step of a move returns what the node operations gave.
  Fail(std::optional<FailMode> f) : code_(f ? static_cast<uint8_t>(static_cast<unsigned>(*f) + 1u) : 0) {}
  static Fail ofCode(uint8_t code) {
    Fail f;
    f.code_ = code;
    return f;
  }
  explicit operator bool() const { return code_ != 0; }
  std::optional<FailMode> get() const { return failOfCode(code_); }
  uint8_t code() const { return code_; }

 private:
  uint8_t code_ = 0;
};

Fail migrate(const Node& from, const Node& to) {
  // Most nodes carry no migration tags: every target takes them, and its tags stay unread.
  if (from.migTags->empty()) return {};
  auto r = checkMigration(from, to);
  if (r.isBad()) return std::optional(r.error());
  return {};
}

// A new state built on a node or draft that `make(out)` sets, then scored.
template <class N, class Make>
void fillState(KeptStatesOf<N>& states, typename KeptStatesOf<N>::State& st, int64_t idx, Make&& make) {
  N* node;
  if constexpr (KeptStatesOf<N>::keepsNode)
    node = &st.node.emplace();
  else
    node = states.work ? &*states.work : &states.work.emplace();
  st.fail = make(*node);
  if (!st.fail) st.scored = CVScorer::scored(idx, *node);
}

// The scored values of the loaded node n with an instance added, as CVScorer::scored reads them
// from the draft addPriInto or addSecInto would leave, written into `s` in place: built aside, they
// were copied in wider pieces than they had been stored in, and each piece waited for its stores.
void scoredAdded(int64_t idx, const Node& n, const AddedNums& a, CVScorer::Scored& s) {
  s.idx = idx;
  s.instanceMap = &*n.instanceMap;
  auto d = [](auto x) { return static_cast<double>(x); };
  auto& out = s.vals;
  const double instances = d(a.pCount + a.sCount);
  putQuotients({a.pCpu, a.pCpuForth, n.tCpuSpeed, a.utilLoad, n.utilPool, a.instSpindles, a.instSpindlesForth,
                n.hiSpindles},
               out);
  out[0] = a.pMem;
  out[1] = a.pDsk;
  out[2] = a.failN1 ? instances : 0.0;
  out[3] = a.pRem;
  out[4] = instances;
  out[5] = d(a.pCount);
  out[11] = d(a.conflicts);
  out[13] = a.pMemForth;
  out[14] = a.pDskForth;
  out[17] = d(a.locationScore);
  out[18] = 0.0;
  out[19] = a.pRem;
}

// `fill(state)` sets a new state's failure and, without one, its scored values.
template <class N, class Fill>
const typename KeptStatesOf<N>::State& keptStateWith(typename KeptStatesOf<N>::Kind& k, int64_t key, Fill&& fill) {
  for (const auto& st : k.states)
    if (st && st->key == key) return *st;
  constexpr size_t n = KeptStatesOf<N>::perKind;
  size_t at = 0;
  if (k.states[0]) {
    at = k.next;
    k.next = static_cast<uint8_t>(at + 1 < n ? at + 1 : 1);
  }
  thread_local uint64_t builds = 0;
  auto& st = k.states[at].emplace(key, ++builds);
  fill(st);
  return st;
}

// The state `make` leaves at the node of index idx for `key`, kept in `k`: built the first time
// the key comes, with `make(out)` returning the checks' failure.
template <class N, class Make>
const typename KeptStatesOf<N>::State& keptState(KeptStatesOf<N>& states, typename KeptStatesOf<N>::Kind& k,
                                                   int64_t key, int64_t idx, Make&& make) {
  return keptStateWith<N>(k, key, [&](typename KeptStatesOf<N>::State& st) { fillState(states, st, idx, make); });
}

// The states kept for target t: those of the last target, cleared when t is another.
template <class N>
KeptStatesOf<N>& onTarget(KeptStatesOf<N>& states, int64_t t) {
  if (states.target != t) {
    states.target = t;
    states.withPri = states.withSec = -1;
    for (auto* kinds : {&states.targetPri, &states.targetSec})
      for (auto& k : *kinds) {
        for (auto& st : k.states) st.reset();
        k.next = 1;
      }
  }
  return states;
}

// The location tags the target shares with the instance's primary (pri) or secondary, taken once
// per target; a node without location tags shares none with any target.
template <class N>
int64_t sharedTags(KeptStatesOf<N>* states, int64_t t, const Node& target, const Node& own, bool pri) {
  if (!states) return commonLocationTags(target, own);
  int64_t& v = pri ? onTarget(*states, t).withPri : onTarget(*states, t).withSec;
  if (v < 0) v = own.locationTags->empty() ? 0 : commonLocationTags(target, own);
  return v;
}

// One move of one instance: its nodes, the slots it fills and the states kept across its targets.
template <class N>
struct Mover {
  const Instance& inst;
  Instance& scratch;
  MovedNodesOf<N>& out;
  const MoveSourcesOf<N>* sources;
  KeptStatesOf<N>* states;  // null, or kept across the targets (sources then given)
  const Node *P, *S, *T;
  int64_t p, s, n;
  bool force, fP, fS;
  // The instance's own nodes without it when not prepared: built once, left unset until then
  // (clearing them costs more than a move).
  Unset<N> tmpPri, tmpSec;

  // The migration checks of a move from the primary to the secondary, and from one of them to
  // the target: with sources, the instance's nodes were checked once for every target.
  Fail migratePriToSec() const { return sources ? Fail::ofCode(sources->priToSec) : migrate(*P, *S); }
  Fail migrateToTarget(bool fromPri) const {
    if (sources && !(fromPri ? sources->priMigTagged : sources->secMigTagged)) return {};
    return migrate(fromPri ? *P : *S, *T);
  }

  const N& noPri() {
    if (sources && sources->pri) return *sources->pri;
    N& r = tmpPri.make();
    removePriInto(*P, inst, r);
    return r;
  }
  const N& noSec() {
    if (sources && sources->sec) return *sources->sec;
    N& r = tmpSec.make();
    removeSecInto(*S, inst, r);
    return r;
  }
  // Results are built in their output slots, one copy per changed node: a default-built node
  // would share its empty parts with every other one, and parallel searches would contend for
  // their reference counts.
  N& slot(size_t k, int64_t idx) {
    out.nodes[k].first = idx;
    return out.nodes[k].second;
  }
  // A slot holding one of the instance's own nodes merely without it; a prepared one is not
  // copied, the slot keeps only the index.
  void leave(size_t k, int64_t idx, bool pri) {
    out.fixed = static_cast<int>(k);
    if (sources && (pri ? sources->pri : sources->sec))
      out.nodes[k].first = idx;
    else if (pri)
      removePriInto(*P, inst, slot(k, idx));
    else
      removeSecInto(*S, inst, slot(k, idx));
  }
  // A slot holding a kept state: only its index and its scored values.
  void keep(size_t k, int64_t idx, const typename KeptStatesOf<N>::State& st) {
    out.nodes[k].first = idx;
    out.scored[k] = &st.scored;
    out.built[k] = st.built;
  }
  void set(int64_t pri, int64_t sec, int64_t score) {
    scratch.pNode = pri;
    scratch.sNode = sec;
    scratch.locationScore = score;
  }
  Fail done(size_t count) {
    out.count = count;
    return {};
  }
  // Slot k's state at node idx, which make(out) builds: kept in `kind` under the key key() when
  // states are kept, else built in the slot.
  template <class Key, class Make>
  Fail state(typename KeptStatesOf<N>::Kind* kind, Key&& key, size_t k, int64_t idx, Make&& make) {
    if (!kind) return make(slot(k, idx));
    const auto& st = keptState<N>(*states, *kind, key(), idx, make);
    if (st.fail) return st.fail;
    keep(k, idx, st);
    return {};
  }
  // Whether the target's kept states come straight from the loaded node, without a draft: what
  // a candidate reads of the target is the same (see AddedNums).
  bool direct() const {
    if constexpr (std::is_same_v<N, NodeDraft>)
      return states && takesAddedNums(inst);
    else
      return false;
  }
  // Slot k's kept state at the target under `key`, which make(nums) computes.
  template <class Make>
  Fail added(typename KeptStatesOf<N>::Kind& kind, int64_t key, size_t k, Make&& make) {
    const auto& st = keptStateWith<N>(kind, key, [&](typename KeptStatesOf<N>::State& s) {
      AddedNums a;
      s.fail = make(a);
      if (!s.fail) scoredAdded(n, *T, a, s.scored);
    });
    if (st.fail) return st.fail;
    keep(k, n, st);
    return {};
  }
  typename KeptStatesOf<N>::Kind* own(size_t kind) { return states ? &states->own[kind] : nullptr; }
  // The target with the instance (as scratch has it) added as primary, into slot k. Its kinds
  // differ there only in the force flag and the location score, the key.
  Fail targetPri(bool f, size_t k) {
    if (direct())
      return added(onTarget(*states, n).targetPri[f], scratch.locationScore, k,
                   [&](AddedNums& a) { return addedPri(f, *T, scratch, a); });
    return state(
        states ? &onTarget(*states, n).targetPri[f] : nullptr, [&] { return scratch.locationScore; }, k, n,
        [&](N& r) { return addPriInto(f, *T, scratch, r); });
  }
  // The same as secondary under pdx: the kinds differ in the force flag and in the memory the
  // target records for pdx, the key.
  Fail targetSec(bool f, int64_t pdx, size_t k) {
    if (direct()) {
      // The key is all that addedSec reads of the target's peers.
      const int64_t mem = find(pdx, T->peers);
      return added(onTarget(*states, n).targetSec[f], mem, k,
                   [&](AddedNums& a) { return addedSec(f, *T, scratch, mem, a); });
    }
    return state(
        states ? &onTarget(*states, n).targetSec[f] : nullptr, [&] { return find(pdx, T->peers); }, k, n,
        [&](N& r) { return addSecInto(false, f, *T, scratch, pdx, r); });
  }

  Fail failover() {
    if (auto f = migratePriToSec()) return f;
    if (auto f = addPriInto(fP, noSec(), inst, slot(0, s))) return f;
    if (auto f = addSecInto(P->offline, fP, noPri(), inst, s, slot(1, p))) return f;
    set(s, p, inst.locationScore);
    return done(2);
  }
  Fail failoverToAny() {
    if (auto f = migrateToTarget(true)) return f;
    if (auto f = addPriInto(fP, *T, inst, slot(0, n))) return f;
    set(n, s, inst.locationScore);
    leave(1, p, true);
    return done(2);
  }
  Fail replacePrimary() {
    if (auto f = migratePriToSec()) return f;
    if (auto f = migrateToTarget(false)) return f;
    set(n, s, sharedTags(states, n, *T, *S, false));
    if (states) return replacePrimaryKept();
    // Slot 1 holds the intermediate state of S until P's new state replaces it.
    N& mid = slot(1, s);
    if (auto f = addPriInto(fP, noSec(), scratch, mid)) return f;
    if (auto f = addPriInto(fP, *T, scratch, slot(2, n))) return f;
    removePriInto(mid, scratch, mid);
    if (auto f = addSecInto(false, fP, mid, scratch, n, slot(0, s))) return f;
    leave(1, p, true);
    return done(3);
  }
  // The same with S's states kept: the instance added there as primary and taken away again
  // leaves one state for every target (the location score it adds it takes again), and S as the
  // target's secondary differs by target only in the memory S records for the target.
  Fail replacePrimaryKept() {
    if (!states->midFail) {
      N& mid = states->mid.emplace();
      states->midFail = addPriInto(fP, noSec(), scratch, mid);
      if (*states->midFail)
        states->mid.reset();
      else
        removePriInto(mid, scratch, mid);
    }
    if (*states->midFail) return *states->midFail;
    if (auto f = targetPri(fP, 2)) return f;
    const N& mid = *states->mid;
    if (auto f = state(own(0), [&] { return find(n, mid.peers); }, 0, s,
                       [&](N& r) { return addSecInto(false, fP, mid, scratch, n, r); }))
      return f;
    leave(1, p, true);
    return done(3);
  }
  // P's state takes from the target only the location score it brings.
  Fail replaceSecondary() {
    const int64_t score = sharedTags(states, n, *T, *P, true);
    set(p, n, score);
    if (auto f = targetSec(fS, p, 1)) return f;
    if (auto f = state(own(1), [&] { return score; }, 2, p,
                       [&](N& r) { return addPriInto(true, noPri(), scratch, r); }))
      return f;
    leave(0, s, false);
    return done(3);
  }
  // P as the target's secondary differs by target only in the memory P records for the target.
  Fail replaceAndFailover() {
    if (auto f = migrateToTarget(true)) return f;
    set(n, p, sharedTags(states, n, *T, *P, true));
    if (auto f = targetPri(force, 2)) return f;
    const N& from = noPri();
    if (auto f = state(own(2), [&] { return find(n, from.peers); }, 1, p,
                       [&](N& r) { return addSecInto(false, fS, from, scratch, n, r); }))
      return f;
    leave(0, s, false);
    return done(3);
  }
  // S's state takes from the target only the location score it brings.
  Fail failoverAndReplace() {
    if (auto f = migratePriToSec()) return f;
    const int64_t score = sharedTags(states, n, *T, *S, false);
    set(s, n, score);
    if (auto f = state(own(3), [&] { return score; }, 1, s,
                       [&](N& r) { return addPriInto(fP, noSec(), scratch, r); }))
      return f;
    if (auto f = targetSec(fP, s, 2)) return f;
    leave(0, p, true);
    return done(3);
  }
};

template <class N>
const Node* nodeAt(const Container<Node>& nodes, const MoveSourcesOf<N>* sources, int64_t idx) {
  return nodeAt(nodes, sources ? sources->byIdx : nullptr, idx);
}

template <class N>
Fail applyMoveNodesT(bool force, const Container<Node>& nodes, const Instance& inst,
                                        Instance& scratch, IMove mv, MovedNodesOf<N>& out,
                                        const MoveSourcesOf<N>* sources, KeptStatesOf<N>* states) {
  const int64_t p = inst.pNode, s = inst.sNode, n = mv.node;
  const bool needsS = mv.kind != IMoveKind::FailoverToAny;
  const bool needsT = mv.kind != IMoveKind::Failover;
  auto lookup = [&](int64_t idx) { return nodeAt(nodes, sources, idx); };
  const Node* P = sources && sources->priNode ? sources->priNode : lookup(p);
  const Node* S = !needsS ? nullptr : sources && sources->secNode ? sources->secNode : lookup(s);
  const Node* T = needsT ? lookup(n) : nullptr;
  if (!P || (needsS && !S) || (needsT && !T)) return std::optional(FailMode::FailInternal);
  // A new target's lines are not asked for ahead: the requests for its front and the next one's,
  // some eighteen lines, waited for the cache's free fill slots longer than the misses they hid.
  scratch.pNode = p;
  scratch.sNode = s;
  scratch.locationScore = inst.locationScore;
  out.count = 0;
  out.fixed = -1;
  out.scored.fill(nullptr);
  Mover<N> m{inst, scratch, out, sources, sources ? states : nullptr, P, S, T, p, s, n,
             force, force || P->offline, force || (S && S->offline), {}, {}};
  Fail f;
  switch (mv.kind) {
    case IMoveKind::Failover: f = m.failover(); break;
    case IMoveKind::FailoverToAny: f = m.failoverToAny(); break;
    case IMoveKind::ReplacePrimary: f = m.replacePrimary(); break;
    case IMoveKind::ReplaceSecondary: f = m.replaceSecondary(); break;
    case IMoveKind::ReplaceAndFailover: f = m.replaceAndFailover(); break;
    case IMoveKind::FailoverAndReplace: f = m.failoverAndReplace(); break;
  }
  if (f) return f;
  out.pri = scratch.pNode;
  out.sec = scratch.sNode;
  out.locationScore = scratch.locationScore;
  return {};
}

template <class N>
void prepareSourcesT(const Container<Node>& nodes, const Instance& inst, MoveSourcesOf<N>& out) {
  auto lookup = [&](int64_t idx) { return nodeAt(nodes, &out, idx); };
  out.pri.reset();
  out.sec.reset();
  out.priNode = lookup(inst.pNode);
  out.secNode = inst.sNode == noSecondary ? nullptr : lookup(inst.sNode);
  if (out.priNode) removePriInto(*out.priNode, inst, out.pri.emplace());
  if (out.secNode) removeSecInto(*out.secNode, inst, out.sec.emplace());
  out.priMigTagged = out.priNode && !out.priNode->migTags->empty();
  out.secMigTagged = out.secNode && !out.secNode->migTags->empty();
  out.priToSec = out.priNode && out.secNode ? migrate(*out.priNode, *out.secNode).code() : 0;
}

}  // namespace

void prepareSources(const Container<Node>& nodes, const Instance& inst, MoveSources& out) {
  prepareSourcesT(nodes, inst, out);
}

void prepareSources(const Container<Node>& nodes, const Instance& inst, MoveSourceDrafts& out) {
  prepareSourcesT(nodes, inst, out);
}

std::optional<FailMode> applyMoveNodes(bool force, const Container<Node>& nodes, const Instance& inst,
                                       Instance& scratch, IMove mv, MovedNodes& out, const MoveSources* sources,
                                       KeptStates* states) {
  return applyMoveNodesT(force, nodes, inst, scratch, mv, out, sources, states).get();
}

uint8_t applyMoveNodesCode(bool force, const Container<Node>& nodes, const Instance& inst, Instance& scratch,
                           IMove mv, MovedDrafts& out, const MoveSourceDrafts* sources, KeptStateDrafts* states) {
  return applyMoveNodesT(force, nodes, inst, scratch, mv, out, sources, states).code();
}

std::optional<FailMode> failoverOnto(bool force, const Node& pri, const Node& sec, const Instance& inst, Node& out) {
  if (auto f = migrate(pri, sec)) return f.get();
  removeSecInto(sec, inst, out);
  return addPriInto(force || pri.offline, out, inst, out);
}

OpResult<MoveResult> applyMoveEx(bool force, const Container<Node>& nodes, const Instance& inst, IMove mv) {
  Instance scratch = inst;
  MovedNodes moved;
  if (auto f = applyMoveNodes(force, nodes, inst, scratch, mv, moved)) return OpResult<MoveResult>::bad(*f);
  Container<Node> c = nodes;
  for (size_t i = 0; i < moved.count; ++i) c = c.insert(moved.nodes[i].first, std::move(moved.nodes[i].second));
  return OpResult<MoveResult>::ok(MoveResult{std::move(c), std::move(scratch), moved.pri, moved.sec});
}

OpResult<std::pair<Container<Node>, Container<Instance>>> move(
    const std::pair<Container<Node>, Container<Instance>>& state, std::pair<int64_t, IMove> what) {
  using R = OpResult<std::pair<Container<Node>, Container<Instance>>>;
  const Instance* inst = state.second.lookup(what.first);
  if (!inst) return R::bad(FailMode::FailInternal);
  auto r = applyMoveEx(true, state.first, *inst, what.second);
  if (r.isBad()) return R::bad(r.error());
  auto& [nl, ni, pri, sec] = r.value();
  (void)pri;
  (void)sec;
  return R::ok({nl, state.second.insert(what.first, ni)});
}

}  // namespace corvel::mirdex
