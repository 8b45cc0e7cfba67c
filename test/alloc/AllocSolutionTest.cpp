/*
 * Pins down how single placement outcomes become one allocation answer, and how that answer is put
 * into words. Small builders make candidates, successes and failures with chosen scores, and the
 * tests fold them by hand so that expected counts, orders and winners can be worked out on paper.
 * Scores decide which candidate wins and node names show which one it was when scores tie. Order
 * is part of what is checked: later outcomes stand ahead of earlier ones in failure and log lists.
 */
#include <gtest/gtest.h>

#include "../cluster/Fixtures.hpp"
#include "Corvel/Mirdex/Cluster/AllocSolution.hpp"

using namespace corvel::mirdex;
using corvel::Result;

namespace {

// A candidate on the named nodes whose score tells it apart.
AllocCandidate cand(double score, std::vector<std::string> names = {"n"}) {
  AllocCandidate c;
  int64_t i = 0;
  for (const auto& n : names) c.candNodes.push_back(fx::node(i++, n));
  c.candScore = score;
  // The instance is the same for every candidate, so a test can tell two apart only by score or
  // nodes.
  c.candInstance = fx::drbd(0, 0, 1);
  return c;
}

OpResult<AllocCandidate> ok(double score) { return OpResult<AllocCandidate>::ok(cand(score)); }
OpResult<AllocCandidate> bad(FailMode m) { return OpResult<AllocCandidate>::bad(m); }

// The parts are set independently: allocs may be 3 with no candidate present, and fails is taken
// in the order given.
AllocSolution solWith(std::optional<double> score, int64_t allocs, std::vector<FailMode> fails) {
  AllocSolution s;
  if (score) s.asSolution = cand(*score);
  s.asAllocs = allocs;
  s.asFailures = std::move(fails);
  return s;
}

}  // namespace

TEST(AllocSolutionTest, DescriptionTexts) {
  // FailN1 comes first in the list, yet the text below puts FailMem first: reasons are grouped and
  // counted, not listed in order of arrival.
  AllocSolution a = solWith(std::nullopt, 3, {FailMode::FailN1, FailMode::FailMem, FailMode::FailN1});
  a.asSolution = cand(1.25, {"node-a", "node-b"});
  AllocSolution b = solWith(0.5, 1, {});
  b.asSolution->candNodes = {fx::node(0, "node-a")};
  struct Case {
    AllocSolution sol;
    const char* want;
  } cases[] = {
      {a, "score: 1.25000000, successes 3, failures 3 (FailMem: 1, FailN1: 2) for node(s) node-a/node-b"},
      {b, "score: 0.50000000, successes 1, failures 0 () for node(s) node-a"},
      {solWith(std::nullopt, 0, {FailMode::FailDisk, FailMode::FailDisk}),
       "No valid allocation solutions, failure reasons: FailDisk: 2"},
      {solWith(std::nullopt, 0, {}), "No valid allocation solutions, failure reasons: unknown reasons"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(genericDescribeSolution([](double s) { return formatMetrics(s); }, c.sol), c.want);
    AllocSolution annotated = annotateSolution(c.sol);
    // Stops the test before asLog[0] is read from an empty log.
    ASSERT_EQ(annotated.asLog.size(), 1u);
    EXPECT_EQ(annotated.asLog[0], c.want);
  }
}

TEST(AllocSolutionTest, GroupDescriptions) {
  Group g;
  g.name = "default";
  g.allocPolicy = corvel::AllocPolicy::AllocPreferred;
  AllocSolution s;
  s.asLog = {"first", "second"};
  EXPECT_EQ(solutionDescription(std::make_pair(g, Result<AllocSolution>::ok(s))),
            (std::vector<std::string>{"Group default (preferred): first", "Group default (preferred): second"}));
  // An error takes the place of the log lines, and its text leaves out the policy that the other
  // lines show in parentheses.
  EXPECT_EQ(solutionDescription(std::make_pair(g, Result<AllocSolution>::bad("no room"))),
            (std::vector<std::string>{"Group default: error no room"}));
  g.allocPolicy = corvel::AllocPolicy::AllocLastResort;
  // Lines come from the log alone, so a group whose solution has an empty log contributes none.
  EXPECT_TRUE(solutionDescription(std::make_pair(g, Result<AllocSolution>::ok(AllocSolution{}))).empty());
}

TEST(AllocSolutionTest, ConcatKeepsStrictlyBetterOnly) {
  AllocSolution s = concatAllocs(AllocSolution{}, ok(2.0));
  // This fold and the next two start from the same s, which holds one success, so each of them
  // counts 2 and not a running total.
  AllocSolution equal = concatAllocs(s, ok(2.0));
  AllocSolution worse = concatAllocs(s, ok(2.5));
  AllocSolution better = concatAllocs(s, ok(1.5));
  EXPECT_EQ(equal.asAllocs, 2);
  EXPECT_EQ(worse.asAllocs, 2);
  EXPECT_EQ(worse.asSolution->candScore, 2.0);
  EXPECT_EQ(better.asSolution->candScore, 1.5);
  // Equal scores take the newer candidate: tell them apart by their nodes.
  AllocSolution tagged = concatAllocs(s, OpResult<AllocCandidate>::ok(cand(2.0, {"newer"})));
  EXPECT_EQ(tagged.asSolution->candNodes[0].name, "newer");
  // Failures go in at the front and leave the success count at 1: FailDisk then FailMem reads back
  // as FailMem, FailDisk.
  AllocSolution failed = concatAllocs(concatAllocs(s, bad(FailMode::FailDisk)), bad(FailMode::FailMem));
  EXPECT_EQ(failed.asAllocs, 1);
  EXPECT_EQ(failed.asFailures, (std::vector<FailMode>{FailMode::FailMem, FailMode::FailDisk}));
}

TEST(AllocSolutionTest, SumAllocs) {
  AllocSolution a = solWith(1.0, 1, {FailMode::FailMem});
  a.asSolution->candNodes[0].name = "first";
  a.asLog = {"a"};
  AllocSolution b = solWith(1.0, 2, {FailMode::FailDisk});
  b.asSolution->candNodes[0].name = "second";
  b.asLog = {"b"};
  // On the tie at 1.0 the second argument's candidate wins, and its failures and log lines come
  // before the first's.
  AllocSolution s = sumAllocs(a, b);
  EXPECT_EQ(s.asSolution->candNodes[0].name, "second");
  EXPECT_EQ(s.asAllocs, 3);
  EXPECT_EQ(s.asFailures, (std::vector<FailMode>{FailMode::FailDisk, FailMode::FailMem}));
  EXPECT_EQ(s.asLog, (std::vector<std::string>{"b", "a"}));
  a.asSolution->candScore = 0.5;
  EXPECT_EQ(sumAllocs(a, b).asSolution->candNodes[0].name, "first");
  // A side without a candidate loses to one that has one, whichever score that is.
  EXPECT_EQ(sumAllocs(a, AllocSolution{}).asSolution->candNodes[0].name, "first");
  EXPECT_FALSE(sumAllocs(AllocSolution{}, AllocSolution{}).asSolution);
}

TEST(AllocSolutionTest, CollectionToSolutionTestsFromTheLowestScore) {
  AllocSolutionCollection c;
  c = concatAllocCollections(c, bad(FailMode::FailCPU));
  for (double s : {3.0, 1.0, 2.0}) c = concatAllocCollections(c, ok(s));
  std::vector<double> tested;
  auto sol = collectionToSolution(
      FailMode::FailN1,
      [&](const AllocCandidate& x) {
        tested.push_back(x.candScore);
        // Refusing 1.0 moves the search on to 2.0, which is accepted, so 3.0 is never tested.
        return x.candScore != 1.0;
      },
      c);
  EXPECT_EQ(tested, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(sol.asSolution->candScore, 2.0);
  // Three candidates less the one refused: 3.0 still counts as a success though it was not tested.
  EXPECT_EQ(sol.asAllocs, 2);
  EXPECT_EQ(sol.asFailures, (std::vector<FailMode>{FailMode::FailN1, FailMode::FailCPU}));

  auto none = collectionToSolution(FailMode::FailN1, [](const AllocCandidate&) { return false; }, c);
  EXPECT_FALSE(none.asSolution);
  EXPECT_EQ(none.asAllocs, 0);
  // Three refusals as FailN1 plus the FailCPU already folded in.
  EXPECT_EQ(none.asFailures.size(), 4u);

  auto empty = collectionToSolution(FailMode::FailN1, [](const AllocCandidate&) { return true; },
                                    AllocSolutionCollection{});
  EXPECT_FALSE(empty.asSolution);
  EXPECT_EQ(empty.asAllocs, 0);
  EXPECT_TRUE(empty.asFailures.empty());

  // Equal scores: the candidate folded in last is examined first.
  AllocSolutionCollection eq;
  eq = concatAllocCollections(eq, OpResult<AllocCandidate>::ok(cand(1.0, {"old"})));
  eq = concatAllocCollections(eq, OpResult<AllocCandidate>::ok(cand(1.0, {"new"})));
  auto first = collectionToSolution(FailMode::FailN1, [](const AllocCandidate&) { return true; }, eq);
  EXPECT_EQ(first.asSolution->candNodes[0].name, "new");
}

TEST(AllocSolutionTest, UpdateIlAndExtractNl) {
  std::vector<std::pair<int64_t, Instance>> iv;
  for (int64_t i = 0; i < 5; ++i) iv.emplace_back(i, fx::drbd(i, 0, 1));
  auto il = Container<Instance>::fromList(iv);
  AllocCandidate c = cand(1.0);
  c.candInstance.name = "placed";
  // The five instances hold indices 0 to 4, so the placed one goes in at 5, although the
  // candidate's own instance was built with index 0.
  EXPECT_EQ(updateIl(il, std::optional<AllocCandidate>(c)).at(5).name, "placed");
  EXPECT_EQ(updateIl(il, std::optional<AllocCandidate>()).size(), 5u);

  Node used = fx::node(0);
  // The -1 marks the place of the instance not yet numbered; extractNl puts its index there.
  used.pList = IndexList{3, -1, 7};
  Node other = fx::node(1);
  other.sList = IndexList{-1};
  c.candNodeList = Container<Node>::fromList({{0, used}, {1, other}});
  // Only nodes named here get the new index: node 1 is in the node list but not among these, so
  // its -1 stays.
  c.candNodes = {used};
  auto nl = extractNl(Container<Node>(), il, std::optional<AllocCandidate>(c));
  EXPECT_EQ(nl.at(0).pList.toVector(), (std::vector<int64_t>{3, 5, 7}));
  EXPECT_EQ(nl.at(1).sList.toVector(), (std::vector<int64_t>{-1}));
}

TEST(AllocSolutionTest, CollapseFailures) {
  auto empty = collapseFailures({});
  // Every mode has an entry even when nothing failed, so callers can rely on fixed positions, such
  // as 3 for FailN1 and 8 for FailInternal.
  ASSERT_EQ(empty.size(), 9u);
  EXPECT_EQ(empty.front(), std::make_pair(FailMode::FailMem, int64_t{0}));
  EXPECT_EQ(empty.back(), std::make_pair(FailMode::FailInternal, int64_t{0}));
  auto some = collapseFailures({FailMode::FailN1, FailMode::FailInternal, FailMode::FailN1});
  EXPECT_EQ(some[3], std::make_pair(FailMode::FailN1, int64_t{2}));
  EXPECT_EQ(some[8], std::make_pair(FailMode::FailInternal, int64_t{1}));
}
