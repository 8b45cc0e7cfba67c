#include "Corvel/Utils/Termination.hpp"

#include <unistd.h>

namespace corvel {

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the gate is closed inside a signal handler");

void TerminationGate::request() noexcept { state_.fetch_or(kClosed); }

bool TerminationGate::requested() const noexcept { return (state_.load() & kClosed) != 0; }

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
  for (uint32_t s = state_.load(); (s & ~kClosed) != 0; s = state_.load()) state_.wait(s);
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

}  // namespace corvel
