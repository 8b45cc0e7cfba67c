// The relocations of the evacuation simulations against nodeEvacInstance in ChangePrimary mode:
// the same successes and failures, chosen targets and resulting clusters, over runs of relocations
// that carry the group's scorer from one to the next and from one evacuation to another (now and
// then forgetting the kinds they kept), on small clusters with tied targets, offline ones,
// migration tags, exclusion tags and nearly full nodes.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "AllocFixtures.hpp"
#include "DrawnCluster.hpp"
#include "LiteralN1.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;
using corvel::EvacMode;

namespace {

// Mostly shared ones; now and then one that nodeEvacInstance refuses or fails over.
const DiskTemplate relocTemplates[] = {DiskTemplate::DTRbd,       DiskTemplate::DTDiskless, DiskTemplate::DTExt,
                                       DiskTemplate::DTSharedFile, DiskTemplate::DTRbd,      DiskTemplate::DTGluster,
                                       DiskTemplate::DTPlain,     DiskTemplate::DTDrbd8};

Instance relocInstance(int64_t p, int64_t s) {
  DiskTemplate dt = relocTemplates[*rc::gen::inRange<size_t>(0, std::size(relocTemplates))];
  if (dt == DiskTemplate::DTDrbd8 && s < 0) dt = DiskTemplate::DTRbd;
  // Few sizes: equal instances on equal nodes tie.
  const int64_t mem = *rc::gen::element<int64_t>(4096, 8192, 8192, 16384);
  Instance i = afx::inst(-1, dt, p, dt == DiskTemplate::DTDrbd8 ? s : -1, mem, 1024 * *rc::gen::inRange<int64_t>(1, 8));
  if (*rc::gen::inRange(0, 6) == 0) i.setExclTags({"e"});
  return i;
}

Cluster relocCluster() {
  const int64_t n = *rc::gen::inRange<int64_t>(2, 8);
  const int64_t groups = *rc::gen::inRange<int64_t>(1, 3);
  std::vector<Node> ns = afx::nodes(n);
  for (Node& x : ns) {
    x.group = *rc::gen::inRange<int64_t>(0, groups);
    // Equal fills tie; the largest leave room for about one instance.
    x.nMem += 4096 * *rc::gen::element<int64_t>(0, 0, 0, 6, 13, 15);
    if (*rc::gen::inRange(0, 4) == 0) x = setMigrationTags(x, {"a"});
    if (*rc::gen::inRange(0, 2) == 0) x = setRecvMigrationTags(x, {"a"});
    if (*rc::gen::inRange(0, 3) == 0) x = setLocationTags(x, {"rack"});
  }
  return drawnCluster(ns, 6, [](int64_t p, int64_t s) { return relocInstance(p, s); });
}

// The group's nodes but the evacuated one, as the evacuation simulation takes them.
std::vector<int64_t> relocTargets(const Cluster& c, const Node& node) {
  std::vector<int64_t> t;
  c.first.forEach([&](int64_t, const Node& n) {
    if (n.group == node.group && n.idx != node.idx) t.push_back(n.idx);
  });
  return t;
}

// Caps what this thread's relocations keep while it lives (none drawn: as sized for the cluster).
struct KindCaps {
  KindCaps() {
    if (*rc::gen::inRange(0, 2) == 0)
      capRelocationKinds(*rc::gen::inRange<size_t>(1, 4), *rc::gen::inRange<size_t>(1, 24),
                         *rc::gen::inRange<size_t>(1, 12));
  }
  ~KindCaps() { capRelocationKinds(0, 0, 0); }
};

}  // namespace

// Every node's primaries relocated one after another, as an evacuation does, by the relocator and
// by nodeEvacInstance; then, now and then, one of the clusters reached is changed elsewhere and
// another node evacuated from it, so the scorer carried over meets a changed cluster (even one
// where a node changed its group). Half the runs cap what the relocations keep to a few forms,
// entries and kinds, so that it fills and is forgotten, in part or whole, within a relocation run.
RC_GTEST_PROP(EvacRelocatorTest, RelocationsEqualNodeEvacInstance, ()) {
  const AlgorithmOptions opts = evacuationOptions();
  const KindCaps caps;
  Cluster start = relocCluster();
  bool sawMove = false, sawFailure = false;
  const int rounds = *rc::gen::inRange(1, 4);
  for (int round = 0; round < rounds; ++round) {
    for (int64_t x : start.first.keys()) {
      // Now and then what the relocations kept is let go, as at a run's end: the kinds met again
      // are taken afresh.
      if (*rc::gen::inRange(0, 4) == 0) forgetRelocationKinds();
      const Node& node = start.first.at(x);
      const std::vector<int64_t> targets = relocTargets(start, node);
      EvacRelocator relocator(opts, node.group, targets);
      Cluster mine = start, plain = start, told = start;
      for (int64_t i : node.pList) {
        const Instance inst = plain.second.at(i);
        auto r = nodeEvacInstance(opts, plain.first, plain.second, EvacMode::ChangePrimary, inst, node.group, targets);
        const bool moved = relocator.relocate(mine.first, mine.second, inst);
        RC_ASSERT(moved == r.isOk());
        if (!moved) {
          sawFailure = true;
          RC_ASSERT(mine.first == plain.first);
          RC_ASSERT(mine.second == plain.second);
          continue;
        }
        sawMove = true;
        // Told the search's choice, the move stores the same states, while the scorer carried on
        // the thread follows another cluster.
        const Instance toldInst = told.second.at(i);
        RC_ASSERT(relocator.relocateTo(told.first, told.second, toldInst, std::get<1>(r.value()).at(i).pNode));
        plain = Cluster{std::get<0>(r.value()), std::get<1>(r.value())};
        RC_ASSERT(told.first == plain.first);
        RC_ASSERT(told.second == plain.second);
        RC_ASSERT(mine.second.at(i).pNode == plain.second.at(i).pNode);
        RC_ASSERT(mine.first == plain.first);
        RC_ASSERT(mine.second == plain.second);
      }
      // The next evacuation starts now and then from the cluster this one left.
      if (*rc::gen::inRange(0, 3) == 0) start = plain;
    }
    // A placement elsewhere: the next round's clusters differ from the carried one in a node.
    Instance extra = relocInstance(-1, -1);
    extra.idx = static_cast<int64_t>(start.second.size());
    extra.name = "extra" + corvel::show(round);
    const std::vector<int64_t> keys = start.first.keys();
    const int64_t at = keys[*rc::gen::inRange<size_t>(0, keys.size())];
    AlgorithmOptions place = opts;
    place.algCapacity = false;
    if (extra.diskTemplate != DiskTemplate::DTDrbd8)
      if (auto r = allocateOnSingle(place, start.first, extra, at); r.isOk()) start = after(start, r.value());
    // Or a node moved to another group: the same cells, but another group to score.
    if (*rc::gen::inRange(0, 3) == 0) {
      Node moved = start.first.at(at);
      moved.group = 1 - std::min<int64_t>(moved.group, 1);
      start.first = start.first.insert(at, moved);
    }
  }
  RC_TAG(sawMove, sawFailure);
}

// Targets that tie: equal empty nodes take an instance alike, and the later one wins, also where
// the scorer carried from the relocation before has the earlier winner replaced.
TEST(EvacRelocatorTest, TiesGoToTheLaterTargetAcrossRelocations) {
  std::vector<Node> ns = afx::nodes(4);
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& n : ns) nv.emplace_back(n.idx, n);
  Container<Node> nl = Container<Node>::fromList(nv);
  Container<Instance> il;
  for (int64_t k = 0; k < 3; ++k) {
    Instance i = afx::inst(k, DiskTemplate::DTRbd, 0, -1, 4096);
    nl = nl.insert(0, addPriEx(true, nl.at(0), i).value());
    il = il.insert(k, i);
  }
  const AlgorithmOptions opts = evacuationOptions();
  EvacRelocator relocator(opts, 0, {1, 2, 3});
  // Each takes the latest of the emptiest targets left: 3, then 2, then 1.
  for (int64_t k : {int64_t{2}, int64_t{1}, int64_t{0}}) {
    const Instance inst = il.at(k);
    ASSERT_TRUE(relocator.relocate(nl, il, inst));
  }
  EXPECT_EQ(il.at(2).pNode, 3);
  EXPECT_EQ(il.at(1).pNode, 2);
  EXPECT_EQ(il.at(0).pNode, 1);
}

// One cluster's target states asked again for instances of other demands and under the other
// force: each relocation answers as nodeEvacInstance does, whatever an earlier one found of the
// very same states (no target takes the largest instance; the one of many CPUs only when forced).
TEST(EvacRelocatorTest, SameTargetStatesAnswerEachDemandAndForceAnew) {
  std::vector<Node> ns = afx::nodes(4);
  for (size_t k = 1; k < ns.size(); ++k) ns[k].nMem += 4096 * 13;  // room for 8192, not for 16384
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& n : ns) nv.emplace_back(n.idx, n);
  Container<Node> nl = Container<Node>::fromList(nv);
  Container<Instance> il;
  const int64_t mems[] = {16384, 8192, 4096, 4096};
  for (int64_t k = 0; k < 4; ++k) {
    Instance i = afx::inst(k, DiskTemplate::DTRbd, 0, -1, mems[k]);
    if (k == 2) i.vcpus = 100000;
    nl = nl.insert(0, addPriEx(true, nl.at(0), i).value());
    il = il.insert(k, i);
  }
  const AlgorithmOptions forced = evacuationOptions();
  AlgorithmOptions unforced = forced;
  unforced.algIgnoreSoftErrors = false;
  struct Case {
    int64_t inst;
    bool force, moves;
  };
  const Case cases[] = {{1, true, true},   {0, true, false}, {1, true, true},   {2, true, true},
                        {2, false, false}, {2, true, true},  {3, false, true},  {0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "instance " << c.inst << (c.force ? " forced" : " unforced"));
    const AlgorithmOptions& opts = c.force ? forced : unforced;
    Container<Node> mineNl = nl;
    Container<Instance> mineIl = il;
    EvacRelocator relocator(opts, 0, {1, 2, 3});
    const Instance& inst = il.at(c.inst);
    const bool moved = relocator.relocate(mineNl, mineIl, inst);
    auto r = nodeEvacInstance(opts, nl, il, EvacMode::ChangePrimary, inst, 0, {1, 2, 3});
    ASSERT_EQ(r.isOk(), c.moves);
    ASSERT_EQ(moved, c.moves);
    if (!moved) continue;
    EXPECT_TRUE(mineNl == std::get<0>(r.value()));
    EXPECT_TRUE(mineIl == std::get<1>(r.value()));
  }
}

// Equal instances relocated one after another onto loaded targets: each sees the target the one
// before it took as it is now (scored as it was, the load taken last would seem gone again, which
// can look better balanced). Equally loaded targets take one instance each.
TEST(EvacRelocatorTest, EachRelocationSeesTheTargetsTheOnesBeforeItTook) {
  struct Case {
    std::array<int64_t, 3> loads;  // of targets 1 to 3, in 4096 units
    int64_t mem;
  };
  const Case cases[] = {{{0, 0, 0}, 4096},  {{4, 4, 4}, 4096},  {{8, 8, 8}, 4096},   {{0, 4, 8}, 8192},
                        {{8, 4, 0}, 8192},  {{2, 0, 2}, 16384}, {{12, 6, 0}, 4096}, {{0, 9, 9}, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "loads " << c.loads[0] << " " << c.loads[1] << " " << c.loads[2]);
    std::vector<Node> ns = afx::nodes(4);
    for (size_t k = 1; k < ns.size(); ++k) ns[k].nMem += 4096 * c.loads[k - 1];
    std::vector<std::pair<int64_t, Node>> nv;
    for (const Node& n : ns) nv.emplace_back(n.idx, n);
    Container<Node> nl = Container<Node>::fromList(nv);
    Container<Instance> il;
    for (int64_t k = 0; k < 3; ++k) {
      Instance i = afx::inst(k, DiskTemplate::DTRbd, 0, -1, c.mem);
      nl = nl.insert(0, addPriEx(true, nl.at(0), i).value());
      il = il.insert(k, i);
    }
    const AlgorithmOptions opts = evacuationOptions();
    EvacRelocator relocator(opts, 0, {1, 2, 3});
    Container<Node> plainNl = nl;
    Container<Instance> plainIl = il;
    for (int64_t k : {int64_t{2}, int64_t{1}, int64_t{0}}) {
      auto r = nodeEvacInstance(opts, plainNl, plainIl, EvacMode::ChangePrimary, plainIl.at(k), 0, {1, 2, 3});
      const Instance inst = il.at(k);
      ASSERT_EQ(relocator.relocate(nl, il, inst), r.isOk());
      if (!r.isOk()) break;
      plainNl = std::get<0>(r.value());
      plainIl = std::get<1>(r.value());
      EXPECT_EQ(il.at(k).pNode, plainIl.at(k).pNode);
      EXPECT_TRUE(nl == plainNl);
    }
    if (c.loads[0] == c.loads[1] && c.loads[1] == c.loads[2]) {
      EXPECT_EQ(il.at(2).pNode, 3);
      EXPECT_EQ(il.at(1).pNode, 2);
      EXPECT_EQ(il.at(0).pNode, 1);
    }
  }
}

// A primary with migration tags goes only to targets that receive them, even where another
// target ties and comes later.
TEST(EvacRelocatorTest, MigrationTagsKeepTargetsOut) {
  std::vector<Node> ns = afx::nodes(3);
  ns[0] = setMigrationTags(ns[0], {"a"});
  ns[1] = setRecvMigrationTags(ns[1], {"a"});
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& n : ns) nv.emplace_back(n.idx, n);
  Container<Node> nl = Container<Node>::fromList(nv);
  Instance i = afx::inst(0, DiskTemplate::DTRbd, 0, -1, 4096);
  nl = nl.insert(0, addPriEx(true, nl.at(0), i).value());
  Container<Instance> il = Container<Instance>().insert(0, i);
  EvacRelocator relocator(evacuationOptions(), 0, {1, 2});
  ASSERT_TRUE(relocator.relocate(nl, il, i));
  EXPECT_EQ(il.at(0).pNode, 1);
}
