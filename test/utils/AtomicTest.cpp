/*
 * Tests the replacement of a file as a whole: for a regular file the text goes to a temporary file
 * beside the target, which is then renamed over it, so a failure before the rename leaves the old
 * content. The locked form first takes a lock on the target and compares its status with the one
 * the caller last saw, refusing on a difference; on success it returns the new status, which the
 * next call needs. Tests that touch the disk use their own TempDir, and comparing its entries with
 * the expected names reveals a stray temporary file.
 */
#include "Corvel/LockedUpdate.hpp"
#include "Corvel/Utils/Atomic.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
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
  // The last extension of the final component is dropped (a.tar.gz keeps a.tar) and a dash is
  // added. In .hidden the whole name counts as extension, so just the dash is left. A bare name
  // gets "./", doubled slashes collapse, and /top does not become //top-.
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
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~dir.umask());
}

TEST(AtomicTest, WriterSeesTemporaryPathAndMayCloseTheStream) {
  TempDir dir;
  std::string target = dir.path() + "/job-17";
  std::string seen;
  auto r = atomicUpdateFile(target, [&](const std::string& tmp, AtomicStream& s) {
    seen = tmp;
    s.write("x");
    // Closing early must not upset the update: the closed file is still renamed, and the writer's
    // return value still comes back in the Result.
    EXPECT_TRUE(s.close().isOk());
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
  // The writer's exception passes through to the caller and is not turned into a Result; the
  // half-written text goes with its temporary file.
  EXPECT_THROW(atomicUpdateFile(target,
                                [](const std::string&, AtomicStream& s) {
                                  s.write("half");
                                  throw std::runtime_error("writer failed");
                                }),
               std::runtime_error);
  EXPECT_EQ(readAll(target), "old");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"f"});
}

// A rename that fails (the target became a non-empty directory while the file was written) is a
// failure naming the given path, and the temporary file goes.
TEST(AtomicTest, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  const std::string target = dir / "f";
  ASSERT_TRUE(atomicWriteFile(target, "old").isOk());
  auto r = atomicUpdateFile(target, [&](const std::string&, AtomicStream& s) {
    s.write("new");
    // A file cannot be renamed onto a directory, and mkdir needs the name to be free first. The
    // ASSERT macros return only from this lambda, which must therefore return void, and not from
    // the test.
    ASSERT_EQ(::unlink(target.c_str()), 0);
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    std::ofstream(target + "/inside") << "x";
  });
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error().rfind(target + ": rename: ", 0), 0u) << r.error();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"f"});
}

TEST(AtomicTest, MissingDirectoryIsAFailure) {
  TempDir dir;
  auto r = atomicWriteFile(dir.path() + "/missing/f", "x");
  ASSERT_TRUE(r.isBad());
  EXPECT_NE(r.error().find("does not exist"), std::string::npos) << r.error();
}

namespace {

// With follow off the link itself is examined, not the file it names. A failing call is recorded
// as a test failure without stopping the caller.
struct stat statOf(const std::string& path, bool follow = true) {
  struct stat st {};
  EXPECT_EQ(follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Sets the process's umask for one scope.
struct UmaskScope {
  // umask returns the mask it replaces, which the destructor puts back. The mask belongs to the
  // whole process, so without that it would carry over into later tests.
  explicit UmaskScope(mode_t m) : old(::umask(m)) {}
  ~UmaskScope() { ::umask(old); }
  mode_t old;
};

}  // namespace

// A link is followed to the file it names: the file is replaced in its own directory, the link
// stays a link, and no temporary file is left on either side.
TEST(AtomicTest, LinksAreFollowedToTheFileTheyName) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "links").c_str(), 0700), 0);
  ASSERT_TRUE(atomicWriteFile(dir / "real/target.sh", "old").isOk());
  struct Case {
    const char* link;
    const char* pointsTo;
    const char* file;  // the file that must end up holding the text
  };
  // A relative link starts from the directory that holds it, so ../real seen from links leads to
  // real. The order of the rows matters: chain.sh points at rel.sh, which the row before creates.
  // dangling.sh names a file that does not exist yet, and writing through the link creates it.
  const Case cases[] = {
      {"links/rel.sh", "../real/target.sh", "real/target.sh"},
      {"links/chain.sh", "rel.sh", "real/target.sh"},
      {"links/dangling.sh", "../real/new.sh", "real/new.sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_EQ(::symlink(c.pointsTo, (dir / c.link).c_str()), 0);
    const std::string text = std::string("written through ") + c.link;
    auto r = atomicWriteFile(dir / c.link, text);
    ASSERT_TRUE(r.isOk()) << r.error();
    EXPECT_TRUE(S_ISLNK(statOf(dir / c.link, false).st_mode));
    EXPECT_EQ(readAll(dir / c.file), text);
    EXPECT_EQ(readAll(dir / c.link), text);
  }
  std::vector<std::string> real;
  for (const auto& e : std::filesystem::directory_iterator(dir / "real")) real.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(real.begin(), real.end());
  EXPECT_EQ(real, (std::vector<std::string>{"new.sh", "target.sh"}));
}

// What is not a regular file is written in place, never renamed over: a pipe, and a descriptor's
// link (as /dev/stdout is) whose open file keeps what it already held.
TEST(AtomicTest, StreamsAreWrittenInPlace) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string viaPipe = dir / "mystdout";
  // The link leads to this process's own write end, a path that works only while that descriptor
  // is open.
  ASSERT_EQ(::symlink(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), viaPipe.c_str()), 0);
  auto r = atomicWriteFile(viaPipe, "to the pipe");
  ASSERT_TRUE(r.isOk()) << r.error();
  ::close(fds[1]);
  char buf[64];
  // The write end is closed by now, so if nothing was written read returns 0 instead of blocking,
  // and the test fails rather than hangs.
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  // A failed read gives -1, which must not be cast to an unsigned length.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "to the pipe");
  EXPECT_TRUE(S_ISLNK(statOf(viaPipe, false).st_mode));

  const std::string redirected = dir / "redirected.out";
  int fd = ::open(redirected.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "earlier output\n", 15), 15);
  // A rename would put another inode at this path; the same number afterwards, with the 15 earlier
  // bytes still in front, shows that the open file itself was extended.
  const ino_t inode = statOf(redirected).st_ino;
  const std::string viaFile = dir / "myfile";
  ASSERT_EQ(::symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), viaFile.c_str()), 0);
  r = atomicWriteFile(viaFile, "script\n");
  ::close(fd);
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(readAll(redirected), "earlier output\nscript\n");
  EXPECT_EQ(statOf(redirected).st_ino, inode);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"myfile", "mystdout", "redirected.out"}));
}

// A replaced file keeps its mode; a new one gets 0666 less the umask.
TEST(AtomicTest, ModesOfReplacedAndNewFiles) {
  TempDir dir;
  struct Case {
    mode_t umask;
    std::optional<mode_t> existing;
    mode_t expected;
  };
  // For a new file the umask takes bits away: 0666 less 022 is 0644, less 077 is 0600. An existing
  // mode wins over the umask both ways: 0755 keeps its group and other bits under 077, and 0600 is
  // not widened when the umask is 0.
  const Case cases[] = {
      {022, std::nullopt, 0644}, {077, std::nullopt, 0600}, {002, std::nullopt, 0664},
      {077, 0755, 0755},         {022, 0640, 0640},         {0, 0600, 0600},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string target = dir / ("f" + std::to_string(i++));
    SCOPED_TRACE(target);
    if (c.existing) {
      ASSERT_TRUE(atomicWriteFile(target, "old").isOk());
      ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
    }
    // Set after the preparation and undone at the end of each round, also when an ASSERT leaves
    // the test early.
    UmaskScope mask(c.umask);
    ASSERT_TRUE(atomicWriteFile(target, "new").isOk());
    EXPECT_EQ(statOf(target).st_mode & 07777, c.expected);
  }
}

// Failures name the path the caller gave, never a temporary file, and leave none behind.
TEST(AtomicTest, FailuresNameTheGivenPath) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("nodir/x.sh", (dir / "sub/broken").c_str()), 0);
  struct Case {
    std::string given;
    std::string message;
  };
  // The broken link resolves to nodir inside sub, which does not exist, yet the message names the
  // link. A directory as target is refused and left in place.
  const std::vector<Case> cases = {
      {dir / "nodir/x.sh", dir / "nodir/x.sh: openFile: does not exist (No such file or directory)"},
      {dir / "sub/broken", dir / "sub/broken: openFile: does not exist (No such file or directory)"},
      {dir / "sub", dir / "sub: openFile: inappropriate type (Is a directory)"},
  };
  for (const auto& c : cases) {
    auto r = atomicWriteFile(c.given, "x");
    ASSERT_TRUE(r.isBad()) << c.given;
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"sub"});
  std::vector<std::string> sub;
  for (const auto& e : std::filesystem::directory_iterator(dir / "sub")) sub.push_back(e.path().filename());
  EXPECT_EQ(sub, std::vector<std::string>{"broken"});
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
  // The status from the first result is passed on, not st, because the update has made st stale.
  // The form with the trailing underscore gives back the new status alone, without a writer's
  // value.
  auto second = atomicUpdateLockedFile_(target, first.value().first, [](const std::string&, AtomicStream& s) { s.write("333"); });
  ASSERT_TRUE(second.isOk());
  EXPECT_EQ(readAll(target), "333");

  // Stale statuses differing only in the inode or only in the time are refused, target untouched.
  for (FStat stale : {FStat{second.value().modificationTime, second.value().inode + 1, second.value().size},
                      FStat{second.value().modificationTime - 1, second.value().inode, second.value().size}}) {
    auto refused = atomicUpdateLockedFile_(target, stale, [](const std::string&, AtomicStream& s) { s.write("x"); });
    ASSERT_TRUE(refused.isBad());
    EXPECT_EQ(refused.error().kind(), ExcKind::LockError);
    // The message puts the caller's status first and the one found on disk second.
    EXPECT_EQ(refused.error().message(), "user error (Cannot overwrite file " + target +
                                             ": it has been modified since last written (" + fstatText(stale) +
                                             " != " + fstatText(second.value()) + "))");
    EXPECT_EQ(readAll(target), "333");
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"serial"});
}

TEST(AtomicTest, LockedUpdateOfAMissingFileCreatesNothing) {
  TempDir dir;
  // The target must exist: taking the lock does not create it, and nullFStat does not turn the
  // call into a first write.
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
  // The child takes the lock before the parent tries to. The parent's st dates from before the
  // fork, so it is stale once the child has replaced the file.
  pid_t child = ::fork();
  if (child == 0) {
    // Hold the lock, replace the file, then release.
    auto r = withLockedFile(target, [&](int) -> Result<Unit> {
      // The byte tells the parent that the lock is held; the pause of 0.2 seconds then leaves the
      // parent time to run into it.
      char c = 'r';
      (void)!::write(ready[1], &c, 1);
      ::usleep(200000);
      return atomicWriteFile(target, "v1-from-child");
    });
    ::_exit(r.isOk() ? 0 : 1);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The status has to be compared after the lock is obtained. Compared before the wait, st would
  // still match and the child's text would be overwritten.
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
  // Mode 0300 allows creating and renaming files in the directory but not opening it for reading,
  // so the write itself works and the flush of the directory fails.
  ASSERT_EQ(::chmod(sub.c_str(), 0300), 0);
  // A privileged user can open the directory regardless, and then the failure cannot be provoked.
  // The mode is put back before skipping, so that the directory can be listed and removed again.
  if (DIR* d = ::opendir(sub.c_str())) {
    ::closedir(d);
    ::chmod(sub.c_str(), 0700);
    GTEST_SKIP() << "this user reads any directory";
  }
  LogSeq logged;
  Result<Unit> r = Ok();
  {
    // Messages are collected while this object lives, so the inner scope covers the write alone; r
    // is declared outside to outlast it.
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
  // The text of the thrown error is kept whole inside "user error (...)", so the cause and the
  // path named by the writer still reach the caller.
  EXPECT_EQ(r.error().message(), "user error (" + ioErrorFromErrno(ENOSPC, "hPutBuf", "/dev/full").text() + ")");
  EXPECT_EQ(readAll(target), "1");
  // The failed attempt left the target as it was, so the same st still matches and the retry is
  // accepted.
  auto again = atomicUpdateLockedFile_(target, st, [](const std::string&, AtomicStream& s) { s.write("2"); });
  ASSERT_TRUE(again.isOk());
  EXPECT_EQ(readAll(target), "2");
}
