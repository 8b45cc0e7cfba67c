#include "Corvel/Utils/WorkerPool.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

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

// Batches follow each other fast (a capacity run scores tens of thousands of a few hundred
// microseconds each; a balancing run has many short steps): waking a sleeping thread would cost a
// good part of one, so idle workers and waiting callers spin this long before they sleep.
constexpr auto kSpinFor = std::chrono::microseconds(200);

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins while `busy()` holds, yielding now and then so that a spinner on a shared core gives way,
// for at most kSpinFor; returns whether it still holds.
template <class Busy>
bool spinWhile(const Busy& busy) {
  const auto since = std::chrono::steady_clock::now();
  for (unsigned spin = 1; busy(); ++spin) {
    pause();
    if (spin % 64 != 0) continue;
    if (std::chrono::steady_clock::now() - since >= kSpinFor) return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace

std::thread WorkerPool::startThread(std::function<void()> body) { return std::thread(std::move(body)); }

WorkerPool& WorkerPool::shared() {
  static WorkerPool* pool = new WorkerPool;
  return *pool;
}

WorkerPool::WorkerPool(Starter starter) : starter_(std::move(starter)), slots_(new Slot[kMaxWorkers]) {}

WorkerPool::~WorkerPool() {
  // Any address that is no batch tells a worker to end.
  static Batch stop{nullptr, {}, {}};
  const unsigned n = started_.load(std::memory_order_acquire);
  for (unsigned i = 0; i < n; ++i) {
    slots_[i].task.store(&stop, std::memory_order_release);
    slots_[i].task.notify_all();
  }
  for (unsigned i = 0; i < n; ++i) slots_[i].thread.join();
}

bool WorkerPool::claim(Slot& s, Batch* b) {
  Batch* idle = nullptr;
  if (!s.task.compare_exchange_strong(idle, b, std::memory_order_acq_rel)) return false;
  s.task.notify_all();
  return true;
}

// A new worker, born with the batch in its slot: its number, or -1 when none can be started.
int WorkerPool::grow(Batch* b) {
  std::lock_guard<std::mutex> lock(grow_);
  const unsigned i = started_.load(std::memory_order_relaxed);
  if (i == kMaxWorkers) return -1;
  Slot& s = slots_[i];
  s.task.store(b, std::memory_order_relaxed);
  try {
    s.thread = starter_([this, &s] { loop(s); });
  } catch (...) {  // out of threads or of memory for one: the batch runs on fewer
    s.task.store(nullptr, std::memory_order_relaxed);
    return -1;
  }
  started_.store(i + 1, std::memory_order_release);
  return static_cast<int>(i);
}

void WorkerPool::waitWhile(std::atomic<Batch*>& a, Batch* value) {
  if (!spinWhile([&] { return a.load(std::memory_order_acquire) == value; })) return;
  for (Batch* now; (now = a.load(std::memory_order_acquire)) == value;) a.wait(now, std::memory_order_acquire);
}

void WorkerPool::loop(Slot& s) {
  for (;;) {
    waitWhile(s.task, nullptr);
    Batch* b = s.task.load(std::memory_order_acquire);
    if (!b->job) return;
    b->runJob();
    // The last touch of the batch: its caller may return as soon as it sees this.
    s.task.store(nullptr, std::memory_order_release);
    s.task.notify_all();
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
  // The lowest idle workers first: they are the ones still spinning from the last batch.
  const unsigned have = started_.load(std::memory_order_acquire);
  for (unsigned i = 0; i < have && count < want; ++i)
    if (claim(slots_[i], &batch)) claimed[count++] = i;
  while (count < want) {
    const int at = grow(&batch);
    if (at < 0) break;
    claimed[count++] = static_cast<unsigned>(at);
  }
  batch.runJob();
  for (unsigned k = 0; k < count; ++k) waitWhile(slots_[claimed[k]].task, &batch);
  if (batch.error) std::rethrow_exception(batch.error);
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
