#include <gtest/gtest.h>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/THH/OpCodeDecl.hpp"

namespace corvel::luxitest {

// Three calls shaped like the LUXI catalogue's: positional arguments, one optional.
#define QUERY_ARGS(F, X)                                                                   \
  F(X, What, (simpleField<std::string>("what")), std::string)                              \
  F(X, Fields, (simpleField<std::vector<std::string>>("fields")), std::vector<std::string>) \
  F(X, Qfilter, (optionalField(simpleField<int64_t>("qfilter"))), std::optional<int64_t>)
#define NO_ARGS(F, X)
#define TAGS_ARGS(F, X)                                                                    \
  F(X, Kind, (simpleField<std::string>("kind")), std::string)                              \
  F(X, Name, (optionalNullSerField(simpleField<std::string>("name"))), std::optional<std::string>)
CORVEL_DECLARE_RECORD(Query, arg, QUERY_ARGS)
CORVEL_DECLARE_RECORD(QueryClusterInfo, arg, NO_ARGS)
CORVEL_DECLARE_RECORD(QueryTags, arg, TAGS_ARGS)
CORVEL_DEFINE_RECORD(Query, arg, QUERY_ARGS)
CORVEL_DEFINE_RECORD(QueryClusterInfo, arg, NO_ARGS)
CORVEL_DEFINE_RECORD(QueryTags, arg, TAGS_ARGS)

struct LuxiOp : std::variant<QueryTags, Query, QueryClusterInfo> {
  using variant::variant;
};
const SumDecl& corvelSumDecl(const LuxiOp*) {
  static const SumDecl d = makeLuxiDecl<LuxiOp>();
  return d;
}

TEST(LuxiDecl, ArgumentArraysAndNames) {
  EXPECT_EQ(encodeJSON(sumToArgs(LuxiOp(Query{"nodes", {"name"}, std::nullopt}))), R"(["nodes",["name"]])");
  EXPECT_EQ(encodeJSON(sumToArgs(LuxiOp(Query{"nodes", {}, 3}))), R"(["nodes",[],3])");
  EXPECT_EQ(encodeJSON(sumToArgs(LuxiOp(QueryTags{"cluster", std::nullopt}))), R"(["cluster",null])");
  EXPECT_EQ(encodeJSON(sumToArgs(LuxiOp(QueryClusterInfo{}))), "[]");
  EXPECT_TRUE(sumToDict(LuxiOp(QueryClusterInfo{})).empty());
  EXPECT_EQ(sumCaseName(LuxiOp(QueryTags{})), "QueryTags");
  EXPECT_EQ(sumAllCaseNames<LuxiOp>(), (std::vector<std::string>{"Query", "QueryClusterInfo", "QueryTags"}));
}

TEST(LuxiDecl, DictionaryReaderDispatchesOnTheIdentifier) {
  auto r = sumFromDict<LuxiOp>(JSObject{{"OP_ID", JSValue::string("QUERY_TAGS")}, {"kind", JSValue::string("node")}});
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(r.value(), LuxiOp(QueryTags{"node", std::nullopt}));
  auto bad = sumFromDict<LuxiOp>(JSObject{{"OP_ID", JSValue::string("QueryTags")}});
  ASSERT_TRUE(bad.isBad());
  EXPECT_EQ(bad.error(), "Unknown opcode QueryTags");
  // A call's own dictionary has no identifier.
  auto own = sumFromDict<LuxiOp>(sumToDict(LuxiOp(QueryTags{"node", std::nullopt})));
  ASSERT_TRUE(own.isBad());
  EXPECT_EQ(own.error(), R"(key 'OP_ID' not found, object contains only ["kind","name"])");
}

TEST(LuxiDecl, CallNamesAreNotOpcodeNames) {
  EXPECT_EQ(encodeJSON(opToArgs(LuxiOp(QueryTags{"node", "n1"}))), R"(["node","n1"])");
  EXPECT_EQ(opID(LuxiOp(QueryClusterInfo{})), "QUERY_CLUSTER_INFO");
  try {
    genOpLowerStrip<LuxiOp>("zvt:opcode:");
    FAIL();
  } catch (const ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "QueryTags doesn't start with Op");
  }
}

}  // namespace corvel::luxitest
