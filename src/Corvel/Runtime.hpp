// The cluster manager's daemons with their program names, accounts, groups and files, and the
// lookup of the accounts' numeric ids.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/THH/Enum.hpp"

namespace corvel {

enum class CorvelDaemon : int {
  CorvelMasterd,
  CorvelMetad,
  CorvelNoded,
  CorvelRapi,
  CorvelConfd,
  CorvelWConfd,
  CorvelKvmd,
  CorvelLuxid,
  CorvelMond,
};
using enum CorvelDaemon;

enum class MiscGroup : int { DaemonsGroup, AdminGroup };
using enum MiscGroup;

// The ordinal operations and the text form (the case name) of the two enumerations.
#define CORVEL_DAEMON_CASES(X)                                                                   \
  X(CorvelMasterd, ) X(CorvelMetad, ) X(CorvelNoded, ) X(CorvelRapi, ) X(CorvelConfd, )         \
  X(CorvelWConfd, ) X(CorvelKvmd, ) X(CorvelLuxid, ) X(CorvelMond, )
CORVEL_DECLARE_ENUM_NAMES_TABLE(CorvelDaemon, CORVEL_DAEMON_CASES)
#define CORVEL_MISC_GROUP_CASES(X) X(DaemonsGroup, ) X(AdminGroup, )
CORVEL_DECLARE_ENUM_NAMES_TABLE(MiscGroup, CORVEL_MISC_GROUP_CASES)

enum class ExtraLogReason { AccessLog, ErrorLog };

// Every daemon, in declaration order.
inline constexpr std::array<CorvelDaemon, 9> allCorvelDaemons = {
    CorvelMasterd, CorvelMetad, CorvelNoded, CorvelRapi, CorvelConfd,
    CorvelWConfd,  CorvelKvmd,  CorvelLuxid, CorvelMond};
inline constexpr std::array<MiscGroup, 2> allMiscGroups = {DaemonsGroup, AdminGroup};

// A daemon's own group, or one of the extra groups; every daemon group orders before the extra ones.
struct CorvelGroup {
  std::variant<CorvelDaemon, MiscGroup> value;
  friend bool operator==(const CorvelGroup&, const CorvelGroup&) = default;
  friend auto operator<=>(const CorvelGroup&, const CorvelGroup&) = default;
};
inline CorvelGroup DaemonGroup(CorvelDaemon d) { return CorvelGroup{d}; }
inline CorvelGroup ExtraGroup(MiscGroup g) { return CorvelGroup{g}; }

// The eleven groups in order: the daemons' own groups, then the daemons and the admin group.
const std::array<CorvelGroup, 11>& allCorvelGroups();

// Case names, the text forms used in log messages.
std::string corvelDaemonCaseName(CorvelDaemon d);
std::string miscGroupCaseName(MiscGroup g);
// "DaemonGroup CorvelNoded", "ExtraGroup AdminGroup".
std::string corvelGroupText(const CorvelGroup& g);

template <>
struct ShowTraits<CorvelGroup> {
  static void showsPrec(int prec, const CorvelGroup& g, std::string& out) {
    if (prec >= 11) out += '(';
    out += corvelGroupText(g);
    if (prec >= 11) out += ')';
  }
};

std::string daemonName(CorvelDaemon d);
bool daemonOnlyOnMaster(CorvelDaemon d);
std::string daemonUser(CorvelDaemon d);
std::string daemonGroup(const CorvelGroup& g);
std::string daemonLogBase(CorvelDaemon d);
std::string daemonsExtraLogbase(CorvelDaemon d, ExtraLogReason r);
std::string daemonLogFile(CorvelDaemon d);
std::string daemonsExtraLogFile(CorvelDaemon d, ExtraLogReason r);
std::string daemonPidFile(CorvelDaemon d);

using UserId = std::uint32_t;
using GroupId = std::uint32_t;

struct RuntimeEnts {
  std::map<CorvelDaemon, UserId> reUserToUid;
  std::map<UserId, std::string> reUidToUser;
  std::map<CorvelGroup, GroupId> reGroupToGid;
  std::map<GroupId, std::string> reGidToGroup;
  friend bool operator==(const RuntimeEnts&, const RuntimeEnts&) = default;
};

// The system's account database; tests substitute a table.
class AccountDatabase {
 public:
  virtual ~AccountDatabase() = default;
  virtual Result<UserId> userIdByName(const std::string& name) = 0;
  virtual Result<GroupId> groupIdByName(const std::string& name) = 0;
};

// Looks names up with getpwnam_r and getgrnam_r.
class PosixAccountDatabase : public AccountDatabase {
 public:
  Result<UserId> userIdByName(const std::string& name) override;
  Result<GroupId> groupIdByName(const std::string& name) override;
};

namespace runtime_detail {
// The failure text of a lookup by name that returned rc and found an entry or not; nothing when it
// succeeded. A name the database does not hold reads "<label>: does not exist (no such <what>)".
std::optional<std::string> accountLookupFailure(std::string_view label, std::string_view what, int rc, bool found);
}  // namespace runtime_detail

// Looks up the account of every daemon, then every group; stops at the first failed lookup.
Result<RuntimeEnts> getEnts(AccountDatabase& db);
Result<RuntimeEnts> getEnts();

// The line a daemon writes when it runs under another account than its own; nothing when it matches.
std::optional<std::string> wrongDaemonUserMessage(CorvelDaemon d, const RuntimeEnts& ents, UserId euid);
// Ends the process with status 1 after that line when the effective user id is not the daemon's.
void verifyDaemonUser(CorvelDaemon d, const RuntimeEnts& ents);

// ---- file ownership for the daemons' accounts ----

// The wanted state of a file; an absent owner or group is left as it is.
struct FilePermissions {
  std::optional<CorvelDaemon> fpOwner;
  std::optional<CorvelGroup> fpGroup;
  std::uint32_t fpPermissions;
  friend bool operator==(const FilePermissions&, const FilePermissions&) = default;
};

// Gives the file the wanted owner, group and permission bits with the given account table. Every
// step runs; failed steps are reported together as "[e1,e2]".
Result<Unit> ensurePermissionsWith(const RuntimeEnts& ents, const std::string& path, const FilePermissions& wanted);
// The same with the table read from the account database; ends the run (exit request) when it cannot be read.
Result<Unit> ensurePermissions(AccountDatabase& db, const std::string& path, const FilePermissions& wanted);
Result<Unit> ensurePermissions(const std::string& path, const FilePermissions& wanted);

// Sets the daemon's user id and the group's id in one change; ends the run when the account
// table cannot be read.
Result<Unit> setOwnerAndGroupFromNames(const std::string& path, CorvelDaemon daemon, const CorvelGroup& group);
// Renames source to target; when that fails, creates the target's directory with its parents,
// gives it the wanted state and tries once more.
Result<Unit> safeRenameFile(AccountDatabase& db, const FilePermissions& wantedDir, const std::string& source,
                            const std::string& target);
Result<Unit> safeRenameFile(const FilePermissions& wantedDir, const std::string& source, const std::string& target);

}  // namespace corvel
