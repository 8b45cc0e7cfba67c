// Reading JSON texts in table tests: what a text reads as, in the debug text form.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Corvel/JSON.hpp"
#include "Corvel/Show.hpp"

namespace corvel::readtest {

inline JSValue parse(std::string_view text) {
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

template <class T>
std::string readListShown(const std::string& json) {
  Result<std::vector<T>> r = readJSONs<T>(parse(json));
  return r.isOk() ? show(r.value()) : "Bad " + r.error();
}

template <class T>
std::string positionalShown(const std::string& json) {
  Result<T> r = fromJSArray<T>(parse(json).asArray());
  return r.isOk() ? show(r.value()) : "Bad " + r.error();
}

}  // namespace corvel::readtest
