// The planning model's basic values that need nothing beyond the foundation: failure modes and
// step results, resource vectors, moves, model constants, instance specifications and their
// defaults, and the auto-repair kinds and results (the last two, with the disk and NIC limits, from
// Corvel/Types/InstanceSpec.hpp, which the constants table reads). Part of Corvel/Mirdex/Types.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/THH/Enum.hpp"
#include "Corvel/THH/Record.hpp"
#include "Corvel/Types/InstanceSpec.hpp"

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
// Resource vectors and moves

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

// Shrinking steps of tiered allocation.
inline constexpr int64_t unitMem = 64;
inline constexpr int64_t unitDsk = 256;
inline constexpr int64_t unitCpu = 1;
inline constexpr int64_t unitSpindle = 1;
inline constexpr double defReservedDiskRatio = 0.0;
inline constexpr std::string_view unknownField = "<unknown field>";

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

}  // namespace corvel::mirdex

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

}  // namespace corvel
