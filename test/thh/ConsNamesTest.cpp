/*
 * Checks the texts made from enumeration case names, on two small enumerations whose cases come
 * from macro lists. One test takes single names: the name as it stands, the raw text and back, and
 * the key form with a lowered first letter. The other rewrites a whole enumeration's names through
 * a function and compares the resulting list, which comes back in text order, not in declaration
 * order.
 */
#include "Corvel/THH/ConsNames.hpp"

#include <gtest/gtest.h>

namespace corvel::consnamestest {
#define REQ_CASES(X)                                                                   \
  X(ReqQuery, "") X(ReqQueryFields, "") X(ReqQueryClusterInfo, "") X(ReqSubmitManyJobs, "") \
  X(ReqSubmitJob, "") X(ReqSubmitJobToDrainedQueue, "") X(ReqQueryConfigValues, "") X(ReqArchiveJob, "")
// With this kind of declaration the raw text is the case name itself, so ReqQuery converts to
// "ReqQuery" and back.
CORVEL_DECLARE_ENUM_NAMES(LuxiReqLike, luxiReqLike, REQ_CASES)
#define KEY_CASES(X) X(Method, "") X(Args, "") X(Success, "") X(SetDrainFlag, "")
CORVEL_DECLARE_ENUM_NAMES(MsgKeysLike, msgKeysLike, KEY_CASES)
}  // namespace corvel::consnamestest

namespace corvel {
namespace {

using namespace consnamestest;

TEST(ConsNamesTest, CaseNameTexts) {
  EXPECT_EQ(constructorName(LuxiReqLike::ReqQueryClusterInfo), "ReqQueryClusterInfo");
  EXPECT_EQ(luxiReqLikeToRaw(LuxiReqLike::ReqQuery), "ReqQuery");
  EXPECT_EQ(luxiReqLikeFromRaw("ReqQuery").value(), LuxiReqLike::ReqQuery);
  std::vector<std::string> keys;
  for (auto k : enumAll<MsgKeysLike>()) keys.push_back(constructorKeyName(k));
  // Lowering touches the first letter alone: SetDrainFlag becomes setDrainFlag, its inner capitals
  // kept.
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "args", "success", "setDrainFlag"}));
  EXPECT_EQ(lowerFirst(""), "");
}

TEST(ConsNamesTest, SortedTransformedNames) {
  // Dropping three characters removes "Req"; substr throws on a name shorter than that, so each
  // case needs the prefix.
  auto names = allConstructorTexts<LuxiReqLike>([](std::string_view n) { return std::string(n.substr(3)); });
  EXPECT_EQ(names, (std::vector<std::string>{"ArchiveJob", "Query", "QueryClusterInfo", "QueryConfigValues",
                                             "QueryFields", "SubmitJob", "SubmitJobToDrainedQueue",
                                             "SubmitManyJobs"}));
  // Equal texts are kept.
  auto same = allConstructorTexts<MsgKeysLike>([](std::string_view) { return std::string("x"); });
  EXPECT_EQ(same, (std::vector<std::string>(4, "x")));
}

}  // namespace
}  // namespace corvel
