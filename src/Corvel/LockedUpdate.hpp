// Locked updates of shared files with the system's error type (the foundation's
// atomicUpdateLockedFileText yields plain texts).
#pragma once

#include <string>
#include <system_error>
#include <utility>

#include "Corvel/Errors.hpp"
#include "Corvel/Utils/Atomic.hpp"

namespace corvel {

// The locked update: a refusal, a failed locked step or an input/output error of the writer is
// LockError; any other input/output error that escapes is GenericError.
template <class F>
auto atomicUpdateLockedFile(const std::string& target, const FStat& expected, F&& writer) {
  using P = typename decltype(atomicUpdateLockedFileText(target, expected, std::forward<F>(writer)))::value_type;
  using R = GenericResult<CorvelException, P>;
  try {
    auto r = atomicUpdateLockedFileText(target, expected, std::forward<F>(writer));
    if (r.isBad()) return R::bad(CorvelException::LockError(r.error()));
    return R::ok(std::move(r).value());
  } catch (const IOError& e) {
    return R::bad(CorvelException::GenericError(e.text()));
  } catch (const std::system_error& e) {
    return R::bad(CorvelException::GenericError(*ioErrorText(e)));
  }
}

// The same, yielding only the new status.
template <class F>
GenericResult<CorvelException, FStat> atomicUpdateLockedFile_(const std::string& target, const FStat& expected,
                                                              F&& writer) {
  auto r = atomicUpdateLockedFile(target, expected, std::forward<F>(writer));
  if (r.isBad()) return GenericResult<CorvelException, FStat>::bad(r.error());
  return GenericResult<CorvelException, FStat>::ok(r.value().first);
}

}  // namespace corvel
