#include "Corvel/Runtime.hpp"
#include "Corvel/Utils.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "Corvel/BuildConfig.hpp"
#include "Corvel/Utils/IoError.hpp"

using namespace corvel;

TEST(RuntimeTest, DaemonTable) {
  struct Row {
    CorvelDaemon d;
    const char* caseName;
    const char* program;
    bool onlyOnMaster;
    const char* user;
    const char* group;
    const char* logBase;
  };
  const Row rows[] = {
      {CorvelMasterd, "CorvelMasterd", "corvel-masterd", true, "zvt-masterd", "zvt-masterd", "master-daemon"},
      {CorvelMetad, "CorvelMetad", "corvel-metad", false, "zvt-metad", "zvt-metad", "meta-daemon"},
      {CorvelNoded, "CorvelNoded", "corvel-noded", false, "root", "root", "node-daemon"},
      {CorvelRapi, "CorvelRapi", "corvel-rapi", false, "zvt-rapi", "zvt-rapi", "rapi-daemon"},
      {CorvelConfd, "CorvelConfd", "corvel-confd", false, "zvt-confd", "zvt-confd", "conf-daemon"},
      {CorvelWConfd, "CorvelWConfd", "corvel-wconfd", true, "zvt-masterd", "zvt-masterd", "wconf-daemon"},
      {CorvelKvmd, "CorvelKvmd", "corvel-kvmd", false, "root", "root", "kvm-daemon"},
      {CorvelLuxid, "CorvelLuxid", "corvel-luxid", true, "zvt-masterd", "zvt-luxid", "luxi-daemon"},
      {CorvelMond, "CorvelMond", "corvel-mond", false, "root", "root", "monitoring-daemon"},
  };
  ASSERT_EQ(std::size(rows), allCorvelDaemons.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(allCorvelDaemons[i], r.d);
    EXPECT_EQ(corvelDaemonCaseName(r.d), r.caseName);
    EXPECT_EQ(daemonName(r.d), r.program);
    EXPECT_EQ(daemonOnlyOnMaster(r.d), r.onlyOnMaster);
    EXPECT_EQ(daemonUser(r.d), r.user);
    EXPECT_EQ(daemonGroup(DaemonGroup(r.d)), r.group);
    EXPECT_EQ(daemonLogBase(r.d), r.logBase);
    EXPECT_EQ(daemonsExtraLogbase(r.d, ExtraLogReason::AccessLog), std::string(r.logBase) + "-access");
    EXPECT_EQ(daemonsExtraLogbase(r.d, ExtraLogReason::ErrorLog), std::string(r.logBase) + "-error");
  }
  EXPECT_EQ(daemonGroup(ExtraGroup(DaemonsGroup)), "zvt-daemons");
  EXPECT_EQ(daemonGroup(ExtraGroup(AdminGroup)), "zvt-admin");
}

TEST(RuntimeTest, GroupOrderAndText) {
  EXPECT_NE(DaemonGroup(CorvelMasterd), DaemonGroup(CorvelWConfd));
  EXPECT_LT(DaemonGroup(CorvelMond), ExtraGroup(DaemonsGroup));
  EXPECT_LT(ExtraGroup(DaemonsGroup), ExtraGroup(AdminGroup));
  EXPECT_EQ(corvelGroupText(DaemonGroup(CorvelNoded)), "DaemonGroup CorvelNoded");
  EXPECT_EQ(corvelGroupText(ExtraGroup(AdminGroup)), "ExtraGroup AdminGroup");
  EXPECT_EQ(show(std::optional<CorvelGroup>(DaemonGroup(CorvelNoded))), "Just (DaemonGroup CorvelNoded)");
  EXPECT_EQ(show(CorvelMond), "CorvelMond");
  EXPECT_EQ(allCorvelGroups().size(), 11u);
  EXPECT_EQ(allCorvelGroups().back(), ExtraGroup(AdminGroup));
}

TEST(RuntimeTest, ExtraLogFilesWithoutPrefix) {
  ::unsetenv("CORVEL_ROOTDIR");
  EXPECT_EQ(daemonsExtraLogFile(CorvelNoded, ExtraLogReason::AccessLog), "/var/log/corvel/node-daemon-access.log");
  EXPECT_EQ(daemonsExtraLogFile(CorvelKvmd, ExtraLogReason::ErrorLog), "/var/log/corvel/kvm-daemon-error.log");
  EXPECT_EQ(daemonsExtraLogFile(CorvelMasterd, ExtraLogReason::ErrorLog), "/var/log/corvel/master-daemon-error.log");
  EXPECT_EQ(daemonPidFile(CorvelMasterd), "/var/run/corvel/corvel-masterd.pid");
}

namespace {
// An account table that records the names it was asked for.
class TableDb : public AccountDatabase {
 public:
  std::map<std::string, UserId> users;
  std::map<std::string, GroupId> groups;
  std::vector<std::string> asked;
  Result<UserId> userIdByName(const std::string& n) override {
    asked.push_back("u:" + n);
    auto it = users.find(n);
    if (it == users.end()) return Bad("getUserEntryForName: does not exist (no such user)");
    return Ok(it->second);
  }
  Result<GroupId> groupIdByName(const std::string& n) override {
    asked.push_back("g:" + n);
    auto it = groups.find(n);
    if (it == groups.end()) return Bad("getGroupEntryForName: does not exist (no such group)");
    return Ok(it->second);
  }
};

TableDb fullDb() {
  TableDb db;
  db.users = {{"zvt-masterd", 100}, {"zvt-metad", 101}, {"root", 0}, {"zvt-rapi", 102}, {"zvt-confd", 107}};
  db.groups = {{"zvt-masterd", 200}, {"zvt-metad", 201}, {"root", 0},         {"zvt-rapi", 202},
               {"zvt-confd", 203},   {"zvt-luxid", 204}, {"zvt-daemons", 205}, {"zvt-admin", 206}};
  return db;
}
}  // namespace

TEST(RuntimeTest, GetEntsBuildsAllFourTables) {
  TableDb db = fullDb();
  auto r = getEnts(db);
  ASSERT_TRUE(r.isOk()) << r.error();
  const auto& e = r.value();
  EXPECT_EQ(e.reUserToUid.size(), 9u);
  EXPECT_EQ(e.reGroupToGid.size(), 11u);
  EXPECT_EQ(e.reUidToUser.size(), 5u);
  EXPECT_EQ(e.reUserToUid.at(CorvelLuxid), 100u);
  EXPECT_EQ(e.reGroupToGid.at(DaemonGroup(CorvelLuxid)), 204u);
  EXPECT_EQ(db.asked.size(), 20u);
}

TEST(RuntimeTest, GetEntsStopsAtTheFirstFailedLookup) {
  TableDb noRapi = fullDb();
  noRapi.users.erase("zvt-rapi");
  auto r = getEnts(noRapi);
  ASSERT_TRUE(r.isBad());
  EXPECT_NE(r.error().find("does not exist (no such user)"), std::string::npos);
  EXPECT_EQ(noRapi.asked, (std::vector<std::string>{"u:zvt-masterd", "u:zvt-metad", "u:root", "u:zvt-rapi"}));

  TableDb noAdmin = fullDb();
  noAdmin.groups.erase("zvt-admin");
  auto g = getEnts(noAdmin);
  ASSERT_TRUE(g.isBad());
  EXPECT_NE(g.error().find("(no such group)"), std::string::npos);
  EXPECT_EQ(noAdmin.asked.size(), 20u);
  EXPECT_EQ(noAdmin.asked.back(), "g:zvt-admin");
}

TEST(RuntimeTest, SharedIdsNameTheLastOwner) {
  TableDb db = fullDb();
  db.users["zvt-confd"] = 102;  // same id as the rapi account
  db.groups["zvt-admin"] = 205;  // same id as the daemons group
  auto e = getEnts(db).value();
  EXPECT_EQ(e.reUserToUid.at(CorvelRapi), 102u);
  EXPECT_EQ(e.reUserToUid.at(CorvelConfd), 102u);
  EXPECT_EQ(e.reUidToUser.at(102), "zvt-confd");
  EXPECT_EQ(e.reGidToGroup.at(205), "zvt-admin");
}

TEST(RuntimeTest, PosixLookupOfRootAndAMissingName) {
  PosixAccountDatabase db;
  EXPECT_EQ(db.userIdByName("root").value(), 0u);
  EXPECT_EQ(db.groupIdByName("root").value(), 0u);
  auto u = db.userIdByName("no-such-account-mirdex");
  ASSERT_TRUE(u.isBad());
  EXPECT_NE(u.error().find("does not exist (no such user)"), std::string::npos);
  auto g = db.groupIdByName("no-such-group-mirdex");
  ASSERT_TRUE(g.isBad());
  EXPECT_NE(g.error().find("does not exist (no such group)"), std::string::npos);
}

TEST(RuntimeTest, WrongUserMessage) {
  TableDb db = fullDb();
  auto e = getEnts(db).value();
  EXPECT_FALSE(wrongDaemonUserMessage(CorvelConfd, e, 107).has_value());
  EXPECT_EQ(wrongDaemonUserMessage(CorvelConfd, e, 0).value(), "corvel-confd started using wrong user ID (0), expected 107");
  e.reUserToUid[CorvelConfd] = 3000000000u;
  EXPECT_EQ(wrongDaemonUserMessage(CorvelConfd, e, 2147483648u).value(),
            "corvel-confd started using wrong user ID (2147483648), expected 3000000000");
}

TEST(RuntimeTest, DaemonAndGroupOrdinals) {
  EXPECT_EQ(enumSucc(CorvelMasterd), CorvelMetad);
  EXPECT_EQ(enumPred(CorvelMond), CorvelLuxid);
  EXPECT_EQ(enumFromEnum(CorvelConfd), 4);
  EXPECT_EQ(enumToEnum<CorvelDaemon>(8), CorvelMond);
  EXPECT_EQ(enumMinBound<CorvelDaemon>(), CorvelMasterd);
  EXPECT_EQ(enumMaxBound<MiscGroup>(), AdminGroup);
  EXPECT_EQ(enumAll<CorvelDaemon>(), std::vector<CorvelDaemon>(allCorvelDaemons.begin(), allCorvelDaemons.end()));
  EXPECT_EQ(enumFromTo(CorvelKvmd, CorvelMond), (std::vector<CorvelDaemon>{CorvelKvmd, CorvelLuxid, CorvelMond}));
  EXPECT_EQ(enumAll<MiscGroup>(), std::vector<MiscGroup>(allMiscGroups.begin(), allMiscGroups.end()));
  EXPECT_EQ(show(CorvelWConfd), "CorvelWConfd");
  EXPECT_EQ(show(AdminGroup), "AdminGroup");
  try {
    enumSucc(AdminGroup);
    ADD_FAILURE();
  } catch (const ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "succ{MiscGroup}: tried to take `succ' of last tag in enumeration");
  }
  try {
    enumToEnum<CorvelDaemon>(9);
    ADD_FAILURE();
  } catch (const ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "toEnum{CorvelDaemon}: tag (9) is outside of enumeration's range (0,8)");
  }
}

TEST(RuntimeTest, AccountLookupFailures) {
  struct Case {
    int rc;
    bool found;
    std::optional<std::string> failure;
  } cases[] = {
      {0, true, std::nullopt},
      {0, false, "getUserEntryForName: does not exist (no such user)"},
      {ENOENT, false, "getUserEntryForName: does not exist (no such user)"},
      {ESRCH, false, "getUserEntryForName: does not exist (no such user)"},
      {EIO, false, sys::errnoText("", "getUserEntryForName", EIO)},
      {EMFILE, false, "getUserEntryForName: resource exhausted (Too many open files)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(runtime_detail::accountLookupFailure("getUserEntryForName", "user", c.rc, c.found), c.failure) << c.rc;
  EXPECT_EQ(runtime_detail::accountLookupFailure("getGroupEntryForName", "group", ESRCH, false),
            "getGroupEntryForName: does not exist (no such group)");
}

// The run ends through the exit request caught in main, so destructors and clean-up still run.
TEST(RuntimeTest, VerifyDaemonUserEndsTheRun) {
  RuntimeEnts e;
  const UserId euid = static_cast<UserId>(::geteuid());
  e.reUserToUid[CorvelConfd] = euid + 1;
  ::testing::internal::CaptureStderr();
  int status = -1;
  try {
    verifyDaemonUser(CorvelConfd, e);
  } catch (const ExitRequest& r) {
    status = r.status();
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "corvel-confd started using wrong user ID (" + showUInt(euid) +
                                                          "), expected " + showUInt(euid + 1) + "\n");
  e.reUserToUid[CorvelConfd] = euid;
  EXPECT_NO_THROW(verifyDaemonUser(CorvelConfd, e));
}

TEST(RuntimeTest, BuildSearchPaths) {
  EXPECT_EQ(autoconf::split(""), std::vector<std::string>{""});
  EXPECT_EQ(autoconf::split(",a,,b ,"), (std::vector<std::string>{"", "a", "", "b ", ""}));
  EXPECT_EQ(autoconf::osSearchPath().size(), 6u);
  EXPECT_EQ(autoconf::esSearchPath().size(), 6u);
  EXPECT_EQ(autoconf::iallocatorSearchPath().size(), 4u);
  EXPECT_EQ(autoconf::osSearchPath().front(), "/usr/share/corvel/os");
  EXPECT_EQ(autoconf::versionedsharedir, "/usr/share/corvel/3.1");
  EXPECT_EQ(autoconf::manPages().size(), 35u);
}
