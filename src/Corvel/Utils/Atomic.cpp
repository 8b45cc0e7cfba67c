#include "Corvel/Utils/Atomic.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <random>

#include "Corvel/Logging.hpp"
#include "Corvel/Utils/IoError.hpp"
#include "Corvel/Utils/Termination.hpp"
#include "Corvel/Utils/UniStd.hpp"

namespace corvel {

AtomicStream::~AtomicStream() {
  if (file_) std::fclose(file_);
}

void AtomicStream::write(std::string_view text) {
  if (!file_) {
    writeFailed_ = true;
    writeErrno_ = EBADF;
    return;
  }
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size() && !writeFailed_) {
    writeFailed_ = true;
    writeErrno_ = errno;
  }
}

Result<Unit> AtomicStream::close() {
  if (!file_) {
    if (writeFailed_) return Bad(sys::errnoText(name_, "hPutBuf", writeErrno_));
    return Ok();
  }
  std::FILE* f = std::exchange(file_, nullptr);
  int flushErr = std::fflush(f) == 0 ? 0 : errno;
  int syncErr = durable_ && flushErr == 0 && ::fsync(::fileno(f)) != 0 ? errno : 0;
  int closeErr = std::fclose(f) == 0 ? 0 : errno;
  if (writeFailed_) return Bad(sys::errnoText(name_, "hPutBuf", writeErrno_));
  if (flushErr != 0) return Bad(sys::errnoText(name_, "hFlush", flushErr));
  if (syncErr != 0) return Bad(sys::errnoText(name_, "fsync", syncErr));
  if (closeErr != 0) return Bad(sys::errnoText(name_, "hClose", closeErr));
  return Ok();
}

std::string atomicTargetDirectory(std::string_view target) {
  auto slash = target.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = target.substr(0, slash);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? "/" : std::string(dir);
}

std::string atomicTempPrefix(std::string_view target) {
  auto slash = target.rfind('/');
  std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
  auto dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string dir = atomicTargetDirectory(target);
  std::string out = dir;
  if (out.back() != '/') out += '/';
  out.append(stem).append("-");
  return out;
}

namespace {

std::string baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool onProcFileSystem(const std::string& dir) {
  struct statfs fs {};
  return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The directory resolved through its links, joined with the file name.
Result<std::string> resolvedIn(const std::string& given, const std::string& path) {
  char* dir = ::realpath(atomicTargetDirectory(path).c_str(), nullptr);
  if (!dir) return Bad(sys::errnoText(given, "openFile", errno));
  std::string out(dir);
  std::free(dir);
  if (out.back() != '/') out += '/';
  return Ok(out + baseName(path));
}

// The descriptor that a link `name` in the directory `dir` stands for, when the directory is this
// process's own descriptor table; -1 otherwise.
int ownDescriptor(const std::string& dir, const std::string& name) {
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
  char* real = ::realpath(dir.c_str(), nullptr);
  if (!real) return -1;
  const bool own = std::string(real) == "/proc/" + std::to_string(::getpid()) + "/fd";
  std::free(real);
  return own ? std::stoi(name) : -1;
}

// The hops a path may take through symbolic links, as the system allows.
constexpr int maxLinkHops = 40;

}  // namespace

Result<OutputTarget> resolveOutputTarget(const std::string& given) {
  std::string path = given;
  for (int hop = 0; hop <= maxLinkHops; ++hop) {
    const std::string name = baseName(path);
    // A directory, or a path that can only be one, is left to the open to refuse.
    if (name.empty() || name == "." || name == "..") return Ok(OutputTarget{});
    struct stat st {};
    const bool absent = ::lstat(path.c_str(), &st) != 0;
    if (absent && errno != ENOENT) return Bad(sys::errnoText(given, "openFile", errno));
    // A new file, or a regular one to replace keeping its mode.
    if (absent || S_ISREG(st.st_mode)) {
      auto resolved = resolvedIn(given, path);
      if (resolved.isBad()) return Bad(resolved.error());
      std::optional<mode_t> mode;
      if (!absent) mode = st.st_mode & 07777;
      return Ok(OutputTarget{resolved.value(), mode});
    }
    if (!S_ISLNK(st.st_mode)) return Ok(OutputTarget{});
    // A descriptor's link (/proc/self/fd/1 behind /dev/stdout) names an open stream, never a file
    // to replace: what the stream already holds must stay.
    const std::string dir = atomicTargetDirectory(path);
    if (onProcFileSystem(dir)) return Ok(OutputTarget{"", std::nullopt, ownDescriptor(dir, name)});
    std::string link(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0) return Bad(sys::errnoText(given, "openFile", n < 0 ? errno : ENOENT));
    link.resize(static_cast<std::size_t>(n));
    path = link.front() == '/' ? link : (dir == "/" ? "/" : dir + "/") + link;
  }
  return Bad(sys::errnoText(given, "openFile", ELOOP));
}

namespace detail {

namespace {

Result<OutputFile> openInPlace(const std::string& given, int descriptor) {
  // The target may be our own standard output: what was written to it comes first.
  std::cout.flush();
  // Our own descriptor is written where it stands; any other stream is appended to, so that
  // what it already holds stays.
  int fd = descriptor >= 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)
                           : ::open(given.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Bad(sys::errnoText(given, "openFile", errno));
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    int err = errno;
    ::close(fd);
    return Bad(sys::errnoText(given, "openFile", err));
  }
  return Ok(OutputFile{given, OutputTarget{}, "", f, -1});
}

std::string randomSuffix() {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string s(6, 'x');
  for (char& c : s) c = letters[gen() % (sizeof letters - 1)];
  return s;
}

Result<OutputFile> openAdmitted(const std::string& given) {
  auto target = resolveOutputTarget(given);
  if (target.isBad()) return Bad(target.error());
  if (target.value().inPlace()) return openInPlace(given, target.value().descriptor);
  const std::string prefix = atomicTempPrefix(target.value().resolved);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = prefix + randomSuffix() + ".tmp";
    // Created as any new file is, so a new target gets 0666 less the umask (and default ACLs);
    // registered, so that a signal ending the process removes it.
    const TempFile created = createTempFile(temp.c_str(), O_WRONLY | O_CLOEXEC, 0666);
    const int fd = created.fd;
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Bad(sys::errnoText(given, "openFile", errno));
    const std::optional<mode_t> mode = target.value().mode;
    std::FILE* f = nullptr;
    int err = 0;
    if (mode && ::fchmod(fd, *mode) != 0)
      err = errno;
    else if (!(f = ::fdopen(fd, "wb")))
      err = errno;
    if (err != 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      releaseTempFile(created.slot);
      return Bad(sys::errnoText(given, "openFile", err));
    }
    return Ok(OutputFile{given, target.value(), std::move(temp), f, created.slot});
  }
  return Bad(sys::errnoText(given, "openFile", EEXIST));
}

}  // namespace

Result<OutputFile> openOutput(const std::string& given) {
  // Admitted until the output is committed or discarded, so that a termination neither cuts this
  // write short nor lets a new one start.
  enterFileWrite();
  auto opened = openAdmitted(given);
  if (opened.isBad()) leaveFileWrite();
  return opened;
}

namespace {
std::atomic<void (*)()> beforeRenameHook{nullptr};

// Removed before its registration is dropped, so that a signal in between still finds it.
void removeTemp(const OutputFile& out) {
  ::unlink(out.temp.c_str());
  releaseTempFile(out.tempSlot);
}
}  // namespace

void discardOutput(AtomicStream& stream, const OutputFile& out) {
  (void)stream.close();
  if (!out.temp.empty()) removeTemp(out);
  leaveFileWrite();
}

Result<Unit> commitOutput(AtomicStream& stream, const OutputFile& out) {
  auto closed = stream.close();
  if (out.temp.empty()) {
    leaveFileWrite();
    return closed;
  }
  auto fail = [&](std::string msg) -> Result<Unit> {
    removeTemp(out);
    leaveFileWrite();
    return Bad(std::move(msg));
  };
  if (closed.isBad()) return fail(closed.error());
  // The target changes only here: a termination requested while the content was written stops
  // the write before the rename, which then never happens; one requested after this check finds
  // the write admitted and waits for it.
  if (terminationGate().requested()) {
    removeTemp(out);
    leaveFileWrite();
    terminationGate().park();
  }
  if (void (*hook)() = beforeRenameHook.load()) hook();
  if (::rename(out.temp.c_str(), out.target.resolved.c_str()) != 0)
    return fail(sys::errnoText(out.given, "rename", errno));
  // Dropped only after the rename: until then a signal must still remove the file.
  releaseTempFile(out.tempSlot);
  // The rename is only durable once the directory entry is on disk.
  // After the rename the target is replaced whatever happens next, so a failed flush of the
  // directory is reported to the operator, not to the caller.
  auto dirSynced = fsyncDirectory(atomicTargetDirectory(out.target.resolved));
  if (dirSynced.isBad()) logAlert("Can't fsync directory of '" + out.given + "': " + dirSynced.error());
  leaveFileWrite();
  return Ok();
}

void setBeforeRenameHook(void (*hook)()) { beforeRenameHook.store(hook); }

Result<int> openAndLockWaiting(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Bad(sys::errnoText(path, "openFd", errno));
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  while (::fcntl(fd, F_SETLKW, &fl) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return Bad(sys::errnoText(path, "waitToSetLock", err));
  }
  return Ok(fd);
}

void closeQuietly(int fd) { ::close(fd); }

}  // namespace detail

Result<Unit> atomicWriteFile(const std::string& target, std::string_view text) {
  return atomicUpdateFile(target, [&](const std::string&, AtomicStream& s) { s.write(text); });
}

}  // namespace corvel
