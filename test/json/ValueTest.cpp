#include <gtest/gtest.h>

#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"

using namespace corvel;

namespace {

JSValue parsed(std::string_view text) {
  auto r = parseJSON(text);
  EXPECT_TRUE(r.isOk()) << text << ": " << (r.isBad() ? r.error() : "");
  return r.isOk() ? r.value() : JSValue();
}

}  // namespace

TEST(JSONValue, ObjectsKeepOrderAndRepeatedKeys) {
  JSValue v = parsed(R"({"b": 1, "a": 2, "b": 3})");
  ASSERT_TRUE(v.isObject());
  ASSERT_EQ(v.asObject().size(), 3u);
  EXPECT_EQ(v.asObject()[0].first, "b");
  EXPECT_EQ(v.asObject()[2].first, "b");
  EXPECT_EQ(encodeJSON(*v.lookup("b")), "1");  // the first pair wins
  EXPECT_EQ(v.lookup("c"), nullptr);
  EXPECT_EQ(encodeJSON(v), R"({"b":1,"a":2,"b":3})");
}

TEST(JSONValue, NumberLiterals) {
  struct Case {
    const char* literal;
    const char* wire;
    const char* fraction;
  } cases[] = {
      {"30e-1", "3", "3 % 1"},
      {"-0", "0", "0 % 1"},
      {"-0.0", "0", "0 % 1"},
      {"2.0", "2", "2 % 1"},
      {"0.05", "5.0e-2", "1 % 20"},
      {"12.5", "12.5", "25 % 2"},
      {"-1.5", "-1.5", "(-3) % 2"},
      {"1e7", "10000000", "10000000 % 1"},
      {"12345678.5", "1.23456785e7", "24691357 % 2"},
      {"0.1", "0.1", "1 % 10"},
      {"1234567890123456789012345678901234567890", "1234567890123456789012345678901234567890",
       "1234567890123456789012345678901234567890 % 1"},
      {"18446744073709551615", "18446744073709551615", "18446744073709551615 % 1"},
      {"1.5e-5", "1.5e-5", "3 % 200000"},
  };
  for (const auto& c : cases) {
    JSValue v = parsed(c.literal);
    ASSERT_TRUE(v.isNumber()) << c.literal;
    EXPECT_EQ(encodeJSON(v), c.wire) << c.literal;
    EXPECT_EQ(v.asNumber().showFraction(), c.fraction) << c.literal;
  }
}

TEST(JSONValue, IntegerRoundingAndRange) {
  struct Case {
    const char* literal;
    bool ok;
    int64_t value;
  } cases[] = {
      {"2.5", true, 2},   {"3.5", true, 4},   {"-2.5", true, -2}, {"0.5", true, 0},
      {"1.5000001", true, 2}, {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN}, {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0}, {"1e19", false, 0}, {"9223372036854775807.5", false, 0},
      {"1234567890123456789012345678901234567890", false, 0},
  };
  for (const auto& c : cases) {
    auto r = readJSON<int64_t>(parsed(c.literal));
    EXPECT_EQ(r.isOk(), c.ok) << c.literal;
    if (c.ok && r.isOk()) {
      EXPECT_EQ(r.value(), c.value) << c.literal;
    }
    if (!c.ok && r.isBad()) {
      EXPECT_EQ(r.error(), "Unable to read Int");
    }
  }
  EXPECT_EQ(readJSON<int>(parsed("4294967295")).error(), "Unable to read Int");
  EXPECT_EQ(readJSON<int64_t>(JSValue::dbl(1e300)).error(), "Unable to read Int");
}

TEST(JSONValue, DoublesOnTheWire) {
  struct Case {
    double d;
    const char* wire;
  } cases[] = {{2.0, "2"}, {0.05, "5.0e-2"}, {1.0e7, "10000000"}, {-0.0, "0"}, {0.25, "0.25"},
               {1.5e-5, "1.5e-5"}, {12345678.5, "1.23456785e7"}, {-2.5, "-2.5"}};
  for (const auto& c : cases) EXPECT_EQ(encodeJSON(JSValue::dbl(c.d)), c.wire) << c.d;
}

TEST(JSONValue, ParseErrorsAndDepth) {
  EXPECT_TRUE(parseJSON("{\"a\": }").isBad());
  EXPECT_TRUE(parseJSON("[1] x").isBad());
  EXPECT_TRUE(parseJSON("").isBad());
  std::string deep(100000, '[');
  auto r = parseJSON(deep);
  ASSERT_TRUE(r.isBad());
  EXPECT_NE(r.error().find("nesting too deep"), std::string::npos);
  std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parseJSON(ok).isOk());
}

TEST(JSONValue, TotalOrderAndExactEquality) {
  EXPECT_EQ(parsed("1.0"), parsed("1"));
  EXPECT_EQ(parsed("0.1"), parsed("0.10"));
  EXPECT_NE(parsed("0.1"), JSValue::dbl(0.1));  // the double is not exactly one tenth
  EXPECT_LT(parsed("12345678901234567890123"), parsed("12345678901234567890124"));
  EXPECT_LT(JSValue::null(), JSValue::boolean(false));
  EXPECT_LT(parsed("[1,2]"), parsed("[1,3]"));
  EXPECT_LT(parsed("[1]"), parsed("[1,0]"));
}

TEST(JSONValue, Strings) {
  JSValue v = parsed(R"("a\"b\\c\n\u0001é")");
  EXPECT_EQ(v.asString(), "a\"b\\c\n\x01\xc3\xa9");
  EXPECT_EQ(encodeJSON(v), "\"a\\\"b\\\\c\\u000a\\u0001\xc3\xa9\"");
}

TEST(JSONValue, PrettyLayout) {
  EXPECT_EQ(encodeJSONPretty(parsed(R"({"a":[1,2],"b":null})")), R"({"a": [1, 2], "b": null})");
  JSArray long_;
  for (int i = 0; i < 60; ++i) long_.push_back(JSValue::integer(1000 + i));
  std::string text = encodeJSONPretty(JSValue::array(long_));
  EXPECT_NE(text.find('\n'), std::string::npos);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t len = (nl == std::string::npos ? text.size() : nl) - start;
    EXPECT_LE(len, 100u);
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
}
