// What the checker of many candidates keeps: its memos across checkers, the classes of targets
// its search of shared moves tries, and its tables of room sums, runs and scorers.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster/N1/Internal.hpp"
#include "Corvel/Mirdex/Cluster/PlacementKinds.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex::n1 {

// A short list held in place, spilling to the heap only past N entries: lists kept per node and
// copied from checker to checker, which are short nearly always, cost no heap block each then.
template <class T, size_t N>
class InlineList {
 public:
  // Once spilled, every entry lives on the heap, so that data() is one array either way; a list
  // moved from has no heap entries and so reads as its few in place.
  size_t size() const { return out_.empty() ? inPlace_ : out_.size(); }
  bool empty() const { return size() == 0; }
  T* data() { return out_.empty() ? in_.data() : out_.data(); }
  const T* data() const { return out_.empty() ? in_.data() : out_.data(); }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  T& operator[](size_t k) { return data()[k]; }
  const T& operator[](size_t k) const { return data()[k]; }
  void clear() {
    inPlace_ = 0;
    out_.clear();
  }
  void assign(size_t n, const T& v) {
    clear();
    if (n <= N) {
      std::fill_n(in_.begin(), n, v);
      inPlace_ = n;
    } else {
      out_.assign(n, v);
    }
  }
  void push_back(const T& v) {
    if (out_.empty() && inPlace_ < N) {
      in_[inPlace_++] = v;
      return;
    }
    if (out_.empty()) out_.assign(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(inPlace_));
    out_.push_back(v);
  }

 private:
  size_t inPlace_ = 0;  // entries in `in_`, while `out_` is empty
  std::array<T, N> in_{};
  std::vector<T> out_;
};

// The runs of local instances of node states, kept across checkers: the clusters a run of
// placements checks one after another share most node states. An entry holds the instance
// records it was made from and answers only for the same records (pinned, so an address is never
// another record's). Only a memo of a pure function.
class LocalRunsCache {
 public:
  const std::vector<Run>* find(const Node* node, const Instance* const* insts, size_t count) const {
    auto it = entries_.find(node);
    if (it == entries_.end() || it->second.insts.size() != count) return nullptr;
    for (size_t i = 0; i < count; ++i)
      if (it->second.insts[i].get() != insts[i]) return nullptr;
    return &it->second.runs;
  }
  const std::vector<Run>& add(const std::shared_ptr<const Node>& node, const Container<Instance>& il,
                              std::vector<Run> runs) {
    if (entries_.size() > maxEntries) entries_.clear();
    Entry& e = entries_[node.get()];
    e.pin = node;
    e.insts.clear();
    for (int64_t i : node->pList) e.insts.push_back(il.lookupPtr(i));
    e.runs = std::move(runs);
    return e.runs;
  }

 private:
  static constexpr size_t maxEntries = 1u << 16;
  struct Entry {
    std::shared_ptr<const Node> pin;
    std::vector<std::shared_ptr<const Instance>> insts;  // per primary, in list order
    std::vector<Run> runs;
  };
  std::unordered_map<const Node*, Entry> entries_;
};

LocalRunsCache& localRunsCache();

// The classes of targets that take a failing-over instance alike, for firstMoveAfter: by the
// target's state and the instance's placement form (the instance but for who it is and where it
// lives, which a placement reads only to list it; only the lists' lengths are scored). Targets of
// one class hold the same metric values before and after taking it, take it or refuse it alike,
// and are online or offline alike, and their location-exclusion counts stay empty or they are a
// class of their own: the estimate of the group score reads nothing else of a changed node.
class TryClasses {
 public:
  static constexpr int32_t refuses = -1;
  struct Class {
    std::array<double, cvMetricCount> post;
    // A member that took it, or for instances without exclusion tags a member before taking it
    // (taking one leaves the instance map as it is): for the instance map's address.
    std::shared_ptr<const Node> took;
  };
  uint64_t generation() const { return generation_; }
  size_t formOf(const Instance& inst) { return forms_.of(inst); }
  // Forgets what grew too large; class numbers given before mean nothing after a new generation.
  // Never called while numbers are in use, so one search's numbers are all of one generation.
  // A cluster of `nodes` nodes gives a class and an entry per node and form: room for the tables
  // of a few dozen forms. A new generation, or entries dropped, make every table asked after it
  // class each member again; on a full group of thousands of nodes whose shared instances come in
  // hundreds of forms, a bound of a few forms' tables cleared it every few searches.
  // Forms grow with the cluster too: a local-storage run over 4,000 nodes whose nodes all differ
  // met more than 256 and started some 4,000 generations. Bounding them by the nodes saved a tenth
  // of that run but held some 140 MB more of classes, so the bound stays fixed.
  void trim(size_t nodes) {
    const size_t most = std::max(maxClasses, tablesKept * nodes);
    const size_t set = formsCap.load(std::memory_order_relaxed);
    const size_t forms = set != std::numeric_limits<size_t>::max() ? set : maxForms;
    if (forms_.size() > forms || classes_.size() > most) {
      forms_.clear();
      entries_.clear();
      byKey_.clear();
      classes_.clear();
      ++generation_;
    } else if (entries_.size() > std::max(maxEntries, tablesKept * nodes)) {
      entries_.clear();  // the classes stay: numbers keep their meaning
    }
  }
  int32_t classOf(const std::shared_ptr<const Node>& p, size_t form) {
    auto [entry, added] = entries_.findOrAdd(p, form);
    if (!added) return *entry;
    // Nothing below adds to the table, so `entry` stays valid.
    const Instance& inst = forms_[form];
    MetricChange key;
    key.offline = p->offline;
    if (inst.exclTags().empty() || p->locationTags->empty()) {
      // A draft takes it with the node's very checks and numbers (its exclusion tags shifted into
      // the draft's counts), and the node's instance map is the very one it would hold after: only
      // location tags meeting exclusion tags add to the map. So no node copy, even for a class
      // seen first, whose member before taking it names the map.
      NodeDraft& took = draft_;
      if (addPriInto(true, *p, inst, took)) return *entry = refuses;
      nodeMetricValues(*p, key.pre);
      nodeMetricValues(took, key.post);
      key.own = p->instanceMap->empty() ? nullptr : p.get();
      auto [c, fresh] = byKey_.try_emplace(key, static_cast<int32_t>(classes_.size()));
      if (fresh) classes_.push_back({key.post, p});
      return *entry = c->second;
    }
    auto took = addPriEx(true, *p, inst);
    if (took.isBad()) return *entry = refuses;
    auto post = std::make_shared<const Node>(std::move(took).value());
    nodeMetricValues(*p, key.pre);
    nodeMetricValues(*post, key.post);
    key.own = p->instanceMap->empty() && post->instanceMap->empty() ? nullptr : p.get();
    auto [c, fresh] = byKey_.try_emplace(key, static_cast<int32_t>(classes_.size()));
    if (fresh) classes_.push_back({key.post, std::move(post)});
    return *entry = c->second;
  }
  const Class& at(int32_t c) const { return classes_[static_cast<size_t>(c)]; }
  // Set by tests (see capTryForms); the largest size_t: maxForms.
  static std::atomic<size_t> formsCap;

 private:
  // Each entry and class pins a node state, most of them the cluster's own: about half a kilobyte a
  // class, so some 30 MB on 4,000 nodes. Forms are looked up one by one, and each primary's is
  // kept per generation.
  static constexpr size_t maxForms = 256, maxEntries = size_t{1} << 12, maxClasses = size_t{1} << 10;
  static constexpr size_t tablesKept = 16;
  uint64_t generation_ = 0;
  PlacementForms forms_;
  StateTable<Node, int32_t> entries_{maxEntries};  // the try class of (state, form)
  std::unordered_map<MetricChange, int32_t, MetricChangeHash> byKey_;
  std::vector<Class> classes_;
  // The draft classOf places into, kept: a refused placement leaves it unread, a taken one
  // writes it afresh, so none is built per node asked.
  NodeDraft draft_;
};

TryClasses& tryClasses();

// The memos below sized for a cluster of `nodes` nodes and `instances` instance records, of whose
// nodes the thread asks one in `share`; they only grow, so clusters searched in turn keep them.
void sizeMemosFor(size_t nodes, size_t instances, unsigned share = 1);

TakenStates& takenStates();

LeftStates& leftStates();

RecordCopies& recordCopies();

// The cluster a node's failovers of `mirrored` leave from `after`, as failOver leaves it, into
// `cur`, built from the failover memo's outcome for these very inputs without failing anything
// over; false where the failovers fail; none (`cur` untouched) where the memo keeps no outcome.
std::optional<bool> failOverKept(const std::pair<Container<Node>, Container<Instance>>& after, const Node& now,
                                 const std::vector<int64_t>& mirrored,
                                 std::pair<Container<Node>, Container<Instance>>& cur);

// Node `idx` takes state `n` in one replace's changes, over any state they gave it already.
void putChange(std::vector<CVScorer::Change>& to, int64_t idx, const Node* n);

// A try table's members: per try class, the positions of the group's members of that class.
using TryMembers = std::vector<std::pair<int32_t, std::vector<uint32_t>>>;

// Nodes filled alike have equal demands: held once, so that what a proof's carrying finds for one
// is found once for all of them (by address), and their reads touch one object.
template <class D>
std::shared_ptr<const D> internDemands(std::shared_ptr<const D> d) {
  thread_local std::vector<std::shared_ptr<const D>>& held = perThread<std::vector<std::shared_ptr<const D>>>();
  for (const auto& h : held)
    if (*h == *d) return h;
  // Entries of older class numbers never match again; a full list is started afresh.
  if (held.size() >= 32) held.clear();
  held.push_back(d);
  return d;
}

// A try table's members per class from the classes of the group's members (aligned with `group`):
// the classes in the order their first members come, each with its members in the group's order.
std::shared_ptr<const TryMembers> membersOf(const std::vector<int32_t>& cls,
                                                                           const std::vector<uint32_t>& group);

// Two: a pair candidate changes at most two targets of a node's group.
constexpr int wantedSlack = 2;

// What settles the local stage of nodes with local instances only by the room sums of their
// groups, node by node, kept from the checker of one cluster to the next. The local stage of such
// a node succeeds by the sums (decideRuns) exactly when the rest of its group has room for every
// run: its room for run j, each target counted at most the run's length, reaches j's need (its
// length times one more than the copies placed before it). That room is the group's room less
// the node's own; so per (group, class, length) the group's room is kept, and per node and run the
// need with the node's own room added, which stays while the node's state and records do. Another
// cluster of the same nodes and groups moves only the sums of the groups whose nodes changed, by
// what those nodes' rooms moved (sums of integers, the same in any order), and makes again only
// the terms of the nodes that changed. Rooms are the room cache's, a pure function of the state,
// the class and the length.
class LocalSums {
 public:
  explicit LocalSums(size_t nodes) : from_(nodes, unmade), count_(nodes, 0) {}
  size_t nodes() const { return from_.size(); }
  bool made(size_t x) const { return from_[x] != unmade; }
  // The terms of node x, of the runs `runs` in the group `group` of members `members`, the
  // states by position in `ptrs`.
  void make(size_t x, std::span<const Run> runs, uint32_t group, const std::vector<uint32_t>& members,
            const std::vector<std::shared_ptr<const Node>>& ptrs);
  // The most changed targets of the group (at most wantedSlack) whatever whose rooms leave every
  // run of node x its need: each counts at most the run's length in a sum; -1 where the sums
  // miss a need already.
  int slack(size_t x) const;
  void drop(size_t x);
  // A candidate's changes: a node's position, its group, its state in the cluster and after.
  struct Change {
    size_t pos;
    uint32_t group;
    std::shared_ptr<const Node> before, after;
  };
  // The changes holdsAfter reads, pinned so that an address names the state it was taken of.
  const std::vector<Change>& changes() const { return changes_; }
  void setChanges(const std::vector<Change>& changes);
  // Whether every run of node x (none of the changes) still has its need once the group's sums
  // moved by what the changes did to their rooms; false where x's terms are not made.
  bool holdsAfter(size_t x);
  // To a cluster where the positions `changed` hold the states `now` rather than `was`.
  void move(const std::vector<size_t>& changed, const std::vector<uint32_t>& groupOf,
            const std::vector<std::shared_ptr<const Node>>& was, const std::vector<std::shared_ptr<const Node>>& now);

 private:
  static constexpr uint32_t unmade = std::numeric_limits<uint32_t>::max();
  struct KeyId {
    uint32_t group;
    size_t cls;  // the class's number in the room cache, of `generation_`
    int64_t cap;
    bool operator==(const KeyId&) const = default;
  };
  struct KeyIdHash {
    size_t operator()(const KeyId& k) const {
      uint64_t h = (uint64_t{k.group} << 32 ^ k.cls) * 0x9e3779b97f4a7c15ull;
      h = (h ^ static_cast<uint64_t>(k.cap)) * 0xbf58476d1ce4e5b9ull;
      return static_cast<size_t>(h ^ (h >> 31));
    }
  };
  struct Key {
    KeyId id;
    int64_t sum;  // the group's room for it, each member counted at most `cap`
    // What the changes of candidate `deltaOf` (a stamp) do to the sum.
    uint64_t deltaOf = 0;
    int64_t delta = 0;
  };
  struct Term {
    uint32_t key;
    int64_t threshold;  // the run's need plus the node's own room
  };
  // Everything dropped where the room cache gave class numbers anew since it was made: the keys
  // name classes by number. Made again when asked.
  void refresh();
  uint32_t keyOf(uint32_t group, size_t cls, int64_t cap, const std::vector<uint32_t>& members,
                 const std::vector<std::shared_ptr<const Node>>& ptrs);
  // The terms of the nodes made, and the keys they name, without the dropped ones between them.
  void compact();
  uint64_t generation_ = std::numeric_limits<uint64_t>::max();
  std::vector<Key> keys_;
  std::unordered_map<KeyId, uint32_t, KeyIdHash> index_;
  std::vector<Term> terms_;
  std::vector<uint32_t> from_, count_;  // per node position: its terms in terms_
  size_t live_ = 0;                     // terms of made nodes
  std::vector<Change> changes_;
  uint64_t stamp_ = 0;  // of changes_, counted from 1
};

// The node that last refused a candidate on this thread (Checker.cpp).
extern thread_local int64_t lastRefusing;

}  // namespace corvel::mirdex::n1

namespace corvel::mirdex {

struct GlobalN1Checker::RunsView {
  std::span<const n1::Run> runs;
  // Per run, what every decision on these runs looks up: the class number of its instance in the
  // room cache that places it, with the generation it was given in (a number stays that class's
  // until the generation moves), and where the unchanged cluster's sums for it are kept, with the
  // key they were found under. A view kept over many decisions on the same runs, or the checker's
  // own per node for an unchanged node's runs (`known`), asks the cache and the sums once per run.
  struct Known {
    uint64_t generation = std::numeric_limits<uint64_t>::max();  // of the class number
    size_t cls = 0;
    // Valid while `generation` is the cache's and the run is judged with this cap and `byNode`:
    // the sums are kept per generation, and the node's own room is one of a node state that the
    // checker never changes, of this class and cap.
    int64_t cap = -1;
    bool byNode = false;
    uint32_t entry = 0;       // in the sums of the run's cache
    int64_t selfRoom = 0;     // the node's own room, counted in a group's sum but no target
  };
  // Kept per node and copied with the node's runs from checker to checker: a few runs in place.
  using KnownList = n1::InlineList<Known, 4>;
  KnownList* known = nullptr;
  // Or, for the shared-move search, one per run kept by the caller for the whole search: its
  // runs are the same records step after step, the front one shorter or gone, and what a record
  // holds is checked against the generation, cap and kind of targets before it is used.
  Known* carried = nullptr;
  mutable std::vector<Known> ownKnown{};
  std::span<Known> knownOf() const {
    if (carried) return {carried, runs.size()};
    auto sized = [&](auto& k) {
      if (k.size() != runs.size()) k.assign(runs.size(), Known{});
      return std::span<Known>(k.data(), k.size());
    };
    return known ? sized(*known) : sized(ownKnown);
  }
  // Set for the branches of one step of the shared-move search: the moves made so far (`base`,
  // common to every branch) and the branch's own move (`move`, with the state it replaces in
  // `was`); the changes decided on are then `base` less its entries at the move's node, plus the
  // move. Per run, the room sum and counts after `base` are taken once for all the branches and
  // each branch adjusts them by its own node: integer sums and counts, so exact in any order.
  const std::vector<Changed>* base = nullptr;
  Changed move{};
  struct AfterBase {
    int64_t cap = -1;  // -1: not yet taken
    int64_t sum = 0;
    bool counted = false;  // `counts` taken for this cap (its buffer is kept either way)
    n1::RoomCounts counts{0};
  };
  // One per run, all with `cap` -1 when the step starts; the caller's, so that step after step
  // the counts keep their buffers.
  AfterBase* afterBase = nullptr;
};

// The room sums of the unchanged cluster's groups and the runs of its nodes, kept for the checks
// of many candidates.
struct GlobalN1Checker::Rooms {
  uint64_t generation = 0;
  std::unordered_map<uint64_t, int64_t> groupSums;  // (group position, class, cap) packed
  // Per node position, of the unchanged cluster. Never changed once made, so a checker taken over
  // from another shares them rather than copying every node's instance records.
  std::vector<std::shared_ptr<const std::vector<n1::Run>>> runs;
  // Per node position and run of `runs`: the room of the rest of its group for the run, each
  // target counted at most the run's length, in the unchanged cluster (-1: not yet known). Room
  // counts do not depend on class numbers, so these outlive a new generation.
  std::vector<std::vector<int64_t>> rest;
  // What settles the nodes of local instances only by their groups' sums; made when first asked,
  // and taken over by the checker of the next cluster.
  std::shared_ptr<n1::LocalSums> localSums;
  // The changes of one candidate to those sums, per (group, class, cap), while `deltasOf` is the
  // checker's candidate number and `deltasGeneration` the class numbers' generation.
  struct Delta {
    uint32_t group;
    size_t cls;
    int64_t cap, by;
  };
  static const Delta* findDelta(const std::vector<Delta>& ds, uint32_t group, size_t cls, int64_t cap) {
    for (const Delta& d : ds)
      if (d.group == group && d.cls == cls && d.cap == cap) return &d;
    return nullptr;
  }
  std::vector<Delta> deltas;
  uint32_t deltasOf = 0;
  uint64_t deltasGeneration = 0;
  // For sequenceAfter: per node position, the runs of its shared-then-local sequence in the
  // unchanged cluster (empty: the node has none to judge so), and the unchanged cluster's room
  // sums per (which, group or node position, class, cap): which 0 a group's room for a local run,
  // 1 for a shared run, 2 a node's migration targets' room for a shared run; each under the
  // generation of its cache's class numbers.
  std::vector<std::shared_ptr<const std::vector<n1::Run>>> sequences;  // shared as `runs`
  // The sequence of node position x in the cluster after a candidate's changes: the unchanged
  // node's (`base`, whose records are those of `baseIl`: the candidate only adds one) is kept, a
  // changed one's (`now`) is taken afresh into `fresh`.
  const std::vector<n1::Run>& sequenceAt(size_t x, size_t nodes, const Node& base, const Container<Instance>& baseIl,
                                     bool changed, const Node& now, const Container<Instance>& il,
                                     std::vector<n1::Run>& fresh);
  struct SequenceKey {
    uint32_t which, at;
    size_t cls;
    int64_t cap;
    bool operator==(const SequenceKey&) const = default;
  };
  struct SequenceKeyHash {
    size_t operator()(const SequenceKey& k) const {
      uint64_t h = (uint64_t{k.which} << 32 | k.at) * 0x9e3779b97f4a7c15ull;
      h = (h ^ k.cls) * 0xbf58476d1ce4e5b9ull;
      h = (h ^ static_cast<uint64_t>(k.cap)) * 0x94d049bb133111ebull;
      return static_cast<size_t>(h ^ (h >> 31));
    }
  };
  // The sums, one per key, and the rooms they add up per member of the group (-1: not counted),
  // so that a changed target's unchanged room is read here rather than asked of the cache.
  struct SequenceSum {
    int64_t sum = 0;
    std::vector<int64_t> rooms;
    std::optional<n1::RoomCounts> counts;  // taken when first asked
    bool used = false;  // looked up by this checker: carried over to the next one
    uint8_t idle = 0;   // checkers before this one that did not look it up (see maxIdleSums)
  };
  // Sums not looked up are carried over this many checkers more: a node whose asks take the first
  // move first looks its own up only now and then (movesFirst), and a whole group's sum made again
  // costs a room per member.
  static constexpr uint8_t maxIdleSums = 255;
  std::unordered_map<SequenceKey, uint32_t, SequenceKeyHash> sequenceIndex[2];
  std::vector<SequenceSum> sequenceSums[2];
  uint64_t sequenceGenerations[2] = {0, 0};
  // For sequenceAfter, where a node's first run is one shared copy: per (group position, cache,
  // class and cap of the next run, class of the copy in the shared cache), how much the copy's
  // failover takes off each member's room for the next run (0 where the member refuses the copy,
  // -1 where the failover could not be made), and how many members lose each amount, in the
  // unchanged cluster; under both caches' generations (local, shared).
  struct DropKey {
    uint32_t group;
    bool local;  // the next run's class is of the local cache
    size_t cls, firstCls;
    int64_t cap;
    bool operator==(const DropKey&) const = default;
  };
  struct DropKeyHash {
    size_t operator()(const DropKey& k) const {
      uint64_t h = (uint64_t{k.group} ^ (static_cast<uint64_t>(k.cap) << 32) ^ (k.local ? 1ull << 31 : 0)) *
                   0x9e3779b97f4a7c15ull;
      h = (h ^ k.cls) * 0xbf58476d1ce4e5b9ull;
      h = (h ^ k.firstCls) * 0x94d049bb133111ebull;
      return static_cast<size_t>(h ^ (h >> 31));
    }
  };
  struct DropSum {
    std::vector<int64_t> drops;   // per member of the group
    std::vector<int64_t> counts;  // members per drop, 0 to cap
    int64_t unknown = 0;          // members whose drop is -1
    bool used = false;            // as SequenceSum's
    uint8_t idle = 0;
  };
  std::unordered_map<DropKey, uint32_t, DropKeyHash> dropIndex;
  std::vector<DropSum> dropSums;
  uint64_t dropGenerations[2] = {0, 0};
  // The drops of changed nodes' states (pinned, so an address names no other state), per entry.
  struct StateDrop {
    std::shared_ptr<const Node> state;
    uint32_t entry;
    int64_t drop;
  };
  std::vector<StateDrop> stateDrops;
  // Per node position, the runs whose `known` is kept there (pinned, so the address names no other
  // runs), and each node's place among its group's members.
  std::vector<std::pair<std::shared_ptr<const std::vector<n1::Run>>, RunsView::KnownList>> sequenceKnown;
  std::vector<uint32_t> memberAt;
  // The sums `prev` used, taken over into these empty ones for a cluster where only the nodes
  // `changed` (positions) differ, with the same nodes and groups (`ptrs`/`prevPtrs` their states,
  // `groupOf`/`members` the groups). A room is a pure function of the state, the class (numbers of
  // one generation) and the cap, and which members a sum counts reads only the members' and the
  // node's migration tags, so each unchanged member keeps its room and only the changed ones are
  // counted again; a node's own sum is left behind where that node changed.
  void carrySequenceSums(const Rooms& prev, const std::vector<size_t>& changed,
                         const std::vector<std::shared_ptr<const Node>>& ptrs,
                         const std::vector<uint32_t>& groupOf, const std::vector<std::vector<uint32_t>>& members);
  // For firstMoveAfter: per (placement form, group position), the try class of each member of the
  // group in the unchanged cluster (aligned with groupMembers_) and the members of each class,
  // under one generation of the classes' numbers.
  struct TryTable {
    uint64_t generation;
    size_t form;
    uint32_t group;
    std::vector<int32_t> cls;
    // Made when first asked (none yet: to be made from `cls`), and shared with the tables of
    // later checkers whose members keep their classes: they never change once made.
    using Members = n1::TryMembers;
    std::shared_ptr<const Members> members;
    // Per class of `members` that takes the instance, in their order: the try of its first member
    // and where the class is in `members`; made when first asked, from the members and classes
    // alone (both fixed for the table's life), and shared as the members are: a try holds a whole
    // row of metrics, and a table made anew per checker held a group's tries per form and checker.
    struct Reps {
      std::vector<CVScorer::Scored> tries;
      std::vector<uint32_t> at;
      std::vector<int32_t> cls;  // the class of each try
    };
    std::shared_ptr<const Reps> reps{};
  };
  std::vector<TryTable> tryTables;
  // Per primary record of the checker, the generation of the classes' numbers and the record's
  // placement form under it (for firstMoveAfter).
  std::vector<std::pair<uint64_t, size_t>> primaryForms;
  // Per group position, the scorer of the group: of the unchanged cluster, or with the changes of
  // candidate `of` (pinned in `applied`) while that is the one checked.
  struct GroupScorer {
    std::optional<CVScorer> scorer;
    uint32_t of = 0;
    std::vector<size_t> appliedAt;
    std::vector<std::shared_ptr<const Node>> applied;
    bool usable = true;
    // Per node the scorer holds in another state than candidate `of`'s cluster: that cluster's
    // state (`want`) and the one held (both pinned). A search's moves are given back only at the
    // next read of the scorer, or with the next candidate's changes.
    struct Owed {
      int64_t idx;
      std::shared_ptr<const Node> want, held;
    };
    std::vector<Owed> owed;
    // The changes that give the scorer back the cluster without candidate `of`'s changes
    // (`keys`/`ptrs` by position) and without the moves it is owed.
    std::vector<CVScorer::Change> backTo(const std::vector<int64_t>& keys,
                                         const std::vector<std::shared_ptr<const Node>>& ptrs) const {
      std::vector<CVScorer::Change> to;
      for (size_t at : appliedAt) n1::putChange(to, keys[at], ptrs[at].get());
      for (const Owed& o : owed)
        if (std::none_of(to.begin(), to.end(), [&](const CVScorer::Change& t) { return t.idx == o.idx; }))
          to.push_back({o.idx, o.want.get()});
      return to;
    }
  };
  std::unordered_map<uint32_t, GroupScorer> scorers;
  // The node states and keys of the unchanged cluster, pinned, made when a shared-move search first
  // keeps what one of its steps found: the steps kept name the states they were taken on by it.
  struct Pinned {
    // Mostly the same keys pin after pin: shared with the pin before where equal, as the kept steps
    // hold many pins alive.
    std::shared_ptr<const std::vector<int64_t>> keys;
    std::vector<std::shared_ptr<const Node>> ptrs;
    uint64_t serial = 0;  // unique, rising in the order pins are made
  };
  std::shared_ptr<const Pinned> pinned;
};

// A proof holds exactly when every class's takers reach the last position that needs one, and its
// slack is the least of the amounts by which they pass it (at most wantedSlack): so these amounts,
// counted in full, give the proof of the same node, records and failovers wherever only its
// targets' counts moved.
// A failed proof stops at a class short of takers: its amounts, of the classes counted up to
// there, still show it fails while that class stays short.
struct GlobalN1Checker::ProofMargins {
  uint64_t sharedGeneration = 0, localGeneration = 0;  // of the class numbers
  bool proven = false;
  struct Margin {
    bool shared;
    size_t cls;
    int64_t by;  // takers less the last position of the class
  };
  // One per class counted, few: held with the margins, which a carry copies whole where they move.
  n1::InlineList<Margin, 4> of;
};

// What one list of changed targets moves the takers of a class by, per class of either room
// cache: the same for every node of their group that counts on the class, so found once. An entry
// answers only under the stamp it was found with, and a stamp names one list of changes and one
// numbering of the classes.
struct GlobalN1Checker::MarginMoves {
  struct Known {
    uint64_t stamp = 0;
    int64_t by = 0;
  };
  std::array<std::vector<Known>, 2> of;  // local, shared; by class number
  uint64_t stamp = 0;
  // Fresh stamps, one per group of `groups`, for a carry's or a candidate's changes; fresh ones
  // again once class numbers are given anew (never within either, but cheap to tell).
  void restart(size_t groups) {
    base_ = next_;
    next_ += groups + 1;
    groups_ = groups;
    generations_ = {n1::roomCache().generation(), n1::sharedRoomCache().generation()};
  }
  void forGroup(uint32_t g) {
    if (generations_[0] != n1::roomCache().generation() || generations_[1] != n1::sharedRoomCache().generation())
      restart(groups_);
    stamp = base_ + 1 + g;
  }

 private:
  uint64_t base_ = 0, next_ = 1;
  size_t groups_ = 0;
  std::array<uint64_t, 2> generations_{};
};

// What each ask of one candidate reads: the cluster as it leaves it, its changes, the holders of
// the record it replaces, and the calling thread's margin moves for it.
struct GlobalN1Checker::Asked {
  const std::pair<Container<Node>, Container<Instance>>& after;
  const std::vector<Changed>& changed;
  const std::vector<size_t>& holders;
  MarginMoves& moves;
  bool keptCells;
};

struct GlobalN1Checker::Demands {
  uint64_t sharedGeneration = 0, localGeneration = 0;  // of the class numbers
  std::vector<size_t> shared, local;                   // each class once
  friend bool operator==(const Demands&, const Demands&) = default;
};

}  // namespace corvel::mirdex
