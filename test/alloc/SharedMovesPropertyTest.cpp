// The allocator's N+1 check on nodes whose shared instances the room counts cannot settle, as the
// checker judges them from where their first instances can go: against the literal check, on
// groups of mostly alike nodes (so that targets tie), nearly full, with offline targets, local
// instances after the shared ones and policies that refuse some of them.
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "AllocFixtures.hpp"
#include "DrawnCluster.hpp"
#include "LiteralN1.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/N1/OutcomesByRoom.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

// Sizes close enough that a smaller copy placed first can take the room a larger one needs.
const int64_t sharedSizes[] = {8192, 8192, 12288, 16384};
const DiskTemplate sharedTemplates[] = {DiskTemplate::DTRbd, DiskTemplate::DTDiskless, DiskTemplate::DTExt};

// `exclusive`: some instances carry an exclusion tag, so that the targets' location counts differ.
Instance drawnInstance(int64_t p, bool localToo, bool exclusive) {
  const bool local = localToo && *rc::gen::inRange(0, 4) == 0;
  const DiskTemplate dt =
      local ? DiskTemplate::DTPlain : sharedTemplates[*rc::gen::inRange<size_t>(0, std::size(sharedTemplates))];
  const int64_t mem = sharedSizes[*rc::gen::inRange<size_t>(0, std::size(sharedSizes))];
  Instance i = afx::inst(-1, dt, p, -1, mem, 1024 * *rc::gen::inRange<int64_t>(1, 20));
  if (exclusive && *rc::gen::inRange(0, 3) == 0) i.setExclTags({"svc:a"});
  return i;
}

// The cluster of `ns` with each of `is` added as a primary of its node, numbered in turn; none where
// one does not fit.
std::optional<Cluster> withPrimaries(std::vector<Node> ns, std::vector<Instance> is) {
  std::vector<std::pair<int64_t, Instance>> iv;
  for (Instance& i : is) {
    i = setIdx(i, static_cast<int64_t>(iv.size()));
    i.name = "inst" + corvel::show(i.idx);
    Node& p = ns[static_cast<size_t>(i.pNode)];
    auto added = addPriEx(true, p, i);
    if (added.isBad()) return std::nullopt;
    p = std::move(added).value();
    iv.emplace_back(i.idx, i);
  }
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& x : ns) nv.emplace_back(x.idx, x);
  return Cluster{Container<Node>::fromList(nv), Container<Instance>::fromList(iv)};
}

IPolicy refusingAbove(const Node& n, int64_t mem) {
  IPolicy pol = *n.iPolicy;
  pol.iPolicyMinMaxISpecs.at(0).minMaxISpecsMaxSpec.iSpecMemorySize = mem;
  return pol;
}

// A run of placements of new instances: every candidate of each step, judged by a fresh checker
// and by one carried from the last step, must equal the literal check. `again`: each candidate is
// judged twice in a row by the fresh checker, the second time with the order of the stages its
// first asks left (a node whose room sums were open is asked its first move first).
void judgedAsTheLiteralCheck(Cluster c, const AlgorithmOptions& opts, int steps,
                             const std::function<Instance()>& newInstance, bool again = false) {
  AlgorithmOptions place = opts;
  place.algCapacity = false;
  place.algIgnoreSoftErrors = true;
  std::optional<GlobalN1Checker> previous;
  for (int step = 0; step < steps; ++step) {
    GlobalN1Checker fresh(opts, c.first, c.second);
    std::optional<GlobalN1Checker> carried;
    if (previous) carried.emplace(opts, c.first, c.second, *previous);
    Instance inst = newInstance();
    inst.name = "new" + corvel::show(step);
    std::vector<AllocCandidate> cands;
    for (int64_t t : c.first.keys())
      if (auto r = allocateOnSingle(place, c.first, inst, t); r.isOk()) cands.push_back(r.value());
    for (const AllocCandidate& cand : cands) {
      const bool literal = literalRedundant(opts, after(c, cand));
      RC_ASSERT(fresh.accepts(cand) == literal);
      if (again) RC_ASSERT(fresh.accepts(cand) == literal);
      if (carried) RC_ASSERT(carried->accepts(cand) == literal);
    }
    if (cands.empty()) break;
    c = after(c, cands[*rc::gen::inRange<size_t>(0, cands.size())]);
    previous.emplace(std::move(carried && step % 2 == 1 ? *carried : fresh));
  }
}

}  // namespace

namespace {

// Every candidate of a run of placements, judged by a fresh and by a carried checker, equals the
// literal check. `exclusive`: some nodes have a location tag and some instances an exclusion tag,
// so that alike targets differ by their exclusion counts alone, and some nodes a vCPU ratio that
// only a forced failover may exceed.
void tiedTargetsJudgedAsTheLiteralCheck(bool exclusive, bool again = false) {
  const int64_t n = *rc::gen::inRange<int64_t>(3, 8);
  const bool twoGroups = *rc::gen::inRange(0, 4) == 0;
  const bool localToo = *rc::gen::inRange(0, 3) == 0;
  std::vector<Node> ns = afx::nodes(n);
  for (Node& x : ns) {
    x.group = twoGroups ? x.idx % 2 : 0;
    // Most nodes alike, so that their scores tie; some with less room.
    const int64_t less[] = {0, 0, 0, 1, 3};
    x.nMem += 4096 * less[*rc::gen::inRange<size_t>(0, std::size(less))];
    if (localToo && *rc::gen::inRange(0, 3) == 0) x = setPolicy(refusingAbove(x, 12288), x);
    if (exclusive && *rc::gen::inRange(0, 3) != 0) x = setLocationTags(x, {"rack:1"});
    // A vCPU ratio that the fuller nodes exceed: a forced failover ignores it, a placement does not.
    if (exclusive && *rc::gen::inRange(0, 2) == 0) {
      IPolicy pol = *x.iPolicy;
      pol.iPolicyVcpuRatio = 0.3;
      x = setPolicy(pol, x);
    }
  }
  Cluster c = drawnCluster(ns, 8, [&](int64_t p, int64_t) { return drawnInstance(p, localToo, exclusive); });
  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::inRange(0, 4) == 0;
  judgedAsTheLiteralCheck(std::move(c), opts, *rc::gen::inRange(1, 8),
                          [&] { return drawnInstance(-1, localToo, exclusive); }, again);
}

}  // namespace

RC_GTEST_PROP(SharedMovesPropertyTest, TiedTargetsJudgedAsTheLiteralCheck, ()) { tiedTargetsJudgedAsTheLiteralCheck(false); }
RC_GTEST_PROP(SharedMovesPropertyTest, AskedAgainJudgedAsTheLiteralCheck, ()) {
  tiedTargetsJudgedAsTheLiteralCheck(false, true);
}

namespace {

// `c`, then each of `variants`, each followed by `c` again, each cluster's candidates of `probe`
// judged by a fresh checker right after the cluster before it, on one thread, against the literal
// check.
void judgedAfterOneAnother(const Cluster& c, const std::vector<Cluster>& variants, Instance probe) {
  AlgorithmOptions place = afx::noCapacity();
  place.algIgnoreSoftErrors = true;
  probe.name = "probe";
  auto judged = [&](const Cluster& k) {
    const GlobalN1Checker checker(defaultOptions, k.first, k.second);
    for (int64_t t : k.first.keys())
      if (auto r = allocateOnSingle(place, k.first, probe, t); r.isOk())
        RC_ASSERT(checker.accepts(r.value()) == literalRedundant(defaultOptions, after(k, r.value())));
  };
  judged(c);
  for (const Cluster& v : variants) {
    judged(v);
    judged(c);
  }
}

}  // namespace

// Node 0 holds a shared instance and a local one, which the policy of one of nodes 1 and 2 refuses:
// the evacuation then hangs on which of the two the shared one goes to, and the scores that pick it
// weigh the one's spare memory against the other's spare CPUs, as node 0's own state sets them. Node 0
// then takes another local instance of one size or another: its state and scores change, its
// shared record stays; or its shared record is another under the same states.
RC_GTEST_PROP(SharedMovesPropertyTest, ChangedSourceStatesJudgedAsTheLiteralCheck, ()) {
  // Drawn over the whole range from the first case on, not only as the cases grow.
  auto pick = [](int64_t lo, int64_t hi) { return *rc::gen::resize(rc::kNominalSize, rc::gen::inRange(lo, hi)); };
  std::vector<Node> ns = afx::nodes(4);
  const int64_t refusing = pick(1, 3);
  ns[static_cast<size_t>(refusing)] =
      setPolicy(refusingAbove(ns[static_cast<size_t>(refusing)], 8192), ns[static_cast<size_t>(refusing)]);
  auto drawn = [&](DiskTemplate dt, int64_t p, int64_t lo, int64_t hi, int64_t cpus) {
    Instance i = afx::inst(-1, dt, p, -1, 4096 * pick(lo, hi));
    i.vcpus = pick(1, cpus);
    return i;
  };
  // One of nodes 1 and 2 has memory to spare and busy CPUs, the other the reverse.
  const int64_t roomy = pick(1, 3);
  auto target = [&](int64_t p) {
    Instance i = drawn(DiskTemplate::DTRbd, p, p == roomy ? 1 : 7, p == roomy ? 5 : 12, 5);
    if (p == roomy) i.vcpus += 8;
    return i;
  };
  // Node 0's shared instance is record 3.
  const std::optional<Cluster> held =
      withPrimaries(ns, {target(1), target(2), drawn(DiskTemplate::DTRbd, 3, 4, 14, 17),
                         drawn(DiskTemplate::DTRbd, 0, 1, 5, 9), drawn(DiskTemplate::DTPlain, 0, 3, 5, 5)});
  RC_PRE(held.has_value());
  const Cluster& c = *held;
  AlgorithmOptions place = afx::noCapacity();
  place.algIgnoreSoftErrors = true;
  // Local instances of sizes up to 24 GiB, with few CPUs and with many; and node 0's shared record
  // in place of the one it holds, of those sizes and CPUs, under its states as they are.
  std::vector<Cluster> variants;
  for (const int64_t k : {1, 2, 4, 6})
    for (const int64_t cpus : {1, 8}) {
      Instance more = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 4096 * k);
      more.vcpus = cpus;
      more.name = "more";
      if (auto changed = allocateOnSingle(place, c.first, more, 0); changed.isOk())
        variants.push_back(after(c, changed.value()));
      Instance other = c.second.at(3);
      other.mem = 4096 * k;
      other.vcpus = cpus;
      variants.push_back({c.first, c.second.insert(other.idx, other)});
    }
  judgedAfterOneAnother(c, variants, drawn(DiskTemplate::DTRbd, -1, 1, 3, 5));
}

RC_GTEST_PROP(SharedMovesPropertyTest, ExclusiveAndCpuBoundTargetsJudgedAsTheLiteralCheck, ()) {
  tiedTargetsJudgedAsTheLiteralCheck(true);
}

namespace {

// Node 0 holds a shared instance and then a local one. Nodes 1 and 2 are alike but for their
// policy: only the one that is not `a` takes the local instance, and not once it has taken the
// shared one too. So the
// evacuation succeeds exactly when the shared instance goes to `a`, and the scores, which read no
// policy, cannot tell the two apart. Node 3 is full; the candidate places a small instance there.
struct Twins {
  Cluster c;
  AllocCandidate cand;
};

// How `a` refuses the local instance: by its policy, or by free disk just short of the instance's
// where the other twin has one MiB more, so that the twins' scores are a hair apart.
enum class Refusal { Policy, Disk };

Twins twins(int64_t a, Refusal by = Refusal::Policy) {
  std::vector<Node> ns = afx::nodes(4);
  const int64_t room = ns[1].fMem;
  for (Node& x : ns) x.nMem += room - 24576;  // 24 GiB free on every node but the first
  ns[0].nMem -= 16384;
  Node& refusing = ns[static_cast<size_t>(a)];
  if (by == Refusal::Policy) {
    refusing = setPolicy(refusingAbove(refusing, 8192), refusing);
  } else {
    // The local instance's disk and 1 MiB free, and its disk alone at `a`.
    for (Node& x : ns) {
      x.fDsk = &x == &refusing ? 10240 : 10241;
      x.pDsk = computePDsk(x.fDsk, x.tDsk);
    }
  }
  const Cluster c = withPrimaries(ns, {afx::inst(0, DiskTemplate::DTRbd, 0, -1, 12288),
                                       afx::inst(1, DiskTemplate::DTPlain, 0, -1, 16384),
                                       afx::inst(2, DiskTemplate::DTRbd, 3, -1, 20480)})
                        .value();
  AlgorithmOptions place = afx::noCapacity();
  place.algIgnoreSoftErrors = true;
  Instance small = afx::inst(-1, DiskTemplate::DTRbd, -1, -1, 1024);
  small.name = "small";
  return {c, allocateOnSingle(place, c.first, small, 3).value()};
}

}  // namespace

// The evacuation hangs on which of two targets that tie the shared instance goes to, in either
// order of the two; twins a hair apart by free disk have rooms of their own, which the counts after
// the move to one must not take for the other's.
TEST(SharedMovesTest, TwinTargetsThatDecideTheEvacuationAreNotTakenForOneAnother) {
  for (const Refusal by : {Refusal::Policy, Refusal::Disk})
    for (const int64_t a : {1, 2}) {
      SCOPED_TRACE(corvel::show(a) + (by == Refusal::Policy ? " refuses by policy" : " refuses by disk"));
      const Twins t = twins(a, by);
      const bool literal = literalRedundant(defaultOptions, after(t.c, t.cand));
      EXPECT_EQ(GlobalN1Checker(defaultOptions, t.c.first, t.c.second).accepts(t.cand), literal);
    }
}

// Targets alike but for one figure the counts read, one taking a copy of the instance and the
// other not, asked one after the other in one step in either order: each has its own count's
// outcome, not the other's.
TEST(SharedMovesTest, TargetsOfOtherRoomsDoNotShareTheCountsOutcome) {
  const Instance local = afx::inst(0, DiskTemplate::DTPlain, -1, -1, 4096, 10240);
  Node room = fx::node(1);
  // Room for one copy, with 1 MiB of memory and of disk and one spindle to spare.
  room.nMem = static_cast<int64_t>(room.tMem) - room.iMem - 4097;
  room.fDsk = 10241;
  room.fSpindles = 1;
  struct Case {
    const char* figure;
    std::function<void(Node&)> both, lessOnOne;
  };
  auto none = [](Node&) {};
  const Case cases[] = {
      {"unallocated memory", none, [](Node& n) { ++n.nMem; }},
      {"free disk", none, [](Node& n) { --n.fDsk; }},
      {"free spindles", [](Node& n) { n.exclStorage = true; }, [](Node& n) { --n.fSpindles; }},
      {"exclusive storage", [](Node& n) { n.fSpindles = 0; }, [](Node& n) { n.exclStorage = true; }},
      {"policy", none, [](Node& n) { n = setPolicy(refusingAbove(n, 2048), n); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.figure);
    Node takes = room;
    c.both(takes);
    Node refuses = takes;
    c.lessOnOne(refuses);
    auto count = [&](const Node& t) { return std::optional<bool>(roomFor(t, local, 1) > 0); };
    ASSERT_EQ(count(takes), true);
    ASSERT_EQ(count(refuses), false);
    for (const bool takesFirst : {true, false}) {
      n1::OutcomesByRoom outcomes;
      const Node& first = takesFirst ? takes : refuses;
      const Node& second = takesFirst ? refuses : takes;
      EXPECT_EQ(outcomes.of(first, first, [&] { return count(first); }), count(first));
      EXPECT_EQ(outcomes.of(second, second, [&] { return count(second); }), count(second));
    }
  }
}

namespace {

// Nodes of a few kinds, each kind's nodes holding alike instances of the same sizes, so that most
// targets share their class with others and the evacuated node, or the one the candidate places
// on, is often the first of its class. Kinds differ in room and in what they hold, so that which
// class a shared instance goes to changes the score and, with a local instance after it and
// policies that refuse some, whether the evacuation succeeds.
void alikeKindsJudgedAsTheLiteralCheck() {
  const int64_t n = *rc::gen::inRange<int64_t>(3, 8);
  const size_t kinds = *rc::gen::inRange<size_t>(1, 4);
  struct Kind {
    int64_t less;
    bool refusing;
    std::vector<Instance> held;
  };
  std::vector<Kind> ks;
  for (size_t k = 0; k < kinds; ++k) {
    Kind kd{4096 * *rc::gen::inRange<int64_t>(0, 5), *rc::gen::inRange(0, 3) == 0, {}};
    const int64_t count = *rc::gen::inRange<int64_t>(0, 4);
    for (int64_t j = 0; j < count; ++j) kd.held.push_back(drawnInstance(-1, true, false));
    ks.push_back(std::move(kd));
  }
  std::vector<Node> ns = afx::nodes(n);
  std::vector<Instance> is;
  for (Node& x : ns) {
    const Kind& kd = ks[*rc::gen::inRange<size_t>(0, kinds)];
    x.nMem += kd.less;
    if (kd.refusing) x = setPolicy(refusingAbove(x, 12288), x);
    for (Instance i : kd.held) {
      i.idx = static_cast<int64_t>(is.size());
      i.pNode = x.idx;
      auto p = addPriEx(true, x, i);
      if (p.isBad()) break;  // the node's kind then holds the first ones alone
      x = std::move(p).value();
      is.push_back(i);
    }
  }
  Cluster c = fx::containers(ns, is);
  judgedAsTheLiteralCheck(std::move(c), defaultOptions, *rc::gen::inRange(1, 6),
                          [] { return drawnInstance(-1, false, false); });
}

}  // namespace

RC_GTEST_PROP(SharedMovesPropertyTest, AlikeKindsJudgedAsTheLiteralCheck, ()) { alikeKindsJudgedAsTheLiteralCheck(); }

RC_GTEST_PROP(SharedMovesPropertyTest, MovesAlikeInOneSlotJudgedAsTheLiteralCheck, ()) {
  // One slot for the moves alike: every move of the search meets the one before it there, of
  // another state or another demand as often as of the same.
  const afx::HeldCap one(capAlikeMoveSlots, 1);
  if (*rc::gen::inRange(0, 3) == 0)
    alikeKindsJudgedAsTheLiteralCheck();
  else
    tiedTargetsJudgedAsTheLiteralCheck(*rc::gen::arbitrary<bool>(), *rc::gen::arbitrary<bool>());
}

// Nodes 0, 1 and 3 are alike: two shared instances and then a local one, with a policy that
// refuses instances above 12 GiB; node 2 holds the shared ones alone, with less room and no such
// policy. The candidate places a shared instance on node 0, the first of the alike ones, so the
// evacuations' first moves must score that class at a member the candidate left as it was.
TEST(SharedMovesTest, ClassWhoseFirstMemberTheCandidateChangedIsScoredAtOneLeft) {
  std::vector<Node> ns = afx::nodes(4);
  ns[2].nMem += 8192;
  std::vector<Instance> is;
  for (Node& x : ns) {
    const bool alike = x.idx != 2;
    if (alike) x = setPolicy(refusingAbove(x, 12288), x);
    if (alike) is.push_back(afx::inst(-1, DiskTemplate::DTPlain, x.idx, -1, 16384, 1024));
    is.push_back(afx::inst(-1, DiskTemplate::DTRbd, x.idx, -1, 12288, 1024));
    is.push_back(afx::inst(-1, DiskTemplate::DTRbd, x.idx, -1, 8192, 1024));
  }
  const Cluster c = withPrimaries(ns, is).value();
  AlgorithmOptions place = afx::noCapacity();
  place.algIgnoreSoftErrors = true;
  Instance added = afx::inst(-1, DiskTemplate::DTRbd, -1, -1, 8192, 1024);
  added.name = "added";
  const AllocCandidate cand = allocateOnSingle(place, c.first, added, 0).value();
  const bool literal = literalRedundant(defaultOptions, after(c, cand));
  EXPECT_FALSE(literal);
  EXPECT_EQ(GlobalN1Checker(defaultOptions, c.first, c.second).accepts(cand), literal);
}
