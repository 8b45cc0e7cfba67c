// Texts derived from case names: the case name itself (method names, exception names), the case
// name with a lower-case first letter (message keys), sorted lists of transformed names, and the
// word rule that turns a JSON or simple-store key into an identifier part.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "Corvel/THH/Enum.hpp"

namespace corvel {

// The first character lower-cased, the rest unchanged ("SetDrainFlag" gives "setDrainFlag").
std::string lowerFirst(std::string_view name);

// Cuts a key at every "_" and "-", drops empty words, upper-cases the first character of each word
// and joins them: "hvparams_xen-pvm" gives "HvparamsXenPvm"; nothing else changes case.
std::string keyToCamelWords(std::string_view key);

// The case name of a value.
template <DeclaredEnum E>
std::string constructorName(E e) {
  return std::string(enumName(e));
}

// The case name with its first character lower-cased.
template <DeclaredEnum E>
std::string constructorKeyName(E e) {
  return lowerFirst(enumName(e));
}

// f applied to every case name, sorted ascending by character code; duplicates are kept.
template <DeclaredEnum E, class F>
std::vector<std::string> allConstructorTexts(F f) {
  std::vector<std::string> out;
  out.reserve(enumCount<E>);
  for (const auto& c : EnumTraits<E>::cases) out.push_back(f(c.name));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace corvel
