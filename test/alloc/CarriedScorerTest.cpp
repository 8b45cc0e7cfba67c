// The N+1 checker taking over the group scorers of the checker before it, along runs of placements
// on small shared-storage clusters of many equal nodes (so that targets tie) and a few unequal
// ones: every scorer it holds, taken over or not, scores as one built afresh, and every candidate
// gets the answer of a checker built afresh for its cluster.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "AllocFixtures.hpp"
#include "LiteralN1.hpp"  // after()
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

struct ScorerRunShape {
  int64_t inFirst, inSecond;  // nodes per group
  int64_t unequal;            // the last nodes of each group, filled more than the others
  int64_t perNode;            // shared primaries per node at the start
};

}  // namespace

TEST(CarriedScorerTest, TakenOverScorersScoreAsFreshOnesAlongARun) {
  const ScorerRunShape shapes[] = {{8, 0, 1, 2}, {6, 3, 2, 2}, {5, 5, 1, 3}, {7, 2, 0, 1}};
  const int64_t sizes[] = {4096, 8192, 8192, 12288};
  AlgorithmOptions place = afx::noCapacity();
  AlgorithmOptions forced = place;
  forced.algIgnoreSoftErrors = true;
  size_t takenOver = 0, held = 0;
  int accepted = 0, refused = 0;
  for (const ScorerRunShape& sh : shapes)
    for (uint64_t seed = 1; seed <= 2; ++seed) {
      std::mt19937_64 rng(seed * 977 + static_cast<uint64_t>(sh.inFirst));
      auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
      std::vector<Node> ns;
      for (int64_t k = 0; k < sh.inFirst + sh.inSecond; ++k) {
        Node n = fx::node(k);
        const bool second = k >= sh.inFirst;
        n.group = second ? 1 : 0;
        const int64_t end = second ? sh.inFirst + sh.inSecond : sh.inFirst;
        if (k >= end - sh.unequal) n.nMem += 4096 * static_cast<int64_t>(1 + pick(4));
        ns.push_back(n);
      }
      std::vector<Instance> is;
      for (int64_t p = 0; p < static_cast<int64_t>(ns.size()); ++p)
        for (int64_t k = 0; k < sh.perNode; ++k)
          is.push_back(fx::shared(static_cast<int64_t>(is.size()), p, sizes[pick(std::size(sizes))]));
      auto [nl, il] = fx::place(ns, is);
      Cluster c{nl, il};
      std::optional<GlobalN1Checker> carried;
      for (int step = 0; step < 16; ++step) {
        std::optional<GlobalN1Checker> previous = std::move(carried);
        if (previous)
          carried.emplace(defaultOptions, c.first, c.second, *previous);
        else
          carried.emplace(defaultOptions, c.first, c.second);
        const GlobalN1Checker fresh(defaultOptions, c.first, c.second);
        size_t now = 0;
        ASSERT_TRUE(carried->keepsFreshScorers(&now)) << "seed " << seed << " step " << step;
        takenOver += now;
        const DiskTemplate dt = pick(5) == 0 ? DiskTemplate::DTPlain : DiskTemplate::DTRbd;
        const Instance inst = afx::inst(static_cast<int64_t>(c.second.size()), dt, -1, -1, sizes[pick(std::size(sizes))]);
        const AlgorithmOptions& o = pick(3) == 0 ? forced : place;
        std::vector<AllocCandidate> cands;
        for (int64_t t : c.first.keys())
          if (auto r = allocateOnSingle(o, c.first, inst, t); r.isOk()) cands.push_back(r.value());
        std::vector<size_t> acceptable;
        for (size_t k = 0; k < cands.size(); ++k) {
          const bool literal = fresh.accepts(cands[k]);
          ASSERT_EQ(carried->accepts(cands[k]), literal) << "seed " << seed << " step " << step << " cand " << k;
          // The scorers as the candidate left them.
          ASSERT_TRUE(carried->keepsFreshScorers(&now)) << "seed " << seed << " step " << step << " cand " << k;
          if (literal) acceptable.push_back(k);
          ++(literal ? accepted : refused);
        }
        held += now;
        if (cands.empty()) break;
        // Mostly an acceptable placement; sometimes any, so that runs go on past refusing clusters.
        const bool any = acceptable.empty() || pick(4) == 0;
        c = after(c, cands[any ? pick(cands.size()) : acceptable[pick(acceptable.size())]]);
      }
    }
  std::printf("taken over %zu, held %zu, accepted %d, refused %d\n", takenOver, held, accepted, refused);
  // The runs take scorers over and ask them, and meet both answers.
  EXPECT_GT(takenOver, 10u);
  EXPECT_GT(held, 10u);
  EXPECT_GT(accepted, 20);
  EXPECT_GT(refused, 20);
}
