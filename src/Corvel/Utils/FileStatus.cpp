/*
 * Takes a file's status with stat and compares it with an earlier one, on demand in needsReload or
 * when inotify reports events. FileWatch::open starts from the caller's base status; latest() then
 * drains the queued events and takes a fresh status as it handles them, so with no events it makes
 * no stat call and returns what it had. The clock and the pause serve the polling loop of
 * watchFileBy, which compares latest() with its own base.
 */
#include "Corvel/Utils/FileStatus.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "Corvel/Logging.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel {

std::string fstatText(const FStat& s) {
  return "(" + showInt(s.modificationTime) + "," + showUInt(s.inode) + "," + showInt(s.size) + ")";
}

Result<FStat> getFStat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Bad(sys::errnoText(path, "getFileStatus", errno));
  return Ok(FStat{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::int64_t>(st.st_size)});
}

FStat getFStatSafe(const std::string& path) {
  auto r = getFStat(path);
  // A failed stat becomes nullFStat, which differs from any real status, so a vanished file
  // compares as changed.
  return r.isOk() ? r.value() : nullFStat;
}

Result<std::optional<FStat>> needsReload(const FStat& old, const std::string& path) {
  auto cur = getFStat(path);
  if (cur.isBad()) return Bad(cur.error());
  if (cur.value() == old) return Ok(std::optional<FStat>());
  return Ok(std::optional<FStat>(cur.value()));
}

namespace detail {

namespace {
constexpr uint32_t watchMask = IN_MODIFY | IN_DELETE;

std::string eventText(uint32_t mask) {
  std::string out;
  auto add = [&](uint32_t bit, const char* name) {
    // IN_MODIFY with IN_IGNORED gives "Modified,Ignored"; the comma is added only once out holds a
    // name.
    if (mask & bit) out += out.empty() ? name : std::string(",") + name;
  };
  add(IN_MODIFY, "Modified");
  add(IN_DELETE, "Deleted");
  add(IN_DELETE_SELF, "DeletedSelf");
  add(IN_IGNORED, "Ignored");
  add(IN_Q_OVERFLOW, "QOverflow");
  add(IN_UNMOUNT, "Unmounted");
  return out.empty() ? "Unknown" : out;
}
}  // namespace

void logWatch(const std::string& msg) { logDebug(msg); }

Result<std::unique_ptr<FileWatch>> FileWatch::open(const std::string& path, const FStat& base) {
  // Non-blocking, so that the read in latest() fails at once on an empty queue and ends its loop
  // instead of waiting.
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Bad(sys::errnoText("", "inotify_init", errno));
  if (inotify_add_watch(fd, path.c_str(), watchMask) < 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    return Bad(sys::errnoText(path, "addWatch", err));
  }
  return Ok(std::unique_ptr<FileWatch>(new FileWatch(path, fd, base)));
}

FileWatch::~FileWatch() { ::close(fd_); }

FStat FileWatch::latest() {
  alignas(inotify_event) char buf[4096];
  while (true) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // Events vary in length: ev->len bytes of name follow the fixed header. Advancing before the
      // continue below keeps the loop moving.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      logDebug("Notified of change in " + path_ + "; event: " + eventText(ev->mask));
      if (ev->mask & IN_IGNORED) {
        // The kernel dropped the watch (file deleted or replaced): follow the path to its new file.
        if (inotify_add_watch(fd_, path_.c_str(), watchMask) < 0) {
          logDebug("Cannot re-add the watch on " + path_ + ": " + sys::errnoText(path_, "addWatch", errno));
          continue;
        }
      }
      // Taken after the watch is back in place: a later write to the new file raises its own
      // event.
      latest_ = getFStatSafe(path_);
    }
  }
  return latest_;
}

std::int64_t wallClockUSec() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void pauseUSec(std::int64_t usec) {
  // 1500000 splits into 1 second and 500000000 nanoseconds, keeping the nanosecond field below one
  // second.
  timespec ts{static_cast<time_t>(usec / 1000000), static_cast<long>((usec % 1000000) * 1000)};
  // An interrupted nanosleep writes the remaining time into ts, so the retry sleeps only for the
  // rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace detail
}  // namespace corvel
