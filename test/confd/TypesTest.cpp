#include "Corvel/Confd/Types.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Show.hpp"

namespace corvel {
namespace {

JSValue parse(const std::string& text) {
  Result<JSValue> v = parseJSON(text);
  EXPECT_TRUE(v.isOk()) << text;
  return v.isOk() ? v.value() : JSValue();
}

// Reads one JSON text as the enumeration and gives the case name or the failure text.
template <class E>
std::string readShown(const std::string& json) {
  Result<E> r = readJSON<E>(parse(json));
  return r.isOk() ? show(r.value()) : "Bad " + r.error();
}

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

TEST(ConfdTypes, ReadsNumbersRoundingHalfToEven) {
  struct Case {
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
  Result<std::vector<ConfdRequestType>> bad = readJSONs<ConfdRequestType>(parse("[0,12,99]"));
  ASSERT_TRUE(bad.isBad());
  EXPECT_EQ(bad.error(), "Invalid string value for type ConfdRequestType: 12");
  EXPECT_EQ(show(std::vector<ConfdReplyStatus>{ConfdReplyStatus::ReplyStatusOk,
                                                ConfdReplyStatus::ReplyStatusNotImpl}),
            "[ReplyStatusOk,ReplyStatusNotImpl]");
}

TEST(ConfdTypes, SteppingPastTheEndsIsAProgrammingError) {
  try {
    enumToEnum<ConfdNodeRole>(5);
    FAIL();
  } catch (const ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "toEnum{ConfdNodeRole}: tag (5) is outside of enumeration's range (0,4)");
  }
  EXPECT_THROW(enumSucc(ConfdRequestType::ReqDataCollectors), ProgrammingError);
  EXPECT_EQ(show(enumFromThen(ConfdReqField::ReqFieldMNodePip, ConfdReqField::ReqFieldIp)),
            "[ReqFieldMNodePip,ReqFieldIp,ReqFieldName]");
}

}  // namespace
}  // namespace corvel
