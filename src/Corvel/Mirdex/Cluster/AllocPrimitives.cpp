#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"

#include <algorithm>
#include <cmath>

#include "Corvel/Mirdex/Cluster/Moves.hpp"

namespace corvel::mirdex {

Result<AllocTargets> genAllocNodes(const AlgorithmOptions& opts, const Container<Group>& groups,
                                   const Container<Node>& nodes, int64_t count, bool dropUnallocable) {
  if (count != 1 && count != 2)
    return Result<AllocTargets>::bad("Unsupported number of nodes, only one or two  supported");
  std::vector<const Node*> allowed;
  nodes.forEach([&](int64_t, const Node& n) {
    if (n.offline) return;
    if (dropUnallocable && groups.at(n.group).allocPolicy == AllocPolicy::AllocUnallocable) return;
    if (opts.algRestrictToNodes) {
      const auto& names = *opts.algRestrictToNodes;
      if (std::find(names.begin(), names.end(), n.name) == names.end()) return;
    }
    allowed.push_back(&n);
  });
  if (count == 1) {
    SingleTargets t;
    for (const Node* n : allowed) t.push_back(n->idx);
    return Result<AllocTargets>::ok(AllocTargets::single(std::move(t)));
  }
  PairTargets t;
  for (const Node* p : allowed) {
    std::vector<int64_t> secs;
    for (const Node* s : allowed)
      if (s->idx != p->idx && s->group == p->group) secs.push_back(s->idx);
    if (!secs.empty()) t.emplace_back(p->idx, std::move(secs));
  }
  return Result<AllocTargets>::ok(AllocTargets::pairs(std::move(t)));
}

OpResult<AllocCandidate> allocateOnSingle(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                          const Instance& inst, int64_t pdx) {
  using R = OpResult<AllocCandidate>;
  const Node& p = nodes.at(pdx);
  auto pol = instMatchesPolicy(inst, *p.iPolicy, p.exclStorage);
  if (pol.isBad()) return R::bad(pol.error());
  auto added = addPriEx(opts.algIgnoreSoftErrors, p, inst);
  if (added.isBad()) return R::bad(added.error());
  AllocCandidate c;
  c.candNodeList = nodes.insert(pdx, added.value());
  c.candInstance = inst;
  c.candInstance.pNode = pdx;
  c.candInstance.sNode = noSecondary;
  c.candNodes = {std::move(added).value()};
  c.candScore = compCV(c.candNodeList);
  return R::ok(std::move(c));
}

OpResult<AllocCandidate> allocateOnPair(const AlgorithmOptions& opts, const ClusterStatistics& stats,
                                        const Container<Node>& nodes, const Instance& inst, int64_t pdx,
                                        int64_t sdx) {
  using R = OpResult<AllocCandidate>;
  const Node& p = nodes.at(pdx);
  auto pol = instMatchesPolicy(inst, *p.iPolicy, p.exclStorage);
  if (pol.isBad()) return R::bad(pol.error());
  const Node& s = nodes.at(sdx);
  Instance placed = inst;
  placed.pNode = pdx;
  placed.sNode = sdx;
  placed.locationScore = commonLocationTags(p, s);
  auto p2 = addPriEx(opts.algIgnoreSoftErrors, p, placed);
  if (p2.isBad()) return R::bad(p2.error());
  auto s2 = addSecExEx(false, false, s, placed, pdx);
  if (s2.isBad()) return R::bad(s2.error());
  AllocCandidate c;
  c.candNodeList = nodes.insert(sdx, s2.value()).insert(pdx, p2.value());
  c.candScore = compCVfromStats(updateClusterStatisticsTwice(stats, {p, p2.value()}, {s, s2.value()}));
  c.candInstance = std::move(placed);
  c.candNodes = {std::move(p2).value(), std::move(s2).value()};
  return R::ok(std::move(c));
}

// ---------------------------------------------------------------------------------------------
// PairScorer

PairScorer::PairScorer(const Container<Node>& nodes) {
  const CVScorer base(nodes);
  take(base.baseStatistics());
  ownMap_ = *mapTotals_;
  mapTotals_ = &ownMap_;
}

PairScorer::PairScorer(const CVScorer& base) { take(base.baseStatistics()); }

void PairScorer::take(const CVScorer::BaseStatistics& b) {
  empty_ = b.empty;
  if (empty_) return;
  n_ = b.n;
  s_ = b.s;
  v_ = b.v;
  mapTotals_ = b.mapTotals;
  mapTotal_ = b.mapTotal;
  mapKeys_ = static_cast<int64_t>(b.mapTotals->size());
}

PairScorer::Prepared PairScorer::prepare(const Node& before, const Node& after) {
  Prepared p{&before, &after, {}, {}};
  nodeMetricValues(before, p.vb);
  nodeMetricValues(after, p.va);
  return p;
}

double PairScorer::score(const Node& pBefore, const Node& pAfter, const Node& sBefore, const Node& sAfter) const {
  return score(prepare(pBefore, pAfter), sBefore, sAfter);
}

namespace {

// The per-key totals as MapStatistics::update leaves them: a key once present stays present, even
// at a total of 0.
struct MapOverlay {
  const KeyCountMap& base;
  // Keys by address into the maps applied, which outlive the overlay: no key copies.
  std::vector<std::pair<const SpreadKey*, int64_t>> touched;
  int64_t total;
  int64_t keys;

  const int64_t* find(const SpreadKey& k) const {
    for (const auto& [tk, v] : touched)
      if (*tk == k) return &v;
    auto it = base.find(k);
    return it == base.end() ? nullptr : &it->second;
  }
  void set(const SpreadKey& k, int64_t v) {
    for (auto& [tk, tv] : touched)
      if (*tk == k) {
        tv = v;
        return;
      }
    touched.emplace_back(&k, v);
  }
  void update(const KeyCountMap& oldCounts, const KeyCountMap& newCounts) {
    for (const auto& [k, c] : oldCounts)
      if (const int64_t* cur = find(k)) {
        set(k, *cur - c);
        total -= c;
      }
    for (const auto& [k, c] : newCounts) {
      const int64_t* cur = find(k);
      if (!cur) ++keys;
      set(k, (cur ? *cur : 0) + c);
      total += c;
    }
  }
};

}  // namespace

double PairScorer::score(const Prepared& p, const Node& sBefore, const Node& sAfter) const {
  if (empty_) return 0.0;
  return score(p, prepare(sBefore, sAfter));
}

PairScorer::Primed PairScorer::prime(const Prepared& p) const {
  Primed out{&p, {}};
  if (empty_) return out;
  const bool pOff = p.before->offline;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const CVInfoEntry& e = detailedCVInfoExt[m];
    StdDevStatistics& sd = out.sd[m];
    if (e.kind == StatisticKind::Sum) {
      sd.s = s_[m];
      if (e.online != pOff) sd.s = sd.s + (p.va[m] - p.vb[m]);
    } else if (e.kind != StatisticKind::Map) {
      sd = StdDevStatistics{n_[m], s_[m], v_[m]};
      if (e.online != pOff) sd = stdDevUpdate(sd, p.vb[m], p.va[m]);
    }
  }
  return out;
}

double PairScorer::score(const Primed& primed, const Prepared& s) const {
  if (empty_) return 0.0;
  const Prepared& p = *primed.p;
  const auto& sb = s.vb;
  const auto& sa = s.va;
  const bool pOff = p.before->offline, sOff = s.before->offline;
  double acc = 0.0;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const CVInfoEntry& e = detailedCVInfoExt[m];
    double value;
    if (e.kind == StatisticKind::Map) {
      const KeyCountMap& pb = *p.before->instanceMap;
      const KeyCountMap& pa = *p.after->instanceMap;
      const KeyCountMap& qb = *s.before->instanceMap;
      const KeyCountMap& qa = *s.after->instanceMap;
      MapOverlay ov{*mapTotals_, {}, mapTotal_, mapKeys_};
      if (e.online != pOff && !(pb.empty() && pa.empty())) ov.update(pb, pa);
      if (e.online != sOff && !(qb.empty() && qa.empty())) ov.update(qb, qa);
      value = static_cast<double>(ov.total - ov.keys);
    } else if (e.kind == StatisticKind::Sum) {
      double sum = primed.sd[m].s;
      if (e.online != sOff) sum = sum + (sa[m] - sb[m]);
      value = sum;
    } else {
      StdDevStatistics sd = primed.sd[m];
      if (e.online != sOff) sd = stdDevUpdate(sd, sb[m], sa[m]);
      value = std::sqrt(sd.v);
    }
    acc = acc + e.weight * value;
  }
  return acc;
}

double PairScorer::score(const Prepared& p, const Prepared& s) const {
  if (empty_) return 0.0;
  return score(prime(p), s);
}

}  // namespace corvel::mirdex
