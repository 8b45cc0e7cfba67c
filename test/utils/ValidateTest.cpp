/*
 * Tests that validators gather every reported message before a result is formed, and that lenses
 * read and rewrite one part of a value. Validation runs through a small local type and through
 * lambdas that report fixed messages; the lens tests work on a set and a pair.
 */
#include "Corvel/Utils/Validate.hpp"

#include <gtest/gtest.h>

#include <set>

#include "Corvel/Lens.hpp"

using namespace corvel;

namespace {
struct Volume {
  std::string vg, name;
};
// The checks are independent, so Volume{"", ""} yields both messages, volume group first.
void validate(const Volume& v, ValidationCollector& c) {
  c.reportIf(v.vg.empty(), "empty volume group");
  c.reportIf(v.name.empty(), "empty volume name");
}
}  // namespace

TEST(ValidateTest, MessagesInReportingOrder) {
  struct Case {
    std::vector<std::string> reports;
    std::string failure;  // empty: success
  };
  // Joined text is ambiguous: {"a", "b"} and {"a; b"} give the same error, so the raw list is
  // compared too. One empty message still counts as a failure.
  const Case cases[] = {{{}, ""},
                        {{"a", "b"}, "Validation errors: a; b"},
                        {{"x"}, "Validation errors: x"},
                        {{""}, "Validation errors: "},
                        {{"a", "a"}, "Validation errors: a; a"},
                        {{"a; b"}, "Validation errors: a; b"}};
  for (const auto& c : cases) {
    auto check = [&](ValidationCollector& v) {
      for (const auto& m : c.reports) v.report(m);
      return 7;
    };
    EXPECT_EQ(execValidate(check), c.reports);
    auto r = evalValidate(check);
    if (c.failure.empty())
      EXPECT_EQ(r.value(), 7);
    else
      EXPECT_EQ(r.error(), c.failure);
  }
}

TEST(ValidateTest, ValidatableValuesAndInnerFailures) {
  auto [v, msgs] = validatePrime(Volume{"", ""});
  EXPECT_EQ(v.vg, "");
  EXPECT_EQ(msgs, (std::vector<std::string>{"empty volume group", "empty volume name"}));
  EXPECT_TRUE(validatePrime(Volume{"xenvg", "disk0"}).second.empty());
  // The function's own failure wins: neither "one" nor "two" shows up in the error.
  auto inner = evalValidateT([](ValidationCollector& c) -> Result<int> {
    c.report("one");
    c.report("two");
    return Bad("inner failure");
  });
  EXPECT_EQ(inner.error(), "inner failure");
  EXPECT_EQ(throwIfErrors(3, {}).value(), 3);
}

TEST(LensTest, SetMembershipAndLensWith) {
  auto l = atSet(5);
  std::set<int> empty;
  EXPECT_FALSE(l.view(empty));
  EXPECT_TRUE(l.replace(empty, false).empty());
  EXPECT_EQ(l.replace(empty, true), std::set<int>{5});
  std::set<int> s{1, 5, 9};
  // 5 is present, so the function gets true, returns false, and 5 is removed.
  EXPECT_EQ(l.modify(s, [](bool b) { return !b; }), (std::set<int>{1, 9}));
  EXPECT_EQ(l.replace(s, true), s);

  int gets = 0;
  auto lw = lensWith<std::pair<int, int>, int>(
      [&](const std::pair<int, int>& p) { ++gets; return p.first; },
      [](const std::pair<int, int>& p, const int& cur, int nv) { return std::make_pair(nv, p.second + cur); });
  // The getter yields 2, the function makes it 6, and the setter adds the old 2 to 10, giving 12.
  EXPECT_EQ(lw.modify({2, 10}, [](int x) { return x * 3; }), std::make_pair(6, 12));
  EXPECT_EQ(gets, 1);  // the current part serves both the function and the setter
}
