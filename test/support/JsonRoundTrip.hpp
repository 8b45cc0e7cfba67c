// Reading a record from JSON text and writing it back, for table tests of the JSON forms.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Corvel/JSON/Value.hpp"
#include "ReadShown.hpp"

namespace corvel::jsontest {

using readtest::parse;

// The written form of what the text reads as, or the failure text.
template <class T>
std::string roundTrip(const std::string& text) {
  auto r = readJSON<T>(parse(text));
  if (r.isBad()) return r.error();
  return encodeJSON(showJSON(r.value()));
}

// The positional (array) form of what the text reads as, or the failure text.
template <class T>
std::string positional(const std::string& text) {
  auto r = fromJSArray<T>(parse(text).asArray());
  if (r.isBad()) return r.error();
  return encodeJSON(JSValue::array(toJSArray(r.value())));
}

struct Case {
  std::string input;
  std::string expected;  // the written form, or the failure
};

}  // namespace corvel::jsontest
