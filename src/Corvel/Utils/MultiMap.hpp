// A map from keys to sets of values; a key is present while it holds at least one value.
// Values are immutable and share structure: an update costs O(log n) plus the size of the one key's
// set, whatever the number of keys, so old and new maps can both be kept.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Corvel/Lens.hpp"
#include "Corvel/Utils/PersistentMap.hpp"

namespace corvel {

template <class K, class V>
class MultiMap {
 public:
  using Map = std::map<K, std::set<V>>;

  MultiMap() = default;
  // Keys with an empty set are dropped.
  static MultiMap multiMap(Map m) {
    for (auto it = m.begin(); it != m.end();) it = it->second.empty() ? m.erase(it) : std::next(it);
    return fromRawMap(std::move(m));
  }
  // Keeps keys with empty sets, as the JSON form may hold them.
  static MultiMap fromRawMap(const Map& m) { return MultiMap(Tree::fromMap(m)); }

  // The whole map; linear in its size.
  Map getMultiMap() const { return Map(m_.begin(), m_.end()); }

  static MultiMap fromList(const std::vector<std::pair<K, V>>& pairs) {
    Map m;
    for (const auto& [k, v] : pairs) m[k].insert(v);
    return fromRawMap(m);
  }

  MultiMap insert(const K& k, const V& v) const {
    const std::set<V>* vs = m_.find(k);
    if (vs && vs->count(v)) return *this;
    std::set<V> s = vs ? *vs : std::set<V>();
    s.insert(v);
    return MultiMap(m_.insert(k, std::move(s)));
  }
  MultiMap remove(const K& k, const V& v) const {
    const std::set<V>* vs = m_.find(k);
    if (!vs) return *this;
    std::set<V> s = *vs;
    s.erase(v);
    return MultiMap(s.empty() ? m_.erase(k) : m_.insert(k, std::move(s)));
  }
  MultiMap deleteAll(const K& k) const { return MultiMap(m_.erase(k)); }
  std::set<V> lookup(const K& k) const {
    const std::set<V>* vs = m_.find(k);
    return vs ? *vs : std::set<V>();
  }
  // The smallest key whose set holds v.
  std::optional<K> findValue(const V& v) const {
    for (const auto& [k, vs] : m_)
      if (vs.count(v)) return k;
    return std::nullopt;
  }
  bool elem(const V& v) const { return findValue(v).has_value(); }
  bool null() const { return m_.empty(); }
  bool member(const K& k) const {
    const std::set<V>* vs = m_.find(k);
    return vs && !vs->empty();
  }
  std::set<V> values() const {
    std::set<V> out;
    for (const auto& [k, vs] : m_) out.insert(vs.begin(), vs.end());
    return out;
  }
  // Every value, keys ascending and each key's values ascending.
  std::vector<V> traverse() const {
    std::vector<V> out;
    for (const auto& [k, vs] : m_) out.insert(out.end(), vs.begin(), vs.end());
    return out;
  }
  // Key by key union; O(m log n) for the m keys of the smaller side.
  MultiMap combine(const MultiMap& other) const {
    const MultiMap& big = m_.size() >= other.m_.size() ? *this : other;
    const MultiMap& small = &big == this ? other : *this;
    Tree out = big.m_;
    for (const auto& [k, vs] : small.m_) {
      const std::set<V>* have = out.find(k);
      if (!have) {
        out = out.insert(k, vs);
      } else {
        std::set<V> u = *have;
        u.insert(vs.begin(), vs.end());
        out = out.insert(k, std::move(u));
      }
    }
    return MultiMap(std::move(out));
  }
  static MultiMap combineAll(const std::vector<MultiMap>& ms) {
    Map all;
    for (const MultiMap& m : ms)
      for (const auto& [k, vs] : m.m_) all[k].insert(vs.begin(), vs.end());
    return fromRawMap(all);
  }

  // The set of k replaced by s; the empty set removes the key.
  MultiMap setValues(const K& k, std::set<V> s) const {
    return MultiMap(s.empty() ? m_.erase(k) : m_.insert(k, std::move(s)));
  }

  friend bool operator==(const MultiMap&, const MultiMap&) = default;

 private:
  using Tree = PersistentMap<K, std::set<V>>;
  explicit MultiMap(Tree m) : m_(std::move(m)) {}
  Tree m_;
};

// The value set of one key; storing the empty set removes the key.
template <class K, class V>
Lens<MultiMap<K, V>, std::set<V>> multiMapL(K k) {
  return Lens<MultiMap<K, V>, std::set<V>>{
      [k](const MultiMap<K, V>& m) { return m.lookup(k); },
      [k](const MultiMap<K, V>& m, const std::function<std::set<V>(const std::set<V>&)>& f) {
        return m.setValues(k, f(m.lookup(k)));
      }};
}

// Whether v belongs to the set of k.
template <class K, class V>
Lens<MultiMap<K, V>, bool> multiMapValueL(K k, V v) {
  return multiMapL<K, V>(std::move(k)).then(atSet(std::move(v)));
}

}  // namespace corvel
