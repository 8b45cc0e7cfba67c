/*
 * Sorts system error numbers into a small set of kinds and renders each failure as one line of
 * text. An error number goes through ioErrorTypeOfErrno to a kind, and the IOError constructor
 * hands that kind to renderIOError, which takes its words from ioErrorTypeText. ioErrorText brings
 * standard library exceptions onto the same path by building a temporary IOError and returning its
 * text. The corvel::sys functions wrap these steps for callers that hold just a number or a
 * message.
 */
#include "Corvel/Utils/IoError.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace corvel {

std::string_view ioErrorTypeText(IOErrorType t) {
  switch (t) {
    case IOErrorType::AlreadyExists: return "already exists";
    case IOErrorType::NoSuchThing: return "does not exist";
    case IOErrorType::ResourceBusy: return "resource busy";
    case IOErrorType::ResourceExhausted: return "resource exhausted";
    case IOErrorType::EndOfFile: return "end of file";
    case IOErrorType::IllegalOperation: return "illegal operation";
    case IOErrorType::PermissionDenied: return "permission denied";
    case IOErrorType::UserError: return "user error";
    case IOErrorType::UnsatisfiedConstraints: return "unsatisfied constraints";
    case IOErrorType::SystemError: return "system error";
    case IOErrorType::ProtocolError: return "protocol error";
    case IOErrorType::OtherError: return "failed";
    case IOErrorType::InvalidArgument: return "invalid argument";
    case IOErrorType::InappropriateType: return "inappropriate type";
    case IOErrorType::HardwareFault: return "hardware fault";
    case IOErrorType::UnsupportedOperation: return "unsupported operation";
    case IOErrorType::TimeExpired: return "timeout";
    case IOErrorType::ResourceVanished: return "resource vanished";
    case IOErrorType::Interrupted: return "interrupted";
  }
  return "failed";
}

IOErrorType ioErrorTypeOfErrno(int e) {
  using T = IOErrorType;
  // Case labels need distinct values. On Linux EWOULDBLOCK equals EAGAIN and ENOTSUP equals
  // EOPNOTSUPP, so adding either alias breaks the build; both already get their twin's kind.
  switch (e) {
    case E2BIG: case EAGAIN: case EMFILE: case EMLINK: case EMSGSIZE: case ENFILE: case ENOBUFS:
    case EFBIG: case ENOLCK: case ENOMEM: case ENOSPC: case ENOSR: case ETOOMANYREFS: case EUSERS:
      return T::ResourceExhausted;
    case EACCES: case EDQUOT: case EPERM: case EROFS:
      return T::PermissionDenied;
    case EADDRINUSE: case EBUSY: case EDEADLK: case ETXTBSY:
      return T::ResourceBusy;
    case EADDRNOTAVAIL: case EAFNOSUPPORT: case EMULTIHOP: case ENODEV: case ENOPROTOOPT:
    case ENOSYS: case EOPNOTSUPP: case EPFNOSUPPORT: case ERANGE: case ESOCKTNOSUPPORT:
    case ESPIPE: case EXDEV:
      return T::UnsupportedOperation;
    case EALREADY: case EEXIST: case EINPROGRESS: case EISCONN:
      return T::AlreadyExists;
    case EBADF: case EDESTADDRREQ: case EDOM: case EILSEQ: case EINVAL: case ELOOP:
    case ENAMETOOLONG: case ENOEXEC: case ENOSTR: case ENOTBLK: case ENOTCONN: case ENOTSOCK:
      return T::InvalidArgument;
    case EBADMSG: case EISDIR: case ENOTDIR:
      return T::InappropriateType;
    case ECHILD: case ECONNREFUSED: case EHOSTDOWN: case EHOSTUNREACH: case ENETUNREACH:
    case ENODATA: case ENOENT: case ENOMSG: case ENONET: case ENXIO: case ESRCH:
      return T::NoSuchThing;
    case ECOMM: case ECONNRESET: case EIDRM: case ENETDOWN: case ENETRESET: case ENOLINK:
    case EPIPE: case EREMCHG: case ESTALE:
      return T::ResourceVanished;
    case ENOTEMPTY: case ESRMNT:
      return T::UnsatisfiedConstraints;
    case EINTR:
      return T::Interrupted;
    case EIO:
      return T::HardwareFault;
    case ENOTTY: case EREMOTE: case ESHUTDOWN:
      return T::IllegalOperation;
    case EPROTO: case EPROTONOSUPPORT: case EPROTOTYPE:
      return T::ProtocolError;
    case ETIME: case ETIMEDOUT:
      return T::TimeExpired;
    default:
      // Zero and unlisted numbers land here, so the kind reads "failed" and the description has to
      // carry the detail.
      return T::OtherError;
  }
}

namespace {
// With NoSuchThing, operation "open", description "No such file" and file "a.txt" the result is
// "a.txt: open: does not exist (No such file)". An empty operation or description vanishes
// together with its punctuation.
std::string renderIOError(IOErrorType type, const std::string& operation, const std::string& description,
                          const std::optional<std::string>& file, const std::optional<std::string>& handle) {
  std::string s;
  // The file wins when both are given. A file that is present but empty still adds ": ", which is
  // why errnoText turns an empty path into no file at all.
  if (file) {
    s += *file + ": ";
  } else if (handle) {
    s += "{handle: " + *handle + "}: ";
  }
  if (!operation.empty()) s += operation + ": ";
  s += ioErrorTypeText(type);
  if (!description.empty()) s += " (" + description + ")";
  return s;
}
}  // namespace

// The base class is initialised before the members, so renderIOError reads the strings before they
// are moved from. text_ copies the finished message, which lets text() return a std::string
// reference.
IOError::IOError(IOErrorType type, std::string operation, std::string description,
                 std::optional<std::string> file, std::optional<std::string> handle, int errnum)
    : std::runtime_error(renderIOError(type, operation, description, file, handle)),
      type_(type),
      operation_(std::move(operation)),
      description_(std::move(description)),
      file_(std::move(file)),
      handle_(std::move(handle)),
      errnum_(errnum),
      text_(std::runtime_error::what()) {}

IOError ioErrorFromErrno(int errnum, std::string operation, std::optional<std::string> file) {
  return IOError(ioErrorTypeOfErrno(errnum), std::move(operation), std::strerror(errnum), std::move(file),
                 std::nullopt, errnum);
}

void throwErrno(std::string operation, std::optional<std::string> file) {
  // errno is read here, so nothing that may change it should run between the failed call and this
  // function.
  throw ioErrorFromErrno(errno, std::move(operation), std::move(file));
}

IOError userError(std::string text) { return IOError(IOErrorType::UserError, "", std::move(text)); }

// Tests the kind, not the number: ENOENT matches, but so do ESRCH and ECONNREFUSED, which share
// NoSuchThing.
bool isDoesNotExistError(const IOError& e) { return e.type() == IOErrorType::NoSuchThing; }
bool isAlreadyExistsError(const IOError& e) { return e.type() == IOErrorType::AlreadyExists; }

std::optional<std::string> ioErrorText(const std::exception& e) {
  if (auto* io = dynamic_cast<const IOError*>(&e)) return io->text();
  // filesystem_error derives from std::system_error, so it must be tried first or its path would
  // be lost.
  if (auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    std::optional<std::string> file;
    if (!fs->path1().empty()) file = fs->path1().string();
    // The value is read as an errno number in these two categories; in another one it could
    // coincide with an unrelated errno. Zero selects OtherError, while the description still comes
    // from the code's own message.
    int code = fs->code().category() == std::generic_category() || fs->code().category() == std::system_category()
                   ? fs->code().value()
                   : 0;
    IOErrorType type = code ? ioErrorTypeOfErrno(code) : IOErrorType::OtherError;
    return IOError(type, "", fs->code().message(), file).text();
  }
  if (auto* sys = dynamic_cast<const std::system_error*>(&e)) {
    int code = sys->code().category() == std::generic_category() || sys->code().category() == std::system_category()
                   ? sys->code().value()
                   : 0;
    IOErrorType type = code ? ioErrorTypeOfErrno(code) : IOErrorType::OtherError;
    // what() is "operation: description" when the thrower named the operation.
    std::string what = sys->what();
    std::string description = sys->code().message();
    std::string operation;
    std::string suffix = ": " + description;
    // For "open: Permission denied" the suffix ": Permission denied" has 19 of the 23 characters,
    // so the first 4, "open", become the operation. Without a named operation, what() is shorter
    // than the suffix and the operation stays empty.
    if (what.size() > suffix.size() && what.compare(what.size() - suffix.size(), suffix.size(), suffix) == 0)
      operation = what.substr(0, what.size() - suffix.size());
    return IOError(type, operation, description).text();
  }
  // liftIO dereferences the result for a std::system_error without checking it, so the branches
  // above must keep returning a text for that type.
  return std::nullopt;
}

}  // namespace corvel

namespace corvel::sys {

std::string errnoKind(int err) { return std::string(ioErrorTypeText(ioErrorTypeOfErrno(err))); }

std::string errnoText(std::string_view path, std::string_view operation, int err) {
  std::optional<std::string> file;
  if (!path.empty()) file = std::string(path);
  return ioErrorFromErrno(err, std::string(operation), std::move(file)).text();
}

std::string userErrorText(std::string_view message) { return userError(std::string(message)).text(); }

}  // namespace corvel::sys
