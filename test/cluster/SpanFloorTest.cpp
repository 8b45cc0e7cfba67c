// The floor of an instance's moves to the targets whose values lie in given spans, taken from the
// statistics with the instance's own nodes without it and the spans alone: on random clusters it
// lies at or below the exact score of every move of the instance to every target in the spans,
// for each kind of move with the own node that kind adds the instance to.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "../support/Bits.hpp"
#include "RandomCluster.hpp"

namespace span_floor {

using namespace corvel::mirdex;

// How a kind of move adds the instance to the target: as secondary, or as primary.
CVScorer::TargetTakes takenAs(IMoveKind k) {
  const bool sec = k == IMoveKind::ReplaceSecondary || k == IMoveKind::FailoverAndReplace;
  return sec ? CVScorer::TargetTakes::Secondary : CVScorer::TargetTakes::Primary;
}

// Which own node a kind of move adds the instance to besides the target (as the balancing step
// bounds them): 2 none, 0 the primary, 1 the secondary (whose failing count may fall).
size_t freedOf(IMoveKind k) {
  switch (k) {
    case IMoveKind::ReplaceSecondary:
    case IMoveKind::ReplaceAndFailover:
      return 0;
    case IMoveKind::ReplacePrimary:
    case IMoveKind::FailoverAndReplace:
      return 1;
    default:
      return 2;
  }
}

// Every move of every instance to every target, against the floor over the target alone and over
// spans that also hold a few other nodes' values, with terms for either way of taking the instance
// and for the way the kind takes it (which holds for instances whose loads are none below zero,
// on targets whose load pools lie above zero, as the generated ones all are).
void checkCluster(const Table& t, bool force) {
  const CVScorer scorer(t.tableNodes);
  std::vector<int64_t> online;
  t.tableNodes.forEach([&](int64_t k, const Node& n) {
    if (!n.offline) online.push_back(k);
  });
  size_t checked = 0;
  t.tableInstances.forEach([&](int64_t, const Instance& inst) {
    if (inst.forthcoming) return;
    const Node* p = t.tableNodes.lookup(inst.pNode);
    const Node* s = inst.sNode == noSecondary ? nullptr : t.tableNodes.lookup(inst.sNode);
    if (!p || p->offline || (inst.sNode != noSecondary && (!s || s->offline))) return;
    const CVScorer::Freed f = scorer.freedWithout(inst, *p, s);
    if (!f.usable) return;
    const std::array<CVScorer::FreedTerms, 3> terms{scorer.freedTerms(f, 0, false), scorer.freedTerms(f, 1, true),
                                                    scorer.freedTerms(f, 2, false)};
    using Takes = CVScorer::TargetTakes;
    std::array<std::array<CVScorer::FreedTerms, 3>, 2> taken;
    for (size_t w = 0; w < 3; ++w)
      for (Takes how : {Takes::Primary, Takes::Secondary})
        taken[how == Takes::Secondary][w] = scorer.freedTerms(f, w, w == 1, how);
    const DynUtil& u = inst.util();
    RC_ASSERT(u.cpuWeight >= 0.0 && u.memWeight >= 0.0 && u.dskWeight >= 0.0 && u.netWeight >= 0.0);
    for (int64_t target : online) {
      if (target == inst.pNode || target == inst.sNode) continue;
      std::array<double, cvMetricCount> lo, hi, row;
      nodeMetricValues(t.tableNodes.lookup(target) ? *t.tableNodes.lookup(target) : *p, lo);
      hi = lo;
      // The target's span alone, then widened by two other online nodes' values.
      std::array<std::pair<std::array<double, cvMetricCount>, std::array<double, cvMetricCount>>, 2> spans{
          std::pair{lo, hi}, std::pair{lo, hi}};
      for (size_t k = 0; k < 2 && k < online.size(); ++k) {
        nodeMetricValues(*t.tableNodes.lookup(online[(static_cast<size_t>(target) + k * 3 + 1) % online.size()]), row);
        for (size_t m = 0; m < cvMetricCount; ++m) {
          spans[1].first[m] = std::min(spans[1].first[m], row[m]);
          spans[1].second[m] = std::max(spans[1].second[m], row[m]);
        }
      }
      for (IMoveKind kind : {IMoveKind::FailoverToAny, IMoveKind::ReplaceSecondary, IMoveKind::ReplaceAndFailover,
                             IMoveKind::ReplacePrimary, IMoveKind::FailoverAndReplace}) {
        if ((kind == IMoveKind::FailoverToAny) != (s == nullptr)) continue;
        IMove m;
        m.kind = kind;
        m.node = target;
        // Drafts keep the nodes' tag counts: an instance with exclusion tags moves whole nodes.
        auto exactOf = [&](auto& moved) -> std::optional<double> {
          Instance scratch = inst;
          if (applyMoveNodes(force, t.tableNodes, inst, scratch, m, moved)) return std::nullopt;
          std::array<CVScorer::Scored, 3> changes;
          for (size_t i = 0; i < moved.count; ++i)
            changes[i] = CVScorer::scored(moved.nodes[i].first, moved.nodes[i].second);
          return scorer.exact(changes.data(), moved.count);
        };
        MovedDrafts drafts;
        MovedNodes whole;
        const std::optional<double> found = inst.exclTags().empty() ? exactOf(drafts) : exactOf(whole);
        if (!found) continue;
        const double exact = *found;
        for (const auto& [l, h] : spans) {
          const double floor = CVScorer::freedFloor(terms[freedOf(kind)], l.data(), h.data());
          RC_ASSERT(!(floor > exact));
          const double as =
              CVScorer::freedFloor(taken[takenAs(kind) == Takes::Secondary][freedOf(kind)], l.data(), h.data());
          RC_ASSERT(!(as > exact));
        }
        ++checked;
      }
    }
  });
  RC_TAG(checked == 0 ? "no move" : "moves checked");
}

// Every move of every instance to every target: the target's values of the metrics its way of
// taking the instance keeps are as they were, bit for bit, and those it raises are no lower.
// (The loads rise only with an instance whose loads are none below zero on a node whose pools lie
// above zero, as the generated ones all are.)
void checkTargets(const Table& t, bool force) {
  size_t checked = 0;
  t.tableInstances.forEach([&](int64_t, const Instance& inst) {
    if (inst.forthcoming) return;
    const DynUtil& u = inst.util();
    RC_ASSERT(u.cpuWeight >= 0.0 && u.memWeight >= 0.0 && u.dskWeight >= 0.0 && u.netWeight >= 0.0);
    t.tableNodes.forEach([&](int64_t target, const Node& before) {
      if (target == inst.pNode || target == inst.sNode || before.offline) return;
      const DynUtil& pool = before.utilPool;
      RC_ASSERT(pool.cpuWeight > 0.0 && pool.memWeight > 0.0 && pool.dskWeight > 0.0 && pool.netWeight > 0.0);
      for (IMoveKind kind : {IMoveKind::FailoverToAny, IMoveKind::ReplaceSecondary, IMoveKind::ReplaceAndFailover,
                             IMoveKind::ReplacePrimary, IMoveKind::FailoverAndReplace}) {
        IMove m;
        m.kind = kind;
        m.node = target;
        // Drafts keep the nodes' tag counts: an instance with exclusion tags moves whole nodes.
        std::array<double, cvMetricCount> was, now;
        auto after = [&](auto& moved) {
          Instance scratch = inst;
          if (applyMoveNodes(force, t.tableNodes, inst, scratch, m, moved)) return false;
          bool found = false;
          for (size_t i = 0; i < moved.count; ++i)
            if (moved.nodes[i].first == target) {
              nodeMetricValues(moved.nodes[i].second, now);
              found = true;
            }
          RC_ASSERT(found);
          return true;
        };
        MovedDrafts drafts;
        MovedNodes whole;
        if (!(inst.exclTags().empty() ? after(drafts) : after(whole))) continue;
        nodeMetricValues(before, was);
        for (size_t k = 0; k < cvMetricCount; ++k) {
          if (CVScorer::keepsOnTarget(takenAs(kind), k)) RC_ASSERT(mirdex_test::bits(now[k]) == mirdex_test::bits(was[k]));
          if (CVScorer::risesOnTarget(takenAs(kind), k)) RC_ASSERT(now[k] >= was[k]);
        }
        ++checked;
      }
    });
  });
  RC_TAG(checked == 0 ? "no move" : "moves checked");
}

RC_GTEST_PROP(SpanFloor, TargetsKeepAndRaiseWhatTheirWayOfTakingSays, ()) {
  const random_cluster::ClusterSpec c = *random_cluster::clusterSpec(5, 14, 3);
  const std::optional<Table> t = random_cluster::loadTable(random_cluster::stateText(c));
  RC_ASSERT(t.has_value());
  checkTargets(*t, *rc::gen::arbitrary<bool>());
}

RC_GTEST_PROP(SpanFloor, LiesAtOrBelowEveryMoveInTheSpans, ()) {
  const random_cluster::ClusterSpec c = *random_cluster::clusterSpec(5, 14, 3);
  const std::optional<Table> t = random_cluster::loadTable(random_cluster::stateText(c));
  RC_ASSERT(t.has_value());
  checkCluster(*t, *rc::gen::arbitrary<bool>());
}

// The floors of four groups of spans at once are, lane by lane, those of each group alone, bit for
// bit, with lanes of four doubles and without: over random terms and spans drawn from a few values,
// so that the spans meet the mean, deviations tie, spans come reversed and variances fall on either
// side of the cut to 0 (in rounds of tiny values alone, where it shows in the floor), spreads the
// target keeps meet squared deviations that overflow, with infinite and NaN terms and spans among
// them.
TEST(SpanFloor, TheFloorsOfFourGroupsAreEachGroupsAlone) {
  using mirdex_test::bits;
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0, -0.0, 0.5, 1.0, 2.0, -1.0, 3.0, 1e-250, 2e-250, 1e6, 1e300, inf, -inf, std::nan("")};
  std::mt19937_64 rng(41);
  const double tinyValues[] = {0.0, 1e-250, 2e-250, 3e-250};
  bool tiny = false;
  auto pick = [&](bool wild) {
    if (tiny) return tinyValues[rng() % std::size(tinyValues)];
    return values[rng() % (std::size(values) - (wild ? 0 : 3))];
  };
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    const bool was = setEstimateWideLanes(wide);
    for (int round = 0; round < 3000 && !testing::Test::HasFailure(); ++round) {
      SCOPED_TRACE(round);
      const bool wild = rng() % 6 == 0;
      tiny = rng() % 8 == 0;
      CVScorer::FreedTerms terms;
      terms.usable = rng() % 32 != 0;
      for (size_t m = 0; m < cvMetricCount; ++m) {
        terms.weighted[m] = tiny ? 0.0 : pick(wild && rng() % 4 == 0);
        terms.mean[m] = pick(wild);
        terms.rest[m] = pick(wild) * (rng() % 2 ? 1.0 : 5.0);
        terms.allowance[m] = std::fabs(pick(wild)) * 1e-3;
        // A factor of 0 of either sign: a spread the target keeps.
        const size_t factor = rng() % 8;
        terms.factor[m] = factor < 2 ? 0.0 : factor == 2 ? -0.0 : std::fabs(pick(false)) * 0.25;
        terms.above[m] = static_cast<double>(rng() % 2);
      }
      terms.shrink = 1.0 - 1e-12;
      CVScorer::SpanLanes spans;
      for (size_t m = 0; m < cvMetricCount; ++m)
        for (size_t j = 0; j < 4; ++j) {
          spans.lo[m][j] = pick(wild);
          const double width = std::fabs(pick(wild));
          const size_t shape = rng() % 6;
          spans.hi[m][j] = shape < 2 ? spans.lo[m][j] : shape < 5 ? spans.lo[m][j] + width : spans.lo[m][j] - width;
        }
      std::array<double, 4> floors;
      CVScorer::freedFloors(terms, spans, floors);
      for (size_t j = 0; j < 4; ++j) {
        std::array<double, cvMetricCount> lo, hi;
        for (size_t m = 0; m < cvMetricCount; ++m) {
          lo[m] = spans.lo[m][j];
          hi[m] = spans.hi[m][j];
        }
        const double alone = CVScorer::freedFloor(terms, lo.data(), hi.data());
        EXPECT_EQ(bits(floors[j]), bits(alone)) << j << ": " << floors[j] << " " << alone;
      }
    }
    setEstimateWideLanes(was);
  }
}

// The floors of one instance's kinds of moves taken together are each kind's own, bit for bit,
// with lanes of four doubles and without: for the statistics freed on random clusters and for
// statistics drawn from a few values (ties with the mean, variances on either side of the cut to 0,
// infinite and NaN ones among them), under every list of kinds the step makes and a few others.
RC_GTEST_PROP(SpanFloor, KindsTakenTogetherAreEachKindAlone, ()) {
  using mirdex_test::bits;
  using Takes = CVScorer::TargetTakes;
  using Kinds = std::vector<CVScorer::FreedKind>;
  const random_cluster::ClusterSpec c = *random_cluster::clusterSpec(5, 14, 3);
  const std::optional<Table> t = random_cluster::loadTable(random_cluster::stateText(c));
  RC_ASSERT(t.has_value());
  const CVScorer scorer(t->tableNodes);
  const Takes P = Takes::Primary, S = Takes::Secondary, E = Takes::Either;
  const std::vector<Kinds> lists{
      {{0, false, P}, {0, false, S}, {1, true, P}, {1, true, S}},  // a mirrored instance, loads rising
      {{0, false, E}, {0, false, E}, {1, true, E}, {1, true, E}},
      {{0, false, P}, {1, true, P}, {1, true, S}},
      {{0, false, S}, {1, true, S}},
      {{2, false, P}},
      {{2, false, E}},
      {{0, false, S}, {0, false, P}, {1, true, P}, {1, true, S}},  // not the lanes' order
      {{0, true, P}, {0, false, S}, {1, false, P}, {1, true, S}},
      {{1, true, P}, {1, true, S}, {0, false, P}, {0, false, S}},
  };
  std::mt19937_64 rng(*rc::gen::arbitrary<uint64_t>());
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0, -0.0, 0.5, 1.0, 2.0, -1.0, 3.0, 1e-130, 1e6, 1e300, inf, -inf, std::nan("")};
  const double tinyValues[] = {0.0, 1e-250, 2e-250, 3e-250, 1e-126};
  bool tiny = false, wild = false;
  auto pick = [&] {
    if (tiny) return tinyValues[rng() % std::size(tinyValues)];
    return values[rng() % (std::size(values) - (wild ? 0 : 3))];
  };
  auto check = [&](const CVScorer::Freed& f, const double* lo, const double* hi) {
    for (const Kinds& kinds : lists) {
      std::vector<double> together(kinds.size());
      scorer.freedKindFloors(f, kinds.data(), kinds.size(), lo, hi, together.data());
      for (size_t k = 0; k < kinds.size(); ++k) {
        const CVScorer::FreedTerms terms = scorer.freedTerms(f, kinds[k].which, kinds[k].countFalls, kinds[k].takes);
        const double alone = CVScorer::freedFloor(terms, lo, hi);
        RC_ASSERT(bits(together[k]) == bits(alone));
      }
    }
  };
  std::vector<CVScorer::Freed> freed;
  t->tableInstances.forEach([&](int64_t, const Instance& inst) {
    const Node* p = t->tableNodes.lookup(inst.pNode);
    const Node* s = inst.sNode == noSecondary ? nullptr : t->tableNodes.lookup(inst.sNode);
    if (p && !p->offline && (!s || !s->offline)) freed.push_back(scorer.freedWithout(inst, *p, s));
  });
  struct Lanes {  // set for one pass, and back however the pass ends
    bool was;
    explicit Lanes(bool wide) : was(setEstimateWideLanes(wide)) {}
    ~Lanes() { setEstimateWideLanes(was); }
  };
  for (const bool wide : {true, false}) {
    const Lanes lanes(wide);
    std::array<double, cvMetricCount> lo, hi;
    for (size_t i = 0; i < freed.size() && i < 6; ++i) {
      const CVScorer::Freed& f = freed[i];
      t->tableNodes.forEach([&](int64_t, const Node& n) {
        nodeMetricValues(n, lo);
        hi = lo;
        check(f, lo.data(), hi.data());
      });
    }
    for (int round = 0; round < 200; ++round) {
      wild = rng() % 6 == 0;
      tiny = rng() % 8 == 0;
      CVScorer::Freed f = freed.empty() ? CVScorer::Freed{} : freed[rng() % freed.size()];
      f.usable = rng() % 32 != 0;
      f.count = rng() % 4 == 0 ? 1 : 2;
      f.map = pick();
      for (size_t m = 0; m < cvMetricCount; ++m) {
        f.pre.sum[m] = pick();
        f.pre.var[m] = std::fabs(pick()) * (rng() % 2 ? 1.0 : 5.0);
        f.pre.maxAbs[m] = rng() % 3 == 0 ? std::fabs(f.pre.sum[m]) : std::fabs(pick());
        f.mean[m] = rng() % 4 == 0 ? f.pre.sum[m] : pick();
        for (auto& own : f.own) own[m] = rng() % 4 == 0 ? f.mean[m] : pick();
        lo[m] = rng() % 4 == 0 ? f.mean[m] : pick();
        hi[m] = rng() % 3 == 0 ? lo[m] : lo[m] + std::fabs(pick());
      }
      check(f, lo.data(), hi.data());
    }
  }
}

}  // namespace span_floor
