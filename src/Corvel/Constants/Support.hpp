// Shared vocabulary of the constants table: the container kinds its composite constants use and
// the compile-time lookups that tie a constant to the enumeration case it repeats.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Corvel/BuildConfig.hpp"
#include "Corvel/ConstantUtils.hpp"
#include "Corvel/THH/Enum.hpp"
#include "Corvel/Types.hpp"

namespace corvel {

using TextSet = FrozenSet<std::string>;
using IntSet = FrozenSet<int>;
using TextList = std::vector<std::string>;
using IntList = std::vector<int>;
using TextMap = std::map<std::string, std::string>;
using IntMap = std::map<std::string, int>;
using Int64Map = std::map<std::string, int64_t>;
using VTypeMap = std::map<std::string, VType>;

// The key set of a map.
template <class M>
TextSet keySet(const M& m) {
  std::vector<std::string> keys;
  for (const auto& kv : m) keys.push_back(kv.first);
  return mkSet(keys);
}

// The set of the text forms of every case of E, walked in declaration order.
template <class E>
TextSet enumTextSet() {
  std::vector<std::string> texts;
  for (const auto& c : EnumTraits<E>::cases) texts.emplace_back(c.rawText);
  return mkSet(texts);
}

// Builds a text set from constants that are string views.
inline TextSet textSet(std::initializer_list<std::string_view> xs) {
  return mkSet(std::vector<std::string>(xs.begin(), xs.end()));
}

// Text of a constant as the owned string that containers hold.
inline std::string str(std::string_view s) { return std::string(s); }

}  // namespace corvel
