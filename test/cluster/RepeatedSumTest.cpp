// The batch scorer's jumps over stretches of one value give, bit for bit, the plain left fold:
// repeated additions of one term (midpoints, absorbed terms, binade crossings, subnormals, signs,
// NaN and infinity), and folds over columns of long constant stretches with one value replaced per
// candidate, sums and squared deviations alike.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "../support/Bits.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"

using namespace corvel::mirdex;

namespace {

using mirdex_test::bits;
// A NaN's sign and payload follow the optimiser's choice of instructions, so any NaN is that NaN.
using mirdex_test::sameValue;

double literalRepeat(double a, double t, uint64_t k) {
  for (uint64_t i = 0; i < k; ++i) a = a + t;
  return a;
}

double ulpOf(double a) {
  const double m = std::fabs(a);
  return std::nextafter(m, std::numeric_limits<double>::infinity()) - m;
}

// A start for a sum: small and large normals, values just below a binade's top, zeros,
// subnormals, negatives, and the odd ones out.
rc::Gen<double> genStart() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return rc::gen::oneOf(
      rc::gen::map(rc::gen::pair(rc::gen::inRange<int64_t>(1, 1 << 20), rc::gen::inRange(-60, 60)),
                   [](std::pair<int64_t, int> p) { return std::ldexp(static_cast<double>(p.first), p.second); }),
      rc::gen::map(rc::gen::pair(rc::gen::inRange(-40, 40), rc::gen::inRange(1, 64)),
                   [](std::pair<int, int> p) {
                     // p.second ulps below 2^p.first
                     double x = std::ldexp(1.0, p.first);
                     for (int i = 0; i < p.second; ++i) x = std::nextafter(x, 0.0);
                     return x;
                   }),
      rc::gen::map(rc::gen::inRange<int64_t>(0, 1 << 12),
                   [](int64_t m) { return std::bit_cast<double>(static_cast<uint64_t>(m) * 977); }),  // subnormals
      rc::gen::element(0.0, -0.0, 1.0, 3.0, -5.5, 1e300, -1e300, std::nan(""), inf, -inf,
                       std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                       std::numeric_limits<double>::min()));
}

// A term for a start: exact midpoints and multiples of the ulp of the binade the sum starts in or
// passes through, half an ulp exactly, less than that, and terms of their own.
rc::Gen<double> genTerm(double a) {
  const double u = std::isfinite(a) && a != 0.0 ? ulpOf(a) : std::numeric_limits<double>::denorm_min();
  const double s = std::signbit(a) ? -1.0 : 1.0;
  return rc::gen::oneOf(
      rc::gen::map(rc::gen::pair(rc::gen::inRange(0, 6), rc::gen::inRange(0, 12)),
                   [u, s](std::pair<int, int> p) { return s * std::ldexp((p.first + 0.5) * u, p.second); }),
      rc::gen::map(rc::gen::inRange(0, 8), [u, s](int m) { return s * m * u; }),
      rc::gen::map(rc::gen::inRange(1, 1000), [u, s](int m) { return s * u * m / 2001.0; }),  // absorbed
      rc::gen::element(s * u / 2, -s * u / 2, s * u, 0.0, -0.0, 1.0, -1.0, 0.1, 3.0e-9, 1e308,
                       std::numeric_limits<double>::denorm_min(), std::nan(""),
                       std::numeric_limits<double>::infinity()),
      rc::gen::map(rc::gen::inRange<int64_t>(-(1 << 20), 1 << 20),
                   [](int64_t m) { return static_cast<double>(m) / 1024.0; }));
}

}  // namespace

RC_GTEST_PROP(RepeatedSum, EqualsTheRepeatedAddition, ()) {
  const double a = *genStart();
  const double t = *genTerm(a);
  const auto k = *rc::gen::inRange<uint64_t>(0, 6000);
  RC_LOG() << std::hexfloat << "a " << a << " t " << t << " k " << k << "\n";
  RC_ASSERT(sameValue(repeatedSum(a, t, k), literalRepeat(a, t, k)));
}

// Hand-picked ones that need both increments, the binade's top or a fixed point at once.
TEST(RepeatedSum, HardCases) {
  const double two52 = std::ldexp(1.0, 52);
  const double u = 1.0;  // the ulp of [2^52, 2^53)
  struct Case {
    const char* what;
    double a, t;
    uint64_t k;
  } cases[] = {
      {"odd start, half an ulp: one step up, then absorbed", two52 + 1, u / 2, 100},
      {"even start, half an ulp: absorbed at once", two52 + 2, u / 2, 100},
      {"odd start, one and a half ulps: 2 then 2", two52 + 1, 1.5 * u, 1000},
      {"odd start, two and a half ulps: 3 then 2", two52 + 1, 2.5 * u, 1000},
      {"even start, two and a half ulps", two52 + 2, 2.5 * u, 1000},
      {"just below the top, whole ulps", 2 * two52 - 64, 3 * u, 40},
      {"right at the top's last double", 2 * two52 - 1, u, 10},
      {"through many binades", 1.0, 1.0, 100000},
      {"from zero through the subnormals", 0.0, std::numeric_limits<double>::denorm_min() * 3, 5000},
      {"subnormals into the normals", std::numeric_limits<double>::min() - 1e-310, 1e-312, 20000},
      {"negative sums", -1.0, -0.1, 30000},
      {"sign change", 100.0, -0.3, 1000},
      {"to infinity", 1e308, 1e307, 100},
      {"NaN term", 1.0, std::nan(""), 10},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(sameValue(repeatedSum(c.a, c.t, c.k), literalRepeat(c.a, c.t, c.k))) << c.what;
}

namespace {

// The literal: one fold per replacement.
double literalFold(const std::vector<double>& col, uint32_t pos, double y, const double* mean) {
  double a = 0.0;
  for (size_t j = 0; j < col.size(); ++j) {
    double x = j == pos ? y : col[j];
    if (mean) {
      const double d = x - *mean;
      x = d * d;
    }
    a = a + x;
  }
  return a;
}

// A column of long stretches of one value (a few of them short), its values from the hard cases
// of a start and its terms.
struct Column {
  std::vector<double> col;
  std::vector<std::pair<uint32_t, double>> reps;
};

rc::Gen<Column> genColumn() {
  return rc::gen::exec([] {
    Column c;
    const double lead = *genStart();
    const double first = *genTerm(lead);
    const int stretches = *rc::gen::inRange(1, 5);
    if (*rc::gen::arbitrary<bool>()) c.col.push_back(lead);  // a large first value, so the terms are midpoints
    for (int s = 0; s < stretches; ++s) {
      const double v = s == 0 ? first : *rc::gen::oneOf(genTerm(lead), genStart());
      const int len = *rc::gen::weightedElement<int>({{1, 1}, {1, 5}, {4, 40}, {4, 300}, {2, 1500}});
      c.col.insert(c.col.end(), static_cast<size_t>(len), v);
    }
    const auto n = static_cast<uint32_t>(c.col.size());
    // Replacements at the ends, next to each other and spread out; values near the column's,
    // so that sums meet, and the hard ones.
    std::set<uint32_t> at{0, n - 1};
    const int more = *rc::gen::inRange(0, 40);
    for (int i = 0; i < more; ++i) {
      const auto p = *rc::gen::inRange<uint32_t>(0, n);
      at.insert(p);
      if (*rc::gen::arbitrary<bool>() && p + 1 < n) at.insert(p + 1);
    }
    for (uint32_t p : at) {
      const double x = c.col[p];
      const double y = *rc::gen::oneOf(rc::gen::just(x), rc::gen::just(std::nextafter(x, 0.0)), rc::gen::just(2 * x),
                                       rc::gen::just(x + first), genTerm(lead), genStart());
      c.reps.emplace_back(p, y);
    }
    return c;
  });
}

}  // namespace

RC_GTEST_PROP(RepeatedSum, FoldWithReplacementsEqualsTheLiteralFolds, ()) {
  const Column c = *genColumn();
  std::optional<double> mean;
  if (*rc::gen::arbitrary<bool>()) mean = *rc::gen::oneOf(rc::gen::just(c.col[c.col.size() / 2]), genStart());
  const double* m = mean ? &*mean : nullptr;
  const std::vector<double> got = foldWithReplacements(c.col, c.reps, m);
  RC_ASSERT(got.size() == c.reps.size());
  std::set<uint64_t> distinct;
  for (size_t i = 0; i < c.reps.size(); ++i) {
    const double want = literalFold(c.col, c.reps[i].first, c.reps[i].second, m);
    RC_LOG() << std::hexfloat << "replacement at " << c.reps[i].first << " by " << c.reps[i].second << "\n";
    RC_ASSERT(sameValue(got[i], want));
    distinct.insert(bits(want));
  }
  RC_CLASSIFY(distinct.size() < c.reps.size(), "sums met");
}

// Many candidates on a long constant column, one per position, as on an empty simulated cluster:
// their sums start apart and meet as they grow.
TEST(RepeatedSum, EveryPositionReplacedOnAConstantColumn) {
  for (double v : {65536.0, 0.1, 1048576.0 - 1024.0}) {
    std::vector<double> col(5000, v);
    col[1234] = v / 3;  // a break in the stretch
    std::vector<std::pair<uint32_t, double>> reps;
    for (uint32_t p = 0; p < col.size(); ++p) reps.emplace_back(p, v - 10.24 * (p % 3));
    const double mean = 4999.0 * v / 5000.0;
    for (const double* m : {static_cast<const double*>(nullptr), &mean}) {
      const std::vector<double> got = foldWithReplacements(col, reps, m);
      std::set<uint64_t> distinct;
      for (size_t i = 0; i < reps.size(); ++i) {
        const double want = literalFold(col, reps[i].first, reps[i].second, m);
        ASSERT_EQ(bits(got[i]), bits(want)) << "value " << v << " replacement at " << reps[i].first;
        distinct.insert(bits(want));
      }
      EXPECT_GT(distinct.size(), 3u) << v;  // not all sums agree: the fold's rounding shows
    }
  }
}

// The runs a walk jumps over are every maximal run of one value (bit for bit) of at least 32, as
// a scan of every value finds them: on columns of runs from a few values (zeros of both signs
// among them), with runs of 31, 32 and 33 at the start, the end and between others.
RC_GTEST_PROP(RepeatedSum, StretchesJumpedAreTheLongRuns, ()) {
  const std::vector<double> values{0.0, -0.0, 1.5, std::nextafter(1.5, 2.0), std::nan("")};
  const auto lengths = rc::gen::oneOf(rc::gen::inRange<size_t>(1, 4), rc::gen::element<size_t>(15, 16, 17, 31, 32, 33),
                                      rc::gen::inRange<size_t>(30, 100));
  const auto runs = *rc::gen::container<std::vector<std::pair<size_t, size_t>>>(
      rc::gen::pair(rc::gen::inRange<size_t>(0, values.size()), lengths));
  std::vector<double> col;
  for (const auto& [v, len] : runs) col.insert(col.end(), len, values[v]);
  std::vector<std::pair<size_t, size_t>> want;
  for (size_t s = 0; s < col.size();) {
    size_t e = s + 1;
    while (e < col.size() && bits(col[e]) == bits(col[s])) ++e;
    if (e - s >= 32) want.emplace_back(s, e);
    s = e;
  }
  RC_CLASSIFY(!want.empty(), "has a stretch");
  RC_ASSERT(stretchesJumped(col) == want);
}
