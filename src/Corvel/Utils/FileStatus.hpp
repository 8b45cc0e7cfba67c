// The compact status of a file (modification second, inode, size) by which a program notices that
// a file was rewritten or replaced, and waiting for a value read from a file to change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Corvel/BasicTypes.hpp"

namespace corvel {

struct FStat {
  std::int64_t modificationTime;  // whole seconds
  std::uint64_t inode;
  std::int64_t size;
  friend bool operator==(const FStat&, const FStat&) = default;
};

// Differs from the status of every existing file.
inline constexpr FStat nullFStat{-1, UINT64_MAX, -1};

// "(mtime,inode,size)".
std::string fstatText(const FStat& s);

// Follows symbolic links; a failure is the I/O error text.
Result<FStat> getFStat(const std::string& path);
FStat getFStatSafe(const std::string& path);
// Absent when the file's status still equals old, else the current status.
Result<std::optional<FStat>> needsReload(const FStat& old, const std::string& path);

namespace detail {
// One inotify watch on a path (modification and deletion), followed across replacements by rename.
// Events are drained without blocking, so no thread is needed.
class FileWatch {
 public:
  static Result<std::unique_ptr<FileWatch>> open(const std::string& path, const FStat& base);
  ~FileWatch();
  // Handles pending events and yields the latest status seen.
  FStat latest();

 private:
  FileWatch(std::string path, int fd, FStat base) : path_(std::move(path)), fd_(fd), latest_(base) {}
  std::string path_;
  int fd_;
  FStat latest_;
};
std::int64_t wallClockUSec();
void pauseUSec(std::int64_t usec);
void logWatch(const std::string& msg);
}  // namespace detail

// Waits until the reader yields a value that passes the check or the time-out (seconds) passes,
// then yields the reader's value. Adding the watch fails when the file cannot be watched.
template <class T>
Result<T> watchFileBy(const std::string& path, std::int64_t timeoutSec, const std::function<bool(const T&)>& check,
                      const std::function<T()>& reader) {
  const std::int64_t end = detail::wallClockUSec() + timeoutSec * 1000000;
  FStat base = getFStatSafe(path);
  auto watch = detail::FileWatch::open(path, base);
  if (watch.isBad()) return Bad(watch.error());
  T v = reader();
  if (check(v)) {
    detail::logWatch("File " + path + " changed during setup of inotify");
    return Ok(std::move(v));
  }
  while (true) {
    if (detail::wallClockUSec() > end) return Ok(reader());
    FStat s = watch.value()->latest();
    if (s == base) {
      detail::pauseUSec(100000);
      continue;
    }
    T w = reader();
    if (check(w)) return Ok(std::move(w));
    detail::logWatch("Observed change not relevant");
    detail::pauseUSec(100000);
    base = s;
  }
}

template <class T>
Result<T> watchFile(const std::string& path, std::int64_t timeoutSec, const T& old, const std::function<T()>& reader) {
  return watchFileBy<T>(path, timeoutSec, [&old](const T& v) { return !(v == old); }, reader);
}

}  // namespace corvel
