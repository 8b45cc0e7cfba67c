#include "Corvel/Constants/Registry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace corvel {
namespace {

// The expected table: one "name = literal" line per constant, in the table's order.
std::vector<std::pair<std::string, std::string>> expectedConstantLines() {
  std::ifstream in(std::string(MIRDEX_TEST_DATA) + "/constants/table.txt", std::ios::binary);
  std::vector<std::pair<std::string, std::string>> lines;
  std::string line;
  while (std::getline(in, line)) {
    std::size_t eq = line.find(" = ");
    if (eq == std::string::npos) {
      ADD_FAILURE() << "malformed expected line: " << line;
      continue;
    }
    lines.emplace_back(line.substr(0, eq), line.substr(eq + 3));
  }
  return lines;
}

// Every constant, name and literal, against the table written out by hand; a slip in any value,
// a missing or extra constant, or a constant out of its place fails here with its name.
TEST(ConstantsRegistry, RendersTheWholeTable) {
  const auto expected = expectedConstantLines();
  const auto& actual = constantsRegistry();
  ASSERT_EQ(expected.size(), 1260u);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(std::string(actual[i].name), expected[i].first) << "at position " << i;
    EXPECT_EQ(actual[i].value.showValue(), expected[i].second) << expected[i].first;
  }
}

TEST(ConstantsRegistry, ShowsOneLinePerConstant) {
  const std::string table = showConstantTable();
  std::istringstream lines(table);
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first, "releaseVersion = \"3.1.2\"");
  EXPECT_EQ(static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')), constantsRegistry().size());
}

TEST(ConstantsRegistry, NamesAreUnique) {
  std::set<std::string_view> seen;
  for (const NamedConstant& c : constantsRegistry()) EXPECT_TRUE(seen.insert(c.name).second) << c.name;
}

TEST(ConstantsRegistry, LooksUpByName) {
  struct Case {
    const char* name;
    const char* literal;  // null: no such constant
  };
  const Case cases[] = {
      {"luxiEom", R"(b'\x03')"},
      {"confdMagicFourccBytes", "b'plj0'"},
      {"confdMagicFourcc", "\"plj0\""},
      {"uidpoolUidMax", "4294967295"},
      {"ssFilePerms", "292"},
      {"oobPowerDelay", "2.0"},
      {"adminSource", "\"admin\""},
      {"luxieom", nullptr},
      {"", nullptr},
      {"luxiEom ", nullptr},
  };
  for (const Case& c : cases) {
    const PyValueEx* v = lookupConstant(c.name);
    if (c.literal == nullptr) {
      EXPECT_EQ(v, nullptr) << c.name;
    } else {
      ASSERT_NE(v, nullptr) << c.name;
      EXPECT_EQ(v->showValue(), c.literal) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvel
