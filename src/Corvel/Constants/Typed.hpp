// Parameter defaults of mixed value types, each carrying its own scripting-side rendering
// (Corvel/Constants/Literals.hpp holds what is needed to build or render them).
#pragma once

#include <map>
#include <string>

namespace corvel {

class PyValueEx;
using TypedDefaults = std::map<std::string, PyValueEx>;

}  // namespace corvel
