// Runs of placements on small clusters of mirrored, shared and local primaries in several groups,
// with migration tags and now and then a node moved to another group, as a group change leaves
// it: the drawing the tracker's and the checker's carried-proof properties share.
#pragma once

#include <rapidcheck.h>

#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "AllocFixtures.hpp"
#include "DrawnCluster.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"

namespace placement_runs {

using namespace corvel::mirdex;
using corvel::DiskTemplate;

struct Draw {
  std::span<const DiskTemplate> templates;
  int64_t maxNodes;       // nodes drawn from 3 to this, less one
  int64_t maxGroups;      // groups drawn from 1 to this, less one
  int migrationOdds;      // one node in this many refuses migrations without the tag
};

inline const int64_t sizes[] = {8192, 16384, 16384, 24576};

inline Instance drawInstance(const Draw& d, int64_t p, int64_t s) {
  DiskTemplate dt = d.templates[*rc::gen::inRange<size_t>(0, d.templates.size())];
  if (dt == DiskTemplate::DTDrbd8 && s < 0) dt = DiskTemplate::DTRbd;
  return afx::inst(-1, dt, p, s, sizes[*rc::gen::inRange<size_t>(0, std::size(sizes))]);
}

inline Cluster drawCluster(const Draw& d) {
  const int64_t n = *rc::gen::inRange<int64_t>(3, d.maxNodes);
  const int64_t groups = *rc::gen::inRange<int64_t>(1, d.maxGroups);
  std::vector<Node> ns = afx::nodes(n);
  for (Node& x : ns) {
    x.group = *rc::gen::inRange<int64_t>(0, groups);
    x.nMem += 8192 * *rc::gen::inRange<int64_t>(0, 6);
    if (*rc::gen::inRange(0, d.migrationOdds) == 0) x = setMigrationTags(x, {"a"});
    if (*rc::gen::inRange(0, 2) == 0) x = setRecvMigrationTags(x, {"a"});
  }
  Cluster c = drawnCluster(ns, 5, [&](int64_t p, int64_t s) { return drawInstance(d, p, s); });
  // Now and then a node moved to another group with its instances: mirrored instances whose
  // secondary is in another group than their primary.
  if (*rc::gen::inRange(0, 3) == 0) {
    const std::vector<int64_t> keys = c.first.keys();
    const int64_t k = keys[*rc::gen::inRange<size_t>(0, keys.size())];
    Node moved = c.first.at(k);
    moved.group = (moved.group + 1) % (groups + 1);
    c.first = c.first.insert(k, std::move(moved));
  }
  return c;
}

// One new instance, `draw(s)` given the secondary drawn (-1 for none), placed where the drawing
// says: a single node, or a pair of its group; none where it fails.
template <class DrawInstance>
std::optional<Cluster> placedWith(const AlgorithmOptions& opts, const Cluster& c, int step, DrawInstance&& draw) {
  const std::vector<int64_t> keys = c.first.keys();
  const int64_t p = keys[*rc::gen::inRange<size_t>(0, keys.size())];
  std::vector<int64_t> peers;
  for (int64_t k : keys)
    if (k != p && c.first.at(k).group == c.first.at(p).group) peers.push_back(k);
  const int64_t s = peers.empty() ? -1 : peers[*rc::gen::inRange<size_t>(0, peers.size())];
  Instance inst = draw(s);
  inst.name = "new" + corvel::show(step);
  auto cand = inst.diskTemplate == DiskTemplate::DTDrbd8
                  ? allocateOnPair(opts, compClusterStatistics(c.first), c.first, inst, p, s)
                  : allocateOnSingle(opts, c.first, inst, p);
  if (cand.isBad()) return std::nullopt;
  return after(c, cand.value());
}

// The same with an instance of the drawing, stored under the list's next index.
inline std::optional<Cluster> placedOne(const Draw& d, const AlgorithmOptions& opts, const Cluster& c, int step) {
  return placedWith(opts, c, step, [&](int64_t s) {
    return setIdx(drawInstance(d, -1, s), static_cast<int64_t>(c.second.size()));
  });
}

// The thread count asks are shared by, given back to its default at the end of the test.
struct AskThreads {
  explicit AskThreads(unsigned n) { GlobalN1Checker::setAskThreads(n); }
  ~AskThreads() { GlobalN1Checker::setAskThreads(0); }
  AskThreads(const AskThreads&) = delete;
  AskThreads& operator=(const AskThreads&) = delete;
};

// Sets how many targets out of reach a kept step of the shared-move search tries again while it
// lives (see capNearKeptTargets), the default back after.
struct NearKeptTargets {
  explicit NearKeptTargets(size_t n) { capNearKeptTargets(n); }
  ~NearKeptTargets() { capNearKeptTargets(std::numeric_limits<size_t>::max()); }
  NearKeptTargets(const NearKeptTargets&) = delete;
  NearKeptTargets& operator=(const NearKeptTargets&) = delete;
};

// The next checker of a run: carried from the one before where there is one, as the placers carry it.
inline void nextChecker(std::optional<GlobalN1Checker>& carried, const AlgorithmOptions& opts, const Cluster& c) {
  if (carried)
    carried.emplace(opts, c.first, c.second, GlobalN1Checker(std::move(*carried)));
  else
    carried.emplace(opts, c.first, c.second);
}

// Every single-node candidate for `inst` on `c` (placed with `place`) judged by `fresh`, and by
// `carried` where there is one, as the literal check judges it under `opts`; `afterEach(cand)`
// after each; each node of the cluster by a checker built afresh, and after the candidates by
// both, their scorers holding the last candidate's changes. `sawTrue`/`sawFalse` are set for the answers met. The candidates, for the run to go
// on with one of them.
template <class AfterEach>
std::vector<AllocCandidate> judgedCandidates(const AlgorithmOptions& opts, const AlgorithmOptions& place, const Cluster& c,
                                             const Instance& inst, const GlobalN1Checker& fresh,
                                             const GlobalN1Checker* carried, bool& sawTrue, bool& sawFalse,
                                             AfterEach&& afterEach) {
  std::vector<AllocCandidate> cands;
  for (int64_t t : c.first.keys())
    if (auto r = allocateOnSingle(place, c.first, inst, t); r.isOk()) cands.push_back(r.value());
  RC_ASSERT(evacuatesAsLiteral(GlobalN1Checker(opts, c.first, c.second), c));
  for (const AllocCandidate& cand : cands) {
    const bool literal = literalRedundant(opts, after(c, cand));
    (literal ? sawTrue : sawFalse) = true;
    RC_ASSERT(fresh.accepts(cand) == literal);
    if (carried) RC_ASSERT(carried->accepts(cand) == literal);
    afterEach(cand);
  }
  RC_ASSERT(evacuatesAsLiteral(fresh, c));
  if (carried) RC_ASSERT(evacuatesAsLiteral(*carried, c));
  return cands;
}

// One step of a run: every candidate for `inst` judged by a fresh checker and by one carried over
// from `previous` (`afterEach(cand, fresh)` after each), then the run goes on with one drawn. The
// carried checker is kept for the next step on odd steps, the fresh one otherwise, so that runs
// carry checkers carried before as well as fresh ones. False where no candidate is left.
template <class AfterEach>
bool judgedStep(const AlgorithmOptions& opts, const AlgorithmOptions& place, Cluster& c, Instance inst, int step,
                std::optional<GlobalN1Checker>& previous, bool& sawTrue, bool& sawFalse, AfterEach&& afterEach) {
  GlobalN1Checker fresh(opts, c.first, c.second);
  std::optional<GlobalN1Checker> carried;
  if (previous) carried.emplace(opts, c.first, c.second, *previous);
  inst.name = "new" + corvel::show(step);
  const std::vector<AllocCandidate> cands =
      judgedCandidates(opts, place, c, inst, fresh, carried ? &*carried : nullptr, sawTrue, sawFalse,
                       [&](const AllocCandidate& cand) { afterEach(cand, fresh); });
  if (cands.empty()) return false;
  c = after(c, cands[*rc::gen::inRange<size_t>(0, cands.size())]);
  if (carried && step % 2 == 1)
    previous.emplace(std::move(*carried));
  else
    previous.emplace(std::move(fresh));
  return true;
}

inline bool judgedStep(const AlgorithmOptions& opts, const AlgorithmOptions& place, Cluster& c, Instance inst, int step,
                       std::optional<GlobalN1Checker>& previous, bool& sawTrue, bool& sawFalse) {
  return judgedStep(opts, place, c, std::move(inst), step, previous, sawTrue, sawFalse,
                    [](const AllocCandidate&, const GlobalN1Checker&) {});
}

// Which of `count` placements a run goes on with: one of the `acceptable` ones, as an allocation
// makes them, but one time in `anyOdds` (and where none is acceptable) any, so that the run also
// goes on from clusters that are not redundant.
inline size_t pickedPlacement(size_t count, const std::vector<size_t>& acceptable, int anyOdds) {
  const bool any = acceptable.empty() || *rc::gen::inRange(0, anyOdds) == 0;
  return any ? *rc::gen::inRange<size_t>(0, count) : acceptable[*rc::gen::inRange<size_t>(0, acceptable.size())];
}

// Every placement of the instance that works, on single nodes or on pairs of one group.
inline std::vector<AllocCandidate> candidatesFor(const AlgorithmOptions& opts, const Cluster& c, const Instance& inst) {
  std::vector<AllocCandidate> out;
  const std::vector<int64_t> all = c.first.keys();
  const ClusterStatistics stats = compClusterStatistics(c.first);
  for (int64_t p : all) {
    if (inst.diskTemplate != DiskTemplate::DTDrbd8) {
      if (auto r = allocateOnSingle(opts, c.first, inst, p); r.isOk()) out.push_back(r.value());
      continue;
    }
    for (int64_t s : all)
      if (s != p && c.first.at(s).group == c.first.at(p).group)
        if (auto r = allocateOnPair(opts, stats, c.first, inst, p, s); r.isOk()) out.push_back(r.value());
  }
  return out;
}

}  // namespace placement_runs
