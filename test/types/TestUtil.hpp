#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "Corvel/JSON/Value.hpp"

namespace corvel::test {

inline JSValue J(std::string_view text) {
  auto r = parseJSON(text);
  if (r.isBad()) throw std::runtime_error("bad JSON in test: " + std::string(text));
  return r.value();
}

// The message of the programming error that f raises, or "" when it raises none.
template <class F>
std::string programmingError(F&& f) {
  try {
    f();
  } catch (const ProgrammingError& e) {
    return e.what();
  }
  return "";
}

template <class T>
std::string failure(const Result<T>& r) {
  return r.isBad() ? r.error() : std::string("<ok>");
}

}  // namespace corvel::test
