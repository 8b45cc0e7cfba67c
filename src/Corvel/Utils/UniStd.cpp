/*
 * Opens a path read-only, calls fsync on the descriptor and closes it, for a file or a directory;
 * the first step that fails supplies the returned error.
 */
#include "Corvel/Utils/UniStd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Corvel/Utils/IoError.hpp"

namespace corvel {

namespace {
Result<Unit> syncPath(const std::string& path, int flags, const char* op) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Bad(sys::errnoText(path, "openFd", errno));
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno and would hide why the flush failed.
  int err = errno;
  int crc = ::close(fd);
  int cerr = errno;
  if (rc != 0) return Bad(sys::errnoText(path, op, err));
  if (crc != 0) return Bad(sys::errnoText(path, "closeFd", cerr));
  return Ok();
}
}  // namespace

Result<Unit> fsyncFile(const std::string& path) { return syncPath(path, O_RDONLY, "fsyncFile"); }

Result<Unit> fsyncDirectory(const std::string& path) {
  return syncPath(path, O_RDONLY | O_DIRECTORY, "fsyncDirectory");
}

}  // namespace corvel
