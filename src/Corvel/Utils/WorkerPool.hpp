// Worker threads shared by all parallel work of the process. A batch runs one job on the calling
// thread and on up to n - 1 idle workers; the job shares its work among however many run it (a
// counter of items, say), so a batch gives the same results whatever number of workers it got.
// The caller always takes part in its own batch and takes only idle workers, never waiting for a
// busy one: a job may run batches of its own, and nested batches never deadlock. A pool never has
// more workers than it was given: nested batches would otherwise start workers while the outer
// batch holds the idle ones. A thread that cannot be started means fewer workers, never a failure,
// and no later batch tries to start one again. An exception thrown by the job, on any
// thread, reaches the caller once every worker of the batch has left it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace corvel {

class WorkerPool {
 public:
  // Starts a thread running `body`; throws (as std::thread does) when it cannot.
  using Starter = std::function<std::thread(std::function<void()> body)>;
  static std::thread startThread(std::function<void()> body);

  // The pool of the process, never destroyed, so that no exit waits for a worker. It has one
  // worker fewer than the usable cores: the caller of a batch is the other thread.
  static WorkerPool& shared();

  // Batches often follow each other within microseconds (a balancing step's scoring batches), and a
  // worker still spinning takes the next one at once. But a capacity run has tens of thousands of
  // short batches with longer gaps between them: every microsecond spun there is burnt on every idle
  // core, so an idle worker spins only this long before it sleeps.
  static constexpr std::chrono::nanoseconds kIdleSpin = std::chrono::microseconds(20);

  static constexpr unsigned kMaxWorkers = 256;

  explicit WorkerPool(Starter starter = startThread, std::chrono::nanoseconds idleSpin = kIdleSpin,
                      unsigned maxWorkers = kMaxWorkers);
  // Stops and joins the workers; no batch may be running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on this thread and on up to n - 1 workers, starting workers while too few are idle;
  // returns when every run of it has returned, rethrowing the first exception one of them threw.
  void run(unsigned n, const std::function<void()>& job);
  // Runs job(i) for every i < count exactly once, on up to n threads as `run` does.
  void forEach(unsigned n, size_t count, const std::function<void(size_t)>& job);
  // Runs job(begin, end) over [0, count) cut into a few ranges per thread, so that uneven ranges
  // even out, as forEach does.
  void forEachRange(unsigned n, size_t count, const std::function<void(size_t, size_t)>& job);

  // 1 + the number of the calling thread among its pool's workers (workers are numbered as
  // started, and a batch takes the lowest idle ones first); 0 on a thread that is no worker. Lets
  // a job give each worker the same share from batch to batch, where what it keeps pays.
  static unsigned thisWorker();

  // The workers started so far, and the most it may have.
  unsigned workers() const { return started_.load(std::memory_order_acquire); }
  unsigned maxWorkers() const { return maxWorkers_; }
  // The idle workers that stopped spinning and sleep until a batch comes, or are about to.
  unsigned sleeping() const;
  // How many times a caller has woken a sleeping worker for its batch.
  uint64_t wakeups() const { return wakeups_.load(std::memory_order_relaxed); }

 private:
  struct Batch;
  struct alignas(64) Slot {
    // The batch offered to this worker, with bit 0 set once the worker took it; 0 while idle. A
    // caller offers a batch with a compare-and-swap from 0; the worker takes it with one from the
    // offer. When its own share is done, the caller withdraws an offer not taken and waits until
    // the slot lets go of one taken. So a worker runs only a batch whose caller waits for it, never
    // a unit of a later one, and no caller waits for a worker that has not woken yet.
    std::atomic<uintptr_t> task{0};
    // Counts the slot's releases in steps of 2; bit 0 says its caller sleeps on it, waiting for the
    // worker to let go of a batch.
    std::atomic<uint32_t> changes{0};
    // 1 while the idle worker sleeps on it or is about to; whoever turns it back to 0 wakes it.
    std::atomic<uint32_t> asleep{0};
    std::thread thread;
  };

  static bool offer(Slot& s, Batch* b);
  int grow(Batch* b);
  void loop(Slot& s);
  void idle(Slot& s) const;
  void wake(Slot& s);
  static void waitWhileTaken(Slot& s, uintptr_t taken);
  static void released(Slot& s);

  Starter starter_;
  std::chrono::nanoseconds idleSpin_;
  const unsigned maxWorkers_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<unsigned> started_{0};
  std::atomic<uint64_t> wakeups_{0};
  std::mutex grow_;  // one starting thread at a time
  // Set once a thread failed to start: out of threads or memory, the next try fails as well, and
  // a run of thousands of batches would pay for each failure.
  std::atomic<bool> cannotGrow_{false};
};

}  // namespace corvel
