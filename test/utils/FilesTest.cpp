/*
 * Checks the file helpers against a real temporary directory: setting owner, group and mode,
 * renaming into directories that do not exist yet, numeric address parsing and UUIDs. Account
 * lookups are replaced by tables or databases that give one id for every name, mostly the caller's
 * own, so the tests need no special accounts. Failures are checked by their text, since several
 * steps can be reported in one error.
 */
#include "Corvel/Runtime.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/IoError.hpp"
#include "Corvel/Utils/Files.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "Corvel/Logging/WriterLog.hpp"
#include "TempDir.hpp"

using namespace corvel;
using corvel::testing::TempDir;

namespace {
// Fills in every daemon and group, so that no lookup in the table can miss, whichever account a
// test names.
RuntimeEnts entsOf(UserId uid, GroupId gid) {
  RuntimeEnts e;
  for (auto d : allCorvelDaemons) e.reUserToUid[d] = uid;
  for (const auto& g : allCorvelGroups()) e.reGroupToGid[g] = gid;
  return e;
}
// Every daemon account and group is the given id.
class SameIdDb : public AccountDatabase {
 public:
  SameIdDb(UserId u, GroupId g) : u_(u), g_(g) {}
  Result<UserId> userIdByName(const std::string&) override { return Ok(u_); }
  Result<GroupId> groupIdByName(const std::string&) override { return Ok(g_); }

 private:
  UserId u_;
  GroupId g_;
};
class EmptyDb : public AccountDatabase {
 public:
  // This text must appear unchanged at the end of the message that the last test expects.
  Result<UserId> userIdByName(const std::string&) override { return Bad("getUserEntryForName: does not exist (no such user)"); }
  Result<GroupId> groupIdByName(const std::string&) override { return Bad("x"); }
};

unsigned modeOf(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type, so a
  // directory compares equal to plain 0750.
  return st.st_mode & 07777;
}
}  // namespace

TEST(FilesTest, EnsurePermissionsChangesOnlyWhatDiffers) {
  TempDir dir;
  std::string d = dir.path() + "/queue";
  ::mkdir(d.c_str(), 0750);
  ::chmod(d.c_str(), 0750);
  RuntimeEnts mine = entsOf(::geteuid(), ::getegid());
  FilePermissions wanted{CorvelMasterd, ExtraGroup(DaemonsGroup), 0750};
  // Owner, group and mode already match, so the call must succeed and log nothing.
  auto [r, log] = runWriterLog([&] { return ensurePermissionsWith(mine, d, wanted); });
  EXPECT_TRUE(r.isOk());
  EXPECT_TRUE(log.empty());

  // An empty owner and group leave both alone; only the mode differs, which gives exactly one log
  // entry.
  auto [r2, log2] = runWriterLog([&] { return ensurePermissionsWith(mine, d, FilePermissions{std::nullopt, std::nullopt, 0700}); });
  EXPECT_TRUE(r2.isOk());
  EXPECT_EQ(log2, (LogSeq{{Priority::INFO, "Changing permissions of " + d + " to 700"}}));
  EXPECT_EQ(modeOf(d), 0700u);

  auto missing = ensurePermissionsWith(mine, dir.path() + "/none", wanted);
  ASSERT_TRUE(missing.isBad());
  EXPECT_NE(missing.error().find("does not exist"), std::string::npos);
  // The brackets belong to a list of failed steps. A missing file is reported by itself.
  EXPECT_NE(missing.error().front(), '[');
}

TEST(FilesTest, EnsurePermissionsReportsFailedStepsTogether) {
  // The test relies on the kernel refusing the change of owner, which does not happen for root.
  if (::geteuid() == 0) GTEST_SKIP() << "root may change any owner";
  TempDir dir;
  std::string f = dir.path() + "/f";
  std::ofstream(f) << "";
  ::chmod(f.c_str(), 0600);
  // Ids other than the caller's own, so that both the owner step and the group step are needed and
  // refused.
  RuntimeEnts other = entsOf(::geteuid() + 1, ::getegid() + 12345);
  auto r = ensurePermissionsWith(other, f, FilePermissions{CorvelMasterd, ExtraGroup(AdminGroup), 0640});
  ASSERT_TRUE(r.isBad());
  // The owner and the group steps fail, the mode step still runs.
  const std::string denied = sys::errnoText(f, "setOwnerAndGroup", EPERM);
  // Both refusals carry the same text, so it appears twice, joined by a comma without a space.
  EXPECT_EQ(r.error(), "[" + denied + "," + denied + "]");
  EXPECT_EQ(modeOf(f), 0640u);
}

TEST(FilesTest, SafeRenameCreatesTheTargetDirectory) {
  TempDir dir;
  std::string src = dir.path() + "/src";
  std::ofstream(src) << "data";
  // None of a, b and c exists yet, so a plain rename would fail.
  std::string target = dir.path() + "/a/b/c/job-1";
  SameIdDb db(::geteuid(), ::getegid());
  auto r = safeRenameFile(db, FilePermissions{CorvelMasterd, ExtraGroup(DaemonsGroup), 0750}, src, target);
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(modeOf(dir.path() + "/a/b/c"), 0750u);
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "data");

  // The target's directory exists by now, so the only thing wrong is the source.
  auto missing = safeRenameFile(db, FilePermissions{std::nullopt, std::nullopt, 0750}, dir.path() + "/gone", target);
  ASSERT_TRUE(missing.isBad());
  EXPECT_NE(missing.error().find("does not exist"), std::string::npos);
}

TEST(FilesTest, ResolveNumericAddresses) {
  auto v4 = resolveAddr(5000, "127.0.0.1");
  ASSERT_TRUE(v4.isOk());
  EXPECT_EQ(v4.value().family, AF_INET);
  const auto* sin = reinterpret_cast<const sockaddr_in*>(&v4.value().address);
  EXPECT_EQ(ntohs(sin->sin_port), 5000);
  EXPECT_EQ(ntohl(sin->sin_addr.s_addr), 0x7f000001u);
  EXPECT_EQ(resolveAddr(5000, "::1").value().family, AF_INET6);
  // Only numeric addresses are accepted; a host name is an error even when the system could
  // resolve it.
  EXPECT_TRUE(resolveAddr(5000, "localhost").isBad());
}

TEST(FilesTest, NewUUIDs) {
  auto a = newUUID(), b = newUUID();
  ASSERT_TRUE(a.isOk());
  // 32 hexadecimal digits and 4 hyphens; a line end carried along would make it 37.
  EXPECT_EQ(a.value().size(), 36u);
  EXPECT_NE(a.value(), b.value());
  EXPECT_EQ(a.value().find('\n'), std::string::npos);
}

TEST(FilesTest, UnreadableAccountTableEndsTheRun) {
  TempDir dir;
  EmptyDb db;
  ::testing::internal::CaptureStderr();
  // Stays -1 if no ExitRequest is thrown, so a normal return cannot pass for status 1.
  int status = -1;
  try {
    (void)ensurePermissions(db, dir.path(), FilePermissions{std::nullopt, std::nullopt, 0700});
  } catch (const ExitRequest& r) {
    status = r.status();
  }
  EXPECT_EQ(status, 1);
  // Reading the captured text also ends the capture. The message holds the user lookup's error and
  // not the group's "x".
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Can't determine user/group ids: getUserEntryForName: does not exist (no such user)\n");
}
