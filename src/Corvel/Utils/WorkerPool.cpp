#include "Corvel/Utils/WorkerPool.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Corvel/Utils.hpp"

namespace corvel {

struct WorkerPool::Batch {
  const std::function<void()>* job;
  std::mutex mu;
  std::exception_ptr error;  // the first one thrown

  void runJob() {
    try {
      (*job)();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mu);
      if (!error) error = std::current_exception();
    }
  }
};

namespace {

// A caller waits for workers that are finishing their last item of the batch, which takes about as
// long as an item: sleeping then would add a wake-up to every batch.
constexpr auto kCallerSpinFor = std::chrono::milliseconds(5);

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins while `busy()` holds, for at most `limit`; returns whether it still holds. A caller waiting
// for its workers yields now and then, so that a worker sharing its core gets there; an idle worker
// does not, since a yielded core is often lost to another process for longer than a batch takes.
template <class Busy>
bool spinWhile(const Busy& busy, std::chrono::nanoseconds limit, bool yield) {
  const auto since = std::chrono::steady_clock::now();
  for (unsigned spin = 1; busy(); ++spin) {
    pause();
    if (spin % 64 != 0) continue;
    if (std::chrono::steady_clock::now() - since >= limit) return true;
    if (yield) std::this_thread::yield();
  }
  return false;
}

void futexWait(std::atomic<uint32_t>& word, uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void futexWakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void futexWakeOne(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

std::thread WorkerPool::startThread(std::function<void()> body) { return std::thread(std::move(body)); }

WorkerPool& WorkerPool::shared() {
  static WorkerPool* pool = new WorkerPool(startThread, kIdleSpin, usableCores() - 1);
  return *pool;
}

WorkerPool::WorkerPool(Starter starter, std::chrono::nanoseconds idleSpin, unsigned maxWorkers)
    : starter_(std::move(starter)),
      idleSpin_(idleSpin),
      maxWorkers_(std::min(maxWorkers, kMaxWorkers)),
      // No array at all for a pool of no workers: an empty one is a header that nothing points at
      // (its pointer is one past it), which the leak checker reports.
      slots_(maxWorkers_ ? new Slot[maxWorkers_] : nullptr) {}

WorkerPool::~WorkerPool() {
  // Any address that is no batch tells a worker to end.
  static Batch stop{nullptr, {}, {}};
  const unsigned n = started_.load(std::memory_order_acquire);
  for (unsigned i = 0; i < n; ++i) {
    slots_[i].task.store(reinterpret_cast<uintptr_t>(&stop), std::memory_order_seq_cst);
    wake(slots_[i]);
  }
  for (unsigned i = 0; i < n; ++i) slots_[i].thread.join();
}

bool WorkerPool::offer(Slot& s, Batch* b) {
  uintptr_t idle = 0;
  return s.task.compare_exchange_strong(idle, reinterpret_cast<uintptr_t>(b), std::memory_order_seq_cst);
}

// A new worker, born with the batch in its slot: its number, or -1 when none can be started.
int WorkerPool::grow(Batch* b) {
  if (cannotGrow_.load(std::memory_order_relaxed)) return -1;
  std::lock_guard<std::mutex> lock(grow_);
  const unsigned i = started_.load(std::memory_order_relaxed);
  if (i >= maxWorkers_ || cannotGrow_.load(std::memory_order_relaxed)) return -1;
  Slot& s = slots_[i];
  s.task.store(reinterpret_cast<uintptr_t>(b) | 1, std::memory_order_relaxed);  // taken from birth
  try {
    s.thread = starter_([this, &s] { loop(s); });
  } catch (...) {  // out of threads or of memory for one: the batch runs on fewer
    s.task.store(0, std::memory_order_relaxed);
    cannotGrow_.store(true, std::memory_order_relaxed);
    return -1;
  }
  started_.store(i + 1, std::memory_order_release);
  return static_cast<int>(i);
}

// After a worker let go of the slot's batch: wakes its caller if it sleeps.
void WorkerPool::released(Slot& s) {
  uint32_t old = s.changes.load(std::memory_order_relaxed);
  while (!s.changes.compare_exchange_weak(old, (old + 2) & ~1u, std::memory_order_seq_cst)) {
  }
  if (old & 1) futexWakeAll(s.changes);
}

void WorkerPool::waitWhileTaken(Slot& s, uintptr_t taken) {
  if (!spinWhile([&] { return s.task.load(std::memory_order_acquire) == taken; }, kCallerSpinFor, true)) return;
  for (;;) {
    uint32_t seen = s.changes.load(std::memory_order_seq_cst);
    if (s.task.load(std::memory_order_seq_cst) != taken) return;
    // A release after the load above fails this and is seen on the next turn; one after it wakes us.
    if (!(seen & 1) && !s.changes.compare_exchange_strong(seen, seen | 1, std::memory_order_seq_cst)) continue;
    futexWait(s.changes, seen | 1);
  }
}

// Returns once the slot holds a batch (or the stop).
//
// No offer is lost to a worker that falls asleep as it comes. The worker sets `asleep` and then
// looks at its slot; a caller puts its offer in the slot and then looks at `asleep` (all
// sequentially consistent). Of two such pairs one store comes first in the single order of them: so
// either the worker sees the offer and does not sleep, or the caller sees `asleep` set and wakes it.
// The wake turns `asleep` to 0 before the futex call, and the futex waits only while the word is 1:
// a wake that comes before the worker's wait makes the wait return at once, one after it ends it.
void WorkerPool::idle(Slot& s) const {
  // Once woken it spins again, as after a batch: one that woke too late for its batch (withdrawn)
  // would otherwise be asleep for the next one too, and for the one after.
  while (spinWhile([&] { return s.task.load(std::memory_order_acquire) == 0; }, idleSpin_, false)) {
    s.asleep.store(1, std::memory_order_seq_cst);
    if (s.task.load(std::memory_order_seq_cst) == 0) futexWait(s.asleep, 1);
    // Woken, or interrupted, or it saw the offer: a caller that still sees 1 only wakes it in vain.
    s.asleep.store(0, std::memory_order_seq_cst);
  }
}

// After an offer to the slot (or the stop): wakes its worker if it sleeps.
void WorkerPool::wake(Slot& s) {
  // Most offers go to workers still spinning: they cost a load, not a write to their line.
  if (s.asleep.load(std::memory_order_seq_cst) == 0 || s.asleep.exchange(0, std::memory_order_seq_cst) == 0) return;
  futexWakeOne(s.asleep);
  wakeups_.fetch_add(1, std::memory_order_relaxed);
}

unsigned WorkerPool::sleeping() const {
  const unsigned n = started_.load(std::memory_order_acquire);
  unsigned count = 0;
  for (unsigned i = 0; i < n; ++i) count += slots_[i].asleep.load(std::memory_order_acquire);
  return count;
}

namespace {
thread_local unsigned workerNumber = 0;
}  // namespace

unsigned WorkerPool::thisWorker() { return workerNumber; }

void WorkerPool::loop(Slot& s) {
  workerNumber = static_cast<unsigned>(&s - slots_.get()) + 1;
  for (;;) {
    idle(s);
    uintptr_t offered = s.task.load(std::memory_order_acquire);
    if (offered == 0) continue;  // withdrawn before it woke
    // Born with a batch, or offered one that its caller may withdraw first.
    if (!(offered & 1) && !s.task.compare_exchange_strong(offered, offered | 1, std::memory_order_seq_cst)) continue;
    Batch* b = reinterpret_cast<Batch*>(offered & ~uintptr_t(1));
    if (!b->job) return;
    b->runJob();
    // The last touch of the batch: its caller may return as soon as it sees this.
    s.task.store(0, std::memory_order_seq_cst);
    released(s);
  }
}

void WorkerPool::run(unsigned n, const std::function<void()>& job) {
  if (n <= 1) {
    job();
    return;
  }
  Batch batch{&job, {}, {}};
  unsigned claimed[kMaxWorkers];
  unsigned count = 0;
  const unsigned want = std::min(n - 1, kMaxWorkers);
  // Workers still spinning first, then sleeping ones, each woken alone: a batch that can use three
  // workers wakes three at most, and those it has no use for sleep on.
  const unsigned have = started_.load(std::memory_order_acquire);
  for (unsigned pass = 0; pass < 2 && count < want; ++pass)
    for (unsigned i = 0; i < have && count < want; ++i) {
      Slot& s = slots_[i];
      // Only a hint of which to take first: whether it sleeps is looked at again after the offer.
      if ((s.asleep.load(std::memory_order_relaxed) == 0) != (pass == 0)) continue;
      if (!offer(s, &batch)) continue;
      claimed[count++] = i;
      wake(s);
    }
  while (count < want) {
    const int at = grow(&batch);
    if (at < 0) break;
    claimed[count++] = static_cast<unsigned>(at);
  }
  batch.runJob();
  const uintptr_t offered = reinterpret_cast<uintptr_t>(&batch);
  for (unsigned k = 0; k < count; ++k) {
    Slot& s = slots_[claimed[k]];
    uintptr_t now = offered;
    if (s.task.compare_exchange_strong(now, 0, std::memory_order_seq_cst)) continue;  // not taken: withdrawn
    waitWhileTaken(s, offered | 1);
  }
  if (batch.error) std::rethrow_exception(batch.error);
}

void WorkerPool::forEachRange(unsigned n, size_t count, const std::function<void(size_t, size_t)>& job) {
  const size_t parts = 4 * static_cast<size_t>(std::max(n, 1u));
  const size_t part = (count + parts - 1) / parts;
  forEach(n, parts, [&](size_t u) {
    const size_t begin = std::min(count, u * part), end = std::min(count, (u + 1) * part);
    if (begin < end) job(begin, end);
  });
}

void WorkerPool::forEach(unsigned n, size_t count, const std::function<void(size_t)>& job) {
  if (n <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) job(i);
    return;
  }
  // The counter belongs to this call alone and outlives every worker that takes items from it.
  std::atomic<size_t> next{0};
  run(static_cast<unsigned>(std::min<size_t>(n, count)), [&] {
    try {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) job(i);
    } catch (...) {
      next.store(count, std::memory_order_relaxed);  // the batch fails: the others stop early
      throw;
    }
  });
}

}  // namespace corvel
