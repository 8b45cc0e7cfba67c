/*
 * Pins how PyType values are rendered by showValue as ht.T names, printed by show as constructor
 * trees, and compared. It then drives pyType, which turns a type expression into such a tree or an
 * error, and pyOptionalType, which adds an optional flag to that step. Parsed results are mostly
 * compared through show, so a change in the text form also breaks the parsing cases.
 */
#include "Corvel/THH/PyType.hpp"

#include <gtest/gtest.h>

#include "Corvel/Show.hpp"

namespace corvel {
namespace {

using PT = PyType;

PT other(const char* n) { return PT::PTOther(n); }

TEST(PyTypeTest, Rendering) {
  // The joined names such as ht.TMaybeBool need a PTMaybe directly around a bare dict, list, Bool
  // or NonEmptyString. The match is exact, so String and bool take the general form, and so does
  // an applied list. PTApp(other("Maybe"), ...) is an ordinary application and gives
  // ht.TMaybe(ht.TBool).
  struct Case {
    PT t;
    const char* want;
  } cases[] = {
      {PT::PTMaybe(PT::PTDictOf()), "ht.TMaybeDict"},
      {PT::PTMaybe(PT::PTListOf()), "ht.TMaybeList"},
      {PT::PTMaybe(other("Bool")), "ht.TMaybeBool"},
      {PT::PTMaybe(other("NonEmptyString")), "ht.TMaybeString"},
      {PT::PTMaybe(other("String")), "ht.TMaybe(ht.TString)"},
      {PT::PTMaybe(other("bool")), "ht.TMaybe(ht.Tbool)"},
      {PT::PTMaybe(PT::PTMaybe(other("Bool"))), "ht.TMaybe(ht.TMaybeBool)"},
      {PT::PTMaybe(PT::PTApp(PT::PTListOf(), {other("Int")})), "ht.TMaybe(ht.TListOf(ht.TInt))"},
      {PT::PTApp(other("Maybe"), {other("Bool")}), "ht.TMaybe(ht.TBool)"},
      {PT::PTApp(other("Maybe"), {other("NonEmptyString")}), "ht.TMaybe(ht.TNonEmptyString)"},
      {PT::PTApp(PT::PTOr(), {PT::PTNone(), other("JobIdListOnly")}), "ht.TOr(ht.TNone, ht.TJobIdListOnly)"},
      {PT::PTMaybe(PT::PTApp(other("Positive"), {other("Int")})), "ht.TMaybe(ht.TPositive(ht.TInt))"},
      {PT::PTApp(PT::PTTupleOf(),
                 {PT::PTApp(PT::PTDictOf(), {other("String"), other("String")}),
                  PT::PTApp(PT::PTListOf(), {other("String")}),
                  PT::PTApp(PT::PTDictOf(),
                            {other("String"),
                             PT::PTApp(PT::PTListOf(), {PT::PTApp(PT::PTListOf(), {other("String")})})})}),
       "ht.TTupleOf(ht.TDictOf(ht.TString, ht.TString), ht.TListOf(ht.TString), "
       "ht.TDictOf(ht.TString, ht.TListOf(ht.TListOf(ht.TString))))"},
      {PT::PTApp(PT::PTSetOf(), {}), "ht.TSetOf()"},
      {other(""), "ht.T"},
      {PT::PTAny(), "ht.TAny"},
      {PT::PTObject(), "ht.TObject"},
  };
  for (const auto& c : cases) EXPECT_EQ(showValue(c.t), c.want) << show(c.t);
  // A value list is joined by a bare comma, unlike the ", " between the arguments of an
  // application.
  EXPECT_EQ(showValueList({PT::PTAny(), PT::PTNone()}), "[ht.TAny,ht.TNone]");
  EXPECT_EQ(showValueList({}), "[]");
}

TEST(PyTypeTest, TextFormEqualityAndOrder) {
  // An argument is parenthesised when its constructor carries data, but not inside a list, where
  // the brackets already delimit it.
  EXPECT_EQ(show(PT::PTApp(other("Maybe"), {other("Int"), PT::PTAny()})),
            R"(PTApp (PTOther "Maybe") [PTOther "Int",PTAny])");
  EXPECT_EQ(show(PT::PTMaybe(PT::PTMaybe(PT::PTNone()))), "PTMaybe (PTMaybe PTNone)");
  EXPECT_EQ(show(std::vector<PT>{PT::PTMaybe(other("a\"b"))}), R"([PTMaybe (PTOther "a\"b")])");
  EXPECT_EQ(PT::PTApp(other("A"), {other("B")}), PT::PTApp(other("A"), {other("B")}));
  EXPECT_NE(PT::PTApp(other("A"), {other("B")}), PT::PTApp(other("A"), {}));
  // The constructor decides first: PTMaybe sorts before PTApp and PTApp before PTOther, even where
  // the names inside would say the opposite.
  EXPECT_LT(PT::PTMaybe(other("Z")), PT::PTApp(other("A"), {}));
  EXPECT_LT(PT::PTApp(other("Z"), {}), other("A"));
  EXPECT_LT(other("Bool"), other("Int"));
  // Within PTApp the applied type is compared before the arguments, and an argument list that is a
  // prefix of another sorts first.
  EXPECT_LT(PT::PTApp(other("A"), {other("B")}), PT::PTApp(other("A"), {other("B"), other("A")}));
  EXPECT_LT(PT::PTApp(other("A"), {other("C")}), PT::PTApp(other("B"), {other("A")}));
}

std::string describe(const char* expr) {
  auto r = pyType(expr);
  return r.isOk() ? show(r.value()) : r.error();
}

TEST(PyTypeTest, DescribingTypes) {
  // Known containers become constructors, qualified or not, while Maybe stays a plain PTOther that
  // is applied. Type variables and functions are refused, and the error quotes the innermost part
  // that failed: "Maybe (a -> b)" reports a -> b.
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"[NonEmptyString]", R"(PTApp PTListOf [PTOther "NonEmptyString"])"},
      {"(Int, Int)", R"(PTApp PTTupleOf [PTOther "Int",PTOther "Int"])"},
      {"Map String (JSObject JSValue)", R"(PTApp PTDictOf [PTOther "String",PTApp PTObject [PTAny]])"},
      {"NonNegative Int", R"(PTApp (PTOther "NonNegative") [PTOther "Int"])"},
      {"ListSet VerifyOptionalChecks", R"(PTApp PTSetOf [PTOther "VerifyOptionalChecks"])"},
      {"Either () JobIdListOnly", R"(PTApp PTOr [PTNone,PTOther "JobIdListOnly"])"},
      {"Maybe NonEmptyString", R"(PTApp (PTOther "Maybe") [PTOther "NonEmptyString"])"},
      {"String", R"(PTOther "String")"},
      {"()", "PTNone"},
      {"[]", "PTListOf"},
      {"(,,)", "PTTupleOf"},
      {"Data.Map.Map Int Bool", R"(PTApp PTDictOf [PTOther "Int",PTOther "Bool"])"},
      {"Data.Set.Set Int", R"(PTApp PTSetOf [PTOther "Int"])"},
      {"GenericContainer String Int", R"(PTApp PTDictOf [PTOther "String",PTOther "Int"])"},
      {"[a]", "unhandled case for type a"},
      {"Int -> Int", "unhandled case for type Int -> Int"},
      {"Maybe (a -> b)", "unhandled case for type a -> b"},
      {"[Int", "unhandled case for type [Int"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.expr), c.want) << c.expr;
  // The flag, not the text, produces PTMaybe. The last two renderings therefore differ: flag true
  // with NonEmptyString gives the joined name, while Maybe written in the expression gives the
  // long form.
  EXPECT_EQ(pyOptionalType(false, "Int").value(), other("Int"));
  EXPECT_EQ(pyOptionalType(true, "NonEmptyString").value(), PT::PTMaybe(other("NonEmptyString")));
  EXPECT_EQ(showValue(pyOptionalType(true, "NonEmptyString").value()), "ht.TMaybeString");
  EXPECT_EQ(showValue(pyOptionalType(false, "Maybe NonEmptyString").value()), "ht.TMaybe(ht.TNonEmptyString)");
  EXPECT_EQ(pyOptionalType(true, "b").error(), "unhandled case for type b");
}

}  // namespace
}  // namespace corvel
