#include "Corvel/Utils/Atomic.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "Corvel/Logging.hpp"
#include "Corvel/Utils/IoError.hpp"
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

Result<Unit> AtomicStream::close(const std::string& path) {
  if (!file_) {
    if (writeFailed_) return Bad(sys::errnoText(path, "hPutBuf", writeErrno_));
    return Ok();
  }
  int rc = std::fclose(file_);
  int err = errno;
  file_ = nullptr;
  if (writeFailed_) return Bad(sys::errnoText(path, "hPutBuf", writeErrno_));
  if (rc != 0) return Bad(sys::errnoText(path, "hClose", err));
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

namespace detail {

Result<TempFile> createTempFor(const std::string& target) {
  std::string tmpl = atomicTempPrefix(target) + "XXXXXX.tmp";
  // mkstemps retries the random part while the name exists and creates the file with mode 0600.
  int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) return Bad(sys::errnoText(tmpl, "openTempFile", errno));
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::FILE* f = ::fdopen(fd, "w+b");
  if (!f) {
    int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return Bad(sys::errnoText(tmpl, "openTempFile", err));
  }
  return Ok(TempFile{tmpl, f});
}

void removeTemp(AtomicStream& stream, const std::string& tempPath) {
  (void)stream.close(tempPath);
  ::unlink(tempPath.c_str());
}

Result<Unit> commitTemp(AtomicStream& stream, const std::string& tempPath, const std::string& target) {
  auto fail = [&](std::string msg) -> Result<Unit> {
    ::unlink(tempPath.c_str());
    return Bad(std::move(msg));
  };
  auto closed = stream.close(tempPath);
  if (closed.isBad()) return fail(closed.error());
  auto synced = fsyncFile(tempPath);
  if (synced.isBad()) return fail("Can't fsync file '" + tempPath + "': " + synced.error());
  if (::rename(tempPath.c_str(), target.c_str()) != 0)
    return fail(sys::errnoText(tempPath, "rename", errno));
  // The rename is only durable once the directory entry is on disk.
  // After the rename the target is replaced whatever happens next, so a failed flush of the
  // directory is reported to the operator, not to the caller.
  auto dirSynced = fsyncDirectory(atomicTargetDirectory(target));
  if (dirSynced.isBad()) logAlert("Can't fsync directory of '" + target + "': " + dirSynced.error());
  return Ok();
}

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
