// The N+1 checker taking over the group scorers of the checker before it, along runs of placements
// on small shared-storage clusters of many equal nodes (so that targets tie) and a few unequal
// ones: every scorer it holds, taken over or not, scores as one built afresh, and every candidate
// gets the answer of a checker built afresh for its cluster.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "AllocFixtures.hpp"
#include "LiteralN1.hpp"  // after()
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

struct ScorerRunShape {
  int64_t inFirst, inSecond;  // nodes per group
  int64_t unequal;            // the last nodes of each group, filled more than the others
  int64_t perNode;            // shared primaries per node at the start
};

// Two groups of the shape's sizes, each one's last nodes given more memory, and the shared
// primaries of the sizes given, drawn from `rng`.
template <size_t N>
std::pair<Container<Node>, Container<Instance>> clusterOfShape(const ScorerRunShape& sh, const int64_t (&sizes)[N],
                                                               std::mt19937_64& rng) {
  std::vector<Node> ns;
  for (int64_t k = 0; k < sh.inFirst + sh.inSecond; ++k) {
    Node n = fx::node(k);
    const bool second = k >= sh.inFirst;
    n.group = second ? 1 : 0;
    const int64_t end = second ? sh.inFirst + sh.inSecond : sh.inFirst;
    if (k >= end - sh.unequal) n.nMem += 4096 * static_cast<int64_t>(1 + rng() % 4);
    ns.push_back(n);
  }
  std::vector<Instance> is;
  for (int64_t p = 0; p < static_cast<int64_t>(ns.size()); ++p)
    for (int64_t k = 0; k < sh.perNode; ++k)
      is.push_back(fx::shared(static_cast<int64_t>(is.size()), p, sizes[rng() % N]));
  return fx::place(ns, is);
}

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
      auto [nl, il] = clusterOfShape(sh, sizes, rng);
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

namespace {

// Whether two scorers score the base and every change of one or two of `group`'s nodes alike, bit
// for bit; the first difference otherwise.
std::string groupScorersDiffer(const CVScorer& carried, const CVScorer& fresh, const Container<Node>& group) {
  if (!afx::sameBits(carried.baseScore(), fresh.baseScore())) return "base scores differ";
  std::vector<Node> changed;
  std::vector<int64_t> keys = group.keys();
  for (int64_t k : keys) {
    Node n = group.at(k);
    n.fMem -= 512;
    changed.push_back(n);
  }
  for (size_t a = 0; a < keys.size(); ++a)
    for (size_t b = a; b < keys.size(); ++b) {
      const std::array<CVScorer::Change, 2> ch{CVScorer::Change{keys[a], &changed[a]},
                                               CVScorer::Change{keys[b], &changed[b]}};
      const size_t count = a == b ? 1 : 2;
      if (!afx::sameBits(carried.exact(ch.data(), count), fresh.exact(ch.data(), count)))
        return "exact scores differ at " + std::to_string(keys[a]) + "," + std::to_string(keys[b]);
      const auto x = carried.estimate(ch.data(), count), y = fresh.estimate(ch.data(), count);
      if (!afx::sameBits(x.first, y.first) || !afx::sameBits(x.second, y.second))
        return "estimates differ at " + std::to_string(keys[a]) + "," + std::to_string(keys[b]);
    }
  return "";
}

}  // namespace

// The group scorer an evacuation carries from one cluster to the next, through every kind of
// change one after another: it scores as a scorer built afresh on the group each time.
TEST(CarriedScorerTest, AGroupScorerCarriedAcrossClustersScoresAsAFreshOne) {
  using Change = std::function<Container<Node>(const Container<Node>&)>;
  auto edit = [](int64_t k, auto&& f) -> Change {
    return [k, f](const Container<Node>& nl) {
      Node n = nl.at(k);
      f(n);
      return nl.insert(k, n);
    };
  };
  auto less = [](int64_t by) { return [by](Node& n) { n.fMem -= by; }; };
  // Nodes 0-3 in group 0 (the scorer's), 4-7 in group 1.
  const std::pair<const char*, Change> steps[] = {
      {"a member changed", edit(1, less(1024))},
      {"an outsider changed", edit(5, less(2048))},
      {"a member stored anew as it was", edit(2, [](Node&) {})},
      {"two members changed", [&](const Container<Node>& nl) { return edit(3, less(512))(edit(0, less(3072))(nl)); }},
      {"a member and an outsider changed", [&](const Container<Node>& nl) { return edit(2, less(256))(edit(6, less(256))(nl)); }},
      {"a member moved out", edit(3, [](Node& n) { n.group = 1; })},
      {"an outsider moved in", edit(7, [](Node& n) { n.group = 0; })},
      {"a member went offline", edit(1, [](Node& n) { n = setOffline(n, true); })},
      {"a member came back online", edit(1, [](Node& n) { n = setOffline(n, false); })},
      {"a member added", [](const Container<Node>& nl) {
         Node n = fx::node(8);
         n.fMem -= 4096;
         return nl.insert(8, n);
       }},
      {"a member changed after the rebuild", edit(8, less(1024))},
  };
  afx::Cluster c = afx::random(7, 8, 2, 2);
  CarriedScorer carried;
  carried.of(c.nodes, 0);
  Container<Node> nl = c.nodes;
  for (const auto& [name, change] : steps) {
    nl = change(nl);
    const Container<Node> group = nl.filter([](const Node& n) { return n.group == 0; });
    const CVScorer fresh(group);
    EXPECT_EQ(groupScorersDiffer(carried.of(nl, 0), fresh, group), "") << name;
  }
}

// Candidates placed on one node one after another (two sizes there and back, then the next node):
// each candidate's group scorer gives the last one's nodes back and takes its own, the same node
// among both, and scores as one built afresh on the candidate's cluster.
TEST(CarriedScorerTest, CandidatesOnOneNodeLeaveTheScorersAsFreshOnes) {
  // The last with three primaries a node: the room counts settle many a node whose first shared
  // run is a single copy, and the scorers are read only where they do not.
  const ScorerRunShape shapes[] = {{8, 0, 1, 2}, {6, 3, 2, 2}, {7, 2, 0, 1}, {6, 2, 1, 3}};
  const int64_t sizes[] = {4096, 8192, 12288};
  const AlgorithmOptions place = afx::noCapacity();
  size_t held = 0;
  for (const ScorerRunShape& sh : shapes) {
    std::mt19937_64 rng(static_cast<uint64_t>(sh.inFirst * 31 + sh.unequal));
    auto [nl, il] = clusterOfShape(sh, sizes, rng);
    const GlobalN1Checker checker(defaultOptions, nl, il);
    const Instance small = afx::inst(static_cast<int64_t>(il.size()), DiskTemplate::DTRbd, -1, -1, sizes[0]);
    const Instance large = afx::inst(static_cast<int64_t>(il.size()), DiskTemplate::DTRbd, -1, -1, sizes[2]);
    for (int64_t t : nl.keys()) {
      auto a = allocateOnSingle(place, nl, small, t), b = allocateOnSingle(place, nl, large, t);
      if (!a.isOk() || !b.isOk()) continue;
      for (const AllocCandidate* cand : {&a.value(), &b.value(), &a.value()}) {
        checker.accepts(*cand);
        size_t now = 0;
        ASSERT_TRUE(checker.keepsFreshScorers(&now)) << "shape " << sh.inFirst << " target " << t;
        held += now;
      }
    }
  }
  // The checks reached the group scorers.
  EXPECT_GT(held, 10u);
}
