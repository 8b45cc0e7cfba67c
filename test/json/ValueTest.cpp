#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "Corvel/JSON.hpp"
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

  // Numbers held as doubles: 2^63 is the first double beyond the range, -2^63 the last inside it.
  struct FromDouble {
    double d;
    std::optional<int64_t> value;
  } doubles[] = {
      {9223372036854775808.0, std::nullopt},          {9223372036854774784.0, 9223372036854774784},
      {-9223372036854775808.0, INT64_MIN},            {-9223372036854777856.0, std::nullopt},
      {-2.5, -2},
  };
  for (const auto& c : doubles) {
    auto r = JSNumber::fromDouble(c.d).toInt64HalfEven();
    EXPECT_EQ(r.isOk() ? std::optional<int64_t>(r.value()) : std::nullopt, c.value) << c.d;
    if (r.isBad()) {
      EXPECT_EQ(r.error(), "Unable to read Int");
    }
  }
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

TEST(JSONValue, NumbersBeyondTheDoubleRangeStayExact) {
  const std::string huge = "1" + std::string(400, '0');
  struct Case {
    std::string literal;
    std::string wire;
    double nearest;
  } cases[] = {
      {"1e400", huge, HUGE_VAL},
      {"-1e400", "-" + huge, -HUGE_VAL},
      {"10E+399", huge, HUGE_VAL},
      {"1.7976931348623159e308", "17976931348623159" + std::string(292, '0'), HUGE_VAL},
      {"1.7976931348623157e308", "17976931348623157" + std::string(292, '0'), 1.7976931348623157e308},
      {"1e-400", "1.0e-400", 0.0},
      {"-2.5e-9999", "-2.5e-9999", -0.0},
      {"1e10000", "1" + std::string(10000, '0'), HUGE_VAL},
      {"123456789012345678901234567890.5e-10000", "1.234567890123456789012345678905e-9971", 0.0},
  };
  for (const auto& c : cases) {
    auto r = parseJSON(c.literal);
    ASSERT_TRUE(r.isOk()) << c.literal << ": " << r.error();
    const JSValue& v = r.value();
    EXPECT_EQ(encodeJSON(v), c.wire) << c.literal;
    EXPECT_EQ(v.asNumber().toDouble(), c.nearest) << c.literal;
    // The written form reads back as the same exact value.
    EXPECT_EQ(parseJSON(encodeJSON(v)).value(), v) << c.literal;
  }
  EXPECT_EQ(parsed("1e400"), parsed("10e399"));
  EXPECT_LT(JSValue::dbl(1.7976931348623157e308), parsed("1.7976931348623159e308"));
  EXPECT_LT(parsed("1.7976931348623159e308"), parsed("1e400"));
  EXPECT_LT(parsed("-1e400"), JSValue::dbl(-1.7976931348623157e308));
  EXPECT_LT(parsed("1e-400"), parsed("2e-400"));
  EXPECT_LT(JSValue::integer(0), parsed("1e-400"));
  EXPECT_EQ(readJSON<int64_t>(parsed("1e400")).error(), "Unable to read Int");
  // The exponent cap keeps a short literal from writing out unbounded digits.
  for (const char* refused : {"1e10001", "-1e10001", "1e-10002", "0.001e-9999"}) {
    auto r = parseJSON(refused);
    ASSERT_TRUE(r.isBad()) << refused;
    EXPECT_NE(r.error().find("JSON number out of range: "), std::string::npos) << r.error();
  }
  EXPECT_TRUE(parseJSON("0e99999999999").isOk());  // zero has no magnitude to bound
}

TEST(JSONValue, InlineAndLongDecimalsCompareAndCopyAlike) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.1", "0.10000000000000000000000001", -1},
      {"1234567890123456789.5", "1234567890123456789.50", 0},
      {"12345678901234567890", "1.234567890123456789e19", 0},
      {"18446744073709551616", "18446744073709551615", 1},
      {"-9223372036854775809", "-9223372036854775808", -1},
      {"9999999999999999999", "9999999999999999999.0000000000000000001", -1},
  };
  for (const auto& c : cases) {
    JSValue a = parsed(c.a);
    JSValue b = parsed(c.b);
    EXPECT_EQ((a <=> b), (c.order <=> 0)) << c.a << " vs " << c.b;
    JSValue copy = b;
    b = a;
    EXPECT_EQ(copy, parsed(c.b)) << c.b;
  }
  EXPECT_EQ(parsed("12345678901234567890").asNumber().integerDigits(), "12345678901234567890");
  EXPECT_EQ(JSValue::number(JSNumber::fromUInt64(18446744073709551615u)), parsed("18446744073709551615"));
  EXPECT_EQ(parsed("0.1000000000000000000000000000001").asNumber().showFraction(),
            "1000000000000000000000000000001 % 10000000000000000000000000000000");
}

TEST(JSONValue, NulBytesAreRefusedEverywhere) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "123\0garbage"s, "{\"a\":1}\0x"s, "[1]\0[2]"s, "\0"s, "\0[1]"s, "[1,\0 2]"s,
      "\"a\0b\""s, "{\"a\0\":1}"s, "[1]\0"s, "true\0"s, "[1] \0"s,
  };
  for (const auto& text : cases) {
    auto r = parseJSON(text);
    ASSERT_TRUE(r.isBad()) << "accepted: " << showQuoted(text);
    EXPECT_NE(r.error().find("NUL byte"), std::string::npos) << r.error();
    EXPECT_TRUE(loadJSArray("f", text).isBad()) << showQuoted(text);
  }
  EXPECT_EQ(parseJSON("123\0garbage"s).error(),
            "JSON parse error at line 1, column 4: unexpected NUL byte, after the JSON value");
  EXPECT_EQ(parseJSON("[\"x\",\n \"a\0\"]"s).error(), "JSON parse error at line 2, column 4: NUL byte in string");
  // An escaped NUL is a character like any other.
  EXPECT_EQ(parsed(R"("a\u0000b")").asString(), "a\0b"s);
}

TEST(JSONValue, StrictGrammar) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {" [1, -0, 0.5e+3, 1E-2, \"\\/\\b\\f\\n\\r\\t\\\"\", true, false, null, {}] ", true},
      {"\"\\ud83d\\ude00 \xf0\x9f\x98\x80 \xe2\x82\xac \xc3\xa9 \x7f\"", true},
      {"{\"a\":{\"b\":[[]]}, \"a\":0}", true},
      {"01", false}, {"1.", false}, {".5", false}, {"+1", false}, {"1e", false}, {"1e+", false},
      {"-", false}, {"--1", false}, {"0x10", false}, {"Infinity", false}, {"NaN", false},
      {"[1,]", false}, {"[,1]", false}, {"{\"a\":1,}", false}, {"{,}", false}, {"{\"a\" 1}", false},
      {"{a:1}", false}, {"{'a':1}", false}, {"[1 2]", false}, {"[1", false}, {"{\"a\":1", false},
      {"\"abc", false}, {"\"\\x41\"", false}, {"\"\\u12\"", false}, {"\"\\ud800\"", false},
      {"\"\\udc00\\ud800\"", false}, {"\"\\ud800\\u0041\"", false}, {"\"a\tb\"", false},
      {"\"\xc0\xaf\"", false}, {"\"\xed\xa0\x80\"", false}, {"\"\xf4\x90\x80\x80\"", false},
      {"\"\xe2\x82\"", false}, {"\"\x80\"", false}, {"\xef\xbb\xbf[]", false}, {"tru", false},
      {"nul", false}, {"truex", false}, {"[1]]", false}, {"\f[]", false}, {"", false}, {" ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseJSON(c.text).isOk(), c.ok) << showQuoted(c.text);
  EXPECT_EQ(parsed(R"("\ud83d\ude00")").asString(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(parseJSON("[1,\n  01]").error(), "JSON parse error at line 2, column 3: Invalid JSON number: 01");
  EXPECT_EQ(parseJSON("{\"a\" 1}").error(),
            "JSON parse error at line 1, column 6: unexpected character '1', expecting ':'");
  // The deepest nesting allowed, and one level more.
  const size_t depth = kMaxJSONDepth;
  EXPECT_TRUE(parseJSON(std::string(depth, '[') + std::string(depth, ']')).isOk());
  EXPECT_TRUE(parseJSON(std::string(depth + 1, '[') + std::string(depth + 1, ']')).isBad());
}

TEST(JSONValue, ShortestDoublesSkipDigitStringsOnAMidpoint) {
  struct Case {
    double d;
    const char* shown;
  } cases[] = {
      {1e23, "9.999999999999999e22"},
      {5e22, "4.9999999999999996e22"},
      {8.41e21, "8.409999999999999e21"},
      {-1e23, "-9.999999999999999e22"},
      {1e22, "1.0e22"},
      {9007199254740992.0, "9.007199254740992e15"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {4.9406564584124654e-324, "5.0e-324"},
      {0.1, "0.1"},
      {1e7, "1.0e7"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) EXPECT_EQ(showDouble(c.d), c.shown) << c.shown;
  // The wire form of a non-whole number takes its digits from the same place.
  EXPECT_EQ(encodeJSON(JSValue::number(JSNumber::fromFloat(0.1f))), "0.1");
  EXPECT_EQ(encodeJSON(JSValue::dbl(1e-7)), "1.0e-7");
}

TEST(JSONValue, NonWholeNumbersWithAWholeDoubleAreWrittenAsHeld) {
  struct Case {
    const char* literal;
    const char* wire;
  } cases[] = {
      {"0.99999999999999999999", "0.99999999999999999999"},
      {"-0.99999999999999999999", "-0.99999999999999999999"},
      {"1234567890123456789.5", "1.2345678901234567895e18"},
      {"9007199254740993.5", "9.0071992547409935e15"},
      // Non-whole doubles keep the shortest digits of the double.
      {"4503599627370495.5", "4.5035996273704955e15"},
      {"0.30000000000000001", "0.3"},
  };
  for (const auto& c : cases) {
    JSValue v = parsed(c.literal);
    ASSERT_TRUE(v.isNumber()) << c.literal;
    EXPECT_EQ(encodeJSON(v), c.wire) << c.literal;
    JSValue back = parsed(c.wire);
    EXPECT_FALSE(back.asNumber().isInteger()) << c.literal;
    EXPECT_EQ(encodeJSON(back), c.wire) << c.literal;
    EXPECT_EQ(back.asNumber().toDouble(), v.asNumber().toDouble()) << c.literal;
  }
  EXPECT_EQ(parsed("0.99999999999999999999"), parsed("0.99999999999999999999"));
  EXPECT_EQ(parsed(encodeJSON(parsed("1234567890123456789.5"))), parsed("1234567890123456789.5"));
}

TEST(JSONValue, DecimalsConvertToTheNearestDouble) {
  // Inline decimals on both sides of the exact fast path: more than 53 bits of digits, powers of
  // ten beyond 10^22, signs.
  const char* literals[] = {"0.1",          "-123.456",         "9007199254740992e-3",  "9007199254740993e-3",
                            "1234567890123456789e-5", "-1234567890123456789e-25", "5e-30",  "-7.25e22",
                            "3.14159e-22",  "1.7976931348623157e308",  "4.9406564584124654e-324",
                            "2.4703282292062327e-324", "1e-23"};
  for (const char* l : literals) {
    JSValue v = parsed(l);
    EXPECT_EQ(v.asNumber().toDouble(), std::strtod(l, nullptr)) << l;
  }
}

TEST(JSONValue, CopiesOverThemselvesKeepTheValue) {
  for (const char* text : {"0.99999999999999999999", R"(["x",[1,2.5],{"k":"v"}])", "\"text\"", "12.5"}) {
    JSValue v = parsed(text);
    const JSValue& alias = v;
    v = alias;
    EXPECT_EQ(encodeJSON(v), encodeJSON(parsed(text))) << text;
    if (!v.isNumber()) continue;
    JSNumber n = v.asNumber();
    const JSNumber& same = n;
    n = same;
    EXPECT_EQ(n, parsed(text).asNumber()) << text;
  }
}
