// The capacity calculator role: loads a cluster and simulates, on copies of it, a tiered and a
// standard allocation of new instances, reporting how many fit while N+1 redundancy holds and
// which resource ran out first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/Common.hpp"
#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Capacity.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Group.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Loader.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex::program::capro {

enum class SpecType { SpecNormal, SpecTiered };
enum class Phase { PInitial, PFinal, PTiered };

using FailStats = std::vector<std::pair<FailMode, int64_t>>;
using SpecCounts = std::vector<std::pair<RSpec, int64_t>>;
using KeyPairs = std::vector<std::pair<std::string, std::string>>;

// What an allocation run leaves: why its last attempt failed, the cluster after it, every placed
// instance (newest first) and the totals after each placement (newest first; capro's own runs keep
// none, as it never reads them).
using AllocOutcome = AllocRunResult;

// What a run leaves for its report.
struct RunOutcome {
  FailStats failures;  // ranked by count, largest first
  Container<Node> nodes;
  int64_t placedCount = 0;
  SpecCounts specCounts;  // in placement order
};

std::string runName(SpecType t);         // "Standard", "Tiered"
std::string runDescription(SpecType t);  // "Standard (fixed-size)", "Tiered (initial size)"
std::string specKeyPrefix(SpecType t);   // "SPEC", "TSPEC_INI"
std::string phaseTag(Phase p);           // "INI", "FIN", "TRL"

// A table of (key, rendering) rows through which a spec or the cluster totals are shown.
template <class T>
using ColumnTable = std::vector<std::pair<std::string, std::function<std::string(const T&)>>>;

const ColumnTable<RSpec>& specColumns();
const ColumnTable<RSpec>& specColumnsWithSpindles();
const ColumnTable<CStats>& clusterColumns();
const ColumnTable<CStats>& clusterColumnsWithSpindles();

// "KEY value" per row, joined with ", ".
template <class T>
std::string resourceText(const T& value, const ColumnTable<T>& table) {
  std::string out;
  for (const auto& [key, render] : table) out += (out.empty() ? "" : ", ") + key + " " + render(value);
  return out;
}

// Used over total, in double precision; a zero total gives NaN or Infinity.
double memoryEfficiency(const CStats& cs);
double diskEfficiency(const CStats& cs);
double cpuEfficiency(const CStats& cs);
double spindleEfficiency(const CStats& cs);

// ---- machine-readable keys

// The 20 statistics keys of a phase (INI_SCORE ... INI_MNODE_DSK_AVAIL).
KeyPairs phaseStats(Phase p, const CStats& cs);
// KM_<label>_CPU, _NPU, _MEM, _DSK, _SPN.
KeyPairs allocInfoKeys(const std::string& label, const AllocInfo& info);
// The value of TSPEC: "mem,dsk,cpu,spn=count" per entry, joined by spaces.
std::string tspecValue(const SpecCounts& counts);

// ---- human-readable report

// The usage-efficiency lines of the totals.
std::string efficiencyLines(const CStats& cs, bool spindles);
// One aligned line per placed instance, oldest first; `placed` is newest first.
std::string placementListing(const Container<Node>& nodes, const PlacedInstances& placed);

// ---- allocation runs

// The specs of consecutive equal placements, oldest first, with their counts.
SpecCounts specCounts(const PlacedInstances& placed);
// Stable, largest count first.
FailStats sortFailures(FailStats stats);
// The new instance a run places copies of.
Instance specInstance(const RSpec& spec, DiskTemplate dt, int64_t spindleUse);
bool anyAllocableGroup(const Container<Group>& groups);
// The groups the runs may allocate into, and the options of every allocation call: the groups of
// bad nodes are closed unless existing errors are accepted; with independent groups the
// non-redundant ones are closed too and left out of the global N+1 test.
std::pair<Container<Group>, AlgorithmOptions> allocationContext(const cli::Options& opts,
                                                                const Container<Group>& groups,
                                                                const std::vector<Node>& badNodes,
                                                                const std::vector<int64_t>& nonRedundant);
// The outcome that replaces both runs when allocation must not start: N+1 already fails and
// nothing lets the runs ignore it.
std::optional<AllocOutcome> presetOutcome(const cli::Options& opts, const Container<Group>& contextGroups,
                                          const std::vector<Node>& badNodes, const Container<Node>& nodes,
                                          const Container<Instance>& instances);

// The nodes one instance of the template needs: 2 for drbd, else 1.
int64_t requiredNodes(DiskTemplate dt);
// The groups, in ascending index, whose nodes could not all be evacuated (a group without nodes is
// redundant); existing N+1 failures of offline nodes are ignored when they are accepted.
std::vector<int64_t> nonRedundantGroups(bool acceptExisting, const Container<Group>& groups,
                                        const Container<Node>& nodes, const Container<Instance>& instances);
// "Left [0,1]" for single nodes, "Right [(0,[1]),(1,[0])]" for node pairs.
std::string showAllocTargets(const AllocTargets& targets);
// The placement limit of --max-length: every negative value means no limit, as in the other roles.
std::optional<int64_t> placementLimit(int64_t maxLength);
// One tier of the tiered run: the placements of the tier's instance on top of `prev`, none once
// the limit (negative: none) is reached.
Result<AllocOutcome> tieredStep(const AlgorithmOptions& alg, int64_t maxLength, const AllocTargets& targets,
                                const AllocOutcome& prev, const Instance& inst);
// Reports a run's spec, placement map and node table, saves its state and reduces it to its
// outcome; the preset outcome, when present, stands for the run, which is then not run at all.
// `spindles` says whether the cluster has exclusive storage, which no run changes.
RunOutcome finishRun(const ClusterData& loaded, const std::optional<AllocOutcome>& preset,
                     const std::function<Result<AllocOutcome>()>& run, const RSpec& spec, DiskTemplate dt,
                     SpecType kind, const cli::Options& opts, bool spindles);

// The role's options, in the order of its help.
std::vector<cli::OptDescriptor> options();
// No positional arguments.
std::vector<ArgCompletion> arguments();

void main(const cli::Options& opts, const std::vector<std::string>& args);

}  // namespace corvel::mirdex::program::capro
