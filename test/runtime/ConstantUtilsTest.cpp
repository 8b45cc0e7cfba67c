#include "Corvel/ConstantUtils.hpp"
#include "Corvel/ConstantUtilsPy.hpp"

#include <gtest/gtest.h>

using namespace corvel;

namespace {
std::string intList(const std::vector<int>& xs) {
  std::string out = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) out += (i ? "," : "") + showInt(xs[i]);
  return out + "]";
}
}  // namespace

TEST(ConstantUtilsTest, FrozenSetOperationsAndLiteral) {
  auto s = mkSet<int>({3, 1, 3, 2});
  EXPECT_EQ(toList(s), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(frozenSetLiteral(s, intList), "frozenset([1,2,3])");
  EXPECT_EQ(frozenSetLiteral(FrozenSet<int>(), intList), "frozenset([])");
  EXPECT_EQ(union_(s, FrozenSet<int>()), s);
  EXPECT_EQ(difference(s, FrozenSet<int>()), s);
  EXPECT_TRUE(difference(s, s).empty());
  EXPECT_EQ(union_(mkSet<int>({1}), mkSet<int>({5})), union_(mkSet<int>({5}), mkSet<int>({1})));
  EXPECT_LT(mkSet<int>({1, 2}), mkSet<int>({1, 3}));
  EXPECT_GT(mkSet<int>({1, 2}), mkSet<int>({1}));
  EXPECT_TRUE(unions<int>({}).empty());
  EXPECT_EQ(show(mkSet<int>({1, 2})), "FrozenSet {unFrozenSet = fromList [1,2]}");
  EXPECT_EQ(show(FrozenSet<int>()), "FrozenSet {unFrozenSet = fromList []}");
}

TEST(ConstantUtilsTest, ScalarLiterals) {
  EXPECT_EQ(pythonCharLiteral(PythonChar{U'\''}), "chr(39)");
  EXPECT_EQ(pythonCharLiteral(PythonChar{U'\u00e9'}), "chr(233)");
  EXPECT_EQ(pythonCharLiteral(PythonChar{0}), "chr(0)");
  EXPECT_EQ(pythonNoneLiteral(), "None");
  EXPECT_EQ(protocolLiteral(Protocol::Tcp), "\"tcp\"");
  EXPECT_EQ(protocolLiteral(Protocol::Udp), "\"udp\"");
  EXPECT_EQ(show(PythonChar{U'a'}), "PythonChar {unPythonChar = 'a'}");
  EXPECT_EQ(show(PythonChar{U'\''}), "PythonChar {unPythonChar = '\\''}");
}

TEST(ConstantUtilsTest, PyValueLiterals) {
  EXPECT_EQ(showValue(mkSet<int>({3, 1, 3, 2})), "frozenset([1,2,3])");
  EXPECT_EQ(showValue(FrozenSet<int>()), "frozenset([])");
  EXPECT_EQ(showValue(PythonChar{U'\u00e9'}), "chr(233)");
  EXPECT_EQ(showValue(PythonNone{}), "None");
  EXPECT_EQ(showValueList(std::vector<Protocol>{Protocol::Tcp, Protocol::Udp}), "[\"tcp\",\"udp\"]");
  EXPECT_EQ(showValue(mkSet({"b", "a"})), "frozenset([" + showValue(std::string("a")) + "," + showValue(std::string("b")) + "])");
}

TEST(ConstantUtilsTest, BuildVersion) {
  struct Case {
    int major, minor, revision;
    std::int64_t expected;
  };
  const Case cases[] = {{3, 1, 0, 3010000}, {2, 16, 1, 2160001}, {0, 0, 0, 0}, {1, 100, 0, 2000000}};
  for (const auto& c : cases) EXPECT_EQ(buildVersion(c.major, c.minor, c.revision), c.expected);
}
