// The targets a balancing step searches for one instance whose candidates have floors per block
// of targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvel::mirdex {

// Every move kind, as bits by IMoveKind.
constexpr uint8_t everyMoveKind = 0x3F;

// Selects the failover and the targets of the blocks a step searches, and in the other blocks the
// targets changed since the floors were taken (by their positions among the online nodes, in
// ascending order). Walks the searched blocks and the changed targets, not every block. Each
// target comes with the move kinds selected for it (bits by IMoveKind): per searched block those
// in `searchKinds`, per changed target those in `changedKinds`, each kind when not given; a
// changed target of a searched block takes both.
struct BlockTargets {
  const std::vector<size_t>& search;  // the blocks searched, ascending
  const std::vector<size_t>& changed;
  const std::vector<size_t>& starts;  // where each block starts among the online nodes, and its end
  bool withFailover = false;          // the failover whatever the blocks (otherwise with block 0)
  const std::vector<uint8_t>* searchKinds = nullptr;   // by position in `search`
  const std::vector<uint8_t>* changedKinds = nullptr;  // by position in `changed`
  bool failover() const { return withFailover || (!search.empty() && search.front() == 0); }
  template <class V>
  void forEach(const std::vector<int64_t>& online, V&& visit) const {
    auto kindsAt = [](const std::vector<uint8_t>* kinds, size_t k) { return kinds ? (*kinds)[k] : everyMoveKind; };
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
};

}  // namespace corvel::mirdex
