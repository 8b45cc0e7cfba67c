#include "Corvel/Runtime.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "Corvel/BuildConfig.hpp"
#include "Corvel/Path.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/THH/Registry.hpp"
#include "Corvel/Logging.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel {

namespace {

struct DaemonInfo {
  const char* program;
  bool onlyOnMaster;
  const std::string* user;
  const std::string* group;
  const char* logBase;
};

const DaemonInfo& info(CorvelDaemon d) {
  static const DaemonInfo table[] = {
      {"corvel-masterd", true, &autoconf::masterdUser, &autoconf::masterdGroup, "master-daemon"},
      {"corvel-metad", false, &autoconf::metadUser, &autoconf::metadGroup, "meta-daemon"},
      {"corvel-noded", false, &autoconf::nodedUser, &autoconf::nodedGroup, "node-daemon"},
      {"corvel-rapi", false, &autoconf::rapiUser, &autoconf::rapiGroup, "rapi-daemon"},
      {"corvel-confd", false, &autoconf::confdUser, &autoconf::confdGroup, "conf-daemon"},
      {"corvel-wconfd", true, &autoconf::wconfdUser, &autoconf::wconfdGroup, "wconf-daemon"},
      {"corvel-kvmd", false, &autoconf::kvmdUser, &autoconf::kvmdGroup, "kvm-daemon"},
      {"corvel-luxid", true, &autoconf::luxidUser, &autoconf::luxidGroup, "luxi-daemon"},
      {"corvel-mond", false, &autoconf::mondUser, &autoconf::mondGroup, "monitoring-daemon"},
  };
  return table[static_cast<int>(d)];
}

}  // namespace

namespace runtime_detail {
std::optional<std::string> accountLookupFailure(std::string_view label, std::string_view what, int rc, bool found) {
  // Some C libraries report a name they do not hold with one of these numbers instead of 0.
  if ((rc == 0 && !found) || rc == ENOENT || rc == ESRCH)
    return std::string(label) + ": does not exist (no such " + std::string(what) + ")";
  if (rc != 0) return sys::errnoText("", label, rc);
  return std::nullopt;
}
}  // namespace runtime_detail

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

std::string corvelDaemonCaseName(CorvelDaemon d) { return std::string(enumName(d)); }

std::string miscGroupCaseName(MiscGroup g) { return std::string(enumName(g)); }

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
    if (auto failure = runtime_detail::accountLookupFailure(label, "user", rc, found != nullptr))
      return Bad(std::move(*failure));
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
    if (auto failure = runtime_detail::accountLookupFailure(label, "group", rc, found != nullptr))
      return Bad(std::move(*failure));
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
  std::cout << std::flush;
  std::cerr << *msg << '\n' << std::flush;
  exitWith(1);
}

// ---- file ownership for the daemons' accounts ----

namespace {
// Ends the run (through the exit request, so destructors run) when the daemons' account table
// cannot be read.
RuntimeEnts entsOrExit(AccountDatabase& db, const std::string& prefix) { return exitIfBad(prefix, getEnts(db)); }

std::string octal(std::uint32_t mode) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + (mode & 7)));
    mode >>= 3;
  } while (mode != 0);
  return out;
}

}  // namespace

Result<Unit> ensurePermissionsWith(const RuntimeEnts& ents, const std::string& path, const FilePermissions& wanted) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Bad(sys::errnoText(path, "getFileStatus", errno));
  std::vector<std::string> errors;
  if (wanted.fpOwner) {
    UserId uid = ents.reUserToUid.at(*wanted.fpOwner);
    if (uid != st.st_uid) {
      logDebug("Changing owner of " + path + " to " + corvelDaemonCaseName(*wanted.fpOwner));
      if (::chown(path.c_str(), uid, static_cast<gid_t>(-1)) != 0)
        errors.push_back(sys::errnoText(path, "setOwnerAndGroup", errno));
    }
  }
  if (wanted.fpGroup) {
    GroupId gid = ents.reGroupToGid.at(*wanted.fpGroup);
    if (gid != st.st_gid) {
      logDebug("Changing group of " + path + " to " + corvelGroupText(*wanted.fpGroup));
      if (::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0)
        errors.push_back(sys::errnoText(path, "setOwnerAndGroup", errno));
    }
  }
  std::uint32_t bits = st.st_mode & 07777;
  if (bits != wanted.fpPermissions) {
    logInfo("Changing permissions of " + path + " to " + octal(wanted.fpPermissions));
    if (::chmod(path.c_str(), wanted.fpPermissions) != 0) errors.push_back(sys::errnoText(path, "setFileMode", errno));
  }
  if (errors.empty()) return Ok();
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) out += (i ? "," : "") + errors[i];
  return Bad(out + "]");
}

Result<Unit> ensurePermissions(AccountDatabase& db, const std::string& path, const FilePermissions& wanted) {
  return ensurePermissionsWith(entsOrExit(db, "Can't determine user/group ids"), path, wanted);
}

Result<Unit> ensurePermissions(const std::string& path, const FilePermissions& wanted) {
  PosixAccountDatabase db;
  return ensurePermissions(db, path, wanted);
}

Result<Unit> setOwnerAndGroupFromNames(const std::string& path, CorvelDaemon daemon, const CorvelGroup& group) {
  PosixAccountDatabase db;
  RuntimeEnts ents = entsOrExit(db, "Can't find required user/groups");
  if (::chown(path.c_str(), ents.reUserToUid.at(daemon), ents.reGroupToGid.at(group)) != 0)
    return Bad(sys::errnoText(path, "setOwnerAndGroup", errno));
  return Ok();
}

namespace {
Result<Unit> createDirectories(const std::string& dir) {
  std::string cur;
  std::size_t pos = 0;
  while (pos <= dir.size()) {
    auto next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    cur = dir.substr(0, next);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST)
      return Bad(sys::errnoText(cur, "createDirectory", errno));
    pos = next + 1;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Bad(sys::errnoText(dir, "createDirectory", errno));
  if (!S_ISDIR(st.st_mode)) return Bad(sys::errnoText(dir, "createDirectory", EEXIST));
  return Ok();
}

std::string renameTargetDirectory(const std::string& target) {
  auto slash = target.rfind('/');
  if (slash == std::string::npos) return ".";
  std::string dir = target.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? "/" : dir;
}
}  // namespace

Result<Unit> safeRenameFile(const FilePermissions& wantedDir, const std::string& source, const std::string& target) {
  PosixAccountDatabase db;
  return safeRenameFile(db, wantedDir, source, target);
}

Result<Unit> safeRenameFile(AccountDatabase& db, const FilePermissions& wantedDir, const std::string& source,
                            const std::string& target) {
  if (::rename(source.c_str(), target.c_str()) == 0) return Ok();
  std::string dir = renameTargetDirectory(target);
  auto made = createDirectories(dir);
  if (made.isBad()) return made;
  (void)ensurePermissions(db, dir, wantedDir);
  if (::rename(source.c_str(), target.c_str()) != 0)
    return Bad(sys::errnoText(source, "renameFile", errno));
  return Ok();
}



}  // namespace corvel

CORVEL_DECLARATIONS(Runtime) {
  r.enumeration<corvel::CorvelDaemon>();
  r.enumeration<corvel::MiscGroup>();
}
