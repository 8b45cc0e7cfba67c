#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Corvel/PyValue.hpp"

using namespace corvel;

TEST(PyValue, Scalars) {
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {showValue(true), "True"},
      {showValue(int64_t{-5}), "-5"},
      {showValue(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {showValue(1.0), "1.0"},
      {showValue(0.1), "0.1"},
      {showValue(0.25), "0.25"},
      {showValue(100.0), "100.0"},
      {showValue(12.5), "12.5"},
      {showValue(0.05), "5.0e-2"},
      {showValue(1.0e7), "1.0e7"},
      {showValue(1.5e-5), "1.5e-5"},
      {showValue(-0.0), "-0.0"},
      {showValue(0.0), "0.0"},
      {showValue(std::nan("")), "NaN"},
      {showValue(-std::numeric_limits<double>::infinity()), "-Infinity"},
      {showValue(1.7976931348623157e308), "1.7976931348623157e308"},
      {showValue(U'\''), "'\\''"},
      {showValue(U'"'), "'\"'"},
      {showValue(U'a'), "'a'"},
      {showValue(char32_t{233}), "'\\233'"},
      {showValue(std::string("\xc3\xa9" "5")), "\"\\233\\&5\""},
      {showValue(std::string("\x0eH")), "\"\\SO\\&H\""},
      {showValue(std::string("a\"b'\t\n")), "\"a\\\"b'\\t\\n\""},
      {showValue(std::string()), "\"\""},
      {showValue(ByteString{std::string("'\\\t\n\x7f\x80\xff" "a", 8)}), "b'\\'\\\\\\x09\\x0a\\x7f\\x80\\xffa'"},
      {showValue(ByteString{}), "b''"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PyValue, Containers) {
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {showValue(std::vector<int64_t>{1, 2, -3}), "[1,2,-3]"},
      {showValue(std::vector<std::vector<int64_t>>{{1, 2}, {3}}), "[[1,2],[3]]"},
      {showValue(std::vector<int64_t>{}), "[]"},
      {showValue(std::pair<int64_t, int64_t>{1, -5}), "(1,-5)"},
      {showValue(std::tuple<int64_t, bool, std::string>{1, false, "x"}), "(1,False,\"x\")"},
      {showValue(std::map<int64_t, bool>{{10, false}, {2, true}}), "{2:True, 10:False}"},
      {showValue(std::map<int64_t, bool>{}), "{}"},
      {showValue(std::vector<std::map<int64_t, int64_t>>{{{1, 2}, {3, 4}}, {{5, 6}}}), "[{1:2, 3:4},{5:6}]"},
      {showValue(std::set<int64_t>{3, 1, 2}), "[1,2,3]"},
      {showValue(std::set<int64_t>{}), "[]"},
      {showValue(std::vector<char32_t>{U'h', U'i'}), "\"hi\""},
      {showValue(std::vector<std::string>{"a", "b"}), "[\"a\",\"b\"]"},
      {showValue(std::vector<PyValueEx>{true, int64_t{1}, 2.5}), "[True,1,2.5]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PyValue, JSONValues) {
  auto js = [](std::string_view t) { return parseJSON(t).value(); };
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"a":{"b":1},"c":null})", R"({"a":{"b":JSRational False (1 % 1)}, "c":JSNull})"},
      {"{}", "{}"},
      {"-1.5", "JSRational False ((-3) % 2)"},
      {"0", "JSRational False (0 % 1)"},
      {R"("x")", R"(JSString (JSONString {fromJSString = "x"}))"},
      {R"([true,{"k":[]},{}])",
       R"(JSArray [JSBool True,JSObject (JSONObject {fromJSObject = [("k",JSArray [])]}),JSObject (JSONObject {fromJSObject = []})])"},
      {"[]", "JSArray []"},
  };
  for (const auto& c : cases) EXPECT_EQ(showValue(js(c.json)), c.want) << c.json;
}
