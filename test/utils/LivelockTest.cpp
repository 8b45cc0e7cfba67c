/*
 * Creates lock files under a temporary root and asks, from this process and from forked ones,
 * whether their owners are still alive. A LivelockRoot must exist before livelockDir is called,
 * since it points CORVEL_ROOTDIR at the temporary directory; children inherit the variable through
 * fork.
 */
#include "Corvel/Path.hpp"
#include "Corvel/Utils/Livelock.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "Corvel/Path.hpp"
#include "Corvel/Utils/Files.hpp"
#include "TempDir.hpp"

using namespace corvel;
using corvel::testing::TempDir;

namespace {
// A root prefix whose liveness directory exists.
class LivelockRoot {
 public:
  explicit LivelockRoot(bool createDir = true) {
    ::setenv("CORVEL_ROOTDIR", dir_.path().c_str(), 1);
    // Has to follow setenv, so that livelockDir names a place below the temporary root.
    if (createDir) std::filesystem::create_directories(livelockDir());
  }
  ~LivelockRoot() { ::unsetenv("CORVEL_ROOTDIR"); }

 private:
  TempDir dir_;
};

// Runs f in a child process and yields its exit status.
template <class F>
int inChild(F&& f) {
  pid_t pid = ::fork();
  // _exit keeps the child from running the test program's exit handlers; only the low 8 bits of
  // the result reach the parent.
  if (pid == 0) ::_exit(f());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(LivelockTest, FileNameAndOwnLiveness) {
  LivelockRoot root;
  auto before = std::time(nullptr);
  auto made = mkLivelockFile("job-17");
  ASSERT_TRUE(made.isOk()) << made.error();
  auto [fd, path] = made.value();
  std::string prefix = livelockDir() + "/job-17_";
  ASSERT_EQ(path.rfind(prefix, 0), 0u);
  long secs = std::stol(path.substr(prefix.size()));
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, std::time(nullptr));
  // Our own file is alive and asking must not drop our lock: another process still sees it locked.
  EXPECT_FALSE(isDead(path));
  EXPECT_EQ(inChild([&] { return isDead(path) ? 1 : 0; }), 0);
  ::close(fd);
  EXPECT_TRUE(isDead(path));
}

TEST(LivelockTest, ConflictsWithAnotherProcess) {
  LivelockRoot root;
  // The pipes order the two processes: the child reports its path on ready once it has tried to
  // lock, then blocks on done and so holds the lock until the parent has finished checking.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto made = mkLivelockFile("worker");
    std::string path = made.isOk() ? made.value().second : "";
    (void)!::write(ready[1], path.c_str(), path.size() + 1);
    char c;
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char buf[4096] = {};
  // A child that failed to lock sends just the terminating zero, one byte, which this rejects.
  ASSERT_GT(::read(ready[0], buf, sizeof buf), 1);
  std::string path = buf;
  EXPECT_FALSE(isDead(path));
  auto second = lockFile(path);
  ASSERT_TRUE(second.isBad());
  EXPECT_NE(second.error().find("setLock"), std::string::npos) << second.error();
  auto same = mkLivelockFile("worker");
  if (same.isBad()) EXPECT_EQ(same.error().rfind("Locking the livelock file ", 0), 0u);
  else ::close(same.value().first);  // a different second gives a different name
  (void)!::write(done[1], "x", 1);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(isDead(path));
  // The file outlives its owner: the listing still names it though isDead now says true, so a
  // listed file need not be locked.
  const std::vector<std::string> locks = listLiveLocks();
  EXPECT_NE(std::find(locks.begin(), locks.end(), path), locks.end());
}

TEST(LivelockTest, MissingDirectoryAndOddEntries) {
  {
    LivelockRoot root(false);
    auto made = mkLivelockFile("x");
    ASSERT_TRUE(made.isBad());
    EXPECT_EQ(made.error().rfind("Locking the livelock file " + livelockDir() + "/x_", 0), 0u);
    EXPECT_TRUE(listLiveLocks().empty());
    EXPECT_TRUE(isDead(livelockDir() + "/anything"));
  }
  LivelockRoot root;
  std::string dir = livelockDir();
  std::filesystem::create_directory(dir + "/sub");
  std::ofstream(dir + "/never-locked") << "";
  EXPECT_TRUE(isDead(dir + "/sub"));
  EXPECT_EQ(listLiveLocks(), std::vector<std::string>{dir + "/never-locked"});
  EXPECT_TRUE(isDead(dir + "/never-locked"));
  // Root passes permission checks, so mode 0 would not keep it from opening the file.
  if (::geteuid() != 0) {
    ::chmod((dir + "/never-locked").c_str(), 0);
    // A file that cannot be opened counts as alive.
    EXPECT_FALSE(isDead(dir + "/never-locked"));
  }
}
