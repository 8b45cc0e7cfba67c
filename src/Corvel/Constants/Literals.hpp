// Scripting-side literals of the constants table: typed defaults and the enumeration cases that
// composite constants hold, with the constant value types of Corvel/ConstantUtilsPy.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Corvel/ConstantUtilsPy.hpp"  // frozen sets, characters, None, protocols
#include "Corvel/Constants/Typed.hpp"
#include "Corvel/PyValue.hpp"
#include "Corvel/THH/Enum.hpp"

namespace corvel {

// The builders of typed-default entries (brought in with `using namespace typed_default;`).
namespace typed_default {
inline PyValueEx text(std::string_view s) { return PyValueEx(std::string(s)); }
inline PyValueEx integer(int x) { return PyValueEx(static_cast<int64_t>(x)); }
inline PyValueEx boolean(bool b) { return PyValueEx(b); }
inline PyValueEx real(double d) { return PyValueEx(d); }
}  // namespace typed_default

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
