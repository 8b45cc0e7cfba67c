#include "Corvel/Utils/Files.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "Corvel/ConstantUtils.hpp"
#include "Corvel/Logging.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel {

namespace {

// Ends the run when the daemons' account table cannot be read.
RuntimeEnts entsOrExit(AccountDatabase& db, const std::string& prefix) {
  auto ents = getEnts(db);
  if (ents.isOk()) return std::move(ents).value();
  std::string line = "Error: " + prefix + ": " + ents.error() + "\n";
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::exit(exitFailure);
}

std::string octal(std::uint32_t mode) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + (mode & 7)));
    mode >>= 3;
  } while (mode != 0);
  return out;
}

// Locks this process took through lockFile, by file identity, with the descriptor that holds them.
struct OwnLock {
  int fd;
};
std::mutex ownLocksMutex;
std::map<std::pair<dev_t, ino_t>, OwnLock>& ownLocks() {
  static std::map<std::pair<dev_t, ino_t>, OwnLock> m;
  return m;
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

Result<Unit> setOwnerWGroupR(const std::string& path) {
  if (::chmod(path.c_str(), 0640) != 0) return Bad(sys::errnoText(path, "setFileMode", errno));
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

Result<int> lockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Bad(sys::errnoText(path, "openFd", errno));
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &fl) != 0) {
    int err = errno;
    ::close(fd);
    return Bad(sys::errnoText(path, "setLock", err));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    std::lock_guard<std::mutex> lock(ownLocksMutex);
    ownLocks()[{st.st_dev, st.st_ino}] = OwnLock{fd};
  }
  return Ok(fd);
}

bool holdsOwnLock(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> lock(ownLocksMutex);
  auto it = ownLocks().find({st.st_dev, st.st_ino});
  if (it == ownLocks().end()) return false;
  // The descriptor may have been closed (and its number reused) since: check it still names the file.
  struct stat fst {};
  if (::fstat(it->second.fd, &fst) == 0 && fst.st_dev == st.st_dev && fst.st_ino == st.st_ino) return true;
  ownLocks().erase(it);
  return false;
}

Result<ResolvedAddress> resolveAddr(int port, const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = showInt(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0 || !res) {
    std::string desc = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    if (res) ::freeaddrinfo(res);
    return Bad("getAddrInfo: does not exist (" + desc + ")");
  }
  ResolvedAddress out{};
  out.family = res->ai_family;
  out.length = res->ai_addrlen;
  std::memcpy(&out.address, res->ai_addr, res->ai_addrlen);
  ::freeaddrinfo(res);
  return Ok(out);
}

Result<std::string> newUUID() {
  std::ifstream in(randomUuidFile, std::ios::binary);
  if (!in) return Bad(sys::errnoText(randomUuidFile, "openFile", errno ? errno : ENOENT));
  std::string text(128, '\0');
  in.read(text.data(), 128);
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.pop_back();
  return Ok(text);
}

}  // namespace corvel
