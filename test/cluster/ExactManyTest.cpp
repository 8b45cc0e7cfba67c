// Scoring many single-node candidates at once gives every candidate, bit for bit, the score of
// scoring it alone, on large clusters of identical nodes (where candidates tie but for rounding)
// as on mixed ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>

#include "../../bench/ClusterGen.hpp"
#include "../support/Bits.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"

using corvel::DiskTemplate;
using corvel::InstanceStatus;
using corvel::formatPrintf;
using namespace corvel::mirdex;

namespace {

using mirdex_test::bits;

Node sizedNode(int64_t i, double memGiB, double dskGiB, double cpus) {
  Node n = create(gen::nodeName(i), memGiB * 1024, 1024, static_cast<int64_t>(memGiB * 1024) - 1024,
                  dskGiB * 1024, static_cast<int64_t>(dskGiB * 1024), cpus, 0, false, 12, 12, 0, false);
  n = setIdx(n, i);
  n.failN1 = false;
  return n;
}

Instance instance(int64_t idx, int64_t mem, int64_t dsk, int64_t vcpus) {
  Instance i = create(formatPrintf("web-%05d.prod.example.com", idx), mem, dsk, {Disk{dsk, 1}}, vcpus,
                      InstanceStatus::Running, {}, true, -1, -1, DiskTemplate::DTPlain, 1, {}, false);
  return setIdx(i, idx);
}

// Nodes of the given sizes with `filled` of them (at random positions) holding 1 to 3 instances.
Container<Node> cluster(int64_t count, bool mixed, int64_t filled, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < count; ++i) {
    const double scale = mixed ? static_cast<double>(1 + rng() % 4) : 1.0;
    nv.emplace_back(i, sizedNode(i, 64 * scale, 1024 * scale, 16 * scale));
  }
  for (int64_t k = 0; k < filled; ++k) {
    Node& n = nv[rng() % nv.size()].second;
    const int64_t copies = 1 + static_cast<int64_t>(rng() % 3);
    for (int64_t c = 0; c < copies; ++c) {
      const int64_t mem = mixed ? 1024 * static_cast<int64_t>(1 + rng() % 8) : 4096;
      n = addPriEx(true, n, instance(100000 + 4 * k + c, mem, mem * 10, 2)).value();
    }
  }
  return Container<Node>::fromList(nv);
}

// Every node of `base` with one more instance: the same one, or one of random size per node.
std::vector<Node> withInstance(const Container<Node>& base, bool randomSize, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Node> out;
  base.forEach([&](int64_t k, const Node& n) {
    const int64_t mem = randomSize ? 512 * static_cast<int64_t>(1 + rng() % 16) : 2048;
    auto r = addPriEx(true, n, instance(200000 + k, mem, 20480, 1));
    out.push_back(r.isOk() ? r.value() : n);
  });
  return out;
}

struct Case {
  const char* what;
  Container<Node> base;
  std::vector<Node> changed;  // candidate nodes; their own index says where they go
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // Empty identical nodes: every column has zero variance before the change.
  Container<Node> empty = cluster(1200, false, 0, 1);
  out.push_back({"identical, empty", empty, withInstance(empty, false, 0)});
  Container<Node> partly = cluster(1500, false, 400, 2);
  out.push_back({"identical, partly filled", partly, withInstance(partly, false, 0)});
  Container<Node> mixed = cluster(800, true, 900, 3);
  out.push_back({"mixed sizes", mixed, withInstance(mixed, false, 0)});
  out.push_back({"random instance per node", mixed, withInstance(mixed, true, 4)});
  // Offline nodes as candidates, candidates equal to their base node, two on one node.
  const gen::Cluster g = gen::generate({300, 4, 1, 0, 7, true, 5});
  std::vector<Node> some = withInstance(g.nodes, true, 6);
  for (int64_t k = 0; k < 300; k += 9) some.push_back(g.nodes.at(k));
  some.push_back(some[10]);
  out.push_back({"offline nodes, unchanged and repeated candidates", g.nodes, some});
  return out;
}

std::vector<CVScorer::Change> changesOf(const std::vector<Node>& nodes) {
  std::vector<CVScorer::Change> ch;
  for (const Node& n : nodes) ch.push_back({n.idx, &n});
  return ch;
}

}  // namespace

TEST(ExactManyTest, EveryCandidateScoresAsAlone) {
  int orderSensitive = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const CVScorer scorer(c.base);
    ASSERT_TRUE(std::isfinite(scorer.baseScore()));
    std::vector<CVScorer::Change> ch = changesOf(c.changed);
    // A candidate for a node the base does not have changes nothing.
    Node stray = c.changed.front();
    ch.push_back({999999, &stray});
    std::vector<double> many(ch.size());
    scorer.exactMany(ch.data(), ch.size(), many.data());
    for (size_t i = 0; i < ch.size(); ++i) {
      const double alone = scorer.exact(&ch[i], 1);
      ASSERT_EQ(bits(many[i]), bits(alone)) << "candidate " << i << " on node " << ch[i].idx;
      // The incremental estimate sums in another order: where it differs in the last bits, a
      // different fold would too.
      if (bits(scorer.estimate(&ch[i], 1).first) != bits(alone)) ++orderSensitive;
    }
    EXPECT_EQ(bits(many.back()), bits(scorer.baseScore()));
  }
  EXPECT_GT(orderSensitive, 100);
}

// Values that break the running sums' order (NaN, infinities) or look equal but are not (-0.0).
// A 200-node cluster's candidates, each its node with an instance added, every third one holding
// such values at random in the metrics `ms`.
struct SpecialCandidates {
  gen::Cluster g = gen::generate({200, 4, 1, 0, 0, false, 8});
  std::vector<Node> nodes = withInstance(g.nodes, true, 9);
  std::vector<CVScorer::Scored> s;
  SpecialCandidates(uint64_t seed, std::array<size_t, 4> ms) {
    for (const Node& n : nodes) s.push_back(CVScorer::scored(n.idx, n));
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {std::nan(""), inf, -inf, -0.0, 0.0, 1e300};
    std::mt19937_64 rng(seed);
    for (size_t k = 0; k < s.size(); k += 3)
      for (size_t m : ms)
        if (rng() % 2) s[k].vals[m] = specials[rng() % std::size(specials)];
  }
};

TEST(ExactManyTest, SpecialValuesScoreAsAlone) {
  SpecialCandidates sc(10, {0, 2, 7, 12});
  const CVScorer scorer(sc.g.nodes);
  std::vector<CVScorer::Scored>& s = sc.s;
  std::vector<double> many(s.size());
  scorer.exactMany(s.data(), s.size(), many.data());
  int nan = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double alone = scorer.exact(&s[i], 1);
    ASSERT_TRUE(mirdex_test::sameValue(many[i], alone)) << "candidate " << i << ": " << many[i] << " alone " << alone;
    nan += std::isnan(alone);
  }
  EXPECT_GT(nan, 0);
}

// The batch scorer's lean walks give every candidate its score alone, bit for bit: on ties, mixed
// clusters, offline and repeated candidates, and on values that break the running sums' order.
TEST(ExactManyTest, BatchScoresAsAlone) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const CVScorer scorer(c.base);
    std::vector<CVScorer::Scored> s;
    for (const Node& n : c.changed) s.push_back(CVScorer::scored(n.idx, n));
    std::vector<double> batch(s.size());
    scorer.exactBatch(s.data(), s.size(), batch.data());
    for (size_t i = 0; i < s.size(); ++i)
      ASSERT_EQ(bits(batch[i]), bits(scorer.exact(&s[i], 1))) << "candidate " << i << " on node " << s[i].idx;
  }
  SpecialCandidates sc(12, {0, 1, 7, 19});
  const CVScorer scorer(sc.g.nodes);
  std::vector<CVScorer::Scored>& s = sc.s;
  std::vector<double> batch(s.size());
  scorer.exactBatch(s.data(), s.size(), batch.data());
  for (size_t i = 0; i < s.size(); ++i) {
    const double alone = scorer.exact(&s[i], 1);
    ASSERT_TRUE(mirdex_test::sameValue(batch[i], alone)) << "candidate " << i << ": " << batch[i] << " alone " << alone;
  }
  const gen::Cluster none = gen::generate({4, 1, 1, 0, 1, false, 11});
  const std::vector<Node> offline = withInstance(none.nodes, false, 0);
  std::vector<CVScorer::Scored> so;
  for (const Node& n : offline) so.push_back(CVScorer::scored(n.idx, n));
  std::vector<double> zero(so.size(), 1.0);
  CVScorer(none.nodes).exactBatch(so.data(), so.size(), zero.data());
  for (double x : zero) EXPECT_EQ(bits(x), bits(0.0));
}

// Alike candidates but for one metric's value, in a few of them: the batch tells the shapes and
// the tied runs apart by every metric, the first and last of a row and of a pair of metrics
// alike, and by the last candidate of a batch of either parity.
TEST(ExactManyTest, BatchTellsApartCandidatesDifferingInOneMetric) {
  struct Differ {
    const char* what;
    bool (*differs)(size_t i, size_t count);
  };
  const Differ patterns[] = {
      {"every other", [](size_t i, size_t) { return i % 2 == 1; }},
      {"the last only", [](size_t i, size_t count) { return i + 1 == count; }},
      {"the first only", [](size_t i, size_t) { return i == 0; }},
      {"the second only", [](size_t i, size_t) { return i == 1; }},
  };
  for (const int64_t count : {300, 299}) {
    const Container<Node> base = cluster(count, false, 0, 5);
    const CVScorer scorer(base);
    const std::vector<Node> changed = withInstance(base, false, 0);
    for (const size_t m : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{19}})
      for (const Differ& d : patterns) {
        SCOPED_TRACE(formatPrintf("%d nodes, metric %d, %s", static_cast<int>(count), static_cast<int>(m), d.what));
        std::vector<CVScorer::Scored> s;
        for (const Node& n : changed) s.push_back(CVScorer::scored(n.idx, n));
        for (size_t i = 0; i < s.size(); ++i)
          if (d.differs(i, s.size())) s[i].vals[m] = s[i].vals[m] * 0.75 + 1.0;
        std::vector<double> batch(s.size());
        scorer.exactBatch(s.data(), s.size(), batch.data());
        for (size_t i = 0; i < s.size(); ++i)
          ASSERT_EQ(bits(batch[i]), bits(scorer.exact(&s[i], 1))) << "candidate " << i;
        size_t odd = 0;
        while (!d.differs(odd, s.size())) ++odd;
        EXPECT_NE(bits(batch[odd]), bits(batch[odd == 0 ? 1 : odd - 1]));
      }
  }
}

// Candidates of one shape (alike empty nodes taking the same instance) among filled nodes, of one
// size or of mixed sizes: their sums differ only by where rounding falls, so a batch ends on one
// value per metric or on several (means apart too), and each candidate still scores as alone.
// Both ends occur across the table.
TEST(ExactManyTest, OneShapeBatchScoresAsAlone) {
  struct Table {
    int64_t nodes, filled;
    uint64_t seed;
    bool mixed;
  };
  const Table table[] = {{300, 0, 21, false},  {400, 40, 22, false}, {700, 150, 23, false}, {999, 300, 24, false},
                         {64, 20, 25, false},  {600, 300, 26, true}, {1000, 700, 27, true}, {257, 100, 28, true}};
  int oneScore = 0, severalScores = 0;
  for (const Table& t : table) {
    SCOPED_TRACE(formatPrintf("%d nodes, %d filled", static_cast<int>(t.nodes), static_cast<int>(t.filled)));
    const Container<Node> base = cluster(t.nodes, t.mixed, t.filled, t.seed);
    const CVScorer scorer(base);
    std::vector<CVScorer::Scored> s;
    double size = -1.0;
    for (const Node& n : withInstance(base, false, 0)) {
      if (!base.at(n.idx).pList.empty()) continue;
      if (size < 0) size = n.tMem;
      if (n.tMem == size) s.push_back(CVScorer::scored(n.idx, n));
    }
    ASSERT_GT(s.size(), 8u);
    std::vector<double> batch(s.size());
    scorer.exactBatch(s.data(), s.size(), batch.data());
    std::set<uint64_t> distinct;
    for (size_t i = 0; i < s.size(); ++i) {
      ASSERT_EQ(bits(batch[i]), bits(scorer.exact(&s[i], 1))) << "candidate " << i << " on node " << s[i].idx;
      distinct.insert(bits(batch[i]));
    }
    (distinct.size() == 1 ? oneScore : severalScores) += 1;
  }
  EXPECT_GT(oneScore, 0);
  EXPECT_GT(severalScores, 0);
}

TEST(ExactManyTest, NoOnlineNodes) {
  const gen::Cluster g = gen::generate({4, 1, 1, 0, 1, false, 11});
  const CVScorer scorer(g.nodes);
  const std::vector<Node> nodes = withInstance(g.nodes, false, 0);
  const auto ch = changesOf(nodes);
  std::vector<double> many(ch.size(), 1.0);
  scorer.exactMany(ch.data(), ch.size(), many.data());
  for (double x : many) EXPECT_EQ(bits(x), bits(0.0));
}

// A scorer carried from one cluster to the next, as a run of placements carries it, answers as a
// scorer built afresh: while instances come and go (their location-exclusion counts with them, a
// key vanishing when its last holder leaves) and when a node goes offline.
TEST(CarriedScorerTest, EqualsFreshScorer) {
  std::mt19937_64 rng(7);
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < 40; ++i) {
    Node n = sizedNode(i, 64, 1024, 16);
    n.locationTags = std::set<std::string>{i % 2 ? "rack-a" : "rack-b"};
    nv.emplace_back(i, n);
  }
  Container<Node> base = Container<Node>::fromList(nv);
  std::vector<Container<Node>> alive{base};  // every earlier cluster stays alive, as required
  std::vector<std::pair<int64_t, Instance>> placed;
  CVScorer carried(base);
  // The same carried by replace(), told the nodes that changed.
  CVScorer swapped(base);
  int64_t next = 0, removed = 0, offline = 0;
  for (int step = 0; step < 60; ++step) {
    std::vector<int64_t> touched;
    for (int c = 0; c <= step % 2; ++c) {
      if (step % 4 == 3 && !placed.empty()) {
        const auto [k, inst] = placed.back();
        placed.pop_back();
        base = base.insert(k, removePri(base.at(k), inst));
        touched.push_back(k);
        ++removed;
        continue;
      }
      const auto k = static_cast<int64_t>(rng() % 40);
      Instance inst = instance(next++, 1024 * static_cast<int64_t>(1 + rng() % 4), 10240, 1);
      if (rng() % 2) inst.setExclTags({"db"});
      auto r = addPriEx(true, base.at(k), inst);
      if (r.isBad()) continue;
      base = base.insert(k, r.value());
      touched.push_back(k);
      placed.emplace_back(k, inst);
    }
    bool wentOffline = false;
    if (step % 20 == 19) {
      Node n = base.at(step % 40);
      wentOffline = !n.offline;  // the last time, a node already offline
      n.offline = true;
      base = base.insert(n.idx, n);
      touched.push_back(n.idx);
      ++offline;
    }
    alive.push_back(base);
    carried.rebase(base);
    const CVScorer fresh(base);
    std::vector<CVScorer::Change> swaps;
    for (int64_t k : touched) swaps.push_back({k, base.lookup(k)});
    // A node going offline moves between the column sets: refused, and the scorer left as it was.
    const double before = swapped.baseScore();
    ASSERT_EQ(swapped.replace(swaps.data(), swaps.size()), !wentOffline) << "step " << step;
    if (wentOffline) {
      ASSERT_EQ(bits(swapped.baseScore()), bits(before));
      swapped = CVScorer(base);
    }
    for (const CVScorer* s : {&carried, &swapped}) {
      const CVScorer::BaseStats a = s->baseStats(), b = fresh.baseStats();
      ASSERT_EQ(bits(s->baseScore()), bits(fresh.baseScore())) << "step " << step;
      ASSERT_EQ(bits(a.map), bits(b.map)) << "step " << step;
      for (size_t m = 0; m < cvMetricCount; ++m) {
        ASSERT_EQ(bits(a.sum[m]), bits(b.sum[m])) << "step " << step << " metric " << m;
        ASSERT_EQ(bits(a.var[m]), bits(b.var[m])) << "step " << step << " metric " << m;
        ASSERT_EQ(bits(a.maxAbs[m]), bits(b.maxAbs[m])) << "step " << step << " metric " << m;
      }
    }
    base.forEach([&](int64_t k, const Node& n) {
      auto r = addPriEx(true, n, [&] {
        Instance i = instance(1000000 + k, 2048, 20480, 1);
        i.setExclTags({"db"});
        return i;
      }());
      if (r.isBad()) return;
      const CVScorer::Change ch{k, &r.value()};
      ASSERT_EQ(bits(carried.exact(&ch, 1)), bits(fresh.exact(&ch, 1))) << "step " << step << " node " << k;
      ASSERT_EQ(bits(swapped.estimate(&ch, 1).second), bits(fresh.estimate(&ch, 1).second)) << "step " << step;
      const auto [e1, b1] = carried.estimate(&ch, 1);
      const auto [e2, b2] = fresh.estimate(&ch, 1);
      ASSERT_EQ(bits(e1), bits(e2)) << "step " << step << " node " << k;
      ASSERT_EQ(bits(b1), bits(b2));
    });
  }
  EXPECT_GT(removed, 5);
  EXPECT_EQ(offline, 3);
}

// A carried scorer folds again only the metrics whose column changed: changes that touch one
// metric, a few, or most of them, on online and offline nodes, one after another, leave it equal
// bit for bit to a scorer built afresh, carried by rebase() or by replace(), and that one scores
// as the statistics built from the nodes do, with and without offline nodes.
TEST(CarriedScorerTest, FoldsOnlyChangedMetricsAsFresh) {
  for (const bool withOffline : {true, false}) {
    SCOPED_TRACE(withOffline ? "offline nodes" : "no offline nodes");
    std::vector<std::pair<int64_t, Node>> nv;
    for (int64_t i = 0; i < 30; ++i) {
      Node n = sizedNode(i, 64 + static_cast<double>(i % 3), 1024, 16);
      n.offline = withOffline && i % 10 == 9;
      nv.emplace_back(i, n);
    }
    Container<Node> base = Container<Node>::fromList(nv);
    std::vector<Container<Node>> alive{base};
    CVScorer carried(base), swapped(base);
    struct Tweak {
      const char* what;
      int64_t node;
      void (*apply)(Node&);
    };
    const Tweak tweaks[] = {
        {"free memory", 3, [](Node& n) { n.pMem *= 0.5; }},
        {"cpu load", 4, [](Node& n) { n.utilLoad.cpuWeight += 3.0; }},
        {"nothing", 5, [](Node&) {}},
        {"spindles, both columns", 6, [](Node& n) {
           n.instSpindles += 2.0;
           n.instSpindlesForth += 2.0;
         }},
        {"an instance on a node that may be offline", 9, [](Node& n) {
           const bool offline = n.offline;
           n = addPriEx(true, n, instance(500, 2048, 20480, 1)).value();
           n.offline = offline;
         }},
        {"free memory back", 3, [](Node& n) { n.pMem *= 2.0; }},
        {"an instance", 7, [](Node& n) { n = addPriEx(true, n, instance(501, 4096, 40960, 2)).value(); }},
        {"every load", 8, [](Node& n) {
           n.utilLoad.cpuWeight += 1.0;
           n.utilLoad.memWeight += 1.0;
           n.utilLoad.dskWeight += 1.0;
           n.utilLoad.netWeight += 1.0;
           n.pRem += 1.0;
           n.pDsk *= 0.25;
         }},
        {"free memory of a node with the largest value", 29, [](Node& n) { n.pMem *= 0.1; }},
    };
    for (int round = 0; round < 2; ++round)
      for (const Tweak& t : tweaks) {
        SCOPED_TRACE(std::string(t.what) + (round ? ", again" : ""));
        Node n = base.at(t.node);
        t.apply(n);
        base = base.insert(t.node, n);
        alive.push_back(base);
        carried.rebase(base);
        const CVScorer::Change ch{t.node, base.lookup(t.node)};
        ASSERT_TRUE(swapped.replace(&ch, 1));
        const CVScorer fresh(base);
        ASSERT_EQ(bits(fresh.baseScore()), bits(compCV(base)));
        for (const CVScorer* s : {&carried, &swapped}) {
          const CVScorer::BaseStats a = s->baseStats(), b = fresh.baseStats();
          ASSERT_EQ(bits(s->baseScore()), bits(fresh.baseScore()));
          for (size_t m = 0; m < cvMetricCount; ++m) {
            ASSERT_EQ(bits(a.sum[m]), bits(b.sum[m])) << "metric " << m;
            ASSERT_EQ(bits(a.var[m]), bits(b.var[m])) << "metric " << m;
            ASSERT_EQ(bits(a.maxAbs[m]), bits(b.maxAbs[m])) << "metric " << m;
          }
          // The estimate's rounding allowance reads the base's largest values.
          const Node probe = addPriEx(true, base.at(1), instance(900, 1024, 10240, 1)).value();
          const CVScorer::Change pc{1, &probe};
          ASSERT_EQ(bits(s->estimate(&pc, 1).second), bits(fresh.estimate(&pc, 1).second));
          ASSERT_EQ(bits(s->exact(&pc, 1)), bits(fresh.exact(&pc, 1)));
        }
      }
  }
}

namespace {

// Every statistic the scorer keeps and a few of its answers, bit for bit against a fresh build.
void expectScoresAsFresh(const CVScorer& s, const Container<Node>& base, const Node& probeOf) {
  const CVScorer fresh(base);
  const CVScorer::BaseStats a = s.baseStats(), b = fresh.baseStats();
  ASSERT_EQ(bits(s.baseScore()), bits(fresh.baseScore()));
  ASSERT_EQ(bits(a.map), bits(b.map));
  for (size_t m = 0; m < cvMetricCount; ++m) {
    ASSERT_EQ(bits(a.sum[m]), bits(b.sum[m])) << "metric " << m;
    ASSERT_EQ(bits(a.var[m]), bits(b.var[m])) << "metric " << m;
    ASSERT_EQ(bits(a.maxAbs[m]), bits(b.maxAbs[m])) << "metric " << m;
  }
  const Node probe = addPriEx(true, probeOf, instance(900, 1024, 10240, 1)).value();
  const CVScorer::Change pc{probeOf.idx, &probe};
  ASSERT_EQ(bits(s.estimate(&pc, 1).second), bits(fresh.estimate(&pc, 1).second));
  ASSERT_EQ(bits(s.exact(&pc, 1)), bits(fresh.exact(&pc, 1)));
}

using NodeStates = std::vector<std::vector<std::shared_ptr<const Node>>>;

// `built`'s nodes, each in the state `at` names.
Container<Node> clusterIn(const Container<Node>& built, const NodeStates& states, const std::vector<int>& at) {
  Container<Node> c = built;
  for (size_t i = 0; i < at.size(); ++i) c = c.insertPtr(static_cast<int64_t>(i), states[i][static_cast<size_t>(at[i])]);
  return c;
}

// Takes the scorer from the states `held` to `want`, by a rebase or by one replace, in a shuffled
// order, of the nodes that change and, one time in `extraOneIn`, of a node that does not; then it
// must score as a fresh one, probed on the node `probe` as it is then.
void stepScorer(CVScorer& s, const Container<Node>& built, const NodeStates& states, const std::vector<int>& held,
                const std::vector<int>& want, bool rebase, uint64_t extraOneIn, size_t probe, std::mt19937_64& rng) {
  if (rebase) {
    s.rebase(clusterIn(built, states, want));
  } else {
    std::vector<CVScorer::Change> ch;
    for (size_t i = 0; i < want.size(); ++i)
      if (want[i] != held[i] || rng() % extraOneIn == 0)
        ch.push_back({static_cast<int64_t>(i), states[i][static_cast<size_t>(want[i])].get()});
    std::shuffle(ch.begin(), ch.end(), rng);
    ASSERT_TRUE(s.replace(ch.data(), ch.size()));
  }
  ASSERT_NO_FATAL_FAILURE(expectScoresAsFresh(s, clusterIn(built, states, want), *states[probe][static_cast<size_t>(want[probe])]));
}

}  // namespace

// A scorer moved by replace() away from a state and back, one level or several at once, further
// back than it remembers, part of the way back, or back with one more node changed, and between
// them rebased to other nodes: after every step it scores as one built afresh, bit for bit.
TEST(CarriedScorerTest, ReplacesBackToEarlierStatesScoreAsFresh) {
  constexpr int64_t count = 12;
  // Per node its states: as built, a copy of that (another node with the same values), less free
  // memory with an instance (other exclusion counts), and the most free memory of all.
  NodeStates states(count);
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < count; ++i) {
    Node n = sizedNode(i, 64 + static_cast<double>(i % 4), 1024, 16);
    n.offline = i % 6 == 5;
    nv.emplace_back(i, n);
    Node less = addPriEx(true, n, instance(600 + i, 4096, 40960, 2)).value();
    less.offline = n.offline;
    less.pMem *= 0.5;
    Node most = n;
    most.pMem *= 3.0;
    most.utilLoad.cpuWeight += 2.0;
    for (const Node& s : {n, n, less, most}) states[i].push_back(std::make_shared<const Node>(s));
  }
  const Container<Node> built = Container<Node>::fromList(nv);
  std::vector<int> held(count, 0);  // the state each node is in
  CVScorer s(clusterIn(built, states, held));
  std::vector<std::vector<int>> history{held};
  std::mt19937_64 rng(11);
  int backs = 0, deepBacks = 0, rebases = 0;
  for (int step = 0; step < 400; ++step) {
    std::vector<int> want = held;
    const uint64_t kind = rng() % 8;
    if (kind < 3 && history.size() > 1) {
      // Back to an earlier state, at most seven steps back (beyond what the scorer remembers).
      const size_t back = 1 + rng() % std::min<size_t>(7, history.size() - 1);
      want = history[history.size() - 1 - back];
      ++backs;
      deepBacks += back > 1;
      if (kind == 2) want[rng() % count] = static_cast<int>(rng() % 4);  // and one node more
    } else {
      for (uint64_t k = 0, n = 1 + rng() % 2; k < n; ++k) want[rng() % count] = static_cast<int>(rng() % 4);
    }
    rebases += kind == 7;
    SCOPED_TRACE("step " + std::to_string(step));
    ASSERT_NO_FATAL_FAILURE(stepScorer(s, built, states, held, want, kind == 7, 16, 3, rng));
    held = want;
    history.push_back(held);
  }
  EXPECT_GT(backs, 80);
  EXPECT_GT(deepBacks, 40);
  EXPECT_GT(rebases, 20);
}

// The largest magnitudes kept through replace() and rebase(): the node holding a column's largest
// value leaves it for a larger one, an equal one, a smaller one, and others move under it.
TEST(CarriedScorerTest, ReplacesKeepTheLargestValuesAsFresh) {
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < 8; ++i) nv.emplace_back(i, sizedNode(i, 64, 1024, 16));
  Container<Node> base = Container<Node>::fromList(nv);
  std::vector<Container<Node>> alive{base};
  CVScorer s(base), walked(base), stored(base);
  bool walk = false;
  const struct {
    const char* what;
    int64_t node;
    double memScale, cpuLoad;
  } steps[] = {
      {"one node above the rest", 2, 2.0, 1.0},  {"it grows further", 2, 1.5, 1.0},
      {"it stays as large", 2, 1.0, 0.0},        {"another one below it", 5, 1.5, 0.5},
      {"the largest shrinks below the other", 2, 0.25, 0.0}, {"the other shrinks", 5, 0.5, 0.0},
      {"both back near the rest", 2, 3.0, 0.0},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    Node n = base.at(st.node);
    n.pMem *= st.memScale;
    n.utilLoad.cpuWeight += st.cpuLoad;
    const Container<Node> was = base;
    base = base.insert(st.node, n);
    alive.push_back(base);
    const CVScorer::Change ch{st.node, base.lookup(st.node)};
    ASSERT_TRUE(s.replace(&ch, 1));
    ASSERT_NO_FATAL_FAILURE(expectScoresAsFresh(s, base, base.at(1)));
    // By the walk over the nodes, and by the cells stored since the scorer's own base (or, every
    // other time, by the walk after all).
    walked.rebase(base);
    ASSERT_NO_FATAL_FAILURE(expectScoresAsFresh(walked, base, base.at(1)));
    walk = !walk;
    if (walk)
      stored.rebase(base, was);
    else
      stored.rebase(base);
    ASSERT_NO_FATAL_FAILURE(expectScoresAsFresh(stored, base, base.at(1)));
  }
}

// The largest magnitudes found again after the one holding them shrinks, on a cluster of several
// blocks of rows with a short last one and offline nodes shifting the online rows against the
// keys: the largest moves to a row of another block that no replace touched since, across a block
// boundary, into the last block and out of it, while offline nodes take values above all; then
// random changes with many ties.
TEST(CarriedScorerTest, TheLargestValuesFoundAgainAcrossBlocksAreFresh) {
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < 150; ++i) {
    Node n = sizedNode(i, 64, 1024, 16);
    n.offline = i == 10 || i == 140;
    nv.emplace_back(i, n);
  }
  Container<Node> base = Container<Node>::fromList(nv);
  std::vector<Container<Node>> alive{base};
  CVScorer s(base);
  // The node's memory and CPU figures set to `load` (all 0.0 as built).
  const auto apply = [&](int64_t node, double load) {
    Node n = base.at(node);
    n.pMem = load / 16;
    n.utilLoad.cpuWeight = load;
    base = base.insert(node, n);
    alive.push_back(base);
    const CVScorer::Change ch{node, base.lookup(node)};
    ASSERT_TRUE(s.replace(&ch, 1));
    ASSERT_NO_FATAL_FAILURE(expectScoresAsFresh(s, base, base.at(1)));
  };
  // Node 10 offline, so keys 64 and 65 are the last online row of the first block and the first
  // of the next; key 149 is in the short last block.
  const struct {
    const char* what;
    int64_t node;
    double load;
  } steps[] = {
      {"the first block's last online row above the rest", 64, 3.0},
      {"one node in the middle block above it", 70, 4.0},
      {"the last node as high as the first block's last row", 149, 3.0},
      {"the largest shrinks: a tie of the first and the last block", 70, 0.5},
      {"an offline node above all", 10, 40.0},
      {"another node of the first block below the tie", 5, 2.5},
      {"the first block's last row shrinks: the last block's is", 64, 0.25},
      {"the last node shrinks: the first block's other one is", 149, 0.25},
      {"the next block's first online row on top", 65, 5.0},
      {"the row before it, across the boundary, above it", 64, 6.0},
      {"the top shrinks: back across the boundary", 64, 0.125},
      {"that one shrinks too: back to the first block", 65, 0.125},
      {"the other offline node above all", 140, 50.0},
      {"the first block's top shrinks: a tie of two blocks", 5, 0.5},
      {"one of the tie leaves", 70, 0.0},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    ASSERT_NO_FATAL_FAILURE(apply(st.node, st.load));
  }
  std::mt19937_64 rng(31);
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE("random step " + std::to_string(step));
    ASSERT_NO_FATAL_FAILURE(apply(static_cast<int64_t>(rng() % 150), static_cast<double>(rng() % 4)));
  }
}

// exact() of up to three changed nodes is compCV of the changed cluster, bit for bit: with and
// without offline nodes, changing online or offline ones, one node twice (the later one counts).
TEST(ExactManyTest, ExactIsTheChangedClustersScore) {
  struct Shape {
    const char* what;
    gen::ClusterSpec spec;
  };
  const Shape shapes[] = {
      {"all online", {60, 4, 1, 0, 0, false, 21}},
      {"some offline", {60, 4, 1, 0, 9, true, 22}},
  };
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(sh.what);
    const gen::Cluster g = gen::generate(sh.spec);
    const CVScorer scorer(g.nodes);
    const std::vector<Node> more = withInstance(g.nodes, true, 23);
    std::mt19937_64 rng(24);
    int offlineChanged = 0;
    for (int trial = 0; trial < 300; ++trial) {
      const size_t count = 1 + rng() % 3;
      std::vector<CVScorer::Change> ch;
      Container<Node> changed = g.nodes;
      for (size_t i = 0; i < count; ++i) {
        const Node& n = more[rng() % more.size()];
        ch.push_back({n.idx, &n});
        changed = changed.insert(n.idx, n);
        offlineChanged += n.offline && !(n == g.nodes.at(n.idx));
      }
      if (trial % 7 == 0) {
        const Node& again = g.nodes.at(ch.front().idx);  // back to the base node
        ch.push_back({again.idx, &again});
        changed = changed.insert(again.idx, again);
      }
      ASSERT_EQ(bits(scorer.exact(ch.data(), ch.size())), bits(compCV(changed))) << "trial " << trial;
    }
    if (sh.spec.offlineEvery > 0) {
      EXPECT_GT(offlineChanged, 10);
    }
  }
}

// A replace that brings columns back to the bits they had before the previous one takes back
// their statistics and versions: along a long walk over node states that tie in most metrics (a
// copy of a node, states that move one metric group only), back one step, back with a node more,
// back over more nodes than one replace remembers, and across rebases, the scorer scores as a
// fresh one after every step, and a version seen again always comes with the same statistics.
TEST(CarriedScorerTest, ColumnsBackToTheirBitsTakeTheirStatisticsBack) {
  constexpr int64_t count = 10;
  NodeStates states(count);
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < count; ++i) {
    Node n = sizedNode(i, 64 + static_cast<double>(i % 2), 1024, 16);
    n.offline = i == 7;
    nv.emplace_back(i, n);
    Node mem = n, cpu = n, both = n;
    mem.pMem *= 0.5;
    cpu.utilLoad.cpuWeight += 1.0;
    both.pMem *= 0.5;
    both.utilLoad.cpuWeight += 1.0;
    for (const Node& s : {n, n, mem, cpu, both}) states[i].push_back(std::make_shared<const Node>(s));
  }
  const Container<Node> built = Container<Node>::fromList(nv);
  std::vector<int> held(count, 0);
  CVScorer s(clusterIn(built, states, held));
  struct Seen {
    double sum, var, maxAbs;
  };
  std::map<uint64_t, Seen> seen;  // per version, the statistics it came with
  std::vector<std::vector<int>> history{held};
  std::vector<CVScorer::BaseStats> statsOf{s.baseStats()};
  std::mt19937_64 rng(5);
  int takenBack = 0, backs = 0;
  for (int step = 0; step < 1500; ++step) {
    std::vector<int> want = held;
    const uint64_t kind = rng() % 10;
    const auto anyState = [&] { return static_cast<int>(rng() % states[0].size()); };
    if (kind < 5 && history.size() > 1) {
      want = history[history.size() - 2];
      ++backs;
      if (kind == 3) want[rng() % count] = anyState();  // and one node more
      if (kind == 4)                                     // and more nodes than one replace remembers
        for (int64_t i = 0; i < count; ++i)
          if (want[i] == held[i]) want[i] = (held[i] + 1) % static_cast<int>(states[0].size());
    } else {
      for (uint64_t k = 0, n = 1 + rng() % 3; k < n; ++k) want[rng() % count] = anyState();
    }
    SCOPED_TRACE("step " + std::to_string(step));
    ASSERT_NO_FATAL_FAILURE(stepScorer(s, built, states, held, want, kind == 9, 8, 2, rng));
    held = want;
    history.push_back(held);
    const CVScorer::BaseStats now = s.baseStats();
    const CVScorer::BaseStats& twoAgo = statsOf[statsOf.size() - 1];
    for (size_t m = 0; m < cvMetricCount; ++m) {
      const auto [it, added] = seen.try_emplace(now.version[m], Seen{now.sum[m], now.var[m], now.maxAbs[m]});
      ASSERT_EQ(bits(it->second.sum), bits(now.sum[m])) << "metric " << m;
      ASSERT_TRUE(mirdex_test::sameValue(it->second.var, now.var[m])) << "metric " << m;
      ASSERT_EQ(bits(it->second.maxAbs), bits(now.maxAbs[m])) << "metric " << m;
      if (statsOf.size() >= 2 && now.version[m] == statsOf[statsOf.size() - 2].version[m] &&
          now.version[m] != twoAgo.version[m])
        ++takenBack;
    }
    statsOf.push_back(now);
  }
  EXPECT_GT(backs, 500);
  EXPECT_GT(takenBack, 200);  // columns back to the bits of two states ago, with their versions
}

// Candidates that change a few of a node's values, often to values other nodes hold (so most
// columns come back bit for bit as they were, others tie with their neighbours), on one to four
// nodes, online and offline, with repeats and returns to the base node: exact() gives the changed
// cluster's score bit for bit whichever columns are left as they were.
TEST(ExactManyTest, ExactWithSomeColumnsUnchangedIsTheChangedClustersScore) {
  const gen::Cluster g = gen::generate({40, 4, 1, 0, 6, true, 31});
  const CVScorer scorer(g.nodes);
  std::vector<Node> base;
  g.nodes.forEach([&](int64_t, const Node& n) { base.push_back(n); });
  std::mt19937_64 rng(32);
  // Each changer sets one value of `n` from `other`'s, or moves it off every node's value.
  using Changer = void (*)(Node& n, const Node& other, bool apart);
  const Changer changers[] = {
      [](Node& n, const Node& o, bool apart) { n.pMem = apart ? o.pMem * 0.5 : o.pMem; },
      [](Node& n, const Node& o, bool apart) { n.pDsk = apart ? o.pDsk + 0.125 : o.pDsk; },
      [](Node& n, const Node& o, bool apart) { n.failN1 = apart ? !n.failN1 : o.failN1; },
      [](Node& n, const Node& o, bool apart) { n.pRem = apart ? o.pRem + 0.25 : o.pRem; },
      [](Node& n, const Node& o, bool apart) { n.utilLoad.cpuWeight = o.utilLoad.cpuWeight + (apart ? 1.0 : 0.0); },
      [](Node& n, const Node& o, bool apart) { n.utilLoad.memWeight = o.utilLoad.memWeight + (apart ? 0.5 : 0.0); },
      [](Node& n, const Node& o, bool apart) { n.utilLoad.dskWeight = o.utilLoad.dskWeight + (apart ? 3.0 : 0.0); },
      [](Node& n, const Node& o, bool apart) { n.utilLoad.netWeight = o.utilLoad.netWeight + (apart ? 2.0 : 0.0); },
      [](Node& n, const Node& o, bool apart) { n.instSpindles = o.instSpindles + (apart ? 1.0 : 0.0); },
      [](Node& n, const Node& o, bool apart) { n.pMemForth = apart ? o.pMemForth * 0.75 : o.pMemForth; },
      [](Node& n, const Node& o, bool apart) { n.pDskForth = apart ? o.pDskForth * 0.25 : o.pDskForth; },
      [](Node& n, const Node& o, bool apart) { n.instSpindlesForth = o.instSpindlesForth + (apart ? 2.0 : 0.0); },
      [](Node& n, const Node& o, bool apart) { n.locationScore = o.locationScore + (apart ? 1 : 0); },
  };
  constexpr size_t changerCount = std::size(changers);
  int offlineChanged = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const size_t count = 1 + rng() % 4;
    // Up to all the values at once in some trials (more pairs of columns than one walk takes),
    // one or two in most.
    const size_t most = trial % 5 == 0 ? changerCount : 2;
    std::vector<Node> nodes;
    nodes.reserve(count);
    Container<Node> changed = g.nodes;
    for (size_t i = 0; i < count; ++i) {
      const Node& was = i > 0 && rng() % 6 == 0 ? nodes[rng() % nodes.size()] : base[rng() % base.size()];
      Node n = g.nodes.at(was.idx);
      if (rng() % 8 != 0) {  // otherwise back to the base node
        const size_t k = 1 + rng() % most;
        for (size_t c = 0; c < k; ++c)
          changers[rng() % changerCount](n, base[rng() % base.size()], rng() % 3 == 0);
      }
      nodes.push_back(n);
    }
    std::vector<CVScorer::Change> ch;
    for (const Node& n : nodes) {
      ch.push_back({n.idx, &n});
      changed = changed.insert(n.idx, n);
      offlineChanged += n.offline && !(n == g.nodes.at(n.idx));
    }
    ASSERT_EQ(bits(scorer.exact(ch.data(), ch.size())), bits(compCV(changed))) << "trial " << trial;
  }
  EXPECT_GT(offlineChanged, 100);
}

// Candidates that add location-exclusion counts, drop a node's last ones, keep them, or leave the
// node as it is, on nodes with and without counts and with offline nodes between them: a batch
// tells a change of counts by the candidate's own node, and the scorer hands out the very nodes
// of its base by index, after a rebase too.
TEST(ExactManyTest, BatchTellsCountChangesByTheirOwnNode) {
  const auto tagged = [](int64_t idx) {
    Instance i = instance(idx, 2048, 10240, 1);
    i.setExclTags({"db"});
    return i;
  };
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < 36; ++i) {
    Node n = sizedNode(i, 64, 1024, 16);
    n.locationTags = std::set<std::string>{i % 2 ? "rack-a" : "rack-b"};
    n.offline = i % 5 == 1;
    if (i % 3 == 0 && !n.offline) n = addPriEx(true, n, tagged(500 + i)).value();
    nv.emplace_back(i, n);
  }
  Container<Node> base = Container<Node>::fromList(nv);
  CVScorer scorer(base);
  const auto sameNodes = [&](const char* when) {
    base.forEach([&](int64_t k, const Node& n) { ASSERT_EQ(scorer.baseNode(k), &n) << when << ", node " << k; });
    EXPECT_EQ(scorer.baseNode(-1), nullptr);
    EXPECT_EQ(scorer.baseNode(36), nullptr);
  };
  sameNodes("built");
  std::vector<Node> cands;
  int dropped = 0;
  base.forEach([&](int64_t k, const Node& n) {
    if (n.offline) return;
    cands.push_back(n);
    cands.push_back(addPriEx(true, n, instance(900 + k, 1024, 10240, 1)).value());
    cands.push_back(addPriEx(true, n, tagged(1900 + k)).value());
    if (k % 3 == 0) {
      cands.push_back(removePri(n, tagged(500 + k)));
      dropped += cands.back().instanceMap->empty() ? 1 : 0;
    }
  });
  ASSERT_GT(dropped, 5);
  std::vector<CVScorer::Scored> s;
  for (const Node& n : cands) s.push_back(CVScorer::scored(n.idx, n));
  std::vector<double> batch(s.size());
  scorer.exactBatch(s.data(), s.size(), batch.data());
  for (size_t i = 0; i < s.size(); ++i)
    ASSERT_EQ(bits(batch[i]), bits(scorer.exact(&s[i], 1))) << "candidate " << i << " on node " << s[i].idx;
  const Container<Node> was = base;
  for (int64_t k : {0, 1, 7}) base = base.insert(k, addPriEx(true, base.at(k), instance(3000 + k, 1024, 10240, 1)).value());
  scorer.rebase(base, was);
  sameNodes("rebased");
}
