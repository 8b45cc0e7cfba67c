// Worker threads shared by all parallel work of the process. A batch runs one job on the calling
// thread and on up to n - 1 idle workers; the job shares its work among however many run it (a
// counter of items, say), so a batch gives the same results whatever number of workers it got.
// The caller always takes part in its own batch and takes only idle workers, never waiting for a
// busy one: a job may run batches of its own, and nested batches never deadlock. A thread that
// cannot be started means fewer workers, never a failure. An exception thrown by the job, on any
// thread, reaches the caller once every worker of the batch has left it.
#pragma once

#include <atomic>
#include <cstddef>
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

  // The pool of the process, never destroyed, so that no exit waits for a worker.
  static WorkerPool& shared();

  explicit WorkerPool(Starter starter = startThread);
  // Stops and joins the workers; no batch may be running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on this thread and on up to n - 1 workers, starting workers while too few are idle;
  // returns when every run of it has returned, rethrowing the first exception one of them threw.
  void run(unsigned n, const std::function<void()>& job);
  // Runs job(i) for every i < count exactly once, on up to n threads as `run` does.
  void forEach(unsigned n, size_t count, const std::function<void(size_t)>& job);

  // The workers started so far.
  unsigned workers() const { return started_.load(std::memory_order_acquire); }

 private:
  struct Batch;
  struct alignas(64) Slot {
    // The batch handed to this worker; null while idle. A caller hands a batch over with one
    // compare-and-swap from null and waits until the slot no longer holds it, so a worker only
    // ever runs a batch whose caller is still waiting for it.
    std::atomic<Batch*> task{nullptr};
    std::thread thread;
  };
  static constexpr unsigned kMaxWorkers = 256;

  bool claim(Slot& s, Batch* b);
  int grow(Batch* b);
  void loop(Slot& s);
  static void waitWhile(std::atomic<Batch*>& a, Batch* value);

  Starter starter_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<unsigned> started_{0};
  std::mutex grow_;  // one starting thread at a time
};

}  // namespace corvel
