// The records of the job queue: a queued job, its opcodes with their execution state, and each
// opcode's input as submitted. A job file holds the object form of one QueuedJob.
//
// The opcode model is heavy to compile, so this header only names MetaOpCode; the code that builds
// or looks into meta-opcodes includes Corvel/OpCodes.hpp itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/THH/Record.hpp"
#include "Corvel/Types/Jobs.hpp"

namespace corvel {

struct MetaOpCode;

// The time of a job event: seconds since the epoch and microseconds, ordered seconds first. In
// JSON [seconds, microseconds].
using Timestamp = std::pair<int64_t, int64_t>;
using MaybeTimestamp = std::optional<Timestamp>;

// ---- input opcodes -------------------------------------------------------------------------------

// An opcode as it was submitted: read into a meta-opcode (ValidOpCode), or kept as the JSON value
// that was received because it could not be read (InvalidOpCode). Copies share the meta-opcode.
class InputOpCode {
 public:
  // InvalidOpCode of null.
  InputOpCode() = default;

  bool isValid() const { return meta_ != nullptr; }
  // The meta-opcode of a valid input; null for an invalid one.
  const MetaOpCode* metaOpCode() const { return meta_.get(); }
  const std::shared_ptr<const MetaOpCode>& sharedMetaOpCode() const { return meta_; }
  // The JSON value of an invalid input; null for a valid one.
  const JSValue& invalidValue() const { return raw_; }

  friend bool operator==(const InputOpCode& a, const InputOpCode& b);

 private:
  friend InputOpCode ValidOpCode(std::shared_ptr<const MetaOpCode> m);
  friend InputOpCode InvalidOpCode(JSValue v);
  std::shared_ptr<const MetaOpCode> meta_;
  JSValue raw_;
};

InputOpCode ValidOpCode(MetaOpCode m);
InputOpCode ValidOpCode(std::shared_ptr<const MetaOpCode> m);
// Keeps the value as given, except that every value under a top-level "osparams_secret" key becomes
// "<redacted>" (each member of an object; otherwise the whole value, unless it is null): an opcode
// that cannot be read must not carry its secrets into job files, replicas and logs.
InputOpCode InvalidOpCode(JSValue v);

// The meta-opcode's object for a valid input, the kept value for an invalid one. Reading never
// fails: whatever does not read as a meta-opcode is an InvalidOpCode of the value.
template <>
struct JSONTraits<InputOpCode> {
  static JSValue show(const InputOpCode& i);
  static Result<InputOpCode> read(const JSValue& v);
};

template <>
struct ShowTraits<InputOpCode> {
  static void showsPrec(int prec, const InputOpCode& i, std::string& out);
};

// ---- log entries ---------------------------------------------------------------------------------

// One execution-log entry; carried unchanged, never interpreted. In JSON the four-element array
// [serial, [seconds, microseconds], type, content].
struct LogEntry {
  int64_t serial = 0;
  Timestamp time{0, 0};
  ELogType type = ELogType::ELogMessage;
  JSValue content;
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

template <>
struct JSONTraits<LogEntry> {
  static JSValue show(const LogEntry& e);
  static Result<LogEntry> read(const JSValue& v);
};

template <>
struct ShowTraits<LogEntry> {
  static void showsPrec(int prec, const LogEntry& e, std::string& out);
};

using LogEntries = std::vector<LogEntry>;

// ---- queued opcodes and jobs ---------------------------------------------------------------------

// One opcode of a job with its execution state. Its priority is a plain integer (lower is more
// urgent); its status is its own, a job's status is computed from them.
#define CORVEL_QUEUED_OPCODE_FIELDS(F, X)                                             \
  F(X, Input, (simpleField<InputOpCode>("input")), InputOpCode)                       \
  F(X, Status, (simpleField<OpStatus>("status")), OpStatus)                           \
  F(X, Result, (simpleField<JSValue>("result")), JSValue)                             \
  F(X, Log, (defaultField(LogEntries{}, simpleField<LogEntries>("log"))), LogEntries) \
  F(X, Priority, (simpleField<int64_t>("priority")), int64_t)                         \
  F(X, StartTimestamp, (timestampField("start_timestamp")), MaybeTimestamp)           \
  F(X, ExecTimestamp, (timestampField("exec_timestamp")), MaybeTimestamp)             \
  F(X, EndTimestamp, (timestampField("end_timestamp")), MaybeTimestamp)
CORVEL_DECLARE_RECORD(QueuedOpCode, qo, CORVEL_QUEUED_OPCODE_FIELDS)

using MaybeInt32 = std::optional<int32_t>;
using MaybeString = std::optional<std::string>;
using QueuedOpCodes = std::vector<QueuedOpCode>;

// A job as its job file holds it. The livelock is the liveness file of the process responsible for
// the job; the process id is only ever read from a job file.
#define CORVEL_QUEUED_JOB_FIELDS(F, X)                                               \
  F(X, Id, (simpleField<JobId>("id")), JobId)                                        \
  F(X, Ops, (simpleField<QueuedOpCodes>("ops")), QueuedOpCodes)                      \
  F(X, ReceivedTimestamp, (timestampField("received_timestamp")), MaybeTimestamp)    \
  F(X, StartTimestamp, (timestampField("start_timestamp")), MaybeTimestamp)          \
  F(X, EndTimestamp, (timestampField("end_timestamp")), MaybeTimestamp)              \
  F(X, Livelock, (optionalField(simpleField<std::string>("livelock"))), MaybeString) \
  F(X, ProcessId, (processIdField()), MaybeInt32)
CORVEL_DECLARE_RECORD(QueuedJob, qj, CORVEL_QUEUED_JOB_FIELDS)

// Both records have the object form (DictObject, readJSON/showJSON) and the positional form
// (ArrayObject) of declared records; the queue itself only uses the object form.

// The plain accessors of the fields.
inline const InputOpCode& qoInput(const QueuedOpCode& q) { return q.qoInput; }
inline OpStatus qoStatus(const QueuedOpCode& q) { return q.qoStatus; }
inline const JSValue& qoResult(const QueuedOpCode& q) { return q.qoResult; }
inline const LogEntries& qoLog(const QueuedOpCode& q) { return q.qoLog; }
inline int64_t qoPriority(const QueuedOpCode& q) { return q.qoPriority; }
inline const MaybeTimestamp& qoStartTimestamp(const QueuedOpCode& q) { return q.qoStartTimestamp; }
inline const MaybeTimestamp& qoExecTimestamp(const QueuedOpCode& q) { return q.qoExecTimestamp; }
inline const MaybeTimestamp& qoEndTimestamp(const QueuedOpCode& q) { return q.qoEndTimestamp; }

inline JobId qjId(const QueuedJob& j) { return j.qjId; }
inline const QueuedOpCodes& qjOps(const QueuedJob& j) { return j.qjOps; }
inline const MaybeTimestamp& qjReceivedTimestamp(const QueuedJob& j) { return j.qjReceivedTimestamp; }
inline const MaybeTimestamp& qjStartTimestamp(const QueuedJob& j) { return j.qjStartTimestamp; }
inline const MaybeTimestamp& qjEndTimestamp(const QueuedJob& j) { return j.qjEndTimestamp; }
inline const MaybeString& qjLivelock(const QueuedJob& j) { return j.qjLivelock; }
inline const MaybeInt32& qjProcessId(const QueuedJob& j) { return j.qjProcessId; }

}  // namespace corvel
