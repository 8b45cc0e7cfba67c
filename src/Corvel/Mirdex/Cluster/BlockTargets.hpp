// The targets a balancing step searches for one instance whose candidates have floors per block
// of targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvel::mirdex {

// Selects the failover and the targets of the blocks a step searches, and in the other blocks the
// targets changed since the floors were taken (by their positions among the online nodes, in
// ascending order). Walks the searched blocks and the changed targets, not every block.
struct BlockTargets {
  const std::vector<size_t>& search;  // the blocks searched, ascending
  const std::vector<size_t>& changed;
  const std::vector<size_t>& starts;  // where each block starts among the online nodes, and its end
  bool withFailover = false;          // the failover whatever the blocks (otherwise with block 0)
  bool failover() const { return withFailover || (!search.empty() && search.front() == 0); }
  template <class V>
  void forEach(const std::vector<int64_t>& online, V&& visit) const {
    size_t next = 0;
    for (size_t b : search) {
      const size_t from = starts[b], to = starts[b + 1];
      for (; next < changed.size() && changed[next] < from; ++next) visit(online[changed[next]]);
      for (size_t at = from; at < to; ++at) visit(online[at]);
      for (; next < changed.size() && changed[next] < to; ++next) {
      }
    }
    for (; next < changed.size(); ++next) visit(online[changed[next]]);
  }
};

}  // namespace corvel::mirdex
