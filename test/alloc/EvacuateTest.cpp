#include <set>

#include <gtest/gtest.h>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;
using corvel::EvacMode;

namespace {

afx::Cluster world(std::vector<Node> ns, const std::vector<Instance>& is) {
  auto [nl, il] = fx::place(std::move(ns), is);
  return {Container<Group>::fromList({{0, afx::group(0, "g0")}, {1, afx::group(1, "g1")}}), nl, il};
}

std::string evacMessage(const afx::Cluster& w, int64_t idx, EvacMode mode, const std::vector<int64_t>& cands) {
  auto r = nodeEvacInstance(defaultOptions, w.nodes, w.instances, mode, w.instances.at(idx), 0, cands);
  return r.isBad() ? r.error() : "ok";
}

}  // namespace

TEST(EvacuateTest, TemplateAndModeTable) {
  afx::Cluster w = world(afx::nodes(3), {afx::inst(0, DiskTemplate::DTFile, 0, -1, 1024),
                             afx::inst(1, DiskTemplate::DTPlain, 0, -1, 1024),
                             afx::inst(2, DiskTemplate::DTSharedFile, 0, -1, 1024),
                             afx::inst(3, DiskTemplate::DTDrbd8, 0, 1, 1024)});
  struct Case {
    int64_t idx;
    EvacMode mode;
    std::string want;
  } cases[] = {
      {0, EvacMode::ChangePrimary, "Instances of type file cannot be relocated"},
      {0, EvacMode::ChangeAll, "Instances of type file cannot be relocated"},
      {1, EvacMode::ChangeSecondary, "Instances of type plain cannot be relocated"},
      {2, EvacMode::ChangeSecondary, "Instances with disk template 'sharedfile' can't execute change secondary"},
      {2, EvacMode::ChangePrimary, "ok"},
      {3, EvacMode::ChangeSecondary, "ok"},
      {3, EvacMode::ChangeAll, "Can't find any good nodes for relocation: no nodes available"},
  };
  for (const auto& c : cases) EXPECT_EQ(evacMessage(w, c.idx, c.mode, {2}), c.want) << c.idx;
  EXPECT_EQ(evacMessage(w, 2, EvacMode::ChangePrimary, {}), "Can't find any good node: ");
}

TEST(EvacuateTest, FailureTextListsFailuresBeforeTheFirstSuccess) {
  auto ns = afx::nodes(4);
  ns[1].name = "node1";
  ns[1].nMem = 65000;  // no memory
  ns[2].name = "node2";
  ns[2].fDsk = 0;  // no disk for the mirror
  afx::Cluster w = world(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 3, 1024)});
  auto r = nodeEvacInstance(defaultOptions, w.nodes, w.instances, EvacMode::ChangeSecondary, w.instances.at(0), 0,
                            {1, 2});
  EXPECT_EQ(r.error(), "Can't find any good node:  Node node1 failed: FailMem; Node node2 failed: FailDisk;");
}

TEST(EvacuateTest, DrbdFailoverAndPairSearch) {
  auto ns = afx::nodes(5);
  afx::Cluster w = world(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 1024)});
  auto fo = nodeEvacInstance(defaultOptions, w.nodes, w.instances, EvacMode::ChangePrimary, w.instances.at(0), 0, {});
  ASSERT_TRUE(fo.isOk());
  EXPECT_EQ(std::get<1>(fo.value()).at(0).pNode, 1);
  EXPECT_EQ(std::get<2>(fo.value()).size(), 1u);

  // Offline primary: fail over first, then the three moves of the pair.
  ns[0].offline = true;
  afx::Cluster off = world(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 1024)});
  auto all = nodeEvacInstance(defaultOptions, off.nodes, off.instances, EvacMode::ChangeAll, off.instances.at(0), 0,
                              {2, 3, 4});
  ASSERT_TRUE(all.isOk()) << all.error();
  const Instance& moved = std::get<1>(all.value()).at(0);
  EXPECT_NE(moved.pNode, moved.sNode);
  EXPECT_TRUE(moved.pNode >= 2 && moved.sNode >= 2);
  // Migrate, replace-disks, migrate, replace-disks.
  EXPECT_EQ(std::get<2>(all.value()).size(), 4u);
}

TEST(EvacuateTest, TryNodeEvacKeepsRequestOrder) {
  auto ns = afx::nodes(4);
  ns[3].name = "full";
  ns[3].nMem = 65000;
  afx::Cluster w = world(ns, {afx::inst(0, DiskTemplate::DTRbd, 0, -1, 1024), afx::inst(1, DiskTemplate::DTPlain, 0, -1, 1024),
                       afx::inst(2, DiskTemplate::DTRbd, 1, -1, 1024)});
  auto r = tryNodeEvac(defaultOptions, w.groups, w.nodes, w.instances, EvacMode::ChangePrimary, {2, 1, 0});
  ASSERT_TRUE(r.isOk());
  const EvacSolution& s = std::get<2>(r.value());
  ASSERT_EQ(s.esMoved.size(), 2u);
  EXPECT_EQ(s.esMoved[0].instance, 2);
  EXPECT_EQ(s.esMoved[1].instance, 0);
  // Nodes 0 and 1 are evacuated, node 3 is full: both go to node 2.
  EXPECT_EQ(s.esMoved[0].nodes, (std::vector<int64_t>{2}));
  EXPECT_EQ(s.esMoved[1].nodes, (std::vector<int64_t>{2}));
  EXPECT_EQ(s.esOpCodes.size(), 2u);
  ASSERT_EQ(s.esFailed.size(), 1u);
  EXPECT_EQ(s.esFailed[0], std::make_pair(int64_t{1}, std::string("Instances of type plain cannot be relocated")));

  auto none = tryNodeEvac(defaultOptions, w.groups, w.nodes, w.instances, EvacMode::ChangeAll, {});
  EXPECT_TRUE(std::get<2>(none.value()).esMoved.empty());
  EXPECT_TRUE(std::get<0>(none.value()) == w.nodes);
}

TEST(EvacuateTest, ChangeGroupMovesIntoTheAllowedGroup) {
  auto ns = afx::nodes(4);
  ns[2].group = ns[3].group = 1;
  afx::Cluster w = world(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 1024), afx::inst(1, DiskTemplate::DTPlain, 1, -1, 1024)});
  auto r = tryChangeGroup(defaultOptions, w.groups, w.nodes, w.instances, {}, {0, 1});
  ASSERT_TRUE(r.isOk());
  const EvacSolution& s = std::get<2>(r.value());
  ASSERT_EQ(s.esMoved.size(), 1u);
  EXPECT_EQ(s.esMoved[0].group, 1);
  EXPECT_EQ(s.esFailed, (std::vector<std::pair<int64_t, std::string>>{
                            {1, "Instances of type plain cannot be relocated"}}));
  // Only the evacuated group itself is allowed: nothing has nodes to offer.
  auto self = tryChangeGroup(defaultOptions, w.groups, w.nodes, w.instances, {0}, {0});
  ASSERT_EQ(std::get<2>(self.value()).esFailed.size(), 1u);
  EXPECT_EQ(std::get<2>(self.value()).esFailed[0].second.rfind("no groups for evacuation: allowed groups was Just []", 0), 0u);
}

TEST(EvacuateTest, SplitInstances) {
  auto ns = afx::nodes(3);
  ns[2].group = 3;
  afx::Cluster w = world(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 2, 1024), afx::inst(1, DiskTemplate::DTDrbd8, 0, 1, 1024),
                       afx::inst(2, DiskTemplate::DTRbd, 2, -1, 1024)});
  auto split = findSplitInstances(w.nodes, w.instances);
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0].idx, 0);
  EXPECT_EQ(instanceGroup(w.nodes, w.instances.at(0)).error(),
            "Instance placed accross two node groups, primary 0, secondary 3");
  EXPECT_EQ(instanceGroup(w.nodes, w.instances.at(2)).value(), 3);
}

TEST(EvacuateTest, ChangeSecondaryExcludesOnlyTheSecondaries) {
  // A on 0/1 and B on 2/3 leave their secondaries; node 4 is full. A's primary stays a candidate
  // for B's new secondary, and the other way round.
  auto ns = afx::nodes(5);
  ns[4].nMem = 65000;
  afx::Cluster w = world(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 1024), afx::inst(1, DiskTemplate::DTDrbd8, 2, 3, 1024)});
  auto r = tryNodeEvac(defaultOptions, w.groups, w.nodes, w.instances, EvacMode::ChangeSecondary, {0, 1});
  const EvacSolution& s = std::get<2>(r.value());
  ASSERT_EQ(s.esMoved.size(), 2u);
  EXPECT_EQ(s.esMoved[0].nodes, (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(s.esMoved[1].nodes, (std::vector<int64_t>{2, 0}));
  EXPECT_EQ(std::get<1>(r.value()).at(1).sNode, 0);
}

namespace {

// The evacuation choices computed the plain way: every try applied to a new cluster and scored
// with the group score of that cluster.
std::optional<std::pair<Container<Node>, Instance>> plainRelocate(const Container<Node>& nl, const Instance& inst,
                                                                  int64_t g, const std::vector<int64_t>& cands) {
  std::optional<std::pair<Container<Node>, Instance>> best;
  double bestScore = 0.0;
  for (int64_t n : cands) {
    IMove m = inst.diskTemplate == DiskTemplate::DTDrbd8 ? ReplaceSecondary(n) : FailoverToAny(n);
    auto r = applyMoveEx(false, nl, inst, m);
    if (r.isBad()) continue;
    const double score = groupScore(std::get<0>(r.value()), g);
    if (!best || !(score > bestScore)) {
      best = std::make_pair(std::get<0>(r.value()), std::get<1>(r.value()));
      bestScore = score;
    }
  }
  return best;
}

// Every node but the instance's primary, as the candidates of a search.
std::vector<int64_t> othersThan(const Container<Node>& nl, int64_t pNode) {
  std::vector<int64_t> out;
  nl.forEach([&](int64_t k, const Node&) {
    if (k != pNode) out.push_back(k);
  });
  return out;
}

std::optional<std::pair<Container<Node>, Instance>> plainPairs(const Container<Node>& nl, const Instance& inst,
                                                               int64_t g, const std::vector<int64_t>& cands) {
  std::optional<std::pair<Container<Node>, Instance>> best;
  double bestScore = 0.0;
  for (int64_t p : cands)
    for (int64_t s : cands) {
      if (p == s) continue;
      Container<Node> cur = nl;
      Instance ci = inst;
      bool ok = true;
      for (IMove m : {ReplaceSecondary(p), Failover(), ReplaceSecondary(s)}) {
        auto r = applyMoveEx(false, cur, ci, m);
        if (r.isBad()) {
          ok = false;
          break;
        }
        cur = std::get<0>(r.value());
        ci = std::get<1>(r.value());
      }
      if (!ok) continue;
      const double score = groupScore(cur, g);
      if (!best || !(score > bestScore)) {
        best = std::make_pair(cur, ci);
        bestScore = score;
      }
    }
  return best;
}

}  // namespace

TEST(EvacuateTest, ChoicesEqualThePlainComputation) {
  int compared = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    auto c = afx::random(seed, 8, seed % 2 ? 1 : 2, 4, false);
    c.instances.forEach([&](int64_t, const Instance& inst) {
      if (inst.idx % 3 != 0) return;
      const int64_t g = c.nodes.at(inst.pNode).group;
      std::vector<int64_t> cands;
      c.nodes.forEach([&](int64_t k, const Node& n) {
        if (n.group == g && k != inst.pNode) cands.push_back(k);
      });
      const bool drbd = inst.diskTemplate == DiskTemplate::DTDrbd8;
      for (EvacMode mode : {EvacMode::ChangeSecondary, EvacMode::ChangeAll, EvacMode::ChangePrimary}) {
        if (!drbd && mode == EvacMode::ChangeSecondary) continue;
        if (drbd && mode == EvacMode::ChangePrimary) continue;
        auto want = drbd && mode == EvacMode::ChangeAll ? plainPairs(c.nodes, inst, g, cands)
                                                        : plainRelocate(c.nodes, inst, g, cands);
        auto got = nodeEvacInstance(defaultOptions, c.nodes, c.instances, mode, inst, g, cands);
        ASSERT_EQ(want.has_value(), got.isOk()) << seed << " " << inst.idx;
        if (!want) continue;
        EXPECT_TRUE(std::get<0>(got.value()) == want->first) << seed << " " << inst.idx;
        EXPECT_TRUE(std::get<1>(got.value()).at(inst.idx) == want->second) << seed << " " << inst.idx;
        ++compared;
      }
    });
  }
  EXPECT_GT(compared, 20);
}

TEST(EvacuateTest, ChangeSecondaryTiesGoToTheLaterCandidate) {
  // Identical spare nodes 2 and 3: either new secondary scores the same.
  afx::Cluster w = world(afx::nodes(4), {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 1024)});
  struct Case {
    std::vector<int64_t> candidates;
    int64_t chosen;
  } cases[] = {{{2, 3}, 3}, {{3, 2}, 2}};
  for (const auto& c : cases) {
    auto r = nodeEvacInstance(defaultOptions, w.nodes, w.instances, EvacMode::ChangeSecondary, w.instances.at(0), 0,
                              c.candidates);
    ASSERT_TRUE(r.isOk()) << r.error();
    EXPECT_EQ(std::get<1>(r.value()).at(0).sNode, c.chosen) << c.candidates[0];
  }
}

// The pair search keeps trial states per location score and scores pairs against the nodes every
// pair changes alike: location tags that differ between pairs, secondaries that already mirror the
// new primary, and identical nodes whose pairs all tie must still give the plain choice.
TEST(EvacuateTest, PairSearchEqualsThePlainOneWithTagsMirrorsAndTies) {
  int compared = 0;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    auto c = afx::random(seed, 9, 1, 5, false);
    c.nodes = c.nodes.map([](const Node& n) {
      return setLocationTags(n, n.idx % 3 == 0 ? std::set<std::string>{"rack:a", "pdu:1"}
                                : n.idx % 3 == 1 ? std::set<std::string>{"rack:a"}
                                                 : std::set<std::string>{"rack:b"});
    });
    c.instances.forEach([&](int64_t, const Instance& inst) {
      if (inst.diskTemplate != DiskTemplate::DTDrbd8) return;
      const std::vector<int64_t> cands = othersThan(c.nodes, inst.pNode);
      auto want = plainPairs(c.nodes, inst, 0, cands);
      auto got = nodeEvacInstance(defaultOptions, c.nodes, c.instances, EvacMode::ChangeAll, inst, 0, cands);
      ASSERT_EQ(want.has_value(), got.isOk()) << seed << " " << inst.idx;
      if (!want) return;
      EXPECT_TRUE(std::get<0>(got.value()) == want->first) << seed << " " << inst.idx;
      EXPECT_TRUE(std::get<1>(got.value()).at(inst.idx) == want->second) << seed << " " << inst.idx;
      ++compared;
    });
  }
  // Identical nodes: every pair of the same shape ties, and the last one tried wins.
  auto [nl, il] = fx::place(afx::nodes(6), {fx::drbd(0, 0, 1, 2048)});
  std::vector<int64_t> cands{2, 3, 4, 5};
  auto want = plainPairs(nl, il.at(0), 0, cands);
  auto got = nodeEvacInstance(defaultOptions, nl, il, EvacMode::ChangeAll, il.at(0), 0, cands);
  ASSERT_TRUE(want && got.isOk());
  EXPECT_TRUE(std::get<0>(got.value()) == want->first);
  EXPECT_TRUE(std::get<1>(got.value()).at(0) == want->second);
  EXPECT_GT(compared, 10);
}

// The pair search splits the new primaries into runs over worker threads and folds the runs' bests
// in order, and passes over a primary's pairs when their floor lies above the best score: every
// thread count must give the plain choice, ties across runs included (identical nodes, where the
// last pair tried wins), and the same job.
TEST(EvacuateTest, PairSearchGivesThePlainChoiceOnAnyThreadCount) {
  struct Case {
    std::string name;
    Container<Node> nodes;
    Container<Instance> instances;
  };
  std::vector<Case> cases;
  // Location tags make the location score vary by pair; without them whole rows of pairs are
  // passed over by their floors, which must keep every pair that can win.
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    auto c = afx::random(seed, seed <= 2 ? 10 : 14, 1, 4, false);
    if (seed <= 2)
      c.nodes = c.nodes.map([](const Node& n) {
        return setLocationTags(n, n.idx % 2 == 0 ? std::set<std::string>{"rack:a"} : std::set<std::string>{"rack:b"});
      });
    cases.push_back({"seed " + std::to_string(seed), c.nodes, c.instances});
  }
  auto [same, sameInsts] = fx::place(afx::nodes(9), {fx::drbd(0, 0, 1, 2048)});
  cases.push_back({"identical nodes", same, sameInsts});
  int compared = 0;
  for (const auto& c : cases) {
    c.instances.forEach([&](int64_t, const Instance& inst) {
      if (inst.diskTemplate != DiskTemplate::DTDrbd8) return;
      const std::vector<int64_t> cands = othersThan(c.nodes, inst.pNode);
      auto want = plainPairs(c.nodes, inst, 0, cands);
      auto one = nodeEvacInstance(defaultOptions, c.nodes, c.instances, EvacMode::ChangeAll, inst, 0, cands, 1);
      ASSERT_EQ(want.has_value(), one.isOk()) << c.name << " " << inst.idx;
      for (unsigned threads : {2u, 3u, 5u, 16u}) {
        auto got = nodeEvacInstance(defaultOptions, c.nodes, c.instances, EvacMode::ChangeAll, inst, 0, cands, threads);
        ASSERT_EQ(one.isOk(), got.isOk()) << c.name << " " << inst.idx << " on " << threads;
        if (!want) {
          EXPECT_EQ(got.error(), one.error()) << c.name << " " << inst.idx << " on " << threads;
          continue;
        }
        EXPECT_TRUE(std::get<0>(got.value()) == want->first) << c.name << " " << inst.idx << " on " << threads;
        EXPECT_TRUE(std::get<1>(got.value()).at(inst.idx) == want->second)
            << c.name << " " << inst.idx << " on " << threads;
        EXPECT_TRUE(std::get<2>(got.value()) == std::get<2>(one.value())) << c.name << " " << inst.idx;
        ++compared;
      }
    });
  }
  EXPECT_GT(compared, 60);
}

// When no pair gets through, the text names the failure of the last primary tried, also when each
// primary is searched on a thread of its own.
TEST(EvacuateTest, PairSearchFailureIsTheLastOneOnAnyThreadCount) {
  auto ns = afx::nodes(5);
  ns[2].fDsk = 0;       // cannot take the mirror
  ns[3].nMem = 65000;   // cannot run the instance
  ns[4].fDsk = 0;
  afx::Cluster w = world(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 1024)});
  struct Case {
    std::vector<int64_t> candidates;
    std::string want;
  } cases[] = {
      {{2, 3, 4}, "Can't find any good nodes for relocation: Allocation failed: Changing secondary to new primary: FailDisk"},
      {{4, 2, 3}, "Can't find any good nodes for relocation: Allocation failed: Changing secondary to new primary: FailMem"},
  };
  for (const auto& c : cases)
    for (unsigned threads : {1u, 2u, 3u}) {
      auto r = nodeEvacInstance(defaultOptions, w.nodes, w.instances, EvacMode::ChangeAll, w.instances.at(0), 0,
                                c.candidates, threads);
      ASSERT_TRUE(r.isBad()) << threads;
      EXPECT_EQ(r.error(), c.want) << c.candidates[0] << " on " << threads;
    }
}

// A primary's floor is taken on the base without the instance, so it must follow the primary's
// new state: here the instance lowers the score most on the empty nodes tried last, whose pairs a
// floor left on the old base would pass over.
TEST(EvacuateTest, PairSearchFloorFollowsTheNewPrimary) {
  std::vector<Instance> is{fx::drbd(0, 0, 1, 24000)};
  for (int64_t n = 2; n <= 7; ++n) is.push_back(fx::shared(n, n, 30000 + 500 * n));
  auto [nl, il] = fx::place(afx::nodes(10), is);
  std::vector<int64_t> cands{2, 3, 4, 5, 6, 7, 8, 9};
  auto want = plainPairs(nl, il.at(0), 0, cands);
  ASSERT_TRUE(want);
  ASSERT_GE(want->second.pNode, 8);
  for (unsigned threads : {1u, 3u}) {
    auto got = nodeEvacInstance(defaultOptions, nl, il, EvacMode::ChangeAll, il.at(0), 0, cands, threads);
    ASSERT_TRUE(got.isOk()) << got.error();
    EXPECT_TRUE(std::get<0>(got.value()) == want->first) << threads;
    EXPECT_TRUE(std::get<1>(got.value()).at(0) == want->second) << threads;
  }
}
