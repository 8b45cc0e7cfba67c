/*
 * Wraps system calls for files, locks, numeric addresses and UUIDs, turning their failures into
 * Result texts. lockFile records each lock under the file's device and inode, so holdsOwnLock
 * recognises the file by any path that leads to it. Closing a descriptor does not update that
 * record; holdsOwnLock checks an entry when asked and drops it if stale. readFileBytes opens and
 * closes the file around readAllFrom, which only reads.
 */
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

#include "Corvel/Logging.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel {

namespace {

// Locks this process took through lockFile, by file identity, with the descriptor that holds them.
struct OwnLock {
  int fd;
};
std::mutex ownLocksMutex;
// Callers hold ownLocksMutex for as long as they use the map or an iterator into it.
std::map<std::pair<dev_t, ino_t>, OwnLock>& ownLocks() {
  static std::map<std::pair<dev_t, ino_t>, OwnLock> m;
  return m;
}

}  // namespace

Result<Unit> setOwnerWGroupR(const std::string& path) {
  if (::chmod(path.c_str(), 0640) != 0) return Bad(sys::errnoText(path, "setFileMode", errno));
  return Ok();
}

Result<int> lockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Bad(sys::errnoText(path, "openFd", errno));
  struct flock fl {};
  // l_start and l_len stay zero, which with SEEK_SET covers the whole file, however long it grows.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // F_SETLK fails at once when another process holds a conflicting lock; it never conflicts with
  // this process's own locks, hence the record below.
  if (::fcntl(fd, F_SETLK, &fl) != 0) {
    int err = errno;
    ::close(fd);
    return Bad(sys::errnoText(path, "setLock", err));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    std::lock_guard<std::mutex> lock(ownLocksMutex);
    // Assignment replaces an entry left by a closed descriptor; an insert would keep the old
    // number.
    ownLocks()[{st.st_dev, st.st_ino}] = OwnLock{fd};
  }
  return Ok(fd);
}

bool holdsOwnLock(const std::string& path) {
  struct stat st {};
  // Uses stat rather than open: closing any descriptor of the file would release this process's
  // fcntl locks on it.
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
    // For EAI_SYSTEM the cause is in errno; other codes have their own texts.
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

Result<std::string> readFileBytes(const std::string& path) {
  return liftIO([&] {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno("openFile", path);
    std::string bytes;
    // The error comes back as a number, so the descriptor is closed before the throw below.
    const int err = readAllFrom(fd, bytes);
    ::close(fd);
    if (err) throw ioErrorFromErrno(err, "hGetContents", path);
    return bytes;
  });
}

int readAllFrom(int fd, std::string& out, const std::function<void(std::string_view piece)>& admit) {
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // Called before the append, so a refused piece never reaches out, though earlier pieces stay
    // there.
    if (admit) admit(std::string_view(buf, static_cast<std::size_t>(n)));
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Result<std::string> newUUID() {
  std::ifstream in(randomUuidFile, std::ios::binary);
  if (!in) return Bad(sys::errnoText(randomUuidFile, "openFile", errno ? errno : ENOENT));
  std::string text(128, '\0');
  in.read(text.data(), 128);
  // A short read is normal here: 36 characters and a newline give a count of 37, and the loop
  // below trims that to 36.
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.pop_back();
  return Ok(text);
}

}  // namespace corvel
