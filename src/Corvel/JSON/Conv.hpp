// The JSON form of typed values: showJSON writes a value, readJSON reads one back with the fixed
// failure texts ("Unable to read Int", "Unable to read list", ...).
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Show.hpp"

namespace corvel {

// Extension point: specialise with
//   static JSValue show(const T&);
//   static Result<T> read(const JSValue&);
template <class T, class = void>
struct JSONTraits;

template <class T>
JSValue showJSON(const T& x) {
  return JSONTraits<T>::show(x);
}
template <class T>
Result<T> readJSON(const JSValue& v) {
  return JSONTraits<T>::read(v);
}

// Lists: a JSON array of the elements' forms; anything but an array fails with "Unable to read list".
template <class T>
JSValue showJSONs(const std::vector<T>& xs) {
  return JSONTraits<std::vector<T>>::show(xs);
}
template <class T>
Result<std::vector<T>> readJSONs(const JSValue& v) {
  return JSONTraits<std::vector<T>>::read(v);
}

// A sequence of octets, distinct from UTF-8 text. In JSON each byte is one character of a string
// (its code point being the byte's value).
struct ByteString {
  std::string bytes;
  friend auto operator<=>(const ByteString&, const ByteString&) = default;
};

// Text form: the bytes as a quoted text of Latin-1 characters.
template <>
struct ShowTraits<ByteString> {
  static void showsPrec(int, const ByteString& b, std::string& out);
};

// Integers from JSON numbers, rounded half to even on the exact value and range-checked.
Result<int64_t> readJSONInt(const JSValue& v);      // "Unable to read Int"
Result<int64_t> readJSONInteger(const JSValue& v);  // "Unable to read Integer"
// A text from a JSON string, or from an array of one-character strings ("Unable to read Char").
Result<std::string> readJSONString(const JSValue& v);
// Latin-1 view of bytes as UTF-8 text and back (a character above U+00FF is refused).
std::string bytesToJSONText(std::string_view bytes);
std::optional<std::string> jsonTextToBytes(std::string_view utf8);

template <>
struct JSONTraits<JSValue> {
  static JSValue show(const JSValue& v) { return v; }
  static Result<JSValue> read(const JSValue& v) { return Ok(v); }
};

template <>
struct JSONTraits<bool> {
  static JSValue show(bool b) { return JSValue::boolean(b); }
  static Result<bool> read(const JSValue& v) {
    if (!v.isBool()) return Bad("Unable to read Bool");
    return Ok(v.asBool());
  }
};

namespace json_detail {
// The value of a whole number between 2^63 and 2^64 - 1; nothing for any other number.
std::optional<uint64_t> wholeAboveInt64(const JSNumber& n);
}  // namespace json_detail

template <class T>
struct JSONTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                      !std::is_same_v<T, char>>> {
  static JSValue show(T x) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
      if (x > static_cast<T>(std::numeric_limits<int64_t>::max()))
        return JSValue::number(JSNumber::fromUInt64(static_cast<uint64_t>(x)));
    }
    return JSValue::integer(static_cast<int64_t>(x));
  }
  static Result<T> read(const JSValue& v) {
    if (!v.isNumber()) return Bad("Unable to read Int");
    constexpr int64_t lo = std::is_signed_v<T> ? static_cast<int64_t>(std::numeric_limits<T>::min()) : 0;
    constexpr int64_t hi = (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t))
                               ? std::numeric_limits<int64_t>::max()
                               : static_cast<int64_t>(std::numeric_limits<T>::max());
    auto r = v.asNumber().toIntegerHalfEven(lo, hi, "Unable to read Int");
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
      // The writer gives values above the signed range as their digits: read them back.
      if (r.isBad()) {
        if (auto big = json_detail::wholeAboveInt64(v.asNumber())) return Ok(static_cast<T>(*big));
      }
    }
    if (r.isBad()) return Bad(r.error());
    return Ok(static_cast<T>(r.value()));
  }
};

template <>
struct JSONTraits<double> {
  static JSValue show(double d) { return JSValue::dbl(d); }
  static Result<double> read(const JSValue& v) {
    if (!v.isNumber()) return Bad("Unable to read Double");
    return Ok(v.asNumber().toDouble());
  }
};

template <>
struct JSONTraits<std::string> {
  static JSValue show(const std::string& s) { return JSValue::string(s); }
  static Result<std::string> read(const JSValue& v) { return readJSONString(v); }
};

template <>
struct JSONTraits<ByteString> {
  static JSValue show(const ByteString& b) { return JSValue::string(bytesToJSONText(b.bytes)); }
  static Result<ByteString> read(const JSValue& v) {
    static const char* const kFail = "readJSON{ByteString}: unable to parse string value";
    if (!v.isString()) return Bad(kFail);
    auto bytes = jsonTextToBytes(v.asString());
    if (!bytes) return Bad(kFail);
    return Ok(ByteString{std::move(*bytes)});
  }
};

template <class T>
struct JSONTraits<std::vector<T>> {
  static JSValue show(const std::vector<T>& xs) {
    JSArray a;
    a.reserve(xs.size());
    for (const auto& x : xs) a.push_back(JSONTraits<T>::show(x));
    return JSValue::array(std::move(a));
  }
  static Result<std::vector<T>> read(const JSValue& v) {
    if (!v.isArray()) return Bad("Unable to read list");
    std::vector<T> out;
    out.reserve(v.asArray().size());
    for (const auto& e : v.asArray()) {
      auto r = JSONTraits<T>::read(e);
      if (r.isBad()) return Bad(std::move(r).error());
      out.push_back(std::move(r).value());
    }
    return Ok(std::move(out));
  }
};

// Absent is null; null reads as absent.
template <class T>
struct JSONTraits<std::optional<T>> {
  static JSValue show(const std::optional<T>& x) {
    return x ? JSONTraits<T>::show(*x) : JSValue::null();
  }
  static Result<std::optional<T>> read(const JSValue& v) {
    if (v.isNull()) return Ok(std::optional<T>());
    auto r = JSONTraits<T>::read(v);
    if (r.isBad()) return Bad(std::move(r).error());
    return Ok(std::optional<T>(std::move(r).value()));
  }
};

template <class A, class B>
struct JSONTraits<std::pair<A, B>> {
  static JSValue show(const std::pair<A, B>& p) {
    return JSValue::array({JSONTraits<A>::show(p.first), JSONTraits<B>::show(p.second)});
  }
  static Result<std::pair<A, B>> read(const JSValue& v) {
    if (!v.isArray() || v.asArray().size() != 2) return Bad("Unable to read Pair");
    auto a = JSONTraits<A>::read(v.asArray()[0]);
    if (a.isBad()) return Bad(std::move(a).error());
    auto b = JSONTraits<B>::read(v.asArray()[1]);
    if (b.isBad()) return Bad(std::move(b).error());
    return Ok(std::pair<A, B>(std::move(a).value(), std::move(b).value()));
  }
};

template <class A, class B, class C>
struct JSONTraits<std::tuple<A, B, C>> {
  static JSValue show(const std::tuple<A, B, C>& t) {
    return JSValue::array({JSONTraits<A>::show(std::get<0>(t)), JSONTraits<B>::show(std::get<1>(t)),
                           JSONTraits<C>::show(std::get<2>(t))});
  }
  static Result<std::tuple<A, B, C>> read(const JSValue& v) {
    if (!v.isArray() || v.asArray().size() != 3) return Bad("Unable to read Triple");
    const auto& xs = v.asArray();
    auto a = JSONTraits<A>::read(xs[0]);
    if (a.isBad()) return Bad(std::move(a).error());
    auto b = JSONTraits<B>::read(xs[1]);
    if (b.isBad()) return Bad(std::move(b).error());
    auto c = JSONTraits<C>::read(xs[2]);
    if (c.isBad()) return Bad(std::move(c).error());
    return Ok(std::tuple<A, B, C>(std::move(a).value(), std::move(b).value(), std::move(c).value()));
  }
};

// A set travels as the array of its elements in ascending order.
template <class T>
struct JSONTraits<std::set<T>> {
  static JSValue show(const std::set<T>& xs) {
    JSArray a;
    a.reserve(xs.size());
    for (const auto& x : xs) a.push_back(JSONTraits<T>::show(x));
    return JSValue::array(std::move(a));
  }
  static Result<std::set<T>> read(const JSValue& v) {
    if (!v.isArray()) return Bad("readJSON{Set}: unable to parse array value");
    std::set<T> out;
    for (const auto& e : v.asArray()) {
      auto r = JSONTraits<T>::read(e);
      if (r.isBad()) return Bad(std::move(r).error());
      out.insert(std::move(r).value());
    }
    return Ok(std::move(out));
  }
};

// A map with text keys is a JSON object in ascending key order; a repeated member keeps the last
// value.
template <class V>
struct JSONTraits<std::map<std::string, V>> {
  static JSValue show(const std::map<std::string, V>& m) {
    JSObject o;
    o.reserve(m.size());
    for (const auto& [k, x] : m) o.emplace_back(k, JSONTraits<V>::show(x));
    return JSValue::object(std::move(o));
  }
  static Result<std::map<std::string, V>> read(const JSValue& v) {
    if (!v.isObject()) return Bad("Unable to read JSObject");
    std::map<std::string, V> out;
    for (const auto& [k, x] : v.asObject()) {
      auto r = JSONTraits<V>::read(x);
      if (r.isBad()) return Bad(std::move(r).error());
      out.insert_or_assign(k, std::move(r).value());
    }
    return Ok(std::move(out));
  }
};

}  // namespace corvel
