// A candidate's asks shared among threads, each answered by a thread's own checker of the cluster
// (with threads set by hand, the caller's too), taken over along the run as the caller's was:
// along long runs of placements, every candidate is asked of one carried checker in turn and of
// another sharing its asks among several threads, against the literal check. Crowded clusters
// of a dozen nodes whose last nodes are the fullest, so that candidates are refused by a node late
// in the order, after asks that accept; each checker answers many candidates, so that what one
// candidate leaves in a thread's checker (its changes to the group scorers, its sums' deltas)
// must not reach the next.
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "AllocFixtures.hpp"
#include "DrawnCluster.hpp"
#include "LiteralN1.hpp"
#include "PlacementRuns.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/N1/CheckerParts.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace threaded_asks {

// Mostly local primaries: a node of local instances only is asked again for every candidate of
// its group, so candidates have many asks.
const DiskTemplate templates[] = {DiskTemplate::DTPlain, DiskTemplate::DTPlain, DiskTemplate::DTPlain,
                                  DiskTemplate::DTFile,  DiskTemplate::DTDrbd8, DiskTemplate::DTRbd};
const int64_t sizes[] = {8192, 16384, 16384, 24576};

// `mirrored`: mostly mirrored, so that each node holds secondaries of many others, which a
// candidate on it marks to be asked again.
Instance drawInstance(int64_t p, int64_t s, bool mirrored = false) {
  DiskTemplate dt = mirrored && *rc::gen::inRange(0, 4) != 0 ? DiskTemplate::DTDrbd8
                                                             : templates[*rc::gen::inRange<size_t>(0, std::size(templates))];
  if (dt == DiskTemplate::DTDrbd8 && s < 0) dt = DiskTemplate::DTPlain;
  return afx::inst(-1, dt, p, s, sizes[*rc::gen::inRange<size_t>(0, std::size(sizes))]);
}

// 8 to 13 nodes in one group or two, filled near their edge, so that few proofs have slack and
// much of a group is asked again; the last nodes fullest. Of primaries of `kind` 0 mixed, 1 local
// only (of two sizes, the nodes' sums then settling few of them), 2 mostly mirrored.
Cluster drawCluster(int kind) {
  const int64_t n = *rc::gen::inRange<int64_t>(8, 14);
  const int64_t groups = *rc::gen::inRange<int64_t>(1, 3);
  std::vector<Node> ns = afx::nodes(n);
  for (Node& x : ns) {
    x.group = *rc::gen::inRange<int64_t>(0, groups);
    const int64_t late = x.idx >= n - 3 ? 2 : 0;
    x.nMem += 8192 * (2 + late + *rc::gen::inRange<int64_t>(0, 2));
  }
  if (kind != 1) return drawnCluster(ns, 7, [&](int64_t p, int64_t s) { return drawInstance(p, s, kind == 2); });
  return drawnCluster(ns, 7, [](int64_t p, int64_t) {
    return afx::inst(-1, DiskTemplate::DTPlain, p, -1, *rc::gen::element<int64_t>(8192, 8192, 16384));
  });
}

}  // namespace threaded_asks

using placement_runs::AskThreads;

RC_GTEST_PROP(ThreadedAsksTest, SharedAsksAnswerAsAsksInTurnAndTheLiteralCheck, ()) {
  const int kind = *rc::gen::inRange(0, 3);
  const bool local = kind == 1;
  Cluster c = threaded_asks::drawCluster(kind);
  const unsigned threads = *rc::gen::element(2u, 3u, 4u, 7u);
  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  AlgorithmOptions place = opts;
  place.algCapacity = false;
  AlgorithmOptions forced = place;
  forced.algIgnoreSoftErrors = true;

  std::optional<GlobalN1Checker> inTurn, shared;
  int accepted = 0, refused = 0;
  const int steps = *rc::gen::inRange(10, 30);
  for (int step = 0; step < steps; ++step) {
    // Both carried from their own last, as a run carries them; now and then the shared one is
    // skipped for a cluster, so that the threads' checkers catch up over more than one.
    const bool skip = shared && *rc::gen::inRange(0, 4) == 0;
    for (auto* ck : {&inTurn, &shared}) {
      if (ck == &shared && skip) continue;
      placement_runs::nextChecker(*ck, opts, c);
    }
    Instance inst = local ? afx::inst(-1, DiskTemplate::DTPlain, -1, -1, *rc::gen::element<int64_t>(8192, 16384))
                          : threaded_asks::drawInstance(-1, 0, kind == 2);  // mirrored ones too
    inst = setIdx(inst, static_cast<int64_t>(c.second.size()));
    inst.name = "new" + corvel::show(step);
    const std::vector<AllocCandidate> cands =
        placement_runs::candidatesFor(*rc::gen::inRange(0, 3) == 0 ? forced : place, c, inst);
    std::vector<size_t> acceptable;
    for (size_t k = 0; k < cands.size(); ++k) {
      const bool literal = literalRedundant(opts, after(c, cands[k]));
      bool one = false, many = false;
      // Both start from the same hint, and a refusal names the same refuser: the first in order.
      const int64_t hint = n1::lastRefusing;
      {
        AskThreads set(1);
        one = inTurn->accepts(cands[k]);
      }
      const int64_t refuserInTurn = n1::lastRefusing;
      if (!skip) {
        n1::lastRefusing = hint;
        AskThreads set(threads);
        many = shared->accepts(cands[k]);
        RC_ASSERT(many == literal);
        RC_ASSERT(n1::lastRefusing == refuserInTurn);
      }
      RC_ASSERT(one == literal);
      if (literal) acceptable.push_back(k);
      ++(literal ? accepted : refused);
    }
    if (cands.empty()) break;
    c = after(c, cands[placement_runs::pickedPlacement(cands.size(), acceptable, 8)]);
  }
  RC_TAG(accepted > 0, refused > 0);
}

// The same on clusters of a few dozen nodes, where candidates have dozens of asks, against the
// asks in turn alone (which the checker's other properties hold to the literal check).
RC_GTEST_PROP(ThreadedAsksTest, SharedAsksOnLargerClustersAnswerAsAsksInTurn, ()) {
  const afx::Cluster drawn = afx::random(*rc::gen::arbitrary<uint64_t>(), *rc::gen::inRange<int64_t>(24, 41),
                                         *rc::gen::inRange<int64_t>(1, 3), *rc::gen::inRange<int64_t>(3, 7));
  Cluster c{drawn.nodes, drawn.instances};
  const unsigned threads = *rc::gen::element(2u, 3u, 4u, 7u);
  AlgorithmOptions place = defaultOptions;
  place.algCapacity = false;
  std::optional<GlobalN1Checker> inTurn, shared;
  int accepted = 0, refused = 0;
  const int steps = *rc::gen::inRange(6, 14);
  for (int step = 0; step < steps; ++step) {
    for (auto* ck : {&inTurn, &shared}) placement_runs::nextChecker(*ck, defaultOptions, c);
    Instance inst = threaded_asks::drawInstance(-1, 0);
    inst = setIdx(inst, static_cast<int64_t>(c.second.size()));
    inst.name = "new" + corvel::show(step);
    const std::vector<AllocCandidate> cands = placement_runs::candidatesFor(place, c, inst);
    std::vector<size_t> acceptable;
    for (size_t k = 0; k < cands.size(); ++k) {
      bool one = false, many = false;
      const int64_t hint = n1::lastRefusing;
      {
        AskThreads set(1);
        one = inTurn->accepts(cands[k]);
      }
      const int64_t refuserInTurn = n1::lastRefusing;
      n1::lastRefusing = hint;
      {
        AskThreads set(threads);
        many = shared->accepts(cands[k]);
      }
      RC_ASSERT(many == one);
      RC_ASSERT(n1::lastRefusing == refuserInTurn);
      if (one) acceptable.push_back(k);
      ++(one ? accepted : refused);
    }
    if (cands.empty()) break;
    c = after(c, cands[placement_runs::pickedPlacement(cands.size(), acceptable, 8)]);
  }
  RC_TAG(accepted > 0, refused > 0);
}

// A run whose every placement fills a node so that the next candidate of its group is refused by
// that node alone, among several nodes the threads' checkers ask: a thread's checker of any earlier
// cluster of the run holds the node without that placement and would accept. Groups of five nodes
// of local instances of one size, in rooms of that size: the first node holds two of three rooms,
// the second none of two, the third one of two, the fourth two of two, the fifth one instance of
// two rooms, which only the second takes. Placing one more on the first node leaves the cluster
// redundant, but a candidate on the third node then leaves the first node's three instances room
// for two. The groups are filled one a step, each step's cluster differing from the one before in
// the group asked; the open groups' candidates, all accepted, ask the threads' checkers at every
// step.
TEST(ThreadedAsksTest, ThreadsCheckersAnswerForTheRunsLastCluster) {
  constexpr int64_t groups = 3, size = 5, mem = 16384;
  // Per node of a group: its rooms, and the rooms each of its instances takes.
  const std::vector<std::pair<int64_t, std::vector<int64_t>>> layout = {
      {3, {1, 1}}, {2, {}}, {2, {1}}, {2, {1, 1}}, {2, {2}}};
  const int64_t first = 0, third = 2;
  std::vector<Node> ns = afx::nodes(size * groups);
  std::vector<Instance> is;
  for (Node& x : ns) {
    x.group = x.idx / size;
    const auto& [rooms, held] = layout[static_cast<size_t>(x.idx % size)];
    x.nMem += (3 - rooms) * mem;
    for (int64_t r : held)
      is.push_back(afx::inst(static_cast<int64_t>(is.size()), DiskTemplate::DTPlain, x.idx, -1, r * mem));
  }
  Cluster c = fx::place(ns, is);
  const AlgorithmOptions place = afx::noCapacity();
  auto onto = [&](int64_t node) {
    Instance inst = setIdx(afx::inst(-1, DiskTemplate::DTPlain, -1, -1, mem), static_cast<int64_t>(c.second.size()));
    auto cand = allocateOnSingle(place, c.first, inst, node);
    EXPECT_TRUE(cand.isOk()) << "onto node " << node;
    return cand.value();
  };
  AskThreads set(2);
  std::optional<GlobalN1Checker> checker;
  for (int64_t step = 0; step <= groups; ++step) {
    placement_runs::nextChecker(checker, defaultOptions, c);
    // The group filled last step refuses a candidate on its third node; the open ones accept one
    // on their first (what this step places) or third.
    for (int64_t g = std::max<int64_t>(step - 1, 0); g < groups; ++g) {
      const bool filled = g < step;
      for (int64_t node : filled ? std::vector<int64_t>{third} : std::vector<int64_t>{third, first}) {
        const AllocCandidate cand = onto(size * g + node);
        const bool literal = literalRedundant(defaultOptions, after(c, cand));
        ASSERT_EQ(literal, !filled) << "step " << step << " node " << size * g + node;
        EXPECT_EQ(checker->accepts(cand), literal) << "step " << step << " node " << size * g + node;
      }
    }
    if (step < groups) c = after(c, onto(size * step + first));
  }
}

// Each thread's checker reads the margin moves of the candidate it asks for, never those a
// candidate before it left on its thread. One group: four nodes each hold a mirrored primary whose
// secondary is S and a local one that only T takes once S has taken the failover, so every proof
// holds with no slack, by its margins; a candidate on U (room for the new instance, none for the
// local ones) leaves T's room, and so the margins, as they were, while one on T takes its room and
// fails them all. Both are asked again and again, with the last refuser forgotten before each, so
// that the four nodes are asked by the threads' checkers every time: a thread that took the first
// candidate's moves for the second would accept it.
TEST(ThreadedAsksTest, ThreadsMarginMovesAreThoseOfTheCandidateAsked) {
  constexpr int64_t m = 16384, provers = 4;
  constexpr int64_t u = 0, s = 1, t = 2;
  std::vector<Node> ns = afx::nodes(3 + provers);
  // Unallocated memory (of 64512 at first): S and T room for one local instance, U for the new
  // half-sized one only, the provers for none.
  ns[u].nMem += 64512 - 12288;
  ns[s].nMem += 64512 - (m + 4096);
  ns[t].nMem += 64512 - (m + 4096);
  std::vector<Instance> is;
  for (int64_t p = 3; p < 3 + provers; ++p) {
    ns[p].nMem += 64512 - 2 * m - 4096;
    is.push_back(afx::inst(static_cast<int64_t>(is.size()), DiskTemplate::DTDrbd8, p, s, m));
    is.push_back(afx::inst(static_cast<int64_t>(is.size()), DiskTemplate::DTPlain, p, -1, m));
  }
  const Cluster c = fx::place(ns, is);
  const AlgorithmOptions place = afx::noCapacity();
  auto onto = [&](int64_t node) {
    const Instance inst =
        setIdx(afx::inst(-1, DiskTemplate::DTPlain, -1, -1, m / 2), static_cast<int64_t>(c.second.size()));
    auto cand = allocateOnSingle(place, c.first, inst, node);
    EXPECT_TRUE(cand.isOk()) << "onto node " << node;
    return cand.value();
  };
  const AllocCandidate keeps = onto(u), takes = onto(t);
  ASSERT_TRUE(literalRedundant(defaultOptions, c));
  ASSERT_TRUE(literalRedundant(defaultOptions, after(c, keeps)));
  ASSERT_FALSE(literalRedundant(defaultOptions, after(c, takes)));
  for (unsigned threads : {2u, 3u}) {
    AskThreads set(threads);
    const GlobalN1Checker checker(defaultOptions, c.first, c.second);
    for (int round = 0; round < 24; ++round) {
      const bool second = round >= 8 && round % 2 == 1;
      n1::lastRefusing = -1;
      EXPECT_EQ(checker.accepts(second ? takes : keeps), !second) << threads << " threads, round " << round;
    }
  }
}

// A candidate that several nodes refuse, where threads find the refusals in any order: the
// refuser named is the first of them in order, the one asking in turn names. One group: U has room
// for half an instance, T for one, X for none; A1 to A4 each hold one local instance that only T
// takes. A candidate of half an instance on T leaves each A without a target, so all four refuse;
// X keeps them from following each other's lanes. Each round asks a checker built afresh on a
// thread of its own, which knows no refuser to ask first.
TEST(ThreadedAsksTest, SharedAsksNameTheFirstRefuserInOrder) {
  constexpr int64_t m = 16384;
  std::vector<Node> ns = afx::nodes(7);
  ns[0].nMem += 64512 - (m / 2 + 4096);  // U
  ns[1].nMem += 64512 - (m + 4096);      // T
  ns[2].nMem += 64512 - 4096;            // X
  std::vector<Instance> is;
  for (int64_t p = 3; p < 7; ++p) {
    ns[p].nMem += 64512 - m - 4096;
    is.push_back(afx::inst(static_cast<int64_t>(is.size()), DiskTemplate::DTPlain, p, -1, m));
  }
  const Cluster c = fx::place(ns, is);
  const Instance inst =
      setIdx(afx::inst(-1, DiskTemplate::DTPlain, -1, -1, m / 2), static_cast<int64_t>(c.second.size()));
  auto cand = allocateOnSingle(afx::noCapacity(), c.first, inst, 1);
  ASSERT_TRUE(cand.isOk());
  const AllocCandidate takes = cand.value();
  ASSERT_TRUE(literalRedundant(defaultOptions, c));
  ASSERT_FALSE(literalRedundant(defaultOptions, after(c, takes)));
  for (unsigned threads : {1u, 2u, 4u}) {
    AskThreads set(threads);
    for (int round = 0; round < 8; ++round) {
      bool accepted = true;
      int64_t refuser = -1;
      std::thread([&] {
        n1::lastRefusing = -1;
        accepted = GlobalN1Checker(defaultOptions, c.first, c.second).accepts(takes);
        refuser = n1::lastRefusing;
      }).join();
      EXPECT_FALSE(accepted) << threads << " threads";
      EXPECT_EQ(refuser, 3) << threads << " threads, round " << round;
    }
  }
}
