// Starting, notifying, waiting for, cancelling and re-prioritising the processes that run jobs.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "Corvel/JQueue.hpp"
#include "Corvel/JQueue/Lens.hpp"
#include "Corvel/Path.hpp"
#include "Corvel/Utils/Atomic.hpp"
#include "Corvel/Utils/FileStatus.hpp"
#include "Corvel/Utils/Livelock.hpp"

namespace corvel {

namespace {

using Answer = std::pair<bool, std::string>;

CorvelException generic(std::string text) { return CorvelException::GenericError(std::move(text)); }

JobAnswer answer(bool flag, std::string message) { return JobAnswer::ok(Answer(flag, std::move(message))); }
JobAnswer failure(std::string text) { return JobAnswer::bad(generic(std::move(text))); }

// kill(0) signals the caller's own process group and kill(-1) every process it may signal: a
// process id read from a job file must name one process.
std::optional<std::string> invalidPid(pid_t pid) {
  if (pid > 0) return std::nullopt;
  return "Invalid process id " + showInt(pid);
}

// The text of a failed signal.
std::optional<std::string> signalProcess(pid_t pid, int sig) {
  if (auto bad = invalidPid(pid)) return bad;
  if (::kill(pid, sig) == 0) return std::nullopt;
  return ioErrorFromErrno(errno, "signalProcess").text();
}

// A job counts as still being started (alive) while it has no livelock or carries the caller's.
bool jobProcessGone(const QueuedJob& job, const std::string& ownLivelock) {
  if (!job.qjLivelock || *job.qjLivelock == ownLivelock) return false;
  return isDead(*job.qjLivelock);
}

std::string jobName(const QueuedJob& job) { return "Job " + showInt(job.qjId.fromJobId); }

std::string int128Text(__int128 v) {
  const bool negative = v < 0;
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  return negative ? "-" + digits : digits;
}

// "", "1 sec", "3 secs": whole seconds only.
std::string elapsedText(const ClockTime& now, const ClockTime& start) {
  const __int128 d = static_cast<__int128>(now.seconds) - start.seconds;
  if (d == 0) return "";
  return int128Text(d) + (d == 1 || d == -1 ? " sec" : " secs");
}

// Seconds and picoseconds as one exact number.
__int128 picoseconds(const ClockTime& t) {
  return static_cast<__int128>(t.seconds) * kPicosecondsPerSecond + t.picoseconds;
}

}  // namespace

// ---- starting ------------------------------------------------------------------------------------

std::vector<GenericResult<CorvelException, QueuedJob>> startJobs(const std::string& livelock, std::mutex& lock,
                                                                 const std::vector<QueuedJob>& jobs,
                                                                 const ExecEnv& env) {
  using R = GenericResult<CorvelException, QueuedJob>;
  std::vector<R> out;
  if (jobs.empty()) return out;
  const std::string dir = queueDir();
  out.reserve(jobs.size());
  for (const QueuedJob& job : jobs) {
    std::function<GenericResult<CorvelException, Unit>(const std::string&)> update =
        [&](const std::string& path) -> GenericResult<CorvelException, Unit> {
      auto written = writeJobToDisk(dir, qjLivelockL.replace(job, MaybeString(path)));
      if (written.isBad()) return GenericResult<CorvelException, Unit>::bad(generic(written.error()));
      return GenericResult<CorvelException, Unit>::ok(Unit{});
    };
    std::lock_guard<std::mutex> held(lock);
    auto started = forkJobProcess<CorvelException>(job, livelock, update, env);
    if (started.isBad())
      out.push_back(R::bad(started.error()));
    else
      out.push_back(R::ok(qjLivelockL.replace(job, MaybeString(started.value().first))));
  }
  return out;
}

// ---- notifying and waiting -----------------------------------------------------------------------

GenericResult<CorvelException, Unit> notifyJob(pid_t pid) {
  using R = GenericResult<CorvelException, Unit>;
  logDebug("Signalling process " + showInt(pid));
  if (auto bad = signalProcess(pid, SIGHUP)) return R::bad(generic(*bad));
  return R::ok(Unit{});
}

JobAnswer waitUntilJobExited(const std::string& livelock, const QueuedJob& job, int64_t timeoutMs,
                             const JobProcessEnv& env) {
  const std::string name = jobName(job);
  logDebug("Waiting for " + name + " to exit");
  try {
    const ClockTime start = env.clock();
    const __int128 deadline = picoseconds(start) + static_cast<__int128>(timeoutMs) * 1000000000;
    while (true) {
      if (!job.qjLivelock || *job.qjLivelock == livelock)
        return failure(sys::userErrorText(name + " has not yet started up"));
      bool gone = isDead(*job.qjLivelock);
      const ClockTime now = env.clock();
      if (gone) return answer(true, name + " process exited after " + elapsedText(now, start));
      if (picoseconds(now) >= deadline)
        return failure(sys::userErrorText(name + " still running after " + elapsedText(now, start)));
      env.pause(100000);
    }
  } catch (const IOError& e) {
    return failure(e.text());
  }
}

// ---- cancelling ----------------------------------------------------------------------------------

JobAnswer cancelJob(bool kill, const std::string& livelock, JobId id, const JobProcessEnv& env) {
  const std::string idText = showInt(id.fromJobId);
  try {
    for (int attempt = 0;; ++attempt) {
      if (attempt > 0) env.pause(int64_t{100000} << attempt);
      auto loaded = loadJobFromDisk(queueDir(), true, id);
      if (loaded.isBad()) return failure(loaded.error());
      const QueuedJob& job = loaded.value().first;
      if (jobProcessGone(job, livelock)) return answer(true, "Job " + idText + " has been already dead");
      if (!job.qjProcessId) {
        logDebug("Job " + idText + " in its startup phase, retrying");
        if (attempt == 5) return answer(false, "Timeout: job still in its startup phase");
        continue;
      }
      if (auto bad = signalProcess(*job.qjProcessId, kill ? SIGKILL : SIGTERM)) return failure(*bad);
      if (kill) return answer(true, "SIGKILL send to the process");
      JobStatus before = calcJobStatus(job);
      if (before != JobStatus::JOB_STATUS_QUEUED && before != JobStatus::JOB_STATUS_WAITING)
        return answer(false, "Job no longer waiting, can't cancel (informed it anyway)");

      const std::string dir = queueDir();
      using Read = Result<QueuedJob>;
      std::function<Read()> reader = [&]() -> Read {
        auto r = loadJobFromDisk(dir, false, id);
        if (r.isBad()) return Read::bad(r.error());
        return Read::ok(std::move(r).value().first);
      };
      std::function<bool(const Read&)> finished = [](const Read& r) { return r.isOk() && jobFinalized(r.value()); };
      auto watched = watchFileBy<Read>(liveJobFile(dir, id), env.cancelWaitSeconds, finished, reader);
      if (watched.isBad()) return failure(watched.error());
      const Read& last = watched.value();
      if (last.isBad()) return failure("Can't read job status: " + last.error());
      JobStatus after = calcJobStatus(last.value());
      switch (after) {
        case JobStatus::JOB_STATUS_CANCELED:
          return answer(true, "Job successfully cancelled");
        case JobStatus::JOB_STATUS_SUCCESS:
        case JobStatus::JOB_STATUS_ERROR:
          return answer(false, "Job exited before it could have been canceled, status " + std::string(enumName(after)));
        default:
          return answer(false, "Job could not be canceled, status " + std::string(enumName(after)));
      }
    }
  } catch (const IOError& e) {
    return failure(e.text());
  }
}

// ---- priority changes ----------------------------------------------------------------------------

JobAnswer tellJobPriority(const std::string& livelock, JobId id, int64_t priority) {
  const std::string idText = showInt(id.fromJobId);
  const std::string request = pathJoin(luxidMessageDir(), idText + ".prio");
  auto written = atomicWriteFile(request, showInt(priority));
  if (written.isBad()) return failure(written.error());
  auto loaded = loadJobFromDisk(queueDir(), true, id);
  if (loaded.isBad()) return failure(loaded.error());
  const QueuedJob& job = loaded.value().first;
  if (jobProcessGone(job, livelock)) {
    if (::unlink(request.c_str()) != 0) return failure(ioErrorFromErrno(errno, "removeLink", request).text());
    return answer(false, "Job " + idText + " is dead");
  }
  if (!job.qjProcessId) return answer(false, "Job " + idText + "'s pid unknown");
  if (auto bad = signalProcess(*job.qjProcessId, SIGUSR1)) return failure(*bad);
  return answer(true, "Job " + idText + " with pid " + showInt(*job.qjProcessId) + " signaled");
}

}  // namespace corvel
