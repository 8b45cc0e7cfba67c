// The JSON conventions every serialised type follows: record interfaces and the superfluous-key
// check, object key readers, value readers with their fixed failure texts, text-keyed containers,
// wrapper values and nested access.
//
// The system's reading result (JSONResult) and Result carry the same texts, so both are Result
// here; the optional-value context is a Result whose message the caller drops.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Lens.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/THH/Enum.hpp"
#include "Corvel/Utils/ClockTime.hpp"
#include "Corvel/Utils/Unicode.hpp"

namespace corvel {

template <class T>
using JSONResult = Result<T>;

// ---- shown forms -----------------------------------------------------------------------------

// ["a","b\"c"]: each text in its quoted form, separated by commas without blanks.
std::string showKeyList(const std::vector<std::string>& keys);

// ---- used keys -------------------------------------------------------------------------------

// The keys a record reader recognises: all keys (a record with a catch-all field) or a finite set.
class UsedKeys {
 public:
  UsedKeys() = default;  // the empty set, the neutral value
  static UsedKeys all() {
    UsedKeys u;
    u.all_ = true;
    return u;
  }
  static UsedKeys of(std::set<std::string> keys) {
    UsedKeys u;
    u.keys_ = std::move(keys);
    return u;
  }
  bool isAll() const { return all_; }
  const std::set<std::string>& keys() const { return keys_; }
  // All keys when either is all keys, else the union.
  UsedKeys combine(const UsedKeys& other) const;
  friend bool operator==(const UsedKeys&, const UsedKeys&) = default;

 private:
  bool all_ = false;
  std::set<std::string> keys_;
};

inline UsedKeys mkUsedKeys(std::set<std::string> keys) { return UsedKeys::of(std::move(keys)); }
inline UsedKeys allUsedKeys() { return UsedKeys::all(); }
// Combination of a sequence, left to right from the empty set.
UsedKeys combineUsedKeys(const std::vector<UsedKeys>& parts);

// ---- record interfaces -----------------------------------------------------------------------

// A record with a JSON object form. Specialise with
//   static JSObject toDict(const T&);
//   static Result<std::pair<T, UsedKeys>> fromDictWKeys(const JSObject&);
// and optionally static Result<T> fromDict(const JSObject&) (default: fromDictWKeys without the
// keys, so it never refuses a key).
template <class T, class = void>
struct DictObject;

template <class T>
JSObject toDict(const T& x) {
  return DictObject<T>::toDict(x);
}
template <class T>
Result<std::pair<T, UsedKeys>> fromDictWKeys(const JSObject& pairs) {
  return DictObject<T>::fromDictWKeys(pairs);
}
template <class T>
Result<T> fromDict(const JSObject& pairs) {
  if constexpr (requires { DictObject<T>::fromDict(pairs); }) {
    return DictObject<T>::fromDict(pairs);
  } else {
    auto r = DictObject<T>::fromDictWKeys(pairs);
    if (r.isBad()) return Bad(std::move(r).error());
    return Ok(std::move(std::move(r).value().first));
  }
}

// The record's pairs exactly as toDict gives them (no sorting, repeated keys kept).
template <class T>
JSValue showJSONtoDict(const T& x) {
  return JSValue::object(DictObject<T>::toDict(x));
}

// The superfluous-key check: the message for the object's keys outside `used`, or nothing.
std::optional<std::string> superfluousKeysError(const JSObject& pairs, const UsedKeys& used);

// Reads a record and refuses keys that none of its fields recognises. A failure of the record's
// own reader comes first.
template <class T>
Result<T> readJSONfromDict(const JSValue& v) {
  if (!v.isObject()) return Bad("Unable to read JSObject");
  auto r = DictObject<T>::fromDictWKeys(v.asObject());
  if (r.isBad()) return Bad(std::move(r).error());
  if (auto err = superfluousKeysError(v.asObject(), r.value().second)) return Bad(std::move(*err));
  return Ok(std::move(std::move(r).value().first));
}

// A record with a positional form. Specialise with
//   static JSArray toJSArray(const T&);
//   static Result<T> fromJSArray(const JSArray&);
template <class T, class = void>
struct ArrayObject;

template <class T>
JSArray toJSArray(const T& x) {
  return ArrayObject<T>::toJSArray(x);
}
template <class T>
Result<T> fromJSArray(const JSArray& xs) {
  return ArrayObject<T>::fromJSArray(xs);
}

// A value that serves as a JSON object key. Specialise with
//   static std::string toStringRepr(const T&);
//   static Result<T> fromStringRepr(std::string_view);
template <class T, class = void>
struct HasStringRepr;

template <class T>
std::string toStringRepr(const T& x) {
  return HasStringRepr<T>::toStringRepr(x);
}
template <class T>
Result<T> fromStringRepr(std::string_view s) {
  return HasStringRepr<T>::fromStringRepr(s);
}

template <>
struct HasStringRepr<std::string> {
  static std::string toStringRepr(const std::string& s) { return s; }
  static Result<std::string> fromStringRepr(std::string_view s) { return Ok(std::string(s)); }
};

// The UTF-8 bytes of the text, and back (undecodable bytes becoming U+FFFD).
template <>
struct HasStringRepr<ByteString> {
  static std::string toStringRepr(const ByteString& b);
  static Result<ByteString> fromStringRepr(std::string_view s) { return Ok(ByteString{std::string(s)}); }
};

// Text-valued enumerations are keys by their raw text.
template <DeclaredEnum E>
  requires(!EnumTraits<E>::isInt)
struct HasStringRepr<E, void> {
  static std::string toStringRepr(const E& e) { return std::string(enumRawText(e)); }
  static Result<E> fromStringRepr(std::string_view s) { return enumFromRawText<E>(s); }
};

// Puts (key, v) first in an object, dropping every other pair with that key; other values stay.
JSValue addField(const std::pair<std::string, JSValue>& field, const JSValue& v);

// Reads an object with ifTrue when its first `key` pair holds true, else with ifFalse; the reader
// gets the object without any `key` pair.
template <class T>
Result<T> branchOnField(const std::string& key, const std::function<Result<T>(const JSValue&)>& ifTrue,
                        const std::function<Result<T>(const JSValue&)>& ifFalse, const JSValue& v) {
  if (!v.isObject()) return Bad("Need an object to branch on key " + key);
  JSObject rest;
  for (const auto& p : v.asObject())
    if (p.first != key) rest.push_back(p);
  const JSValue* flag = v.lookup(key);
  JSValue restObj = JSValue::object(std::move(rest));
  if (flag && flag->isBool() && flag->asBool()) return ifTrue(restObj);
  return ifFalse(restObj);
}

// ---- value readers ---------------------------------------------------------------------------

// Readable one-line (or, when long, broken) text of a value, as messages show values.
inline std::string displayJSON(const JSValue& v) { return encodeJSONPretty(v); }

template <class T>
Result<T> readJSONWithDesc(std::string_view desc, const JSValue& v) {
  auto r = JSONTraits<T>::read(v);
  if (r.isBad()) return Bad("Can't parse value for '" + std::string(desc) + "': " + r.error());
  return r;
}

template <class T>
Result<T> fromJResult(std::string_view s, const Result<T>& r) {
  if (r.isBad()) return Bad(std::string(s) + ": " + r.error());
  return r;
}

// As fromJResult, the failure text turned into an error value by strMsg.
template <class T, class StrMsg>
auto fromJResultE(std::string_view s, const Result<T>& r, StrMsg strMsg)
    -> GenericResult<decltype(strMsg(std::string())), T> {
  using R = GenericResult<decltype(strMsg(std::string())), T>;
  if (r.isBad()) return R::bad(strMsg(std::string(s) + ": " + r.error()));
  return R::ok(r.value());
}

Result<std::string> readEitherString(const JSValue& v);

template <class T>
Result<T> fromJVal(const JSValue& v) {
  auto r = JSONTraits<T>::read(v);
  if (r.isBad()) return Bad("Cannot convert value '" + displayJSON(v) + "', error: " + r.error());
  return r;
}

template <class T, class StrMsg>
auto fromJValE(const JSValue& v, StrMsg strMsg) -> GenericResult<decltype(strMsg(std::string())), T> {
  using R = GenericResult<decltype(strMsg(std::string())), T>;
  auto r = fromJVal<T>(v);
  if (r.isBad()) return R::bad(strMsg(r.error()));
  return R::ok(std::move(r).value());
}

// Null elements are absent, the others read by fromJVal; the first failing element decides.
template <class T>
Result<std::vector<std::optional<T>>> arrayMaybeFromJVal(const JSValue& v) {
  if (!v.isArray()) return Bad("Expecting array, got '" + displayJSON(v) + "'");
  std::vector<std::optional<T>> out;
  out.reserve(v.asArray().size());
  for (const auto& e : v.asArray()) {
    if (e.isNull()) {
      out.emplace_back();
      continue;
    }
    auto r = fromJVal<T>(e);
    if (r.isBad()) return Bad(std::move(r).error());
    out.emplace_back(std::move(r).value());
  }
  return Ok(std::move(out));
}

template <class A, class F>
JSValue jsonHead(const std::vector<A>& xs, F f) {
  if (xs.empty()) return JSValue::null();
  return showJSON(f(xs.front()));
}

template <class A, class F>
JSValue getMaybeJsonHead(const std::vector<A>& xs, F f) {
  if (xs.empty()) return JSValue::null();
  auto r = f(xs.front());
  if (!r) return JSValue::null();
  return showJSON(*r);
}

template <class A, class F>
JSValue getMaybeJsonElem(const std::vector<A>& xs, int64_t index, F f) {
  if (index < 0 || static_cast<uint64_t>(index) >= xs.size()) return JSValue::null();
  auto r = f(xs[static_cast<size_t>(index)]);
  if (!r) return JSValue::null();
  return showJSON(*r);
}

Result<JSObject> asJSObject(const JSValue& v);
Result<std::vector<JSObject>> asObjectList(const std::vector<JSValue>& vs);
Result<JSArray> toArray(const JSValue& v);

using OptionalJSField = std::optional<std::pair<std::string, JSValue>>;

template <class T>
OptionalJSField optionalJSField(std::string name, const std::optional<T>& x) {
  if (!x) return std::nullopt;
  return std::make_pair(std::move(name), showJSON(*x));
}

// The present pairs in list order; neither sorted nor merged.
JSValue optFieldsToObj(const std::vector<OptionalJSField>& fields);

// ---- object key readers ----------------------------------------------------------------------

std::string buildNoKeyError(const JSObject& o, std::string_view key);

template <class T>
Result<T> fromKeyValue(std::string_view key, const JSValue& v) {
  auto r = JSONTraits<T>::read(v);
  if (r.isBad()) return Bad("key '" + std::string(key) + "': " + r.error());
  return r;
}

// The value of the first pair with the key; absent for a missing key or null.
template <class T>
Result<std::optional<T>> maybeFromObj(const JSObject& o, std::string_view key) {
  for (const auto& [k, v] : o) {
    if (k != key) continue;
    if (v.isNull()) return Ok(std::optional<T>());
    auto r = fromKeyValue<T>(key, v);
    if (r.isBad()) return Bad(std::move(r).error());
    return Ok(std::optional<T>(std::move(r).value()));
  }
  return Ok(std::optional<T>());
}

template <class T>
Result<T> fromObjWithDefault(const JSObject& o, std::string_view key, T def) {
  auto r = maybeFromObj<T>(o, key);
  if (r.isBad()) return Bad(std::move(r).error());
  if (!r.value()) return Ok(std::move(def));
  return Ok(std::move(*std::move(r).value()));
}

template <class T>
Result<T> fromObj(const JSObject& o, std::string_view key) {
  for (const auto& [k, v] : o)
    if (k == key) return fromKeyValue<T>(key, v);
  return Bad(buildNoKeyError(o, key));
}

template <class T>
Result<T> tryFromObj(std::string_view desc, const JSObject& o, std::string_view key) {
  return fromJResult(desc, fromObj<T>(o, key));
}

template <class T>
Result<std::vector<std::optional<T>>> tryArrayMaybeFromObj(std::string_view desc, const JSObject& o,
                                                           std::string_view key) {
  for (const auto& [k, v] : o)
    if (k == key) return fromJResult(desc, arrayMaybeFromJVal<T>(v));
  return Bad(std::string(desc) + ": " + buildNoKeyError(o, key));
}

// A JSON text holding an array of objects.
Result<std::vector<JSObject>> loadJSArray(std::string_view desc, std::string_view text);

// ---- containers ------------------------------------------------------------------------------

// A map travelling as a JSON object, members in ascending key order.
template <class K, class V>
struct GenericContainer {
  std::map<K, V> fromContainer;

  friend bool operator==(const GenericContainer&, const GenericContainer&) = default;
  friend auto operator<=>(const GenericContainer& a, const GenericContainer& b) {
    return a.fromContainer <=> b.fromContainer;
  }
};

template <class V>
using Container = GenericContainer<std::string, V>;

template <class K, class V>
GenericContainer<K, V> emptyContainer() {
  return {};
}

// A repeated key keeps its last value.
template <class K, class V>
GenericContainer<K, V> containerFromList(const std::vector<std::pair<K, V>>& pairs) {
  GenericContainer<K, V> c;
  for (const auto& [k, v] : pairs) c.fromContainer.insert_or_assign(k, v);
  return c;
}

template <class K, class V>
Result<V> lookupContainer(const Result<V>& def, const K& key, const GenericContainer<K, V>& c) {
  auto it = c.fromContainer.find(key);
  if (it == c.fromContainer.end()) return def;
  return Ok(it->second);
}

// Accessor of the optional value under one key: reading gives it, setting a value stores it,
// setting absent removes the entry.
template <class K, class V>
Lens<GenericContainer<K, V>, std::optional<V>> alterContainerL(K key) {
  using C = GenericContainer<K, V>;
  using A = std::optional<V>;
  auto get = [key](const C& c) -> A {
    auto it = c.fromContainer.find(key);
    if (it == c.fromContainer.end()) return std::nullopt;
    return it->second;
  };
  return Lens<C, A>{get, [key, get](const C& c, const std::function<A(const A&)>& f) {
                      A v = f(get(c));
                      C out = c;
                      if (v)
                        out.fromContainer.insert_or_assign(key, std::move(*v));
                      else
                        out.fromContainer.erase(key);
                      return out;
                    }};
}

// Members in document order; every member must convert, the last of equal keys wins.
template <class K, class V>
Result<GenericContainer<K, V>> readContainer(const JSObject& members) {
  std::vector<std::pair<K, V>> pairs;
  pairs.reserve(members.size());
  for (const auto& [name, value] : members) {
    auto k = HasStringRepr<K>::fromStringRepr(name);
    if (k.isBad()) return Bad(std::move(k).error());
    auto v = JSONTraits<V>::read(value);
    // The member name is outside input: echoed with its control characters escaped.
    if (v.isBad()) return Bad("key '" + escapeControls(name) + "': " + std::move(v).error());
    pairs.emplace_back(std::move(k).value(), std::move(v).value());
  }
  return Ok(containerFromList(pairs));
}

template <class V>
std::optional<Container<V>> maybeParseMap(const JSValue& v) {
  if (!v.isObject()) return std::nullopt;
  auto r = readContainer<std::string, V>(v.asObject());
  if (r.isBad()) return std::nullopt;
  return std::move(r).value();
}

template <class K, class V>
struct JSONTraits<GenericContainer<K, V>> {
  static JSValue show(const GenericContainer<K, V>& c) {
    JSObject o;
    o.reserve(c.fromContainer.size());
    for (const auto& [k, v] : c.fromContainer) o.emplace_back(HasStringRepr<K>::toStringRepr(k), showJSON(v));
    return JSValue::object(std::move(o));
  }
  static Result<GenericContainer<K, V>> read(const JSValue& v) {
    if (!v.isObject()) return Bad("Failed to load container, expected object but got " + displayJSON(v));
    return readContainer<K, V>(v.asObject());
  }
};

template <class K, class V>
struct ShowTraits<GenericContainer<K, V>> {
  static void showsPrec(int prec, const GenericContainer<K, V>& c, std::string& out) {
    RecordShow r(prec, "GenericContainer", out);
    r.field("fromContainer", c.fromContainer);
    r.done();
  }
};

// ---- wrapper values --------------------------------------------------------------------------

// An optional value travelling as null when absent.
template <class T>
struct MaybeForJSON {
  std::optional<T> unMaybeForJSON;
  friend bool operator==(const MaybeForJSON&, const MaybeForJSON&) = default;
  friend auto operator<=>(const MaybeForJSON& a, const MaybeForJSON& b) {
    return a.unMaybeForJSON <=> b.unMaybeForJSON;
  }
};

template <class T>
struct JSONTraits<MaybeForJSON<T>> {
  static JSValue show(const MaybeForJSON<T>& m) {
    return m.unMaybeForJSON ? showJSON(*m.unMaybeForJSON) : JSValue::null();
  }
  static Result<MaybeForJSON<T>> read(const JSValue& v) {
    if (v.isNull()) return Ok(MaybeForJSON<T>{});
    auto r = readJSON<T>(v);
    if (r.isBad()) return Bad(std::move(r).error());
    return Ok(MaybeForJSON<T>{std::move(r).value()});
  }
};

// A clock time travelling as one JSON number of seconds with the fraction.
struct TimeAsDoubleJSON {
  ClockTime unTimeAsDoubleJSON;
  friend bool operator==(const TimeAsDoubleJSON&, const TimeAsDoubleJSON&) = default;
  friend auto operator<=>(const TimeAsDoubleJSON&, const TimeAsDoubleJSON&) = default;
};

template <>
struct JSONTraits<TimeAsDoubleJSON> {
  static JSValue show(const TimeAsDoubleJSON& t);
  // Halfway picoseconds go to the even count; times whose seconds leave the 64-bit range fail
  // like any other non-number, with "Unable to read Double".
  static Result<TimeAsDoubleJSON> read(const JSValue& v);
};

// A bare clock time travels the same way (record fields of clock times need a JSON form).
template <>
struct JSONTraits<ClockTime> {
  static JSValue show(const ClockTime& t) { return JSONTraits<TimeAsDoubleJSON>::show(TimeAsDoubleJSON{t}); }
  static Result<ClockTime> read(const JSValue& v) {
    auto r = JSONTraits<TimeAsDoubleJSON>::read(v);
    if (r.isBad()) return Bad(std::move(r).error());
    return Ok(r.value().unTimeAsDoubleJSON);
  }
};

// Five values travelling as a five-element array.
template <class A, class B, class C, class D, class E>
struct Tuple5 {
  std::tuple<A, B, C, D, E> unTuple5;
};

template <class A, class B, class C, class D, class E>
struct JSONTraits<Tuple5<A, B, C, D, E>> {
  static JSValue show(const Tuple5<A, B, C, D, E>& t) {
    const auto& [a, b, c, d, e] = t.unTuple5;
    return JSValue::array({showJSON(a), showJSON(b), showJSON(c), showJSON(d), showJSON(e)});
  }
  static Result<Tuple5<A, B, C, D, E>> read(const JSValue& v) {
    if (!v.isArray() || v.asArray().size() != 5) return Bad("Unable to read Tuple5");
    const JSArray& xs = v.asArray();
    auto a = readJSON<A>(xs[0]);
    if (a.isBad()) return Bad(std::move(a).error());
    auto b = readJSON<B>(xs[1]);
    if (b.isBad()) return Bad(std::move(b).error());
    auto c = readJSON<C>(xs[2]);
    if (c.isBad()) return Bad(std::move(c).error());
    auto d = readJSON<D>(xs[3]);
    if (d.isBad()) return Bad(std::move(d).error());
    auto e = readJSON<E>(xs[4]);
    if (e.isBad()) return Bad(std::move(e).error());
    return Ok(Tuple5<A, B, C, D, E>{{std::move(a).value(), std::move(b).value(), std::move(c).value(),
                                     std::move(d).value(), std::move(e).value()}});
  }
};

// ---- nested access ---------------------------------------------------------------------------

// Follows keys through nested objects (never into arrays); the first pair with a key wins.
Result<JSValue> nestedAccessByKey(const std::vector<std::string>& keys, const JSValue& v);
// The same path as one text, keys separated by "." (empty keys kept).
Result<JSValue> nestedAccessByKeyDotted(std::string_view path, const JSValue& v);

}  // namespace corvel
