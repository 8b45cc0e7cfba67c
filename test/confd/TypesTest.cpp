/*
 * Pins the five confd enumerations: their raw numbers, their JSON and debug forms, and the
 * stepping and range functions over them. All of these rest on one rule, that a value's number is
 * its position in the declaration, counted from zero. Reordering or inserting a value therefore
 * changes what is sent as well as the ranges and comparisons here. Bad JSON gives an error result,
 * whereas stepping outside an enumeration in code raises ProgrammingError.
 */
#include "Corvel/Confd/Types.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Show.hpp"
#include "../support/ReadShown.hpp"

namespace corvel {
namespace {

using readtest::parse;
using readtest::readShown;

// Together the last number and the size fix the extent: ReqDataCollectors is 11 and there are 12
// request types, so the numbers run from 0 to 11 without a gap.
TEST(ConfdTypes, RawValuesArePositions) {
  EXPECT_EQ(confdRequestTypeToRaw(ConfdRequestType::ReqDataCollectors), 11);
  EXPECT_EQ(confdRequestTypeToRaw(ConfdRequestType::ReqNodeInstances), 8);
  EXPECT_EQ(confdReplyStatusToRaw(ConfdReplyStatus::ReplyStatusNotImpl), 2);
  EXPECT_EQ(confdNodeRoleToRaw(ConfdNodeRole::NodeRoleDrained), 3);
  EXPECT_EQ(confdErrorTypeToRaw(ConfdErrorType::ConfdErrorArgument), 2);
  EXPECT_EQ(confdReqFieldToRaw(ConfdReqField::ReqFieldMNodePip), 2);
  EXPECT_EQ(enumAll<ConfdRequestType>().size(), 12u);
  EXPECT_EQ(enumAll<ConfdNodeRole>().size(), 5u);
}

// The number is rounded first and checked against the range afterwards. Ties go to the even
// neighbour, so 7.5 and 8.5 both give 8, ReqNodeInstances. At the edges, -0.5 becomes 0 and is
// accepted while -0.6 becomes -1 and is refused; 11.4 passes as 11 but 11.5 becomes 12, one too
// many. The error shows the rounded number, not the one in the text. A value such as 1e19, beyond
// a signed 64-bit integer, already fails as an Int, as does a quoted number.
TEST(ConfdTypes, ReadsNumbersRoundingHalfToEven) {
  struct Case {
    // Holding the reader as a function lets one table cover all five enumerations.
    std::function<std::string(const std::string&)> read;
    std::string json;
    std::string expected;
  };
  const auto req = readShown<ConfdRequestType>;
  const auto status = readShown<ConfdReplyStatus>;
  const auto role = readShown<ConfdNodeRole>;
  const auto err = readShown<ConfdErrorType>;
  const auto field = readShown<ConfdReqField>;
  const Case cases[] = {
      {req, "7.5", "ReqNodeInstances"},
      {req, "8.5", "ReqNodeInstances"},
      {req, "11.4", "ReqDataCollectors"},
      {req, "-0.5", "ReqPing"},
      {req, "11.5", "Bad Invalid string value for type ConfdRequestType: 12"},
      {req, "-0.6", "Bad Invalid string value for type ConfdRequestType: -1"},
      {req, "\"3\"", "Bad Can't parse value for 'ConfdRequestType': Unable to read Int"},
      {req, "{}", "Bad Can't parse value for 'ConfdRequestType': Unable to read Int"},
      {status, "2.5", "ReplyStatusNotImpl"},
      {status, "0.5", "ReplyStatusOk"},
      {status, "2.6", "Bad Invalid string value for type ConfdReplyStatus: 3"},
      {status, "false", "Bad Can't parse value for 'ConfdReplyStatus': Unable to read Int"},
      {role, "3.5", "NodeRoleRegular"},
      {role, "4.6", "Bad Invalid string value for type ConfdNodeRole: 5"},
      {role, "null", "Bad Can't parse value for 'ConfdNodeRole': Unable to read Int"},
      {role, "1e19", "Bad Can't parse value for 'ConfdNodeRole': Unable to read Int"},
      {err, "1.5", "ConfdErrorArgument"},
      {err, "3", "Bad Invalid string value for type ConfdErrorType: 3"},
      {field, "2.5", "ReqFieldMNodePip"},
      {field, "-1", "Bad Invalid string value for type ConfdReqField: -1"},
      {field, "\"1\"", "Bad Can't parse value for 'ConfdReqField': Unable to read Int"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.json), c.expected) << c.json;
}

TEST(ConfdTypes, WritesIntegersAndReadsLists) {
  EXPECT_EQ(encodeJSON(showJSON(ConfdRequestType::ReqDataCollectors)), "11");
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<ConfdNodeRole>{ConfdNodeRole::NodeRoleMaster,
                                                            ConfdNodeRole::NodeRoleDrained})),
            "[0,3]");
  // Both 12 and 99 are out of range; the message names 12, so the list stops at its first bad
  // element and adds no prefix of its own.
  Result<std::vector<ConfdRequestType>> bad = readJSONs<ConfdRequestType>(parse("[0,12,99]"));
  ASSERT_TRUE(bad.isBad());
  EXPECT_EQ(bad.error(), "Invalid string value for type ConfdRequestType: 12");
  EXPECT_EQ(show(std::vector<ConfdReplyStatus>{ConfdReplyStatus::ReplyStatusOk,
                                                ConfdReplyStatus::ReplyStatusNotImpl}),
            "[ReplyStatusOk,ReplyStatusNotImpl]");
}

// The text of the programming error the call raises.
std::string failureOf(const std::function<void()>& f) {
  // Only ProgrammingError is turned into text. Any other exception leaves the function and fails
  // the test that called it.
  try {
    f();
  } catch (const ProgrammingError& e) {
    return e.what();
  }
  // Reached when the call returns normally. No expected text equals this one, so a missing error
  // shows up as a mismatch.
  return "no error";
}

// Each enumeration is tried at three places: after its last value, before its first, and with a
// number just outside its range. Nothing wraps around or clamps, and the message names the
// enumeration and, for a number, the permitted range.
TEST(ConfdTypes, SteppingPastTheEndsIsAProgrammingError) {
  const struct {
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {[] { enumSucc(ConfdRequestType::ReqDataCollectors); },
       "succ{ConfdRequestType}: tried to take `succ' of last tag in enumeration"},
      {[] { enumPred(ConfdRequestType::ReqPing); },
       "pred{ConfdRequestType}: tried to take `pred' of first tag in enumeration"},
      {[] { enumToEnum<ConfdRequestType>(12); },
       "toEnum{ConfdRequestType}: tag (12) is outside of enumeration's range (0,11)"},
      {[] { enumSucc(ConfdReplyStatus::ReplyStatusNotImpl); },
       "succ{ConfdReplyStatus}: tried to take `succ' of last tag in enumeration"},
      {[] { enumPred(ConfdReplyStatus::ReplyStatusOk); },
       "pred{ConfdReplyStatus}: tried to take `pred' of first tag in enumeration"},
      {[] { enumToEnum<ConfdReplyStatus>(3); },
       "toEnum{ConfdReplyStatus}: tag (3) is outside of enumeration's range (0,2)"},
      {[] { enumSucc(ConfdNodeRole::NodeRoleRegular); },
       "succ{ConfdNodeRole}: tried to take `succ' of last tag in enumeration"},
      {[] { enumPred(ConfdNodeRole::NodeRoleMaster); },
       "pred{ConfdNodeRole}: tried to take `pred' of first tag in enumeration"},
      {[] { enumToEnum<ConfdNodeRole>(5); }, "toEnum{ConfdNodeRole}: tag (5) is outside of enumeration's range (0,4)"},
      {[] { enumSucc(ConfdErrorType::ConfdErrorArgument); },
       "succ{ConfdErrorType}: tried to take `succ' of last tag in enumeration"},
      {[] { enumPred(ConfdErrorType::ConfdErrorUnknownEntry); },
       "pred{ConfdErrorType}: tried to take `pred' of first tag in enumeration"},
      {[] { enumToEnum<ConfdErrorType>(-1); },
       "toEnum{ConfdErrorType}: tag (-1) is outside of enumeration's range (0,2)"},
      {[] { enumSucc(ConfdReqField::ReqFieldMNodePip); },
       "succ{ConfdReqField}: tried to take `succ' of last tag in enumeration"},
      {[] { enumPred(ConfdReqField::ReqFieldName); },
       "pred{ConfdReqField}: tried to take `pred' of first tag in enumeration"},
      {[] { enumToEnum<ConfdReqField>(3); }, "toEnum{ConfdReqField}: tag (3) is outside of enumeration's range (0,2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.call), c.expected);
  // A step of zero would never end.
  EXPECT_THROW(enumFromThen(ConfdNodeRole::NodeRoleOffline, ConfdNodeRole::NodeRoleOffline), ProgrammingError);
}

// The first two values set the step, and a range without an end runs on in that direction while it
// stays inside the enumeration. ReqPing and ReqClusterMaster are 0 and 3, so 6 and 9 follow and 12
// is out; with ReqNodeDrbd, 7, as the limit it stops at 6. A second value before the first counts
// down. The limit need not be hit: 0, 2 up to 3 gives just 0 and 2. enumFromTo steps only upwards,
// so an end before the start gives an empty list.
TEST(ConfdTypes, RangesRunInDeclarationOrder) {
  using R = ConfdRequestType;
  using N = ConfdNodeRole;
  using F = ConfdReqField;
  const struct {
    std::string shown, expected;
  } cases[] = {
      {show(enumFrom(R::ReqNodeInstances)), "[ReqNodeInstances,ReqInstanceDisks,ReqConfigQuery,ReqDataCollectors]"},
      {show(enumFromThen(R::ReqPing, R::ReqClusterMaster)),
       "[ReqPing,ReqClusterMaster,ReqInstIpsList,ReqInstanceDisks]"},
      {show(enumFromThenTo(R::ReqPing, R::ReqClusterMaster, R::ReqNodeDrbd)),
       "[ReqPing,ReqClusterMaster,ReqInstIpsList]"},
      {show(enumFromTo(ConfdReplyStatus::ReplyStatusNotImpl, ConfdReplyStatus::ReplyStatusOk)), "[]"},
      {show(enumFromThen(ConfdReplyStatus::ReplyStatusNotImpl, ConfdReplyStatus::ReplyStatusError)),
       "[ReplyStatusNotImpl,ReplyStatusError,ReplyStatusOk]"},
      {show(enumFromThen(N::NodeRoleRegular, N::NodeRoleDrained)),
       "[NodeRoleRegular,NodeRoleDrained,NodeRoleOffline,NodeRoleCandidate,NodeRoleMaster]"},
      {show(enumFromThen(N::NodeRoleMaster, N::NodeRoleOffline)), "[NodeRoleMaster,NodeRoleOffline,NodeRoleRegular]"},
      {show(enumFromThenTo(N::NodeRoleMaster, N::NodeRoleOffline, N::NodeRoleDrained)),
       "[NodeRoleMaster,NodeRoleOffline]"},
      {show(enumFromTo(N::NodeRoleDrained, N::NodeRoleCandidate)), "[]"},
      {show(enumFrom(F::ReqFieldIp)), "[ReqFieldIp,ReqFieldMNodePip]"},
      {show(enumFromThen(F::ReqFieldMNodePip, F::ReqFieldIp)), "[ReqFieldMNodePip,ReqFieldIp,ReqFieldName]"},
      {show(enumFromThen(F::ReqFieldName, F::ReqFieldMNodePip)), "[ReqFieldName,ReqFieldMNodePip]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected);
  // Comparison follows declaration order too, not the alphabetical order of the names.
  EXPECT_LT(R::ReqInstIpsList, R::ReqNodeDrbd);
  EXPECT_LT(ConfdReplyStatus::ReplyStatusError, ConfdReplyStatus::ReplyStatusNotImpl);
  EXPECT_LT(F::ReqFieldIp, F::ReqFieldMNodePip);
}

}  // namespace
}  // namespace corvel
