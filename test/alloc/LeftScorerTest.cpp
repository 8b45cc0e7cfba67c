// A placer's first call takes the scorer the placer before it left, whatever cluster that one
// scored: every step still chooses exactly the candidate (target, score) of a fresh full search.
#include <gtest/gtest.h>

#include <functional>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/Capacity.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

struct Placed {
  Container<Node> nodes;
  Container<Instance> instances;
  int64_t steps = 0;
};

// Up to `maxSteps` copies of `tmpl` placed by one placer, each step checked against the full
// search; the placer is gone (and has left its scorer) on return.
Placed runPlacer(const afx::Cluster& c, const Instance& tmpl, int64_t maxSteps, const std::string& where) {
  const auto targets = genAllocNodes(defaultOptions, c.groups, c.nodes, 1, true).value();
  RepeatedSingleAlloc placer(defaultOptions, targets.singles());
  Placed out{c.nodes, c.instances, 0};
  while (out.steps < maxSteps) {
    Instance copy = tmpl;
    copy.idx = static_cast<int64_t>(out.instances.size());
    copy.name = "new-" + corvel::show(out.steps);
    const auto got = afx::stepLikeFullSearch(placer, out.nodes, out.instances, copy, targets,
                                             where + " step " + corvel::show(out.steps));
    if (!got) break;
    for (const Node& n : got->candNodes) placer.changed(n.idx);
    out.nodes = got->candNodeList;
    out.instances = out.instances.insert(copy.idx, got->candInstance);
    ++out.steps;
  }
  return out;
}

afx::Cluster withNodes(afx::Cluster c, Container<Node> nodes) {
  c.nodes = std::move(nodes);
  return c;
}

Instance tagged(Instance i, std::vector<std::string> tags) {
  i.setExclTags(std::move(tags));
  return i;
}

}  // namespace

TEST(LeftScorerTest, NextPlacerChoosesAsTheFullSearch) {
  const afx::Cluster base = afx::random(5, 10, 1, 3);
  const afx::Cluster other = afx::random(8, 14, 1, 2);
  const Instance plain = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 3072, 20480);
  const Instance small = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 1024, 10240);
  const Instance excl = tagged(plain, {"e"});
  struct Case {
    const char* name;
    // The cluster and template of the placer that leaves its scorer, and the next placer's.
    std::function<afx::Cluster(const Placed&)> next;
    afx::Cluster first;
    Instance firstTmpl, nextTmpl;
  };
  const std::vector<Case> cases{
      // A second run from the cluster the first one started on (a capacity run's two runs).
      {"same start", [&](const Placed&) { return base; }, base, plain, small},
      // Exclusion tags changed the counts of the nodes the first run placed on.
      {"same start, counts back", [&](const Placed&) { return base; }, base, excl, plain},
      // From where the first run ended: no node differs.
      {"its end", [&](const Placed& p) { return withNodes(base, p.nodes); }, base, plain, small},
      // A node offline, on a cluster otherwise the first start: the scorer is built afresh.
      {"node offline", [&](const Placed&) {
         Node n = base.nodes.at(4);
         n.offline = true;
         return withNodes(base, base.nodes.insert(4, n));
       }, base, plain, small},
      // Other nodes altogether.
      {"other cluster", [&](const Placed&) { return base; }, other, plain, plain},
  };
  for (const Case& tc : cases) {
    const Placed first = runPlacer(tc.first, tc.firstTmpl, 6, std::string(tc.name) + " first");
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(first.steps, 0) << tc.name;
    const Placed next = runPlacer(tc.next(first), tc.nextTmpl, 1000, std::string(tc.name) + " next");
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(next.steps, 3) << tc.name;
  }
}

// A capacity run's tiered and standard runs leave and take scorers between them: run again with
// no scorer around before the first of them (a fresh process), each gives what it gave.
TEST(LeftScorerTest, RunsAfterOthersPlaceTheSameCopies) {
  const afx::Cluster c = afx::random(3, 12, 1, 2);
  const auto targets = genAllocNodes(defaultOptions, c.groups, c.nodes, 1, true).value();
  const Instance big = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 8192, 81920);
  const Instance small = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 1024, 10240);
  auto tiered = [&] { return tieredAlloc(afx::noCapacity(), c.nodes, c.instances, std::nullopt, big, targets, {}, {}).value(); };
  auto standard = [&] {
    return iterateAlloc(afx::noCapacity(), c.nodes, c.instances, std::nullopt, small, targets, {}, {}).value();
  };
  auto expectSameRun = [](const auto& a, const auto& b) {
    EXPECT_EQ(a.placed, b.placed);
    EXPECT_EQ(a.failures, b.failures);
    EXPECT_EQ(a.totals, b.totals);
  };
  const auto t1 = tiered();
  const auto s1 = standard();
  const auto s2 = standard();
  const auto t2 = tiered();
  expectSameRun(t1, t2);
  expectSameRun(s1, s2);
  EXPECT_GT(s1.placed.size(), 5u);
}
