// Random small clusters with mirrored, shared-storage and local instances, tight enough that some
// placements fail and some candidates break N+1 redundancy.
#pragma once

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "../cluster/Fixtures.hpp"
#include "../support/Bits.hpp"
#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocSolution.hpp"
#include "Corvel/Mirdex/Group.hpp"
#include "Corvel/Show.hpp"

namespace afx {

using namespace corvel::mirdex;
using corvel::DiskTemplate;
using corvel::InstanceStatus;

struct Cluster {
  Container<Group> groups;
  Container<Node> nodes;
  Container<Instance> instances;
};

inline Group group(int64_t idx, const std::string& name,
                   corvel::AllocPolicy pol = corvel::AllocPolicy::AllocPreferred) {
  Group g;
  g.name = name;
  g.uuid = "uuid-" + name;
  g.idx = idx;
  g.allocPolicy = pol;
  return g;
}

// Nodes 0..n-1 of the node fixture.
inline std::vector<Node> nodes(int64_t n) {
  std::vector<Node> v;
  for (int64_t i = 0; i < n; ++i) v.push_back(fx::node(i));
  return v;
}

// The default options without the capacity (N+1) test.
inline AlgorithmOptions noCapacity() {
  AlgorithmOptions o = defaultOptions;
  o.algCapacity = false;
  return o;
}

inline Instance inst(int64_t idx, DiskTemplate dt, int64_t p, int64_t s, int64_t mem, int64_t dsk = 10240) {
  Instance i = create("inst" + corvel::show(idx), mem, dsk, {Disk{dsk, 1}}, 1, InstanceStatus::Running, {}, true, p,
                      dt == DiskTemplate::DTDrbd8 ? s : -1, dt, 1, {}, false);
  return setIdx(i, idx);
}

// `nodes` nodes in `groups` groups, `perNode` primaries per node of random size and template.
// `numbering` gives the k-th instance its index (k itself without it).
inline Cluster random(uint64_t seed, int64_t nodes, int64_t groups, int64_t perNode, bool withLocal = true,
                      int64_t (*numbering)(int64_t) = nullptr) {
  std::mt19937_64 rng(seed);
  auto pick = [&](int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1)); };
  const int64_t per = nodes / groups;
  auto groupOf = [&](int64_t n) { return std::min(n / per, groups - 1); };
  std::vector<Node> ns;
  for (int64_t n = 0; n < nodes; ++n) {
    Node x = fx::node(n);
    x.group = groupOf(n);
    ns.push_back(x);
  }
  std::vector<Instance> is;
  for (int64_t n = 0; n < nodes; ++n) {
    const int64_t lo = groupOf(n) * per, hi = groupOf(n) == groups - 1 ? nodes - 1 : lo + per - 1;
    for (int64_t k = 0; k < perNode; ++k) {
      const int64_t k0 = static_cast<int64_t>(is.size());
      const int64_t idx = numbering ? numbering(k0) : k0;
      const int64_t kind = pick(0, 9);
      DiskTemplate dt = kind < 6 ? DiskTemplate::DTDrbd8 : kind < 8 || !withLocal ? DiskTemplate::DTRbd
                                                                                    : DiskTemplate::DTPlain;
      int64_t s = -1;
      if (dt == DiskTemplate::DTDrbd8) {
        do s = pick(lo, hi);
        while (s == n);
      }
      is.push_back(inst(idx, dt, n, s, 1024 * pick(1, 9)));
    }
  }
  auto [nl, il] = fx::place(ns, is);
  // Nodes marked N+1-failing by the forced placement stay so; make the flags consistent.
  nl = nl.map([](const Node& n) {
    Node r = n;
    r.failN1 = unallocatedMem(n) <= n.rMem;
    return r;
  });
  std::vector<std::pair<int64_t, Group>> gs;
  for (int64_t g = 0; g < groups; ++g) gs.emplace_back(g, group(g, "group" + corvel::show(g)));
  return {Container<Group>::fromList(gs), nl, il};
}

inline bool sameBits(double a, double b) { return mirdex_test::bits(a) == mirdex_test::bits(b); }

// Field by field, scores bit for bit; an explanation when they differ.
inline std::string diff(const AllocSolution& a, const AllocSolution& b) {
  if (a.asFailures != b.asFailures) return "failures differ";
  if (a.asAllocs != b.asAllocs) return "allocs " + corvel::show(a.asAllocs) + " vs " + corvel::show(b.asAllocs);
  if (a.asLog != b.asLog) return "log: " + (a.asLog.empty() ? "" : a.asLog[0]) + " vs " + (b.asLog.empty() ? "" : b.asLog[0]);
  if (a.asSolution.has_value() != b.asSolution.has_value()) return "solution presence differs";
  if (!a.asSolution) return "";
  const auto &x = *a.asSolution, &y = *b.asSolution;
  if (!sameBits(x.candScore, y.candScore)) return "scores differ";
  if (!(x.candInstance == y.candInstance)) return "instances differ";
  if (!(x.candNodes == y.candNodes)) return "nodes differ";
  if (!(x.candNodeList == y.candNodeList)) return "node lists differ";
  return "";
}

// The repeated allocator's choice for `copy`, checked against the full search's bit for bit (a
// mismatch is a test failure; `where` says where); none when nothing fits.
template <class Repeated>
std::optional<AllocCandidate> stepLikeFullSearch(Repeated& repeated, const Container<Node>& nodes,
                                                 const Container<Instance>& instances, const Instance& copy,
                                                 const AllocTargets& targets, const std::string& where) {
  auto fast = repeated.best(nodes, copy);
  const AllocSolution full = tryAllocLiteral(noCapacity(), nodes, instances, copy, targets).value();
  EXPECT_EQ(fast.has_value(), full.asSolution.has_value()) << where;
  if (!fast || !full.asSolution) return std::nullopt;
  AllocSolution got, want;
  got.asSolution = *fast;
  want.asSolution = full.asSolution;
  EXPECT_EQ(diff(got, want), "") << where;
  return fast;
}

// A run of the repeated allocator of up to `maxSteps` copies (`copyAt(step)` gives each), every
// step checked as stepLikeFullSearch checks it and applied to `nodes` and `instances`; `onStep`
// sees each choice. The steps placed: the run ends where nothing fits or a step differs.
template <class Repeated, class CopyAt>
int64_t runLikeFullSearch(Repeated& repeated, Container<Node>& nodes, Container<Instance>& instances,
                          const AllocTargets& targets, CopyAt&& copyAt, const std::string& where,
                          int64_t maxSteps = std::numeric_limits<int64_t>::max(),
                          const std::function<void(const AllocCandidate&)>& onStep = {}) {
  int64_t steps = 0;
  for (; steps < maxSteps; ++steps) {
    const Instance copy = copyAt(steps);
    const auto fast =
        stepLikeFullSearch(repeated, nodes, instances, copy, targets, where + " step " + corvel::show(steps));
    if (::testing::Test::HasFailure() || !fast) break;
    if (onStep) onStep(*fast);
    for (const Node& n : fast->candNodes) repeated.changed(n.idx);
    nodes = fast->candNodeList;
    instances = instances.insert(copy.idx, fast->candInstance);
  }
  return steps;
}

// The next copy of a template, named and numbered as the capacity runs do.
inline Instance copyOf(const Instance& t, int64_t placed, const Container<Instance>& instances) {
  Instance copy = t;
  copy.name = corvel::formatPrintf("new-%d", placed);
  copy.setAlias(copy.name);
  copy.idx = static_cast<int64_t>(instances.size());
  return copy;
}

// The filled leaves below each node of a tree of buckets (index 1 the root, `buckets` the first
// bucket), gathered from the buckets up.
template <class Tree>
std::vector<std::vector<size_t>> leavesBelow(const Tree& t, size_t leaves, const std::vector<bool>& full) {
  const size_t nodes = 2 * t.buckets - 1;
  std::vector<std::vector<size_t>> below(nodes + 1);
  for (size_t i = nodes; i >= 1; --i) {
    if (i >= t.buckets) {
      for (size_t j = (i - t.buckets) * t.perBucket; j < std::min(leaves, (i - t.buckets + 1) * t.perBucket); ++j)
        if (full[j]) below[i].push_back(j);
    } else {
      for (size_t k : {2 * i, 2 * i + 1}) below[i].insert(below[i].end(), below[k].begin(), below[k].end());
    }
  }
  return below;
}

// Holds one of the library's caps for tests (capTrackerSums, capTryForms, capAlikeMoveSlots) at
// `n` while it lives, the default (the largest size_t) back after.
class HeldCap {
 public:
  HeldCap(void (*set)(size_t), size_t n) : set_(set) { set_(n); }
  ~HeldCap() { set_(std::numeric_limits<size_t>::max()); }
  HeldCap(const HeldCap&) = delete;
  HeldCap& operator=(const HeldCap&) = delete;

 private:
  void (*set_)(size_t);
};

}  // namespace afx
