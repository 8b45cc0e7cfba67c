// Starting a job's executor process: launch it on two pipes, learn its livelock, let it start and
// hand it the job's secret parameters; stop it with escalating signals when the hand-over fails.
//
// The executor is started with posix_spawn: the argument vector and the environment are built
// before the child exists, so a threaded daemon never runs non-async-signal-safe code in a forked
// child. Secrets travel over the pipe only; no log message or failure text holds one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/BuildConfig.hpp"
#include "Corvel/JQueue/Objects.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Logging.hpp"
#include "Corvel/Path.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel {

// Sleeps the given number of microseconds.
using PauseFn = std::function<void(int64_t usec)>;
void pauseMicroseconds(int64_t usec);

// What an executor start uses from its surroundings; the defaults are the cluster's own.
struct ExecEnv {
  std::string program = autoconf::pythonPath;
  std::string script = jqueueExecutorPy();
  int64_t recvTimeout = 30;  // seconds, each wait for the executor
  int64_t sendTimeout = 30;  // seconds, each message to it
  PauseFn pause = pauseMicroseconds;  // between two stop signals
};

// One element per valid opcode, in order: the plain values of the secret OS parameters of the
// opcodes that have them (instance create and reinstall, the test opcode), null for the others.
JSValue jobSecretParams(const QueuedJob& job);

// Messages of a start-up, written only when it has ended.
using CollectedLog = std::vector<std::pair<Priority, std::string>>;

// Stops a child of this process: for SIGTERM, SIGABRT and SIGKILL in turn, asks the child's state
// without waiting and sends the signal while it runs, pausing 0.1 s between two signals. A child
// that ended is reaped; a stopped child cannot act on a signal and gets SIGKILL at once; a child
// sent SIGKILL is reaped before returning, so no zombie is left. Bad holds the text of an
// input/output error of a signal, or "Invalid process id N" for an id that is not positive.
// `showFailure` renders the caller's failure made from a text.
Result<Unit> stopChildProcess(pid_t pid, const std::string& prefix, CollectedLog& log,
                              const std::function<std::string(const std::string&)>& showFailure,
                              const PauseFn& pause);

namespace exec_detail {
struct RecordOutcome {
  bool ok;
};
struct ForkOutcome {
  enum class Kind { Ok, RecordFailed, Error };
  Kind kind;
  std::string text;  // the failure text of Error
  std::string livelock;
  pid_t pid = 0;
};
// The start-up with the caller's failure type erased: record reports whether the callback
// succeeded (its failure value is kept by the caller); it may raise input/output errors.
ForkOutcome forkJobProcess(const QueuedJob& job, const std::string& ownLivelock,
                           const std::function<RecordOutcome(const std::string&)>& record,
                           const std::function<std::string(const std::string&)>& showFailure, const ExecEnv& env);
}  // namespace exec_detail

// Starts the executor of the job: records the own livelock through `record`, launches the
// executor, records the livelock it reports, confirms its start and sends its secret parameters.
// Yields the executor's livelock path and process id. Every input/output failure becomes
// strMsg<E> of its text; a failure of `record` is returned unchanged.
template <class E>
GenericResult<E, std::pair<std::string, pid_t>> forkJobProcess(
    const QueuedJob& job, const std::string& ownLivelock,
    const std::function<GenericResult<E, Unit>(const std::string&)>& record, const ExecEnv& env = {}) {
  using R = GenericResult<E, std::pair<std::string, pid_t>>;
  std::optional<E> recordFailure;
  auto erased = [&](const std::string& path) {
    auto r = record(path);
    if (r.isOk()) return exec_detail::RecordOutcome{true};
    recordFailure.emplace(r.error());
    return exec_detail::RecordOutcome{false};
  };
  auto showFailure = [](const std::string& text) { return show(strMsg<E>(text)); };
  auto out = exec_detail::forkJobProcess(job, ownLivelock, erased, showFailure, env);
  switch (out.kind) {
    case exec_detail::ForkOutcome::Kind::Ok:
      return R::ok({std::move(out.livelock), out.pid});
    case exec_detail::ForkOutcome::Kind::RecordFailed:
      return R::bad(std::move(*recordFailure));
    case exec_detail::ForkOutcome::Kind::Error:
      break;
  }
  return R::bad(strMsg<E>(std::move(out.text)));
}

}  // namespace corvel
