// Whole balancing runs of the fast step against the plain search, step by step: every shortcut of
// the fast step (bounds, pending bests, the memo's carried floors and own-node changes) must leave
// each step's choice and resulting cluster as the plain search has them. The fast step keeps its
// memo from step to step as a run does, on one thread and on several.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../bench/ClusterGen.hpp"
#include "../support/Bits.hpp"
#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"
#include "RandomCluster.hpp"

namespace balancing_run_property {

using namespace corvel::mirdex;
using corvel::formatPrintf;
using corvel::show;
using random_cluster::ClusterSpec;

struct RunSpec {
  AlgorithmOptions opts;
  unsigned threads = 1;
  int steps = 0;
};

void showValue(const RunSpec& r, std::ostream& os) {
  const AlgorithmOptions& o = r.opts;
  os << (o.algDiskMoves ? "" : " --no-disk-moves") << (o.algInstanceMoves ? "" : " --no-instance-moves")
     << (o.algRestrictedMigration ? " --restricted-migration" : "") << (o.algEvacMode ? " --evac-mode" : "")
     << (o.algIgnoreSoftErrors ? " --ignore-soft-errors" : "") << " -g " << show(o.algMinGain)
     << " --min-gain-limit " << show(o.algMinGainLimit) << " -l " << r.steps << ", " << r.threads << " threads";
}

rc::Gen<RunSpec> runSpec(int maxSteps) {
  return rc::gen::exec([=] {
    RunSpec r;
    AlgorithmOptions& o = r.opts;
    // Mostly every move kind; each restriction often enough to be met.
    o.algDiskMoves = *rc::gen::weightedElement<bool>({{5, true}, {1, false}});
    o.algInstanceMoves = *rc::gen::weightedElement<bool>({{5, true}, {1, false}});
    o.algRestrictedMigration = *rc::gen::weightedElement<bool>({{5, false}, {1, true}});
    o.algEvacMode = *rc::gen::weightedElement<bool>({{6, false}, {1, true}});
    o.algIgnoreSoftErrors = *rc::gen::weightedElement<bool>({{4, false}, {1, true}});
    // Every gain accepted (the run goes on through near ties), the default, or only large ones.
    const int gains = *rc::gen::weightedElement<int>({{3, 0}, {2, 1}, {1, 2}});
    if (gains == 0) o.algMinGainLimit = -1.0;
    if (gains == 2) {
      o.algMinGain = 0.05;
      o.algMinGainLimit = 10.0;
    }
    r.threads = *rc::gen::element(2u, 3u, 5u);
    r.steps = *rc::gen::inRange(1, maxSteps + 1);
    return r;
  });
}

std::string moveText(const Table& t) { return random_cluster::moveText(t.tablePlacements.front()); }

// One step's outcome as the plain search has it.
struct Expected {
  std::optional<Table> next;
  std::string nodes;  // text form: unlike ==, it holds a value that is not a number equal to itself
};

// A step with nothing carried over: on a thread of its own, whose memo starts empty.
std::optional<Table> unmemoizedStep(const AlgorithmOptions& opts, const Table& t) {
  std::optional<Table> out;
  std::thread([&] { out = tryBalance(opts, t, 1); }).join();
  return out;
}

using Step = std::optional<Table> (*)(const AlgorithmOptions&, const Table&);

std::vector<Expected> referenceRun(const Table& start, const RunSpec& r, Step step) {
  std::vector<Expected> out;
  Table t = start;
  for (int s = 0; s < r.steps; ++s) {
    Expected e{step(r.opts, t), {}};
    if (e.next) e.nodes = show(e.next->tableNodes);
    const bool more = e.next.has_value();
    out.push_back(std::move(e));
    if (!more) break;
    t = *out.back().next;
  }
  return out;
}

// The fast run on a thread of its own, so that its memo starts empty and lives for the run; the
// first step where it departs from the plain run, described, or nothing.
std::optional<std::string> fastRunDeparts(const Table& start, const RunSpec& r, unsigned threads,
                                          const std::vector<Expected>& plain) {
  std::optional<std::string> failure;
  std::thread runner([&] {
    Table t = start;
    for (size_t s = 0; s < plain.size(); ++s) {
      const std::optional<Table> fast = tryBalance(r.opts, t, threads);
      const Expected& want = plain[s];
      auto fail = [&](const std::string& what) {
        failure = formatPrintf("step %d on %d threads: ", static_cast<int64_t>(s + 1), static_cast<int64_t>(threads)) +
                  what;
      };
      if (fast.has_value() != want.next.has_value()) {
        fail(fast ? "the fast step moves " + moveText(*fast) + ", the plain search nothing"
                  : "the fast step moves nothing, the plain search " + moveText(*want.next));
        return;
      }
      if (!fast) return;
      if (moveText(*fast) != moveText(*want.next) ||
          mirdex_test::bits(fast->tableScore) != mirdex_test::bits(want.next->tableScore)) {
        fail("the fast step moves " + moveText(*fast) + ", the plain search " + moveText(*want.next));
        return;
      }
      if (fast->tablePlacements.size() != want.next->tablePlacements.size() || show(fast->tableNodes) != want.nodes ||
          !(fast->tableInstances == want.next->tableInstances)) {
        fail("the same move leaves another cluster");
        return;
      }
      t = *fast;
    }
  });
  runner.join();
  return failure;
}

void checkRun(const Table& start, const RunSpec& r, Step reference) {
  const std::vector<Expected> plain = referenceRun(start, r, reference);
  RC_TAG(plain.back().next ? "stopped by the step limit" : "ran to the end");
  for (unsigned threads : {1u, r.threads}) {
    const auto failure = fastRunDeparts(start, r, threads, plain);
    if (failure) RC_FAIL(*failure);
  }
}

// Small clusters, where the plain search stays cheap enough for many runs: the step's bounds and
// pending bests against scoring every candidate on a new cluster.
RC_GTEST_PROP(BalancingRunProperty, FastRunsFollowThePlainSearch, ()) {
  const ClusterSpec c = *random_cluster::clusterSpec(5, 10, 2);
  const RunSpec r = *runSpec(5);
  const std::optional<Table> start = random_cluster::loadTable(random_cluster::stateText(c));
  RC_ASSERT(start.has_value());
  checkRun(*start, r, gen::literalTryBalance);
}

// The same with migration tags on some nodes and received on others, so that moves between them
// are refused: a search checks its instance's own nodes once for all its targets.
RC_GTEST_PROP(BalancingRunProperty, RunsWithMigrationTagsFollowThePlainSearch, ()) {
  const ClusterSpec c = *random_cluster::clusterSpec(5, 10, 2);
  const RunSpec r = *runSpec(5);
  std::optional<Table> start = random_cluster::loadTable(random_cluster::stateText(c));
  RC_ASSERT(start.has_value());
  for (int64_t k : start->tableNodes.keys()) {
    // Bit 0: the node's instances migrate only to nodes that receive "a"; bit 1: it does.
    const int tags = *rc::gen::inRange(0, 4);
    auto set = [&](int bit) { return tags & bit ? std::set<std::string>{"a"} : std::set<std::string>{}; };
    const Node& n = start->tableNodes.at(k);
    start->tableNodes = start->tableNodes.insert(k, setRecvMigrationTags(setMigrationTags(n, set(1)), set(2)));
  }
  checkRun(*start, r, gen::literalTryBalance);
}

// Clusters large enough that blocks hold several targets, so that the floors from the spans of
// their values pass whole blocks over (and with them the failover's block): a few steps against
// the plain search.
RC_GTEST_PROP(BalancingRunProperty, SpanFlooredRunsFollowThePlainSearch, ()) {
  const ClusterSpec c = *random_cluster::clusterSpec(34, 60, 3);
  const RunSpec r = *runSpec(3);
  const std::optional<Table> start = random_cluster::loadTable(random_cluster::stateText(c));
  RC_ASSERT(start.has_value());
  checkRun(*start, r, gen::literalTryBalance);
}

// Clusters large enough that a step keeps the memo (a move changes at most an eighth of the
// nodes), against steps that carry nothing over, whose results the property above and the
// exactness tests hold to the plain search: a step's result never depends on what the memo holds.
RC_GTEST_PROP(BalancingRunProperty, MemoizedRunsFollowUnmemoizedSteps, ()) {
  const ClusterSpec c = *random_cluster::clusterSpec(24, 27, 2);
  const RunSpec r = *runSpec(3);
  const std::optional<Table> start = random_cluster::loadTable(random_cluster::stateText(c));
  RC_ASSERT(start.has_value());
  checkRun(*start, r, unmemoizedStep);
}

// The same where blocks hold several targets: the blocks passed over by the floors from their
// spans, whose floors each step takes afresh, and the failover beside them.
RC_GTEST_PROP(BalancingRunProperty, SpanFlooredMemoizedRunsFollowUnmemoizedSteps, ()) {
  const ClusterSpec c = *random_cluster::clusterSpec(34, 60, 3);
  const RunSpec r = *runSpec(6);
  const std::optional<Table> start = random_cluster::loadTable(random_cluster::stateText(c));
  RC_ASSERT(start.has_value());
  checkRun(*start, r, unmemoizedStep);
}

// The same with every instance whose walk goes down the span tree measuring its blocks floored by
// their spans there and then, as instances on large clusters do after a while: the blocks measured
// beside those searched, or all of them searched in full, then carried as measured.
RC_GTEST_PROP(BalancingRunProperty, RunsMeasuringAtEveryDescentFollowUnmemoizedSteps, ()) {
  const ClusterSpec c = *random_cluster::clusterSpec(34, 60, 3);
  const RunSpec r = *runSpec(6);
  const std::optional<Table> start = random_cluster::loadTable(random_cluster::stateText(c));
  RC_ASSERT(start.has_value());
  struct Measuring {
    bool was = corvel::mirdex::step::setMeasureEveryDescent(true);
    ~Measuring() { corvel::mirdex::step::setMeasureEveryDescent(was); }
  } measuring;
  checkRun(*start, r, unmemoizedStep);
}

// Clusters for runs that fail instances over step after step. Mostly identical units, each a node
// holding the primaries of a few mirrored instances beside the node holding their secondaries:
// every unit's failovers tie with the others', so that while one unit's failover wins a step, the
// waiting instances' spans pass all their blocks over and leave their failovers apart, with floors
// of their own that the memo carries until one of them wins. At times a unit holds one instance
// more or less, or its first node is drained.
rc::Gen<ClusterSpec> failoverUnits() {
  return rc::gen::exec([] {
    using random_cluster::InstanceSpec;
    using random_cluster::NodeSpec;
    using random_cluster::NodeState;
    ClusterSpec c;
    const int units = *rc::gen::inRange(8, 16);
    const int shape = *rc::gen::inRange(0, static_cast<int>(random_cluster::shapes().size()));
    const int size = *rc::gen::inRange(0, static_cast<int>(random_cluster::sizes().size()));
    const int perUnit = *rc::gen::inRange(2, 7);
    for (int u = 0; u < units; ++u) {
      const NodeState pri = *rc::gen::weightedElement<NodeState>({{15, NodeState::Online}, {1, NodeState::Drained}});
      c.nodes.push_back(NodeSpec{shape, pri, u % 3});
      c.nodes.push_back(NodeSpec{shape, NodeState::Online, u % 3});
      const int count = *rc::gen::weightedElement<int>({{10, perUnit}, {1, perUnit + 1}, {1, perUnit - 1}});
      for (int i = 0; i < count; ++i) {
        InstanceSpec is;
        is.size = size;
        is.primary = 2 * u;
        is.secondary = 0;  // the next node: the unit's second
        c.instances.push_back(is);
      }
    }
    return c;
  });
}

// Restricted migration for the most part: a mirrored instance fails over or replaces its
// secondary, unless its primary is offline.
rc::Gen<RunSpec> failoverRunSpec() {
  return rc::gen::exec([] {
    RunSpec r;
    AlgorithmOptions& o = r.opts;
    o.algRestrictedMigration = *rc::gen::weightedElement<bool>({{1, false}, {4, true}});
    o.algEvacMode = *rc::gen::weightedElement<bool>({{8, false}, {1, true}});
    o.algIgnoreSoftErrors = *rc::gen::weightedElement<bool>({{3, false}, {1, true}});
    // Mostly every gain accepted, so that the run goes on through the ties.
    if (*rc::gen::weightedElement<bool>({{4, true}, {1, false}})) o.algMinGainLimit = -1.0;
    r.threads = *rc::gen::element(2u, 3u, 5u);
    r.steps = *rc::gen::inRange(10, 40);
    return r;
  });
}

// Runs through tied failovers, against steps that carry nothing over: the failovers kept apart from
// their blocks, whose floors must cover them from step to step. A quarter of the runs on small
// random clusters, mostly mirrored.
RC_GTEST_PROP(BalancingRunProperty, FailoverRunsFollowUnmemoizedSteps, ()) {
  // Each case is three runs of tens of steps; sixty already meet a failover floor that decides
  // a step several times over.
  static int cases = 0;
  if (++cases > 60) RC_SUCCEED("sixty runs judged");
  ClusterSpec c;
  if (*rc::gen::weightedElement<bool>({{3, true}, {1, false}})) {
    c = *failoverUnits();
  } else {
    c = *random_cluster::clusterSpec(16, 30, *rc::gen::inRange(2, 6));
    if (*rc::gen::weightedElement<bool>({{3, true}, {1, false}}))
      for (random_cluster::InstanceSpec& i : c.instances) i.tmpl = random_cluster::Template::Drbd;
  }
  const RunSpec r = *failoverRunSpec();
  const std::optional<Table> start = random_cluster::loadTable(random_cluster::stateText(c));
  RC_ASSERT(start.has_value());
  checkRun(*start, r, unmemoizedStep);
}

}  // namespace balancing_run_property
