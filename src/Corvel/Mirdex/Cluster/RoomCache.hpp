// How many copies of an instance a node state takes, counted per instance class for the N+1 check.
#pragma once

#include <algorithm>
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

// Rooms of node states per instance class. Rooms are counted each time: a count is a few integer
// steps once the class's policy verdict is known, and a memo's pins of shared node states cost more
// (threads contend on their counts) than the counts they spare.
class RoomCache {
 public:
  explicit RoomCache(bool policy = true, size_t maxClasses = size_t{1} << 14)
      : policy_(policy),
        maxClasses_(std::min<size_t>(maxClasses, std::numeric_limits<uint32_t>::max())),
        hashBits_(std::countr_zero(std::bit_ceil(maxClasses_)) + 1),
        byHash_(size_t{1} << hashBits_) {}

  int64_t room(const std::shared_ptr<const Node>& p, const Instance& inst, int64_t cap) {
    return room(p, classOf(inst), inst, cap);
  }
  // The same for an instance whose class number is known (classOf, in this generation).
  int64_t room(const std::shared_ptr<const Node>& p, size_t cls, const Instance& inst, int64_t cap) {
    return !policy_ || !verdicts_[cls].of(inst, *p) ? roomFor(*p, inst, cap, false) : 0;
  }

  // Whether rooms ask the target's instance policy (roomFor's `policy`).
  bool asksPolicy() const { return policy_; }
  // Changes whenever class numbers are given anew.
  uint64_t generation() const { return generation_; }
  // The instance the class was first given for (a number of this generation): its rooms are the class's.
  const Instance& instanceOf(size_t cls) const { return classes_[cls]; }
  // Whether the node takes one instance of the class (a number of this generation).
  bool takes(const std::shared_ptr<const Node>& p, size_t cls) { return room(p, cls, classes_[cls], 1) >= 1; }
  // The same of a state given by its figures.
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
  // Class numbers are about to be reused: everything keyed by them forgotten.
  void forgetClasses();
  size_t slotOf(size_t h) const { return static_cast<size_t>((h * 0x9e3779b97f4a7c15ull) >> (64 - hashBits_)); }

  bool policy_;
  size_t maxClasses_;
  int hashBits_;  // the class index is at most half full
  uint64_t generation_ = 0;
  std::vector<Instance> classes_;
  std::vector<size_t> hashes_;    // per class
  // The policy check's last answer per class: a class's instances all get one answer from a
  // policy, as they get one room.
  std::vector<PolicyVerdict> verdicts_;  // per class
  std::vector<uint32_t> byHash_;  // class + 1 by hash slot, 0 where free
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
// branch. Exact: each move is a pure function of the state and of the whole instance record, and
// both are checked.
class MovedStates {
 public:
  // None where the move does not apply.
  using Move = std::optional<Node> (*)(const Node&, const Instance&);
  // It holds `maxEntries` entries, or up to `mostEntries` where a round of asks needs more (see
  // entryOf).
  MovedStates(Move move, size_t maxEntries, size_t mostEntries)
      : move_(move), maxEntries_(maxEntries), mostEntries_(std::max(maxEntries, mostEntries)) {}
  // How many entries it holds before it is cleared, as grown so far.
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
