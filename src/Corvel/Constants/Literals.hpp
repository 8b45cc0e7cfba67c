// Scripting-side literals of the constants table: typed defaults, frozen sets and the enumeration
// cases that composite constants hold.
#pragma once

#include <string>
#include <vector>

#include "Corvel/ConstantUtils.hpp"
#include "Corvel/Constants/Typed.hpp"
#include "Corvel/PyValue.hpp"
#include "Corvel/THH/Enum.hpp"

namespace corvel {

// frozenset([a,b]): the elements' list literal in ascending order.
template <class T>
struct PyValue<FrozenSet<T>> {
  static std::string showValue(const FrozenSet<T>& s) {
    return frozenSetLiteral(s, [](const std::vector<T>& xs) { return showValueList(xs); });
  }
};

// An enumeration case renders as its raw value: a text literal, or an integer.
template <DeclaredEnum E>
struct PyValue<E, void> {
  static std::string showValue(E e) {
    if constexpr (EnumTraits<E>::isInt)
      return pyInteger(enumRawInt(e));
    else
      return pyString(enumRawText(e));
  }
};

}  // namespace corvel
