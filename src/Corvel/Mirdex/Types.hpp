// The planning model's shared vocabulary: failure modes, resource vectors, moves, instance
// specifications and policies, auto-repair values and the element interface of containers.
// The values that need only the foundation live in Types/Core.hpp, included here.
//
// The constants table may read Types/Core.hpp, so neither header includes Corvel/Constants.hpp.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Corvel/Mirdex/Types/Core.hpp"
#include "Corvel/Types.hpp"
#include "Corvel/Utils/ClockTime.hpp"

namespace corvel::mirdex {

#define CORVEL_MIRROR_TYPE_CASES(X) \
  X(MirrorNone, "MirrorNone") X(MirrorInternal, "MirrorInternal") X(MirrorExternal, "MirrorExternal")
CORVEL_DECLARE_ENUM_TEXT(MirrorType, mirrorType, CORVEL_MIRROR_TYPE_CASES)

MirrorType templateMirrorType(DiskTemplate dt);

// ---------------------------------------------------------------------------------------------
// Instance policies

// One allowed range of instance sizes (keys "min" and "max").
#define CORVEL_MIRDEX_MINMAX_ISPECS_FIELDS(F, X)                                     \
  F(X, MinSpec, (renameField("MinSpec", simpleField<ISpec>("min"))), ISpec)          \
  F(X, MaxSpec, (renameField("MaxSpec", simpleField<ISpec>("max"))), ISpec)
CORVEL_DECLARE_RECORD(MinMaxISpecs, minMaxISpecs, CORVEL_MIRDEX_MINMAX_ISPECS_FIELDS)

// An instance policy (keys "minmax", "std", "disk-templates", "vcpu-ratio", "spindle-ratio").
// Ratios compare as IEEE doubles, so a NaN ratio makes a policy unequal to itself.
#define CORVEL_MIRDEX_IPOLICY_FIELDS(F, X)                                                             \
  F(X, MinMaxISpecs, (renameField("MinMaxISpecs", simpleField<std::vector<MinMaxISpecs>>(ispecsMinmax))), \
    std::vector<MinMaxISpecs>)                                                                         \
  F(X, StdSpec, (renameField("StdSpec", simpleField<ISpec>(ispecsStd))), ISpec)                           \
  F(X, DiskTemplates, (simpleField<std::vector<DiskTemplate>>(ipolicyDts)), std::vector<DiskTemplate>) \
  F(X, VcpuRatio, (simpleField<double>(ipolicyVcpuRatio)), double)                                        \
  F(X, SpindleRatio, (simpleField<double>(ipolicySpindleRatio)), double)
CORVEL_DECLARE_RECORD(IPolicy, iPolicy, CORVEL_MIRDEX_IPOLICY_FIELDS)

extern const IPolicy defIPolicy;

RSpec rspecFromISpec(const ISpec& s);

// ---------------------------------------------------------------------------------------------
// Auto-repair records, statuses and policies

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
