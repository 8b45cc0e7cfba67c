// Every enumeration of the vocabulary against its declared table: case names and raw values in
// declaration order, raw round trips, the fatal stepping texts, and the JSON form where it has one.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Corvel/JSON/Conv.hpp"
#include "Corvel/Types.hpp"
#include "TestUtil.hpp"

namespace corvel {
namespace {

using test::programmingError;

// (case name, raw value) in declaration order; integer raw values written in decimal.
template <class E>
struct Table;

#define TABLE(E, ...)                                                          \
  template <>                                                                  \
  struct Table<E> {                                                            \
    static std::vector<std::pair<std::string, std::string>> rows() { return {__VA_ARGS__}; } \
  };

TABLE(DiskTemplate, {"DTDiskless", "diskless"}, {"DTFile", "file"}, {"DTSharedFile", "sharedfile"},
      {"DTPlain", "plain"}, {"DTBlock", "blockdev"}, {"DTDrbd8", "drbd"}, {"DTRbd", "rbd"},
      {"DTExt", "ext"}, {"DTGluster", "gluster"})
TABLE(TagKind, {"TagKindInstance", "instance"}, {"TagKindNode", "node"},
      {"TagKindGroup", "nodegroup"}, {"TagKindCluster", "cluster"}, {"TagKindNetwork", "network"})
TABLE(AllocPolicy, {"AllocPreferred", "preferred"}, {"AllocLastResort", "last_resort"},
      {"AllocUnallocable", "unallocable"})
TABLE(InstanceStatus, {"StatusDown", "ADMIN_down"}, {"StatusOffline", "ADMIN_offline"},
      {"ErrorDown", "ERROR_down"}, {"ErrorUp", "ERROR_up"}, {"NodeDown", "ERROR_nodedown"},
      {"NodeOffline", "ERROR_nodeoffline"}, {"Running", "running"}, {"UserDown", "USER_down"},
      {"WrongNode", "ERROR_wrongnode"})
TABLE(MigrationMode, {"MigrationLive", "live"}, {"MigrationNonLive", "non-live"})
TABLE(VerifyOptionalChecks, {"VerifyNPlusOneMem", "nplusone_mem"},
      {"VerifyHVParamAssessment", "hvparam_assessment"})
TABLE(DdmSimple, {"DdmSimpleAdd", "add"}, {"DdmSimpleAttach", "attach"},
      {"DdmSimpleRemove", "remove"}, {"DdmSimpleDetach", "detach"})
TABLE(DdmFull, {"DdmFullAdd", "add"}, {"DdmFullAttach", "attach"}, {"DdmFullRemove", "remove"},
      {"DdmFullDetach", "detach"}, {"DdmFullModify", "modify"})
TABLE(Hypervisor, {"Kvm", "kvm"}, {"XenPvm", "xen-pvm"}, {"Chroot", "chroot"},
      {"XenHvm", "xen-hvm"}, {"Lxc", "lxc"}, {"Fake", "fake"})
TABLE(OobCommand, {"OobHealth", "health"}, {"OobPowerCycle", "power-cycle"},
      {"OobPowerOff", "power-off"}, {"OobPowerOn", "power-on"}, {"OobPowerStatus", "power-status"})
TABLE(OobStatus, {"OobStatusCritical", "CRITICAL"}, {"OobStatusOk", "OK"},
      {"OobStatusUnknown", "UNKNOWN"}, {"OobStatusWarning", "WARNING"})
TABLE(StorageType, {"StorageFile", "file"}, {"StorageSharedFile", "sharedfile"},
      {"StorageGluster", "gluster"}, {"StorageLvmPv", "lvm-pv"}, {"StorageLvmVg", "lvm-vg"},
      {"StorageDiskless", "diskless"}, {"StorageBlock", "blockdev"}, {"StorageRados", "rados"},
      {"StorageExt", "ext"})
TABLE(NICMode, {"NMBridged", "bridged"}, {"NMRouted", "routed"}, {"NMOvs", "openvswitch"},
      {"NMPool", "pool"})
TABLE(JobStatus, {"JOB_STATUS_QUEUED", "queued"}, {"JOB_STATUS_WAITING", "waiting"},
      {"JOB_STATUS_CANCELING", "canceling"}, {"JOB_STATUS_RUNNING", "running"},
      {"JOB_STATUS_CANCELED", "canceled"}, {"JOB_STATUS_SUCCESS", "success"},
      {"JOB_STATUS_ERROR", "error"})
TABLE(OpStatus, {"OP_STATUS_QUEUED", "queued"}, {"OP_STATUS_WAITING", "waiting"},
      {"OP_STATUS_CANCELING", "canceling"}, {"OP_STATUS_RUNNING", "running"},
      {"OP_STATUS_CANCELED", "canceled"}, {"OP_STATUS_SUCCESS", "success"},
      {"OP_STATUS_ERROR", "error"})
TABLE(FinalizedJobStatus, {"JobStatusCanceled", "canceled"}, {"JobStatusSuccessful", "success"},
      {"JobStatusFailed", "error"})
TABLE(OpSubmitPriority, {"OpPrioLow", "10"}, {"OpPrioNormal", "0"}, {"OpPrioHigh", "-10"})
TABLE(ELogType, {"ELogMessage", "message"}, {"ELogMessageList", "message-list"},
      {"ELogRemoteImport", "remote-import"}, {"ELogJqueueTest", "jqueue-test"},
      {"ELogDelayTest", "delay-test"})
TABLE(EvacMode, {"ChangePrimary", "primary-only"}, {"ChangeSecondary", "secondary-only"},
      {"ChangeAll", "all"})
TABLE(IAllocatorTestDir, {"IAllocatorDirIn", "in"}, {"IAllocatorDirOut", "out"})
TABLE(IAllocatorMode, {"IAllocatorAlloc", "allocate"},
      {"IAllocatorAllocateSecondary", "allocate-secondary"},
      {"IAllocatorMultiAlloc", "multi-allocate"}, {"IAllocatorReloc", "relocate"},
      {"IAllocatorNodeEvac", "node-evacuate"}, {"IAllocatorChangeGroup", "change-group"})
TABLE(InstCreateMode, {"InstCreate", "create"}, {"InstImport", "import"},
      {"InstRemoteImport", "remote-import"})
TABLE(FileDriver, {"FileLoop", "loop"}, {"FileBlktap", "blktap"}, {"FileBlktap2", "blktap2"})
TABLE(RebootType, {"RebootSoft", "soft"}, {"RebootHard", "hard"}, {"RebootFull", "full"})
TABLE(ExportMode, {"ExportModeLocal", "local"}, {"ExportModeRemote", "remote"})
TABLE(VType, {"VTypeString", "string"}, {"VTypeMaybeString", "maybe-string"},
      {"VTypeBool", "bool"}, {"VTypeSize", "size"}, {"VTypeInt", "int"}, {"VTypeFloat", "float"})
TABLE(NodeRole, {"NROffline", "O"}, {"NRDrained", "D"}, {"NRRegular", "R"},
      {"NRCandidate", "C"}, {"NRMaster", "M"})
TABLE(DiskMode, {"DiskRdOnly", "ro"}, {"DiskRdWr", "rw"})
TABLE(BlockDriver, {"BlockDrvManual", "manual"})
TABLE(AdminState, {"AdminOffline", "offline"}, {"AdminDown", "down"}, {"AdminUp", "up"})
TABLE(AdminStateSource, {"AdminSource", "admin"}, {"UserSource", "user"})
TABLE(StorageField, {"SFUsed", "used"}, {"SFName", "name"}, {"SFAllocatable", "allocatable"},
      {"SFFree", "free"}, {"SFSize", "size"})
TABLE(DiskAccessMode, {"DiskUserspace", "userspace"}, {"DiskKernelspace", "kernelspace"})
TABLE(LocalDiskStatus, {"DiskStatusOk", "1"}, {"DiskStatusSync", "2"}, {"DiskStatusUnknown", "3"},
      {"DiskStatusFaulty", "4"})
TABLE(ReplaceDisksMode, {"ReplaceOnPrimary", "replace_on_primary"},
      {"ReplaceOnSecondary", "replace_on_secondary"},
      {"ReplaceNewSecondary", "replace_new_secondary"}, {"ReplaceAuto", "replace_auto"})
TABLE(RpcTimeout, {"Urgent", "60"}, {"Fast", "300"}, {"Normal", "900"}, {"Slow", "3600"},
      {"FourHours", "14400"}, {"OneDay", "86400"})
TABLE(HotplugAction, {"HAAdd", "hotadd"}, {"HARemove", "hotremove"}, {"HAMod", "hotmod"})
TABLE(HotplugTarget, {"HTDisk", "disk"}, {"HTNic", "nic"})
TABLE(SshKeyType, {"RSA", "rsa"}, {"DSA", "dsa"}, {"ECDSA", "ecdsa"})
#undef TABLE

template <class E>
std::string rawOf(E e) {
  if constexpr (EnumTraits<E>::isInt)
    return showInt(enumRawInt(e));
  else
    return std::string(enumRawText(e));
}

template <class E>
class EnumTableTest : public ::testing::Test {};

using AllEnums = ::testing::Types<
    DiskTemplate, TagKind, AllocPolicy, InstanceStatus, MigrationMode, VerifyOptionalChecks, DdmSimple,
    DdmFull, Hypervisor, OobCommand, OobStatus, StorageType, NICMode, JobStatus, OpStatus,
    FinalizedJobStatus, OpSubmitPriority, ELogType, EvacMode, IAllocatorTestDir, IAllocatorMode,
    InstCreateMode, FileDriver, RebootType, ExportMode, VType, NodeRole, DiskMode, BlockDriver,
    AdminState, AdminStateSource, StorageField, DiskAccessMode, LocalDiskStatus, ReplaceDisksMode,
    RpcTimeout, HotplugAction, HotplugTarget, SshKeyType>;
TYPED_TEST_SUITE(EnumTableTest, AllEnums);

TYPED_TEST(EnumTableTest, CasesFollowTheDeclaredTable) {
  using E = TypeParam;
  const auto rows = Table<E>::rows();
  const std::vector<E> all = enumAll<E>();
  ASSERT_EQ(all.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(show(all[i]), rows[i].first);
    EXPECT_EQ(rawOf(all[i]), rows[i].second) << rows[i].first;
    EXPECT_EQ(enumFromEnum(all[i]), static_cast<int>(i));
    EXPECT_EQ(enumToEnum<E>(static_cast<int64_t>(i)), all[i]);
  }
  EXPECT_EQ(casesFrom<E>(0).toVector(), all);
  EXPECT_EQ(enumRangeFrom(enumMinBound<E>()).toVector(), all);
}

TYPED_TEST(EnumTableTest, RawValuesRoundTrip) {
  using E = TypeParam;
  for (E e : enumAll<E>()) {
    if constexpr (EnumTraits<E>::isInt)
      EXPECT_EQ(enumFromRawInt<E>(enumRawInt(e)), Result<E>::ok(e));
    else
      EXPECT_EQ(enumFromRawText<E>(enumRawText(e)), Result<E>::ok(e));
  }
}

TYPED_TEST(EnumTableTest, SteppingPastTheEndsIsAProgrammingError) {
  using E = TypeParam;
  const std::string name(EnumTraits<E>::typeName);
  const int64_t last = static_cast<int64_t>(enumCount<E>) - 1;
  const std::string range = ") is outside of enumeration's range (0," + showInt(last) + ")";
  EXPECT_EQ(programmingError([] { enumSucc(enumMaxBound<E>()); }),
            "succ{" + name + "}: tried to take `succ' of last tag in enumeration");
  EXPECT_EQ(programmingError([] { enumPred(enumMinBound<E>()); }),
            "pred{" + name + "}: tried to take `pred' of first tag in enumeration");
  EXPECT_EQ(programmingError([] { enumToEnum<E>(-1); }), "toEnum{" + name + "}: tag (-1" + range);
  EXPECT_EQ(programmingError([&] { enumToEnum<E>(last + 1); }),
            "toEnum{" + name + "}: tag (" + showInt(last + 1) + range);
  if (last > 0) {
    EXPECT_EQ(enumSucc(enumMinBound<E>()), enumToEnum<E>(1));
  }
}

TYPED_TEST(EnumTableTest, JSONFormIsTheRawValue) {
  using E = TypeParam;
  if constexpr (EnumWithJSON<E>) {
    for (E e : enumAll<E>()) {
      const JSValue js = showJSON(e);
      EXPECT_EQ(encodeJSON(js), EnumTraits<E>::isInt ? rawOf(e) : encodeJSONString(rawOf(e)));
      EXPECT_EQ(readJSON<E>(js), Result<E>::ok(e));
    }
    const std::vector<E> all = enumAll<E>();
    EXPECT_EQ(readJSONs<E>(showJSONs(all)), Result<std::vector<E>>::ok(all));
    EXPECT_EQ(test::failure(readJSONs<E>(test::J("{}"))), "Unable to read list");
    const std::string name(EnumTraits<E>::typeName);
    const std::string wrongShape = EnumTraits<E>::isInt ? "Unable to read Int" : "Unable to read String";
    EXPECT_EQ(test::failure(readJSON<E>(test::J("null"))), "Can't parse value for '" + name + "': " + wrongShape);
  }
}

// The enumerations that never travel as JSON values.
TEST(EnumTable, LocalDiskStatusAndRpcTimeoutHaveNoJSONForm) {
  EXPECT_FALSE(EnumWithJSON<LocalDiskStatus>);
  EXPECT_FALSE(EnumWithJSON<RpcTimeout>);
  EXPECT_TRUE(EnumWithJSON<StorageField>);
}

}  // namespace
}  // namespace corvel
