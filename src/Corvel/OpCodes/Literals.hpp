// Literals of the scripting side for the parameter types of opcodes, as the descriptor table shows
// the parameters' defaults. Shapes that no default takes (disk and NIC parameter records, non-empty
// modification lists) are refused with a programming error.
#pragma once

#include <string>
#include <vector>

#include "Corvel/Constants/Literals.hpp"
#include "Corvel/ListSet.hpp"
#include "Corvel/OpParams/Types.hpp"
#include "Corvel/PyValue.hpp"
#include "Corvel/Types/Values.hpp"

namespace corvel {

// Address texts render as the string literal of the text.
#define CORVEL_ADDRESS_LITERAL_(Name, get)                                          \
  template <>                                                                       \
  struct PyValue<Name> {                                                            \
    static std::string showValue(const Name& a) { return pyString(get(a)); }        \
  };
CORVEL_ADDRESS_LITERAL_(IPv4Address, fromIPv4Address)
CORVEL_ADDRESS_LITERAL_(IPv4Network, fromIPv4Network)
CORVEL_ADDRESS_LITERAL_(IPv6Address, fromIPv6Address)
CORVEL_ADDRESS_LITERAL_(IPv6Network, fromIPv6Network)
#undef CORVEL_ADDRESS_LITERAL_

template <>
struct PyValue<DiskIndex> {
  static std::string showValue(const DiskIndex& d) { return pyInteger(d.unDiskIndex()); }
};

template <>
struct PyValue<IDiskParams> {
  [[noreturn]] static std::string showValue(const IDiskParams&);
  static std::string showValueList(const std::vector<IDiskParams>& xs);
};

template <>
struct PyValue<INicParams> {
  [[noreturn]] static std::string showValue(const INicParams&);
  static std::string showValueList(const std::vector<INicParams>& xs);
};

[[noreturn]] void refuseSetParamsModsLiteral();

template <class T>
struct PyValue<SetParamsMods<T>> {
  static std::string showValue(const SetParamsMods<T>& m) {
    if (m.kind() != SetParamsMods<T>::Case::Empty) refuseSetParamsModsLiteral();
    return "[]";
  }
};

template <>
struct PyValue<RecreateDisksInfo> {
  static std::string showValue(const RecreateDisksInfo& r);
};

template <class T>
struct PyValue<NonNegative<T>> {
  static std::string showValue(const NonNegative<T>& n) { return corvel::showValue(n.value()); }
};

// A non-empty list renders like the plain list inside it; a non-empty text as a string literal.
template <class E>
struct PyValue<NonEmpty<E>> {
  static std::string showValue(const NonEmpty<E>& xs) {
    if constexpr (std::is_same_v<E, char>)
      return pyString(xs.value());
    else
      return showValueList(xs.value());
  }
};

// A dictionary literal, members in the object's order.
template <class V>
struct PyValue<JSObjectOf<V>> {
  static std::string showValue(const JSObjectOf<V>& o) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : o.fromJSObject) {
      if (!first) out += ", ";
      first = false;
      out += pyString(k) + ":" + corvel::showValue(v);
    }
    return out + "}";
  }
};

}  // namespace corvel
