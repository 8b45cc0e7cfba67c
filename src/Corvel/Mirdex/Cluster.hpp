// Cluster-level values of the planning algorithms that the loaders share: the details of one
// allocation request, and the node group an instance lives in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

struct AllocDetails {
  int64_t adNodeCount = 1;
  std::optional<std::string> adGroupName;
  friend bool operator==(const AllocDetails&, const AllocDetails&) = default;
};

// The group of the instance's primary node; fails when the secondary node lies in another group.
Result<int64_t> instanceGroup(const Container<Node>& nodes, const Instance& inst);

}  // namespace corvel::mirdex

namespace corvel {

template <>
struct ShowTraits<mirdex::AllocDetails> {
  static void showsPrec(int prec, const mirdex::AllocDetails& x, std::string& out);
};

}  // namespace corvel
