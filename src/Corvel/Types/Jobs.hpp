// Enumerations of jobs and operations, job ids and job dependencies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/ConstantUtils.hpp"
#include "Corvel/JSON/BigIntJSON.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/PyValue.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/THH/Enum.hpp"
#include "Corvel/Types/Values.hpp"

namespace corvel {

// ---- Job and operation statuses, NIC modes, log types --------------------------------------------

#define CORVEL_NIC_MODE_CASES(X) \
  X(NMBridged, "bridged") X(NMRouted, "routed") X(NMOvs, "openvswitch") X(NMPool, "pool")
CORVEL_DECLARE_ENUM_TEXT(NICMode, nICMode, CORVEL_NIC_MODE_CASES)
CORVEL_ENUM_JSON(NICMode)

// Statuses up to and including running are those of a job that has not finished.
#define CORVEL_JOB_STATUS_CASES(X)                                                                \
  X(JOB_STATUS_QUEUED, "queued") X(JOB_STATUS_WAITING, "waiting")                                 \
  X(JOB_STATUS_CANCELING, "canceling") X(JOB_STATUS_RUNNING, "running")                           \
  X(JOB_STATUS_CANCELED, "canceled") X(JOB_STATUS_SUCCESS, "success") X(JOB_STATUS_ERROR, "error")
CORVEL_DECLARE_ENUM_TEXT(JobStatus, jobStatus, CORVEL_JOB_STATUS_CASES)
CORVEL_ENUM_JSON(JobStatus)

#define CORVEL_OP_STATUS_CASES(X)                                                              \
  X(OP_STATUS_QUEUED, "queued") X(OP_STATUS_WAITING, "waiting")                                \
  X(OP_STATUS_CANCELING, "canceling") X(OP_STATUS_RUNNING, "running")                          \
  X(OP_STATUS_CANCELED, "canceled") X(OP_STATUS_SUCCESS, "success") X(OP_STATUS_ERROR, "error")
CORVEL_DECLARE_ENUM_TEXT(OpStatus, opStatus, CORVEL_OP_STATUS_CASES)
CORVEL_ENUM_JSON(OpStatus)

// The final statuses that a job dependency can accept.
#define CORVEL_FINALIZED_JOB_STATUS_CASES(X) \
  X(JobStatusCanceled, "canceled") X(JobStatusSuccessful, "success") X(JobStatusFailed, "error")
CORVEL_DECLARE_ENUM_TEXT(FinalizedJobStatus, finalizedJobStatus, CORVEL_FINALIZED_JOB_STATUS_CASES)
CORVEL_ENUM_JSON(FinalizedJobStatus)

#define CORVEL_ELOG_TYPE_CASES(X)                                                           \
  X(ELogMessage, "message") X(ELogMessageList, "message-list")                              \
  X(ELogRemoteImport, "remote-import") X(ELogJqueueTest, "jqueue-test") X(ELogDelayTest, "delay-test")
CORVEL_DECLARE_ENUM_TEXT(ELogType, eLogType, CORVEL_ELOG_TYPE_CASES)
CORVEL_ENUM_JSON(ELogType)

// ---- Submit priority -----------------------------------------------------------------------------
// Ordered by position (low < normal < high); a smaller integer form is more urgent. The integer
// forms are the constants priorityLow, priorityNormal and priorityHigh.

#define CORVEL_OP_SUBMIT_PRIORITY_CASES(X) \
  X(OpPrioLow, priorityLow) X(OpPrioNormal, priorityNormal) X(OpPrioHigh, priorityHigh)
CORVEL_DECLARE_ENUM_INT(OpSubmitPriority, opSubmitPriority, CORVEL_OP_SUBMIT_PRIORITY_CASES)
CORVEL_ENUM_JSON(OpSubmitPriority)

// The command-line names "low", "normal" and "high".
std::string fmtSubmitPriority(OpSubmitPriority p);
Result<OpSubmitPriority> parseSubmitPriority(std::string_view s);

// ---- Evacuation, allocator, creation, driver, reboot and export modes ----------------------------

#define CORVEL_EVAC_MODE_CASES(X) \
  X(ChangePrimary, "primary-only") X(ChangeSecondary, "secondary-only") X(ChangeAll, "all")
CORVEL_DECLARE_ENUM_TEXT(EvacMode, evacMode, CORVEL_EVAC_MODE_CASES)
CORVEL_ENUM_JSON(EvacMode)

#define CORVEL_IALLOCATOR_TEST_DIR_CASES(X) X(IAllocatorDirIn, "in") X(IAllocatorDirOut, "out")
CORVEL_DECLARE_ENUM_TEXT(IAllocatorTestDir, iAllocatorTestDir, CORVEL_IALLOCATOR_TEST_DIR_CASES)
CORVEL_ENUM_JSON(IAllocatorTestDir)

#define CORVEL_IALLOCATOR_MODE_CASES(X)                                                       \
  X(IAllocatorAlloc, "allocate") X(IAllocatorAllocateSecondary, "allocate-secondary")         \
  X(IAllocatorMultiAlloc, "multi-allocate") X(IAllocatorReloc, "relocate")                    \
  X(IAllocatorNodeEvac, "node-evacuate") X(IAllocatorChangeGroup, "change-group")
CORVEL_DECLARE_ENUM_TEXT(IAllocatorMode, iAllocatorMode, CORVEL_IALLOCATOR_MODE_CASES)
CORVEL_ENUM_JSON(IAllocatorMode)

#define CORVEL_INST_CREATE_MODE_CASES(X) \
  X(InstCreate, "create") X(InstImport, "import") X(InstRemoteImport, "remote-import")
CORVEL_DECLARE_ENUM_TEXT(InstCreateMode, instCreateMode, CORVEL_INST_CREATE_MODE_CASES)
CORVEL_ENUM_JSON(InstCreateMode)

#define CORVEL_FILE_DRIVER_CASES(X) X(FileLoop, "loop") X(FileBlktap, "blktap") X(FileBlktap2, "blktap2")
CORVEL_DECLARE_ENUM_TEXT(FileDriver, fileDriver, CORVEL_FILE_DRIVER_CASES)
CORVEL_ENUM_JSON(FileDriver)

#define CORVEL_REBOOT_TYPE_CASES(X) X(RebootSoft, "soft") X(RebootHard, "hard") X(RebootFull, "full")
CORVEL_DECLARE_ENUM_TEXT(RebootType, rebootType, CORVEL_REBOOT_TYPE_CASES)
CORVEL_ENUM_JSON(RebootType)

#define CORVEL_EXPORT_MODE_CASES(X) X(ExportModeLocal, "local") X(ExportModeRemote, "remote")
CORVEL_DECLARE_ENUM_TEXT(ExportMode, exportMode, CORVEL_EXPORT_MODE_CASES)
CORVEL_ENUM_JSON(ExportMode)

// Scripting literal (the default export mode of the export opcode): the raw text in quoted form.
template <>
struct PyValue<ExportMode> {
  static std::string showValue(ExportMode m);
};

// ---- Job ids -------------------------------------------------------------------------------------

struct JobId {
  int64_t fromJobId;
  friend auto operator<=>(const JobId&, const JobId&) = default;
  friend bool operator==(const JobId&, const JobId&) = default;
};

inline int64_t fromJobId(JobId j) { return j.fromJobId; }

// Refuses a negative id with "Invalid value for job ID ' <n>'".
Result<JobId> makeJobId(int64_t n);
// A decimal integer text (leading blanks allowed); "parsing job id: ..." on a text that is none.
Result<JobId> makeJobIdS(std::string_view s);
// The JSON reader of job ids: whole numbers and decimal texts; a fraction is refused.
Result<JobId> parseJobId(const JSValue& v);

template <>
struct ShowTraits<JobId> {
  static void showsPrec(int prec, const JobId& j, std::string& out);
};
template <>
struct JSONTraits<JobId> {
  static JSValue show(const JobId& j) { return JSValue::integer(j.fromJobId); }
  static Result<JobId> read(const JSValue& v) { return parseJobId(v); }
};

// ---- Reason trails -------------------------------------------------------------------------------

// Why a job or rule exists: (source, reason, timestamp) entries in order. Timestamps have no bound.
using ReasonElem = std::tuple<std::string, std::string, BigInt>;
using ReasonTrail = std::vector<ReasonElem>;

// ---- Job dependencies ----------------------------------------------------------------------------

// Which job a dependency names: an offset back from the depending job, or an absolute id. Every
// relative value orders before every absolute one.
class JobIdDep {
 public:
  bool isRelative() const { return v_.index() == 0; }
  // Only for a relative dependency.
  const Negative<int64_t>& relativeOffset() const { return std::get<0>(v_); }
  // Only for an absolute dependency.
  const JobId& absoluteId() const { return std::get<1>(v_); }

  friend bool operator==(const JobIdDep&, const JobIdDep&) = default;
  friend auto operator<=>(const JobIdDep&, const JobIdDep&) = default;

 private:
  friend JobIdDep JobDepRelative(Negative<int64_t>);
  friend JobIdDep JobDepAbsolute(JobId);
  explicit JobIdDep(std::variant<Negative<int64_t>, JobId> v) : v_(std::move(v)) {}
  std::variant<Negative<int64_t>, JobId> v_;
};

JobIdDep JobDepRelative(Negative<int64_t> offset);
JobIdDep JobDepAbsolute(JobId id);

struct JobDependency {
  JobIdDep dependsOn;
  std::vector<FinalizedJobStatus> acceptedStatuses;  // in the order given, repeats allowed
  friend bool operator==(const JobDependency&, const JobDependency&) = default;
  friend auto operator<=>(const JobDependency&, const JobDependency&) = default;
};

// Resolves a relative dependency against the depending job's id; fails when the result is negative.
Result<JobDependency> absoluteJobDependency(const JobDependency& dep, JobId jid);
// The id an absolute dependency names; nothing for a relative one.
std::vector<JobId> getJobIdFromDependency(const JobDependency& dep);

template <>
struct ShowTraits<JobIdDep> {
  static void showsPrec(int prec, const JobIdDep& d, std::string& out);
};
template <>
struct ShowTraits<JobDependency> {
  static void showsPrec(int prec, const JobDependency& d, std::string& out);
};

template <>
struct JSONTraits<JobIdDep> {
  static JSValue show(const JobIdDep& d);
  static Result<JobIdDep> read(const JSValue& v);
};
template <>
struct JSONTraits<JobDependency> {
  static JSValue show(const JobDependency& d);
  static Result<JobDependency> read(const JSValue& v);
};

}  // namespace corvel
