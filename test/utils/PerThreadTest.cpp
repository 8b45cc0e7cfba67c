// What a thread keeps for itself: one object per thread and place, made on the thread's first
// pass, destroyed when the thread ends (newest first, and those made meanwhile too), a failure to
// make one an exception of the caller's.
#include "Corvel/Utils/PerThread.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

using corvel::perThread;

namespace per_thread_test {

std::vector<std::string>* ended = nullptr;

struct Noted {
  std::string name;
  explicit Noted(std::string n) : name(std::move(n)) {}
  ~Noted() {
    if (ended) ended->push_back(name);
  }
};

Noted& first() {
  thread_local Noted& kept = perThread<Noted>("first");
  return kept;
}

Noted& second() {
  thread_local Noted& kept = perThread<Noted>("second");
  return kept;
}

// Made only while the thread's objects are destroyed.
struct Late {
  ~Late() {
    thread_local Noted& late = perThread<Noted>("made while ending");
    (void)late;
  }
};

TEST(PerThread, OnePerThreadDestroyedWhenTheThreadEnds) {
  std::vector<std::string> log;
  ended = &log;
  Noted* mainFirst = &first();
  Noted* threadFirst = nullptr;
  std::thread([&] {
    threadFirst = &first();
    EXPECT_EQ(&first(), threadFirst) << "made once per thread";
    (void)perThread<Late>();
    second().name = "second, changed";
    EXPECT_TRUE(log.empty());
  }).join();
  EXPECT_NE(threadFirst, mainFirst) << "each thread has its own";
  EXPECT_EQ(log, (std::vector<std::string>{"second, changed", "first", "made while ending"}));
  EXPECT_EQ(first().name, "first") << "the main thread's stays";
  ended = nullptr;
}

struct Refused {
  Refused() { throw std::bad_alloc(); }
};

TEST(PerThread, AFailureToMakeOneIsTheCallersException) {
  std::thread([] {
    EXPECT_THROW((void)perThread<Refused>(), std::bad_alloc);
    // The thread goes on, and what it made before or after still ends with it.
    (void)second();
  }).join();
}

int refusals = 0;
struct RefusedOnce {
  RefusedOnce() {
    if (refusals-- > 0) throw std::bad_alloc();
  }
  int value = 7;
};

RefusedOnce& refusedOnce() {
  thread_local RefusedOnce& kept = perThread<RefusedOnce>();
  return kept;
}

// A worker that failed to make its buffer under a memory limit may be handed the next task: the
// next pass makes the buffer then, instead of reading one never made.
TEST(PerThread, AFailedFirstPassIsMadeAgainAtTheNext) {
  std::thread([] {
    refusals = 1;
    EXPECT_THROW((void)refusedOnce(), std::bad_alloc);
    EXPECT_EQ(refusedOnce().value, 7);
    EXPECT_EQ(&refusedOnce(), &refusedOnce());
  }).join();
}

}  // namespace per_thread_test
