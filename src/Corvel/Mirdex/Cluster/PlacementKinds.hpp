// What the memos of placements onto node states key on: an instance's placement form, and the
// change a placement makes of a node as the cluster score sees it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Instance.hpp"

namespace corvel::mirdex {

// The instances placed, each by its placement form: the instance but for who it is and where it
// lives, which a placement reads only to list it (only the lists' lengths are scored).
class PlacementForms {
 public:
  // The number of `inst`'s form, listed anew when not seen yet.
  size_t of(const Instance& inst) {
    // Written over one kept record, whose texts and lists keep their buffers from call to call.
    Instance& form = scratch_;
    form = inst;
    form.name.clear();
    form.setAlias(form.name);
    form.idx = form.pNode = form.sNode = -1;
    for (size_t f = 0; f < forms_.size(); ++f)
      if (forms_[f] == form) return f;
    forms_.push_back(form);
    return forms_.size() - 1;
  }
  const Instance& operator[](size_t f) const { return forms_[f]; }
  size_t size() const { return forms_.size(); }
  void clear() { forms_.clear(); }

 private:
  std::vector<Instance> forms_;
  Instance scratch_;
};

// A node's change by a placement as the cluster score reads it: its metric values before and
// after, its offline flag, and the node itself where its location-exclusion counts are not empty.
struct MetricChange {
  std::array<double, cvMetricCount> pre, post;
  bool offline;
  const Node* own = nullptr;
  bool operator==(const MetricChange& o) const {
    return offline == o.offline && own == o.own && std::memcmp(pre.data(), o.pre.data(), sizeof pre) == 0 &&
           std::memcmp(post.data(), o.post.data(), sizeof post) == 0;
  }
};

struct MetricChangeHash {
  size_t operator()(const MetricChange& k) const {
    size_t h = std::hash<const void*>()(k.own) ^ (k.offline ? 0x9e3779b97f4a7c15ull : 0);
    for (size_t m = 0; m < cvMetricCount; ++m)
      h = h * 1000003u ^ std::bit_cast<uint64_t>(k.pre[m]) ^ (std::bit_cast<uint64_t>(k.post[m]) << 1);
    return h;
  }
};

}  // namespace corvel::mirdex
