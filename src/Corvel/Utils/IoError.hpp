// Input/output errors as the system reports them, and the lifting of such errors into Result.
// Text form: "file: operation: kind (description)", or "{handle: name}: ..." when only a stream
// is known.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "Corvel/BasicTypes.hpp"

namespace corvel {

enum class IOErrorType {
  AlreadyExists,
  NoSuchThing,
  ResourceBusy,
  ResourceExhausted,
  EndOfFile,
  IllegalOperation,
  PermissionDenied,
  UserError,
  UnsatisfiedConstraints,
  SystemError,
  ProtocolError,
  OtherError,
  InvalidArgument,
  InappropriateType,
  HardwareFault,
  UnsupportedOperation,
  TimeExpired,
  ResourceVanished,
  Interrupted,
};

// "already exists", "does not exist", ...
std::string_view ioErrorTypeText(IOErrorType t);
// The kind the system gives a failed call's error number.
IOErrorType ioErrorTypeOfErrno(int errnum);

// A failed file, stream, socket, process or account operation.
class IOError : public std::runtime_error {
 public:
  IOError(IOErrorType type, std::string operation, std::string description,
          std::optional<std::string> file = std::nullopt, std::optional<std::string> handle = std::nullopt,
          int errnum = 0);

  IOErrorType type() const { return type_; }
  const std::string& operation() const { return operation_; }
  const std::string& description() const { return description_; }
  const std::optional<std::string>& file() const { return file_; }
  const std::optional<std::string>& handle() const { return handle_; }
  int errnum() const { return errnum_; }
  // The text form, also returned by what().
  const std::string& text() const { return text_; }

 private:
  IOErrorType type_;
  std::string operation_;
  std::string description_;
  std::optional<std::string> file_;
  std::optional<std::string> handle_;
  int errnum_;
  std::string text_;
};

// The error of a failed call from its error number, with the system's description.
IOError ioErrorFromErrno(int errnum, std::string operation, std::optional<std::string> file = std::nullopt);
// Throws ioErrorFromErrno with the current errno.
[[noreturn]] void throwErrno(std::string operation, std::optional<std::string> file = std::nullopt);
// A user error carrying the text: "user error (text)".
IOError userError(std::string text);
bool isDoesNotExistError(const IOError& e);
bool isAlreadyExistsError(const IOError& e);

template <>
struct ErrorTraits<IOError> {
  static IOError strMsg(std::string t) { return userError(std::move(t)); }
};

// The text form of an input/output error raised as an exception: IOError, std::system_error
// (std::filesystem errors included). Returns nothing for other exceptions.
std::optional<std::string> ioErrorText(const std::exception& e);

// Runs an input/output action, turning an input/output error into Bad with its text form. Other
// exceptions (an exit request among them) pass through. The action may return a plain value or
// a Result.
template <class F>
auto liftIO(F&& f) {
  using V = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<V>) {
    try {
      std::forward<F>(f)();
      return Result<Unit>(Ok());
    } catch (const IOError& e) {
      return Result<Unit>(Bad(e.text()));
    } catch (const std::system_error& e) {
      return Result<Unit>(Bad(*ioErrorText(e)));
    }
  } else {
    constexpr bool isResult = requires { typename V::error_type; typename V::value_type; };
    using R = std::conditional_t<isResult, V, Result<V>>;
    try {
      if constexpr (isResult)
        return std::forward<F>(f)();
      else
        return R::ok(std::forward<F>(f)());
    } catch (const IOError& e) {
      return R::bad(strMsg<typename R::error_type>(e.text()));
    } catch (const std::system_error& e) {
      return R::bad(strMsg<typename R::error_type>(*ioErrorText(e)));
    }
  }
}

// Runs the action; an input/output error gives the default instead, silently.
template <class T, class F>
T withDefaultOnIOError(T def, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const IOError&) {
    return def;
  } catch (const std::system_error&) {
    return def;
  }
}

}  // namespace corvel

// The same texts for code that only has an error number (no exception is raised).
namespace corvel::sys {
// The kind of an error number in words ("does not exist", "permission denied", ...).
std::string errnoKind(int err);
// "path: operation: kind (description)"; the path and the operation are left out when empty.
std::string errnoText(std::string_view path, std::string_view operation, int err);
// A user error built from a message: "user error (message)".
std::string userErrorText(std::string_view message);
}  // namespace corvel::sys
