// The repeated pair placer: mirrored copies of one template placed one after another.
#include "Corvel/Mirdex/Cluster/Placers/Common.hpp"
#include "Corvel/Mirdex/Cluster/Placers/LowHeap.hpp"
#include "Corvel/Mirdex/Cluster/Placers/PairCarry.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/OrderedWalk.hpp"
#include "Corvel/Mirdex/Cluster/PairLanes.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"
#include "Corvel/Mirdex/Cluster/Utils.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"


namespace corvel::mirdex {

using namespace placers;

// ---------------------------------------------------------------------------------------------
// Repeated pair allocation
//
// The pair score reads of each of the two changed nodes only its metric rows before and after,
// its offline flag and its per-key counts: pairs whose nodes agree in these get the same double.
// A node's trial as secondary depends on the primary only through the memory it already mirrors
// for that primary, and its trial as primary only through the location score the pair gives.

namespace {

// Whether the placement of `inst` on `n` fails, tried on a draft: the checks read only `n`, never
// what they write, so the draft fails exactly when a copy of the node would, and no node is copied
// for the many trials that fail. Drafts take no exclusion tags; `inst` must have none. The draft
// `out` is scratch: the checks decide before it is written, so what it held never matters.
bool failsAsPrimary(bool force, const Node& n, const Instance& inst, NodeDraft& out) {
  return addPriInto(force, n, inst, out).has_value();
}
bool failsAsSecondary(const Node& n, const Instance& inst, int64_t pdx, NodeDraft& out) {
  return addSecInto(false, false, n, inst, pdx, out).has_value();
}

// Per spread metric, about how much a unit of a secondary's countTimesDiffOfSquares moves the
// score with the primed totals `pt`: the metric's weight over the primed spread and squared count.
// Only the order of leaves reads it.
std::array<double, PairScorer::spreadMetrics> spreadScales(const PairScorer::PrimedTerms& pt) {
  std::array<double, PairScorer::spreadMetrics> out{};
  size_t at = 0;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const CVInfoEntry& e = detailedCVInfoExt[m];
    if (e.kind != StatisticKind::StdDev) continue;
    const double spread = std::max(pt.stillValue[m], 1e-9);
    out[at++] = e.weight / (spread * std::max(pt.countSquared[m], 1.0));
  }
  return out;
}

// The spatial order's dimensions are the spread slots, each item's places in them a row of
// `spatialRow` doubles (the slots, then zeros to a whole number of lanes of four).
constexpr size_t spatialDims = PairScorer::spreadMetrics, spatialRow = (spatialDims + 3) / 4 * 4;
using SpatialEnds = std::array<double, spatialRow>;

// Per slot, the least and the most place of items[lo, hi) into `least` and `most`, each taken
// over the items in order with std::min and std::max.
void spatialEnds(const std::vector<uint32_t>& items, size_t lo, size_t hi, const double* keys, SpatialEnds& least,
                 SpatialEnds& most) {
  least.fill(std::numeric_limits<double>::infinity());
  most.fill(-std::numeric_limits<double>::infinity());
  for (size_t d = 0; d < spatialDims; ++d) {
    double a = least[d], b = most[d];
    for (size_t i = lo; i < hi; ++i) {
      const double k = keys[static_cast<size_t>(items[i]) * spatialRow + d];
      a = std::min(a, k);
      b = std::max(b, k);
    }
    least[d] = a;
    most[d] = b;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// spatialEnds four slots at a time: minpd(k, a) is std::min(a, k) and maxpd(k, b) std::max(b, k),
// NaNs and signed zeros included, and each slot still takes the items in order.
__attribute__((target("avx"))) void spatialEndsWide(const std::vector<uint32_t>& items, size_t lo, size_t hi,
                                                    const double* keys, SpatialEnds& least, SpatialEnds& most) {
  static_assert(spatialRow == 16, "four lanes of four");
  const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity()), ninf = _mm256_sub_pd(_mm256_setzero_pd(), inf);
  __m256d a0 = inf, a1 = inf, a2 = inf, a3 = inf, b0 = ninf, b1 = ninf, b2 = ninf, b3 = ninf;
  for (size_t i = lo; i < hi; ++i) {
    const double* row = &keys[static_cast<size_t>(items[i]) * spatialRow];
    const __m256d k0 = _mm256_loadu_pd(row), k1 = _mm256_loadu_pd(row + 4), k2 = _mm256_loadu_pd(row + 8),
                  k3 = _mm256_loadu_pd(row + 12);
    a0 = _mm256_min_pd(k0, a0);
    a1 = _mm256_min_pd(k1, a1);
    a2 = _mm256_min_pd(k2, a2);
    a3 = _mm256_min_pd(k3, a3);
    b0 = _mm256_max_pd(k0, b0);
    b1 = _mm256_max_pd(k1, b1);
    b2 = _mm256_max_pd(k2, b2);
    b3 = _mm256_max_pd(k3, b3);
  }
  _mm256_storeu_pd(&least[0], a0);
  _mm256_storeu_pd(&least[4], a1);
  _mm256_storeu_pd(&least[8], a2);
  _mm256_storeu_pd(&least[12], a3);
  _mm256_storeu_pd(&most[0], b0);
  _mm256_storeu_pd(&most[4], b1);
  _mm256_storeu_pd(&most[8], b2);
  _mm256_storeu_pd(&most[12], b3);
}
#endif

// The least and most places of items[lo, hi) in each dimension, on wide lanes where `wide` says.
void spatialEndsOf(const std::vector<uint32_t>& items, size_t lo, size_t hi, const std::vector<double>& keys, bool wide,
                   SpatialEnds& least, SpatialEnds& most) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (wide) return spatialEndsWide(items, lo, hi, keys.data(), least, most);
#else
  (void)wide;
#endif
  spatialEnds(items, lo, hi, keys.data(), least, most);
}

// The dimension of widest range (the first of equal ones) and that range.
std::pair<size_t, double> widestOf(const SpatialEnds& least, const SpatialEnds& most) {
  size_t widest = 0;
  double range = -1.0;
  for (size_t d = 0; d < spatialDims; ++d)
    if (most[d] - least[d] > range) {
      range = most[d] - least[d];
      widest = d;
    }
  return {widest, range};
}

// Orders items[lo, hi) so that runs of the order hold boxes close together: split at the median
// of the dimension of widest range, then each half alike. `keys` holds each item's row; a tree
// whose leaves take this order then bounds its subtrees closely.
void spatialSplit(std::vector<uint32_t>& items, size_t lo, size_t hi, const std::vector<double>& keys, bool wide) {
  SpatialEnds least, most;
  while (hi - lo > 2) {
    spatialEndsOf(items, lo, hi, keys, wide, least, most);
    auto [widest, range] = widestOf(least, most);
    if (!(range > 0.0)) return;
    const size_t mid = lo + (hi - lo) / 2;
    const double* at = keys.data() + widest;
    std::nth_element(items.begin() + static_cast<std::ptrdiff_t>(lo), items.begin() + static_cast<std::ptrdiff_t>(mid),
                     items.begin() + static_cast<std::ptrdiff_t>(hi), [at](uint32_t x, uint32_t y) {
                       return at[static_cast<size_t>(x) * spatialRow] < at[static_cast<size_t>(y) * spatialRow];
                     });
    spatialSplit(items, lo, mid, keys, wide);
    lo = mid;
  }
}
// spatialSplit of every item, `key(item, slot)` the item's place in the slot, taken once per item
// and slot into `keys` (a buffer kept by the caller), not at every level of the split. The lanes
// pairScorerWideLanes() tells give the same order.
template <class Key>
void spatialOrder(std::vector<uint32_t>& items, std::vector<double>& keys, Key&& key) {
  if (items.size() <= 2) return;
  uint32_t top = 0;
  for (const uint32_t i : items) top = std::max(top, i + 1);
  keys.resize(static_cast<size_t>(top) * spatialRow);
  for (const uint32_t i : items) {
    double* row = &keys[static_cast<size_t>(i) * spatialRow];
    for (size_t d = 0; d < spatialDims; ++d) row[d] = key(i, d);
    std::fill(row + spatialDims, row + spatialRow, 0.0);
  }
  spatialSplit(items, 0, items.size(), keys, pairScorerWideLanes());
}

// Moves the items of [lo, hi) whose slot `first` takes into the `count` slots from lo, each by a
// swap with one whose slot it does not take; an item already on its side keeps its slot. Each
// slot is asked once, before any swap reaches it, with the item it held.
template <class First>
void settleInto(std::vector<uint32_t>& items, size_t lo, size_t hi, size_t count, First&& first) {
  size_t j = lo + count;
  for (size_t i = lo; i < lo + count; ++i) {
    if (first(i)) continue;
    while (j < hi && !first(j)) ++j;
    if (j == hi) return;
    std::swap(items[i], items[j++]);
  }
}

// The split of spatialSplit, each half taken as the least (or most) places in the dimension of
// widest range, equal places by their slot, and each item that its half holds already left in its
// slot: an order that was settled stays as it is where the places stayed, and moves little where
// few did. NaN places come last, so the halves are always of the sizes asked.
void spatialSettleSplit(std::vector<uint32_t>& items, size_t lo, size_t hi, const std::vector<double>& keys, bool wide,
                        std::vector<std::pair<double, size_t>>& scratch, std::vector<uint8_t>& dims, size_t node) {
  SpatialEnds least, most;
  auto before = [](const std::pair<double, size_t>& a, const std::pair<double, size_t>& b) {
    if (a.first < b.first || (std::isnan(b.first) && !std::isnan(a.first))) return true;
    if (b.first < a.first || (std::isnan(a.first) && !std::isnan(b.first))) return false;
    return a.second < b.second;
  };
  while (hi - lo > 2) {
    spatialEndsOf(items, lo, hi, keys, wide, least, most);
    auto [widest, range] = widestOf(least, most);
    if (!(range > 0.0)) return;
    // The dimension this split took last time, while its range is still near the widest: the
    // weights drift from sort to sort, and a split that changes its dimension moves most items.
    if (node < dims.size() && dims[node] < spatialDims && dims[node] != widest) {
      const size_t was = dims[node];
      if (most[was] - least[was] >= 0.75 * range) widest = was;
    }
    if (node >= dims.size()) dims.resize(2 * node + 2, static_cast<uint8_t>(spatialDims));
    dims[node] = static_cast<uint8_t>(widest);
    const size_t mid = lo + (hi - lo) / 2;
    auto place = [&](size_t slot) {
      return std::pair<double, size_t>{keys[static_cast<size_t>(items[slot]) * spatialRow + widest], slot};
    };
    scratch.clear();
    for (size_t i = lo; i < hi; ++i) scratch.push_back(place(i));
    const auto nth = scratch.begin() + static_cast<std::ptrdiff_t>(mid - lo);
    std::nth_element(scratch.begin(), nth, scratch.end(), before);
    const std::pair<double, size_t> cut = *nth;
    settleInto(items, lo, hi, mid - lo, [&](size_t slot) { return before(place(slot), cut); });
    spatialSettleSplit(items, lo, mid, keys, wide, scratch, dims, 2 * node);
    lo = mid;
    node = 2 * node + 1;
  }
}
// spatialSettleSplit of items[0, count), `key(item, slot)` taken once per item and slot into `keys`
// as spatialOrder takes them.
template <class Key>
void spatialSettle(std::vector<uint32_t>& items, size_t count, std::vector<double>& keys,
                   std::vector<std::pair<double, size_t>>& scratch, std::vector<uint8_t>& dims, Key&& key) {
  if (count <= 2) return;
  uint32_t top = 0;
  for (size_t i = 0; i < count; ++i) top = std::max(top, items[i] + 1);
  keys.resize(static_cast<size_t>(top) * spatialRow);
  for (size_t i = 0; i < count; ++i) {
    double* row = &keys[static_cast<size_t>(items[i]) * spatialRow];
    for (size_t d = 0; d < spatialDims; ++d) row[d] = key(items[i], d);
    std::fill(row + spatialDims, row + spatialRow, 0.0);
  }
  spatialSettleSplit(items, 0, count, keys, pairScorerWideLanes(), scratch, dims, 1);
}

// Records let go, a few of them kept for the next ones made: a refresh makes about as many kinds
// as it lets go, and each made and freed its kilobyte records anew.
template <class T>
struct Spares {
  static constexpr size_t kept = 64;
  std::vector<std::unique_ptr<T>> held;
  // A record let go, or none.
  std::unique_ptr<T> take() {
    if (held.empty()) return nullptr;
    std::unique_ptr<T> t = std::move(held.back());
    held.pop_back();
    return t;
  }
  void give(std::unique_ptr<T> t) {
    if (held.size() < kept) held.push_back(std::move(t));
  }
};

}  // namespace

struct RepeatedPairAlloc::State {
  // Keys to values, open addressed at a load of at most a half, cleared all at once by a new
  // generation (a slot is live when its `gen` is the table's): a step's lookups allocate nothing
  // per key, where a map's node per key was a fifth of the placer's allocations.
  template <class V>
  struct KeyTable {
    struct Slot {
      uint64_t key = 0;
      V value{};
      uint32_t gen = 0;
    };
    std::vector<Slot> slots;
    size_t live = 0;
    uint32_t gen = 1;
    void clear() {
      live = 0;
      if (++gen == 0) {
        slots.assign(slots.size(), Slot{});
        gen = 1;
      }
    }
    const V* find(uint64_t key) const {
      if (slots.empty()) return nullptr;
      const Slot& at = slots[slotOf(key)];
      return at.gen == gen ? &at.value : nullptr;
    }
    // The key's value, `value` put there where the key is new (`added` tells).
    V& findOrAdd(uint64_t key, V value, bool& added) {
      if (2 * (live + 1) > slots.size()) {
        std::vector<Slot> old(std::max<size_t>(64, 2 * slots.size()));
        old.swap(slots);
        for (const Slot& o : old)
          if (o.gen == gen) slots[slotOf(o.key)] = o;
      }
      Slot& at = slots[slotOf(key)];
      added = at.gen != gen;
      if (added) {
        at = {key, value, gen};
        ++live;
      }
      return at.value;
    }

   private:
    // The key's slot, or the free one where it would go.
    size_t slotOf(uint64_t key) const {
      const size_t mask = slots.size() - 1;
      const uint64_t h = key * 0x9E3779B97F4A7C15ull;
      for (size_t i = (h ^ h >> 32) & mask;; i = (i + 1) & mask)
        if (slots[i].gen != gen || slots[i].key == key) return i;
    }
  };

  static constexpr int32_t failed = -1;
  static constexpr int32_t unknown = -2;

  // One kind of node change, as the pair score sees it: its prepared rows, with the counts they
  // point to held here (the score reads nothing else of the two nodes).
  struct Change {
    TagCountMap<std::pair<std::string, std::string>> countsBefore, countsAfter;
    PairScorer::Prepared prep;
    int32_t mapBefore, mapAfter;
    uint64_t hash;  // its key in changeIndex
    int32_t sameHash = -1;  // the next kind of the same hash
  };
  // The changes by kind number. A run's kinds peak as it starts, every node a kind of its own,
  // and most numbers are dead by its end, when the copies' records peak: a dead number holds no
  // record (each is its own block, as in a deque of records this large), and a few records let
  // go are kept for the next kinds made. Records never move, so references to them hold as
  // numbers are added.
  struct ChangeTable {
    std::vector<std::unique_ptr<Change>> slots;
    Spares<Change> spare;
    size_t size() const { return slots.size(); }
    Change& operator[](size_t k) { return *slots[k]; }
    const Change& operator[](size_t k) const { return *slots[k]; }
    // The record of kind k, a new number when k is the table's size, set to `c`.
    Change& put(size_t k, Change&& c) {
      if (k == slots.size()) slots.emplace_back();
      std::unique_ptr<Change>& at = slots[k];
      at = spare.take();
      if (at)
        *at = std::move(c);
      else
        at = std::make_unique<Change>(std::move(c));
      return *at;
    }
    // Kind k is dead: its record goes, its number stays for the next kind.
    void free(size_t k) {
      std::unique_ptr<Change>& at = slots[k];
      at->countsBefore = {};
      at->countsAfter = {};
      spare.give(std::move(at));
    }
  };
  struct NodeCache {
    bool valid = false;
    // The two primary checks are of the node and template even where the rest is not valid.
    bool primaryChecked = false;
    bool policyFails = false;
    bool primaryFails = false;  // as primary, whatever the location score; false when unknown
    int32_t tags = 0;
    std::map<int64_t, int32_t> priByLoc;  // location score -> change kind (or failed)
    std::vector<int32_t> mirrored;        // the primaries of its specials, ascending
    int32_t secGeneric = failed;          // as secondary of a primary it mirrors nothing for
    // Per primary it mirrors memory for, unless its kind there is secGeneric (see refresh): its
    // change kind, its leaf in that primary's tree of the tag set (-1 for a failed kind, which no
    // tree holds) and its place in specialsOf[pdx].
    // Node indices are held in 32 bits (see the constructor): a full cluster's nodes mirror
    // memory for dozens of primaries each, and these records are most of what the caches hold.
    struct Special {
      int32_t pdx;
      int32_t kind, tree, leaf, rev;
    };
    std::vector<Special> specials;
  };
  // Steps a list's tree of a tag set's kinds keeps its leaves' order for: it is ordered anew then
  // (see spatialOrder), the kinds that came since having taken the places of those gone. A step
  // changes the kinds of a few nodes whatever their number, so the steps grow with the kinds: at
  // a fixed number of steps, planting the thousand kinds of a 4,000-node cluster took an eighth
  // of a run. The order only steers the descent (any order gives the same choice).
  static uint32_t resortKindsAfter(size_t kinds) { return std::max<uint32_t>(16, static_cast<uint32_t>(kinds / 16)); }
  // Secondaries of one tag set, each a leaf of a tree of bounds kept from step to step: a
  // secondary's terms read only its own change and the node counts, so a leaf's bounds change only
  // with its kind, and a step fixes the paths of the leaves it changed. The leaves are the
  // secondaries that mirror memory for a primary, or the kinds of a list.
  // A primary's secondaries are many and its trees many (one per primary of the run, held all
  // along): their leaves share buckets of eight, which keeps the trees small, the descent then
  // scoring a bucket's few leaves one by one (on clusters of nodes that all differ, a bucket's
  // box bounds its specials far below their scores, and a pair rarely is near the best). On
  // clusters of 1,000 to 2,000 nodes buckets of eight take as long as buckets of four, and their
  // trees half the boxes, which are the most a long run holds; a list's kinds are few trees, each
  // a leaf its own.
  static constexpr size_t specialsPerBucket = 8;
  // The trees of specials hold most of a run's boxes, and grow by a leaf at a time, a step adding
  // a few leaves to a few trees: they are given a sixteenth to spare, a rebuild of such a tree
  // costing about what fixing the paths of its new leaves would.
  static constexpr size_t specialsSpare = 16;
  struct SpecialTree {
    // A primary's trees are packed (see BucketTree): they are the many.
    explicit SpecialTree(int32_t t, size_t perBucket = specialsPerBucket, bool packed = false, bool grows = false)
        : tags(t), grows(grows), bounds(perBucket, perBucket == 1 ? 4 : specialsSpare, packed) {}
    int32_t tags;
    bool grows;  // a primary's tree: of the specials whose reserved memory grows (see growsRow)
    // Per leaf: the secondary (in 32 bits, as the caches hold it), or the change of a list's kind;
    // -1 when free. A run's trees of specials hold a leaf per special.
    std::vector<int32_t> sdx;
    std::vector<int32_t> kind;  // per leaf
    std::vector<int32_t> freeLeaves;
    BucketTree bounds;
    std::vector<int32_t> dirty;  // leaves changed since the boxes were fixed, each once
    std::vector<uint8_t> isDirty;  // per leaf
    bool rebuild = true;           // every box is to be taken anew
    uint32_t added = 0;            // leaves added since the leaves were last ordered
    uint32_t rootMoves = 0;        // counts the fixes that changed the root's bits or fill
    // Whether a packed tree's root is filled, as its last fix or dropBoxes left it: the entry trees
    // ask for every leaf they bound, and the tree's fill flags lie elsewhere in memory.
    bool rooted = false;
    int32_t add(int64_t at, int32_t k) {
      ++added;
      int32_t leaf;
      if (!freeLeaves.empty()) {
        leaf = freeLeaves.back();
        freeLeaves.pop_back();
      } else {
        leaf = static_cast<int32_t>(sdx.size());
        sdx.push_back(-1);
        kind.push_back(-1);
        isDirty.push_back(0);
      }
      sdx[static_cast<size_t>(leaf)] = static_cast<int32_t>(at);
      kind[static_cast<size_t>(leaf)] = k;
      mark(leaf);
      return leaf;
    }
    void drop(int32_t leaf) {
      sdx[static_cast<size_t>(leaf)] = -1;
      freeLeaves.push_back(leaf);
      mark(leaf);
    }
    void mark(int32_t leaf) {
      uint8_t& d = isDirty[static_cast<size_t>(leaf)];
      if (!d) dirty.push_back(leaf);
      d = 1;
    }
    // No leaves, every box to be taken anew.
    void reset() {
      sdx.clear();
      kind.clear();
      freeLeaves.clear();
      dirty.clear();
      isDirty.clear();
      rebuild = true;
    }
  };
  // A list's kinds of one tag set under their bounds, kept as the kinds come and go (see regroup);
  // the leaves hold the kinds' changes. The order of the leaves only steers the descent (the best
  // pairs first, so that bounds cut early): any order gives the same choice.
  // A tag set's kinds split in two (see plant): those whose pair leaves the secondary's reserved
  // memory as it is, which win by far where they work (it is a sum of the score), in leaves below
  // `split`, and the rest. One box of both bounds a pair by the reserved memory of the first and
  // the disk load of the second, far below any pair's score, while each part's box bounds its own
  // pairs closely; the parts are read off the tree, whatever kinds came since.
  struct KindTree : SpecialTree {
    KindTree() : SpecialTree(-1, 1) {}
    bool planted = false;  // else the tree follows none of the kinds
    uint32_t sortedAt = 0;
    uint32_t split = 0;  // the leaves of the first part, as planted
    std::array<PairScorer::TermBounds, 2> parts;  // of leaves [0, split) and [split, end), as last fixed
    std::array<bool, 2> partFilled{};
    std::vector<int32_t> freeFirst;  // the free leaves below `split`; freeLeaves holds those above
    // A leaf for the kind in its part (`first`), free or new: a kind of the first part that finds
    // none free takes a new one, in the second part, which then bounds it (less closely).
    int32_t add(int64_t at, int32_t k, bool first) {
      std::vector<int32_t>& free = first ? freeFirst : freeLeaves;
      if (free.empty()) return SpecialTree::add(at, k);
      const int32_t leaf = free.back();
      free.pop_back();
      ++added;
      sdx[static_cast<size_t>(leaf)] = static_cast<int32_t>(at);
      kind[static_cast<size_t>(leaf)] = k;
      mark(leaf);
      return leaf;
    }
    void drop(int32_t leaf) {
      SpecialTree::drop(leaf);
      if (static_cast<uint32_t>(leaf) >= split) return;
      freeLeaves.pop_back();
      freeFirst.push_back(leaf);
    }
    // Room for `count` more kinds of the first part, as free leaves of it, after those planted.
    void spareFirst(size_t count) {
      for (size_t i = 0; i < count; ++i) {
        freeFirst.push_back(static_cast<int32_t>(sdx.size()));
        sdx.push_back(-1);
        kind.push_back(-1);
        isDirty.push_back(0);
      }
      split = static_cast<uint32_t>(sdx.size());
    }
  };
  // A secondary list shared by entries: the entry's own list, or that list with the primary put
  // back in index order (the primary then is skipped).
  struct List {
    std::vector<int64_t> members;
    std::vector<int32_t> posOf;  // by node index, -1 when absent
    std::vector<uint32_t> stamp;
    // The members' kinds as (location tag set, change kind) with their positions, kept as the
    // members' caches are refreshed: a member's kind is read of its cache alone, so the kinds
    // follow the refreshes exactly, and a step regroups only the nodes it changed.
    struct Kind {
      int32_t tags, change;
      std::vector<int32_t> positions;  // ascending, never empty
      // Its leaf in the tree of its tag set, read only while that tree is planted: a planted tree
      // holds exactly the list's kinds of its tag set, so the leaf moves with the kind.
      int32_t leaf = -1;
    };
    std::vector<Kind> kinds;                           // in no particular order
    std::unordered_map<uint64_t, uint32_t> kindIndex;  // by (tags << 32 | change)
    // The kinds by location tag set, the first tagCount (tags, kind numbers): the tag sets in the
    // order of their first kind, each one's kinds ascending, as a pass over `kinds` files them.
    // Kept as the kinds come and go (see fileKind), where that pass at every step grew with the
    // cluster; `slotOf` tells a tag set's place (-1: none).
    std::vector<std::pair<int32_t, std::vector<uint32_t>>> byTags;
    size_t tagCount = 0;
    std::vector<int32_t> slotOf;  // by tag set
    void swapSlots(size_t a, size_t b) {
      std::swap(byTags[a], byTags[b]);
      slotOf[static_cast<size_t>(byTags[a].first)] = static_cast<int32_t>(a);
      slotOf[static_cast<size_t>(byTags[b].first)] = static_cast<int32_t>(b);
    }
    // Files the kind at `kx` with its tag set: a tag set's first kind may now come before that of
    // the tag sets ahead of it.
    void fileKind(uint32_t kx) {
      const auto tags = static_cast<size_t>(kinds[kx].tags);
      if (slotOf.size() <= tags) slotOf.resize(tags + 1, -1);
      if (slotOf[tags] < 0) {
        if (tagCount == byTags.size()) byTags.emplace_back();
        byTags[tagCount].first = static_cast<int32_t>(tags);
        byTags[tagCount].second.clear();
        slotOf[tags] = static_cast<int32_t>(tagCount++);
      }
      auto slot = static_cast<size_t>(slotOf[tags]);
      std::vector<uint32_t>& of = byTags[slot].second;
      of.insert(std::lower_bound(of.begin(), of.end(), kx), kx);
      for (; slot > 0 && byTags[slot - 1].second.front() > kx; --slot) swapSlots(slot - 1, slot);
    }
    // Takes the kind at `kx` out of its tag set: a tag set left without kinds goes, one whose first
    // kind it was may now come after tag sets behind it.
    void unfileKind(uint32_t kx) {
      const auto tags = static_cast<size_t>(kinds[kx].tags);
      auto slot = static_cast<size_t>(slotOf[tags]);
      std::vector<uint32_t>& of = byTags[slot].second;
      of.erase(std::lower_bound(of.begin(), of.end(), kx));
      if (of.empty()) {
        for (; slot + 1 < tagCount; ++slot) swapSlots(slot, slot + 1);
        slotOf[tags] = -1;
        --tagCount;
        return;
      }
      for (; slot + 1 < tagCount && byTags[slot + 1].second.front() < byTags[slot].second.front(); ++slot)
        swapSlots(slot, slot + 1);
    }
    // By tag set, the bounded search's tree of the kinds.
    std::vector<KindTree> trees;
  };
  struct Entry {
    int64_t pdx;
    int32_t list;
    bool selfExcluded;
  };

  // A list's entries as the leaves of a tree of bounds, kept from step to step: per node and tag
  // set, the join of the boxes of its entries' primaries' kinds with the tag set (the terms of a
  // change as secondary are those of its priming too) and, per growsRow, the join of the roots of
  // their specials' trees of the tag set. Neither reads the step's totals, so a leaf changes only
  // with its primary's kinds or specials, which the refreshes mark, or with the node counts (every leaf).
  // A node's bound with the step's totals (PairScorer::lowerBound of a set of primaries) bounds
  // every pair below it, and a step takes anew only the marked leaves and their paths.
  static constexpr uint32_t noEntry = std::numeric_limits<uint32_t>::max();
  // A primary's specials of a tag set are kept in two trees, and an entry's in two rows, by whether
  // the secondary's reserved memory grows with the pair: most specials pair with either a low disk
  // load or no growth of reserved memory, and one box of both bounds them by a pair with both,
  // far below any pair's score. Which tree a special is in only steers the search: an entry's
  // descent visits every tree whose bound is not above its bar, and its pick takes the least
  // score, then the later position, whichever tree a pair came from. Past splitNodes nodes the
  // second rows and trees would take a run past its memory: a row and a tree per tag set then.
  static constexpr size_t splitNodes = 4096;
  size_t specialRows = 2;  // 1 or 2, set with the targets
  // Up to this many nodes the lowest inner level holds its specials' rows too: joining them when
  // read costs a few per cent of a run, and below it their memory is small.
  static constexpr size_t lowHeldNodes = 2048;
  bool lowHeld = true;  // set with the targets
  void layoutFor(size_t nodes) {
    specialRows = nodes <= splitNodes ? 2 : 1;
    lowHeld = nodes <= lowHeldNodes;
  }
  struct EntryTree {
    uint32_t leaves = 0;             // a power of two, node 1 the root, leaf i node leaves + i
    std::vector<uint32_t> leafEntry;  // by leaf, noEntry past the entries
    size_t tags = 0;                 // tag sets per node in the rows below
    // By node * tags + tag set, packed (see BucketTree): a large list's tree holds a box per node
    // and tag set here, and a leaf's primary box is bounded only with the join of the kinds.
    std::vector<PackedTermBounds> pri;
    std::vector<uint8_t> priFilled;
    // The specials' rows by (node * tags + tag set) * secPer + growsRow, of the inner nodes below
    // heldBelow: a leaf's rows are the roots of its primary's trees, read where they lie (see
    // leafRows), and on large clusters a node of the lowest level joins its two leaves' when read
    // (see lowRows), which leaves a large list's tree a quarter of the rows.
    std::vector<PackedTermBounds> sec;
    std::vector<uint8_t> secFilled;
    size_t secPer = 1;  // specialRows, as the rows were sized
    uint32_t heldBelow = 0;  // leaves, or leaves / 2 where the lowest level is joined when read
    size_t secRows() const { return tags * secPer; }
    std::vector<uint32_t> dirty;
    std::vector<uint8_t> isDirty;  // by leaf
    std::vector<uint8_t> ownDirty;  // by leaf: marked by a refresh of the entry's primary
    bool rebuild = true;
    uint32_t sortedAt = 0;  // the step the leaves were last sorted, 0: never
    std::vector<uint8_t> splitDims;  // by split of the last sort, the dimension it took
    // The inner node's primaries' rows joined anew of its children's.
    void fixPriRows(uint32_t i) {
      const size_t at = static_cast<size_t>(i) * tags, a = 2 * at, b = 2 * at + tags;
      for (size_t t = 0; t < tags; ++t) joinFilled(pri, priFilled, at + t, a + t, b + t, PackedTermBounds::join);
    }
    // joinFilled, telling whether the slot's bound changed: an empty slot's box is never read, so
    // two empty slots are the same whatever their boxes hold.
    static bool joinChanged(std::vector<PackedTermBounds>& box, std::vector<uint8_t>& filled, size_t at, size_t a,
                            size_t b) {
      return joinInto(box[at], filled[at], filled[a] ? &box[a] : nullptr, filled[b] ? &box[b] : nullptr);
    }
    // The join of `a` and `b` (null: empty) into `box`, telling whether its bound changed.
    static bool joinInto(PackedTermBounds& box, uint8_t& filled, const PackedTermBounds* a, const PackedTermBounds* b) {
      const bool was = filled;
      if (!a && !b) {
        filled = 0;
        return was;
      }
      PackedTermBounds joined;
      if (a && b)
        PackedTermBounds::join(joined, *a, *b);
      else
        joined = a ? *a : *b;
      if (was && sameBounds(joined, box)) return false;
      box = joined;
      filled = 1;
      return true;
    }
    // Whether the leaf node's primaries' rows changed from `before` (by tag set).
    bool priChanged(uint32_t i, const std::vector<PackedTermBounds>& priBefore, const std::vector<uint8_t>& priWas) const {
      const size_t at = static_cast<size_t>(i) * tags;
      for (size_t t = 0; t < tags; ++t)
        if (priFilled[at + t] != priWas[t] || (priWas[t] && !sameBounds(pri[at + t], priBefore[t]))) return true;
      return false;
    }
  };

  AlgorithmOptions opts;
  PairTargets targets;  // kept only where every step searches in full
  bool direct = true;  // false: node indices too sparse for the tables, every step searches in full
  ChangeTable changes;
  // The change kinds by the hash of their rows, those of equal hashes chained through
  // Change::sameHash: a refresh lets go of about as many kinds as it makes, and a map's node and
  // list per kind were made and freed for each of them.
  placers::HeadTable changeIndex;
  // How many node caches hold each change kind. A kind no cache holds is dropped and its number
  // reused, so the kinds kept follow the nodes' present states, not every state a long run passed
  // through. A kind's number only names it (no order, tie or score reads it; the per-step tables
  // are stamped with their step, and a kept order of a tag set's kinds only steers the descent),
  // and a change met again after its kind was dropped is built anew, the same node values: the
  // choice cannot differ.
  std::vector<int32_t> holders;
  std::vector<int32_t> freeKinds;
  std::map<KeyCountMap, int32_t> mapIds;
  std::array<std::pair<TagCountMap<std::pair<std::string, std::string>>, int32_t>, 2> lastMaps{{{{}, -1}, {{}, -1}}};
  size_t nextMap = 0;
  std::vector<Node> tagReps;  // a node per location tag set
  std::map<std::set<std::string>, int32_t> tagIds;
  std::vector<NodeCache> cache;                                     // by node index
  std::vector<NodeCache::Special> specialsBuf;  // refresh's buffers
  std::vector<int32_t> mirroredBuf;
  // The indices whose cache turned invalid since the last step's refreshes, each once, unless
  // `allStale`: then any may be. A step refreshes these, not a walk of every cache, whose loads
  // missed for each of the cluster's nodes at every copy.
  std::vector<int64_t> stale;
  bool allStale = true;
  void markStale(int64_t idx) {
    NodeCache& c = cache[static_cast<size_t>(idx)];
    // An invalid cache is listed already, or every one is.
    if (c.valid && !allStale) stale.push_back(idx);
    c.valid = false;
    c.primaryChecked = false;
  }
  void invalidateAll() {
    for (auto& c : cache) {
      c.valid = false;
      c.primaryChecked = false;
    }
    allStale = true;
    stale.clear();
  }
  // Refreshes every invalid cache of the targets, in ascending index as a walk of `used` takes
  // them; the other indices stay invalid, as that walk leaves them.
  void refreshStale(const Container<Node>& nodes, const Instance& inst) {
    const auto take = [&](int64_t idx) {
      if (cache[static_cast<size_t>(idx)].valid) return;
      noteRefreshed(idx);
      refresh(nodes, inst, idx);
    };
    if (allStale) {
      for (const int64_t idx : used) take(idx);
    } else {
      std::sort(stale.begin(), stale.end());
      for (const int64_t idx : stale)
        if (std::binary_search(used.begin(), used.end(), idx)) take(idx);
    }
    allStale = false;
    stale.clear();
  }
  // By node index and location tag set (priStride of them), the node's change kind as primary
  // with the tag set's nodes, failed or unknown; unknown again once the node is refreshed.
  std::vector<int32_t> priKinds;
  size_t priStride = 0;
  // By primary, its secondaries' specials in no particular order (every reader takes the pairs of
  // distinct positions, whose choice no order changes): the secondary, its kind and the special's
  // place in the secondary's cache.
  struct Reverse {
    int32_t sdx;  // a node index, in 32 bits as the caches' own
    int32_t kind, at;
  };
  std::vector<std::vector<Reverse>> specialsOf;
  std::vector<std::vector<SpecialTree>> specialTrees;  // by primary, a tree per tag set and growsRow
  // The scorer's node counts the special trees' bounds were taken with: a secondary's terms read
  // them, and nothing else of the step.
  std::array<double, cvMetricCount> boundCounts{};
  std::vector<int64_t> used;                                        // every node index of the targets
  std::vector<List> lists;
  std::vector<Entry> entries;
  std::vector<EntryTree> entryTrees;           // by list
  std::vector<uint32_t> leafOf;                // by entry, in its list's tree
  std::vector<std::vector<uint32_t>> entriesOf;  // by node index: the entries of that primary
  // The entries' leaves by primary, those of node idx from markFrom[idx] to markFrom[idx + 1] in
  // the order of entriesOf, kept as the sorts move them (markOf: an entry's place): a refresh
  // marks the leaves of dozens of primaries, and each mark read three tables apart.
  struct Mark {
    uint32_t list, leaf;
  };
  std::vector<uint32_t> markFrom, markOf;
  std::vector<Mark> marks;
  uint32_t stampId = 0;
  // The scorer of the previous step's nodes, which `baseNodes` keeps alive for the next one.
  std::optional<CVScorer> base;
  Container<Node> baseNodes;
  NodeDraft scratch;  // the failing trials' draft
  // Both searches give the same choice, so a step may take either: the one whose last run did less
  // work (scores, bounds and sorted kinds counted), and the other again once the steps since it ran
  // did `probeAfter` times its last work, to follow the cluster at a bounded cost. `alternate`
  // (for tests) makes them take turns.
  static constexpr uint64_t probeAfter = 64;
  uint64_t work = 0;
  uint64_t boundedWork = 0, rankedWork = 0, sinceProbe = 0;
  bool lastBounded = false, alternate = false;
  // Set for callers that need ordered(): every step tries the bounded search first.
  bool boundedFirst = false;
  bool lastOrdered = false;  // the last step was decided by the bounded search
  // Values taken once a step per change kind, in a buffer that keeps its room from step to step.
  // The items lie in blocks of a fixed count, so the room held is what the busiest step took, not
  // the doubling a single buffer grew by (a kilobyte an item, a thousand in a step on large
  // clusters); an item stays in place until the step ends. The steps take fewer as the kinds
  // dwindle, and every trimAfter steps the blocks none of them reached are let go: between steps
  // every block is empty, and a put makes the blocks it lacks, so the trim changes only the room.
  template <class T>
  struct StepCache {
    static constexpr size_t perBlock = 64;
    static constexpr uint32_t trimAfter = 4096;
    std::vector<uint32_t> takenAt, slot;  // by change kind; takenAt 0: never
    std::vector<std::vector<T>> blocks;   // each of room perBlock, the first `used` items filled
    size_t used = 0;
    size_t reached = 0;  // the most blocks a step filled since the last trim
    uint32_t itemsAt = 0, trimmedAt = 0;
    const T* find(size_t k, uint32_t step) const {
      if (k >= takenAt.size() || takenAt[k] != step) return nullptr;
      const uint32_t i = slot[k];
      return &blocks[i / perBlock][i % perBlock];
    }
    // The value T(args...), built in its place (the values are large, and many a step).
    template <class... Args>
    const T& put(size_t k, uint32_t step, size_t kinds, Args&&... args) {
      if (itemsAt != step) {
        const size_t filled = (used + perBlock - 1) / perBlock;
        for (size_t b = 0; b < filled; ++b) blocks[b].clear();
        reached = std::max(reached, filled);
        if (step - trimmedAt >= trimAfter) {
          blocks.resize(reached);
          reached = 0;
          trimmedAt = step;
        }
        used = 0;
        itemsAt = step;
      }
      if (takenAt.size() < kinds) {
        takenAt.resize(kinds, 0);
        slot.resize(kinds, 0);
      }
      takenAt[k] = step;
      slot[k] = static_cast<uint32_t>(used);
      if (used / perBlock == blocks.size()) blocks.emplace_back().reserve(perBlock);
      ++used;
      return blocks[(used - 1) / perBlock].emplace_back(std::forward<Args>(args)...);
    }
  };
  // The step's number (never 0), and the step's primed totals by change kind.
  uint32_t step = 0;
  struct PrimedChange {
    // A constructor, not an aggregate: built from its parts, the kilobyte is not zeroed first.
    PrimedChange(const PairScorer& scorer, const PairScorer::Terms& t, const PairScorer::Prepared& prep)
        : primed(scorer.primeTerms(t)), mapLow(PairScorer::mapLow(prep, primed.mapTouched)) {}
    PairScorer::PrimedTerms primed;
    int64_t mapLow;  // PairScorer::mapLow of the change
  };
  StepCache<PrimedChange> primedOf;
  // A change's terms as secondary and their bounds, by change kind. They read only the change's
  // prepared rows and the scorer's counts, not its totals, so they hold from step to step until
  // the kind is given to another change (epoch 0) or the counts move (followCounts starts a new
  // epoch; every search that reads terms follows the counts first).
  struct KeptTerms {
    PairScorer::Terms terms;
    std::optional<PairScorer::TermBounds> box;
    std::optional<uint64_t> hash;  // termsHash(terms), for classOf: the terms outlive many steps
  };
  // By change kind, the terms made on first use (growing the table moves none of the terms handed
  // out) with the epoch they are of. The epoch sits in the table, not with the terms: most reads
  // find the terms current, and this way they touch only the terms they return.
  struct KeptSlot {
    uint64_t epoch = 0;
    std::unique_ptr<KeptTerms> made;
  };
  std::vector<KeptSlot> keptTerms;
  // Terms of kinds let go, for the next kinds made (see release).
  Spares<KeptTerms> spareTerms;
  // The kinds' terms' boxes packed, for the buckets of the packed trees (see
  // BucketTree::setBucketPacked): one table of half the room, read for every leaf of a bucket
  // fixed, where the kinds' own boxes lie apart. Kept as the kind's terms are.
  struct PackedKind {
    PackedTermBounds box;
    uint64_t epoch = 0;  // the terms epoch it is of; 0: none
    bool exact = false;  // PackedTermBounds::joinsAsPacked
  };
  // The table holds the live kinds only, each at packedAt[kind] (-1: none), and a kind let go
  // gives its place to the last one (packedOwner: the kind at each place). A slot is a quarter
  // kilobyte, and the kinds peak as a run starts (see release): by kind number, three in four
  // slots lay dead at a long run's end. The table is given back down to a share more than its
  // kinds once they fall under half its room, so its room follows the kinds, not their peak.
  std::vector<PackedKind> packedKinds;
  std::vector<int32_t> packedAt;     // by change kind
  std::vector<int32_t> packedOwner;  // by place in packedKinds
  void dropPacked(int32_t k) {
    const auto at = static_cast<size_t>(k);
    if (at >= packedAt.size() || packedAt[at] < 0) return;
    const auto place = static_cast<size_t>(packedAt[at]);
    packedAt[at] = -1;
    if (place + 1 != packedKinds.size()) {
      packedKinds[place] = packedKinds.back();
      packedOwner[place] = packedOwner.back();
      packedAt[static_cast<size_t>(packedOwner[place])] = static_cast<int32_t>(place);
    }
    packedKinds.pop_back();
    packedOwner.pop_back();
    if (packedKinds.capacity() > 64 && packedKinds.size() * 2 < packedKinds.capacity()) {
      std::vector<PackedKind> kept;
      kept.reserve(packedKinds.size() + packedKinds.size() / 4);
      kept.assign(packedKinds.begin(), packedKinds.end());
      packedKinds.swap(kept);
      packedOwner.shrink_to_fit();
    }
  }
  // By change kind, whether the change is tame (see PairScorer::tame): the bounded search takes
  // only such changes. Read for every leaf, so kept apart from the changes.
  std::vector<uint8_t> tameOf;
  uint64_t termsEpoch = 1;  // that of boundCounts
  // A bounded search's task: the entries below `pnode` of the list's entry tree with the kinds of
  // the tag set at `slot` in the list's, or (slot -1) with their specials.
  struct Task {
    double low;
    uint32_t list, pnode;
    int32_t slot;
    // Of a kinds task: its bounds per part of the tree in taskParts (see pushKinds), or noParts.
    // Held in the padding, so the heap moves no more than before.
    uint32_t parts = noParts;
  };
  static constexpr uint32_t noParts = ~0u;
  static_assert(sizeof(Task) == 24, "the parts' index fills the padding");
  LowHeap<Task> tasks;  // of a step
  std::vector<std::array<double, 2>> taskParts;  // of a step
  std::vector<uint8_t> seen;                     // per kind of a list, while a tree is planted
  struct Ranked {
    double score;
    uint32_t kind;  // in the list's kinds
  };
  std::vector<Ranked> ranked;
  // Of a ranked search: an entry's tag set (its position in the list's) with the entry's primary
  // kind there, which picks the block of the tag set's kinds sorted by score the entry walks.
  struct KindsWalk {
    int32_t list;
    uint32_t tagsAt;
    int32_t primary;
    uint32_t entry;
    auto key() const { return std::tie(list, tagsAt, primary, entry); }
  };
  std::vector<KindsWalk> kindsWalks;

  State(const AlgorithmOptions& o, PairTargets t) : opts(o), targets(std::move(t)) {
    opts.algCapacity = false;
    int64_t maxIdx = -1, minIdx = 0, listed = 0;
    for (const auto& [p, secs] : targets) {
      listed += 1 + static_cast<int64_t>(secs.size());
      for (int64_t x : secs) {
        maxIdx = std::max(maxIdx, x);
        minIdx = std::min(minIdx, x);
      }
      maxIdx = std::max(maxIdx, p);
      minIdx = std::min(minIdx, p);
    }
    // Tables by node index only where the indices are dense, as loaders number nodes, and fit
    // the 32 bits the caches keep them in.
    if (maxIdx > std::numeric_limits<int32_t>::max() || !denseIndices(minIdx, maxIdx, static_cast<size_t>(listed))) {
      direct = false;
      return;
    }
    const size_t span = static_cast<size_t>(maxIdx + 1);
    std::vector<char> seen(span, 0);
    for (const auto& [p, secs] : targets) {
      seen[static_cast<size_t>(p)] = 1;
      for (int64_t x : secs) seen[static_cast<size_t>(x)] = 1;
    }
    for (size_t x = 0; x < span; ++x)
      if (seen[x]) used.push_back(static_cast<int64_t>(x));
    layoutFor(used.size());
    if (!denseIndices(minIdx, maxIdx, used.size())) {
      direct = false;
      return;
    }
    cache.resize(span);
    specialsOf.resize(span);
    specialTrees.resize(span);
    std::map<std::vector<int64_t>, int32_t> listIds;
    for (const auto& [p, secs] : targets) {
      std::vector<int64_t> members = secs.toVector();
      const bool ascending = std::adjacent_find(secs.begin(), secs.end(), std::greater_equal<int64_t>()) == secs.end();
      const bool hasSelf = std::find(secs.begin(), secs.end(), p) != secs.end();
      const bool selfExcluded = ascending && !hasSelf;
      if (selfExcluded) members.insert(std::lower_bound(members.begin(), members.end(), p), p);
      auto [it, fresh] = listIds.emplace(members, static_cast<int32_t>(lists.size()));
      if (fresh) {
        List l;
        l.posOf.assign(span, -1);
        for (size_t i = 0; i < members.size(); ++i) {
          int32_t& at = l.posOf[static_cast<size_t>(members[i])];
          if (at >= 0) {
            // A node listed twice is tried twice: only the full search keeps that.
            direct = false;
            return;
          }
          at = static_cast<int32_t>(i);
        }
        l.members = std::move(members);
        l.stamp.assign(l.members.size(), 0);
        lists.push_back(std::move(l));
      }
      entries.push_back({p, it->second, selfExcluded});
    }
    // Only the full search reads the targets themselves: the lists and entries hold them here.
    PairTargets().swap(targets);
    entryTrees.resize(lists.size());
    leafOf.resize(entries.size());
    entriesOf.resize(span);
    for (uint32_t ex = 0; ex < entries.size(); ++ex) {
      EntryTree& et = entryTrees[static_cast<size_t>(entries[ex].list)];
      leafOf[ex] = static_cast<uint32_t>(et.leafEntry.size());
      et.leafEntry.push_back(ex);
      entriesOf[static_cast<size_t>(entries[ex].pdx)].push_back(ex);
    }
    markFrom.assign(span + 1, 0);
    markOf.resize(entries.size());
    marks.reserve(entries.size());
    for (size_t idx = 0; idx < span; ++idx) {
      markFrom[idx] = static_cast<uint32_t>(marks.size());
      for (const uint32_t ex : entriesOf[idx]) {
        markOf[ex] = static_cast<uint32_t>(marks.size());
        marks.push_back({static_cast<uint32_t>(entries[ex].list), leafOf[ex]});
      }
    }
    markFrom[span] = static_cast<uint32_t>(marks.size());
    for (EntryTree& et : entryTrees) {
      et.leaves = static_cast<uint32_t>(std::bit_ceil(std::max<size_t>(et.leafEntry.size(), 2)));
      et.leafEntry.resize(et.leaves, noEntry);
      et.isDirty.assign(et.leaves, 0);
      et.ownDirty.assign(et.leaves, 0);
    }
  }

  int32_t mapId(const TagCountMap<std::pair<std::string, std::string>>& m) {
    // The trials of one node share its counts, and trials that add no exclusion tag keep them:
    // the counts last seen, held here so that their storage stays theirs, mostly answer.
    for (const auto& [held, id] : lastMaps)
      if (id >= 0 && held.sharesWith(m)) return id;
    auto it = mapIds.find(*m);
    if (it == mapIds.end()) it = mapIds.emplace(*m, static_cast<int32_t>(mapIds.size())).first;
    lastMaps[nextMap] = {m, it->second};
    nextMap = (nextMap + 1) % lastMaps.size();
    return it->second;
  }

  int32_t tagId(const Node& n) {
    auto [it, fresh] = tagIds.emplace(*n.locationTags, static_cast<int32_t>(tagReps.size()));
    if (fresh) tagReps.push_back(n);
    return it->second;
  }

  // A node as the changes of its trials start from: its metric values, the number of its counts
  // and the hash of the values, taken at the first trial that works and read by the others (a
  // refresh tries a node with every primary it mirrors memory for).
  struct Before {
    explicit Before(const Node& n) : node(n) {}
    const Node& node;
    bool taken = false;
    std::array<double, cvMetricCount> vb;
    int32_t map = 0;
    uint64_t hash = 0;
  };
  void take(Before& b) {
    if (b.taken) return;
    nodeMetricValues(b.node, b.vb);
    b.map = mapId(b.node.instanceMap);
    b.hash = std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(b.vb.data()), sizeof b.vb));
    b.taken = true;
  }

  // The kind of n as secondary of a primary with the key pdx, or failed. Without exclusion tags
  // the trial runs on the draft alone: its metric values are those of the node the placement
  // makes (the same steps on the same numbers), and a secondary's placement leaves the counts.
  int32_t secondaryKind(Before& b, const Instance& placed, int64_t pdx) {
    const Node& n = b.node;
    if (placed.exclTags().empty()) {
      if (failsAsSecondary(n, placed, pdx, scratch)) return failed;
      std::array<double, cvMetricCount> va;
      nodeMetricValues(scratch, va);
      return kindOf(b, n.instanceMap, va);
    }
    return kindOf(b, addSecExEx(false, false, n, placed, pdx));
  }

  // The kind of the change before -> after, or failed.
  int32_t kindOf(Before& before, const OpResult<Node>& after) {
    if (after.isBad()) return failed;
    std::array<double, cvMetricCount> va;
    nodeMetricValues(after.value(), va);
    return kindOf(before, after.value().instanceMap, va);
  }
  // The kind of the change from `before` to a node of the metric values `va` and the counts
  // `countsAfter`.
  int32_t kindOf(Before& b, const TagCountMap<std::pair<std::string, std::string>>& countsAfter,
                 const std::array<double, cvMetricCount>& va) {
    const Node& before = b.node;
    take(b);
    const int32_t mb = b.map, ma = mapId(countsAfter);
    uint64_t h = b.hash;
    h = h * 1000003u ^ std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(va.data()), sizeof va));
    h = h * 1000003u ^ (static_cast<uint64_t>(mb) << 33 | static_cast<uint64_t>(ma) << 1 | (before.offline ? 1u : 0u));
    int32_t& head = changeIndex.headSlot(h);
    for (int32_t k = head; k >= 0; k = changes[static_cast<size_t>(k)].sameHash) {
      const Change& c = changes[static_cast<size_t>(k)];
      if (c.mapBefore == mb && c.mapAfter == ma && c.prep.offline == before.offline &&
          std::memcmp(c.prep.vb.data(), b.vb.data(), sizeof b.vb) == 0 &&
          std::memcmp(c.prep.va.data(), va.data(), sizeof va) == 0)
        return k;
    }
    // A new kind goes first in the chain of its hash.
    const int32_t next = head;
    PairScorer::Prepared prep{before.offline, &*before.instanceMap, &*countsAfter, b.vb, va};
    int32_t k = static_cast<int32_t>(changes.size());
    if (freeKinds.empty()) {
      holders.push_back(0);
    } else {
      k = freeKinds.back();
      freeKinds.pop_back();
    }
    Change& c = changes.put(static_cast<size_t>(k), {before.instanceMap, countsAfter, prep, mb, ma, h, next});
    if (static_cast<size_t>(k) < keptTerms.size()) keptTerms[static_cast<size_t>(k)].epoch = 0;
    c.prep.mapBefore = &*c.countsBefore;
    c.prep.mapAfter = &*c.countsAfter;
    if (tameOf.size() < changes.size()) tameOf.resize(changes.size());
    tameOf[static_cast<size_t>(k)] = PairScorer::tame(c.prep);
    head = k;
    return k;
  }
  // Of a special's kind: whether the secondary's reserved memory grows with the pair, its row and
  // tree then (see specialRows). A kind's values never change, so neither does its row.
  bool growsRow(int32_t k) const {
    static const size_t m = cvMetricIndex("reserved_mem_cv");
    const PairScorer::Prepared& p = changes[static_cast<size_t>(k)].prep;
    return specialRows > 1 && p.va[m] != p.vb[m];
  }

  void hold(int32_t k) {
    if (k >= 0) ++holders[static_cast<size_t>(k)];
  }
  void release(int32_t k) {
    if (k < 0 || --holders[static_cast<size_t>(k)] > 0) return;
    Change& c = changes[static_cast<size_t>(k)];
    int32_t& head = changeIndex.headSlot(c.hash);
    if (head == k) {
      head = c.sameHash;
      if (head < 0) changeIndex.erase(c.hash);
    } else {
      int32_t at = head;
      while (changes[static_cast<size_t>(at)].sameHash != k) at = changes[static_cast<size_t>(at)].sameHash;
      changes[static_cast<size_t>(at)].sameHash = c.sameHash;
    }
    changes.free(static_cast<size_t>(k));
    // Its terms go too: a run's kinds peak as it starts, every node a kind of its own, and most
    // are let go as the nodes fill, while the copies' records grow to the run's peak. A number
    // taken again makes its terms anew (see makeKept), and no search holds terms across steps.
    // A few are kept for the kinds the next refreshes make, which take about as many as they let go.
    if (static_cast<size_t>(k) < keptTerms.size()) {
      KeptSlot& slot = keptTerms[static_cast<size_t>(k)];
      if (slot.made) spareTerms.give(std::move(slot.made));
      slot = KeptSlot{};
    }
    // Its packed box goes with them: a number taken again finds none (see packedFor).
    dropPacked(k);
    freeKinds.push_back(k);
  }
  // Every working kind of a special of one tag set, as a leaf of a tree whose root bounds them all.
  struct SpecialKinds {
    SpecialTree tree{-1};
    // By kind number: (specials, leaf), a kind of no special at (0, -1). A table, not a map: a
    // refresh lets go of most of the node's kinds and takes as many new ones, each a node of a map
    // freed and made.
    std::vector<std::pair<int32_t, int32_t>> of;
    size_t held = 0;  // the kinds of some special
    uint32_t fixedAt = 0;  // the step the tree was last brought up to date
    bool usable = false;   // then: its leaves' kinds all tame
    std::vector<uint32_t> toldAt;  // by primary kind: the step `above` was told
    std::vector<uint8_t> above;    // by primary kind
  };
  std::vector<SpecialKinds> specialKinds;  // by tag set
  void countSpecialKind(int32_t tags, int32_t kind, int32_t by) {
    if (specialKinds.size() <= static_cast<size_t>(tags)) specialKinds.resize(static_cast<size_t>(tags) + 1);
    SpecialKinds& sk = specialKinds[static_cast<size_t>(tags)];
    const auto at = static_cast<size_t>(kind);
    if (sk.of.size() <= at) sk.of.resize(std::max(changes.size(), at + 1), {0, -1});
    auto& [specials, leaf] = sk.of[at];
    if (specials == 0) {
      leaf = sk.tree.add(kind, kind);
      ++sk.held;
    }
    if ((specials += by) > 0) return;
    sk.tree.drop(leaf);
    leaf = -1;
    --sk.held;
  }

  // Lets go of every kind a node's cache held.
  void release(const NodeCache& c) {
    release(c.secGeneric);
    for (const NodeCache::Special& sp : c.specials) release(sp.kind);
    for (const auto& [loc, kind] : c.priByLoc) release(kind);
  }

  // The list's tree of the tag set where it follows the kinds; none else.
  static KindTree* plantedTree(List& l, int32_t tags) {
    const auto at = static_cast<size_t>(tags);
    return at < l.trees.size() && l.trees[at].planted ? &l.trees[at] : nullptr;
  }

  static uint64_t kindKey(int32_t tags, int32_t change) {
    return static_cast<uint64_t>(static_cast<uint32_t>(tags)) << 32 | static_cast<uint32_t>(change);
  }

  // Moves the node in or out of its kind in every list that holds it; `join` false takes it out.
  void regroup(int64_t idx, const NodeCache& c, bool join) {
    if (c.secGeneric < 0) return;
    const uint64_t key = kindKey(c.tags, c.secGeneric);
    for (List& l : lists) {
      const int32_t pos = l.posOf[static_cast<size_t>(idx)];
      if (pos < 0) continue;
      auto [it, fresh] = l.kindIndex.try_emplace(key, static_cast<uint32_t>(l.kinds.size()));
      if (fresh) {
        l.kinds.push_back({c.tags, c.secGeneric, {}});
        l.fileKind(it->second);
        if (KindTree* t = plantedTree(l, c.tags)) {
          l.kinds.back().leaf = t->add(c.secGeneric, c.secGeneric, !reservesMore(c.secGeneric));
          // Refreshes come before the step's number is drawn: the kind is the next step's.
          noteNewKind(static_cast<size_t>(&l - lists.data()), c.tags, c.secGeneric, step + 1);
        }
      }
      List::Kind& k = l.kinds[it->second];
      auto at = std::lower_bound(k.positions.begin(), k.positions.end(), pos);
      if (join) {
        k.positions.insert(at, pos);
        continue;
      }
      k.positions.erase(at);
      if (!k.positions.empty()) continue;
      // An emptied kind leaves its tree, and gives its place in the list to the last one.
      if (KindTree* t = plantedTree(l, c.tags)) t->drop(k.leaf);
      const uint32_t gone = it->second;
      l.kindIndex.erase(it);
      l.unfileKind(gone);
      if (gone + 1 != l.kinds.size()) {
        l.unfileKind(static_cast<uint32_t>(l.kinds.size() - 1));
        l.kinds[gone] = std::move(l.kinds.back());
        l.kindIndex[kindKey(l.kinds[gone].tags, l.kinds[gone].change)] = gone;
        l.fileKind(gone);
      }
      l.kinds.pop_back();
    }
  }

  void refresh(const Container<Node>& nodes, const Instance& inst, int64_t idx) {
    NodeCache& c = cache[static_cast<size_t>(idx)];
    regroup(idx, c, false);
    // The primaries the node mirrors memory for are marked once its new specials are taken: one it
    // no longer mirrors for loses a leaf, which leaves the primary's kept box a wider bound.
    markEntries(idx, true);
    for (const NodeCache::Special& sp : c.specials) {
      // The last entry takes the place of the one dropped, and its special is told.
      auto& rev = specialsOf[static_cast<size_t>(sp.pdx)];
      const Reverse moved = rev.back();
      rev[static_cast<size_t>(sp.rev)] = moved;
      cache[static_cast<size_t>(moved.sdx)].specials[static_cast<size_t>(moved.at)].rev = sp.rev;
      rev.pop_back();
      if (sp.tree >= 0) {
        specialTrees[static_cast<size_t>(sp.pdx)][static_cast<size_t>(sp.tree)].drop(sp.leaf);
        countSpecialKind(c.tags, sp.kind, -1);
      }
    }
    const Node& n = nodes.at(idx);
    // The old kinds are let go once the new ones are taken, so that a kind both hold is kept.
    const NodeCache old = std::exchange(c, NodeCache{});
    c.valid = true;
    c.tags = tagId(n);
    if (old.primaryChecked) {
      c.policyFails = old.policyFails;
      c.primaryFails = old.primaryFails;
    } else {
      checkPrimary(n, inst, idx, c);
    }
    // A primary key the node mirrors nothing for.
    int64_t none = -1;
    for (const auto& [k, v] : n.peers.pairs()) none = std::min(none, k - 1);
    const Instance placed = placedOn(inst, none, idx, 0);
    Before before(n);
    c.secGeneric = secondaryKind(before, placed, none);
    hold(c.secGeneric);
    // The trial reads the primary only as the memory mirrored for it (none: 0), and primaries with
    // equal memory leave nodes that differ only in the key of that memory, which neither the
    // metric values nor the counts read: one trial per amount gives every such primary's kind.
    std::map<int64_t, int32_t> byMem{{0, c.secGeneric}};
    // Gathered apart, then taken at their size: a run holds a cache per node, a full cluster's
    // nodes mirror memory for dozens of primaries, and most of those pairs stay no special.
    specialsBuf.clear();
    mirroredBuf.clear();
    for (const auto& [k, v] : n.peers.pairs()) {
      if (k < 0 || static_cast<size_t>(k) >= specialsOf.size()) continue;
      auto [known, fresh] = byMem.try_emplace(v, failed);
      if (fresh) known->second = secondaryKind(before, placed, k);
      const int32_t kind = known->second;
      // A pair whose secondary makes the change it makes with a primary it mirrors nothing for
      // is that pair to every reader: the same kind is the same checks' verdict and the same
      // score (see the top of this file). It stays no special, so it pairs by its generic kind, in
      // its kind's positions, where the later position wins a tie as it would among specials: on
      // full clusters most nodes reserve more than the copy adds for any one primary, and the
      // specials trees then held two in three such pairs, each bounded and scored once per entry
      // where its kind is scored once per primary class.
      if (kind >= 0 && kind == c.secGeneric) continue;
      hold(kind);
      markEntries(k);
      auto& rev = specialsOf[static_cast<size_t>(k)];
      NodeCache::Special sp{static_cast<int32_t>(k), kind, -1, -1, static_cast<int32_t>(rev.size())};
      if (kind >= 0) {
        auto& trees = specialTrees[static_cast<size_t>(k)];
        const bool grows = growsRow(kind);
        auto it = std::find_if(trees.begin(), trees.end(),
                               [&](const SpecialTree& t) { return t.tags == c.tags && t.grows == grows; });
        if (it == trees.end()) it = trees.insert(trees.end(), SpecialTree(c.tags, specialsPerBucket, true, grows));
        sp.tree = static_cast<int32_t>(it - trees.begin());
        sp.leaf = it->add(idx, kind);
        countSpecialKind(c.tags, kind, 1);
      }
      rev.push_back({static_cast<int32_t>(idx), kind, static_cast<int32_t>(specialsBuf.size())});
      specialsBuf.push_back(sp);
      mirroredBuf.push_back(static_cast<int32_t>(k));
    }
    c.specials.assign(specialsBuf.begin(), specialsBuf.end());
    c.mirrored.assign(mirroredBuf.begin(), mirroredBuf.end());
    std::sort(c.mirrored.begin(), c.mirrored.end());
    if (priStride > 0) {
      const auto row = priKinds.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(idx) * priStride);
      std::fill(row, row + static_cast<std::ptrdiff_t>(priStride), unknown);
    }
    regroup(idx, c, true);
    release(old);
  }

  // The node's policy check and, without exclusion tags, its primary checks: these read none of
  // the placement's nodes or location score, so one trial tells whether the node fails as primary
  // with every tag set.
  void checkPrimary(const Node& n, const Instance& inst, int64_t idx, NodeCache& c) {
    c.policyFails = instMatchesPolicy(inst, *n.iPolicy, n.exclStorage).isBad();
    c.primaryFails = inst.exclTags().empty() && failsAsPrimary(opts.algIgnoreSoftErrors, n, placedOn(inst, idx, -1, 0), scratch);
    c.primaryChecked = true;
  }

  // Whether every entry's primary fails whatever its secondary. Both searches pass over such
  // entries, so then no pair can be chosen, and the nodes' trials as secondaries (most of the
  // refreshes a new template brings) are left invalid for a step that reads them.
  bool everyPrimaryFails(const Container<Node>& nodes, const Instance& inst) {
    for (const Entry& e : entries) {
      NodeCache& c = cache[static_cast<size_t>(e.pdx)];
      if (!c.valid && !c.primaryChecked) checkPrimary(nodes.at(e.pdx), inst, e.pdx, c);
      if (!c.policyFails && !c.primaryFails) return false;
    }
    return true;
  }

  // ---- the search of a step

  // The pair chosen: its score, its position in the entry's list, its nodes.
  struct Found {
    double score;
    int32_t pos;
    int64_t sdx, pdx;
  };
  // An entry's choice so far: the lowest score (NaN last), equal scores to the later position.
  struct EntryPick {
    std::optional<Found> best;
    void consider(double sc, int32_t pos, int64_t sdx, int64_t pdx) {
      if (!best || ScoreOrder<double>()(sc, best->score) || (!ScoreOrder<double>()(best->score, sc) && pos > best->pos))
        best = Found{sc, pos, sdx, pdx};
    }
  };
  std::vector<EntryPick> picks;   // of a ranked search, by entry
  std::vector<EntryPick> boundedPicks;  // of a bounded search, by entry
  std::vector<uint32_t> pickAt;         // by entry, the step of its bounded pick
  // A ranked search's scores of the pairs of specials by (primary, secondary) change: primaries of
  // one kind share many a special's kind.
  std::unordered_map<uint64_t, double> specialScores;
  std::vector<uint32_t> skipped;  // the entries whose specials a ranked search left unscored
  // Across entries: the later entry (in the entries' order) wins unless strictly worse, so entries
  // may come in any order. `at` is the entry of `best`, `overallAt` that of `overall`.
  static void takeEntry(std::optional<Found>& overall, size_t& overallAt, const std::optional<Found>& best,
                        size_t at) {
    if (!best) return;
    if (overall && (overall->score < best->score || (overall->score == best->score && at < overallAt))) return;
    overall = best;
    overallAt = at;
  }

#ifndef NDEBUG
  // Test builds file every list's kinds anew, and the kept tag sets must agree.
  void checkTagGroups() const {
    std::vector<int32_t> slotOf(tagReps.size(), -1);
    for (const List& l : lists) {
      std::vector<std::pair<int32_t, std::vector<uint32_t>>> byTags;
      for (size_t kx = 0; kx < l.kinds.size(); ++kx) {
        int32_t& slot = slotOf[static_cast<size_t>(l.kinds[kx].tags)];
        if (slot < 0) {
          slot = static_cast<int32_t>(byTags.size());
          byTags.push_back({l.kinds[kx].tags, {}});
        }
        byTags[static_cast<size_t>(slot)].second.push_back(static_cast<uint32_t>(kx));
      }
      assert(byTags.size() == l.tagCount && std::equal(byTags.begin(), byTags.end(), l.byTags.begin()));
      for (const auto& [tags, kinds] : byTags) slotOf[static_cast<size_t>(tags)] = -1;
    }
  }
#endif

  // Stamps the positions the entry does not pair its primary with by its generic kind (its own,
  // when the list holds it, and those mirroring memory for it); returns the stamp.
  uint32_t stampEntry(const Entry& e, List& l) {
    const uint32_t stamp = ++stampId;
    if (e.selfExcluded) l.stamp[static_cast<size_t>(l.posOf[static_cast<size_t>(e.pdx)])] = stamp;
    for (const Reverse& r : specialsOf[static_cast<size_t>(e.pdx)]) {
      const int32_t pos = l.posOf[static_cast<size_t>(r.sdx)];
      if (pos >= 0) l.stamp[static_cast<size_t>(pos)] = stamp;
    }
    return stamp;
  }
  // A kind's candidate: its last unstamped position, or -1.
  static int32_t lastUnstamped(const List& l, const List::Kind& k, uint32_t stamp) {
    for (auto it = k.positions.rbegin(); it != k.positions.rend(); ++it)
      if (l.stamp[static_cast<size_t>(*it)] != stamp) return *it;
    return -1;
  }

  // Whether the entry pairs its primary with the list's node at `pos` by the node's generic kind:
  // the positions stampEntry stamps, asked of the one node (most entries ask of one or two
  // positions, far fewer than the nodes mirroring memory for the primary).
  bool pairsGenerically(const List& l, const Entry& e, int32_t pos) const {
    const int64_t sdx = l.members[static_cast<size_t>(pos)];
    if (e.selfExcluded && sdx == e.pdx) return false;
    const std::vector<int32_t>& m = cache[static_cast<size_t>(sdx)].mirrored;
    return !std::binary_search(m.begin(), m.end(), e.pdx);
  }
  // A kind's candidate for the entry: its last position paired generically, or -1.
  int32_t lastGeneric(const List& l, const List::Kind& k, const Entry& e) const {
    for (auto it = k.positions.rbegin(); it != k.positions.rend(); ++it)
      if (pairsGenerically(l, e, *it)) return *it;
    return -1;
  }

  // Every (primary kind, secondary kind) pair of a tag set scored, sorted and walked with an early
  // exit; the search for steps whose numbers the bounded search does not take.
  std::optional<Found> rankedSearch(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer) {
    picks.assign(entries.size(), EntryPick{});
    specialScores.clear();
    // Each entry's pick of its kinds first: the least of these is a pair's score, so an entry's
    // specials all scoring above it cannot be its pick unless the entry's pick scores above it too,
    // and then the entry cannot win. Where scores may be NaN this does not hold (a NaN pick may
    // give way to a later entry of any score): with NaN picks, every special is scored.
    kindsWalks.clear();
    for (size_t ex = 0; ex < entries.size(); ++ex) {
      const Entry& e = entries[ex];
      // A primary that fails gives every pair of the entry the failed kind: nothing to consider.
      const NodeCache& pc = cache[static_cast<size_t>(e.pdx)];
      if (pc.policyFails || pc.primaryFails) continue;
      const List& l = lists[static_cast<size_t>(e.list)];
      for (size_t t = 0; t < l.tagCount; ++t) {
        const int32_t pk = primaryKind(nodes, inst, e.pdx, l.byTags[t].first);
        if (pk >= 0) kindsWalks.push_back({e.list, static_cast<uint32_t>(t), pk, static_cast<uint32_t>(ex)});
      }
    }
    rankedKinds(scorer);
    std::optional<double> least;
    bool nan = false;
    for (const EntryPick& pick : picks)
      if (const std::optional<Found>& b = pick.best) {
        nan |= std::isnan(b->score);
        if (!least || b->score < *least) least = b->score;
      }
    const bool cut = least && !nan && scorer.tame();
    if (cut) followCounts(scorer);
    skipped.clear();
    for (size_t ex = 0; ex < entries.size(); ++ex) {
      const Entry& e = entries[ex];
      const NodeCache& pc = cache[static_cast<size_t>(e.pdx)];
      if (pc.policyFails || pc.primaryFails) continue;
      if (cut && picks[ex].best && specialsAbove(nodes, inst, scorer, e, *least)) {
        skipped.push_back(static_cast<uint32_t>(ex));
        continue;
      }
      rankedSpecials(nodes, inst, scorer, e, picks[ex]);
      nan |= picks[ex].best && std::isnan(picks[ex].best->score);
    }
    // The order of an entry's candidates changes no pick.
    if (nan)
      for (uint32_t ex : skipped) rankedSpecials(nodes, inst, scorer, entries[ex], picks[ex]);
    std::optional<Found> overall;
    size_t overallAt = 0;
    for (size_t ex = 0; ex < entries.size(); ++ex) takeEntry(overall, overallAt, picks[ex].best, ex);
    return overall;
  }

  // The pair's score with this step's scorer.
  double pairScore(const PairScorer& scorer, int32_t pk, int32_t sk) {
    ++work;
    return scorer.score(changes[static_cast<size_t>(pk)].prep, changes[static_cast<size_t>(sk)].prep);
  }

  // Each entry's pairs of its kinds considered. A tag set's kinds are walked in the order `consider`
  // prefers them by their last position (least score, NaN last, then the later last position),
  // which every primary of the same kind shares. A kind's candidate is its last position paired
  // generically, never after its last position, so once a kind's score is worse than the best, or
  // equal with its last position before the best's, neither it nor any kind after it can win.
  // The walks of one block of sorted kinds come one after another, so that a single block is held
  // at a time, each taken once: an entry's pick is the same whatever order its candidates come in.
  void rankedKinds(const PairScorer& scorer) {
    std::sort(kindsWalks.begin(), kindsWalks.end(),
              [](const KindsWalk& a, const KindsWalk& b) { return a.key() < b.key(); });
    for (size_t w = 0; w < kindsWalks.size(); ++w) {
      const KindsWalk& walk = kindsWalks[w];
      List& l = lists[static_cast<size_t>(walk.list)];
      if (w == 0 || kindsWalks[w - 1].list != walk.list || kindsWalks[w - 1].tagsAt != walk.tagsAt ||
          kindsWalks[w - 1].primary != walk.primary)
        rankKinds(scorer, l, l.byTags[walk.tagsAt].second, walk.primary);
      const Entry& e = entries[walk.entry];
      EntryPick& pick = picks[walk.entry];
      for (const Ranked& r : ranked) {
        const double sc = r.score;
        const List::Kind& k = l.kinds[r.kind];
        const std::optional<Found>& best = pick.best;
        if (best && ScoreOrder<double>()(best->score, sc)) break;
        if (best && !ScoreOrder<double>()(sc, best->score) && k.positions.back() < best->pos) break;
        const int32_t pos = lastGeneric(l, k, e);
        if (pos >= 0) pick.consider(sc, pos, l.members[static_cast<size_t>(pos)], e.pdx);
      }
    }
  }
  // `ranked`: the kinds with their pair scores with the primary kind, in the order `consider`
  // prefers them.
  void rankKinds(const PairScorer& scorer, const List& l, const std::vector<uint32_t>& kinds, int32_t pk) {
    work += kinds.size();
    ranked.clear();
    for (uint32_t kx : kinds) ranked.push_back({pairScore(scorer, pk, l.kinds[kx].change), kx});
    std::sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
      if (ScoreOrder<double>()(a.score, b.score)) return true;
      if (ScoreOrder<double>()(b.score, a.score)) return false;
      return l.kinds[a.kind].positions.back() > l.kinds[b.kind].positions.back();
    });
  }

  // The entry's pairs with the nodes that mirror memory for its primary considered.
  void rankedSpecials(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer, const Entry& e,
                      EntryPick& pick) {
    const List& l = lists[static_cast<size_t>(e.list)];
    for (const Reverse& r : specialsOf[static_cast<size_t>(e.pdx)]) {
      const int32_t pos = l.posOf[static_cast<size_t>(r.sdx)];
      if (pos < 0 || r.kind < 0 || (e.selfExcluded && r.sdx == e.pdx)) continue;
      const int32_t pk = primaryKind(nodes, inst, e.pdx, cache[static_cast<size_t>(r.sdx)].tags);
      if (pk < 0) continue;
      const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(pk)) << 32 | static_cast<uint32_t>(r.kind);
      auto [it, fresh] = specialScores.try_emplace(key, 0.0);
      if (fresh) it->second = pairScore(scorer, pk, r.kind);
      pick.consider(it->second, pos, r.sdx, e.pdx);
    }
  }

  // Whether every pair of the entry's primary with a node mirroring memory for it scores above
  // `least`, as the bounds of all specials' working kinds of each tag set tell (a special of a
  // failed kind is never considered); false when they cannot tell. The step's scorer must be tame.
  bool specialsAbove(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer, const Entry& e,
                     double least) {
    for (size_t tags = 0; tags < specialKinds.size(); ++tags) {
      SpecialKinds& sk = specialKinds[tags];
      assert(sk.held == static_cast<size_t>(std::count_if(sk.of.begin(), sk.of.end(), [](const auto& o) { return o.first > 0; })));
      if (sk.held == 0) continue;
      const int32_t pk = primaryKind(nodes, inst, e.pdx, static_cast<int32_t>(tags));
      if (pk < 0) continue;
      if (sk.fixedAt != step) {
        sk.fixedAt = step;
        sk.usable = fix(scorer, sk.tree);
      }
      if (!sk.usable) return false;
      // Told once a step per tag set and primary kind (`least` is the step's).
      const auto at = static_cast<size_t>(pk);
      if (sk.toldAt.size() <= at) {
        sk.toldAt.resize(changes.size(), 0);
        sk.above.resize(changes.size(), 0);
      }
      if (sk.toldAt[at] != step) {
        sk.toldAt[at] = step;
        const PrimedChange* c = primedFor(scorer, pk);
        ++work;
        PairScorer::TermBounds root;
        sk.above[at] = c && sk.tree.bounds.rootFilled() &&
                       scorer.lowerBound(c->primed, c->mapLow, sk.tree.bounds.box(1, root)) > least;
      }
      if (!sk.above[at]) return false;
    }
    return true;
  }

  // Every tree's boxes and every kept term are taken anew where the scorer's node counts, which the
  // terms read, changed. Compared bit for bit: equal bits give the same terms.
  void followCounts(const PairScorer& scorer) {
    if (std::memcmp(scorer.counts().data(), boundCounts.data(), sizeof boundCounts) == 0) return;
    ++termsEpoch;
    for (auto& trees : specialTrees)
      for (SpecialTree& t : trees) t.rebuild = true;
    for (List& l : lists)
      for (KindTree& t : l.trees) t.rebuild = true;
    for (SpecialKinds& sk : specialKinds) sk.tree.rebuild = true;
    for (EntryTree& et : entryTrees) et.rebuild = true;
    boundCounts = scorer.counts();
  }

  // The terms of a change as secondary (the step's scorer must be tame), computed when its kind or
  // the counts changed; none for a change that is not tame (the bounded search then gives way).
  KeptTerms* keptFor(const PairScorer& scorer, int32_t k) {
    const auto at = static_cast<size_t>(k);
    if (!tameOf[at]) return nullptr;
    if (keptTerms.size() > at && keptTerms[at].epoch == termsEpoch) [[likely]]
      return keptTerms[at].made.get();
    return makeKept(scorer, at);
  }
  // Apart from keptFor, whose reads mostly find the terms current and are then a few loads.
  [[gnu::noinline]] KeptTerms* makeKept(const PairScorer& scorer, size_t at) {
    // A kind let go holds no terms, and its counts are gone: only held kinds are read.
    assert(holders[at] > 0);
    if (keptTerms.size() <= at) keptTerms.resize(changes.size());
    KeptSlot& slot = keptTerms[at];
    if (!slot.made) slot.made = spareTerms.take();
    if (!slot.made) slot.made = std::make_unique<KeptTerms>();
    slot.made->terms = scorer.terms(changes[at].prep);
    slot.made->box.reset();
    slot.made->hash.reset();
    slot.epoch = termsEpoch;
    return slot.made.get();
  }
  const PairScorer::Terms* termsFor(const PairScorer& scorer, int32_t k) {
    KeptTerms* kt = keptFor(scorer, k);
    return kt ? &kt->terms : nullptr;
  }
  // The bounds of the change's terms alone: the leaves of a bucket share them.
  const PairScorer::TermBounds* boxFor(const PairScorer& scorer, int32_t k) {
    KeptTerms* kt = keptFor(scorer, k);
    if (!kt) return nullptr;
    if (!kt->box) kt->box = PairScorer::boundsOf(kt->terms);
    return &*kt->box;
  }
  // The change's box packed, where its terms are kept (see packedKinds).
  const PackedKind* packedFor(const PairScorer& scorer, int32_t k) {
    const auto at = static_cast<size_t>(k);
    if (packedAt.size() <= at) packedAt.resize(changes.size(), -1);
    if (packedAt[at] < 0) {
      // Grown by an eighth, not doubled: the kinds peak as a run starts, and a doubled table
      // stayed half empty until they fell.
      if (packedKinds.size() == packedKinds.capacity()) packedKinds.reserve(packedKinds.size() + packedKinds.size() / 8 + 8);
      packedAt[at] = static_cast<int32_t>(packedKinds.size());
      packedKinds.emplace_back();
      packedOwner.push_back(k);
    }
    PackedKind& p = packedKinds[static_cast<size_t>(packedAt[at])];
    if (p.epoch != termsEpoch) {
      const PairScorer::TermBounds* box = boxFor(scorer, k);
      if (!box) return nullptr;
      p.box = PackedTermBounds::pack(*box);
      p.exact = PackedTermBounds::joinsAsPacked(*box, p.box);
      p.epoch = termsEpoch;
    }
    return &p;
  }
  // This step's primed totals of a change as primary, computed once a step.
  const PrimedChange* primedFor(const PairScorer& scorer, int32_t k) {
    const auto at = static_cast<size_t>(k);
    if (const PrimedChange* known = primedOf.find(at, step)) return known;
    const PairScorer::Terms* t = termsFor(scorer, k);
    if (!t) return nullptr;
    return &primedOf.put(at, step, changes.size(), scorer, *t, changes[at].prep);
  }

  // The bounded search: per list and tag set, the kinds under a tree of bounds on their terms, and
  // per primary the secondaries that mirror memory for it under another; per list, its entries
  // under a tree of the bounds of their primaries' and specials' boxes (see EntryTree). A task is
  // a subtree of entries with a tag set's kinds, or with their specials; tasks are taken in the
  // order of their lower bounds, so that the best pairs come early, and split until a single entry
  // descends into the tag set's tree of kinds, or into its specials, as the entries' own search
  // does. No task whose bound is above
  // the best score so far (which a pair must equal at least to win) is taken or split, and an
  // entry descends only into the subtrees whose lower bound is not above the best so far (its own
  // or another entry's): a pair there scores at least that bound. Pairs equal to a bound are
  // visited, so ties keep their order: an entry's pick takes the least score, then the later
  // position, whatever order its pairs come in, and across entries the later entry wins a tie,
  // which an entry's pick improving from task to task keeps (see takeEntry). False when a change's
  // numbers are not tame: nothing is decided then.
  bool boundedSearch(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer,
                     std::optional<Found>& overall) {
    overall.reset();
    followCounts(scorer);
    noteStep(scorer);
    if (!plantKinds(nodes, inst, scorer)) return false;
    if (!fixEntryTrees(nodes, inst, scorer)) return false;
    if (pickAt.size() < entries.size()) {
      pickAt.resize(entries.size(), 0);
      boundedPicks.resize(entries.size());
    }
    tasks.clear();
    taskParts.clear();
    auto push = [&](double low, uint32_t li, uint32_t pnode, int32_t slot, uint32_t parts = noParts) {
      ++work;
      // A NaN bound rules nothing out.
      if (std::isnan(low)) low = -std::numeric_limits<double>::infinity();
      tasks.push(Task{low, li, pnode, slot, parts});
    };
    // The kinds' tasks of the entries below each of `pnodes` (0: none) where they pair with the
    // tag set at `slot`, the halves of `split` (if any), the bounds of two taken at once.
    auto pushKinds = [&](uint32_t li, int32_t slot, std::array<uint32_t, 2> pnodes, const Task* split) {
      const EntryTree& et = entryTrees[li];
      const List& l = lists[li];
      const auto tags = static_cast<size_t>(l.byTags[static_cast<size_t>(slot)].first);
      const KindTree& tree = l.trees[tags];
      if (!tree.bounds.rootFilled()) return;
      std::array<const PackedTermBounds*, 2> boxes{};
      size_t count = 0;
      for (const uint32_t pnode : pnodes) {
        const size_t at = static_cast<size_t>(pnode) * et.tags + tags;
        if (pnode == 0 || !et.priFilled[at]) continue;
        // The split task's low bounds each pair of the task, so of either half. A half whose box
        // is the task's, bit for bit, would get that bound again (the tree's parts are the
        // step's), or less where the task's low is a floor raised by a carry (raisedByCarry): it
        // takes the task's low unbounded. On clusters of many alike nodes two fifths of the
        // halves are such.
        if (split) {
          const PackedTermBounds& whole = et.pri[static_cast<size_t>(split->pnode) * et.tags + tags];
          if (sameBounds(et.pri[at], whole)) {
            push(split->low, li, pnode, slot, split->parts);
            continue;
          }
        }
        boxes[count] = &et.pri[at];
        pnodes[count++] = pnode;
      }
      // A task's pairs are those of its primaries with the kinds of either part: the lesser of the
      // parts' bounds bounds them all (NaN where either is). The boxes are bounded where they lie.
      double lows[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
      std::array<std::array<double, 2>, 2> parts{};  // by half, then part
      for (size_t part = 0; part < 2; ++part) {
        parts[0][part] = parts[1][part] = std::numeric_limits<double>::infinity();
        if (!tree.partFilled[part]) continue;
        const PairScorer::TermBounds& kinds = tree.parts[part];
        double got[2] = {0.0, 0.0};
        if (split && split->parts != noParts && overall && taskParts[split->parts][part] > overall->score) {
          // The split task's bound of the part bounds the halves' pairs of the part too (their
          // boxes lie within its box), and it is above the best so far, which only falls: no pair
          // of the part can win or tie, and the halves' own bounds of it are not taken. The low
          // is a bound of the half's pairs all the same, so the search decides as before.
          got[0] = got[1] = taskParts[split->parts][part];
#ifndef NDEBUG
          assertWithinParts(scorer, boxes, count, kinds, got);
#endif
        } else if (count == 2) {
          scorer.lowerBounds(*boxes[0], kinds, *boxes[1], kinds, got);
        } else if (count == 1) {
          got[0] = scorer.lowerBound(*boxes[0], kinds);
        }
        for (size_t k = 0; k < count; ++k) {
          parts[k][part] = got[k];
          if (!std::isnan(lows[k]) && !(got[k] >= lows[k])) lows[k] = got[k];
        }
      }
      for (size_t k = 0; k < count; ++k) {
        taskParts.push_back(parts[k]);
        push(lows[k], li, pnodes[k], slot, static_cast<uint32_t>(taskParts.size() - 1));
      }
    };
    // The specials' tasks of the entries below each of `pnodes` (0: none), in that order, the
    // bounds of their tag sets' rows taken two at a time: a task's is the least of its rows'.
    auto pushSpecials = [&](uint32_t li, std::array<uint32_t, 2> pnodes) {
      const EntryTree& et = entryTrees[li];
      specialSlots.clear();
      for (size_t k = 0; k < 2; ++k) {
        if (pnodes[k] == 0) continue;
        const size_t base = static_cast<size_t>(pnodes[k]) * et.tags;
        nodeRows(et, pnodes[k], rowsA, k);
        for (size_t r = 0; r < rowsA.size(); ++r)
          if (const size_t at = base + r / et.secPer; et.priFilled[at] && rowsA[r])
            specialSlots.push_back({k, at, rowsA[r], 0.0});
      }
      size_t at = 0;
      for (; at + 1 < specialSlots.size(); at += 2) {
        SpecialSlot& a = specialSlots[at];
        SpecialSlot& b = specialSlots[at + 1];
        double lows[2];
        scorer.lowerBounds(et.pri[a.pri], *a.sec, et.pri[b.pri], *b.sec, lows);
        a.low = lows[0];
        b.low = lows[1];
      }
      if (at < specialSlots.size()) {
        SpecialSlot& a = specialSlots[at];
        a.low = scorer.lowerBound(et.pri[a.pri], *a.sec);
      }
      for (size_t k = 0; k < 2; ++k) {
        std::optional<double> least;
        for (const SpecialSlot& sl : specialSlots)
          if (sl.node == k && (!least || !(sl.low >= *least))) least = sl.low;
        if (least) push(*least, li, pnodes[k], -1);
      }
    };
    for (uint32_t li = 0; li < lists.size(); ++li) {
      if (entryTrees[li].leaves == 0) continue;
      const List& l = lists[li];
      for (size_t t = 0; t < l.tagCount; ++t) pushKinds(li, static_cast<int32_t>(t), {1, 0}, nullptr);
      pushSpecials(li, {1, 0});
    }
    size_t overallAt = 0;
    splitTasks.clear();
    while (!tasks.empty()) {
      const Task o = tasks.pop();
      // Every pair of this task and of the rest scores above the best: none can win.
      if (overall && o.low > overall->score) {
        tasks.putBack(o);
        break;
      }
      const EntryTree& et = entryTrees[o.list];
      const int32_t tags = o.slot < 0 ? -1 : lists[o.list].byTags[static_cast<size_t>(o.slot)].first;
      // A task of kinds of one or two entries (a leaf, or a node just above the leaves) is
      // searched, not tried: an entry's search (one primary kind, most often cut at once, see
      // cutBefore) costs about what a try does, and on large clusters most tries there fail.
      // Whether a task is tried changes no choice, and its search leaves its floor.
      const bool tryKinds = tags >= 0 && o.pnode < et.leaves / 2;
      if (overall && (tags >= 0 ? tryKinds && carried(scorer, o, tags, overall->score) : specialsCarried(scorer, o, overall->score)))
        continue;
      if (!overall && raisedByCarry(scorer, o, tags, tryKinds)) continue;
      if (o.pnode >= et.leaves) {
        const uint32_t ex = et.leafEntry[o.pnode - et.leaves];
        if (ex == noEntry) {
          taskFloor(o.list, tags, o.pnode) = {step, std::numeric_limits<double>::infinity()};
          continue;
        }
        entryFloor = -std::numeric_limits<double>::infinity();
#ifndef NDEBUG
        entryTaskLow = o.low;
#endif
        const bool ok = o.slot < 0 ? searchSpecials(nodes, inst, scorer, ex, overall, overallAt)
                                   : searchKinds(nodes, inst, scorer, ex, o, overall, overallAt);
        if (!ok) return false;
        taskFloor(o.list, tags, o.pnode) = {step, entryFloor};
        continue;
      }
      splitTasks.push_back({o.list, tags, o.pnode});
      if (o.slot < 0) {
        pushSpecials(o.list, {2 * o.pnode, 2 * o.pnode + 1});
        continue;
      }
      // Leaves that would consider nothing get no task.
      std::array<uint32_t, 2> halves{2 * o.pnode, 2 * o.pnode + 1};
      if (overall && halves[0] >= et.leaves)
        for (uint32_t& leaf : halves)
          if (leafCut(nodes, inst, scorer, o.list, tags, leaf, overall->score)) leaf = 0;
      pushKinds(o.list, o.slot, halves, &o);
    }
    // The tasks not taken: their pairs score at least their bounds.
    FloorRows rows;
    for (const Task& o : tasks)
      taskFloorIn(rows, o.list, o.slot < 0 ? -1 : lists[o.list].byTags[static_cast<size_t>(o.slot)].first, o.pnode) = {
          step, o.low};
    floorSplits();
    pastSteps[step % carrySteps].best = overall ? overall->score : std::numeric_limits<double>::infinity();
    return true;
  }

#ifndef NDEBUG
  // The split task's bound of a part, taken for its halves, is not above their own bounds of it
  // but for rounding: their boxes lie within its box.
  static void assertWithinParts(const PairScorer& scorer, const std::array<const PackedTermBounds*, 2>& boxes,
                                size_t count, const PairScorer::TermBounds& kinds, const double* got) {
    for (size_t k = 0; k < count; ++k) {
      const double own = scorer.lowerBound(*boxes[k], kinds);
      assert(std::isnan(own) || !(got[k] > own + 0x1p-30 * std::fabs(own) + 1e-300));
    }
  }
#endif

  // Before a pair is found there is no best to carry a floor past, yet a floor carried from an
  // earlier step bounds the task's pairs now all the same: tried against the task's own bound, it
  // may show every pair above a higher one, its floor for the step. The task then goes back with
  // that bound (true for each of its pairs, so one equal to the best still takes it) and is taken
  // later, as it would have been, or never where the best falls below the bound first. The order
  // tasks come in changes no choice, and a task's floor of this step is tried no more.
  bool raisedByCarry(const PairScorer& scorer, const Task& o, int32_t tags, bool tryKinds) {
    if (!std::isfinite(o.low)) return false;
    if (!(tags >= 0 ? tryKinds && carried(scorer, o, tags, o.low) : specialsCarried(scorer, o, o.low))) return false;
    const double raised = taskFloor(o.list, tags, o.pnode).low;
    if (!(raised > o.low)) return false;
    Task back = o;
    back.low = raised;
    tasks.push(back);
    return true;
  }

  // Whether the entry of the leaf (a node of the list's entry tree) holds no pair with the tag set
  // that can beat or tie `above`, the best so far, as the class of its primary tells: its search
  // would be cut at once (see cutBefore), since the best only falls within a step, and would leave
  // the leaf the class's floor, which it then gets. Its task would consider nothing, so it is
  // neither bounded nor taken; a leaf whose primary fails with the tag set has no task anyway.
  bool leafCut(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer, uint32_t li,
               int32_t tags, uint32_t leaf, double above) {
    const EntryTree& et = entryTrees[li];
    if (!et.priFilled[static_cast<size_t>(leaf) * et.tags + static_cast<size_t>(tags)]) return false;
    const uint32_t ex = et.leafEntry[leaf - et.leaves];
    if (ex == noEntry) return false;
    const Entry& e = entries[ex];
    const int32_t pk = primaryKind(nodes, inst, e.pdx, tags);
    // The class reads the kind's terms alone: a cut leaf's primary is never primed. A kind whose
    // terms are not kept has no primed totals either, and its search gives way.
    if (pk < 0 || !termsFor(scorer, pk)) return false;
    const int32_t ck = classOf(scorer, pk);
    if (!cutBefore(e.list, tags, ck, above)) return false;
    taskFloor(li, tags, leaf) = {step, cutKinds[static_cast<size_t>(ck)].floor};
    return true;
  }

  // Of a step's task split: a child's row of specials of a tag set, with its bound.
  struct SpecialSlot {
    size_t node;  // the child, 0 or 1
    size_t pri;   // in the entry tree's rows
    const PackedTermBounds* sec;
    double low;
  };
  std::vector<SpecialSlot> specialSlots;

  // The entry's pick of this step's bounded search, empty until its first task.
  EntryPick& boundedPick(uint32_t ex) {
    if (pickAt[ex] != step) {
      pickAt[ex] = step;
      boundedPicks[ex] = EntryPick{};
    }
    return boundedPicks[ex];
  }

  // The entry's pairs of the task `o` (its leaf) with the kinds of the task's tag set.
  bool searchKinds(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer, uint32_t ex,
                   const Task& o, std::optional<Found>& overall, size_t& overallAt) {
    const auto slot = static_cast<size_t>(o.slot);
    const Entry& e = entries[ex];
    List& l = lists[static_cast<size_t>(e.list)];
    const int32_t tags = l.byTags[slot].first;
    const int32_t pk = primaryKind(nodes, inst, e.pdx, tags);
    // The primary fails with the tag set: the entry has no pair there.
    entryFloor = std::numeric_limits<double>::infinity();
    if (pk < 0) return true;
    const PrimedChange* c = primedFor(scorer, pk);
    if (!c) return false;
    const KindTree& tree = l.trees[static_cast<size_t>(tags)];
    // Descents and cuts are told by the primary's class: primaries alike in their terms meet the
    // tree with the same primed totals, so the same bounds and scores (see classOf).
    const int32_t ck = classOf(scorer, pk);
    // The root's bound is the task's: that of the entry's leaf, whose box for the tag set is the
    // box of the primary's kind `pk` (see setEntryLeaf), with the tree's parts'. It bounds every
    // pair the tree holds as the bound with pk's primed totals does, if less closely; that one
    // rarely rules out a root the task's bound let through, so it is not taken.
    const Descent d{c->primed, c->mapLow, o.low};
    // Stamped only once a kind is reached: most entries are cut at the root.
    uint32_t stamp = 0;
    auto stamped = [&] { return stamp != 0 ? stamp : (stamp = stampEntry(e, l)); };
    EntryPick& pick = boundedPick(ex);
    const double startBar = bar(overall, pick);
    if (cutBefore(e.list, tags, ck, startBar)) {
      entryFloor = cutKinds[static_cast<size_t>(ck)].floor;
    } else if (const KindsDescent* known = descentOf(e.list, tags, ck)) {
      replayKinds(l, *known, stamped, e.pdx, overall, pick);
      entryFloor = known->floor;
    } else {
      bool reached = false;
      descentLow = std::numeric_limits<double>::infinity();
      descentLeaves.clear();
      descentTame = true;
      if (!descendKinds(scorer, l, tree, d, stamped, e.pdx, overall, pick, reached)) return false;
      entryFloor = descentLow;
      if (!reached) noteCut(e.list, tags, ck, startBar, descentLow);
      noteDescent(e.list, tags, ck);
    }
    takeEntry(overall, overallAt, pick.best, ex);
    return true;
  }

  // A primary kind's class within the step: the first kind met whose terms as secondary hold the
  // same bits, or the kind itself. The primed totals are primeTerms of those terms (the same
  // doubles), and neither score nor a bound reads anything else of the primary but its per-key
  // counts, which a kind that touches the per-key totals brings: such a kind is its own class.
  // Many primaries differ only in metrics the score does not read.
  struct KindClass {
    uint32_t step = 0;
    uint64_t epoch = 0;
    int32_t of = -1;
  };
  std::vector<KindClass> kindClasses;  // by change kind
  // The classes of classAt's step and epoch by their terms' hash. Most kinds meet it once a step.
  KeyTable<int32_t> classTable;
  uint32_t classAt = 0;
  uint64_t classEpoch = 0;
  // The class of the hash, `pk` when none holds it yet.
  int32_t classByHash(uint64_t hash, int32_t pk) {
    bool added;
    return classTable.findOrAdd(hash, pk, added);
  }
  static bool sameTerms(const PairScorer::Terms& a, const PairScorer::Terms& b) {
    // Bits, not values: 0.0 and -0.0 may round apart further on.
    return a.mapTouched == b.mapTouched && a.s->offline == b.s->offline &&
           std::memcmp(a.diff.data(), b.diff.data(), sizeof a.diff) == 0 &&
           std::memcmp(a.countTimesDiffOfSquares.data(), b.countTimesDiffOfSquares.data(),
                       sizeof a.countTimesDiffOfSquares) == 0 &&
           std::memcmp(a.diffSquared.data(), b.diffSquared.data(), sizeof a.diffSquared) == 0;
  }
  static uint64_t termsHash(const PairScorer::Terms& t) {
    uint64_t h = t.s->offline ? 0x9E3779B97F4A7C15ull : 0;
    auto mix = [&](const std::array<double, cvMetricCount>& row) {
      for (double v : row) h = (h ^ std::bit_cast<uint64_t>(v)) * 0x100000001B3ull + (h >> 29);
    };
    mix(t.diff);
    mix(t.countTimesDiffOfSquares);
    mix(t.diffSquared);
    return h;
  }
  // The kind's terms must be kept (the step's scorer tame for it).
  int32_t classOf(const PairScorer& scorer, int32_t pk) {
    const auto at = static_cast<size_t>(pk);
    if (kindClasses.size() <= at) kindClasses.resize(changes.size());
    KindClass& c = kindClasses[at];
    if (c.step == step && c.epoch == termsEpoch) return c.of;
    if (classAt != step || classEpoch != termsEpoch) {
      classTable.clear();
      classAt = step;
      classEpoch = termsEpoch;
    }
    c = {step, termsEpoch, pk};
    KeptTerms& kt = *keptFor(scorer, pk);
    const PairScorer::Terms& t = kt.terms;
    if (t.mapTouched) return pk;
    if (!kt.hash) kt.hash = termsHash(t);
    const int32_t first = classByHash(*kt.hash, pk);
    // Another kind of the same hash but other terms: this one stays its own class.
    if (first != pk && sameTerms(*termsFor(scorer, first), t)) c.of = first;
    return c.of;
  }

  // Descents of a step by list, tag set and primary kind: the kinds they scored, with their
  // scores, and their floor. Entries of one primary kind (primaries alike) meet
  // the same tree with the same primed totals within a step, so the same bounds and scores, and
  // differ only in the positions they pair with. A later such entry's bar is at most the best
  // so far, which is at most the first one's pick (takeEntry), and the first one's bar never fell
  // below its pick: every pair the later one can take (a score at most its bar) lies below nodes
  // whose bounds are at most that score, so within the first descent's bar all along, and the
  // first one scored it. The later entry then considers those kinds alone; a kind scored above
  // its bar changes no pick that can win (see replayKinds).
  struct KindsDescent {
    uint32_t first, count;  // in descentScored
    double floor;           // the first descent's: it bounds every pair of the kind with the tree
  };
  struct ScoredKind {
    uint32_t kind;  // in the list's kinds
    double score;
  };
  std::vector<KindsDescent> kindsDescents;              // of the step
  std::vector<ScoredKind> descentScored;                // of the step
  KeyTable<uint32_t> descentIndex;  // by descentKey, in kindsDescents
  uint32_t descentsAt = 0;                              // the step they are of
  std::vector<ScoredKind> descentLeaves;                // of the descent under way
  bool descentTame = true;  // no kind of the descent under way was left unscored
  static uint64_t descentKey(int32_t list, int32_t tags, int32_t pk) {
    return static_cast<uint64_t>(static_cast<uint32_t>(pk)) << 32 |
           static_cast<uint64_t>(static_cast<uint32_t>(list)) << 16 | static_cast<uint32_t>(tags);
  }
  const KindsDescent* descentOf(int32_t list, int32_t tags, int32_t pk) const {
    if (descentsAt != step || list >= (1 << 16) || tags >= (1 << 16)) return nullptr;
    const uint32_t* at = descentIndex.find(descentKey(list, tags, pk));
    return at ? &kindsDescents[*at] : nullptr;
  }
  void noteDescent(int32_t list, int32_t tags, int32_t pk) {
    if (!descentTame || list >= (1 << 16) || tags >= (1 << 16)) return;
    if (descentsAt != step) {
      kindsDescents.clear();
      descentScored.clear();
      descentIndex.clear();
      descentsAt = step;
    }
    bool added;
    descentIndex.findOrAdd(descentKey(list, tags, pk), static_cast<uint32_t>(kindsDescents.size()), added);
    if (!added) return;
    kindsDescents.push_back(
        {static_cast<uint32_t>(descentScored.size()), static_cast<uint32_t>(descentLeaves.size()), descentLow});
    descentScored.insert(descentScored.end(), descentLeaves.begin(), descentLeaves.end());
  }
  // The entry's pairs of a descent taken before in the step. The descent would consider the kinds
  // below its bar and perhaps some above; one above the bar is above the best so far (or the
  // entry's pick, which then stays), and an entry's pick above the best never becomes the best,
  // nor lowers the entry's bar, which is the best so far then: leaving it out changes no choice.
  template <class Stamped>
  void replayKinds(const List& l, const KindsDescent& known, Stamped&& stamped, int64_t pdx,
                   const std::optional<Found>& overall, EntryPick& pick) {
    for (uint32_t at = known.first; at < known.first + known.count; ++at) {
      ++work;
      const ScoredKind& sk = descentScored[at];
      if (sk.score > bar(overall, pick)) continue;
      const int32_t pos = lastUnstamped(l, l.kinds[sk.kind], stamped());
      if (pos >= 0) pick.consider(sk.score, pos, l.members[static_cast<size_t>(pos)], pdx);
    }
  }

  // Descents of a step that reached no leaf, by primary kind: the list, the tag set and the bar
  // of the highest. Such a descent never lowered its bar (nothing was considered), so each of its
  // leaves lies below a node whose bound is above that bar; within the step the tree of kinds, the
  // kind's primed totals and the kind itself stay the same (kinds are let go only between steps),
  // so every pair of the kind with the tree scores above it. An entry of the same primary kind,
  // list and tag set whose bar is not above it (the bar only falls in a step) then holds no pair
  // that can become the best or tie with it, and its descent is skipped.
  struct CutKind {
    uint32_t step = 0;
    int32_t list = -1, tags = -1;
    double bar = 0.0;
    double floor = 0.0;  // the least score of the kind's pairs with the tree, at least (see entryFloor)
  };
  std::vector<CutKind> cutKinds;  // by primary kind
  bool cutBefore(int32_t list, int32_t tags, int32_t pk, double startBar) const {
    const auto at = static_cast<size_t>(pk);
    if (at >= cutKinds.size()) return false;
    const CutKind& c = cutKinds[at];
    return c.step == step && c.list == list && c.tags == tags && startBar <= c.bar;
  }
  void noteCut(int32_t list, int32_t tags, int32_t pk, double startBar, double floor) {
    const auto at = static_cast<size_t>(pk);
    if (at >= cutKinds.size()) cutKinds.resize(changes.size());
    CutKind& c = cutKinds[at];
    // Another list or tag set of the kind takes the place: only a skip is lost.
    if (c.step == step && c.list == list && c.tags == tags && c.bar >= startBar) return;
    c = {step, list, tags, startBar, floor};
  }

  // ---- floors carried from step to step
  //
  // A task's pairs are those of the entries below its node of the entry tree with the kinds of its
  // list's tree of the tag set. After a step's search, each task it made holds a floor of its
  // pairs' scores: its own bound where it was not taken, the least bound its descent left behind
  // and the least score it met where it was an entry's, the least of its two halves' where it was
  // split (a half with no task has no pairs). A later step may take such a floor over where the
  // pairs are the same but for kinds that came since: the entries below the node changed nothing
  // (no leaf below it was marked or the tree ordered anew), the tree of kinds was not planted
  // anew, the node counts (so every kind's terms) and the per-key totals' keys are the same. Their
  // scores then moved only through the totals, which carriedLow bounds; where every old pair is
  // shown above the best so far and the bound of each kind that came since is above it too, the
  // task holds no pair that can be chosen or tie with the choice, and it is not taken.
  struct Floor {
    uint32_t step = 0;  // 0: none
    double low = 0.0;
  };
  struct CarryBook {
    std::vector<Floor> floors;  // by node of the list's entry tree
    uint32_t resetAt = 0;       // the step the tree of kinds was last planted afresh
    std::vector<std::pair<uint32_t, int32_t>> added;  // (step, change) of the kinds that joined the tree
  };
  std::vector<std::vector<CarryBook>> carryBooks;  // by list and tag set
  std::vector<std::vector<uint32_t>> changedAt;    // by list and entry tree node: the last step a leaf below changed
  // The nodes refreshed since the last bounded search. A task's pairs read of its entries only
  // their primaries' kinds, which change with their own nodes alone (a node that mirrors memory
  // for a primary changes its specials, which a specials task bounds on their own, and no kinds
  // task reads).
  // Nodes noted since the last bounded search, up to as many as there are nodes; past that, all.
  struct NotedNodes {
    std::vector<int64_t> idx;
    bool all = false;  // more than every node: every entry taken as changed
    void note(int64_t i, size_t nodes) {
      if (all) return;
      if (idx.size() > nodes) {
        all = true;
        idx.clear();
        return;
      }
      idx.push_back(i);
    }
    void clear() {
      idx.clear();
      all = false;
    }
  };
  NotedNodes refreshed;
  void noteRefreshed(int64_t idx) { refreshed.note(idx, used.size()); }
  std::vector<uint32_t> treeChangedAt;             // by list: the last step every leaf changed
  // Steps a floor is carried for at most: the totals of as many past steps are kept.
  static constexpr uint32_t carrySteps = 16;
  struct NewSpecial {
    uint32_t list, leaf;
    int32_t kind, tags, sdx;
    auto key() const { return std::tie(list, leaf); }
  };
  struct PastStep {
    uint32_t step = 0;
    ScoreTotals totals;
    uint64_t termsEpoch = 0, keysEpoch = 0;
    // The step's best score: a set whose floor is not well above it held a pair about as good,
    // and pairs move together, so it is seldom carried and not tried (a try only saves work).
    double best = -std::numeric_limits<double>::infinity();
    // The working specials of the nodes refreshed since the bounded search before it, by list and
    // leaf of their primaries' entries (none where every tree was taken anew): the pairs of
    // specials that changed. `overflow`: too many to be told, so no floor is carried across.
    std::vector<NewSpecial> specials;
    bool overflow = false;
  };
  std::array<PastStep, carrySteps> pastSteps;
  // Per past step, what every try of this step against its floors reads of the totals alone: a
  // step's search reads one scorer, and a past step's totals stay as noted while its floors may
  // be carried, so the part taken at the step's first try is the one each later try would take.
  struct CopyTotals {
    uint32_t step = 0, past = 0;  // taken at `step` against the totals of `past`; 0: none
    CarryTotals totals;
  };
  std::array<CopyTotals, carrySteps> copyTotals;
  CarryTotals& carryTotals(const PairScorer& scorer, const PastStep& past) {
    CopyTotals& c = copyTotals[past.step % carrySteps];
    if (c.step != step || c.past != past.step) {
      c.step = step;
      c.past = past.step;
      c.totals.take(scorer, past.totals);
    }
    return c.totals;
  }
  uint64_t keysEpoch = 1;
  std::vector<SpreadKey> lastKeys;
  // Of a step: the tasks split, their tag set -1 for those of specials.
  struct SplitTask {
    uint32_t list;
    int32_t tags;
    uint32_t pnode;
  };
  std::vector<SplitTask> splitTasks;
  double entryFloor = 0.0;  // of the last entry's task, of kinds or of specials
  double descentLow = 0.0;  // of the last descent: the least bound it left behind or score it met

  CarryBook& carryBook(size_t li, int32_t tags) {
    if (carryBooks.size() < lists.size()) carryBooks.resize(lists.size());
    auto& books = carryBooks[li];
    if (books.size() <= static_cast<size_t>(tags)) books.resize(static_cast<size_t>(tags) + 1);
    return books[static_cast<size_t>(tags)];
  }
  std::vector<Floor>& floorsOf(size_t li, int32_t tags) {
    CarryBook& book = carryBook(li, tags);
    if (book.floors.empty()) book.floors.resize(2 * static_cast<size_t>(entryTrees[li].leaves));
    return book.floors;
  }
  // The floors of a task's list and tag set (-1: of the specials), by node of the entry tree.
  std::vector<Floor>& taskFloors(size_t li, int32_t tags) {
    return tags >= 0 ? floorsOf(li, tags) : specialsFloors[li];
  }
  // Floors of tasks that come in runs of one list and tag set: the row is looked up once a run.
  // Nothing else looks up a book while it is held, so the row stays where it is.
  struct FloorRows {
    std::vector<Floor>* row = nullptr;
    size_t list = 0;
    int32_t tags = 0;
  };
  Floor& taskFloorIn(FloorRows& rows, size_t li, int32_t tags, uint32_t pnode) {
    if (!rows.row || rows.list != li || rows.tags != tags) rows = {&taskFloors(li, tags), li, tags};
    return (*rows.row)[pnode];
  }
  void noteNewKind(size_t li, int32_t tags, int32_t change, uint32_t at) {
    auto& added = carryBook(li, tags).added;
    // What came before the oldest floor that may be carried is read no more.
    if (added.size() >= 64 && added.front().first + carrySteps < at)
      std::erase_if(added, [&](const auto& a) { return a.first + carrySteps < at; });
    added.push_back({at, change});
  }

  // The step's totals and the entries it changed, taken before the entry trees are brought up to
  // date: a tree taken anew or ordered anew changes every leaf, else the leaves marked.
  void noteStep(const PairScorer& scorer) {
    const KeyCountMap& keys = scorer.mapTotals();
    bool same = keys.size() == lastKeys.size();
    if (same) {
      size_t at = 0;
      for (const auto& [k, c] : keys)
        if (!(k == lastKeys[at++])) {
          same = false;
          break;
        }
    }
    if (!same) {
      ++keysEpoch;
      lastKeys.clear();
      for (const auto& [k, c] : keys) lastKeys.push_back(k);
    }
    PastStep& past = pastSteps[step % carrySteps];
    past.step = step;
    past.totals = ScoreTotals::of(scorer);
    past.termsEpoch = termsEpoch;
    past.keysEpoch = keysEpoch;
    past.best = -std::numeric_limits<double>::infinity();
    noteNewSpecials(past);
    if (changedAt.size() < entryTrees.size()) {
      changedAt.resize(entryTrees.size());
      treeChangedAt.resize(entryTrees.size(), 0);
    }
    for (size_t li = 0; li < entryTrees.size(); ++li) {
      const EntryTree& et = entryTrees[li];
      if (et.leaves == 0) continue;
      std::vector<uint32_t>& at = changedAt[li];
      if (at.empty()) at.assign(2 * static_cast<size_t>(et.leaves), 0);
      // A sort marks the paths of the leaves it moves (see joinMoved).
      if (refreshed.all || et.tags != tagReps.size() || et.rebuild || et.sortedAt == 0) {
        treeChangedAt[li] = step;
        continue;
      }
    }
    for (const int64_t idx : refreshed.idx)
      for (const uint32_t ex : entriesOf[static_cast<size_t>(idx)]) {
        const EntryTree& et = entryTrees[static_cast<size_t>(entries[ex].list)];
        std::vector<uint32_t>& at = changedAt[static_cast<size_t>(entries[ex].list)];
        for (uint32_t i = et.leaves + leafOf[ex]; i >= 1 && at[i] != step; i /= 2) at[i] = step;
      }
    refreshed.clear();
    sizeSpecialsFloors();
  }

  // The past step a task's floor was taken at, where the floor may still be carried: taken within
  // the last steps and since the last reset, with the same terms and keys, above that step's best,
  // and with no entry below it marked nor its tree taken anew since. A floor within 2^-24 of the
  // best carries only where the pairs rose about as the best did, fewer than half the times on large
  // clusters, while a try costs about what two bounds do: such floors are tried only for tasks of
  // at least `nearSpan` leaves, whose search would cost more. Whether a task is tried changes no choice.
  static constexpr uint32_t nearSpan = 8;
  const PastStep* carriedPast(const Floor& was, uint32_t resetAt, const std::vector<std::vector<uint32_t>>& marks,
                              size_t list, uint32_t pnode) const {
    if (was.step == 0 || was.step >= step || step - was.step >= carrySteps || was.step < resetAt) return nullptr;
    const PastStep& past = pastSteps[was.step % carrySteps];
    // With no best (an infinite one) the margin is not a number, and nothing carries.
    const double margin = (pnode < entryTrees[list].leaves / nearSpan ? 0.0 : 0x1p-24) * std::fabs(past.best);
    if (past.step != was.step || past.termsEpoch != termsEpoch || past.keysEpoch != keysEpoch ||
        !(was.low - past.best > margin))
      return nullptr;
    if (treeChangedAt[list] > was.step || marks[list][pnode] > was.step) return nullptr;
    return &past;
  }

  // Whether the kinds task `o` of the tag set holds no pair that can beat or tie `above`, the best
  // so far, by a floor carried from an earlier step (see Floor); its floor is then this step's.
  // Where the floors' bounds seldom carry (clusters whose pairs do not move together), tries pause
  // for a while: whether a task is tried changes no choice.
  static constexpr uint64_t boundsJudged = 2048, pauseSteps = 64;
  uint64_t carryBounds = 0, carryHits = 0;
  uint32_t triesPausedTill = 0;
  bool boundTaken = false;  // by the last try
  bool carried(const PairScorer& scorer, const Task& o, int32_t tags, double above) {
    if (step < triesPausedTill) return false;
    boundTaken = false;
    const bool hit = tryCarry(scorer, o, tags, above);
    if (!boundTaken) return hit;
    carryHits += hit;
    if (++carryBounds == boundsJudged) {
      if (carryHits * 8 < carryBounds) triesPausedTill = step + pauseSteps;
      carryBounds = carryHits = 0;
    }
    return hit;
  }
  bool tryCarry(const PairScorer& scorer, const Task& o, int32_t tags, double above) {
    CarryBook& book = carryBook(o.list, tags);
    if (book.floors.empty()) return false;
    const Floor was = book.floors[o.pnode];
    const PastStep* pastAt = carriedPast(was, book.resetAt, changedAt, o.list, o.pnode);
    if (!pastAt) return false;
    const PastStep& past = *pastAt;
    const EntryTree& et = entryTrees[o.list];
    const size_t at = static_cast<size_t>(o.pnode) * et.tags + static_cast<size_t>(tags);
    const List& l = lists[o.list];
    const KindTree& tree = l.trees[static_cast<size_t>(tags)];
    if (!tree.planted || !et.priFilled[at] || !tree.bounds.rootFilled()) return false;
    const PackedTermBounds& pri = et.pri[at];
    ++work;
    // The kinds that came since: each bounded on its own.
    double least = std::numeric_limits<double>::infinity();
    for (auto it = book.added.rbegin(); it != book.added.rend() && it->first > was.step; ++it) {
      // A kind gone since is no leaf of the tree.
      if (!l.kindIndex.contains(kindKey(tags, it->second))) continue;
      const PairScorer::TermBounds* box = boxFor(scorer, it->second);
      if (!box) return false;
      ++work;
      const double low = scorer.lowerBound(pri, *box);
      if (!(low > above)) return false;
      least = std::min(least, low);
    }
    ++work;
    boundTaken = true;
    CarryTotals& totals = carryTotals(scorer, past);
    // The old pairs with the kinds of each part (see takeParts), every one of which scored at least
    // the floor: each part's box holds those of its kinds, and the two hold every kind of the tree.
    double floor = least;
    for (size_t part = 0; part < 2; ++part) {
      if (!tree.partFilled[part]) continue;
      const CarriedFloor c = carriedLow(scorer, totals, pri, tree.parts[part], was.low, above);
      if (!(c.low > above)) return false;
      floor = std::min(floor, c.floor);
    }
    book.floors[o.pnode] = {step, floor};
    return true;
  }

  // The floors of the kinds tasks split this step: the least of their halves'. A half is split
  // after its parent, so the tasks taken in reverse come children first.
  void floorSplits() {
    FloorRows rows;
    for (auto it = splitTasks.rbegin(); it != splitTasks.rend(); ++it) {
      const auto [li, tags, pnode] = *it;
      double low = std::numeric_limits<double>::infinity();
      for (const uint32_t child : {2 * pnode, 2 * pnode + 1}) {
        const Floor& f = taskFloorIn(rows, li, tags, child);
        if (f.step == step && !(f.low >= low)) low = f.low;
      }
      taskFloorIn(rows, li, tags, pnode) = {step, low};
    }
  }

  // ---- floors of the specials' tasks carried from step to step
  //
  // A specials task's pairs are those of the entries below its node with the nodes that mirror
  // memory for their primaries: they read of the entries their primaries' kinds, which change only
  // with the primaries' own nodes (refreshed, as changedAt marks them, or moved by a sort), and of
  // the secondaries their specials, which change only with the secondaries' nodes (a refresh). As
  // for the kinds' tasks, a floor of a task none of whose entries changed since, taken with the same
  // node counts and per-key keys, carries over where carriedLow shows every pair of each tag set's
  // boxes above the best so far; the specials of the nodes refreshed since (the pairs the floor was
  // not taken with) are bounded on their own, as the kinds that came since are. A pair of such a
  // task scores above the best, and the task is not taken. Its floors are kept as the kinds tasks'
  // are: an entry's is the least score its descents met or bound they left behind.
  std::vector<std::vector<Floor>> specialsFloors;  // by list and entry tree node
  void sizeSpecialsFloors() {
    if (specialsFloors.size() < entryTrees.size()) specialsFloors.resize(entryTrees.size());
    for (size_t li = 0; li < entryTrees.size(); ++li)
      if (specialsFloors[li].empty()) specialsFloors[li].resize(2 * static_cast<size_t>(entryTrees[li].leaves));
  }
  // The floor of a task: of the kinds of the tag set, or (tags -1) of the specials.
  Floor& taskFloor(size_t li, int32_t tags, uint32_t pnode) {
    return taskFloors(li, tags)[pnode];
  }
  // Whether the specials task `o` holds no pair that can beat or tie `above`, the best so far, by
  // a floor carried from an earlier step; its floor is then this step's. Tries pause as the kinds'
  // do, on their own count.
  uint64_t specialBounds = 0, specialHits = 0;
  uint32_t specialTriesPausedTill = 0;
  bool specialsCarried(const PairScorer& scorer, const Task& o, double above) {
    if (step < specialTriesPausedTill) return false;
    const Floor was = specialsFloors[o.list][o.pnode];
    const PastStep* pastAt = carriedPast(was, 0, changedAt, o.list, o.pnode);
    if (!pastAt) return false;
    const PastStep& past = *pastAt;
    const EntryTree& et = entryTrees[o.list];
    const size_t base = static_cast<size_t>(o.pnode) * et.tags;
    double floor = std::numeric_limits<double>::infinity();
    bool hit = true, any = false;
    nodeRows(et, o.pnode, rowsA);
    for (size_t r = 0; r < rowsA.size() && hit; ++r) {
      const size_t at = base + r / et.secPer;  // the primaries' row of the tag set
      if (!et.priFilled[at] || !rowsA[r]) continue;
      any = true;
      ++work;
      const CarriedFloor c = carriedLow(scorer, carryTotals(scorer, past), et.pri[at], *rowsA[r], was.low, above);
      hit = c.low > above;
      floor = std::min(floor, c.floor);
    }
    if (!any) return false;
    hit = hit && newSpecialsAbove(scorer, o, was.step, above, floor);
    specialHits += hit;
    if (++specialBounds == boundsJudged) {
      if (specialHits * 8 < specialBounds) specialTriesPausedTill = step + pauseSteps;
      specialBounds = specialHits = 0;
    }
    if (!hit) return false;
    specialsFloors[o.list][o.pnode] = {step, floor};
    return true;
  }
  // The specials a step's refreshes brought past which no floor is carried across it: a
  // step of ordinary copies brings those of two nodes, a few dozen.
  static constexpr size_t newSpecialsKept = 4096;
  // The working specials of the nodes refreshed for this step, by list and leaf of their primaries'
  // entries. A special of a failed kind is no leaf of a tree, and never considered.
  std::vector<uint32_t> notedAt;  // by node index: the last step that noted the node's specials
  void noteNewSpecials(PastStep& past) {
    past.specials.clear();
    past.overflow = false;
    if (notedAt.size() < cache.size()) notedAt.resize(cache.size(), 0);
    for (const int64_t sdx : refreshed.idx) {
      const NodeCache& c = cache[static_cast<size_t>(sdx)];
      notedAt[static_cast<size_t>(sdx)] = step;
      for (const NodeCache::Special& sp : c.specials) {
        if (sp.tree < 0) continue;
        for (const uint32_t ex : entriesOf[static_cast<size_t>(sp.pdx)])
          past.specials.push_back(
              {static_cast<uint32_t>(entries[ex].list), leafOf[ex], sp.kind, c.tags, static_cast<int32_t>(sdx)});
      }
      if (past.specials.size() > newSpecialsKept) {
        past.specials.clear();
        past.overflow = true;
        return;
      }
    }
    std::sort(past.specials.begin(), past.specials.end(),
              [](const NewSpecial& a, const NewSpecial& b) { return a.key() < b.key(); });
  }
  // Whether every special that came after step `since` with the primary of an entry below the
  // task's node bounds above `above`, the primary taken within the node's box of the secondary's
  // tag set (its entries' primary kinds there); `floor` is lowered to their bounds. The leaves
  // below the node are those its steps noted them at: a sort since that moved any of them marked it.
  bool newSpecialsAbove(const PairScorer& scorer, const Task& o, uint32_t since, double above, double& floor) {
    const EntryTree& et = entryTrees[o.list];
    const int shift = std::countr_zero(et.leaves) + 1 - std::bit_width(o.pnode);
    const uint32_t lo = (o.pnode << shift) - et.leaves, hi = lo + (uint32_t{1} << shift);
    for (uint32_t x = since + 1; x <= step; ++x) {
      const PastStep& past = pastSteps[x % carrySteps];
      // A ranked step notes nothing: its refreshes are the next bounded step's.
      if (past.step != x) continue;
      if (past.overflow) return false;
      const NewSpecial from{o.list, lo, 0, 0, 0};
      auto it = std::lower_bound(past.specials.begin(), past.specials.end(), from,
                                 [](const NewSpecial& a, const NewSpecial& b) { return a.key() < b.key(); });
      for (; it != past.specials.end() && it->list == o.list && it->leaf < hi; ++it) {
        // A node noted again since holds other specials now, those of the later note; the kinds
        // of these may have been let go and given to other changes.
        if (notedAt[static_cast<size_t>(it->sdx)] != x) continue;
        const size_t at = static_cast<size_t>(o.pnode) * et.tags + static_cast<size_t>(it->tags);
        // No primary below works with the tag set: no pair.
        if (!et.priFilled[at]) continue;
        const PairScorer::TermBounds* box = boxFor(scorer, it->kind);
        if (!box) return false;
        ++work;
        const double low = scorer.lowerBound(et.pri[at], *box);
        if (!(low > above)) return false;
        floor = std::min(floor, low);
      }
    }
    return true;
  }

  // The entry's pairs with the nodes that mirror memory for its primary.
  bool searchSpecials(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer, uint32_t ex,
                      std::optional<Found>& overall, size_t& overallAt) {
    const Entry& e = entries[ex];
    const List& l = lists[static_cast<size_t>(e.list)];
    EntryPick& pick = boundedPick(ex);
    auto& trees = specialTrees[static_cast<size_t>(e.pdx)];
    // The entry's floor: the least score its descents meet or bound they leave behind.
    descentLow = std::numeric_limits<double>::infinity();
    for (size_t ti = 0; ti < trees.size(); ++ti) {
      SpecialTree& tree = trees[ti];
      const int32_t pk = primaryKind(nodes, inst, e.pdx, tree.tags);
      if (pk < 0) continue;
      const PrimedChange* c = primedFor(scorer, pk);
      if (!c) return false;
      if (tree.added >= reorderSpecialsAfter(tree) && !reorderSpecials(scorer, e.pdx, ti, c->primed)) return false;
      if (!fix(scorer, tree)) return false;
      if (!tree.bounds.rootFilled()) continue;
      // The descent starts below the root, whose bound is not taken: the task's bound, of the
      // same specials' box with the primary kind's, let the entry through, and the root's with
      // the primed totals hardly ever rules out what that let through. The descent still bounds
      // every node below it, and scoring pairs it might have ruled out changes no pick: each is
      // a pair of the entry, and the pick is the least score, then the later position, of all.
      const Descent d{c->primed, c->mapLow, -std::numeric_limits<double>::infinity()};
      if (!descendSpecials(scorer, l, e, tree, d, overall, pick)) return false;
    }
    entryFloor = descentLow;
    takeEntry(overall, overallAt, pick.best, ex);
    return true;
  }

  // The leaves added to a primary's tree of specials since its leaves were ordered that make it
  // ordered anew: each took a place left free, wherever that was, which widens its bucket's box.
  static uint32_t reorderSpecialsAfter(const SpecialTree& tree) {
    return std::max<uint32_t>(2 * static_cast<uint32_t>(specialsPerBucket), static_cast<uint32_t>(tree.sdx.size() / 4));
  }
  // Puts the tree's specials in the spatial order of their boxes as the primed change weighs them,
  // without free leaves, so that the boxes of its buckets bound them closely. The order only
  // steers the descent: a pick takes the least score, then the later position in the entry's list,
  // whatever leaf a special holds, and every bucket whose bound is not above the bar is scored
  // whatever its neighbours. The primary's entries take the tree's root anew at the next step
  // (the same specials, joined in another order).
  std::vector<uint32_t> specialOrder, newLeafOf;
  std::vector<double> spatialKeys;  // spatialOrder's buffer
  std::vector<const PairScorer::TermBounds*> specialBoxes;
  bool reorderSpecials(const PairScorer& scorer, int64_t pdx, size_t ti, const PairScorer::PrimedTerms& pt) {
    SpecialTree& tree = specialTrees[static_cast<size_t>(pdx)][ti];
    specialOrder.clear();
    specialBoxes.assign(tree.sdx.size(), nullptr);
    for (uint32_t leaf = 0; leaf < tree.sdx.size(); ++leaf) {
      if (tree.sdx[leaf] < 0) continue;
      specialBoxes[leaf] = boxFor(scorer, tree.kind[leaf]);
      if (!specialBoxes[leaf]) return false;
      specialOrder.push_back(leaf);
    }
    const auto scale = spreadScales(pt);
    spatialOrder(specialOrder, spatialKeys, [&](uint32_t leaf, size_t d) {
      return scale[d] * specialBoxes[leaf]->countTimesDiffOfSquaresLo[d];
    });
    newLeafOf.assign(tree.sdx.size(), 0);
    std::vector<int32_t> sdx(specialOrder.size());
    std::vector<int32_t> kind(specialOrder.size());
    for (uint32_t at = 0; at < specialOrder.size(); ++at) {
      const uint32_t leaf = specialOrder[at];
      newLeafOf[leaf] = at;
      sdx[at] = tree.sdx[leaf];
      kind[at] = tree.kind[leaf];
    }
    for (const Reverse& r : specialsOf[static_cast<size_t>(pdx)]) {
      NodeCache::Special& sp = cache[static_cast<size_t>(r.sdx)].specials[static_cast<size_t>(r.at)];
      if (sp.tree == static_cast<int32_t>(ti)) sp.leaf = static_cast<int32_t>(newLeafOf[static_cast<size_t>(sp.leaf)]);
    }
    tree.sdx = std::move(sdx);
    tree.kind = std::move(kind);
    tree.freeLeaves.clear();
    tree.dirty.clear();
    tree.isDirty.assign(tree.sdx.size(), 0);
    tree.rebuild = true;
    tree.added = 0;
    markEntries(pdx);
    return true;
  }

  // Each list's trees of kinds, of the tag sets of this step's kinds, brought up to date; a tree
  // is planted anew (ordered as the primed change of an entry of the list that pairs with the tag
  // set weighs them) where it follows no kinds or was ordered long ago. A tree no entry pairs with
  // is not read this step.
  bool plantKinds(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer) {
    for (size_t li = 0; li < lists.size(); ++li) {
      List& l = lists[li];
      if (l.trees.size() < tagReps.size()) l.trees.resize(tagReps.size());
      for (size_t t = 0; t < l.tagCount; ++t) {
        KindTree& tree = l.trees[static_cast<size_t>(l.byTags[t].first)];
        if (tree.planted && step - tree.sortedAt < resortKindsAfter(l.byTags[t].second.size())) {
          if (!fix(scorer, tree)) return false;
          takeParts(tree);
          continue;
        }
        for (uint32_t ex : entryTrees[li].leafEntry) {
          if (ex == noEntry) continue;
          const Entry& e = entries[ex];
          const NodeCache& pc = cache[static_cast<size_t>(e.pdx)];
          if (pc.policyFails || pc.primaryFails) continue;
          const int32_t pk = primaryKind(nodes, inst, e.pdx, l.byTags[t].first);
          if (pk < 0) continue;
          const PrimedChange* c = primedFor(scorer, pk);
          // A tree that followed no kinds holds them all anew: no floor taken before holds for them.
          if (!tree.planted) carryBook(li, l.byTags[t].first).resetAt = step;
          if (!c || !plant(scorer, l, t, c->primed) || !fix(scorer, tree)) return false;
          takeParts(tree);
          break;
        }
      }
    }
    return true;
  }

  // Every entry tree brought up to its entries: the leaves of the entries marked, or every leaf.
  bool fixEntryTrees(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer) {
    const size_t tags = tagReps.size();
    for (EntryTree& et : entryTrees) {
      if (et.leaves == 0) continue;
      if (et.tags != tags) {
        et.tags = tags;
        const size_t slots = 2 * static_cast<size_t>(et.leaves) * tags;
        et.pri.assign(slots, PackedTermBounds{});
        et.priFilled.assign(slots, 0);
        // Rows of the inner nodes, or on large clusters of those above the lowest level alone (see
        // leafRows, lowRows).
        et.secPer = specialRows;
        et.heldBelow = lowHeld ? et.leaves : et.leaves / 2;
        et.sec.assign(static_cast<size_t>(et.heldBelow) * et.secRows(), PackedTermBounds{});
        et.secFilled.assign(et.sec.size(), 0);
        et.rebuild = true;
      }
      const bool resort = et.sortedAt == 0 || step - et.sortedAt >= resortEntriesAfter(et);
      // A resort reads the leaves' boxes, which the marked leaves fixed make those a pass over
      // every leaf would take, and moves them with their entries.
      if (et.rebuild ? !setEntryLeaves(nodes, inst, scorer, et) : !fixDirtyLeaves(nodes, inst, scorer, et))
        return false;
      if (resort && !sortEntries(nodes, inst, scorer, et)) return false;
    }
    return true;
  }

  // The marked leaves taken anew, then the nodes above them level by level, each once: a node is
  // the join of its children, which are final by the time it is fixed, so every node ends as the
  // path fixed after each leaf would leave it. Only the rows (primaries', specials') a child
  // changed are joined anew, and a node whose rows come out the same bits leaves its parent as it
  // was: the parent is the join of the same children. Most leaves marked are of primaries whose
  // specials alone changed, their primaries' rows the same. Where a leaf fails, nothing is decided
  // this step, and the next takes every leaf and node anew.
  struct ToFix {
    uint32_t node;
    uint8_t rows;  // 1: its primaries' rows changed, 2: its specials'
  };
  std::vector<ToFix> toFix;
  std::vector<PackedTermBounds> priBefore;
  std::vector<uint8_t> priWas;
  bool fixDirtyLeaves(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer, EntryTree& et) {
    toFix.clear();
    priBefore.resize(et.tags);
    priWas.resize(et.tags);
    while (!et.dirty.empty()) {
      const uint32_t leaf = et.dirty.back();
      const uint32_t node = et.leaves + leaf;
      const size_t at = static_cast<size_t>(node) * et.tags;
      // A leaf whose primary was not refreshed keeps its primaries' rows: they read only the
      // primary's checks and kinds, which its refresh alone changes, and the kinds' terms, whose
      // change takes every leaf anew; taken again, they would come out the same bits.
      const bool own = et.ownDirty[leaf];
      if (own)
        for (size_t t = 0; t < et.tags; ++t) {
          priBefore[t] = et.pri[at + t];
          priWas[t] = et.priFilled[at + t];
        }
      bool secChanged = false;
      if (!(own ? setEntryLeaf(nodes, inst, scorer, et, leaf, &secChanged) : setEntrySpecials(scorer, et, leaf, &secChanged))) {
        et.rebuild = true;
        return false;
      }
      et.dirty.pop_back();
      et.isDirty[leaf] = 0;
      et.ownDirty[leaf] = 0;
      const auto rows = static_cast<uint8_t>((own && et.priChanged(node, priBefore, priWas) ? 1 : 0) | (secChanged ? 2 : 0));
      if (rows) toFix.push_back({node, rows});
    }
    // The nodes of one level, ascending: their parents come ascending, each parent's twice together.
    std::sort(toFix.begin(), toFix.end(), [](const ToFix& a, const ToFix& b) { return a.node < b.node; });
    while (!toFix.empty() && toFix.front().node > 1) {
      size_t kept = 0;
      for (const ToFix& f : toFix)
        if (kept > 0 && toFix[kept - 1].node == f.node / 2)
          toFix[kept - 1].rows |= f.rows;
        else
          toFix[kept++] = {f.node / 2, f.rows};
      toFix.resize(kept);
      size_t changed = 0;
      for (const ToFix& f : toFix) {
        const size_t at = static_cast<size_t>(f.node) * et.tags, a = 2 * at, b = 2 * at + et.tags;
        uint8_t rows = 0;
        for (size_t t = 0; t < et.tags; ++t)
          if ((f.rows & 1) && EntryTree::joinChanged(et.pri, et.priFilled, at + t, a + t, b + t)) rows |= 1;
        if ((f.rows & 2) && joinSpecialRows(et, f.node)) rows |= 2;
        if (rows) toFix[changed++] = {f.node, rows};
      }
      toFix.resize(changed);
    }
    return true;
  }

  // A leaf's specials' rows, read where they lie: per row (as EntryTree::secRows holds them), the
  // root of its primary's tree of the row's tag set and growsRow, or null where the row bounds
  // nothing (no entry, no primaries' row of the tag set, no special). Every reader of the step
  // comes after the marked leaves are taken, which fixes the trees of their rows, and a node that
  // gains a special marks its primary's leaves: a root read bounds every special of its tree. It
  // may be newer than the one the nodes above were joined with (a tree fixed where its specials
  // went or were ordered anew, which marks no leaf or marks it for the next step), and that one
  // bounded the same specials or more.
  void leafRows(const EntryTree& et, uint32_t leaf, std::vector<const PackedTermBounds*>& out) const {
    out.assign(et.secRows(), nullptr);
    const uint32_t ex = et.leafEntry[leaf];
    if (ex == noEntry) return;
    const size_t base = static_cast<size_t>(et.leaves + leaf) * et.tags;
    for (const SpecialTree& tree : specialTrees[static_cast<size_t>(entries[ex].pdx)]) {
      const auto tags = static_cast<size_t>(tree.tags);
      if (!et.priFilled[base + tags]) continue;
      assert(tree.rooted == tree.bounds.rootFilled());
      if (tree.rooted) out[tags * et.secPer + tree.grows] = &tree.bounds.packs[0];
    }
  }
  // The specials' rows of a node of the lowest inner level, the join of its leaves' (see
  // leafRows) as a held row would join them, the joins kept in the k-th buffer (0 or 1) until the
  // next call with k: such nodes are half the inner ones, and their rows are read far less often
  // than they would be held. They bound what their leaves' rows bound.
  std::array<std::vector<PackedTermBounds>, 2> lowJoined;
  std::vector<const PackedTermBounds*> leafA, leafB;  // lowRows' buffers
  void lowRows(const EntryTree& et, uint32_t node, size_t k, std::vector<const PackedTermBounds*>& out) {
    leafRows(et, 2 * node - et.leaves, leafA);
    leafRows(et, 2 * node + 1 - et.leaves, leafB);
    const size_t rows = et.secRows();
    std::vector<PackedTermBounds>& joined = lowJoined[k];
    joined.resize(rows);
    out.resize(rows);
    for (size_t r = 0; r < rows; ++r) {
      const PackedTermBounds *a = leafA[r], *b = leafB[r];
      if (a && b) {
        PackedTermBounds::join(joined[r], *a, *b);
        out[r] = &joined[r];
      } else {
        out[r] = a ? a : b;
      }
    }
  }
  // Whether the inner node's specials' rows are held (see EntryTree::sec).
  static bool heldRows(const EntryTree& et, uint32_t node) { return node < et.heldBelow; }
  // The node's specials' rows as leafRows gives a leaf's, a low node's joins in lowRows' k-th buffer.
  void nodeRows(const EntryTree& et, uint32_t node, std::vector<const PackedTermBounds*>& out, size_t k = 0) {
    if (node >= et.leaves) return leafRows(et, node - et.leaves, out);
    if (!heldRows(et, node)) return lowRows(et, node, k, out);
    const size_t rows = et.secRows(), sat = static_cast<size_t>(node) * rows;
    out.resize(rows);
    for (size_t r = 0; r < rows; ++r) out[r] = et.secFilled[sat + r] ? &et.sec[sat + r] : nullptr;
  }
  std::vector<const PackedTermBounds*> rowsA, rowsB;  // nodeRows' buffers
  // The inner node's specials' rows joined anew of its children's, telling whether any changed; a
  // node whose rows are not held tells a change, which its parent's join then weighs.
  bool joinSpecialRows(EntryTree& et, uint32_t i) {
    if (!heldRows(et, i)) return true;
    const size_t rows = et.secRows(), sat = static_cast<size_t>(i) * rows;
    bool changed = false;
    if (heldRows(et, 2 * i)) {
      for (size_t r = 0; r < rows; ++r)
        changed |= EntryTree::joinChanged(et.sec, et.secFilled, sat + r, 2 * sat + r, 2 * sat + rows + r);
      return changed;
    }
    nodeRows(et, 2 * i, rowsA, 0);
    nodeRows(et, 2 * i + 1, rowsB, 1);
    for (size_t r = 0; r < rows; ++r)
      changed |= EntryTree::joinInto(et.sec[sat + r], et.secFilled[sat + r], rowsA[r], rowsB[r]);
    return changed;
  }
  void fixInner(EntryTree& et, uint32_t i) {
    et.fixPriRows(i);
    joinSpecialRows(et, i);
  }

  // Every leaf and node of the tree taken anew.
  bool setEntryLeaves(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer, EntryTree& et) {
    for (uint32_t leaf = 0; leaf < et.leaves; ++leaf)
      if (!setEntryLeaf(nodes, inst, scorer, et, leaf)) return false;
    for (uint32_t i = et.leaves - 1; i >= 1; --i) fixInner(et, i);
    et.rebuild = false;
    for (uint32_t leaf : et.dirty) et.isDirty[leaf] = et.ownDirty[leaf] = 0;
    et.dirty.clear();
    return true;
  }

  // Steps the entries keep the order of their leaves for: they are sorted by their leaves' bounds
  // anew then, so that entries of like bounds share subtrees, whose boxes then bound them closely.
  // The order only steers the search (any order gives the same choice). A step changes a few
  // entries whatever the list's size, so the steps grow with the leaves: at a fixed number of
  // steps, a run's sorts grew with the square of the cluster, and each sort moves leaves, which
  // drops the floors carried above them.
  static uint32_t resortEntriesAfter(const EntryTree& et) { return std::max<uint32_t>(32, et.leaves / 16); }
  // The entries that pair with some tag set go first, in the spatial order of their primaries'
  // boxes (of the first tag set they pair with), the rest after them. The order is settled from the
  // last one (see spatialSettleSplit), so that the leaves most entries hold, and the floors carried
  // for the subtrees above them, outlast the sort.
  std::vector<uint32_t> order;
  std::vector<uint32_t> oldLeaf;  // by entry, its leaf before the sort
  // A sort's leaves whose rows are in place, and one leaf's rows while its cycle is walked.
  std::vector<uint8_t> rowsPlaced;
  std::vector<PackedTermBounds> heldPri;
  std::vector<uint8_t> heldPriFilled;
  std::vector<const PairScorer::TermBounds*> boxesOf;
  std::vector<const PackedTermBounds*> entryBoxes;  // by entry, its leaf's primary box the sort reads
  std::vector<std::pair<double, size_t>> settleScratch;
  bool sortEntries(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer, EntryTree& et) {
    order.clear();
    entryBoxes.assign(entries.size(), nullptr);
    // The entries in their leaves' order, those that pair moved into the first slots.
    uint32_t pairing = 0;
    const PrimedChange* any = nullptr;
    for (uint32_t leaf = 0; leaf < et.leaves; ++leaf) {
      const uint32_t ex = et.leafEntry[leaf];
      if (ex == noEntry) continue;
      const size_t base = static_cast<size_t>(et.leaves + leaf) * et.tags;
      size_t tags = 0;
      while (tags < et.tags && !et.priFilled[base + tags]) ++tags;
      order.push_back(ex);
      if (tags == et.tags) continue;
      ++pairing;
      if (!any) {
        any = primedFor(scorer, primaryKind(nodes, inst, entries[ex].pdx, static_cast<int32_t>(tags)));
        if (!any) return false;
      }
      entryBoxes[ex] = &et.pri[base + tags];
    }
    settleInto(order, 0, order.size(), pairing, [&](size_t slot) { return entryBoxes[order[slot]] != nullptr; });
    if (any) {
      const auto scale = spreadScales(any->primed);
      spatialSettle(order, pairing, spatialKeys, settleScratch, et.splitDims, [&](uint32_t ex, size_t d) {
        return scale[d] * static_cast<double>(entryBoxes[ex]->countTimesDiffOfSquaresLo[d]);
      });
    }
    oldLeaf.resize(entries.size());
    for (const uint32_t ex : order) oldLeaf[ex] = leafOf[ex];
    for (uint32_t leaf = 0; leaf < order.size(); ++leaf) {
      et.leafEntry[leaf] = order[leaf];
      leafOf[order[leaf]] = leaf;
      marks[markOf[order[leaf]]].leaf = leaf;
    }
    et.sortedAt = step;
    moveEntryRows(et);
    joinMoved(static_cast<size_t>(&et - entryTrees.data()), et);
    return true;
  }

  // The leaves' rows moved with their entries, in place along the cycles of the move (the rows of
  // a tree of a large list are megabytes, and a second set of them would be kept only for this).
  // A leaf's specials' rows are its entry's trees' roots, which move with the entry.
  void moveEntryRows(EntryTree& et) {
    const size_t rows = et.tags;
    auto rowAt = [&](uint32_t leaf) { return static_cast<size_t>(et.leaves + leaf) * rows; };
    // The tree's two row arrays, or the one leaf's held, copied a leaf's rows at a time.
    struct Rows {
      std::vector<PackedTermBounds>& pri;
      std::vector<uint8_t>& priFilled;
    };
    auto copyRows = [rows](Rows& to, size_t toAt, const Rows& from, size_t fromAt) {
      const auto f = static_cast<std::ptrdiff_t>(fromAt), t = static_cast<std::ptrdiff_t>(toAt);
      std::copy_n(from.pri.begin() + f, rows, to.pri.begin() + t);
      std::copy_n(from.priFilled.begin() + f, rows, to.priFilled.begin() + t);
    };
    Rows tree{et.pri, et.priFilled}, held{heldPri, heldPriFilled};
    const auto placed = static_cast<uint32_t>(order.size());
    rowsPlaced.assign(placed, 0);
    heldPri.resize(rows);
    heldPriFilled.resize(rows);
    for (uint32_t start = 0; start < placed; ++start) {
      if (rowsPlaced[start]) continue;
      rowsPlaced[start] = 1;
      // Leaf `start` takes the rows of its entry's old leaf, that leaf those of its new entry's,
      // and so on back to `start`, whose old rows are held meanwhile.
      uint32_t from = oldLeaf[et.leafEntry[start]];
      if (from == start) continue;
      copyRows(held, 0, tree, rowAt(start));
      uint32_t to = start;
      while (from != start) {
        copyRows(tree, rowAt(to), tree, rowAt(from));
        rowsPlaced[from] = 1;
        to = from;
        from = oldLeaf[et.leafEntry[to]];
      }
      copyRows(tree, rowAt(to), held, 0);
    }
    // Leaves past the entries hold nothing.
    std::fill(et.priFilled.begin() + static_cast<std::ptrdiff_t>(rowAt(placed)),
              et.priFilled.begin() + static_cast<std::ptrdiff_t>(rowAt(et.leaves)), 0);
  }

  // After a sort: the nodes above the leaves whose entry moved joined anew, and those leaves' paths
  // marked as changed this step. A node with no moved leaf below holds the same entries with the
  // same rows, so its boxes and the floors carried for it stand.
  std::vector<uint8_t> joinAt;  // by inner node
  void joinMoved(size_t li, EntryTree& et) {
    joinAt.assign(et.leaves, 0);
    std::vector<uint32_t>& at = changedAt[li];
    for (uint32_t leaf = 0; leaf < order.size(); ++leaf) {
      if (oldLeaf[order[leaf]] == leaf) continue;
      for (uint32_t i = et.leaves + leaf; i >= 1 && at[i] != step; i /= 2) at[i] = step;
      for (uint32_t i = (et.leaves + leaf) / 2; i >= 1 && !joinAt[i]; i /= 2) joinAt[i] = 1;
    }
    for (uint32_t i = et.leaves - 1; i >= 1; --i)
      if (joinAt[i]) fixInner(et, i);
  }

  // The leaf's boxes taken of its entry: per tag set, its primary's kind's (where the primary
  // works with the tag set) and the root of its specials' tree; `changed` as setEntrySpecials.
  bool setEntryLeaf(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer, EntryTree& et,
                    uint32_t leaf, bool* changed = nullptr) {
    const size_t base = static_cast<size_t>(et.leaves + leaf) * et.tags;
    std::fill_n(et.priFilled.begin() + static_cast<std::ptrdiff_t>(base), et.tags, 0);
    const uint32_t ex = et.leafEntry[leaf];
    if (ex == noEntry) return setEntrySpecials(scorer, et, leaf, changed);
    const Entry& e = entries[ex];
    const NodeCache& pc = cache[static_cast<size_t>(e.pdx)];
    if (pc.policyFails || pc.primaryFails) return setEntrySpecials(scorer, et, leaf, changed);
    for (size_t tags = 0; tags < et.tags; ++tags) {
      const int32_t pk = primaryKind(nodes, inst, e.pdx, static_cast<int32_t>(tags));
      if (pk < 0) continue;
      const PairScorer::TermBounds* box = boxFor(scorer, pk);
      if (!box) return false;
      et.pri[base + tags] = PackedTermBounds::pack(*box);
      et.priFilled[base + tags] = 1;
    }
    return setEntrySpecials(scorer, et, leaf, changed);
  }
  // The trees of the leaf's specials' rows (see leafRows) fixed, for the tag sets its primaries'
  // rows hold; `changed`, where given, tells whether a row may have changed its bits or fill since
  // the leaf was last taken: where its tree's root moved, or it turned empty or filled.
  bool setEntrySpecials(const PairScorer& scorer, EntryTree& et, uint32_t leaf, bool* changed = nullptr) {
    const uint32_t ex = et.leafEntry[leaf];
    if (ex == noEntry) return true;
    const Entry& e = entries[ex];
    const NodeCache& pc = cache[static_cast<size_t>(e.pdx)];
    auto& trees = specialTrees[static_cast<size_t>(e.pdx)];
    if (secStride != et.secRows()) {
      secStride = et.secRows();
      secTakenAt.assign(entries.size() * secStride, 0);
    }
    rowsTaken.assign(secStride, 0);
    if (pc.policyFails || pc.primaryFails) {
      dropBoxes(trees);
    } else {
      const size_t base = static_cast<size_t>(et.leaves + leaf) * et.tags;
      for (SpecialTree& tree : trees) {
        const auto tags = static_cast<size_t>(tree.tags);
        if (!et.priFilled[base + tags]) continue;
        if (!fix(scorer, tree)) return false;
        // A filled root was fixed at least once, which counts a move.
        assert(!tree.bounds.rootFilled() || tree.rootMoves > 0);
        if (tree.bounds.rootFilled()) rowsTaken[tags * et.secPer + tree.grows] = tree.rootMoves;
      }
    }
    const auto taken = secTakenAt.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(ex) * secStride);
    if (changed) *changed = !std::equal(rowsTaken.begin(), rowsTaken.end(), taken);
    std::copy(rowsTaken.begin(), rowsTaken.end(), taken);
    return true;
  }
  // By entry and row (secStride of them, as EntryTree::secRows), the root moves of the tree of the
  // row when the entry's leaf was last taken, 0 where the row was empty; the rows read then are
  // those the nodes above were joined with, or bounded the same specials or more (see leafRows).
  // Taken anew where the tag sets grow, which takes every leaf anew.
  std::vector<uint32_t> secTakenAt;
  size_t secStride = 0;
  std::vector<uint32_t> rowsTaken;  // setEntrySpecials' buffer

  // Marks the leaves of the primary's entries, to be taken anew: its specials changed, or (`own`,
  // its node refreshed) its kinds too.
  void markEntries(int64_t pdx, bool own = false) {
    const auto idx = static_cast<size_t>(pdx);
#ifndef NDEBUG
    // Test builds read the leaves of the entries too, and they must agree.
    assert(markFrom[idx + 1] - markFrom[idx] == entriesOf[idx].size());
    for (size_t i = 0; i < entriesOf[idx].size(); ++i) {
      const uint32_t ex = entriesOf[idx][i];
      const Mark& m = marks[markFrom[idx] + i];
      assert(m.list == static_cast<uint32_t>(entries[ex].list) && m.leaf == leafOf[ex]);
    }
#endif
    for (uint32_t at = markFrom[idx]; at < markFrom[idx + 1]; ++at) {
      const Mark& m = marks[at];
      EntryTree& et = entryTrees[m.list];
      const uint32_t leaf = m.leaf;
      if (!et.isDirty[leaf]) et.dirty.push_back(leaf);
      et.isDirty[leaf] = 1;
      if (own) et.ownDirty[leaf] = 1;
    }
  }

  // Gives back the boxes of a primary's trees, to be taken anew when it is searched again: a
  // primary that fails is not, and as a run fills the cluster, most primaries fail and hold most
  // of the boxes.
  static void dropBoxes(std::vector<SpecialTree>& trees) {
    for (SpecialTree& t : trees) {
      if (t.bounds.buckets == 0) continue;
      t.bounds.release();
      t.rooted = false;
      t.rebuild = true;
      ++t.rootMoves;
    }
  }

  // Puts the tag set's kinds in the leaves of its tree anew, in the spatial order of their boxes
  // as the primed change weighs them (the order only steers the descent, so that subtrees bound
  // their kinds closely); from then on the tree follows the kinds.
  bool plant(const PairScorer& scorer, List& l, size_t t, const PairScorer::PrimedTerms& pt) {
    const auto& kinds = l.byTags[t].second;
    KindTree& tree = l.trees[static_cast<size_t>(l.byTags[t].first)];
    work += kinds.size();
    order.clear();
    boxesOf.clear();
    for (uint32_t kx : kinds) {
      const PairScorer::TermBounds* box = boxFor(scorer, l.kinds[kx].change);
      if (!box) return false;
      order.push_back(static_cast<uint32_t>(order.size()));
      boxesOf.push_back(box);
    }
    const auto scale = spreadScales(pt);
    // The kinds that leave the reserved memory first, each part in its own spatial order.
    const auto keeps = std::stable_partition(order.begin(), order.end(),
                                             [&](uint32_t i) { return !reservesMore(l.kinds[kinds[i]].change); });
    const auto split = static_cast<size_t>(keeps - order.begin());
    partOrder.clear();
    for (const auto& [lo, hi] : {std::pair<size_t, size_t>{0, split}, {split, order.size()}}) {
      partItems.assign(order.begin() + static_cast<std::ptrdiff_t>(lo), order.begin() + static_cast<std::ptrdiff_t>(hi));
      spatialOrder(partItems, spatialKeys, [&](uint32_t i, size_t d) {
        return scale[d] * boxesOf[i]->countTimesDiffOfSquaresLo[d];
      });
      partOrder.insert(partOrder.end(), partItems.begin(), partItems.end());
    }
    tree.reset();
    tree.freeFirst.clear();
    tree.split = 0;
    for (size_t at = 0; at < partOrder.size(); ++at) {
      // The kinds of the first part that come until the next planting find room in it: a node
      // refreshed takes the place of its old kind, mostly of its own part.
      if (at == split) tree.spareFirst(split / 16 + 4);
      List::Kind& k = l.kinds[kinds[partOrder[at]]];
      k.leaf = tree.SpecialTree::add(k.change, k.change);
    }
    if (split == partOrder.size()) tree.spareFirst(split / 16 + 4);
    tree.tags = l.byTags[t].first;
    tree.planted = true;
    tree.sortedAt = step;
    return true;
  }
  std::vector<uint32_t> partOrder, partItems;  // plant's buffers
  // Whether the change grows the node's reserved memory.
  bool reservesMore(int32_t k) const {
    static const size_t m = cvMetricIndex("reserved_mem_cv");
    const PairScorer::Prepared& p = changes[static_cast<size_t>(k)].prep;
    return p.va[m] != p.vb[m];
  }
  // The tree's parts' boxes taken of its fixed nodes: each the join of the nodes that cover its
  // leaves, as a tree over the leaves at nodes buckets + leaf joins a range (a node is the join of
  // its children). A kind added since the tree was planted lies in one part or the other, so the
  // two boxes hold every kind of the tree, whichever part took it.
  static void takeParts(KindTree& tree) {
    const BucketTree& b = tree.bounds;
    assert(!b.packed);  // a list's kinds are few trees, unpacked
    tree.partFilled = {false, false};
    const size_t leaves = std::min(tree.sdx.size(), b.capacity());
    const std::array<size_t, 3> ends{0, std::min<size_t>(tree.split, leaves), leaves};
    for (size_t part = 0; part < 2; ++part) {
      PairScorer::TermBounds& out = tree.parts[part];
      bool& any = tree.partFilled[part];
      auto take = [&](size_t node) {
        if (!b.isFilled(node)) return;
        if (any)
          PairScorer::join(out, out, b.boxes[node - 1]);
        else
          out = b.boxes[node - 1];
        any = true;
      };
      for (size_t lo = b.buckets + ends[part], hi = b.buckets + ends[part + 1]; lo < hi; lo /= 2, hi /= 2) {
        if (lo & 1) take(lo++);
        if (hi & 1) take(--hi);
      }
    }
  }

  // Brings the tree's boxes up to its leaves: the paths of the buckets changed, or every box.
  // A packed tree's buckets are joined of their kinds' packed boxes (see setBucketPacked).
  bool fix(const PairScorer& scorer, SpecialTree& tree) {
    BucketTree& b = tree.bounds;
    auto boxOf = [&](size_t leaf, const PairScorer::TermBounds*& out) {
      if (tree.sdx[leaf] < 0) return 0;
      out = boxFor(scorer, tree.kind[leaf]);
      if (!out) return -1;
      return 1;
    };
    auto leafBox = [&](size_t leaf, const PairScorer::TermBounds*& out) {
      ++work;
      return boxOf(leaf, out);
    };
    auto leafPack = [&](size_t leaf, const PackedTermBounds*& out) {
      if (tree.sdx[leaf] < 0) return 0;
      const PackedKind* p = packedFor(scorer, tree.kind[leaf]);
      if (!p) return -1;
      if (!p->exact) return 2;
      out = &p->box;
      return 1;
    };
    const size_t leaves = tree.sdx.size();
    // A packed bucket counts its leaves as leafBox would, whichever way it is joined; where a
    // leaf fails, the step's work is not read.
    auto setPacked = [&](size_t bucket, bool* rootChanged) {
      const bool set = rootChanged ? b.resetBucketPacked(bucket, leaves, leafPack, boxOf, *rootChanged)
                             : b.setBucketPacked(bucket, leaves, leafPack, boxOf);
      const size_t first = std::min(leaves, bucket * b.perBucket);
      work += std::min(leaves, first + b.perBucket) - first;
      return set;
    };
    if (leaves > b.capacity()) tree.rebuild = true;
    if (tree.rebuild) {
      tree.rooted = false;
      b.clear(leaves);
      for (size_t bucket = 0; bucket < b.buckets; ++bucket)
        if (!(b.packed ? setPacked(bucket, nullptr) : b.setBucket(bucket, leaves, leafBox))) return false;
      b.fixInners();
      tree.rebuild = false;
      ++tree.rootMoves;
    } else {
      // A bucket of several changed leaves is fixed once.
      std::sort(tree.dirty.begin(), tree.dirty.end());
      size_t last = b.buckets;
      bool rootChanged = false;
      for (int32_t leaf : tree.dirty) {
        const size_t bucket = static_cast<size_t>(leaf) / b.perBucket;
        if (bucket == last) continue;
        last = bucket;
        if (!(b.packed ? setPacked(bucket, &rootChanged) : b.resetBucket(bucket, leaves, leafBox))) return false;
      }
      tree.rootMoves += rootChanged;
    }
    for (int32_t leaf : tree.dirty) tree.isDirty[static_cast<size_t>(leaf)] = 0;
    tree.dirty.clear();
    tree.rooted = b.packed && b.rootFilled();
    return true;
  }

  // A descent's primary: its primed change, the least change it makes of the per-key metric, and
  // the lower bound of the tree's root with it, as the entries' order took it.
  struct Descent {
    const PairScorer::PrimedTerms& primed;
    int64_t mapLow;
    double rootLow;
  };
  // Visits the leaves of the tree whose box may hold a pair that beats the best so far, of two
  // halves the one of the lower bound first (the left on a tie); false as soon as a leaf returns
  // false. The order of the visits changes no choice: a pick takes the least score, then the later
  // position, whatever came first.
  template <class Leaf>
  bool descend(const PairScorer& scorer, const BucketTree& b, size_t leaves, const Descent& d,
               const std::optional<Found>& overall, const EntryPick& pick, Leaf&& leaf) {
    return descendBuckets(scorer, b, leaves, d, overall, pick, [&](size_t first, size_t last) {
      for (size_t at = first; at < last; ++at)
        if (!leaf(at)) return false;
      return true;
    });
  }
  // The boxes of the children of node `i`, which the descent bounds next unless the bar rules `i`
  // out: their first read waited on memory for a sixth of a packed pair's bound.
  static void prefetchChildren(const BucketTree& b, size_t i) {
    if (i >= b.buckets) return;
    auto lines = [&](const auto* box) {
      const char* at = reinterpret_cast<const char*>(box + (2 * i - 1));
      for (size_t off = 0; off < 2 * sizeof *box; off += 64) __builtin_prefetch(at + off);
    };
    if (b.packed)
      lines(b.packs.data());
    else
      lines(b.boxes.data());
  }
  // The same, a bucket's leaves [first, last) handed over at once.
  template <class Bucket>
  bool descendBuckets(const PairScorer& scorer, const BucketTree& b, size_t leaves, const Descent& d,
                      const std::optional<Found>& overall, const EntryPick& pick, Bucket&& bucket) {
    if (!b.rootFilled()) return true;
    const PairScorer::PrimedTerms& pt = d.primed;
    const int64_t pMapLow = d.mapLow;
    // Nodes to visit with their bounds, taken for both children at once: the bar only falls, so a
    // bound above it when the node comes up still rules the node out. Each node taken leaves at
    // most its sibling behind, so the stack holds at most one node per level and the root.
    std::array<std::pair<size_t, double>, 2 * std::numeric_limits<size_t>::digits> path;
    size_t depth = 0;
    auto push = [&](size_t i, double low) { path[depth++] = {i, low}; };
    ++work;
    push(1, d.rootLow);
    while (depth > 0) {
      const auto [i, low] = path[--depth];
      if (low > bar(overall, pick)) {
        if (!(low >= descentLow)) descentLow = low;
        continue;
      }
      ++work;
      if (i >= b.buckets) {
        // Every leaf of the bucket is scored: those above the bar change no pick.
        const size_t first = (i - b.buckets) * b.perBucket;
        if (!bucket(first, std::min(leaves, first + b.perBucket))) return false;
        continue;
      }
      const size_t l = 2 * i, r = 2 * i + 1;
      if (b.isFilled(l) && b.isFilled(r)) {
        double lows[2];
        ++work;
        if (b.packed)
          scorer.lowerBounds(pt, pMapLow, b.packs[l - 1], b.packs[r - 1], lows);
        else
          scorer.lowerBounds(pt, pMapLow, b.boxes[l - 1], b.boxes[r - 1], lows);
        const bool rightFirst = lows[1] < lows[0];
        if (rightFirst) {
          push(l, lows[0]);
          push(r, lows[1]);
        } else {
          push(r, lows[1]);
          push(l, lows[0]);
        }
        prefetchChildren(b, path[depth - 1].first);
      } else {
        const size_t only = b.isFilled(l) ? l : r;
        push(only, b.packed ? scorer.lowerBound(pt, pMapLow, b.packs[only - 1])
                            : scorer.lowerBound(pt, pMapLow, b.boxes[only - 1]));
      }
    }
    return true;
  }

#ifndef NDEBUG
  double entryTaskLow = -std::numeric_limits<double>::infinity();  // of the entry's task under way
#endif
  // Visits the primary's specials of the tree that may beat the best so far.
  bool descendSpecials(const PairScorer& scorer, const List& l, const Entry& e, const SpecialTree& tree,
                       const Descent& d, const std::optional<Found>& overall, EntryPick& pick) {
    const PairScorer::PrimedTerms& pt = d.primed;
    // A bucket's pairs are scored two at a time (scoreEach: the same doubles), then considered.
    return descendBuckets(scorer, tree.bounds, tree.sdx.size(), d, overall, pick, [&](size_t first, size_t last) {
      std::array<PairScorer::Item, specialsPerBucket> items;
      std::array<int32_t, specialsPerBucket> posAt;
      std::array<int64_t, specialsPerBucket> sdxAt;
      std::array<double, specialsPerBucket> scores;
      size_t count = 0;
      // Special trees hold buckets of specialsPerBucket leaves; any other gives way to the ranked search.
      if (last - first > specialsPerBucket) return false;
      for (size_t leaf = first; leaf < last; ++leaf) {
        // A freed leaf's box may stand until the leaf's path is fixed: a wider bound, never a pair.
        const int64_t sdx = tree.sdx[leaf];
        if (sdx < 0) continue;
        const int32_t pos = l.posOf[static_cast<size_t>(sdx)];
        if (pos < 0 || (e.selfExcluded && sdx == e.pdx)) continue;
        const PairScorer::Terms* st = termsFor(scorer, tree.kind[leaf]);
        if (!st) return false;
        items[count] = {&pt, st};
        posAt[count] = pos;
        sdxAt[count++] = sdx;
      }
      scorer.scoreEach(items.data(), count, scores.data());
      for (size_t k = 0; k < count; ++k) {
        // The entry's rows bound each of its specials, whichever tree holds it.
        assert(std::isnan(scores[k]) || !(scores[k] < entryTaskLow));
        if (!(scores[k] >= descentLow)) descentLow = scores[k];
        pick.consider(scores[k], posAt[k], sdxAt[k], e.pdx);
      }
      return true;
    });
  }

  // The score a pair must not exceed to be chosen: the entry's best so far, or an earlier entry's.
  static double bar(const std::optional<Found>& overall, const EntryPick& pick) {
    double b = overall ? overall->score : std::numeric_limits<double>::infinity();
    if (pick.best) b = std::min(b, pick.best->score);
    return b;
  }

  // Visits the tree's kinds that may beat the best so far; `reached` tells whether it visited a leaf.
  template <class Stamped>
  bool descendKinds(const PairScorer& scorer, const List& l, const KindTree& tree, const Descent& d,
                    Stamped&& stamped, int64_t pdx, const std::optional<Found>& overall, EntryPick& pick,
                    bool& reached) {
    const PairScorer::PrimedTerms& pt = d.primed;
    return descend(scorer, tree.bounds, tree.sdx.size(), d, overall, pick, [&](size_t leaf) {
      reached = true;
      const int64_t change = tree.sdx[leaf];
      if (change < 0) return true;
      const uint32_t kx = l.kindIndex.at(kindKey(tree.tags, static_cast<int32_t>(change)));
      const List::Kind& k = l.kinds[kx];
      const int32_t pos = lastUnstamped(l, k, stamped());
      if (pos < 0) {
        // No pair of this entry, but the floor speaks of the primary kind's pairs with every kind
        // of the tree, as another entry of it (or a later step, where a member of the kind no
        // longer mirrors memory for the primary) may pair with the kind.
        const PairScorer::Terms* st = termsFor(scorer, k.change);
        const double sc = st ? scorer.score(pt, *st) : -std::numeric_limits<double>::infinity();
        if (!(sc >= descentLow)) descentLow = sc;
        // Another entry of the primary kind may pair with it: kept with the descent's.
        if (st)
          descentLeaves.push_back({kx, sc});
        else
          descentTame = false;
        return true;
      }
      const PairScorer::Terms* st = termsFor(scorer, k.change);
      if (!st) return false;
      const double sc = scorer.score(pt, *st);
      // The task's bound, of the entry's box with the tree's, bounds each of its kinds.
      assert(std::isnan(sc) || !(sc < entryTaskLow));
      if (!(sc >= descentLow)) descentLow = sc;
      descentLeaves.push_back({kx, sc});
      pick.consider(sc, pos, l.members[static_cast<size_t>(pos)], pdx);
      return true;
    });
  }

  // Room in the primary kinds' table for every tag set known.
  void widenPrimaryKinds() {
    const size_t stride = tagReps.size();
    std::vector<int32_t> wider(cache.size() * stride, unknown);
    for (size_t idx = 0; idx < cache.size() && priStride > 0; ++idx)
      std::copy_n(priKinds.begin() + static_cast<std::ptrdiff_t>(idx * priStride), priStride,
                  wider.begin() + static_cast<std::ptrdiff_t>(idx * stride));
    priKinds = std::move(wider);
    priStride = stride;
  }

  int32_t primaryKind(const Container<Node>& nodes, const Instance& inst, int64_t pdx, int32_t tags) {
    NodeCache& c = cache[static_cast<size_t>(pdx)];
    if (static_cast<size_t>(tags) >= priStride) widenPrimaryKinds();
    int32_t& slot = priKinds[static_cast<size_t>(pdx) * priStride + static_cast<size_t>(tags)];
    if (slot != unknown) return slot;
    const Node& p = nodes.at(pdx);
    const int64_t loc = commonLocationTags(p, tagReps[static_cast<size_t>(tags)]);
    auto it = c.priByLoc.find(loc);
    if (it == c.priByLoc.end()) {
      Before before(p);
      it = c.priByLoc.emplace(loc, kindOf(before, addPriEx(opts.algIgnoreSoftErrors, p, placedOn(inst, pdx, -1, loc)))).first;
      hold(it->second);
    }
    return slot = it->second;
  }
};

RepeatedPairAlloc::RepeatedPairAlloc(const AlgorithmOptions& opts, PairTargets targets)
    : st_(std::make_unique<State>(opts, std::move(targets))) {}
RepeatedPairAlloc::~RepeatedPairAlloc() = default;
RepeatedPairAlloc::RepeatedPairAlloc(RepeatedPairAlloc&&) noexcept = default;
RepeatedPairAlloc& RepeatedPairAlloc::operator=(RepeatedPairAlloc&&) noexcept = default;

void RepeatedPairAlloc::changed(int64_t idx) {
  if (idx < 0 || static_cast<size_t>(idx) >= st_->cache.size()) return;
  st_->markStale(idx);
}

void RepeatedPairAlloc::invalidate() {
  st_->invalidateAll();
  // Every kind is taken anew: the trees are planted and their boxes taken afresh, cheaper than a
  // path fixed for each of their leaves.
  for (auto& trees : st_->specialTrees)
    for (State::SpecialTree& t : trees) t.rebuild = true;
  for (State::List& l : st_->lists)
    for (State::KindTree& t : l.trees) t.planted = false;
  for (State::EntryTree& t : st_->entryTrees) t.rebuild = true;
}

void RepeatedPairAlloc::alternateSearches() { st_->alternate = true; }
void RepeatedPairAlloc::layoutAs(size_t nodes) { st_->layoutFor(nodes); }

void RepeatedPairAlloc::preferOrdered() { st_->boundedFirst = true; }

// The bounded search decides a step only where the scorer and every change of a pair it holds are
// tame, which keeps every pair's score finite.
bool RepeatedPairAlloc::ordered() const { return st_->lastOrdered; }

std::optional<AllocCandidate> RepeatedPairAlloc::best(const Container<Node>& nodes, const Instance& inst) {
  State& s = *st_;
  s.lastOrdered = false;
  if (!s.direct) {
    auto r = tryAllocFast(s.opts, nodes, Container<Instance>(), inst, AllocTargets::pairs(s.targets));
    if (r.isBad()) return std::nullopt;
    return std::move(r.value().asSolution);
  }
  if (s.everyPrimaryFails(nodes, inst)) return std::nullopt;
  s.refreshStale(nodes, inst);
#ifndef NDEBUG
  s.checkTagGroups();
#endif
  // The statistics follow the cluster from step to step, valuing anew only the nodes that changed.
  // Rebased over the cells stored since the last step's nodes, which `baseNodes` is, instead of a
  // walk of every node: rebase() makes it a fresh scorer of `nodes` either way.
  if (s.base)
    s.base->rebase(nodes, s.baseNodes);
  else
    s.base.emplace(nodes);
  // A placement changes every spread's column: the grids it keeps give the next step's sums
  // without a walk, and its equal columns (a forthcoming spread and its own, alike loads) fold once.
  s.base->keepGrids();
  s.baseNodes = nodes;
  const PairScorer scorer(*s.base);
  ++s.step;
  std::optional<State::Found> found;
  const bool cheaper = s.boundedWork <= s.rankedWork;
  const bool probe = s.sinceProbe >= State::probeAfter * (cheaper ? s.rankedWork : s.boundedWork);
  const bool bounded = s.boundedFirst || (s.alternate ? !s.lastBounded : cheaper != probe);
  if (probe) s.sinceProbe = 0;
  s.lastBounded = false;
  if (scorer.tame() && bounded) {
    s.work = 0;
    s.lastBounded = s.boundedSearch(nodes, inst, scorer, found);
    if (s.lastBounded) s.boundedWork = s.work;
  }
  if (!s.lastBounded) {
    s.work = 0;
    found = s.rankedSearch(nodes, inst, scorer);
    s.rankedWork = s.work;
  }
  if (!probe) s.sinceProbe += s.lastBounded ? s.boundedWork : s.rankedWork;
  s.lastOrdered = s.lastBounded;
  if (!found) return std::nullopt;
  return pairCandidate(s.opts, nodes, inst, found->pdx, {found->sdx, found->score});
}

}  // namespace corvel::mirdex
