// The capacity calculator's keys, report pieces and run bookkeeping, without running allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../cluster/Fixtures.hpp"
#include "Corvel/Mirdex/Program/Capro.hpp"

namespace {

using namespace corvel::mirdex;
using namespace corvel::mirdex::program::capro;

// Pairs each used amount with its total, in the order memory, disk, CPU, spindles. The other
// fields keep their defaults, so a test that needs them sets them afterwards.
CStats stats(int64_t imem, double tmem, int64_t idsk, double tdsk, int64_t icpu, int64_t vcpu, int64_t ispn,
             double tspn) {
  CStats cs;
  cs.csImem = imem;
  cs.csTmem = tmem;
  cs.csIdsk = idsk;
  cs.csTdsk = tdsk;
  cs.csIcpu = icpu;
  cs.csVcpu = vcpu;
  cs.csIspn = ispn;
  cs.csTspn = tspn;
  return cs;
}

TEST(CaproReport, EfficiencyLinesPercentagesAndWidths) {
  // Labels are right-aligned to the longest one shown, so asking for spindles shifts all the
  // lines. Percentages are padded to five characters, and 100.00 simply runs over.
  EXPECT_EQ(efficiencyLines(stats(512, 1024, 100, 100, 1, 20, 0, 0), false),
            "  - memory usage efficiency: 50.00%\n"
            "  -   disk usage efficiency: 100.00%\n"
            "  -   vcpu usage efficiency:  5.00%\n");
  // Zero totals are legal input: 0 of 0 prints NaN and 1 of 0 prints Infinity.
  EXPECT_EQ(efficiencyLines(stats(0, 0, 1, 0, 0, 4, 3, 12), true),
            "  -   memory usage efficiency:   NaN%\n"
            "  -     disk usage efficiency: Infinity%\n"
            "  -     vcpu usage efficiency:  0.00%\n"
            "  - spindles usage efficiency: 25.00%\n");
}

TEST(CaproReport, PhaseStatsKeysValuesAndOrder) {
  // The values are chosen so that derived keys can be told apart: reserved memory is 900 - 700 =
  // 200, overhead is 10 + 90 = 100, reserved disk is 400 - 350 = 50, and memory efficiency is 3000
  // / 4000 = 0.75.
  CStats cs = stats(3000, 4000.0, 500, 1000.0, 6, 8, 0, 0.0);
  cs.csScore = 0.125;
  cs.csNinst = 7;
  cs.csFmem = 900;
  cs.csAmem = 700;
  cs.csXmem = 10;
  cs.csNmem = 90;
  cs.csFdsk = 400;
  cs.csAdsk = 350;
  cs.csFspn = 4;
  cs.csMmem = 300;
  // A negative amount must be printed as it is, not raised to zero.
  cs.csMdsk = -5;
  const KeyPairs expected = {
      {"TRL_SCORE", "0.12500000"},   {"TRL_INST_CNT", "7"},         {"TRL_MEM_FREE", "900"},
      {"TRL_MEM_AVAIL", "700"},      {"TRL_MEM_RESVD", "200"},      {"TRL_MEM_INST", "3000"},
      {"TRL_MEM_OVERHEAD", "100"},   {"TRL_MEM_EFF", "0.75000000"}, {"TRL_DSK_FREE", "400"},
      {"TRL_DSK_AVAIL", "350"},      {"TRL_DSK_RESVD", "50"},       {"TRL_DSK_INST", "500"},
      {"TRL_DSK_EFF", "0.50000000"}, {"TRL_SPN_FREE", "4"},         {"TRL_SPN_INST", "0"},
      {"TRL_SPN_EFF", "NaN"},        {"TRL_CPU_INST", "6"},         {"TRL_CPU_EFF", "0.75000000"},
      {"TRL_MNODE_MEM_AVAIL", "300"}, {"TRL_MNODE_DSK_AVAIL", "-5"},
  };
  EXPECT_EQ(phaseStats(Phase::PTiered, cs), expected);
  // With the spindle total still 0, a used count of 2 turns the efficiency from NaN into Infinity.
  cs.csIspn = 2;
  const KeyPairs ini = phaseStats(Phase::PInitial, cs);
  EXPECT_EQ(ini.front().first, "INI_SCORE");
  // Looked up by position, so a key added ahead of it breaks this check as well as the full list
  // above.
  EXPECT_EQ(ini[15], (std::pair<std::string, std::string>{"INI_SPN_EFF", "Infinity"}));
  EXPECT_EQ(phaseStats(Phase::PFinal, cs).back().first, "FIN_MNODE_DSK_AVAIL");
}

TEST(CaproReport, AllocInfoKeysWriteTheCpuShareInShortestForm) {
  // The share 0.01 takes the exponent form 1.0e-2, while 12.25 stays plain and zero keeps its
  // decimal, 0.0. The CPU count may be negative.
  const KeyPairs keys = allocInfoKeys("UNAV", AllocInfo{-2, 0.01, 1024, 0, 3});
  const KeyPairs expected = {{"KM_UNAV_CPU", "-2"}, {"KM_UNAV_NPU", "1.0e-2"}, {"KM_UNAV_MEM", "1024"},
                             {"KM_UNAV_DSK", "0"},  {"KM_UNAV_SPN", "3"}};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(allocInfoKeys("POOL", AllocInfo{0, 12.25, 0, 0, 0})[1].second, "12.25");
  EXPECT_EQ(allocInfoKeys("USED", AllocInfo{0, 0.0, 0, 0, 0})[1].second, "0.0");
}

TEST(CaproReport, SpecAndClusterResourceTexts) {
  // The fields run CPU, memory, disk, spindles, but the text starts with memory, so the columns
  // can't follow the field order.
  const RSpec s{1, 1024, 10240, 2};
  EXPECT_EQ(resourceText(s, specColumns()), "MEM 1024, DSK 10240, CPU 1");
  EXPECT_EQ(resourceText(s, specColumnsWithSpindles()), "MEM 1024, DSK 10240, CPU 1, SPN 2");
  CStats cs;
  // The fraction checks rounding: 65535.6 must print as 65536, where cutting it off would give
  // 65535.
  cs.csTmem = 65535.6;
  cs.csTdsk = 2048.0;
  cs.csTcpu = 16.0;
  cs.csVcpu = 64;
  cs.csTspn = 12.0;
  EXPECT_EQ(resourceText(cs, clusterColumns()), "MEM 65536, DSK 2048, CPU 16, VCPU 64");
  EXPECT_EQ(resourceText(cs, clusterColumnsWithSpindles()), "MEM 65536, DSK 2048, CPU 16, VCPU 64, SPN 12");
}

TEST(CaproReport, TspecValueJoinsTheSpecCounts) {
  EXPECT_EQ(tspecValue({}), "");
  EXPECT_EQ(tspecValue({{RSpec{1, 1024, 10240, 1}, 3}, {RSpec{1, 512, 10240, 1}, 2}}),
            "1024,10240,1,1=3 512,10240,1,1=2");
}

TEST(CaproReport, RunNamesPrefixesAndPhaseTags) {
  EXPECT_EQ(runName(SpecType::SpecTiered), "Tiered");
  EXPECT_EQ(runName(SpecType::SpecNormal), "Standard");
  EXPECT_EQ(runDescription(SpecType::SpecTiered), "Tiered (initial size)");
  EXPECT_EQ(runDescription(SpecType::SpecNormal), "Standard (fixed-size)");
  EXPECT_EQ(specKeyPrefix(SpecType::SpecTiered), "TSPEC_INI");
  EXPECT_EQ(specKeyPrefix(SpecType::SpecNormal), "SPEC");
  // The same tags head the keys from phaseStats, such as TRL_SCORE.
  EXPECT_EQ(phaseTag(Phase::PInitial), "INI");
  EXPECT_EQ(phaseTag(Phase::PFinal), "FIN");
  EXPECT_EQ(phaseTag(Phase::PTiered), "TRL");
}

// Builds an instance as if it had been placed on nodes p and s, given by index, with -1 for no
// secondary. CPU, disk and spindles are fixed, so two copies differ in spec only through their
// memory.
Instance placedCopy(const std::string& name, int64_t mem, int64_t p, int64_t s) {
  Instance i = specInstance(RSpec{2, mem, 10240, 1}, corvel::DiskTemplate::DTDrbd8, 1);
  i.name = name;
  i.pNode = p;
  i.sNode = s;
  return i;
}

TEST(CaproReport, SpecCountsGroupConsecutiveEqualSpecsOldestFirst) {
  // Placed A, A, B, A (oldest first); the list comes newest first.
  const Instance a = placedCopy("a", 1024, 0, 1), b = placedCopy("b", 512, 0, 1);
  // Only neighbours merge: the last a follows b and starts a group of its own, so the same spec
  // appears twice.
  const SpecCounts counts = specCounts({a, b, a, a});
  const RSpec sa{2, 1024, 10240, 1}, sb{2, 512, 10240, 1};
  EXPECT_EQ(counts, (SpecCounts{{sa, 2}, {sb, 1}, {sa, 1}}));
  EXPECT_TRUE(specCounts({}).empty());
  // Spindles count only for exactly one disk with a known count.
  Instance two = a;
  two.setDisks({a.disks().front(), Disk{10, 1}});
  EXPECT_EQ(specCounts({two}).front().first.rspecSpn, 0);
}

TEST(CaproReport, SortFailuresIsStableLargestFirst) {
  // FailDisk and FailCPU tie at 3 and must keep the order in which they were given.
  const FailStats ranked =
      sortFailures({{FailMode::FailDisk, 3}, {FailMode::FailMem, 5}, {FailMode::FailCPU, 3}});
  EXPECT_EQ(ranked, (FailStats{{FailMode::FailMem, 5}, {FailMode::FailDisk, 3}, {FailMode::FailCPU, 3}}));
}

TEST(CaproReport, PlacementListingOldestFirstWithEmptyCells) {
  std::vector<Node> ns = {fx::node(0, "n-a"), fx::node(1, "node-b")};
  auto [nl, il] = fx::place(ns, {});
  // Listed newest first, so the output reverses them. new-1 has no secondary, and its empty cell
  // is still padded to the column width.
  const std::vector<Instance> placed = {placedCopy("new-1", 512, 1, -1), placedCopy("new-0", 1024, 0, 1)};
  EXPECT_EQ(placementListing(nl, placed),
            " new-0 n-a    node-b 1024 10240 2 \n"
            " new-1 node-b         512 10240 2 \n");
  EXPECT_EQ(placementListing(nl, {}), "");
  Node excl = nl.at(0);
  // One node with exclusive storage turns on the spindle column for the whole listing: new-1 shows
  // its 1 although its own node is unchanged. Without such a node the cell is empty, which
  // explains the trailing blank in the first expected text.
  excl.exclStorage = true;
  const Container<Node> withExcl = nl.insert(0, excl);
  Instance unknown = placedCopy("new-2", 512, 0, -1);
  // An unknown spindle count is shown as a question mark, not as zero.
  unknown.setDisks({Disk{10240, std::nullopt}});
  EXPECT_EQ(placementListing(withExcl, {unknown, placed[0]}),
            " new-1 node-b  512 10240 2 1\n"
            " new-2 n-a     512 10240 2 ?\n");
}

TEST(CaproRuns, SpecInstanceBuildsTheNewInstance) {
  // The last argument is the spindle use, 7, which is separate from the 3 spindles that the spec
  // gives to the disk.
  const Instance i = specInstance(RSpec{4, 2048, 20480, 3}, corvel::DiskTemplate::DTPlain, 7);
  EXPECT_EQ(i.name, "new");
  EXPECT_EQ(i.alias(), "new");
  EXPECT_EQ(i.mem, 2048);
  EXPECT_EQ(i.dsk, 20480);
  EXPECT_EQ(i.vcpus, 4);
  EXPECT_EQ(i.disks(), (std::vector<Disk>{Disk{20480, 3}}));
  EXPECT_EQ(i.spindleUse(), 7);
  // Both nodes and the index stay at -1 until the instance is placed.
  EXPECT_EQ(i.pNode, -1);
  EXPECT_EQ(i.sNode, -1);
  EXPECT_EQ(i.idx, -1);
  EXPECT_TRUE(i.autoBalance);
  EXPECT_EQ(i.runSt, corvel::InstanceStatus::Running);
  EXPECT_FALSE(i.movable);  // plain is not movable
  EXPECT_TRUE(specInstance(RSpec{1, 1, 1, 1}, corvel::DiskTemplate::DTDrbd8, 1).movable);
}

// Three groups, g0 to g2, and one bad node in group 1. The tests only read it and derive changed
// group lists as copies.
struct ContextFixture {
  Container<Group> groups;
  std::vector<Node> bad;
  ContextFixture() {
    std::vector<std::pair<int64_t, Group>> gs;
    for (int64_t i = 0; i < 3; ++i) {
      Group g;
      g.name = "g" + std::to_string(i);
      g.idx = i;
      gs.emplace_back(i, g);
    }
    groups = Container<Group>::fromList(gs);
    Node n = fx::node(0);
    n.group = 1;
    bad = {n};
  }
  // Returns one flag per group in the container's iteration order; the expected lists rely on that
  // being index order.
  std::vector<bool> unallocable(const Container<Group>& gl) const {
    std::vector<bool> out;
    gl.forEach([&](int64_t, const Group& g) { out.push_back(g.allocPolicy == corvel::AllocPolicy::AllocUnallocable); });
    return out;
  }
};

TEST(CaproRuns, AllocationContextClosesGroupsAsTheOptionsSay) {
  const ContextFixture f;
  struct Case {
    const char* name;
    bool accept, independent;
    std::vector<bool> closed;
  };
  // Two independent switches: group 1 is closed for its bad node unless existing errors are
  // accepted, and group 2 is closed only when groups are independent. Neither option undoes the
  // other's effect, as the last row shows.
  const std::vector<Case> cases = {
      {"group of a bad node", false, false, {false, true, false}},
      {"existing errors accepted", true, false, {false, false, false}},
      {"independent groups close the non-redundant ones too", false, true, {false, true, true}},
      {"accepted and independent", true, true, {false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    corvel::mirdex::cli::Options o = corvel::mirdex::cli::defaultOptions;
    o.optAcceptExisting = c.accept;
    o.optIndependentGroups = c.independent;
    auto [gl, alg] = allocationContext(o, f.groups, f.bad, {2, 7});
    EXPECT_EQ(f.unallocable(gl), c.closed);
    EXPECT_EQ(gl.size(), 3u);  // an index the container does not hold adds nothing
    // The ignored list is passed on unfiltered, so it keeps 7 although no such group exists, and
    // it is empty when groups are not independent.
    const std::vector<int64_t> ignored = c.independent ? std::vector<int64_t>{2, 7} : std::vector<int64_t>{};
    EXPECT_EQ(alg.algCapacityIgnoreGroups, ignored);
    EXPECT_EQ(alg.algAcceptExisting, c.accept);
  }
}

TEST(CaproRuns, PresetOutcomeOnlyWhenBadNodesBlockAllocation) {
  const ContextFixture f;
  auto [nl, il] = fx::place({fx::node(0), fx::node(1)}, {fx::drbd(0, 0, 1)});
  Container<Group> closed = f.groups;
  // adjust returns the changed container, so its result has to be assigned back.
  for (int64_t g = 0; g < 3; ++g) closed = closed.adjust(setUnallocable, g);
  struct Case {
    const char* name;
    bool accept, independent, anyAllocable, bad, preset;
  };
  // A preset needs a bad node and no acceptance of existing errors. Independent groups lift it
  // only while some group can still allocate, which is what separates the last two rows.
  const std::vector<Case> cases = {
      {"bad node, no option", false, false, true, true, true},
      {"no bad node", false, false, true, false, false},
      {"existing errors accepted", true, false, false, true, false},
      {"independent groups with an allocable group", false, true, true, true, false},
      {"independent groups, every group closed", false, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    corvel::mirdex::cli::Options o = corvel::mirdex::cli::defaultOptions;
    o.optAcceptExisting = c.accept;
    o.optIndependentGroups = c.independent;
    const auto out =
        presetOutcome(o, c.anyAllocable ? f.groups : closed, c.bad ? f.bad : std::vector<Node>{}, nl, il);
    // Fatal on mismatch, so the checks below can't read an outcome that is absent.
    ASSERT_EQ(out.has_value(), c.preset);
    if (!out) continue;
    // The preset stands in for a run: a single N+1 failure, nothing placed, and nodes and
    // instances exactly as they were passed in.
    EXPECT_EQ(out->failures, (FailStats{{FailMode::FailN1, 1}}));
    EXPECT_EQ(out->nodes, nl);
    EXPECT_EQ(out->instances, il);
    EXPECT_TRUE(out->placed.empty());
  }
  EXPECT_FALSE(anyAllocableGroup(closed));
  EXPECT_TRUE(anyAllocableGroup(f.groups));
  // No groups at all counts as none allocable.
  EXPECT_FALSE(anyAllocableGroup(Container<Group>()));
}

}  // namespace
