#include "Corvel/Mirdex/Cluster/RoomCache.hpp"

#include <tuple>
#include <utility>

#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"

namespace corvel::mirdex {

bool sameDemand(const Instance& a, const Instance& b) {
  auto demand = [](const Instance& i) {
    return std::tie(i.mem, i.dsk, i.disks, i.vcpus, i.runSt, i.util, i.movable, i.autoBalance, i.diskTemplate,
                    i.spindleUse, i.allTags, i.exclTags, i.dsrdLocTags, i.locationScore, i.arPolicy,
                    i.forthcoming);
  };
  return demand(a) == demand(b);
}

int64_t roomFor(const Node& target, const Instance& inst, int64_t cap, bool policy) {
  if (cap <= 0 || (policy && instMatchesPolicy(inst, *target.iPolicy, target.exclStorage).isBad())) return 0;
  if (inst.exclTags.empty()) {
    // A placement's checks read the node's numbers and the loaded node's policy and tags, never
    // its instance lists: a draft whose lists start afresh after each copy counts as the node does,
    // without a node copy per target.
    NodeDraft cur(target);
    int64_t r = 0;
    while (r < cap && !addPriInto(true, cur, inst, cur)) {
      cur.pList = ListDraft(&target.pList);
      cur.pListForth = ListDraft(&target.pListForth);
      ++r;
    }
    return r;
  }
  auto first = addPriEx(true, target, inst);
  if (first.isBad()) return 0;
  Node cur = std::move(first).value();
  int64_t r = 1;
  while (r < cap) {
    auto next = addPriEx(true, std::move(cur), inst);
    if (next.isBad()) break;
    cur = std::move(next).value();
    ++r;
  }
  return r;
}

int64_t RoomCache::count(const std::shared_ptr<const Node>& p, size_t cls, const Instance& inst, int64_t cap) {
  if (entries_.size() > maxEntries_) entries_.clear();
  Entry& e = *entries_.findOrAdd(p, cls).first;
  if (e.cap < cap && e.room >= e.cap) {
    e.cap = std::max(cap, 2 * e.cap);
    e.room = roomFor(*p, inst, e.cap, policy_);
  }
  return std::min(e.room, cap);
}

std::shared_ptr<const Node> MovedStates::of(const std::shared_ptr<const Node>& was, const Instance& inst) {
  if (entries_.size() > maxEntries_) entries_.clear();
  Entry& e = *entries_.findOrAdd(was, static_cast<size_t>(inst.idx)).first;
  if (e.moved && *e.inst == inst) return e.moved;
  std::optional<Node> moved = move_(*was, inst);
  if (!moved) return nullptr;
  // Entries of equal records may share one copy: it is only compared, never changed.
  if (!lastInst_ || !(*lastInst_ == inst)) lastInst_ = std::make_shared<const Instance>(inst);
  e.inst = lastInst_;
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

TakenStates::TakenStates(size_t maxEntries) : MovedStates(takeAsFailover, maxEntries) {}

LeftStates::LeftStates(size_t maxEntries) : MovedStates(takeOff, maxEntries) {}

}  // namespace corvel::mirdex
