#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "Fixtures.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"

using namespace corvel::mirdex;

namespace estimate_bound_test {

// A case sets node i's values on the base, and node 0's in the candidate.
struct EstimateCase {
  const char* name;
  size_t nodes;
  std::function<void(Node&, size_t i)> values;
  std::function<void(Node&)> candidate;
};

}  // namespace estimate_bound_test

using namespace estimate_bound_test;

// The estimate of a candidate that changes one node, with its error bound, encloses the candidate's
// exact score, in cases where the estimate's running statistics part from the ones computed anew
// by far more than the score's own rounding: a sum whose partial sums the candidate lifts past a
// power of two, where each small value then rounds the other way (only the sum's own allowance
// covers that), and a spread of large values far below their rounding, where the running update
// of the variance loses all its digits (only the spread's allowance covers that).
TEST(EstimateBoundTest, EstimateEnclosesExactScore) {
  constexpr double big = 0x1p50;
  const EstimateCase cases[] = {
      // Below 4096 * big the doubles lie 512 apart and 767 rounds to 512; from there on they lie
      // 1024 apart and it rounds to 1024: the sum anew gains 2^21 on the base's sum moved by big.
      {"location sums astride a power of two", 2 + 4095 + 4096,
       [](Node& n, size_t i) { n.locationScore = i < 2 ? 0 : i < 2 + 4095 ? static_cast<int64_t>(big) : 767; },
       [](Node& n) { n.locationScore = static_cast<int64_t>(big); }},
      // The running variance subtracts squares near 2^80, whose rounding dwarfs the spread's
      // variance of 2^-17: it comes out below zero and is held at 0.0.
      {"tiny spread of large values", 8,
       [](Node& n, size_t i) { n.pMem = 0x1p40 + static_cast<double>(i % 3) * 0x1p-8; },
       [](Node& n) { n.pMem = 0x1p40 + 0x1p-6; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int64_t, Node>> nv;
    for (size_t i = 0; i < c.nodes; ++i) {
      Node n = fx::quietNode(static_cast<int64_t>(i));
      c.values(n, i);
      nv.emplace_back(static_cast<int64_t>(i), n);
    }
    const Container<Node> base = Container<Node>::fromList(nv);
    Node moved = base.at(0);
    c.candidate(moved);
    const CVScorer scorer(base);
    const CVScorer::Change ch{0, &moved};
    const auto [est, err] = scorer.estimate(&ch, 1);
    const double exact = scorer.exact(&ch, 1);
    EXPECT_LE(std::fabs(exact - est), err);
  }
}
