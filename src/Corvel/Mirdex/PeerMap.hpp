// A node's peer map: per peer node, the memory that node's failure would move here.
// Kept in descending order of memory, so the N+1 reserve is the first value.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/Show.hpp"

namespace corvel::mirdex {

using PeerKey = int64_t;
using PeerElem = int64_t;

// An immutable sequence of (node index, memory) pairs. Copies share the pairs, so a node that
// carries one stays cheap to copy.
class PeerMap {
 public:
  using Pair = std::pair<PeerKey, PeerElem>;

  PeerMap() = default;
  explicit PeerMap(std::vector<Pair> pairs);

  const std::vector<Pair>& pairs() const;
  size_t size() const { return pairs().size(); }
  bool empty() const { return pairs().empty(); }
  // False only when no pair has the key (exact: the map is built once, with the bits of each of
  // its keys set, and never changes after): the pairs are in memory order, and a search asks for
  // keys that most maps lack (a target for the instance's primary), so that a scan of them
  // mostly ends here. The filter is held with the map, not with its shared pairs, so that this
  // reads only the node that holds the map. Three bits a key: a node with a dozen peers (two
  // dozen instances on it) would pass one in twenty absent keys with one bit, one in a thousand
  // with three.
  bool mayHold(PeerKey k) const {
    const uint64_t h = keyHash(k);
    return has(h >> 56) && has(h >> 48 & 255) && has(h >> 40 & 255);
  }

  friend bool operator==(const PeerMap& a, const PeerMap& b) { return a.pairs() == b.pairs(); }

 private:
  // Three of the filter's bits per key, from the top bytes of one multiplicative hash.
  static constexpr size_t filterBits = 256;
  static uint64_t keyHash(PeerKey k) { return static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ULL; }
  bool has(uint64_t bit) const { return (keys_[bit / 64] >> (bit % 64) & 1U) != 0; }
  void mark(uint64_t bit) { keys_[bit / 64] |= uint64_t{1} << (bit % 64); }
  std::shared_ptr<const std::vector<Pair>> v_;
  std::array<uint64_t, filterBits / 64> keys_{};
};

inline const PeerMap emptyPeerMap{};

// The pair with more memory sorts first; node indices play no part.
std::strong_ordering pmCompare(const PeerMap::Pair& a, const PeerMap::Pair& b);

// The memory recorded for the node index, 0 when there is none.
PeerElem find(PeerKey k, const PeerMap& m);

using PeerCombine = std::function<PeerElem(PeerElem old, PeerElem added)>;

// Inserts (k, v), or re-places k's pair with fn(old, v) when k is present.
PeerMap addWith(const PeerCombine& fn, PeerKey k, PeerElem v, const PeerMap& m);
PeerMap add(PeerKey k, PeerElem v, const PeerMap& m);
PeerMap remove(PeerKey k, const PeerMap& m);
// Folds the pairs in from the last to the first with addWith.
PeerMap accumArray(const PeerCombine& fn, const std::vector<PeerMap::Pair>& pairs);
PeerElem maxElem(const PeerMap& m);
PeerElem sumElems(const PeerMap& m);

}  // namespace corvel::mirdex

namespace corvel {

template <>
struct ShowTraits<mirdex::PeerMap> {
  static void showsPrec(int prec, const mirdex::PeerMap& m, std::string& out) {
    corvel::showsPrec(prec, m.pairs(), out);
  }
};

}  // namespace corvel
