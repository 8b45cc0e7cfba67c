// Waiting for submitted jobs and judging their outcome, and the signal handling of job-set runs:
// an interrupt asks for a stop between sets, the termination signal ends the process with status 2.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/Errors.hpp"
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

// Installs the interrupt and termination handlers, bound to a new cancel flag (0: no request,
// 1: interrupt, 2: termination), and returns that flag. The lines are written and the process
// ended by a watching thread, never inside a handler. The handlers stay installed.
std::atomic<int>& installCancelHandlers();

}  // namespace corvel
