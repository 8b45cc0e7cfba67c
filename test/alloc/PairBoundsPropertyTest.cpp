// The repeated pair placer's bounded search on clusters that look like loaded ones (every node of
// its own size, mirrored, shared and local instances side by side, location and exclusion tags,
// several groups, an offline node, now and then empty twins that tie): long runs against the
// literal pair search step by step (a node without CPU weight now and then making every score
// NaN), and the score's lower bound against the scores it bounds.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "../support/Bits.hpp"
#include "../support/RandomCluster.hpp"
#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/PairLanes.hpp"
#include "Corvel/Mirdex/Cluster/Placers/Common.hpp"
#include "Corvel/Mirdex/Cluster/Placers/PairCarry.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace pair_bounds {

struct Loaded {
  Container<Node> nodes;
  Container<Instance> instances;
  PairTargets targets;
};

// Nodes of drawn sizes in up to three groups, each with one of the tag sets; now and then a node
// is an empty twin of the one before (same sizes, tags and group), so that pairs tie. Instances of
// every template, some with an exclusion tag, go where they fit; then a node or none goes offline.
// `twinsAcross`: two or three groups, twins half the nodes and mostly in another group than the
// node before, so that primaries of one kind search the secondaries of different groups.
Loaded loadedCluster(int64_t minNodes, int64_t maxNodes, bool twinsAcross = false) {
  const int64_t n = *rc::gen::inRange<int64_t>(minNodes, maxNodes + 1);
  const int64_t groups = *rc::gen::inRange<int64_t>(twinsAcross ? 2 : 1, 4);
  std::vector<Node> ns;
  std::vector<char> twin(static_cast<size_t>(n), 0);
  for (int64_t i = 0; i < n; ++i) {
    if (i > 0 && *rc::gen::inRange(0, twinsAcross ? 2 : 5) == 0) {
      Node t = ns.back();
      t.name = "node" + corvel::show(i);
      if (twinsAcross) t.group = *rc::gen::inRange<int64_t>(0, groups);
      ns.push_back(setAlias(setIdx(t, i), t.name));
      twin[static_cast<size_t>(i)] = twin[static_cast<size_t>(i - 1)] = 1;
      continue;
    }
    const double tMem = 1024.0 * *rc::gen::inRange<int64_t>(24, 97);
    const int64_t nMem = 512 * *rc::gen::inRange<int64_t>(1, 5);
    const int64_t fMem = static_cast<int64_t>(tMem) - nMem - 256 * *rc::gen::inRange<int64_t>(0, 9);
    const double tDsk = 16384.0 * *rc::gen::inRange<int64_t>(4, 257);
    const double tCpu = static_cast<double>(*rc::gen::inRange<int64_t>(4, 33));
    Node x = create("node" + corvel::show(i), tMem, nMem, fMem, tDsk, static_cast<int64_t>(tDsk), tCpu, 0, false, 12, 12,
                    *rc::gen::inRange<int64_t>(0, groups), false);
    x = setAlias(setIdx(x, i), x.name);
    x.failN1 = false;
    ns.push_back(setLocationTags(x, rcluster::tagSets[*rc::gen::inRange<size_t>(0, rcluster::tagSets.size())]));
  }
  std::vector<std::pair<int64_t, Instance>> is;
  const int64_t count = *rc::gen::inRange<int64_t>(n, 5 * n);
  for (int64_t k = 0; k < count; ++k) {
    const auto p = *rc::gen::inRange<int64_t>(0, n);
    const auto s = *rc::gen::inRange<int64_t>(0, n);
    if (twin[static_cast<size_t>(p)] || twin[static_cast<size_t>(s)]) continue;
    const auto& z = rcluster::instSizes[*rc::gen::inRange(0, 3)];
    const DiskTemplate dt =
        *rc::gen::weightedElement<DiskTemplate>({{3, DiskTemplate::DTDrbd8}, {1, DiskTemplate::DTPlain}, {1, DiskTemplate::DTRbd}});
    const auto idx = static_cast<int64_t>(is.size());
    Instance i = afx::inst(idx, dt, p, dt == DiskTemplate::DTDrbd8 ? s : -1, z[0] / 2 * *rc::gen::inRange<int64_t>(1, 7), z[1]);
    i.vcpus = z[2];
    if (*rc::gen::inRange(0, 4) == 0) i.setExclTags({"web"});
    auto np = addPriEx(true, ns[static_cast<size_t>(p)], i);
    if (np.isBad()) continue;
    if (i.sNode >= 0) {
      if (s == p || ns[static_cast<size_t>(s)].group != ns[static_cast<size_t>(p)].group) continue;
      auto nsec = addSecEx(true, ns[static_cast<size_t>(s)], i, p);
      if (nsec.isBad()) continue;
      ns[static_cast<size_t>(s)] = std::move(nsec).value();
    }
    ns[static_cast<size_t>(p)] = std::move(np).value();
    is.emplace_back(idx, i);
  }
  std::vector<std::pair<int64_t, Node>> nv;
  for (Node& x : ns) nv.emplace_back(x.idx, std::move(x));
  Container<Node> nodes = Container<Node>::fromList(nv);
  const auto offline = *rc::gen::inRange<int64_t>(-2, n);
  if (offline >= 0) nodes = nodes.insert(offline, setOffline(nodes.at(offline), true));
  // Now and then a node without CPU weight: every score is NaN.
  if (*rc::gen::weightedElement<bool>({{5, false}, {1, true}})) {
    Node x = nodes.at(*rc::gen::inRange<int64_t>(0, n));
    x.utilPool.cpuWeight = 0.0;
    nodes = nodes.insert(x.idx, x);
  }
  std::vector<std::pair<int64_t, Group>> gs;
  for (int64_t g = 0; g < groups; ++g) gs.emplace_back(g, rcluster::group(static_cast<int>(g)));
  const auto gen = genAllocNodes(defaultOptions, Container<Group>::fromList(gs), nodes, 2, true);
  PairTargetList targets = gen.isOk() ? gen.value().pairList().toList() : PairTargetList{};
  // Reversed, ties fall the other way.
  if (*rc::gen::arbitrary<bool>()) {
    std::reverse(targets.begin(), targets.end());
    for (auto& [p, secs] : targets) std::reverse(secs.begin(), secs.end());
  }
  return {std::move(nodes), Container<Instance>::fromList(is), std::move(targets)};
}

// One step of the placer, whose choice must be the literal pair search's, candidate and score bit
// for bit; the copy is placed where it chose. False when nothing fits.
bool stepsAsTheLiteralSearch(RepeatedPairAlloc& placer, const AllocTargets& targets, Container<Node>& nodes,
                             Container<Instance>& instances, const Instance& copy) {
  const auto fast = placer.best(nodes, copy);
  const AllocSolution plain = tryAllocLiteral(afx::noCapacity(), nodes, instances, copy, targets).value();
  AllocSolution got, want;
  if (fast) got.asSolution = *fast;
  want.asSolution = plain.asSolution;
  RC_ASSERT(afx::diff(got, want) == "");
  // A step that vouches for its order (a search with the N+1 test then takes its choice first)
  // saw no pair score NaN.
  if (placer.ordered()) {
    const ClusterStatistics stats = compClusterStatistics(nodes);
    for (const auto& [p, secs] : targets.pairList())
      for (int64_t s : secs)
        if (auto c = allocateOnPair(defaultOptions, stats, nodes, copy, p, s); c.isOk())
          RC_ASSERT(!std::isnan(c.value().candScore));
  }
  if (!fast) return false;
  for (const Node& x : fast->candNodes) placer.changed(x.idx);
  nodes = fast->candNodeList;
  instances = instances.insert(copy.idx, fast->candInstance);
  return true;
}

// One of the instances with a mirror, drawn at random; none where no instance has one.
std::optional<Instance> anyMirrored(const Container<Instance>& instances) {
  std::vector<Instance> mirrored;
  for (const Instance& i : instances.elems())
    if (i.sNode >= 0) mirrored.push_back(i);
  if (mirrored.empty()) return std::nullopt;
  return mirrored[*rc::gen::inRange<size_t>(0, mirrored.size())];
}

// Cluster sizes whose layouts of the placer's trees differ: a primary's specials bounded apart by
// whether reserved memory grows, and every inner level of the entry trees holding their rows; the
// lowest level joining its leaves' rows when read; the specials bounded together as well.
constexpr std::array<size_t, 3> layouts{64, 3000, 5000};
size_t anyLayout() {
  const size_t layout = *rc::gen::elementOf(layouts);
  RC_CLASSIFY(layout == layouts[0], "small cluster's layout");
  RC_CLASSIFY(layout == layouts[1], "low rows joined when read");
  RC_CLASSIFY(layout == layouts[2], "specials together");
  return layout;
}

// A run of copies on a loaded cluster, every step taken by the bounded search where it can, with
// the placer's trees laid out as on a cluster of `layout` nodes.
struct OrderedRun {
  RepeatedPairAlloc placer;
  AllocTargets targets;
  Container<Node> nodes;
  Container<Instance> instances;
  OrderedRun(const Loaded& c, size_t layout)
      : placer(defaultOptions, c.targets), targets(AllocTargets::pairs(c.targets)), nodes(c.nodes),
        instances(c.instances) {
    placer.preferOrdered();
    placer.layoutAs(layout);
  }
};

// How many of `copies` copies of `t` on `c` in turn, every step taken by the bounded search where
// it can, step as the literal search does, up to the first that differs or places nothing.
int64_t copiesStepAsTheLiteralSearch(const Loaded& c, const Instance& t, int64_t copies) {
  const size_t layout = anyLayout();
  OrderedRun run(c, layout);
  auto& [placer, targets, nodes, instances] = run;
  int64_t placed = 0;
  for (; placed < copies; ++placed)
    if (!stepsAsTheLiteralSearch(placer, targets, nodes, instances, afx::copyOf(t, placed, instances))) break;
  return placed;
}

}  // namespace pair_bounds

using namespace pair_bounds;

// Copy after copy until nothing fits or 120 are placed, the placer's choice equals the literal
// search's, candidate and score bit for bit, whichever search it takes; once in a run everything
// it keeps is dropped, and every so often some nodes go offline or come back, which changes the
// node counts every bound it keeps was taken with.
RC_GTEST_PROP(PairBoundsProperty, LongRunsOnLoadedClustersStepAsTheLiteralSearch, ()) {
  const Loaded c = loadedCluster(4, 10);
  RC_PRE(!c.targets.empty());
  Instance t = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, *rc::gen::element<int64_t>(256, 512, 1024, 2048),
                         *rc::gen::element<int64_t>(2048, 8192));
  t.vcpus = *rc::gen::element<int64_t>(1, 2);
  // An exclusion tag ends the run once every node holds a copy.
  if (*rc::gen::weightedElement<bool>({{4, false}, {1, true}})) t.setExclTags({"web"});
  const auto dropAt = *rc::gen::inRange<int64_t>(0, 300);
  // Every so many steps most nodes flip: the counts move by far more than one, up and down.
  const auto flipEvery = *rc::gen::inRange<int64_t>(3, 20);
  RepeatedPairAlloc placer(defaultOptions, c.targets);
  // Taking turns, each search runs on the trees and caches the other left behind.
  const bool alternate = *rc::gen::arbitrary<bool>();
  if (alternate) placer.alternateSearches();
  const size_t layout = anyLayout();
  placer.layoutAs(layout);
  const AllocTargets targets = AllocTargets::pairs(c.targets);
  Container<Node> nodes = c.nodes;
  Container<Instance> instances = c.instances;
  int64_t placed = 0;
  for (; placed < 120; ++placed) {
    if (placed == dropAt) placer.invalidate();
    if (placed % flipEvery == flipEvery - 1) {
      const auto flipped = *rc::gen::container<std::vector<bool>>(c.nodes.size(), rc::gen::weightedElement<bool>({{3, true}, {1, false}}));
      for (int64_t x = 0; x < static_cast<int64_t>(flipped.size()); ++x)
        if (flipped[static_cast<size_t>(x)]) {
          nodes = nodes.insert(x, setOffline(nodes.at(x), !nodes.at(x).offline));
          placer.changed(x);
        }
    }
    if (!stepsAsTheLiteralSearch(placer, targets, nodes, instances, afx::copyOf(t, placed, instances))) break;
  }
  RC_CLASSIFY(placed >= 120, "120 copies");
  RC_CLASSIFY(placed < 20, "under 20 copies");
  RC_CLASSIFY(!t.exclTags().empty(), "exclusion tag");
  RC_CLASSIFY(alternate, "searches take turns");
  RC_CLASSIFY(placed >= flipEvery, "nodes flipped offline or online");
}

// Long runs of small copies, every step taken by the bounded search where it can, on clusters
// of up to 12 nodes, loaded or emptied of every instance: each copy moves the specials of the
// primaries its two nodes mirror memory for, most of them primaries the copy left as they were,
// so that the bounds kept over their entries and specials change in one row and not the other,
// or come out the same, and a primary gets its first special; and the entries and specials are
// ordered anew many times over. Each step's choice equals the literal search's, candidate and
// score bit for bit.
RC_GTEST_PROP(PairBoundsProperty, LongBoundedRunsOfSmallCopiesStepAsTheLiteralSearch, ()) {
  const Loaded c = loadedCluster(8, 12, *rc::gen::weightedElement<bool>({{3, false}, {1, true}}));
  RC_PRE(!c.targets.empty());
  Instance t = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, *rc::gen::element<int64_t>(128, 256, 512),
                         *rc::gen::element<int64_t>(1024, 2048));
  const size_t layout = anyLayout();
  OrderedRun run(c, layout);
  auto& [placer, targets, nodes, instances] = run;
  const bool emptied = *rc::gen::arbitrary<bool>();
  if (emptied) {
    for (const Instance& i : c.instances.elems()) {
      if (i.sNode >= 0) nodes = nodes.insert(i.sNode, removeSec(nodes.at(i.sNode), i));
      nodes = nodes.insert(i.pNode, removePri(nodes.at(i.pNode), i));
    }
    instances = Container<Instance>();
  }
  // Every so many steps a mirrored instance leaves: the specials of its nodes get emptier, so
  // what was kept for them was taken of fuller nodes.
  const auto leaveEvery = *rc::gen::element<int64_t>(3, 7, 1000);
  int64_t placed = 0, left = 0;
  for (int64_t step = 0; step < 200; ++step) {
    if (step % leaveEvery == leaveEvery - 1) {
      if (const std::optional<Instance> drawn = anyMirrored(instances)) {
        const Instance& gone = *drawn;
        nodes = nodes.insert(gone.sNode, removeSec(nodes.at(gone.sNode), gone));
        nodes = nodes.insert(gone.pNode, removePri(nodes.at(gone.pNode), gone));
        instances = instances.filterWithKey([&](int64_t k, const Instance&) { return k != gone.idx; });
        placer.changed(gone.sNode);
        placer.changed(gone.pNode);
        ++left;
      }
    }
    Instance copy = afx::copyOf(t, step, instances);
    copy.idx = 100000 + step;
    if (stepsAsTheLiteralSearch(placer, targets, nodes, instances, copy))
      ++placed;
    else if (leaveEvery == 1000)
      break;
  }
  RC_CLASSIFY(placed >= 150, "over 150 copies");
  RC_CLASSIFY(placed < 40, "under 40 copies");
  RC_CLASSIFY(left > 20, "over 20 instances left");
  RC_CLASSIFY(emptied, "from an empty cluster");
}

// Copy after copy on clusters whose groups hold empty twins of one another's nodes, every step
// taken by the bounded search where it can: primaries of one kind in different groups pair with
// different secondaries, so what one's search ruled out says nothing of the other's. Each step's
// choice equals the literal search's, candidate and score bit for bit.
RC_GTEST_PROP(PairBoundsProperty, PrimariesOfOneKindInSeveralGroupsStepAsTheLiteralSearch, ()) {
  const Loaded c = loadedCluster(6, 14, true);
  RC_PRE(!c.targets.empty());
  Instance t = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, *rc::gen::element<int64_t>(256, 1024, 2048),
                         *rc::gen::element<int64_t>(2048, 8192));
  const int64_t placed = copiesStepAsTheLiteralSearch(c, t, 60);
  RC_CLASSIFY(placed >= 60, "60 copies");
}

// Long runs of small copies on clusters of a few dozen nodes, many of them empty twins, every step
// taken by the bounded search, while now and then an instance leaves: each step changes a few
// nodes of many, so most of the entries and kinds stay as they were and the floors of their tasks
// are carried from step to step; the kinds the changed nodes bring (emptier ones where an instance
// left, which may hold the best pair) are checked on their own, and twins tie with the best. Each
// step's choice equals the literal search's, candidate and score bit for bit.
RC_GTEST_PROP(PairBoundsProperty, LongRunsOnLargerClustersOfTwinsStepAsTheLiteralSearch, ()) {
  const Loaded c = loadedCluster(14, 26, *rc::gen::arbitrary<bool>());
  RC_PRE(!c.targets.empty());
  Instance t = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, *rc::gen::element<int64_t>(128, 256, 512),
                         *rc::gen::element<int64_t>(1024, 2048));
  const auto leaveEvery = *rc::gen::inRange<int64_t>(2, 8);
  RepeatedPairAlloc placer(defaultOptions, c.targets);
  placer.preferOrdered();
  const AllocTargets targets = AllocTargets::pairs(c.targets);
  Container<Node> nodes = c.nodes;
  Container<Instance> instances = c.instances;
  int64_t placed = 0, left = 0;
  for (int64_t step = 0; step < 60; ++step) {
    if (step % leaveEvery == leaveEvery - 1 && !instances.empty()) {
      const std::vector<Instance> all = instances.elems();
      const Instance gone = all[*rc::gen::inRange<size_t>(0, all.size())];
      nodes = nodes.insert(gone.pNode, removePri(nodes.at(gone.pNode), gone));
      placer.changed(gone.pNode);
      if (gone.sNode >= 0) {
        nodes = nodes.insert(gone.sNode, removeSec(nodes.at(gone.sNode), gone));
        placer.changed(gone.sNode);
      }
      instances = instances.filterWithKey([&](int64_t k, const Instance&) { return k != gone.idx; });
      ++left;
    }
    // Numbered past every instance, as those that left free numbers below.
    Instance copy = afx::copyOf(t, step, instances);
    copy.idx = 100000 + step;
    if (stepsAsTheLiteralSearch(placer, targets, nodes, instances, copy)) ++placed;
  }
  RC_CLASSIFY(left > 10, "over 10 instances left");
  RC_CLASSIFY(placed > 40, "over 40 copies");
}

// Nodes of a few shapes, each shape in several racks, in one group: most primaries share their
// class with many others, and the leaves of such entries lie side by side with those of others.
// A few mirrored instances load some nodes, so that their classes differ.
Loaded fewShapesCluster() {
  const int64_t n = *rc::gen::inRange<int64_t>(16, 33);
  std::vector<Node> shapes;
  for (int64_t k = *rc::gen::inRange<int64_t>(2, 5); k > 0; --k) {
    const double tMem = 1024.0 * *rc::gen::inRange<int64_t>(24, 65);
    const int64_t nMem = 512 * *rc::gen::inRange<int64_t>(1, 3);
    const double tDsk = 16384.0 * *rc::gen::inRange<int64_t>(8, 129);
    Node x = create("shape", tMem, nMem, static_cast<int64_t>(tMem) - nMem, tDsk, static_cast<int64_t>(tDsk),
                    static_cast<double>(*rc::gen::inRange<int64_t>(8, 33)), 0, false, 12, 12, 0, false);
    x.failN1 = false;
    shapes.push_back(x);
  }
  std::vector<Node> ns;
  for (int64_t i = 0; i < n; ++i) {
    Node x = shapes[*rc::gen::inRange<size_t>(0, shapes.size())];
    x.name = "node" + corvel::show(i);
    x = setAlias(setIdx(x, i), x.name);
    ns.push_back(setLocationTags(x, rcluster::tagSets[*rc::gen::inRange<size_t>(0, rcluster::tagSets.size())]));
  }
  std::vector<std::pair<int64_t, Instance>> is;
  for (int64_t k = *rc::gen::inRange<int64_t>(0, 6); k > 0; --k) {
    const auto p = *rc::gen::inRange<int64_t>(0, n), s = *rc::gen::inRange<int64_t>(0, n);
    if (p == s) continue;
    const auto idx = static_cast<int64_t>(is.size());
    const Instance i = afx::inst(idx, DiskTemplate::DTDrbd8, p, s, 1024 * *rc::gen::inRange<int64_t>(1, 5), 8192);
    auto np = addPriEx(true, ns[static_cast<size_t>(p)], i);
    auto nsec = addSecEx(true, ns[static_cast<size_t>(s)], i, p);
    if (np.isBad() || nsec.isBad()) continue;
    ns[static_cast<size_t>(p)] = std::move(np).value();
    ns[static_cast<size_t>(s)] = std::move(nsec).value();
    is.emplace_back(idx, i);
  }
  std::vector<std::pair<int64_t, Node>> nv;
  for (Node& x : ns) nv.emplace_back(x.idx, std::move(x));
  Container<Node> nodes = Container<Node>::fromList(nv);
  const std::vector<std::pair<int64_t, Group>> groups{{0, rcluster::group(0)}};
  const auto gen = genAllocNodes(defaultOptions, Container<Group>::fromList(groups), nodes, 2, true);
  PairTargetList targets = gen.isOk() ? gen.value().pairList().toList() : PairTargetList{};
  if (*rc::gen::arbitrary<bool>()) std::reverse(targets.begin(), targets.end());
  return {std::move(nodes), Container<Instance>::fromList(is), std::move(targets)};
}

// Runs of copies on nodes of a few shapes in several racks, every step taken by the bounded
// search: an entry whose primary's class was ruled out earlier in the step is passed over beside
// entries that are searched, its leaf given the floor its search would have left, and those
// floors are carried into later steps. Each step's choice equals the literal search's, candidate
// and score bit for bit.
RC_GTEST_PROP(PairBoundsProperty, RunsOnNodesOfFewShapesStepAsTheLiteralSearch, ()) {
  const Loaded c = fewShapesCluster();
  RC_PRE(!c.targets.empty());
  Instance t = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, *rc::gen::element<int64_t>(256, 512, 1024),
                         *rc::gen::element<int64_t>(1024, 4096));
  const int64_t placed = copiesStepAsTheLiteralSearch(c, t, 80);
  RC_CLASSIFY(placed >= 80, "80 copies");
}

// Copies placed while now and then a mirrored instance leaves the cluster, or only its mirror
// leaves, or such an instance gets a mirror again (only the nodes that changed told): the nodes it
// leaves are emptier, so what a bound kept for them was taken of a fuller node, and the bounds of
// every primary they mirror memory for, or now mirror it for, must be taken anew. Each step's choice equals
// the literal search's, candidate and score bit for bit.
RC_GTEST_PROP(PairBoundsProperty, RunsWhereInstancesLeaveStepAsTheLiteralSearch, ()) {
  const Loaded c = loadedCluster(4, 10);
  RC_PRE(!c.targets.empty());
  Instance t = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, *rc::gen::element<int64_t>(256, 1024, 2048),
                         *rc::gen::element<int64_t>(2048, 8192));
  const auto leaveEvery = *rc::gen::inRange<int64_t>(1, 6);
  RepeatedPairAlloc placer(defaultOptions, c.targets);
  if (*rc::gen::arbitrary<bool>()) placer.alternateSearches();
  const AllocTargets targets = AllocTargets::pairs(c.targets);
  Container<Node> nodes = c.nodes;
  Container<Instance> instances = c.instances;
  int64_t placed = 0, left = 0;
  std::vector<int64_t> unmirrored;  // instances whose mirror left
  for (int64_t step = 0; step < 80; ++step) {
    if (step % leaveEvery == leaveEvery - 1) {
      if (const std::optional<Instance> drawn = anyMirrored(instances)) {
        const Instance& gone = *drawn;
        nodes = nodes.insert(gone.sNode, removeSec(nodes.at(gone.sNode), gone));
        placer.changed(gone.sNode);
        if (*rc::gen::arbitrary<bool>()) {
          // Only its mirror leaves: the primary stays as it was, untold.
          Instance kept = gone;
          kept.sNode = -1;
          instances = instances.insert(kept.idx, kept);
          unmirrored.push_back(kept.idx);
        } else {
          nodes = nodes.insert(gone.pNode, removePri(nodes.at(gone.pNode), gone));
          instances = instances.filterWithKey([&](int64_t k, const Instance&) { return k != gone.idx; });
          placer.changed(gone.pNode);
        }
        ++left;
      }
    } else if (!unmirrored.empty() && *rc::gen::arbitrary<bool>()) {
      // An instance gets a mirror again, on a node of its primary's group: only that node is told.
      Instance i = instances.at(unmirrored.back());
      unmirrored.pop_back();
      const auto s = *rc::gen::inRange<int64_t>(0, static_cast<int64_t>(nodes.size()));
      if (s != i.pNode && nodes.at(s).group == nodes.at(i.pNode).group) {
        i.sNode = s;
        if (auto added = addSecEx(true, nodes.at(s), i, i.pNode); added.isOk()) {
          nodes = nodes.insert(s, std::move(added).value());
          instances = instances.insert(i.idx, i);
          placer.changed(s);
        }
      }
    }
    // Numbered past every instance, as those that left free numbers below.
    Instance copy = afx::copyOf(t, step, instances);
    copy.idx = 100000 + step;
    if (!stepsAsTheLiteralSearch(placer, targets, nodes, instances, copy)) continue;
    ++placed;
  }
  RC_CLASSIFY(left > 10, "over 10 instances left");
  RC_CLASSIFY(placed > 40, "over 40 copies");
}

// Steps whose every primary fails (a policy that refuses the template on every node, or a template
// too large for any) answer nothing, as the literal search does; the nodes such a step passed over,
// and those told of since, are taken anew by the steps after it, whose choice equals the literal
// search's: after some nodes accept the template again, or the template changes back.
RC_GTEST_PROP(PairBoundsProperty, StepsWhereEveryPrimaryFailsLeaveTheRestToLaterSteps, ()) {
  const Loaded c = loadedCluster(4, 10);
  RC_PRE(!c.targets.empty());
  Instance fits = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, *rc::gen::element<int64_t>(256, 1024),
                            *rc::gen::element<int64_t>(2048, 8192));
  if (*rc::gen::weightedElement<bool>({{4, false}, {1, true}})) fits.setExclTags({"web"});
  Instance tooLarge = fits;
  tooLarge.mem = int64_t{1} << 30;
  IPolicy refusing = *c.nodes.at(0).iPolicy;
  refusing.iPolicyMinMaxISpecs.at(0).minMaxISpecsMaxSpec.iSpecMemorySize = 128;
  RepeatedPairAlloc placer(defaultOptions, c.targets);
  const AllocTargets targets = AllocTargets::pairs(c.targets);
  Container<Node> nodes = c.nodes;
  Container<Instance> instances = c.instances;
  const Instance* tmpl = &fits;
  int64_t placed = 0, failedEverywhere = 0;
  for (int64_t step = 0; step < 60; ++step) {
    switch (*rc::gen::weightedElement<int>({{4, 0}, {1, 1}, {2, 2}, {1, 3}})) {
      case 1:  // every node refuses the template
        for (int64_t x = 0; x < static_cast<int64_t>(c.nodes.size()); ++x) {
          nodes = nodes.insert(x, setPolicy(refusing, nodes.at(x)));
          placer.changed(x);
        }
        break;
      case 2:  // some take their own policy back
        for (int64_t x = 0; x < static_cast<int64_t>(c.nodes.size()); ++x)
          if (*rc::gen::arbitrary<bool>()) {
            nodes = nodes.insert(x, setPolicy(*c.nodes.at(x).iPolicy, nodes.at(x)));
            placer.changed(x);
          }
        break;
      case 3:  // the other template: every trial kept is dropped
        tmpl = tmpl == &fits ? &tooLarge : &fits;
        placer.invalidate();
        break;
      default: break;
    }
    if (stepsAsTheLiteralSearch(placer, targets, nodes, instances, afx::copyOf(*tmpl, placed, instances)))
      ++placed;
    else
      ++failedEverywhere;
  }
  RC_CLASSIFY(failedEverywhere > 0 && placed > 0, "steps that place nothing, then some that place");
  RC_CLASSIFY(!fits.exclTags().empty(), "exclusion tag");
}

namespace pair_bounds {

// Every placement of t that works on a loaded cluster, as primary and as secondary of each pair;
// the prepared changes point into `keep`, whose room is reserved up front.
struct PlacedPairs {
  std::vector<Node> keep;
  std::vector<PairScorer::Prepared> prim, sec;
};

PlacedPairs placedPairs(const Loaded& c, const Instance& t) {
  PlacedPairs r;
  r.keep.reserve(4 * c.targets.size() * c.nodes.size());
  r.prim.reserve(c.targets.size() * c.nodes.size());
  r.sec.reserve(c.targets.size() * c.nodes.size());
  for (const auto& [p, secs] : c.targets)
    for (int64_t s : secs) {
      const Node& pn = c.nodes.at(p);
      const Node& sn = c.nodes.at(s);
      Instance placed = t;
      placed.pNode = p;
      placed.sNode = s;
      placed.locationScore = commonLocationTags(pn, sn);
      auto p2 = addPriEx(false, pn, placed);
      auto s2 = addSecExEx(false, false, sn, placed, p);
      if (p2.isBad() || s2.isBad()) continue;
      r.keep.push_back(pn);
      r.keep.push_back(std::move(p2).value());
      r.prim.push_back(PairScorer::prepare(r.keep[r.keep.size() - 2], r.keep.back()));
      r.keep.push_back(sn);
      r.keep.push_back(std::move(s2).value());
      r.sec.push_back(PairScorer::prepare(r.keep[r.keep.size() - 2], r.keep.back()));
    }
  return r;
}

// A mirrored instance of a drawn size, now and then with an exclusion tag.
Instance drawnMirrored() {
  Instance t = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, *rc::gen::element<int64_t>(512, 4096),
                         *rc::gen::element<int64_t>(2048, 65536));
  if (*rc::gen::arbitrary<bool>()) t.setExclTags({"web"});
  return t;
}

}  // namespace pair_bounds

// Every pair of a loaded cluster scores at least the lower bound of any set of secondaries that
// holds its own, whatever the set (one secondary, a few, all of one offline flag); a set of one
// whose pair enters no counts gets its score exactly.
RC_GTEST_PROP(PairBoundsProperty, LowerBoundIsBelowEveryScoreItBounds, ()) {
  const Loaded c = loadedCluster(3, 9);
  RC_PRE(!c.targets.empty());
  const Instance t = drawnMirrored();
  const PairScorer scorer(c.nodes);
  RC_PRE(scorer.tame());
  // Every placement that works, as primary and as secondary of each pair.
  const PlacedPairs placed = placedPairs(c, t);
  const std::vector<PairScorer::Prepared>& prim = placed.prim;
  const std::vector<PairScorer::Prepared>& sec = placed.sec;
  RC_PRE(!prim.empty());
  std::vector<PairScorer::Terms> terms;
  for (const auto& s : sec) terms.push_back(scorer.terms(s));
  for (size_t pi = 0; pi < prim.size(); ++pi) {
    const PairScorer::PrimedTerms pt = scorer.primeTerms(prim[pi]);
    const int64_t low = PairScorer::mapLow(prim[pi], pt.mapTouched);
    // A set: a run of the secondaries from a drawn start, of a drawn length.
    const size_t from = *rc::gen::inRange<size_t>(0, terms.size());
    const size_t len = *rc::gen::inRange<size_t>(1, terms.size() - from + 1);
    PairScorer::TermBounds box = PairScorer::boundsOf(terms[from]);
    for (size_t k = from + 1; k < from + len; ++k) PairScorer::widen(box, PairScorer::boundsOf(terms[k]));
    const double bound = scorer.lowerBound(pt, low, box);
    for (size_t k = from; k < from + len; ++k) {
      const double sc = scorer.score(pt, terms[k]);
      RC_ASSERT(sc == scorer.score(prim[pi], sec[k]));
      RC_ASSERT(bound <= sc);
      const double alone = scorer.lowerBound(pt, low, PairScorer::boundsOf(terms[k]));
      RC_ASSERT(alone <= sc);
      // Alone, the bound takes the score's own operands: the score itself, but for the counts.
      if (!pt.mapTouched && !terms[k].mapTouched) RC_ASSERT(alone == sc);
    }
  }
}

// Every pair of a loaded cluster scores at least the bound of any set of primaries with any set of
// secondaries that hold its own; a set of one primary bounds as that primary primed does, and a
// pair of sets of one whose pair enters no counts gets its score exactly.
RC_GTEST_PROP(PairBoundsProperty, BoundOfSetsOfPrimariesIsBelowEveryPairItBounds, ()) {
  const Loaded c = loadedCluster(3, 9);
  RC_PRE(!c.targets.empty());
  const Instance t = drawnMirrored();
  const PairScorer scorer(c.nodes);
  RC_PRE(scorer.tame());
  const PlacedPairs placed = placedPairs(c, t);
  const std::vector<PairScorer::Prepared>& prim = placed.prim;
  const std::vector<PairScorer::Prepared>& sec = placed.sec;
  RC_PRE(!prim.empty());
  // The primaries' changes as terms too: priming from them gives the same doubles.
  std::vector<PairScorer::Terms> pterms, sterms;
  for (const auto& p : prim) pterms.push_back(scorer.terms(p));
  for (const auto& s : sec) sterms.push_back(scorer.terms(s));
  // A set: a run of the changes from a drawn start, of a drawn length.
  auto run = [&](const std::vector<PairScorer::Terms>& ts) {
    const size_t from = *rc::gen::inRange<size_t>(0, ts.size());
    const size_t len = *rc::gen::inRange<size_t>(1, ts.size() - from + 1);
    PairScorer::TermBounds box = PairScorer::boundsOf(ts[from]);
    for (size_t k = from + 1; k < from + len; ++k) PairScorer::widen(box, PairScorer::boundsOf(ts[k]));
    return std::tuple{from, from + len, box};
  };
  for (int draw = 0; draw < 8; ++draw) {
    const auto [pFrom, pTo, pBox] = run(pterms);
    const auto [sFrom, sTo, sBox] = run(sterms);
    const double bound = scorer.lowerBound(pBox, sBox);
    for (size_t i = pFrom; i < pTo; ++i) {
      const PairScorer::PrimedTerms pt = scorer.primeTerms(pterms[i]);
      const int64_t low = PairScorer::mapLow(prim[i], pt.mapTouched);
      RC_ASSERT(scorer.lowerBound(PairScorer::boundsOf(pterms[i]), sBox) == scorer.lowerBound(pt, low, sBox));
      for (size_t k = sFrom; k < sTo; ++k) {
        const double sc = scorer.score(pt, sterms[k]);
        RC_ASSERT(sc == scorer.score(prim[i], sec[k]));
        RC_ASSERT(bound <= sc);
        const double alone = scorer.lowerBound(PairScorer::boundsOf(pterms[i]), PairScorer::boundsOf(sterms[k]));
        RC_ASSERT(alone <= sc);
        if (!pt.mapTouched && !sterms[k].mapTouched) RC_ASSERT(alone == sc);
      }
    }
  }
}

// Two bounds of sets of primaries with sets of secondaries taken at once are the two single bounds
// bit for bit: sets of either offline flag, alike or not in the two (mixed ones among them), whose
// spread metrics some leave and others move, each lane alone.
RC_GTEST_PROP(PairBoundsProperty, PairedBoundsOfSetsAreTheSingleBounds, ()) {
  const Loaded c = loadedCluster(3, 9);
  RC_PRE(!c.targets.empty());
  const Instance t = drawnMirrored();
  const PairScorer scorer(c.nodes);
  RC_PRE(scorer.tame());
  const PlacedPairs placed = placedPairs(c, t);
  RC_PRE(!placed.prim.empty());
  std::vector<PairScorer::TermBounds> boxes;
  for (const auto& p : placed.prim) boxes.push_back(PairScorer::boundsOf(scorer.terms(p)));
  for (const auto& s : placed.sec) boxes.push_back(PairScorer::boundsOf(scorer.terms(s)));
  // A set: one box or the join of a few drawn ones, now and then read as a set of the other
  // offline flag (the bound takes the flag's metrics, whatever the terms).
  auto drawn = [&] {
    PairScorer::TermBounds box = *rc::gen::elementOf(boxes);
    for (int k = *rc::gen::inRange(0, 3); k > 0; --k) PairScorer::widen(box, *rc::gen::elementOf(boxes));
    if (*rc::gen::weightedElement<bool>({{1, true}, {3, false}})) box.offline = !box.offline;
    return box;
  };
  for (int draw = 0; draw < 16; ++draw) {
    const PairScorer::TermBounds pa = drawn(), sa = drawn(), pb = drawn(), sb = drawn();
    double lows[2];
    scorer.lowerBounds(pa, sa, pb, sb, lows);
    const double a = scorer.lowerBound(pa, sa), b = scorer.lowerBound(pb, sb);
    RC_ASSERT(mirdex_test::sameValue(lows[0], a));
    RC_ASSERT(mirdex_test::sameValue(lows[1], b));
  }
}

// The bound of a set of primaries with a set of secondaries is below every pair's score whatever
// the terms: changes drawn far apart and of either sign in every metric, where which end of each
// operand lowers the score differs from metric to metric (a set of one primary would not show it).
RC_GTEST_PROP(PairBoundsProperty, BoundOfSetsHoldsForTermsOfEitherSign, ()) {
  const Loaded c = loadedCluster(3, 6);
  const PairScorer scorer(c.nodes);
  RC_PRE(scorer.tame());
  corvel::KeyCountMap none;
  const PairScorer::Prepared online{false, &none, &none, {}, {}};
  const auto& n = scorer.counts();
  auto drawTerms = [&](size_t count) {
    std::vector<PairScorer::Terms> out;
    for (size_t k = 0; k < count; ++k) {
      PairScorer::Terms t{&online, {}, {}, {}, false};
      for (size_t m = 0; m < cvMetricCount; ++m) {
        const double x = *rc::gen::inRange(0, 200) / 100.0;
        const double y = *rc::gen::weightedElement<bool>({{1, true}, {4, false}}) ? x : *rc::gen::inRange(0, 200) / 100.0;
        t.diff[m] = y - x;
        t.countTimesDiffOfSquares[m] = n[m] * (y * y - x * x);
        t.diffSquared[m] = (y - x) * (y - x);
      }
      out.push_back(t);
    }
    return out;
  };
  const auto ps = drawTerms(*rc::gen::inRange<size_t>(1, 5));
  const auto ss = drawTerms(*rc::gen::inRange<size_t>(1, 5));
  PairScorer::TermBounds pBox = PairScorer::boundsOf(ps[0]), sBox = PairScorer::boundsOf(ss[0]);
  for (const auto& t : ps) PairScorer::widen(pBox, PairScorer::boundsOf(t));
  for (const auto& t : ss) PairScorer::widen(sBox, PairScorer::boundsOf(t));
  const double bound = scorer.lowerBound(pBox, sBox);
  for (const auto& p : ps) {
    const PairScorer::PrimedTerms pt = scorer.primeTerms(p);
    for (const auto& t : ss) RC_ASSERT(bound <= scorer.score(pt, t));
  }
  // Changes within the boxes that none of the sets holds: each term a member's or an end of its
  // box's range, metric by metric (the primed spread at its least with the primed sum at its
  // greatest, say), which the bound holds below as well.
  auto within = [&](const std::vector<PairScorer::Terms>& members, const PairScorer::TermBounds& box) {
    PairScorer::Terms t = members[*rc::gen::inRange<size_t>(0, members.size())];
    for (size_t m = 0; m < cvMetricCount; ++m) {
      const StatisticKind kind = detailedCVInfoExt[m].kind;
      if (kind == StatisticKind::Map) continue;
      const size_t d = PairScorer::diffSlot(m), at = PairScorer::spreadSlot(m);
      const int pick = *rc::gen::inRange(0, 3);
      if (kind == StatisticKind::Sum) {
        if (pick == 0) t.diff[m] = box.diffLo[d];
      } else {
        if (pick == 0) t.diff[m] = box.diffLo[d];
        if (pick == 1) t.diff[m] = box.diffHi[at];
        if (*rc::gen::arbitrary<bool>()) t.countTimesDiffOfSquares[m] = box.countTimesDiffOfSquaresLo[at];
        if (*rc::gen::arbitrary<bool>()) t.diffSquared[m] = box.diffSquaredHi[at];
      }
    }
    t.still = 0;  // the terms moved: no hint
    return t;
  };
  for (int draw = 0; draw < 8; ++draw)
    RC_ASSERT(bound <= scorer.score(scorer.primeTerms(within(ps, pBox)), within(ss, sBox)));
  // And the pair at the ends that lower each metric: the primary's least spread with the greatest
  // product of its twice-sum and the secondary's change where that end gives both, which the bound
  // then meets in the metric.
  PairScorer::Terms p = ps[0], q = ss[0];
  const PairScorer::Terms still{&online, {}, {}, {}, false};
  const PairScorer::PrimedTerms base = scorer.primeTerms(still);
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const StatisticKind kind = detailedCVInfoExt[m].kind;
    if (kind == StatisticKind::Map) continue;
    const size_t d = PairScorer::diffSlot(m), at = PairScorer::spreadSlot(m);
    p.diff[m] = pBox.diffLo[d];
    q.diff[m] = sBox.diffLo[d];
    if (kind == StatisticKind::StdDev) {
      p.diff[m] = base.twiceSum[m] >= 0.0 ? pBox.diffHi[at] : pBox.diffLo[d];
      p.countTimesDiffOfSquares[m] = pBox.countTimesDiffOfSquaresLo[at];
      p.diffSquared[m] = pBox.diffSquaredHi[at];
      q.countTimesDiffOfSquares[m] = sBox.countTimesDiffOfSquaresLo[at];
      q.diffSquared[m] = sBox.diffSquaredHi[at];
    }
  }
  const PairScorer::PrimedTerms pt = scorer.primeTerms(p);
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const StatisticKind kind = detailedCVInfoExt[m].kind;
    if (kind != StatisticKind::StdDev) continue;
    const size_t d = PairScorer::diffSlot(m), at = PairScorer::spreadSlot(m);
    q.diff[m] = pt.twiceSum[m] * sBox.diffHi[at] >= pt.twiceSum[m] * sBox.diffLo[d] ? sBox.diffHi[at] : sBox.diffLo[d];
  }
  p.still = q.still = 0;
  RC_ASSERT(bound <= scorer.score(pt, q));
}

namespace pair_bounds {

// The bound of a set of primaries with a set of secondaries written plainly, a metric at a time in
// the table's order, from the totals the scorer takes.
double literalBoundOfSets(const CVScorer::BaseStatistics& st, const PairScorer::TermBounds& p,
                          const PairScorer::TermBounds& b) {
  if (st.empty) return 0.0;
  if (p.mixed || b.mixed) return -std::numeric_limits<double>::infinity();
  const auto keys = static_cast<int64_t>(st.mapTotals->size());
  double acc = 0.0;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const CVInfoEntry& e = detailedCVInfoExt[m];
    double value;
    if (e.kind == StatisticKind::Map) {
      value = static_cast<double>((st.mapTotal + p.mapLo + b.mapLo) - keys);
    } else if (e.kind == StatisticKind::Sum) {
      const size_t d = PairScorer::diffSlot(m);
      double sum = st.s[m];
      if (e.online != p.offline) sum = sum + p.diffLo[d];
      if (e.online != b.offline) sum = sum + b.diffLo[d];
      value = sum;
    } else {
      const size_t d = PairScorer::diffSlot(m), at = PairScorer::spreadSlot(m);
      const double s = st.s[m], nn = st.n[m] * st.n[m];
      double var = st.v[m];
      double tsLo = s + s, tsHi = tsLo;
      if (e.online != p.offline) {
        const double ss = s + s;
        const double t2 = ss >= 0.0 ? ss * p.diffHi[at] : ss * p.diffLo[d];
        const double tt = (p.countTimesDiffOfSquaresLo[at] - t2) - p.diffSquaredHi[at];
        const double v2 = var + tt / nn;
        var = v2 >= 0.0 ? v2 : 0.0;
        const double lo = s + p.diffLo[d], hi = s + p.diffHi[at];
        tsLo = lo + lo;
        tsHi = hi + hi;
      }
      if (e.online == b.offline) {
        value = std::sqrt(var);
      } else if (b.still >> at & 1) {
        value = std::sqrt(var >= 0.0 ? var : 0.0);
      } else {
        const double t2 = std::max(std::max(tsLo * b.diffLo[d], tsLo * b.diffHi[at]),
                                   std::max(tsHi * b.diffLo[d], tsHi * b.diffHi[at]));
        const double tt = (b.countTimesDiffOfSquaresLo[at] - t2) - b.diffSquaredHi[at];
        const double v2 = var + tt / nn;
        value = std::sqrt(v2 >= 0.0 ? v2 : 0.0);
      }
    }
    acc = acc + e.weight * value;
  }
  return acc;
}

// Boxes of a loaded cluster's placements of a drawn mirrored instance, as primaries and as
// secondaries, and of changes drawn of either sign in every metric (some of none); none when
// nothing fits.
std::vector<PairScorer::TermBounds> drawnBoxes(const Loaded& c, const PairScorer& scorer, PlacedPairs& placed) {
  placed = placedPairs(c, drawnMirrored());
  std::vector<PairScorer::TermBounds> boxes;
  for (const auto& p : placed.prim) boxes.push_back(PairScorer::boundsOf(scorer.terms(p)));
  for (const auto& s : placed.sec) boxes.push_back(PairScorer::boundsOf(scorer.terms(s)));
  static const corvel::KeyCountMap none;
  static const PairScorer::Prepared online{false, &none, &none, {}, {}};
  const auto& n = scorer.counts();
  for (int k = *rc::gen::inRange(0, 6); k > 0; --k) {
    PairScorer::Terms t{&online, {}, {}, {}, false};
    for (size_t m = 0; m < cvMetricCount; ++m) {
      if (detailedCVInfoExt[m].kind == StatisticKind::Map) continue;
      const double x = *rc::gen::inRange(-200, 200) / 100.0;
      const double y = *rc::gen::weightedElement<bool>({{1, true}, {2, false}}) ? x : *rc::gen::inRange(-200, 200) / 100.0;
      t.diff[m] = y - x;
      if (detailedCVInfoExt[m].kind != StatisticKind::StdDev) continue;
      t.countTimesDiffOfSquares[m] = n[m] * (y * y - x * x);
      t.diffSquared[m] = (y - x) * (y - x);
    }
    boxes.push_back(PairScorer::boundsOf(t));
  }
  return boxes;
}

// The scorer of the cluster after a drawn mirrored copy placed on a drawn pair that takes it: the
// totals a carried floor is taken across.
PairScorer afterDrawnCopy(const Loaded& c) {
  Instance moving = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, *rc::gen::element<int64_t>(64, 1024, 8192),
                              *rc::gen::element<int64_t>(256, 16384, 131072));
  const PairTargets::Entry entry = c.targets[*rc::gen::inRange<size_t>(0, c.targets.size())];
  RC_PRE(entry.second.size() > 0);
  const int64_t pdx = entry.first, sdx = entry.second[*rc::gen::inRange<size_t>(0, entry.second.size())];
  moving.pNode = pdx;
  moving.sNode = sdx;
  moving.locationScore = commonLocationTags(c.nodes.at(pdx), c.nodes.at(sdx));
  auto p2 = addPriEx(true, c.nodes.at(pdx), moving);
  auto s2 = addSecExEx(true, false, c.nodes.at(sdx), moving, pdx);
  RC_PRE(p2.isOk() && s2.isOk());
  return PairScorer(c.nodes.insert(pdx, p2.value()).insert(sdx, s2.value()));
}

// The lanes as they were, set again at the end of a test that sets them.
struct KeptLanes {
  bool was = pairScorerWideLanes();
  ~KeptLanes() { setPairScorerWideLanes(was); }
};

// A loaded cluster with placements, its tame scorer, boxes of its placements and drawn changes,
// and its tame scorer after a drawn copy.
struct CopiedCluster {
  Loaded c;
  PairScorer before;
  PlacedPairs placed;
  std::vector<PairScorer::TermBounds> boxes;
  PairScorer now;
  CopiedCluster() : c(targeted()), before(c.nodes), boxes(placedBoxes()), now(afterDrawnCopy(c)) {
    RC_PRE(before.tame() && now.tame());
  }
  static Loaded targeted() {
    Loaded l = loadedCluster(6, 16);
    RC_PRE(!l.targets.empty());
    return l;
  }
  std::vector<PairScorer::TermBounds> placedBoxes() {
    std::vector<PairScorer::TermBounds> drawn = drawnBoxes(c, before, placed);
    RC_PRE(placed.prim.size() >= 1);
    return drawn;
  }
};

// A try drawn from the boxes: two of them, the second maybe widened by a third, a floor at or a
// little above the pair's bound and a best about that bound.
struct DrawnTry {
  PairScorer::TermBounds p, b;
  double floor = 0.0, above = 0.0;
  DrawnTry(const PairScorer& now, const std::vector<PairScorer::TermBounds>& boxes)
      : p(*rc::gen::elementOf(boxes)), b(*rc::gen::elementOf(boxes)) {
    if (*rc::gen::arbitrary<bool>()) PairScorer::widen(b, *rc::gen::elementOf(boxes));
    const double low = now.lowerBound(p, b);
    floor = low + std::fabs(low) * *rc::gen::element(0.0, 1e-6, 1e-3, 0.1);
    above = low - std::fabs(low) * *rc::gen::element(-1e-3, 0.0, 1e-9, 1e-6, 1e-4, 1e-2);
  }
};

// The bound's parts, the same bits.
void assertSameParts(const PairScorer::BoundParts& a, const PairScorer::BoundParts& b) {
  for (size_t m = 0; m < cvMetricCount; ++m) RC_ASSERT(mirdex_test::sameValue(a.value[m], b.value[m]));
  for (size_t k = 0; k < PairScorer::spreadMetrics; ++k) {
    RC_ASSERT(mirdex_test::sameValue(a.primedVar[k], b.primedVar[k]));
    RC_ASSERT(mirdex_test::sameValue(a.pairVar[k], b.pairVar[k]));
  }
}

}  // namespace pair_bounds

// The bounds of sets of primaries with sets of secondaries, one and two at a time, are the plain
// bound's bit for bit: sets of either offline flag (mixed ones among them), spread metrics left
// alone by some sets and moved by others (the flags drawn as well), totals of loaded clusters.
RC_GTEST_PROP(PairBoundsProperty, BoundsOfSetsAreThePlainBound, ()) {
  const Loaded c = loadedCluster(3, 9);
  const CVScorer base(c.nodes);
  const CVScorer::BaseStatistics st = base.baseStatistics();
  const PairScorer scorer(base);
  PlacedPairs placed;
  const std::vector<PairScorer::TermBounds> boxes = drawnBoxes(c, scorer, placed);
  RC_PRE(!boxes.empty());
  auto drawn = [&] {
    PairScorer::TermBounds box = *rc::gen::elementOf(boxes);
    for (int k = *rc::gen::inRange(0, 3); k > 0; --k) PairScorer::widen(box, *rc::gen::elementOf(boxes));
    if (*rc::gen::weightedElement<bool>({{1, true}, {3, false}})) box.offline = !box.offline;
    if (*rc::gen::weightedElement<bool>({{1, true}, {3, false}})) box.still = *rc::gen::inRange<uint32_t>(0, 1u << 13);
    return box;
  };
  // With the wider lanes where the processor has them, and with the narrower ones.
  const KeptLanes lanes;
  for (int draw = 0; draw < 16; ++draw) {
    const PairScorer::TermBounds pa = drawn(), sa = drawn(), pb = drawn(), sb = drawn();
    const double a = literalBoundOfSets(st, pa, sa), b = literalBoundOfSets(st, pb, sb);
    for (const bool wide : {true, false}) {
      setPairScorerWideLanes(wide && lanes.was);
      RC_ASSERT(mirdex_test::sameValue(scorer.lowerBound(pa, sa), a));
      double lows[2];
      scorer.lowerBounds(pa, sa, pb, sb, lows);
      RC_ASSERT(mirdex_test::sameValue(lows[0], a));
      RC_ASSERT(mirdex_test::sameValue(lows[1], b));
    }
  }
}

// Two bounds of one primary with two sets of secondaries taken at once are the two single bounds
// bit for bit: sets of either offline flag, alike or not (mixed ones among them), spread metrics
// left alone by both, by one, or by none.
RC_GTEST_PROP(PairBoundsProperty, PairedBoundsOfOnePrimaryAreTheSingleBounds, ()) {
  const Loaded c = loadedCluster(3, 9);
  const PairScorer scorer(c.nodes);
  RC_PRE(scorer.tame());
  PlacedPairs placed;
  const std::vector<PairScorer::TermBounds> boxes = drawnBoxes(c, scorer, placed);
  RC_PRE(!placed.prim.empty());
  auto drawn = [&] {
    PairScorer::TermBounds box = *rc::gen::elementOf(boxes);
    for (int k = *rc::gen::inRange(0, 3); k > 0; --k) PairScorer::widen(box, *rc::gen::elementOf(boxes));
    if (*rc::gen::weightedElement<bool>({{1, true}, {4, false}})) box.offline = !box.offline;
    return box;
  };
  for (int draw = 0; draw < 16; ++draw) {
    const PairScorer::Prepared& p = *rc::gen::elementOf(placed.prim);
    const PairScorer::PrimedTerms pt = scorer.primeTerms(p);
    const int64_t low = PairScorer::mapLow(p, pt.mapTouched);
    const PairScorer::TermBounds a = drawn(), b = drawn();
    double lows[2];
    scorer.lowerBounds(pt, low, a, b, lows);
    RC_ASSERT(mirdex_test::sameValue(lows[0], scorer.lowerBound(pt, low, a)));
    RC_ASSERT(mirdex_test::sameValue(lows[1], scorer.lowerBound(pt, low, b)));
  }
}

// A join is the least or the greatest of the two boxes' operands place by place (std::min and
// std::max, signed zeros as they order them), into a third box or into either of the two, with the
// wider lanes and with the narrower ones.
RC_GTEST_PROP(PairBoundsProperty, JoinTakesEachPlaceOfBothBoxes, ()) {
  const Loaded c = loadedCluster(3, 7);
  const PairScorer scorer(c.nodes);
  PlacedPairs placed;
  std::vector<PairScorer::TermBounds> boxes = drawnBoxes(c, scorer, placed);
  RC_PRE(boxes.size() >= 2);
  // Now and then a zero of the other sign, which only the order of the operands tells apart.
  for (PairScorer::TermBounds& b : boxes)
    for (double& x : b.diffLo)
      if (x == 0.0 && *rc::gen::arbitrary<bool>()) x = -x;
  const KeptLanes lanes;
  auto rows = [](auto& box) { return std::tie(box.diffLo, box.diffHi, box.countTimesDiffOfSquaresLo, box.diffSquaredHi); };
  for (int draw = 0; draw < 8; ++draw) {
    const PairScorer::TermBounds a = *rc::gen::elementOf(boxes), b = *rc::gen::elementOf(boxes);
    PairScorer::TermBounds want = a;
    {
      auto [lo, hi, cLo, qHi] = rows(want);
      const auto [bLo, bHi, bcLo, bqHi] = rows(b);
      for (size_t k = 0; k < lo.size(); ++k) lo[k] = std::min(lo[k], bLo[k]);
      for (size_t k = 0; k < hi.size(); ++k) {
        hi[k] = std::max(hi[k], bHi[k]);
        cLo[k] = std::min(cLo[k], bcLo[k]);
        qHi[k] = std::max(qHi[k], bqHi[k]);
      }
      want.mapLo = std::min(a.mapLo, b.mapLo);
      want.still = a.still & b.still;
      want.mixed = a.mixed || b.mixed || a.offline != b.offline;
    }
    for (const bool wide : {true, false})
      for (const int into : {0, 1, 2}) {
        setPairScorerWideLanes(wide && lanes.was);
        PairScorer::TermBounds x = a, y = b, third{};
        PairScorer::TermBounds& out = into == 0 ? third : into == 1 ? x : y;
        PairScorer::join(out, x, y);
        auto same = [](const auto& p, const auto& q) {
          for (size_t k = 0; k < p.size(); ++k)
            if (mirdex_test::bits(p[k]) != mirdex_test::bits(q[k])) return false;
          return true;
        };
        RC_ASSERT(same(out.diffLo, want.diffLo));
        RC_ASSERT(same(out.diffHi, want.diffHi));
        RC_ASSERT(same(out.countTimesDiffOfSquaresLo, want.countTimesDiffOfSquaresLo));
        RC_ASSERT(same(out.diffSquaredHi, want.diffSquaredHi));
        RC_ASSERT(out.mapLo == want.mapLo);
        RC_ASSERT(out.still == want.still);
        RC_ASSERT(out.mixed == want.mixed);
        RC_ASSERT(out.offline == a.offline);
      }
  }
}

// A secondary that leaves every metric as it is, and one that moves its free disk to the column's
// mean, which lowers that spread: a set of both bounds the second's score, below the first's, and
// so does the second's own box next to the first's in the paired bound. A spread metric is read as
// left alone only where every secondary of the set leaves it.
TEST(PairBounds, MetricsLeftAloneBoundAsSuchOnlyWhereEverySecondaryLeavesThem) {
  std::vector<std::pair<int64_t, Node>> ns;
  for (int64_t i = 0; i < 4; ++i) {
    Node x = create("node" + corvel::show(i), 65536.0, 1024, 32768, 1048576.0, 131072 * (1 + 2 * i), 16.0, 0, false, 12,
                    12, 0, false);
    ns.emplace_back(i, setAlias(setIdx(x, i), x.name));
  }
  const Container<Node> nodes = Container<Node>::fromList(ns);
  const PairScorer scorer(nodes);
  ASSERT_TRUE(scorer.tame());
  constexpr size_t freeDisk = 1;
  ASSERT_EQ(detailedCVInfoExt[freeDisk].name, "free_disk_cv");
  std::vector<std::array<double, cvMetricCount>> rows(ns.size());
  double mean = 0.0;
  for (size_t i = 0; i < ns.size(); ++i) {
    nodeMetricValues(nodes.at(static_cast<int64_t>(i)), rows[i]);
    mean += rows[i][freeDisk] / static_cast<double>(ns.size());
  }
  const corvel::KeyCountMap none;
  const PairScorer::Prepared p{false, &none, &none, rows[1], rows[1]};
  const PairScorer::Prepared alone{false, &none, &none, rows[3], rows[3]};
  PairScorer::Prepared moved = alone;
  moved.va[freeDisk] = mean;
  const PairScorer::PrimedTerms pt = scorer.primeTerms(p);
  const PairScorer::Terms ta = scorer.terms(alone), tm = scorer.terms(moved);
  const double movedScore = scorer.score(pt, tm);
  ASSERT_LT(movedScore, scorer.score(pt, ta));
  const PairScorer::TermBounds ba = PairScorer::boundsOf(ta), bm = PairScorer::boundsOf(tm);
  PairScorer::TermBounds both{};
  PairScorer::join(both, ba, bm);
  EXPECT_LE(scorer.lowerBound(pt, 0, both), movedScore);
  double lows[2];
  scorer.lowerBounds(pt, 0, ba, bm, lows);
  EXPECT_EQ(lows[0], scorer.score(pt, ta));
  EXPECT_EQ(lows[1], movedScore);
  scorer.lowerBounds(pt, 0, both, bm, lows);
  EXPECT_LE(lows[0], movedScore);
}

// Two bounds of sets taken at once, any one of the four sets mixed (online and offline
// secondaries): the mixed set's pair has no bound, the other pair keeps its own.
TEST(PairBounds, PairedBoundsWithAMixedSetAreTheSingleBounds) {
  std::vector<std::pair<int64_t, Node>> ns;
  for (int64_t i = 0; i < 4; ++i) {
    Node x = create("node" + corvel::show(i), 65536.0, 1024, 32768 + 4096 * i, 1048576.0, 131072 * (1 + 2 * i), 16.0, 0,
                    false, 12, 12, 0, false);
    ns.emplace_back(i, setAlias(setIdx(x, i), x.name));
  }
  const Container<Node> nodes = Container<Node>::fromList(ns);
  const PairScorer scorer(nodes);
  ASSERT_TRUE(scorer.tame());
  std::vector<std::array<double, cvMetricCount>> rows(ns.size());
  for (size_t i = 0; i < ns.size(); ++i) nodeMetricValues(nodes.at(static_cast<int64_t>(i)), rows[i]);
  const corvel::KeyCountMap none;
  std::vector<PairScorer::TermBounds> boxes;
  for (size_t i = 0; i < ns.size(); ++i) {
    PairScorer::Prepared x{false, &none, &none, rows[i], rows[(i + 1) % ns.size()]};
    boxes.push_back(PairScorer::boundsOf(scorer.terms(x)));
  }
  for (size_t mixed = 0; mixed < 4; ++mixed) {
    SCOPED_TRACE(mixed);
    std::array<PairScorer::TermBounds, 4> b{boxes[0], boxes[1], boxes[2], boxes[3]};
    b[mixed].mixed = true;
    double lows[2];
    scorer.lowerBounds(b[0], b[1], b[2], b[3], lows);
    const double a = scorer.lowerBound(b[0], b[1]), c = scorer.lowerBound(b[2], b[3]);
    EXPECT_EQ(mirdex_test::bits(lows[0]), mirdex_test::bits(a));
    EXPECT_EQ(mirdex_test::bits(lows[1]), mirdex_test::bits(c));
    EXPECT_EQ(mixed < 2 ? a : c, -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isfinite(mixed < 2 ? c : a));
  }
}

// A box joined into a third takes the first's offline flag, mixed when the two differ, and the
// wider end of each operand, whatever the third held before.
TEST(PairBounds, JoinIntoAThirdBoxTakesBothBoxes) {
  struct Case {
    bool aOffline, bOffline, outOffline;
  };
  for (const Case c : {Case{false, false, true}, Case{true, true, false}, Case{true, false, false}, Case{false, true, true}}) {
    PairScorer::TermBounds a{}, b{}, out{};
    a.offline = c.aOffline;
    b.offline = c.bOffline;
    out.offline = c.outOffline;
    out.mixed = true;
    a.diffLo[0] = -1.0, b.diffLo[0] = -2.0, a.diffHi[0] = 3.0, b.diffHi[0] = 1.0;
    a.mapLo = 4, b.mapLo = -5;
    PairScorer::join(out, a, b);
    PairScorer::TermBounds want = a;
    PairScorer::widen(want, b);
    EXPECT_EQ(out.offline, c.aOffline);
    EXPECT_EQ(out.mixed, c.aOffline != c.bOffline);
    EXPECT_EQ(out.mixed, want.mixed);
    EXPECT_EQ(out.diffLo[0], -2.0);
    EXPECT_EQ(out.diffHi[0], 3.0);
    EXPECT_EQ(out.mapLo, -5);
  }
}

// Every node of a tree of buckets, of any count and size, bounds exactly the filled leaves below
// it, after the tree is built and after leaves change (emptied, filled, widened) bucket by bucket.
TEST(PairBounds, BucketTreeNodesBoundTheLeavesBelowThem) {
  struct Case {
    size_t perBucket, leaves;
  };
  for (const Case c : {Case{1, 1}, Case{1, 6}, Case{1, 13}, Case{3, 10}, Case{8, 7}, Case{8, 8}, Case{8, 37}}) {
    SCOPED_TRACE(corvel::show(static_cast<int64_t>(c.perBucket)) + " " + corvel::show(static_cast<int64_t>(c.leaves)));
    // Leaf j spans [-j, j + width[j]] in the first metric, below -j in the per-key one; every fourth is empty.
    std::vector<double> width(c.leaves, 0.0);
    std::vector<bool> full(c.leaves);
    for (size_t j = 0; j < c.leaves; ++j) full[j] = j % 4 != 3;
    std::vector<PairScorer::TermBounds> boxes(c.leaves);
    auto leafBox = [&](size_t j, const PairScorer::TermBounds*& out) {
      if (!full[j]) return 0;
      PairScorer::TermBounds& b = boxes[j] = PairScorer::TermBounds{};
      b.diffLo[0] = -static_cast<double>(j);
      b.diffHi[0] = static_cast<double>(j) + width[j];
      b.mapLo = -static_cast<int64_t>(j);
      out = &b;
      return 1;
    };
    placers::BucketTree t(c.perBucket);
    t.clear(c.leaves);
    ASSERT_GE(t.capacity(), c.leaves);
    for (size_t b = 0; b < t.buckets; ++b) ASSERT_TRUE(t.setBucket(b, c.leaves, leafBox));
    t.fixInners();
    auto check = [&] {
      const size_t nodes = 2 * t.buckets - 1;
      const std::vector<std::vector<size_t>> below = afx::leavesBelow(t, c.leaves, full);
      for (size_t i = nodes; i >= 1; --i) {
        ASSERT_EQ(t.isFilled(i), !below[i].empty()) << i;
        if (below[i].empty()) continue;
        double lo = 0, hi = -1;
        for (size_t j : below[i]) lo = std::min(lo, -static_cast<double>(j)), hi = std::max(hi, j + width[j]);
        PairScorer::TermBounds scratch;
        const PairScorer::TermBounds& got = t.box(i, scratch);
        EXPECT_EQ(got.diffLo[0], lo) << i;
        EXPECT_EQ(got.diffHi[0], hi) << i;
        EXPECT_EQ(got.mapLo, static_cast<int64_t>(lo)) << i;
      }
      size_t all = 0;
      for (size_t j = 0; j < c.leaves; ++j) all += full[j];
      EXPECT_EQ(below[1].size(), all);
    };
    check();
    // Each change fixes its bucket's path alone.
    for (size_t j : {c.leaves - 1, size_t{0}, c.leaves / 2}) {
      full[j] = !full[j];
      width[j] += 100.0;
      ASSERT_TRUE(t.setBucket(j / c.perBucket, c.leaves, leafBox));
      t.fixPath(j / c.perBucket);
      check();
    }
  }
}

// resetBucket leaves every node, packed or not, as the literal join of the filled leaves below it
// when a change keeps its bucket's bits (a leaf moved inside the bucket's box), changes a bucket
// but not its parent (the sibling's box holds the new one), empties a bucket or fills it again:
// a stop one node early or late, or one that reads the box but not the fill, leaves a node wrong.
// A bucket whose leaf fails is left as it was, though it failed half joined.
TEST(PairBounds, ResetBucketStopsWhereTheBitsStayTheSame) {
  struct Change {
    size_t leaf;
    bool full;
    double lo, hi;
    bool fails = false;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
  };
  // Leaf j spans [lo[j], hi[j]] in the first spread slot; four buckets of two, the last leaf wide.
  const size_t leaves = 8;
  const std::vector<Case> cases = {
      {"inside its bucket", {{1, true, 0.5, 1.0}, {6, true, 6.5, 6.5}}},
      {"inside the sibling", {{0, true, 2.5, 3.0}, {2, true, 1.5, 2.0}}},
      {"widens to the root", {{3, true, -50.0, 3.0}, {4, true, 4.0, 90.0}}},
      {"empties a bucket", {{4, false, 0, 0}, {5, false, 0, 0}, {4, true, 4.0, 4.0}}},
      {"empties the bucket of the wide leaf", {{6, false, 0, 0}, {7, false, 0, 0}, {7, true, 7.0, 7.0}}},
      {"fails, then joins as far as it had", {{3, true, 0, 0, true}, {3, true, 2.0, 2.0}}},
  };
  for (const bool packed : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (packed ? " packed" : ""));
      std::vector<double> lo(leaves), hi(leaves);
      std::vector<bool> full(leaves, true), fails(leaves, false);
      for (size_t j = 0; j < leaves; ++j) lo[j] = hi[j] = static_cast<double>(j);
      lo[7] = -10.0;
      hi[7] = 20.0;
      std::vector<PairScorer::TermBounds> boxes(leaves);
      auto leafBox = [&](size_t j, const PairScorer::TermBounds*& out) {
        if (!full[j]) return 0;
        if (fails[j]) return -1;
        PairScorer::TermBounds& b = boxes[j] = PairScorer::TermBounds{};
        b.diffHi[0] = hi[j];
        b.countTimesDiffOfSquaresLo[0] = lo[j];
        b.mapLo = static_cast<int64_t>(std::floor(lo[j]));
        out = &b;
        return 1;
      };
      placers::BucketTree t(2, 4, packed);
      t.clear(leaves - leaves / 4);
      ASSERT_EQ(t.buckets, 4u);
      for (size_t b = 0; b < t.buckets; ++b) ASSERT_TRUE(t.setBucket(b, leaves, leafBox));
      t.fixInners();
      for (const Change& ch : c.changes) {
        if (ch.fails) {
          fails[ch.leaf] = true;
          ASSERT_FALSE(t.resetBucket(ch.leaf / t.perBucket, leaves, leafBox));
          fails[ch.leaf] = false;
        } else {
          full[ch.leaf] = ch.full;
          lo[ch.leaf] = ch.lo;
          hi[ch.leaf] = ch.hi;
          ASSERT_TRUE(t.resetBucket(ch.leaf / t.perBucket, leaves, leafBox));
        }
        const std::vector<std::vector<size_t>> below = afx::leavesBelow(t, leaves, full);
        for (size_t i = 1; i < 2 * t.buckets; ++i) {
          ASSERT_EQ(t.isFilled(i), !below[i].empty()) << i;
          if (below[i].empty()) continue;
          double l = std::numeric_limits<double>::infinity(), h = -l;
          for (size_t j : below[i]) l = std::min(l, lo[j]), h = std::max(h, hi[j]);
          PairScorer::TermBounds scratch;
          const PairScorer::TermBounds& got = t.box(i, scratch);
          EXPECT_EQ(got.countTimesDiffOfSquaresLo[0], l) << i;
          EXPECT_EQ(got.diffHi[0], h) << i;
          EXPECT_EQ(got.mapLo, static_cast<int64_t>(std::floor(l))) << i;
        }
      }
    }
}

namespace pair_bounds {

// A placement of a drawn instance on a pair of a loaded cluster, as primary and as secondary,
// with the nodes it changes.
struct PlacedOn {
  int64_t pdx, sdx;
  PairScorer::Prepared prim, sec;
};
std::vector<PlacedOn> placedOn(const Loaded& c, const Instance& t, std::vector<Node>& keep) {
  std::vector<PlacedOn> out;
  keep.reserve(4 * c.targets.size() * c.nodes.size());
  for (const auto& [p, secs] : c.targets)
    for (int64_t s : secs) {
      Instance placed = t;
      placed.pNode = p;
      placed.sNode = s;
      placed.locationScore = commonLocationTags(c.nodes.at(p), c.nodes.at(s));
      auto p2 = addPriEx(false, c.nodes.at(p), placed);
      auto s2 = addSecExEx(false, false, c.nodes.at(s), placed, p);
      if (p2.isBad() || s2.isBad()) continue;
      keep.push_back(c.nodes.at(p));
      keep.push_back(std::move(p2).value());
      const PairScorer::Prepared prim = PairScorer::prepare(keep[keep.size() - 2], keep.back());
      keep.push_back(c.nodes.at(s));
      keep.push_back(std::move(s2).value());
      out.push_back({p, s, prim, PairScorer::prepare(keep[keep.size() - 2], keep.back())});
    }
  return out;
}

}  // namespace pair_bounds

// A floor of a set of pairs' scores carried over a copy placed on two other nodes, which moved
// only the totals: where the carried bound is above the best so far, every pair of the set scores
// above it with the new totals, and above the floor handed on. The set's floor is its least score
// (or below it), the best so far its least score now less a drawn margin (none, at the rounding's
// scale, up to a hundredth) or more, so that only a bound that keeps every term is never caught.
RC_GTEST_PROP(PairBoundsProperty, CarriedFloorHoldsForEveryPairOfTheSet, ()) {
  const Loaded c = loadedCluster(8, 24);
  RC_PRE(!c.targets.empty());
  Instance t = drawnMirrored();
  std::vector<Node> keep;
  const std::vector<PlacedOn> pairs = placedOn(c, t, keep);
  RC_PRE(pairs.size() >= 2);
  // The copy that moves the totals, of another size and with no exclusion tag (the per-key
  // totals keep their keys), on a drawn pair.
  Instance moving = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, *rc::gen::element<int64_t>(64, 256, 1024, 8192),
                              *rc::gen::element<int64_t>(256, 1024, 16384, 131072));
  const PlacedOn& at = pairs[*rc::gen::inRange<size_t>(0, pairs.size())];
  moving.pNode = at.pdx;
  moving.sNode = at.sdx;
  moving.locationScore = commonLocationTags(c.nodes.at(at.pdx), c.nodes.at(at.sdx));
  auto p2 = addPriEx(true, c.nodes.at(at.pdx), moving);
  auto s2 = addSecExEx(true, false, c.nodes.at(at.sdx), moving, at.pdx);
  RC_PRE(p2.isOk() && s2.isOk());
  const Container<Node> after = c.nodes.insert(at.pdx, p2.value()).insert(at.sdx, s2.value());
  const PairScorer before(c.nodes), now(after);
  RC_PRE(before.tame() && now.tame());
  RC_PRE(before.counts() == now.counts());
  std::vector<corvel::SpreadKey> keysBefore, keysNow;
  for (const auto& [k, n] : before.mapTotals()) keysBefore.push_back(k);
  for (const auto& [k, n] : now.mapTotals()) keysNow.push_back(k);
  RC_PRE(keysBefore == keysNow);
  // The set: runs of the primaries and secondaries on nodes the copy left alone.
  std::vector<PairScorer::Terms> prim, sec;
  for (const PlacedOn& x : pairs) {
    const bool untouched = x.pdx != at.pdx && x.pdx != at.sdx && x.sdx != at.pdx && x.sdx != at.sdx;
    if (!untouched) continue;
    prim.push_back(now.terms(x.prim));
    sec.push_back(now.terms(x.sec));
  }
  RC_PRE(!prim.empty());
  auto run = [&](const std::vector<PairScorer::Terms>& ts) {
    const size_t from = *rc::gen::inRange<size_t>(0, ts.size());
    const size_t len = *rc::gen::inRange<size_t>(1, std::min<size_t>(ts.size() - from, 6) + 1);
    PairScorer::TermBounds box = PairScorer::boundsOf(ts[from]);
    for (size_t k = from + 1; k < from + len; ++k) PairScorer::widen(box, PairScorer::boundsOf(ts[k]));
    return std::tuple{from, from + len, box};
  };
  const auto [pFrom, pTo, pBox] = run(prim);
  const auto [sFrom, sTo, sBox] = run(sec);
  double leastBefore = std::numeric_limits<double>::infinity(), leastNow = leastBefore;
  std::vector<double> scores;
  for (size_t i = pFrom; i < pTo; ++i) {
    const PairScorer::PrimedTerms ptBefore = before.primeTerms(before.terms(*prim[i].s));
    const PairScorer::PrimedTerms ptNow = now.primeTerms(prim[i]);
    for (size_t k = sFrom; k < sTo; ++k) {
      leastBefore = std::min(leastBefore, before.score(ptBefore, before.terms(*sec[k].s)));
      scores.push_back(now.score(ptNow, sec[k]));
      leastNow = std::min(leastNow, scores.back());
    }
  }
  RC_PRE(std::isfinite(leastBefore) && std::isfinite(leastNow));
  const double floor = leastBefore - *rc::gen::element(0.0, 0.0, 1e-9, 1e-3) * std::fabs(leastBefore);
  // Every best from the least score itself to well below it, and one above it.
  bool carried = false;
  for (const double margin : {0.0, 1e-15, 1e-12, 1e-9, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, -1e-6}) {
    const double above = leastNow - margin * std::fabs(leastNow);
    const placers::CarriedFloor got = placers::carriedLow(now, placers::ScoreTotals::of(before), pBox, sBox, floor, above);
    if (!(got.low > above)) continue;
    carried = true;
    RC_ASSERT(got.floor >= above);
    // A floor handed on above the best is one the same proof shows from there.
    if (got.floor > above)
      RC_ASSERT(placers::carriedLow(now, placers::ScoreTotals::of(before), pBox, sBox, floor, got.floor).low > got.floor);
    for (const double sc : scores) {
      RC_ASSERT(sc > above);
      RC_ASSERT(sc > got.floor);
    }
  }
  RC_CLASSIFY(carried, "carried");
}

// The carried floor and the bound's parts it starts from come out the same bits with the wider
// lanes as with the narrower ones: boxes of a loaded cluster's placements and of drawn changes of
// either sign, totals moved by a copy on a drawn pair, floors and bests about the sets' bounds.
RC_GTEST_PROP(PairBoundsProperty, CarriedFloorIsTheSameOnEitherLanes, ()) {
  const CopiedCluster copied;
  const PairScorer &before = copied.before, &now = copied.now;
  const std::vector<PairScorer::TermBounds>& boxes = copied.boxes;
  const placers::ScoreTotals totals = placers::ScoreTotals::of(before);
  const KeptLanes lanes;
  int carried = 0;
  for (int draw = 0; draw < 16; ++draw) {
    const DrawnTry t(now, boxes);
    const PairScorer::TermBounds &p = t.p, &b = t.b;
    const double floor = t.floor, above = t.above;
    std::optional<placers::CarriedFloor> first;
    std::optional<PairScorer::BoundParts> parts;
    for (const bool wide : {true, false}) {
      setPairScorerWideLanes(wide && lanes.was);
      const placers::CarriedFloor got = placers::carriedLow(now, totals, p, b, floor, above);
      PairScorer::BoundParts bp;
      now.boundParts(p, b, bp);
      if (!first) {
        first = got;
        parts = bp;
        carried += got.low > above;
        continue;
      }
      RC_ASSERT(mirdex_test::sameValue(got.low, first->low));
      RC_ASSERT(mirdex_test::sameValue(got.floor, first->floor));
      assertSameParts(bp, *parts);
    }
  }
  RC_CLASSIFY(carried > 0, "some carried");
}

// The carried floor from the totals' part taken once for a copy is the one carriedLow takes of the
// totals at each try, bit for bit, on either lanes, boxes packed or not: many tries of one copy,
// bests that come back to an earlier one, and totals before in which each spread metric's sum
// and variance are drawn as moved, unmoved, or only one of them moved (so that any set of slots
// is in use), sums before near zero, and now and then a node count or the per-key totals moved.
RC_GTEST_PROP(PairBoundsProperty, CarriedFloorOfOneCopyIsTheOneOfEachTry, ()) {
  const CopiedCluster copied;
  const PairScorer &before = copied.before, &now = copied.now;
  const std::vector<PairScorer::TermBounds>& boxes = copied.boxes;
  placers::ScoreTotals totals = placers::ScoreTotals::of(before);
  for (size_t m = 0; m < cvMetricCount; ++m) {
    // A sum's total before about the boxes' ends, so that its value before falls below zero for
    // some pairs of ends and not for others.
    if (detailedCVInfoExt[m].kind == StatisticKind::Sum && *rc::gen::weightedElement<bool>({{1, true}, {2, false}}))
      totals.s[m] = *rc::gen::element(-0.5, 0.0, 0.5, 1.0, 2.0, 3.0);
    if (detailedCVInfoExt[m].kind != StatisticKind::StdDev) continue;
    const int how = *rc::gen::weightedElement<int>({{4, 0}, {2, 1}, {1, 2}, {1, 3}});
    if (how == 1 || how == 2) totals.s[m] = now.sums()[m];
    if (how == 1 || how == 3) totals.v[m] = now.variances()[m];
  }
  if (*rc::gen::weightedElement<bool>({{1, true}, {12, false}}))
    totals.n[*rc::gen::inRange<size_t>(0, cvMetricCount)] += 1.0;
  if (*rc::gen::weightedElement<bool>({{1, true}, {4, false}})) totals.mapTotal += *rc::gen::inRange<int64_t>(-3, 4);
  placers::CarryTotals copy = placers::CarryTotals::of(now, totals);
  const KeptLanes lanes;
  auto same = [](const placers::CarriedFloor& a, const placers::CarriedFloor& b) {
    return mirdex_test::sameValue(a.low, b.low) && mirdex_test::sameValue(a.floor, b.floor);
  };
  std::vector<double> bests;
  int carried = 0;
  for (int draw = 0; draw < 24; ++draw) {
    const DrawnTry t(now, boxes);
    const PairScorer::TermBounds &p = t.p, &b = t.b;
    const double floor = t.floor;
    double above = t.above;
    if (!bests.empty() && *rc::gen::weightedElement<bool>({{1, true}, {2, false}})) above = *rc::gen::elementOf(bests);
    bests.push_back(above);
    const PackedTermBounds pp = PackedTermBounds::pack(p), pb = PackedTermBounds::pack(b);
    PairScorer::TermBounds up, ub;
    pp.unpack(up);
    pb.unpack(ub);
    for (const bool wide : {true, false}) {
      setPairScorerWideLanes(wide && lanes.was);
      const placers::CarriedFloor want = placers::carriedLow(now, totals, p, b, floor, above);
      RC_ASSERT(same(placers::carriedLow(now, copy, p, b, floor, above), want));
      const placers::CarriedFloor packed = placers::carriedLow(now, totals, up, ub, floor, above);
      RC_ASSERT(same(placers::carriedLow(now, copy, pp, ub, floor, above), packed));
      RC_ASSERT(same(placers::carriedLow(now, copy, pp, pb, floor, above), packed));
      carried += want.low > above;
    }
  }
  RC_CLASSIFY(carried > 0, "some carried");
  RC_CLASSIFY(copy.moved < 12, "fewer slots moved");
  // With no spread metric moved, a sum whose value before is just below zero, at zero or just
  // above it for the drawn boxes, which alone tells whether the try carries.
  placers::ScoreTotals still = totals;
  still.n = now.counts();
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (detailedCVInfoExt[m].kind == StatisticKind::StdDev) {
      still.s[m] = now.sums()[m];
      still.v[m] = now.variances()[m];
    }
  std::vector<size_t> sumMetrics;
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (detailedCVInfoExt[m].kind == StatisticKind::Sum && detailedCVInfoExt[m].online) sumMetrics.push_back(m);
  for (int draw = 0; draw < 8; ++draw) {
    const PairScorer::TermBounds p = *rc::gen::elementOf(boxes), b = *rc::gen::elementOf(boxes);
    const size_t m = *rc::gen::elementOf(sumMetrics), d = PairScorer::diffSlot(m);
    placers::ScoreTotals near = still;
    near.s[m] = *rc::gen::element(-0.25, 0.0, 0.25) - (p.diffLo[d] + b.diffLo[d]);
    placers::CarryTotals nearCopy = placers::CarryTotals::of(now, near);
    const double low = now.lowerBound(p, b);
    const double floor = low + std::fabs(low) * 0.1, above = low;
    RC_ASSERT(same(placers::carriedLow(now, nearCopy, p, b, floor, above), placers::carriedLow(now, near, p, b, floor, above)));
  }
}

// Boxes read where they lie packed bound as the same boxes unpacked, bit for bit, on either lanes:
// the bounds of two boxes, alone and two at a time, their parts and the carried floors, with
// either box packed or both, of either offline flag and with drawn still bits.
RC_GTEST_PROP(PairBoundsProperty, PackedBoxesReadWhereTheyLieBoundAsUnpacked, ()) {
  const Loaded c = loadedCluster(6, 16);
  RC_PRE(!c.targets.empty());
  const PairScorer before(c.nodes);
  PlacedPairs placed;
  const std::vector<PairScorer::TermBounds> boxes = drawnBoxes(c, before, placed);
  RC_PRE(!boxes.empty());
  const PairScorer now = afterDrawnCopy(c);
  RC_PRE(before.tame() && now.tame());
  const placers::ScoreTotals totals = placers::ScoreTotals::of(before);
  auto drawn = [&] {
    PairScorer::TermBounds box = *rc::gen::elementOf(boxes);
    if (*rc::gen::arbitrary<bool>()) PairScorer::widen(box, *rc::gen::elementOf(boxes));
    if (*rc::gen::weightedElement<bool>({{1, true}, {4, false}})) box.offline = !box.offline;
    if (*rc::gen::weightedElement<bool>({{1, true}, {3, false}})) box.still = *rc::gen::inRange<uint32_t>(0, 1u << 13);
    return PackedTermBounds::pack(box);
  };
  auto same = [](double a, double b) { return mirdex_test::sameValue(a, b); };
  const KeptLanes lanes;
  int carried = 0;
  for (int draw = 0; draw < 12; ++draw) {
    const PackedTermBounds pa = drawn(), sa = drawn(), pb = drawn(), sb = drawn();
    PairScorer::TermBounds ua, va, ub, vb;
    pa.unpack(ua);
    sa.unpack(va);
    pb.unpack(ub);
    sb.unpack(vb);
    for (const bool wide : {true, false}) {
      setPairScorerWideLanes(wide && lanes.was);
      const double low = now.lowerBound(ua, va);
      RC_ASSERT(same(now.lowerBound(pa, sa), low));
      RC_ASSERT(same(now.lowerBound(pa, va), low));
      RC_ASSERT(same(now.lowerBound(ua, sa), low));
      double want[2], got[2];
      now.lowerBounds(ua, va, ub, vb, want);
      now.lowerBounds(pa, sa, pb, sb, got);
      RC_ASSERT(same(got[0], want[0]) && same(got[1], want[1]));
      now.lowerBounds(pa, va, pb, vb, got);
      RC_ASSERT(same(got[0], want[0]) && same(got[1], want[1]));
      PairScorer::BoundParts unpacked, packed;
      now.boundParts(ua, va, unpacked);
      now.boundParts(pa, sa, packed);
      assertSameParts(packed, unpacked);
      now.boundParts(pa, va, packed);
      assertSameParts(packed, unpacked);
      const double floor = low + std::fabs(low) * *rc::gen::element(0.0, 1e-6, 1e-3, 0.1);
      const double above = low - std::fabs(low) * *rc::gen::element(-1e-3, 0.0, 1e-9, 1e-6, 1e-4, 1e-2);
      const placers::CarriedFloor c0 = placers::carriedLow(now, totals, ua, va, floor, above);
      for (const placers::CarriedFloor& c1 :
           {placers::carriedLow(now, totals, pa, sa, floor, above), placers::carriedLow(now, totals, pa, va, floor, above)}) {
        RC_ASSERT(same(c1.low, c0.low));
        RC_ASSERT(same(c1.floor, c0.floor));
      }
      carried += c0.low > above;
    }
  }
  RC_CLASSIFY(carried > 0, "some carried");
}

// The carried floor's part of each spread slot comes out the same with the wider lanes as with the
// narrower ones, lane by lane: whether the slot's proof holds, and where it does every value it
// hands on, bit for bit. Each input is drawn over many scales, zero and either sign, so that each
// of the slot's checks passes in some lanes and fails in others.
RC_GTEST_PROP(PairBoundsProperty, CarriedFloorSlotsAreTheSameOnEitherLanes, ()) {
  auto scaled = [](double lo, double hi) {
    switch (*rc::gen::inRange(0, 8)) {
      case 0:
        return 0.0;
      case 1:
        return static_cast<double>(*rc::gen::inRange(-4, 5));
      default: {
        const double x = std::pow(10.0, *rc::gen::inRange(0, 1000) / 1000.0 * (hi - lo) + lo);
        return *rc::gen::arbitrary<bool>() ? x : -x;
      }
    }
  };
  auto near = [&](double x, double hi) { return *rc::gen::inRange(0, 3) == 0 ? x : x + scaled(-12, hi); };
  placers::CarriedSlotsIn in;
  for (size_t k = 0; k < placers::carriedLanes; ++k) {
    in.sNow[k] = scaled(-2, 7);
    in.sBefore[k] = near(in.sNow[k], 4);
    in.vNow[k] = std::fabs(scaled(-6, 6));
    in.vBefore[k] = near(in.vNow[k], 3);
    // Few nodes now and then, so that the boxes' part of a shift weighs as much as the totals'.
    in.n[k] = static_cast<double>(*rc::gen::arbitrary<bool>() ? *rc::gen::inRange(1, 5) : *rc::gen::inRange(1, 5000));
    in.w[k] = *rc::gen::element(0.25, 0.5, 1.0, 2.0, 4.0);
    in.pLo[k] = scaled(-6, 4);
    in.pHi[k] = in.pLo[k] + std::fabs(scaled(-6, 4));
    in.bLo[k] = scaled(-6, 6);
    in.bHi[k] = in.bLo[k] + std::fabs(scaled(-6, 6));
    in.bCtd[k] = scaled(-4, 8);
    in.bSq[k] = std::fabs(scaled(-8, 6));
    in.pSq[k] = std::fabs(scaled(-8, 6));
    in.pairVar[k] = near(in.vNow[k], 4);
    in.primedVar[k] = near(in.pairVar[k], 4);
  }
  // Now and then every lane is the first but for one input, laddered across the lanes: a check
  // of that input against the others then turns somewhere along the ladder.
  if (*rc::gen::arbitrary<bool>()) {
    double* const rows[] = {in.sNow, in.sBefore, in.vNow, in.vBefore, in.n,   in.pLo,    in.pHi,
                            in.bLo,  in.bHi,     in.bCtd, in.bSq,     in.pSq, in.pairVar, in.primedVar};
    const size_t laddered = *rc::gen::inRange<size_t>(0, std::size(rows));
    const double step = *rc::gen::element(1.1, 1.5, 2.0, 10.0);
    for (double* row : rows)
      for (size_t k = 1; k < placers::carriedLanes; ++k) row[k] = row[0];
    double* ladder = rows[laddered];
    for (size_t k = 1; k < placers::carriedLanes; ++k) ladder[k] = ladder[k - 1] * step;
  }
  const double zTop = std::fabs(scaled(-6, 6));
  const KeptLanes lanes;
  RC_PRE(lanes.was);
  placers::CarriedSlotsOut wide, narrow;
  setPairScorerWideLanes(true);
  placers::carriedSlots(in, zTop, wide);
  setPairScorerWideLanes(false);
  placers::carriedSlots(in, zTop, narrow);
  size_t held = 0;
  for (size_t k = 0; k < PairScorer::spreadMetrics; ++k) {
    RC_ASSERT(mirdex_test::sameValue(wide.top[k], narrow.top[k]));
    RC_ASSERT(wide.ok[k] == narrow.ok[k]);
    if (!narrow.ok[k]) continue;
    ++held;
    RC_ASSERT(wide.falling[k] == narrow.falling[k]);
    for (const auto row : {&placers::CarriedSlotsOut::s0, &placers::CarriedSlotsOut::g0,
                           &placers::CarriedSlotsOut::offNow, &placers::CarriedSlotsOut::steep})
      RC_ASSERT(mirdex_test::sameValue((wide.*row)[k], (narrow.*row)[k]));
  }
  RC_CLASSIFY(held > 0, "some slots hold");
  RC_CLASSIFY(held < PairScorer::spreadMetrics, "some slots fail");
}

namespace pair_bounds {

// The loaded cluster drawn from a fixed seed: the same cluster on every run.
Loaded seededCluster(uint64_t seed, int64_t minNodes, int64_t maxNodes, bool twinsAcross) {
  return rc::gen::exec([=] { return loadedCluster(minNodes, maxNodes, twinsAcross); })(rc::Random(seed)).value();
}

// A run of up to `steps` copies of `t` on `c`, every step taken by the bounded search where it can,
// each step's choice checked against the literal search's bit for bit; with `leaveEvery`, before
// every so many copies a mirrored instance drawn from `seed` leaves (only its two nodes told). The
// steps placed before the first that differs or places nothing, and whether one differed.
struct SeededRun {
  int64_t placed = 0;
  bool differed = false;
};
SeededRun seededRun(const Loaded& c, const Instance& t, int64_t steps, int64_t leaveEvery, uint64_t seed, size_t layout) {
  OrderedRun run(c, layout);
  auto& [placer, targets, nodes, instances] = run;
  SeededRun out;
  std::mt19937_64 rng(seed);
  for (; out.placed < steps; ++out.placed) {
    if (leaveEvery > 0 && out.placed % leaveEvery == leaveEvery - 1) {
      std::vector<Instance> mirrored;
      for (const Instance& i : instances.elems())
        if (i.sNode >= 0) mirrored.push_back(i);
      if (!mirrored.empty()) {
        const Instance gone = mirrored[rng() % mirrored.size()];
        nodes = nodes.insert(gone.sNode, removeSec(nodes.at(gone.sNode), gone));
        nodes = nodes.insert(gone.pNode, removePri(nodes.at(gone.pNode), gone));
        instances = instances.filterWithKey([&](int64_t k, const Instance&) { return k != gone.idx; });
        placer.changed(gone.sNode);
        placer.changed(gone.pNode);
      }
    }
    Instance copy = afx::copyOf(t, out.placed, instances);
    if (leaveEvery > 0) copy.idx = 100000 + out.placed;
    const auto fast = placer.best(nodes, copy);
    const AllocSolution plain = tryAllocLiteral(afx::noCapacity(), nodes, instances, copy, targets).value();
    AllocSolution got, want;
    if (fast) got.asSolution = *fast;
    want.asSolution = plain.asSolution;
    if (afx::diff(got, want) != "") {
      out.differed = true;
      break;
    }
    if (!fast) break;
    for (const Node& x : fast->candNodes) placer.changed(x.idx);
    nodes = fast->candNodeList;
    instances = instances.insert(copy.idx, fast->candInstance);
  }
  return out;
}

struct SeededCase {
  uint64_t seed;
  int64_t nodes;
  bool twinsAcross;
  int64_t mem, steps, leaveEvery;
};

// Each case's run of mirrored copies of `mem` MiB, every step's choice against the literal search,
// in each layout of the placer's trees.
void expectSeededRunsStepAsTheLiteralSearch(std::initializer_list<SeededCase> cases) {
  for (const SeededCase& cs : cases) {
    const Loaded c = seededCluster(cs.seed, cs.nodes, cs.nodes, cs.twinsAcross);
    ASSERT_FALSE(c.targets.empty()) << cs.seed;
    const Instance t = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, cs.mem, 1024);
    for (const size_t layout : layouts) {
      const SeededRun r = seededRun(c, t, cs.steps, cs.leaveEvery, cs.seed, layout);
      EXPECT_FALSE(r.differed) << "seed " << cs.seed << ", layout " << layout << ", copy " << r.placed;
      EXPECT_EQ(r.placed, cs.steps) << "seed " << cs.seed << ", layout " << layout;
    }
  }
}

}  // namespace pair_bounds

// Runs of copies on fixed loaded clusters across a step where the entries are ordered anew (every
// 32 copies): a node of the entry tree then holds other entries than before, so a floor its tasks
// took before bounds pairs that are no longer below it, and a task of specials (or, where now and
// then a mirrored instance leaves, of kinds) whose floor was well above the best would otherwise be
// passed over though its new entries hold the best pair. Every step's choice equals the literal
// search's, candidate and score bit for bit.
TEST(PairBounds, RunsAcrossAReorderOfTheEntriesStepAsTheLiteralSearch) {
  pair_bounds::expectSeededRunsStepAsTheLiteralSearch(
      {{39, 12, false, 128, 66, 0}, {19, 20, false, 256, 34, 0}, {4, 24, false, 256, 34, 4}});
}

// Runs of copies on fixed loaded clusters where every few copies a mirrored instance leaves: its
// two nodes come back as emptier kinds, which join the trees of kinds after the floors of the tasks
// above them were taken, and may pair with those tasks' entries better than the best so far. A
// floor carried over such a join holds only for the kinds it was taken with; each kind that joined
// since is bounded on its own. Every step's choice equals the literal search's, candidate and
// score bit for bit. The last cases take their best pair from a kind that joined right after the
// step whose floor is carried: the leaving nodes are refreshed before the next step's number is
// drawn, and their kinds count as that next step's.
TEST(PairBounds, RunsWhereKindsJoinAfterAFloorStepAsTheLiteralSearch) {
  pair_bounds::expectSeededRunsStepAsTheLiteralSearch({{7, 20, true, 256, 7, 2},
                                                       {6, 20, true, 256, 11, 2},
                                                       {5, 24, false, 256, 9, 4},
                                                       {0, 20, false, 128, 12, 2},
                                                       {35, 12, false, 256, 20, 3}});
}

// Runs of copies on fixed loaded clusters where every few copies a mirrored instance leaves: its
// two nodes come back emptier, and so do their specials with every primary they mirror memory for,
// though those primaries stayed as they were. A floor of a task of specials taken before holds only
// for the specials it was taken with; each special a node refreshed since brought, the current
// step's too, is bounded on its own. Every step's choice equals the literal search's, candidate and
// score bit for bit.
TEST(PairBounds, RunsWhereSpecialsChangeAfterAFloorStepAsTheLiteralSearch) {
  pair_bounds::expectSeededRunsStepAsTheLiteralSearch(
      {{10, 8, true, 128, 10, 3}, {11, 8, false, 128, 43, 7}, {41, 12, false, 128, 13, 3}, {38, 12, true, 256, 37, 3}});
}

// A spread slot's proof reads the pair's variance at the earlier step as the variance now less the
// shift, which holds only where neither the pair's variance nor the primary's own (the primed one,
// before the secondary's update) was floored at zero at either step. The primary's own shift D1
// leaves out the secondary's part of the pair's shift D: with the sum risen and the secondary's
// change positive, D is below D1, so a primed variance above D but not above D1 was floored
// before, and the slot holds no proof; one above D1 by far holds, both on either lanes.
TEST(PairBounds, CarriedSlotNeedsThePrimedVarianceAboveThePrimarysOwnShift) {
  struct Case {
    double primedVar;
    bool holds;
  };
  // n = 10, the sum up by 10 and the variance by 1: D1 = 1 - 2 * 10 * 1 / 100 = 0.8 with the
  // primary's change 1, D = 1 - 2 * 10 * (1 + 4) / 100 = 0 with the secondary's 4.
  const Case cases[] = {{0.5, false}, {0.79, false}, {0.81, true}, {1.0, true}};
  static_assert(std::size(cases) <= placers::carriedLanes);
  placers::CarriedSlotsIn in;
  for (double* row : {in.sNow, in.sBefore, in.vNow, in.vBefore, in.n, in.w, in.pLo, in.pHi, in.bLo, in.bHi, in.bCtd,
                      in.bSq, in.pSq, in.pairVar, in.primedVar})
    std::fill(row, row + placers::carriedLanes, 0.0);
  for (size_t k = 0; k < std::size(cases); ++k) {
    in.sBefore[k] = 0.0;
    in.sNow[k] = 10.0;
    in.vBefore[k] = 1.0;
    in.vNow[k] = 2.0;
    in.n[k] = 10.0;
    in.w[k] = 1.0;
    in.pLo[k] = in.pHi[k] = 1.0;
    in.bLo[k] = in.bHi[k] = 4.0;
    in.pairVar[k] = 0.9;
    in.primedVar[k] = cases[k].primedVar;
  }
  const KeptLanes lanes;
  for (const bool wide : {true, false}) {
    setPairScorerWideLanes(wide && lanes.was);
    placers::CarriedSlotsOut out;
    placers::carriedSlots(in, 10.0, out);
    for (size_t k = 0; k < std::size(cases); ++k)
      EXPECT_EQ(out.ok[k] != 0, cases[k].holds) << "primed variance " << cases[k].primedVar << (wide ? ", wide" : ", narrow");
  }
}
