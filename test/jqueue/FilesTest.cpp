#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../utils/TempDir.hpp"
#include "../support/JobIds.hpp"
#include "Corvel/JQueue.hpp"
#include "Corvel/Logging.hpp"
#include "Corvel/Path.hpp"

using namespace corvel;
using corvel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

using mirdex_test::jid;

QueuedJob sampleJob(int64_t id, const std::string& livelock = "/run/livelock") {
  QueuedJob j;
  j.qjId = jid(id);
  QueuedOpCode op;
  op.qoInput = InvalidOpCode(JSValue::string("opaque"));
  op.qoStatus = OpStatus::OP_STATUS_RUNNING;
  op.qoPriority = -10;
  op.qoLog = {LogEntry{1, {2, 3}, ELogType::ELogMessage, JSValue::string("line\nwith \"quotes\"")}};
  j.qjOps = {op};
  j.qjReceivedTimestamp = Timestamp{1700000000, 1};
  j.qjLivelock = livelock;
  return j;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The lines the default logger wrote to standard error while f ran.
template <class F>
std::vector<std::string> loggedLines(F&& f) {
  resetLogging();
  ::testing::internal::CaptureStderr();
  f();
  std::stringstream s(::testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  return lines;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The entry names of a directory in the order the system lists them.
std::vector<std::string> listingOrder(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace

TEST(JobFiles, WriteIsCompactAndLoadsBack) {
  TempDir dir;
  QueuedJob j = sampleJob(17);
  ASSERT_TRUE(writeJobToDisk(dir.path(), j).isOk());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"job-17"});
  std::string text = readText(dir.path() + "/job-17");
  EXPECT_EQ(text, encodeJSON(showJSON(j)));
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find(": "), std::string::npos);
  auto back = loadJobFromDisk(dir.path(), false, jid(17));
  ASSERT_TRUE(back.isOk()) << back.error();
  EXPECT_EQ(back.value().first, j);
  EXPECT_FALSE(back.value().second);

  // A rewrite replaces the whole file.
  QueuedJob shorter = sampleJob(17, "/x");
  shorter.qjOps.clear();
  ASSERT_TRUE(writeJobToDisk(dir.path() + "/", shorter).isOk());
  EXPECT_EQ(readText(dir.path() + "/job-17"), encodeJSON(showJSON(shorter)));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"job-17"});
}

TEST(JobFiles, FailedWriteIsLoggedAndKeepsTheOldFile) {
  TempDir dir;
  const std::string missing = dir.path() + "/no-such-dir";
  Result<Unit> r = Ok();
  auto lines = loggedLines([&] { r = writeJobToDisk(missing, sampleJob(3)); });
  ASSERT_TRUE(r.isBad());
  EXPECT_TRUE(startsWith(r.error(), "Failed to write " + missing + "/job-3: ")) << r.error();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], r.error());

  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_TRUE(writeJobToDisk(dir.path(), sampleJob(4)).isOk());
  const std::string before = readText(dir.path() + "/job-4");
  ::chmod(dir.path().c_str(), 0555);
  auto denied = writeJobToDisk(dir.path(), sampleJob(4, "/other"));
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_TRUE(denied.isBad());
  EXPECT_EQ(readText(dir.path() + "/job-4"), before);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"job-4"});
}

TEST(JobFiles, LoadPrefersTheArchiveCopy) {
  TempDir dir;
  const std::string root = dir.path();
  QueuedJob live = sampleJob(12345, "/live");
  QueuedJob archived = sampleJob(12345, "/archived");

  // Only the archive copy exists.
  writeText(archivedJobFile(root, jid(12345)), encodeJSON(showJSON(archived)));
  EXPECT_EQ(loadJobFromDisk(root, false, jid(12345)).error(), "Can't load job file");
  auto a = loadJobFromDisk(root, true, jid(12345));
  ASSERT_TRUE(a.isOk()) << a.error();
  EXPECT_EQ(a.value(), std::make_pair(archived, true));

  // Both exist: the archive copy wins, also when the live one was written later.
  ASSERT_TRUE(writeJobToDisk(root, live).isOk());
  EXPECT_EQ(loadJobFromDisk(root, true, jid(12345)).value(), std::make_pair(archived, true));
  EXPECT_EQ(loadJobFromDisk(root, false, jid(12345)).value(), std::make_pair(live, false));

  // The archive copy is chosen before it is parsed.
  writeText(archivedJobFile(root, jid(12345)), "{\"id\":");
  auto broken = loadJobFromDisk(root, true, jid(12345));
  ASSERT_TRUE(broken.isBad());
  EXPECT_TRUE(startsWith(broken.error(), "Parsing job file: ")) << broken.error();

  writeText(archivedJobFile(root, jid(12345)), "[1]");
  EXPECT_EQ(loadJobFromDisk(root, true, jid(12345)).error(), "Parsing job file: Unable to read JSObject");
  writeText(archivedJobFile(root, jid(12345)), R"({"id":12345,"ops":[],"bogus":1})");
  EXPECT_TRUE(startsWith(loadJobFromDisk(root, true, jid(12345)).error(),
                         "Parsing job file: Superfluous dictionary keys: [\"bogus\"]"));

  // Nothing at all, silently.
  auto lines = loggedLines([&] { EXPECT_EQ(loadJobFromDisk(root, true, jid(7)).error(), "Can't load job file"); });
  EXPECT_TRUE(lines.empty());
}

TEST(JobFiles, UnreadableLiveFileIsAWarning) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  ASSERT_TRUE(writeJobToDisk(dir.path(), sampleJob(5)).isOk());
  const std::string path = dir.path() + "/job-5";
  ::chmod(path.c_str(), 0);
  auto lines = loggedLines([&] { EXPECT_EQ(loadJobFromDisk(dir.path(), false, jid(5)).error(), "Can't load job file"); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(startsWith(lines[0], "Failed to read job file " + path + ": ")) << lines[0];
}

TEST(JobFiles, ListingJobIds) {
  TempDir a, b;
  for (const char* name : {"job-7", "job-12", "job-12-x1y2.tmp", "job-", "job--3", "job-abc", "serial", "drain"})
    writeText(a.path() + "/" + name, "");
  fs::create_directory(b.path() + "/job-3");  // a directory named like a job still counts
  auto ids = getJobIDs({a.path(), b.path(), a.path()});
  ASSERT_TRUE(ids.isOk());
  std::vector<JobId> want;
  for (const std::string& n : listingOrder(a.path()))
    if (n == "job-7" || n == "job-12") want.push_back(jid(n == "job-7" ? 7 : 12));
  std::vector<JobId> expected = want;
  expected.push_back(jid(3));
  expected.insert(expected.end(), want.begin(), want.end());
  EXPECT_EQ(ids.value(), expected);

  EXPECT_TRUE(getJobIDs({}).value().empty());
}

TEST(JobFiles, ListingStopsAtTheFirstMissingDirectory) {
  TempDir a;
  const std::string missing = a.path() + "/gone", alsoMissing = a.path() + "/gone-too";
  GenericResult<IOError, std::vector<JobId>> r = GenericResult<IOError, std::vector<JobId>>::ok({});
  auto lines = loggedLines([&] { r = getJobIDs({missing, alsoMissing, a.path()}); });
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error().type(), IOErrorType::UserError);
  EXPECT_TRUE(startsWith(r.error().text(), "user error (" + missing)) << r.error().text();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Failed to list job directory " + missing + ": " + r.error().text());
}

TEST(JobFiles, JobDirectories) {
  TempDir dir;
  const std::string root = dir.path();
  EXPECT_EQ(determineJobDirectories(root, false), std::vector<std::string>{root});
  std::vector<std::string> got;
  auto lines = loggedLines([&] { got = determineJobDirectories(root, true); });
  EXPECT_EQ(got, std::vector<std::string>{root});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(startsWith(lines[0], "Failed to list queue directory " + root + "/archive: ")) << lines[0];

  const std::string archive = root + "/archive";
  for (const char* d : {"0", "1", ".x"}) fs::create_directories(archive + "/" + d);
  writeText(archive + "/README", "not a bucket");
  fs::create_directory_symlink(archive + "/0", archive + "/2");
  fs::create_symlink(archive + "/nowhere", archive + "/3");  // dangling: dropped without a word
  lines = loggedLines([&] { got = determineJobDirectories(root, true); });
  EXPECT_TRUE(lines.empty());
  std::vector<std::string> want{root};
  for (const std::string& n : listingOrder(archive))
    if (n == "0" || n == "1" || n == "2") want.push_back(archive + "/" + n);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 4u);
}

TEST(JobFiles, DrainFileClosesTheQueue) {
  TempDir dir;
  const char* old = std::getenv("CORVEL_ROOTDIR");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("CORVEL_ROOTDIR", dir.path().c_str(), 1);
  const std::string drain = jobQueueDrainFile();
  ASSERT_TRUE(startsWith(drain, dir.path()));
  EXPECT_TRUE(isQueueOpen());  // not even a queue directory yet
  fs::create_directories(drain);
  EXPECT_TRUE(isQueueOpen());
  fs::remove(drain);
  writeText(drain, "");
  EXPECT_FALSE(isQueueOpen());
  // The variable is read on each call.
  TempDir other;
  ::setenv("CORVEL_ROOTDIR", other.path().c_str(), 1);
  EXPECT_TRUE(isQueueOpen());
  if (saved)
    ::setenv("CORVEL_ROOTDIR", saved->c_str(), 1);
  else
    ::unsetenv("CORVEL_ROOTDIR");
}
