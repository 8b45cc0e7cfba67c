#include <gtest/gtest.h>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/Objects/BitArray.hpp"

namespace corvel {
namespace {

BitArray bits(const std::string& text) { return bitArrayFromString(text).value(); }

TEST(BitArray, BuildingCountingAndFlags) {
  EXPECT_EQ(fromList({}), emptyBitArray());
  EXPECT_EQ(zeroes(0), emptyBitArray());
  EXPECT_EQ(bits(""), emptyBitArray());
  EXPECT_EQ(show(emptyBitArray()), "");
  EXPECT_NE(zeroes(3), zeroes(4));

  BitArray a = bits("0101");
  EXPECT_EQ(a.size(), 4);
  EXPECT_EQ(count1(a), 2);
  EXPECT_EQ(count0(a), 2);
  EXPECT_EQ(count0(zeroes(7)) + count1(zeroes(7)), 7);
  EXPECT_FALSE(a[-1]);
  EXPECT_FALSE(a[0]);
  EXPECT_TRUE(a[3]);
  EXPECT_FALSE(a[4]);
  EXPECT_EQ(toList(a), (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(fromList(toList(a)), a);
  EXPECT_EQ(asString('.', '#', a), ".#.#");
  EXPECT_EQ(show(std::vector<BitArray>{a, bits("1")}), "[0101,1]");
  std::string arg;
  showsPrec(11, a, arg);
  EXPECT_EQ(arg, "0101");
}

TEST(BitArray, SettingAndClearing) {
  struct {
    std::string start;
    int64_t pos;
    bool value;
    std::string expected;  // the array, or the failure
  } cases[] = {
      {"0000", 0, true, "1000"},  {"0000", 3, true, "0001"},  {"0100", 1, true, "0100"},
      {"0110", 1, false, "0010"}, {"0000", 2, false, "0000"}, {"0000", 4, true, "Index out of bounds: 4"},
      {"0000", -1, true, "Index out of bounds: -1"},           {"1111", 4, false, "1111"},
      {"1111", -1, false, "1111"}, {"", 0, true, "Index out of bounds: 0"},
  };
  for (const auto& c : cases) {
    auto r = setAt(c.pos, c.value, bits(c.start));
    EXPECT_EQ(r.isOk() ? show(r.value()) : r.error(), c.expected) << c.start << " " << c.pos;
  }
}

TEST(BitArray, CombiningAndOrdering) {
  BitArray three = bits("101"), five = bits("01101");
  EXPECT_EQ(show(three & five), "001");
  EXPECT_EQ(show(three | five), "11101");
  EXPECT_EQ(show(five & three), "001");
  EXPECT_EQ((zeroes(3) & zeroes(5)).size(), 3);
  EXPECT_EQ((zeroes(3) | zeroes(5)).size(), 5);
  EXPECT_TRUE(subset(bits("00100000"), bits("0010")));
  EXPECT_FALSE(subset(bits("0110"), bits("0010")));
  EXPECT_TRUE(subset(zeroes(9), zeroes(1)));

  EXPECT_LT(bits("1001"), bits("0100"));
  EXPECT_LT(bits("1000"), bits("1100"));
  EXPECT_LT(bits("111"), bits("0000"));
  EXPECT_GT(bits("0011"), bits("0010"));
  EXPECT_EQ(std::max(bits("1001"), bits("0100")), bits("0100"));
}

TEST(BitArray, FoldVisitsEveryPositionFromTheTop) {
  auto trace = [](bool flag, int64_t pos, std::string rest) { return std::to_string(pos) + (flag ? "+" : "-") + rest; };
  EXPECT_EQ(foldr(trace, std::string("."), bits("01001")), "0-1+2-3-4+.");
  EXPECT_EQ(foldr(trace, std::string("."), zeroes(2)), "0-1-.");
  EXPECT_EQ(foldr(trace, std::string("."), emptyBitArray()), ".");
}

TEST(BitArray, JSONForm) {
  struct {
    std::string json;
    std::string expected;
  } cases[] = {
      {R"("0110")", "0110"},
      {R"("")", ""},
      {R"("01x1")", "Neither '0' nor '1': 'x'"},
      {R"("0ay")", "Neither '0' nor '1': 'a'"},
      {R"("0\u00e91")", "Neither '0' nor '1': '\xc3\xa9'"},
      {"5", "Wrong JSON type"},
      {"true", "Wrong JSON type"},
      {"null", "Wrong JSON type"},
      {"[\"0\"]", "Wrong JSON type"},
      {"{}", "Wrong JSON type"},
  };
  for (const auto& c : cases) {
    auto r = readJSON<BitArray>(parseJSON(c.json).value());
    EXPECT_EQ(r.isOk() ? show(r.value()) : r.error(), c.expected) << c.json;
  }
  BitArray a = bits("1000000001");
  EXPECT_EQ(encodeJSON(showJSON(a)), "\"" + show(a) + "\"");
  EXPECT_EQ(readJSON<BitArray>(showJSON(a)).value(), a);
  EXPECT_EQ(readJSONs<BitArray>(parseJSON("{}").value()).error(), "Unable to read list");
  EXPECT_EQ(readJSONs<BitArray>(parseJSON(R"(["01","2"])").value()).error(), "Neither '0' nor '1': '2'");
}

}  // namespace
}  // namespace corvel
