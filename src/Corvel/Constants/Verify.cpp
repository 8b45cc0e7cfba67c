/*
 * Supplies the bodies behind the set and list accessors of the verification, state and allocator
 * constants. Each container held here is a function-local static: the first call builds it, later
 * calls return a reference to the same object, and C++ guarantees that concurrent first calls
 * build it once. Most sets are taken straight from an enum, while the verification triples come
 * from a macro table and are then gathered by hand into one set. No call order is needed, because
 * a function builds what it depends on when it runs.
 */
#include "Corvel/Constants/Verify.hpp"

namespace corvel {

const TextSet& verifyOptionalChecks() {
  static const TextSet v = enumTextSet<VerifyOptionalChecks>();
  return v;
}

// Turns one table row into an accessor with its own static triple. The code element is the enum
// case's raw text, not the accessor's name, so renaming an accessor leaves the reported text
// unchanged.
#define CORVEL_CV_DEFINE(name, kind, code, desc)                                        \
  const CvErrorTriple& name() {                                                         \
    static const CvErrorTriple v{str(kind), str(enumRawText(CVErrorCode::code)), desc};     \
    return v;                                                                           \
  }
CORVEL_CV_ERROR_CODES(CORVEL_CV_DEFINE)
#undef CORVEL_CV_DEFINE

const FrozenSet<CvErrorTriple>& cvAllEcodes() {
  // This list is not generated from the table. The table has 41 rows and 39 are listed here, so a
  // new row gets an accessor automatically but joins this set only when its call is added by hand.
  static const FrozenSet<CvErrorTriple> v = mkSet(std::vector<CvErrorTriple>{
      cvEclustercfg(),
      cvEclustercert(),
      cvEclusterfilecheck(),
      cvEclusterdanglingnodes(),
      cvEclusterdanglinginst(),
      cvEinstancebadnode(),
      cvEinstancedown(),
      cvEinstancelayout(),
      cvEinstancemissingdisk(),
      cvEinstancefaultydisk(),
      cvEinstancewrongnode(),
      cvEinstancesplitgroups(),
      cvEinstancepolicy(),
      cvEinstanceunsuitablenode(),
      cvEinstancemissingcfgparameter(),
      cvEnodedrbd(),
      cvEnodedrbdversion(),
      cvEnodedrbdhelper(),
      cvEnodefilecheck(),
      cvEnodehooks(),
      cvEnodehv(),
      cvEnodelvm(),
      cvEnoden1(),
      cvEnodenet(),
      cvEnodeos(),
      cvEnodeorphaninstance(),
      cvEnodeorphanlv(),
      cvEnoderpc(),
      cvEnodessh(),
      cvEnodeversion(),
      cvEnodesetup(),
      cvEnodetime(),
      cvEnodeoobpath(),
      cvEnodeuserscripts(),
      cvEnodefilestoragepaths(),
      cvEnodefilestoragepathunusable(),
      cvEnodesharedfilestoragepathunusable(),
      cvEnodeglusterstoragepathunusable(),
      cvEgroupdifferentpvsize(),
  });
  return v;
}
const TextSet& cvAllEcodesStrings() {
  static const TextSet v = enumTextSet<CVErrorCode>();
  return v;
}

const TextSet& inststAll() {
  static const TextSet v = enumTextSet<InstanceStatus>();
  return v;
}
const TextSet& adminstAll() {
  static const TextSet v = enumTextSet<AdminState>();
  return v;
}
const FrozenSet<AdminStateSource>& adminStateSources() {
  // Holds the enum values themselves, so it goes through enumAll and mkSet instead of the text
  // helper used by its neighbours.
  static const FrozenSet<AdminStateSource> v = mkSet(enumAll<AdminStateSource>());
  return v;
}
const TextSet& nrAll() {
  static const TextSet v = enumTextSet<NodeRole>();
  return v;
}
const TextSet& oobCommands() {
  static const TextSet v = enumTextSet<OobCommand>();
  return v;
}
const TextSet& oobStatuses() {
  static const TextSet v = enumTextSet<OobStatus>();
  return v;
}
const TextSet& validIallocatorDirections() {
  static const TextSet v = enumTextSet<IAllocatorTestDir>();
  return v;
}
const TextSet& validIallocatorModes() {
  static const TextSet v = enumTextSet<IAllocatorMode>();
  return v;
}
// Forwards the build configuration's own list by reference; no second copy is kept here.
const TextList& iallocatorSearchPath() { return autoconf::iallocatorSearchPath(); }
const TextSet& nodeEvacModes() {
  static const TextSet v = enumTextSet<EvacMode>();
  return v;
}
const TextSet& validTagTypes() {
  static const TextSet v = enumTextSet<TagKind>();
  return v;
}
const TextSet& rebootTypes() {
  static const TextSet v = enumTextSet<RebootType>();
  return v;
}
const TextList& rebootBehaviors() {
  static const TextList v{str(instanceRebootAllowed), str(instanceRebootExit)};
  return v;
}

}  // namespace corvel
