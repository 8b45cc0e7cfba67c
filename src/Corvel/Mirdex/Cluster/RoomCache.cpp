#include "Corvel/Mirdex/Cluster/RoomCache.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"

namespace corvel::mirdex {

bool sameDemand(const Instance& a, const Instance& b) {
  auto plain = [](const Instance& i) {
    return std::tie(i.mem, i.dsk, i.vcpus, i.runSt, i.movable, i.autoBalance, i.diskTemplate, i.locationScore,
                    i.forthcoming);
  };
  if (plain(a) != plain(b)) return false;
  // Copies of one instance share one holder of their lists, and a shared value equals itself but
  // for a NaN in the load, the lists' only floating-point figures: the lists are not compared.
  if (a.sharesListsWith(b)) return a.util() == a.util();
  auto lists = [](const Instance& i) {
    return std::tie(i.disks(), i.util(), i.spindleUse(), i.allTags(), i.exclTags(), i.dsrdLocTags(), i.arPolicy());
  };
  return lists(a) == lists(b);
}

namespace {

// How many copies j = 1, 2, ... in a row keep a - j * b above zero, at most `cap`: none where the
// first already fails, all where the figure never falls.
int64_t copiesWhilePositive(int64_t a, int64_t b, int64_t cap) {
  if (a - b <= 0) return 0;
  if (b <= 0) return cap;
  return std::min(cap, (a - 1) / b);
}

}  // namespace

namespace {

// Inlined into both callers: roomFor is on the N+1 search's hottest path, and a call there costs.
[[gnu::always_inline]] inline int64_t copiesTaken(int64_t unallocMem, int64_t fDsk, int64_t fSpindles,
                                                  bool exclStorage, const Instance& inst, int64_t cap) {
  // Counted without placing the copies: a forced placement takes every forthcoming instance, and
  // any other exactly while unallocated memory stays above zero, and with local storage free disk
  // above zero and, on exclusive storage, free spindles at zero or above (none where a disk's
  // count is missing). Each copy takes the same memory, disk and spindles off the figures it
  // leaves for the next, and nothing else any of these checks reads changes, so the copies stop
  // where the first figure runs out; tags and lists are read by no forced check.
  if (inst.forthcoming) return cap;
  int64_t r = copiesWhilePositive(unallocMem, memoryUsingState(inst.runSt) ? inst.mem : 0, cap);
  if (usesLocalStorage(inst)) {
    r = std::min(r, copiesWhilePositive(fDsk, inst.dsk, cap));
    if (exclStorage) {
      const std::optional<int64_t> spindles = getTotalSpindles(inst);
      r = spindles ? std::min(r, copiesWhilePositive(fSpindles + 1, *spindles, cap)) : 0;
    }
  }
  return r;
}

}  // namespace

int64_t roomFor(const Node& target, const Instance& inst, int64_t cap, bool policy) {
  if (cap <= 0 || (policy && instMatchesPolicy(inst, *target.iPolicy, target.exclStorage).isBad())) return 0;
  return copiesTaken(unallocatedMem(target), target.fDsk, target.fSpindles, target.exclStorage, inst, cap);
}

RoomFigures::RoomFigures(const Node& n)
    : unallocMem(unallocatedMem(n)),
      fDsk(n.fDsk),
      fSpindles(n.fSpindles),
      exclStorage(n.exclStorage),
      iPolicy(n.iPolicy) {}

int64_t roomFor(const RoomFigures& target, const Instance& inst, int64_t cap, bool policy) {
  if (cap <= 0 || (policy && instMatchesPolicy(inst, *target.iPolicy, target.exclStorage).isBad())) return 0;
  return copiesTaken(target.unallocMem, target.fDsk, target.fSpindles, target.exclStorage, inst, cap);
}

void RoomCache::forgetClasses() {
  classes_.clear();
  hashes_.clear();
  verdicts_.clear();
  std::fill(byHash_.begin(), byHash_.end(), 0);
  ++generation_;
}

MovedStates::Entry& MovedStates::entryOf(const std::shared_ptr<const Node>& was, size_t idx) {
  // A miss makes a node copy: the table is kept whole until it is full. A table that refilled
  // after a clear on lookups that mostly missed, twice in a row, holds less than the round of asks
  // that refills it, which comes again and, cleared, would find nothing it kept: it grows instead,
  // while it may. One such refill alone is a new kind of ask (a new template's records), and the
  // first filling, from empty, misses on every new state however large the table. Growing or
  // clearing changes no move, only whether it is made again.
  if (entries_.size() > maxEntries_) {
    const bool missed = refilled_ && made_ > found_;
    if (missed && lastMissed_ && maxEntries_ < mostEntries_) {
      maxEntries_ = std::min(2 * maxEntries_, mostEntries_);
      lastMissed_ = false;
    } else {
      entries_.clear();
      refilled_ = true;
      lastMissed_ = missed;
    }
    found_ = made_ = 0;
  }
  return *entries_.findOrAdd(was, idx).first;
}

std::shared_ptr<const Node> MovedStates::of(const std::shared_ptr<const Node>& was, const Instance& inst) {
  Entry& e = entryOf(was, static_cast<size_t>(inst.idx));
  if (e.moved && *e.inst == inst) {
    ++found_;
    return e.moved;
  }
  ++made_;
  std::optional<Node> moved = move_(*was, inst);
  if (!moved) return nullptr;
  // Entries of equal records may share one copy: it is only compared, never changed.
  if (!lastInst_ || !(*lastInst_ == inst)) lastInst_ = std::make_shared<const Instance>(inst);
  e.inst = lastInst_;
  e.moved = std::make_shared<const Node>(std::move(*moved));
  return e.moved;
}

std::shared_ptr<const Node> MovedStates::of(const std::shared_ptr<const Node>& was,
                                            const std::shared_ptr<const Instance>& rec) {
  Entry& e = entryOf(was, static_cast<size_t>(rec->idx));
  if (e.moved) {
    // Copies are never changed, so one copy is one record.
    if (e.inst == rec) {
      ++found_;
      return e.moved;
    }
    if (*e.inst == *rec) {
      ++found_;
      e.inst = rec;  // found by pointer from here on
      return e.moved;
    }
  }
  ++made_;
  std::optional<Node> moved = move_(*was, *rec);
  if (!moved) return nullptr;
  e.inst = rec;
  e.moved = std::make_shared<const Node>(std::move(*moved));
  return e.moved;
}

namespace {

std::optional<Node> takeAsFailover(const Node& target, const Instance& inst) {
  auto took = addPriEx(true, target, inst);
  if (took.isBad()) return std::nullopt;
  return std::move(took).value();
}

std::optional<Node> takeOff(const Node& node, const Instance& inst) { return removePri(node, inst); }

}  // namespace

TakenStates::TakenStates(size_t maxEntries, size_t mostEntries)
    : MovedStates(takeAsFailover, maxEntries, mostEntries) {}

LeftStates::LeftStates(size_t maxEntries, size_t mostEntries) : MovedStates(takeOff, maxEntries, mostEntries) {}

}  // namespace corvel::mirdex
