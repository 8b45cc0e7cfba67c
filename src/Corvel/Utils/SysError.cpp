/*
 * Builds error texts from an error number, sorting it into a broad kind and adding the system's
 * own description. Nothing here reads errno: the caller passes the number in, so it must save it
 * before another call can overwrite it.
 */
#include "Corvel/Utils/SysError.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace corvel::sys {

// Case labels must differ in value: on Linux EWOULDBLOCK equals EAGAIN and ENOTSUP equals
// EOPNOTSUPP, so adding either would not compile.
std::string errnoKind(int err) {
  switch (err) {
    case ENOENT: case ENXIO: case ESRCH: case ENODEV:
      return "does not exist";
    case EEXIST:
      return "already exists";
    case EACCES: case EPERM: case EROFS:
      return "permission denied";
    case EBUSY: case EADDRINUSE: case ETXTBSY: case EDEADLK:
      return "resource busy";
    case EAGAIN: case ENOSPC: case EMFILE: case ENFILE: case ENOMEM: case ENOLCK: case EDQUOT: case ENOBUFS:
      return "resource exhausted";
    case EISDIR: case ENOTDIR: case ENOTSOCK: case ENOTTY:
      return "inappropriate type";
    case EINVAL: case EBADF: case ELOOP: case ENAMETOOLONG: case EFAULT: case EDOM:
      return "invalid argument";
    case ENOTEMPTY:
      return "unsatisfied constraints";
    case EIO:
      return "hardware fault";
    case ENOSYS: case EOPNOTSUPP: case EXDEV: case EAFNOSUPPORT: case EPROTONOSUPPORT:
      return "unsupported operation";
    case ETIMEDOUT:
      return "timeout";
    case EPIPE: case ECONNRESET: case ECONNREFUSED:
      return "resource vanished";
    case EINTR:
      return "interrupted";
    case EPROTO:
      return "protocol error";
    default:
      return "failed";
  }
}

// For "a.txt", "open" and ENOENT this gives "a.txt: open: does not exist (No such file or
// directory)".
std::string errnoText(std::string_view path, std::string_view operation, int err) {
  std::string out;
  if (!path.empty()) out.append(path).append(": ");
  if (!operation.empty()) out.append(operation).append(": ");
  out += errnoKind(err);
  char buf[256];
  // This is the GNU form, which returns the text and may leave buf unused, so only the returned
  // pointer counts.
  const char* desc = strerror_r(err, buf, sizeof buf);
  if (desc && *desc) out.append(" (").append(desc).append(")");
  return out;
}

std::string userErrorText(std::string_view message) {
  return "user error (" + std::string(message) + ")";
}

std::string decimal(std::int64_t v) {
  // Both 64-bit extremes take 20 characters, sign included, so to_chars cannot run out of room. It
  // writes no terminator; r.ptr marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string decimal(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace corvel::sys
