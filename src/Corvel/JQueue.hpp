// The job queue's rules and files: job timestamps and reason trails, the status, priority and
// dependencies a job's opcodes give it, building, cancelling and failing jobs, opcode summaries,
// job file names, and the job files in the queue directory and its archive.
//
// Records are values: every change returns a new record. A job's status and priority are never
// stored; they are computed from its opcodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JQueue/Objects.hpp"
#include "Corvel/Types/Jobs.hpp"
#include "Corvel/Utils/BigInt.hpp"
#include "Corvel/Utils/ClockTime.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel {

// ---- timestamps and reason trails ----------------------------------------------------------------

// Earlier than every real time; the archiving cut-off that no job passes.
inline constexpr Timestamp noTimestamp{-1, -1};

// The wall clock to the microsecond.
Timestamp currentTimestamp();
// Whole microseconds of the clock time, rounded towards negative infinity.
Timestamp fromClockTime(const ClockTime& t);
// Moves by whole seconds; the microseconds stay. Saturates at the ends of the 64-bit range
// instead of wrapping, so a huge age cannot turn a cut-off into the far future.
Timestamp advanceTimestamp(int64_t seconds, const Timestamp& t);
// Nanoseconds since the epoch, exact beyond 64 bits.
BigInt reasonTrailTimestamp(const Timestamp& t);
// Appends to every valid opcode's reason trail its source, "job=<id>;index=<position>" and the
// job's received time (0 when it has none). Invalid opcodes are left alone but keep their position.
QueuedJob extendJobReasonTrail(const QueuedJob& job);

// ---- status, priority and dependencies -------------------------------------------------------------

// The first error, canceled or canceling opcode decides; otherwise the last waiting or running one;
// otherwise success when every opcode succeeded (or there are none), else queued.
JobStatus calcJobStatus(const QueuedJob& job);
bool jobStarted(const QueuedJob& job);
bool jobFinalized(const QueuedJob& job);
bool opStatusFinalized(OpStatus s);
// A finalized job whose end (else start) time lies strictly before the cut-off.
bool jobArchivable(const Timestamp& cutoff, const QueuedJob& job);
// The absolute dependencies of the valid opcodes, in order, repeats kept; relative ones are skipped.
std::vector<JobId> getJobDependencies(const QueuedJob& job);
// The most urgent (smallest) priority of the unfinished opcodes; 0 when there is none.
int64_t calcJobPriority(const QueuedJob& job);
// Unfinished opcodes take the new priority; finished ones keep theirs.
QueuedOpCode changeOpCodePriority(int64_t priority, const QueuedOpCode& op);
QueuedJob changeJobPriority(int64_t priority, const QueuedJob& job);

// ---- building, cancelling and failing jobs -------------------------------------------------------

// Queued, no result, no log, no timestamps; the priority from the submit priority (10, 0, -10).
QueuedOpCode queuedOpCodeFromMetaOpCode(const MetaOpCode& m);
// Resolves each opcode's relative dependencies against the job id; the first that names a negative
// id fails the whole job.
Result<QueuedJob> queuedJobFromOpCodes(JobId id, const std::vector<MetaOpCode>& ops);
QueuedJob setReceivedTimestamp(const Timestamp& t, const QueuedJob& job);
// Every opcode canceled and ended now, whatever its status; the job ended now.
QueuedJob cancelQueuedJob(const Timestamp& now, const QueuedJob& job);
// Every opcode in error with the reason text as its result and ended now; valid opcodes also get
// the entry at the end of their reason trail. The job ended now.
QueuedJob failQueuedJob(const ReasonElem& reason, const Timestamp& now, const QueuedJob& job);

// ---- summaries -----------------------------------------------------------------------------------

// The summary of an input that names no opcode.
inline const std::string invalidOp = "INVALID_OP";
// The opcode's summary; for an invalid input, its "OP_ID" text without the first three characters.
std::string extractOpSummary(const InputOpCode& input);

// ---- job file names ------------------------------------------------------------------------------

// "job-<id>".
std::string jobFileName(JobId id);
std::string liveJobFile(const std::string& dir, JobId id);
// dir/archive/<id div 10000>/job-<id>.
std::string archivedJobFile(const std::string& dir, JobId id);
// The id of a directory entry named like a job file; nothing for any other name.
std::optional<JobId> jobIdFromFileName(const std::string& name);
// Ascending by number; stable.
std::vector<JobId> sortJobIDs(std::vector<JobId> ids);

// ---- job files on disk ---------------------------------------------------------------------------

// Replaces root/job-<id> atomically with the job's compact JSON text. A failure is logged at error
// priority as "Failed to write <path>: <error>" and returned as that text; the old file stays.
Result<Unit> writeJobToDisk(const std::string& root, const QueuedJob& job);
// The live job file, and with `archived` the archive copy, which wins when both exist. A missing
// file is passed over silently, another read failure is logged as a warning. Yields the job and
// whether it came from the archive.
Result<std::pair<QueuedJob, bool>> loadJobFromDisk(const std::string& root, bool archived, JobId id);
// root, and with `archived` each directory (or link to one) in root/archive whose name does not
// start with "."; in listing order. Failures are logged and leave entries out.
std::vector<std::string> determineJobDirectories(const std::string& root, bool archived);
// The job ids named by the entries of the directories, directory by directory, in listing order.
// The first directory that cannot be listed ends the scan with a user error.
GenericResult<IOError, std::vector<JobId>> getJobIDs(const std::vector<std::string>& dirs);
// True unless a file other than a directory exists at the drain path of the current queue directory.
bool isQueueOpen();

}  // namespace corvel
