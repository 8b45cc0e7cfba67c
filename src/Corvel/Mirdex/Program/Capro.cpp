#include "Corvel/Mirdex/Program/Capro.hpp"

#include <algorithm>
#include <iostream>

#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"

namespace corvel::mirdex::program::capro {

std::string runName(SpecType t) { return t == SpecType::SpecNormal ? "Standard" : "Tiered"; }
std::string runDescription(SpecType t) {
  return t == SpecType::SpecNormal ? "Standard (fixed-size)" : "Tiered (initial size)";
}
std::string specKeyPrefix(SpecType t) { return t == SpecType::SpecNormal ? "SPEC" : "TSPEC_INI"; }

std::string phaseTag(Phase p) {
  switch (p) {
    case Phase::PInitial: return "INI";
    case Phase::PFinal: return "FIN";
    case Phase::PTiered: return "TRL";
  }
  throw ProgrammingError("phaseTag: unknown phase");
}

namespace {

std::string fmtInt(int64_t n) { return formatPrintf("%d", n); }
std::string fmt0(double x) { return formatPrintf("%.0f", x); }
std::string fmt8(double x) { return formatPrintf("%.8f", x); }

}  // namespace

const ColumnTable<RSpec>& specColumns() {
  static const ColumnTable<RSpec> t = {
      {"MEM", [](const RSpec& s) { return fmtInt(s.rspecMem); }},
      {"DSK", [](const RSpec& s) { return fmtInt(s.rspecDsk); }},
      {"CPU", [](const RSpec& s) { return fmtInt(s.rspecCpu); }},
  };
  return t;
}

const ColumnTable<RSpec>& specColumnsWithSpindles() {
  static const ColumnTable<RSpec> t = [] {
    ColumnTable<RSpec> c = specColumns();
    c.emplace_back("SPN", [](const RSpec& s) { return fmtInt(s.rspecSpn); });
    return c;
  }();
  return t;
}

const ColumnTable<CStats>& clusterColumns() {
  static const ColumnTable<CStats> t = {
      {"MEM", [](const CStats& c) { return fmt0(c.csTmem); }},
      {"DSK", [](const CStats& c) { return fmt0(c.csTdsk); }},
      {"CPU", [](const CStats& c) { return fmt0(c.csTcpu); }},
      {"VCPU", [](const CStats& c) { return fmtInt(c.csVcpu); }},
  };
  return t;
}

const ColumnTable<CStats>& clusterColumnsWithSpindles() {
  static const ColumnTable<CStats> t = [] {
    ColumnTable<CStats> c = clusterColumns();
    c.emplace_back("SPN", [](const CStats& s) { return fmt0(s.csTspn); });
    return c;
  }();
  return t;
}

double memoryEfficiency(const CStats& cs) { return static_cast<double>(cs.csImem) / cs.csTmem; }
double diskEfficiency(const CStats& cs) { return static_cast<double>(cs.csIdsk) / cs.csTdsk; }
double cpuEfficiency(const CStats& cs) { return static_cast<double>(cs.csIcpu) / static_cast<double>(cs.csVcpu); }
double spindleEfficiency(const CStats& cs) { return static_cast<double>(cs.csIspn) / cs.csTspn; }

// ---- machine-readable keys

KeyPairs phaseStats(Phase p, const CStats& cs) {
  const KeyPairs rows = {
      {"SCORE", fmt8(cs.csScore)},
      {"INST_CNT", fmtInt(cs.csNinst)},
      {"MEM_FREE", fmtInt(cs.csFmem)},
      {"MEM_AVAIL", fmtInt(cs.csAmem)},
      {"MEM_RESVD", fmtInt(cs.csFmem - cs.csAmem)},
      {"MEM_INST", fmtInt(cs.csImem)},
      {"MEM_OVERHEAD", fmtInt(cs.csXmem + cs.csNmem)},
      {"MEM_EFF", fmt8(memoryEfficiency(cs))},
      {"DSK_FREE", fmtInt(cs.csFdsk)},
      {"DSK_AVAIL", fmtInt(cs.csAdsk)},
      {"DSK_RESVD", fmtInt(cs.csFdsk - cs.csAdsk)},
      {"DSK_INST", fmtInt(cs.csIdsk)},
      {"DSK_EFF", fmt8(diskEfficiency(cs))},
      {"SPN_FREE", fmtInt(cs.csFspn)},
      {"SPN_INST", fmtInt(cs.csIspn)},
      {"SPN_EFF", fmt8(spindleEfficiency(cs))},
      {"CPU_INST", fmtInt(cs.csIcpu)},
      {"CPU_EFF", fmt8(cpuEfficiency(cs))},
      {"MNODE_MEM_AVAIL", fmtInt(cs.csMmem)},
      {"MNODE_DSK_AVAIL", fmtInt(cs.csMdsk)},
  };
  KeyPairs out;
  out.reserve(rows.size());
  for (const auto& [key, value] : rows) out.emplace_back(formatPrintf("%s_%s", phaseTag(p), key), value);
  return out;
}

KeyPairs allocInfoKeys(const std::string& label, const AllocInfo& info) {
  const std::string p = "KM_" + label;
  return {{p + "_CPU", fmtInt(info.allocInfoVCpus)},
          {p + "_NPU", showDouble(info.allocInfoNCpus)},
          {p + "_MEM", fmtInt(info.allocInfoMem)},
          {p + "_DSK", fmtInt(info.allocInfoDisk)},
          {p + "_SPN", fmtInt(info.allocInfoSpn)}};
}

std::string tspecValue(const SpecCounts& counts) {
  std::string out;
  for (const auto& [s, n] : counts)
    out += (out.empty() ? "" : " ") +
           formatPrintf("%d,%d,%d,%d=%d", s.rspecMem, s.rspecDsk, s.rspecCpu, s.rspecSpn, n);
  return out;
}

// ---- human-readable report

std::string efficiencyLines(const CStats& cs, bool spindles) {
  std::vector<std::pair<std::string, double>> rows = {
      {"memory", memoryEfficiency(cs)}, {"disk", diskEfficiency(cs)}, {"vcpu", cpuEfficiency(cs)}};
  if (spindles) rows.emplace_back("spindles", spindleEfficiency(cs));
  int64_t width = 0;
  for (const auto& r : rows) width = std::max(width, static_cast<int64_t>(r.first.size()));
  std::string out;
  for (const auto& [label, frac] : rows)
    out += formatPrintf("  - %*s usage efficiency: %5.2f%%\n", width, label, frac * 100.0);
  return out;
}

std::string placementListing(const Container<Node>& nodes, const std::vector<Instance>& placed) {
  const bool spindles = haveExclStorage(nodes);
  auto nodeName = [&](int64_t idx) {
    const Node* n = nodes.lookup(idx);
    return n ? n->name : std::string();
  };
  std::vector<std::vector<std::string>> rows;
  rows.reserve(placed.size());
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    const Instance& i = *it;
    std::string spn;
    if (spindles) {
      const std::optional<int64_t> total = getTotalSpindles(i);
      spn = total ? fmtInt(*total) : "?";
    }
    rows.push_back({i.name, nodeName(i.pNode), i.sNode == noSecondary ? std::string() : nodeName(i.sNode),
                    fmtInt(i.mem), fmtInt(i.dsk), fmtInt(i.vcpus), spn});
  }
  std::string out;
  for (const auto& row : formatTable(rows, {false, false, false, true, true, true, true})) {
    out += " ";
    for (std::size_t c = 0; c < row.size(); ++c) out += (c ? " " : "") + row[c];
    out += "\n";
  }
  return out;
}

// ---- allocation runs

SpecCounts specCounts(const std::vector<Instance>& placed) {
  SpecCounts out;
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    const RSpec s = specOf(*it);
    if (!out.empty() && out.back().first == s)
      ++out.back().second;
    else
      out.emplace_back(s, 1);
  }
  return out;
}

FailStats sortFailures(FailStats stats) {
  std::stable_sort(stats.begin(), stats.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return stats;
}

Instance specInstance(const RSpec& spec, DiskTemplate dt, int64_t spindleUse) {
  return create("new", spec.rspecMem, spec.rspecDsk, {Disk{spec.rspecDsk, spec.rspecSpn}}, spec.rspecCpu,
                InstanceStatus::Running, {}, true, -1, -1, dt, spindleUse, {}, false);
}

bool anyAllocableGroup(const Container<Group>& groups) {
  bool any = false;
  groups.forEach([&](int64_t, const Group& g) { any = any || g.allocPolicy != AllocPolicy::AllocUnallocable; });
  return any;
}

std::pair<Container<Group>, AlgorithmOptions> allocationContext(const cli::Options& opts,
                                                                const Container<Group>& groups,
                                                                const std::vector<Node>& badNodes,
                                                                const std::vector<int64_t>& nonRedundant) {
  Container<Group> gl = groups;
  if (!opts.optAcceptExisting)
    for (const Node& n : badNodes) gl = gl.adjust(setUnallocable, n.group);
  AlgorithmOptions alg = fromCLIOptions(opts);
  alg.algCapacityIgnoreGroups = {};
  if (opts.optIndependentGroups) {
    for (int64_t g : nonRedundant) gl = gl.adjust(setUnallocable, g);
    alg.algCapacityIgnoreGroups = nonRedundant;
  }
  return {std::move(gl), std::move(alg)};
}

std::optional<AllocOutcome> presetOutcome(const cli::Options& opts, const Container<Group>& contextGroups,
                                          const std::vector<Node>& badNodes, const Container<Node>& nodes,
                                          const Container<Instance>& instances) {
  if (opts.optAcceptExisting) return std::nullopt;
  if (opts.optIndependentGroups && anyAllocableGroup(contextGroups)) return std::nullopt;
  if (badNodes.empty()) return std::nullopt;
  return AllocOutcome{{{FailMode::FailN1, 1}}, nodes, instances, {}, {}};
}

std::vector<cli::OptDescriptor> options() {
  using namespace cli;
  return {oPrintNodes,      oDataFile,         oDiskTemplate,      oSpindleUse,       oNodeSim,
          oRapiMaster,      oLuxiSocket(),     oIAllocSrc,         oVerbose,          oQuiet,
          oIndependentGroups, oAcceptExisting, oOfflineNode,       oNoCapacityChecks, oMachineReadable,
          oMaxCpu,          oMaxSolLength,     oMinDisk,           oStdSpec,          oTieredSpec,
          oSaveCluster,     oStaticKvmNodeMemory};
}

std::vector<ArgCompletion> arguments() { return {}; }

}  // namespace corvel::mirdex::program::capro
