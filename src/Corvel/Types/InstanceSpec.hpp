// The instance-specification values that the constants table needs as well as the planning model:
// instance specifications with their defaults, the disk and NIC limits, and the auto-repair kinds
// and results. They keep the planning model's names (corvel::mirdex), which Corvel/Mirdex/Types.hpp
// also gives.
#pragma once

#include <cstdint>

#include "Corvel/THH/Enum.hpp"
#include "Corvel/THH/Record.hpp"

namespace corvel::mirdex {

inline constexpr int64_t maxDisks = 16;
inline constexpr int64_t maxNics = 8;

// ---------------------------------------------------------------------------------------------
// Instance specifications

// An instance specification. Declared as a record: its JSON object and positional forms come
// with the declaration (keys "memory-size", "cpu-count", "disk-size", "disk-count", "nic-count",
// "spindle-use").
#define CORVEL_MIRDEX_ISPEC_FIELDS(F, X)                                  \
  F(X, MemorySize, (simpleField<int64_t>(ispecMemSize)), int64_t)         \
  F(X, CpuCount, (simpleField<int64_t>(ispecCpuCount)), int64_t)          \
  F(X, DiskSize, (simpleField<int64_t>(ispecDiskSize)), int64_t)          \
  F(X, DiskCount, (simpleField<int64_t>(ispecDiskCount)), int64_t)        \
  F(X, NicCount, (simpleField<int64_t>(ispecNicCount)), int64_t)          \
  F(X, SpindleUse, (simpleField<int64_t>(ispecSpindleUse)), int64_t)
CORVEL_DECLARE_RECORD(ISpec, iSpec, CORVEL_MIRDEX_ISPEC_FIELDS)

inline constexpr ISpec defMinISpec{128, 1, 1024, 1, 1, 1};
inline constexpr ISpec defStdISpec{128, 1, 1024, 1, 1, 1};
inline constexpr ISpec defMaxISpec{32768, 8, 1048576, 16, 8, 12};

// ---------------------------------------------------------------------------------------------
// Auto-repair kinds and results

#define CORVEL_AUTO_REPAIR_TYPE_CASES(X) \
  X(ArFixStorage, "fix-storage") X(ArMigrate, "migrate") X(ArFailover, "failover") X(ArReinstall, "reinstall")
CORVEL_DECLARE_ENUM_TEXT(AutoRepairType, autoRepairType, CORVEL_AUTO_REPAIR_TYPE_CASES)

#define CORVEL_AUTO_REPAIR_RESULT_CASES(X) \
  X(ArEnoperm, "enoperm") X(ArSuccess, "success") X(ArFailure, "failure")
CORVEL_DECLARE_ENUM_TEXT(AutoRepairResult, autoRepairResult, CORVEL_AUTO_REPAIR_RESULT_CASES)

}  // namespace corvel::mirdex
