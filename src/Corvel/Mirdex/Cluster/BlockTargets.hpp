// The targets a balancing step searches for one instance whose candidates have floors per block
// of targets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace corvel::mirdex {

// Every move kind, as bits by IMoveKind.
constexpr uint8_t everyMoveKind = 0x3F;

// Selects the failover and the targets of the blocks a step searches, and in the other blocks the
// targets changed since the floors were taken (by their positions among the online nodes, in
// ascending order). Walks the searched blocks and the changed targets, not every block. Each
// target comes with the move kinds selected for it (bits by IMoveKind): per searched block those
// in `searchKinds`, per changed target those in `changedKinds`, each kind when not given; a
// changed target of a searched block takes both. Whatever the blocks hold, the targets come in
// ascending order, as every candidate would: among candidates of equal scores the first wins.
struct BlockTargets {
  using Target = std::pair<uint32_t, uint8_t>;  // a position among the online nodes, its kinds
  const std::vector<size_t>& search;  // the blocks searched, ascending
  const std::vector<size_t>& changed;
  const std::vector<size_t>& starts;  // where each block starts (in `members`), and its end
  bool withFailover = false;          // the failover whatever the blocks (otherwise with block 0)
  const std::vector<uint8_t>* searchKinds = nullptr;   // by position in `search`
  const std::vector<uint8_t>* changedKinds = nullptr;  // by position in `changed`
  // The positions of the blocks' targets, block by block (ascending within each), and a buffer to
  // sort the targets of the searched blocks in; without them block b holds the positions
  // [starts[b], starts[b + 1]).
  const std::vector<uint32_t>* members = nullptr;
  std::vector<Target>* scratch = nullptr;  // required with `members`
  // Where given, one flag byte per online node, all zero, left so: many targets are then marked
  // and read off in order of position instead of sorted.
  std::vector<uint8_t>* marks = nullptr;
  bool failover() const { return withFailover || (!search.empty() && search.front() == 0); }
  template <class V>
  void forEach(const std::vector<int64_t>& online, V&& visit) const {
    if (members) return forEachMember(online, visit);
    size_t next = 0;
    for (size_t k = 0; k < search.size(); ++k) {
      const size_t from = starts[search[k]], to = starts[search[k] + 1];
      const uint8_t kinds = kindsAt(searchKinds, k);
      for (; next < changed.size() && changed[next] < from; ++next)
        visit(online[changed[next]], kindsAt(changedKinds, next));
      for (size_t at = from; at < to; ++at) {
        uint8_t these = kinds;
        if (next < changed.size() && changed[next] == at) these |= kindsAt(changedKinds, next++);
        visit(online[at], these);
      }
    }
    for (; next < changed.size(); ++next) visit(online[changed[next]], kindsAt(changedKinds, next));
  }

 private:
  static uint8_t kindsAt(const std::vector<uint8_t>* kinds, size_t k) { return kinds ? (*kinds)[k] : everyMoveKind; }
  // The searched blocks' targets and the changed ones, sorted by position: blocks of members that
  // are no run of positions interleave, and the first of equal candidates wins only in that order.
  template <class V>
  void forEachMember(const std::vector<int64_t>& online, V& visit) const {
    size_t count = changed.size();
    for (size_t b : search) count += starts[b + 1] - starts[b];
    // A search of most blocks (one in full) sorted thousands of targets, far more than a pass
    // over every position costs; the same targets, kinds and order either way.
    if (marks && marks->size() == online.size() && 16 * count >= online.size() && count > minMarked)
      return forEachMarked(online, visit);
    std::vector<Target>& all = *scratch;
    all.clear();
    for (size_t k = 0; k < search.size(); ++k) {
      const uint8_t kinds = kindsAt(searchKinds, k);
      for (size_t at = starts[search[k]]; at < starts[search[k] + 1]; ++at) all.emplace_back((*members)[at], kinds);
    }
    for (size_t k = 0; k < changed.size(); ++k)
      all.emplace_back(static_cast<uint32_t>(changed[k]), kindsAt(changedKinds, k));
    std::sort(all.begin(), all.end(), [](const Target& a, const Target& b) { return a.first < b.first; });
    for (size_t k = 0; k < all.size();) {
      uint8_t these = all[k].second;
      size_t next = k + 1;
      for (; next < all.size() && all[next].first == all[k].first; ++next) these |= all[next].second;
      visit(online[all[k].first], these);
      k = next;
    }
  }
  static constexpr size_t minMarked = 64;
  // forEachMember by position: each target's kinds joined in its flag byte, then read off in
  // ascending order. Every flag is cleared before the first visit, which may throw.
  template <class V>
  void forEachMarked(const std::vector<int64_t>& online, V& visit) const {
    uint8_t* mark = marks->data();
    for (size_t k = 0; k < search.size(); ++k) {
      const uint8_t kinds = kindsAt(searchKinds, k);
      for (size_t at = starts[search[k]]; at < starts[search[k] + 1]; ++at) mark[(*members)[at]] |= kinds;
    }
    for (size_t k = 0; k < changed.size(); ++k) mark[changed[k]] |= kindsAt(changedKinds, k);
    std::vector<Target>& all = *scratch;
    all.clear();
    for (size_t p = 0; p < online.size(); ++p) {
      if (mark[p] == 0) continue;
      all.emplace_back(static_cast<uint32_t>(p), mark[p]);
      mark[p] = 0;
    }
    for (const Target& t : all) visit(online[t.first], t.second);
  }
};

}  // namespace corvel::mirdex
