/*
 * Checks how a file's status is read and compared, and how a watch waits for a file's content to
 * change. The watch tests use real files in a temporary directory, and where a change must arrive
 * during the wait, a second thread makes it by renaming a finished file over the watched one. Log
 * messages are collected through runWriterLog and compared as text.
 */
#include "Corvel/Utils/FileStatus.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "Corvel/Logging/WriterLog.hpp"
#include "TempDir.hpp"

using namespace corvel;
using corvel::testing::readAll;
using corvel::testing::TempDir;

namespace {
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
bool logged(const LogSeq& seq, const std::string& msg) {
  for (const auto& e : seq)
    if (e.message == msg) return true;
  return false;
}
}  // namespace

TEST(FileStatusTest, StatusOfMissingAndReplacedFiles) {
  TempDir dir;
  std::string f = dir.path() + "/f";
  // The safe variant reports a missing file as a fixed status instead of an error; the middle
  // value is 2^64 - 1, which is -1 as an unsigned 64-bit number.
  EXPECT_EQ(getFStatSafe(f), (FStat{-1, 18446744073709551615ull, -1}));
  auto missing = getFStat(f);
  ASSERT_TRUE(missing.isBad());
  EXPECT_NE(missing.error().find("does not exist"), std::string::npos);

  writeFile(f, "abc");
  FStat st = getFStat(f).value();
  EXPECT_EQ(needsReload(st, f).value(), std::nullopt);
  writeFile(dir.path() + "/g", "xyz");
  // Both files exist until the rename, so their inodes must differ. Deleting and rewriting f could
  // have got the same inode again.
  ASSERT_EQ(::rename((dir.path() + "/g").c_str(), f.c_str()), 0);
  auto reload = needsReload(st, f).value();
  ASSERT_TRUE(reload.has_value());
  EXPECT_NE(reload->inode, st.inode);
  EXPECT_EQ(fstatText(FStat{170, 12, 4096}), "(170,12,4096)");
}

TEST(FileStatusTest, WatchYieldsAtOnceWhenTheCheckAlreadyPasses) {
  TempDir dir;
  std::string f = dir.path() + "/f";
  writeFile(f, "new");
  // The file already differs from "old", so the watch must return without waiting for an event.
  auto [r, seq] = runWriterLog([&] { return watchFile<std::string>(f, 5, "old", [&] { return readAll(f); }); });
  EXPECT_EQ(r.value(), "new");
  EXPECT_TRUE(logged(seq, "File " + f + " changed during setup of inotify"));
}

TEST(FileStatusTest, WatchTimesOutWithTheCurrentValue) {
  TempDir dir;
  std::string f = dir.path() + "/f";
  writeFile(f, "same");
  // A timeout is not an error: with 0, and below with -1, the watch gives the value it read.
  auto r = watchFile<std::string>(f, 0, "same", [&] { return readAll(f); });
  EXPECT_EQ(r.value(), "same");
  EXPECT_EQ(watchFile<std::string>(f, -1, "same", [&] { return readAll(f); }).value(), "same");
}

TEST(FileStatusTest, WatchFollowsAReplacementByRename) {
  TempDir dir;
  std::string f = dir.path() + "/f";
  writeFile(f, "v0");
  // The delay of 150 ms gives the watch time to start, and the timeout of 10 leaves ample room
  // after it.
  std::thread writer([&] {
    ::usleep(150000);
    writeFile(dir.path() + "/tmp", "v1");
    ::rename((dir.path() + "/tmp").c_str(), f.c_str());
  });
  auto r = watchFile<std::string>(f, 10, "v0", [&] { return readAll(f); });
  writer.join();
  EXPECT_EQ(r.value(), "v1");
}

TEST(FileStatusTest, IrrelevantChangeIsLoggedOnce) {
  TempDir dir;
  std::string f = dir.path() + "/f";
  writeFile(f, "a");
  std::thread writer([&] {
    ::usleep(150000);
    // One change in one step (a rewrite in place could be seen half done, as two changes).
    writeFile(dir.path() + "/tmp", "bb");
    ::rename((dir.path() + "/tmp").c_str(), f.c_str());
  });
  auto [r, seq] = runWriterLog([&] {
    // No value written here satisfies the predicate, so the watch sees "bb", logs it as not
    // relevant, and returns it when the time is up.
    return watchFileBy<std::string>(f, 1, [](const std::string& v) { return v == "never"; }, [&] { return readAll(f); });
  });
  writer.join();
  EXPECT_EQ(r.value(), "bb");
  int count = 0;
  for (const auto& e : seq) count += e.message == "Observed change not relevant";
  EXPECT_EQ(count, 1);
}

TEST(FileStatusTest, WatchOfAMissingFileFails) {
  TempDir dir;
  // The reader cannot fail here, so the error must come from setting up the watch.
  auto r = watchFile<std::string>(dir.path() + "/none", 1, "", [] { return std::string(); });
  ASSERT_TRUE(r.isBad());
  EXPECT_NE(r.error().find("addWatch: does not exist"), std::string::npos) << r.error();
}
