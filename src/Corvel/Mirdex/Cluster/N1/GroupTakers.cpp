#include "Corvel/Mirdex/Cluster/N1/GroupTakers.hpp"

#include <functional>

namespace corvel::mirdex {

size_t GroupTakers::KeyHash::operator()(const Key& k) const {
  return std::hash<const void*>()(k.cache) ^ (std::hash<uint64_t>()((uint64_t{k.group} << 32) ^ k.cls) << 1);
}

int64_t GroupTakers::count(RoomCache& cache, uint32_t g, size_t cls, const std::vector<uint32_t>& members,
                           const std::vector<std::shared_ptr<const Node>>& states) {
  const Key key{&cache, g, cls};
  if (auto it = counts_.find(key); it != counts_.end() && it->second.generation == cache.generation())
    return it->second.n;
  int64_t n = 0;
  for (uint32_t m : members) n += cache.takes(states[m], cls) ? 1 : 0;
  // Class numbers are found, never given, by takes: the generation is the one the count read.
  if (counts_.size() >= maxCounts) counts_.clear();
  counts_[key] = {cache.generation(), n};
  return n;
}

void GroupTakers::carry(const GroupTakers& prev, const std::vector<size_t>& changed,
                        const std::vector<uint32_t>& groupOf, const std::vector<std::shared_ptr<const Node>>& before,
                        const std::vector<std::shared_ptr<const Node>>& now,
                        std::initializer_list<RoomCache*> caches) {
  counts_.clear();
  for (const auto& [key, c] : prev.counts_) {
    // A count of another thread's cache would be read by nobody here, and its cache may be busy.
    RoomCache* own = nullptr;
    for (RoomCache* k : caches)
      if (k == key.cache) own = k;
    if (!own || c.generation != own->generation()) continue;
    RoomCache& cache = *own;
    int64_t n = c.n;
    for (size_t x : changed)
      if (groupOf[x] == key.group)
        n += (cache.takes(now[x], key.cls) ? 1 : 0) - (cache.takes(before[x], key.cls) ? 1 : 0);
    counts_.emplace(key, Count{c.generation, n});
  }
}

}  // namespace corvel::mirdex
