#include "Corvel/Jobs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/Termination.hpp"

namespace corvel {

namespace {

constexpr int64_t kFirstPause = 500000;
constexpr int64_t kMaxPause = 15000000;

}  // namespace

void sleepMicros(int64_t micros) {
  timespec left{static_cast<time_t>(micros / 1000000), static_cast<long>((micros % 1000000) * 1000)};
  // A signal handled meanwhile does not cut the pause short.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool isPendingJobStatus(JobStatus s) {
  switch (s) {
    case JobStatus::JOB_STATUS_QUEUED:
    case JobStatus::JOB_STATUS_WAITING:
    case JobStatus::JOB_STATUS_CANCELING:
    case JobStatus::JOB_STATUS_RUNNING:
      return true;
    case JobStatus::JOB_STATUS_CANCELED:
    case JobStatus::JOB_STATUS_SUCCESS:
    case JobStatus::JOB_STATUS_ERROR:
      return false;
  }
  return false;
}

Result<JobResults> waitForJobsWith(const std::vector<JobId>& ids, const JobStatusQuery& query, const Sleeper& sleep) {
  int64_t pause = kFirstPause;
  for (;;) {
    sleep(pause);
    auto r = query(ids);
    if (r.isBad()) return Bad("Checking job status: " + formatError(r.error()));
    const auto& statuses = r.value();
    // Pairing a short answer with the ids would drop jobs silently.
    if (statuses.size() != ids.size())
      return Bad("Checking job status: expected " + showUInt(ids.size()) + " job statuses, got " +
                 showUInt(statuses.size()));
    bool pending = false;
    for (JobStatus s : statuses) pending = pending || isPendingJobStatus(s);
    if (!pending) {
      JobResults out;
      for (std::size_t i = 0; i < ids.size(); ++i) out.emplace_back(ids[i], statuses[i]);
      return Ok(std::move(out));
    }
    pause = std::min(2 * pause, kMaxPause);
  }
}

Result<Unit> checkJobsSucceeded(const JobResults& results) {
  std::string failed;
  for (const auto& [id, status] : results) {
    if (status == JobStatus::JOB_STATUS_SUCCESS) continue;
    if (!failed.empty()) failed += ", ";
    failed += showInt(id.fromJobId) + "=>" + jobStatusToRaw(status);
  }
  if (failed.empty()) return Ok();
  return Bad("The following jobs failed: " + failed);
}

std::string notAllJobsCompletedMessage(const JobResults& results) {
  JobResults failed;
  for (const auto& p : results)
    if (p.second != JobStatus::JOB_STATUS_SUCCESS) failed.push_back(p);
  if (failed.empty()) return "";
  std::string list = "[";
  for (std::size_t i = 0; i < failed.size(); ++i) {
    if (i > 0) list += ",";
    list += "(" + show(failed[i].first) + "," + show(failed[i].second) + ")";
  }
  return "Not all jobs completed successfully: " + list + "]\nAborting.\n";
}

// ---- over a connection ----

namespace {

// The transport's failure as the failure of a job operation.
std::string transportFailure(const IOError& e) { return e.text(); }

}  // namespace

Result<std::vector<JobId>> submitJobs(const luxi::Jobs& jobs, const Client& c) {
  auto r = submitManyJobs(c, jobs);
  if (r.isBad()) return Bad(transportFailure(r.error()));
  if (r.value().isBad()) return Bad("Job submission error: " + formatError(r.value().error()));
  return Ok(r.value().value());
}

Result<JobResults> waitForJobs(const std::vector<JobId>& ids, const Client& c, const Sleeper& sleep) {
  std::optional<IOError> broken;
  auto r = waitForJobsWith(
      ids,
      [&](const std::vector<JobId>& q) -> LuxiResult<std::vector<JobStatus>> {
        auto a = queryJobsStatus(c, q);
        if (a.isOk()) return a.value();
        // Ends the wait; the transport's text replaces the query failure below.
        broken = a.error();
        return LuxiResult<std::vector<JobStatus>>::bad(CorvelException::LuxiError(a.error().text()));
      },
      sleep);
  if (broken) return Bad(transportFailure(*broken));
  return r;
}

Result<JobResults> execJobsWait(const luxi::Jobs& jobs, const std::function<void(const std::vector<JobId>&)>& callback,
                                const Client& c, const Sleeper& sleep) {
  auto ids = submitJobs(jobs, c);
  if (ids.isBad()) return Bad(ids.error());
  callback(ids.value());
  return waitForJobs(ids.value(), c, sleep);
}

Result<Unit> execJobsWaitOk(const luxi::Jobs& jobs, const Client& c, const Sleeper& sleep) {
  auto ids = submitJobs(jobs, c);
  if (ids.isBad()) return Bad(ids.error());
  auto results = waitForJobs(ids.value(), c, sleep);
  if (results.isBad()) return Bad(results.error());
  return checkJobsSucceeded(results.value());
}

std::string cancellationReport(const std::vector<std::pair<std::string, JobResults>>& done,
                               const std::vector<JobSet>& notRun) {
  std::string out = "Exiting early due to user request, \n";
  out += showUInt(done.size()) + "jobset(s) submitted: \n[";
  for (std::size_t i = 0; i < done.size(); ++i) {
    out += (i ? ",(" : "(") + showQuoted(done[i].first) + ",[";
    const JobResults& rs = done[i].second;
    for (std::size_t j = 0; j < rs.size(); ++j)
      out += (j ? ",(" : "(") + showInt(rs[j].first.fromJobId) + "," + show(rs[j].second) + ")";
    out += "])";
  }
  out += "]\n" + showUInt(notRun.size()) + " jobset(s) not submitted:\n[";
  for (std::size_t i = 0; i < notRun.size(); ++i) {
    out += (i ? ",(" : "(") + showQuoted(notRun[i].second) + ",[";
    const auto& jobs = notRun[i].first;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      out += j ? ",[" : "[";
      for (std::size_t k = 0; k < jobs[j].size(); ++k) out += (k ? "," : "") + show(jobs[j][k]);
      out += "]";
    }
    out += "])";
  }
  return out + "]\n";
}

namespace {

// One set on its own connection: its results, or the failure that ends the run.
Result<JobResults> runJobSet(const Annotator& annotate, const std::string& socketPath, const JobSet& set,
                             const Sleeper& sleep) {
  auto client = getLuxiClient(socketPath);
  if (client.isBad()) return Bad(transportFailure(client.error()));
  luxi::Jobs jobs;
  for (const auto& job : set.first) {
    luxi::Job annotated;
    for (const OpCode& op : job) annotated.push_back(annotate(op));
    jobs.push_back(std::move(annotated));
  }
  auto result = [&]() -> Result<JobResults> {
    auto ids = submitJobs(jobs, client.value());
    if (ids.isBad()) return Bad(ids.error());
    std::vector<std::string> shown;
    for (const JobId& id : ids.value()) shown.push_back(showInt(id.fromJobId));
    std::cout << "Got job IDs " << commaJoin(shown) << "\n" << std::flush;
    return waitForJobs(ids.value(), client.value(), sleep);
  }();
  closeClient(client.value());
  return result;
}

}  // namespace

Result<Unit> execWithCancel(const Annotator& annotate, const std::string& socketPath, const std::vector<JobSet>& sets,
                            const Sleeper& sleep) {
  std::atomic<int>& cancel = installCancelHandlers();
  std::vector<std::pair<std::string, JobResults>> done;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    // After a termination nothing more is reported or submitted: the watcher ends the process.
    if (terminationGate().requested()) terminationGate().park();
    if (cancel.load() > 0) {
      std::cout << cancellationReport(done, std::vector<JobSet>(sets.begin() + static_cast<std::ptrdiff_t>(i), sets.end()))
                << std::flush;
      return Ok();
    }
    auto results = runJobSet(annotate, socketPath, sets[i], sleep);
    if (results.isBad()) return Bad(results.error());
    const std::string failed = notAllJobsCompletedMessage(results.value());
    if (!failed.empty()) return Bad(failed);
    done.emplace_back(sets[i].second, std::move(results).value());
  }
  // A termination during the last set ends the run with it, not with the caller's next steps.
  if (terminationGate().requested()) terminationGate().park();
  return Ok();
}

// ---- signals ----

namespace {

// The flag of the latest run. Flags are never freed: a handler may still hold an older one.
std::atomic<std::atomic<int>*> currentFlag{nullptr};
int signalPipe[2] = {-1, -1};

std::atomic<void (*)()> watcherHook{nullptr};
constexpr char kTerminationLine[] = "Double cancel request, exiting now...\n";

void onSignal(int sig) {
  int saved = errno;
  // The gate closes first, so that whatever the cancel flag lets the run do next writes nothing.
  // A termination that comes after the process claimed its normal end is too late to change its
  // status: the process is ending already.
  if (sig == SIGTERM && !terminationGate().request()) {
    errno = saved;
    return;
  }
  if (std::atomic<int>* f = currentFlag.load()) f->store(sig == SIGTERM ? 2 : 1);
  unsigned char b = static_cast<unsigned char>(sig);
  if (signalPipe[1] < 0 && sig == SIGTERM) {
    // No watcher: end here, with only what a handler may call, leaving no temporary file.
    removeTempFiles();
    (void)!::write(1, kTerminationLine, sizeof kTerminationLine - 1);
    ::_exit(2);
  }
  (void)!::write(signalPipe[1], &b, 1);
  errno = saved;
}

void writeLine(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Writes the lines the signals call for, and ends the process on termination once the file
// writes admitted before it are done (the gate admits no new one).
void watchSignals() {
  for (;;) {
    unsigned char b = 0;
    ssize_t n = ::read(signalPipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (b == SIGTERM) {
      if (void (*hook)() = watcherHook.load()) hook();
      terminationGate().awaitIdle();
      // Standard output stays locked, so the line is the last one whichever thread writes.
      ::flockfile(stdout);
      std::fputs(kTerminationLine, stdout);
      std::fflush(stdout);
      ::_exit(2);
    }
    writeLine("Cancel request registered, will exit at the end of the current job set...");
  }
}

// The normal end of the process (its exit, however the role returned) and a termination are
// decided at the gate, so that the status does not depend on which thread gets there first: once
// a termination came, the exiting thread stops and the watcher ends the process with status 2.
void claimNormalEnd() {
  if (!terminationGate().claimNormalEnd()) terminationGate().park();
}

void startWatcher() {
  std::atexit(claimNormalEnd);
  if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
    std::perror("pipe");
    return;
  }
  // A handler never blocks: should the watcher fall behind, further bytes are dropped.
  ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
  std::thread(watchSignals).detach();
}

}  // namespace

void setSignalWatcherHook(void (*hook)()) { watcherHook.store(hook); }

std::atomic<int>& installCancelHandlers() {
  static std::once_flag once;
  std::call_once(once, startWatcher);
  static std::mutex flagsMutex;
  static std::vector<std::unique_ptr<std::atomic<int>>> flags;
  std::atomic<int>* flag;
  {
    std::lock_guard<std::mutex> lock(flagsMutex);
    flags.push_back(std::make_unique<std::atomic<int>>(0));
    flag = flags.back().get();
  }
  currentFlag.store(flag);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  return *flag;
}

}  // namespace corvel
