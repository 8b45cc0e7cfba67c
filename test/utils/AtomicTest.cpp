#include "Corvel/LockedUpdate.hpp"
#include "Corvel/Utils/Atomic.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Corvel/Logging/WriterLog.hpp"
#include "TempDir.hpp"

using namespace corvel;
using corvel::testing::readAll;
using corvel::testing::TempDir;

TEST(AtomicTest, TemporaryFileNames) {
  struct Case {
    const char* target;
    const char* prefix;
  };
  const Case cases[] = {{"queue/job-17", "queue/job-17-"},   {"queue/state.data", "queue/state-"},
                        {"a.tar.gz", "./a.tar-"},             {"/x/.hidden", "/x/-"},
                        {"/top", "/top-"},                    {"d//f.txt", "d/f-"}};
  for (const auto& c : cases) EXPECT_EQ(atomicTempPrefix(c.target), c.prefix) << c.target;
  EXPECT_EQ(atomicTargetDirectory("/top"), "/");
  EXPECT_EQ(atomicTargetDirectory("plain"), ".");
}

TEST(AtomicTest, WriteReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string target = dir.path() + "/state.data";
  ASSERT_TRUE(atomicWriteFile(target, "old").isOk());
  ASSERT_TRUE(atomicWriteFile(target, "new text without newline").isOk());
  EXPECT_EQ(readAll(target), "new text without newline");
  ASSERT_TRUE(atomicWriteFile(target, "").isOk());
  EXPECT_EQ(readAll(target), "");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"state.data"});
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u & ~dir.umask());
}

TEST(AtomicTest, WriterSeesTemporaryPathAndMayCloseTheStream) {
  TempDir dir;
  std::string target = dir.path() + "/job-17";
  std::string seen;
  auto r = atomicUpdateFile(target, [&](const std::string& tmp, AtomicStream& s) {
    seen = tmp;
    s.write("x");
    EXPECT_TRUE(s.close(tmp).isOk());
    return 42;
  });
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(r.value(), 42);
  EXPECT_EQ(seen.rfind(dir.path() + "/job-17-", 0), 0u);
  EXPECT_EQ(seen.substr(seen.size() - 4), ".tmp");
  EXPECT_EQ(readAll(target), "x");
}

TEST(AtomicTest, FailingWriterKeepsTheOldContentAndRemovesItsTemporaryFile) {
  TempDir dir;
  std::string target = dir.path() + "/f";
  ASSERT_TRUE(atomicWriteFile(target, "old").isOk());
  EXPECT_THROW(atomicUpdateFile(target,
                                [](const std::string&, AtomicStream& s) {
                                  s.write("half");
                                  throw std::runtime_error("writer failed");
                                }),
               std::runtime_error);
  EXPECT_EQ(readAll(target), "old");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"f"});
}

TEST(AtomicTest, MissingDirectoryIsAFailure) {
  TempDir dir;
  auto r = atomicWriteFile(dir.path() + "/missing/f", "x");
  ASSERT_TRUE(r.isBad());
  EXPECT_NE(r.error().find("does not exist"), std::string::npos) << r.error();
}

TEST(AtomicTest, LockedUpdateChecksTheExpectedStatus) {
  TempDir dir;
  std::string target = dir.path() + "/serial";
  ASSERT_TRUE(atomicWriteFile(target, "1").isOk());
  FStat st = getFStat(target).value();
  auto first = atomicUpdateLockedFile(target, st, [](const std::string&, AtomicStream& s) { s.write("22"); return 7; });
  ASSERT_TRUE(first.isOk());
  EXPECT_EQ(first.value().second, 7);
  EXPECT_EQ(first.value().first, getFStat(target).value());
  auto second = atomicUpdateLockedFile_(target, first.value().first, [](const std::string&, AtomicStream& s) { s.write("333"); });
  ASSERT_TRUE(second.isOk());
  EXPECT_EQ(readAll(target), "333");

  // Stale statuses differing only in the inode or only in the time are refused, target untouched.
  for (FStat stale : {FStat{second.value().modificationTime, second.value().inode + 1, second.value().size},
                      FStat{second.value().modificationTime - 1, second.value().inode, second.value().size}}) {
    auto refused = atomicUpdateLockedFile_(target, stale, [](const std::string&, AtomicStream& s) { s.write("x"); });
    ASSERT_TRUE(refused.isBad());
    EXPECT_EQ(refused.error().kind(), ExcKind::LockError);
    EXPECT_EQ(refused.error().message(), "user error (Cannot overwrite file " + target +
                                             ": it has been modified since last written (" + fstatText(stale) +
                                             " != " + fstatText(second.value()) + "))");
    EXPECT_EQ(readAll(target), "333");
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"serial"});
}

TEST(AtomicTest, LockedUpdateOfAMissingFileCreatesNothing) {
  TempDir dir;
  auto r = atomicUpdateLockedFile_(dir.path() + "/nope", nullFStat, [](const std::string&, AtomicStream&) {});
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error().kind(), ExcKind::LockError);
  EXPECT_EQ(r.error().message().rfind("user error (", 0), 0u);
  EXPECT_TRUE(dir.entries().empty());
}

TEST(AtomicTest, LockedUpdateWaitsForAnotherProcessAndThenRefuses) {
  TempDir dir;
  std::string target = dir.path() + "/shared";
  ASSERT_TRUE(atomicWriteFile(target, "v0").isOk());
  FStat st = getFStat(target).value();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // Hold the lock, replace the file, then release.
    auto r = withLockedFile(target, [&](int) -> Result<Unit> {
      char c = 'r';
      (void)!::write(ready[1], &c, 1);
      ::usleep(200000);
      return atomicWriteFile(target, "v1-from-child");
    });
    ::_exit(r.isOk() ? 0 : 1);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto mine = atomicUpdateLockedFile_(target, st, [](const std::string&, AtomicStream& s) { s.write("v1-from-parent"); });
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(mine.isBad());
  EXPECT_NE(mine.error().message().find("it has been modified since last written"), std::string::npos);
  EXPECT_EQ(readAll(target), "v1-from-child");
}

// The rename has happened when the directory cannot be flushed (it cannot be opened for reading):
// the target is replaced and the failure is an alert in the log, not a failed write.
TEST(AtomicTest, DirectoryFlushFailureAfterTheRenameIsLogged) {
  TempDir dir;
  const std::string sub = dir.path() + "/noread";
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  const std::string target = sub + "/state.data";
  ASSERT_TRUE(atomicWriteFile(target, "old").isOk());
  ASSERT_EQ(::chmod(sub.c_str(), 0300), 0);
  if (DIR* d = ::opendir(sub.c_str())) {
    ::closedir(d);
    ::chmod(sub.c_str(), 0700);
    GTEST_SKIP() << "this user reads any directory";
  }
  LogSeq logged;
  Result<Unit> r = Ok();
  {
    detail::LogCollector collect(logged);
    r = atomicWriteFile(target, "new");
  }
  ::chmod(sub.c_str(), 0700);
  EXPECT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(readAll(target), "new");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].priority, Priority::ALERT);
  EXPECT_EQ(logged[0].message.rfind("Can't fsync directory of '" + target + "': ", 0), 0u) << logged[0].message;
}

// An input/output error of the caller's writer is the locked update's LockError, not an exception;
// the target and the lock stay usable.
TEST(AtomicTest, WriterErrorInsideALockedUpdateIsALockError) {
  TempDir dir;
  const std::string target = dir.path() + "/serial";
  ASSERT_TRUE(atomicWriteFile(target, "1").isOk());
  const FStat st = getFStat(target).value();
  auto r = atomicUpdateLockedFile_(target, st, [](const std::string&, AtomicStream& s) {
    s.write("half");
    throw ioErrorFromErrno(ENOSPC, "hPutBuf", "/dev/full");
  });
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error().kind(), ExcKind::LockError);
  EXPECT_EQ(r.error().message(), "user error (" + ioErrorFromErrno(ENOSPC, "hPutBuf", "/dev/full").text() + ")");
  EXPECT_EQ(readAll(target), "1");
  auto again = atomicUpdateLockedFile_(target, st, [](const std::string&, AtomicStream& s) { s.write("2"); });
  ASSERT_TRUE(again.isOk());
  EXPECT_EQ(readAll(target), "2");
}
