// Permission bits, exclusive file locks, numeric address resolution and fresh UUIDs. Ownership by
// the daemons' accounts (ensurePermissions, safeRenameFile) is in Corvel/Runtime.hpp.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Corvel/BasicTypes.hpp"

namespace corvel {

// Permission bits 0640.
Result<Unit> setOwnerWGroupR(const std::string& path);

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

// Appends everything left to read on fd to out (retrying interrupted reads); 0, or the errno of
// the read that failed. `admit`, when given, sees each piece before it is appended and refuses
// the input by throwing. The descriptor stays open.
int readAllFrom(int fd, std::string& out, const std::function<void(std::string_view piece)>& admit = {});

// The whole file as bytes, no translation; an input/output error gives its text form.
Result<std::string> readFileBytes(const std::string& path);

// The kernel's source of fresh random UUIDs.
inline const std::string randomUuidFile = "/proc/sys/kernel/random/uuid";
// A fresh random UUID from the kernel, 36 lower-case characters.
Result<std::string> newUUID();

}  // namespace corvel
