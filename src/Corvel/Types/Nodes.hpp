// Enumerations of nodes and disks: parameter value types, node roles, disk modes and access, block
// drivers, administrative states, storage fields, local disk statuses, replace-disks modes, RPC
// time-out classes, hot-plug actions and targets, SSH key types.
#pragma once

#include <cstdint>
#include <string>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/PyValue.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/THH/Enum.hpp"
#include "Corvel/Types/Values.hpp"

namespace corvel {

#define CORVEL_VTYPE_CASES(X)                                                                  \
  X(VTypeString, "string") X(VTypeMaybeString, "maybe-string") X(VTypeBool, "bool")            \
  X(VTypeSize, "size") X(VTypeInt, "int") X(VTypeFloat, "float")
CORVEL_DECLARE_ENUM_TEXT(VType, vType, CORVEL_VTYPE_CASES)
CORVEL_ENUM_JSON(VType)

// Scripting literal: the raw text in quoted form.
template <>
struct PyValue<VType> {
  static std::string showValue(VType t);
};

#define CORVEL_NODE_ROLE_CASES(X) \
  X(NROffline, "O") X(NRDrained, "D") X(NRRegular, "R") X(NRCandidate, "C") X(NRMaster, "M")
CORVEL_DECLARE_ENUM_TEXT(NodeRole, nodeRole, CORVEL_NODE_ROLE_CASES)
CORVEL_ENUM_JSON(NodeRole)

// The role word of a node role ("master candidate" for NRCandidate).
std::string roleDescription(NodeRole r);

#define CORVEL_DISK_MODE_CASES(X) X(DiskRdOnly, "ro") X(DiskRdWr, "rw")
CORVEL_DECLARE_ENUM_TEXT(DiskMode, diskMode, CORVEL_DISK_MODE_CASES)
CORVEL_ENUM_JSON(DiskMode)

#define CORVEL_BLOCK_DRIVER_CASES(X) X(BlockDrvManual, "manual")
CORVEL_DECLARE_ENUM_TEXT(BlockDriver, blockDriver, CORVEL_BLOCK_DRIVER_CASES)
CORVEL_ENUM_JSON(BlockDriver)

#define CORVEL_ADMIN_STATE_CASES(X) X(AdminOffline, "offline") X(AdminDown, "down") X(AdminUp, "up")
CORVEL_DECLARE_ENUM_TEXT(AdminState, adminState, CORVEL_ADMIN_STATE_CASES)
CORVEL_ENUM_JSON(AdminState)

#define CORVEL_ADMIN_STATE_SOURCE_CASES(X) X(AdminSource, "admin") X(UserSource, "user")
CORVEL_DECLARE_ENUM_TEXT(AdminStateSource, adminStateSource, CORVEL_ADMIN_STATE_SOURCE_CASES)
CORVEL_ENUM_JSON(AdminStateSource)

// Scripting literal: the raw text in quoted form.
template <>
struct PyValue<AdminStateSource> {
  static std::string showValue(AdminStateSource s);
};

#define CORVEL_STORAGE_FIELD_CASES(X)                                                          \
  X(SFUsed, "used") X(SFName, "name") X(SFAllocatable, "allocatable") X(SFFree, "free")       \
  X(SFSize, "size")
CORVEL_DECLARE_ENUM_TEXT(StorageField, storageField, CORVEL_STORAGE_FIELD_CASES)
CORVEL_ENUM_JSON(StorageField)

#define CORVEL_DISK_ACCESS_MODE_CASES(X) X(DiskUserspace, "userspace") X(DiskKernelspace, "kernelspace")
CORVEL_DECLARE_ENUM_TEXT(DiskAccessMode, diskAccessMode, CORVEL_DISK_ACCESS_MODE_CASES)
CORVEL_ENUM_JSON(DiskAccessMode)

// Integer forms count from 1, so comparing statuses and comparing their integers agree. No JSON form.
// Also declares the constants DiskStatusOk = 1 ... DiskStatusFaulty = 4.
#define CORVEL_LOCAL_DISK_STATUS_CASES(X) \
  X(DiskStatusOk, 1) X(DiskStatusSync, 2) X(DiskStatusUnknown, 3) X(DiskStatusFaulty, 4)
CORVEL_DECLARE_ENUM_INT_LITERALS(LocalDiskStatus, localDiskStatus, CORVEL_LOCAL_DISK_STATUS_CASES)

// "ok", "syncing", "unknown", "faulty".
std::string localDiskStatusName(LocalDiskStatus s);

#define CORVEL_REPLACE_DISKS_MODE_CASES(X)                                                      \
  X(ReplaceOnPrimary, "replace_on_primary") X(ReplaceOnSecondary, "replace_on_secondary")       \
  X(ReplaceNewSecondary, "replace_new_secondary") X(ReplaceAuto, "replace_auto")
CORVEL_DECLARE_ENUM_TEXT(ReplaceDisksMode, replaceDisksMode, CORVEL_REPLACE_DISKS_MODE_CASES)
CORVEL_ENUM_JSON(ReplaceDisksMode)

// Time-out classes of node daemon calls; the integer form is the time-out in seconds. No JSON form.
// Also declares the constants Urgent = 60 ... OneDay = 86400.
#define CORVEL_RPC_TIMEOUT_CASES(X)                                                              \
  X(Urgent, 60) X(Fast, 300) X(Normal, 900) X(Slow, 3600) X(FourHours, 14400) X(OneDay, 86400)
CORVEL_DECLARE_ENUM_INT_LITERALS(RpcTimeout, rpcTimeout, CORVEL_RPC_TIMEOUT_CASES)

#define CORVEL_HOTPLUG_ACTION_CASES(X) X(HAAdd, "hotadd") X(HARemove, "hotremove") X(HAMod, "hotmod")
CORVEL_DECLARE_ENUM_TEXT(HotplugAction, hotplugAction, CORVEL_HOTPLUG_ACTION_CASES)
CORVEL_ENUM_JSON(HotplugAction)

#define CORVEL_HOTPLUG_TARGET_CASES(X) X(HTDisk, "disk") X(HTNic, "nic")
CORVEL_DECLARE_ENUM_TEXT(HotplugTarget, hotplugTarget, CORVEL_HOTPLUG_TARGET_CASES)
CORVEL_ENUM_JSON(HotplugTarget)

#define CORVEL_SSH_KEY_TYPE_CASES(X) X(RSA, "rsa") X(DSA, "dsa") X(ECDSA, "ecdsa")
CORVEL_DECLARE_ENUM_TEXT(SshKeyType, sshKeyType, CORVEL_SSH_KEY_TYPE_CASES)
CORVEL_ENUM_JSON(SshKeyType)

}  // namespace corvel
