// Small nodes and instances for the cluster algorithm tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace fx {

using corvel::show;
using corvel::InstanceStatus;
using corvel::DiskTemplate;
using namespace corvel::mirdex;

// An online node with plenty of room: 64 GiB, 1 TiB disk, 16 CPUs.
inline Node node(int64_t idx, const std::string& name = "") {
  Node n = create(name.empty() ? "node" + show(idx) : name, 65536.0, 1024, 64512, 1048576.0, 1048576, 16.0, 0,
                  false, 12, 12, 0, false);
  n = setIdx(n, idx);
  n.failN1 = false;
  return setAlias(n, n.name);
}

// A node of fx::node with every continuous metric at 0.0, so that a test's column stands alone.
inline Node quietNode(int64_t idx) {
  Node n = node(idx);
  n.pMem = n.pDsk = n.pRem = n.pMemForth = n.pDskForth = 0.0;
  n.pCpu = n.pCpuForth = 0.0;
  n.instSpindles = n.instSpindlesForth = 0.0;
  n.utilLoad = zeroUtil;
  return n;
}

inline Instance drbd(int64_t idx, int64_t p, int64_t s, int64_t mem = 1024, const std::string& name = "") {
  Instance i = create(name.empty() ? "inst" + show(idx) : name, mem, 10240, {Disk{10240, 1}}, 1,
                      InstanceStatus::Running, {}, true, p, s, DiskTemplate::DTDrbd8, 1, {}, false);
  return setIdx(i, idx);
}

inline Instance shared(int64_t idx, int64_t p, int64_t mem = 1024) {
  Instance i = create("inst" + show(idx), mem, 10240, {Disk{10240, 1}}, 1, InstanceStatus::Running, {}, true, p,
                      -1, DiskTemplate::DTRbd, 1, {}, false);
  return setIdx(i, idx);
}

// The nodes and instances as they stand, each keyed by its index.
inline std::pair<Container<Node>, Container<Instance>> containers(const std::vector<Node>& nodes,
                                                                  const std::vector<Instance>& insts) {
  std::vector<std::pair<int64_t, Node>> nv;
  for (const auto& n : nodes) nv.emplace_back(n.idx, n);
  std::vector<std::pair<int64_t, Instance>> iv;
  for (const auto& i : insts) iv.emplace_back(i.idx, i);
  return {Container<Node>::fromList(nv), Container<Instance>::fromList(iv)};
}

// Places the instances on the nodes the checked way and returns both containers.
inline std::pair<Container<Node>, Container<Instance>> place(std::vector<Node> nodes, const std::vector<Instance>& insts) {
  for (const auto& i : insts) {
    Node& p = nodes[static_cast<size_t>(i.pNode)];
    p = addPriEx(true, p, i).value();
    if (i.sNode >= 0) {
      Node& s = nodes[static_cast<size_t>(i.sNode)];
      s = addSecEx(true, s, i, i.pNode).value();
    }
  }
  return containers(nodes, insts);
}

// The floor of `cands` on the scorer's base with its score at their lowest exact score, as tight
// as a floor can be; `exact` gets each candidate's exact score.
inline CVScorer::Floor tightFloor(const CVScorer& scorer, const std::vector<std::vector<CVScorer::Scored>>& cands,
                                  std::vector<double>& exact) {
  CVScorer::Floor all;
  exact.clear();
  for (const auto& cand : cands) {
    scorer.estimate(cand.data(), cand.size(), all);
    exact.push_back(scorer.exact(cand.data(), cand.size()));
  }
  if (!exact.empty()) all.score = *std::min_element(exact.begin(), exact.end());
  return all;
}

}  // namespace fx
