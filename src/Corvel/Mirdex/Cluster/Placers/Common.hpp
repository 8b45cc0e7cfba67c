// What the placers share: the candidates built as tryAlloc builds them, the pair trials and N+1
// checkers pair searches keep, and the pair search the repeated pair placer falls back on.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/Scorer/PackedBounds.hpp"

namespace corvel::mirdex::placers {

// One successful placement, kept as its target and score; the candidate itself is rebuilt only
// when the acceptance test or the result needs it.
struct Light {
  int64_t target;
  double score;
};

// The instance as placed on p (with s as its secondary, or noSecondary) with that location score.
Instance placedOn(const Instance& inst, int64_t p, int64_t s, int64_t locationScore);
// A candidate whose placement succeeded during the scan, rebuilt with its known score.
AllocCandidate singleCandidate(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                               const Light& l);
// The pair candidate of the primary pdx and the secondary l.target, rebuilt with its known score.
AllocCandidate pairCandidate(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                             int64_t pdx, const Light& l);

// The instance as a placement reads it: but for its name, alias, numbers and NICs, which a
// placement reads only to list it or not at all.
inline Instance placementForm(const Instance& inst) {
  Instance f = inst;
  f.name.clear();
  f.setAlias(f.name);
  f.idx = f.pNode = f.sNode = -1;
  f.setNics({});
  return f;
}

// The bounds of a set of secondaries' terms in a complete binary tree: node 1 the root, node i's
// children 2i and 2i + 1, the leaves from node `leaves` on; `filled` tells whether a node covers
// any leaf. A node's box holds its children's.
struct BoundTree {
  size_t leaves = 0;  // a power of two (0: no room yet)
  std::vector<PairScorer::TermBounds> boxes;
  std::vector<uint8_t> filled;
  // Room for `count` leaves, all empty.
  void clear(size_t count) {
    leaves = std::bit_ceil(std::max<size_t>(count, 1));
    boxes.resize(2 * leaves);
    filled.assign(2 * leaves, 0);
  }
  void setLeaf(size_t leaf, const PairScorer::TermBounds* b) {
    filled[leaves + leaf] = b != nullptr;
    if (b) boxes[leaves + leaf] = *b;
  }
  void fixInner(size_t i) {
    const size_t a = 2 * i, b = 2 * i + 1;
    filled[i] = filled[a] || filled[b];
    if (!filled[i]) return;
    if (filled[a] && filled[b])
      PairScorer::join(boxes[i], boxes[a], boxes[b]);
    else
      boxes[i] = boxes[filled[a] ? a : b];
  }
  void fixAll() {
    for (size_t i = leaves - 1; i >= 1; --i) fixInner(i);
  }
  void fixPath(size_t leaf) {
    for (size_t i = (leaves + leaf) / 2; i >= 1; i /= 2) fixInner(i);
  }
};

// Whether two bounds are the same bits: then every bound and join taken of them is too.
template <class Box>
bool sameBounds(const Box& a, const Box& b) {
  return std::memcmp(a.diffHi.data(), b.diffHi.data(), sizeof a.diffHi) == 0 &&
         std::memcmp(a.countTimesDiffOfSquaresLo.data(), b.countTimesDiffOfSquaresLo.data(),
                     sizeof a.countTimesDiffOfSquaresLo) == 0 &&
         std::memcmp(a.diffSquaredHi.data(), b.diffSquaredHi.data(), sizeof a.diffSquaredHi) == 0 &&
         std::memcmp(a.diffLo.data(), b.diffLo.data(), sizeof a.diffLo) == 0 && a.mapLo == b.mapLo &&
         a.still == b.still && a.offline == b.offline && a.mixed == b.mixed;
}
// The same for packed boxes, whose rows (mapLo up to still) lie in one block without padding,
// compared in 16-byte words with no early end: the trees' fixes and the bounded search ask it
// of boxes that are often equal, where the rows' compares one by one cost most.
inline bool sameBounds(const PackedTermBounds& a, const PackedTermBounds& b) {
  constexpr size_t rows = offsetof(PackedTermBounds, still) + sizeof(uint32_t);
  static_assert(offsetof(PackedTermBounds, mapLo) == 0 &&
                rows == sizeof(int64_t) + sizeof(uint32_t) +
                            sizeof(float) * (PairScorer::diffMetrics + 3 * PairScorer::spreadMetrics));
  if (a.offline != b.offline || a.mixed != b.mixed) return false;
  const auto* pa = reinterpret_cast<const unsigned char*>(&a);
  const auto* pb = reinterpret_cast<const unsigned char*>(&b);
  size_t at = 0;
#ifdef __SSE2__
  __m128i diff = _mm_setzero_si128();
  for (; at + 16 <= rows; at += 16)
    diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + at)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + at))));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) != 0xFFFF) return false;
#endif
  return std::memcmp(pa + at, pb + at, rows - at) == 0;
}

// Slot `at` of a tree's boxes as the join of slots a and b, and filled where either is; the box
// of an empty slot is never read, so it is left as it was.
template <class Box, class Join>
inline void joinFilled(std::vector<Box>& box, std::vector<uint8_t>& filled, size_t at, size_t a, size_t b,
                       Join&& join) {
  const bool fa = filled[a], fb = filled[b];
  filled[at] = fa || fb;
  if (fa && fb)
    join(box[at], box[a], box[b]);
  else if (fa || fb)
    box[at] = box[fa ? a : b];
}

// Per 64-bit key (a hash) the head of a caller's chain of items, -1 for none: open addressed at a
// load of at most a half, linear probing, a slot freed by moving back the slots after it, so that
// a table of keys made and dropped all along allocates only as it grows.
struct HeadTable {
  struct Slot {
    uint64_t key = 0;
    int32_t head = -1;  // -1: free
  };
  std::vector<Slot> slots;
  size_t live = 0;
  // The key's head, -1 where it has none.
  int32_t head(uint64_t key) const { return slots.empty() ? -1 : slots[slotOf(key)].head; }
  // The key's head, a new slot of head -1 where it has none, for the caller to fill (a head left
  // at -1 must be erased). It stays in place until the next headSlot or erase.
  int32_t& headSlot(uint64_t key) {
    if (!slots.empty()) {
      Slot& at = slots[slotOf(key)];
      if (at.head >= 0) return at.head;  // held: a lookup, which never grows the table
    }
    if (2 * (live + 1) > slots.size()) {
      std::vector<Slot> old(std::max<size_t>(64, 2 * slots.size()));
      old.swap(slots);
      for (const Slot& o : old)
        if (o.head >= 0) slots[slotOf(o.key)] = o;
    }
    Slot& at = slots[slotOf(key)];
    at.key = key;
    ++live;
    return at.head;
  }
  // Frees the key's slot, which must be held. A slot after it moves into the hole unless its
  // key's home lies after the hole (up to the slot itself), so every key stays reachable from
  // its home with no free slot between.
  void erase(uint64_t key) {
    const size_t mask = slots.size() - 1;
    size_t hole = slotOf(key);
    assert(slots[hole].key == key);
    for (size_t j = (hole + 1) & mask; slots[j].head >= 0; j = (j + 1) & mask) {
      if (((j - home(slots[j].key)) & mask) < ((j - hole) & mask)) continue;
      slots[hole] = slots[j];
      hole = j;
    }
    slots[hole].head = -1;
    --live;
  }

 private:
  size_t home(uint64_t key) const {
    const uint64_t h = key * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ h >> 32) & (slots.size() - 1);
  }
  // The key's slot, or the free one where it would go.
  size_t slotOf(uint64_t key) const {
    const size_t mask = slots.size() - 1;
    for (size_t i = home(key);; i = (i + 1) & mask)
      if (slots[i].head < 0 || slots[i].key == key) return i;
  }
};

// The bounds of a set of secondaries' terms over buckets of leaves, bucket b holding the leaves
// from b * perBucket on. The buckets are the leaves of a binary tree of any size: node 1 the root,
// node i's children 2i and 2i + 1, the buckets from node `buckets` on, so 2 * buckets - 1 boxes in
// all. Leaves hold no box: their boxes come from the caller when a bucket is fixed. A node's box
// holds the boxes of every leaf below it, which is all a descent needs of it; buckets of many
// leaves hold less, the descent then scoring a bucket's leaves one by one.
// A packed tree keeps its boxes as PackedTermBounds, in half the room, and each still holds every
// leaf below it: a bucket's box is its leaves' join with every end rounded outward, an inner
// node's the join of its children's packed boxes, so it holds theirs and every leaf they hold.
// Packing suits trees of several leaves a bucket: a bucket's join spans far more than the float's
// rounding widens it (2^-24 of each end), so the descent's cuts stay the same.
struct BucketTree {
  using Box = PairScorer::TermBounds;
  explicit BucketTree(size_t per, size_t spareDiv = 4, bool packed = false)
      : perBucket(per), spare(spareDiv), packed(packed) {}
  size_t perBucket;
  size_t spare;  // a cleared tree has room for 1 / spare more leaves than it was asked for
  bool packed;
  size_t buckets = 0;  // 0: no room yet
  std::vector<Box> boxes;               // by node - 1, where not packed
  std::vector<PackedTermBounds> packs;  // by node - 1, where packed
  std::vector<uint8_t> filled;          // by node - 1: whether the node covers a filled leaf

  size_t capacity() const { return buckets * perBucket; }
  bool rootFilled() const { return buckets > 0 && filled[0]; }
  // The node's box, unpacked into `scratch` where the tree is packed.
  const Box& box(size_t node, Box& scratch) const {
    if (!packed) return boxes[node - 1];
    packs[node - 1].unpack(scratch);
    return scratch;
  }
  bool isFilled(size_t node) const { return filled[node - 1] != 0; }
  // The root's box packed (as it lies where the tree is packed); the root must be filled.
  PackedTermBounds packedRoot() const { return packed ? packs[0] : PackedTermBounds::pack(boxes[0]); }
  // Room for `count` leaves and a share more (a growing set is rebuilt now and then, not at each
  // new leaf), every node empty; the room of a larger set is given back.
  void clear(size_t count) {
    const size_t room = std::max<size_t>(count + count / spare, 1);
    buckets = (room + perBucket - 1) / perBucket;
    const size_t nodes = 2 * buckets - 1;
    if (packed)
      takeRoom(packs, nodes);
    else
      takeRoom(boxes, nodes);
    filled.assign(nodes, 0);
  }
  // No room at all, to be taken anew by clear.
  void release() {
    buckets = 0;
    std::vector<Box>().swap(boxes);
    std::vector<PackedTermBounds>().swap(packs);
    std::vector<uint8_t>().swap(filled);
  }
  // Sets the bucket's box to the join of `leafBox(leaf, box)` over its leaves below `leaves`,
  // where leafBox tells whether the leaf is filled (pointing `box` at its box, which stays until
  // the next call) and fails with -1. The boxes are joined where they lie, none copied but the first.
  template <class LeafBox>
  bool setBucket(size_t bucket, size_t leaves, LeafBox&& leafBox) {
    const size_t node = buckets + bucket;
    Box joined;
    Box& out = packed ? joined : boxes[node - 1];
    bool any = false;
    for (size_t leaf = bucket * perBucket; leaf < std::min(leaves, (bucket + 1) * perBucket); ++leaf) {
      const Box* b = nullptr;
      const int got = leafBox(leaf, b);
      if (got < 0) return false;
      if (got == 0) continue;
      if (any)
        PairScorer::join(out, out, *b);
      else
        out = *b;
      any = true;
    }
    if (packed && any) packs[node - 1] = PackedTermBounds::pack(joined);
    filled[node - 1] = any;
    return true;
  }
  // setBucket of a packed tree of the leaves' boxes packed: `leafPack(leaf, pack)` points `pack`
  // at the leaf's box packed where leafBox would point at the box, or gives 2 where that pack
  // does not join as its box does (see PackedTermBounds::joinsAsPacked), and the bucket is then
  // set of the boxes by leafBox. Elsewhere the join of the packs is the pack of the join, the
  // same bits of half the room read and no rounding.
  template <class LeafPack, class LeafBox>
  bool setBucketPacked(size_t bucket, size_t leaves, LeafPack&& leafPack, LeafBox&& leafBox) {
    assert(packed);
    const size_t node = buckets + bucket;
    PackedTermBounds joined;
    bool any = false;
    for (size_t leaf = bucket * perBucket; leaf < std::min(leaves, (bucket + 1) * perBucket); ++leaf) {
      const PackedTermBounds* p = nullptr;
      const int got = leafPack(leaf, p);
      if (got < 0) return false;
      if (got == 2) return setBucket(bucket, leaves, leafBox);
      if (got == 0) continue;
      if (any)
        PackedTermBounds::join(joined, joined, *p);
      else
        joined = *p;
      any = true;
    }
    if (any) packs[node - 1] = joined;
    filled[node - 1] = any;
#ifndef NDEBUG
    // Test builds join the boxes too, and the bits must agree.
    const bool set = setBucket(bucket, leaves, leafBox);
    assert(set && filled[node - 1] == any && (!any || sameBounds(packs[node - 1], joined)));
#endif
    return true;
  }
  void fixInner(size_t i) {
    // By node - 1: node i's children are 2i and 2i + 1.
    if (packed)
      joinFilled(packs, filled, i - 1, 2 * i - 1, 2 * i, PackedTermBounds::join);
    else
      joinFilled(boxes, filled, i - 1, 2 * i - 1, 2 * i, PairScorer::join);
  }
  void fixInners() {
    for (size_t i = buckets - 1; i >= 1; --i) fixInner(i);
  }
  void fixPath(size_t bucket) {
    for (size_t i = (buckets + bucket) / 2; i >= 1; i /= 2) fixInner(i);
  }
  // setBucket, then the nodes above the bucket joined anew up to the first whose bits stay the
  // same: a node is the join of its children, so one whose children kept their bits keeps its
  // own, and those above it theirs. The tree must be whole before (every node the join of its
  // children), as fixInners and fixPath leave it.
  template <class LeafBox>
  bool resetBucket(size_t bucket, size_t leaves, LeafBox&& leafBox) {
    auto set = [&] { return setBucket(bucket, leaves, leafBox); };
    return packed ? resetBucketOf(packs, bucket, set) : resetBucketOf(boxes, bucket, set);
  }
  // resetBucket of a packed tree by setBucketPacked; `rootChanged` is set where the root's bits
  // or fill changed.
  template <class LeafPack, class LeafBox>
  bool resetBucketPacked(size_t bucket, size_t leaves, LeafPack&& leafPack, LeafBox&& leafBox, bool& rootChanged) {
    return resetBucketOf(packs, bucket, [&] { return setBucketPacked(bucket, leaves, leafPack, leafBox); },
                         &rootChanged);
  }

 private:
  // `set()` sets the bucket, as setBucket does.
  template <class B, class Set>
  bool resetBucketOf(std::vector<B>& box, size_t bucket, Set&& set, bool* rootChanged = nullptr) {
    const size_t node = buckets + bucket;
    const B was = box[node - 1];
    const bool wasFilled = isFilled(node);
    // A bucket that fails half joined is put back, so that the tree stays whole for the next try.
    if (!set()) {
      box[node - 1] = was;
      filled[node - 1] = wasFilled;
      return false;
    }
    if (!changed(node, wasFilled, was, box)) return true;
    size_t i = node / 2;
    while (i >= 1 && fixInnerChanged(i, box)) i /= 2;
    // Past the root (the bucket itself where it is the root): the root changed.
    if (i == 0 && rootChanged) *rootChanged = true;
    return true;
  }
  // Whether the node's box, as an empty node's is never read, differs from `was` (filled or not).
  template <class B>
  bool changed(size_t node, bool wasFilled, const B& was, const std::vector<B>& box) const {
    if (wasFilled != isFilled(node)) return true;
    return wasFilled && !sameBounds(was, box[node - 1]);
  }
  template <class B>
  bool fixInnerChanged(size_t i, const std::vector<B>& box) {
    const B was = box[i - 1];
    const bool wasFilled = isFilled(i);
    fixInner(i);
    return changed(i, wasFilled, was, box);
  }
  // Taken at the size asked, never grown by doubling: a run holds a tree per primary, and the
  // boxes are written before they are read (every node starts empty).
  template <class T>
  void takeRoom(std::vector<T>& v, size_t nodes) const {
    if (nodes > v.capacity() || v.capacity() > nodes + nodes * 4 / spare)
      std::vector<T>(nodes).swap(v);
    else
      v.resize(nodes);
  }
};

// The trial placements of a pair search, each computed once per call where pairs share it: a
// primary's placement reads the pair only through the location score the pair gives, and a
// secondary's reads the primary only through the memory it already mirrors for that primary, so
// a secondary mirroring nothing for the primary has one state per location score (differing only
// in whom the new memory is kept for, which neither the checks nor the score read).
class PairTrials {
 public:
  using Outcome = std::optional<FailMode>;  // the failure; none when the placement works
  // A node's new state with its values for the pair score, taken on first use.
  struct Trial {
    OpResult<Node> node;
    std::optional<PairScorer::Prepared> prepared;
    std::optional<PairScorer::Terms> terms;  // as secondary, of the one scorer the trials serve
  };
  using Trials = std::map<int64_t, Trial>;  // by location score; entries stay in place

  // The trials of the searches of one list of requests, kept from search to search for the nodes
  // a placement left as they were: a trial reads only its node (the very one, held here), the
  // location score and the instance's placement form (the instance but for its name, alias,
  // numbers and NICs, which a placement reads only to list it or not at all), and the force flag.
  class Memo {
   public:
    // Whether the kept trials are those of this form; else they are dropped.
    void follow(const AlgorithmOptions& opts, const Instance& inst) {
      Instance f = placementForm(inst);
      if (form_ && *form_ == f && force_ == opts.algIgnoreSoftErrors) return;
      form_ = std::move(f);
      force_ = opts.algIgnoreSoftErrors;
      kept_.clear();
    }
    struct Kept {
      Container<Node>::Ptr node;
      Trials primary, secondary;
      std::vector<int64_t> keeps;  // the node's, as the slot holds them
    };
    // The trials kept for this very node, taken out; none when it is another.
    std::optional<Kept> take(int64_t idx, const Node* node) {
      auto it = kept_.find(idx);
      if (it == kept_.end()) return std::nullopt;
      std::optional<Kept> out;
      if (it->second.node.get() == node) out = std::move(it->second);
      kept_.erase(it);
      return out;
    }
    void keep(int64_t idx, Kept k) { kept_[idx] = std::move(k); }

   private:
    std::optional<Instance> form_;
    bool force_ = false;
    std::unordered_map<int64_t, Kept> kept_;
  };

  PairTrials(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst, Memo* memo = nullptr)
      : opts_(opts), nodes_(nodes), inst_(inst), memo_(memo) {
    // Where node indices are dense (as loaders number nodes), a table finds the handles.
    if (!nodes.empty() && denseIndices(nodes.minIndex(), nodes.maxIndex(), nodes.size()))
      dense_.assign(static_cast<size_t>(nodes.maxIndex()) + 1, noSlot);
    if (memo_) memo_->follow(opts, inst);
  }
  // Hands the trials to the memo, where there is one.
  ~PairTrials() {
    if (!memo_) return;
    for (Slot& s : slots_)
      memo_->keep(s.idx, {nodes_.lookupPtr(s.idx), std::move(s.primary), std::move(s.secondary), std::move(s.keeps)});
  }
  PairTrials(const PairTrials&) = delete;
  PairTrials& operator=(const PairTrials&) = delete;

  // The handle of a node for the calls below, made on first use.
  uint32_t slot(int64_t idx) {
    if (idx >= 0 && static_cast<size_t>(idx) < dense_.size()) {
      uint32_t& at = dense_[static_cast<size_t>(idx)];
      if (at == noSlot) at = addSlot(idx);
      return at;
    }
    auto [it, fresh] = slotOf_.emplace(idx, 0);
    if (fresh) it->second = addSlot(idx);
    return it->second;
  }
  const Node& node(uint32_t slot) const { return *slots_[slot].node; }

  int64_t locationScore(uint32_t pslot, uint32_t sslot) {
    const int32_t a = slots_[pslot].tags, b = slots_[sslot].tags;
    constexpr int64_t unknown = std::numeric_limits<int64_t>::min();
    if (locs_.size() <= static_cast<size_t>(a)) locs_.resize(static_cast<size_t>(a) + 1);
    auto& row = locs_[static_cast<size_t>(a)];
    if (row.size() <= static_cast<size_t>(b)) row.resize(tagReps_.size(), unknown);
    int64_t& cell = row[static_cast<size_t>(b)];
    if (cell == unknown) cell = commonLocationTags(*tagReps_[static_cast<size_t>(a)], *tagReps_[static_cast<size_t>(b)]);
    return cell;
  }

  // Whether the secondary already mirrors memory for the primary: then its trial is the pair's own.
  bool mirrors(uint32_t sslot, int64_t pdx) const {
    const auto& k = slots_[sslot].keeps;
    return std::binary_search(k.begin(), k.end(), pdx);
  }

  Trial& asPrimary(uint32_t pslot, int64_t loc) {
    Slot& p = slots_[pslot];
    if (p.lastPrimary && p.lastPrimaryLoc == loc) return *p.lastPrimary;
    auto it = p.primary.find(loc);
    if (it == p.primary.end())
      it = p.primary.emplace(loc, Trial{addPriEx(opts_.algIgnoreSoftErrors, *p.node, placedOn(inst_, p.idx, -1, loc)), {}, {}}).first;
    p.lastPrimaryLoc = loc;
    return *(p.lastPrimary = &it->second);
  }
  // For a primary it does not mirror.
  Trial& asSecondary(uint32_t sslot, int64_t pdx, int64_t loc) {
    Slot& s = slots_[sslot];
    if (s.lastSecondary && s.lastSecondaryLoc == loc) return *s.lastSecondary;
    auto it = s.secondary.find(loc);
    if (it == s.secondary.end())
      it = s.secondary.emplace(loc, Trial{addSecExEx(false, false, *s.node, placedOn(inst_, pdx, s.idx, loc), pdx), {}, {}}).first;
    s.lastSecondaryLoc = loc;
    return *(s.lastSecondary = &it->second);
  }
  const PairScorer::Prepared& prepared(uint32_t slot, Trial& t) const {
    if (!t.prepared) t.prepared = PairScorer::prepare(*slots_[slot].node, t.node.value());
    return *t.prepared;
  }
  const PairScorer::Terms& terms(const PairScorer& scorer, uint32_t slot, Trial& t) const {
    if (!t.terms) t.terms = scorer.terms(prepared(slot, t));
    return *t.terms;
  }

  // The first failure placing the instance on the pair meets, the primary's before the
  // secondary's; none when both placements work.
  Outcome pair(uint32_t pslot, uint32_t sslot) {
    const int64_t loc = locationScore(pslot, sslot);
    const int64_t pdx = slots_[pslot].idx;
    if (Outcome f = outcomeOf(asPrimary(pslot, loc).node)) return f;
    if (!mirrors(sslot, pdx)) return outcomeOf(asSecondary(sslot, pdx, loc).node);
    const Slot& s = slots_[sslot];
    return outcomeOf(addSecExEx(false, false, *s.node, placedOn(inst_, pdx, s.idx, loc), pdx));
  }

 private:
  struct Slot {
    int64_t idx;
    const Node* node;
    int32_t tags;
    std::vector<int64_t> keeps;                  // primaries it mirrors memory for
    Trials primary, secondary;
    // The trials last asked for: pairs mostly share a location score.
    Trial* lastPrimary = nullptr;
    Trial* lastSecondary = nullptr;
    int64_t lastPrimaryLoc = 0, lastSecondaryLoc = 0;
  };

  static Outcome outcomeOf(const OpResult<Node>& r) { return r.isBad() ? Outcome(r.error()) : std::nullopt; }

  static constexpr uint32_t noSlot = std::numeric_limits<uint32_t>::max();
  uint32_t addSlot(int64_t idx) {
    const Node& n = nodes_.at(idx);
    Slot s{idx, &n, tagId(n), {}, {}, {}, nullptr, nullptr, 0, 0};
    bool kept = false;
    if (memo_)
      if (auto k = memo_->take(idx, &n)) {
        s.primary = std::move(k->primary);
        s.secondary = std::move(k->secondary);
        // Terms are a scorer's own: taken again of this search's.
        for (auto& [loc, t] : s.secondary) t.terms.reset();
        for (auto& [loc, t] : s.primary) t.terms.reset();
        // The very node: the same peers.
        s.keeps = std::move(k->keeps);
        kept = true;
      }
    if (!kept) {
      for (const auto& [k, v] : n.peers.pairs()) s.keeps.push_back(k);
      std::sort(s.keeps.begin(), s.keeps.end());
    }
    slots_.push_back(std::move(s));
    return static_cast<uint32_t>(slots_.size() - 1);
  }

  int32_t tagId(const Node& n) {
    auto [it, fresh] = tagIds_.emplace(*n.locationTags, static_cast<int32_t>(tagReps_.size()));
    if (fresh) tagReps_.push_back(&n);
    return it->second;
  }

  const AlgorithmOptions& opts_;
  const Container<Node>& nodes_;
  const Instance& inst_;
  Memo* memo_;
  std::vector<uint32_t> dense_;  // by node index; noSlot until made
  std::unordered_map<int64_t, uint32_t> slotOf_;  // where the indices are not dense
  std::vector<Slot> slots_;
  std::map<std::set<std::string>, int32_t> tagIds_;
  std::vector<const Node*> tagReps_;
  std::vector<std::vector<int64_t>> locs_;  // by tag set ids; unknown until needed
};

// The trials of secondaries that mirror memory for the primary, kept from search to search of one
// list of requests for the nodes a placement left as they were: such a trial reads only its node
// (the very one, held here), the primary's index, the location score, the instance's placement
// form and nothing of the force flag.
class MirroredTrials {
 public:
  struct Trial {
    OpResult<Node> node;
    std::optional<PairScorer::Prepared> prepared;  // taken on first use
    bool tame = false;                             // PairScorer::tame of prepared
  };
  // Whether the kept trials are those of this form; else they are dropped.
  void follow(const Instance& inst) {
    Instance f = placementForm(inst);
    if (form_ && *form_ == f) return;
    form_ = std::move(f);
    kept_.clear();
    mirrors_.clear();
  }
  // What a search reads of a primary's trials with the secondaries that mirror memory for it, in
  // their order: kept while those are the very nodes (held here, so no other node takes their
  // place) and the location score and the scorer's node counts, all a trial's terms read besides,
  // stay the same. A member's terms point to its trial, kept as long as its node.
  struct Mirrors {
    struct Member {
      int64_t sdx;
      Container<Node>::Ptr node;
      std::optional<PairScorer::Terms> terms;  // none where the trial failed
    };
    std::vector<Member> members;
    int64_t loc = 0;
    std::array<double, cvMetricCount> counts{};
    PairScorer::TermBounds box{};  // of the members' terms, where any
    bool built = false;
    uint64_t search = 0;  // the last search that took them
  };
  Mirrors& mirrorsOf(int64_t pdx) { return mirrors_[pdx]; }
  // A number per search, for the searches' stamps.
  uint64_t nextSearch() { return ++searches_; }
  // The trial of the secondary sdx of `nodes` for the primary pdx with that location score.
  Trial& of(const Container<Node>& nodes, const Instance& inst, int64_t pdx, int64_t sdx, int64_t loc) {
    Kept& k = kept_[sdx];
    // Compared by address first: the handle's copy costs more than the lookup.
    if (k.node.get() != nodes.lookup(sdx)) {
      k.trials.clear();
      k.node = nodes.lookupPtr(sdx);
    }
    auto it = k.trials.find({pdx, loc});
    if (it == k.trials.end()) {
      it = k.trials
               .emplace(std::make_pair(pdx, loc),
                        Trial{addSecExEx(false, false, *k.node, placedOn(inst, pdx, sdx, loc), pdx), {}, false})
               .first;
    }
    Trial& t = it->second;
    if (t.node.isOk() && !t.prepared) {
      t.prepared = PairScorer::prepare(*k.node, t.node.value());
      t.tame = PairScorer::tame(*t.prepared);
    }
    return t;
  }

 private:
  struct Kept {
    Container<Node>::Ptr node;
    std::map<std::pair<int64_t, int64_t>, Trial> trials;  // by (primary, location score); stay in place
  };
  std::optional<Instance> form_;
  std::unordered_map<int64_t, Kept> kept_;
  std::unordered_map<int64_t, Mirrors> mirrors_;  // by primary
  uint64_t searches_ = 0;
};

// Repeated pair placers carried from search to search of one list of requests, one per set of
// pair targets and placement form met (a few kept, the least recently used given up): each
// request's cluster is the one before with a placement more, so a placer told which nodes changed
// since it last looked (the very nodes are held, so no other node takes their place unseen)
// searches for what those changes moved instead of planting its search anew.
class CarriedPairs {
 public:
  // The pair tryAllocChoosing judges first for the instance on these targets, as the placer finds
  // it; none where the placer cannot vouch that its choice is that pair (some score may be NaN,
  // the order then being another) or finds none.
  std::optional<AllocCandidate> first(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                                      const PairTargets& targets);

 private:
  struct Carried {
    PairTargets targets;
    Instance form;
    RepeatedPairAlloc placer;
    std::vector<Container<Node>::Ptr> seen;  // by node index: the node the placer last looked at
    uint64_t usedAt = 0;
  };
  static constexpr size_t keep = 4;
  std::vector<Carried> carried_;
  uint64_t clock_ = 0;
};

// The N+1 checkers of clusters grown one from another, as a list of requests places them: the
// checker of a cluster is built on first use, taking over from the last one built, and kept while
// the calls ask about the same cluster (the groups of one request).
class CheckerChain {
 public:
  struct Slot {
    std::optional<GlobalN1Checker>* checker;
    const GlobalN1Checker* from;
  };
  Slot slotFor(const Container<Node>& nodes, const Container<Instance>& instances) {
    if (cur_ && !cur_->isFor(nodes, instances)) {
      prev_ = std::move(cur_);
      cur_.reset();
    }
    return {&cur_, prev_ ? &*prev_ : nullptr};
  }

 private:
  std::optional<GlobalN1Checker> cur_, prev_;

 public:
  // The pair trials the searches of these clusters keep for the nodes they share.
  PairTrials::Memo pairTrials;
  MirroredTrials mirroredTrials;
  CarriedPairs carriedPairs;
};

// tryAlloc over pair or single targets, computed in its fast way; with `checker`, the N+1 checker
// of the cluster is kept there (built from `from` where given).
Result<AllocSolution> tryAllocFast(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                   const Container<Instance>& instances, const Instance& inst,
                                   const AllocTargets& targets, std::optional<GlobalN1Checker>* checker = nullptr,
                                   const GlobalN1Checker* from = nullptr);
// tryAllocFast judging the pairs in one order over all entries (see its definition).
Result<AllocSolution> tryAllocChoosing(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                       const Container<Instance>& instances, const Instance& inst,
                                       const AllocTargets& targets, std::optional<GlobalN1Checker>* checker,
                                       const GlobalN1Checker* from, PairTrials::Memo& memo,
                                       MirroredTrials& mirrored, CarriedPairs& carried);

}  // namespace corvel::mirdex::placers
