/*
 * Builds small sets of LUXI calls from macro tables and checks their argument arrays, names,
 * dictionary reader and request enumeration. One table produces both the sum type of the calls and
 * the enumeration, so the two share their cases and order. The string constants are written
 * separately, and the registry test shows how a constant that disagrees with its call is reported.
 */
#include <gtest/gtest.h>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/THH/OpCodeDecl.hpp"
#include "Corvel/THH/Registry.hpp"

namespace corvel::luxitest {

// Three calls shaped like the LUXI catalogue's: positional arguments, one optional.
#define QUERY_ARGS(F, X)                                                                   \
  F(X, What, (simpleField<std::string>("what")), std::string)                              \
  F(X, Fields, (simpleField<std::vector<std::string>>("fields")), std::vector<std::string>) \
  F(X, Qfilter, (optionalField(simpleField<int64_t>("qfilter"))), std::optional<int64_t>)
#define NO_ARGS(F, X)
// An absent name is written as null, unlike the optional qfilter above, which is left out.
#define TAGS_ARGS(F, X)                                                                    \
  F(X, Kind, (simpleField<std::string>("kind")), std::string)                              \
  F(X, Name, (optionalNullSerField(simpleField<std::string>("name"))), std::optional<std::string>)
// The request constants the call table refers to; one holds a slip, for the registry test.
inline const std::string luxiReqQueryTags = "QueryTags";
inline const std::string luxiReqQuery = "Query";
inline const std::string luxiReqQueryClusterInfo = "QueryClusterInfo";
// The order differs from the alphabetical one on purpose of the checks below: the enumeration
// follows this table, while sumAllCaseNames returns sorted names.
#define LUXI_CALLS(X, P) X(P, QueryTags, TAGS_ARGS) X(P, Query, QUERY_ARGS) X(P, QueryClusterInfo, NO_ARGS)
CORVEL_DECLARE_LUXI(LuxiOp, LuxiReq, luxiReq, arg, LUXI_CALLS)
CORVEL_DEFINE_LUXI(LuxiOp, arg, LUXI_CALLS)

inline const std::string luxiReqWatch = "watch";
#define SLIPPED_CALLS(X, P) X(P, Watch, NO_ARGS)
// The constant is looked up as luxiReq plus the call name even though this enumeration has the
// prefix slippedReq.
CORVEL_DECLARE_LUXI(SlippedOp, SlippedReq, slippedReq, arg, SLIPPED_CALLS)
CORVEL_DEFINE_LUXI(SlippedOp, arg, SLIPPED_CALLS)

TEST(LuxiDecl, ArgumentArraysAndNames) {
  // The absent qfilter shortens the array to two elements; with a value it takes the third place,
  // as in the next check.
  EXPECT_EQ(encodeJSON(sumToArgs(LuxiOp(Query{"nodes", {"name"}, std::nullopt}))), R"(["nodes",["name"]])");
  EXPECT_EQ(encodeJSON(sumToArgs(LuxiOp(Query{"nodes", {}, 3}))), R"(["nodes",[],3])");
  // Here null holds the place of the absent name, so the array keeps its length of two.
  EXPECT_EQ(encodeJSON(sumToArgs(LuxiOp(QueryTags{"cluster", std::nullopt}))), R"(["cluster",null])");
  EXPECT_EQ(encodeJSON(sumToArgs(LuxiOp(QueryClusterInfo{}))), "[]");
  EXPECT_TRUE(sumToDict(LuxiOp(QueryClusterInfo{})).empty());
  EXPECT_EQ(sumCaseName(LuxiOp(QueryTags{})), "QueryTags");
  EXPECT_EQ(sumAllCaseNames<LuxiOp>(), (std::vector<std::string>{"Query", "QueryClusterInfo", "QueryTags"}));
}

TEST(LuxiDecl, DictionaryReaderDispatchesOnTheIdentifier) {
  // The identifier is the upper-case form with underscores, not the call name. The missing name
  // key reads as an absent value.
  auto r = sumFromDict<LuxiOp>(JSObject{{"OP_ID", JSValue::string("QUERY_TAGS")}, {"kind", JSValue::string("node")}});
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(r.value(), LuxiOp(QueryTags{"node", std::nullopt}));
  auto bad = sumFromDict<LuxiOp>(JSObject{{"OP_ID", JSValue::string("QueryTags")}});
  ASSERT_TRUE(bad.isBad());
  EXPECT_EQ(bad.error(), "Unknown opcode QueryTags");
  // A call's own dictionary has no identifier.
  auto own = sumFromDict<LuxiOp>(sumToDict(LuxiOp(QueryTags{"node", std::nullopt})));
  // The message also shows that the absent name is still among the keys written.
  ASSERT_TRUE(own.isBad());
  EXPECT_EQ(own.error(), R"(key 'OP_ID' not found, object contains only ["kind","name"])");
}

TEST(LuxiDecl, CallNamesAreNotOpcodeNames) {
  EXPECT_EQ(encodeJSON(opToArgs(LuxiOp(QueryTags{"node", "n1"}))), R"(["node","n1"])");
  EXPECT_EQ(opID(LuxiOp(QueryClusterInfo{})), "QUERY_CLUSTER_INFO");
  // Stripping needs names that begin with Op. QueryTags is named in the message because it is the
  // first call in the table.
  try {
    genOpLowerStrip<LuxiOp>("zvt:opcode:");
    FAIL();
  } catch (const ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "QueryTags doesn't start with Op");
  }
}

// The request enumeration comes from the same table: one case per call, in call order.
TEST(LuxiDecl, RequestEnumerationFollowsTheCalls) {
  EXPECT_EQ(enumCount<LuxiReq>, std::variant_size_v<LuxiOp::variant>);
  // The lowest value is the first call of the table, not the first name in the alphabet.
  EXPECT_EQ(enumMinBound<LuxiReq>(), LuxiReq::ReqQueryTags);
  EXPECT_EQ(enumName(LuxiReq::ReqQueryClusterInfo), "ReqQueryClusterInfo");
  EXPECT_EQ(luxiReqToRaw(LuxiReq::ReqQueryClusterInfo), "QueryClusterInfo");
  EXPECT_EQ(luxiReqFromRaw("QueryClusterInfo").value(), LuxiReq::ReqQueryClusterInfo);
  // Raw strings are matched with regard to case.
  auto bad = luxiReqFromRaw("queryclusterinfo");
  ASSERT_TRUE(bad.isBad());
  EXPECT_EQ(bad.error(), R"(Invalid string value for type LuxiReq: "queryclusterinfo")");
  EXPECT_EQ(encodeJSON(showJSON(LuxiReq::ReqQuery)), R"("Query")");
}

TEST(LuxiDecl, RegistryChecksTheRequestConstants) {
  // Problems are returned as a list and not thrown. Both call sets are registered, and only the
  // one whose constant differs from its call name, watch against Watch, gives an entry.
  DeclRegistry r;
  r.luxiCalls<LuxiOp>();
  r.luxiCalls<SlippedOp>();
  r.enumeration<LuxiReq>();
  EXPECT_EQ(checkDeclarations(r), (std::vector<std::string>{
                                      "LUXI calls corvel::luxitest::SlippedOp: The request constant of Watch holds \"watch\"."}));
}

}  // namespace corvel::luxitest
