/*
 * Checks the query filter tree and its operands: folds, mapping, traversal, equality, ordering and
 * regex compilation. A filter is a tree of connectives and comparisons, and the folds and maps act
 * on its field names while comparison operands stay untouched. The tests build small trees whose
 * field names make the visiting order readable in the result. The regex tests go down to PCRE2 to
 * look at the compiled code behind a pattern.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "Corvel/Query/Language.hpp"

// Has to be defined before pcre2.h is included: it makes the generic names, such as pcre2_match,
// stand for the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "Helpers.hpp"

using namespace corvel;

namespace {

using querytest::thrown;
using querytest::num;
using TFilter = Filter<std::string>;
using Names = std::vector<std::string>;

// For patterns that compile. The value is unwrapped whether or not the expectation held, so the
// tests of invalid patterns call mkRegex directly.
FilterRegex regex(const std::string& s) {
  auto r = mkRegex(s);
  EXPECT_TRUE(r.isOk()) << s;
  return r.value();
}


// And [True a, Or [EQ b 1, Not (True c)], LT d 2]
TFilter nested() {
  // The fields sit at different depths but read a, b, c, d from left to right, so a fold's result
  // shows its order directly.
  return AndFilter(
      {TrueFilter("a"), OrFilter({EQFilter("b", num(1)), NotFilter(TrueFilter("c"))}), LTFilter("d", num(2))});
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// PCRE2's lower bound for the length of a matching subject. It reveals whether a pattern was
// compiled in full: a, NUL, b gives 3, but cut at the NUL it would give 1. The regex must hold
// compiled code, so one built with nullptr can't be used here.
uint32_t minLength(const FilterRegex& r) {
  uint32_t n = 0;
  pcre2_pattern_info(r.compiledRegex()->code(), PCRE2_INFO_MINLENGTH, &n);
  return n;
}

// Searches anywhere in the subject, and the explicit length lets the subject contain NUL bytes.
// PCRE2 returns a negative code both for no match and for an error, so either gives false. The
// match data belongs to this function and is freed before returning.
bool matches(const FilterRegex& r, std::string_view subject) {
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(r.compiledRegex()->code(), nullptr);
  int rc = pcre2_match(r.compiledRegex()->code(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                       md, nullptr);
  pcre2_match_data_free(md);
  return rc >= 0;
}

}  // namespace

TEST(FilterTreeTest, VisitOrderAndFolds) {
  TFilter f = nested();
  EXPECT_EQ(filterArguments(f), (Names{"a", "b", "c", "d"}));
  EXPECT_EQ(filterLength(f), 4u);
  EXPECT_FALSE(filterNull(f));
  // A right fold reaches a last, so putting each name in front restores the visiting order.
  auto prepend = [](const std::string& x, Names acc) {
    acc.insert(acc.begin(), x);
    return acc;
  };
  EXPECT_EQ(foldrFilter(f, prepend, Names{}), (Names{"a", "b", "c", "d"}));
  auto snoc = [](std::string acc, const std::string& x) { return "(" + acc + x + ")"; };
  // The brackets record the grouping: a left fold starts from the seed z and works from a to d.
  // The variants without a seed below start from an end element instead, d for foldr1 and a for
  // foldl1.
  EXPECT_EQ(foldlFilter(f, snoc, std::string("z")), "((((za)b)c)d)");
  auto pairR = [](const std::string& x, const std::string& acc) { return "(" + x + acc + ")"; };
  EXPECT_EQ(foldr1Filter(f, pairR), "(a(b(cd)))");
  auto pairL = [](const std::string& acc, const std::string& x) { return "(" + acc + x + ")"; };
  EXPECT_EQ(foldl1Filter(f, pairL), "(((ab)c)d)");
  auto concat = [](std::string a, const std::string& b) { return a + b; };
  EXPECT_EQ(foldFilter(f, concat, std::string()), "abcd");
  EXPECT_EQ(foldMapFilter(f, upper, concat, std::string("")), "ABCD");
  EXPECT_TRUE(filterElem(f, std::string("c")));
  EXPECT_FALSE(filterElem(f, std::string("e")));
  // The same field twice is listed and counted twice.
  TFilter twice = OrFilter({TrueFilter("x"), GEFilter("x", num(0))});
  EXPECT_EQ(filterArguments(twice), (Names{"x", "x"}));
  EXPECT_EQ(filterLength(twice), 2u);
}

// A tree may have nodes and still hold no field. Folds with a seed then return it unchanged: the
// callbacks would give 1, so a result of 7 shows they were not called. Folds without a seed, and
// the extremes, have nothing to return and throw.
TEST(FilterTreeTest, FiltersWithoutFields) {
  const TFilter empties[] = {EmptyFilter(), AndFilter({}), OrFilter({EmptyFilter(), AndFilter({})}),
                             NotFilter(AndFilter({}))};
  for (const TFilter& f : empties) {
    SCOPED_TRACE(show(f));
    EXPECT_TRUE(filterArguments(f).empty());
    EXPECT_EQ(filterLength(f), 0u);
    EXPECT_TRUE(filterNull(f));
    auto one = [](const std::string&, int) { return 1; };
    auto oneL = [](int, const std::string&) { return 1; };
    EXPECT_EQ(foldrFilter(f, one, 7), 7);
    EXPECT_EQ(foldlFilter(f, oneL, 7), 7);
    auto pick = [](const std::string& a, const std::string&) { return a; };
    EXPECT_EQ(thrown([&] { foldr1Filter(f, pick); }), "foldr1: empty structure");
    EXPECT_EQ(thrown([&] { foldl1Filter(f, pick); }), "foldl1: empty structure");
    EXPECT_EQ(thrown([&] { filterMaximum(f); }), "maximum: empty structure");
    EXPECT_EQ(thrown([&] { filterMinimum(f); }), "minimum: empty structure");
    EXPECT_FALSE(filterElem(f, std::string("a")));
  }
  Filter<int> none = EmptyFilter<int>();
  // Without fields, sum and product fall back to their neutral values, 0 and 1.
  EXPECT_EQ(filterSum(none), 0);
  EXPECT_EQ(filterProduct(none), 1);
}

TEST(FilterTreeTest, ExtremesAndArithmetic) {
  TFilter f = AndFilter({TrueFilter("c"), OrFilter({TrueFilter("a")}), NotFilter(TrueFilter("b"))});
  EXPECT_EQ(filterMinimum(f), "a");
  EXPECT_EQ(filterMaximum(f), "c");
  // Turns c, a, b into 4, 2, 3, which gives the sum 9 and the product 24. The mapping also changes
  // the field type from string to int.
  Filter<int> nums = fmapFilter(f, [](const std::string& s) { return static_cast<int>(s[0] - 'a') + 2; });
  EXPECT_EQ(filterArguments(nums), (std::vector<int>{4, 2, 3}));
  EXPECT_EQ(filterSum(nums), 9);
  EXPECT_EQ(filterProduct(nums), 24);
}

// Only field names are mapped: name becomes NAME, while the operand "x" and the pattern keep their
// case.
TEST(FilterTreeTest, MappingKeepsShapeAndOperands) {
  TFilter f = AndFilter({EQFilter("name", QuotedString("x")), RegexpFilter("tags", regex("^a.*")), EmptyFilter()});
  TFilter g = fmapFilter(f, upper);
  EXPECT_EQ(g, AndFilter({EQFilter("NAME", QuotedString("x")), RegexpFilter("TAGS", regex("^a.*")), EmptyFilter()}));
  // The same pointer on both sides means the mapped filter shares the compiled regex and did not
  // compile it again.
  EXPECT_EQ(g.children()[1].regex().compiledRegex(), f.children()[1].regex().compiledRegex());
  Filter<int> r = replaceFields(f, 7);
  // There are two fields but three children, since EmptyFilter carries no field and is still kept
  // in its place.
  EXPECT_EQ(filterArguments(r), (std::vector<int>{7, 7}));
  EXPECT_EQ(r.children().size(), 3u);
  EXPECT_EQ(r.children()[0].value(), QuotedString("x"));
}

TEST(FilterTreeTest, TraversalStopsAtTheFirstFailure) {
  TFilter f = OrFilter({TrueFilter("a"), NotFilter(EQFilter("b", num(1))), TrueFilter("c")});
  Names called;
  // Logs its calls so the test can tell stopping early from merely returning the first failure. In
  // the order a, b, c the failure at b must leave c out of the log.
  auto check = [&called](const std::string& x) -> Result<int> {
    called.push_back(x);
    if (x == "b") return Bad("no b");
    return Ok(static_cast<int>(x.size()));
  };
  Result<Filter<int>> r = traverseFilter(f, check);
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error(), "no b");
  EXPECT_EQ(called, (Names{"a", "b"}));

  auto fine = [](const std::string& x) -> std::optional<std::string> { return upper(x); };
  auto ok = traverseFilter(f, fine);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, OrFilter({TrueFilter("A"), NotFilter(EQFilter("B", num(1))), TrueFilter("C")}));
  auto none = traverseFilter(f, [](const std::string&) -> std::optional<int> { return std::nullopt; });
  EXPECT_FALSE(none.has_value());
  // With no field to visit, traversal succeeds and returns the same shape.
  EXPECT_EQ(traverseFilter(EmptyFilter(), fine), std::optional<TFilter>(EmptyFilter()));

  // Here the fields already hold results, since fmapFilter has run the function on them.
  // sequenceFilter only has to pull the failure out of the tree.
  Filter<Result<int>> effects = fmapFilter(f, [](const std::string& x) -> Result<int> {
    if (x == "c") return Bad("no c");
    return Ok(1);
  });
  auto seq = sequenceFilter(effects);
  ASSERT_TRUE(seq.isBad());
  EXPECT_EQ(seq.error(), "no c");
}

// Filters are compared as written, not by meaning: a one-element And differs from its element, the
// order of children counts, and a double Not is not cancelled. Regex operands compare by pattern
// text, so one without compiled code equals a compiled one.
TEST(FilterTreeTest, EqualityIsStructural) {
  struct Case {
    TFilter a, b;
    bool equal;
  };
  const Case cases[] = {
      {EmptyFilter(), EmptyFilter(), true},
      {AndFilter({}), EmptyFilter(), false},
      {AndFilter({}), OrFilter({}), false},
      {AndFilter({TrueFilter("a")}), TrueFilter("a"), false},
      {AndFilter({TrueFilter("a"), TrueFilter("b")}), AndFilter({TrueFilter("b"), TrueFilter("a")}), false},
      {NotFilter(NotFilter(TrueFilter("a"))), TrueFilter("a"), false},
      {EQFilter("a", num(5)), EQFilter("a", QuotedString("5")), false},
      {EQFilter("a", num(5)), LTFilter("a", num(5)), false},
      {EQFilter("a", num(5)), EQFilter("a", num(5)), true},
      {RegexpFilter("a", regex("x+")), RegexpFilter("a", FilterRegex("x+", nullptr)), true},
      {nested(), nested(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << show(c.a) << " vs " << show(c.b);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

// The kind of node decides first, then the field, then the operand. So GT on z sorts before LE on
// a, and EQ on a with 9 before EQ on b with an empty string. Lists of children compare element by
// element, with a prefix before its extension.
TEST(FilterTreeTest, OrderingRanksThenOperands) {
  // Strictly ascending.
  const std::vector<TFilter> ascending = {
      EmptyFilter(),
      AndFilter({}),
      AndFilter({TrueFilter("x")}),
      AndFilter({TrueFilter("x"), TrueFilter("y")}),
      AndFilter({TrueFilter("y")}),
      OrFilter({}),
      NotFilter(EmptyFilter()),
      NotFilter(TrueFilter("a")),
      TrueFilter("z"),
      EQFilter("a", num(9)),
      EQFilter("b", QuotedString("")),
      EQFilter("b", QuotedString("5")),
      EQFilter("b", num(-1)),
      EQFilter("b", num(5)),
      LTFilter("a", QuotedString("a")),
      GTFilter("z", num(1)),
      LEFilter("a", num(1)),
      GEFilter("a", num(1)),
      RegexpFilter("a", regex("b")),
      RegexpFilter("a", regex("c")),
      ContainsFilter("", QuotedString("")),
  };
  // Runs over the full square of pairs, which checks both directions and that each filter equals
  // itself.
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j) << show(ascending[i]) << " vs " << show(ascending[j]);
    }
  // AndFilter [y] is greater than AndFilter [x, z] because y > x.
  EXPECT_GT(AndFilter({TrueFilter("y")}), AndFilter({TrueFilter("x"), TrueFilter("z")}));
}

// Strings sort before numbers whatever they contain, so "zzz" is less than -1000. The two large
// numbers lie beyond 64 bits and would come out the other way round if compared as text.
TEST(FilterOperandsTest, ValuesCompareByCaseThenContent) {
  EXPECT_NE(QuotedString("5"), num(5));
  EXPECT_LT(QuotedString("5"), num(5));
  EXPECT_LT(QuotedString("zzz"), num(-1000));
  EXPECT_LT(QuotedString("ab"), QuotedString("abc"));
  EXPECT_LT(QuotedString("Z"), QuotedString("a"));
  // Code point order: U+00E9 before U+4E2D, both after ASCII.
  EXPECT_LT(QuotedString("z"), QuotedString("\xC3\xA9"));
  EXPECT_LT(QuotedString("\xC3\xA9"), QuotedString("\xE4\xB8\xAD"));
  EXPECT_LT(num(-5), num(3));
  EXPECT_LT(NumericValue(*BigInt::fromDecimal("99999999999999999999")),
            NumericValue(*BigInt::fromDecimal("100000000000000000000")));
  EXPECT_EQ(regex("a"), FilterRegex("a", nullptr));
  EXPECT_LT(regex("a"), regex("ab"));
}

TEST(FilterOperandsTest, RegexCompilation) {
  auto multi = mkRegex("^b$");
  ASSERT_TRUE(multi.isOk());
  EXPECT_EQ(multi.value().stringRegex(), "^b$");
  EXPECT_EQ(multi.value().compiledRegex()->compileOptions(), static_cast<uint32_t>(PCRE2_MULTILINE));
  // Multiline mode lets ^ and $ match at line breaks, so the middle line b is found. In the next
  // subject the second line is bb, and no line is exactly b.
  EXPECT_TRUE(matches(multi.value(), "a\nb\nc"));
  EXPECT_FALSE(matches(multi.value(), "a\nbb"));
  EXPECT_EQ(multi.value().compiledRegex()->matchOptions(), 0u);
  // Copies share the compiled code.
  FilterRegex copy = multi.value();
  EXPECT_EQ(copy.compiledRegex(), multi.value().compiledRegex());
  EXPECT_TRUE(mkRegex("").isOk());

  // A failure reads as a pair of byte offset and quoted PCRE2 message. For "(a" the offset is 2,
  // the end of the pattern, where the closing parenthesis is missed; for "*" it is 0.
  struct Bad {
    std::string pattern, failure;
  };
  const Bad bad[] = {
      {"(a", "(2,\"missing closing parenthesis\")"},
      {"a)", "(1,\"unmatched closing parenthesis\")"},
      {"[a", "(2,\"missing terminating ] for character class\")"},
      {"*", "(0,\"quantifier does not follow a repeatable item\")"},
      // The error text's backslashes and quotes are escaped.
      {"\\", "(1,\"\\\\ at end of pattern\")"},
  };
  for (const auto& b : bad) {
    auto r = mkRegex(b.pattern);
    ASSERT_TRUE(r.isBad()) << b.pattern;
    EXPECT_EQ(r.error(), b.failure) << b.pattern;
  }
  // A NUL byte is part of the pattern: the group after it is still seen (and found unclosed).
  EXPECT_EQ(mkRegex(std::string("a\0(b", 4)).error(), "(4,\"missing closing parenthesis\")");
  // The explicit length matters: built from the bare literal, the string would end at the NUL and
  // hold only a.
  auto withNul = mkRegex(std::string("a\0b", 3));
  ASSERT_TRUE(withNul.isOk());
  EXPECT_EQ(withNul.value().stringRegex(), std::string("a\0b", 3));
  EXPECT_EQ(minLength(withNul.value()), 3u);
  EXPECT_TRUE(matches(withNul.value(), std::string("xa\0b", 4)));
  // Would match if the pattern had been cut at its NUL byte, leaving just a.
  EXPECT_FALSE(matches(withNul.value(), "a"));
}
