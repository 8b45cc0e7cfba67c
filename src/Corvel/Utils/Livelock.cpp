/*
 * Marks a process as alive through a locked file and tells from that lock whether the owner has
 * gone. mkLivelockFileIn makes the file, listLiveLocksIn finds such files and isDead probes one.
 * Listing does not test locks, so a listed file may belong to a dead process.
 */
#include "Corvel/Utils/Livelock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "Corvel/Logging.hpp"
#include "Corvel/Utils/Files.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel {

namespace {
bool existsNonDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
}  // namespace

Result<std::pair<int, std::string>> mkLivelockFileIn(const std::string& dir, const std::string& prefix) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  // Two calls with the same directory and prefix within one second produce the same path.
  path += prefix + "_" + showInt(static_cast<std::int64_t>(std::time(nullptr)));
  auto fd = lockFile(path);
  if (fd.isBad()) return Bad("Locking the livelock file " + path + ": " + fd.error());
  return Ok(std::make_pair(fd.value(), path));
}

bool isDead(const std::string& path) {
  if (!existsNonDirectory(path)) return true;
  // Closing any descriptor of a file drops this process's own locks on it: never probe our own.
  if (holdsOwnLock(path)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened proves nothing about its owner, so it counts as alive.
  if (fd < 0) return false;
  logDebug("Attempting to get a lock of " + path);
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  // F_SETLK fails at once instead of waiting when another process holds a conflicting lock.
  bool granted = ::fcntl(fd, F_SETLK, &fl) == 0;
  if (granted) logDebug("Got the lock, the process is dead");
  // Closing also releases the probe's own read lock.
  bool closed = ::close(fd) == 0;
  return granted && closed;
}

std::vector<std::string> listLiveLocksIn(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    if (existsNonDirectory(path)) out.push_back(path);
  }
  ::closedir(d);
  return out;
}

}  // namespace corvel
