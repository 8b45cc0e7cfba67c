// The scripting-side literals of the constant value types through the PyValue class.
#pragma once

#include <string>

#include "Corvel/ConstantUtils.hpp"
#include "Corvel/PyValue.hpp"

namespace corvel {

// frozenset([a,b]): the elements' list literal in ascending order.
template <class T>
struct PyValue<FrozenSet<T>> {
  static std::string showValue(const FrozenSet<T>& s) {
    return frozenSetLiteral(s, [](const std::vector<T>& xs) { return showValueList(xs); });
  }
};
template <>
struct PyValue<PythonChar> {
  static std::string showValue(const PythonChar& c) { return pythonCharLiteral(c); }
};
template <>
struct PyValue<PythonNone> {
  static std::string showValue(const PythonNone&) { return pythonNoneLiteral(); }
};
template <>
struct PyValue<Protocol> {
  static std::string showValue(const Protocol& p) { return protocolLiteral(p); }
};

}  // namespace corvel
