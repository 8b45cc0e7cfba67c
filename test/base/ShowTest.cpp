#include "Corvel/Show.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace corvel;

TEST(ShowTest, QuotedForm) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\0", 1) + "\x01\x1f", "\"\\NUL\\SOH\\US\""},
      {"\x0eH", "\"\\SO\\&H\""},
      {"\x0eI", "\"\\SOI\""},
      {"\x7f", "\"\\DEL\""},
      {"\xc3\xa9", "\"\\233\""},
      {"\xc3\xa9" "1", "\"\\233\\&1\""},
      {"\xc3\xa9x", "\"\\233x\""},
      {"\xe2\x82\xac", "\"\\8364\""},
      {"\xf0\x9f\x98\x80", "\"\\128512\""},
      {"\xff", "\"\\65533\""},
  };
  for (const auto& c : cases) EXPECT_EQ(showQuoted(c.in), c.out) << c.in;
}

TEST(ShowTest, Doubles) {
  struct Case {
    double in;
    std::string out;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {0.01, "1.0e-2"},
      {100.0, "100.0"},
      {1234567.5, "1234567.5"},
      {9999999.0, "9999999.0"},
      {1.0e7, "1.0e7"},
      {1.5e-10, "1.5e-10"},
      {-2.5, "-2.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5.0e-324, "5.0e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(showDouble(c.in), c.out) << c.out;
}

TEST(ShowTest, PrecedenceAndContainers) {
  EXPECT_EQ(show(std::vector<int>{1, -2}), "[1,-2]");
  EXPECT_EQ(show(std::optional<int>(-3)), "Just (-3)");
  EXPECT_EQ(show(std::optional<double>(-0.0)), "Just (-0.0)");
  EXPECT_EQ(show(std::optional<int>()), "Nothing");
  EXPECT_EQ(show(std::vector<std::optional<int>>{std::nullopt, 1}), "[Nothing,Just 1]");
  EXPECT_EQ(show(std::optional<std::optional<int>>(std::optional<int>(1))), "Just (Just 1)");
  EXPECT_EQ(show(std::pair<std::string, bool>("a", true)), "(\"a\",True)");
  EXPECT_EQ(show(std::map<std::string, int>{{"b", 2}, {"a", -1}}), "fromList [(\"a\",-1),(\"b\",2)]");
  EXPECT_EQ(show(std::optional<std::set<int>>(std::set<int>{2, 1})), "Just (fromList [1,2])");
  Result<int> bad = Bad("x");
  EXPECT_EQ(show(bad), "Bad \"x\"");
  EXPECT_EQ(show(std::optional<Result<int>>(Result<int>(Ok(-1)))), "Just (Ok (-1))");
  GenericResult<Result<int>, int> nested = Bad(Result<int>(Bad("in")));
  EXPECT_EQ(show(nested), "Bad (Bad \"in\")");
  EXPECT_EQ(show(std::vector<Result<int>>{Ok(1), Bad("e")}), "[Ok 1,Bad \"e\"]");
}

TEST(ShowTest, RecordsAndConstructors) {
  auto rec = [](int prec) {
    std::string out;
    RecordShow(prec, "Rec", out).field("rA", -5).field("rB", std::string("t")).done();
    return out;
  };
  EXPECT_EQ(rec(0), "Rec {rA = -5, rB = \"t\"}");
  EXPECT_EQ(rec(11), "(Rec {rA = -5, rB = \"t\"})");
  std::string out;
  showCon(11, out, "Pair", 1, -2.0);
  EXPECT_EQ(out, "(Pair 1 (-2.0))");
  out.clear();
  showCon(11, out, "Empty");
  EXPECT_EQ(out, "Empty");
}

TEST(ShowTest, PrintfNumbers) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {formatPrintf("%d", -42), "-42"},
      {formatPrintf("%3d|%-3d|%03d", 5, 5, -5), "  5|5  |-05"},
      {formatPrintf("%5d", 1234567), "1234567"},
      {formatPrintf("%.8f", 0.5), "0.50000000"},
      {formatPrintf("%.0f", 0.5), "0"},
      {formatPrintf("%.0f", 1.5), "2"},
      {formatPrintf("%.0f", 2.5), "2"},
      {formatPrintf("%.0f", 3.5), "4"},
      {formatPrintf("%.1f", 0.25), "0.2"},
      {formatPrintf("%.1f", 0.35), "0.4"},
      {formatPrintf("%.2f", 1.005), "1.00"},
      {formatPrintf("%.2f", 2.675), "2.68"},
      {formatPrintf("%.1f", 0.05), "0.0"},
      {formatPrintf("%.1f", 0.15), "0.2"},
      {formatPrintf("%.2f", 99.995), "100.00"},
      {formatPrintf("%.3f", 0.0004), "0.000"},
      {formatPrintf("%.3f", 0.0006), "0.001"},
      {formatPrintf("%5.2f", 3.14159), " 3.14"},
      {formatPrintf("%5.2f", -3.14159), "-3.14"},
      {formatPrintf("%6.0f", 1024.0), "  1024"},
      {formatPrintf("%.2f", -0.001), "-0.00"},
      {formatPrintf("%f", 1.0), "1.0"},
      {formatPrintf("%f", 0.01), "0.01"},
      {formatPrintf("%f", 1.0e7), "10000000.0"},
      {formatPrintf("%f", 123.456), "123.456"},
      {formatPrintf("%.6g", 1.0e-9), "1.000000e-9"},
      {formatPrintf("%.6g", 0.5), "0.500000"},
      {formatPrintf("%.6g", 12345678.0), "1.234568e7"},
      {formatPrintf("%.6g", 0.0), "0.000000"},
      {formatPrintf("%.6g", std::nan("")), "NaN"},
      {formatPrintf("%.8f", -std::numeric_limits<double>::infinity()), "-Infinity"},
      {formatPrintf("%e", 0.01), "1.0e-2"},
      {formatPrintf("%.2e", 1234.5), "1.23e3"},
      {formatPrintf("%.2e", 9.999), "1.00e1"},
      {formatPrintf("%x %X %o", 255, 255, 8), "ff FF 10"},
      {formatPrintf("%5.2f%%", 12.5), "12.50%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ShowTest, PrintfTextAndWidths) {
  EXPECT_EQ(formatPrintf("%s=%s", "a", std::string("b")), "a=b");
  EXPECT_EQ(formatPrintf("[%5s|%-5s]", "ab", "ab"), "[   ab|ab   ]");
  EXPECT_EQ(formatPrintf("[%-*s]", 4, "\xc3\xa9t"), "[\xc3\xa9t  ]");
  EXPECT_EQ(formatPrintf("[%*s]", 3, "long text"), "[long text]");
  EXPECT_EQ(formatPrintf("%c|%c", 'x', U'\u00e9'), "x|\xc3\xa9");
  EXPECT_EQ(formatPrintf("%-*s %5s %.8f\n", 6, "node1", "Inst", 0.25), "node1   Inst 0.25000000\n");
  EXPECT_EQ(formatPrintf("plain"), "plain");
}

TEST(ShowTest, PrintfMisuseIsProgrammingError) {
  EXPECT_THROW(formatPrintf("%d"), ProgrammingError);
  EXPECT_THROW(formatPrintf("%d", 1, 2), ProgrammingError);
  EXPECT_THROW(formatPrintf("%d", 1.5), ProgrammingError);
  EXPECT_THROW(formatPrintf("%q", 1), ProgrammingError);
  EXPECT_THROW(formatPrintf("abc%"), ProgrammingError);
}
