/*
 * Checks instances, policies, auto-repair records and groups through their free functions and
 * setters. Most instance cases start from one helper that builds a small running instance, vary a
 * single property and compare the result with a literal. Setters called as free functions return a
 * changed copy, while the member setters change the record in place, so several cases also look at
 * the record they started from. Group lookup goes through a container keyed by the same index each
 * group holds.
 */
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Group.hpp"
#include "Corvel/Mirdex/Instance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace corvel;
using namespace corvel::mirdex;

namespace {

using DT = DiskTemplate;
using St = InstanceStatus;

// The defaults give a running, auto-balanced plain instance on node 0 with no secondary (-1), no
// tags and no network cards. Cases below rely on these values without naming them, so changing a
// default changes what they test.
Instance mkInst(DT dt = DT::DTPlain, St st = St::Running, std::vector<Disk> disks = {Disk{1024, 1}},
                int64_t mem = 1024, int64_t vcpus = 2, int64_t spindleUse = 1) {
  // The total is summed from the disks so that the two agree; an empty disk list gives 0.
  int64_t dsk = 0;
  for (const auto& d : disks) dsk += d.dskSize;
  return create("inst1.example.com", mem, dsk, disks, vcpus, st, {}, true, 0, -1, dt, spindleUse, {}, false);
}

}  // namespace

TEST(PolicyTest, DefaultPolicyTextForm) {
  EXPECT_EQ(show(defIPolicy),
            "IPolicy {iPolicyMinMaxISpecs = [MinMaxISpecs {minMaxISpecsMinSpec = ISpec {iSpecMemorySize = 128, "
            "iSpecCpuCount = 1, iSpecDiskSize = 1024, iSpecDiskCount = 1, iSpecNicCount = 1, iSpecSpindleUse = "
            "1}, minMaxISpecsMaxSpec = ISpec {iSpecMemorySize = 32768, iSpecCpuCount = 8, iSpecDiskSize = "
            "1048576, iSpecDiskCount = 16, iSpecNicCount = 8, iSpecSpindleUse = 12}}], iPolicyStdSpec = ISpec "
            "{iSpecMemorySize = 128, iSpecCpuCount = 1, iSpecDiskSize = 1024, iSpecDiskCount = 1, iSpecNicCount "
            "= 1, iSpecSpindleUse = 1}, iPolicyDiskTemplates = "
            "[DTDiskless,DTFile,DTSharedFile,DTPlain,DTBlock,DTDrbd8,DTRbd,DTExt,DTGluster], iPolicyVcpuRatio = "
            "4.0, iPolicySpindleRatio = 32.0}");
  IPolicy empty = defIPolicy;
  empty.iPolicyMinMaxISpecs.clear();
  // The first 33 characters end just after the empty list's brackets, so the rest of the policy
  // text is left out of this comparison.
  EXPECT_EQ(show(empty).substr(0, 33), "IPolicy {iPolicyMinMaxISpecs = []");
}

TEST(PolicyTest, EqualityAndResourceVector) {
  IPolicy reordered = defIPolicy;
  // Disk templates compare as a sequence: the same set in another order is a different policy.
  std::swap(reordered.iPolicyDiskTemplates[0], reordered.iPolicyDiskTemplates[1]);
  EXPECT_FALSE(reordered == defIPolicy);
  IPolicy nan = defIPolicy;
  nan.iPolicyVcpuRatio = std::nan("");
  EXPECT_FALSE(nan == nan);
  // The fields change places on the way: a spec starts with memory and then CPU, the resource
  // vector with CPU and then memory. The 12 is the spindle use, not the disk count.
  EXPECT_EQ(rspecFromISpec(defMaxISpec), (RSpec{8, 32768, 1048576, 12}));
  ISpec other = defMaxISpec;
  // Disk and network card counts have no place in the resource vector, so two specs that differ
  // only there give equal vectors.
  other.iSpecDiskCount = 1;
  other.iSpecNicCount = 1;
  EXPECT_EQ(rspecFromISpec(other), rspecFromISpec(defMaxISpec));
  EXPECT_EQ(templateMirrorType(DT::DTDiskless), MirrorType::MirrorExternal);
  EXPECT_EQ(templateMirrorType(DT::DTDrbd8), MirrorType::MirrorInternal);
  EXPECT_EQ(templateMirrorType(DT::DTFile), MirrorType::MirrorNone);
}

TEST(AutoRepairRecordTest, TextForms) {
  // The 5 picoseconds do not appear in the expected time, which is shown to the whole second.
  ClockTime t{1700000000, 5};
  AutoRepairData d{AutoRepairType::ArMigrate, "u-1", t, {JobId{3}, JobId{4}}, AutoRepairResult::ArSuccess, "tag"};
  const std::string time = "Tue Nov 14 22:13:20 UTC 2023";
  const std::string rec = "AutoRepairData {arType = ArMigrate, arUuid = \"u-1\", arTime = " + time +
                          ", arJobs = [JobId {fromJobId = 3},JobId {fromJobId = 4}], arResult = Just ArSuccess, "
                          "arTag = \"tag\"}";
  // A healthy status holds an optional record and so shows Nothing or Just, while a pending one
  // holds the record itself. A record is parenthesised as a constructor's argument but not when
  // shown alone.
  struct Case {
    std::string got, want;
  } cases[] = {
      {show(AutoRepairPolicy(ArSuspended{Forever{}})), "ArSuspended Forever"},
      {show(AutoRepairPolicy(ArSuspended{Until{t}})), "ArSuspended (Until " + time + ")"},
      {show(AutoRepairPolicy(ArNotEnabled{})), "ArNotEnabled"},
      {show(std::optional<AutoRepairPolicy>(ArNotEnabled{})), "Just ArNotEnabled"},
      {show(std::optional<AutoRepairPolicy>(ArEnabled{AutoRepairType::ArFailover})), "Just (ArEnabled ArFailover)"},
      {show(AutoRepairStatus(ArHealthy{})), "ArHealthy Nothing"},
      {show(AutoRepairStatus(ArHealthy{d})), "ArHealthy (Just (" + rec + "))"},
      {show(AutoRepairStatus(ArPendingRepair{d})), "ArPendingRepair (" + rec + ")"},
      {show(AutoRepairData{AutoRepairType::ArFixStorage, "", t, {}, std::nullopt, ""}),
       "AutoRepairData {arType = ArFixStorage, arUuid = \"\", arTime = " + time +
           ", arJobs = [], arResult = Nothing, arTag = \"\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(AutoRepairRecordTest, Equality) {
  AutoRepairData d{AutoRepairType::ArMigrate, "u", ClockTime{10, 0}, {JobId{1}, JobId{2}}, std::nullopt, "t"};
  AutoRepairData pico = d;
  pico.arTime.picoseconds = 1;
  EXPECT_NE(d, pico);
  // One picosecond makes two records unequal though they read the same, so shown text cannot stand
  // in for equality.
  EXPECT_EQ(show(AutoRepairStatus(ArNeedsRepair{d})), show(AutoRepairStatus(ArNeedsRepair{pico})));
  AutoRepairData swapped = d;
  std::swap(swapped.arJobs[0], swapped.arJobs[1]);
  EXPECT_NE(d, swapped);
  // The state counts as well as the data: the same record pending and failed are two different
  // statuses.
  EXPECT_NE(AutoRepairStatus(ArPendingRepair{d}), AutoRepairStatus(ArFailedRepair{d}));
  EXPECT_NE(AutoRepairStatus(ArHealthy{}), AutoRepairStatus(ArHealthy{d}));
  EXPECT_NE(AutoRepairPolicy(ArSuspended{Forever{}}), AutoRepairPolicy(ArSuspended{Until{ClockTime{}}}));
  EXPECT_EQ(AutoRepairSuspendTime(Until{ClockTime{1, 2}}), AutoRepairSuspendTime(Until{ClockTime{1, 2}}));
}

TEST(InstanceTest, CreateAndSetters) {
  for (auto dt : enumAll<DT>()) {
    Instance i = mkInst(dt);
    // DTDiskless is left out here even though its mirror type is MirrorExternal, so movability
    // cannot be read off the mirror type alone.
    bool movable = dt == DT::DTDrbd8 || dt == DT::DTBlock || dt == DT::DTSharedFile || dt == DT::DTGluster ||
                   dt == DT::DTRbd || dt == DT::DTExt;
    EXPECT_EQ(i.movable, movable) << show(dt);
    EXPECT_EQ(i.alias(), i.name);
    // An instance has no index of its own until one is set; -1 marks that.
    EXPECT_EQ(i.idx, -1);
    EXPECT_EQ(hasSecondary(i), dt == DT::DTDrbd8);
    EXPECT_EQ(requiredNodes(dt), dt == DT::DTDrbd8 ? 2 : 1);
    EXPECT_EQ(usesLocalStorage(i), dt == DT::DTDrbd8 || dt == DT::DTPlain);
  }
  Instance i = mkInst();
  Instance renamed = setName(i, "x");
  EXPECT_EQ(renamed.alias(), "x");
  EXPECT_EQ(setAlias(i, "y").name, i.name);
  // The cut goes by the suffix's length, without matching its text: 12 characters off 17 leave
  // "inst1", and the unrelated "12345678" still takes 8 off "abcdefghijkl" to leave "abcd". A
  // caller has to make sure that the name really ends in the suffix.
  EXPECT_EQ(computeAlias(".example.com", i).alias(), "inst1");
  EXPECT_EQ(computeAlias("12345678", setName(i, "abcdefghijkl")).alias(), "abcd");
  // The disk template decides how many nodes are listed, not the stored secondary. DRBD reports
  // its secondary even when that is -1, and a shared file instance leaves out the 4 it was given.
  EXPECT_EQ(allNodes(setSec(mkInst(DT::DTDrbd8), -1)), (std::vector<int64_t>{0, -1}));
  EXPECT_EQ(allNodes(setBoth(mkInst(DT::DTSharedFile), 3, 4)), (std::vector<int64_t>{3}));
  EXPECT_EQ(show(Disk{10, std::nullopt}), "Disk {dskSize = 10, dskSpindles = Nothing}");
  EXPECT_EQ(show(std::vector<Disk>{Disk{1, -2}}), "[Disk {dskSize = 1, dskSpindles = Just (-2)}]");
}

// Indices are kept in 32 bits: the setters keep both ends of that range and refuse what lies past
// them rather than keep a wrapped index; a run's copies are records of this size.
TEST(InstanceTest, IndicesKeepTheir32BitRange) {
  const Instance i = mkInst();
  for (int64_t x : {int64_t{-1}, int64_t{0}, int64_t{INT32_MAX}, int64_t{INT32_MIN}}) {
    EXPECT_EQ(setIdx(i, x).idx, x);
    EXPECT_EQ(setPri(i, x).pNode, x);
    EXPECT_EQ(setSec(i, x).sNode, x);
    const Instance both = setBoth(i, x, -1);
    EXPECT_EQ(both.pNode, x);
    EXPECT_EQ(both.sNode, -1);
  }
  // The first two values are one step past each end. The low 32 bits of 2^40 are all zero, so a
  // silent cut would turn it into node 0, a valid index.
  for (int64_t x : {int64_t{INT32_MAX} + 1, int64_t{INT32_MIN} - 1, int64_t{1} << 40}) {
    EXPECT_THROW(setIdx(i, x), ProgrammingError) << x;
    EXPECT_THROW(setPri(i, x), ProgrammingError) << x;
    EXPECT_THROW(setSec(i, x), ProgrammingError) << x;
    EXPECT_THROW(setBoth(i, 0, x), ProgrammingError) << x;
    // Construction makes the same range check as the setters, here on the primary node.
    EXPECT_THROW(create("big", 1, 1, {}, 1, St::Running, {}, true, x, -1, DT::DTPlain, 1, {}, false),
                 ProgrammingError)
        << x;
  }
  // An upper bound on the record's size: a new member that takes it past 96 bytes fails here.
  EXPECT_LE(sizeof(Instance), 96u);
}

// The alias reads as set, kept as the name itself where it is the name: a record renamed after a
// different alias was set keeps that alias, and records compare by what they read, not by where
// they keep it. A copy renamed with its alias the name, or given its spindle use back, goes on
// sharing its template's lists.
TEST(InstanceTest, AliasAndSpindleUseReadAsSet) {
  const Instance i = mkInst();
  Instance other = setAlias(i, "other");
  EXPECT_EQ(other.alias(), "other");
  // Writing the name field directly skips setAlias, so an alias that differs from the name must
  // survive the write.
  other.name = "renamed";
  EXPECT_EQ(other.alias(), "other");
  other.setAlias("renamed");
  EXPECT_EQ(other.alias(), "renamed");
  other.setAlias("other");
  EXPECT_EQ(other.alias(), "other");
  other.setAlias("third");
  EXPECT_EQ(other.alias(), "third");
  // The same name and alias reached two ways.
  Instance a = setName(i, "x");
  Instance b = setAlias(setName(i, "y"), "x");
  b.name = "x";
  EXPECT_EQ(b.alias(), "x");
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, a);

  const Instance tmpl = setAlias(i, "template");
  Instance copy = tmpl;
  copy.name = "new-7";
  // The template's own alias is "template", and the copy still shares its lists. The copy
  // therefore has to note in its own record that its alias is its name; writing to the shared
  // lists would rename the template's alias too.
  copy.setAlias(copy.name);
  EXPECT_EQ(copy.alias(), "new-7");
  EXPECT_TRUE(copy.sharesListsWith(tmpl));
  copy.setSpindleUse(tmpl.spindleUse());
  EXPECT_TRUE(copy.sharesListsWith(tmpl));
  // A value that really differs must stay with the copy: the copy reads 5 while the template still
  // reads 1 and keeps its alias.
  copy.setSpindleUse(5);
  EXPECT_EQ(copy.spindleUse(), 5);
  EXPECT_EQ(tmpl.spindleUse(), 1);
  EXPECT_EQ(tmpl.alias(), "template");

  // A loaded cluster's aliases are its names without their common domain: read from the name,
  // with no lists of their own; any other alias is the lists' own.
  Instance loaded = setName(i, "inst-7.example.com");
  loaded.setAlias("inst-7");
  EXPECT_EQ(loaded.alias(), "inst-7");
  EXPECT_TRUE(loaded.sharesListsWith(i));
  // As long as "inst-7" but not a beginning of the name, so a kept length alone would read back
  // the wrong text.
  loaded.setAlias("inst-8");
  EXPECT_EQ(loaded.alias(), "inst-8");
  loaded.setAlias("");
  EXPECT_EQ(loaded.alias(), "");
  const std::string longName(300, 'n');
  Instance longOne = setName(i, longName);
  longOne.setAlias("");
  EXPECT_EQ(longOne.alias(), "");
  // Of the 300 characters, a 45-character alias leaves 255 off and a 46-character one leaves 254;
  // both must read back whole, however much of the name they drop.
  longOne.setAlias(longName.substr(0, 45));
  EXPECT_EQ(longOne.alias(), longName.substr(0, 45));
  longOne.setAlias(longName.substr(0, 46));
  EXPECT_EQ(longOne.alias(), longName.substr(0, 46));
  // One alias kept either way reads, and compares, as one.
  Instance inLists = setAlias(setName(i, "other"), "inst-7");
  // When the alias was set the name was still "other", so it could not be read from the name and
  // went into the lists. This later write makes it a beginning of the name without moving it,
  // which gives the counterpart to the record below.
  inLists.name = "inst-7.example.com";
  EXPECT_EQ(inLists.alias(), "inst-7");
  Instance cut = setName(i, "inst-7.example.com");
  cut.setAlias("inst-7");
  EXPECT_EQ(inLists, cut);
  EXPECT_EQ(cut, inLists);

  // Records that differ in one thing alone are not equal.
  const std::pair<const char*, Instance> differ[] = {
      {"name", [&] { Instance r = i; r.name = "z"; r.setAlias(i.alias()); return r; }()},
      {"alias", setAlias(i, "z")},
      {"spindle use", [&] { Instance r = i; r.setSpindleUse(2); return r; }()},
      {"disks", [&] { Instance r = i; r.setDisks({Disk{7, 1}}); return r; }()},
      {"tags", [&] { Instance r = i; r.setAllTags({"t"}); return r; }()},
      {"nics", [&] { Instance r = i; r.setNics({Nic{}}); return r; }()},
      {"location score", [&] { Instance r = i; r.locationScore = 1; return r; }()},
  };
  // In the "name" entry the alias is set back after the rename, since it would otherwise follow
  // the name and two things would differ. Each pair is compared both ways round, so that equality
  // cannot depend on which side holds the change.
  for (const auto& [what, r] : differ) {
    EXPECT_FALSE(r == i) << what;
    EXPECT_FALSE(i == r) << what;
  }
}

TEST(InstanceTest, RunStates) {
  // Not running does not mean down: NodeDown, NodeOffline and WrongNode are neither running nor
  // down, and still count as using memory. Among these rows only StatusOffline is offline;
  // NodeOffline is not.
  struct Case {
    St st;
    bool running, offline, down, mem;
  } cases[] = {
      {St::StatusDown, false, false, true, false},   {St::StatusOffline, false, true, false, false},
      {St::ErrorDown, false, false, true, false},    {St::ErrorUp, true, false, false, true},
      {St::NodeDown, false, false, true, true},      {St::NodeOffline, false, false, true, true},
      {St::Running, true, false, false, true},       {St::UserDown, false, false, true, false},
      {St::WrongNode, false, false, true, true},
  };
  for (const auto& c : cases) {
    Instance i = mkInst(DT::DTPlain, c.st);
    EXPECT_EQ(isRunning(i), c.running) << show(c.st);
    EXPECT_EQ(isOffline(i), c.offline) << show(c.st);
    EXPECT_EQ(instanceDown(i), c.down) << show(c.st);
    EXPECT_EQ(usesMemory(i), c.mem) << show(c.st);
    // The helper's instances are auto-balanced, so being offline is all that can rule out memory
    // on the secondary here; balancing is switched off on its own further down.
    EXPECT_EQ(usesSecMem(i), !c.offline) << show(c.st);
  }
  Instance f = mkInst();
  // A forthcoming instance keeps its running status but takes no memory yet, so the two questions
  // have to be asked separately.
  f.forthcoming = true;
  EXPECT_TRUE(isRunning(f));
  EXPECT_FALSE(usesMemory(f));
  Instance noBalance = mkInst();
  noBalance.autoBalance = false;
  EXPECT_FALSE(usesSecMem(noBalance));
  Instance off = mkInst(DT::DTPlain, St::StatusOffline);
  // The function is skipped for an offline instance and its argument comes back as it was: 1 stays
  // 1, where an online instance gives 2.
  EXPECT_EQ(applyIfOnline(off, [](int x) { return x + 1; }, 1), 1);
  EXPECT_EQ(applyIfOnline(mkInst(), [](int x) { return x + 1; }, 1), 2);
}

TEST(InstanceTest, ShrinkByType) {
  using F = FailMode;
  std::vector<Disk> two{Disk{1024, 1}, Disk{512, std::nullopt}};
  // Each resource has a floor below which shrinking is refused with its own text. Spindles can
  // only be shrunk on an instance with exactly one disk whose spindle count is known, and the
  // three ways to miss that have different messages. A mode such as FailN1 that names no
  // shrinkable resource is an error too.
  struct Case {
    Instance in;
    F mode;
    std::string err;  // empty: success
  } cases[] = {
      {mkInst(DT::DTPlain, St::Running, {}, 127), F::FailMem, "out of memory"},
      {mkInst(DT::DTPlain, St::Running, {Disk{511, 1}}), F::FailDisk, "out of disk"},
      {mkInst(DT::DTPlain, St::Running, {}, 1024, 1), F::FailCPU, "out of vcpus"},
      {mkInst(DT::DTPlain, St::Running, {Disk{1024, 1}}), F::FailSpindles, "out of spindles"},
      {mkInst(DT::DTPlain, St::Running, {}), F::FailSpindles, "Expected one disk, but found []"},
      {mkInst(DT::DTPlain, St::Running, two), F::FailSpindles,
       "Expected one disk, but found [Disk {dskSize = 1024, dskSpindles = Just 1},Disk {dskSize = 512, "
       "dskSpindles = Nothing}]"},
      {mkInst(DT::DTPlain, St::Running, {Disk{1024, std::nullopt}}), F::FailSpindles,
       "No spindles, shouldn't have happened"},
      {mkInst(), F::FailN1, "Unhandled failure mode FailN1"},
  };
  for (const auto& c : cases) EXPECT_EQ(shrinkByType(c.in, c.mode).error(), c.err) << show(c.mode);

  // The floor applies to the size before the step: 128 is accepted and ends at 64, while 127 above
  // was refused.
  EXPECT_EQ(shrinkByType(mkInst(DT::DTPlain, St::Running, {}, 128), F::FailMem).value().mem, 64);
  auto d = shrinkByType(mkInst(DT::DTPlain, St::Running, {Disk{1024, 1}, Disk{1024, 2}}), F::FailDisk).value();
  // Each disk gives up 256, so two of 1024 become 768 and the total falls from 2048 to 1536. The
  // total and the disk list must change together; the spindle counts stay as they were.
  EXPECT_EQ(d.dsk, 1536);
  EXPECT_EQ(d.disks(), (std::vector<Disk>{Disk{768, 1}, Disk{768, 2}}));
  Instance noDisks = mkInst(DT::DTPlain, St::Running, {});
  // With no disks there is nothing to refuse: the call succeeds and hands back an equal instance.
  EXPECT_EQ(shrinkByType(noDisks, F::FailDisk).value(), noDisks);
  auto s = shrinkByType(mkInst(DT::DTPlain, St::Running, {Disk{1024, 2}}), F::FailSpindles).value();
  EXPECT_EQ(s.disks(), (std::vector<Disk>{Disk{1024, 1}}));
  // Spindles enter the resource vector only from a lone disk: two disks of 2 give 0, not 4, while
  // a single disk of 3 gives 3.
  EXPECT_EQ(specOf(mkInst(DT::DTPlain, St::Running, {Disk{1, 2}, Disk{1, 2}})).rspecSpn, 0);
  EXPECT_EQ(specOf(mkInst(DT::DTPlain, St::Running, {Disk{1, 3}})).rspecSpn, 3);
  EXPECT_EQ(getTotalSpindles(noDisks), 0);
  // One disk with an unknown count makes the whole total unknown, rather than the partial sum of
  // 1; no disks at all is a known 0.
  EXPECT_EQ(getTotalSpindles(mkInst(DT::DTPlain, St::Running, two)), std::nullopt);
}

TEST(InstanceTest, PolicyChecks) {
  using F = FailMode;
  using R = OpResult<Unit>;
  const R ok = R::ok(Unit{});
  // Equal to the helper's instance in memory, CPUs, disk size, disk count and spindle use, so it
  // passes as lower and as upper bound: both ends are inclusive. The spec asks for one network
  // card and the instance has none, so cards are not compared.
  ISpec spec{1024, 2, 1024, 1, 1, 1};
  Instance exact = mkInst();
  EXPECT_EQ(instAboveISpec(exact, spec, false), ok);
  EXPECT_EQ(instBelowISpec(exact, spec, false), ok);
  // The ordering passed in is the one to refuse. With equal refused, the matching memory is
  // reported first.
  EXPECT_EQ(instCompareISpec(std::strong_ordering::equal, exact, spec, false), R::bad(F::FailMem));

  ISpec min{128, 1, 1024, 1, 1, 1};
  Instance diskless = mkInst(DT::DTDiskless, St::Running, {});
  // A diskless instance is let off the minimum of one disk, whereas a plain one without disks
  // fails on the count.
  EXPECT_EQ(instAboveISpec(diskless, min, false), ok);
  EXPECT_EQ(instAboveISpec(mkInst(DT::DTPlain, St::Running, {}), min, false), R::bad(F::FailDiskCount));
  Instance noSpindles = mkInst(DT::DTPlain, St::Running, {Disk{1024, std::nullopt}});
  // The last argument turns the spindle check on. An unknown count then fails both the lower and
  // the upper bound, and goes unnoticed when the check is off.
  EXPECT_EQ(instAboveISpec(noSpindles, min, true), R::bad(F::FailSpindles));
  EXPECT_EQ(instBelowISpec(noSpindles, defMaxISpec, true), R::bad(F::FailSpindles));
  EXPECT_EQ(instBelowISpec(noSpindles, defMaxISpec, false), ok);

  // The pairs leave a gap: memory may be up to 512 or from 4096 up. The 1024 of the middle
  // instance falls between them and fits neither.
  MinMaxISpecs small{ISpec{128, 1, 128, 1, 1, 1}, ISpec{512, 1, 512, 1, 1, 1}};
  MinMaxISpecs large{ISpec{4096, 4, 4096, 1, 1, 1}, ISpec{8192, 8, 8192, 1, 1, 1}};
  IPolicy pol{{small, large}, defStdISpec, {DT::DTPlain}, 4.0, 32.0};
  Instance mid = mkInst(DT::DTPlain, St::Running, {Disk{1024, 1}}, 1024, 1);
  EXPECT_EQ(instMatchesPolicy(mid, pol, false), R::bad(F::FailMem));  // the first pair's verdict
  Instance big = mkInst(DT::DTPlain, St::Running, {Disk{4096, 1}}, 4096, 4);
  // One fitting pair is enough: this instance is too large for the first and sits exactly on the
  // second's minimum.
  EXPECT_EQ(instMatchesPolicy(big, pol, false), ok);
  Instance bigDrbd = mkInst(DT::DTDrbd8, St::Running, {Disk{4096, 1}}, 4096, 4);
  // A template outside the policy's list is reported as FailDisk, but only after the specs have
  // passed: the next instance breaks both rules and gets FailMem.
  EXPECT_EQ(instMatchesPolicy(bigDrbd, pol, false), R::bad(F::FailDisk));
  EXPECT_EQ(instMatchesPolicy(mkInst(DT::DTDrbd8, St::Running, {Disk{1024, 1}}, 1024, 1), pol, false),
            R::bad(F::FailMem));
  // Without any pairs there are no bounds to break, so even 1 of memory with 100 CPUs is accepted.
  IPolicy noPairs{{}, defStdISpec, {DT::DTPlain}, 4.0, 32.0};
  EXPECT_EQ(instMatchesPolicy(mkInst(DT::DTPlain, St::Running, {}, 1, 100), noPairs, false), ok);
}

TEST(InstanceTest, TextForm) {
  Instance i = create("a", 128, 0, {}, 1, St::Running, {"t"}, false, 0, -1, DT::DTDiskless, 1,
                      {create(std::nullopt, std::string("1.2.3.4"), Mode::Bridged, std::nullopt, std::nullopt,
                              std::nullopt)},
                      false);
  // Several values here were never passed in: the alias is the name, the index is -1, each
  // utilisation weight is 1.0 and the repair policy is ArNotEnabled. The location tags show as
  // "fromList []", unlike the plain lists around them.
  EXPECT_EQ(show(i),
            "Instance {name = \"a\", alias = \"a\", mem = 128, dsk = 0, disks = [], vcpus = 1, runSt = Running, "
            "pNode = 0, sNode = -1, idx = -1, util = DynUtil {cpuWeight = 1.0, memWeight = 1.0, dskWeight = 1.0, "
            "netWeight = 1.0}, movable = False, autoBalance = False, diskTemplate = DTDiskless, spindleUse = 1, "
            "allTags = [\"t\"], exclTags = [], dsrdLocTags = fromList [], locationScore = 0, arPolicy = "
            "ArNotEnabled, nics = [Nic {mac = Nothing, ip = Just \"1.2.3.4\", mode = Just Bridged, link = Nothing, "
            "bridge = Nothing, network = Nothing}], forthcoming = False}");
  Nic empty = create(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  // An absent mode is not read as Bridged; the two are different records.
  EXPECT_NE(empty, create(std::nullopt, std::nullopt, Mode::Bridged, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_NE(empty, create(std::string(""), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
}

TEST(GroupTest, OperationsAndElement) {
  Group g = create("default", "uuid-1", AllocPolicy::AllocLastResort, {"net1"}, defIPolicy, {"b", "a"});
  EXPECT_EQ(g.idx, -1);
  // The index takes part in equality, so a group and its indexed copy differ.
  EXPECT_NE(g, setIdx(g, 0));
  // Last resort still counts as allocable; it takes setUnallocable to rule a group out, and doing
  // that twice changes nothing more.
  EXPECT_TRUE(isAllocable(g));
  Group u = setUnallocable(g);
  EXPECT_FALSE(isAllocable(u));
  EXPECT_EQ(setUnallocable(u), u);
  EXPECT_EQ(u.name, g.name);
  EXPECT_EQ(u.iPolicy, g.iPolicy);
  // For lookups a group's name is its uuid, and setting an alias leaves that alone.
  EXPECT_EQ(nameOf(setAlias(g, "renamed")), "uuid-1");
  Group sameNames = create("x", "x", AllocPolicy::AllocPreferred, {}, defIPolicy, {});
  // The second group has "x" as both name and uuid. Looking up "x" must find it once, not treat
  // the two matches as ambiguous, and the first group is found by either of its texts.
  auto c = mirdex::Container<Group>::fromList({{0, setIdx(g, 0)}, {1, setIdx(sameNames, 1)}});
  EXPECT_EQ(findByName(c, "x").value().idx, 1);
  EXPECT_EQ(findByName(c, "uuid-1").value().idx, 0);
  EXPECT_EQ(findByName(c, "default").value().idx, 0);
  Group tagsSwapped = g;
  std::swap(tagsSwapped.allTags[0], tagsSwapped.allTags[1]);
  EXPECT_NE(g, tagsSwapped);
  std::string text = show(create("n", "u", AllocPolicy::AllocPreferred, {}, defIPolicy, {"t"}));
  // A result of 0 from rfind with position 0 means that the text starts with this prefix. Only the
  // two ends are checked here, the last 18 characters being the tags and closing brace; the policy
  // between them is left out.
  EXPECT_EQ(text.rfind("Group {name = \"n\", uuid = \"u\", idx = -1, allocPolicy = AllocPreferred, networks = [], "
                       "iPolicy = IPolicy {",
                       0),
            0u);
  EXPECT_EQ(text.substr(text.size() - 18), ", allTags = [\"t\"]}");
}
