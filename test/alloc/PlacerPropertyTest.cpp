// The placers the capacity runs use, step by step against the plain literal search, on random small
// clusters with many ties: the repeated single-node placer over runs of hundreds of copies (long
// enough that its kinds are numbered afresh several times), the repeated pair placer and the pair
// search, and whole tiered runs against the plain tier recursion. RapidCheck shrinks a failure to a
// minimal cluster; RC_PARAMS=max_success=N runs longer.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../support/Bits.hpp"
#include "../support/RandomCluster.hpp"
#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Capacity.hpp"
#include "PlainCapacity.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

struct Template {
  int64_t mem, dsk, vcpus;
  DiskTemplate dt;
  bool exclusive;  // carries an exclusion tag: placements change the nodes' tag counts
};

Instance templateInstance(const Template& t) {
  Instance i = afx::inst(-1, t.dt, -1, -1, t.mem, t.dsk);
  i.vcpus = t.vcpus;
  if (t.exclusive) i.setExclTags({"web"});
  return i;
}

using afx::copyOf;

// Small copies, so that hundreds fit on a few nodes.
Template smallTemplate(DiskTemplate dt) {
  return {*rc::gen::element<int64_t>(128, 256, 1024), *rc::gen::element<int64_t>(1024, 4096), *rc::gen::element<int64_t>(1, 2),
          dt, *rc::gen::weightedElement<bool>({{3, false}, {1, true}})};
}

// The targets as genAllocNodes gives them, or in reverse order, where ties fall the other way.
SingleTargets singleTargets(const rcluster::Cluster& c, bool reversed) {
  auto t = genAllocNodes(defaultOptions, c.groups, c.nodes, 1, true).value().singles();
  if (reversed) std::reverse(t.begin(), t.end());
  return t;
}

PairTargets pairTargets(const rcluster::Cluster& c, bool reversed) {
  PairTargetList t = genAllocNodes(defaultOptions, c.groups, c.nodes, 2, true).value().pairList().toList();
  if (reversed) {
    std::reverse(t.begin(), t.end());
    for (auto& [p, secs] : t) std::reverse(secs.begin(), secs.end());
  }
  return t;
}

// Runs a placer copy after copy against the literal search until nothing fits, `maxSteps` copies
// are placed or a step differs (the same candidate, its score bit for bit, or else a mismatch).
// At step `dropAt` everything the placer keeps is dropped, as a change of template does; at step
// `change.at`, where given, node `change.node` goes offline or comes back online, or (`join`) a
// copy of it joins the cluster under a new index, a target of neither search.
struct NodeChange {
  int64_t at, node;
  bool join = false;
};
struct Followed {
  int64_t placed = 0;
  std::string mismatch;  // empty when every step agreed
};

template <class Placer>
Followed followPlainSearch(Placer& placer, const rcluster::Cluster& c, const Instance& t, const AllocTargets& targets,
                           int64_t maxSteps, int64_t dropAt,
                           std::optional<NodeChange> change = std::nullopt) {
  Container<Node> nodes = c.nodes;
  Container<Instance> instances = c.instances;
  Followed out;
  for (; out.placed < maxSteps; ++out.placed) {
    if (out.placed == dropAt) placer.invalidate();
    if (change && out.placed == change->at && change->join) {
      const Node n = setIdx(nodes.at(change->node), nodes.keys().back() + 1);
      nodes = nodes.insert(n.idx, n);
    } else if (change && out.placed == change->at) {
      const Node& n = nodes.at(change->node);
      nodes = nodes.insert(change->node, setOffline(n, !n.offline));
      placer.changed(change->node);
    }
    const Instance copy = copyOf(t, out.placed, instances);
    const auto fast = placer.best(nodes, copy);
    const AllocSolution plain = tryAllocLiteral(afx::noCapacity(), nodes, instances, copy, targets).value();
    AllocSolution got, want;
    if (fast) got.asSolution = *fast;
    want.asSolution = plain.asSolution;
    if (std::string d = afx::diff(got, want); !d.empty()) {
      out.mismatch = "step " + corvel::show(out.placed) + ": " + d;
      return out;
    }
    if (!fast) return out;
    for (const Node& n : fast->candNodes) placer.changed(n.idx);
    nodes = fast->candNodeList;
    instances = instances.insert(copy.idx, fast->candInstance);
  }
  return out;
}

// Loaded nodes of unequal sizes, where some targets are never chosen while others take copy after
// copy, so that trials kept from the first steps meet those made anew; plain or rbd copies.
struct UnequalRun {
  rcluster::Cluster c;
  Template tp;
  SingleTargets targets;
};
UnequalRun unequalRun() {
  rcluster::Shape shape;
  shape.maxInstances = 16;
  shape.huge = 4;
  UnequalRun r{rcluster::build(*rcluster::genCluster(shape)),
               smallTemplate(*rc::gen::element(DiskTemplate::DTPlain, DiskTemplate::DTRbd)), {}};
  r.targets = singleTargets(r.c, *rc::gen::arbitrary<bool>());
  RC_PRE(!r.targets.empty());
  return r;
}

}  // namespace

RC_GTEST_PROP(PlacerProperty, RepeatedSinglePlacerStepsAsThePlainSearch, ()) {
  const auto [c, tp, targets] = unequalRun();
  const int64_t dropAt = *rc::gen::inRange<int64_t>(0, 240);
  RepeatedSingleAlloc placer(defaultOptions, targets);
  const Followed f = followPlainSearch(placer, c, templateInstance(tp), AllocTargets::single(targets), 120, dropAt);
  RC_LOG() << f.mismatch << "\n";
  RC_ASSERT(f.mismatch.empty());
  RC_CLASSIFY(f.placed >= 120, "120 copies");
}

// A node goes offline or comes back, or joins the cluster, between two copies, while the placer
// carries what it bounded its kinds' scores by on the clusters before: the online and offline
// nodes those bounds were taken with are no longer the cluster's.
RC_GTEST_PROP(PlacerProperty, RepeatedSinglePlacerStepsAsThePlainSearchAcrossANodeChangingSides, ()) {
  const auto [c, tp, targets] = unequalRun();
  const std::vector<int64_t> keys = c.nodes.keys();
  const int64_t flipAt = *rc::gen::inRange<int64_t>(1, 40);
  const int64_t node = keys[*rc::gen::inRange<size_t>(0, keys.size())];
  const bool join = *rc::gen::arbitrary<bool>();
  RepeatedSingleAlloc placer(defaultOptions, targets);
  const Followed f = followPlainSearch(placer, c, templateInstance(tp), AllocTargets::single(targets), 80, -1,
                                       NodeChange{flipAt, node, join});
  RC_LOG() << f.mismatch << "\n";
  RC_ASSERT(f.mismatch.empty());
  RC_CLASSIFY(f.placed > flipAt, "past the change");
  RC_CLASSIFY(join, "a node joins");
}

// Small nodes crowded with tiny instances and a huge empty one that takes copy after copy, for
// long enough that the placer numbers its kinds afresh while it still keeps the other nodes' trials.
RC_GTEST_PROP(PlacerProperty, RepeatedSinglePlacerStepsAsThePlainSearchOnCrowdedNodes, ()) {
  rcluster::Shape shape;
  shape.minNodes = 3;  // enough for a kept trial, the huge node's and one to beat the kept one
  shape.maxNodes = 3;
  shape.crowded = true;
  shape.offline = false;  // every node a target, so that the placer keeps trials of crowded ones
  shape.nan = false;
  shape.minInstances = 240;
  shape.maxInstances = 320;
  const auto c = rcluster::build(*rcluster::genCluster(shape));
  const auto& z = rcluster::tinyInstSizes[*rc::gen::inRange(0, 3)];
  const Template tp{z[0], z[1], z[2], *rc::gen::element(DiskTemplate::DTPlain, DiskTemplate::DTRbd), false};
  const SingleTargets targets = singleTargets(c, *rc::gen::arbitrary<bool>());
  RC_PRE(!targets.empty());
  const int64_t dropAt = *rc::gen::inRange<int64_t>(0, 400);
  RepeatedSingleAlloc placer(defaultOptions, targets);
  const Followed f = followPlainSearch(placer, c, templateInstance(tp), AllocTargets::single(targets), 80, dropAt);
  RC_LOG() << f.mismatch << "\n";
  RC_ASSERT(f.mismatch.empty());
  RC_CLASSIFY(f.placed >= 80, "80 copies");
}

namespace {

// The placer's choice for a caller that reads no score, step by step against its scored choice:
// the same placement every step, and the same score wherever it gives one.
void unscoredPlacesAsScored(const rcluster::Cluster& c, const Template& tp, const SingleTargets& targets) {
  RepeatedSingleAlloc scored(defaultOptions, targets), unscored(defaultOptions, targets);
  const Instance t = templateInstance(tp);
  Container<Node> nodes = c.nodes;
  Container<Instance> instances = c.instances;
  int64_t placed = 0, unscoredSteps = 0;
  for (; placed < 120; ++placed) {
    const Instance copy = copyOf(t, placed, instances);
    const auto want = scored.best(nodes, copy);
    const auto got = unscored.choose(nodes, copy);
    RC_ASSERT(got.has_value() == want.has_value());
    if (!want) break;
    RC_ASSERT(got->candInstance == want->candInstance);
    RC_ASSERT(got->candNodes == want->candNodes);
    RC_ASSERT(got->candNodeList == want->candNodeList);
    if (std::isnan(got->candScore))
      ++unscoredSteps;
    else
      RC_ASSERT(mirdex_test::bits(got->candScore) == mirdex_test::bits(want->candScore));
    for (const Node& n : want->candNodes) {
      scored.changed(n.idx);
      unscored.changed(n.idx);
    }
    nodes = want->candNodeList;
    instances = instances.insert(copy.idx, want->candInstance);
  }
  RC_CLASSIFY(unscoredSteps > 0, "some steps unscored");
  RC_CLASSIFY(unscoredSteps < placed, "some steps scored");
}

}  // namespace

RC_GTEST_PROP(PlacerProperty, UnscoredChoicePlacesAsTheScoredOne, ()) {
  const auto [c, tp, targets] = unequalRun();
  unscoredPlacesAsScored(c, tp, targets);
}

// Many nodes, most of them alike and empty: kinds of several trials meet single ones within reach
// of the least upper bound, and the kind holding that bound is scored first.
RC_GTEST_PROP(PlacerProperty, UnscoredChoicePlacesAsTheScoredOneAmongAlikeNodes, ()) {
  rcluster::Shape shape;
  shape.minNodes = 6;
  shape.maxNodes = 12;
  shape.maxInstances = 6;
  shape.huge = 0;
  const auto c = rcluster::build(*rcluster::genCluster(shape));
  const SingleTargets targets = singleTargets(c, *rc::gen::arbitrary<bool>());
  RC_PRE(!targets.empty());
  unscoredPlacesAsScored(c, smallTemplate(*rc::gen::element(DiskTemplate::DTPlain, DiskTemplate::DTRbd)), targets);
}

RC_GTEST_PROP(PlacerProperty, RepeatedPairPlacerStepsAsThePlainSearch, ()) {
  const auto c = rcluster::build(*rcluster::genCluster());
  const Template tp = smallTemplate(DiskTemplate::DTDrbd8);
  const PairTargets targets = pairTargets(c, *rc::gen::arbitrary<bool>());
  RC_PRE(!targets.empty());
  const int64_t dropAt = *rc::gen::inRange<int64_t>(0, 160);
  RepeatedPairAlloc placer(defaultOptions, targets);
  const Followed f = followPlainSearch(placer, c, templateInstance(tp), AllocTargets::pairs(targets), 80, dropAt);
  RC_LOG() << f.mismatch << "\n";
  RC_ASSERT(f.mismatch.empty());
  RC_CLASSIFY(f.placed >= 80, "80 copies");
}

// Along a mirrored run, the pair search for copies that fit and for copies only some pairs take
// (more disk, more memory), with and without the N+1 test: the same solution as the literal pair
// search, failures, counts and the candidate's score bit for bit.
RC_GTEST_PROP(PlacerProperty, PairSearchEqualsTheLiteralPairSearch, ()) {
  const auto c = rcluster::build(*rcluster::genCluster());
  const PairTargets pairs = pairTargets(c, *rc::gen::arbitrary<bool>());
  RC_PRE(!pairs.empty());
  const AllocTargets targets = AllocTargets::pairs(pairs);
  const Template tp{*rc::gen::element<int64_t>(1024, 4096, 8192), *rc::gen::element<int64_t>(10240, 102400), 1,
                    DiskTemplate::DTDrbd8, *rc::gen::weightedElement<bool>({{3, false}, {1, true}})};
  const Instance t = templateInstance(tp);
  Instance bigDisk = t, bigMem = t;
  bigDisk.dsk = 8 * t.dsk;
  bigDisk.setDisks({Disk{bigDisk.dsk, 1}});
  bigMem.mem = 6 * t.mem;
  const int64_t every = *rc::gen::inRange<int64_t>(4, 13);
  Container<Node> nodes = c.nodes;
  Container<Instance> instances = c.instances;
  for (int64_t step = 0; step < 40; ++step) {
    const Instance copy = copyOf(t, step, instances);
    const AllocSolution next = tryAllocLiteral(afx::noCapacity(), nodes, instances, copy, targets).value();
    if (step % every == 0 || !next.asSolution)
      for (bool cap : {false, true}) {
        AlgorithmOptions opts = defaultOptions;
        opts.algCapacity = cap;
        for (const Instance* probe : {&copy, static_cast<const Instance*>(&bigDisk), static_cast<const Instance*>(&bigMem)}) {
          RC_LOG() << "step " << step << (cap ? " with N+1" : "") << " mem " << probe->mem << " disk " << probe->dsk
                   << "\n";
          const AllocSolution fast = tryAlloc(opts, nodes, instances, *probe, targets).value();
          const AllocSolution plain = tryAllocLiteral(opts, nodes, instances, *probe, targets).value();
          RC_ASSERT(afx::diff(fast, plain) == "");
        }
      }
    if (!next.asSolution) break;
    nodes = next.asSolution->candNodeList;
    instances = instances.insert(copy.idx, next.asSolution->candInstance);
  }
}

// Whole tiered runs, with and without the N+1 test, limited or not, over single nodes or pairs:
// the copies, the cluster and the failures of the plain tier recursion.
RC_GTEST_PROP(PlacerProperty, TieredRunsAsThePlainTierRecursion, ()) {
  rcluster::Shape shape;
  shape.small = true;  // the plain recursion walks every tier and every shrink: few of them
  const auto c = rcluster::build(*rcluster::genCluster(shape));
  const bool mirrored = *rc::gen::arbitrary<bool>();
  const auto gen = genAllocNodes(defaultOptions, c.groups, c.nodes, mirrored ? 2 : 1, true);
  RC_PRE(gen.isOk() && !gen.value().empty());
  const AllocTargets& targets = gen.value();
  const DiskTemplate dt = mirrored ? DiskTemplate::DTDrbd8 : *rc::gen::element(DiskTemplate::DTPlain, DiskTemplate::DTRbd);
  // Sizes that fill the small nodes' memory, disk and CPUs after about as many copies each, so
  // that the failures' order changes from tier to tier.
  const Template tp{*rc::gen::element<int64_t>(384, 512, 768), *rc::gen::element<int64_t>(2048, 2560, 4096),
                    *rc::gen::element<int64_t>(1, 2), dt, *rc::gen::weightedElement<bool>({{3, false}, {1, true}})};
  const Instance t = templateInstance(tp);
  AlgorithmOptions opts = defaultOptions;
  opts.algCapacity = *rc::gen::arbitrary<bool>();
  std::optional<int64_t> limit;
  if (*rc::gen::arbitrary<bool>()) limit = *rc::gen::inRange<int64_t>(0, 40);
  const afx::PlainRun want = afx::plainTiered(opts, {{}, c.nodes, c.instances, {}}, limit, t, targets);
  const AllocRunResult got = tieredAlloc(opts, c.nodes, c.instances, limit, t, targets, {}, {}).value();
  RC_ASSERT(got.placed == want.placed);
  RC_ASSERT(got.nodes == want.nodes);
  RC_ASSERT(got.failures == want.failures);
  std::set<int64_t> mems;
  for (const Instance& i : got.placed) mems.insert(i.mem);
  RC_CLASSIFY(mems.size() > 1, "several tiers");
}

namespace {

// Unlimited tiered runs of a single-node template of `mem` MiB, `dsk` MiB and `cpus` CPUs, on
// local and on shared storage, with and without the N+1 test: the copies and failures of the
// plain tier recursion.
void expectTieredAsPlainRecursion(const rcluster::ClusterSpec& spec, int64_t mem, int64_t dsk, int64_t cpus) {
  const auto c = rcluster::build(spec);
  const AllocTargets targets = genAllocNodes(defaultOptions, c.groups, c.nodes, 1, true).value();
  for (DiskTemplate dt : {DiskTemplate::DTPlain, DiskTemplate::DTRbd})
    for (bool cap : {false, true}) {
      AlgorithmOptions opts = defaultOptions;
      opts.algCapacity = cap;
      const Instance t = templateInstance({mem, dsk, cpus, dt, false});
      const afx::PlainRun want = afx::plainTiered(opts, {{}, c.nodes, c.instances, {}}, std::nullopt, t, targets);
      const AllocRunResult got = tieredAlloc(opts, c.nodes, c.instances, std::nullopt, t, targets, {}, {}).value();
      const std::string where = corvel::show(dt) + (cap ? " with N+1" : "");
      EXPECT_EQ(got.placed, want.placed) << where;
      EXPECT_EQ(got.failures, want.failures) << where;
    }
}

}  // namespace

// A cluster where tiers that place nothing order their failures differently from one to the next
// (found by the property above, shrunk): each tier's second chance takes its own order.
TEST(PlacerProperty, TiersKeepTheirOwnFailureOrder) {
  rcluster::ClusterSpec spec;
  spec.small = true;
  spec.nodes = {{0, 0, 0, false}, {0, 0, 0, false}, {2, 0, 0, false}};
  spec.instances = {{1, 0, 1, 1, false}, {1, 0, 0, 0, false}, {1, 0, 0, 0, true}};
  expectTieredAsPlainRecursion(spec, 768, 4096, 2);
}

// A cluster whose every score is NaN (a node without CPU weight; found by the tiered property,
// shrunk): every trial ties, so each copy goes to the last target that takes it. The placer's
// estimates must not rank the trials by the finite numbers a NaN statistic was once held at.
TEST(PlacerProperty, TieredRunsWhereEveryScoreIsNoNumber) {
  rcluster::ClusterSpec spec;
  spec.small = true;
  spec.nan = true;
  spec.nodes = {{0, 0, 0, false}, {0, 0, 0, false}, {2, 0, 0, false}, {1, 0, 0, false}};
  spec.instances = {{3, 0, 2, 2, true}};
  expectTieredAsPlainRecursion(spec, 768, 2048, 1);
}

namespace {

// `count` nodes alike, copies of a few sizes on some (node, memory), and some nodes offline: most
// trials tie, and the rest fall into a few kinds that tie among themselves.
Container<Node> tiedCluster(int64_t count, const std::vector<std::pair<int64_t, int64_t>>& fill,
                            const std::vector<int64_t>& offline) {
  std::vector<Node> ns = afx::nodes(count);
  for (size_t k = 0; k < fill.size(); ++k) {
    const auto at = static_cast<size_t>(fill[k].first);
    // Plain copies among them spread the disks, which shared-storage trials leave as they are.
    const DiskTemplate dt = k % 3 == 0 ? DiskTemplate::DTPlain : DiskTemplate::DTRbd;
    const Instance i = afx::inst(static_cast<int64_t>(k), dt, fill[k].first, -1, fill[k].second);
    if (auto r = addPriEx(false, ns[at], i); r.isOk()) ns[at] = r.value();
  }
  for (int64_t o : offline) ns[static_cast<size_t>(o)] = setOffline(ns[static_cast<size_t>(o)], true);
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& n : ns) nv.emplace_back(n.idx, n);
  return Container<Node>::fromList(nv);
}

}  // namespace

// On clusters of alike nodes, copy after copy: the placer, and the batch scorer over every trial,
// choose as the literal search, which scores each trial by a fresh compCV of its cluster and takes
// the last of the lowest scores in target order; every batch score equals its compCV bit for bit.
RC_GTEST_PROP(PlacerProperty, TiedTrialsChooseAsFreshScores, ()) {
  const auto count = *rc::gen::inRange<int64_t>(2, 90);
  using Fill = std::vector<std::pair<int64_t, int64_t>>;
  const auto fill = *rc::gen::container<Fill>(
      static_cast<size_t>(*rc::gen::inRange<int64_t>(0, 2 * count)),
      rc::gen::pair(rc::gen::inRange<int64_t>(0, count), rc::gen::element<int64_t>(1024, 2048, 8192)));
  const auto offline = *rc::gen::container<std::vector<int64_t>>(static_cast<size_t>(*rc::gen::inRange(0, 3)),
                                                                 rc::gen::inRange<int64_t>(0, count));
  Container<Node> nodes = tiedCluster(count, fill, offline);
  SingleTargets targets = nodes.keys();
  if (*rc::gen::arbitrary<bool>()) std::reverse(targets.begin(), targets.end());
  const Instance t = afx::inst(-1, *rc::gen::element(DiskTemplate::DTPlain, DiskTemplate::DTRbd), -1, -1,
                               *rc::gen::element<int64_t>(512, 2048, 4096));
  const AlgorithmOptions opts = afx::noCapacity();
  RepeatedSingleAlloc placer(defaultOptions, targets);
  // Asked twice on each cluster, as a caller that looks before it places: what the placer carries
  // from the first call then meets a cluster that has not moved at all.
  const bool askTwice = *rc::gen::arbitrary<bool>();
  int64_t steps = 0, tiedSteps = 0;
  for (; steps < 30; ++steps) {
    Instance copy = t;
    copy.idx = 1000 + steps;
    copy.name = "copy" + corvel::show(steps);
    // The literal search, and the batch scorer over the same trials.
    std::optional<AllocCandidate> want;
    std::vector<AllocCandidate> trials;
    for (int64_t n : targets) {
      auto c = allocateOnSingle(opts, nodes, copy, n);
      if (c.isBad()) continue;
      if (!want || !(c.value().candScore > want->candScore)) want = c.value();
      trials.push_back(std::move(c).value());
    }
    std::vector<CVScorer::Scored> batch;
    for (const AllocCandidate& c : trials) batch.push_back(CVScorer::scored(c.candNodes[0].idx, c.candNodes[0]));
    std::vector<double> scores(batch.size());
    CVScorer(nodes).exactBatchAlone(batch.data(), batch.size(), scores.data());
    std::set<uint64_t> distinct;
    for (size_t b = 0; b < batch.size(); ++b) {
      RC_LOG() << "step " << steps << " trial on " << batch[b].idx << "\n";
      RC_ASSERT(mirdex_test::sameValue(scores[b], trials[b].candScore));
      distinct.insert(mirdex_test::bits(scores[b]));
    }
    if (distinct.size() < batch.size()) ++tiedSteps;
    for (int ask = askTwice ? 2 : 1; ask > 0; --ask) {
      const auto fast = placer.best(nodes, copy);
      RC_ASSERT(fast.has_value() == want.has_value());
      if (!want) break;
      RC_ASSERT(fast->candNodes[0].idx == want->candNodes[0].idx);
      RC_ASSERT(mirdex_test::sameValue(fast->candScore, want->candScore));
    }
    if (!want) break;
    placer.changed(want->candNodes[0].idx);
    nodes = want->candNodeList;
  }
  RC_CLASSIFY(tiedSteps > 0, "tied trials");
}

// The placement alone, step by step against the unscored choice: the same node list and the same
// instance as placed, from a placer kept as the capacity runs keep theirs.
RC_GTEST_PROP(PlacerProperty, PlacementAlonePlacesAsTheUnscoredChoice, ()) {
  const auto [c, tp, targets] = unequalRun();
  RepeatedSingleAlloc chooser(defaultOptions, targets), stepper(defaultOptions, targets);
  const Instance t = templateInstance(tp);
  Container<Node> nodes = c.nodes;
  Container<Instance> instances = c.instances;
  int64_t placed = 0;
  for (; placed < 120; ++placed) {
    const Instance copy = copyOf(t, placed, instances);
    const auto want = chooser.choose(nodes, copy);
    const auto got = stepper.step(nodes, copy);
    RC_ASSERT(got.has_value() == want.has_value());
    if (!want) break;
    RC_ASSERT(got->inst == want->candInstance);
    RC_ASSERT(got->nodes == want->candNodeList);
    for (const Node& n : want->candNodes) {
      chooser.changed(n.idx);
      stepper.changed(n.idx);
    }
    nodes = want->candNodeList;
    instances = instances.insert(copy.idx, want->candInstance);
  }
  RC_CLASSIFY(placed >= 120, "120 copies");
}
