#include "Corvel/Runtime.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Corvel/BuildConfig.hpp"
#include "Corvel/Path.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel {

namespace {

struct DaemonInfo {
  const char* caseName;
  const char* program;
  bool onlyOnMaster;
  const std::string* user;
  const std::string* group;
  const char* logBase;
};

const DaemonInfo& info(CorvelDaemon d) {
  static const DaemonInfo table[] = {
      {"CorvelMasterd", "corvel-masterd", true, &autoconf::masterdUser, &autoconf::masterdGroup, "master-daemon"},
      {"CorvelMetad", "corvel-metad", false, &autoconf::metadUser, &autoconf::metadGroup, "meta-daemon"},
      {"CorvelNoded", "corvel-noded", false, &autoconf::nodedUser, &autoconf::nodedGroup, "node-daemon"},
      {"CorvelRapi", "corvel-rapi", false, &autoconf::rapiUser, &autoconf::rapiGroup, "rapi-daemon"},
      {"CorvelConfd", "corvel-confd", false, &autoconf::confdUser, &autoconf::confdGroup, "conf-daemon"},
      {"CorvelWConfd", "corvel-wconfd", true, &autoconf::wconfdUser, &autoconf::wconfdGroup, "wconf-daemon"},
      {"CorvelKvmd", "corvel-kvmd", false, &autoconf::kvmdUser, &autoconf::kvmdGroup, "kvm-daemon"},
      {"CorvelLuxid", "corvel-luxid", true, &autoconf::luxidUser, &autoconf::luxidGroup, "luxi-daemon"},
      {"CorvelMond", "corvel-mond", false, &autoconf::mondUser, &autoconf::mondGroup, "monitoring-daemon"},
  };
  return table[static_cast<int>(d)];
}

// A lookup by name that found nothing, in the form of the platform's I/O error text.
std::string notFound(const char* label, const char* what) {
  return std::string(label) + ": does not exist (no such " + what + ")";
}

}  // namespace

const std::array<CorvelGroup, 11>& allCorvelGroups() {
  static const std::array<CorvelGroup, 11> groups = [] {
    std::array<CorvelGroup, 11> g{};
    std::size_t i = 0;
    for (auto d : allCorvelDaemons) g[i++] = DaemonGroup(d);
    for (auto m : allMiscGroups) g[i++] = ExtraGroup(m);
    return g;
  }();
  return groups;
}

std::string corvelDaemonCaseName(CorvelDaemon d) { return info(d).caseName; }

std::string miscGroupCaseName(MiscGroup g) { return g == DaemonsGroup ? "DaemonsGroup" : "AdminGroup"; }

std::string corvelGroupText(const CorvelGroup& g) {
  if (auto d = std::get_if<CorvelDaemon>(&g.value)) return "DaemonGroup " + corvelDaemonCaseName(*d);
  return "ExtraGroup " + miscGroupCaseName(std::get<MiscGroup>(g.value));
}

std::string daemonName(CorvelDaemon d) { return info(d).program; }
bool daemonOnlyOnMaster(CorvelDaemon d) { return info(d).onlyOnMaster; }
std::string daemonUser(CorvelDaemon d) { return *info(d).user; }

std::string daemonGroup(const CorvelGroup& g) {
  if (auto d = std::get_if<CorvelDaemon>(&g.value)) return *info(*d).group;
  return std::get<MiscGroup>(g.value) == DaemonsGroup ? autoconf::daemonsGroup : autoconf::adminGroup;
}

std::string daemonLogBase(CorvelDaemon d) { return info(d).logBase; }

std::string daemonsExtraLogbase(CorvelDaemon d, ExtraLogReason r) {
  return daemonLogBase(d) + (r == ExtraLogReason::AccessLog ? "-access" : "-error");
}

std::string daemonLogFile(CorvelDaemon d) { return pathJoin(logDir(), daemonLogBase(d) + ".log"); }

std::string daemonsExtraLogFile(CorvelDaemon d, ExtraLogReason r) {
  return pathJoin(logDir(), daemonsExtraLogbase(d, r) + ".log");
}

std::string daemonPidFile(CorvelDaemon d) { return pathJoin(runDir(), daemonName(d) + ".pid"); }

Result<UserId> PosixAccountDatabase::userIdByName(const std::string& name) {
  static const char* label = "getUserEntryForName";
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  while (true) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return Bad(sys::errnoText("", label, rc));
    if (!found) return Bad(notFound(label, "user"));
    return Ok(static_cast<UserId>(pw.pw_uid));
  }
}

Result<GroupId> PosixAccountDatabase::groupIdByName(const std::string& name) {
  static const char* label = "getGroupEntryForName";
  long hint = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  while (true) {
    struct group gr {};
    struct group* found = nullptr;
    int rc = getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return Bad(sys::errnoText("", label, rc));
    if (!found) return Bad(notFound(label, "group"));
    return Ok(static_cast<GroupId>(gr.gr_gid));
  }
}

Result<RuntimeEnts> getEnts(AccountDatabase& db) {
  std::vector<std::pair<CorvelDaemon, UserId>> users;
  for (auto d : allCorvelDaemons) {
    auto uid = db.userIdByName(daemonUser(d));
    if (uid.isBad()) return Bad(uid.error());
    users.emplace_back(d, uid.value());
  }
  std::vector<std::pair<CorvelGroup, GroupId>> groups;
  for (const auto& g : allCorvelGroups()) {
    auto gid = db.groupIdByName(daemonGroup(g));
    if (gid.isBad()) return Bad(gid.error());
    groups.emplace_back(g, gid.value());
  }
  // Later pairs replace earlier ones, so a shared id names the last daemon or group that has it.
  RuntimeEnts ents;
  for (const auto& [d, uid] : users) {
    ents.reUserToUid[d] = uid;
    ents.reUidToUser[uid] = daemonUser(d);
  }
  for (const auto& [g, gid] : groups) {
    ents.reGroupToGid[g] = gid;
    ents.reGidToGroup[gid] = daemonGroup(g);
  }
  return Ok(std::move(ents));
}

Result<RuntimeEnts> getEnts() {
  PosixAccountDatabase db;
  return getEnts(db);
}

std::optional<std::string> wrongDaemonUserMessage(CorvelDaemon d, const RuntimeEnts& ents, UserId euid) {
  UserId expected = ents.reUserToUid.at(d);
  if (euid == expected) return std::nullopt;
  return daemonName(d) + " started using wrong user ID (" + showUInt(euid) + "), expected " +
         showUInt(expected);
}

void verifyDaemonUser(CorvelDaemon d, const RuntimeEnts& ents) {
  auto msg = wrongDaemonUserMessage(d, ents, static_cast<UserId>(geteuid()));
  if (!msg) return;
  std::string line = *msg + "\n";
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace corvel
