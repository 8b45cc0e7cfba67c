// The JSON forms of the foundation's containers (ListSet, MultiMap).
#pragma once

#include <set>
#include <utility>

#include "Corvel/JSON/Conv.hpp"
#include "Corvel/ListSet.hpp"
#include "Corvel/Utils/MultiMap.hpp"

namespace corvel {

// An array of the elements in ascending order; reading accepts any order and repetitions.
template <class A>
struct JSONTraits<ListSet<A>> {
  static JSValue show(const ListSet<A>& s) { return JSONTraits<std::set<A>>::show(s.unListSet); }
  static Result<ListSet<A>> read(const JSValue& v) {
    return JSONTraits<std::set<A>>::read(v).map([](std::set<A> s) { return ListSet<A>{std::move(s)}; });
  }
};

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
    return Ok(MultiMap<K, V>::fromRawMap(m));
  }
};

}  // namespace corvel
