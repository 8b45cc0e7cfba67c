// The targets a balancing step searches for one instance whose candidates have floors per block
// of targets.
#pragma once

#include <algorithm>
#include <bit>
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
  const std::vector<size_t>& search;  // the blocks searched, ascending
  const std::vector<size_t>& changed;
  const std::vector<size_t>& starts;  // where each block starts (in `members`), and its end
  bool withFailover = false;          // the failover whatever the blocks (otherwise with block 0)
  const std::vector<uint8_t>* searchKinds = nullptr;   // by position in `search`
  const std::vector<uint8_t>* changedKinds = nullptr;  // by position in `changed`
  // Where the targets of the searched blocks are marked, by position among the online nodes: a
  // bit per position, and its kinds (read only where its bit is set).
  struct Marks {
    std::vector<uint64_t> bits;
    std::vector<uint8_t> kinds;
  };
  // The positions of the blocks' targets, block by block (ascending within each), and the marks
  // to order the targets of the searched blocks in; without them block b holds the positions
  // [starts[b], starts[b + 1]).
  const std::vector<uint32_t>* members = nullptr;
  Marks* scratch = nullptr;  // required with `members`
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
  // The searched blocks' targets and the changed ones, by position: blocks of members that are no
  // run of positions interleave, and the first of equal candidates wins only in that order. Each
  // is marked in a row of bits, which is then read word by word: a sort of the few targets of a
  // search cost more than reading the row, a bit per online node. The row is cleared first, so
  // that no search ever reads another's marks, even one left by a visit that threw.
  template <class V>
  void forEachMember(const std::vector<int64_t>& online, V& visit) const {
    Marks& marks = *scratch;
    const size_t words = (online.size() + 63) / 64;
    if (marks.bits.size() < words) marks.bits.resize(words);
    std::fill_n(marks.bits.begin(), words, uint64_t{0});
    if (marks.kinds.size() < online.size()) marks.kinds.resize(online.size());
    size_t first = words, last = 0;  // the words marked, [first, last]
    auto mark = [&](size_t at, uint8_t kinds) {
      uint64_t& w = marks.bits[at / 64];
      const uint64_t bit = uint64_t{1} << (at % 64);
      marks.kinds[at] = (w & bit) ? static_cast<uint8_t>(marks.kinds[at] | kinds) : kinds;
      w |= bit;
      first = std::min(first, at / 64);
      last = std::max(last, at / 64);
    };
    for (size_t k = 0; k < search.size(); ++k) {
      const uint8_t kinds = kindsAt(searchKinds, k);
      for (size_t at = starts[search[k]]; at < starts[search[k] + 1]; ++at) mark((*members)[at], kinds);
    }
    for (size_t k = 0; k < changed.size(); ++k) mark(changed[k], kindsAt(changedKinds, k));
    for (size_t w = first; w <= last && w < words; ++w) {
      for (uint64_t bits = marks.bits[w]; bits != 0; bits &= bits - 1) {
        const size_t at = 64 * w + static_cast<size_t>(std::countr_zero(bits));
        visit(online[at], marks.kinds[at]);
      }
    }
  }
};

}  // namespace corvel::mirdex
