/*
 * Hands a job to a freshly spawned executor over a pair of pipes and cleans up when that goes
 * wrong. forkJobProcess drives the exchange: it records a livelock, launches the child, records
 * the livelock the child reports, confirms, waits for a request and answers with the result of
 * jobSecretParams. The first failure after the launch skips the rest of the exchange, closes the
 * pipe and leads to stopChildProcess, which polls and signals the child. Both functions add to one
 * log, written when forkJobProcess returns.
 */
#include "Corvel/Query/Exec.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "Corvel/JSON.hpp"
#include "Corvel/OpCodes.hpp"
#include "Corvel/UDSServer.hpp"

extern char** environ;

namespace corvel {

void pauseMicroseconds(int64_t usec) {
  if (usec <= 0) return;
  // Splits the time into whole seconds and nanoseconds: 1500000 gives 1 s and 500000000 ns, which
  // keeps tv_nsec below one second as nanosleep requires.
  timespec ts{static_cast<time_t>(usec / 1000000), static_cast<long>(usec % 1000000) * 1000};
  // An interrupted nanosleep stores the time still left in ts, so the next round sleeps only the
  // remainder.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

namespace {

// Two kinds of "nothing" are kept apart: nullopt means the opcode is not an Op, so the caller
// tries the next type, while a JSON null means it is an Op without secret parameters.
template <class Op>
std::optional<JSValue> plainSecrets(const OpCode& op) {
  const Op* o = std::get_if<Op>(&op);
  if (!o) return std::nullopt;
  if (!o->opOsparamsSecret) return JSValue::null();
  JSObject plain;
  plain.reserve(o->opOsparamsSecret->fromJSObject.size());
  for (const auto& [key, secret] : o->opOsparamsSecret->fromJSObject) plain.emplace_back(key, secret.getSecret());
  return JSValue::object(std::move(plain));
}

// "Exited (ExitFailure 3)", "Terminated 15 False", "Stopped 19".
std::string statusText(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? "Exited (ExitSuccess)" : "Exited (ExitFailure " + showInt(code) + ")";
  }
  if (WIFSIGNALED(status))
    return "Terminated " + showInt(WTERMSIG(status)) + (WCOREDUMP(status) ? " True" : " False");
  if (WIFSTOPPED(status)) return "Stopped " + showInt(WSTOPSIG(status));
  return "Unknown status " + showInt(status);
}

// Waits until the child has gone, so it leaves no zombie.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The calling process's environment by name (the last of repeated names wins), with the two
// entries the executor relies on set; sorted by name.
std::vector<std::string> childEnvironment() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["PYTHONPATH"] = autoconf::versionedsharedir;
  vars["ZVT_DEBUG"] = isDebugMode() ? "1" : "0";
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into the strings of xs, so xs must outlive the result and stay unchanged. The
// closing null pointer marks the end of the array for posix_spawn.
std::vector<char*> cStrings(std::vector<std::string>& xs) {
  std::vector<char*> out;
  out.reserve(xs.size() + 1);
  for (auto& x : xs) out.push_back(x.data());
  out.push_back(nullptr);
  return out;
}

// A handle numbered 3 or above, so that moving it to 0 or 1 in the child clears close-on-exec.
IOResult<Unit> liftAboveStdio(HandlePtr& h) {
  if (h->fd() > 2) return Ok();
  // F_DUPFD_CLOEXEC takes the lowest free number from 3 upwards and keeps the copy from leaking
  // into other programs started meanwhile.
  int fd = ::fcntl(h->fd(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return Bad(ioErrorFromErrno(errno, "dup"));
  h->close();
  h = std::make_shared<Handle>(fd, false);
  return Ok();
}

struct Launched {
  Client client;
  pid_t pid;
};

// Everything the child needs is built here, before it exists; the child itself only moves two
// descriptors, closes the rest and executes the program.
IOResult<Launched> launchExecutor(const QueuedJob& job, const ExecEnv& env) {
  std::vector<std::string> envStrings = childEnvironment();
  logDebug("Executing " + env.program + " " + env.script + " with PYTHONPATH=" + autoconf::versionedsharedir);
  auto pipes = pipeClient(ConnectConfig{env.recvTimeout, env.sendTimeout});
  if (pipes.isBad()) return Bad(pipes.error());
  auto [mine, theirs] = std::move(pipes).value();
  // Both ends are lifted before any move to 0 or 1. If the write end sat at 0, moving the read end
  // there would overwrite it before its own turn.
  for (HandlePtr* h : {&theirs.rsocket, &theirs.wsocket}) {
    auto lifted = liftAboveStdio(*h);
    if (lifted.isBad()) return Bad(lifted.error());
  }
  std::vector<std::string> argStrings{env.program, env.script, showInt(job.qjId.fromJobId)};
  std::vector<char*> argv = cStrings(argStrings), envp = cStrings(envStrings);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_adddup2(&actions, theirs.rsocket->fd(), 0);
  ::posix_spawn_file_actions_adddup2(&actions, theirs.wsocket->fd(), 1);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The caller's thread may hold signals back (a pipe write does); the executor starts with none.
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, env.program.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // The parent drops its copies of the child's ends whether or not the spawn worked. If it kept
  // the write end, it would never see end of file after the child's death.
  closeClient(theirs);
  // posix_spawn returns the error number itself and need not set errno, so rc is what goes into
  // the error.
  if (rc != 0) return Bad(ioErrorFromErrno(rc, "runProcess", env.program));
  return Ok(Launched{mine, pid});
}

// The error raised by a step, with the step standing as the place where it happened.
std::string atPlace(const IOError& e, const std::string& place) {
  return IOError(e.type(), place, e.description(), e.file(), e.handle(), e.errnum()).text();
}

}  // namespace

JSValue jobSecretParams(const QueuedJob& job) {
  JSArray out;
  for (const QueuedOpCode& op : job.qjOps) {
    const MetaOpCode* m = op.qoInput.metaOpCode();
    if (!m) continue;
    const OpCode& code = m->metaOpCode;
    // At most one of the three attempts can yield a value, since an opcode holds a single type; an
    // opcode of another type ends as null and keeps its place in the array.
    std::optional<JSValue> v = plainSecrets<OpInstanceCreate>(code);
    if (!v) v = plainSecrets<OpInstanceReinstall>(code);
    if (!v) v = plainSecrets<OpTestOsParams>(code);
    out.push_back(v ? std::move(*v) : JSValue::null());
  }
  return JSValue::array(std::move(out));
}

Result<Unit> stopChildProcess(pid_t pid, const std::string& prefix, CollectedLog& log,
                              const std::function<std::string(const std::string&)>& showFailure,
                              const PauseFn& pause) {
  // To kill, 0 and negative ids mean process groups or every reachable process, so they must be
  // refused before the loop.
  if (pid <= 0) return Bad("Invalid process id " + showInt(pid));
  auto collect = [&](std::string m) { log.emplace_back(Priority::DEBUG, prefix + m); };
  const int signals[] = {SIGTERM, SIGABRT, SIGKILL};
  for (int sig : signals) {
    collect("Getting the status of the process");
    int status = 0;
    pid_t r;
    // WNOHANG makes waitpid return 0 for a child that still runs, and WUNTRACED makes it report
    // stopped children too.
    while ((r = ::waitpid(pid, &status, WNOHANG | WUNTRACED)) < 0 && errno == EINTR) {
    }
    // No such child counts as success, because there is nothing left to stop.
    if (r < 0) {
      collect("Job process already gone: " + showFailure(ioErrorFromErrno(errno, "getProcessStatus").text()));
      return Ok();
    }
    if (r == pid) {
      collect("Child process status: " + statusText(status));
      // For a child that has ended, the waitpid above has already reaped it, so no further wait is
      // needed.
      if (!WIFSTOPPED(status)) return Ok();
      // A stopped child would stay stopped, and unreaped, for ever.
      sig = SIGKILL;
    }
    collect("Child process running, killing by " + showInt(sig));
    if (::kill(pid, sig) != 0) return Bad(ioErrorFromErrno(errno, "signalProcess").text());
    // SIGKILL cannot be caught or ignored, so a blocking wait is acceptable here. A child that
    // ignores the first two signals gets SIGTERM at about 0 s, SIGABRT at 0.1 s and SIGKILL at 0.2
    // s.
    if (sig == SIGKILL) {
      reap(pid);
      return Ok();
    }
    pause(100000);
  }
  return Ok();
}

namespace exec_detail {

ForkOutcome forkJobProcess(const QueuedJob& job, const std::string& ownLivelock,
                           const std::function<RecordOutcome(const std::string&)>& record,
                           const std::function<std::string(const std::string&)>& showFailure, const ExecEnv& env) {
  const std::string id = showInt(job.qjId.fromJobId);
  logDebug("Setting the lockfile temporarily to " + ownLivelock + " for job " + id);
  // This comes before the launch, so a refusal can return at once with no child to stop.
  if (!record(ownLivelock).ok) return {ForkOutcome::Kind::RecordFailed, {}, {}, 0};

  auto launched = launchExecutor(job, env);
  if (launched.isBad()) {
    const std::string text = launched.error().text();
    logCritical("JobId {fromJobId = " + id + "}: " + text);
    return {ForkOutcome::Kind::Error, text, {}, 0};
  }
  const Client client = launched.value().client;
  const pid_t pid = launched.value().pid;
  const std::string prefix = "[start:job-" + id + ",pid=" + showInt(pid) + "] ";

  CollectedLog log;
  auto collect = [&](std::string m) { log.emplace_back(Priority::DEBUG, prefix + m); };
  // Collected messages are written however the start-up ends.
  struct Flush {
    // Declared after the log it refers to, so it is destroyed first and still finds the messages,
    // including those stopChildProcess adds just before a return.
    CollectedLog& log;
    ~Flush() {
      for (const auto& [p, m] : log) logAt(p, m);
    }
  } flush{log};
  collect("Forked a new process");

  // A failed step: its kind and text (RecordFailed carries the callback's own failure).
  std::optional<ForkOutcome> failed;
  std::string livelock;
  // Once a step has failed, later ones do nothing, so the first failure is the one kept. Only the
  // step's name is logged, never the message content, which matters for the secrets.
  auto step = [&](const std::string& what, auto&& action) {
    if (failed) return;
    collect(what);
    auto r = action();
    if (r.isBad()) failed = ForkOutcome{ForkOutcome::Kind::Error, atPlace(r.error(), prefix + what), {}, 0};
  };

  step("Getting the lockfile of the client", [&]() -> IOResult<Unit> {
    auto m = recvMsg(client);
    if (m.isBad()) return Bad(m.error());
    livelock = std::move(m).value();
    return Ok();
  });
  // Not written as a step, because a refusal by the callback must keep its own kind, RecordFailed,
  // and not turn into an error text.
  if (!failed) {
    collect("Setting the lockfile to the final " + livelock);
    try {
      if (!record(livelock).ok) failed = ForkOutcome{ForkOutcome::Kind::RecordFailed, {}, {}, 0};
    } catch (const IOError& e) {
      failed = ForkOutcome{ForkOutcome::Kind::Error, e.text(), {}, 0};
    } catch (const std::system_error& e) {
      failed = ForkOutcome{ForkOutcome::Kind::Error, *ioErrorText(e), {}, 0};
    }
  }
  // The confirmation follows the recording of the final livelock; sent earlier, the executor could
  // start on a job still recorded under the temporary one.
  step("Confirming the client it can start", [&] { return sendMsg(client, ""); });
  step("Waiting for the job to ask for secret parameters", [&]() -> IOResult<Unit> {
    auto m = recvMsg(client);
    if (m.isBad()) return Bad(m.error());
    return Ok();
  });
  step("Writing secret parameters to the client", [&] { return sendMsg(client, encodeJSON(jobSecretParams(job))); });
  // On success the child is left running and is not waited for here; the caller receives its id.
  if (!failed) {
    closeClient(client);
    return {ForkOutcome::Kind::Ok, {}, livelock, pid};
  }

  collect("Closing the pipe to the client");
  closeClient(client);  // closing a pipe end cannot fail in a way worth reporting
  auto stopped = stopChildProcess(pid, prefix, log, showFailure, env.pause);
  // A failed stop takes the place of the earlier failure, whatever its kind.
  if (stopped.isBad()) return {ForkOutcome::Kind::Error, stopped.error(), {}, 0};
  return *failed;
}

}  // namespace exec_detail

}  // namespace corvel
