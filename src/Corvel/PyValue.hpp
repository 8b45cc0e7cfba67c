// Values rendered as literals of the cluster manager's scripting side (Python): True, 12, 1.0e7,
// "text", b'bytes', [a,b], (a,b), {k:v, k:v}. Every rendering is ASCII and never fails.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Corvel/JSON/Containers.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"

namespace corvel {

// Extension point: specialise with
//   static std::string showValue(const T&);
// and optionally static std::string showValueList(const std::vector<T>&) (default: "[a,b]").
template <class T, class = void>
struct PyValue;

template <class T>
std::string showValue(const T& x) {
  return PyValue<T>::showValue(x);
}

template <class T>
std::string showValueList(const std::vector<T>& xs) {
  if constexpr (requires { PyValue<T>::showValueList(xs); }) {
    return PyValue<T>::showValueList(xs);
  } else {
    std::string out = "[";
    bool first = true;
    for (const auto& x : xs) {
      if (!first) out.push_back(',');
      first = false;
      out += PyValue<T>::showValue(x);
    }
    out.push_back(']');
    return out;
  }
}

std::string pyBool(bool b);
std::string pyInteger(__int128 n);
std::string pyDouble(double d);          // 1.0, 0.25, 5.0e-2, 1.0e7, -0.0, NaN, Infinity
std::string pyChar(char32_t c);          // 'a', '\'', '"', '\233'
std::string pyString(std::string_view utf8);  // "a\"b", "\233\&5", "\SO\&H"
std::string pyBytes(std::string_view bytes);  // b'a\'\\\x09\xff'

template <>
struct PyValue<bool> {
  static std::string showValue(bool b) { return pyBool(b); }
};

template <class T>
struct PyValue<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                   !std::is_same_v<T, char> && !std::is_same_v<T, char32_t>>> {
  static std::string showValue(T n) { return pyInteger(static_cast<__int128>(n)); }
};

template <>
struct PyValue<__int128> {
  static std::string showValue(__int128 n) { return pyInteger(n); }
};

template <>
struct PyValue<double> {
  static std::string showValue(double d) { return pyDouble(d); }
};

// A character; a list of characters is a string literal.
template <>
struct PyValue<char32_t> {
  static std::string showValue(char32_t c) { return pyChar(c); }
  static std::string showValueList(const std::vector<char32_t>& cs);
};

// UTF-8 text is the list of its characters.
template <>
struct PyValue<std::string> {
  static std::string showValue(const std::string& s) { return pyString(s); }
};

template <>
struct PyValue<ByteString> {
  static std::string showValue(const ByteString& b) { return pyBytes(b.bytes); }
};

template <class T>
struct PyValue<std::vector<T>> {
  static std::string showValue(const std::vector<T>& xs) { return showValueList(xs); }
};

template <class A, class B>
struct PyValue<std::pair<A, B>> {
  static std::string showValue(const std::pair<A, B>& p) {
    return "(" + corvel::showValue(p.first) + "," + corvel::showValue(p.second) + ")";
  }
};

template <class A, class B, class C>
struct PyValue<std::tuple<A, B, C>> {
  static std::string showValue(const std::tuple<A, B, C>& t) {
    return "(" + corvel::showValue(std::get<0>(t)) + "," + corvel::showValue(std::get<1>(t)) + "," +
           corvel::showValue(std::get<2>(t)) + ")";
  }
};

// Entries in ascending key order, joined by ", ".
template <class K, class V>
struct PyValue<std::map<K, V>> {
  static std::string showValue(const std::map<K, V>& m) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out += ", ";
      first = false;
      out += corvel::showValue(k) + ":" + corvel::showValue(v);
    }
    out.push_back('}');
    return out;
  }
};

// An ordered set renders as the list of its elements in ascending order.
template <class T>
struct PyValue<std::set<T>> {
  static std::string showValue(const std::set<T>& s) { return showValueList(std::vector<T>(s.begin(), s.end())); }
};

// A ListSet renders as the list of its elements in ascending order.
template <class T>
struct PyValue<ListSet<T>> {
  static std::string showValue(const ListSet<T>& s) {
    return showValueList(std::vector<T>(s.unListSet.begin(), s.unListSet.end()));
  }
};

// A JSON object renders as a dictionary literal (members in their order); any other JSON value
// as its text form.
template <>
struct PyValue<JSValue> {
  static std::string showValue(const JSValue& v);
};
std::string showValueJSObject(const JSObject& o);

// A value of any renderable type, so that one table can hold values of different types.
class PyValueEx {
 public:
  template <class T>
  PyValueEx(T x) : held_(std::make_shared<const Holder<T>>(std::move(x))) {}  // NOLINT: implicit by design
  std::string showValue() const { return held_->render(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual std::string render() const = 0;
  };
  template <class T>
  struct Holder : Base {
    explicit Holder(T v) : value(std::move(v)) {}
    std::string render() const override { return corvel::showValue(value); }
    T value;
  };
  std::shared_ptr<const Base> held_;
};

template <>
struct PyValue<PyValueEx> {
  static std::string showValue(const PyValueEx& x) { return x.showValue(); }
};

}  // namespace corvel
