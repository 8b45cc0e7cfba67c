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

std::optional<FailMode> migrate(const Node& from, const Node& to) {
  auto r = checkMigration(from, to);
  if (r.isBad()) return r.error();
  return std::nullopt;
}

template <class N>
std::optional<FailMode> applyMoveNodesT(bool force, const Container<Node>& nodes, const Instance& inst,
                                        Instance& scratch, IMove mv, MovedNodesOf<N>& out,
                                        const MoveSourcesOf<N>* sources) {
  const int64_t p = inst.pNode, s = inst.sNode, n = mv.node;
  const bool needsS = mv.kind != IMoveKind::FailoverToAny;
  const bool needsT = mv.kind != IMoveKind::Failover;
  auto lookup = [&](int64_t idx) -> const Node* {
    if (sources && sources->byIdx && idx >= 0 && static_cast<size_t>(idx) < sources->byIdx->size())
      return (*sources->byIdx)[static_cast<size_t>(idx)];
    return nodes.lookup(idx);
  };
  const Node* P = sources && sources->priNode ? sources->priNode : lookup(p);
  const Node* S = !needsS ? nullptr : sources && sources->secNode ? sources->secNode : lookup(s);
  const Node* T = needsT ? lookup(n) : nullptr;
  if (!P || (needsS && !S) || (needsT && !T)) return FailMode::FailInternal;

  const bool fP = force || P->offline;
  const bool fS = force || (S && S->offline);
  scratch.pNode = p;
  scratch.sNode = s;
  scratch.locationScore = inst.locationScore;
  out.count = 0;
  out.fixed = -1;
  // The instance's own nodes without it: the prepared ones, or built once into `tmp` (left
  // unset until then: clearing them costs more than a move).
  Unset<N> tmpPri, tmpSec;
  auto noPri = [&]() -> const N& {
    if (sources && sources->pri) return *sources->pri;
    N& r = tmpPri.make();
    removePriInto(*P, inst, r);
    return r;
  };
  auto noSec = [&]() -> const N& {
    if (sources && sources->sec) return *sources->sec;
    N& r = tmpSec.make();
    removeSecInto(*S, inst, r);
    return r;
  };
  // Results are built in their output slots, one copy per changed node: a default-built node
  // would share its empty parts with every other one, and parallel searches would contend for
  // their reference counts.
  auto slot = [&](size_t k, int64_t idx) -> N& {
    out.nodes[k].first = idx;
    return out.nodes[k].second;
  };
  // A slot holding one of the instance's own nodes merely without it; a prepared one is not
  // copied, the slot keeps only the index.
  auto leave = [&](size_t k, int64_t idx, bool pri) {
    out.fixed = static_cast<int>(k);
    if (sources && (pri ? sources->pri : sources->sec))
      out.nodes[k].first = idx;
    else if (pri)
      removePriInto(*P, inst, slot(k, idx));
    else
      removeSecInto(*S, inst, slot(k, idx));
  };
  auto set = [&](int64_t pri, int64_t sec, int64_t score) {
    scratch.pNode = pri;
    scratch.sNode = sec;
    scratch.locationScore = score;
  };

  switch (mv.kind) {
    case IMoveKind::Failover: {
      if (auto f = migrate(*P, *S)) return f;
      if (auto f = addPriInto(fP, noSec(), inst, slot(0, s))) return f;
      if (auto f = addSecInto(P->offline, fP, noPri(), inst, s, slot(1, p))) return f;
      set(s, p, inst.locationScore);
      out.count = 2;
      break;
    }
    case IMoveKind::FailoverToAny: {
      if (auto f = migrate(*P, *T)) return f;
      if (auto f = addPriInto(fP, *T, inst, slot(0, n))) return f;
      set(n, s, inst.locationScore);
      leave(1, p, true);
      out.count = 2;
      break;
    }
    case IMoveKind::ReplacePrimary: {
      if (auto f = migrate(*P, *S)) return f;
      if (auto f = migrate(*S, *T)) return f;
      set(n, s, commonLocationTags(*T, *S));
      // Slot 1 holds the intermediate state of S until P's new state replaces it.
      N& mid = slot(1, s);
      if (auto f = addPriInto(fP, noSec(), scratch, mid)) return f;
      if (auto f = addPriInto(fP, *T, scratch, slot(2, n))) return f;
      removePriInto(mid, scratch, mid);
      if (auto f = addSecInto(false, fP, mid, scratch, n, slot(0, s))) return f;
      leave(1, p, true);
      out.count = 3;
      break;
    }
    case IMoveKind::ReplaceSecondary: {
      set(p, n, commonLocationTags(*P, *T));
      if (auto f = addSecInto(false, fS, *T, scratch, p, slot(1, n))) return f;
      if (auto f = addPriInto(true, noPri(), scratch, slot(2, p))) return f;
      leave(0, s, false);
      out.count = 3;
      break;
    }
    case IMoveKind::ReplaceAndFailover: {
      if (auto f = migrate(*P, *T)) return f;
      set(n, p, commonLocationTags(*T, *P));
      if (auto f = addPriInto(force, *T, scratch, slot(2, n))) return f;
      if (auto f = addSecInto(false, fS, noPri(), scratch, n, slot(1, p))) return f;
      leave(0, s, false);
      out.count = 3;
      break;
    }
    case IMoveKind::FailoverAndReplace: {
      if (auto f = migrate(*P, *S)) return f;
      set(s, n, commonLocationTags(*S, *T));
      if (auto f = addPriInto(fP, noSec(), scratch, slot(1, s))) return f;
      if (auto f = addSecInto(false, fP, *T, scratch, s, slot(2, n))) return f;
      leave(0, p, true);
      out.count = 3;
      break;
    }
  }
  out.pri = scratch.pNode;
  out.sec = scratch.sNode;
  out.locationScore = scratch.locationScore;
  return std::nullopt;
}

template <class N>
void prepareSourcesT(const Container<Node>& nodes, const Instance& inst, MoveSourcesOf<N>& out) {
  out.pri.reset();
  out.sec.reset();
  out.priNode = nodes.lookup(inst.pNode);
  out.secNode = inst.sNode == noSecondary ? nullptr : nodes.lookup(inst.sNode);
  if (out.priNode) removePriInto(*out.priNode, inst, out.pri.emplace());
  if (out.secNode) removeSecInto(*out.secNode, inst, out.sec.emplace());
}

}  // namespace

void prepareSources(const Container<Node>& nodes, const Instance& inst, MoveSources& out) {
  prepareSourcesT(nodes, inst, out);
}

void prepareSources(const Container<Node>& nodes, const Instance& inst, MoveSourceDrafts& out) {
  prepareSourcesT(nodes, inst, out);
}

std::optional<FailMode> applyMoveNodes(bool force, const Container<Node>& nodes, const Instance& inst,
                                       Instance& scratch, IMove mv, MovedNodes& out, const MoveSources* sources) {
  return applyMoveNodesT(force, nodes, inst, scratch, mv, out, sources);
}

std::optional<FailMode> applyMoveNodes(bool force, const Container<Node>& nodes, const Instance& inst,
                                       Instance& scratch, IMove mv, MovedDrafts& out,
                                       const MoveSourceDrafts* sources) {
  return applyMoveNodesT(force, nodes, inst, scratch, mv, out, sources);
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
