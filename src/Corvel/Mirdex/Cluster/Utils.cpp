#include "Corvel/Mirdex/Cluster/Utils.hpp"

#include <algorithm>

namespace corvel::mirdex {

GroupSplit splitCluster(const Container<Node>& nodes, const Container<Instance>& instances) {
  std::vector<std::pair<int64_t, Container<Node>::Ptr>> sorted;
  sorted.reserve(nodes.size());
  nodes.forEachPtr([&](int64_t k, const Container<Node>::Ptr& p) { sorted.emplace_back(k, p); });
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second->group < b.second->group; });
  GroupSplit out;
  size_t i = 0;
  while (i < sorted.size()) {
    int64_t g = sorted[i].second->group;
    std::vector<std::pair<int64_t, Container<Node>::Ptr>> run;
    std::set<int64_t> members;
    for (; i < sorted.size() && sorted[i].second->group == g; ++i) {
      run.push_back(sorted[i]);
      members.insert(sorted[i].first);
    }
    Container<Instance> insts =
        instances.filter([&](const Instance& inst) { return members.count(inst.pNode) > 0; });
    out.emplace_back(g, std::make_pair(Container<Node>::fromSorted(run), std::move(insts)));
  }
  return out;
}

int64_t instancePriGroup(const Container<Node>& nodes, const Instance& inst) { return find(inst.pNode, nodes).group; }

Result<std::vector<int64_t>> availableGroupNodes(const std::vector<std::pair<int64_t, std::vector<int64_t>>>& groups,
                                                 const std::set<int64_t>& excluded, int64_t gdx) {
  for (const auto& [g, idxs] : groups) {
    if (g != gdx) continue;
    std::vector<int64_t> out;
    for (int64_t i : idxs)
      if (!excluded.count(i)) out.push_back(i);
    return Result<std::vector<int64_t>>::ok(std::move(out));
  }
  return Result<std::vector<int64_t>>::bad("Can't find group with index " + show(gdx));
}

}  // namespace corvel::mirdex
