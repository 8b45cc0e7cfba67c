/*
 * Checks the cluster score and the per-metric statistics behind it, first on small hand-made nodes
 * with results worked out beforehand, then on random and large clusters against a plain
 * recomputation. Statistics come back in metric order, so a test reads a single metric by its
 * number and uses the whole score where weighted contributions add up. Incremental updates and the
 * scorer's answer for one changed node are held to a full computation over the changed nodes. The
 * reference for the later tests rebuilds each metric from the nodes' own component rows and is
 * compared by printed form and by the bits of the value.
 */
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Fixtures.hpp"
#include "../support/RandomCluster.hpp"

using corvel::show;
using namespace corvel::mirdex;

namespace {

// Replaces just the two index lists on the copy. Memory, disk and the other numbers stay as the
// fixture made them, so the counting metrics can be tested without placing instances.
Node withLists(Node n, std::vector<int64_t> p, std::vector<int64_t> s) {
  n.pList = IndexList(p);
  n.sList = IndexList(s);
  return n;
}

double value(const ClusterStatistics& st, size_t m) { return getStatisticValue(st.at(m)); }

}  // namespace

TEST(MetricsTest, PerMetricContributions) {
  Node on = fx::node(0);
  Node off = withLists(fx::node(1), {1, 2}, {3, 4, 5});
  off.offline = true;
  auto one = Container<Node>::fromList({{0, on}});
  auto two = Container<Node>::fromList({{0, on}, {1, off}});
  // The offline node has 2 primaries and 3 secondaries, so metric 4 counts 5 instances and metric
  // 5 counts 2 primaries. At weight 16 the primaries give 32, and the remaining 20 is 5 at weight
  // 4.
  EXPECT_EQ(compCV(two) - compCV(one), 52.0);
  auto st = compClusterStatistics(two);
  ASSERT_EQ(st.size(), 20u);
  EXPECT_EQ(value(st, 4), 5.0);
  EXPECT_EQ(value(st, 5), 2.0);

  Node failing = withLists(fx::node(2), {1, 2}, {3, 4, 5});
  failing.failN1 = true;
  // A node that fails the check counts with its whole lists, 2 + 3 = 5. The same node with the
  // flag cleared must count 0, which shows that the flag and not the lists switches the metric on.
  EXPECT_EQ(value(compClusterStatistics(std::vector<Node>{failing}), 2), 5.0);
  failing.failN1 = false;
  EXPECT_EQ(value(compClusterStatistics(std::vector<Node>{failing}), 2), 0.0);

  Node tags = fx::node(3);
  tags.pTags = addTags<std::string>({}, {"a", "a", "a", "b"});
  // Instances beyond the first of each tag are counted: "a" occurs three times and gives 2, "b"
  // occurs once and gives 0.
  EXPECT_EQ(value(compClusterStatistics(std::vector<Node>{tags}), 11), 2.0);

  // A single online node has no spread: only the count metrics remain.
  Node lone = fx::node(4);
  lone.locationScore = 3;
  lone.pRem = 0.25;
  // The location score enters as it is. In the second term one 0.25 is pRem and the other is the
  // weight of reserved_mem_rtotal.
  EXPECT_EQ(compCVNodes({lone}), 3.0 + 0.25 * 0.25);

  // Two nodes with free memory ratios 0.2 and 0.6: standard deviation 0.2, weight 0.5.
  Node a = fx::node(0), b = fx::node(1);
  a.pMem = 0.2;
  b.pMem = 0.6;
  // The mean is 0.4 and both deviations are 0.2, so sqrt((0.04 + 0.04) / 2) = 0.2. This divides by
  // the number of nodes; dividing by one less would give about 0.28.
  EXPECT_DOUBLE_EQ(value(compClusterStatistics(std::vector<Node>{a, b}), 0), 0.2);
}

// Without an online node there are no statistics at all, even though the offline node holds a
// primary that would otherwise count. The score is then 0 and the printout shrinks to its header,
// unpadded because no row widens the columns.
TEST(MetricsTest, NoOnlineNodes) {
  Node off = withLists(fx::node(0), {1}, {});
  off.offline = true;
  auto c = Container<Node>::fromList({{0, off}});
  EXPECT_TRUE(compClusterStatistics(c).empty());
  EXPECT_EQ(compCV(c), 0.0);
  EXPECT_EQ(compCV(Container<Node>()), 0.0);
  EXPECT_EQ(printStats("#", c), "# Field Value Weight\n");
}

TEST(MetricsTest, OptimalScore) {
  auto mk = [](double tMem, std::vector<PeerMap::Pair> peers) {
    Node n = fx::node(0);
    n.tMem = tMem;
    n.peers = PeerMap(std::move(peers));
    return n;
  };
  struct Case {
    // In the first case the peer entries sum to 100 + 50 + 50 = 200, set once against 1000 and
    // once against the total of 2000: 0.25 * (0.2 - 0.1) = 0.025. A single node, or a node with no
    // total memory, must give exactly 0.
    std::vector<Node> nodes;
    double want;
  } cases[] = {
      {{mk(1000, {{1, 100}, {2, 50}}), mk(1000, {{0, 50}})}, 0.25 * (200.0 / 1000 - 200.0 / 2000)},
      {{mk(1000, {{1, 100}})}, 0.0},
      {{mk(1000, {{1, 100}}), mk(0, {{0, 100}})}, 0.0},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<int64_t, Node>> v;
    // The lambda gives each node index 0, so the container keys come from the position in the
    // list.
    for (size_t i = 0; i < c.nodes.size(); ++i) v.emplace_back(static_cast<int64_t>(i), c.nodes[i]);
    EXPECT_EQ(optimalCVScore(Container<Node>::fromList(v)), c.want);
  }
  EXPECT_NEAR(0.25 * (200.0 / 1000 - 200.0 / 2000), 0.025, 1e-15);
}

TEST(MetricsTest, IncrementalUpdates) {
  auto [nodes, insts] = fx::place({fx::node(0), fx::node(1), fx::node(2)},
                                  {fx::drbd(0, 0, 1, 4096), fx::drbd(1, 1, 2, 2048), fx::drbd(2, 0, 2, 1024)});
  auto st = compClusterStatistics(nodes);
  const Instance& i = insts.at(0);
  // The instance's primary goes from node 0 to node 2 while its secondary stays on node 1. Two
  // before-and-after pairs therefore describe the whole change.
  Node p2 = removePri(nodes.at(0), i);
  Node t2 = addPriEx(true, nodes.at(2), i).value();
  auto upd = updateClusterStatisticsTwice(st, {nodes.at(0), p2}, {nodes.at(2), t2});
  auto changed = nodes.insert(0, p2).insert(2, t2);
  // Taking old values out of running sums and adding new ones rounds differently from summing
  // afresh, hence the tolerance.
  EXPECT_NEAR(compCVfromStats(upd), compCV(changed), 1e-12);

  // A key whose count falls to 0 stays in the updated map: one lower than a full computation.
  Node tagged = fx::node(0);
  tagged.instanceMap = addTags<std::pair<std::string, std::string>>({}, {{"rack1", "web"}});
  Node bare = fx::node(0);
  auto s1 = compClusterStatistics(std::vector<Node>{tagged, fx::node(1)});
  auto s2 = updateClusterStatistics(s1, {tagged, bare});
  // The full computation has no key and gives 0; the updated map has a total of 0 but still one
  // key, which gives 0 - 1 = -1.
  EXPECT_EQ(value(s2, 18), value(compClusterStatistics(std::vector<Node>{bare, fx::node(1)}), 18) - 1.0);

  // An offline node before the change touches only the offline metrics.
  Node off = withLists(fx::node(1), {7}, {8});
  off.offline = true;
  Node off2 = withLists(fx::node(1), {}, {});
  off2.offline = true;
  auto base = compClusterStatistics(std::vector<Node>{fx::node(0), off});
  auto moved = updateClusterStatistics(base, {off, off2});
  // Metric 4 falls from 2 to 0 and metric 5 from 1 to 0 as the lists are emptied. The others must
  // print just as before.
  for (size_t m = 0; m < 20; ++m) {
    if (m == 4 || m == 5)
      EXPECT_EQ(value(moved, m), 0.0);
    else
      EXPECT_EQ(show(moved[m]), show(base[m])) << m;
  }
}

TEST(MetricsTest, Breakdown) {
  auto c = Container<Node>::fromList({{0, fx::node(0)}, {1, fx::node(1)}});
  std::string text = printStats("  ", c);
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  // One header and 20 metrics, so metric m stands in lines[m + 1].
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[0], "   Field                         Value Weight");
  EXPECT_EQ(lines[1], "   free_mem_cv              0.00000000  x0.50");
  EXPECT_EQ(lines[6], "   offline_pri_cnt          0.00000000 x16.00");
  EXPECT_EQ(lines[20], "   reserved_mem_rtotal      0.00000000  x0.25");
}

// The exclusion-tag metric counts instances beyond the first per key: the exact score follows keys
// that appear, vanish or grow with the changed node.
TEST(MetricsTest, ExactScoreFollowsExclusionKeys) {
  using Key = std::pair<std::string, std::string>;
  auto tagged = [](int64_t idx, const std::vector<Key>& keys) {
    Node n = fx::node(idx);
    n.instanceMap = addTags<Key>({}, keys);
    return n;
  };
  // The starting count is 1: "r1"/"web" occurs once and "r1"/"db" twice on node 2. Joining "db" on
  // node 1 makes it 2, while removing the only "web" must leave it at 1, not lower it.
  const Container<Node> base = Container<Node>::fromList(
      {{0, tagged(0, {{"r1", "web"}})}, {1, tagged(1, {})}, {2, tagged(2, {{"r1", "db"}, {"r1", "db"}})}});
  const CVScorer scorer(base);
  struct Case {
    const char* what;
    Node changed;
  } cases[] = {
      {"a new key", tagged(1, {{"r2", "web"}})},
      {"a key of another node", tagged(1, {{"r1", "db"}})},
      {"the last of a key goes", tagged(0, {})},
      {"a key grows", tagged(0, {{"r1", "web"}, {"r1", "web"}})},
      {"a key shrinks", tagged(2, {{"r1", "db"}})},
  };
  for (const auto& c : cases) {
    // The change holds a pointer, so the node in `cases` has to outlive the call to exact.
    const CVScorer::Change ch{c.changed.idx, &c.changed};
    EXPECT_EQ(scorer.exact(&ch, 1), compCV(base.insert(c.changed.idx, c.changed))) << c.what;
  }
}

namespace {

// The statistics of the literal definition: each node's components, one column per metric, over
// the online or the offline nodes, aggregated by the kind's getter.
ClusterStatistics literalStatistics(const Container<Node>& nodes) {
  std::vector<std::vector<corvel::AggregateComponent>> on, off;
  nodes.forEach([&](int64_t, const Node& n) { (n.offline ? off : on).push_back(compDetailedCVNode(n)); });
  // Mirrors the rule that a cluster without online nodes has no statistics, whatever its offline
  // nodes hold.
  if (on.empty()) return {};
  ClusterStatistics out;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = detailedCVInfoExt[m];
    std::vector<corvel::AggregateComponent> column;
    // The metric's `online` flag picks the node set. If no node is offline, the offline metrics
    // are aggregated over an empty column.
    for (const auto& row : e.online ? on : off) column.push_back(row[m]);
    out.push_back(e.kind == StatisticKind::StdDev ? corvel::getStdDevStatistics(column)
                  : e.kind == StatisticKind::Sum  ? corvel::getSumStatistics(column)
                                                  : corvel::getMapStatistics(column));
  }
  return out;
}

}  // namespace

RC_GTEST_PROP(MetricsProperty, StatisticsAreThoseOfTheNodesComponents, ()) {
  rcluster::Shape shape;
  shape.maxInstances = 24;
  const auto c = rcluster::build(*rcluster::genCluster(shape));
  const ClusterStatistics got = compClusterStatistics(c.nodes);
  const ClusterStatistics want = literalStatistics(c.nodes);
  RC_ASSERT(got.size() == want.size());
  for (size_t m = 0; m < got.size(); ++m) {
    // Bit for bit, NaN included.
    RC_ASSERT(show(got[m]) == show(want[m]));
    RC_ASSERT(std::bit_cast<uint64_t>(getStatisticValue(got[m])) == std::bit_cast<uint64_t>(getStatisticValue(want[m])));
  }
}

// Clusters of different sizes and offline shares, one after another on one thread: large ones
// are taken in parallel, and each call's columns must be its own, whatever an earlier call left.
TEST(MetricsTest, StatisticsOfClustersInTurnAreThoseOfTheirComponents) {
  struct Case {
    int64_t nodes;
    int64_t offlineEvery;  // 0: none offline
  };
  // Large and small clusters alternate, and one without offline nodes follows one that has them,
  // so rows left over from a longer column would show up in the next result.
  const Case cases[] = {{5000, 11}, {300, 3}, {4500, 0}, {40, 2}, {6000, 7}, {9, 4}};
  for (const auto& c : cases) {
    std::vector<std::pair<int64_t, Node>> ns;
    for (int64_t i = 0; i < c.nodes; ++i) {
      Node n = fx::node(i);
      // The cluster size shifts the pattern: node 0 gets 0.08 among 5000 nodes and 0.01 among 300.
      // A stale column therefore differs in its values and not just in its length.
      n.pMem = 0.01 * static_cast<double>((i * 7 + c.nodes) % 13);
      n.pDsk = 0.1 / static_cast<double>(1 + (i + c.nodes) % 5);
      n.pRem = 0.001 * static_cast<double>(i % 17);
      // Testing for 0 first keeps the remainder from dividing by zero. With 9 nodes and a step of
      // 4, nodes 0, 4 and 8 are offline.
      n.offline = c.offlineEvery > 0 && i % c.offlineEvery == 0;
      if ((i + c.nodes) % 3 == 0) n.pList = {i};
      if ((i + c.nodes) % 4 == 0) n.sList = {i, i + 1};
      ns.emplace_back(i, n);
    }
    const auto nodes = Container<Node>::fromList(ns);
    const ClusterStatistics got = compClusterStatistics(nodes);
    const ClusterStatistics want = literalStatistics(nodes);
    ASSERT_EQ(got.size(), want.size()) << c.nodes;
    for (size_t m = 0; m < got.size(); ++m) {
      EXPECT_EQ(show(got[m]), show(want[m])) << c.nodes << " nodes, metric " << m;
      EXPECT_EQ(std::bit_cast<uint64_t>(getStatisticValue(got[m])),
                std::bit_cast<uint64_t>(getStatisticValue(want[m])))
          << c.nodes << " nodes, metric " << m;
    }
  }
}
