// Enumerations of the cluster: disk templates, tag kinds, allocation policies, instance statuses,
// migration modes, verification checks and codes, storage, hypervisors, out-of-band management and
// modification kinds, plus storage units.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/PyValue.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/THH/Enum.hpp"
#include "Corvel/Types/Values.hpp"

namespace corvel {

// ---- Disk templates ------------------------------------------------------------------------------

#define CORVEL_DISK_TEMPLATE_CASES(X)                                                          \
  X(DTDiskless, "diskless") X(DTFile, "file") X(DTSharedFile, "sharedfile") X(DTPlain, "plain") \
  X(DTBlock, "blockdev") X(DTDrbd8, "drbd") X(DTRbd, "rbd") X(DTExt, "ext") X(DTGluster, "gluster")
CORVEL_DECLARE_ENUM_TEXT(DiskTemplate, diskTemplate, CORVEL_DISK_TEMPLATE_CASES)
CORVEL_ENUM_JSON(DiskTemplate)

// Scripting literal: the raw text in quoted form.
template <>
struct PyValue<DiskTemplate> {
  static std::string showValue(DiskTemplate dt);
};

// Whether the cluster manager can move an instance of this template by itself (the planning model
// keeps its own list and does not ask this).
bool diskTemplateMovable(DiskTemplate dt);

// ---- Tag kinds and allocation policies -----------------------------------------------------------

#define CORVEL_TAG_KIND_CASES(X)                                                  \
  X(TagKindInstance, "instance") X(TagKindNode, "node") X(TagKindGroup, "nodegroup") \
  X(TagKindCluster, "cluster") X(TagKindNetwork, "network")
CORVEL_DECLARE_ENUM_TEXT(TagKind, tagKind, CORVEL_TAG_KIND_CASES)
CORVEL_ENUM_JSON(TagKind)

// Declaration order is preference order: multi-group allocation sorts groups by it.
#define CORVEL_ALLOC_POLICY_CASES(X) \
  X(AllocPreferred, "preferred") X(AllocLastResort, "last_resort") X(AllocUnallocable, "unallocable")
CORVEL_DECLARE_ENUM_TEXT(AllocPolicy, allocPolicy, CORVEL_ALLOC_POLICY_CASES)
CORVEL_ENUM_JSON(AllocPolicy)

// ---- Instance statuses ---------------------------------------------------------------------------

#define CORVEL_INSTANCE_STATUS_CASES(X)                                                      \
  X(StatusDown, "ADMIN_down") X(StatusOffline, "ADMIN_offline") X(ErrorDown, "ERROR_down")   \
  X(ErrorUp, "ERROR_up") X(NodeDown, "ERROR_nodedown") X(NodeOffline, "ERROR_nodeoffline") \
  X(Running, "running") X(UserDown, "USER_down") X(WrongNode, "ERROR_wrongnode")
CORVEL_DECLARE_ENUM_TEXT(InstanceStatus, instanceStatus, CORVEL_INSTANCE_STATUS_CASES)
CORVEL_ENUM_JSON(InstanceStatus)

// ---- Migration modes and optional verification checks --------------------------------------------

#define CORVEL_MIGRATION_MODE_CASES(X) X(MigrationLive, "live") X(MigrationNonLive, "non-live")
CORVEL_DECLARE_ENUM_TEXT(MigrationMode, migrationMode, CORVEL_MIGRATION_MODE_CASES)
CORVEL_ENUM_JSON(MigrationMode)

#define CORVEL_VERIFY_OPTIONAL_CHECKS_CASES(X) \
  X(VerifyNPlusOneMem, "nplusone_mem") X(VerifyHVParamAssessment, "hvparam_assessment")
CORVEL_DECLARE_ENUM_TEXT(VerifyOptionalChecks, verifyOptionalChecks,
                         CORVEL_VERIFY_OPTIONAL_CHECKS_CASES)
CORVEL_ENUM_JSON(VerifyOptionalChecks)

// Scripting literal: the bare raw text, without quotes.
template <>
struct PyValue<VerifyOptionalChecks> {
  static std::string showValue(VerifyOptionalChecks c);
};

// ---- Cluster-verification error codes ------------------------------------------------------------
// The raw text of CvE<WORD> is E<WORD>.

#define CORVEL_CV_CODE(X, w) X(CvE##w, "E" #w)
#define CORVEL_CV_ERROR_CODE_CASES(X)                                                            \
  CORVEL_CV_CODE(X, CLUSTERCFG) CORVEL_CV_CODE(X, CLUSTERCERT)                                   \
  CORVEL_CV_CODE(X, CLUSTERCLIENTCERT) CORVEL_CV_CODE(X, CLUSTERFILECHECK)                       \
  CORVEL_CV_CODE(X, CLUSTERDANGLINGNODES) CORVEL_CV_CODE(X, CLUSTERDANGLINGINST)                 \
  CORVEL_CV_CODE(X, INSTANCEBADNODE) CORVEL_CV_CODE(X, INSTANCEDOWN)                             \
  CORVEL_CV_CODE(X, INSTANCELAYOUT) CORVEL_CV_CODE(X, INSTANCEMISSINGDISK)                       \
  CORVEL_CV_CODE(X, INSTANCEFAULTYDISK) CORVEL_CV_CODE(X, INSTANCEWRONGNODE)                     \
  CORVEL_CV_CODE(X, INSTANCESPLITGROUPS) CORVEL_CV_CODE(X, INSTANCEPOLICY)                       \
  CORVEL_CV_CODE(X, INSTANCEUNSUITABLENODE) CORVEL_CV_CODE(X, INSTANCEMISSINGCFGPARAMETER)       \
  CORVEL_CV_CODE(X, NODEDRBD) CORVEL_CV_CODE(X, NODEDRBDVERSION)                                 \
  CORVEL_CV_CODE(X, NODEDRBDHELPER) CORVEL_CV_CODE(X, NODEFILECHECK) CORVEL_CV_CODE(X, NODEHOOKS) \
  CORVEL_CV_CODE(X, NODEHV) CORVEL_CV_CODE(X, NODELVM) CORVEL_CV_CODE(X, NODEN1)                 \
  CORVEL_CV_CODE(X, NODENET) CORVEL_CV_CODE(X, NODEOS) CORVEL_CV_CODE(X, NODEORPHANINSTANCE)     \
  CORVEL_CV_CODE(X, NODEORPHANLV) CORVEL_CV_CODE(X, NODERPC) CORVEL_CV_CODE(X, NODESSH)          \
  CORVEL_CV_CODE(X, NODEVERSION) CORVEL_CV_CODE(X, NODESETUP) CORVEL_CV_CODE(X, NODETIME)        \
  CORVEL_CV_CODE(X, NODEOOBPATH) CORVEL_CV_CODE(X, NODEUSERSCRIPTS)                              \
  CORVEL_CV_CODE(X, NODEFILESTORAGEPATHS) CORVEL_CV_CODE(X, NODEFILESTORAGEPATHUNUSABLE)         \
  CORVEL_CV_CODE(X, NODESHAREDFILESTORAGEPATHUNUSABLE)                                           \
  CORVEL_CV_CODE(X, NODEGLUSTERSTORAGEPATHUNUSABLE) CORVEL_CV_CODE(X, GROUPDIFFERENTPVSIZE)      \
  CORVEL_CV_CODE(X, EXTAGS)
CORVEL_DECLARE_ENUM_TEXT(CVErrorCode, cVErrorCode, CORVEL_CV_ERROR_CODE_CASES)
CORVEL_ENUM_JSON(CVErrorCode)

// Scripting literal: the bare raw text, without quotes.
template <>
struct PyValue<CVErrorCode> {
  static std::string showValue(CVErrorCode c);
};

// ---- Modification kinds, hypervisors, out-of-band management -------------------------------------

#define CORVEL_DDM_SIMPLE_CASES(X)                                                   \
  X(DdmSimpleAdd, "add") X(DdmSimpleAttach, "attach") X(DdmSimpleRemove, "remove") \
  X(DdmSimpleDetach, "detach")
CORVEL_DECLARE_ENUM_TEXT(DdmSimple, ddmSimple, CORVEL_DDM_SIMPLE_CASES)
CORVEL_ENUM_JSON(DdmSimple)

#define CORVEL_DDM_FULL_CASES(X)                                               \
  X(DdmFullAdd, "add") X(DdmFullAttach, "attach") X(DdmFullRemove, "remove") \
  X(DdmFullDetach, "detach") X(DdmFullModify, "modify")
CORVEL_DECLARE_ENUM_TEXT(DdmFull, ddmFull, CORVEL_DDM_FULL_CASES)
CORVEL_ENUM_JSON(DdmFull)

#define CORVEL_HYPERVISOR_CASES(X)                                                             \
  X(Kvm, "kvm") X(XenPvm, "xen-pvm") X(Chroot, "chroot") X(XenHvm, "xen-hvm") X(Lxc, "lxc") \
  X(Fake, "fake")
CORVEL_DECLARE_ENUM_TEXT(Hypervisor, hypervisor, CORVEL_HYPERVISOR_CASES)
CORVEL_ENUM_JSON(Hypervisor)

// Scripting literal: the raw text in quoted form.
template <>
struct PyValue<Hypervisor> {
  static std::string showValue(Hypervisor h);
};

#define CORVEL_OOB_COMMAND_CASES(X)                                                      \
  X(OobHealth, "health") X(OobPowerCycle, "power-cycle") X(OobPowerOff, "power-off") \
  X(OobPowerOn, "power-on") X(OobPowerStatus, "power-status")
CORVEL_DECLARE_ENUM_TEXT(OobCommand, oobCommand, CORVEL_OOB_COMMAND_CASES)
CORVEL_ENUM_JSON(OobCommand)

#define CORVEL_OOB_STATUS_CASES(X)                                                    \
  X(OobStatusCritical, "CRITICAL") X(OobStatusOk, "OK") X(OobStatusUnknown, "UNKNOWN") \
  X(OobStatusWarning, "WARNING")
CORVEL_DECLARE_ENUM_TEXT(OobStatus, oobStatus, CORVEL_OOB_STATUS_CASES)
CORVEL_ENUM_JSON(OobStatus)

// ---- Storage types and storage units -------------------------------------------------------------

#define CORVEL_STORAGE_TYPE_CASES(X)                                                       \
  X(StorageFile, "file") X(StorageSharedFile, "sharedfile") X(StorageGluster, "gluster") \
  X(StorageLvmPv, "lvm-pv") X(StorageLvmVg, "lvm-vg") X(StorageDiskless, "diskless")   \
  X(StorageBlock, "blockdev") X(StorageRados, "rados") X(StorageExt, "ext")
CORVEL_DECLARE_ENUM_TEXT(StorageType, storageType, CORVEL_STORAGE_TYPE_CASES)
CORVEL_ENUM_JSON(StorageType)

// The storage type on which a disk template keeps its disks; plain and drbd share the LVM volume group.
StorageType diskTemplateToStorageType(DiskTemplate dt);

// One storage unit of a node: its kind (one case per storage type), a key naming it, and for the
// two LVM kinds a flag whose meaning only the node daemon knows.
class StorageUnit {
 public:
  StorageType storageType() const { return type_; }
  const std::string& key() const { return key_; }
  // The flag of SULvmPv and SULvmVg; nothing for the other kinds.
  std::optional<bool> flag() const;

  friend bool operator==(const StorageUnit&, const StorageUnit&) = default;

 private:
  friend StorageUnit makeStorageUnit(StorageType, std::string, bool);
  StorageUnit(StorageType t, std::string k, bool f) : type_(t), key_(std::move(k)), flag_(f) {}
  StorageType type_;
  std::string key_;
  bool flag_;  // always false for the kinds without a flag, so equality can compare it blindly
};

StorageUnit SUFile(std::string key);
StorageUnit SUSharedFile(std::string key);
StorageUnit SUGluster(std::string key);
StorageUnit SULvmPv(std::string key, bool flag);
StorageUnit SULvmVg(std::string key, bool flag);
StorageUnit SUDiskless(std::string key);
StorageUnit SUBlock(std::string key);
StorageUnit SURados(std::string key);
StorageUnit SUExt(std::string key);

// A storage unit whose parameter is not known yet.
struct StorageUnitRaw {
  StorageType storageType;
  std::string key;
};
StorageUnitRaw SURaw(StorageType type, std::string key);

// The unit of the raw unit's storage type; the flag is kept only for the two LVM kinds.
StorageUnit addParamsToStorageUnit(bool flag, const StorageUnitRaw& raw);

// ("<type text>","<key>",[True]) with quoted texts and no blanks.
std::string showStorageUnitTriple(StorageType type, const std::string& key, bool flag);

template <>
struct ShowTraits<StorageUnit> {
  static void showsPrec(int prec, const StorageUnit& u, std::string& out);
};

// Written as [type, key, params]. Units are never read back: the node daemon alone interprets them.
template <>
struct JSONTraits<StorageUnit> {
  static JSValue show(const StorageUnit& u);
  static Result<StorageUnit> read(const JSValue& v);
};

}  // namespace corvel
