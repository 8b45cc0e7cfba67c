// The termination gate: once closed, no write is admitted, the writes admitted before it are
// waited for, and a file write of this process that meets the closed gate leaves nothing behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Corvel/Utils/Atomic.hpp"
#include "Corvel/Utils/Termination.hpp"
#include "TempDir.hpp"

using namespace corvel;
using corvel::testing::TempDir;

namespace {

TEST(TerminationGate, AdmitsUntilClosedAndCountsWhatItAdmitted) {
  TerminationGate gate;
  EXPECT_FALSE(gate.requested());
  EXPECT_TRUE(gate.tryEnter());
  EXPECT_TRUE(gate.tryEnter());
  gate.leave();
  gate.request();
  EXPECT_TRUE(gate.requested());
  const bool admitted = gate.tryEnter();
  EXPECT_FALSE(admitted) << "closed: nothing new starts";
  if (admitted) gate.leave();
  // One write is still admitted: the waiter must not return before it leaves.
  std::atomic<bool> idle{false};
  std::thread waiter([&] {
    gate.awaitIdle();
    idle.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(idle.load());
  gate.leave();
  waiter.join();
  EXPECT_TRUE(idle.load());
  gate.request();
  EXPECT_FALSE(gate.tryEnter()) << "closed for good";
}

// Many writers race the closing: after the wait, none is inside and none gets in.
TEST(TerminationGate, NoWriterInsideAfterTheWait) {
  for (int round = 0; round < 20; ++round) {
    TerminationGate gate;
    std::atomic<int> inside{0}, lateEntries{0};
    std::atomic<bool> idleSeen{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
      writers.emplace_back([&] {
        while (gate.tryEnter()) {
          inside.fetch_add(1);
          if (idleSeen.load()) lateEntries.fetch_add(1);
          inside.fetch_sub(1);
          gate.leave();
        }
      });
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
    gate.request();
    gate.awaitIdle();
    idleSeen.store(true);
    EXPECT_EQ(inside.load(), 0);
    for (auto& t : writers) t.join();
    EXPECT_EQ(lateEntries.load(), 0);
  }
}

// Runs `write` in a child whose helper thread ends it with status 7 once a thread parked at the
// process's gate; a write that returns ends it with status 3.
int statusOfChildWrite(const std::function<void()>& write) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::thread([] {
      while (terminationGate().parked() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::_exit(7);
    }).detach();
    write();
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TerminationGate, AFileWriteMeetingTheClosedGateLeavesNothing) {
  struct Case {
    const char* what;
    bool closeInsideTheWrite;
  };
  const Case cases[] = {{"closed before the write starts", false}, {"closed while the content is written", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(atomicWriteFile(dir / "state", "old\n").isOk());
    const int status = statusOfChildWrite([&] {
      if (!c.closeInsideTheWrite) terminationGate().request();
      (void)atomicUpdateFile(dir / "state", [&](const std::string&, AtomicStream& s) {
        ::close(::open((dir / "writer-ran").c_str(), O_WRONLY | O_CREAT, 0600));
        s.write("new\n");
        terminationGate().request();
      });
    });
    EXPECT_EQ(status, 7) << "the writing thread stops at the gate";
    EXPECT_EQ(corvel::testing::readAll(dir / "state"), "old\n");
    const std::vector<std::string> left =
        c.closeInsideTheWrite ? std::vector<std::string>{"state", "writer-ran"} : std::vector<std::string>{"state"};
    EXPECT_EQ(dir.entries(), left) << "no temporary file is left, and a closed gate admits no writer";
  }
}

}  // namespace
