// Reading JSON texts in the configuration-daemon tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Corvel/JSON.hpp"
#include "Corvel/Show.hpp"

namespace corvel::confd_test {

inline JSValue parse(const std::string& text) {
  Result<JSValue> v = parseJSON(text);
  EXPECT_TRUE(v.isOk()) << text;
  return v.isOk() ? v.value() : JSValue();
}

// The debug text of what a JSON text reads as, or "Bad " and the failure.
template <class T>
std::string readShown(const std::string& json) {
  Result<T> r = readJSON<T>(parse(json));
  return r.isOk() ? show(r.value()) : "Bad " + r.error();
}

}  // namespace corvel::confd_test
