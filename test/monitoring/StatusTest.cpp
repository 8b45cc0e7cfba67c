#include <gtest/gtest.h>

#include "Corvel/DataCollectors/Types.hpp"
#include "../support/ReadShown.hpp"

namespace corvel::monitoring_test {

using namespace readtest;
namespace {

using Code = DCStatusCode;

TEST(DCStatus, WritesCodesAsTheirNumbers) {
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<Code>{Code::DCSCOk, Code::DCSCTempBad, Code::DCSCUnknown, Code::DCSCBad})),
            "[0,1,2,4]");
  const DCStatus bad{Code::DCSCBad, "m"};
  EXPECT_EQ(encodeJSON(showJSON(bad)), R"({"code":4,"message":"m"})");
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(bad))), R"([4,"m"])");
  EXPECT_EQ(show(std::vector<Code>{Code::DCSCOk, Code::DCSCBad}), "[DCSCOk,DCSCBad]");
  std::string nested;
  showsPrec(11, DCStatus{Code::DCSCTempBad, "say \"hi\""}, nested);
  EXPECT_EQ(nested, R"((DCStatus {dcStatusCode = DCSCTempBad, dcStatusMessage = "say \"hi\""}))");
  EXPECT_LT(Code::DCSCUnknown, Code::DCSCBad);
}

TEST(DCStatus, IsNeverReadBack) {
  const std::string refused = "Bad JSON read instance not implemented for type DCStatusCode";
  const struct {
    std::string json, expected;
  } cases[] = {
      {R"({"code":0,"message":"t"})", refused},
      {R"({"code":0,"message":"t","extra":1})", refused},
      {R"({"code":0})", refused},
      {R"({"message":"t"})", R"(Bad key 'code' not found, object contains only ["message"])"},
      {"{}", "Bad key 'code' not found, object contains only []"},
      {"5", "Bad Unable to read JSObject"},
  };
  for (const auto& c : cases) EXPECT_EQ(readShown<DCStatus>(c.json), c.expected) << c.json;
  EXPECT_EQ(positionalShown<DCStatus>("[1]"), "Bad Expected 2 arguments, got 1");
  EXPECT_EQ(positionalShown<DCStatus>(R"([0,"m"])"), refused);
  EXPECT_EQ(readListShown<DCStatus>(R"([{"code":0}])"), refused);
  EXPECT_EQ(readListShown<Code>("[]"), "[]");
  EXPECT_EQ(readListShown<Code>("[0]"), refused);
  EXPECT_EQ(readListShown<Code>("{}"), "Bad Unable to read list");
}

TEST(DCStatus, MergingKeepsTheWorstCodeAndEveryNonEmptyMessage) {
  using Msgs = std::vector<std::string>;
  const struct {
    Code next;
    std::string message;
    DCStatusSummary acc, expected;
  } cases[] = {
      {Code::DCSCTempBad, "x", {Code::DCSCUnknown, {"a"}}, {Code::DCSCUnknown, {"a", "x"}}},
      {Code::DCSCBad, "", {Code::DCSCOk, {"a"}}, {Code::DCSCBad, {"a"}}},
      {Code::DCSCOk, " ", {Code::DCSCOk, {}}, {Code::DCSCOk, {" "}}},
      {Code::DCSCOk, "a", {Code::DCSCOk, {"a"}}, {Code::DCSCOk, {"a", "a"}}},
      {Code::DCSCUnknown, "b", {Code::DCSCTempBad, Msgs{}}, {Code::DCSCUnknown, {"b"}}},
  };
  for (const auto& c : cases) {
    DCStatusSummary got = mergeStatuses({c.next, c.message}, c.acc);
    EXPECT_EQ(got, c.expected) << show(c.next) << " " << c.message;
  }
}

TEST(DCStatus, AttachedToReportDataFirst) {
  const DCStatus s{Code::DCSCUnknown, "m"};
  const std::string st = R"("status":{"code":2,"message":"m"})";
  const struct {
    std::string data, expected;
  } cases[] = {
      {R"({"a":1})", "{" + st + R"(,"a":1})"},
      {"[1,2]", "{" + st + R"(,"data":[1,2]})"},
      {"null", "{" + st + R"(,"data":null})"},
      {R"("text")", "{" + st + R"(,"data":"text"})"},
      // An earlier status is replaced, so readers agree on which one counts.
      {R"({"a":1,"status":"old","b":2,"status":3})", "{" + st + R"(,"a":1,"b":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJSON(addStatus(s, parse(c.data))), c.expected) << c.data;
}

}  // namespace
}  // namespace corvel::monitoring_test
