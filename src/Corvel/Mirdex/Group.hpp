// A node group of the planning model: allocation policy, instance policy and networks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Corvel/Mirdex/Types.hpp"

namespace corvel::mirdex {

struct Group {
  std::string name;
  std::string uuid;
  int64_t idx = -1;
  AllocPolicy allocPolicy = AllocPolicy::AllocPreferred;
  std::vector<std::string> networks;
  IPolicy iPolicy;
  std::vector<std::string> allTags;
  friend bool operator==(const Group&, const Group&) = default;
};

Group create(std::string name, std::string uuid, AllocPolicy allocPolicy, std::vector<std::string> networks,
             IPolicy iPolicy, std::vector<std::string> allTags);
Group setIdx(const Group& g, int64_t idx);
Group setUnallocable(const Group& g);
bool isAllocable(const Group& g);

// Element operations: a group is known by its UUID, and also found by its name.
inline const std::string& nameOf(const Group& g) { return g.uuid; }
inline std::vector<std::string> allNames(const Group& g) { return {g.name, g.uuid}; }
inline int64_t idxOf(const Group& g) { return g.idx; }
Group setAlias(const Group& g, const std::string& name);

}  // namespace corvel::mirdex

namespace corvel {

template <>
struct ShowTraits<mirdex::Group> {
  static void showsPrec(int prec, const mirdex::Group& x, std::string& out);
};

}  // namespace corvel
