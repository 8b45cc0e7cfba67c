// The termination gate: once closed, no write is admitted, the writes admitted before it are
// waited for, and a file write of this process that meets the closed gate leaves nothing behind.
// Without a handler of the role, SIGTERM or SIGINT inside a file write removes its temporary file
// and still ends the process killed by the signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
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

// Of a termination and the process's normal end, the first to reach the gate decides; admitted
// writes change nothing about that.
TEST(TerminationGate, TheFirstOfTerminationAndNormalEndDecides) {
  struct Case {
    const char* what;
    bool endFirst, writeAdmitted;
    bool terminationEnds, normalEnd;
  };
  const Case cases[] = {
      {"termination first", false, false, true, false},
      {"termination inside a write", false, true, true, false},
      {"normal end first", true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TerminationGate gate;
    if (c.writeAdmitted) {
      ASSERT_TRUE(gate.tryEnter());
    }
    bool ended = false, terminates = false;
    if (c.endFirst) ended = gate.claimNormalEnd();
    terminates = gate.request();
    if (c.writeAdmitted) gate.leave();
    if (!c.endFirst) ended = gate.claimNormalEnd();
    EXPECT_EQ(terminates, c.terminationEnds);
    EXPECT_EQ(ended, c.normalEnd);
    EXPECT_TRUE(gate.requested()) << "the gate closes either way";
    gate.awaitIdle();
  }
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

// ---- temporary files on the signals that end the process ----

// The signals that end a process by default and that it cleans up on; some dump core by default.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGXFSZ, SIGALRM};

const char* signalName(int sig) { return sigabbrev_np(sig); }

// Runs `body` in a child with the given disposition of the ending signals and returns its wait
// status; a body that returns ends the child with status 0. The child dumps no core.
int waitStatusOfChild(void (*disposition)(int), const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    for (int sig : kEndingSignals) ::signal(sig, disposition);
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

enum class Moment { WhileWriting, AfterTheFlush, OnAnotherThread, InsideASecondWrite, AfterTheRename };

int raisedBeforeRename = 0;

// Writes "new\n" over `state` and raises `sig` at the given moment.
void writeAndRaise(const TempDir& dir, int sig, Moment at) {
  auto content = [&](AtomicStream& s) {
    s.write("new\n");
    switch (at) {
      case Moment::WhileWriting:
        ::raise(sig);
        break;
      case Moment::AfterTheFlush:
        raisedBeforeRename = sig;
        detail::setBeforeRenameHook([] { ::raise(raisedBeforeRename); });
        break;
      case Moment::OnAnotherThread:
        std::thread([sig] { ::raise(sig); }).join();
        break;
      case Moment::InsideASecondWrite:
        (void)atomicUpdateFile(dir / "other", [&](const std::string&, AtomicStream& o) {
          o.write("new\n");
          ::raise(sig);
        });
        break;
      case Moment::AfterTheRename:
        break;
    }
  };
  (void)atomicUpdateFile(dir / "state", [&](const std::string&, AtomicStream& s) { content(s); });
  if (at == Moment::AfterTheRename) ::raise(sig);
}

TEST(TempFiles, ASignalEndsTheProcessAndLeavesNoTemporaryFile) {
  struct Case {
    const char* what;
    Moment at;
    const char* content;  // of both targets afterwards
  };
  const Case cases[] = {
      {"while the content is written", Moment::WhileWriting, "old\n"},
      {"after the flush, before the rename", Moment::AfterTheFlush, "old\n"},
      {"delivered to another thread", Moment::OnAnotherThread, "old\n"},
      {"with two files open at once", Moment::InsideASecondWrite, "old\n"},
      {"after the write, the handler staying", Moment::AfterTheRename, "new\n"},
  };
  for (int sig : kEndingSignals) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", SIG" + signalName(sig));
      TempDir dir;
      ASSERT_TRUE(atomicWriteFile(dir / "state", "old\n").isOk());
      ASSERT_TRUE(atomicWriteFile(dir / "other", "old\n").isOk());
      const int status = waitStatusOfChild(SIG_DFL, [&] { writeAndRaise(dir, sig, c.at); });
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"other", "state"}));
      EXPECT_EQ(corvel::testing::readAll(dir / "state"), c.content);
      EXPECT_EQ(corvel::testing::readAll(dir / "other"), "old\n");
    }
  }
}

std::atomic<int> ownHandlerRuns{0};
void countSignal(int) { ownHandlerRuns.fetch_add(1); }

// A write past the file-size limit: the limit's signal ends the process as its default would,
// leaving the target and no temporary file; ignored, the write fails naming the file and the cause.
TEST(TempFiles, AWritePastTheFileSizeLimit) {
  struct Case {
    const char* what;
    void (*disposition)(int);
  };
  const Case cases[] = {{"the signal's default", SIG_DFL}, {"the signal ignored", SIG_IGN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(atomicWriteFile(dir / "state", "old\n").isOk());
    const std::string target = dir / "state";
    const int status = waitStatusOfChild(c.disposition, [&] {
      const struct rlimit small {4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &small);
      auto r = atomicWriteFile(target, std::string(3 * 4096, 'x'));
      const std::string expected = target + ": hPutBuf: resource exhausted (File too large)";
      ::_exit(r.isBad() && r.error() == expected ? 5 : 6);
    });
    if (c.disposition == SIG_DFL)
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "wait status " << status;
    else
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << "wait status " << status;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"state"});
    EXPECT_EQ(corvel::testing::readAll(dir / "state"), "old\n");
  }
}

// An ignored signal, or a handler of the role's own (-X), keeps its meaning during a write.
TEST(TempFiles, OnlyTheDefaultDispositionIsReplaced) {
  struct Case {
    const char* what;
    void (*disposition)(int);
    int handlerRuns;
  };
  const Case cases[] = {{"ignored", SIG_IGN, 0}, {"a handler of the role", countSignal, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(atomicWriteFile(dir / "state", "old\n").isOk());
    const int status = waitStatusOfChild(c.disposition, [&] {
      (void)atomicUpdateFile(dir / "state", [&](const std::string&, AtomicStream& s) {
        s.write("new\n");
        ::raise(SIGTERM);
        ::raise(SIGINT);
      });
      ::_exit(ownHandlerRuns.load() == c.handlerRuns ? 0 : 4);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"state"});
    EXPECT_EQ(corvel::testing::readAll(dir / "state"), "new\n");
  }
}

}  // namespace
