// The planning model's instance: what the loaders build for every virtual machine, what nodes
// take and release, and what the placement algorithms move.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Corvel/Mirdex/Nic.hpp"
#include "Corvel/Mirdex/Persistent.hpp"
#include "Corvel/Mirdex/Types.hpp"

namespace corvel::mirdex {

struct Disk {
  int64_t dskSize = 0;
  std::optional<int64_t> dskSpindles;
  friend bool operator==(const Disk&, const Disk&) = default;
};

// An instance's repair policy where none is set, and its load where none is measured, as for
// every copy a capacity run places.
struct NoAutoRepair {
  static const AutoRepairPolicy& get();
};
struct BaseUtil {
  static const DynUtil& get() { return baseUtil; }
};

// The lists below are shared by the copies of one instance (a capacity run places tens of thousands
// of one template), so they are replaced whole, never edited in place; so are the load and the repair policy.
struct Instance {
  std::string name;
  std::string alias;
  int64_t mem = 0;
  int64_t dsk = 0;
  SharedValue<std::vector<Disk>> disks;
  int64_t vcpus = 0;
  InstanceStatus runSt = InstanceStatus::Running;
  // Node and instance indices are counted from 0 (instance lists hold them in 32 bits already):
  // narrow, they pack beside the run state, which keeps a record of a run's tens of thousands of
  // copies 16 bytes smaller.
  int32_t pNode = -1;
  int32_t sNode = -1;
  int32_t idx = -1;
  SharedOr<DynUtil, BaseUtil> util;
  bool movable = false;
  bool autoBalance = false;
  bool forthcoming = false;
  DiskTemplate diskTemplate = DiskTemplate::DTDiskless;
  int64_t spindleUse = 0;
  SharedValue<std::vector<std::string>> allTags;
  SharedValue<std::vector<std::string>> exclTags;
  SharedValue<std::set<std::string>> dsrdLocTags;
  int64_t locationScore = 0;
  SharedOr<AutoRepairPolicy, NoAutoRepair> arPolicy;
  SharedValue<std::vector<Nic>> nics;
  friend bool operator==(const Instance&, const Instance&) = default;
};

extern const std::vector<DiskTemplate> movableDiskTemplates;
// Asked for every placement tried, so a test in line rather than a search of a list.
inline constexpr std::array<DiskTemplate, 2> localStorageTemplates{DiskTemplate::DTDrbd8, DiskTemplate::DTPlain};

Instance create(std::string name, int64_t mem, int64_t dsk, std::vector<Disk> disks, int64_t vcpus,
                InstanceStatus runSt, std::vector<std::string> allTags, bool autoBalance, int64_t pNode,
                int64_t sNode, DiskTemplate diskTemplate, int64_t spindleUse, std::vector<Nic> nics,
                bool forthcoming);

Instance setIdx(const Instance& i, int64_t idx);
Instance setName(const Instance& i, const std::string& name);
Instance setAlias(const Instance& i, const std::string& alias);
Instance setPri(const Instance& i, int64_t pNode);
Instance setSec(const Instance& i, int64_t sNode);
Instance setBoth(const Instance& i, int64_t pNode, int64_t sNode);
Instance setMovable(const Instance& i, bool movable);

// Element operations.
inline const std::string& nameOf(const Instance& i) { return i.name; }
inline std::vector<std::string> allNames(const Instance& i) { return {i.name, i.alias}; }
inline int64_t idxOf(const Instance& i) { return i.idx; }

// Run state.
bool isRunning(const Instance& i);
bool isOffline(const Instance& i);
bool notOffline(const Instance& i);
bool instanceDown(const Instance& i);
// The run states in which an instance occupies memory on its primary node.
bool memoryUsingState(InstanceStatus st);
bool usesMemory(const Instance& i);
bool usesSecMem(const Instance& i);

template <class F, class T>
T applyIfOnline(const Instance& i, F&& f, T v) {
  if (isOffline(i)) return v;
  return f(std::move(v));
}

// Disk template.
bool hasSecondary(const Instance& i);
std::vector<int64_t> allNodes(const Instance& i);
int64_t requiredNodes(DiskTemplate dt);
MirrorType mirrorType(const Instance& i);
inline bool usesLocalStorage(const Instance& i) {
  return std::find(localStorageTemplates.begin(), localStorageTemplates.end(), i.diskTemplate) != localStorageTemplates.end();
}

// Resources and policy checks.
RSpec specOf(const Instance& i);
std::optional<int64_t> getTotalSpindles(const Instance& i);
Result<Instance> shrinkByType(const Instance& i, FailMode f);
// Fails with the mode of the first resource whose comparison with the instance specification gives `direction`.
OpResult<Unit> instCompareISpec(std::strong_ordering direction, const Instance& i, const ISpec& spec,
                                bool exclStorage);
OpResult<Unit> instAboveISpec(const Instance& i, const ISpec& spec, bool exclStorage);
OpResult<Unit> instBelowISpec(const Instance& i, const ISpec& spec, bool exclStorage);
OpResult<Unit> instMatchesPolicy(const Instance& i, const IPolicy& pol, bool exclStorage);

}  // namespace corvel::mirdex

namespace corvel {

template <>
struct ShowTraits<mirdex::Disk> {
  static void showsPrec(int prec, const mirdex::Disk& x, std::string& out);
};
template <>
struct ShowTraits<mirdex::Instance> {
  static void showsPrec(int prec, const mirdex::Instance& x, std::string& out);
};

}  // namespace corvel
