// The job queue's rules and files: job timestamps and reason trails, the status, priority and
// dependencies a job's opcodes give it, building, cancelling and failing jobs, opcode summaries,
// job file names, and the job files in the queue directory and its archive; job id allocation,
// the replication of job files to the master candidates, starting, notifying, cancelling and
// re-prioritising job processes, and archiving.
//
// Records are values: every change returns a new record. A job's status and priority are never
// stored; they are computed from its opcodes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Constants/Jobs.hpp"
#include "Corvel/Errors.hpp"
#include "Corvel/JQueue/Objects.hpp"
#include "Corvel/Query/Exec.hpp"
#include "Corvel/Rpc.hpp"
#include "Corvel/Runtime.hpp"
#include "Corvel/Types/Jobs.hpp"
#include "Corvel/Utils/BigInt.hpp"
#include "Corvel/Utils/ClockTime.hpp"
#include "Corvel/Utils/IoError.hpp"
#include "Corvel/Utils/Time.hpp"

namespace corvel {

struct ConfigData;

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

// ---- job id allocation ---------------------------------------------------------------------------

// The last allocated id, from the serial file of the current queue directory. A read failure is
// logged at error priority as "Failed to read serial file: <error>" and returned as that text.
Result<JobId> readSerialFromDisk();
// n consecutive ids after the serial, which is advanced and sent to the master candidates (their
// answers are not looked at). Allocations holding the same lock never overlap; n = 0 neither takes
// the lock nor reads the file.
Result<std::vector<JobId>> allocateJobIds(const std::vector<Node>& masterCandidates, std::mutex& lock, int64_t n,
                                          const RpcTransportEnv& rpc = {});
Result<JobId> allocateJobId(const std::vector<Node>& masterCandidates, std::mutex& lock,
                            const RpcTransportEnv& rpc = {});

// ---- replication -------------------------------------------------------------------------------

// Per node, in the order of the node list: success or why the node did not take the file.
using NodeResults = std::vector<std::pair<Node, RpcOutcome<Unit>>>;

// Sends the job's file (its virtual live path and its job-file text) to the nodes in one parallel
// batch; failed nodes are logged at error priority. Bad when the batch itself cannot run.
Result<NodeResults> replicateJobFile(const std::string& root, const std::vector<Node>& nodes, const QueuedJob& job,
                                     const RpcTransportEnv& rpc = {});
// One batch per job, one after another; failures are only logged.
void replicateManyJobs(const std::string& root, const std::vector<Node>& nodes, const std::vector<QueuedJob>& jobs,
                       const RpcTransportEnv& rpc = {});

namespace jqueue_detail {
Result<NodeResults> writeAndReplicateJob(const ConfigData& cfg, const std::string& root, const QueuedJob& job,
                                         const RpcTransportEnv& rpc);
}  // namespace jqueue_detail

// Writes the job file, then sends it to the configuration's master candidates. A failed write
// sends nothing; failed nodes do not make the operation fail.
template <class E = CorvelException>
GenericResult<E, NodeResults> writeAndReplicateJob(const ConfigData& cfg, const std::string& root, const QueuedJob& job,
                                                   const RpcTransportEnv& rpc = {}) {
  auto r = jqueue_detail::writeAndReplicateJob(cfg, root, job, rpc);
  if (r.isBad()) return GenericResult<E, NodeResults>::bad(strMsg<E>(std::move(r).error()));
  return GenericResult<E, NodeResults>::ok(std::move(r).value());
}

// ---- job processes -------------------------------------------------------------------------------

// What the operations on job processes use from their surroundings; the defaults are the real ones.
struct JobProcessEnv {
  std::function<ClockTime()> clock = getClockTime;
  PauseFn pause = pauseMicroseconds;
  // Seconds a cancelled job's file is watched for a final status.
  int64_t cancelWaitSeconds = luxiCancelJobTimeout;
};

using JobAnswer = GenericResult<CorvelException, std::pair<bool, std::string>>;

// Starts the executors of the jobs one after another, each under the start-up lock, writing each
// job's file (in the current queue directory) whenever its livelock is recorded. Per job: the job
// with the executor's livelock, or the start-up's failure. An exception leaves after the lock is
// given back, and the remaining jobs are not started.
std::vector<GenericResult<CorvelException, QueuedJob>> startJobs(const std::string& livelock, std::mutex& lock,
                                                                 const std::vector<QueuedJob>& jobs,
                                                                 const ExecEnv& env = {});

// Sends SIGHUP to the process. An id that is not positive is refused ("Invalid process id N"):
// it would name a process group or every process.
GenericResult<CorvelException, Unit> notifyJob(pid_t pid);

// Polls every 100 ms until the job's livelock owner has gone or the time-out (milliseconds) has
// passed: (true, "Job N process exited after <elapsed>"), else a failure.
JobAnswer waitUntilJobExited(const std::string& livelock, const QueuedJob& job, int64_t timeoutMs,
                             const JobProcessEnv& env = {});

// Cancels a job by SIGTERM (then waits for its file to show a final status) or SIGKILL (answers at
// once). A job without a process id yet is retried after 0.2, 0.4, ... 3.2 s.
JobAnswer cancelJob(bool kill, const std::string& livelock, JobId id, const JobProcessEnv& env = {});

// Writes "<id>.prio" in the LUXI message directory with the priority and sends the job's process
// SIGUSR1; a dead job's request file is removed again, one without a process id keeps it.
JobAnswer tellJobPriority(const std::string& livelock, JobId id, int64_t priority);

// ---- archiving -----------------------------------------------------------------------------------

// Owner, group and mode of a directory made for archived jobs.
FilePermissions queueDirPermissions();

// What archiving uses from its surroundings; the defaults are the real ones.
struct ArchiveEnv {
  std::function<ClockTime()> clock = getClockTime;
  RpcTransportEnv rpc;
  // The accounts that own a new archive directory; null for the system's.
  std::shared_ptr<AccountDatabase> accounts;
  // Called by each background rename request when it is done, with its outcome.
  std::function<void(const Result<Unit>&)> onRenameSent;
};

// Moves the finished jobs older than `age` seconds into the archive, inspecting the ids in order
// until `budget` seconds have passed; the master candidates are told in batches of ten (newest
// first) by background tasks that are not awaited. Yields (archived, ids not inspected).
std::pair<int64_t, int64_t> archiveJobs(const ConfigData& cfg, int64_t age, int64_t budget,
                                        const std::vector<JobId>& ids, const ArchiveEnv& env = {});

}  // namespace corvel
