// Scripting-side literals of the constants table: typed defaults and the enumeration cases that
// composite constants hold, with the constant value types of Corvel/ConstantUtilsPy.hpp.
#pragma once

#include <string>
#include <vector>

#include "Corvel/ConstantUtilsPy.hpp"  // frozen sets, characters, None, protocols
#include "Corvel/Constants/Typed.hpp"
#include "Corvel/PyValue.hpp"
#include "Corvel/THH/Enum.hpp"

namespace corvel {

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
