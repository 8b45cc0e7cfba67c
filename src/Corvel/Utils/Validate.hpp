// Validation that reports every problem instead of stopping at the first: a check reports messages
// into a collector, and a runner hands them out or turns them into one failure.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"

namespace corvel {

// The messages of one run, in reporting order. Reporting never stops a run.
class ValidationCollector {
 public:
  void report(std::string message) { messages_.push_back(std::move(message)); }
  void reportIf(bool condition, std::string message) {
    if (condition) report(std::move(message));
  }
  const std::vector<std::string>& messages() const& { return messages_; }
  std::vector<std::string> messages() && { return std::move(messages_); }

 private:
  std::vector<std::string> messages_;
};

// "Validation errors: " and the messages joined by "; "; the value when there are none.
template <class T>
Result<T> throwIfErrors(T value, const std::vector<std::string>& messages) {
  if (messages.empty()) return Ok(std::move(value));
  std::string text = "Validation errors: ";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i) text += "; ";
    text += messages[i];
  }
  return Bad(std::move(text));
}

// Runs check(collector); yields its value (Unit for none) and the messages it reported.
template <class F>
auto runValidate(F&& check) {
  ValidationCollector c;
  using R = std::invoke_result_t<F, ValidationCollector&>;
  if constexpr (std::is_void_v<R>) {
    std::forward<F>(check)(c);
    return std::make_pair(Unit{}, std::move(c).messages());
  } else {
    R value = std::forward<F>(check)(c);
    return std::make_pair(std::move(value), std::move(c).messages());
  }
}

template <class F>
std::vector<std::string> execValidate(F&& check) {
  return runValidate(std::forward<F>(check)).second;
}

template <class F>
auto evalValidate(F&& check) {
  auto [value, messages] = runValidate(std::forward<F>(check));
  return throwIfErrors(std::move(value), messages);
}

// For a check that can itself fail (it yields a Result): its failure ends the run unchanged and
// the messages reported before it are dropped.
template <class F>
auto evalValidateT(F&& check) -> std::invoke_result_t<F, ValidationCollector&> {
  auto [r, messages] = runValidate(std::forward<F>(check));
  if (r.isBad()) return r;
  return throwIfErrors(std::move(r).value(), messages);
}

// A type whose values check themselves provides `void validate(const T&, ValidationCollector&)`,
// found by argument-dependent lookup. validatePrime keeps the value whatever was reported.
template <class T>
std::pair<T, std::vector<std::string>> validatePrime(T value) {
  ValidationCollector c;
  validate(value, c);
  return {std::move(value), std::move(c).messages()};
}

}  // namespace corvel
