// A stand-in job executor compiled into this test program. When the program starts with
// MIRDEX_FAKE_EXECUTOR set, it plays the executor before any test runs and never returns.
//
// The variable chooses the behaviour, per job: "normal", or a list like "2=silent,*=normal" keyed
// by the job id (the last argument). Behaviours: normal, silent, exit, closein, ignore, stop,
// serve. Records go to MIRDEX_FAKE_DIR as <id>.argv, <id>.env, <id>.pid, <id>.confirm, <id>.secrets and
// <id>.signals; the executor holds <id>.livelock locked for its whole life. Serving executors
// write <id>.ready once they answer signals: SIGTERM replaces MIRDEX_FAKE_JOB_FILE with
// MIRDEX_FAKE_ON_TERM (when given) and exits, SIGUSR1 appends the content of
// MIRDEX_FAKE_PRIO_FILE to <id>.prio-seen; every signal is recorded.
//
// Only system calls are used: this runs during static initialisation.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

extern char** environ;

// A named namespace: the test files of this program may be compiled as one unit.
namespace mirdex_fake_executor {

std::string fakeDir;
std::string fakeId;

std::string recordPath(const std::string& ext) { return fakeDir + "/" + fakeId + "." + ext; }

void writeAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void record(const std::string& ext, const std::string& content, bool append = false) {
  int fd = ::open(recordPath(ext).c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return;
  writeAll(fd, content);
  ::close(fd);
}

std::string readWhole(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// One message up to the end-of-message byte; false at the end of input.
bool readMessage(std::string& out) {
  out.clear();
  char c;
  while (true) {
    ssize_t n = ::read(0, &c, 1);
    if (n <= 0) return false;
    if (c == '\x03') return true;
    out += c;
  }
}

void sendMessage(const std::string& text) { writeAll(1, text + "\x03"); }

// Locks <id>.livelock for the life of the process; gives its path.
std::string holdLivelock() {
  std::string path = recordPath("livelock");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ::fcntl(fd, F_SETLK, &fl);
  return path;
}

void recordStart(int argc, char** argv) {
  std::string args, env;
  for (int i = 0; i < argc; ++i) args += std::string(argv[i]) + "\n";
  for (char** e = environ; *e; ++e) env += std::string(*e) + "\n";
  record("argv", args);
  record("env", env);
  record("pid", std::to_string(::getpid()));
}

volatile sig_atomic_t pending[65];

void noteSignal(int sig) { pending[sig] = 1; }

// Waits for signals with the handled ones held back between waits, so that none is lost.
[[noreturn]] void serveSignals(const int* handled, int count) {
  sigset_t block, wait;
  sigemptyset(&block);
  for (int i = 0; i < count; ++i) {
    struct sigaction sa {};
    sa.sa_handler = noteSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(handled[i], &sa, nullptr);
    sigaddset(&block, handled[i]);
  }
  ::sigprocmask(SIG_BLOCK, &block, &wait);
  record("ready", "");
  while (true) {
    ::sigsuspend(&wait);
    for (int sig = 1; sig < 65; ++sig) {
      if (!pending[sig]) continue;
      pending[sig] = 0;
      record("signals", std::to_string(sig) + "\n", true);
      const char* onTerm = ::getenv("MIRDEX_FAKE_ON_TERM");
      const char* jobFile = ::getenv("MIRDEX_FAKE_JOB_FILE");
      if (sig == SIGTERM && onTerm && jobFile) {
        std::string tmp = std::string(jobFile) + ".fake-tmp";
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        writeAll(fd, readWhole(onTerm));
        ::close(fd);
        ::rename(tmp.c_str(), jobFile);
        ::_exit(0);
      }
      const char* prio = ::getenv("MIRDEX_FAKE_PRIO_FILE");
      if (sig == SIGUSR1 && prio) record("prio-seen", readWhole(prio) + "\n", true);
    }
  }
}

// The behaviour named for this job in a list like "2=silent,*=normal".
std::string behaviourFor(const std::string& spec, const std::string& id) {
  if (spec.find('=') == std::string::npos) return spec;
  std::string fallback;
  std::size_t pos = 0;
  while (pos <= spec.size()) {
    std::size_t end = spec.find(',', pos);
    if (end == std::string::npos) end = spec.size();
    std::string item = spec.substr(pos, end - pos);
    std::size_t eq = item.find('=');
    if (eq != std::string::npos) {
      if (item.substr(0, eq) == id) return item.substr(eq + 1);
      if (item.substr(0, eq) == "*") fallback = item.substr(eq + 1);
    }
    pos = end + 1;
  }
  return fallback;
}

[[noreturn]] void runFakeExecutor(const char* spec) {
  const char* dir = ::getenv("MIRDEX_FAKE_DIR");
  fakeDir = dir ? dir : "/tmp";
  int argc = 0;
  static char* argv[16];
  {
    static std::string cmdline;
    cmdline = readWhole("/proc/self/cmdline");
    std::size_t pos = 0;
    while (pos < cmdline.size() && argc < 15) {
      argv[argc++] = &cmdline[pos];
      pos = cmdline.find('\0', pos);
      if (pos == std::string::npos) break;
      ++pos;
    }
  }
  fakeId = argc > 0 ? argv[argc - 1] : "";
  const std::string mode = behaviourFor(spec, fakeId);
  recordStart(argc, argv);
  const int serveSignalsOf[] = {SIGHUP, SIGTERM, SIGUSR1};
  const int ignoreSignalsOf[] = {SIGTERM, SIGABRT};
  if (mode == "serve") {
    holdLivelock();
    serveSignals(serveSignalsOf, 3);
  }
  if (mode == "silent") {
    holdLivelock();
    while (true) ::pause();
  }
  const std::string livelock = holdLivelock();
  if (mode == "ignore") {
    // Both signals are only noted, from before the queue hears of the executor.
    sigset_t block, wait;
    sigemptyset(&block);
    for (int sig : ignoreSignalsOf) {
      struct sigaction sa {};
      sa.sa_handler = noteSignal;
      ::sigaction(sig, &sa, nullptr);
      sigaddset(&block, sig);
    }
    ::sigprocmask(SIG_BLOCK, &block, &wait);
    sendMessage(livelock);
    while (true) {
      ::sigsuspend(&wait);
      for (int sig : ignoreSignalsOf)
        if (pending[sig]) {
          pending[sig] = 0;
          record("signals", std::to_string(sig) + "\n", true);
        }
    }
  }
  // Its input closed before it reports, so the queue's next message meets a closed pipe.
  if (mode == "closein") ::close(0);
  sendMessage(livelock);
  if (mode == "exit") ::_exit(3);
  if (mode == "closein")
    while (true) ::pause();
  if (mode == "stop") {
    ::raise(SIGSTOP);
    while (true) ::pause();
  }
  std::string msg;
  if (!readMessage(msg)) ::_exit(4);
  record("confirm", msg);
  sendMessage("give me my secrets");
  if (!readMessage(msg)) ::_exit(5);
  record("secrets", msg);
  // Run until the queue has closed its side.
  while (readMessage(msg)) {
  }
  ::_exit(0);
}

struct FakeExecutorEntry {
  FakeExecutorEntry() {
    if (const char* spec = ::getenv("MIRDEX_FAKE_EXECUTOR")) runFakeExecutor(spec);
  }
} fakeExecutorEntry;

}  // namespace mirdex_fake_executor
