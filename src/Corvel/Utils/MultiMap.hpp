// A map from keys to sets of values; a key is present while it holds at least one value.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Corvel/JSON/Conv.hpp"
#include "Corvel/Lens.hpp"

namespace corvel {

template <class K, class V>
class MultiMap {
 public:
  using Map = std::map<K, std::set<V>>;

  MultiMap() = default;
  // Keys with an empty set are dropped.
  static MultiMap multiMap(Map m) {
    for (auto it = m.begin(); it != m.end();) it = it->second.empty() ? m.erase(it) : std::next(it);
    return MultiMap(std::move(m));
  }
  // Keeps keys with empty sets, as the JSON form may hold them.
  static MultiMap fromRawMap(Map m) { return MultiMap(std::move(m)); }

  const Map& getMultiMap() const { return m_; }

  static MultiMap fromList(const std::vector<std::pair<K, V>>& pairs) {
    MultiMap out;
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) out = out.insert(it->first, it->second);
    return out;
  }

  MultiMap insert(const K& k, const V& v) const {
    MultiMap out = *this;
    out.m_[k].insert(v);
    return out;
  }
  MultiMap remove(const K& k, const V& v) const {
    MultiMap out = *this;
    auto it = out.m_.find(k);
    if (it == out.m_.end()) return out;
    it->second.erase(v);
    if (it->second.empty()) out.m_.erase(it);
    return out;
  }
  MultiMap deleteAll(const K& k) const {
    MultiMap out = *this;
    out.m_.erase(k);
    return out;
  }
  std::set<V> lookup(const K& k) const {
    auto it = m_.find(k);
    return it == m_.end() ? std::set<V>() : it->second;
  }
  // The smallest key whose set holds v.
  std::optional<K> findValue(const V& v) const {
    for (const auto& [k, vs] : m_)
      if (vs.count(v)) return k;
    return std::nullopt;
  }
  bool elem(const V& v) const { return findValue(v).has_value(); }
  bool null() const { return m_.empty(); }
  bool member(const K& k) const { return !lookup(k).empty(); }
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
  // Key by key union.
  MultiMap combine(const MultiMap& other) const {
    MultiMap out = *this;
    for (const auto& [k, vs] : other.m_) out.m_[k].insert(vs.begin(), vs.end());
    return out;
  }
  static MultiMap combineAll(const std::vector<MultiMap>& ms) {
    MultiMap out;
    for (auto it = ms.rbegin(); it != ms.rend(); ++it) out = it->combine(out);
    return out;
  }

  friend bool operator==(const MultiMap&, const MultiMap&) = default;

 private:
  explicit MultiMap(Map m) : m_(std::move(m)) {}
  Map m_;
};

// The value set of one key; storing the empty set removes the key.
template <class K, class V>
Lens<MultiMap<K, V>, std::set<V>> multiMapL(K k) {
  return Lens<MultiMap<K, V>, std::set<V>>{
      [k](const MultiMap<K, V>& m) { return m.lookup(k); },
      [k](const MultiMap<K, V>& m, const std::function<std::set<V>(const std::set<V>&)>& f) {
        std::set<V> s = f(m.lookup(k));
        auto raw = m.getMultiMap();
        if (s.empty())
          raw.erase(k);
        else
          raw[k] = std::move(s);
        return MultiMap<K, V>::fromRawMap(std::move(raw));
      }};
}

// Whether v belongs to the set of k.
template <class K, class V>
Lens<MultiMap<K, V>, bool> multiMapValueL(K k, V v) {
  return multiMapL<K, V>(std::move(k)).then(atSet(std::move(v)));
}

// One [key, [values...]] pair per key, ascending; never an object.
template <class K, class V>
struct JSONTraits<MultiMap<K, V>> {
  static JSValue show(const MultiMap<K, V>& m) {
    JSArray out;
    for (const auto& [k, vs] : m.getMultiMap())
      out.push_back(JSValue::array({JSONTraits<K>::show(k), JSONTraits<std::set<V>>::show(vs)}));
    return JSValue::array(std::move(out));
  }
  static Result<MultiMap<K, V>> read(const JSValue& v) {
    if (!v.isArray()) return Bad("readJSON{Map}: unable to parse array value");
    typename MultiMap<K, V>::Map m;
    for (const auto& e : v.asArray()) {
      if (!e.isArray() || e.asArray().size() != 2) return Bad("Unable to read Pair");
      auto k = JSONTraits<K>::read(e.asArray()[0]);
      if (k.isBad()) return Bad(std::move(k).error());
      auto vs = JSONTraits<std::set<V>>::read(e.asArray()[1]);
      if (vs.isBad()) return Bad(std::move(vs).error());
      m.insert_or_assign(std::move(k).value(), std::move(vs).value());
    }
    return Ok(MultiMap<K, V>::fromRawMap(std::move(m)));
  }
};

}  // namespace corvel
