// Ending the process on a termination request without tearing a file it writes. The request,
// made inside a signal handler, closes a gate: no file write starts after it, a write admitted
// before it may finish, and the thread that ends the process waits for those first. A thread
// that finds the gate closed stops where it is, so it cannot go on to write or to exit normally.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace corvel {

class TerminationGate {
 public:
  // Closes the gate for good; returns whether the termination ends the process, that is, whether
  // it came before the normal end was claimed. Async-signal-safe.
  bool request() noexcept;
  bool requested() const noexcept;
  // Claims the process's normal end (its exit); false when a termination was requested first, and
  // then the caller must not end the process. Of a termination and a normal end, the one that
  // reaches this gate first decides the process's status, whichever thread runs first after.
  bool claimNormalEnd() noexcept;
  // Admits one write unless the gate is closed; an admitted write ends with leave().
  bool tryEnter() noexcept;
  void leave() noexcept;
  // Returns once no admitted write is left.
  void awaitIdle() const noexcept;
  // Threads stopped for good at this gate.
  uint32_t parked() const noexcept { return parked_.load(); }
  [[noreturn]] void park() noexcept;

 private:
  // The closed flag, the normal end and the count of admitted writes share one word, so that
  // admitting a write and closing the gate are ordered (either the write was admitted first and is
  // waited for, or it is refused), and so are the termination and the normal end.
  static constexpr uint32_t kClosed = 1u << 31;
  static constexpr uint32_t kEnded = 1u << 30;
  static constexpr uint32_t kWrites = kEnded - 1;
  std::atomic<uint32_t> state_{0};
  std::atomic<uint32_t> parked_{0};
};

// The gate of this process's file writes, closed by the termination handler.
TerminationGate& terminationGate() noexcept;

// Admits a file write of this process; once a termination was requested, stops the calling
// thread for good instead (the thread handling the termination ends the process).
void enterFileWrite() noexcept;
void leaveFileWrite() noexcept;

// The temporary files this process has open, removed when a signal that ends the process by
// default (SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXCPU, SIGXFSZ, the timers' signals) ends
// it while they exist: the handler unlinks them, restores the default disposition and raises the
// signal again, so the process still ends killed by it. The handler replaces only a default
// disposition, so an ignored signal stays ignored and a role's own handlers (-X) keep their
// meaning; once installed it stays, ending the process exactly as the default would.
struct TempFile {
  int fd = -1;
  int slot = -1;  // -1: not registered (the registry was full or the path too long)
};
// Creates the file with open(path, flags | O_CREAT | O_EXCL, mode) and registers it, with no
// moment at which a signal finds it created but unknown. On failure fd is -1 and errno is set.
TempFile createTempFile(const char* path, int flags, mode_t mode) noexcept;
// Drops the registration once the file is renamed or removed. A slot of -1 does nothing.
void releaseTempFile(int slot) noexcept;
// Unlinks every registered temporary file; a handler that ends the process calls it first.
// Async-signal-safe; stops the registry for good, so that no later file gets registered.
void removeTempFiles() noexcept;

}  // namespace corvel
