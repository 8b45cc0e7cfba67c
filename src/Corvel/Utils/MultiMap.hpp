// A map from keys to sets of values; a key is present while it holds at least one value.
// Values are immutable and share structure (the keys and each key's values are persistent trees):
// inserting or removing one pair costs O(log n), so old and new maps can both be kept. Reading a
// whole value set (lookup) copies it.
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
  using Values = PersistentSet<V>;
  using Tree = PersistentMap<K, Values>;

 public:
  using Map = std::map<K, std::set<V>>;

  MultiMap() = default;
  // Keys with an empty set are dropped.
  static MultiMap multiMap(Map m) {
    for (auto it = m.begin(); it != m.end();) it = it->second.empty() ? m.erase(it) : std::next(it);
    return fromRawMap(m);
  }
  // Keeps keys with empty sets, as the JSON form may hold them.
  static MultiMap fromRawMap(const Map& m) {
    std::vector<std::pair<K, Values>> keys;
    keys.reserve(m.size());
    for (const auto& [k, vs] : m) keys.emplace_back(k, valuesOf(vs));
    return MultiMap(Tree::fromSorted(std::move(keys)));
  }

  // The whole map; linear in its size.
  Map getMultiMap() const {
    Map out;
    for (const auto& [k, vs] : m_) out.emplace_hint(out.end(), k, setOf(vs));
    return out;
  }

  static MultiMap fromList(const std::vector<std::pair<K, V>>& pairs) {
    Map m;
    for (const auto& [k, v] : pairs) m[k].insert(v);
    return fromRawMap(m);
  }

  MultiMap insert(const K& k, const V& v) const {
    const Values* vs = m_.find(k);
    if (vs && vs->contains(v)) return *this;
    return MultiMap(m_.insert(k, (vs ? *vs : Values()).insert(v, {})));
  }
  MultiMap remove(const K& k, const V& v) const {
    const Values* vs = m_.find(k);
    if (!vs) return *this;
    Values rest = vs->erase(v);
    return MultiMap(rest.empty() ? m_.erase(k) : m_.insert(k, std::move(rest)));
  }
  MultiMap deleteAll(const K& k) const { return MultiMap(m_.erase(k)); }
  std::set<V> lookup(const K& k) const {
    const Values* vs = m_.find(k);
    return vs ? setOf(*vs) : std::set<V>();
  }
  // The smallest key whose set holds v.
  std::optional<K> findValue(const V& v) const {
    for (const auto& [k, vs] : m_)
      if (vs.contains(v)) return k;
    return std::nullopt;
  }
  bool elem(const V& v) const { return findValue(v).has_value(); }
  bool null() const { return m_.empty(); }
  bool member(const K& k) const {
    const Values* vs = m_.find(k);
    return vs && !vs->empty();
  }
  std::set<V> values() const {
    std::set<V> out;
    for (const auto& [k, vs] : m_)
      for (const auto& v : vs) out.insert(v.first);
    return out;
  }
  // Every value, keys ascending and each key's values ascending.
  std::vector<V> traverse() const {
    std::vector<V> out;
    for (const auto& [k, vs] : m_)
      for (const auto& v : vs) out.push_back(v.first);
    return out;
  }
  // Key by key union; logarithmic per pair of the smaller side.
  MultiMap combine(const MultiMap& other) const {
    const bool mineBigger = m_.size() >= other.m_.size();
    Tree out = mineBigger ? m_ : other.m_;
    for (const auto& [k, vs] : (mineBigger ? other.m_ : m_)) {
      const Values* have = out.find(k);
      if (!have) {
        out = out.insert(k, vs);
        continue;
      }
      Values u = *have;
      for (const auto& v : vs) u = u.insert(v.first, {});
      out = out.insert(k, std::move(u));
    }
    return MultiMap(std::move(out));
  }
  static MultiMap combineAll(const std::vector<MultiMap>& ms) {
    Map all;
    for (const MultiMap& m : ms)
      for (const auto& [k, vs] : m.m_) {
        std::set<V>& into = all[k];
        for (const auto& v : vs) into.insert(v.first);
      }
    return fromRawMap(all);
  }

  // The set of k replaced by s; the empty set removes the key.
  MultiMap setValues(const K& k, const std::set<V>& s) const {
    return MultiMap(s.empty() ? m_.erase(k) : m_.insert(k, valuesOf(s)));
  }

  friend bool operator==(const MultiMap&, const MultiMap&) = default;

 private:
  explicit MultiMap(Tree m) : m_(std::move(m)) {}
  static Values valuesOf(const std::set<V>& s) {
    std::vector<std::pair<V, PersistentSetMark>> xs;
    xs.reserve(s.size());
    for (const V& v : s) xs.emplace_back(v, PersistentSetMark{});
    return Values::fromSorted(std::move(xs));
  }
  static std::set<V> setOf(const Values& vs) {
    std::set<V> out;
    for (const auto& v : vs) out.emplace_hint(out.end(), v.first);
    return out;
  }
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
