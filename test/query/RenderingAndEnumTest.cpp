/*
 * Pins how query values render as text and how the enum helpers convert, step and build ranges.
 * The rendering follows the conventions of Haskell's Show: at passes a precedence to showsPrec,
 * which decides on the outer parentheses. The enum tests compare ordinals, lists and the messages
 * that thrown captures from out-of-range calls. In both tables the text is computed while the
 * table is built, so the loops below them only compare strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvel/Query/Language.hpp"
#include "Corvel/Types/EnumRange.hpp"

#include "Helpers.hpp"

using namespace corvel;

namespace {

using querytest::thrown;
using TFilter = Filter<std::string>;

// showsPrec appends to its output string, hence the fresh one for each call. Precedence 0 stands
// for a value on its own, and 11 for a value used as a constructor's argument, where anything that
// itself takes arguments needs parentheses.
template <class T>
std::string at(int prec, const T& x) {
  std::string out;
  showsPrec(prec, x, out);
  return out;
}

}  // namespace

TEST(QueryRenderingTest, GoldenTexts) {
  const FilterRegex re = mkRegex("^a\\d").value();
  struct Case {
    std::string text, expected;
  };
  // Constructors without arguments stay bare even at 11, as QRNode does, while records and empty
  // lists under a constructor get parentheses. Negative numbers are wrapped and positive ones are
  // not. A regex is the exception: it stays bare as an argument. In strings, the bytes C3 A9 are
  // one UTF-8 character, code 233, and \& stops the following 1 from being read as part of that
  // number; it likewise keeps \SO followed by H from reading as \SOH. The C++ literal is split
  // before the 1 because a hex escape would swallow that digit too.
  const Case cases[] = {
      {at(0, ItemTypeOpCode(QueryTypeOp::QRNode)), "ItemTypeOpCode QRNode"},
      {at(11, ItemTypeOpCode(QueryTypeOp::QRNode)), "(ItemTypeOpCode QRNode)"},
      {at(11, ItemTypeLuxi(QueryTypeLuxi::QRFilter)), "(ItemTypeLuxi QRFilter)"},
      {at(11, QueryTypeOp::QRNode), "QRNode"},
      {at(11, FieldType::QFTNumberFloat), "QFTNumberFloat"},
      {at(11, ResultStatus::RSUnavail), "RSUnavail"},
      {at(0, NotFilter(TFilter())), "NotFilter EmptyFilter"},
      {at(0, NotFilter(NotFilter(TFilter()))), "NotFilter (NotFilter EmptyFilter)"},
      {at(11, TFilter()), "EmptyFilter"},
      {at(0, OrFilter({TFilter(), NotFilter(TFilter())})), "OrFilter [EmptyFilter,NotFilter EmptyFilter]"},
      {at(0, AndFilter({})), "AndFilter []"},
      {at(11, AndFilter({})), "(AndFilter [])"},
      {at(0, TrueFilter("up")), "TrueFilter \"up\""},
      {at(0, EQFilter("name", QuotedString("x"))), "EQFilter \"name\" (QuotedString \"x\")"},
      {at(0, LTFilter("a", NumericValue(BigInt(-5)))), "LTFilter \"a\" (NumericValue (-5))"},
      {at(0, GTFilter("a", NumericValue(BigInt(5)))), "GTFilter \"a\" (NumericValue 5)"},
      {at(0, LEFilter("a", NumericValue(BigInt(0)))), "LEFilter \"a\" (NumericValue 0)"},
      {at(0, GEFilter("a", NumericValue(*BigInt::fromDecimal("-123456789012345678901234567890")))),
       "GEFilter \"a\" (NumericValue (-123456789012345678901234567890))"},
      {at(11, ContainsFilter("tags", QuotedString(""))), "(ContainsFilter \"tags\" (QuotedString \"\"))"},
      {at(0, NumericValue(BigInt(-5))), "NumericValue (-5)"},
      {at(11, NumericValue(BigInt(5))), "(NumericValue 5)"},
      {at(0, QuotedString("q\"b\\n\n")), "QuotedString \"q\\\"b\\\\n\\n\""},
      {at(0, QuotedString("\xC3\xA9"
                          "1")),
       "QuotedString \"\\233\\&1\""},
      {at(0, QuotedString("\x0EH")), "QuotedString \"\\SO\\&H\""},
      {at(11, re), "mkRegex \"^a\\\\d\""},
      {at(0, RegexpFilter("name", re)), "RegexpFilter \"name\" mkRegex \"^a\\\\d\""},
      {at(11, RegexpFilter("name", re)), "(RegexpFilter \"name\" mkRegex \"^a\\\\d\")"},
      {at(0, ResultEntry{ResultStatus::RSNoData, std::nullopt}),
       "ResultEntry {rentryStatus = RSNoData, rentryValue = Nothing}"},
      {at(11, ResultEntry{ResultStatus::RSNoData, std::nullopt}),
       "(ResultEntry {rentryStatus = RSNoData, rentryValue = Nothing})"},
      {at(0, ResultEntry{ResultStatus::RSNormal, JSValue::boolean(true)}),
       "ResultEntry {rentryStatus = RSNormal, rentryValue = Just (JSBool True)}"},
      {at(0, QueryFieldsResult{}), "QueryFieldsResult {qfieldresFields = []}"},
      {at(11, QueryFieldsResult{}), "(QueryFieldsResult {qfieldresFields = []})"},
      {at(0, QueryResult{{}, {{}}}), "QueryResult {qresFields = [], qresData = [[]]}"},
      {at(0, QueryResult{{}, {{ResultEntry{ResultStatus::RSOffline, std::nullopt}}}}),
       "QueryResult {qresFields = [], qresData = [[ResultEntry {rentryStatus = RSOffline, rentryValue = Nothing}]]}"},
      {at(11, FieldDefinition{"n", "", FieldType::QFTTimestamp, "d"}),
       "(FieldDefinition {fdefName = \"n\", fdefTitle = \"\", fdefKind = QFTTimestamp, fdefDoc = \"d\"})"},
      {at(0, std::vector<TFilter>{TrueFilter("a"), TFilter()}), "[TrueFilter \"a\",EmptyFilter]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// Ordinals start at 0, so the last one is the number of values less one: seven op kinds end at 6.
// Adding an enum value shifts these numbers and the ranges in the messages below.
TEST(QueryEnumTest, OrdinalsAndBounds) {
  EXPECT_EQ(enumFromEnum(enumMaxBound<QueryTypeOp>()), 6);
  EXPECT_EQ(enumFromEnum(enumMaxBound<QueryTypeLuxi>()), 2);
  EXPECT_EQ(enumFromEnum(enumMaxBound<FieldType>()), 7);
  EXPECT_EQ(enumFromEnum(enumMaxBound<ResultStatus>()), 4);
  EXPECT_EQ(enumMinBound<QueryTypeOp>(), QueryTypeOp::QRCluster);
  EXPECT_EQ(enumMaxBound<QueryTypeOp>(), QueryTypeOp::QRNetwork);
  EXPECT_EQ(enumMinBound<ResultStatus>(), ResultStatus::RSNormal);
  for (FieldType k : enumAll<FieldType>()) EXPECT_EQ(enumToEnum<FieldType>(enumFromEnum(k)), k);
  for (QueryTypeLuxi k : enumAll<QueryTypeLuxi>()) EXPECT_EQ(enumToEnum<QueryTypeLuxi>(enumFromEnum(k)), k);

  struct Case {
    std::string failure, expected;
  };
  // The tags tried lie just outside the range, such as 8 for a maximum of 7. If a call did not
  // throw, thrown would return "nothing thrown", which equals none of the expected texts.
  const Case cases[] = {
      {thrown([] { enumToEnum<QueryTypeLuxi>(-1); }),
       "toEnum{QueryTypeLuxi}: tag (-1) is outside of enumeration's range (0,2)"},
      {thrown([] { enumToEnum<FieldType>(8); }), "toEnum{FieldType}: tag (8) is outside of enumeration's range (0,7)"},
      {thrown([] { enumToEnum<ResultStatus>(5); }),
       "toEnum{ResultStatus}: tag (5) is outside of enumeration's range (0,4)"},
      {thrown([] { enumToEnum<QueryTypeOp>(7); }),
       "toEnum{QueryTypeOp}: tag (7) is outside of enumeration's range (0,6)"},
      {thrown([] { enumSucc(FieldType::QFTOther); }),
       "succ{FieldType}: tried to take `succ' of last tag in enumeration"},
      {thrown([] { enumSucc(QueryTypeOp::QRNetwork); }),
       "succ{QueryTypeOp}: tried to take `succ' of last tag in enumeration"},
      {thrown([] { enumPred(ResultStatus::RSNormal); }),
       "pred{ResultStatus}: tried to take `pred' of first tag in enumeration"},
      {thrown([] { enumPred(QueryTypeLuxi::QRLock); }),
       "pred{QueryTypeLuxi}: tried to take `pred' of first tag in enumeration"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.failure, c.expected);
  // These steps end exactly on the last and the first value, so the bounds themselves must be
  // reachable.
  EXPECT_EQ(enumSucc(FieldType::QFTTimestamp), FieldType::QFTOther);
  EXPECT_EQ(enumPred(QueryTypeLuxi::QRJob), QueryTypeLuxi::QRLock);
}

TEST(QueryEnumTest, Ranges) {
  using Op = QueryTypeOp;
  using Lx = QueryTypeLuxi;
  using RS = ResultStatus;
  EXPECT_EQ(enumFrom(RS::RSUnavail), (std::vector<RS>{RS::RSUnavail, RS::RSOffline}));
  EXPECT_EQ(enumFrom(Lx::QRFilter), (std::vector<Lx>{Lx::QRFilter}));
  // A start beyond the end gives an empty list, not a descending one; equal ends give one value.
  EXPECT_EQ(enumFromTo(RS::RSUnavail, RS::RSUnknown), (std::vector<RS>{}));
  EXPECT_EQ(enumFromTo(RS::RSUnknown, RS::RSUnknown), (std::vector<RS>{RS::RSUnknown}));
  // The step is the second ordinal minus the first: 0 and 2 give 0, 2, 4, 6. Without a limit the
  // range runs to the last value for a rising step, and to the first value for a falling one, as
  // in the next check.
  EXPECT_EQ(enumFromThen(Op::QRCluster, Op::QRNode),
            (std::vector<Op>{Op::QRCluster, Op::QRNode, Op::QROs, Op::QRNetwork}));
  EXPECT_EQ(
      enumFromThen(Op::QRNetwork, Op::QRExport),
      (std::vector<Op>{Op::QRNetwork, Op::QRExport, Op::QROs, Op::QRGroup, Op::QRNode, Op::QRInstance, Op::QRCluster}));
  EXPECT_EQ(enumFromThen(Op::QRExport, Op::QRCluster), (std::vector<Op>{Op::QRExport, Op::QRCluster}));
  // The step is -3 with limit 1: 6 and 3 are kept, and 0 would pass the limit.
  EXPECT_EQ(enumFromThenTo(Op::QRNetwork, Op::QRGroup, Op::QRInstance), (std::vector<Op>{Op::QRNetwork, Op::QRGroup}));
  // The second value only sets the step. Here it is 2 with limit 1, so QRFilter itself is left
  // out.
  EXPECT_EQ(enumFromThenTo(Lx::QRLock, Lx::QRFilter, Lx::QRJob), (std::vector<Lx>{Lx::QRLock}));
  // The start, 1, is already past the limit 0 for a rising step, so not even the start is
  // included.
  EXPECT_EQ(enumFromThenTo(Lx::QRJob, Lx::QRFilter, Lx::QRLock), (std::vector<Lx>{}));
  EXPECT_EQ(enumFromThenTo(RS::RSOffline, RS::RSNormal, RS::RSUnknown), (std::vector<RS>{RS::RSOffline}));
  EXPECT_EQ(enumFromThenTo(RS::RSUnknown, RS::RSNormal, RS::RSUnavail), (std::vector<RS>{}));
  // A zero step is accepted when the start lies beyond the limit, since the range is then empty
  // and ends at once.
  EXPECT_EQ(enumFromThenTo(Lx::QRJob, Lx::QRJob, Lx::QRLock), (std::vector<Lx>{}));
  // A zero step that would never end is refused.
  EXPECT_EQ(thrown([] { enumFromThen(Lx::QRJob, Lx::QRJob); }),
            "enumFromThenTo{QueryTypeLuxi}: a step of zero never ends");
  // Here the limit 2 is above the start 1, so a zero step could not reach it.
  EXPECT_EQ(thrown([] { enumFromThenTo(Lx::QRJob, Lx::QRJob, Lx::QRFilter); }),
            "enumFromThenTo{QueryTypeLuxi}: a step of zero never ends");
  // The same ranges produced on demand.
  EXPECT_EQ(enumRangeFromThen(Op::QRCluster, Op::QRNode).toVector(),
            (std::vector<Op>{Op::QRCluster, Op::QRNode, Op::QROs, Op::QRNetwork}));
  EXPECT_TRUE(enumRangeFromThenTo(Lx::QRJob, Lx::QRFilter, Lx::QRLock).empty());
}
