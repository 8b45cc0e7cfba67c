#include "Corvel/JQueue/Objects.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../support/JsonRoundTrip.hpp"
#include "Corvel/JQueue/Lens.hpp"
#include "Corvel/OpCodes.hpp"

using namespace corvel;
using jsontest::Case;
using jsontest::parse;
using jsontest::roundTrip;

namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(MIRDEX_TEST_DATA) + "/jqueue/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kOpKeys =
    R"(["end_timestamp","exec_timestamp","input","log","priority","result","start_timestamp","status"])";
const std::string kJobKeys =
    R"(["end_timestamp","id","livelock","ops","process_id","received_timestamp","start_timestamp"])";

// An opcode object with the given pairs in place of the defaults' tail.
std::string op(const std::string& input, const std::string& rest = R"("log":[],"priority":0)") {
  return R"({"input":)" + input + R"(,"status":"queued","result":null,)" + rest + "}";
}
std::string opOut(const std::string& input, const std::string& log = "[]", const std::string& prio = "0") {
  return R"({"input":)" + input + R"(,"status":"queued","result":null,"log":)" + log + R"(,"priority":)" + prio +
         R"(,"start_timestamp":null,"exec_timestamp":null,"end_timestamp":null})";
}
std::string job(const std::string& rest) { return R"({"id":1,"ops":[])" + rest + "}"; }
const std::string kJobNulls = R"("received_timestamp":null,"start_timestamp":null,"end_timestamp":null)";

QueuedOpCode freshOp(InputOpCode input) {
  QueuedOpCode q;
  q.qoInput = std::move(input);
  q.qoStatus = OpStatus::OP_STATUS_QUEUED;
  q.qoPriority = 0;
  return q;
}

}  // namespace

TEST(JobRecords, GoldenFilesReadAndWriteBackByteForByte) {
  for (const std::string name : {"minimal.json", "full.json"}) {
    std::string text = golden(name);
    ASSERT_FALSE(text.empty()) << name;
    auto j = readJSON<QueuedJob>(parse(text));
    ASSERT_TRUE(j.isOk()) << name << ": " << j.error();
    EXPECT_EQ(encodeJSON(showJSON(j.value())), text) << name;
  }
}

TEST(JobRecords, MinimalJobHasFiveKeysInOrder) {
  QueuedJob j;
  j.qjId = makeJobId(7).value();
  EXPECT_EQ(encodeJSON(showJSON(j)), golden("minimal.json"));
  auto back = readJSON<QueuedJob>(showJSON(j));
  ASSERT_TRUE(back.isOk());
  EXPECT_EQ(back.value(), j);
}

TEST(JobRecords, GoldenJobFieldsAreRead) {
  auto r = readJSON<QueuedJob>(parse(golden("full.json")));
  ASSERT_TRUE(r.isOk()) << r.error();
  const QueuedJob& j = r.value();
  EXPECT_EQ(qjId(j).fromJobId, 42);
  ASSERT_EQ(qjOps(j).size(), 3u);
  const MetaOpCode* m = qjOps(j)[0].qoInput.metaOpCode();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(opSummary(m->metaOpCode), "CLUSTER_VERIFY_DISKS");
  ASSERT_TRUE(m->metaParams.opDepends.has_value());
  EXPECT_EQ(m->metaParams.opDepends->size(), 2u);
  const LogEntries& log = qjOps(j)[0].qoLog;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], (LogEntry{1, {1700000001, 250}, ELogType::ELogMessage, JSValue::string("Verifying disks")}));
  EXPECT_EQ(log[1].type, ELogType::ELogMessageList);
  EXPECT_EQ(qoPriority(qjOps(j)[0]), -10);
  EXPECT_EQ(qoEndTimestamp(qjOps(j)[0]), (Timestamp{1700000003, 999999}));
  EXPECT_FALSE(qjOps(j)[1].qoInput.isValid());
  EXPECT_EQ(qjOps(j)[2].qoInput.invalidValue(), JSValue::integer(5));
  EXPECT_EQ(qjReceivedTimestamp(j), (Timestamp{1700000000, 123456}));
  EXPECT_EQ(qjLivelock(j), std::optional<std::string>("/var/lib/corvel/livelocks/job_42"));
  EXPECT_EQ(qjProcessId(j), std::optional<int32_t>(31337));
}

TEST(JobRecords, FreshOpCodeWritesAllEightKeys) {
  EXPECT_EQ(encodeJSON(showJSON(freshOp(InvalidOpCode(JSValue::integer(1))))), opOut("1"));
}

TEST(JobRecords, OpCodeReadingTable) {
  const std::string unknown = R"({"OP_ID":"OP_NO_SUCH","x":[1,{"b":null}]})";
  const std::string noOpId = R"({"priority":0,"depends":null,"comment":null,"reason":[],"is_strict":true})";
  const std::string statusMissing = R"(key 'status' not found, object contains only )";
  const Case cases[] = {
      // the log: missing and null read as empty, written as []
      {op("1", R"("priority":0)"), opOut("1")},
      {op("1", R"("log":null,"priority":0)"), opOut("1")},
      // inputs that are no meta-opcode are kept exactly
      {op(unknown), opOut(unknown)},
      {op("5"), opOut("5")},
      {op("null"), opOut("null")},
      {op(noOpId), opOut(noOpId)},
      {op(R"("OP_INSTANCE_MIGRATE")"), opOut(R"("OP_INSTANCE_MIGRATE")")},
      // priorities round half to even; texts and null are no numbers
      {op("1", R"("log":[],"priority":2.5)"), opOut("1", "[]", "2")},
      {op("1", R"("log":[],"priority":3.5)"), opOut("1", "[]", "4")},
      {op("1", R"("log":[],"priority":"10")"), "Can't parse value for 'priority': Unable to read Int"},
      {op("1", R"("log":[],"priority":null)"), "Can't parse value for 'priority': Unable to read Int"},
      // timestamps
      {op("1", R"("log":[],"priority":0,"start_timestamp":[1,2,3])"),
       "Can't parse value for 'start_timestamp': Unable to read Pair"},
      {op("1", R"("log":[],"priority":0,"exec_timestamp":[1,"2"])"),
       "Can't parse value for 'exec_timestamp': Unable to read Int"},
      {op("1", R"("log":[],"priority":0,"end_timestamp":7)"), "Can't parse value for 'end_timestamp': Unable to read Pair"},
      {op("1", R"("log":[],"priority":0,"end_timestamp":[7.5,8])"),
       R"({"input":1,"status":"queued","result":null,"log":[],"priority":0,"start_timestamp":null,"exec_timestamp":null,"end_timestamp":[8,8]})"},
      // log entries
      {op("1", R"("log":{},"priority":0)"), "Can't parse value for 'log': Unable to read list"},
      {op("1", R"("log":[[1,[1,2],"message"]],"priority":0)"), "Can't parse value for 'log': Unable to read 4 tuple"},
      {op("1", R"("log":[["1",[1,2],"message",null]],"priority":0)"), "Can't parse value for 'log': Unable to read Int"},
      {op("1", R"("log":[[1,[1],"message",null]],"priority":0)"), "Can't parse value for 'log': Unable to read Pair"},
      {op("1", R"("log":[[1,[1,2],"bogus",null]],"priority":0)"),
       R"(Can't parse value for 'log': Invalid string value for type ELogType: "bogus")"},
      {op("1", R"("log":[[1.5,[1,2],"delay-test",{"k":[]}]],"priority":0)"),
       opOut("1", R"([[2,[1,2],"delay-test",{"k":[]}]])")},
      // status
      {R"({"input":1,"status":null,"result":null,"priority":0})",
       "Can't parse value for 'status': Can't parse value for 'OpStatus': Unable to read String"},
      {R"({"input":1,"status":"done","result":null,"priority":0})",
       R"(Can't parse value for 'status': Invalid string value for type OpStatus: "done")"},
      // missing keys come before undeclared ones, in declaration order
      {R"({"input":1,"result":null,"priority":0})", statusMissing + R"(["input","result","priority"])"},
      {R"({"result":null,"priority":0})", R"(key 'input' not found, object contains only ["result","priority"])"},
      {R"({"input":1,"result":null,"bogus":1})", statusMissing + R"(["input","result","bogus"])"},
      {R"({"input":1,"status":"queued","priority":0})",
       R"(key 'result' not found, object contains only ["input","status","priority"])"},
      {op("1", R"("log":[],"priority":0,"bogus":1)"), R"(Superfluous dictionary keys: ["bogus"], but only )" + kOpKeys + " allowed."},
      {"[]", "Unable to read JSObject"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip<QueuedOpCode>(c.input), c.expected) << c.input;
}

TEST(JobRecords, JobReadingTable) {
  const std::string opMissingStatus = R"({"input":1,"result":null,"priority":0})";
  const Case cases[] = {
      {R"({"id":"17","ops":[]})", R"({"id":17,"ops":[],)" + kJobNulls + "}"},
      {R"({"id":17.0,"ops":[],"received_timestamp":null})", R"({"id":17,"ops":[],)" + kJobNulls + "}"},
      {R"({"id":-1,"ops":[]})", "Can't parse value for 'id': Invalid value for job ID ' -1'"},
      {R"({"ops":[]})", R"(key 'id' not found, object contains only ["ops"])"},
      {R"({"id":1})", R"(key 'ops' not found, object contains only ["id"])"},
      {R"({"id":1,"ops":5})", "Can't parse value for 'ops': Unable to read list"},
      {R"({"id":1,"ops":[5]})", "Can't parse value for 'ops': Unable to read JSObject"},
      {R"({"id":1,"ops":[)" + opMissingStatus + "]}",
       R"(Can't parse value for 'ops': key 'status' not found, object contains only ["input","result","priority"])"},
      {R"({"id":1,"ops":[)" + op("1", R"("log":[],"priority":0,"extra":true)") + "]}",
       R"(Can't parse value for 'ops': Superfluous dictionary keys: ["extra"], but only )" + kOpKeys + " allowed."},
      {job(R"(,"received_timestamp":[1])"), "Can't parse value for 'received_timestamp': Unable to read Pair"},
      {job(R"(,"end_timestamp":[1,null])"), "Can't parse value for 'end_timestamp': Unable to read Int"},
      // livelock: a text, or the list of its characters
      {job(R"(,"livelock":["a","b"])"), R"({"id":1,"ops":[],)" + kJobNulls + R"(,"livelock":"ab"})"},
      {job(R"(,"livelock":null)"), R"({"id":1,"ops":[],)" + kJobNulls + "}"},
      {job(R"(,"livelock":5)"), "Can't parse value for 'livelock': Unable to read String"},
      {job(R"(,"livelock":["ab"])"), "Can't parse value for 'livelock': Unable to read Char"},
      // process id: low 32 bits of the rounded number; no key in the failure
      {job(R"(,"process_id":"12")"), "Unable to read Integer"},
      {job(R"(,"process_id":2.5)"), R"({"id":1,"ops":[],)" + kJobNulls + R"(,"process_id":2})"},
      {job(R"(,"process_id":4294967297)"), R"({"id":1,"ops":[],)" + kJobNulls + R"(,"process_id":1})"},
      {job(R"(,"process_id":2147483648)"), R"({"id":1,"ops":[],)" + kJobNulls + R"(,"process_id":-2147483648})"},
      {job(R"(,"bogus":1,"zz":2)"), R"(Superfluous dictionary keys: ["bogus","zz"], but only )" + kJobKeys + " allowed."},
      {"5", "Unable to read JSObject"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip<QueuedJob>(c.input), c.expected) << c.input;
}

TEST(JobRecords, NullIsAValueInRequiredKeys) {
  auto r = readJSON<QueuedOpCode>(parse(op("null")));
  ASSERT_TRUE(r.isOk());
  EXPECT_EQ(r.value().qoInput, InvalidOpCode(JSValue::null()));
  EXPECT_TRUE(qoResult(r.value()).isNull());
}

TEST(JobRecords, ValidInputIsWrittenFromTheRecord) {
  // Written from the meta-opcode, not from the text: the absent defaults come back.
  auto r = readJSON<QueuedOpCode>(parse(op(R"({"OP_ID":"OP_CLUSTER_VERIFY_DISKS","reason":[]})")));
  ASSERT_TRUE(r.isOk()) << r.error();
  ASSERT_TRUE(r.value().qoInput.isValid());
  OpClusterVerifyDisks strict;
  strict.opIsStrict = true;
  EXPECT_EQ(*r.value().qoInput.metaOpCode(), wrapOpCode(strict));
  EXPECT_EQ(encodeJSON(showJSON(r.value().qoInput)), encodeJSON(showJSON(wrapOpCode(strict))));
}

TEST(JobRecords, SecretsOfInvalidInputsAreRedacted) {
  const Case cases[] = {
      {R"({"OP_ID":"OP_NO_SUCH","osparams_secret":{"pw":"hunter2","n":[1]},"x":"keep"})",
       R"({"OP_ID":"OP_NO_SUCH","osparams_secret":{"pw":"<redacted>","n":"<redacted>"},"x":"keep"})"},
      {R"({"OP_ID":"OP_NO_SUCH","osparams_secret":"hunter2"})", R"({"OP_ID":"OP_NO_SUCH","osparams_secret":"<redacted>"})"},
      {R"({"osparams_secret":["a"],"osparams_secret":{"k":"b"}})",
       R"({"osparams_secret":"<redacted>","osparams_secret":{"k":"<redacted>"}})"},
      {R"({"OP_ID":"OP_NO_SUCH","osparams_secret":null,"hunter":2})", R"({"OP_ID":"OP_NO_SUCH","osparams_secret":null,"hunter":2})"},
      {R"({"OP_ID":"OP_NO_SUCH","nested":{"osparams_secret":"kept"}})",
       R"({"OP_ID":"OP_NO_SUCH","nested":{"osparams_secret":"kept"}})"},
      // a valid opcode writes its secrets redacted through their own type
      {R"({"OP_ID":"OP_TEST_OS_PARAMS","reason":[],"osparams_secret":{"pw":"hunter2"}})", "valid"},
  };
  for (const Case& c : cases) {
    auto r = readJSON<QueuedOpCode>(parse(op(c.input)));
    ASSERT_TRUE(r.isOk()) << c.input;
    std::string written = encodeJSON(showJSON(r.value()));
    EXPECT_EQ(written.find("hunter2"), std::string::npos) << written;
    if (c.expected == "valid") {
      EXPECT_TRUE(r.value().qoInput.isValid());
      EXPECT_NE(written.find(R"("osparams_secret":{"pw":"<redacted>"})"), std::string::npos) << written;
    } else {
      EXPECT_EQ(written, opOut(c.expected));
    }
  }
}

TEST(JobRecords, PositionalForms) {
  QueuedJob j;
  j.qjId = makeJobId(3).value();
  j.qjOps = {freshOp(InvalidOpCode(JSValue::string("x")))};
  JSArray a = toJSArray(j);
  ASSERT_EQ(a.size(), 7u);
  EXPECT_TRUE(a[5].isNull());
  EXPECT_TRUE(a[6].isNull());
  EXPECT_EQ(fromJSArray<QueuedJob>(a).value(), j);
  JSArray six(a.begin(), a.end() - 1);
  EXPECT_EQ(fromJSArray<QueuedJob>(six).error(), "Expected 7 arguments, got 6");
  JSArray o = toJSArray(j.qjOps[0]);
  ASSERT_EQ(o.size(), 8u);
  EXPECT_EQ(encodeJSON(JSValue::array(o)), R"(["x","queued",null,[],0,null,null,null])");
  EXPECT_EQ(fromJSArray<QueuedOpCode>(o).value(), j.qjOps[0]);
  // A null in a required position goes to that field's reader.
  o[4] = JSValue::null();
  EXPECT_EQ(fromJSArray<QueuedOpCode>(o).error(), "Can't parse value for 'priority': Unable to read Int");
}

TEST(JobRecords, ListForms) {
  EXPECT_EQ(readJSONs<QueuedJob>(JSValue::integer(1)).error(), "Unable to read list");
  auto inputs = readJSONs<InputOpCode>(parse(R"([1,{"OP_ID":"OP_CLUSTER_VERIFY_DISKS","reason":[]}])"));
  ASSERT_TRUE(inputs.isOk());
  ASSERT_EQ(inputs.value().size(), 2u);
  EXPECT_FALSE(inputs.value()[0].isValid());
  EXPECT_TRUE(inputs.value()[1].isValid());
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<InputOpCode>{InvalidOpCode(JSValue::integer(4))})), "[4]");
}

TEST(JobRecords, EqualityComparesCaseAndFields) {
  MetaOpCode m = wrapOpCode(OpClusterVerifyDisks{});
  EXPECT_EQ(ValidOpCode(m), ValidOpCode(m));
  EXPECT_NE(ValidOpCode(m), InvalidOpCode(showJSON(m)));
  EXPECT_NE(ValidOpCode(m), ValidOpCode(setOpComment("c", m)));
  EXPECT_NE(InvalidOpCode(JSValue::integer(1)), InvalidOpCode(JSValue::integer(2)));
  EXPECT_EQ(show(InvalidOpCode(JSValue::null())), "InvalidOpCode JSNull");
}

// ---- field access ----

TEST(JobLenses, ValidOpCodeFocus) {
  MetaOpCode m = wrapOpCode(OpClusterVerifyDisks{});
  InputOpCode invalid = InvalidOpCode(parse(R"({"OP_ID":"X","a":[1,2]})"));
  auto comment = [](const MetaOpCode& x) { return setOpComment("changed", x); };
  EXPECT_EQ(validOpCodeL.modify(invalid, comment), invalid);
  EXPECT_EQ(validOpCodeL.modify(invalid, comment).invalidValue(), invalid.invalidValue());
  EXPECT_EQ(validOpCodeL.view(invalid), std::nullopt);
  EXPECT_EQ(validOpCodeL.match(invalid).error(), invalid);
  EXPECT_EQ(validOpCodeL.view(validOpCodeL.build(m)), m);
  EXPECT_EQ(validOpCodeL.match(ValidOpCode(m)).value(), m);
  EXPECT_EQ(validOpCodeL.modify(ValidOpCode(m), comment), ValidOpCode(setOpComment("changed", m)));
  EXPECT_EQ(validOpCodeL.replace(invalid, m), invalid);
}

TEST(JobLenses, FieldFociChangeOneFieldOnly) {
  auto r = readJSON<QueuedJob>(parse(golden("full.json")));
  ASSERT_TRUE(r.isOk());
  const QueuedJob& j = r.value();
  EXPECT_EQ(qjLivelockL.replace(j, qjLivelock(j)), j);
  EXPECT_EQ(qjOpsL.view(j), qjOps(j));

  QueuedJob bare;
  bare.qjId = makeJobId(1).value();
  QueuedJob ended = qjEndTimestampL.replace(bare, Timestamp{5, 6});
  EXPECT_EQ(ended.qjEndTimestamp, (Timestamp{5, 6}));
  EXPECT_FALSE(ended.qjStartTimestamp || ended.qjReceivedTimestamp || ended.qjLivelock || ended.qjProcessId);
  EXPECT_EQ(qjEndTimestampL.replace(ended, std::nullopt), bare);

  QueuedOpCode o = qjOps(j)[0];
  QueuedOpCode p = qoPriorityL.modify(o, [](int64_t x) { return x + 1; });
  EXPECT_EQ(qoPriority(p), qoPriority(o) + 1);
  EXPECT_EQ(qoPriorityL.replace(p, qoPriority(o)), o);
  EXPECT_EQ(qoLogL.view(o), qoLog(o));
}
