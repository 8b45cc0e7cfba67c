#include "Corvel/Utils/Termination.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvel {

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the gate is closed inside a signal handler");

bool TerminationGate::request() noexcept { return (state_.fetch_or(kClosed) & kEnded) == 0; }

bool TerminationGate::requested() const noexcept { return (state_.load() & kClosed) != 0; }

bool TerminationGate::claimNormalEnd() noexcept { return (state_.fetch_or(kEnded) & kClosed) == 0; }

bool TerminationGate::tryEnter() noexcept {
  uint32_t s = state_.load();
  do {
    if (s & kClosed) return false;
  } while (!state_.compare_exchange_weak(s, s + 1));
  return true;
}

void TerminationGate::leave() noexcept {
  if (state_.fetch_sub(1) & kClosed) state_.notify_all();
}

void TerminationGate::awaitIdle() const noexcept {
  for (uint32_t s = state_.load(); (s & kWrites) != 0; s = state_.load()) state_.wait(s);
}

void TerminationGate::park() noexcept {
  parked_.fetch_add(1);
  for (;;) ::pause();
}

namespace {
// Constant-initialised, so a handler can reach it at any time.
constinit TerminationGate processGate;
}  // namespace

TerminationGate& terminationGate() noexcept { return processGate; }

void enterFileWrite() noexcept {
  if (!terminationGate().tryEnter()) terminationGate().park();
}

void leaveFileWrite() noexcept { terminationGate().leave(); }

// ---- temporary files ended by a signal ----

namespace {

enum : uint8_t { kFree, kCreating, kOpen };

struct TempSlot {
  std::atomic<uint8_t> state{kFree};
  char path[PATH_MAX] = {};
};

// Fixed storage, so the handler reads the paths without allocating or locking; more files open
// at once than slots are written unregistered, as before.
constexpr int kTempSlots = 16;
constinit TempSlot tempSlots[kTempSlots];
// Set by the first handler that ends the process: a file created after its scan would be left.
constinit std::atomic<bool> registryClosed{false};

static_assert(std::atomic<uint8_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the registry is read inside a signal handler");

void endBySignal(int sig) {
  removeTempFiles();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // The signal is blocked while its handler runs: raised again it stays pending until unblocked,
  // and then the default action ends the process with the signal's own status.
  ::raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Not reached; should the signal not end the process, it still ends with the shell's status.
  ::_exit(128 + sig);
}

// The signals whose default action ends the process and that come from outside the program's
// own faults: the terminal closed (SIGHUP), the user (SIGINT, SIGQUIT), a reader gone (SIGPIPE),
// a kill (SIGTERM), timers and the CPU and file-size limits. The same set as the standard tools
// that write files clean up on. A fault (SIGSEGV, SIGBUS) is left alone: the handler would run
// on a broken state.
constexpr int kEndingSignals[] = {SIGALRM, SIGHUP,    SIGINT,  SIGPIPE, SIGPOLL, SIGPROF,
                                  SIGQUIT, SIGTERM, SIGVTALRM, SIGXCPU, SIGXFSZ};

sigset_t endingSignals() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

// Only a default disposition is replaced: it ends the process anyway, and the handler ends it
// the same way. Ignored signals and the roles' own handlers stay as they are.
void installEndingHandlers() noexcept {
  for (int sig : kEndingSignals) {
    struct sigaction cur {};
    if (::sigaction(sig, nullptr, &cur) != 0) continue;
    if ((cur.sa_flags & SA_SIGINFO) != 0 || cur.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = endBySignal;
    sa.sa_mask = endingSignals();
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
  }
}

// A free slot, now marked as being created, or -1. Once the process is ending no file may be
// created any more: the thread waits, signals blocked, for the handler to end the process.
int claimTempSlot() noexcept {
  for (int i = 0; i < kTempSlots; ++i) {
    uint8_t expected = kFree;
    if (!tempSlots[i].state.compare_exchange_strong(expected, kCreating)) continue;
    if (registryClosed.load()) {
      tempSlots[i].state.store(kFree);
      for (;;) ::pause();
    }
    return i;
  }
  return -1;
}

}  // namespace

TempFile createTempFile(const char* path, int flags, mode_t mode) noexcept {
  installEndingHandlers();
  // Blocked on this thread from before the file exists until it is registered, so no handler
  // runs here in between; a handler on another thread waits for the registration.
  const sigset_t ending = endingSignals();
  sigset_t saved;
  ::pthread_sigmask(SIG_BLOCK, &ending, &saved);
  const std::size_t len = std::strlen(path);
  const int slot = len < sizeof tempSlots[0].path ? claimTempSlot() : -1;
  if (slot >= 0) std::memcpy(tempSlots[slot].path, path, len + 1);
  const int fd = ::open(path, flags | O_CREAT | O_EXCL, mode);
  const int err = errno;
  if (slot >= 0) tempSlots[slot].state.store(fd >= 0 ? kOpen : kFree);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = err;
  return TempFile{fd, fd >= 0 ? slot : -1};
}

void releaseTempFile(int slot) noexcept {
  if (slot >= 0 && slot < kTempSlots) tempSlots[slot].state.store(kFree);
}

void removeTempFiles() noexcept {
  registryClosed.store(true);
  for (TempSlot& s : tempSlots) {
    uint8_t state = s.state.load();
    // Only a thread that blocks these signals is creating a file: it registers it in a moment.
    while (state == kCreating) state = s.state.load();
    if (state == kOpen) ::unlink(s.path);
  }
}

}  // namespace corvel
