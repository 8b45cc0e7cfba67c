/*
 * Checks, with small tables, how fillDict merges two maps and how formatUidRange prints a range.
 */
#include <gtest/gtest.h>

#include "Corvel/Objects/Cluster.hpp"

namespace corvel {
namespace {

using M = std::map<std::string, int>;

TEST(FillDict, CustomOverDefaultsThenSkip) {
  const struct {
    M defaults, custom;
    std::vector<std::string> skip;
    M expected;
  } cases[] = {
      {{{"a", 1}, {"b", 2}}, {}, {}, {{"a", 1}, {"b", 2}}},
      {{}, {{"a", 1}, {"c", 3}}, {"c"}, {{"a", 1}}},
      {{{"a", 1}, {"b", 2}}, {{"b", 9}, {"z", 7}}, {}, {{"a", 1}, {"b", 9}, {"z", 7}}},
      {{{"a", 1}}, {{"a", 1}}, {}, {{"a", 1}}},
      {{{"a", 1}, {"b", 2}}, {{"b", 9}}, {"b", "b", "nope"}, {{"a", 1}}},
  };
  // Skipping happens after the merge: with b = 2 by default and 9 as custom value, skipping b
  // removes it altogether. Repeated or unknown skip keys do no harm.
  for (const auto& c : cases) EXPECT_EQ(fillDict(c.defaults, c.custom, c.skip), c.expected);
}

TEST(FormatUidRange, Texts) {
  const struct {
    UidRange r;
    std::string text;
  } cases[] = {{{500, 500}, "500"}, {{500, 599}, "500-599"}, {{600, 500}, "600-500"}, {{-1, 5}, "-1-5"}};
  // Equal ends print as one number; a reversed range keeps its order.
  for (const auto& c : cases) EXPECT_EQ(formatUidRange(c.r), c.text);
}

}  // namespace
}  // namespace corvel
