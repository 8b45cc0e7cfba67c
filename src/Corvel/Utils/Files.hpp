// File ownership and permissions for the daemons' accounts, renames into directories that may have
// to be created, exclusive file locks, numeric address resolution and fresh UUIDs.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Runtime.hpp"

namespace corvel {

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
// The same with the table read from the account database; ends the run when it cannot be read.
Result<Unit> ensurePermissions(AccountDatabase& db, const std::string& path, const FilePermissions& wanted);
Result<Unit> ensurePermissions(const std::string& path, const FilePermissions& wanted);

// Sets the daemon's user id and the group's id in one change; ends the run when the account
// table cannot be read.
Result<Unit> setOwnerAndGroupFromNames(const std::string& path, CorvelDaemon daemon, const CorvelGroup& group);
// Permission bits 0640.
Result<Unit> setOwnerWGroupR(const std::string& path);

// Renames source to target; when that fails, creates the target's directory with its parents,
// gives it the wanted state and tries once more.
Result<Unit> safeRenameFile(AccountDatabase& db, const FilePermissions& wantedDir, const std::string& source,
                            const std::string& target);
Result<Unit> safeRenameFile(const FilePermissions& wantedDir, const std::string& source, const std::string& target);

// Opens (creating, truncating) the file for writing and takes an exclusive lock without waiting.
// The caller owns the descriptor; the lock lasts while it stays open.
Result<int> lockFile(const std::string& path);

// Whether this process holds a lock taken by lockFile on the file (same inode) through a
// descriptor that is still open. Probing such a file would drop the lock.
bool holdsOwnLock(const std::string& path);

struct ResolvedAddress {
  int family;
  sockaddr_storage address;
  socklen_t length;
};
// Numeric host and port only; no name lookup.
Result<ResolvedAddress> resolveAddr(int port, const std::string& host);

// A fresh random UUID from the kernel, 36 lower-case characters.
Result<std::string> newUUID();

}  // namespace corvel
