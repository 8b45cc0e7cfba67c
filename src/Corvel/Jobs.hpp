// Submitting jobs over a LUXI connection, waiting for them and judging their outcome, and running
// planned job sets one after the other: an interrupt asks for a stop between sets, the termination
// signal ends the process with status 2. A transport failure (no socket, a broken connection, a
// time-out) ends an operation with a failure holding the transport's text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/Errors.hpp"
#include "Corvel/Luxi.hpp"
#include "Corvel/OpCodes.hpp"
#include "Corvel/Types/Jobs.hpp"

namespace corvel {

// Sleeps the given number of microseconds; tests pass one that records instead.
using Sleeper = std::function<void(int64_t micros)>;
void sleepMicros(int64_t micros);

// The status of each of the jobs, one per job in order.
using JobStatusQuery =
    std::function<GenericResult<CorvelException, std::vector<JobStatus>>(const std::vector<JobId>&)>;

using JobResults = std::vector<std::pair<JobId, JobStatus>>;

// True for the statuses of a job that may still change.
bool isPendingJobStatus(JobStatus s);

// Polls until no job is pending, sleeping 0.5 s before the first query and doubling the pause up
// to 15 s; a failed query or an answer of the wrong length ends the wait.
Result<JobResults> waitForJobsWith(const std::vector<JobId>& ids, const JobStatusQuery& query, const Sleeper& sleep);

// Ok when every job succeeded, else "The following jobs failed: 17=>error, 19=>canceled".
Result<Unit> checkJobsSucceeded(const JobResults& results);

// The jobs of a set that did not succeed, as a job-set run reports them (two lines, "Aborting."
// last); empty when every job succeeded.
std::string notAllJobsCompletedMessage(const JobResults& results);

// Submits the jobs in one call: one job id per job, or "Job submission error: " and the failure.
Result<std::vector<JobId>> submitJobs(const luxi::Jobs& jobs, const Client& c);
// Polls the jobs' status over the connection until none is pending.
Result<JobResults> waitForJobs(const std::vector<JobId>& ids, const Client& c, const Sleeper& sleep = sleepMicros);
// Submits, hands the job ids to the callback before any waiting, then waits.
Result<JobResults> execJobsWait(const luxi::Jobs& jobs, const std::function<void(const std::vector<JobId>&)>& callback,
                                const Client& c, const Sleeper& sleep = sleepMicros);
// Submits and waits; fails unless every job succeeded.
Result<Unit> execJobsWaitOk(const luxi::Jobs& jobs, const Client& c, const Sleeper& sleep = sleepMicros);

// A planned job set: its jobs (each a list of opcodes in execution order) and a description that
// only the cancellation report shows.
using JobSet = std::pair<std::vector<std::vector<OpCode>>, std::string>;
// Gives each opcode its common parameters just before submission.
using Annotator = std::function<MetaOpCode(const OpCode&)>;

// Runs the sets in order, each on a connection of its own to the socket, the next only when every
// job of a set succeeded. Writes "Got job IDs 41,42" per set. After an interrupt the run stops
// before the next set with a report of the sets done and not submitted, and is Ok. Installs the
// cancel handlers, which stay.
Result<Unit> execWithCancel(const Annotator& annotate, const std::string& socketPath, const std::vector<JobSet>& sets,
                            const Sleeper& sleep = sleepMicros);
// The five lines written when a run stops on request.
std::string cancellationReport(const std::vector<std::pair<std::string, JobResults>>& done,
                               const std::vector<JobSet>& notRun);

// Installs the interrupt and termination handlers, bound to a new cancel flag (0: no request,
// 1: interrupt, 2: termination), and returns that flag. The lines are written and the process
// ended by a watching thread, never inside a handler. The termination closes the process's
// termination gate at once: from then on no file write starts and a thread that would write, or
// run another job set, stops for good; the watcher waits for the writes already admitted, then
// ends the process. A thread that exits the process after a termination stops there too, while a
// termination that comes once the exit has begun changes nothing: the one of the two that reaches
// the gate first decides the status. The handlers stay installed.
std::atomic<int>& installCancelHandlers();
// Runs on the watching thread when a termination arrives, before anything else; tests hold the
// watcher back with it to let the other threads run on. Null for none.
void setSignalWatcherHook(void (*hook)());

}  // namespace corvel
