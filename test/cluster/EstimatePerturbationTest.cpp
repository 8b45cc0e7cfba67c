// The test build's perturbation of the scorer's estimates: where each mode puts an estimate, and
// that every estimate the scorer hands out goes through it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../../bench/ClusterGen.hpp"
#include "../support/Bits.hpp"
#include "../support/PerturbedEstimates.hpp"
#include "Corvel/Mirdex/Cluster/EstimatePerturbation.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace estimate_perturbation_test {

using namespace corvel::mirdex;
using perturb::Mode;

#if MIRDEX_PERTURB_ESTIMATES

constexpr double inf = std::numeric_limits<double>::infinity();

// As the callers read an estimate: both ends, in doubles, enclose the exact score.
bool encloses(double est, double err, double exact) { return est - err <= exact && exact <= est + err; }

// The first online node holding a primary: its tries give estimates with an error to move.
const Node* firstNodeWithPrimaries(const gen::Cluster& c) {
  const Node* found = nullptr;
  c.nodes.forEach([&](int64_t, const Node& n) {
    if (!found && !n.offline && !n.pList.empty()) found = &n;
  });
  return found;
}

TEST(EstimatePerturbation, ModesReadFromText) {
  const struct {
    const char* text;
    bool ok;
    Mode mode;
    uint64_t seed;
  } cases[] = {
      {"", true, Mode::Off, 0},
      {"off", true, Mode::Off, 0},
      {"low", true, Mode::Low, 0},
      {"high", true, Mode::High, 0},
      {"random", true, Mode::Random, 0},
      {"random:42", true, Mode::Random, 42},
      {"random:18446744073709551609", true, Mode::Random, 18446744073709551609ULL},
      {"random:", false, Mode::Off, 0},
      {"random:4x", false, Mode::Off, 0},
      {"random:184467440737095516150", false, Mode::Off, 0},
      {"Low", false, Mode::Off, 0},
      {"lower", false, Mode::Off, 0},
  };
  for (const auto& c : cases) {
    Mode m = Mode::Off;
    uint64_t seed = 0;
    ASSERT_EQ(perturb::parseMode(c.text, m, seed), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(m, c.mode) << c.text;
    EXPECT_EQ(seed, c.seed) << c.text;
    Mode back = Mode::Off;
    uint64_t backSeed = 1;
    ASSERT_TRUE(perturb::parseMode(perturb::modeText(m, seed), back, backSeed)) << c.text;
    EXPECT_EQ(back, m) << c.text;
    EXPECT_EQ(backSeed, seed) << c.text;
  }
}

// Each end of the error as the doubles round it, or the nearest value whose ends as doubles still
// enclose the exact score; random points inside, reaching both ends and the space between, drawn
// anew each time.
TEST(EstimatePerturbation, EstimatesMoveToTheEndsOfTheirErrorAndBetween) {
  const struct {
    double est, err, exact, low, high;
  } cases[] = {
      {3.0, 0.5, 3.25, 2.75, 3.75},
      {-1.0, 0.25, -1.0, -1.25, -0.75},
      {7.0, 0.0, 7.0, 7.0, 7.0},
      // 1.0 - 2^-60 rounds to 1.0, which still encloses it.
      {1.0, 0x1p-60, 1.0, 1.0, 1.0},
      // exact + err rounds one unit too high: its lower end as a double lies above the exact
      // score, so one unit lower.
      {0x1.fdf19ec2fdabep-28, 0x1.ff27fd2f8c2b7p-32, 0x1.fdf19ec2fdabep-28, 0x1.ddff1ef004e93p-28,
       0x1.0ef20f4afb374p-27},
      // exact - err rounds one unit too low, the same way up.
      {0x1.79be4a3cc2d02p-11, 0x1.3719108a1e9d6p-7, 0x1.79be4a3cc2d02p-11, -0x1.1f7d2be652705p-7,
       0x1.4eb4f52deaca6p-7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.est << " +- " << c.err << " of " << c.exact);
    {
      mirdex_test::PerturbedEstimates on({Mode::Low});
      const double v = perturb::moved(c.est, c.err, c.exact);
      EXPECT_EQ(mirdex_test::bits(v), mirdex_test::bits(c.low));
      EXPECT_TRUE(encloses(v, c.err, c.exact));
    }
    {
      mirdex_test::PerturbedEstimates on({Mode::High});
      const double v = perturb::moved(c.est, c.err, c.exact);
      EXPECT_EQ(mirdex_test::bits(v), mirdex_test::bits(c.high));
      EXPECT_TRUE(encloses(v, c.err, c.exact));
    }
  }
  // Random points over many candidates: inside always, at either end and between often.
  int low = 0, high = 0, between = 0, sameApart = 0;
  for (uint64_t seed : {1, 2, 3}) {
    mirdex_test::PerturbedEstimates on({Mode::Random, seed});
    for (int k = 0; k < 200; ++k) {
      const double exact = 10.0 + k * 0.125, err = 0.5;
      const double v = perturb::moved(exact, err, exact);
      ASSERT_TRUE(encloses(v, err, exact)) << v;
      low += v == exact - err;
      high += v == exact + err;
      between += v > exact - err && v < exact + err && v != exact;
      // Drawn anew for the same estimate.
      sameApart += mirdex_test::bits(perturb::moved(exact, err, exact)) != mirdex_test::bits(v);
    }
  }
  EXPECT_GT(low, 150);
  EXPECT_GT(high, 150);
  EXPECT_GT(between, 100);
  EXPECT_GT(sameApart, 200);
}

TEST(EstimatePerturbation, UnknownEstimatesStayAndWrongOnesAreRefused) {
  mirdex_test::PerturbedEstimates on({Mode::High});
  EXPECT_TRUE(std::isnan(perturb::moved(std::nan(""), 1.0, 2.0)));
  EXPECT_EQ(perturb::moved(inf, 1.0, 2.0), inf);
  EXPECT_EQ(perturb::moved(2.5, inf, 2.0), 2.5);
  EXPECT_EQ(perturb::moved(2.5, 1.0, std::nan("")), 2.5);
  EXPECT_THROW(perturb::moved(2.5, 0.25, 2.0), corvel::ProgrammingError);
  EXPECT_THROW(perturb::moved(2.0, 0.0, std::nextafter(2.0, 3.0)), corvel::ProgrammingError);
  EXPECT_NO_THROW(perturb::moved(2.5, 0.5, 2.0));
}

// An estimate that stands for several candidates moves within its error of each: its low end is
// the highest score less the error, its high end the lowest plus the error, random points lie
// between; one too far from any of them is refused.
TEST(EstimatePerturbation, SharedEstimatesMoveWithinTheErrorOfEveryCandidate) {
  const struct {
    double est, err, least, most, low, high;
  } cases[] = {
      {3.0, 0.5, 2.875, 3.25, 2.75, 3.375},
      {3.0, 0.5, 2.5, 3.5, 3.0, 3.0},
      {-1.0, 0.25, -1.0, -1.0, -1.25, -0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.est << " +- " << c.err << " of " << c.least << " .. " << c.most);
    for (Mode m : {Mode::Low, Mode::High}) {
      mirdex_test::PerturbedEstimates on({m});
      const double v = perturb::moved(c.est, c.err, c.least, c.most);
      EXPECT_EQ(mirdex_test::bits(v), mirdex_test::bits(m == Mode::Low ? c.low : c.high));
    }
    int low = 0, high = 0, between = 0;
    mirdex_test::PerturbedEstimates on({Mode::Random, 7});
    for (int k = 0; k < 200; ++k) {
      const double v = perturb::moved(c.est, c.err, c.least, c.most);
      ASSERT_TRUE(encloses(v, c.err, c.least) && encloses(v, c.err, c.most)) << v;
      low += v == c.low;
      high += v == c.high;
      between += v > c.low && v < c.high;
    }
    EXPECT_GT(low, 50);
    EXPECT_GT(high, 50);
    if (c.low < c.high) {
      EXPECT_GT(between, 20);
    }
  }
  mirdex_test::PerturbedEstimates on({Mode::Low});
  EXPECT_THROW(perturb::moved(3.0, 0.5, 2.375, 3.0), corvel::ProgrammingError);
  EXPECT_THROW(perturb::moved(3.0, 0.5, 3.0, 3.625), corvel::ProgrammingError);
  EXPECT_THROW(perturb::moved(3.0, 0.5, 2.5, std::nextafter(3.5, 4.0)), corvel::ProgrammingError);
}

// A lower bound stays at the low end, rises to the least score at the high end and between them
// at random points; one above the least score is refused.
TEST(EstimatePerturbation, LowerBoundsRiseUpToTheLeastScore) {
  const struct {
    double lo, least;
  } cases[] = {{1.0, 1.5}, {-2.0, -2.0}, {0x1.fffffffffffffp-1, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << " below " << c.least);
    {
      mirdex_test::PerturbedEstimates on({Mode::Low});
      EXPECT_EQ(mirdex_test::bits(perturb::raised(c.lo, c.least)), mirdex_test::bits(c.lo));
    }
    {
      mirdex_test::PerturbedEstimates on({Mode::High});
      EXPECT_EQ(mirdex_test::bits(perturb::raised(c.lo, c.least)), mirdex_test::bits(c.least));
      EXPECT_EQ(mirdex_test::bits(perturb::lowerBound(c.lo, [&] { return c.least; })), mirdex_test::bits(c.least));
    }
    mirdex_test::PerturbedEstimates on({Mode::Random, 3});
    int high = 0, between = 0;
    for (int k = 0; k < 200; ++k) {
      const double v = perturb::raised(c.lo, c.least);
      ASSERT_TRUE(v >= c.lo && v <= c.least) << v;
      high += v == c.least;
      between += v > c.lo && v < c.least;
    }
    EXPECT_GT(high, 50);
    if (c.least - c.lo > 0.25) {
      EXPECT_GT(between, 20);
    }
  }
  mirdex_test::PerturbedEstimates on({Mode::High});
  EXPECT_THROW(perturb::raised(std::nextafter(2.0, 3.0), 2.0), corvel::ProgrammingError);
  EXPECT_EQ(perturb::raised(-inf, 2.0), -inf);
  EXPECT_EQ(perturb::raised(1.0, std::nan("")), 1.0);
}

// The scorer's estimate made for several candidates: moved within its error of each one named,
// refused where one lies outside it, and the candidates named for that estimate only.
TEST(EstimatePerturbation, AScorerEstimateStandsForTheCandidatesNamed) {
  const gen::Cluster c = gen::generate({12, 3, 1, 3, 4, true, 7});
  const CVScorer scorer(c.nodes);
  const Node* on = firstNodeWithPrimaries(c);
  ASSERT_NE(on, nullptr);
  const Node without = removePri(*on, c.instances.at(on->pList.front()));
  const CVScorer::Scored s = CVScorer::scored(without.idx, without);
  const double exact = scorer.exact(&s, 1);
  const double err = [&] {
    mirdex_test::PerturbedEstimates off({Mode::Off});
    return scorer.estimate(&s, 1).second;
  }();
  ASSERT_GT(err, 0.0);
  // Two others, a quarter of the error below and above the candidate's own score.
  const std::vector<double> others{exact - err / 4, exact + err / 4};
  const auto othersOf = [&](size_t k) { return others[k]; };
  for (Mode m : {Mode::Low, Mode::High}) {
    mirdex_test::PerturbedEstimates p({m});
    const auto e = perturb::standingFor(others.size(), othersOf, [&] { return scorer.estimate(&s, 1); });
    EXPECT_TRUE(encloses(e.first, e.second, others[0]) && encloses(e.first, e.second, others[1]));
    EXPECT_NEAR(e.first, m == Mode::Low ? others[1] - err : others[0] + err, err / 1024);
    // The next estimate is the candidate's alone again.
    EXPECT_NEAR(scorer.estimate(&s, 1).first, m == Mode::Low ? exact - err : exact + err, err / 1024);
  }
  mirdex_test::PerturbedEstimates p({Mode::High});
  const auto far = [&](size_t) { return exact + 3 * err; };
  EXPECT_THROW(perturb::standingFor(1, far, [&] { return scorer.estimate(&s, 1); }), corvel::ProgrammingError);
  EXPECT_NEAR(scorer.estimate(&s, 1).first, exact + err, err / 1024);
}

// Every entry point of the scorer's estimates hands out the moved estimate with its own error, the
// floor's score included: at the low end the estimate lies at or below the exact score, at the high
// end at or above it, and it moves from where it lies unperturbed.
TEST(EstimatePerturbation, EveryEstimateOfTheScorerIsMoved) {
  const gen::Cluster c = gen::generate({12, 3, 1, 3, 4, true, 7});
  const CVScorer scorer(c.nodes);
  // The tries of one node's first primary: the node without it, each other node with it.
  const Node* from = firstNodeWithPrimaries(c);
  ASSERT_NE(from, nullptr);
  const Node& source = *from;
  const Instance& inst = c.instances.at(source.pList.front());
  const Node without = removePri(source, inst);
  std::vector<Node> took;
  took.reserve(c.nodes.size());
  c.nodes.forEach([&](int64_t, const Node& n) {
    if (auto r = addPriEx(true, n, inst); r.isOk() && n.idx != source.idx) took.push_back(std::move(r).value());
  });
  std::vector<CVScorer::Scored> targets;
  for (const Node& t : took) targets.push_back(CVScorer::scored(t.idx, t));
  ASSERT_GE(targets.size(), 5u);
  const CVScorer::Scored first = CVScorer::scored(without.idx, without);
  const CVScorer::Prefix pre = scorer.prefix(first);
  struct Got {
    std::string entry;  // with the target's position
    double est, err, exact;
    std::optional<double> floor;
  };
  auto estimates = [&] {
    std::vector<Got> out;
    std::vector<std::pair<double, double>> each(targets.size()), within(targets.size());
    std::vector<uint8_t> ruled(targets.size());
    scorer.estimateEach(first, pre, targets.data(), targets.size(), each.data());
    scorer.estimateWithin(first, pre, targets.data(), targets.size(), within.data(), ruled.data());
    for (size_t i = 0; i < targets.size(); ++i) {
      const std::array<CVScorer::Scored, 2> sc{first, targets[i]};
      const std::array<CVScorer::Change, 2> ch{CVScorer::Change{without.idx, &without},
                                               CVScorer::Change{took[i].idx, &took[i]}};
      const double exact = scorer.exact(sc.data(), 2);
      auto add = [&](const char* entry, std::pair<double, double> e, std::optional<double> floor = {}) {
        out.push_back({entry + std::to_string(i), e.first, e.second, exact, floor});
      };
      add("changes ", scorer.estimate(ch.data(), 2));
      add("scored ", scorer.estimate(sc.data(), 2));
      add("prefix ", scorer.estimate(sc.data(), 2, pre));
      CVScorer::Floor f, g;
      const auto ef = scorer.estimate(sc.data(), 2, f);
      add("floor ", ef, f.score);
      const auto eg = scorer.estimate(sc.data(), 2, g, pre);
      add("floor and prefix ", eg, g.score);
      add("each ", each[i]);
      if (!ruled[i]) add("within ", within[i]);
    }
    return out;
  };
  std::map<std::string, Got> plain;
  {
    mirdex_test::PerturbedEstimates off({Mode::Off});
    for (const Got& g : estimates()) plain.emplace(g.entry, g);
  }
  for (Mode m : {Mode::Low, Mode::High}) {
    mirdex_test::PerturbedEstimates on({m});
    std::set<std::string> entries;
    int apart = 0;
    for (const Got& g : estimates()) {
      SCOPED_TRACE(perturb::modeText(m, 0) + ", " + g.entry);
      ASSERT_TRUE(std::isfinite(g.est) && std::isfinite(g.err));
      const std::string each = "each " + g.entry.substr(g.entry.rfind(' ') + 1);
      EXPECT_EQ(mirdex_test::bits(g.err), mirdex_test::bits(plain.at(each).err));
      EXPECT_TRUE(encloses(g.est, g.err, g.exact));
      EXPECT_TRUE(m == Mode::Low ? g.est <= g.exact : g.est >= g.exact);
      if (g.floor) {
        EXPECT_EQ(mirdex_test::bits(*g.floor), mirdex_test::bits(g.est - g.err));
      }
      apart += mirdex_test::bits(g.est) != mirdex_test::bits(plain.at(each).est);
      entries.insert(g.entry.substr(0, g.entry.rfind(' ')));
    }
    EXPECT_EQ(entries.size(), 7u);
    EXPECT_GT(apart, static_cast<int>(5 * targets.size()));
  }
}

#else

TEST(EstimatePerturbation, Built) { GTEST_SKIP() << "built without MIRDEX_PERTURB_ESTIMATES"; }

#endif

}  // namespace estimate_perturbation_test
