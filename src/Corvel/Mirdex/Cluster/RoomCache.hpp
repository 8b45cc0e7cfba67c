// How many copies of an instance a node state takes, and a memo of it for the N+1 check.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "Corvel/Mirdex/Cluster/StateTable.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

// Instances that every placement check treats alike: equal in everything but names, index, nodes
// and network cards. No placement on a node reads the cards (only the choice of a group does), and
// every new instance of a request has a card of its own, so with them each would be a class alone.
bool sameDemand(const Instance& a, const Instance& b);

// How many copies of the instance the node takes one after another as an evacuation target
// (soft errors ignored), counting at most `cap`; without `policy` the target's instance policy
// is not asked, as for an instance failing over to it.
int64_t roomFor(const Node& target, const Instance& inst, int64_t cap, bool policy = true);

// All that roomFor reads of a target: kept in place of a node state that is read for its rooms
// alone, at a fraction of the state's size.
struct RoomFigures {
  int64_t unallocMem = 0;
  int64_t fDsk = 0;
  int64_t fSpindles = 0;
  bool exclStorage = false;
  Frozen<IPolicy> iPolicy;

  RoomFigures() = default;
  explicit RoomFigures(const Node& n);
  friend bool operator==(const RoomFigures&, const RoomFigures&) = default;
};

// roomFor of the state the figures were taken of.
int64_t roomFor(const RoomFigures& target, const Instance& inst, int64_t cap, bool policy = true);

// When a memo of node states drops the entries it has not used for a while. A sweep keeps the
// entries used since the sweep before the last one; the next comes once as many entries were added
// as the kept ones asked again since the last one, or as a quarter of the kept ones (at least
// `least`, or the least the caller gives): a sweep walks the whole table, so spans are never short
// beside it, and the two spans a sweep keeps stay below the kept ones (with half, entries asked
// once would grow without end). An entry asked again within two such spans stays; a state that
// has left the clusters a run asks about is asked no more, so its entries go with their pins, and
// the table stays within a small multiple of the entries still asked. A dropped entry of a live
// state is only counted again.
class UseSweep {
 public:
  explicit UseSweep(size_t least) : least_(least), span_(least) {}
  // The stamp of an entry just added, or asked again.
  uint32_t added() const { return 2 * epoch_; }
  uint32_t asked() const { return 2 * epoch_ + 1; }
  // Before an entry is added to `table` (of values with a `used` stamp): a sweep when due, and
  // a table past `most` entries cleared. Entries asked again in turns of up to `least` adds are
  // never swept: without it, a memo asked round a set larger than two spans of its own would
  // drop each entry just before it comes back, and would never grow to hold them.
  template <class Table>
  void beforeAdding(Table& table, size_t most, size_t least = 0) {
    if (table.size() > most) {
      table.clear();
    } else if (table.size() > kept_ + std::max(span_, least)) {
      size_t again = 0;
      table.keepIf([&](const auto&, const auto& v) {
        again += v.used == asked() ? 1 : 0;
        return v.used + 2 >= added();
      });
      ++epoch_;
      kept_ = table.size();
      span_ = std::max({least_, again, kept_ / 4});
    }
  }

 private:
  size_t least_;
  size_t span_;      // adds from the last sweep to the next, short of the caller's least
  size_t kept_ = 0;  // entries the last sweep kept
  uint32_t epoch_ = 1;  // stamps of the span before the first are 0
};

// Room counts of node states, kept while the states are asked; a state is pinned by its pointer so its
// address is never reused for another state while cached. Only a memo of a pure function.
// An instance's policy check on a target, asked again only where the target's stored policy or
// storage kind is not the last one's: the check reads only the instance's demand, the policy and
// the storage kind, and most targets share one stored policy.
class PolicyVerdict {
 public:
  // The check's failure, none where the policy takes the instance.
  const std::optional<FailMode>& of(const Instance& inst, const Node& target) {
    return of(inst, target.iPolicy, target.exclStorage);
  }
  const std::optional<FailMode>& of(const Instance& inst, const Frozen<IPolicy>& policy, bool exclStorage) {
    if (!known_ || exclStorage_ != exclStorage || !policy_.sharesWith(policy)) {
      auto pol = instMatchesPolicy(inst, *policy, exclStorage);
      fail_ = pol.isBad() ? std::optional<FailMode>(pol.error()) : std::nullopt;
      policy_ = policy;
      exclStorage_ = exclStorage;
      known_ = true;
    }
    return fail_;
  }

 private:
  Frozen<IPolicy> policy_;  // pinned, so a match by storage is this very value
  bool exclStorage_ = false;
  bool known_ = false;
  std::optional<FailMode> fail_;
};

class RoomCache {
 public:
  // With `fits`, the table's largest size follows fitTo.
  explicit RoomCache(bool policy = true, size_t maxEntries = size_t{1} << 14, size_t maxClasses = size_t{1} << 14,
                     bool fits = false)
      : policy_(policy),
        fits_(fits),
        maxEntries_(maxEntries),
        maxClasses_(std::min<size_t>(maxClasses, std::numeric_limits<uint32_t>::max())),
        hashBits_(std::countr_zero(std::bit_ceil(maxClasses_)) + 1),
        byHash_(size_t{1} << hashBits_) {}

  int64_t room(const std::shared_ptr<const Node>& p, const Instance& inst, int64_t cap) {
    return room(p, classOf(inst), inst, cap);
  }
  // The same for an instance whose class number is known (classOf, in this generation).
  int64_t room(const std::shared_ptr<const Node>& p, size_t cls, const Instance& inst, int64_t cap) {
    // A hit that knows the room up to the cap is only read: kept apart from the counting, it is a
    // probe or two and no more.
    if (const Entry* e = knownUpTo(p, cls, cap)) return std::min<int64_t>(e->room, cap);
    return count(p, cls, inst, cap);
  }

  // Lets the tables that fit (those of the N+1 check, on every thread) hold the entries of a
  // cluster of `nodes` nodes in the classes a run asks about (never less than they were made for,
  // nor than for the largest cluster fitted before): every member of a group is asked per class,
  // and a table cleared every few classes would count nearly every room again. Only the memo's
  // size depends on it.
  static void fitTo(size_t nodes) {
    size_t was = fitted_.load(std::memory_order_relaxed);
    while (was < nodes && !fitted_.compare_exchange_weak(was, nodes, std::memory_order_relaxed)) {
    }
  }

  // For tests: how many entries it keeps, and how many rooms it counted for them.
  size_t size() const { return entries_.size() + older_.size(); }
  size_t counted() const { return counted_; }
  // For tests: the adds a fitted table's generation holds (see generationPerNode).
  size_t generationSize() const {
    return std::max(maxEntries_ / 2, generationPerNode * fitted_.load(std::memory_order_relaxed));
  }

  // The same room, read from the table where it holds the answer and counted without keeping
  // it otherwise: for counts made once per state, which would only crowd out the kept ones.
  int64_t roomUnkept(const std::shared_ptr<const Node>& p, size_t cls, const Instance& inst, int64_t cap) {
    if (const Entry* e = knownUpTo(p, cls, cap)) return std::min<int64_t>(e->room, cap);
    return roomOf(*p, cls, inst, cap);
  }

  // The room of a move's own state (a target with one more instance), which each step of an N+1
  // search meets once per target within reach, for every run left: counted each time, not kept.
  // Such states are too many to keep in the table, where they would crowd out the kept ones, and
  // a count is a few integer steps once the class's policy verdict is known, which costs less than
  // finding a kept room (a probe into memory the search has long left).
  int64_t roomOfMove(const std::shared_ptr<const Node>& p, size_t cls, const Instance& inst, int64_t cap) {
    return roomOf(*p, cls, inst, cap);
  }

  // Drops every entry with its pin: the states a finished run asked about are asked no more.
  // Classes keep their numbers.
  void forgetStates() {
    entries_ = Table();
    older_ = Table();
  }

  // Whether rooms ask the target's instance policy (roomFor's `policy`).
  bool asksPolicy() const { return policy_; }
  // Changes whenever class numbers are given anew.
  uint64_t generation() const { return generation_; }
  // The instance the class was first given for (a number of this generation): its rooms are the class's.
  const Instance& instanceOf(size_t cls) const { return classes_[cls]; }
  // Whether the node takes one instance of the class (a number of this generation).
  bool takes(const std::shared_ptr<const Node>& p, size_t cls) { return room(p, cls, classes_[cls], 1) >= 1; }
  // The same of a state given by its figures, counted each time: a few integer steps once the
  // class's policy verdict is known, and no state to pin.
  int64_t room(const RoomFigures& f, size_t cls, const Instance& inst, int64_t cap) {
    return !policy_ || !verdicts_[cls].of(inst, f.iPolicy, f.exclStorage) ? roomFor(f, inst, cap, false) : 0;
  }
  bool takes(const RoomFigures& f, size_t cls) { return room(f, cls, classes_[cls], 1) >= 1; }

  size_t classOf(const Instance& inst) {
    const size_t h = std::hash<int64_t>()(inst.mem) ^ (std::hash<int64_t>()(inst.dsk) << 1) ^
                     (std::hash<int64_t>()(inst.vcpus) << 2);
    // At most one class matches (a class is added only when none does), so the probe order is free.
    const size_t mask = byHash_.size() - 1;
    size_t slot = slotOf(h);
    for (; byHash_[slot]; slot = (slot + 1) & mask) {
      const size_t c = byHash_[slot] - 1;
      if (hashes_[c] == h && sameDemand(classes_[c], inst)) return c;
    }
    if (classes_.size() >= maxClasses_) {
      forgetClasses();
      slot = slotOf(h);
    }
    classes_.push_back(inst);
    hashes_.push_back(h);
    verdicts_.emplace_back();
    byHash_[slot] = static_cast<uint32_t>(classes_.size());
    return classes_.size() - 1;
  }

 private:
  // The table pins the entry's node state. Rooms are counted up to caps that fit 32 bits (a cap
  // above that is counted without being kept), and class numbers stay below maxClasses_, so an
  // entry and its key take half the slot they would at full width.
  struct Entry {
    int32_t room = 0;
    int32_t cap = 0;
    uint32_t used = 0;
  };
  using Table = StateTable<Node, Entry, uint32_t>;
  static constexpr int64_t mostCap = std::numeric_limits<int32_t>::max();
  // The entry that knows the room up to the cap, marked as asked again; none where none does. A
  // fitted table's entry of the generation before is taken into the current one.
  Entry* knownUpTo(const std::shared_ptr<const Node>& p, size_t cls, int64_t cap) {
    Entry* e = entries_.find(p.get(), cls);
    if (!e && fits_ && older_.size() > 0) e = fromOlder(p, cls);
    if (!e || (e->cap < cap && e->room >= e->cap)) return nullptr;
    e->used = sweeps_.asked();
    return e;
  }
  // The entry of (state, class) in the current table, made where missing (second: whether it
  // was), after a sweep or a turn of generations where one is due.
  std::pair<Entry&, bool> adding(const std::shared_ptr<const Node>& p, size_t cls);
  // The entry of the generation before taken into the current one, none where it holds none: one
  // that knows too little is counted on from there.
  Entry* fromOlder(const std::shared_ptr<const Node>& p, size_t cls);
  // Class numbers are about to be reused: everything keyed by them forgotten.
  void forgetClasses();
  // The room counted afresh, up to at least twice the cap counted so far, in a new entry or in
  // the one whose count stopped below the cap.
  int64_t count(const std::shared_ptr<const Node>& p, size_t cls, const Instance& inst, int64_t cap);
  // Whether the target's instance policy takes the class (roomFor's policy check).
  bool policyTakes(const Node& target, size_t cls, const Instance& inst);
  // roomFor with the policy verdict kept per class: it refuses all where the policy refuses and
  // otherwise counts as without it.
  int64_t roomOf(const Node& target, size_t cls, const Instance& inst, int64_t cap) {
    return !policy_ || policyTakes(target, cls, inst) ? roomFor(target, inst, cap, false) : 0;
  }
  size_t slotOf(size_t h) const { return static_cast<size_t>((h * 0x9e3779b97f4a7c15ull) >> (64 - hashBits_)); }

  bool policy_;
  bool fits_;
  // Each entry pins its node state, about as large as the node itself, and the entries of a
  // cluster's states are a few per node and class: swept by use, as a miss costs no more than a
  // count, and all dropped past the most a table may hold.
  size_t maxEntries_;
  static constexpr size_t entriesPerNode = 64;
  // An N+1 check sums the rooms of every member of a group in each class of the node it
  // evacuates, and the next node's check asks them again: spans of this many adds per node of
  // the fitted cluster keep a whole group's entries from one round to the next.
  static constexpr size_t spanPerNode = 2;
  static inline std::atomic<size_t> fitted_{0};
  size_t mostEntries() const {
    return fits_ ? std::max(maxEntries_, entriesPerNode * fitted_.load(std::memory_order_relaxed)) : maxEntries_;
  }
  size_t leastSpan() const { return fits_ ? spanPerNode * fitted_.load(std::memory_order_relaxed) : 0; }
  // A fitted table is never swept: the entries of a round of asks (a group's members in the
  // classes of the nodes evacuated, and the states the searches move to) come back after more adds
  // than a sweep's span, and a sweep walks the whole table. Its entries live in two generations
  // instead, each of this many adds per node of the fitted cluster: an entry asked again within
  // a generation is taken into the current one, and the generation before, with the entries asked
  // no more and their pins, is dropped when the current one is full, once per generation.
  // Three, not four: a table grows past three quarters full, so four adds a node of 4,000 nodes
  // take 32,768 slots and three take 16,384, for rooms counted again a little more often.
  static constexpr size_t generationPerNode = 3;
  UseSweep sweeps_{512};
  size_t counted_ = 0;
  size_t maxClasses_;
  int hashBits_;  // the class index is at most half full
  uint64_t generation_ = 0;
  std::vector<Instance> classes_;
  std::vector<size_t> hashes_;    // per class
  // The policy check's last answer per class: a class's instances all get one answer from a
  // policy, as they get one room.
  std::vector<PolicyVerdict> verdicts_;  // per class
  std::vector<uint32_t> byHash_;  // class + 1 by hash slot, 0 where free
  Table entries_;
  Table older_;  // a fitted table's generation before entries_'
};

// Copies of instance records, one per slot of their index, each compared with the record when
// handed out: a search moves one record to many states, and the moves kept with its copy are then
// found without comparing the whole record again.
class RecordCopies {
 public:
  explicit RecordCopies(size_t slots = 1024) : slots_(std::bit_ceil(std::max<size_t>(slots, 1))) {}
  // A copy equal to `inst` in every field: the one handed out last for its slot while the record is
  // unchanged. Valid until the next call; keep it by value.
  const std::shared_ptr<const Instance>& of(const Instance& inst) {
    std::shared_ptr<const Instance>& s = slots_[static_cast<size_t>(inst.idx) & (slots_.size() - 1)];
    if (!s || !(*s == inst)) s = std::make_shared<const Instance>(inst);
    return s;
  }

 private:
  std::vector<std::shared_ptr<const Instance>> slots_;
};

// One node state per (state, instance record) that a move of the instance leads to, the same states
// candidate after candidate in the N+1 check's shared-move search: kept, they spare a node copy per
// branch and keep the room memo hitting on them. Exact: each move is a pure function of the state and
// of the whole instance record, and both are checked.
class MovedStates {
 public:
  // None where the move does not apply.
  using Move = std::optional<Node> (*)(const Node&, const Instance&);
  // It holds `maxEntries` entries, or up to `mostEntries` where a round of asks needs more (see
  // entryOf).
  MovedStates(Move move, size_t maxEntries, size_t mostEntries)
      : move_(move), maxEntries_(maxEntries), mostEntries_(std::max(maxEntries, mostEntries)) {}
  // For tests: how many entries it holds before it is cleared, as grown so far.
  size_t maxEntries() const { return maxEntries_; }

 protected:
  std::shared_ptr<const Node> of(const std::shared_ptr<const Node>& was, const Instance& inst);
  // The same for a record given by a copy of it (RecordCopies'): a kept move made with that very
  // copy is of an equal record, and is taken without comparing the records.
  std::shared_ptr<const Node> of(const std::shared_ptr<const Node>& was, const std::shared_ptr<const Instance>& rec);

 private:
  // The record is held apart, so that the table's slots stay small to probe and to clear.
  struct Entry {
    std::shared_ptr<const Instance> inst;
    std::shared_ptr<const Node> moved;
  };
  // The entry of the state and index.
  Entry& entryOf(const std::shared_ptr<const Node>& was, size_t idx);
  Move move_;
  // Each entry pins two node states.
  size_t maxEntries_, mostEntries_;
  // The lookups since the table was last cleared or grown that found their move kept, and those
  // that made it; whether it was cleared once, and whether the last refill mostly missed.
  size_t found_ = 0, made_ = 0;
  bool refilled_ = false, lastMissed_ = false;
  StateTable<Node, Entry> entries_;
  // The copy of the record last stored: a search moves one record to many targets in turn.
  std::shared_ptr<const Instance> lastInst_;
};

// A target state with one more instance added as a failover makes it (forced, soft errors ignored).
class TakenStates : public MovedStates {
 public:
  explicit TakenStates(size_t maxEntries = size_t{1} << 12, size_t mostEntries = 0);
  // None where the target refuses it.
  std::shared_ptr<const Node> after(const std::shared_ptr<const Node>& was, const Instance& inst) {
    return of(was, inst);
  }
  std::shared_ptr<const Node> after(const std::shared_ptr<const Node>& was, const std::shared_ptr<const Instance>& rec) {
    return of(was, rec);
  }
};

// A node state with one primary instance taken off (removePri): the states the search's source
// passes through.
class LeftStates : public MovedStates {
 public:
  explicit LeftStates(size_t maxEntries = size_t{1} << 10, size_t mostEntries = 0);
  std::shared_ptr<const Node> without(const std::shared_ptr<const Node>& was, const Instance& inst) {
    return of(was, inst);
  }
  std::shared_ptr<const Node> without(const std::shared_ptr<const Node>& was,
                                      const std::shared_ptr<const Instance>& rec) {
    return of(was, rec);
  }
};

}  // namespace corvel::mirdex
