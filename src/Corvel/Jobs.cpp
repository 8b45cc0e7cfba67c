#include "Corvel/Jobs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "Corvel/Show.hpp"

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

// ---- signals ----

namespace {

// The flag of the latest run. Flags are never freed: a handler may still hold an older one.
std::atomic<std::atomic<int>*> currentFlag{nullptr};
int signalPipe[2] = {-1, -1};

void onSignal(int sig) {
  int saved = errno;
  if (std::atomic<int>* f = currentFlag.load()) f->store(sig == SIGTERM ? 2 : 1);
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(signalPipe[1], &b, 1);
  errno = saved;
}

void writeLine(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Writes the lines the signals call for, and ends the process on termination.
void watchSignals() {
  for (;;) {
    unsigned char b = 0;
    ssize_t n = ::read(signalPipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (b == SIGTERM) {
      writeLine("Double cancel request, exiting now...");
      ::_exit(2);
    }
    writeLine("Cancel request registered, will exit at the end of the current job set...");
  }
}

void startWatcher() {
  if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
    std::perror("pipe");
    return;
  }
  // A handler never blocks: should the watcher fall behind, further bytes are dropped.
  ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
  std::thread(watchSignals).detach();
}

}  // namespace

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
