/*
 * Exercises the node model: creation and setters that derive limits and ratios, primaries and
 * secondaries going on and off a node, and nodes rendered as text, grouped and turned into graphs.
 * Instances reach a node in two ways: the add functions check capacity first and return an
 * OpResult, where force overrides the soft failures, while setPri and setSec record without
 * checks. A real instance and a forthcoming one move different accounts, the latter those whose
 * names end in Forth. Small builders supply fixed figures so that expected values can be worked
 * out by hand; several of them write accounts after create and clear failN1, because a fresh node
 * starts out failing N+1.
 */
#include "Corvel/Mirdex/Node.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Corvel/Mirdex/Cluster/Moves.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace corvel::mirdex {
// Failures print nodes in their record form rather than as bytes.
void PrintTo(const Node& n, std::ostream* os) { *os << show(n); }
}  // namespace corvel::mirdex

namespace {

using DT = DiskTemplate;
using St = InstanceStatus;
using F = FailMode;

// The defaults are chosen for exact fractions: 4096 of 8192 memory and 50000 of 100000 disk give
// 0.5, and 1 of 8 CPUs gives 0.125. Changing one shifts expectations in tests that call this
// without arguments.
Node mkNode(double tMem = 8192.0, int64_t nMem = 1024, int64_t fMem = 4096, double tDsk = 100000.0,
            int64_t fDsk = 50000, double tCpu = 8.0, int64_t nCpu = 1, int64_t tSp = 10, int64_t fSp = 10,
            bool excl = false) {
  return create("node1.example.com", tMem, nMem, fMem, tDsk, fDsk, tCpu, nCpu, false, tSp, fSp, 0, excl);
}

// An empty disk list becomes one disk of the full size with one spindle, so an instance has a
// known spindle count unless a test passes a disk holding std::nullopt.
Instance mkInst(int64_t idx, DT dt = DT::DTPlain, St st = St::Running, int64_t mem = 1024, int64_t dsk = 1024,
                int64_t vcpus = 1, std::vector<Disk> disks = {}) {
  if (disks.empty()) disks = {Disk{dsk, 1}};
  Instance i = create("inst" + show(idx), mem, dsk, disks, vcpus, st, {}, true, 0, 1, dt, 1, {}, false);
  return setIdx(i, idx);
}

// Takes a copy, so one instance can be used in both its real and its forthcoming form.
Instance forthcoming(Instance i) {
  i.forthcoming = true;
  return i;
}

OpResult<Node> bad(F f) { return OpResult<Node>::bad(f); }

}  // namespace

TEST(NodeCreateTest, InitialValues) {
  Node n = mkNode();
  EXPECT_EQ(n.alias, n.name);
  EXPECT_EQ(allNames(n), (std::vector<std::string>{n.name, n.name}));
  EXPECT_EQ(n.idx, -1);
  // Tests that expect an unforced add to be refused for N+1 must clear this flag first, since a
  // node already failing N+1 is not held to that check.
  EXPECT_TRUE(n.failN1);
  // pMem starts at 0 and is not worked out from the accounts until an instance is added or
  // removed, while pMemForth is 4096 / 8192 straight away.
  EXPECT_EQ(n.pMem, 0.0);
  EXPECT_EQ(n.pMemForth, 0.5);
  EXPECT_EQ(n.pDsk, 0.5);
  EXPECT_EQ(n.pCpu, 0.125);
  EXPECT_EQ(*n.iPolicy, defIPolicy);

  // Division by a zero memory total is not guarded: 100 / 0.0 gives infinity, and 0 / 0.0 below
  // gives NaN.
  Node zeroMem = mkNode(0.0, 0, 100);
  EXPECT_EQ(zeroMem.pMemForth, std::numeric_limits<double>::infinity());
  EXPECT_EQ(zeroMem.pMem, 0.0);
  EXPECT_TRUE(std::isnan(mkNode(0.0, 0, 0).pMemForth));
  // With exclusive storage the ratio does not come from disk space, which would give 100 / 500 =
  // 0.2. A total of zero spindles counts as entirely free, as a zero disk total does in the next
  // check.
  EXPECT_EQ(mkNode(8192, 0, 0, 500.0, 100, 8, 1, 0, 0, true).pDsk, 1.0);
  EXPECT_EQ(mkNode(8192, 0, 0, 0.0, 100).pDskForth, 1.0);

  // The default policy allows 4 vCPUs per CPU and 32 instances' worth of spindle use per spindle.
  // 2.6 * 4 = 10.4 is cut to 10, the same limit as 2.5 gives, and 3 * 32 = 96.
  struct Case {
    double tCpu;
    int64_t tSp;
    int64_t hiCpu;
    double hiSpindles;
  } cases[] = {{2.5, 3, 10, 96.0}, {2.6, 3, 10, 96.0}, {8.0, 0, 32, 0.0}};
  for (const auto& c : cases) {
    Node m = mkNode(8192, 0, 0, 1e5, 1, c.tCpu, 1, c.tSp, 0);
    EXPECT_EQ(m.hiCpu, c.hiCpu) << c.tCpu;
    EXPECT_EQ(m.hiSpindles, c.hiSpindles);
    EXPECT_EQ(m.loDsk, 0);
  }
  // No CPUs in total and none used makes the CPU ratio 0 / 0, and a NaN field makes the node
  // unequal even to itself.
  Node nanCpu = mkNode(8192, 0, 0, 1e5, 1, 0.0, 0);
  EXPECT_FALSE(nanCpu == nanCpu);
  // The suffix is cut off exactly as given, so the dot in front of it stays in the alias.
  EXPECT_EQ(computeAlias("com", mkNode()).alias, "node1.example.");
}

TEST(NodeSetterTest, LimitsFollowRatios) {
  EXPECT_EQ(setMdsk(mkNode(8192, 0, 0, 1000.0), 0.1).loDsk, 100);
  // 999 * 0.1 = 99.9 is rounded down to 99, not to the nearest unit.
  EXPECT_EQ(setMdsk(mkNode(8192, 0, 0, 999.0), 0.1).loDsk, 99);
  EXPECT_EQ(setMdsk(mkNode(8192, 0, 0, 999.0), 0.0).loDsk, 0);
  Node n = mkNode(8192, 0, 0, 1e5, 1, 3.0, 1, 3, 0);
  // 3 CPUs at 2.5 give 7.5, cut to 7. The spindle ratio in the policy and the limit derived from
  // it must survive a change to the CPU ratio.
  Node m = setMcpu(n, 2.5);
  EXPECT_EQ(m.hiCpu, 7);
  EXPECT_EQ(m.hiSpindles, n.hiSpindles);
  EXPECT_EQ(m.iPolicy->iPolicySpindleRatio, 32.0);
  EXPECT_EQ(m.iPolicy->iPolicyVcpuRatio, 2.5);
  // Setting a policy derives the limit again from the node's own CPU total, 3 * 4 = 12, rather
  // than keeping the earlier 7.
  EXPECT_EQ(setPolicy(defIPolicy, m).hiCpu, 12);
  Node p = setPolicy(defIPolicy, mkNode(8192, 0, 0, 1e5, 1, 2.6, 1, 3, 0));
  EXPECT_EQ(p.hiCpu, 10);
  EXPECT_EQ(p.hiSpindles, 96.0);
  EXPECT_EQ(setHypervisor(setHypervisor(n, Hypervisor::Kvm), Hypervisor::XenPvm).hypervisor, Hypervisor::XenPvm);
  EXPECT_FALSE(haveExclStorage(mirdex::Container<Node>()));
  // One node with exclusive storage is enough for the container to report it; an empty container
  // reports none.
  auto c = mirdex::Container<Node>::fromList({{0, mkNode()}, {1, mkNode(8192, 0, 0, 1, 1, 1, 1, 1, 1, true)}});
  EXPECT_TRUE(haveExclStorage(c));
}

TEST(NodeDerivedTest, MemoryDiskAndCpu) {
  // The fractional total is cut to 4096 first, so 4096 - 512 - 2048 leaves 1536 unallocated.
  // Taking off xMem 100 and the reserve 1000 leaves 436 available.
  Node n = mkNode(4096.9, 512);
  n.iMem = 2048;
  n.xMem = 100;
  n.rMem = 1000;
  EXPECT_EQ(availMem(n), 436);
  // A negative xMem counts as zero rather than as extra memory: 1536 - 1000 = 536, not 636.
  n.xMem = -100;
  EXPECT_EQ(availMem(n), 536);
  EXPECT_EQ(unallocatedMem(n), 1536);
  // The reserve now exceeds the 1536 unallocated, and available memory stops at zero. Unallocated
  // memory has no such floor: 4096 - 4000 - 2048 below is -1952.
  n.rMem = 2000;
  EXPECT_EQ(availMem(n), 0);
  n.nMem = 4000;
  EXPECT_LT(unallocatedMem(n), 0);

  // The accounts say 8192 - 1024 - 4096 = 3072 should be free, but the node reports 2048, so 1024
  // is missing.
  Node m = mkNode(8192.0, 1024, 2048);
  m.iMem = 4096;
  EXPECT_EQ(missingMem(m), 1024);
  EXPECT_EQ(recordedFreeMem(m), 3072);
  // The total is cut to 1000 before the free disk is taken off, and a node reporting more free
  // than total disk yields a negative figure.
  EXPECT_EQ(iDsk(mkNode(8192, 0, 0, 1000.7, 1200)), -200);

  // Disk is available only above the low limit, so 100 free with a limit of 30 gives 70, and
  // falling below the limit gives 0 instead of a negative amount.
  struct Disk3 {
    int64_t fDsk, loDsk, avail;
  } disks[] = {{100, 30, 70}, {30, 30, 0}, {10, 30, 0}};
  for (const auto& d : disks) {
    Node x = mkNode(8192, 0, 0, 1e5, d.fDsk);
    x.loDsk = d.loDsk;
    EXPECT_EQ(availDisk(x), d.avail);
  }
  // A total of zero, of either sign, counts as entirely free and avoids the division. A NaN total
  // does not compare equal to zero, so the NaN comes through, and a negative free amount stays
  // negative.
  EXPECT_EQ(computePDsk(5, 0.0), 1.0);
  EXPECT_EQ(computePDsk(5, -0.0), 1.0);
  EXPECT_EQ(computePDsk(0, 10.0), 0.0);
  EXPECT_EQ(computePDsk(-5, 10.0), -0.5);
  EXPECT_TRUE(std::isnan(computePDsk(1, std::nan(""))));

  // With a limit of 16, using 4 leaves 12, while using 20 gives 0 rather than -4.
  Node c = mkNode();
  c.hiCpu = 16;
  for (auto [u, avail] : {std::pair<int64_t, int64_t>{20, 0}, {16, 0}, {4, 12}}) {
    c.uCpu = u;
    EXPECT_EQ(availCpu(c), avail);
  }
  c.pCpu = 2.0;
  // The effective load divides the CPU ratio by the relative speed, so 2.0 on a CPU of speed 2.0
  // counts as 1.0.
  c.tCpuSpeed = 2.0;
  EXPECT_EQ(pCpuEff(c), 1.0);
}

TEST(NodeDerivedTest, PolicyHealthAndOfflineMemory) {
  Node n = mkNode();
  // Both limits are inclusive: spindle use equal to hiSpindles and a CPU ratio equal to the
  // policy's 4.0 still pass.
  n.instSpindles = n.hiSpindles;
  n.pCpu = 4.0;
  EXPECT_TRUE(getPolicyHealth(n).isOk());
  n.pCpu = 4.5;
  EXPECT_EQ(getPolicyHealth(n), OpResult<Unit>::bad(F::FailCPU));
  // Both limits are now exceeded and the disk failure is the one reported, so spindles are checked
  // before the CPU.
  n.instSpindles += 1;
  EXPECT_EQ(getPolicyHealth(n), OpResult<Unit>::bad(F::FailDisk));

  auto insts = mirdex::Container<Instance>::fromList({{0, mkInst(0, DT::DTPlain, St::Running, 1024)},
                                              {1, forthcoming(mkInst(1, DT::DTPlain, St::Running, 512))},
                                              {2, mkInst(2, DT::DTPlain, St::StatusOffline, 256)},
                                              {3, mkInst(3, DT::DTPlain, St::StatusOffline, 4000)}});
  Node m = mkNode();
  EXPECT_EQ(calcFmemOfflineOrForthcoming(m, insts), 0);
  m.pList = IndexList{0, 1, 2};
  m.sList = IndexList{3};
  // The sum is 512 for the forthcoming primary plus 256 for the offline one. The running primary
  // adds nothing, and the offline instance of 4000 is left out because it is a secondary here.
  EXPECT_EQ(calcFmemOfflineOrForthcoming(m, insts), 768);
}

namespace {
// tMem 8192, nMem 1024, iMem 4096, xMem 0, rMem 0, N+1 healthy, room for everything else.
Node memNode() {
  Node n = mkNode(8192.0, 1024, 4096, 1e6, 500000, 64.0, 1, 10, 10);
  // Writing iMem directly leaves pMem as create set it; the operation under test works it out
  // anew. 8192 - 1024 - 4096 leaves 3072 unallocated before an instance is added.
  n.iMem = 4096;
  n.failN1 = false;
  return n;
}
}  // namespace

TEST(AddPrimaryTest, MemoryAccounting) {
  Node n = memNode();
  // A running instance takes its memory from the node: iMem becomes 4096 + 2048 = 6144 and pMem
  // (8192 - 1024 - 6144) / 8192 = 0.125. The reported fMem stays as it was.
  Node run = addPri(n, mkInst(5, DT::DTPlain, St::Running, 2048, 1024, 2)).value();
  EXPECT_EQ(run.iMem, 6144);
  EXPECT_EQ(run.pMem, 0.125);
  EXPECT_EQ(run.fMemForth, n.fMemForth - 2048);
  EXPECT_EQ(run.fMem, n.fMem);
  EXPECT_EQ(run.pList.toVector(), (std::vector<int64_t>{5}));
  // Free spindles read 0 on a node without exclusive storage, although the builder passes 10.
  EXPECT_EQ(run.fSpindles, 0);
  // A stopped instance holds no memory now, so pMem is 3072 / 8192 = 0.375, yet its vCPUs are
  // counted and its memory comes off the forthcoming account. An offline one, below, does not
  // count its vCPUs either.
  Node down = addPri(n, mkInst(5, DT::DTPlain, St::StatusDown, 2048, 1024, 2)).value();
  EXPECT_EQ(down.iMem, 4096);
  EXPECT_EQ(down.pMem, 0.375);
  EXPECT_EQ(down.uCpu, n.uCpu + 2);
  EXPECT_EQ(down.fMemForth, n.fMemForth - 2048);
  Node off = addPri(n, mkInst(5, DT::DTPlain, St::StatusOffline, 2048, 1024, 2)).value();
  EXPECT_EQ(off.uCpu, n.uCpu);
  EXPECT_EQ(off.uCpuForth, n.uCpuForth);
  EXPECT_EQ(off.iMem, n.iMem);
  // A negative xMem must not raise the ratio, so the result is the same 0.125 as with xMem 0.
  Node negX = memNode();
  negX.xMem = -100;
  EXPECT_EQ(addPri(negX, mkInst(5, DT::DTPlain, St::Running, 2048)).value().pMem, 0.125);
}

// The accounts an added instance changes follow its run state and template exactly as the
// instance predicates say, for every state and template (the checks ask them in line).
TEST(AddPrimaryTest, EveryRunStateAndTemplate) {
// The arrays are filled from the enumerations' own case lists, so a state or template added to
// those lists is tested here without an edit. The second macro argument is not needed and is
// dropped.
#define NODE_TEST_STATE(c, s) St::c,
#define NODE_TEST_TEMPLATE(c, s) DT::c,
  const St states[] = {CORVEL_INSTANCE_STATUS_CASES(NODE_TEST_STATE)};
  const DT templates[] = {CORVEL_DISK_TEMPLATE_CASES(NODE_TEST_TEMPLATE)};
#undef NODE_TEST_STATE
#undef NODE_TEST_TEMPLATE
  const Node n = memNode();
  for (St st : states) {
    for (DT dt : templates) {
      for (bool balanced : {true, false}) {
        Instance inst = mkInst(5, dt, st, 2048, 1024, 2);
        inst.autoBalance = balanced;
        SCOPED_TRACE(show(st) + " " + show(dt) + (balanced ? " balanced" : ""));
        // Force keeps soft limits out of the way, so that value() can be read for the whole range
        // of states and templates.
        const Node pri = addPriEx(true, n, inst).value();
        EXPECT_EQ(pri.iMem, n.iMem + (memoryUsingState(st) ? 2048 : 0));
        EXPECT_EQ(pri.uCpu, n.uCpu + (isOffline(inst) ? 0 : 2));
        EXPECT_EQ(pri.uCpuForth, n.uCpuForth + (isOffline(inst) ? 0 : 2));
        EXPECT_EQ(pri.fDsk, n.fDsk - (usesLocalStorage(inst) ? 1024 : 0));
        EXPECT_EQ(pri.instSpindles, n.instSpindles + (usesLocalStorage(inst) ? 1.0 : 0.0));
        const auto sec = addSecEx(true, n, inst, 7);
        // A real secondary needs the DRBD8 template. Force does not override that, so there is no
        // node to look at and the rest of the loop body is skipped.
        if (dt != DT::DTDrbd8) {
          EXPECT_EQ(sec, bad(F::FailDisk));
          continue;
        }
        // Peer 7 is charged the full 2048 when the instance needs memory for a failover, which
        // depends on its state and on auto-balancing; otherwise it is charged 0.
        EXPECT_EQ(find(7, sec.value().peers), usesSecMem(inst) ? 2048 : 0);
        EXPECT_EQ(sec.value().instSpindlesForth, n.instSpindlesForth + 1.0);
      }
    }
  }
}

// Each row breaks one limit. Rows with forcedOk true fail a soft check that force overrides; the
// others use up a resource entirely and fail either way.
TEST(AddPrimaryTest, ChecksAndForce) {
  struct Case {
    const char* what;
    Node node;
    Instance inst;
    OpResult<Node> unforced;  // only the failure mode is compared
    bool forcedOk;
  };
  Node n1 = memNode();
  n1.rMem = 1024;  // unallocated 1024 after a 2048 MiB instance
  Node full = memNode();
  // iMem 5120 leaves 8192 - 1024 - 5120 = 2048 unallocated. The 2048 MiB instance would bring that
  // to exactly 0, which is refused even with force.
  full.iMem = 7168 - 2048;
  // Of 1500 free, an instance of 1000 leaves 500, below the low limit of 600 but still positive,
  // so force helps. An instance of 1500 leaves 0, and force does not.
  Node disk = mkNode(8192, 0, 8192, 1e5, 1500);
  disk.loDsk = 600;
  disk.failN1 = false;
  // There are 4 free spindles, while the row's instance has two disks asking for 2 + 3 = 5.
  Node excl = mkNode(8192, 0, 8192, 1e5, 50000, 8, 1, 10, 4, true);
  excl.failN1 = false;
  // 15 vCPUs in use plus 2 new ones on 4 CPUs is 17 / 4 = 4.25, above the default ratio of 4.0.
  Node cpu = mkNode(8192, 0, 8192, 1e5, 50000, 4.0, 15);
  cpu.failN1 = false;
  Node tags = memNode();
  tags.pTags = addTags<std::string>({}, {"a"});
  Instance tagged = mkInst(9);
  tagged.setExclTags({"b", "a"});
  // Current memory is plentiful here; just the forthcoming account of 100 is too small for the 200
  // MiB instance.
  Node thin = memNode();
  thin.fMemForth = 100;
  std::vector<Case> cases{
      {"N+1", n1, mkInst(1, DT::DTPlain, St::Running, 2048), bad(F::FailMem), true},
      {"no memory left", full, mkInst(1, DT::DTPlain, St::Running, 2048), bad(F::FailMem), false},
      {"low disk", disk, mkInst(1, DT::DTPlain, St::Running, 128, 1000), bad(F::FailDisk), true},
      {"no disk left", disk, mkInst(1, DT::DTPlain, St::Running, 128, 1500), bad(F::FailDisk), false},
      {"spindles", excl, mkInst(1, DT::DTPlain, St::Running, 128, 100, 1, {Disk{50, 2}, Disk{50, 3}}),
       bad(F::FailSpindles), false},
      {"cpu 4.25 over 4.0", cpu, mkInst(1, DT::DTPlain, St::Running, 128, 100, 2), bad(F::FailCPU), true},
      {"tags", tags, tagged, bad(F::FailTags), true},
      {"forthcoming memory", thin, mkInst(1, DT::DTPlain, St::Running, 200), bad(F::FailMem), true},
  };
  for (const auto& c : cases) {
    auto r = addPriEx(false, c.node, c.inst);
    ASSERT_TRUE(r.isBad()) << c.what;
    EXPECT_EQ(r.error(), c.unforced.error()) << c.what;
    EXPECT_EQ(addPriEx(true, c.node, c.inst).isOk(), c.forcedOk) << c.what;
  }
  // Forcing past the N+1 check does not hide the result: the returned node is marked as failing
  // N+1.
  EXPECT_TRUE(addPriEx(true, n1, mkInst(1, DT::DTPlain, St::Running, 2048)).value().failN1);
  EXPECT_EQ(addPriEx(true, disk, mkInst(1, DT::DTPlain, St::Running, 128, 1000)).value().fDsk, 500);
  // A negative vCPU ratio switches the CPU check off.
  EXPECT_TRUE(addPri(setMcpu(cpu, -1.0), mkInst(1, DT::DTPlain, St::Running, 128, 100, 2)).isOk());
  // Templates without local storage never fail a disk check and leave the free disk alone.
  Node rbd = addPri(disk, mkInst(1, DT::DTRbd, St::Running, 128, 100000)).value();
  EXPECT_EQ(rbd.fDsk, disk.fDsk);
  // With exclusive storage the free spindles drop from 4 to 2 even for a template without local
  // storage, yet instSpindles, which counts local storage use, stays 0.
  Node exclRbd = addPri(excl, mkInst(1, DT::DTRbd, St::Running, 128, 100, 1, {Disk{50, 2}})).value();
  EXPECT_EQ(exclRbd.fSpindles, 2);
  EXPECT_EQ(exclRbd.instSpindles, 0.0);
}

TEST(AddPrimaryTest, ForthcomingInstances) {
  Node n = memNode();
  // The sizes exceed the node many times over in both memory and disk. Memory is reported without
  // force, so it is checked before disk.
  Instance big = forthcoming(mkInst(3, DT::DTPlain, St::Running, 999999, 99999999));
  EXPECT_EQ(addPriEx(false, n, big).error(), F::FailMem);
  // For a forthcoming instance even running out completely is a soft failure, so the forthcoming
  // free memory may go negative. The real list and iMem stay untouched.
  Node f = addPriEx(true, n, big).value();
  EXPECT_LT(f.fMemForth, 0);
  EXPECT_EQ(f.pList, n.pList);
  EXPECT_EQ(f.iMem, n.iMem);
  EXPECT_EQ(f.pListForth.toVector(), (std::vector<int64_t>{3}));
  // With its checks forced, adding a forthcoming instance comes to the same node as recording it
  // with setPri.
  EXPECT_EQ(setPri(n, big), f);
  // The memory now fits, so the check gets as far as the disk.
  Instance huge = forthcoming(mkInst(3, DT::DTPlain, St::Running, 128, 99999999));
  EXPECT_EQ(addPriEx(false, n, huge).error(), F::FailDisk);
}

namespace {

// Nodes of several kinds, each already holding a primary and a secondary, so that their derived
// fields are consistent with their accounts.
std::vector<Node> settledNodes() {
  // The round trip is checked with and without exclusive storage, since spindles are accounted
  // differently in the two cases, and at two CPU totals.
  std::vector<Node> out;
  for (bool excl : {false, true})
    for (double tCpu : {8.0, 16.0}) {
      Node n = create("n", 65536.0, 1024, 60000, 1e6, 900000, tCpu, 1, false, 20, 20, 0, excl);
      n.failN1 = false;
      // Going through addPri and addSec, instead of writing fields, makes the ratios agree with
      // the accounts. A starting ratio that did not agree would be recomputed by the round trip
      // and the final comparison would fail.
      n = addPri(n, mkInst(100, DT::DTDrbd8, St::Running, 2048, 4096, 2, {Disk{4096, 2}})).value();
      n = addSec(n, mkInst(101, DT::DTDrbd8, St::Running, 1024, 2048, 1, {Disk{2048, 1}}), 7).value();
      out.push_back(n);
    }
  return out;
}

std::vector<Instance> roundTripInstances() {
  std::vector<Instance> out;
  for (DT dt : {DT::DTDrbd8, DT::DTPlain, DT::DTRbd})
    for (St st : {St::Running, St::StatusDown, St::StatusOffline}) {
      Instance i = mkInst(5, dt, st, 512, 1024, 2, {Disk{512, 1}, Disk{512, 2}});
      i.setExclTags({"x"});
      // The weights are powers of two, so adding and then subtracting them is exact in floating
      // point and the node can be compared with ==.
      i.setUtil(DynUtil{0.5, 0.25, 0.125, 0.0625});
      out.push_back(i);
      out.push_back(forthcoming(i));
    }
  return out;
}

}  // namespace

TEST(AddPrimaryTest, AddThenRemoveRoundTrips) {
  for (const Node& n : settledNodes())
    for (const Instance& i : roundTripInstances()) {
      auto added = addPri(n, i);
      ASSERT_TRUE(added.isOk()) << show(i.diskTemplate);
      // The whole node is compared, so an account, list, tag count or ratio that removal fails to
      // restore shows up here.
      EXPECT_EQ(removePri(added.value(), i), n) << show(i.diskTemplate) << show(i.runSt) << i.forthcoming;
    }
}

TEST(AddSecondaryTest, AddThenRemoveRoundTrips) {
  for (const Node& n : settledNodes())
    for (const Instance& i : roundTripInstances()) {
      if (i.diskTemplate != DT::DTDrbd8) continue;
      Instance s = i;
      // addSec is told the peer as an argument, whereas removeSec has only the instance to go by.
      // Both must name node 3 or the wrong peer entry would be reduced.
      s.pNode = 3;
      auto added = addSec(n, s, 3);
      ASSERT_TRUE(added.isOk()) << show(s.runSt);
      EXPECT_EQ(removeSec(added.value(), s), n) << show(s.runSt) << s.forthcoming;
    }
}

TEST(RemovePrimaryTest, ListsTagsAndLocationScore) {
  Node n = memNode();
  // One occurrence is taken out, the first, so 4, 7, 4 becomes 7, 4.
  n.pList = IndexList{4, 7, 4};
  EXPECT_EQ(removePri(n, mkInst(4)).pList.toVector(), (std::vector<int64_t>{7, 4}));
  // Removing an instance the node does not list leaves the list alone but still gives back its
  // vCPUs, so the caller must pass one that is really there.
  Node gone = removePri(n, mkInst(9));
  EXPECT_EQ(gone.pList, n.pList);
  EXPECT_EQ(gone.uCpu, n.uCpu - 1);
  // One count goes per tag: "a" falls from 1 to 0 and its entry disappears, "b" falls from 3 to 2,
  // and "c", which was never counted, is ignored.
  n.pTags = addTags<std::string>({}, {"a", "b", "b", "b"});
  Instance i = mkInst(4);
  i.setExclTags({"a", "b", "c"});
  EXPECT_EQ(show(removePri(n, i).pTags), "fromList [(\"b\",2)]");
  // An instance contributes its own score plus one for each desired location tag the node lacks.
  // Here "b" and "c" are lacking, so 5 - 1 - 2 = 2; with no desired tags it is 5 - 1 = 4.
  n.locationScore = 5;
  n.locationTags = std::set<std::string>{"a", "x"};
  i.locationScore = 1;
  i.setDsrdLocTags({"a", "b", "c"});
  EXPECT_EQ(removePri(n, i).locationScore, 2);
  i.setDsrdLocTags({});
  EXPECT_EQ(removePri(n, i).locationScore, 4);
  // The same rule when recording: 2 plus 1 for the lacking "a" makes 3. A forthcoming instance
  // leaves the score at 0.
  Node s = memNode();
  s.locationTags = std::set<std::string>{"b"};
  Instance j = mkInst(1);
  j.locationScore = 2;
  j.setDsrdLocTags({"a", "b"});
  EXPECT_EQ(setPri(s, j).locationScore, 3);
  EXPECT_EQ(setPri(s, forthcoming(j)).locationScore, 0);
}

TEST(SetPrimaryTest, RecordsWithoutChecks) {
  Node n = memNode();
  Instance i = mkInst(3, DT::DTDrbd8, St::Running, 2048, 4096, 4);
  // setPri counts vCPUs and spindle use but leaves disk, iMem and the N+1 flag as they are. A
  // running instance does not reduce fMemForth, while the stopped one below takes its 2048 off.
  Node r = setPri(n, i);
  EXPECT_EQ(r.uCpu, n.uCpu + 4);
  EXPECT_EQ(r.instSpindles, n.instSpindles + 1.0);
  EXPECT_EQ(r.fMemForth, n.fMemForth);
  EXPECT_EQ(r.iMem, n.iMem);
  EXPECT_EQ(r.fDsk, n.fDsk);
  EXPECT_EQ(r.failN1, n.failN1);
  Node down = setPri(n, mkInst(3, DT::DTDrbd8, St::StatusDown, 2048, 4096, 4));
  EXPECT_EQ(down.fMemForth, n.fMemForth - 2048);
  EXPECT_EQ(down.uCpu, n.uCpu + 4);
  Instance twice = mkInst(3);
  // A tag given twice on one instance counts twice.
  twice.setExclTags({"a", "a"});
  EXPECT_EQ(show(setPri(n, twice).pTags), "fromList [(\"a\",2)]");
  Node excl = mkNode(8192, 0, 0, 1e5, 1, 8, 1, 10, 10, true);
  // The forthcoming free spindles go from 10 to 10 - (2 + 3) = 5. A disk without a spindle count
  // makes the total unknown, and that is recorded as -1.
  EXPECT_EQ(setPri(excl, forthcoming(mkInst(3, DT::DTPlain, St::Running, 1, 1, 1, {Disk{1, 2}, Disk{1, 3}})))
                .fSpindlesForth,
            5);
  EXPECT_EQ(setPri(excl, forthcoming(mkInst(3, DT::DTPlain, St::Running, 1, 1, 1, {Disk{1, std::nullopt}})))
                .fSpindlesForth,
            -1);
}

namespace {
// The reserve is not derived from the peers here, so callers must pass the highest peer value
// themselves, or 0 for an empty map.
Node peerNode(std::vector<PeerMap::Pair> peers, int64_t rMem) {
  Node n = mkNode(65536.0, 0, 60000, 1e6, 500000, 64.0, 1, 10, 10);
  n.peers = PeerMap(std::move(peers));
  n.rMem = rMem;
  n.failN1 = false;
  return n;
}
Instance secInst(int64_t pNode, int64_t mem, St st = St::Running) {
  Instance i = mkInst(11, DT::DTDrbd8, st, mem, 1024);
  // removeSec finds the peer entry to reduce through this field.
  i.pNode = pNode;
  return i;
}
}  // namespace

TEST(AddSecondaryTest, PeerMapAndReserve) {
  Node n = peerNode({{2, 4096}, {5, 1024}}, 4096);
  // Peer 5 rises to 1024 + 2048 = 3072, still below peer 2, so the reserve stays at 4096. Adding
  // to peer 2 instead raises the highest entry, and with it the reserve, to 6144.
  Node a = addSec(n, secInst(5, 2048), 5).value();
  EXPECT_EQ(show(a.peers), "[(2,4096),(5,3072)]");
  EXPECT_EQ(a.rMem, 4096);
  Node b = addSec(n, secInst(2, 2048), 2).value();
  EXPECT_EQ(show(b.peers), "[(2,6144),(5,1024)]");
  EXPECT_EQ(b.rMem, 6144);
  EXPECT_EQ(b.pRem, 6144.0 / 65536.0);
  // An offline instance needs no memory at failover, yet its primary still gets an entry, with 0.
  Node off = addSec(n, secInst(9, 2048, St::StatusOffline), 9).value();
  EXPECT_EQ(show(off.peers), "[(2,4096),(5,1024),(9,0)]");
  EXPECT_EQ(off.rMem, 4096);

  // Unallocated 5000, reserve 4000, a 1000 MiB need on the largest peer.
  Node m = mkNode(6000.0, 1000, 5000, 1e6, 500000);
  m.peers = PeerMap({{1, 4000}});
  m.rMem = 4000;
  m.failN1 = false;
  EXPECT_EQ(addSec(m, secInst(1, 1000), 1).error(), F::FailMem);
  // A node that already fails N+1 is not refused for failing it again: the 1000 MiB need is held
  // against the 5000 unallocated, and the node stays marked as failed.
  m.failN1 = true;
  Node ok = addSec(m, secInst(1, 1000), 1).value();
  EXPECT_EQ(ok.rMem, 5000);
  EXPECT_TRUE(ok.failN1);
}

TEST(AddSecondaryTest, ChecksAndFlags) {
  Node n = peerNode({}, 0);
  Instance plain = secInst(1, 128);
  plain.diskTemplate = DT::DTPlain;
  // The wrong template is a hard failure for a real instance but a soft one for a forthcoming one,
  // which force lets through two steps below.
  EXPECT_EQ(addSecEx(true, n, plain, 1).error(), F::FailDisk);
  EXPECT_EQ(addSec(n, forthcoming(plain), 1).error(), F::FailDisk);
  Node f = addSecEx(true, n, forthcoming(plain), 1).value();
  EXPECT_EQ(f.instSpindlesForth, n.instSpindlesForth + 1.0);
  EXPECT_EQ(f.fSpindles, n.fSpindles);
  EXPECT_EQ(f.fSpindlesForth, 0);

  Node tight = peerNode({}, 0);
  // The instance needs exactly the 1024 that is free, leaving 0. The two addSecExEx calls differ
  // in their second flag alone, and setting it lets the disk run out.
  tight.fDsk = tight.fDskForth = 1024;
  Instance exact = secInst(1, 128);
  EXPECT_EQ(addSec(tight, exact, 1).error(), F::FailDisk);
  EXPECT_EQ(addSecExEx(true, false, tight, exact, 1).error(), F::FailDisk);
  EXPECT_TRUE(addSecExEx(true, true, tight, exact, 1).isOk());

  Node excl = mkNode(65536.0, 0, 60000, 1e6, 500000, 64.0, 1, 10, 10, true);
  Instance noSpindles = secInst(1, 128);
  // On exclusive storage a disk without a spindle count cannot be accounted for, so a real
  // secondary is refused even with force.
  noSpindles.setDisks({Disk{1024, std::nullopt}});
  EXPECT_EQ(addSecEx(true, excl, noSpindles, 1).error(), F::FailSpindles);
  Node real = addSec(n, secInst(1, 128), 1).value();
  EXPECT_EQ(real.fSpindles, 0);
  EXPECT_EQ(real.fSpindlesForth, 0);
  EXPECT_EQ(real.sList.toVector(), (std::vector<int64_t>{11}));
}

// The first rows reduce one peer and take the reserve from the highest entry left: 4096 - 2048 on
// peer 2 puts it behind peer 5, and the reserve becomes 3072. An entry that reaches 0 is dropped.
// Offline instances take off 0, so 1024 stays while an entry already at 0 goes.
TEST(RemoveSecondaryTest, PeerMapCases) {
  struct Case {
    std::vector<PeerMap::Pair> peers;
    int64_t rMem;
    Instance inst;
    const char* newPeers;
    int64_t newRMem;
  } cases[] = {
      {{{2, 4096}, {5, 3072}}, 4096, secInst(5, 2048), "[(2,4096),(5,1024)]", 4096},
      {{{2, 4096}, {5, 3072}}, 4096, secInst(2, 2048), "[(5,3072),(2,2048)]", 3072},
      {{{2, 4096}, {5, 3072}}, 4096, secInst(5, 3072), "[(2,4096)]", 4096},
      {{{3, 1024}}, 1024, secInst(3, 1024), "[]", 0},
      {{{3, 1024}, {7, 1024}}, 1024, secInst(7, 1024, St::StatusOffline), "[(7,1024),(3,1024)]", 1024},
      {{{3, 1024}, {7, 0}}, 1024, secInst(7, 1024, St::StatusOffline), "[(3,1024)]", 1024},
  };
  for (const auto& c : cases) {
    Node r = removeSec(peerNode(c.peers, c.rMem), c.inst);
    EXPECT_EQ(show(r.peers), c.newPeers);
    EXPECT_EQ(r.rMem, c.newRMem);
    EXPECT_EQ(r.pRem, static_cast<double>(c.newRMem) / 65536.0);
  }
  Node u = mkNode(6000.0, 1000, 5000, 1e6, 500000);  // unallocated 5000
  u.peers = PeerMap({{1, 6000}, {2, 4000}});
  u.rMem = 6000;
  // Dropping peer 1 entirely leaves a reserve of 4000 against 5000 unallocated, which makes the
  // node healthy again. Reducing peer 2 leaves the 6000 of peer 1 in force, so the node still
  // fails.
  EXPECT_FALSE(removeSec(u, secInst(1, 6000)).failN1);
  EXPECT_TRUE(removeSec(u, secInst(2, 1000)).failN1);
  // A forthcoming secondary never entered the peer map, so removing it must not reduce an entry
  // that belongs to a real one.
  Node f = removeSec(peerNode({{3, 1024}}, 1024), forthcoming(secInst(3, 1024)));
  EXPECT_EQ(show(f.peers), "[(3,1024)]");
  Node lists = peerNode({}, 0);
  lists.sList = IndexList{4, 7, 4};
  Instance four = secInst(3, 1);
  four.idx = 4;
  EXPECT_EQ(removeSec(lists, four).sList.toVector(), (std::vector<int64_t>{7, 4}));
  Node load = peerNode({}, 0);
  load.utilLoad.dskWeight = 0.5;
  Instance w = secInst(3, 1);
  DynUtil wu = w.util();
  wu.dskWeight = 0.2;
  w.setUtil(wu);
  // The expected value is written as 0.5 - 0.2 rather than 0.3, so that it goes through the same
  // floating point rounding as the code.
  EXPECT_EQ(removeSec(load, w).utilLoad, (DynUtil{0.0, 0.0, 0.5 - 0.2, 0.0}));
}

TEST(SetSecondaryTest, RecordsWithoutChecks) {
  Node n = mkNode();
  n.sList = IndexList{3};
  Instance i = mkInst(7, DT::DTDrbd8, St::Running, 1024, 10240);
  i.setSpindleUse(2);
  DynUtil iu = i.util();
  iu.dskWeight = 0.25;
  i.setUtil(iu);
  // A new secondary goes to the front of the list. Spindle use and disk load are counted, but the
  // free disk and the peer map stay as they were.
  Node r = setSec(n, i);
  EXPECT_EQ(r.sList.toVector(), (std::vector<int64_t>{7, 3}));
  EXPECT_EQ(r.instSpindles, 2.0);
  EXPECT_EQ(r.utilLoad.dskWeight, 0.25);
  EXPECT_EQ(r.fDsk, n.fDsk);
  EXPECT_EQ(r.fDskForth, n.fDskForth);
  EXPECT_EQ(r.peers, n.peers);
  // For a forthcoming secondary it is the other way round: the list stays and the forthcoming free
  // disk drops by 10240. RBD, last below, uses no local disk and changes nothing there.
  Node f = setSec(n, forthcoming(i));
  EXPECT_EQ(f.sList, n.sList);
  EXPECT_EQ(f.fDskForth, n.fDskForth - 10240);
  EXPECT_EQ(f.fSpindlesForth, 0);
  Instance rbd = forthcoming(mkInst(7, DT::DTRbd));
  EXPECT_EQ(setSec(n, rbd).fDskForth, n.fDskForth);
}

TEST(BuildPeersTest, FromSecondaryList) {
  auto insts = mirdex::Container<Instance>::fromList({{0, secInst(3, 1024)},
                                              {1, secInst(3, 2048)},
                                              {2, secInst(5, 4096)},
                                              {3, secInst(7, 1024)},
                                              {4, secInst(2, 1024)},
                                              {5, secInst(9, 512, St::StatusOffline)},
                                              {6, forthcoming(secInst(8, 512))}});
  // Instances with the same primary are summed, 1024 + 2048 = 3072 for node 3, and entries run
  // from the highest value down, with the higher node first on a tie. Offline and forthcoming
  // instances add an entry of 0. The reserve is the highest value, or 0 for an empty map.
  struct Case {
    IndexList sList;
    const char* peers;
    int64_t rMem;
  } cases[] = {
      {{}, "[]", 0},
      {{0, 1, 2}, "[(5,4096),(3,3072)]", 4096},
      {{3, 4}, "[(7,1024),(2,1024)]", 1024},
      {{5}, "[(9,0)]", 0},
      {{6, 0}, "[(3,1024),(8,0)]", 1024},
  };
  for (const auto& c : cases) {
    Node n = mkNode();
    n.sList = c.sList;
    Node r = buildPeers(n, insts);
    EXPECT_EQ(show(r.peers), c.peers);
    EXPECT_EQ(r.rMem, c.rMem);
    // The N+1 flag is not worked out again, even though the reserve has changed.
    EXPECT_EQ(r.failN1, n.failN1);
  }
}

TEST(TagCountTest, AddDeleteRejectAndConflicts) {
  using M = TagCountMap<std::string>;
  M m = addTags<std::string>(M(), {"a", "b", "a"});
  EXPECT_EQ(show(m), "fromList [(\"a\",2),(\"b\",1)]");
  EXPECT_EQ(show(delTags<std::string>(m, {"b"})), "fromList [(\"a\",2)]");
  EXPECT_EQ(show(delTags<std::string>(m, {"a"})), "fromList [(\"a\",1),(\"b\",1)]");
  EXPECT_EQ(delTags<std::string>(m, {"c"}), m);
  // Deleting a tag more often than it was counted stops at an empty map and leaves no negative
  // count behind.
  EXPECT_EQ(show(delTags<std::string>(addTags<std::string>(M(), {"a", "a"}), {"a", "a", "a"})), "fromList []");
  EXPECT_TRUE(rejectAddTags(addTags<std::string>(M(), {"x"}), {"y", "x"}));
  // Tags are compared with regard to case.
  EXPECT_FALSE(rejectAddTags(addTags<std::string>(M(), {"x"}), {"X"}));
  EXPECT_FALSE(rejectAddTags(M(), {"x"}));
  Node n = mkNode();
  // The first holder of a tag does not conflict, so "a" with 3 adds 2 and "b" with 1 adds nothing.
  n.pTags = addTags<std::string>(M(), {"a", "a", "a", "b"});
  EXPECT_EQ(conflictingPrimaries(n), 2);
  n.pTags = M();
  EXPECT_EQ(conflictingPrimaries(n), 0);
  // The result pairs the node's location tags with the instance's exclusion tags, two by two here,
  // in sorted order.
  n.locationTags = std::set<std::string>{"b", "a"};
  Instance i = mkInst(1);
  i.setExclTags({"x", "y"});
  EXPECT_EQ(show(locExclTagPairs(n, i)), "[(\"a\",\"x\"),(\"a\",\"y\"),(\"b\",\"x\"),(\"b\",\"y\")]");
}

// Migration is allowed when the destination's receive tags include the source's migration tags.
// Extra tags on the destination do no harm, and a source without tags may go anywhere.
TEST(MigrationTest, CheckMigrationIsSubset) {
  using S = std::set<std::string>;
  struct Case {
    S mig, rmig;
    bool ok;
  } cases[] = {{{}, {}, true},         {{"a"}, {}, false},        {{"a", "b"}, {"a", "b", "c"}, true},
               {{"a", "b"}, {"a", "c"}, false}, {{"a", "b"}, {"a"}, false}, {{"a"}, {"A"}, false}};
  for (const auto& c : cases) {
    Node src = setMigrationTags(mkNode(), c.mig);
    Node dst = setRecvMigrationTags(mkNode(), c.rmig);
    EXPECT_EQ(checkMigration(src, dst).isOk(), c.ok) << show(c.mig) << show(c.rmig);
  }
  EXPECT_TRUE(hasStandbyTag(setNodeTags(mkNode(), {"x", "mirdex:standby:auto"})));
  // A standby tag needs the second colon; the bare word is not recognised.
  EXPECT_FALSE(hasStandbyTag(setNodeTags(mkNode(), {"mirdex:standby"})));
}

TEST(NodeListingTest, FieldRenderings) {
  // 2560 MiB is 2.5 GiB and shows as 2, while 3584 MiB further down is 3.5 and shows as 4: total
  // disk is rounded with halves going to the even number. Free disk is rounded down, so 1500 shows
  // as 1 and -1 as -1.
  Node n = mkNode(4096.0, 1024, 2048, 2560.0, 1500, 8.0, 2, 32, 0);
  n.alias = "node1";
  n.xMem = -5;
  n.pTags = addTags<std::string>({}, {"b", "a", "a"});
  n.pList = IndexList{0, 3, 7};
  n.peers = PeerMap({{2, 1024}, {0, 512}});
  n.hiSpindles = 0.05;
  struct Case {
    const char* field;
    const char* text;
  } cases[] = {
      {"name", "node1"},        {"fqdn", "node1.example.com"}, {"tmem", " 4096"},   {"nmem", " 1024"},
      {"xmem", "   -5"},        {"fdsk", "    1"},             {"tdsk", "    2"},   {"tcpu", "   8"},
      {"pcnt", "  3"},          {"scnt", "  0"},               {"plist", "[0,3,7]"}, {"slist", "[]"},
      {"peermap", "[(2,1024),(0,512)]"}, {"ptags", "a=2,b=1"}, {"hi_spindles", "5.0e-2"},
      {"inst_spindles", "0.0"}, {"spindle_count", "32"},       {"idx", "  -1"},     {"rcpu", " 0.25"},
      {"pfdsk", "0.5859"},      {"cload", "0.000"},           {"umem", " 3072"},   {"status", "*"},
      {"Name", "<unknown field>"}, {"name ", "<unknown field>"}, {"", "<unknown field>"},
  };
  // "name" shows the alias, and "fqdn" the full name. Field names must match exactly, so a capital
  // or a trailing space yields the placeholder text rather than an error.
  for (const auto& c : cases) EXPECT_EQ(showField(n, c.field), c.text) << c.field;

  Node m = mkNode(8192.0, 4096, 0, 3584.0, -1);
  // 8192 - 4096 - 4108 = -12 unallocated is shown with its sign, while the available memory stops
  // at 0.
  m.iMem = 4108;
  m.failN1 = false;
  EXPECT_EQ(showField(m, "tdsk"), "    4");
  EXPECT_EQ(showField(m, "fdsk"), "   -1");
  EXPECT_EQ(showField(m, "umem"), "  -12");
  EXPECT_EQ(showField(m, "amem"), "    0");
  EXPECT_EQ(showField(m, "status"), " ");
  // The status is "*" for a node failing N+1, a blank for a healthy one and "-" for one that is
  // offline.
  EXPECT_EQ(showField(setOffline(m, true), "status"), "-");
  EXPECT_EQ(showField(m, "ptags"), "");
  // The column width is a minimum, so a count of four digits is printed in full.
  m.pList = IndexList(std::vector<int64_t>(1234, 0));
  EXPECT_EQ(showField(m, "pcnt"), "1234");
  m.hiSpindles = 32.0;
  EXPECT_EQ(showField(m, "hi_spindles"), "32.0");

  // The heading is not always the field's own name: tcpu appears as pcpu.
  EXPECT_EQ(showHeader("tcpu"), std::make_pair(std::string("pcpu"), true));
  EXPECT_EQ(showHeader("peermap"), std::make_pair(std::string("PeerMap"), false));
  EXPECT_EQ(showHeader("NAME"), std::make_pair(std::string("<unknown field>"), false));
  EXPECT_EQ(list({"name", "bogus"}, n), (std::vector<std::string>{"node1", "<unknown field>"}));
  EXPECT_TRUE(list({}, n).empty());
  EXPECT_EQ(defaultFields.size(), 22u);
  EXPECT_EQ(expandFields({}), defaultFields);
  // A leading "+" stands for the 22 default fields, so one extra field makes 23. In a later
  // position it is kept as an ordinary name.
  auto plus = expandFields({"+", "idx"});
  EXPECT_EQ(plus.size(), 23u);
  EXPECT_EQ(plus.back(), "idx");
  EXPECT_EQ(expandFields({"idx", "+"}), (std::vector<std::string>{"idx", "+"}));
}

namespace {
Instance graphInst(int64_t idx, int64_t p, int64_t s, DT dt = DT::DTDrbd8) {
  Instance i = mkInst(idx, dt);
  return setBoth(i, p, s);
}
std::string showGraph(const std::optional<Graph>& g) {
  if (!g) return "none";
  std::string out;
  // Adjacency lists are stored from the lowest vertex on, so the slot is the vertex number less
  // lo.
  for (int64_t v = g->lo; v <= g->hi; ++v) out += show(v) + ":" + show(g->adj[static_cast<size_t>(v - g->lo)]) + " ";
  return out;
}
}  // namespace

TEST(NodeGraphTest, InstanceAndRebootGraphs) {
  auto two = mirdex::Container<Node>::fromList({{0, mkNode()}, {1, mkNode()}});
  EXPECT_EQ(showGraph(mkNodeGraph(mirdex::Container<Node>(), mirdex::Container<Instance>::fromList({{0, graphInst(0, 0, 1)}}))),
            "none");
  // The graph spans the range from the lowest to the highest node index, so the unused index 1
  // gets a vertex without neighbours.
  EXPECT_EQ(showGraph(mkNodeGraph(mirdex::Container<Node>::fromList({{0, mkNode()}, {2, mkNode()}}), {})),
            "0:[] 1:[] 2:[] ");
  auto i01 = mirdex::Container<Instance>::fromList({{0, graphInst(0, 0, 1)}});
  EXPECT_EQ(show(instancesToEdges(i01)), "[(0,1),(1,0)]");
  EXPECT_EQ(showGraph(mkNodeGraph(two, i01)), "0:[1] 1:[0] ");
  // Two instances on the same pair of nodes give two parallel edges; they are not merged.
  auto twice = mirdex::Container<Instance>::fromList({{0, graphInst(0, 0, 1)}, {1, graphInst(1, 0, 1)}});
  EXPECT_EQ(showGraph(mkNodeGraph(two, twice)), "0:[1,1] 1:[0,0] ");
  // A plain instance has no mirror and gives no edge, and the edge from 0 to 5 is dropped because
  // 5 lies outside the range 0 to 1.
  auto unmirrored = mirdex::Container<Instance>::fromList({{0, graphInst(0, 0, 1, DT::DTPlain)}, {1, graphInst(1, 0, 5)}});
  EXPECT_EQ(showGraph(mkNodeGraph(two, unmirrored)), "0:[] 1:[] ");

  Node n2 = mkNode();
  n2.sList = IndexList{0, 1};
  auto all = mirdex::Container<Node>::fromList({{0, mkNode()}, {1, mkNode()}, {2, n2}});
  auto insts = mirdex::Container<Instance>::fromList({{0, graphInst(0, 0, 2)}, {1, graphInst(1, 1, 2)}});
  // Nodes 0 and 1 are linked because their instances share node 2 as secondary, even though node 2
  // is not among the nodes graphed. Each also appears as its own neighbour.
  EXPECT_EQ(showGraph(mkRebootNodeGraph(all, two, insts)), "0:[1,0] 1:[1,0] ");
  Node n1 = mkNode();
  n1.sList = IndexList{2};
  auto all3 = mirdex::Container<Node>::fromList({{0, mkNode()}, {1, n1}, {2, n2}});
  // Instance 2 ties nodes 0 and 1 directly as well as through node 2, yet neighbours are listed
  // once, unlike in mkNodeGraph. Just their order changes.
  auto insts3 = insts.insert(2, graphInst(2, 0, 1));
  EXPECT_EQ(showGraph(mkRebootNodeGraph(all3, two, insts3)), "0:[0,1] 1:[1,0] ");
  EXPECT_EQ(showGraph(mkRebootNodeGraph(all3, mirdex::Container<Node>(), insts3)), "none");
}

TEST(NodeGroupingTest, StableByGroup) {
  auto mk = [](const char* name, int64_t g) {
    return create(name, 1, 0, 0, 1, 0, 1, 0, false, 0, 0, g, false);
  };
  // Groups come out in ascending order, -1 included, and nodes of one group keep their input order
  // even when they are not next to each other.
  auto groups = computeGroups({mk("A", 2), mk("B", 0), mk("C", 2), mk("D", 1), mk("E", -1)});
  std::string out;
  for (const auto& [g, nodes] : groups) {
    out += show(g) + ":";
    for (const auto& n : nodes) out += n.name;
    out += " ";
  }
  EXPECT_EQ(out, "-1:E 0:B 1:D 2:AC ");
  EXPECT_TRUE(computeGroups({}).empty());
}

TEST(NodeSharingTest, UpdatesShareInstanceListsAndTags) {
  Node n = setNodeTags(memNode(), {"a", "b"});
  for (int64_t i = 0; i < 50; ++i) n = setPri(n, mkInst(i));
  Node added = addPri(n, mkInst(99)).value();
  // The new list is the old one with one cell in front: the old cells are not copied. Positions
  // compare by cell and slot, so equal ones are the same storage.
  EXPECT_TRUE(std::next(added.pList.begin()) == n.pList.begin());
  // Comparing addresses, not values, shows that the tags and the policy are shared with the
  // original node instead of being copied.
  EXPECT_EQ(&added.nTags.get(), &n.nTags.get());
  EXPECT_EQ(&added.iPolicy.get(), &n.iPolicy.get());
  Node removed = removePri(added, mkInst(99));
  EXPECT_TRUE(removed.pList.begin() == n.pList.begin());
}

TEST(NodeEqualityTest, ComparesValuesNotStorage) {
  Node n = setMcpu(mkNode(), std::nan(""));
  // Both sides use the same policy storage, so a shortcut that treats equal addresses as equal
  // values would wrongly return true for the NaN ratio.
  EXPECT_FALSE(n == n);
  EXPECT_FALSE(*n.iPolicy == *n.iPolicy);
  auto c = mirdex::Container<Node>::fromList({{0, n}});
  EXPECT_FALSE(c == c);
  Node m = mkNode();
  EXPECT_TRUE(m == m);
}

TEST(NodeEqualityTest, PolicyIsSharedBetweenNodes) {
  // Policies with equal contents end up in one storage even when the nodes are built separately,
  // and so does a policy that setMcpu derives twice with the same ratio.
  IPolicy pol = defIPolicy;
  pol.iPolicyVcpuRatio = 2.5;
  Node a = setPolicy(pol, mkNode());
  Node b = setPolicy(pol, mkNode(16384.0));
  EXPECT_TRUE(a.iPolicy.sharesWith(b.iPolicy));
  EXPECT_TRUE(mkNode().iPolicy.sharesWith(mkNode(1024.0).iPolicy));
  EXPECT_TRUE(setMcpu(mkNode(), 3.0).iPolicy.sharesWith(setMcpu(mkNode(2048.0), 3.0).iPolicy));
  Frozen<IPolicy> f(pol);
  EXPECT_TRUE(setPolicy(f, mkNode()).iPolicy.sharesWith(f));
}

// Each case fails two checks at once, so the order in which the checks run decides the mode.
TEST(AddPrimaryTest, CheckOrderAndBoundaries) {
  // 15 vCPUs plus the instance's 2 on 4 CPUs gives 4.25, over the ratio of 4.0, so this node
  // breaks the CPU limit and the tag rule together.
  Node cpuTags = mkNode(8192, 0, 8192, 1e5, 50000, 4.0, 15);
  cpuTags.failN1 = false;
  cpuTags.pTags = addTags<std::string>({}, {"a"});
  Instance tagged = mkInst(1, DT::DTPlain, St::Running, 128, 100, 2);
  tagged.setExclTags({"a"});

  Node n1Cpu = cpuTags;
  n1Cpu.pTags = {};
  n1Cpu.rMem = 8192 - 128;  // unallocated after the instance equals the reserve

  Node thin = memNode();
  thin.fMemForth = 2048;  // exactly the instance's memory

  struct Case {
    const char* what;
    Node node;
    Instance inst;
    F unforced;
  } cases[] = {
      {"cpu before tags", cpuTags, tagged, F::FailCPU},
      {"N+1 before cpu", n1Cpu, mkInst(1, DT::DTPlain, St::Running, 128, 100, 2), F::FailMem},
      {"forthcoming memory used up exactly", thin, mkInst(1, DT::DTPlain, St::Running, 2048), F::FailMem},
  };
  for (const auto& c : cases) EXPECT_EQ(addPriEx(false, c.node, c.inst).error(), c.unforced) << c.what;
  // Force accepts a forthcoming balance of exactly 0, which the unforced check above refuses.
  EXPECT_EQ(addPriEx(true, thin, mkInst(1, DT::DTPlain, St::Running, 2048)).value().fMemForth, 0);
}

TEST(AddSecondaryTest, MemoryBoundariesAndForcedDisk) {
  // Unallocated memory 0 on an N+1-failed node: a need of 0 still fails.
  Node zero = mkNode(4096.0, 4096, 2048, 1e6, 500000);
  zero.failN1 = true;
  Instance noNeed = secInst(1, 512);
  // Without auto-balancing the instance asks for no memory on its secondary, which makes the need
  // 0 despite its 512 MiB.
  noNeed.autoBalance = false;
  EXPECT_EQ(addSec(zero, noNeed, 1).error(), F::FailMem);
  EXPECT_TRUE(addSecEx(true, zero, noNeed, 1).isOk());

  // A need equal to the forthcoming free memory fails, with room everywhere else.
  Node forth = peerNode({}, 0);
  forth.fMemForth = 2048;
  EXPECT_EQ(addSec(forth, secInst(1, 2048), 1).error(), F::FailMem);
  forth.fMemForth = 2049;
  EXPECT_TRUE(addSec(forth, secInst(1, 2048), 1).isOk());

  // The low-disk limit is a soft check.
  Node low = peerNode({}, 0);
  // The limit sits 100 below the free disk, so a 1024 MiB secondary falls under it with plenty of
  // disk left.
  low.loDsk = low.fDsk - 100;
  EXPECT_EQ(addSec(low, secInst(1, 128), 1).error(), F::FailDisk);
  Node forced = addSecEx(true, low, secInst(1, 128), 1).value();
  EXPECT_EQ(forced.fDsk, low.fDsk - 1024);
}

TEST(RemovePrimaryTest, MissingSpindleCountLeavesFreeSpindles) {
  Node excl = mkNode(8192, 0, 8192, 1e5, 50000, 8, 1, 10, 6, true);
  excl.failN1 = false;
  Instance unknown = mkInst(1, DT::DTPlain, St::Running, 128, 100, 1, {Disk{100, std::nullopt}});
  // With an unknown spindle count there is no amount to give back, so the count stays at 6; a
  // known count of 2 raises it to 8.
  Node r = removePri(excl, unknown);
  EXPECT_EQ(r.fSpindles, 6);
  EXPECT_EQ(r.fSpindlesForth, 6);
  Instance known = mkInst(1, DT::DTPlain, St::Running, 128, 100, 1, {Disk{100, 2}});
  EXPECT_EQ(removePri(excl, known).fSpindles, 8);
  // Adding forced sets -1; removing again keeps it.
  Node added = setPri(excl, forthcoming(unknown));
  EXPECT_EQ(added.fSpindlesForth, -1);
  EXPECT_EQ(removePri(added, forthcoming(unknown)).fSpindlesForth, -1);
}

namespace {

// The conflicting primaries recounted from the tag counts themselves.
int64_t recountedConflicts(const Node& n) {
  return sumMapValues(n.pTags.counts()) - static_cast<int64_t>(n.pTags->size());
}

// Large enough that the steps below pass the capacity checks without force, which leaves shared
// tags as the one reason for a refusal.
Node roomyNode(int64_t idx = 0) {
  Node n = create("roomy" + show(idx), 65536.0, 1024, 60000, 1e6, 900000, 64.0, 1, false, 40, 40, 0, false);
  n.failN1 = false;
  return setIdx(n, idx);
}

Instance tagged(int64_t idx, std::vector<std::string> tags, DT dt = DT::DTPlain) {
  Instance i = mkInst(idx, dt, St::Running, 512, 1024);
  i.setExclTags(std::move(tags));
  return i;
}

}  // namespace

// Every operation that changes a node's primaries keeps the count of conflicting primaries equal
// to the one its tag counts give.
TEST(PrimaryTagCountTest, ConflictsFollowEveryPrimaryChange) {
  const Instance a1 = tagged(1, {"a"}), a2 = tagged(2, {"a"}), ab = tagged(3, {"a", "b"});
  const Instance bb = tagged(4, {"b", "b"}), fa = forthcoming(tagged(5, {"a"})), plain = mkInst(6);
  const Instance z = tagged(7, {"z"}), c = tagged(8, {"c"});
  // The steps form a chain, each starting from the node the one before it returned, so inserting
  // or moving one changes the later counts. After the fourth step "a" and "b" stand at 3 each,
  // giving 2 + 2 = 4. The forthcoming instance counts as well, making "a" 4 and the total 5.
  struct Step {
    const char* what;
    std::function<Node(const Node&)> apply;
    int64_t conflicts;
  } steps[] = {
      {"setPri", [&](const Node& n) { return setPri(n, a1); }, 0},
      {"setPri again", [&](const Node& n) { return setPri(n, a2); }, 1},
      {"addPriEx on a copy", [&](const Node& n) { return addPriEx(true, n, ab).value(); }, 2},
      {"addPriEx in place", [&](const Node& n) { return addPriEx(true, Node(n), bb).value(); }, 4},
      {"addPri of a new tag", [&](const Node& n) { return addPri(n, c).value(); }, 4},
      {"addPriEx forthcoming", [&](const Node& n) { return addPriEx(true, Node(n), fa).value(); }, 5},
      {"addPri untagged", [&](const Node& n) { return addPri(n, plain).value(); }, 5},
      {"addPriInto", [&](const Node& n) {
         // The output starts as a different node, so anything the function failed to overwrite
         // would show in the result. The return value converts to false when the add succeeds.
         Node out = roomyNode();
         EXPECT_FALSE(addPriInto(true, n, a1, out));
         return out;
       }, 6},
      {"addPriInto itself", [&](const Node& n) {
         // Source and output are the same object here, so the function must not overwrite anything
         // it still has to read.
         Node out = n;
         EXPECT_FALSE(addPriInto(true, out, a2, out));
         return out;
       }, 7},
      {"addPri refused by its tags", [&](const Node& n) {
         EXPECT_EQ(addPri(n, a1).error(), F::FailTags);
         return n;
       }, 7},
      {"removePri", [&](const Node& n) { return removePri(n, ab); }, 5},
      {"removePriInto", [&](const Node& n) {
         Node out = roomyNode();
         removePriInto(n, a1, out);
         return out;
       }, 4},
      {"removePriInto itself", [&](const Node& n) {
         Node out = n;
         removePriInto(out, bb, out);
         return out;
       }, 3},
      {"removePri forthcoming", [&](const Node& n) { return removePri(n, fa); }, 2},
      {"removePri of absent tags", [&](const Node& n) { return removePri(n, z); }, 2},
      {"removePri untagged", [&](const Node& n) { return removePri(n, plain); }, 2},
  };
  Node n = roomyNode();
  for (const auto& s : steps) {
    n = s.apply(n);
    EXPECT_EQ(conflictingPrimaries(n), s.conflicts) << s.what << " " << show(n.pTags);
    EXPECT_EQ(conflictingPrimaries(n), recountedConflicts(n)) << s.what;
    // A draft made from the node must carry the same count as the node.
    EXPECT_EQ(conflictingPrimaries(NodeDraft(n)), s.conflicts) << s.what;
  }
  // Counts set wholesale are counted as they are set.
  n.pTags = addTags<std::string>({}, {"c", "c", "c", "d", "d"});
  EXPECT_EQ(conflictingPrimaries(n), 3);
  n.pTags = {};
  EXPECT_EQ(conflictingPrimaries(n), 0);
}

// A count asked of the counts is the map's, for tags counted and not: the pool of tags outnumbers
// the counts' bits, so absent tags share bits with counted ones, and counts above one are common.
TEST(PrimaryTagCountTest, CountsMatchTheMap) {
  std::vector<std::string> pool;
  for (int i = 0; i < 160; ++i) pool.push_back("service:svc" + std::to_string(i));
  // The fixed seed makes a failing run repeatable. The generator relies on unsigned arithmetic
  // wrapping around, and the shift drops the low bits, which repeat soonest in this kind of
  // generator.
  uint64_t seed = 99;
  auto next = [&](uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  for (int run = 0; run < 60; ++run) {
    std::vector<std::string> add, del;
    // The loop runs from 0 to 11 times, so an empty set of counts comes up too.
    for (uint64_t k = next(12); k-- > 0;) add.push_back(pool[next(pool.size())]);
    // With nothing added, next would be asked for a remainder by zero, so a fixed tag that is not
    // counted is deleted instead.
    for (uint64_t k = next(4); k-- > 0;) del.push_back(add.empty() ? pool[0] : add[next(add.size())]);
    const PrimaryTagCounts c = delTags<std::string>(addTags<std::string>({}, add), del);
    Node n = mkNode();
    n.pTags = c;
    for (const auto& t : pool) {
      const auto it = c->find(t);
      const int64_t literal = it == c->end() ? 0 : it->second;
      ASSERT_EQ(c.count(t), literal) << t << " in " << show(c);
      Instance i = mkInst(1);
      // The tag is listed twice on the instance, so the node must hold it at least twice; a count
      // of 1 is not enough.
      i.setExclTags({t, t});
      ASSERT_EQ(holdsExclusionTags(n, i), literal >= 2) << t << " in " << show(c);
    }
  }
}

// A move takes the instance's tags from the nodes it leaves as primary to the node it arrives on.
TEST(PrimaryTagCountTest, ConflictsFollowEveryMove) {
  // Nodes 0, 1 and 2 each already hold a primary tagged "a"; the moved instance (also "a") runs on
  // 0 with its secondary on 1.
  Instance moved = tagged(10, {"a"}, DT::DTDrbd8);
  moved.pNode = 0;
  moved.sNode = 1;
  std::vector<std::pair<int64_t, Node>> nodes;
  for (int64_t i = 0; i < 3; ++i) {
    Node n = setPri(roomyNode(i), tagged(20 + i, {"a"}));
    // Node 0 starts with "a" counted twice, which is one conflict. Node 1 has the moved instance
    // only as a secondary, and secondaries do not count towards primary tags.
    if (i == 0) n = setPri(n, moved);
    if (i == 1) n = setSec(n, moved);
    nodes.emplace_back(i, n);
  }
  const auto start = mirdex::Container<Node>::fromList(nodes);
  // The conflict belongs to whichever node ends up as primary: node 1 after a plain failover or
  // failover-and-replace, node 2 after the moves that bring the instance there, and still node 0
  // when just the secondary is replaced.
  struct Case {
    IMove move;
    std::array<int64_t, 3> conflicts;
  } cases[] = {
      {Failover(), {0, 1, 0}},           {FailoverToAny(2), {0, 0, 1}},      {ReplacePrimary(2), {0, 0, 1}},
      {ReplaceSecondary(2), {1, 0, 0}},  {ReplaceAndFailover(2), {0, 0, 1}}, {FailoverAndReplace(2), {0, 1, 0}},
  };
  for (const auto& c : cases) {
    // Force is needed because each possible new primary already holds a primary with the same tag
    // and would otherwise refuse.
    auto r = applyMoveEx(true, start, moved, c.move);
    ASSERT_TRUE(r.isOk()) << show(c.move);
    const auto& after = std::get<0>(r.value());
    for (int64_t i = 0; i < 3; ++i) {
      const Node& n = after.at(i);
      EXPECT_EQ(conflictingPrimaries(n), c.conflicts[static_cast<size_t>(i)]) << show(c.move) << " node " << i;
      EXPECT_EQ(conflictingPrimaries(n), recountedConflicts(n)) << show(c.move) << " node " << i;
    }
  }
}
