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
#include <string_view>
#include <tuple>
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

// The lists and small records an instance rarely changes. The copies of one instance (a capacity
// run places tens of thousands of one template) share them all behind one pointer, where seven
// each took a pointer of their own in every copy; each is still held once however many hold it.
struct InstanceLists {
  SharedValue<std::vector<Disk>> disks;
  SharedOr<DynUtil, BaseUtil> util;
  SharedValue<std::vector<std::string>> allTags;
  SharedValue<std::vector<std::string>> exclTags;
  SharedValue<std::set<std::string>> dsrdLocTags;
  SharedOr<AutoRepairPolicy, NoAutoRepair> arPolicy;
  SharedValue<std::vector<Nic>> nics;
  // The alias where the name does not hold it (most instances' does; a capacity run's copies' always).
  std::string alias;
  int64_t spindleUse = 0;
  friend bool operator==(const InstanceLists&, const InstanceLists&) = default;
  bool sameBesideAlias(const InstanceLists& o) const {
    return disks == o.disks && util == o.util && allTags == o.allTags && exclTags == o.exclTags &&
           dsrdLocTags == o.dsrdLocTags && arPolicy == o.arPolicy && nics == o.nics && spindleUse == o.spindleUse;
  }
};
struct NoInstanceLists {
  static const InstanceLists& get();
};

// The lists are shared by the copies of one instance, so they are replaced whole, never edited in
// place; so are the load and the repair policy, and the spindle use, which sits with them.
struct Instance {
  // An alias set to the name, or to the name shortened at its end, reads from the name from then
  // on: a name written alone carries it along, so where it must stay, set the alias again after
  // the name.
  std::string name;
  int64_t mem = 0;
  int64_t dsk = 0;
  int64_t vcpus = 0;
  InstanceStatus runSt = InstanceStatus::Running;
  // Node and instance indices are counted from 0 (instance lists hold them in 32 bits already):
  // narrow, they pack beside the run state, which keeps a record of a run's tens of thousands of
  // copies 16 bytes smaller.
  int32_t pNode = -1;
  int32_t sNode = -1;
  int32_t idx = -1;
  bool movable = false;
  bool autoBalance = false;
  bool forthcoming = false;
 private:
  // How many characters the alias lacks at the end of the name (a loaded cluster's aliases are
  // its names without their common domain), or `aliasInLists` where the lists hold it: a copy keeps
  // one text, not two, and a loaded instance's alias takes no lists of its own.
  static constexpr uint8_t aliasInLists = 255;
  uint8_t aliasCut_ = 0;

 public:
  DiskTemplate diskTemplate = DiskTemplate::DTDiskless;
  int64_t locationScore = 0;

  const SharedValue<std::vector<Disk>>& disks() const { return lists_.get().disks; }
  const SharedOr<DynUtil, BaseUtil>& util() const { return lists_.get().util; }
  const SharedValue<std::vector<std::string>>& allTags() const { return lists_.get().allTags; }
  const SharedValue<std::vector<std::string>>& exclTags() const { return lists_.get().exclTags; }
  const SharedValue<std::set<std::string>>& dsrdLocTags() const { return lists_.get().dsrdLocTags; }
  const SharedOr<AutoRepairPolicy, NoAutoRepair>& arPolicy() const { return lists_.get().arPolicy; }
  const SharedValue<std::vector<Nic>>& nics() const { return lists_.get().nics; }
  void setDisks(SharedValue<std::vector<Disk>> v) { edit(&InstanceLists::disks, std::move(v)); }
  void setUtil(SharedOr<DynUtil, BaseUtil> v) { edit(&InstanceLists::util, std::move(v)); }
  void setAllTags(SharedValue<std::vector<std::string>> v) { edit(&InstanceLists::allTags, std::move(v)); }
  void setExclTags(SharedValue<std::vector<std::string>> v) { edit(&InstanceLists::exclTags, std::move(v)); }
  void setDsrdLocTags(SharedValue<std::set<std::string>> v) { edit(&InstanceLists::dsrdLocTags, std::move(v)); }
  void setArPolicy(SharedOr<AutoRepairPolicy, NoAutoRepair> v) { edit(&InstanceLists::arPolicy, std::move(v)); }
  void setNics(SharedValue<std::vector<Nic>> v) { edit(&InstanceLists::nics, std::move(v)); }
  std::string_view aliasView() const {
    if (aliasCut_ == aliasInLists) return lists_.get().alias;
    return std::string_view(name).substr(0, name.size() - std::min<size_t>(name.size(), aliasCut_));
  }
  std::string alias() const { return std::string(aliasView()); }
  void setAlias(std::string a) {
    if (a.size() <= name.size() && name.size() - a.size() < aliasInLists && name.starts_with(a)) {
      aliasCut_ = static_cast<uint8_t>(name.size() - a.size());
      return;
    }
    aliasCut_ = aliasInLists;
    if (lists_.get().alias == a) return;
    InstanceLists l = lists_.get();
    l.alias = std::move(a);
    lists_ = std::move(l);
  }
  const int64_t& spindleUse() const { return lists_.get().spindleUse; }
  void setSpindleUse(int64_t v) {
    if (spindleUse() == v) return;
    InstanceLists l = lists_.get();
    l.spindleUse = v;
    lists_ = std::move(l);
  }
  const InstanceLists& lists() const { return lists_.get(); }
  void setLists(InstanceLists l) { lists_ = std::move(l); }
  // The holder of the lists itself. Instances whose lists are equal may share one, as the copies
  // of one instance do: a loader so holds once the lists of the instances it reads alike.
  using ListsHolder = SharedOr<InstanceLists, NoInstanceLists>;
  const ListsHolder& listsHolder() const { return lists_; }
  void setListsHolder(ListsHolder h) { lists_ = std::move(h); }
  // True when both share one holder of their lists (or both hold none).
  bool sharesListsWith(const Instance& o) const { return lists_.sharesWith(o.lists_); }

  // The alias is compared as read: a record keeps it in one of two places.
  friend bool operator==(const Instance& a, const Instance& b);

 private:
  // The holder is replaced, never written: other copies read it too. A value the holder has
  // already (an emptied list that was empty) keeps the holder, which the copies go on sharing.
  template <class V>
  void edit(V InstanceLists::*field, V v) {
    if ((lists_.get().*field).sharesWith(v)) return;
    InstanceLists l = lists_.get();
    l.*field = std::move(v);
    lists_ = std::move(l);
  }
  auto plainFields() const {
    return std::tie(name, mem, dsk, vcpus, runSt, pNode, sNode, idx, movable, autoBalance, forthcoming, diskTemplate,
                    locationScore);
  }
  SharedOr<InstanceLists, NoInstanceLists> lists_;
};

inline bool operator==(const Instance& a, const Instance& b) {
  return a.plainFields() == b.plainFields() && a.aliasView() == b.aliasView() &&
         a.lists_.get().sameBesideAlias(b.lists_.get());
}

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
inline std::vector<std::string> allNames(const Instance& i) { return {i.name, i.alias()}; }
inline int64_t idxOf(const Instance& i) { return i.idx; }

// Run state.
bool isRunning(const Instance& i);
// In line, as are the disk template's tests below: the checks of every candidate move ask them,
// and as calls they cost a candidate more than its arithmetic.
inline bool isOffline(const Instance& i) { return i.runSt == InstanceStatus::StatusOffline; }
inline bool notOffline(const Instance& i) { return !isOffline(i); }
bool instanceDown(const Instance& i);
// The run states in which an instance occupies memory on its primary node.
inline bool memoryUsingState(InstanceStatus st) {
  switch (st) {
    case InstanceStatus::ErrorUp:
    case InstanceStatus::NodeDown:
    case InstanceStatus::NodeOffline:
    case InstanceStatus::Running:
    case InstanceStatus::WrongNode:
      return true;
    default:
      return false;
  }
}
bool usesMemory(const Instance& i);
inline bool usesSecMem(const Instance& i) { return notOffline(i) && i.autoBalance; }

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
static_assert(localStorageTemplates.size() == 2);
inline bool usesLocalStorage(const Instance& i) {
  return i.diskTemplate == localStorageTemplates[0] || i.diskTemplate == localStorageTemplates[1];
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
