/*
 * Measures how many more instances a cluster can take by simulating placements, once with a series
 * of tiered specs and once with a single standard spec, both from the same initial cluster. The
 * main function loads the data, works out which groups may receive instances, and either runs the
 * simulations or uses a preset failure when existing problems block allocation. Each outcome goes
 * through finishRun, which reports the spec and placements and returns a condensed result for the
 * totals. The tiered report precedes the standard one even when the runs were computed side by
 * side. Output is either key/value pairs or readable text.
 */
#include "Corvel/Mirdex/Program/Capro.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <utility>

#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"

namespace corvel::mirdex::program::capro {

// Besides the title, finishRun lowercases this name for the saved state, giving "standard" or
// "tiered".
std::string runName(SpecType t) { return t == SpecType::SpecNormal ? "Standard" : "Tiered"; }
std::string runDescription(SpecType t) {
  return t == SpecType::SpecNormal ? "Standard (fixed-size)" : "Tiered (initial size)";
}
// Joined to a column name with an underscore, so the memory key is SPEC_MEM for the standard run
// and TSPEC_INI_MEM for the tiered one.
std::string specKeyPrefix(SpecType t) { return t == SpecType::SpecNormal ? "SPEC" : "TSPEC_INI"; }

std::string phaseTag(Phase p) {
  switch (p) {
    case Phase::PInitial: return "INI";
    case Phase::PFinal: return "FIN";
    case Phase::PTiered: return "TRL";
  }
  // Reached only by a value outside the three enumerators, as each case returns.
  throw ProgrammingError("phaseTag: unknown phase");
}

namespace {

std::string fmtInt(int64_t n) { return formatPrintf("%d", n); }
// Rounds to a whole number instead of truncating: 1023.6 is shown as 1024.
std::string fmt0(double x) { return formatPrintf("%.0f", x); }
std::string fmt8(double x) { return formatPrintf("%.8f", x); }

}  // namespace

const ColumnTable<RSpec>& specColumns() {
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference.
  static const ColumnTable<RSpec> t = {
      {"MEM", [](const RSpec& s) { return fmtInt(s.rspecMem); }},
      {"DSK", [](const RSpec& s) { return fmtInt(s.rspecDsk); }},
      {"CPU", [](const RSpec& s) { return fmtInt(s.rspecCpu); }},
  };
  return t;
}

const ColumnTable<RSpec>& specColumnsWithSpindles() {
  static const ColumnTable<RSpec> t = [] {
    // Starts from a copy, so the shared three-column table stays unchanged and the spindle column
    // comes last.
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

// The efficiencies are fractions, not percentages: 4096 used of 16384 gives 0.25. The keys print
// them as they are, and the readable report multiplies by 100.
double memoryEfficiency(const CStats& cs) { return static_cast<double>(cs.csImem) / cs.csTmem; }
double diskEfficiency(const CStats& cs) { return static_cast<double>(cs.csIdsk) / cs.csTdsk; }
// Measured against csVcpu, not csTcpu. Both sides are converted first, because an integer division
// would turn 6 of 8 into 0 instead of 0.75.
double cpuEfficiency(const CStats& cs) { return static_cast<double>(cs.csIcpu) / static_cast<double>(cs.csVcpu); }
double spindleEfficiency(const CStats& cs) { return static_cast<double>(cs.csIspn) / cs.csTspn; }

// ---- machine-readable keys

KeyPairs phaseStats(Phase p, const CStats& cs) {
  // The order here is the order of the printed keys. The reserved amounts are derived as free
  // minus available: 1000 free with 800 available gives 200 reserved.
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
  // The phase tag goes in front, so the same row becomes INI_SCORE, TRL_SCORE or FIN_SCORE.
  for (const auto& [key, value] : rows) out.emplace_back(formatPrintf("%s_%s", phaseTag(p), key), value);
  return out;
}

// The label sits inside the key: "USED" yields KM_USED_CPU, KM_USED_NPU and so on.
KeyPairs allocInfoKeys(const std::string& label, const AllocInfo& info) {
  const std::string p = "KM_" + label;
  return {{p + "_CPU", fmtInt(info.allocInfoVCpus)},
          {p + "_NPU", showDouble(info.allocInfoNCpus)},
          {p + "_MEM", fmtInt(info.allocInfoMem)},
          {p + "_DSK", fmtInt(info.allocInfoDisk)},
          {p + "_SPN", fmtInt(info.allocInfoSpn)}};
}

// One entry per spec as memory, disk, CPUs and spindles, then the count. Two entries look like
// "4096,102400,2,1=3 1024,10240,1,1=5"; no specs give an empty string.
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
  // Labels are padded to the longest one shown: 6 characters for "memory", or 8 once "spindles" is
  // added.
  for (const auto& r : rows) width = std::max(width, static_cast<int64_t>(r.first.size()));
  std::string out;
  for (const auto& [label, frac] : rows)
    out += formatPrintf("  - %*s usage efficiency: %5.2f%%\n", width, label, frac * 100.0);
  return out;
}

// Walks the placements from back to front, as specCounts does, so the listing and the counts
// follow the same order.
std::string placementListing(const Container<Node>& nodes, const PlacedInstances& placed) {
  const bool spindles = haveExclStorage(nodes);
  auto nodeName = [&](int64_t idx) {
    const Node* n = nodes.lookup(idx);
    // An index without a node gives an empty name instead of failing the whole listing.
    return n ? n->name : std::string();
  };
  std::vector<std::vector<std::string>> rows;
  rows.reserve(placed.size());
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    const Instance& i = *it;
    std::string spn;
    if (spindles) {
      const std::optional<int64_t> total = getTotalSpindles(i);
      // A question mark tells an unknown spindle total from a cluster without exclusive storage,
      // where the cell stays empty. The cell is still added, so each row keeps seven columns.
      spn = total ? fmtInt(*total) : "?";
    }
    rows.push_back({i.name, nodeName(i.pNode), i.sNode == noSecondary ? std::string() : nodeName(i.sNode),
                    fmtInt(i.mem), fmtInt(i.dsk), fmtInt(i.vcpus), spn});
  }
  std::string out;
  // One flag per column, with true for the four numeric ones; a column added to the rows needs its
  // flag here.
  for (const auto& row : formatTable(rows, {false, false, false, true, true, true, true})) {
    out += " ";
    for (std::size_t c = 0; c < row.size(); ++c) out += (c ? " " : "") + row[c];
    out += "\n";
  }
  return out;
}

// ---- allocation runs

SpecCounts specCounts(const PlacedInstances& placed) {
  // Counts runs of equal neighbours and does not merge distant ones: specs A, A, B, A give A 2, B
  // 1, A 1. The order in which the tiers were used therefore stays visible.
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
  // Most frequent reason first, since the reports take the front element as the likely cause. The
  // sort is stable, so counts of 3, 5 and 3 become 5 followed by the two 3s in their earlier
  // order.
  std::stable_sort(stats.begin(), stats.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return stats;
}

// The instance used as a pattern for placements. Its single disk has the spec's full disk size and
// spindles, and both node indices are -1 because it has no place yet.
Instance specInstance(const RSpec& spec, DiskTemplate dt, int64_t spindleUse) {
  return create("new", spec.rspecMem, spec.rspecDsk, {Disk{spec.rspecDsk, spec.rspecSpn}}, spec.rspecCpu,
                InstanceStatus::Running, {}, true, -1, -1, dt, spindleUse, {}, false);
}

bool anyAllocableGroup(const Container<Group>& groups) {
  bool any = false;
  // Visits each group even after a hit; an empty container gives false.
  groups.forEach([&](int64_t, const Group& g) { any = any || g.allocPolicy != AllocPolicy::AllocUnallocable; });
  return any;
}

std::pair<Container<Group>, AlgorithmOptions> allocationContext(const cli::Options& opts,
                                                                const Container<Group>& groups,
                                                                const std::vector<Node>& badNodes,
                                                                const std::vector<int64_t>& nonRedundant) {
  // Works on a copy, so the loaded groups keep their own policies; finishRun saves those and not
  // the marks made here.
  Container<Group> gl = groups;
  // Unless existing problems are accepted, one bad node closes its whole group to new instances.
  if (!opts.optAcceptExisting)
    for (const Node& n : badNodes) gl = gl.adjust(setUnallocable, n.group);
  AlgorithmOptions alg = fromCLIOptions(opts);
  alg.algCapacityIgnoreGroups = {};
  if (opts.optIndependentGroups) {
    // With independent groups, those that are not redundant are closed to new instances and also
    // listed for the capacity check to ignore, so they do not hold back the others.
    for (int64_t g : nonRedundant) gl = gl.adjust(setUnallocable, g);
    alg.algCapacityIgnoreGroups = nonRedundant;
  }
  return {std::move(gl), std::move(alg)};
}

// Decides whether allocation is blocked before it starts; an empty result means the runs go ahead.
// It must get the groups returned by allocationContext, because the test for an allocable group
// depends on the marks set there.
std::optional<AllocOutcome> presetOutcome(const cli::Options& opts, const Container<Group>& contextGroups,
                                          const std::vector<Node>& badNodes, const Container<Node>& nodes,
                                          const Container<Instance>& instances) {
  if (opts.optAcceptExisting) return std::nullopt;
  // Bad nodes block just their own groups here, so one group left open is enough to go on.
  if (opts.optIndependentGroups && anyAllocableGroup(contextGroups)) return std::nullopt;
  if (badNodes.empty()) return std::nullopt;
  // The cluster is unchanged and nothing is placed, but one failure is recorded: the reports
  // require at least one reason and stop with an internal error without it.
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

// DRBD keeps a second copy on another node, so it needs a primary and a secondary; other templates
// are placed on one node. The main function also uses this to decide whether runs may overlap.
int64_t requiredNodes(DiskTemplate dt) { return dt == DiskTemplate::DTDrbd8 ? 2 : 1; }

std::vector<int64_t> nonRedundantGroups(bool acceptExisting, const Container<Group>& groups,
                                        const Container<Node>& nodes, const Container<Instance>& instances) {
  // Separate options with no ignored groups, so that each group is judged on its own state. The
  // result later supplies the ignore list itself.
  AlgorithmOptions alg;
  alg.algCapacityIgnoreGroups = {};
  alg.algAcceptExisting = acceptExisting;
  std::vector<int64_t> out;
  groups.forEach([&](int64_t gdx, const Group&) {
    // The nodes are narrowed to one group while all instances are passed along.
    const Container<Node> members = nodes.filter([&](const Node& n) { return n.group == gdx; });
    if (!redundant(alg, members, instances)) out.push_back(gdx);
  });
  return out;
}

std::string showAllocTargets(const AllocTargets& targets) {
  // Singles are candidate nodes for one-node templates; the other form holds pairs.
  return targets.isSingle() ? "Left " + show(targets.singles()) : "Right " + show(targets.pairList().toList());
}

std::optional<int64_t> placementLimit(int64_t maxLength) {
  // Zero is a real limit that permits no placement; a negative length means unlimited.
  if (maxLength < 0) return std::nullopt;
  return maxLength;
}

// Places one tier on top of what the earlier tiers left, handing on their nodes, instances,
// placements and totals.
Result<AllocOutcome> tieredStep(const AlgorithmOptions& alg, int64_t maxLength, const AllocTargets& targets,
                                const AllocOutcome& prev, const Instance& inst) {
  const auto count = static_cast<int64_t>(prev.placed.size());
  std::optional<int64_t> limit = placementLimit(maxLength);
  if (limit) {
    // The maximum covers all tiers together. With a limit of 100 and 30 already placed, this tier
    // may add 70; with 100 placed, the previous outcome is returned as it is, failures included.
    if (*limit <= count) return Ok(prev);
    *limit -= count;
  }
  return tieredAlloc(alg, prev.nodes, prev.instances, limit, inst, targets, prev.placed, prev.totals, false);
}

namespace {

const std::string keyPrefix = "QSX";

void toOut(const std::string& text) { std::cout << text << std::flush; }
void toErr(const std::string& text) {
  // Flushing standard output first keeps the two streams in order when both go to the same
  // terminal.
  std::cout << std::flush;
  std::cerr << text << std::flush;
}

KeyPairs specKeys(SpecType kind, const RSpec& spec, DiskTemplate dt) {
  const std::string p = specKeyPrefix(kind);
  KeyPairs out;
  // The keys include spindles on every cluster, whereas the readable text shows them just with
  // exclusive storage.
  for (const auto& [key, render] : specColumnsWithSpindles()) out.emplace_back(p + "_" + key, render(spec));
  out.emplace_back(p + "_RQN", formatPrintf("%d", requiredNodes(dt)));
  out.emplace_back(p + "_DISK_TEMPLATE", diskTemplateToRaw(dt));
  return out;
}

// The totals carry each cluster's score (csScore is its compCV), so the report scores no cluster twice.
void outcomeLines(const CStats& initial, bool spindles, const CStats& finalTotals, const FailStats& failures) {
  // The front element is read next, so the list must not be empty. It must also be sorted already,
  // which finishRun does.
  if (failures.empty()) exitErr("Internal error, no failure reasons?!");
  toOut(formatPrintf("  - most likely failure reason: %s\n", failModeToRaw(failures.front().first)) +
        formatPrintf("  - initial cluster score: %.8f\n", initial.csScore) +
        formatPrintf("  -   final cluster score: %.8f\n", finalTotals.csScore) +
        efficiencyLines(finalTotals, spindles));
}

// A run's outcome made ahead of its turn: its result, or what it threw.
class RanAhead {
 public:
  void run(const std::function<Result<AllocOutcome>()>& f) {
    try {
      result_.emplace(f());
    } catch (...) {
      // Holds the exception back, so it surfaces when the run's report is due and not while the
      // other run is still working.
      error_ = std::current_exception();
    }
  }
  // Given once, in the run's turn, as the run would give it there.
  Result<AllocOutcome> take() {
    // Requires an earlier run(), which leaves either a result or an error. The result is moved out
    // and cleared, so a second call would find nothing to take.
    if (error_) std::rethrow_exception(error_);
    Result<AllocOutcome> r = std::move(*result_);
    result_.reset();
    return r;
  }

 private:
  std::optional<Result<AllocOutcome>> result_;
  std::exception_ptr error_;
};

}  // namespace

RunOutcome finishRun(const ClusterData& loaded, const std::optional<AllocOutcome>& preset,
                     const std::function<Result<AllocOutcome>()>& run, const RSpec& spec, DiskTemplate dt,
                     SpecType kind, const cli::Options& opts, bool spindles) {
  // A preset outcome takes precedence and the run is then not called at all. A failed run ends the
  // program here, before any part of its report is printed.
  const AllocOutcome outcome = preset ? *preset : exitIfBad("failure during allocation", run());
  const std::string title = runName(kind) + " allocation";
  std::string lower;
  // The cast matters because std::tolower is undefined for negative char values.
  for (char c : runName(kind)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (opts.optMachineReadable) {
    cli::printKeys(keyPrefix, specKeys(kind, spec, dt));
  } else {
    const ColumnTable<RSpec>& cols = spindles ? specColumnsWithSpindles() : specColumns();
    toOut(formatPrintf("%s instance spec is:\n  %s, using disk template '%s'.\n", runDescription(kind),
                       resourceText(spec, cols), diskTemplateToRaw(dt)));
  }
  if (opts.optVerbose > 1) toErr(title + " map\n" + placementListing(outcome.nodes, outcome.placed));
  // Pushes out what the key printing may have left buffered before the node listing and the save.
  std::cout << std::flush;
  cli::maybePrintNodes(opts.optShowNodes, title,
                       [&](const std::vector<std::string>& fields) { return printNodes(outcome.nodes, fields); });
  // Uses the loaded groups, so the temporary unallocable marks do not reach the saved file.
  maybeSaveData(opts.optSaveCluster, lower, "after " + lower + " allocation",
                ClusterData{loaded.cdGroups, outcome.nodes, outcome.instances, loaded.cdTags, loaded.cdIPolicy});
  // Keeps what the totals need: the sorted failures, the final nodes, the number placed and the
  // counts per spec. The placed instances themselves are dropped with the outcome.
  return RunOutcome{sortFailures(outcome.failures), outcome.nodes, static_cast<int64_t>(outcome.placed.size()),
                    specCounts(outcome.placed)};
}

void main(const cli::Options& opts, const std::vector<std::string>& args) {
  if (!args.empty()) exitErr("This program doesn't take any arguments.");
  const ClusterData loaded = loadExternalData(opts);
  // The simulation works on these adjusted nodes; the loaded ones still serve for names and the
  // node count.
  const Container<Node> nodes = cli::setNodeStatus(opts, loaded.cdNodes);
  const Container<Instance>& instances = loaded.cdInstances;
  const IPolicy& policy = loaded.cdIPolicy;
  // The default template is taken from the front of this list further down, which needs an
  // element.
  if (policy.iPolicyDiskTemplates.empty()) exitErr("null list of disk templates received from cluster");
  const int64_t verbose = opts.optVerbose;
  const bool machine = opts.optMachineReadable;

  // The suffix walks every name: it is found only when shown.
  if (verbose > 1)
    if (const std::string suffix = commonSuffix(loaded.cdNodes, loaded.cdInstances); !suffix.empty())
      toErr(formatPrintf("Note: Stripping common suffix of '%s' from names\n", suffix));
  cli::maybePrintNodes(opts.optShowNodes, "Initial cluster",
                       [&](const std::vector<std::string>& fields) { return printNodes(nodes, fields); });
  if (verbose > 2)
    toErr(formatPrintf("Initial coefficients: overall %.8f\n%s", compCV(nodes), printStats("  ", nodes)));

  // The baseline for both reports: the initial score, the resource delta of the tiered run and the
  // instance count checked at the end all come from it.
  const CStats initial = totalResources(nodes);
  // A run places instances only, which keeps every node's exclusive-storage flag: the initial
  // cluster's answer is every run's. Only the human-readable report reads it.
  const bool spindles = !machine && haveExclStorage(nodes);
  if (machine) {
    KeyPairs cluster;
    for (const auto& [key, render] : clusterColumnsWithSpindles()) cluster.emplace_back("CLUSTER_" + key, render(initial));
    cli::printKeys(keyPrefix, cluster);
    cli::printKeys(keyPrefix, {{"CLUSTER_NODES", formatPrintf("%d", static_cast<int64_t>(loaded.cdNodes.size()))}});
    cli::printKeys(keyPrefix, phaseStats(Phase::PInitial, initial));
  } else {
    const ColumnTable<CStats>& cols = spindles ? clusterColumnsWithSpindles() : clusterColumns();
    toOut(formatPrintf("The cluster has %d nodes and the following resources:\n  %s.\n",
                       static_cast<int64_t>(loaded.cdNodes.size()), resourceText(initial, cols)) +
          formatPrintf("There are %s initial instances on the cluster.\n",
                       initial.csNinst > 0 ? formatPrintf("%d", initial.csNinst) : std::string("no")));
  }

  // Preparation: what blocks allocation, where it may go and with which specs.
  std::vector<Node> badNodes;
  // With existing problems accepted, the list is computed for display alone. The functions that
  // receive it test that option first, so raising the verbosity does not change the result.
  if (!opts.optAcceptExisting || verbose > 3) badNodes = computeBadItems(nodes, instances).first;
  if (verbose > 3 && !badNodes.empty()) {
    std::vector<std::string> names;
    for (const Node& n : badNodes) names.push_back(n.name);
    toErr(formatPrintf("Bad nodes: %s\n", show(names)));
  }
  std::vector<int64_t> nonRedundant;
  // The same holds here: allocationContext reads this list just when groups are independent.
  if (opts.optIndependentGroups || verbose > 3)
    nonRedundant = nonRedundantGroups(opts.optAcceptExisting, loaded.cdGroups, nodes, instances);
  if (verbose > 3 && !nonRedundant.empty()) {
    std::vector<std::string> names;
    for (int64_t g : nonRedundant) names.push_back(loaded.cdGroups.at(g).name);
    toErr(formatPrintf("Bad groups: %s\n", show(names)));
  }
  const DiskTemplate dt = opts.optDiskTemplate.value_or(policy.iPolicyDiskTemplates.front());
  const auto [groups, alg] = allocationContext(opts, loaded.cdGroups, badNodes, nonRedundant);
  // Built from the marked groups, so closed groups can be left out of the targets. Both runs share
  // this one set.
  const AllocTargets targets =
      exitIfBad("failure during allocation", genAllocNodes(alg, groups, nodes, requiredNodes(dt), true));
  if (verbose > 3) toErr(formatPrintf("Allocatable nodes: %s\n", showAllocTargets(targets)));
  std::vector<RSpec> tieredSpecs;
  // A spec given as an option replaces the policy's tiers; otherwise the maximum spec of each
  // min-max pair becomes a tier, in policy order.
  if (opts.optTieredSpec)
    tieredSpecs.push_back(*opts.optTieredSpec);
  else
    for (const MinMaxISpecs& mm : policy.iPolicyMinMaxISpecs) tieredSpecs.push_back(rspecFromISpec(mm.minMaxISpecsMaxSpec));
  // Guards the front() call that picks the spec shown for the tiered run.
  if (tieredSpecs.empty()) exitErr("Empty list of specs received from the cluster");
  const RSpec stdSpec = opts.optStdSpec.value_or(rspecFromISpec(policy.iPolicyStdSpec));
  // Applies to both runs: the tiered instances also take the standard spec's spindle use unless
  // the option sets it.
  const int64_t spindleUse = opts.optSpindleUse.value_or(policy.iPolicyStdSpec.iSpecSpindleUse);
  // One decision for both runs, so a blocked cluster reports the same preset failure twice and
  // simulates nothing.
  const std::optional<AllocOutcome> preset = presetOutcome(opts, groups, badNodes, nodes, instances);
  const std::optional<int64_t> limit = placementLimit(opts.optMaxLength);

  // The tiered run.
  const auto tieredRun = [&]() -> Result<AllocOutcome> {
    Result<AllocOutcome> r = Ok(AllocOutcome{{}, nodes, instances, {}, {}});
    for (const RSpec& spec : tieredSpecs) {
      // Each tier continues from the outcome before it, so the second spec is tried on the space
      // the first one left. Reading the value is valid because the loop stops at the first bad
      // result.
      r = tieredStep(alg, opts.optMaxLength, targets, r.value(), specInstance(spec, dt, spindleUse));
      if (r.isBad()) break;
    }
    return r;
  };
  // The standard run, from the same initial cluster.
  const auto standardRun = [&]() -> Result<AllocOutcome> {
    // Starts with no placements and the full limit; what the tiered run placed does not count
    // here.
    return iterateAllocEx(true, alg, nodes, instances, limit, specInstance(stdSpec, dt, spindleUse), targets, {},
                          {}, false);
  };
  // The two runs read only the initial cluster and write nothing that the other reads, and nothing
  // is reported before both are done: so where a second core is free they run side by side, and
  // each is then reported in its turn, its error (or what it threw) included, as if run in turn.
  // On one core they run in turn, and the tiered run's nodes are let go before the standard run;
  // so do mirrored runs, whose peak memory is held low: side by side, both runs' clusters and N+1
  // memos are kept at once (MX2000 mirrored SIM went from 77 to 124 MB).
  RanAhead tieredAhead, standardAhead;
  const bool sideBySide = !preset && usableCores() > 1 && requiredNodes(dt) == 1;
  if (sideBySide)
    WorkerPool::shared().forEach(2, 2, [&](size_t job) {
      // Each job writes to its own holder, so the two need no lock. Which one finishes first does
      // not affect the report.
      if (job == 0)
        standardAhead.run(standardRun);
      else
        tieredAhead.run(tieredRun);
    });
  // Hides from finishRun whether the result is already there or is computed at this moment. With a
  // preset neither function is called, and sideBySide is false as well.
  const std::function<Result<AllocOutcome>()> tieredTurn = [&] { return sideBySide ? tieredAhead.take() : tieredRun(); };
  const std::function<Result<AllocOutcome>()> standardTurn = [&] {
    return sideBySide ? standardAhead.take() : standardRun();
  };
  // The spec in the heading is the first tier; the counts printed afterwards show which specs were
  // really placed.
  RunOutcome tiered =
      finishRun(loaded, preset, tieredTurn, tieredSpecs.front(), dt, SpecType::SpecTiered, opts, spindles);
  const CStats tieredTotals = totalResources(tiered.nodes);
  if (machine) {
    cli::printKeys(keyPrefix, phaseStats(Phase::PTiered, tieredTotals));
    cli::printKeys(keyPrefix, {{"TSPEC", tspecValue(tiered.specCounts)}});
    // Splits the difference between the initial and the tiered totals into three parts, printed
    // under separate labels.
    const auto [used, pool, unav] = computeAllocationDelta(initial, tieredTotals);
    cli::printKeys(keyPrefix, allocInfoKeys("USED", used));
    cli::printKeys(keyPrefix, allocInfoKeys("POOL", pool));
    cli::printKeys(keyPrefix, allocInfoKeys("UNAV", unav));
  } else {
    std::string text = "Tiered allocation results:\n";
    if (tiered.specCounts.empty()) text += "  - no instances allocated\n";
    const ColumnTable<RSpec>& cols = spindles ? specColumnsWithSpindles() : specColumns();
    for (const auto& [spec, count] : tiered.specCounts)
      text += formatPrintf("  - %3d instances of spec %s\n", count, resourceText(spec, cols));
    toOut(text);
    // The text report prints scores and efficiencies here; the key form has them in the phase
    // statistics.
    outcomeLines(initial, spindles, tieredTotals, tiered.failures);
  }
  // Shown in full: its node states are let go before the standard run, which does not read them.
  tiered.nodes = Container<Node>();

  const RunOutcome standard =
      finishRun(loaded, preset, standardTurn, stdSpec, dt, SpecType::SpecNormal, opts, spindles);
  const CStats finalTotals = totalResources(standard.nodes);
  if (machine) {
    const auto k = static_cast<int64_t>(instances.size());
    // The number placed by the standard run alone, without the tiered placements.
    const int64_t a = standard.placedCount;
    // The counted side sums the primary lists, which hold no forthcoming instance: the allocated
    // side starts from what those lists held before the run, not from every loaded instance.
    const int64_t allocated = initial.csNinst + a;
    // Cross-checks two independent counts: 30 instances before and 10 placed must give 40 in the
    // final totals. A difference ends the program before any final key is printed.
    if (allocated != finalTotals.csNinst)
      exitErr(formatPrintf("internal inconsistency, allocated (%d) != counted (%d)\n", allocated, finalTotals.csNinst));
    // Must precede the front() call below, which needs a reason to exist.
    if (standard.failures.empty()) exitErr("Internal error, no failure reasons?!");
    cli::printKeys(keyPrefix, phaseStats(Phase::PFinal, finalTotals));
    std::string reason = failModeToRaw(standard.failures.front().first);
    for (char& c : reason) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Usage is the share of loaded instances in the filled cluster: 30 loaded and 10 added give
    // 0.75000000, so a lower value means more room was found.
    cli::printKeys(keyPrefix, {{"ALLOC_USAGE", formatPrintf("%.8f", static_cast<double>(k) / static_cast<double>(k + a))},
                               {"ALLOC_INSTANCES", formatPrintf("%d", a)},
                               {"ALLOC_FAIL_REASON", reason}});
    KeyPairs counts;
    // The list was sorted by finishRun, so the keys appear from the most frequent reason to the
    // least.
    for (const auto& [mode, n] : standard.failures)
      counts.emplace_back(formatPrintf("ALLOC_%s_CNT", failModeToRaw(mode)), formatPrintf("%d", n));
    cli::printKeys(keyPrefix, counts);
    // Closes the key output, so any new key has to be printed before it.
    cli::printFinal(keyPrefix, true);
  } else {
    toOut("Normal (fixed-size) allocation results:\n" +
          formatPrintf("  - %3d instances allocated\n", standard.placedCount));
    outcomeLines(initial, spindles, finalTotals, standard.failures);
  }
  // The report is out and nothing after it writes or reads anything: when it reached its streams,
  // the run ends here, as main would end it, without freeing the clusters cell by cell (a good
  // share of a large run). A failed stream returns as usual, for main to report it.
  if (mayEndAfterReport() && !standardStreamsFailure()) std::_Exit(0);
}

}  // namespace corvel::mirdex::program::capro
