// The shared worker pool: a failing task is the caller's error once every worker has left the batch,
// a thread that cannot start means fewer workers, and nested batches never wait on a busy pool.
#include "Corvel/Utils/WorkerPool.hpp"

#include "Corvel/Utils.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

using corvel::WorkerPool;

namespace worker_pool_test {

struct TaskFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Starts threads until `allowed` have started, then fails as std::thread does when out of them.
WorkerPool::Starter failingAfter(unsigned allowed, std::atomic<unsigned>& tries) {
  return [allowed, &tries](std::function<void()> body) {
    if (tries.fetch_add(1) >= allowed) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    return WorkerPool::startThread(std::move(body));
  };
}

// Lets the other threads of the batch run for a while, so that one leaving early is seen.
void linger() {
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Waits until `n` threads have arrived: a batch of two on a fresh pool has a caller and one worker.
void meet(std::atomic<int>& arrived, int n) {
  arrived.fetch_add(1);
  while (arrived.load() < n) std::this_thread::yield();
}

TEST(WorkerPool, TaskErrorReachesTheCallerAfterEveryWorkerLeft) {
  struct Case {
    const char* name;
    bool callerThrows, workerThrows;
  };
  const Case cases[] = {
      {"worker", false, true},
      {"caller", true, false},
      {"both", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerPool pool;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> arrived{0};
    std::atomic<bool> callerDone{false};
    std::atomic<int> workersLeft{0};
    auto job = [&] {
      meet(arrived, 2);
      if (std::this_thread::get_id() == caller) {
        callerDone = true;
        if (c.callerThrows) throw TaskFailed("caller");
        return;
      }
      while (!callerDone) std::this_thread::yield();
      linger();  // the caller is done with its share by now: it must still wait for this one
      workersLeft.fetch_add(1);
      if (c.workerThrows) throw TaskFailed("worker");
    };
    std::string what;
    try {
      pool.run(2, job);
    } catch (const TaskFailed& e) {
      what = e.what();
    }
    EXPECT_EQ(workersLeft.load(), 1) << "run() ended before its worker did";
    if (c.callerThrows && c.workerThrows)
      EXPECT_TRUE(what == "caller" || what == "worker") << what;
    else
      EXPECT_EQ(what, c.callerThrows ? "caller" : "worker");

    // The pool runs batches as before, on its worker too.
    std::vector<std::atomic<int>> seen(500);
    std::mutex mu;
    std::set<std::thread::id> ran;
    pool.forEach(2, seen.size(), [&](size_t i) {
      seen[i].fetch_add(1);
      if (i == 0) meet(arrived, 4);  // index 0 waits for a second thread to reach index 1
      if (i == 1) meet(arrived, 4);
      std::lock_guard<std::mutex> lock(mu);
      ran.insert(std::this_thread::get_id());
    });
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
    EXPECT_EQ(ran.size(), 2u);
  }
}

// Every unit of many batches in a row runs exactly once: a worker is handed each batch through its
// own slot and its caller waits until that slot lets go, so no late worker takes units of the next.
TEST(WorkerPool, EachUnitOfManyBatchesRunsOnce) {
  WorkerPool pool;
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::atomic<int>> seen(static_cast<size_t>(1 + round % 40));
    pool.forEach(4, seen.size(), [&](size_t i) { seen[i].fetch_add(1, std::memory_order_relaxed); });
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << "round " << round << ", unit " << i;
  }
}

// A worker's number stays its own from batch to batch, and no two workers share one; the caller,
// no worker, has none.
TEST(WorkerPool, WorkersKeepTheirNumbers) {
  WorkerPool pool;
  std::vector<std::thread::id> byNumber(4);
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> arrived{0};
    std::mutex m;
    std::set<unsigned> numbers;
    pool.run(4, [&] {
      meet(arrived, 4);
      const unsigned k = WorkerPool::thisWorker();
      std::lock_guard<std::mutex> lock(m);
      EXPECT_TRUE(numbers.insert(k).second) << "number " << k << " twice";
      ASSERT_LT(k, byNumber.size());
      if (round == 0) byNumber[k] = std::this_thread::get_id();
      EXPECT_EQ(byNumber[k], std::this_thread::get_id()) << "number " << k << ", round " << round;
    });
    EXPECT_EQ(numbers, (std::set<unsigned>{0, 1, 2, 3}));
  }
  EXPECT_EQ(WorkerPool::thisWorker(), 0u);
}

TEST(WorkerPool, ThreadsThatCannotStartMeanFewerWorkers) {
  for (unsigned allowed : {0u, 1u, 3u}) {
    SCOPED_TRACE(allowed);
    std::atomic<unsigned> tries{0};
    WorkerPool pool(failingAfter(allowed, tries));
    // Every thread of the batch stays until all that can join have, so each worker gets a share.
    std::atomic<int> arrived{0};
    std::mutex mu;
    std::set<std::thread::id> ran;
    pool.run(8, [&] {
      meet(arrived, static_cast<int>(allowed) + 1);
      std::lock_guard<std::mutex> lock(mu);
      ran.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(ran.size(), allowed + 1);
    EXPECT_EQ(pool.workers(), allowed);
    std::atomic<size_t> sum{0};
    pool.forEach(8, 1000, [&](size_t i) { sum.fetch_add(i); });
    EXPECT_EQ(sum.load(), 999u * 1000u / 2);
  }
}

// A thread that failed to start is not tried again by every later batch.
TEST(WorkerPool, AFailedStartIsNotRetried) {
  std::atomic<unsigned> tries{0};
  WorkerPool pool(failingAfter(1, tries));
  std::atomic<int> arrived{0};
  pool.run(4, [&] { meet(arrived, 2); });
  EXPECT_EQ(tries.load(), 2u);
  for (int round = 0; round < 50; ++round) {
    std::atomic<size_t> sum{0};
    pool.forEach(8, 100, [&](size_t i) { sum.fetch_add(i); });
    ASSERT_EQ(sum.load(), 99u * 100u / 2);
  }
  EXPECT_EQ(tries.load(), 2u);
  EXPECT_EQ(pool.workers(), 1u);
}

// Nested batches find the outer batch holding the workers; they run on fewer threads rather than
// start workers past the pool's limit (the usable cores, for the shared pool).
TEST(WorkerPool, NestedBatchesNeverGrowThePoolPastItsLimit) {
  EXPECT_EQ(WorkerPool::shared().maxWorkers(), corvel::usableCores() - 1);
  for (unsigned limit : {0u, 1u, 2u}) {
    SCOPED_TRACE(limit);
    WorkerPool pool(WorkerPool::startThread, WorkerPool::kIdleSpin, limit);
    std::atomic<int> arrived{0};
    std::vector<std::atomic<int>> seen(2 * 200);
    std::atomic<size_t> outer{0};
    pool.forEach(2, 2, [&](size_t) {
      if (limit > 0) meet(arrived, 2);  // both outer threads are busy: the inner batches find no idle worker
      const size_t k = outer.fetch_add(1);
      pool.forEach(4, 200, [&](size_t i) {
        if (i % 50 == 0) linger();
        seen[k * 200 + i].fetch_add(1);
      });
    });
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
    EXPECT_EQ(pool.workers(), limit);
  }
}

// Each thread of a batch runs a batch of its own, on a pool that has no worker to spare for it.
TEST(WorkerPool, NestedBatchesRunOnTheirCallers) {
  std::atomic<unsigned> tries{0};
  WorkerPool pool(failingAfter(3, tries));
  std::atomic<int> arrived{0};
  std::vector<std::atomic<int>> seen(4 * 300);
  std::atomic<size_t> outer{0};
  pool.run(4, [&] {
    meet(arrived, 4);  // all four threads are busy: the inner batches find no idle worker
    const size_t k = outer.fetch_add(1);
    pool.forEach(4, 300, [&](size_t i) { seen[k * 300 + i].fetch_add(1); });
  });
  EXPECT_EQ(outer.load(), 4u);
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
  // With workers idle again, a nested batch takes them.
  std::atomic<int> inner{0};
  std::atomic<int> both{0};
  pool.run(2, [&] {
    meet(both, 2);
    pool.forEach(4, 100, [&](size_t) { inner.fetch_add(1); });
  });
  EXPECT_EQ(inner.load(), 200);
}

// Workers that went to sleep between batches are woken by the next batch that has a use for them;
// the others sleep on, and a later batch wakes them.
TEST(WorkerPool, SleepingWorkersWakeForTheNextBatch) {
  WorkerPool pool;
  auto waitAsleep = [&](unsigned n) {
    while (pool.sleeping() < n) std::this_thread::yield();
  };
  // Fails rather than hangs when a worker never comes.
  auto meetAll = [](std::atomic<int>& arrived, int n) {
    arrived.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arrived.load() < n && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return arrived.load() >= n;
  };
  std::atomic<int> first{0};
  pool.run(4, [&] { meetAll(first, 4); });
  ASSERT_EQ(pool.workers(), 3u);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    waitAsleep(3);
    std::atomic<int> two{0};
    std::atomic<int> failed{0};
    pool.run(2, [&] { failed += !meetAll(two, 2); });  // wakes one, takes it
    EXPECT_EQ(failed.load(), 0);
    waitAsleep(3);
    std::atomic<int> four{0};
    pool.run(4, [&] { failed += !meetAll(four, 4); });
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(pool.workers(), 3u);
  }
}

// Fails rather than hangs when a thread of the batch never comes.
bool meetWithin(std::atomic<int>& arrived, int n) {
  arrived.fetch_add(1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (arrived.load() < n && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  return arrived.load() >= n;
}

// A batch wakes only as many sleeping workers as it can use; the others sleep on, and a later batch
// wakes them.
TEST(WorkerPool, ABatchWakesOnlyTheWorkersItUses) {
  WorkerPool pool;
  auto waitAsleep = [&](unsigned n) {
    while (pool.sleeping() < n) std::this_thread::yield();
  };
  std::atomic<int> first{0};
  pool.run(4, [&] { meetWithin(first, 4); });
  ASSERT_EQ(pool.workers(), 3u);
  struct Case {
    const char* name;
    unsigned threads;
    size_t units;  // 0: a plain run of `threads`
    uint64_t woken;
  };
  const Case cases[] = {
      {"run of 2", 2, 0, 1},
      {"run of 3", 3, 0, 2},
      {"run of 4", 4, 0, 3},
      {"two units on four threads", 4, 2, 1},
      {"run of 2 again", 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    waitAsleep(3);
    const uint64_t before = pool.wakeups();
    std::atomic<int> arrived{0};
    std::atomic<int> failed{0};
    const int all = static_cast<int>(c.units != 0 ? c.units : c.threads);
    if (c.units == 0)
      pool.run(c.threads, [&] { failed += !meetWithin(arrived, all); });
    else
      pool.forEach(c.threads, c.units, [&](size_t) { failed += !meetWithin(arrived, all); });
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(pool.wakeups() - before, c.woken);
    EXPECT_EQ(pool.workers(), 3u);
  }
}

// Batches come after gaps of every length around the time an idle worker spins before it sleeps, so
// that offers meet workers going to sleep, asleep and waking; each batch needs every thread it was
// given, so a worker that misses its wake-up fails the batch. A pool whose workers sleep at once
// meets the moment a worker decides to sleep most often.
TEST(WorkerPool, NoWakeUpIsLostBetweenBatches) {
  using std::chrono::nanoseconds;
  struct Case {
    const char* name;
    nanoseconds spin;
    nanoseconds longestGap;
  };
  const Case cases[] = {
      {"sleeping at once", nanoseconds(0), std::chrono::microseconds(4)},
      {"spinning first", WorkerPool::kIdleSpin, 2 * WorkerPool::kIdleSpin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerPool pool(WorkerPool::startThread, c.spin);
    std::atomic<int> first{0};
    pool.run(4, [&] { meetWithin(first, 4); });
    ASSERT_EQ(pool.workers(), 3u);
    for (int round = 0; round < 3000; ++round) {
      // Now and then a gap long enough for every worker to be asleep.
      const nanoseconds gap =
          round % 97 == 0 ? nanoseconds(std::chrono::milliseconds(1)) : c.longestGap * (round * 37 % 1000) / 1000;
      for (const auto until = std::chrono::steady_clock::now() + gap; std::chrono::steady_clock::now() < until;) {
      }
      std::atomic<int> arrived{0};
      std::atomic<int> failed{0};
      const unsigned n = 2 + static_cast<unsigned>(round % 3);
      pool.run(n, [&] { failed += !meetWithin(arrived, static_cast<int>(n)); });
      ASSERT_EQ(failed.load(), 0) << "round " << round;
    }
    EXPECT_EQ(pool.workers(), 3u);
    EXPECT_GT(pool.wakeups(), 0u);
  }
}

}  // namespace worker_pool_test
