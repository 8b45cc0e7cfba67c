// The loaded cluster and the allocator request, and the steps every cluster source shares:
// numbering, name lookup, tag interpretation, the unaccounted-resources check and the merge that
// completes raw data for the algorithms.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Group.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/Mirdex/Types.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Types.hpp"
#include "Corvel/Utils/ClockTime.hpp"

namespace corvel::mirdex {

// ---- loaded cluster and requests --------------------------------------------------------------

struct ClusterData {
  Container<Group> cdGroups;
  Container<Node> cdNodes;
  Container<Instance> cdInstances;
  std::vector<std::string> cdTags;
  IPolicy cdIPolicy;
  friend bool operator==(const ClusterData&, const ClusterData&) = default;
};

ClusterData emptyCluster();

struct Allocate {
  Instance instance;
  AllocDetails details;
  std::optional<std::vector<std::string>> restrictToNodes;
};
struct AllocateSecondary {
  int64_t instance;
};
struct Relocate {
  int64_t instance;
  int64_t requiredNodes;
  std::vector<int64_t> fromNodes;
};
struct NodeEvacuate {
  std::vector<int64_t> instances;
  EvacMode mode;
};
struct ChangeGroup {
  std::vector<int64_t> instances;
  std::vector<int64_t> targetGroups;
};
struct MultiAllocate {
  std::vector<std::pair<Instance, AllocDetails>> allocations;
};
using RqType = std::variant<Allocate, AllocateSecondary, Relocate, NodeEvacuate, ChangeGroup, MultiAllocate>;

struct Request {
  RqType rqType;
  ClusterData clusterData;
};

// Present for requests that place new instances, holding the one group name they agree on.
std::optional<std::optional<std::string>> isAllocationRequest(const RqType& rq);

// ---- numbering and lookups ----------------------------------------------------------------------

using NameIndex = std::map<std::string, int64_t>;

// Numbers the elements from 0 in list order; a repeated key maps to its last element, while
// every element stays in the container. `Mutable`: each made as a mutable object, which a merge
// that is handed the loaded cluster completes in place (see mergeMutableDataMissing).
template <class E, bool Mutable = false>
std::pair<NameIndex, Container<E>> assignIndices(const std::vector<std::pair<std::string, E>>& pairs) {
  NameIndex index;
  std::vector<std::pair<int64_t, typename Container<E>::Ptr>> elems;
  elems.reserve(pairs.size());
  int64_t i = 0;
  for (const auto& [key, e] : pairs) {
    index[key] = i;
    elems.emplace_back(i, std::make_shared<std::conditional_t<Mutable, E, const E>>(setIdx(e, i)));
    ++i;
  }
  return {std::move(index), Container<E>::fromSorted(elems)};
}

// The first text that `key` gives twice over the list, if any: loaders refuse such lists, since
// the later element would silently shadow the earlier one.
template <class E, class Key>
std::optional<std::string> firstRepeated(const std::vector<std::pair<std::string, E>>& pairs, Key&& key) {
  std::set<std::string> seen;
  for (const auto& p : pairs) {
    const std::string& k = key(p);
    if (!seen.insert(k).second) return k;
  }
  return std::nullopt;
}

Result<int64_t> lookupNode(const NameIndex& nodes, const std::string& instName, const std::string& nodeName);
Result<int64_t> lookupInstance(const NameIndex& instances, const std::string& instName);
Result<int64_t> lookupGroup(const NameIndex& groups, const std::string& nodeName, const std::string& groupKey);
Result<Container<Node>> setMaster(const NameIndex& nodes, const Container<Node>& container,
                                  const std::string& masterName);

template <class T>
Result<T> eitherLive(bool live, T fallback, const Result<T>& liveResult) {
  if (live) return liveResult;
  return Ok(std::move(fallback));
}

// ---- resource figures from outside -----------------------------------------------------------

// The largest magnitude a resource figure from outside may have: 2^36, which is 64 PiB of memory or
// disk in MiB, or that many CPUs or spindles. Within it every sum the planning forms stays exact:
// maxSimulatedNodes figures at the bound sum below 2^53, exact in a double, and a hundred million of
// them still fit in a signed 64-bit integer, so no cluster that fits in memory can overflow a sum.
inline constexpr int64_t maxFigure = int64_t{1} << 36;
// The most nodes one simulated node group may have; a simulated cluster of this size needs some
// hundreds of MiB.
inline constexpr int64_t maxSimulatedNodes = 100000;

// The largest magnitude of a ratio from outside: a policy's vCPU or spindle ratio, or a ratio option.
// Real clusters use a few to a few hundred. At this bound maxSimulatedNodes nodes of maxFigure CPUs
// still sum their vCPU limits within a signed 64-bit integer, and each limit is exact in a double.
// A negative vCPU ratio keeps its meaning (no CPU-ratio checks) and is bounded alike.
inline constexpr int64_t maxRatio = 1000;

// The refusal of a figure whose magnitude exceeds the bound (or that is not a number): the figure's
// name and value and the accepted range; nothing for a figure within range. A double figure shows
// as the number its source wrote when given, else as read; a whole number shows as an integer.
std::optional<std::string> figureRefusal(std::string_view field, int64_t value);
std::optional<std::string> figureRefusal(std::string_view field, double value, int64_t bound = maxFigure,
                                         const JSNumber* written = nullptr);
// The same for a ratio, against maxRatio.
std::optional<std::string> ratioRefusal(std::string_view field, double value, const JSNumber* written = nullptr);

// The names refusals give the figures that are read as doubles.
inline constexpr std::string_view figTotalMemory = "total memory";
inline constexpr std::string_view figTotalDisk = "total disk";
inline constexpr std::string_view figTotalCpus = "total CPUs";
inline constexpr std::string_view figVcpuRatio = "vcpu-ratio";
inline constexpr std::string_view figSpindleRatio = "spindle-ratio";

// Whose figure a refusal concerns, for a source to find what it wrote.
enum class FigureOwner { Node, ClusterPolicy, GroupPolicy };
// The number a source wrote for a figure it read as a double (by owner, index in its container and
// figure name), so that a refusal quotes it: a double does not hold every integer beyond 2^53.
// Asked only for a refused figure; nothing when the source cannot tell.
using WrittenFigure = std::function<std::optional<JSNumber>(FigureOwner, int64_t, std::string_view)>;
// The number of a text field as a reader of doubles takes it (surrounding blanks allowed), if the
// text is a plain decimal number.
std::optional<JSNumber> writtenNumber(std::string_view text);
// The number under the key of a JSON object (its first such pair), if it holds one; a value that is
// no object holds none.
std::optional<JSNumber> writtenNumber(const JSObject& object, std::string_view key);
std::optional<JSNumber> writtenNumber(const JSValue& object, std::string_view key);

// The message of a refusal: the source, the element that holds the figure and the refusal.
std::string figureFailure(std::string_view source, std::string_view element, const std::string& refusal);

// The data unchanged when every node, instance and instance-policy figure and every policy ratio is
// within range, else the first refusal, naming the source, the element and the field.
Result<ClusterData> checkFigures(std::string_view source, ClusterData cd, const WrittenFigure& written = nullptr);
// The same refusal for one instance alone, nothing when its figures are within range.
std::optional<std::string> instanceFigureRefusal(std::string_view source, const Instance& inst);

// ---- per-element adjustments --------------------------------------------------------------------

ClusterData clearDynUData(const ClusterData& cd);
Result<ClusterData> clearDynU(const ClusterData& cd);
Instance updateExclTags(const std::vector<std::string>& prefixes, const Instance& inst);
Instance updateDesiredLocationTags(const std::vector<std::string>& prefixes, const Instance& inst);
std::optional<AutoRepairPolicy> extractArPolicy(const std::vector<std::string>& tags, const ClockTime& now);

// ---- names and tag declarations -----------------------------------------------------------------

std::string longestDomain(const std::vector<std::string>& names);
std::string commonSuffix(const Container<Node>& nodes, const Container<Instance>& instances);
std::vector<std::string> extractExTags(const std::vector<std::string>& tags);
std::vector<std::string> extractDesiredLocations(const std::vector<std::string>& tags);

// ---- unaccounted resources ----------------------------------------------------------------------

Node updateMemStat(const Node& node, const Container<Instance>& instances);
// The warnings, highest node index first, and every node with its memory statistics redone.
std::pair<std::vector<std::string>, Container<Node>> updateMissing(const Container<Node>& nodes,
                                                                   const Container<Instance>& instances,
                                                                   int64_t staticKvmNodeMemory);
// Writes the warnings to standard error, nothing for none.
void maybeShowWarnings(const std::vector<std::string>& warnings);

// ---- merge --------------------------------------------------------------------------------------

Result<ClusterData> mergeData(const std::vector<std::pair<std::string, DynUtil>>& utilisation,
                              const std::vector<std::string>& exclusionTags,
                              const std::vector<std::string>& selectedInstances,
                              const std::vector<std::string>& excludedInstances, const ClockTime& now,
                              const ClusterData& cd);
// mergeData followed by updateMissing on its nodes and instances, in one pass over the nodes: the
// same warnings and cluster.
Result<std::pair<std::vector<std::string>, ClusterData>> mergeDataMissing(
    const std::vector<std::pair<std::string, DynUtil>>& utilisation, const std::vector<std::string>& exclusionTags,
    const std::vector<std::string>& selectedInstances, const std::vector<std::string>& excludedInstances,
    const ClockTime& now, const ClusterData& cd, int64_t staticKvmNodeMemory);
// mergeDataMissing of a cluster handed over whose nodes were all made as mutable objects (as the
// simulation and text backends make them), and with `instancesMadeMutable` its instances too:
// when no other holder shares their cells or elements, they are completed in place instead of
// copied. The same warnings and cluster.
Result<std::pair<std::vector<std::string>, ClusterData>> mergeMutableDataMissing(
    const std::vector<std::pair<std::string, DynUtil>>& utilisation, const std::vector<std::string>& exclusionTags,
    const std::vector<std::string>& selectedInstances, const std::vector<std::string>& excludedInstances,
    const ClockTime& now, ClusterData&& cd, int64_t staticKvmNodeMemory, bool instancesMadeMutable = false);

// ---- files --------------------------------------------------------------------------------------

// The most an input file (text state, utilisation, request, monitoring data) may hold: many times
// the state or request of the largest clusters, and a bound on what a wrong file (a device without
// end, a disk image) can take before it is refused.
inline constexpr uint64_t inputFileLimit = uint64_t{1} << 30;

// The whole content of a file; a failure to open or read it, a file larger than the limit
// and a file that does not fit in memory raise an IOError that names the file and the cause.
std::string readWholeFile(const std::string& path, uint64_t limit = inputFileLimit);
// The same for what is left of standard input, named "standard input".
std::string readStandardInput(uint64_t limit = inputFileLimit);

}  // namespace corvel::mirdex

namespace corvel {

template <>
struct ShowTraits<mirdex::ClusterData> {
  static void showsPrec(int prec, const mirdex::ClusterData& x, std::string& out);
};
template <>
struct ShowTraits<mirdex::RqType> {
  static void showsPrec(int prec, const mirdex::RqType& x, std::string& out);
};
template <>
struct ShowTraits<mirdex::Request> {
  static void showsPrec(int prec, const mirdex::Request& x, std::string& out);
};

}  // namespace corvel
