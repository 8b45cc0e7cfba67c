/*
 * Checks helpers for sorting, tables, number reading, units, splitting and list work against exact
 * expected results, down to the wording of error messages. Larger input sets sit in local case
 * tables that one loop walks, streaming the input into the assertion so that a failing row can be
 * told from its neighbours. The tests share no state and can run in any order; the one chain of
 * calls is splitEithers, whose three results are fed back to recombineEithers. Non-ASCII text is
 * spelled as UTF-8 byte escapes, because several helpers must work by character and not by byte.
 */
#include "Corvel/Utils.hpp"

#include <cmath>

#include <gtest/gtest.h>

using namespace corvel;

using Rows = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;

TEST(NiceSortTest, NaturalOrder) {
  // Runs of digits compare as whole numbers, so a2 precedes a10, and a string that is a prefix of
  // another comes first.
  EXPECT_EQ(niceSort({"a10", "a2", "a1b", "a1", "a", "1", "b", ""}),
            (Strings{"", "1", "a", "a1", "a1b", "a2", "a10", "b"}));
  // Leading zeros do not count, so a1 and a01 tie and keep their input order; the next check swaps
  // the input to prove it.
  EXPECT_EQ(niceSort({"a1", "a01"}), (Strings{"a1", "a01"}));
  EXPECT_EQ(niceSort({"a01", "a1"}), (Strings{"a01", "a1"}));
  EXPECT_EQ(niceSort({"ab", "a1"}), (Strings{"a1", "ab"}));
  // The dot splits the numbers instead of making a decimal: 10 is compared with 5, so 1.10 comes
  // last.
  EXPECT_EQ(niceSort({"1.10", "1.5"}), (Strings{"1.5", "1.10"}));
  // The hyphen is plain text, not a minus sign; otherwise -10 would come before -5.
  EXPECT_EQ(niceSort({"x-10", "x-5"}), (Strings{"x-5", "x-10"}));
  EXPECT_EQ(niceSort({"a1", "B1"}), (Strings{"B1", "a1"}));
  EXPECT_EQ(niceSort({"a", "9z"}), (Strings{"9z", "a"}));
  // Both values exceed 64 bits, so digit runs can't be compared through a machine integer. The
  // zero-padded form has 32 digits, more than big30, yet must tie with big29: length counts only
  // after leading zeros are dropped.
  std::string big30 = "123456789012345678901234567890";
  std::string big29 = "99999999999999999999999999999";
  EXPECT_EQ(niceSort({"n" + big30, "n" + big29, "n000" + big29}),
            (Strings{"n" + big29, "n000" + big29, "n" + big30}));
  // The two numbers differ only in the 30th digit. Comparing them as doubles would make them equal
  // and leave the input order, which is the wrong one here.
  EXPECT_EQ(niceSort({"n123456789012345678901234567891", "n" + big30}),
            (Strings{"n" + big30, "n123456789012345678901234567891"}));
  EXPECT_TRUE(niceSort({}).empty());
}

TEST(NiceSortTest, ByKeyIsStable) {
  // The keys b2, b02 and b2 all tie, so the second members 1, 2 and 4 must stay in that order
  // behind a10.
  std::vector<std::pair<std::string, int>> xs{{"b2", 1}, {"b02", 2}, {"a10", 3}, {"b2", 4}};
  auto sorted = niceSortKey([](const auto& p) { return p.first; }, xs);
  std::vector<int> order;
  for (const auto& p : sorted) order.push_back(p.second);
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2, 4}));
}

TEST(FormatTableTest, Cases) {
  struct Case {
    Rows rows;
    std::vector<bool> numeric;
    Rows want;
  };
  // The flags set both alignment and the number of columns: true pads on the left, and columns
  // beyond the flags are dropped. Cells are gathered by column and then laid out as rows again, so
  // a gap closes up: with rows a b, c, d e the second column is b, e, and e lands beside c. Widths
  // count characters, so the two-letter, four-byte cell gets one space to match abc.
  const Case cases[] = {
      {{{"a", "bb"}, {"ccc", "d"}}, {false, true}, {{"a  ", "bb"}, {"ccc", " d"}}},
      {{}, {true}, {}},
      {{{"a", "b", "c"}, {"dd", "e", "f"}}, {false}, {{"a "}, {"dd"}}},
      {{{"a", "b"}}, {}, {}},
      {{{}, {"x"}}, {false}, {{"x"}}},
      {{{"a", "b"}, {"c"}, {"d", "e"}}, {false, false}, {{"a", "b"}, {"c", "e"}, {"d"}}},
      {{{"\xc3\xa9\xc3\xa9", "1"}, {"abc", "10"}}, {false, true}, {{"\xc3\xa9\xc3\xa9 ", " 1"}, {"abc", "10"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTable(c.rows, c.numeric), c.want) << show(c.rows);
}

TEST(FormatTableTest, PrintTable) {
  // Each cell is preceded by one space, after the prefix. Name is padded to the five characters of
  // web10, and Mem is right-aligned to the four of 2048, which leaves three spaces between them.
  EXPECT_EQ(printTable("", {"Name", "Mem"}, {{"db", "512"}, {"web10", "2048"}}, {false, true}),
            " Name   Mem\n db     512\n web10 2048\n");
  EXPECT_EQ(printTable("  ", {"H"}, {}, {false}), "   H\n");
  // Without flags there are no columns, so not even the header line or the prefix is printed.
  EXPECT_EQ(printTable("p", {"H"}, {{"x"}}, {}), "");
}

TEST(SmallFunctionsTest, TryRead) {
  EXPECT_EQ(tryRead<int64_t>("memory", "12"), Result<int64_t>(Ok(int64_t{12})));
  EXPECT_EQ(tryRead<int64_t>("memory", " 12"), Result<int64_t>(Ok(int64_t{12})));
  // Leading blanks are accepted but trailing ones are not; the message quotes the whole input and
  // then the unread rest.
  EXPECT_EQ(tryRead<int64_t>("memory", "12 ").error(), "memory: leftover characters when parsing '12 ': ' '");
  EXPECT_EQ(tryRead<int64_t>("memory", "x").error(), "memory: cannot parse string 'x'");
  // One above INT64_MAX must fail and not wrap, while the next check needs the same digits with a
  // minus sign to succeed. The range can therefore be judged only once the sign is known.
  EXPECT_EQ(tryRead<int64_t>("n", "9223372036854775808").error(), "n: cannot parse string '9223372036854775808'");
  EXPECT_EQ(tryRead<int64_t>("n", "-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(tryRead<uint8_t>("b", "256").error(), "b: cannot parse string '256'");
  EXPECT_EQ(tryRead<bool>("flag", "True").value(), true);
  EXPECT_EQ(tryRead<bool>("flag", "true").error(), "flag: cannot parse string 'true'");
}

TEST(SmallFunctionsTest, NumberReaderGrammar) {
  struct Case {
    std::string text;
    std::optional<int64_t> value;
    std::string rest;
  };
  // The reader takes the longest number it can and hands back the rest. In 1.G no digit follows
  // the dot, so 1 is read and .G remains, but 1.5 is a complete non-integer and fails outright
  // instead of giving 1 and .5. A leading zero does not mean octal; only 0o does. The no-break
  // space literal is split before the 5 because a hex escape would swallow that digit.
  const Case cases[] = {
      {"42", 42, ""},
      {"  -7 x", -7, " x"},
      {"- 3", -3, ""},
      {"(7)", 7, ""},
      {" ( ( -7 ) )z", -7, "z"},
      {"(-7", std::nullopt, ""},
      {"0x1F", 31, ""},
      {"0o17", 15, ""},
      {"017", 17, ""},
      {"0x", 0, "x"},
      {"1.G", 1, ".G"},
      {"1e", 1, "e"},
      {"1.5", std::nullopt, ""},
      {"1e3", std::nullopt, ""},
      {"+3", std::nullopt, ""},
      {"--3", std::nullopt, ""},
      {"\xc2\xa0" "5", 5, ""},
      {"", std::nullopt, ""},
      {"99999999999999999999999999999999999999", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = ReadTraits<int64_t>::reads(c.text);
    // For a row that must fail, the rest column is a placeholder and is not compared.
    if (!c.value) {
      EXPECT_FALSE(r.has_value()) << c.text;
      continue;
    }
    // A fatal assertion, since the lines below dereference the result.
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->value, *c.value) << c.text;
    EXPECT_EQ(r->rest, c.rest) << c.text;
  }
}

TEST(SmallFunctionsTest, DoubleReader) {
  EXPECT_EQ(readMaybe<double>("1.5"), 1.5);
  EXPECT_EQ(readMaybe<double>(" -2.5e-3"), -2.5e-3);
  EXPECT_EQ(readMaybe<double>("3"), 3.0);
  EXPECT_EQ(readMaybe<double>("0x10"), 16.0);
  EXPECT_EQ(readMaybe<double>("(1.0)"), 1.0);
  EXPECT_EQ(readMaybe<double>("Infinity"), HUGE_VAL);
  EXPECT_EQ(readMaybe<double>("-Infinity"), -HUGE_VAL);
  // NaN is unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(*readMaybe<double>("NaN")));
  // A decimal point needs digits on both sides.
  EXPECT_FALSE(readMaybe<double>(".5").has_value());
  EXPECT_FALSE(readMaybe<double>("1.").has_value());
  EXPECT_FALSE(readMaybe<double>("NaNa").has_value());
  EXPECT_EQ(readMaybe<int64_t>("12"), int64_t{12});
  EXPECT_FALSE(readMaybe<int64_t>("12x").has_value());
  EXPECT_FALSE(readMaybe<int64_t>("").has_value());
}

TEST(SmallFunctionsTest, Ordinals) {
  const std::pair<int64_t, const char*> cases[] = {
      {1, "1st"},     {2, "2nd"},     {3, "3rd"},     {4, "4th"},   {11, "11th"},  {12, "12th"},
      {13, "13th"},   {20, "20th"},   {21, "21st"},   {22, "22nd"}, {23, "23rd"},  {101, "101st"},
      {111, "111st"}, {112, "112nd"}, {211, "211st"}, {0, "0th"},   {-9, "-9st"},  {-1, "-1th"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(formatOrdinal(n), want);
}

TEST(SmallFunctionsTest, UUIDs) {
  const std::string good = "01234567-89ab-cdef-0123-456789abcdef";
  EXPECT_TRUE(isUUID(good));
  // The rows cover an upper-case digit, a short first group, an extra last digit, blanks at either
  // end, the empty text and a wrong separator.
  const std::string bad[] = {"01234567-89Ab-cdef-0123-456789abcdef", "0123456-89ab-cdef-0123-456789abcdef",
                             "01234567-89ab-cdef-0123-456789abcdef0", " " + good, good + " ", "",
                             "01234567-89ab-cdef-0123_456789abcdef"};
  for (const auto& b : bad) EXPECT_FALSE(isUUID(b)) << b;
}

TEST(SmallFunctionsTest, TextAndLists) {
  EXPECT_EQ(commaJoin({"a", "b", "c"}), "a,b,c");
  EXPECT_EQ(commaJoin({}), "");
  EXPECT_EQ(plural(1, "node", "nodes"), "node");
  EXPECT_EQ(plural(0, "node", "nodes"), "nodes");
  EXPECT_EQ(plural(2, "node", "nodes"), "nodes");
  EXPECT_EQ(rStripSpace(" a \t\n"), " a");
  // Trimming follows Unicode, removing a no-break space and an ideographic space but keeping the
  // blank inside. The literal is split because a is a hex digit and would join the escape before
  // it.
  EXPECT_EQ(trim(" \xc2\xa0" "a b\xe3\x80\x80 "), "a b");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim("\xcd\xb8x"), "\xcd\xb8x");  // U+0378 is no space
  EXPECT_EQ(ordNub(std::vector<int>{3, 1, 3, 2, 1}), (std::vector<int>{3, 1, 2}));
  // The pairs are ordered by value, not by count, with the count written first.
  EXPECT_EQ(frequency(Strings{"b", "a", "b", "c", "b"}),
            (std::vector<std::pair<int64_t, std::string>>{{1, "a"}, {3, "b"}, {1, "c"}}));
  // The mean is 5 and the squared deviations add up to 32; dividing by all 8 values gives 4, whose
  // root is 2. Dividing by 7, as for a sample, would fail.
  EXPECT_EQ(stdDev({2, 4, 4, 4, 5, 5, 7, 9}), 2.0);
  EXPECT_EQ(stdDev({3.5}), 0.0);
  EXPECT_TRUE(std::isnan(stdDev({})));
  EXPECT_EQ(defaultHead(0, std::vector<int>{}), 0);
  EXPECT_EQ(applyIf(true, [](int x) { return x + 1; }, 1), 2);
  EXPECT_EQ(applyIf(false, [](int x) { return x + 1; }, 1), 1);
}

TEST(ParseUnitTest, Values) {
  struct Case {
    std::string text;
    int64_t decimal;
    int64_t binary;
  };
  // Results are in MiB, which is also the unit when none is given. Upper-case G is decimal only
  // for parseUnit: 10^9 / 2^20 is 953.67, cut to 953, and -1G gives -953 because the cut goes
  // toward zero. Lower-case g and the GiB form are binary for both functions. The last row holds a
  // dotless i, whose upper case is I, so it reads as mib.
  const Case cases[] = {
      {"512", 512, 512},         {"2g", 2048, 2048},     {"2 GiB", 2048, 2048}, {"1G", 953, 1024},
      {"1gb", 953, 1024},        {"1GB", 953, 1024},     {"100M", 95, 100},     {"1M", 0, 1},
      {"1023M", 975, 1023},      {"1T", 953674, 1048576}, {"-1G", -953, -1024},  {"10 G", 9536, 10240},
      {" (7)", 7, 7},            {"0x10", 16, 16},       {"010", 10, 10},       {"-3", -3, -3},
      {"1mib", 1, 1},            {"1t", 1048576, 1048576}, {"3MB", 2, 3},       {"1m\xc4\xb1" "b", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseUnit(c.text), Result<int64_t>(Ok(c.decimal))) << c.text;
    EXPECT_EQ(parseUnitAssumeBinary(c.text), Result<int64_t>(Ok(c.binary))) << c.text;
  }
}

TEST(ParseUnitTest, Failures) {
  // The message tells which half failed: the number, or the unit after it. Only spaces may
  // separate the two, so a tab becomes part of the unit, as does a trailing blank. In the last row
  // 2^53 times 1024 is 2^63, one more than int64_t holds, and the overflow is reported as a parse
  // failure.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Can't parse string ''"},
      {"G", "Can't parse string 'G'"},
      {"1.5G", "Can't parse string '1.5G'"},
      {"1e3", "Can't parse string '1e3'"},
      {"+3", "Can't parse string '+3'"},
      {"1e", "Unknown unit 'e'"},
      {"1.G", "Unknown unit '.G'"},
      {"10G ", "Unknown unit 'G '"},
      {"10\tG", "Unknown unit '\tG'"},
      {"5k", "Unknown unit 'k'"},
      {"5B", "Unknown unit 'B'"},
      {"9223372036854775808", "Can't parse string '9223372036854775808'"},
      {"9007199254740992g", "Can't parse string '9007199254740992g'"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(parseUnit(text).error(), message) << text;
  EXPECT_EQ(parseUnit("9223372036854775807T"), Result<int64_t>(Bad("Can't parse string '9223372036854775807T'")));
}

TEST(SplitTest, SepSplit) {
  // Each separator adds a piece, even an empty one, so a lone comma gives two. The empty text is
  // the exception and gives none.
  const std::pair<std::string, Strings> cases[] = {
      {"a,b", {"a", "b"}}, {"a,", {"a", ""}},   {",a", {"", "a"}}, {"a,,b", {"a", "", "b"}},
      {",", {"", ""}},     {"abc", {"abc"}},    {"", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sepSplit(',', text), want) << text;
}

TEST(SplitTest, ChompPrefix) {
  struct Case {
    std::string prefix;
    std::string text;
    std::optional<std::string> want;
  };
  // The prefix may lack its last character if the text ends right there: tag matches tag= and
  // leaves nothing, but ta does not. That last character is a whole one, so half of a two-byte
  // letter is no match.
  const Case cases[] = {
      {"tag=", "tag=x", "x"}, {"tag=", "tag=", ""},   {"tag=", "tag", ""},        {"tag=", "ta", std::nullopt},
      {"tag=", "xtag=", std::nullopt}, {"", "abc", "abc"}, {"abc", "ab", ""},    {"abc", "a", std::nullopt},
      {"abc", "abcd", "d"},   {"a", "", ""},        {"t\xc3\xa9", "t", ""},     {"t\xc3\xa9", "t\xc3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chompPrefix(c.prefix, c.text), c.want) << c.prefix << "/" << c.text;
}

TEST(SplitTest, EnsureQuoted) {
  // Letters, digits and dots need no quotes, and Unicode decides what they are: the last row is an
  // accented letter and an Arabic digit.
  const std::pair<std::string, std::string> cases[] = {
      {"abc1.2", "abc1.2"}, {"", ""},         {"a b", "'a b'"},     {"a-b", "'a-b'"}, {"a/b", "'a/b'"},
      {"a_b", "'a_b'"},     {"a:b", "'a:b'"}, {"it's", "'it's'"},   {"\xc3\xa9\xd9\xa3", "\xc3\xa9\xd9\xa3"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ensureQuoted(text), want) << text;
}

TEST(SplitTest, Wrap) {
  struct Case {
    int width;
    std::string text;
    Strings want;
  };
  // A word longer than the width starts on its own line before it is cut, which is why ab stands
  // alone in the third row. Blanks at a break vanish, but those inside a line stay as they were,
  // even a newline. Widths below 1 act as 1.
  const Case cases[] = {
      {10, "the quick brown fox", {"the quick", "brown fox"}},
      {4, "abcdefghij", {"abcd", "efgh", "ij"}},
      {6, "ab cdefghijk", {"ab", "cdefgh", "ijk"}},
      {5, "abcde fghij", {"abcde", "fghij"}},
      {3, "a b c d", {"a b", "c", "d"}},
      {5, "", {}},
      {5, "   \n ", {}},
      {20, " two\nlines ", {"two\nlines"}},
      {4, "ab      cd", {"ab", "cd"}},
      {0, "abc", {"a", "b", "c"}},
      {-3, "a b", {"a", "b"}},
      {2, "\xc3\xa9\xc3\xa9\xc3\xa9", {"\xc3\xa9\xc3\xa9", "\xc3\xa9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap(c.width, c.text), c.want) << c.width << " " << c.text;
}

TEST(EithersTest, SplitAndRecombine) {
  using E = Either<std::string, int>;
  std::vector<E> xs{E::left("a"), E::right(1), E::left("c")};
  auto [ls, rs, trail] = splitEithers(xs);
  // The lefts come out last first. recombineEithers relies on this: it takes from the front of
  // each list and rebuilds the sequence from its end.
  EXPECT_EQ(ls, (Strings{"c", "a"}));
  EXPECT_EQ(rs, (std::vector<int>{1}));
  EXPECT_EQ(trail, (std::vector<bool>{false, true, false}));
  auto back = recombineEithers(ls, rs, trail);
  ASSERT_TRUE(back.isOk());
  EXPECT_EQ(back.value(), xs);
  auto empty = splitEithers(std::vector<E>{});
  EXPECT_TRUE(std::get<2>(empty).empty());
  EXPECT_TRUE(recombineEithers(Strings{}, std::vector<int>{}, {}).value().empty());
}

TEST(EithersTest, RecombineFailures) {
  // True in the trail asks for a right value, and there is none to take.
  EXPECT_EQ(recombineEithers(std::vector<int>{1}, std::vector<int>{}, {true}).error(),
            "Inconsistent trail log: l=[1], r=[],t=True");
  // The single false uses up the 1; the leftover 2 makes the result inconsistent, and the message
  // shows what remained.
  EXPECT_EQ(recombineEithers(std::vector<int>{1, 2}, std::vector<int>{}, {false}).error(),
            "Inconsistent results after recombination, l'=[2], r'=[]");
}

TEST(ListSearchTest, MonadicTheAndFindFirst) {
  EXPECT_EQ(monadicThe("m", std::vector<int>{3}).value(), 3);
  EXPECT_EQ(monadicThe("m", std::vector<int>{3, 3, 3}).value(), 3);
  // Differing elements and an empty list give the same caller-supplied message.
  EXPECT_EQ(monadicThe("m", std::vector<int>{3, 3, 4}).error(), "m");
  EXPECT_EQ(monadicThe("m", std::vector<int>{}).error(), "m");
  // The result is the smallest value from the start upward that the set lacks: 5 itself here, and
  // 4 for start 2 in {0, 2, 3, 7}, where the smaller 1 is not considered.
  EXPECT_EQ(findFirst(5, std::set<int>{1, 2}), 5);
  EXPECT_EQ(findFirst(1, std::set<int>{1, 2, 3, 5}), 4);
  EXPECT_EQ(findFirst(1, std::set<int>{1, 2, 3}), 4);
  EXPECT_EQ(findFirst(1, std::set<int>{1}), 2);
  EXPECT_EQ(findFirst(2, std::set<int>{0, 2, 3, 7}), 4);
  // No larger value exists to return, so the search must throw and not overflow.
  EXPECT_THROW(findFirst(INT64_MAX, std::set<int64_t>{INT64_MAX}), ProgrammingError);
}
