// The LUXI calls: argument arrays, request names, the positional decoder and the object form.
#include <gtest/gtest.h>

#include "../support/JsonText.hpp"
#include "Corvel/Luxi.hpp"

using namespace corvel;
namespace L = corvel::luxi;

namespace {
using mirdex_test::json;
std::string decoded(const std::string& method, const std::string& args) {
  auto r = decodeLuxiCall(json(method), json(args));
  return r.isOk() ? strOfOp(r.value()) + " " + encodeJSON(opToArgs(r.value())) : r.error();
}
std::string fromDict(const std::string& object) {
  auto r = luxiOpFromDictWKeys(json(object).asObject());
  if (r.isBad()) return r.error();
  return strOfOp(r.value().first) + " " + encodeJSON(opToArgs(r.value().first));
}
}  // namespace

TEST(LuxiOpTest, ArgumentArrays) {
  struct Case {
    LuxiOp op;
    std::string method, args;
  };
  const Case cases[] = {
      {LuxiOp(L::QueryClusterInfo{}), "QueryClusterInfo", "[]"},
      {LuxiOp(L::Query{ItemTypeOpCode(QueryTypeOp::QRGroup), {"uuid", "name"}, {}}), "Query", R"(["group",["uuid","name"],null])"},
      {LuxiOp(L::QueryJobs{{JobId{3}, JobId{1}}, {"status"}}), "QueryJobs", R"([[3,1],["status"]])"},
      {LuxiOp(L::ReplaceFilter{std::nullopt, forceNonNeg(4), {}, corvel::RateLimit(5),
                               {ReasonElem{"S", "T", BigInt(7)}}}),
       "ReplaceFilter", R"([null,4,[],["RATE_LIMIT",5],[["S","T",7]]])"},
      {LuxiOp(L::SetWatcherPause{std::nullopt}), "SetWatcherPause", "[null]"},
      {LuxiOp(L::SetWatcherPause{TimeAsDoubleJSON{ClockTime{1, 500000000000}}}), "SetWatcherPause", "[1.5]"},
      {LuxiOp(L::WaitForJobChange{JobId{4}, {}, JSValue::null(), json(R"({"a":1})"), 9}), "WaitForJobChange",
       R"([4,[],null,{"a":1},9])"},
      {LuxiOp(L::SubmitJob{{}}), "SubmitJob", "[[]]"},
      {LuxiOp(L::SubmitManyJobs{{}}), "SubmitManyJobs", "[[]]"},
      {LuxiOp(L::QueryTags{TagKind::TagKindGroup, "g"}), "QueryTags", R"(["nodegroup","g"])"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method);
    EXPECT_EQ(strOfOp(tc.op), tc.method);
    EXPECT_EQ(encodeJSON(opToArgs(tc.op)), tc.args);
    // What the client writes, the server reads back as the same call.
    auto back = decodeLuxiCall(JSValue::string(tc.method), opToArgs(tc.op));
    ASSERT_TRUE(back.isOk()) << back.error();
    EXPECT_EQ(back.value(), tc.op);
  }
  EXPECT_NE(LuxiOp(L::QueryNodes{{"a"}, {"name"}, false}), LuxiOp(L::QueryGroups{{"a"}, {"name"}, false}));
  EXPECT_NE(LuxiOp(L::ReplaceFilter{std::string("u"), forceNonNeg(1), {}, corvel::Accept(), {}}),
            LuxiOp(L::ReplaceFilter{std::nullopt, forceNonNeg(1), {}, corvel::Accept(), {}}));
}

TEST(LuxiOpTest, RequestNames) {
  EXPECT_EQ(enumCount<LuxiReq>, 25u);
  EXPECT_EQ(encodeJSON(showJSON(LuxiReq::ReqQueryClusterInfo)), R"("QueryClusterInfo")");
  EXPECT_EQ(show(LuxiReq::ReqQueryClusterInfo), "ReqQueryClusterInfo");
  EXPECT_EQ(show(std::vector<LuxiReq>{LuxiReq::ReqQuery, LuxiReq::ReqSubmitJob}), "[ReqQuery,ReqSubmitJob]");
  EXPECT_LT(LuxiReq::ReqPickupJob, LuxiReq::ReqArchiveJob);
  struct Case {
    std::string json, result;
  };
  const Case cases[] = {
      {R"("SubmitJob")", "ReqSubmitJob"},
      {R"(["S","u","b","m","i","t","J","o","b"])", "ReqSubmitJob"},
      {R"("query")", R"(Invalid string value for type LuxiReq: "query")"},
      {R"("ReqQuery")", R"(Invalid string value for type LuxiReq: "ReqQuery")"},
      {"[]", R"(Invalid string value for type LuxiReq: "")"},
      {R"(["Query"])", "Can't parse value for 'LuxiReq': Unable to read Char"},
      {"0", "Can't parse value for 'LuxiReq': Unable to read String"},
      {"null", "Can't parse value for 'LuxiReq': Unable to read String"},
  };
  for (const auto& tc : cases) {
    auto r = readJSON<LuxiReq>(json(tc.json));
    EXPECT_EQ(r.isOk() ? show(r.value()) : r.error(), tc.result) << tc.json;
  }
  auto list = readJSON<std::vector<LuxiReq>>(json(R"(["Query",1,"x"])"));
  EXPECT_EQ(list.error(), "Can't parse value for 'LuxiReq': Unable to read String");
  EXPECT_EQ(enumToEnum<LuxiReq>(24), LuxiReq::ReqSetWatcherPause);
}

TEST(LuxiOpTest, DecodingReceivedCalls) {
  struct Case {
    std::string method, args, result;
  };
  const std::string cannot = "Cannot convert value '";
  const Case cases[] = {
      {"5", "{}", "Unable to parse LUXI request method: Can't parse value for 'LuxiReq': Unable to read String"},
      {R"("QueryClusterInfo")", R"({"x":1})", "QueryClusterInfo []"},
      {R"("QueryFields")", R"(["node",null])", R"(QueryFields ["node",[]])"},
      {R"("QueryJobs")", R"([null,["status"]])", R"(QueryJobs [[],["status"]])"},
      {R"("QueryFilters")", R"([null,[]])", R"(QueryFilters [[],[]])"},
      {R"("QueryJobs")", R"([5,["status"]])", cannot + "5', error: Unable to read list"},
      {R"("WaitForJobChange")", "[1,[],null,null]", "Parsing WaitForJobChange message: Not enough values"},
      {R"("WaitForJobChange")", "[1,[],null,null,1,2]", "Parsing WaitForJobChange message: Not enough values"},
      {R"("WaitForJobChange")", R"([-1,[],null,null,"x"])", "Parsing WaitForJobChange message: Invalid value for job ID ' -1'"},
      {R"("WaitForJobChange")", R"([1,[],null,null,"x"])", "Parsing WaitForJobChange message: Unable to read Int"},
      {R"("WaitForJobChange")", "[1,[],null,null,2.5]", "WaitForJobChange [1,[],null,null,2]"},
      {R"("WaitForJobChange")", "[1,[],null,null,3.5]", "WaitForJobChange [1,[],null,null,4]"},
      {R"("CancelJob")", "[3]", "CancelJob [3,false]"},
      {R"("CancelJob")", "[3,true]", "CancelJob [3,true]"},
      {R"("CancelJob")", "[1,2,3]",
       cannot + "[1, 2, 3]', error: Unable to read Pair; " + cannot + "[1, 2, 3]', error: Unable to read 1 tuple"},
      {R"("SetWatcherPause")", "[]", "SetWatcherPause [null]"},
      {R"("SetWatcherPause")", "[1,2]", "SetWatcherPause [null]"},
      {R"("SetWatcherPause")", R"(["x"])", "SetWatcherPause [null]"},
      {R"("SetWatcherPause")", "7", "SetWatcherPause [null]"},
      {R"("SetWatcherPause")", "[2.5]", "SetWatcherPause [2.5]"},
      {R"("PickupJob")", "[1,2]", "PickupJob: expected exactly one argument, got 2"},
      {R"("DeleteFilter")", R"(["a","b"])", "DeleteFilter: expected exactly one argument, got 2"},
      {R"("PickupJob")", "[1,-2]", cannot + "[1, -2]', error: Invalid value for job ID ' -2'"},
      {R"("SubmitManyJobs")", "[[[],5]]", "SubmitManyJobs: Unable to read list"},
      {R"("ReplaceFilter")", "[null,1,[],\"ACCEPT\"]", cannot + "[null, 1, [], \"ACCEPT\"]', error: Unable to read Tuple5"},
      {R"("ReplaceFilter")", "[null,-1,[],\"ACCEPT\",[]]",
       cannot + "[null, -1, [], \"ACCEPT\", []]', error: Invalid value for non-negative type '-1'"},
      {R"("ReplaceFilter")", "[null,2.5,[],\"ACCEPT\",[]]", R"(ReplaceFilter [null,2,[],"ACCEPT",[]])"},
      {R"("ChangeJobPriority")", "[4,-3]", "ChangeJobPriority [4,-3]"},
  };
  for (const auto& tc : cases) EXPECT_EQ(decoded(tc.method, tc.args), tc.result) << tc.method << " " << tc.args;
  // A job's opcode that does not read names the call; the later opcodes are not read.
  OpInstanceMigrate migrate;
  migrate.opInstanceName = "web";
  const std::string good = encodeJSON(showJSON(wrapOpCode(migrate)));
  EXPECT_EQ(decoded(R"("SubmitJob")", "[[" + good + ",{\"OP_ID\":\"OP_NO_SUCH\"},5]]").rfind("SubmitJob: ", 0), 0u);
  EXPECT_EQ(decoded(R"("SubmitJob")", "[[" + good + "]]"), "SubmitJob [[" + good + "]]");
}

TEST(LuxiOpTest, ObjectForm) {
  struct Case {
    std::string object, result;
  };
  const Case cases[] = {
      {R"({"OP_ID":"QUERY_CLUSTER_INFO","junk":1})", "QueryClusterInfo []"},
      {R"({"names":[]})", R"(key 'OP_ID' not found, object contains only ["names"])"},
      {R"({"OP_ID":"QueryNodes"})", "Unknown opcode QueryNodes"},
      {R"({"OP_ID":5})", "key 'OP_ID': Unable to read String"},
      {R"({"OP_ID":["Q","U","E","R","Y","_","T","A","G","S"],"kind":"node","name":"n"})", R"(QueryTags ["node","n"])"},
      {R"({"OP_ID":"QUERY_NODES","names":5})", "Can't parse value for 'names': Unable to read list"},
      {R"({"OP_ID":"QUERY_NODES","names":[],"fields":[]})",
       R"(key 'lock' not found, object contains only ["OP_ID","names","fields"])"},
      {R"({"OP_ID":"REPLACE_FILTER","uuid":null,"priority":-0.4,"predicates":[],"action":"ACCEPT","reason":[]})",
       R"(ReplaceFilter [null,0,[],"ACCEPT",[]])"},
      {R"({"OP_ID":"REPLACE_FILTER","priority":-0.6,"predicates":[],"action":"ACCEPT","reason":[]})",
       "Can't parse value for 'priority': Invalid value for non-negative type '-1'"},
      {R"({"OP_ID":"REPLACE_FILTER","uuid":3,"priority":1,"predicates":[],"action":"ACCEPT","reason":[]})",
       "Can't parse value for 'uuid': Unable to read String"},
      {R"({"OP_ID":"QUERY_TAGS","kind":1,"name":"n"})",
       "Can't parse value for 'kind': Can't parse value for 'TagKind': Unable to read String"},
      {R"({"OP_ID":"AUTO_ARCHIVE_JOBS","age":"10","tmout":1})", "Can't parse value for 'age': Unable to read Int"},
      {R"({"OP_ID":"SET_WATCHER_PAUSE","duration":"x"})", "Unable to read Double"},
      {R"({"OP_ID":"SET_WATCHER_PAUSE"})", "SetWatcherPause [null]"},
      {R"({"OP_ID":"WAIT_FOR_JOB_CHANGE","job":1,"fields":[],"prev_job":null,"prev_log":[],"tmout":1})",
       "WaitForJobChange [1,[],null,[],1]"},
      {R"({"OP_ID":"DELETE_FILTER","uuid":["a","bc"]})", "Can't parse value for 'uuid': Unable to read Char"},
      {R"({"OP_ID":"QUERY_JOBS","ids":null,"fields":[]})", "Can't parse value for 'ids': Unable to read list"},
      {R"({"OP_ID":"CANCEL_JOB","job":1})", R"(key 'kill' not found, object contains only ["OP_ID","job"])"},
  };
  for (const auto& tc : cases) EXPECT_EQ(fromDict(tc.object), tc.result) << tc.object;
  auto used = luxiOpFromDictWKeys(json(R"({"OP_ID":"REPLACE_FILTER","priority":1,"predicates":[],"action":"ACCEPT","reason":[],"x":1})").asObject());
  ASSERT_TRUE(used.isOk());
  EXPECT_EQ(used.value().second, UsedKeys::of({"OP_ID", "uuid", "priority", "predicates", "action", "reason"}));
}
