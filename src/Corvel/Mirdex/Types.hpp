// The planning model's shared vocabulary: failure modes, resource vectors, moves, instance
// specifications and policies, auto-repair values and the element interface of containers.
//
// This header is also read by the constants table, so it must not include Corvel/Constants.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/THH/Enum.hpp"
#include "Corvel/Types.hpp"
#include "Corvel/Utils/Time.hpp"

namespace corvel::mirdex {

// ---------------------------------------------------------------------------------------------
// Failure modes and operation results

#define CORVEL_FAIL_MODE_CASES(X)                                                              \
  X(FailMem, "FailMem") X(FailDisk, "FailDisk") X(FailCPU, "FailCPU") X(FailN1, "FailN1")       \
  X(FailTags, "FailTags") X(FailMig, "FailMig") X(FailDiskCount, "FailDiskCount")              \
  X(FailSpindles, "FailSpindles") X(FailInternal, "FailInternal")
CORVEL_DECLARE_ENUM_TEXT(FailMode, failMode, CORVEL_FAIL_MODE_CASES)

// The result of every placement step: the new value, or the single reason it failed.
template <class T>
using OpResult = GenericResult<FailMode, T>;

// A step result as an ordinary result: the mode's case name becomes the message.
template <class T>
Result<T> opToResult(const OpResult<T>& r) {
  if (r.isOk()) return Result<T>::ok(r.value());
  return Result<T>::bad(show(r.error()));
}

// Building a failure mode from a message is never legitimate; it stops the run.
[[noreturn]] FailMode failModeFromMsg(const std::string& msg);

// ---------------------------------------------------------------------------------------------
// Resource vectors, moves and mirror types

// Dynamic load of an instance, or the load capacity and load sum of a node.
struct DynUtil {
  double cpuWeight = 0.0;
  double memWeight = 0.0;
  double dskWeight = 0.0;
  double netWeight = 0.0;
  friend bool operator==(const DynUtil&, const DynUtil&) = default;
};

inline constexpr DynUtil zeroUtil{0.0, 0.0, 0.0, 0.0};
inline constexpr DynUtil baseUtil{1.0, 1.0, 1.0, 1.0};

DynUtil addUtil(const DynUtil& a, const DynUtil& b);
DynUtil subUtil(const DynUtil& a, const DynUtil& b);

// The resources one instance takes; the unit in which allocations proceed.
struct RSpec {
  int64_t rspecCpu = 0;
  int64_t rspecMem = 0;
  int64_t rspecDsk = 0;
  int64_t rspecSpn = 0;
  friend bool operator==(const RSpec&, const RSpec&) = default;
};

// A capacity summary (used, added or left).
struct AllocInfo {
  int64_t allocInfoVCpus = 0;
  double allocInfoNCpus = 0.0;
  int64_t allocInfoMem = 0;
  int64_t allocInfoDisk = 0;
  int64_t allocInfoSpn = 0;
  friend bool operator==(const AllocInfo&, const AllocInfo&) = default;
};

enum class IMoveKind { Failover, FailoverToAny, ReplacePrimary, ReplaceSecondary, ReplaceAndFailover, FailoverAndReplace };

// A planned instance move; every kind but Failover names a target node. Moves have no equality.
struct IMove {
  IMoveKind kind = IMoveKind::Failover;
  int64_t node = -1;
};
inline IMove Failover() { return {IMoveKind::Failover, -1}; }
inline IMove FailoverToAny(int64_t n) { return {IMoveKind::FailoverToAny, n}; }
inline IMove ReplacePrimary(int64_t n) { return {IMoveKind::ReplacePrimary, n}; }
inline IMove ReplaceSecondary(int64_t n) { return {IMoveKind::ReplaceSecondary, n}; }
inline IMove ReplaceAndFailover(int64_t n) { return {IMoveKind::ReplaceAndFailover, n}; }
inline IMove FailoverAndReplace(int64_t n) { return {IMoveKind::FailoverAndReplace, n}; }

#define CORVEL_MIRROR_TYPE_CASES(X) \
  X(MirrorNone, "MirrorNone") X(MirrorInternal, "MirrorInternal") X(MirrorExternal, "MirrorExternal")
CORVEL_DECLARE_ENUM_TEXT(MirrorType, mirrorType, CORVEL_MIRROR_TYPE_CASES)

MirrorType templateMirrorType(DiskTemplate dt);

// Shrinking steps of tiered allocation.
inline constexpr int64_t unitMem = 64;
inline constexpr int64_t unitDsk = 256;
inline constexpr int64_t unitCpu = 1;
inline constexpr int64_t unitSpindle = 1;
inline constexpr double defReservedDiskRatio = 0.0;
inline constexpr std::string_view unknownField = "<unknown field>";
inline constexpr int64_t maxDisks = 16;
inline constexpr int64_t maxNics = 8;

// The UUID of the group of a node whose data names none.
inline constexpr std::string_view defaultGroupID = "00000000-0000-0000-0000-000000000000";

// The one way a double becomes an integer in the planning model: toward zero, or toward minus
// infinity. NaN gives 0 and values beyond the 64-bit range saturate, instead of undefined behaviour.
int64_t truncateToInt64(double d);
int64_t floorToInt64(double d);

// An adjacency-list graph over the integer vertices lo..hi (Data.Graph's shape): adj[v - lo] is
// the successor list of v.
struct Graph {
  int64_t lo = 0;
  int64_t hi = -1;
  std::vector<std::vector<int64_t>> adj;
  friend bool operator==(const Graph&, const Graph&) = default;
};

// ---------------------------------------------------------------------------------------------
// Instance specifications and policies

struct ISpec {
  int64_t iSpecMemorySize = 0;
  int64_t iSpecCpuCount = 0;
  int64_t iSpecDiskSize = 0;
  int64_t iSpecDiskCount = 0;
  int64_t iSpecNicCount = 0;
  int64_t iSpecSpindleUse = 0;
  friend bool operator==(const ISpec&, const ISpec&) = default;
};

struct MinMaxISpecs {
  ISpec minMaxISpecsMinSpec;
  ISpec minMaxISpecsMaxSpec;
  friend bool operator==(const MinMaxISpecs&, const MinMaxISpecs&) = default;
};

struct IPolicy {
  std::vector<MinMaxISpecs> iPolicyMinMaxISpecs;
  ISpec iPolicyStdSpec;
  std::vector<DiskTemplate> iPolicyDiskTemplates;
  double iPolicyVcpuRatio = 0.0;
  double iPolicySpindleRatio = 0.0;
  friend bool operator==(const IPolicy&, const IPolicy&) = default;
};

inline constexpr ISpec defMinISpec{128, 1, 1024, 1, 1, 1};
inline constexpr ISpec defStdISpec{128, 1, 1024, 1, 1, 1};
inline constexpr ISpec defMaxISpec{32768, 8, 1048576, 16, 8, 12};
extern const IPolicy defIPolicy;

RSpec rspecFromISpec(const ISpec& s);

// ---------------------------------------------------------------------------------------------
// Auto-repair kinds, results, records, statuses and policies

#define CORVEL_AUTO_REPAIR_TYPE_CASES(X) \
  X(ArFixStorage, "fix-storage") X(ArMigrate, "migrate") X(ArFailover, "failover") X(ArReinstall, "reinstall")
CORVEL_DECLARE_ENUM_TEXT(AutoRepairType, autoRepairType, CORVEL_AUTO_REPAIR_TYPE_CASES)

#define CORVEL_AUTO_REPAIR_RESULT_CASES(X) \
  X(ArEnoperm, "enoperm") X(ArSuccess, "success") X(ArFailure, "failure")
CORVEL_DECLARE_ENUM_TEXT(AutoRepairResult, autoRepairResult, CORVEL_AUTO_REPAIR_RESULT_CASES)

// One repair task as stored in an instance tag.
struct AutoRepairData {
  AutoRepairType arType = AutoRepairType::ArFixStorage;
  std::string arUuid;
  ClockTime arTime;
  std::vector<JobId> arJobs;
  std::optional<AutoRepairResult> arResult;
  std::string arTag;
  friend bool operator==(const AutoRepairData&, const AutoRepairData&) = default;
};

struct Forever {
  friend bool operator==(const Forever&, const Forever&) = default;
};
struct Until {
  ClockTime time;
  friend bool operator==(const Until&, const Until&) = default;
};
using AutoRepairSuspendTime = std::variant<Forever, Until>;

struct ArEnabled {
  AutoRepairType kind;
  friend bool operator==(const ArEnabled&, const ArEnabled&) = default;
};
struct ArSuspended {
  AutoRepairSuspendTime until;
  friend bool operator==(const ArSuspended&, const ArSuspended&) = default;
};
struct ArNotEnabled {
  friend bool operator==(const ArNotEnabled&, const ArNotEnabled&) = default;
};
using AutoRepairPolicy = std::variant<ArEnabled, ArSuspended, ArNotEnabled>;

struct ArHealthy {
  std::optional<AutoRepairData> data;
  friend bool operator==(const ArHealthy&, const ArHealthy&) = default;
};
struct ArNeedsRepair {
  AutoRepairData data;
  friend bool operator==(const ArNeedsRepair&, const ArNeedsRepair&) = default;
};
struct ArPendingRepair {
  AutoRepairData data;
  friend bool operator==(const ArPendingRepair&, const ArPendingRepair&) = default;
};
struct ArFailedRepair {
  AutoRepairData data;
  friend bool operator==(const ArFailedRepair&, const ArFailedRepair&) = default;
};
using AutoRepairStatus = std::variant<ArHealthy, ArNeedsRepair, ArPendingRepair, ArFailedRepair>;

// ---------------------------------------------------------------------------------------------
// Element interface
//
// Nodes, instances and groups provide the free functions nameOf, allNames, idxOf, setAlias and
// setIdx; computeAlias below is the one default rule all of them use.

template <class E>
concept Element = requires(const E& e, const std::string& s, int64_t i) {
  { nameOf(e) } -> std::convertible_to<std::string>;
  { allNames(e) } -> std::convertible_to<std::vector<std::string>>;
  { idxOf(e) } -> std::convertible_to<int64_t>;
  { setAlias(e, s) } -> std::same_as<E>;
  { setIdx(e, i) } -> std::same_as<E>;
};

// The alias is the name cut by as many trailing characters as the suffix has; the suffix's
// characters are not compared, the caller passes one that every name shares.
std::string aliasBySuffix(std::string_view name, std::string_view suffix);

template <Element E>
E computeAlias(std::string_view suffix, const E& e) {
  return setAlias(e, aliasBySuffix(nameOf(e), suffix));
}

}  // namespace corvel::mirdex

// ---------------------------------------------------------------------------------------------
// Text forms

namespace corvel {

template <>
struct ShowTraits<mirdex::DynUtil> {
  static void showsPrec(int prec, const mirdex::DynUtil& x, std::string& out);
};
template <>
struct ShowTraits<mirdex::RSpec> {
  static void showsPrec(int prec, const mirdex::RSpec& x, std::string& out);
};
template <>
struct ShowTraits<mirdex::AllocInfo> {
  static void showsPrec(int prec, const mirdex::AllocInfo& x, std::string& out);
};
template <>
struct ShowTraits<mirdex::IMove> {
  static void showsPrec(int prec, const mirdex::IMove& x, std::string& out);
};
template <>
struct ShowTraits<mirdex::ISpec> {
  static void showsPrec(int prec, const mirdex::ISpec& x, std::string& out);
};
template <>
struct ShowTraits<mirdex::MinMaxISpecs> {
  static void showsPrec(int prec, const mirdex::MinMaxISpecs& x, std::string& out);
};
template <>
struct ShowTraits<mirdex::IPolicy> {
  static void showsPrec(int prec, const mirdex::IPolicy& x, std::string& out);
};
template <>
struct ShowTraits<mirdex::AutoRepairData> {
  static void showsPrec(int prec, const mirdex::AutoRepairData& x, std::string& out);
};
template <>
struct ShowTraits<mirdex::AutoRepairSuspendTime> {
  static void showsPrec(int prec, const mirdex::AutoRepairSuspendTime& x, std::string& out);
};
template <>
struct ShowTraits<mirdex::AutoRepairPolicy> {
  static void showsPrec(int prec, const mirdex::AutoRepairPolicy& x, std::string& out);
};
template <>
struct ShowTraits<mirdex::AutoRepairStatus> {
  static void showsPrec(int prec, const mirdex::AutoRepairStatus& x, std::string& out);
};

}  // namespace corvel
