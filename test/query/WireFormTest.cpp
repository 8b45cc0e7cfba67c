/*
 * Pins the JSON form of filter values, regexes and whole filters in both directions, down to the
 * exact text of the failures. Two local helpers feed the cases: one makes a number from its
 * literal without the document parser, the other turns the result of a read into a string. The
 * tests go from the leaves to whole filters, then to the nesting limit. Most are tables of JSON
 * text and expected outcome, so a new case is usually one more row. Reading accepts more spellings
 * than writing produces, which is why some inputs are checked against a different output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvel/Query/Language.hpp"

#include "Helpers.hpp"

using namespace corvel;

namespace {

using querytest::parse;
using querytest::num;
using TFilter = Filter<std::string>;


// A number straight from its literal, whatever range the document parser accepts.
JSValue literal(std::string_view text) {
  // EXPECT does not stop the helper, so a literal that cannot be read gives a default JSValue and
  // the caller's loop goes on with its other rows. The echoed text is cut to 30 characters because
  // one row holds 100000 digits.
  auto r = JSNumber::fromLiteral(text);
  EXPECT_TRUE(r.isOk()) << text.substr(0, 30);
  return r.isOk() ? JSValue::number(r.value()) : JSValue();
}


// A successful read is turned into text too, so a row that expected a failure shows the filter it
// got instead of asking a good result for its error.
std::string readError(std::string_view text) {
  auto r = readJSON<TFilter>(parse(text));
  return r.isBad() ? r.error() : "read as " + show(r.value());
}
}  // namespace

// Whether a number is integral is judged by its value and not by its spelling: 30e-1 is 30/10, so
// it reads as 3, while 2.5 is refused.
TEST(FilterValueJSONTest, NumbersReadAtTheirExactValue) {
  struct Case {
    std::string json;
    std::string value;  // the integer read, or the failure
  };
  // The text ends in the exact fraction in lowest terms, with a negative numerator in parentheses:
  // 2.5 gives 5 % 2, -2.5 gives (-5) % 2 and 0.001 gives 1 % 1000.
  const std::string fractional =
      "Cannot deserialise numeric filter value, expecting integral but got a fractional value: ";
  // Forty digits fit neither a 64-bit integer, which ends at 19 or 20 digits, nor the 53-bit
  // precision of a double, so a detour through either would change the value.
  const std::string forty = "1234567890123456789012345678901234567890";
  // The last three rows are about size. 1e-5000 is a tiny number, yet it gets the same "too large"
  // message, and not the fractional one that 0.001 gets.
  const Case cases[] = {
      {"3", "3"},
      {"3.0", "3"},
      {"30e-1", "3"},
      {"1e3", "1000"},
      {"-0", "0"},
      {"-" + forty, "-" + forty},
      {"2.5", fractional + "5 % 2"},
      {"-2.5", fractional + "(-5) % 2"},
      {"0.001", fractional + "1 % 1000"},
      {"1e10000", "Cannot deserialise numeric filter value: number too large"},
      {std::string(100000, '7'), "Cannot deserialise numeric filter value: number too large"},
      {"1e-5000", "Cannot deserialise numeric filter value: number too large"},
  };
  for (const auto& c : cases) {
    auto r = readJSON<FilterValue>(literal(c.json));
    // A value that was read as text becomes the word "text", which matches no row, so
    // numericValue() is called only on numbers.
    std::string got =
        r.isBad() ? r.error() : (r.value().isQuotedString() ? "text" : r.value().numericValue().toString());
    EXPECT_EQ(got, c.value) << c.json.substr(0, 30);
  }
  // Written back with the same digits.
  auto big = readJSON<FilterValue>(parse(forty));
  // ASSERT leaves the test here on a failed read, before value() is used below.
  ASSERT_TRUE(big.isOk());
  EXPECT_EQ(encodeJSON(showFilterValue(big.value())), forty);
  EXPECT_EQ(encodeJSON(showFilterValue(num(-7))), "-7");
}

TEST(FilterValueJSONTest, OtherKinds) {
  // The rejected value follows the prefix with a space after each comma and colon, unlike the
  // compact output of encodeJSON: ["a","b"] is reported as ["a", "b"]. Object keys keep their
  // input order, k before j.
  const std::string prefix = "Cannot deserialise filter value, expecting string or integer, got ";
  struct Case {
    std::string json, failure;
  };
  const Case cases[] = {
      {"null", prefix + "null"},
      {"true", prefix + "true"},
      {"false", prefix + "false"},
      {"[1, 2]", prefix + "[1, 2]"},
      {"[\"a\",\"b\"]", prefix + "[\"a\", \"b\"]"},
      {"{\"k\":1,\"j\":[]}", prefix + "{\"k\": 1, \"j\": []}"},
  };
  for (const auto& c : cases) EXPECT_EQ(readJSON<FilterValue>(parse(c.json)).error(), c.failure) << c.json;
  // Quotes decide the kind: "5" stays text and does not become the number 5, and the empty string
  // is a valid value.
  EXPECT_EQ(readJSON<FilterValue>(parse("\"5\"")).value(), QuotedString("5"));
  EXPECT_EQ(readJSON<FilterValue>(parse("\"\"")).value(), QuotedString(""));
  EXPECT_EQ(readJSONs<FilterValue>(parse("\"a\"")).error(), "Unable to read list");
  auto list = readJSONs<FilterValue>(parse("[\"a\", 1]"));
  ASSERT_TRUE(list.isOk());
  EXPECT_EQ(list.value(), (std::vector<FilterValue>{QuotedString("a"), num(1)}));
  EXPECT_EQ(encodeJSON(showJSONs(list.value())), "[\"a\",1]");
}

// A regex may come as a string or as an array of one-character strings. Both forms give equal
// values, and writing uses the string form.
TEST(FilterRegexJSONTest, SourceTextAndCompilation) {
  auto fromArray = readJSON<FilterRegex>(parse("[\"a\",\"b\"]"));
  auto fromString = readJSON<FilterRegex>(parse("\"ab\""));
  ASSERT_TRUE(fromArray.isOk());
  ASSERT_TRUE(fromString.isOk());
  EXPECT_EQ(fromArray.value(), fromString.value());
  EXPECT_EQ(encodeJSON(showJSON(fromArray.value())), "\"ab\"");
  // A character is one code point, however many bytes it takes.
  EXPECT_EQ(readJSON<FilterRegex>(parse("[\"\\u00e9\", \"\\u4e2d\"]")).value().stringRegex(), "\xC3\xA9\xE4\xB8\xAD");
  struct Case {
    std::string json, failure;
  };
  // An array element must be exactly one character, so ["ab"] fails as a Char and not as a String.
  // For the unclosed group the number in the message is the offset where the pattern ends: 2 for
  // "(x", 1 for "(".
  const Case cases[] = {
      {"5", "Unable to read String"},       {"null", "Unable to read String"},
      {"{}", "Unable to read String"},      {"[\"ab\"]", "Unable to read Char"},
      {"[\"a\",1]", "Unable to read Char"}, {"\"(x\"", "(2,\"missing closing parenthesis\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(readJSON<FilterRegex>(parse(c.json)).error(), c.failure) << c.json;
  // A list stops at the first bad pattern.
  EXPECT_EQ(readJSONs<FilterRegex>(parse("[\"a\", \"(\", 5]")).error(), "(1,\"missing closing parenthesis\")");
  EXPECT_EQ(readJSONs<FilterRegex>(parse("[]")).value().size(), 0u);
}

TEST(FilterWireFormTest, RoundTrips) {
  struct Case {
    std::string json;  // compact, as written
    TFilter filter;
  };
  // An empty conjunction or disjunction keeps its operator and stays distinct from the empty
  // filter, which is null. The text must be compact, since it is compared with the output as it
  // stands.
  const Case cases[] = {
      {"null", EmptyFilter()},
      {"[\"&\"]", AndFilter({})},
      {"[\"|\"]", OrFilter({})},
      {"[\"&\",null]", AndFilter({EmptyFilter()})},
      {"[\"!\",[\"?\",\"up\"]]", NotFilter(TrueFilter("up"))},
      {"[\"|\",[\"==\",\"name\",\"x\"],[\"<\",\"a\",-1],[\">\",\"b\",2],[\"<=\",\"c\",3],[\">=\",\"d\",4]]",
       OrFilter({EQFilter("name", QuotedString("x")), LTFilter("a", num(-1)), GTFilter("b", num(2)),
                 LEFilter("c", num(3)), GEFilter("d", num(4))})},
      {"[\"=~\",\"name\",\"^a\"]", RegexpFilter("name", mkRegex("^a").value())},
      {"[\"=[]\",\"tags\",\"x\"]", ContainsFilter("tags", QuotedString("x"))},
  };
  // Each row is written first and then read back from the same text, so an error that cancels
  // itself out between writer and reader still shows in the first comparison.
  for (const auto& c : cases) {
    EXPECT_EQ(encodeJSON(showJSON(c.filter)), c.json);
    auto back = readJSON<TFilter>(parse(c.json));
    ASSERT_TRUE(back.isOk()) << c.json << ": " << back.error();
    EXPECT_EQ(back.value(), c.filter) << c.json;
  }
}

// The old spellings have no filter of their own. "=" reads as EQFilter and "!=" as NotFilter
// around EQFilter, so a value read from "!=" is written as two nested arrays.
TEST(FilterWireFormTest, LegacyOperatorsAreReadNeverWritten) {
  auto eq = readJSON<TFilter>(parse("[\"=\",\"name\",\"x\"]"));
  ASSERT_TRUE(eq.isOk());
  EXPECT_EQ(eq.value(), EQFilter("name", QuotedString("x")));
  EXPECT_EQ(encodeJSON(showJSON(eq.value())), "[\"==\",\"name\",\"x\"]");
  auto ne = readJSON<TFilter>(parse("[\"!=\",\"name\",1]"));
  ASSERT_TRUE(ne.isOk());
  EXPECT_EQ(ne.value(), NotFilter(EQFilter("name", num(1))));
  EXPECT_EQ(encodeJSON(showJSON(ne.value())), "[\"!\",[\"==\",\"name\",1]]");
  // A field may come as its characters.
  EXPECT_EQ(readJSON<TFilter>(parse("[\"?\",[\"u\",\"p\"]]")).value(), TrueFilter("up"));
}

TEST(FilterWireFormTest, Messages) {
  const std::string shape = "Cannot deserialise filter: expected array [string, args], got ";
  // The value shown after this text is the array without its operator: ["==", "a", 1, 2] is
  // reported as ["a", 1, 2].
  const std::string pair = "Cannot deserialise field/value pair, expected [fieldname, value] but got ";
  struct Case {
    std::string json, failure;
  };
  // Operators are matched exactly, so a leading or trailing space makes them unknown.
  const Case cases[] = {
      {"[]", shape + "[]"},
      {"5", shape + "5"},
      {"{\"a\": 1}", shape + "{\"a\": 1}"},
      {"\"==\"", shape + "\"==\""},
      {"true", shape + "true"},
      {"[1, \"a\"]", shape + "[1, \"a\"]"},
      {"[\"==\"]", pair + "[]"},
      {"[\"<\", \"a\"]", pair + "[\"a\"]"},
      {"[\"==\", \"a\", 1, 2]", pair + "[\"a\", 1, 2]"},
      {"[\"=~\", \"a\"]", pair + "[\"a\"]"},
      {"[\"!\"]", "Cannot deserialise field, expected [filter] but got []"},
      {"[\"?\", \"a\", \"b\"]", "Cannot deserialise field, expected [fieldname] but got [\"a\", \"b\"]"},
      {"[\"?\"]", "Cannot deserialise field, expected [fieldname] but got []"},
      {"[\"===\"]", "Unknown filter operand '==='"},
      {"[\" ==\", \"a\", 1]", "Unknown filter operand ' =='"},
      {"[\"== \", \"a\", 1]", "Unknown filter operand '== '"},
      {"[\"\\\"\"]", "Unknown filter operand '\"'"},
      // The shape comes before the arguments.
      {"[\"!\", 5, [\"?\"]]", "Cannot deserialise field, expected [filter] but got [5, [\"?\"]]"},
      {"[\"==\", 5]", pair + "[5]"},
      // Arguments are read in order; inner failures come back unchanged.
      {"[\"&\", 3]", shape + "3"},
      {"[\"&\", null, [\"!\"], 5]", "Cannot deserialise field, expected [filter] but got []"},
      {"[\"|\", [\"?\", 1]]", "Unable to read String"},
      {"[\"==\", 5, {}]", "Unable to read String"},
      {"[\"==\", [\"ab\"], 1]", "Unable to read Char"},
      {"[\"==\", \"a\", 2.5]",
       "Cannot deserialise numeric filter value, expecting integral but got a fractional value: 5 % 2"},
      {"[\"!=\", \"a\", null]", "Cannot deserialise filter value, expecting string or integer, got null"},
      {"[\"=~\", \"a\", \"(\"]", "(1,\"missing closing parenthesis\")"},
      {"[\"=~\", \"a\", 1]", "Unable to read String"},
  };
  for (const auto& c : cases) EXPECT_EQ(readError(c.json), c.failure) << c.json;
  EXPECT_EQ(readJSONs<TFilter>(parse("{}")).error(), "Unable to read list");
  // The null is a valid first element, the empty filter, so the error comes from the second one
  // and carries no position.
  EXPECT_EQ(readJSONs<TFilter>(parse("[null, [\"!\"]]")).error(),
            "Cannot deserialise field, expected [filter] but got []");
  auto list = readJSONs<TFilter>(parse("[null, [\"?\", \"a\"]]"));
  ASSERT_TRUE(list.isOk());
  EXPECT_EQ(list.value(), (std::vector<TFilter>{EmptyFilter(), TrueFilter("a")}));
  EXPECT_EQ(encodeJSON(showJSONs(list.value())), "[null,[\"?\",\"a\"]]");
}

TEST(FilterWireFormTest, NestingIsBounded) {
  // The filters are built as values, so no text parser takes part in the depth check.
  JSValue deep = JSValue::array({JSValue::string("?"), JSValue::string("a")});
  // Each round wraps the previous value once more. 600 rounds give 601 nested arrays with the
  // innermost one, which is past 512.
  for (int i = 0; i < 600; ++i) deep = JSValue::array({JSValue::string("!"), deep});
  auto r = readJSON<TFilter>(deep);
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error(), "Cannot deserialise filter: nested deeper than 512 levels");
  JSValue fine = JSValue::array({JSValue::string("?"), JSValue::string("a")});
  // 500 rounds give 501 nested arrays, which is within the limit; the exact boundary is not
  // tested.
  for (int i = 0; i < 500; ++i) fine = JSValue::array({JSValue::string("!"), fine});
  EXPECT_TRUE(readJSON<TFilter>(fine).isOk());
}
