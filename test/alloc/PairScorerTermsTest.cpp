// The pair score from a secondary's terms taken once, and two or four pairs at a time, against the
// score from its prepared values, and a primary primed from its terms against one primed from its
// values, bit for bit: on random clusters with offline nodes (which enter other metrics), exclusion
// tags (which enter the per-key totals) and pairs of unlike lanes in a batch.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <cmath>
#include <deque>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../support/Bits.hpp"
#include "../support/RandomCluster.hpp"
#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/PairLanes.hpp"
#include "Corvel/Mirdex/Cluster/Scorer/PackedBounds.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

RC_GTEST_PROP(PairScorerTerms, ScoresAsThePreparedValues, ()) {
  rcluster::Shape shape;
  shape.minNodes = 2;
  shape.maxNodes = 7;
  shape.maxInstances = 12;
  const rcluster::Cluster c = rcluster::build(*rcluster::genCluster(shape));
  const PairScorer scorer(c.nodes);
  const std::vector<int64_t> keys = c.nodes.keys();
  // Changes of nodes, kept in place: each an instance added as primary or as secondary (forced,
  // so that full nodes change too), or removed, with or without an exclusion tag.
  std::deque<Node> after;
  std::deque<PairScorer::Prepared> prepared;
  const int changes = *rc::gen::inRange(2, 12);
  for (int k = 0; k < changes; ++k) {
    const Node& n = c.nodes.at(*rc::gen::elementOf(keys));
    Instance i = afx::inst(1000 + k, DiskTemplate::DTDrbd8, n.idx, -1, *rc::gen::element<int64_t>(512, 4096, 8192));
    if (*rc::gen::arbitrary<bool>()) i.setExclTags({"web"});
    const bool asPrimary = *rc::gen::arbitrary<bool>();
    auto r = asPrimary ? addPriEx(true, n, i) : addSecEx(true, n, i, -7);
    if (r.isBad()) continue;
    after.push_back(std::move(r).value());
    prepared.push_back(PairScorer::prepare(n, after.back()));
  }
  RC_PRE(prepared.size() >= 2);
  std::deque<PairScorer::PrimedTerms> primed;
  std::deque<PairScorer::Terms> terms;
  for (const auto& p : prepared) {
    primed.push_back(scorer.primeTerms(p));
    terms.push_back(scorer.terms(p));
    // The hint of zero terms, metric by metric, as the terms are.
    for (size_t m = 0; m < cvMetricCount; ++m) {
      if (detailedCVInfoExt[m].kind != StatisticKind::StdDev) continue;
      const PairScorer::Terms& t = terms.back();
      const bool zero = t.diff[m] == 0.0 && t.countTimesDiffOfSquares[m] == 0.0 && t.diffSquared[m] == 0.0;
      RC_ASSERT((t.still >> PairScorer::spreadSlot(m) & 1) == static_cast<uint32_t>(zero));
    }
    // Primed from the change's terms: the same doubles.
    const PairScorer::PrimedTerms fromTerms = scorer.primeTerms(terms.back());
    RC_ASSERT(fromTerms.primed.p == primed.back().primed.p);
    RC_ASSERT(fromTerms.mapTouched == primed.back().mapTouched);
    for (size_t m = 0; m < cvMetricCount; ++m) {
      const corvel::StdDevStatistics &a = fromTerms.primed.sd[m], &b = primed.back().primed.sd[m];
      RC_ASSERT(mirdex_test::bits(a.n) == mirdex_test::bits(b.n));
      RC_ASSERT(mirdex_test::bits(a.s) == mirdex_test::bits(b.s));
      RC_ASSERT(mirdex_test::bits(a.v) == mirdex_test::bits(b.v));
      RC_ASSERT(mirdex_test::bits(fromTerms.twiceSum[m]) == mirdex_test::bits(primed.back().twiceSum[m]));
      RC_ASSERT(mirdex_test::bits(fromTerms.countSquared[m]) == mirdex_test::bits(primed.back().countSquared[m]));
      RC_ASSERT(mirdex_test::bits(fromTerms.stillValue[m]) == mirdex_test::bits(primed.back().stillValue[m]));
    }
  }
  // Every ordered pair of distinct changes, in a random order, scored as one batch.
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t a = 0; a < prepared.size(); ++a)
    for (size_t b = 0; b < prepared.size(); ++b)
      if (a != b) pairs.emplace_back(a, b);
  const std::vector<size_t> order = *rc::gen::container<std::vector<size_t>>(
      pairs.size(), rc::gen::inRange<size_t>(0, pairs.size()));
  std::vector<PairScorer::Item> items;
  for (size_t k : order) items.push_back({&primed[pairs[k].first], &terms[pairs[k].second]});
  std::vector<double> out(items.size());
  scorer.scoreEach(items.data(), items.size(), out.data());
  for (size_t i = 0; i < items.size(); ++i) {
    const auto [a, b] = pairs[order[i]];
    const double want = scorer.score(primed[a].primed, prepared[b]);
    RC_ASSERT(mirdex_test::bits(scorer.score(primed[a], terms[b])) == mirdex_test::bits(want));
    RC_ASSERT(mirdex_test::bits(out[i]) == mirdex_test::bits(want));
  }
  // Each change as the primary of a batch with every other as secondary, as a bucket of one
  // primary's secondaries is scored: with the wider lanes where the processor has them, and with
  // the narrower ones.
  struct Lanes {
    bool was;
    ~Lanes() { setPairScorerWideLanes(was); }
  } lanes{pairScorerWideLanes()};
  for (size_t a = 0; a < prepared.size(); ++a) {
    std::vector<PairScorer::Item> bucket;
    std::vector<size_t> secondary;
    for (size_t b = 0; b < prepared.size(); ++b)
      if (b != a) {
        bucket.push_back({&primed[a], &terms[b]});
        secondary.push_back(b);
      }
    for (const bool wide : {true, false}) {
      setPairScorerWideLanes(wide && lanes.was);
      std::vector<double> got(bucket.size());
      scorer.scoreEach(bucket.data(), bucket.size(), got.data());
      for (size_t k = 0; k < bucket.size(); ++k)
        RC_ASSERT(mirdex_test::bits(got[k]) == mirdex_test::bits(scorer.score(primed[a].primed, prepared[secondary[k]])));
    }
  }
  bool offline = false, tagged = false;
  for (const auto& p : prepared) {
    offline = offline || p.offline;
    tagged = tagged || !p.mapAfter->empty();
  }
  RC_CLASSIFY(offline, "an offline node");
  RC_CLASSIFY(tagged, "exclusion counts");
}

// A spread metric that zero terms update: where the primed totals are said to allow it, the still
// value stands for the update in the weighted sum bit for bit, whatever the zeros' signs and the
// variance (a zero of either sign, negative, NaN); where they are not (a twice-sum or squared count
// that turns a zero into a NaN), it would not.
TEST(PairScorerTerms, StillValueStandsForAnUpdateByZeroTermsExactlyWhereClaimed) {
  constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double twiceSum, countSquared, var;
    bool exact;
  };
  const Case cases[] = {
      {3.0, 4.0, 2.0, true},   {-3.0, 4.0, 2.0, true},  {0.0, 1.0, 2.0, true},   {3.0, inf, 2.0, true},
      {3.0, 4.0, -0.0, true},  {3.0, 4.0, 0.0, true},   {3.0, 4.0, -1.0, true},  {3.0, 4.0, nan, true},
      {3.0, 4.0, inf, true},   {inf, 4.0, 2.0, false},  {-inf, 4.0, 2.0, false}, {nan, 4.0, 2.0, false},
      {3.0, 0.0, 2.0, false},  {3.0, nan, 2.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.twiceSum) + " " + std::to_string(c.countSquared) + " " + std::to_string(c.var));
    EXPECT_EQ(PairScorer::stillExact(c.twiceSum, c.countSquared), c.exact);
    const double still = std::sqrt(c.var >= 0.0 ? c.var : 0.0);
    bool differs = false;
    for (const double diff : {0.0, -0.0})
      for (const double ctd : {0.0, -0.0}) {
        // The score's update of the metric, in its order.
        const double t2 = c.twiceSum * diff;
        const double tt = (ctd - t2) - diff * diff;
        const double v2 = c.var + tt / c.countSquared;
        const double value = std::sqrt(v2 >= 0.0 ? v2 : 0.0);
        for (const double acc : {0.0, 1.25}) {
          const bool same = mirdex_test::sameValue(acc + 0.5 * value, acc + 0.5 * still);
          if (c.exact) {
            EXPECT_TRUE(same) << diff << " " << ctd << " " << acc;
          }
          differs = differs || !same;
        }
      }
    if (!c.exact) {
      EXPECT_TRUE(differs);
    }
  }
}

namespace {

// A scorer of four nodes, the last one's total memory `lastMem`: one that is no number leaves the
// spreads that read it with totals of no number, which the priming takes as they are.
PairScorer fourNodeScorer(double lastMem = 65536.0 + 1024 * 3) {
  std::vector<std::pair<int64_t, Node>> ns;
  for (int64_t i = 0; i < 4; ++i) {
    Node x = create("node" + corvel::show(i), i == 3 ? lastMem : 65536.0 + 1024 * i, 1024, 32768 + 4096 * i, 1048576.0,
                    131072 * (1 + 2 * i), 16.0, 0, false, 12, 12, 0, false);
    ns.emplace_back(i, setAlias(setIdx(x, i), x.name));
  }
  return PairScorer(Container<Node>::fromList(ns));
}

// Values of every sort drawn at random: zeros of either sign, ordinary ones, `huge` and its
// negative, infinities, not a number and the least subnormal.
struct AnyValues {
  double sorts[12];
  std::mt19937 gen;
  AnyValues(double huge, unsigned seed)
      : sorts{0.0, -0.0, 1.5, -2.25, 3e5, -7e9, huge, -huge, std::numeric_limits<double>::infinity(),
              -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 5e-324},
        gen(seed) {}
  double operator()() { return sorts[std::uniform_int_distribution<size_t>(0, std::size(sorts) - 1)(gen)]; }
};

// The scorer's lanes as they were when made, set again when it goes.
struct LanesKept {
  bool was = pairScorerWideLanes();
  ~LanesKept() { setPairScorerWideLanes(was); }
};

}  // namespace

// A primary primed from its terms with the wider lanes and with the narrower ones, the same doubles
// in every place: terms of every sort (zeros of either sign, huge, infinite, not a number), so that
// variances are floored, twice-sums overflow and still values are and are not exact, with the
// primary online (its change enters the spreads) and offline (it does not), over totals that are
// numbers and totals that are not (which an offline primary leaves as they are).
TEST(PairScorerTerms, PrimedTermsAreTheSameInEitherLanes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const PairScorer scorers[] = {fourNodeScorer(), fourNodeScorer(nan)};
  AnyValues any(1e300, 20270103);
  std::mt19937& gen = any.gen;
  const LanesKept lanes;
  const corvel::KeyCountMap none;
  for (int draw = 0; draw < 800; ++draw) {
    const PairScorer& scorer = scorers[draw / 400];
    const PairScorer::Prepared p{draw % 3 == 0, &none, &none, {}, {}};
    PairScorer::Terms t{&p, {}, {}, {}, draw % 5 == 0, 0};
    for (size_t m = 0; m < cvMetricCount; ++m) {
      // Mostly ordinary terms, so that most lanes hold a real update beside the odd ones.
      const bool odd = draw % 2 == 0;
      t.diff[m] = odd ? any() : std::ldexp(static_cast<double>(gen() % 2001) - 1000.0, -3);
      t.countTimesDiffOfSquares[m] = odd ? any() : static_cast<double>(gen() % 4001) - 2000.0;
      t.diffSquared[m] = odd ? any() : static_cast<double>(gen() % 1001);
    }
    setPairScorerWideLanes(lanes.was);
    const PairScorer::PrimedTerms wide = scorer.primeTerms(t);
    setPairScorerWideLanes(false);
    const PairScorer::PrimedTerms narrow = scorer.primeTerms(t);
    ASSERT_EQ(wide.primed.p, &p);
    ASSERT_EQ(narrow.primed.p, &p);
    ASSERT_EQ(wide.mapTouched, t.mapTouched);
    ASSERT_EQ(narrow.mapTouched, t.mapTouched);
    ASSERT_EQ(wide.stillExact, narrow.stillExact) << draw;
    for (size_t m = 0; m < cvMetricCount; ++m) {
      SCOPED_TRACE(std::to_string(draw) + " " + std::to_string(m));
      const corvel::StdDevStatistics &a = wide.primed.sd[m], &b = narrow.primed.sd[m];
      EXPECT_TRUE(mirdex_test::sameValue(a.n, b.n));
      EXPECT_TRUE(mirdex_test::sameValue(a.s, b.s));
      EXPECT_TRUE(mirdex_test::sameValue(a.v, b.v));
      EXPECT_TRUE(mirdex_test::sameValue(wide.twiceSum[m], narrow.twiceSum[m]));
      EXPECT_TRUE(mirdex_test::sameValue(wide.countSquared[m], narrow.countSquared[m]));
      EXPECT_TRUE(mirdex_test::sameValue(wide.stillValue[m], narrow.stillValue[m]));
    }
  }
}

// A pair scored from both changes' values with the wider lanes and with the narrower ones (the
// primary primed, then the secondary's update), the same double: values of every sort, so that
// variances are floored and roots taken of NaNs, with either change online or offline.
TEST(PairScorerTerms, PairScoresAreTheSameInEitherLanes) {
  const PairScorer scorer = fourNodeScorer();
  AnyValues any(1e200, 20270104);
  std::mt19937& gen = any.gen;
  const LanesKept lanes;
  const corvel::KeyCountMap none;
  for (int draw = 0; draw < 400; ++draw) {
    PairScorer::Prepared p{draw % 3 == 0, &none, &none, {}, {}}, s{draw % 4 == 1, &none, &none, {}, {}};
    // Ordinary values, some moved far enough that a variance falls below zero, and now and then
    // one value of another sort, which leaves the rest of the score to compare.
    for (PairScorer::Prepared* x : {&p, &s})
      for (size_t m = 0; m < cvMetricCount; ++m) {
        x->vb[m] = static_cast<double>(gen() % 200001) / 1000.0;
        const double far = gen() % 4 == 0 ? 1e5 : 1.0;
        x->va[m] = x->vb[m] + far * std::ldexp(static_cast<double>(gen() % 2001) - 1000.0, -4);
      }
    if (draw % 2 == 0) {
      PairScorer::Prepared& x = draw % 4 == 0 ? p : s;
      (gen() % 2 == 0 ? x.vb : x.va)[gen() % cvMetricCount] = any();
    }
    setPairScorerWideLanes(lanes.was);
    const double wide = scorer.score(p, s);
    setPairScorerWideLanes(false);
    const double narrow = scorer.score(p, s);
    EXPECT_TRUE(mirdex_test::sameValue(wide, narrow)) << draw << ": " << wide << " " << narrow;
    EXPECT_TRUE(mirdex_test::sameValue(narrow, scorer.score(scorer.prime(p), s))) << draw;
  }
}

// Two bounds of sets of primaries with sets of secondaries taken at once, the same doubles as
// each taken alone, with the wider lanes and with the narrower ones: boxes of either offline flag
// in every combination, still bits drawn, ends of every sort. The odd ends sit mostly in the last
// spread slot, which the pair takes in lanes of its own, so that a slip there shows past the
// others; in the packed boxes (which hold finite floats alone) the ends are ordinary.
TEST(PairScorerTerms, PairedBoundsOfSetsAreTheSingleOnesInEitherLanes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const PairScorer scorers[] = {fourNodeScorer(), fourNodeScorer(nan)};
  AnyValues any(1e200, 20270105);
  std::mt19937& gen = any.gen;
  const LanesKept lanes;
  constexpr size_t last = PairScorer::spreadMetrics - 1;
  auto ordinary = [&](uint32_t range, int scale) {
    return std::ldexp(static_cast<double>(gen() % (2 * range + 1)) - range, -scale);
  };
  auto box = [&](bool odd, bool oddAnywhere) {
    PairScorer::TermBounds b{};
    for (size_t k = 0; k < PairScorer::diffMetrics; ++k) b.diffLo[k] = ordinary(1000, 3);
    for (size_t k = 0; k < PairScorer::spreadMetrics; ++k) {
      b.diffHi[k] = b.diffLo[k] + ordinary(500, 3) + 62.5;
      b.countTimesDiffOfSquaresLo[k] = ordinary(2000, 0);
      b.diffSquaredHi[k] = static_cast<double>(gen() % 1001);
    }
    if (odd) {
      const size_t k = oddAnywhere ? gen() % PairScorer::spreadMetrics : last;
      double* rows[] = {&b.diffLo[k], &b.diffHi[k], &b.countTimesDiffOfSquaresLo[k], &b.diffSquaredHi[k]};
      *rows[gen() % 4] = any();
      if (gen() % 2 == 0) *rows[gen() % 4] = any();
    }
    b.mapLo = static_cast<int64_t>(gen() % 5) - 2;
    b.still = static_cast<uint32_t>(gen()) & ((1u << PairScorer::spreadMetrics) - 1);
    b.offline = gen() % 3 == 0;
    b.mixed = false;
    return b;
  };
  for (int draw = 0; draw < 1600; ++draw) {
    SCOPED_TRACE(draw);
    const PairScorer& scorer = scorers[draw % 5 == 0 ? 1 : 0];
    const bool odd = draw % 2 == 0, anywhere = draw % 8 == 0;
    const PairScorer::TermBounds pa = box(odd, anywhere), sa = box(odd, anywhere), pb = box(odd, anywhere),
                                 sb = box(odd, anywhere);
    const PackedTermBounds qa = PackedTermBounds::pack(box(false, false)), qb = PackedTermBounds::pack(box(false, false));
    const PackedTermBounds ra = PackedTermBounds::pack(box(false, false)), rb = PackedTermBounds::pack(box(false, false));
    ASSERT_FALSE(qa.mixed || qb.mixed || ra.mixed || rb.mixed);
    for (const bool wide : {true, false}) {
      setPairScorerWideLanes(wide && lanes.was);
      double lows[2];
      scorer.lowerBounds(pa, sa, pb, sb, lows);
      EXPECT_TRUE(mirdex_test::sameValue(lows[0], scorer.lowerBound(pa, sa))) << wide;
      EXPECT_TRUE(mirdex_test::sameValue(lows[1], scorer.lowerBound(pb, sb))) << wide;
      scorer.lowerBounds(qa, sa, qb, sb, lows);
      EXPECT_TRUE(mirdex_test::sameValue(lows[0], scorer.lowerBound(qa, sa))) << wide;
      EXPECT_TRUE(mirdex_test::sameValue(lows[1], scorer.lowerBound(qb, sb))) << wide;
      scorer.lowerBounds(qa, ra, qb, rb, lows);
      EXPECT_TRUE(mirdex_test::sameValue(lows[0], scorer.lowerBound(qa, ra))) << wide;
      EXPECT_TRUE(mirdex_test::sameValue(lows[1], scorer.lowerBound(qb, rb))) << wide;
    }
  }
}
