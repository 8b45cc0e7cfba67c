/*
 * Checks what happens when one instance is moved between nodes: who ends up as primary and
 * secondary, which check refuses a move first, and what the force flag and an offline primary let
 * through. Small worlds of four nodes pin down single rules, and further tests cover splitting a
 * cluster by group and turning a move into opcodes. The last two tests compare several ways to
 * compute the same move. One runs a search's reuse of kept states against fresh drafts and whole
 * nodes on random clusters; the other holds numbers computed straight from a node against the
 * draft operations at the limits of the checks.
 */
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <cstring>
#include <random>

#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/Utils.hpp"
#include "Corvel/Utils.hpp"
#include "../support/Bits.hpp"
#include "Fixtures.hpp"
#include "RandomCluster.hpp"

using namespace corvel::mirdex;
using corvel::show;

namespace {

// Nodes 0 (P), 1 (S), 2 (T), 3; the instance runs on 0 with its secondary on 1.
struct World {
  std::vector<Node> nodes{fx::node(0), fx::node(1), fx::node(2), fx::node(3)};
  Instance inst = fx::drbd(7, 0, 1, 2048);
  // Places the instance on the nodes as they stand at the call, so a test has to change `nodes`
  // before it builds. Changes meant for the placed state, such as free disk forced to 0, are made
  // on the returned container instead.
  Container<Node> build() const { return fx::place(nodes, {inst}).first; }
};

// `mig` holds the tags that restrict migration away from the node, `rmig` the tags it accepts as a
// target. Tagging source and target with different sets is what makes a hop refusable.
Node tagMig(Node n, std::set<std::string> mig, std::set<std::string> rmig) {
  return setRecvMigrationTags(setMigrationTags(n, std::move(mig)), std::move(rmig));
}

// Gives a refused move as its failure mode and an accepted one as "primary,secondary", with -1 for
// no secondary. One string column in a table can thus expect either.
std::string outcome(const OpResult<MoveResult>& r) {
  if (r.isBad()) return show(r.error());
  return show(std::get<2>(r.value())) + "," + show(std::get<3>(r.value()));
}

}  // namespace

TEST(MovesTest, ChecksInOrder) {
  World ok;
  World migPS;  // P's migration tag is not accepted by S
  migPS.nodes[0] = tagMig(migPS.nodes[0], {"x"}, {});
  World migST;  // S's tag is not accepted by T, P's tag is
  migST.nodes[0] = tagMig(migST.nodes[0], {"x"}, {});
  migST.nodes[1] = tagMig(migST.nodes[1], {"y"}, {"x"});
  migST.nodes[2] = tagMig(migST.nodes[2], {}, {"x"});
  World migPT;  // P to T refused, P to S accepted
  migPT.nodes[0] = tagMig(migPT.nodes[0], {"x"}, {});
  migPT.nodes[1] = tagMig(migPT.nodes[1], {}, {"x"});
  World fullT;  // T has no memory for a primary, and refuses migrations from P
  // This shortage alone would give FailMem, as the last case shows. Together with the tag that T
  // does not receive, it proves that the migration check comes first.
  fullT.nodes[2].nMem = 65000;
  fullT.nodes[0] = tagMig(fullT.nodes[0], {"x"}, {});
  fullT.nodes[1] = tagMig(fullT.nodes[1], {}, {"x"});

  // The tags are checked for each hop the instance makes while running. Replacing the primary goes
  // P to S and then S to T, replace and failover goes P to T, and failover and replace goes just P
  // to S because T receives a mere secondary. Replacing the secondary moves nothing that runs, so
  // no tag can refuse it.
  struct Case {
    const char* what;
    const World& w;
    IMove move;
    std::string want;
  } cases[] = {
      {"failover", ok, Failover(), "1,0"},
      {"failover to any", ok, FailoverToAny(2), "2,-1"},
      {"replace primary", ok, ReplacePrimary(2), "2,1"},
      {"replace secondary", ok, ReplaceSecondary(2), "0,2"},
      {"replace and failover", ok, ReplaceAndFailover(2), "2,0"},
      {"failover and replace", ok, FailoverAndReplace(2), "1,2"},
      {"failover P->S refused", migPS, Failover(), "FailMig"},
      {"replace primary P->S refused", migPS, ReplacePrimary(2), "FailMig"},
      {"failover and replace P->S refused", migPS, FailoverAndReplace(2), "FailMig"},
      {"replace secondary ignores tags", migPS, ReplaceSecondary(2), "0,2"},
      {"replace primary S->T refused", migST, ReplacePrimary(2), "FailMig"},
      {"failover P->S passes S->T is not checked", migST, Failover(), "1,0"},
      {"replace and failover P->T refused", migPT, ReplaceAndFailover(2), "FailMig"},
      {"failover to any P->T refused", migPT, FailoverToAny(2), "FailMig"},
      {"failover and replace only checks P->S", migPT, FailoverAndReplace(2), "1,2"},
      {"migration before memory", fullT, ReplaceAndFailover(2), "FailMig"},
      {"no migration check, memory on T", fullT, ReplaceSecondary(2), "FailMem"},
  };
  for (const auto& c : cases) {
    Container<Node> nl = c.w.build();
    Instance inst = c.w.inst;
    // The label also selects the instance: a case with "any" in its text runs with a
    // shared-storage one. Keep that word out of the label of any case meant for the mirrored
    // instance.
    if (std::string(c.what).find("any") != std::string::npos) inst = fx::shared(7, 0, 2048);
    // build() has placed the mirrored instance, with its secondary on node 1. The nodes are placed
    // anew so that they hold the instance that is actually moved.
    if (inst.diskTemplate == corvel::DiskTemplate::DTRbd) nl = fx::place(c.w.nodes, {inst}).first;
    auto r = applyMoveEx(false, nl, inst, c.move);
    EXPECT_EQ(outcome(r), c.want) << c.what;
    if (r.isOk()) {
      // The returned instance must name the same nodes as the two indices beside it, or later
      // moves would start from a wrong place.
      EXPECT_EQ(std::get<1>(r.value()).pNode, std::get<2>(r.value())) << c.what;
      EXPECT_EQ(std::get<1>(r.value()).sNode, std::get<3>(r.value())) << c.what;
    }
  }
}

TEST(MovesTest, ForceFlags) {
  // T cannot take a primary unforced (no memory left for it).
  World w;
  w.nodes[2].nMem = 64000;
  w.nodes[0].offline = true;
  Container<Node> nl = w.build();
  // An offline primary forces the placements that use fP, not the plain one of ReplaceAndFailover.
  auto far = applyMoveEx(false, nl, w.inst, FailoverAndReplace(3));
  EXPECT_EQ(outcome(far), "1,3");
  World cpu;
  cpu.nodes[2].uCpu = 64;  // a primary pushes T over the vCPU ratio
  cpu.nodes[0].offline = true;
  Container<Node> cl = cpu.build();
  // The offline primary does not help here: the caller's flag alone decides whether T may exceed
  // its vCPU ratio. Forced, T becomes primary and node 0 the secondary.
  EXPECT_EQ(outcome(applyMoveEx(false, cl, cpu.inst, ReplaceAndFailover(2))), "FailCPU");
  EXPECT_EQ(outcome(applyMoveEx(true, cl, cpu.inst, ReplaceAndFailover(2))), "2,0");
  World online = cpu;
  online.nodes[0].offline = false;
  EXPECT_EQ(outcome(applyMoveEx(false, online.build(), cpu.inst, FailoverToAny(2))), "FailCPU");

  // Failover off an offline primary skips the secondary's disk checks on it.
  World disk;
  disk.nodes[0].offline = true;
  Container<Node> dl = disk.build();
  Node p = dl.at(0);
  // A failover turns the old primary into the new secondary, so its free disk matters. It is set
  // to 0 after placement, on the state that the move will read.
  p.fDsk = 0;
  dl = dl.insert(0, p);
  EXPECT_EQ(outcome(applyMoveEx(false, dl, disk.inst, Failover())), "1,0");
  // The same shortage with the primary online: now node 0 is checked as the new secondary and the
  // move fails.
  World diskOn = disk;
  diskOn.nodes[0].offline = false;
  Container<Node> dl2 = diskOn.build();
  Node p2 = dl2.at(0);
  p2.fDsk = 0;
  EXPECT_EQ(outcome(applyMoveEx(false, dl2.insert(0, p2), diskOn.inst, Failover())), "FailDisk");
}

TEST(MovesTest, LocationScoresAndUntouchedNodes) {
  World w;
  w.nodes[0] = setLocationTags(w.nodes[0], {"rack1", "room1"});
  w.nodes[1] = setLocationTags(w.nodes[1], {"rack2", "room1"});
  w.nodes[2] = setLocationTags(w.nodes[2], {"rack1", "room1"});
  // The starting pair, nodes 0 and 1, shares just "room1", so the instance enters with the score
  // that its placement really has.
  w.inst.locationScore = 1;
  Container<Node> nl = w.build();
  struct Case {
    IMove move;
    int64_t score;
  } cases[] = {{Failover(), 1}, {ReplaceSecondary(2), 2}, {ReplaceSecondary(3), 0}, {ReplaceAndFailover(2), 2},
               {ReplacePrimary(2), 1}, {FailoverAndReplace(3), 0}};
  // The score is the number of location tags the new pair shares. Nodes 0 and 2 share "rack1" and
  // "room1" and give 2, nodes 1 and 2 share "room1" and give 1, and node 3 has no tags and gives
  // 0.
  for (const auto& c : cases)
    EXPECT_EQ(std::get<1>(applyMoveEx(false, nl, w.inst, c.move).value()).locationScore, c.score)
        << show(c.move);

  Instance sh = fx::shared(7, 0, 2048);
  // Two marker values: failover to any node has no secondary to deal with, so it must hand back
  // both the secondary index and the location score as it found them.
  sh.sNode = 5;
  sh.locationScore = 4;
  auto shared = fx::place(w.nodes, {fx::shared(7, 0, 2048)}).first;
  auto r = applyMoveEx(false, shared, sh, FailoverToAny(2)).value();
  EXPECT_EQ(std::get<1>(r).sNode, 5);
  EXPECT_EQ(std::get<1>(r).locationScore, 4);
  // Node 1 takes no part in this move and must come out equal to its earlier state.
  EXPECT_TRUE(std::get<0>(r).at(1) == shared.at(1));
  // Without a secondary there is no pair to compare, so the old score of 1 is replaced by 0.
  EXPECT_EQ(setInstanceLocationScore(w.inst, nl.at(0), nullptr).locationScore, 0);
  EXPECT_EQ(setInstanceLocationScore(w.inst, nl.at(0), &nl.at(2)).locationScore, 2);
}

TEST(MovesTest, MissingIndexAndMove) {
  World w;
  Container<Node> nl = w.build();
  Instance noSec = w.inst;
  // A failover needs a secondary to go to. Its absence, like a target index that no node has,
  // comes back as FailInternal.
  noSec.sNode = -1;
  EXPECT_EQ(outcome(applyMoveEx(false, nl, noSec, Failover())), "FailInternal");
  EXPECT_EQ(outcome(applyMoveEx(false, nl, w.inst, ReplaceSecondary(9))), "FailInternal");

  auto il = Container<Instance>::fromList({{7, w.inst}});
  Node full = nl.at(1);
  full.uCpu = 64;  // over the vCPU ratio unforced; move always forces
  auto moved = move({nl.insert(1, full), il}, {7, Failover()});
  ASSERT_TRUE(moved.isOk());
  EXPECT_EQ(moved.value().second.at(7).pNode, 1);
  // The moved instance replaces its old entry under the same key; the list does not grow.
  EXPECT_EQ(moved.value().second.size(), 1u);
  EXPECT_EQ(move({nl, il}, {8, Failover()}).error(), FailMode::FailInternal);
}

TEST(ClusterUtilsTest, SplitAndGroupNodes) {
  std::vector<Node> nodes{fx::node(0), fx::node(1), fx::node(2)};
  nodes[0].group = 2;
  nodes[2].group = 2;
  // Nodes 0 and 2 are in group 2 and node 1 is in group 0. Instances 0 and 1 each span both
  // groups, so they show that an instance goes with its primary: instance 0 to group 0, instance 1
  // to group 2.
  auto [nl, il] = fx::place(nodes, {fx::drbd(0, 1, 0), fx::drbd(1, 0, 1), fx::drbd(2, 2, 0)});
  auto split = splitCluster(nl, il);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].first, 0);
  EXPECT_EQ(split[0].second.first.keys(), (std::vector<int64_t>{1}));
  EXPECT_EQ(split[0].second.second.keys(), (std::vector<int64_t>{0}));
  EXPECT_EQ(split[1].first, 2);
  EXPECT_EQ(split[1].second.first.keys(), (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(split[1].second.second.keys(), (std::vector<int64_t>{1, 2}));
  // Groups come from the nodes, so instances alone produce no part.
  EXPECT_TRUE(splitCluster(Container<Node>(), il).empty());
  EXPECT_EQ(instancePriGroup(nl, il.at(1)), 2);

  // Group 1 is listed twice and the first entry counts: {2, 3, 4} without the excluded 3 leaves 2
  // and 4, and 9 does not appear.
  std::vector<std::pair<int64_t, std::vector<int64_t>>> groups{{1, {2, 3, 4}}, {1, {9}}};
  EXPECT_EQ(availableGroupNodes(groups, {3}, 1).value(), (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(availableGroupNodes(groups, {3}, 5).error(), "Can't find group with index 5");
}

TEST(ClusterUtilsTest, MovesBecomeOpcodes) {
  using corvel::OpCode;
  using corvel::OpInstanceMigrate;
  using corvel::OpInstanceFailover;
  using corvel::OpInstanceReplaceDisks;
  using corvel::ReplaceDisksMode;
  using corvel::fromNonEmpty;
  auto [nl, il] = fx::place({fx::node(0, "n0"), fx::node(1, "n1"), fx::node(2, "n2")}, {fx::drbd(0, 0, 1, 1024, "web")});
  Instance later = il.at(0);
  // Marking the instance as forthcoming turns each migration into a failover, while the disk
  // replacement stays the same.
  later.forthcoming = true;
  const Container<Instance> forthcoming = il.insert(0, later);
  // One letter per opcode: M migrate, F failover, R replace; the node each names, "" for none.
  const auto shape = [](const std::vector<OpCode>& ops) {
    std::string out;
    for (const OpCode& op : ops) {
      if (auto* m = std::get_if<OpInstanceMigrate>(&op)) {
        EXPECT_EQ(m->opInstanceName, "web");
        EXPECT_FALSE(m->opAllowRuntimeChanges);
        EXPECT_TRUE(m->opAllowFailover);
        EXPECT_TRUE(m->opIgnoreHvversions);
        EXPECT_FALSE(m->opMigrationCleanup);
        EXPECT_FALSE(m->opMigrationMode.has_value());
        out += "M" + (m->opTargetNode ? std::string(fromNonEmpty(*m->opTargetNode).begin(), fromNonEmpty(*m->opTargetNode).end()) : "");
      } else if (auto* f = std::get_if<OpInstanceFailover>(&op)) {
        EXPECT_EQ(f->opInstanceName, "web");
        EXPECT_EQ(f->opShutdownTimeout.value(), 120);
        EXPECT_FALSE(f->opIgnoreConsistency);
        out += "F" + (f->opTargetNode ? std::string(fromNonEmpty(*f->opTargetNode).begin(), fromNonEmpty(*f->opTargetNode).end()) : "");
      } else if (auto* r = std::get_if<OpInstanceReplaceDisks>(&op)) {
        EXPECT_EQ(r->opInstanceName, "web");
        EXPECT_EQ(r->opReplaceDisksMode, ReplaceDisksMode::ReplaceNewSecondary);
        EXPECT_TRUE(r->opReplaceDisksList.empty());
        EXPECT_FALSE(r->opEarlyRelease);
        out += "R" + (r->opRemoteNode ? std::string(fromNonEmpty(*r->opRemoteNode).begin(), fromNonEmpty(*r->opRemoteNode).end()) : "");
      } else {
        // An opcode of another type shows up as "?" and fails the comparison instead of being
        // passed over.
        out += "?";
      }
      out += " ";
    }
    return out;
  };
  struct Case {
    IMove move;
    std::string plain, forthcoming;
  };
  // Replacing the primary takes three steps. From n0 with secondary n1, the first migration gives
  // n1 with n0, the replacement gives n1 with n2, and the last migration gives n2 with n1.
  const Case cases[] = {
      {Failover(), "M ", "F "},
      {FailoverToAny(2), "Mn2 ", "Fn2 "},
      {ReplacePrimary(2), "M Rn2 M ", "F Rn2 F "},
      {ReplaceSecondary(2), "Rn2 ", "Rn2 "},
      {ReplaceAndFailover(2), "Rn2 M ", "Rn2 F "},
      {FailoverAndReplace(2), "M Rn2 ", "F Rn2 "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.plain);
    EXPECT_EQ(shape(iMoveToJob(nl, il, 0, tc.move)), tc.plain);
    EXPECT_EQ(shape(iMoveToJob(nl, forthcoming, 0, tc.move)), tc.forthcoming);
  }
  const auto steps = iMoveToJob(nl, il, 0, ReplacePrimary(2));
  // Both migrations name no target and go to whichever node is secondary at that time, so the
  // first and last opcode are equal although they end on different nodes.
  EXPECT_EQ(steps[0], steps[2]);
  // A target without a name cannot be put in an opcode; a plain failover names no node.
  const Container<Node> unnamed = nl.insert(2, setAlias(create("", 1, 1, 1, 1, 1, 1, 0, false, 1, 1, 0, false), ""));
  EXPECT_THROW(iMoveToJob(unnamed, il, 0, ReplaceSecondary(2)), corvel::ExitRequest);
  EXPECT_EQ(iMoveToJob(unnamed, il, 0, Failover()).size(), 1u);
}

namespace {

// The scored rows of a move over drafts: kept states and prepared own nodes where the move holds
// only their indices (as a search reads them), its own drafts elsewhere.
template <class Moved, class Sources>
std::vector<CVScorer::Scored> rowsOf(const Moved& m, const Instance& inst, const Sources* sources) {
  // `inst` must be the instance as it was before the move, because its old primary decides which
  // of the two prepared sources belongs to an index.
  std::vector<CVScorer::Scored> rows;
  for (size_t i = 0; i < m.count; ++i) {
    const int64_t idx = m.nodes[i].first;
    const bool pri = idx == inst.pNode;
    // The order matters: a kept state or a prepared source stands in for a node of which the move
    // may hold just the index, so the move's own draft is read last.
    if (m.scored[i])
      rows.push_back(*m.scored[i]);
    else if (sources && static_cast<int>(i) == m.fixed && (pri ? sources->pri : sources->sec))
      rows.push_back(CVScorer::scored(idx, pri ? *sources->pri : *sources->sec));
    else
      rows.push_back(CVScorer::scored(idx, m.nodes[i].second));
  }
  return rows;
}

// Where two sets of rows differ, or "".
std::string rowsDiffer(const std::vector<CVScorer::Scored>& a, const std::vector<CVScorer::Scored>& b) {
  if (a.size() != b.size()) return "row counts " + show(a.size()) + " and " + show(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].idx != b[i].idx) return "row " + show(i) + ": nodes " + show(a[i].idx) + " and " + show(b[i].idx);
    // Reports the first difference with its row and metric, which is enough to find the cause in a
    // failing random case.
    for (size_t k = 0; k < cvMetricCount; ++k)
      if (!mirdex_test::sameValue(a[i].vals[k], b[i].vals[k]))
        return "row " + show(i) + " metric " + show(k) + ": " + show(a[i].vals[k]) + " and " + show(b[i].vals[k]);
    // Compares the maps' contents, not their addresses, since the two ways to a move may each hold
    // a map of their own.
    if (*a[i].instanceMap != *b[i].instanceMap) return "row " + show(i) + ": location exclusions";
  }
  return "";
}

}  // namespace

// A search takes a candidate's target states straight from the loaded node and keeps them, and
// its own nodes' states, across the candidates of an instance: every candidate, in the search's
// order (targets ascending, each with its kinds in turn), must be refused for the same reason and
// otherwise leave the same rows, estimate and score as the move applied on fresh drafts and on
// whole nodes. Sparse and dense nodes (long instance lists and peer maps), mirrored, shared and
// local instances, exclusion tags, offline and drained nodes, nodes with migration tags that some
// others receive (a search checks its own nodes once), both force flags.
RC_GTEST_PROP(MovesProperty, KeptCandidatesEqualMovesOnDrafts, ()) {
  // The small values give sparse nodes and 9 gives dense ones, so short and long lists are both
  // covered.
  const int perNode = *rc::gen::element(2, 3, 9);
  const random_cluster::ClusterSpec c = *random_cluster::clusterSpec(3, 8, perNode);
  const std::optional<Table> t = random_cluster::loadTable(random_cluster::stateText(c));
  RC_ASSERT(t.has_value());
  Container<Node> nodes = t->tableNodes;
  // About half of the runs get migration tags; in the others no such tags are added.
  if (*rc::gen::inRange(0, 2) == 0)
    for (int64_t k : nodes.keys()) {
      // Bit 0: the node's instances migrate only to nodes that receive "a"; bit 1: it does.
      const int tags = *rc::gen::inRange(0, 4);
      // The two bits are drawn together, so a node may send under the tag, receive it, do both (3)
      // or neither (0).
      auto set = [&](int bit) { return tags & bit ? std::set<std::string>{"a"} : std::set<std::string>{}; };
      if (tags != 0) nodes = nodes.insert(k, tagMig(nodes.at(k), set(1), set(2)));
    }
  bool located = false;
  std::vector<int64_t> targets;
  nodes.forEach([&](int64_t k, const Node& n) {
    located = located || !n.locationTags->empty();
    targets.push_back(k);
  });
  const CVScorer scorer(nodes);
  size_t compared = 0, kept = 0;
  t->tableInstances.forEach([&](int64_t, const Instance& inst) {
    const Node* p = nodes.lookup(inst.pNode);
    // Drafts take a tagged instance only where a search gives it them.
    if (!inst.exclTags().empty() && (located || !p || !holdsExclusionTags(*p, inst))) return;
    std::vector<IMove> moves{Failover()};
    for (int64_t n : targets) {
      // A target has to be a third node; the instance's own two are not candidates.
      if (n == inst.pNode || n == inst.sNode) continue;
      for (IMove m : {ReplaceSecondary(n), ReplaceAndFailover(n), ReplacePrimary(n), FailoverAndReplace(n),
                      FailoverToAny(n)})
        moves.push_back(m);
    }
    for (bool force : {false, true}) {
      // The prepared sources and kept states live for one instance and one force flag, across all
      // its moves. Created inside the inner loop, no state could carry over from one candidate to
      // the next, and that reuse is what is tested.
      MoveSourceDrafts sources;
      prepareSources(nodes, inst, sources);
      KeptStateDrafts states;
      // Each of the three ways works on its own copy, so none can influence another, and `inst`
      // stays the unmoved instance that rowsOf needs.
      Instance sk = inst, sd = inst, sn = inst;
      for (const IMove& m : moves) {
        const std::string what = "instance " + show(inst.idx) + " kind " + show(static_cast<int>(m.kind)) +
                                 " to " + show(m.node) + (force ? " forced" : "");
        MovedDrafts viaKept, viaDrafts;
        MovedNodes viaNodes;
        // Just this call gets the sources and the kept states. The next two start from nothing and
        // serve as the reference.
        const auto fk = applyMoveNodes(force, nodes, inst, sk, m, viaKept, &sources, &states);
        const auto fd = applyMoveNodes(force, nodes, inst, sd, m, viaDrafts);
        const auto fn = applyMoveNodes(force, nodes, inst, sn, m, viaNodes);
        // An empty result means the move was accepted, so this also catches one way refusing what
        // another allows.
        if (fk != fd || fk != fn) RC_FAIL(what + ": refused differently");
        ++compared;
        if (fk) continue;
        if (viaKept.pri != viaDrafts.pri || viaKept.sec != viaDrafts.sec || viaKept.pri != viaNodes.pri ||
            viaKept.sec != viaNodes.sec)
          RC_FAIL(what + ": the instance's new nodes");
        if (viaKept.locationScore != viaNodes.locationScore || viaDrafts.locationScore != viaNodes.locationScore)
          RC_FAIL(what + ": the location score");
        for (const auto* s : viaKept.scored) kept += s ? 1 : 0;
        const auto rk = rowsOf(viaKept, inst, &sources);
        // The null pointer is cast because the template has to deduce the type of the sources from
        // it.
        const auto rd = rowsOf(viaDrafts, inst, static_cast<const MoveSourceDrafts*>(nullptr));
        const auto rn = rowsOf(viaNodes, inst, static_cast<const MoveSources*>(nullptr));
        const std::string d1 = rowsDiffer(rk, rd), d2 = rowsDiffer(rk, rn);
        if (!d1.empty()) RC_FAIL(what + ", kept and drafts: " + d1);
        if (!d2.empty()) RC_FAIL(what + ", kept and nodes: " + d2);
        const auto ek = scorer.estimate(rk.data(), rk.size()), en = scorer.estimate(rn.data(), rn.size());
        if (!mirdex_test::sameValue(ek.first, en.first) || !mirdex_test::sameValue(ek.second, en.second))
          RC_FAIL(what + ": the estimate");
        // The score is compared between kept states and whole nodes; the rows from drafts have
        // already been found equal to the kept ones.
        if (!mirdex_test::sameValue(scorer.exact(rk.data(), rk.size()), scorer.exact(rn.data(), rn.size())))
          RC_FAIL(what + ": the score");
      }
    }
  });
  // The labels show how many runs used kept states at all, since a run without any proves little
  // about reusing them.
  RC_TAG(kept > 0 ? "kept states" : "no kept state");
  RC_TAG(compared > 0 ? "moves" : "no move");
}

// The target's numbers taken straight from the loaded node against the drafts' operations, at and
// around the limit of every check, many failing together (so that their order shows), for
// mirrored, plain, shared and tagged instances and both force flags.
TEST(MovesTest, AddedNumsFollowDraftChecks) {
  using mirdex_test::sameValue;
  Instance plain = fx::drbd(7, 0, 1, 2048);
  plain.diskTemplate = corvel::DiskTemplate::DTPlain;
  Instance tagged = fx::drbd(7, 0, 1, 2048);
  // Unsorted and with "b" twice, so that both ways have to treat a repeated tag alike when they
  // count conflicts.
  tagged.setExclTags({"b", "a", "b"});
  const Instance insts[] = {fx::drbd(7, 0, 1, 2048), plain, fx::shared(7, 0, 2048), tagged};
  // The node's counts of its primaries' tags: none, some of the instance's, others.
  const std::vector<std::map<std::string, int64_t>> counts = {{}, {{"a", 1}}, {{"b", 2}, {"c", 3}}, {{"c", 1}}};
  const Node base = fx::node(2);
  const int64_t rMem = 4096, loDsk = 5000, pdx = 5;
  const auto limitCpu = static_cast<int64_t>(base.iPolicy->iPolicyVcpuRatio * base.tCpu);
  // A fixed seed makes each run draw the same sequence, so a failure can be repeated.
  std::mt19937 rng(95);
  auto pick = [&](const std::vector<int64_t>& v) { return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)]; };
  size_t passed = 0, refused = 0;
  for (const Instance& inst : insts) {
    const int64_t mem = inst.mem, dsk = inst.dsk;
    for (int k = 0; k < 12000; ++k) {
      Node n = base;
      n.rMem = rMem;
      n.loDsk = loDsk;
      // The room left for instances, around the instance's memory, the reserve and both.
      const int64_t room = pick({mem - 1, mem, mem + 1, rMem, rMem + 1, rMem + 2, mem + rMem - 1, mem + rMem,
                                 mem + rMem + 1, 60000});
      // Solves total - nMem - xMem - iMem = room for iMem, so the memory left for instances is
      // exactly the value drawn.
      n.iMem = truncateToInt64(n.tMem) - n.nMem - n.xMem - room;
      n.failN1 = pick({0, 1}) != 0;
      n.uCpu = limitCpu - pick({0, 1, 2});
      n.fDsk = dsk + pick({-1, 0, 1, loDsk - 1, loDsk, 1000000});
      n.fMemForth = mem + pick({-1, 0, 1, 60000});
      n.fDskForth = dsk + pick({0, 1, loDsk - 1, loDsk, 1000000});
      n.instSpindles = n.hiSpindles - static_cast<double>(pick({0, 1}));
      n.instSpindlesForth = n.hiSpindles - static_cast<double>(pick({0, 1}));
      n.exclStorage = pick({0, 0, 1}) != 0;
      n.fSpindles = n.fSpindlesForth = pick({0, 1, 5});
      // Peer memory already reserved for this primary. With 2048 for the instance and a reserve of
      // 4096, an entry of 2048 just reaches the reserve, and 2049 exceeds it by one.
      const int64_t peer = pick({0, rMem - mem, rMem - mem + 1});
      n.peers = peer > 0 ? PeerMap({{pdx, peer}}) : PeerMap();
      n.pTags = TagCountMap<std::string>(counts[static_cast<size_t>(pick({0, 1, 2, 3}))]);
      const bool force = pick({0, 1}) != 0;
      auto what = [&] {
        return "room " + show(room) + " node " + show(n) + (force ? " forced" : "") + " template " +
               show(inst.diskTemplate);
      };
      for (bool pri : {true, false}) {
        NodeDraft d;
        AddedNums a;
        const auto fd = pri ? addPriInto(force, n, inst, d) : addSecInto(false, force, n, inst, pdx, d);
        // The direct way gets the peer's present memory as an argument, while the draft way looks
        // it up from the primary's index.
        const auto fa = pri ? addedPri(force, n, inst, a) : addedSec(force, n, inst, find(pdx, n.peers), a);
        // Several limits may be broken at once, so equal reasons also mean that both ways make
        // their checks in the same order.
        ASSERT_EQ(show(fd), show(fa)) << (pri ? "primary, " : "secondary, ") << what();
        // A refused placement leaves no numbers worth comparing; it is just counted.
        if (fd) {
          ++refused;
          continue;
        }
        ++passed;
        // The two arrays must list the same fields in the same order, because a mismatch is
        // reported by position.
        const double ds[] = {d.pMem, d.pDsk, d.pRem, d.pCpu, d.instSpindles, d.pMemForth, d.pDskForth, d.pCpuForth,
                             d.instSpindlesForth, d.utilLoad.cpuWeight, d.utilLoad.memWeight, d.utilLoad.dskWeight,
                             d.utilLoad.netWeight};
        const double as[] = {a.pMem, a.pDsk, a.pRem, a.pCpu, a.instSpindles, a.pMemForth, a.pDskForth, a.pCpuForth,
                             a.instSpindlesForth, a.utilLoad.cpuWeight, a.utilLoad.memWeight, a.utilLoad.dskWeight,
                             a.utilLoad.netWeight};
        for (size_t i = 0; i < std::size(ds); ++i)
          ASSERT_TRUE(sameValue(ds[i], as[i])) << "value " << i << (pri ? ", primary, " : ", secondary, ") << what();
        ASSERT_EQ(d.locationScore, a.locationScore) << what();
        // The draft is asked for its conflicts afterwards and the direct way returns a number.
        // Likewise, the draft's lists are compared by length, since the other side holds just
        // counts.
        ASSERT_EQ(conflictingPrimaries(d), a.conflicts) << what();
        ASSERT_EQ(d.pList.size(), a.pCount) << what();
        ASSERT_EQ(d.sList.size(), a.sCount) << what();
        ASSERT_EQ(d.failN1, a.failN1) << what();
      }
    }
  }
  // Both outcomes must occur often, or the comparison could pass while the drawn values hardly
  // touched one side of the limits.
  EXPECT_GT(passed, 1000u);
  EXPECT_GT(refused, 1000u);
}
