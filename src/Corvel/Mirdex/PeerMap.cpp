/*
 * Builds and queries peer maps as flat vectors of pairs in descending order of memory. An edit
 * copies the pairs into a new vector and passes it to the constructor, which computes the key
 * filter afresh, so the source map stays untouched. Lookups ask that filter first and scan only
 * when it cannot rule the key out.
 */
#include "Corvel/Mirdex/PeerMap.hpp"

#include <algorithm>

namespace corvel::mirdex {

namespace {
const std::vector<PeerMap::Pair> kNoPairs;

// Before the first pair whose memory is not larger.
void insertPair(std::vector<PeerMap::Pair>& v, PeerMap::Pair p) {
  // With <=, a new pair goes ahead of those with equal memory; map equality compares pairs in
  // order, so insertion order matters among ties.
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& q) { return q.second <= p.second; });
  v.insert(it, p);
}
}  // namespace

// Pairs are kept in the order given, not sorted here, and maxElem relies on that order.
PeerMap::PeerMap(std::vector<Pair> pairs) {
  if (pairs.empty()) return;
  for (const auto& [k, v] : pairs) {
    const uint64_t h = keyHash(k);
    mark(h >> 56);
    mark(h >> 48 & 255);
    mark(h >> 40 & 255);
  }
  v_ = std::make_shared<const std::vector<Pair>>(std::move(pairs));
}

const std::vector<PeerMap::Pair>& PeerMap::pairs() const { return v_ ? *v_ : kNoPairs; }

std::strong_ordering pmCompare(const PeerMap::Pair& a, const PeerMap::Pair& b) {
  return b.second <=> a.second;
}

PeerElem find(PeerKey k, const PeerMap& m) {
  if (!m.mayHold(k)) return 0;
  for (const auto& [key, v] : m.pairs())
    if (key == k) return v;
  return 0;
}

PeerMap addWith(const PeerCombine& fn, PeerKey k, PeerElem v, const PeerMap& m) {
  const std::vector<PeerMap::Pair>& ps = m.pairs();
  auto at = ps.end();
  if (m.mayHold(k)) at = std::find_if(ps.begin(), ps.end(), [&](const auto& q) { return q.first == k; });
  // Made at its final size: a copy grown by one would double its room, and the maps of a capacity
  // run's node states, one per state, would keep it.
  std::vector<PeerMap::Pair> out;
  out.reserve(ps.size() + (at == ps.end() ? 1 : 0));
  out.assign(ps.begin(), ps.end());
  if (at == ps.end()) {
    insertPair(out, {k, v});
  } else {
    const auto it = out.begin() + (at - ps.begin());
    // Combined before the erase, which invalidates `it`; reinserting restores the order: adding 4
    // to the last of 8, 5, 3 gives 8, 7, 5.
    PeerElem combined = fn(it->second, v);
    out.erase(it);
    insertPair(out, {k, combined});
  }
  return PeerMap(std::move(out));
}

PeerMap add(PeerKey k, PeerElem v, const PeerMap& m) {
  return addWith([](PeerElem, PeerElem n) { return n; }, k, v, m);
}

PeerMap remove(PeerKey k, const PeerMap& m) {
  if (!m.mayHold(k)) return m;
  const auto& ps = m.pairs();
  auto it = std::find_if(ps.begin(), ps.end(), [&](const auto& q) { return q.first == k; });
  if (it == ps.end()) return m;
  std::vector<PeerMap::Pair> out;
  out.reserve(ps.size() - 1);
  out.insert(out.end(), ps.begin(), it);
  out.insert(out.end(), it + 1, ps.end());
  return PeerMap(std::move(out));
}

PeerMap accumArray(const PeerCombine& fn, const std::vector<PeerMap::Pair>& pairs) {
  PeerMap m;
  // Going backwards, an equal-memory pair listed earlier ends up in front, and for a repeated key
  // fn gets the later-listed value as old.
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) m = addWith(fn, it->first, it->second, m);
  return m;
}

PeerElem maxElem(const PeerMap& m) { return m.empty() ? 0 : m.pairs().front().second; }

PeerElem sumElems(const PeerMap& m) {
  PeerElem s = 0;
  for (const auto& p : m.pairs()) s += p.second;
  return s;
}

}  // namespace corvel::mirdex
