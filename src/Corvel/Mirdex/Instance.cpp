/*
 * Builds instances, derives changed copies of them and checks them against instance policies.
 * Every setter returns a copy and leaves its argument alone, so the caller must keep the result.
 * Shrinking and the policy checks report failure as a value, while an index beyond 32 bits throws.
 * The policy check runs minimum and maximum through one comparison, `instCompareISpec`, told which
 * direction fails.
 */
#include "Corvel/Mirdex/Instance.hpp"

#include <algorithm>
#include <cstdint>

#include "Corvel/BasicTypes.hpp"

namespace corvel::mirdex {

const std::vector<DiskTemplate> movableDiskTemplates{DiskTemplate::DTDrbd8, DiskTemplate::DTBlock,
                                                     DiskTemplate::DTSharedFile, DiskTemplate::DTGluster,
                                                     DiskTemplate::DTRbd,   DiskTemplate::DTExt};

// Built on the first call, so the value is ready even for code that runs while globals are still
// being initialised; later calls return the same object.
const AutoRepairPolicy& NoAutoRepair::get() {
  static const AutoRepairPolicy none = ArNotEnabled{};
  return none;
}

const InstanceLists& NoInstanceLists::get() {
  static const InstanceLists none;
  return none;
}

namespace {
bool elemOf(DiskTemplate dt, const std::vector<DiskTemplate>& v) {
  return std::find(v.begin(), v.end(), dt) != v.end();
}

// Indices are the program's own, counted from 0, so one beyond 32 bits is a slip of its own.
int32_t narrowIndex(int64_t x) {
  // Tested before the cast, which would otherwise turn a large index into another plausible one:
  // 4294967296 would become 0. The -1 of an unset index passes.
  if (x < INT32_MIN || x > INT32_MAX) throw ProgrammingError("Instance: index out of the 32-bit range");
  return static_cast<int32_t>(x);
}
}  // namespace

Instance create(std::string name, int64_t mem, int64_t dsk, std::vector<Disk> disks, int64_t vcpus,
                InstanceStatus runSt, std::vector<std::string> allTags, bool autoBalance, int64_t pNode,
                int64_t sNode, DiskTemplate diskTemplate, int64_t spindleUse, std::vector<Nic> nics,
                bool forthcoming) {
  Instance i;
  i.name = std::move(name);
  i.mem = mem;
  i.dsk = dsk;
  i.vcpus = vcpus;
  i.runSt = runSt;
  i.pNode = narrowIndex(pNode);
  i.sNode = narrowIndex(sNode);
  i.idx = -1;
  i.movable = elemOf(diskTemplate, movableDiskTemplates);
  i.autoBalance = autoBalance;
  i.diskTemplate = diskTemplate;
  i.locationScore = 0;
  i.forthcoming = forthcoming;
  // The load and the repair policy stay at their defaults, which hold nothing.
  InstanceLists l;
  l.disks = std::move(disks);
  l.allTags = std::move(allTags);
  l.nics = std::move(nics);
  l.spindleUse = spindleUse;
  // Handed over in one go, since each single setter would copy the whole record of lists again.
  // The alias needs no entry: it reads as the name.
  i.setLists(std::move(l));
  return i;
}

Instance setIdx(const Instance& i, int64_t idx) {
  Instance r = i;
  r.idx = narrowIndex(idx);
  return r;
}
Instance setName(const Instance& i, const std::string& name) {
  Instance r = i;
  r.name = name;
  // Needed because the alias may be held as a count of characters cut from the name's end. With
  // the name "web.lan" and alias "web" that count is 4, and writing "mail.lan" alone would give
  // the alias "mail"; this call resets the count to 0.
  r.setAlias(name);
  return r;
}
Instance setAlias(const Instance& i, const std::string& alias) {
  Instance r = i;
  r.setAlias(alias);
  return r;
}
Instance setPri(const Instance& i, int64_t pNode) {
  Instance r = i;
  r.pNode = narrowIndex(pNode);
  return r;
}
Instance setSec(const Instance& i, int64_t sNode) {
  Instance r = i;
  r.sNode = narrowIndex(sNode);
  return r;
}
Instance setBoth(const Instance& i, int64_t pNode, int64_t sNode) {
  Instance r = i;
  r.pNode = narrowIndex(pNode);
  r.sNode = narrowIndex(sNode);
  return r;
}
Instance setMovable(const Instance& i, bool movable) {
  Instance r = i;
  r.movable = movable;
  return r;
}

bool isRunning(const Instance& i) {
  return i.runSt == InstanceStatus::Running || i.runSt == InstanceStatus::ErrorUp;
}
bool instanceDown(const Instance& i) { return !isRunning(i) && !isOffline(i); }
// Wider than `isRunning`, as `NodeDown` and `NodeOffline` count too, but a forthcoming instance
// takes no memory in any state.
bool usesMemory(const Instance& i) { return !i.forthcoming && memoryUsingState(i.runSt); }

bool hasSecondary(const Instance& i) { return i.diskTemplate == DiskTemplate::DTDrbd8; }
std::vector<int64_t> allNodes(const Instance& i) {
  if (hasSecondary(i)) return {i.pNode, i.sNode};
  return {i.pNode};
}
int64_t requiredNodes(DiskTemplate dt) { return dt == DiskTemplate::DTDrbd8 ? 2 : 1; }
MirrorType mirrorType(const Instance& i) { return templateMirrorType(i.diskTemplate); }

RSpec specOf(const Instance& i) {
  int64_t spn = 0;
  if (i.disks().size() == 1 && i.disks().front().dskSpindles) spn = *i.disks().front().dskSpindles;
  return {i.vcpus, i.mem, i.dsk, spn};
}

std::optional<int64_t> getTotalSpindles(const Instance& i) {
  int64_t total = 0;
  for (const auto& d : i.disks()) {
    // One disk without a count makes the whole total unknown, whereas no disks at all give 0.
    if (!d.dskSpindles) return std::nullopt;
    total += *d.dskSpindles;
  }
  return total;
}

Result<Instance> shrinkByType(const Instance& i, FailMode f) {
  switch (f) {
    case FailMode::FailMem: {
      int64_t v = i.mem - unitMem;
      // At least one unit must be left: an instance of two units shrinks to one, and one of a
      // single unit fails.
      if (v < unitMem) return Result<Instance>::bad("out of memory");
      Instance r = i;
      r.mem = v;
      return Result<Instance>::ok(std::move(r));
    }
    case FailMode::FailDisk: {
      std::vector<Disk> disks = i.disks();
      for (auto& d : disks) {
        d.dskSize -= unitDsk;
        // One disk left with less than a unit fails the whole step; only the local copy of the
        // list has been changed by then.
        if (d.dskSize < unitDsk) return Result<Instance>::bad("out of disk");
      }
      Instance r = i;
      r.dsk = i.dsk - unitDsk * static_cast<int64_t>(disks.size());
      r.setDisks(std::move(disks));
      return Result<Instance>::ok(std::move(r));
    }
    case FailMode::FailCPU: {
      int64_t v = i.vcpus - unitCpu;
      if (v < unitCpu) return Result<Instance>::bad("out of vcpus");
      Instance r = i;
      r.vcpus = v;
      return Result<Instance>::ok(std::move(r));
    }
    case FailMode::FailSpindles: {
      if (i.disks().size() != 1) return Result<Instance>::bad("Expected one disk, but found " + show(i.disks()));
      const Disk& d = i.disks().front();
      if (!d.dskSpindles) return Result<Instance>::bad("No spindles, shouldn't have happened");
      int64_t v = *d.dskSpindles - unitSpindle;
      if (v < unitSpindle) return Result<Instance>::bad("out of spindles");
      Instance r = i;
      r.setDisks({Disk{d.dskSize, v}});
      return Result<Instance>::ok(std::move(r));
    }
    default:
      return Result<Instance>::bad("Unhandled failure mode " + show(f));
  }
}

// Equality matches neither less nor greater, so a value right on the limit passes in both
// directions. The order of the tests decides which mode is reported when several resources fail.
OpResult<Unit> instCompareISpec(std::strong_ordering direction, const Instance& i, const ISpec& spec,
                                bool exclStorage) {
  auto fail = [](FailMode m) { return OpResult<Unit>::bad(m); };
  if ((i.mem <=> spec.iSpecMemorySize) == direction) return fail(FailMode::FailMem);
  for (const auto& d : i.disks())
    if ((d.dskSize <=> spec.iSpecDiskSize) == direction) return fail(FailMode::FailDisk);
  if ((i.vcpus <=> spec.iSpecCpuCount) == direction) return fail(FailMode::FailCPU);
  // With exclusive storage the disks' own counts are summed, and an unknown total fails in either
  // direction; otherwise the instance's single `spindleUse` is compared.
  if (exclStorage) {
    auto total = getTotalSpindles(i);
    if (!total || (*total <=> spec.iSpecSpindleUse) == direction) return fail(FailMode::FailSpindles);
  } else if ((i.spindleUse() <=> spec.iSpecSpindleUse) == direction) {
    return fail(FailMode::FailSpindles);
  }
  // A diskless instance is exempt from the disk count, so a minimum of one disk does not rule it
  // out.
  if (i.diskTemplate != DiskTemplate::DTDiskless &&
      (static_cast<int64_t>(i.disks().size()) <=> spec.iSpecDiskCount) == direction)
    return fail(FailMode::FailDiskCount);
  return OpResult<Unit>::ok(Unit{});
}

OpResult<Unit> instAboveISpec(const Instance& i, const ISpec& spec, bool exclStorage) {
  return instCompareISpec(std::strong_ordering::less, i, spec, exclStorage);
}

OpResult<Unit> instBelowISpec(const Instance& i, const ISpec& spec, bool exclStorage) {
  return instCompareISpec(std::strong_ordering::greater, i, spec, exclStorage);
}

OpResult<Unit> instMatchesPolicy(const Instance& i, const IPolicy& pol, bool exclStorage) {
  const auto& pairs = pol.iPolicyMinMaxISpecs;
  if (!pairs.empty()) {
    // One matching pair is enough. When none matches, the first pair's failure is reported,
    // whatever the later ones gave; with no pairs at all there are no limits to meet.
    std::optional<OpResult<Unit>> firstVerdict;
    bool anyOk = false;
    for (const auto& mm : pairs) {
      auto v = instAboveISpec(i, mm.minMaxISpecsMinSpec, exclStorage).andThen([&](const Unit&) {
        return instBelowISpec(i, mm.minMaxISpecsMaxSpec, exclStorage);
      });
      if (v.isOk()) {
        anyOk = true;
        break;
      }
      if (!firstVerdict) firstVerdict = v;
    }
    if (!anyOk) return *firstVerdict;
  }
  // Fitting the limits is not enough: the template must be listed too, so an empty list rejects
  // every instance. That rejection shares `FailDisk` with a disk size out of range.
  if (elemOf(i.diskTemplate, pol.iPolicyDiskTemplates)) return OpResult<Unit>::ok(Unit{});
  return OpResult<Unit>::bad(FailMode::FailDisk);
}

}  // namespace corvel::mirdex

namespace corvel {

void ShowTraits<mirdex::Disk>::showsPrec(int prec, const mirdex::Disk& x, std::string& out) {
  RecordShow r(prec, "Disk", out);
  r.field("dskSize", x.dskSize);
  r.field("dskSpindles", x.dskSpindles);
  r.done();
}

void ShowTraits<mirdex::Instance>::showsPrec(int prec, const mirdex::Instance& x, std::string& out) {
  RecordShow r(prec, "Instance", out);
  r.field("name", x.name);
  // Read through the accessor, so the text shows the alias in full even where it is stored as a
  // cut of the name.
  r.field("alias", x.alias());
  r.field("mem", x.mem);
  r.field("dsk", x.dsk);
  r.field("disks", x.disks());
  r.field("vcpus", x.vcpus);
  r.field("runSt", x.runSt);
  r.field("pNode", x.pNode);
  r.field("sNode", x.sNode);
  r.field("idx", x.idx);
  r.field("util", x.util());
  r.field("movable", x.movable);
  r.field("autoBalance", x.autoBalance);
  r.field("diskTemplate", x.diskTemplate);
  r.field("spindleUse", x.spindleUse());
  r.field("allTags", x.allTags());
  r.field("exclTags", x.exclTags());
  r.field("dsrdLocTags", x.dsrdLocTags());
  r.field("locationScore", x.locationScore);
  r.field("arPolicy", x.arPolicy());
  r.field("nics", x.nics());
  r.field("forthcoming", x.forthcoming);
  r.done();
}

}  // namespace corvel
