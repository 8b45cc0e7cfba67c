// Writing files that other processes read. The path is resolved through symbolic links first; a
// regular (or absent) target is replaced atomically: new content goes to a temporary file in the
// resolved directory, is flushed and renamed over it, and the directory is flushed. Anything else
// (a terminal, a pipe, a device, a descriptor's link such as /dev/stdout) is written in place.
// A signal that ends the process mid-write (SIGTERM, SIGINT, SIGHUP, SIGXFSZ and the like)
// removes the temporary file (Termination.hpp). Messages name the path the caller gave. Locked
// updates refuse to overwrite a file that changed since the caller last saw it.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Utils/FileStatus.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel {

// The open stream on the file being written. A failed write is reported when the stream is closed.
class AtomicStream {
 public:
  // `name` is the path shown in messages; `durable` streams are flushed to disk when closed.
  AtomicStream(std::FILE* f, std::string name, bool durable) : file_(f), name_(std::move(name)), durable_(durable) {}
  ~AtomicStream();
  AtomicStream(const AtomicStream&) = delete;
  AtomicStream& operator=(const AtomicStream&) = delete;
  void write(std::string_view text);
  // Closing twice does nothing; the first close reports pending write errors.
  Result<Unit> close();
  bool isOpen() const { return file_ != nullptr; }
  std::FILE* file() const { return file_; }

 private:
  std::FILE* file_;
  std::string name_;
  bool durable_;
  bool writeFailed_ = false;
  int writeErrno_ = 0;
};

// The target's directory and the start of its temporary names ("dir", "stem-").
std::string atomicTargetDirectory(std::string_view target);
std::string atomicTempPrefix(std::string_view target);

// Where the content for a path given by the user goes.
struct OutputTarget {
  // The regular file (existing or not) at the end of the path's symbolic links; empty when the
  // target is written in place.
  std::string resolved;
  // The mode of the file being replaced; a new file gets 0666 less the umask.
  std::optional<mode_t> mode;
  // When written in place through a link to one of this process's own descriptors (/dev/stdout):
  // that descriptor, so the writes share its position.
  int descriptor = -1;
  bool inPlace() const { return resolved.empty(); }
};
// Follows the symbolic links of the path; fails (naming the given path) when the directory of a
// new file cannot be resolved.
Result<OutputTarget> resolveOutputTarget(const std::string& given);

namespace detail {
struct OutputFile {
  std::string given;
  OutputTarget target;
  std::string temp;  // empty when written in place
  std::FILE* file;
  int tempSlot;  // the temporary file's registration (createTempFile), -1 for none
  // What the writer is told it writes to: the temporary file, or the target itself.
  const std::string& writtenPath() const { return temp.empty() ? given : temp; }
};
// Opens the target in place, or a fresh temporary file beside the resolved target.
Result<OutputFile> openOutput(const std::string& given);
// Closes the stream (flushing a temporary file to disk) and renames the temporary file over the
// resolved target, then flushes the directory. The temporary file is removed on every failure.
// Once the rename is done the target is replaced: a failed directory flush is logged at alert and
// the result is success.
Result<Unit> commitOutput(AtomicStream& stream, const OutputFile& out);
void discardOutput(AtomicStream& stream, const OutputFile& out);
// For tests: runs in commitOutput once the temporary file is flushed to disk and the last check
// for a termination is passed, just before the rename. Null for none.
void setBeforeRenameHook(void (*hook)());
}  // namespace detail

// Runs writer(path, stream), path being the temporary file (or the target when written in place),
// and replaces the target with what it wrote. A writer that throws leaves a replaced target
// unchanged, its temporary file is removed and the exception goes on.
template <class F>
auto atomicUpdateFile(const std::string& target, F&& writer) {
  using R0 = std::invoke_result_t<F, const std::string&, AtomicStream&>;
  using R = std::conditional_t<std::is_void_v<R0>, Unit, R0>;
  auto opened = detail::openOutput(target);
  if (opened.isBad()) return Result<R>(Bad(opened.error()));
  const detail::OutputFile out = std::move(opened).value();
  AtomicStream stream(out.file, out.given, !out.temp.empty());
  try {
    if constexpr (std::is_void_v<R0>) {
      std::forward<F>(writer)(out.writtenPath(), stream);
      auto c = detail::commitOutput(stream, out);
      if (c.isBad()) return Result<R>(Bad(c.error()));
      return Result<R>(Ok());
    } else {
      R value = std::forward<F>(writer)(out.writtenPath(), stream);
      auto c = detail::commitOutput(stream, out);
      if (c.isBad()) return Result<R>(Bad(c.error()));
      return Result<R>(Ok(std::move(value)));
    }
  } catch (...) {
    detail::discardOutput(stream, out);
    throw;
  }
}

// Replaces the target with exactly the given text.
Result<Unit> atomicWriteFile(const std::string& target, std::string_view text);

// Opens an existing file for reading and writing, waits for an exclusive lock on the whole file,
// runs action(fd) and closes the descriptor (which releases the lock) however the action ends.
namespace detail {
// A step of the locked update's own writer that failed; caught inside the locked update.
struct LockedStepFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
Result<int> openAndLockWaiting(const std::string& path);
void closeQuietly(int fd);
}  // namespace detail

template <class F>
auto withLockedFile(const std::string& path, F&& action) -> Result<typename std::invoke_result_t<F, int>::value_type> {
  auto fd = detail::openAndLockWaiting(path);
  if (fd.isBad()) return Bad(fd.error());
  struct Closer {
    int fd;
    ~Closer() { detail::closeQuietly(fd); }
  } closer{fd.value()};
  return std::forward<F>(action)(fd.value());
}

// The locked update's outcome before it becomes the system's error type: Bad holds the text of
// the LockError case. An input/output error raised by the caller's writer is such a failure too
// (the target keeps its old content).
template <class T>
using LockedUpdateResult = Result<std::pair<FStat, T>>;

// Under an exclusive lock on the target, checks that its status still equals `expected` and then
// replaces it through atomicUpdateFile; yields the new status and the writer's value.
template <class F>
auto atomicUpdateLockedFileText(const std::string& target, const FStat& expected, F&& writer) {
  using R0 = std::invoke_result_t<F, const std::string&, AtomicStream&>;
  using R = std::conditional_t<std::is_void_v<R0>, Unit, R0>;
  using P = std::pair<FStat, R>;
  auto userError = [](const std::string& m) { return "user error (" + m + ")"; };
  auto locked = withLockedFile(target, [&](int) -> Result<P> {
    auto cur = getFStat(target);
    if (cur.isBad()) return Bad(cur.error());
    if (!(cur.value() == expected))
      return Bad("Cannot overwrite file " + target + ": it has been modified since last written (" +
                 fstatText(expected) + " != " + fstatText(cur.value()) + ")");
    try {
      return atomicUpdateFile(target, [&](const std::string& tempPath, AtomicStream& stream) -> P {
      R value = [&]() -> R {
        if constexpr (std::is_void_v<R0>) {
          writer(tempPath, stream);
          return Unit{};
        } else {
          return writer(tempPath, stream);
        }
      }();
      auto closed = stream.close();
      if (closed.isBad()) throw detail::LockedStepFailure(closed.error());
      auto st = getFStat(tempPath);
      if (st.isBad()) throw detail::LockedStepFailure(st.error());
      return P{st.value(), std::move(value)};
      });
    } catch (const detail::LockedStepFailure& e) {
      return Bad(std::string(e.what()));
    } catch (const IOError& e) {
      return Bad(e.text());
    } catch (const std::system_error& e) {
      return Bad(*ioErrorText(e));
    }
  });
  if (locked.isBad()) return Result<P>(Bad(userError(locked.error())));
  return locked;
}

// atomicUpdateLockedFile and atomicUpdateLockedFile_, which fail with the system's error type, are
// in Corvel/LockedUpdate.hpp.

}  // namespace corvel
