// Carrying out one instance move on the planning model: the new states of the nodes involved,
// the instance's new record and its new node indices, or the reason the move is impossible.
#pragma once

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

// (new node container, new instance record, new primary index, new secondary index)
using MoveResult = std::tuple<Container<Node>, Instance, int64_t, int64_t>;

// Applies the move; an index absent from the node container fails with FailInternal.
OpResult<MoveResult> applyMoveEx(bool force, const Container<Node>& nodes, const Instance& inst, IMove move);

// Looks the instance up, applies the move forced and keeps the instance under its index.
OpResult<std::pair<Container<Node>, Container<Instance>>> move(
    const std::pair<Container<Node>, Container<Instance>>& state, std::pair<int64_t, IMove> what);

// The instance with its location score recomputed for a primary and an optional secondary node.
Instance setInstanceLocationScore(const Instance& inst, const Node& primary, const Node* secondary);
int64_t commonLocationTags(const Node& a, const Node& b);

// The nodes a move changes, without building the new container: up to three (index, node) pairs
// in the order in which the container stores them, and the instance's new node indices.
template <class N>
struct MovedNodesOf {
  std::array<std::pair<int64_t, N>, 3> nodes;
  size_t count = 0;
  int64_t pri = -1;
  int64_t sec = -1;
  int64_t locationScore = 0;
  // The slot holding one of the instance's own nodes merely without the instance, or -1.
  int fixed = -1;
  // Where set, the slot holds only the index, and this is its node's scored values (a state kept
  // in the KeptStatesOf the move was given).
  std::array<const CVScorer::Scored*, 3> scored{};
  // Where scored is set, the kept state's build: a state's values change only with a new build.
  std::array<uint64_t, 3> built{};
};
using MovedNodes = MovedNodesOf<Node>;
// The same as drafts over the loaded nodes, for instances without exclusion tags.
using MovedDrafts = MovedNodesOf<NodeDraft>;

// The instance's primary without it as primary and its secondary without it as secondary: the
// same for every target, so a search over the targets takes them once.
template <class N>
struct MoveSourcesOf {
  std::optional<N> pri, sec;
  // The instance's nodes, as prepareSources found them (null: absent).
  const Node* priNode = nullptr;
  const Node* secNode = nullptr;
  // Where set, the container's byIndex(), where every node is looked up (prepareSources's too).
  const std::vector<const Node*>* byIdx = nullptr;
  // The migration checks that read only the instance's nodes, taken once: the failure of a move
  // from the primary to the secondary (0: none, else the mode's value + 1), and whether each node
  // carries migration tags (a node without them lets its instances go to any target unread).
  uint8_t priToSec = 0;
  bool priMigTagged = false, secMigTagged = false;
};
using MoveSources = MoveSourcesOf<Node>;
using MoveSourceDrafts = MoveSourcesOf<NodeDraft>;
// The node of index idx, from the nodes by index where they hold it: a walk down the container's
// tree per node costs a search of an instance more than its set-up.
inline const Node* nodeAt(const Container<Node>& nodes, const std::vector<const Node*>* byIdx, int64_t idx) {
  if (byIdx && idx >= 0 && static_cast<size_t>(idx) < byIdx->size()) return (*byIdx)[static_cast<size_t>(idx)];
  return nodes.lookup(idx);
}
void prepareSources(const Container<Node>& nodes, const Instance& inst, MoveSources& out);
void prepareSources(const Container<Node>& nodes, const Instance& inst, MoveSourceDrafts& out);

// An optional T whose storage no constructor clears: a defaulted std::optional of a large T is
// zeroed whole where it is built (the empty member of its union is value-initialized), and an
// instance's search builds thousands of bytes of kept states that most targets never fill.
template <class T>
class LazySlot {
 public:
  LazySlot() {}  // NOLINT(modernize-use-equals-default): leaves the storage as it is
  LazySlot(const LazySlot&) = delete;
  LazySlot& operator=(const LazySlot&) = delete;
  ~LazySlot() { reset(); }
  explicit operator bool() const { return made_; }
  bool has_value() const { return made_; }
  T& operator*() { return *std::launder(reinterpret_cast<T*>(buf_)); }
  const T& operator*() const { return *std::launder(reinterpret_cast<const T*>(buf_)); }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }
  template <class... A>
  T& emplace(A&&... a) {
    reset();
    T* t = ::new (static_cast<void*>(buf_)) T(std::forward<A>(a)...);
    made_ = true;
    return *t;
  }
  void reset() {
    if (made_) (**this).~T();
    made_ = false;
  }

 private:
  alignas(T) unsigned char buf_[sizeof(T)];
  bool made_ = false;
};

// The states the moves of one instance leave at its nodes, kept across its candidates. Each
// depends on the candidate only through one number, its key: the location score the target
// brings (the instance added as primary) or the memory the node records for the instance's new
// primary as a peer (added as secondary). The instance's own nodes keep theirs across the
// targets, the target keeps its own across its move kinds, which the search tries one after the
// other. Fresh for every instance and node container.
template <class N>
struct KeptStatesOf {
  static constexpr bool keepsNode = !std::is_same_v<N, NodeDraft>;
  struct Unkept {};
  struct State {
    // Built for every new key of every target: a constructor of its own spares the zeroing of
    // the whole state (the node's storage with it) that a defaulted one would do first.
    explicit State(int64_t k, uint64_t b) : key(k), built(b) {}
    int64_t key;
    uint64_t built;  // distinct for every state a thread builds
    std::optional<FailMode> fail;
    CVScorer::Scored scored;  // set when the checks passed
    // A whole node's scored values point into its own per-key counts, so its state keeps it; a
    // draft's point into its loaded node's.
    [[no_unique_address]] std::conditional_t<keepsNode, std::optional<N>, Unkept> node;
  };
  // Where each new state's draft is built, then scored: a candidate reads only a state's scored
  // values, and states without their drafts keep a search's working set in the nearest cache.
  std::optional<N> work;
  // A few keys per move kind: the first one seen stays (most candidates share it), the others
  // rotate.
  static constexpr size_t perKind = 3;
  struct Kind {
    std::array<LazySlot<State>, perKind> states;
    uint8_t next = 1;
  };
  std::array<Kind, 4> own;  // ReplacePrimary, ReplaceSecondary, ReplaceAndFailover, FailoverAndReplace
  // ReplacePrimary's secondary with the instance added as primary and taken away again.
  std::optional<std::optional<FailMode>> midFail;
  std::optional<N> mid;
  // The last target: the location tags it shares with the primary and the secondary (-1: not
  // yet), and its states with the instance as primary and as secondary, by the force flag.
  int64_t target = -1;
  int64_t withPri = -1, withSec = -1;
  std::array<Kind, 2> targetPri, targetSec;
};
using KeptStates = KeptStatesOf<Node>;
using KeptStateDrafts = KeptStatesOf<NodeDraft>;

// The node part of applyMoveEx. `scratch` is a copy of inst used as the new record; its
// pNode, sNode and locationScore are overwritten. `sources`, when given, must be inst's, prepared
// on `nodes`; the slot `fixed` then holds only the index when its node is a prepared one.
// `states`, when given (with `sources`), keeps the states of inst's nodes across calls with the
// same force flag, and the slots holding one of them are marked in out.scored.
std::optional<FailMode> applyMoveNodes(bool force, const Container<Node>& nodes, const Instance& inst,
                                       Instance& scratch, IMove move, MovedNodes& out,
                                       const MoveSources* sources = nullptr, KeptStates* states = nullptr);

// The same over drafts, with the failure in one byte: 0 for none, else the mode's value + 1. A
// std::optional<FailMode> returned from a call is assembled on the stack in two stores and read
// back whole, a stall a search pays on every candidate; inline, the optional below is only tested.
uint8_t applyMoveNodesCode(bool force, const Container<Node>& nodes, const Instance& inst, Instance& scratch,
                           IMove move, MovedDrafts& out, const MoveSourceDrafts* sources, KeptStateDrafts* states);
inline std::optional<FailMode> failOfCode(uint8_t code) {
  if (code == 0) return std::nullopt;
  return static_cast<FailMode>(code - 1u);
}
inline std::optional<FailMode> applyMoveNodes(bool force, const Container<Node>& nodes, const Instance& inst,
                                              Instance& scratch, IMove move, MovedDrafts& out,
                                              const MoveSourceDrafts* sources = nullptr,
                                              KeptStateDrafts* states = nullptr) {
  return failOfCode(applyMoveNodesCode(force, nodes, inst, scratch, move, out, sources, states));
}

// The secondary's side of a failover as applyMoveNodes makes it: `sec` without the instance as
// secondary and with it as primary, into `out` (which may be `sec`). It reads of the primary only
// what no move changes (its offline flag and migration tags), so a node's failovers onto one
// secondary can be replayed on that secondary alone.
std::optional<FailMode> failoverOnto(bool force, const Node& pri, const Node& sec, const Instance& inst, Node& out);

}  // namespace corvel::mirdex
