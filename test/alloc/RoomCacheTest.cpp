// Rooms by class answer as roomFor does, across hash collisions, class numbers given anew and
// policy verdicts kept per class; the state table finds every entry it holds and lets go of the
// states it drops.

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "../cluster/Fixtures.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"
#include "Corvel/Mirdex/Cluster/StateTable.hpp"

namespace {

using namespace corvel::mirdex;
using corvel::DiskTemplate;
using corvel::InstanceStatus;

TEST(StateTable, FindsWhatItHoldsThroughGrowthAndClears) {
  std::vector<std::shared_ptr<const int>> states;
  for (int i = 0; i < 24; ++i) states.push_back(std::make_shared<const int>(i));
  StateTable<int, int> table(2);  // 8 slots at first: probe chains wrap and the table grows
  std::map<std::pair<const int*, size_t>, int> ref;
  std::mt19937_64 rng(7);
  int stamp = 0;
  for (int step = 0; step < 4000; ++step) {
    if (step % 500 == 499) {
      table.clear();
      ref.clear();
      EXPECT_EQ(table.size(), 0u);
      // A cleared table pins nothing.
      for (const auto& s : states) EXPECT_EQ(s.use_count(), 1);
      continue;
    }
    const auto& s = states[rng() % states.size()];
    const size_t number = rng() % 5;
    // Finding alone adds nothing and sees what findOrAdd sees.
    const int* found = table.find(s.get(), number);
    const size_t held = table.size();
    auto [value, added] = table.findOrAdd(s, number);
    auto it = ref.find({s.get(), number});
    ASSERT_EQ(found == nullptr, added) << "step " << step;
    if (found) {
      EXPECT_EQ(found, value);
    }
    EXPECT_EQ(table.size(), held + (added ? 1 : 0));
    ASSERT_EQ(added, it == ref.end()) << "step " << step;
    if (added) {
      EXPECT_EQ(*value, 0);
      *value = ++stamp;
      ref[{s.get(), number}] = stamp;
    } else {
      EXPECT_EQ(*value, it->second) << "step " << step;
    }
    ASSERT_EQ(table.size(), ref.size());
  }
  EXPECT_GT(table.capacity(), 8u);
}

// Kept entries are found with their values, even through probe chains that the dropped ones
// broke up; the dropped ones are gone with their pins, and the slots shrink to what is kept.
TEST(StateTable, KeepsWhatItIsToldToAndLetsGoOfTheRest) {
  std::vector<std::shared_ptr<const int>> states;
  for (int i = 0; i < 40; ++i) states.push_back(std::make_shared<const int>(i));
  StateTable<int, int> table(2);
  for (const auto& s : states)
    for (size_t n = 0; n < 3; ++n) *table.findOrAdd(s, n).first = *s * 10 + static_cast<int>(n);
  const size_t grown = table.capacity();
  auto kept = [](int state, int value) { return state % 3 == 0 && value % 10 != 1; };
  table.keepIf([&](const std::shared_ptr<const int>& pin, const int& v) { return kept(*pin, v); });
  size_t want = 0;
  for (const auto& s : states) {
    long pins = 1;
    for (size_t n = 0; n < 3; ++n) {
      const int* v = table.find(s.get(), n);
      const bool keep = kept(*s, *s * 10 + static_cast<int>(n));
      ASSERT_EQ(v != nullptr, keep) << *s << " " << n;
      if (!v) continue;
      EXPECT_EQ(*v, *s * 10 + static_cast<int>(n));
      ++pins;
      ++want;
    }
    EXPECT_EQ(s.use_count(), pins) << *s;
  }
  EXPECT_EQ(table.size(), want);
  EXPECT_EQ(table.capacity(), 2 * std::bit_ceil(want));
  EXPECT_LT(table.capacity(), grown);
  // Adding after the sweep finds both the kept entries and the new ones.
  for (const auto& s : states) *table.findOrAdd(s, 1).first = -*s;
  for (const auto& s : states) {
    EXPECT_EQ(*table.find(s.get(), 1), -*s);
    if (*s % 3 == 0) {
      EXPECT_EQ(*table.find(s.get(), 0), *s * 10);
    }
  }
}

// A memo swept again and again at a steady size keeps its slots and mends the chains the drops cut
// where they lie: on a small table, with chains that wrap round its end and many entries per
// state, every kept entry is still found with its value after each sweep, every dropped one is
// gone with its pin, and adds after it land beside the kept ones.
TEST(StateTable, SweptAtASteadySizeFindsEveryKeptEntry) {
  std::vector<std::shared_ptr<const int>> states;
  for (int i = 0; i < 12; ++i) states.push_back(std::make_shared<const int>(i));
  StateTable<int, int> table(8);  // 16 slots, 12 entries at most before it grows
  std::map<std::pair<const int*, size_t>, int> ref;
  std::mt19937_64 rng(23);
  int stamp = 0;
  size_t inPlace = 0;
  for (int round = 0; round < 3000; ++round) {
    // Fill to between 9 and 12 entries, then keep about two in three.
    const size_t fill = 9 + rng() % 4;
    while (ref.size() < fill) {
      const auto& s = states[rng() % states.size()];
      const size_t number = rng() % 6;
      auto [value, added] = table.findOrAdd(s, number);
      if (added) *value = ref[{s.get(), number}] = ++stamp;
    }
    const size_t before = table.capacity();
    std::map<std::pair<const int*, size_t>, int> kept;
    std::set<int> keptStamps;  // stamps name entries: each is given once
    for (const auto& [key, v] : ref)
      if (rng() % 3 != 0) {
        kept.emplace(key, v);
        keptStamps.insert(v);
      }
    table.keepIf([&](const std::shared_ptr<const int>&, const int& v) { return keptStamps.count(v) > 0; });
    ref.swap(kept);
    inPlace += table.capacity() == before ? 1 : 0;
    ASSERT_EQ(table.size(), ref.size()) << "round " << round;
    ASSERT_EQ(table.capacity(), 2 * std::bit_ceil(std::max<size_t>(ref.size(), 4))) << "round " << round;
    for (const auto& s : states) {
      long pins = 1;
      for (size_t n = 0; n < 6; ++n) {
        const int* v = table.find(s.get(), n);
        auto it = ref.find({s.get(), n});
        ASSERT_EQ(v != nullptr, it != ref.end()) << "round " << round << " state " << *s << " number " << n;
        if (!v) continue;
        ASSERT_EQ(*v, it->second) << "round " << round;
        ++pins;
      }
      ASSERT_EQ(s.use_count(), pins) << "round " << round;
    }
  }
  // Most sweeps keep the slots (a table made anew for what is kept would have as many): the
  // mending is what most of them ran.
  EXPECT_GT(inPlace, size_t{1500});
}

Instance demand(int64_t mem, int64_t dsk, int64_t spindles = 1, DiskTemplate dt = DiskTemplate::DTPlain) {
  return create("i", mem, dsk, {Disk{dsk, 1}}, 1, InstanceStatus::Running, {}, true, -1, -1, dt, spindles, {}, false);
}

// Instances alike in every field a placement reads, each compared by value, as the classes are
// meant: the reference the shortcut through shared lists must agree with.
bool demandFieldByField(const Instance& a, const Instance& b) {
  auto demand = [](const Instance& i) {
    return std::tie(i.mem, i.dsk, i.disks(), i.vcpus, i.runSt, i.util(), i.movable, i.autoBalance, i.diskTemplate,
                    i.spindleUse(), i.allTags(), i.exclTags(), i.dsrdLocTags(), i.locationScore, i.arPolicy(),
                    i.forthcoming);
  };
  return demand(a) == demand(b);
}

// Copies of one instance share their lists, and a shared load that holds a NaN still differs from
// itself; a copy whose lists were made anew is compared field by field.
TEST(SameDemand, AgreesWithTheFieldByFieldComparisonOnSharedAndOwnLists) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    void (*change)(Instance&);
    bool alike;
  };
  const Case cases[] = {
      {"unchanged", [](Instance&) {}, true},
      {"name, index, nodes", [](Instance& i) { i.name = "other"; i.idx = 7; i.pNode = 3; i.sNode = 4; }, true},
      {"cards", [](Instance& i) { i.setNics(std::vector<Nic>{Nic{}}); }, true},
      {"memory", [](Instance& i) { i.mem += 1; }, false},
      {"disk", [](Instance& i) { i.dsk += 1; }, false},
      {"cpus", [](Instance& i) { i.vcpus += 1; }, false},
      {"run state", [](Instance& i) { i.runSt = InstanceStatus::StatusDown; }, false},
      {"movable", [](Instance& i) { i.movable = !i.movable; }, false},
      {"auto balance", [](Instance& i) { i.autoBalance = !i.autoBalance; }, false},
      {"template", [](Instance& i) { i.diskTemplate = DiskTemplate::DTDrbd8; }, false},
      {"location score", [](Instance& i) { i.locationScore += 1; }, false},
      {"forthcoming", [](Instance& i) { i.forthcoming = !i.forthcoming; }, false},
      {"disks", [](Instance& i) { i.setDisks(std::vector<Disk>{Disk{1, 2}}); }, false},
      {"spindle use", [](Instance& i) { i.setSpindleUse(i.spindleUse() + 1); }, false},
      {"load", [](Instance& i) { i.setUtil(DynUtil{2.0, 1.0, 1.0, 1.0}); }, false},
      {"tags", [](Instance& i) { i.setAllTags(std::vector<std::string>{"t"}); }, false},
      {"exclusion tags", [](Instance& i) { i.setExclTags(std::vector<std::string>{"t"}); }, false},
      {"location tags", [](Instance& i) { i.setDsrdLocTags(std::set<std::string>{"t"}); }, false},
      {"repair policy", [](Instance& i) { i.setArPolicy(AutoRepairPolicy{ArSuspended{Forever{}}}); }, false},
  };
  Instance plainLoad = demand(4096, 10240, 2);
  Instance nanLoad = plainLoad;
  nanLoad.setUtil(DynUtil{1.0, nan, 1.0, 1.0});
  for (const Instance& base : {plainLoad, nanLoad}) {
    const bool nanHeld = std::isnan(base.util().get().memWeight);
    for (const Case& c : cases) {
      Instance shared = base;
      c.change(shared);
      Instance own = shared;
      own.setLists(InstanceLists(shared.lists()));
      ASSERT_FALSE(own.sharesListsWith(shared)) << c.what;
      for (const Instance* other : {&shared, &own}) {
        const bool want = c.alike && !nanHeld;
        EXPECT_EQ(demandFieldByField(base, *other), want) << c.what;
        EXPECT_EQ(sameDemand(base, *other), want) << c.what << (other == &own ? ", own lists" : ", shared lists");
        EXPECT_EQ(sameDemand(*other, base), want) << c.what;
      }
    }
    EXPECT_EQ(sameDemand(base, base), !nanHeld);
  }
}

// The room counted by placing the copies one after another, forced, as an evacuation does.
int64_t placedRoom(const Node& target, const Instance& inst, int64_t cap, bool policy) {
  if (cap <= 0 || (policy && instMatchesPolicy(inst, *target.iPolicy, target.exclStorage).isBad())) return 0;
  Node cur = target;
  int64_t r = 0;
  for (; r < cap; ++r) {
    auto next = addPriEx(true, cur, inst);
    if (next.isBad()) break;
    cur = std::move(next).value();
  }
  return r;
}

// Counted without placing, the room is the placed one: at the exact edge of every figure, for
// instances that take no memory, no disk or no spindles, lack a spindle count, are forthcoming or
// carry exclusion tags, on nodes with and without exclusive storage.
TEST(RoomFor, CountsAsPlacingTheCopiesOneAfterAnother) {
  std::mt19937_64 rng(17);
  auto pick = [&](std::initializer_list<int64_t> vs) { return *(vs.begin() + rng() % vs.size()); };
  int boundaries = 0, counted = 0;
  for (int step = 0; step < 4000; ++step) {
    Node n = fx::node(step % 7);
    n.exclStorage = rng() % 2 == 0;
    n.iMem = pick({0, 1024, 4096});
    n.xMem = pick({-1, 0, 512});
    n.fDsk = pick({0, 10240, 20480, 40960, 45000});
    n.fSpindles = pick({-1, 0, 1, 3, 4, 12});
    const int64_t disk = pick({0, 10240, 20480});
    std::vector<Disk> disks{Disk{disk, std::optional<int64_t>(pick({0, 1, 2}))}};
    if (rng() % 6 == 0) disks.push_back(Disk{disk, std::nullopt});
    Instance i = create("i", pick({0, 1024, 4096, 8192, 16384, 60000}), disk, disks, 1,
                        rng() % 4 == 0 ? InstanceStatus::StatusDown : InstanceStatus::Running, {}, true, -1, -1,
                        static_cast<DiskTemplate>(pick({static_cast<int64_t>(DiskTemplate::DTPlain),
                                                        static_cast<int64_t>(DiskTemplate::DTDrbd8),
                                                        static_cast<int64_t>(DiskTemplate::DTRbd),
                                                        static_cast<int64_t>(DiskTemplate::DTDiskless)})),
                        1, {}, rng() % 10 == 0);
    if (rng() % 5 == 0) i.setExclTags({"svc:a"});
    const int64_t cap = pick({0, 1, 2, 3, 5, 8, 64});
    const bool policy = rng() % 2 == 0;
    const int64_t want = placedRoom(n, i, cap, policy);
    ASSERT_EQ(roomFor(n, i, cap, policy), want)
        << "step " << step << " mem " << i.mem << " dsk " << i.dsk << " excl " << n.exclStorage << " cap " << cap;
    boundaries += want > 0 && want < cap;
    counted += want == cap && cap > 1;
  }
  // Both the counts that stop at a figure and those that reach the cap are common.
  EXPECT_GT(boundaries, 400);
  EXPECT_GT(counted, 400);
}

// The figures taken of a state count its rooms as the state itself does, uncached and through a
// cache's policy verdicts, on states where each figure the count reads decides it now and then:
// memory, free disk and spindles, exclusive storage and a policy that refuses some templates.
TEST(RoomFigures, CountAsTheStateTheyAreTakenOf) {
  std::mt19937_64 rng(23);
  auto pick = [&](std::initializer_list<int64_t> vs) { return *(vs.begin() + rng() % vs.size()); };
  RoomCache withPolicy(true), without(false);
  int refused = 0, limited = 0;
  for (int step = 0; step < 4000; ++step) {
    Node n = fx::node(step % 7);
    n.exclStorage = rng() % 2 == 0;
    n.iMem = pick({0, 1024, 4096});
    n.xMem = pick({-1, 0, 512});
    n.fDsk = pick({0, 10240, 20480, 40960});
    n.fSpindles = pick({-1, 0, 1, 3, 12});
    if (rng() % 3 == 0) {
      IPolicy pol = *n.iPolicy;
      pol.iPolicyDiskTemplates = {DiskTemplate::DTPlain};
      n.iPolicy = pol;
    }
    const int64_t disk = pick({0, 10240, 20480});
    Instance i = create("i", pick({0, 1024, 8192, 60000}), disk, {Disk{disk, std::optional<int64_t>(pick({1, 2}))}}, 1,
                        InstanceStatus::Running, {}, true, -1, -1,
                        rng() % 2 ? DiskTemplate::DTPlain : DiskTemplate::DTDrbd8, 1, {}, false);
    const int64_t cap = pick({1, 2, 5, 64});
    const RoomFigures f(n);
    for (RoomCache* cache : {&withPolicy, &without}) {
      const bool policy = cache->asksPolicy();
      const int64_t want = roomFor(n, i, cap, policy);
      ASSERT_EQ(roomFor(f, i, cap, policy), want) << "step " << step << " policy " << policy;
      const size_t cls = cache->classOf(i);
      ASSERT_EQ(cache->room(f, cls, i, cap), want) << "step " << step << " policy " << policy;
      ASSERT_EQ(cache->takes(f, cls), roomFor(n, i, 1, policy) >= 1) << "step " << step << " policy " << policy;
      refused += policy && want == 0 && roomFor(n, i, cap, false) > 0;
      limited += want > 0 && want < cap;
    }
  }
  EXPECT_GT(refused, 200);
  EXPECT_GT(limited, 400);
}

TEST(RoomCache, AnswersAsTheUncachedCountPastItsBounds) {
  // Rooms differ by node and by class; the last two classes hash alike (the hash reads memory,
  // disk and cpus only) but take spindles differently, so only the full comparison tells them apart.
  const std::vector<Instance> classes{demand(4096, 10240),  demand(8192, 10240),  demand(2048, 10240),
                                      demand(1024, 102400), demand(3072, 40960, 1), demand(3072, 40960, 4)};
  ASSERT_FALSE(sameDemand(classes[4], classes[5]));
  std::vector<std::shared_ptr<const Node>> states;
  for (int64_t i = 0; i < 6; ++i) {
    Node n = fx::node(i);
    n.fMem = 8192 * (i + 1);
    states.push_back(std::make_shared<const Node>(n));
  }
  for (bool policy : {true, false}) {
    // At most 3 classes: class numbers are given anew often.
    RoomCache cache(policy, 3);
    std::mt19937_64 rng(11);
    const uint64_t gen0 = cache.generation();
    for (int step = 0; step < 3000; ++step) {
      const auto& p = states[rng() % states.size()];
      const Instance& inst = classes[rng() % classes.size()];
      const int64_t cap = static_cast<int64_t>(rng() % 40);
      const int64_t want = roomFor(*p, inst, cap, policy);
      if (step % 2) {
        ASSERT_EQ(cache.room(p, inst, cap), want) << "step " << step;
      } else {
        const size_t cls = cache.classOf(inst);
        ASSERT_EQ(cache.room(p, cls, inst, cap), want) << "step " << step;
        ASSERT_EQ(cache.takes(p, cls), roomFor(*p, inst, 1, policy) >= 1) << "step " << step;
      }
    }
    EXPECT_GT(cache.generation(), gen0);
  }
}

// Rooms run up to caps beyond 32 bits where a figure never falls (an instance without memory or
// local storage) or falls slowly (a node of vast memory): asked with caps rising past the edge,
// falling back and rising again, each room is roomFor's.
TEST(RoomCache, AnswersCapsBeyondThirtyTwoBits) {
  constexpr int64_t edge = std::numeric_limits<int32_t>::max();
  Node big = fx::node(0);
  big.fMem = int64_t{3} << 32;
  big.tMem = static_cast<double>(big.fMem) * 2;
  const std::vector<std::shared_ptr<const Node>> states{std::make_shared<const Node>(fx::node(1)),
                                                        std::make_shared<const Node>(big)};
  const std::vector<Instance> classes{demand(0, 0, 1, DiskTemplate::DTDiskless), demand(1, 0, 1, DiskTemplate::DTRbd)};
  const std::vector<int64_t> caps{5,        int64_t{1} << 30, (int64_t{1} << 30) + 7, 2000000000, edge - 1, edge,
                                  edge + 1, int64_t{5} << 30, 3,                      edge,       int64_t{1} << 40};
  RoomCache cache(false, size_t{1} << 4);
  for (const auto& p : states)
    for (const Instance& inst : classes)
      for (int64_t cap : caps)
        ASSERT_EQ(cache.room(p, inst, cap), roomFor(*p, inst, cap, false))
            << "node " << p->fMem << " mem " << inst.mem << " cap " << cap;
}

// A class number given anew to another class answers with the new class's room, not the old one's.
TEST(RoomCache, AReusedClassNumberAnswersForItsNewClass) {
  // Without the policy, which would refuse the largest.
  RoomCache cache(false, 2);
  std::vector<std::shared_ptr<const Node>> states;
  for (int64_t i = 0; i < 4; ++i) states.push_back(std::make_shared<const Node>(fx::node(i)));
  // Rooms of 1, 3 and 0 copies of the three classes on every state.
  const int64_t mem = unallocatedMem(*states[0]);
  const std::vector<Instance> classes{demand(mem - 1, 10240), demand((mem - 1) / 3, 10240), demand(mem, 10240)};
  ASSERT_EQ(roomFor(*states[0], classes[0], 4, false), 1);
  ASSERT_EQ(roomFor(*states[0], classes[1], 4, false), 3);
  ASSERT_EQ(roomFor(*states[0], classes[2], 4, false), 0);
  const uint64_t gen0 = cache.generation();
  for (const auto& p : states) ASSERT_EQ(cache.room(p, classes[0], 4), 1);
  // Two more classes give the numbers anew: the third takes the number the first had.
  ASSERT_EQ(cache.room(states[0], classes[1], 4), 3);
  const size_t reused = cache.classOf(classes[2]);
  ASSERT_GT(cache.generation(), gen0);
  EXPECT_EQ(cache.room(states[0], reused, classes[2], 4), 0);
  EXPECT_EQ(cache.room(states[1], reused, classes[2], 4), 0);
}

// With the policy asked, a target whose policy refuses the class has no room, and without it the
// same targets count as roomFor without it.
TEST(RoomCache, AnswersWithAndWithoutThePolicy) {
  IPolicy smallDisks = *fx::node(0).iPolicy;
  for (auto& mm : smallDisks.iPolicyMinMaxISpecs) mm.minMaxISpecsMaxSpec.iSpecDiskSize = 30000;
  const std::vector<Instance> classes{demand(1024, 10240), demand(2048, 40960), demand(4096, 20480)};
  std::vector<std::shared_ptr<const Node>> states;
  for (int64_t i = 0; i < 6; ++i) {
    Node n = i % 2 ? setPolicy(smallDisks, fx::node(i)) : fx::node(i);
    n.fMem = 8192 * (i + 1);
    states.push_back(std::make_shared<const Node>(n));
  }
  for (bool policy : {true, false}) {
    RoomCache cache(policy);
    std::mt19937_64 rng(3);
    int refused = 0;
    for (int step = 0; step < 2000; ++step) {
      const auto& p = states[rng() % states.size()];
      const Instance& inst = classes[rng() % classes.size()];
      const size_t cls = cache.classOf(inst);
      const int64_t cap = static_cast<int64_t>(rng() % 12);
      const int64_t want = roomFor(*p, inst, cap, policy);
      ASSERT_EQ(cache.room(p, cls, inst, cap), want) << "step " << step;
      refused += want == 0 && roomFor(*p, inst, cap, false) > 0;
    }
    EXPECT_EQ(refused > 100, policy);
  }
}

// Rooms of many states, each the count's, policy and all, through caps asked up and down on one
// state and class numbers given anew, which take the number of a class of another room and
// another policy verdict.
TEST(RoomCache, RoomsAnswerAsTheCountThroughRenumbering) {
  // The last class's disk is above what `smallDisks` allows: only the policy refuses it there.
  const std::vector<Instance> classes{demand(1024, 10240), demand(2048, 40960), demand(4096, 20480)};
  IPolicy smallDisks = *fx::node(0).iPolicy;
  for (auto& mm : smallDisks.iPolicyMinMaxISpecs) mm.minMaxISpecsMaxSpec.iSpecDiskSize = 15000;
  std::vector<std::shared_ptr<const Node>> states;
  for (int64_t i = 0; i < 3000; ++i) {
    Node n = i % 3 == 0 ? setPolicy(smallDisks, fx::node(i % 50)) : fx::node(i % 50);
    // 0 to 22 GiB left unallocated: rooms of 0 to 22 copies.
    n.iMem += unallocatedMem(n) - 1024 * (i % 23);
    states.push_back(std::make_shared<const Node>(n));
  }
  // Two classes at most: the third renumbers them.
  RoomCache cache(true, 2);
  std::mt19937_64 rng(5);
  std::set<int64_t> rooms;
  uint64_t renumbered = 0, belowCap = 0, refused = 0;
  for (int step = 0; step < 30000; ++step) {
    // Runs of asks on one state, as a search asks one move's state for several runs and caps.
    const auto& p = states[rng() % (step % 4 ? 64 : states.size())];
    const Instance& inst = classes[rng() % classes.size()];
    const uint64_t gen = cache.generation();
    const size_t cls = cache.classOf(inst);
    renumbered += cache.generation() != gen;
    const int64_t cap = static_cast<int64_t>(rng() % 9);
    const int64_t want = roomFor(*p, inst, cap);
    ASSERT_EQ(cache.room(p, cls, inst, cap), want) << "step " << step;
    rooms.insert(want);
    belowCap += want < cap;
    refused += want == 0 && roomFor(*p, inst, cap, false) > 0;
  }
  EXPECT_GT(belowCap, 5000u);
  EXPECT_GT(renumbered, 1000u);
  EXPECT_GT(refused, 1000u);
  EXPECT_GT(rooms.size(), 5u);
}

// The policy check's answer is kept per class and stored policy: targets whose policies or
// storage kinds differ, asked in turn and through class numbers given anew, each get their own.
TEST(RoomCache, AsksEachTargetsOwnPolicy) {
  IPolicy smallDisks = *fx::node(0).iPolicy;
  for (auto& mm : smallDisks.iPolicyMinMaxISpecs) mm.minMaxISpecsMaxSpec.iSpecDiskSize = 30000;
  IPolicy twoSpindles = *fx::node(0).iPolicy;
  for (auto& mm : twoSpindles.iPolicyMinMaxISpecs) mm.minMaxISpecsMinSpec.iSpecSpindleUse = 2;
  // The last class uses four spindles by its own count but one by its disk's, as counted on
  // exclusive storage: only the storage kind tells whether `twoSpindles` takes it.
  const std::vector<Instance> classes{demand(1024, 10240), demand(2048, 40960), demand(3072, 40960, 4)};
  std::vector<std::shared_ptr<const Node>> states;
  const std::vector<const IPolicy*> policies{nullptr, &smallDisks, &twoSpindles};  // none: the node's own
  for (const IPolicy* pol : policies)
    for (bool excl : {false, true}) {
      Node n = pol ? setPolicy(*pol, fx::node(static_cast<int64_t>(states.size()))) : fx::node(0);
      n.exclStorage = excl;
      n.fMem = 8192 * static_cast<int64_t>(states.size() + 1);
      states.push_back(std::make_shared<const Node>(n));
    }
  for (size_t maxClasses : {size_t{8}, size_t{2}}) {
    RoomCache cache(true, maxClasses);
    std::mt19937_64 rng(5);
    int refused = 0, taken = 0;
    for (int step = 0; step < 2000; ++step) {
      const auto& p = states[rng() % states.size()];
      const Instance& inst = classes[rng() % classes.size()];
      const int64_t want = roomFor(*p, inst, 4, true);
      ASSERT_EQ(cache.room(p, inst, 4), want) << "step " << step << " excl " << p->exclStorage;
      (roomFor(*p, inst, 4, false) > 0 && want == 0 ? refused : taken)++;
    }
    EXPECT_GT(refused, 300);
    EXPECT_GT(taken, 300);
  }
}

TEST(RoomCache, KeepsClassNumbersWithinAGeneration) {
  RoomCache cache(true, 4);
  const std::vector<Instance> classes{demand(1024, 10240), demand(2048, 10240), demand(3072, 40960, 1),
                                      demand(3072, 40960, 4)};
  std::vector<size_t> numbers;
  for (const Instance& i : classes) numbers.push_back(cache.classOf(i));
  EXPECT_EQ(numbers, (std::vector<size_t>{0, 1, 2, 3}));
  // Asked again in any order, each keeps its number; a copy under another name is of its class.
  Instance renamed = classes[3];
  renamed.name = "other";
  EXPECT_EQ(cache.classOf(renamed), 3u);
  for (size_t k = classes.size(); k-- > 0;) EXPECT_EQ(cache.classOf(classes[k]), numbers[k]);
  const uint64_t gen = cache.generation();
  EXPECT_EQ(cache.classOf(demand(512, 10240)), 0u);  // a fifth class starts the numbers anew
  EXPECT_EQ(cache.generation(), gen + 1);
  EXPECT_EQ(cache.classOf(classes[0]), 1u);
}

// Asks a memo of moved states at random, 400 times, against the move made afresh (`want`: none where
// it does not apply); asked again at once, a kept state is the same one. Gives the (state, record) pairs that were reached.
template <class Ask, class Want>
size_t expectKeptMoves(const std::vector<std::shared_ptr<const Node>>& states, const std::vector<Instance>& records,
                       uint64_t seed, bool small, Ask ask, Want want) {
  std::mt19937_64 rng(seed);
  std::map<std::pair<const Node*, size_t>, std::shared_ptr<const Node>> seen;
  for (int step = 0; step < 400; ++step) {
    const size_t s = rng() % states.size(), r = rng() % records.size();
    const std::shared_ptr<const Node> got = ask(states[s], records[r]);
    const std::optional<Node> wanted = want(*states[s], records[r]);
    EXPECT_EQ(!got, !wanted) << "step " << step;
    if (!got || !wanted) continue;
    EXPECT_EQ(*got, *wanted) << "step " << step;
    if (!small) {
      EXPECT_EQ(ask(states[s], records[r]), got);
    }
    seen[{states[s].get(), r}] = got;
  }
  return seen.size();
}

// Under one index: records that differ in size (the first two given), in name only and in the
// primary named.
std::vector<Instance> recordsUnderOneIndex(Instance a, Instance b) {
  std::vector<Instance> records{a, b};
  records.push_back(records[0]);
  records.back().name = "other";
  records.push_back(records[0]);
  records.back().pNode = 2;
  for (Instance& i : records) i.idx = 7;
  return records;
}

// The move made afresh, or none where the target refuses it.
std::optional<Node> takeFresh(const Node& was, const Instance& i) {
  auto took = addPriEx(true, was, i);
  if (took.isBad()) return std::nullopt;
  return std::move(took).value();
}

// Three empty nodes of growing memory.
std::vector<std::shared_ptr<const Node>> freeStates() {
  std::vector<std::shared_ptr<const Node>> states;
  for (int64_t i = 0; i < 3; ++i) {
    Node n = fx::node(i);
    n.fMem = 8192 * (i + 1);
    states.push_back(std::make_shared<const Node>(n));
  }
  return states;
}

// Three nodes each holding one of the first two records, so that every removal has something to
// take off; fewer where a node refuses its record.
std::vector<std::shared_ptr<const Node>> statesHolding(const std::vector<Instance>& records) {
  std::vector<std::shared_ptr<const Node>> states;
  for (int64_t i = 0; i < 3; ++i) {
    Node n = fx::node(i);
    n.fMem = 8192 * (i + 4);
    auto took = addPriEx(true, n, records[static_cast<size_t>(i) % 2]);
    if (took.isBad()) continue;
    states.push_back(std::make_shared<const Node>(std::move(took).value()));
  }
  return states;
}

// The kept states are the moves themselves: one per (state, instance), made anew for a record
// that differs in anything under the same index, none where the target refuses, and past the bound
// still the same answers.
TEST(TakenStates, GivesTheMoveOfTheStateAndTheWholeRecord) {
  const std::vector<std::shared_ptr<const Node>> states = freeStates();
  std::vector<Instance> records =
      recordsUnderOneIndex(demand(4096, 10240, 1, DiskTemplate::DTRbd), demand(8192, 10240, 1, DiskTemplate::DTRbd));
  // One that no node takes.
  records.push_back(demand(1 << 30, 10240, 1, DiskTemplate::DTRbd));
  records.back().idx = 7;
  for (size_t bound : {size_t{1} << 12, size_t{2}}) {
    TakenStates taken(bound);
    const size_t reached = expectKeptMoves(
        states, records, 5, bound <= 2, [&](const auto& was, const Instance& i) { return taken.after(was, i); },
        takeFresh);
    // Every other pair reached; no node takes the huge one.
    EXPECT_EQ(reached, 12u);
  }
}

// The kept source states are the removals themselves: one per (state, instance), made anew for a
// record that differs in anything under the same index, and past the bound still the same answers.
TEST(LeftStates, GivesTheRemovalOfTheStateAndTheWholeRecord) {
  const std::vector<Instance> records =
      recordsUnderOneIndex(demand(4096, 10240, 1, DiskTemplate::DTRbd), demand(8192, 20480, 2, DiskTemplate::DTRbd));
  const std::vector<std::shared_ptr<const Node>> states = statesHolding(records);
  ASSERT_EQ(states.size(), 3u);
  for (size_t bound : {size_t{1} << 10, size_t{2}}) {
    LeftStates left(bound);
    const size_t reached = expectKeptMoves(
        states, records, 11, bound <= 2, [&](const auto& was, const Instance& i) { return left.without(was, i); },
        [](const Node& was, const Instance& i) -> std::optional<Node> { return removePri(was, i); });
    EXPECT_EQ(reached, 12u);
  }
}

// A copy is handed out again while its record is unchanged, and made anew for a record that
// differs in anything under its index or that comes under the same slot.
TEST(RecordCopies, HandsOutOneCopyWhileTheRecordIsUnchanged) {
  RecordCopies copies(4);
  Instance a = demand(4096, 10240);
  a.idx = 3;
  const std::shared_ptr<const Instance> first = copies.of(a);
  EXPECT_EQ(*first, a);
  EXPECT_EQ(copies.of(a), first);
  Instance renamed = a;
  renamed.name = "other";
  const std::shared_ptr<const Instance> second = copies.of(renamed);
  EXPECT_NE(second, first);
  EXPECT_EQ(*second, renamed);
  Instance sameSlot = a;
  sameSlot.idx = 7;
  const std::shared_ptr<const Instance> third = copies.of(sameSlot);
  EXPECT_EQ(*third, sameSlot);
  Instance otherSlot = a;
  otherSlot.idx = 4;
  EXPECT_EQ(*copies.of(otherSlot), otherSlot);
  EXPECT_EQ(copies.of(sameSlot), third);
  EXPECT_EQ(*copies.of(a), a);
}

// Moves asked by a copy of the record, mixed on one memo with moves asked by the record itself,
// are the moves made afresh, with the copies' slots shared by two indices.
TEST(TakenStates, GivesTheSameMovesByACopyOfTheRecord) {
  const std::vector<std::shared_ptr<const Node>> states = freeStates();
  std::vector<Instance> records =
      recordsUnderOneIndex(demand(4096, 10240, 1, DiskTemplate::DTRbd), demand(8192, 10240, 1, DiskTemplate::DTRbd));
  records.push_back(demand(1 << 30, 10240, 1, DiskTemplate::DTRbd));
  records.back().idx = 7;
  records.push_back(records[1]);
  records.back().idx = 11;  // slot 3 of four, as index 7's
  for (size_t bound : {size_t{1} << 12, size_t{2}}) {
    TakenStates taken(bound);
    RecordCopies copies(4);
    std::mt19937_64 pick(bound);
    const size_t reached = expectKeptMoves(
        states, records, 9, bound <= 2,
        [&](const auto& was, const Instance& i) {
          if (pick() % 4 == 0) return taken.after(was, i);
          const std::shared_ptr<const Instance> rec = copies.of(i);
          return taken.after(was, rec);
        },
        takeFresh);
    EXPECT_EQ(reached, 15u);
  }
}

// The same for the removals, by copies and by records in turn.
TEST(LeftStates, GivesTheSameRemovalsByACopyOfTheRecord) {
  const std::vector<Instance> records =
      recordsUnderOneIndex(demand(4096, 10240, 1, DiskTemplate::DTRbd), demand(8192, 20480, 2, DiskTemplate::DTRbd));
  const std::vector<std::shared_ptr<const Node>> states = statesHolding(records);
  ASSERT_EQ(states.size(), 3u);
  for (size_t bound : {size_t{1} << 10, size_t{2}}) {
    LeftStates left(bound);
    RecordCopies copies(2);
    std::mt19937_64 pick(bound + 1);
    const size_t reached = expectKeptMoves(
        states, records, 12, bound <= 2,
        [&](const auto& was, const Instance& i) {
          if (pick() % 4 == 0) return left.without(was, i);
          const std::shared_ptr<const Instance> rec = copies.of(i);
          return left.without(was, rec);
        },
        [](const Node& was, const Instance& i) -> std::optional<Node> { return removePri(was, i); });
    EXPECT_EQ(reached, 12u);
  }
}

// A table that refills after a clear on lookups that mostly miss, twice in a row, grows, up to its
// most, and then hands out the moves it kept; one that fills from empty, refills missing once, or
// refills mostly finding its moves is cleared as before. Every move handed out is the move made
// afresh.
TEST(TakenStates, GrowsWhereARoundOfAsksThrashesIt) {
  std::vector<std::shared_ptr<const Node>> states;
  for (int64_t i = 0; i < 12; ++i) {
    Node n = fx::node(i);
    n.fMem = 8192 + 1024 * i;
    states.push_back(std::make_shared<const Node>(n));
  }
  Instance rec = demand(4096, 10240, 1, DiskTemplate::DTRbd);
  rec.idx = 7;
  struct Case {
    const char* name;
    size_t bound, most;
    std::vector<size_t> asks;  // positions in `states`, in turn
    size_t grownTo;
    bool keepsLastRound;  // the last round's moves are the ones handed out the round before
  };
  auto rounds = [](size_t width, size_t times) {
    std::vector<size_t> out;
    for (size_t t = 0; t < times; ++t)
      for (size_t k = 0; k < width; ++k) out.push_back(k);
    return out;
  };
  auto joined = [](std::initializer_list<std::vector<size_t>> parts) {
    std::vector<size_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  auto span = [](size_t from, size_t to) {
    std::vector<size_t> out;
    for (size_t k = from; k <= to; ++k) out.push_back(k);
    return out;
  };
  // The table holds bound + 1 entries before it is cleared, so rounds of 8 overflow a bound of 4.
  const std::vector<Case> cases{
      {"thrashed: grows once and keeps the rounds", 4, 16, rounds(8, 4), 8, true},
      {"grown to its most at most", 4, 8, rounds(11, 4), 8, false},
      {"may not grow", 4, 4, rounds(8, 4), 4, false},
      {"filled from empty, then refilled missing once", 4, 16, span(0, 10), 4, false},
      {"refilled mostly finding", 4, 16, joined({span(0, 5), std::vector<size_t>(20, 5), span(6, 11)}), 4, false},
      {"a refill that finds breaks the streak", 4, 16,
       joined({span(0, 10), std::vector<size_t>(20, 10), span(0, 9)}), 4, false},
      {"refills finding as often as missing", 4, 16,
       joined({span(0, 5), std::vector<size_t>(5, 5), span(6, 10), std::vector<size_t>(5, 10), {11, 0, 1, 2, 3}}), 4,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakenStates taken(c.bound, c.most);
    std::map<size_t, std::shared_ptr<const Node>> lastRound, roundBefore;
    const size_t width = *std::max_element(c.asks.begin(), c.asks.end()) + 1;
    for (size_t k = 0; k < c.asks.size(); ++k) {
      const size_t s = c.asks[k];
      if (s == 0 && k + width >= c.asks.size()) roundBefore = lastRound;
      const std::shared_ptr<const Node> got = taken.after(states[s], rec);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *takeFresh(*states[s], rec)) << "ask " << k;
      lastRound[s] = got;
    }
    EXPECT_EQ(taken.maxEntries(), c.grownTo);
    if (c.asks.size() >= 2 * width) {
      bool same = true;
      for (const auto& [s, p] : lastRound) same = same && roundBefore.count(s) && roundBefore[s] == p;
      EXPECT_EQ(same, c.keepsLastRound);
    }
  }
}

}  // namespace
