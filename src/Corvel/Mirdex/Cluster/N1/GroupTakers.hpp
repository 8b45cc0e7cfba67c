// How many nodes of a group take one instance of a room class, as the evacuation proofs count
// them, kept from one checker's cluster to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Corvel/Mirdex/Cluster/RoomCache.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

// A proof counts, for each class of the node's instances, the targets of its group that take one
// copy (up to a cap). Over a run of placements a group's count moves only with the few nodes each
// step changes, so the whole group is counted once per class and corrected by those nodes after
// that: the count is a sum of 0/1 terms, each a function of one node state and the class, and the
// states outside the changed positions are the very ones counted before.
class GroupTakers {
 public:
  // The members of group `g` (positions into `states`) that take one instance of `cls` in `cache`
  // (a number of the cache's present generation), counted afresh the first time it is asked.
  int64_t count(RoomCache& cache, uint32_t g, size_t cls, const std::vector<uint32_t>& members,
                const std::vector<std::shared_ptr<const Node>>& states);
  // Carried from `prev` (the counts of the cluster whose states were `before`) to the cluster
  // whose states are `now`, the two differing only at the positions `changed`, with the same
  // groups (`groupOf`). Only counts of `caches` (the calling thread's own) under their present
  // generation of class numbers are kept.
  void carry(const GroupTakers& prev, const std::vector<size_t>& changed, const std::vector<uint32_t>& groupOf,
             const std::vector<std::shared_ptr<const Node>>& before,
             const std::vector<std::shared_ptr<const Node>>& now, std::initializer_list<RoomCache*> caches);

 private:
  // Each count costs a walk of its group: more than this many are dropped together, to be
  // counted again when asked.
  static constexpr size_t maxCounts = 4096;
  struct Key {
    const RoomCache* cache;
    uint32_t group;
    size_t cls;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Count {
    uint64_t generation;
    int64_t n;
  };
  std::unordered_map<Key, Count, KeyHash> counts_;
};

}  // namespace corvel::mirdex
