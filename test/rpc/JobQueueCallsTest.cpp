/*
 * Fixes what the three job queue calls send and which replies they accept. Each call has a row of
 * name, timeout and offline rule, a body sent as a positional array, and a check that turns the
 * reply payload into a result or an error. File content is compressed only in the body; the object
 * form keeps it readable. The reply a rename accepts depends on how many renames it asked for, so
 * the call itself is needed to judge its reply.
 */
#include <gtest/gtest.h>

#include "../support/JsonText.hpp"
#include "Corvel/Rpc/JobQueue.hpp"

namespace corvel {
namespace {

using mirdex_test::json;

// Folds success and failure into one string so that a table can hold either; errors appear in
// their shown form, with quotes escaped.
template <class Call>
std::string fillText(const Call& c, const std::string& payload) {
  auto r = rpcResultFill(c, json(payload));
  return r.isOk() ? "ok" : show(r.error());
}

TEST(JobQueueCalls, CatalogueRows) {
  RpcCallJobqueueUpdate u{"/q/job-1", "x"};
  // The braces are, from outside in, the record, its list of renames and one pair of old and new
  // name.
  RpcCallJobqueueRename n{{{"a", "b"}}};
  RpcCallSetDrainFlag d{true};
  EXPECT_EQ(rpcCallName(u), "jobqueue_update");
  EXPECT_EQ(rpcCallName(n), "jobqueue_rename");
  EXPECT_EQ(rpcCallName(d), "jobqueue_set_drain_flag");
  for (int64_t t : {rpcCallTimeout(u), rpcCallTimeout(n), rpcCallTimeout(d)}) EXPECT_EQ(t, 300);
  // Joined with "or", so a single call that accepts offline nodes makes the check fail.
  EXPECT_FALSE(rpcCallAcceptOffline(u) || rpcCallAcceptOffline(n) || rpcCallAcceptOffline(d));
}

TEST(JobQueueCalls, Bodies) {
  // The content is a pair inside the argument list: encoding 0 for short text, followed by the
  // text itself.
  EXPECT_EQ(rpcCallData(RpcCallJobqueueUpdate{"f", "hi"}), "[\"f\",[0,\"hi\"]]");
  std::string big(4096, 'a');
  // Only the start is compared, because the text after it depends on zlib's output. At 4096 bytes
  // the encoding is 1, and one byte less gives 0 below.
  EXPECT_TRUE(rpcCallData(RpcCallJobqueueUpdate{"f", big}).starts_with("[\"f\",[1,\""));
  EXPECT_TRUE(rpcCallData(RpcCallJobqueueUpdate{"f", std::string(4095, 'a')}).starts_with("[\"f\",[0,\"aaa"));
  // The object and positional forms keep the plain content.
  EXPECT_EQ(encodeJSON(showJSON(RpcCallJobqueueUpdate{"f", big})), "{\"file_name\":\"f\",\"content\":\"" + big + "\"}");
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(RpcCallJobqueueUpdate{"f", "c"}))), "[\"f\",\"c\"]");
  // The whole list is one argument, hence three opening brackets: arguments, list, pair. An empty
  // list still counts as an argument and gives [[]].
  EXPECT_EQ(rpcCallData(RpcCallJobqueueRename{{{"o1", "n1"}, {"o2", "n2"}}}), "[[[\"o1\",\"n1\"],[\"o2\",\"n2\"]]]");
  EXPECT_EQ(rpcCallData(RpcCallJobqueueRename{}), "[[]]");
  EXPECT_EQ(rpcCallData(RpcCallSetDrainFlag{true}), "[true]");
  EXPECT_EQ(rpcCallData(RpcCallSetDrainFlag{false}), "[false]");
}

TEST(JobQueueCalls, UpdateObjectForm) {
  EXPECT_EQ(encodeJSON(showJSON(RpcCallJobqueueUpdate{"", ""})), R"({"file_name":"","content":""})");
  // Quote and backslash get a short escape, while the newline and byte 1 are written as four hex
  // digits.
  EXPECT_EQ(encodeJSON(showJSON(RpcCallJobqueueUpdate{"a\"b", "q\"\\\n\x01"})),
            R"({"file_name":"a\"b","content":"q\"\\\u000a\u0001"})");
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<RpcCallJobqueueUpdate>{})), "[]");
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<RpcCallJobqueueUpdate>{{"f", "c"}, {"g", "d"}})),
            R"([{"file_name":"f","content":"c"},{"file_name":"g","content":"d"}])");
}

// A rename of two files needs a list of exactly two nulls, and an empty rename needs an empty
// list. The update and the drain flag need a bare null. Values that merely look empty, such as
// false, "" or {}, are refused by all of them.
TEST(JobQueueCalls, ReplyPayloads) {
  RpcCallJobqueueRename two{{{"a", "b"}, {"c", "d"}}};
  RpcCallJobqueueRename none{};
  RpcCallJobqueueUpdate update{"f", "c"};
  RpcCallSetDrainFlag drain{true};
  struct Case {
    std::string payload;
    std::string rename2, renameEmpty, update;
  };
  // The payload is quoted inside the error and printed again with ", " between elements, so
  // [null,null] comes back as [null, null].
  const std::string e = "JsonDecodeError \"Expected JSNull, got ";
  const Case cases[] = {
      {"[null,null]", "ok", e + "[null, null]\"", e + "[null, null]\""},
      {"[null]", e + "[null]\"", e + "[null]\"", e + "[null]\""},
      {"null", e + "null\"", e + "null\"", "ok"},
      {"[]", e + "[]\"", "ok", e + "[]\""},
      {"[null,false]", e + "[null, false]\"", e + "[null, false]\"", e + "[null, false]\""},
      {"false", e + "false\"", e + "false\"", e + "false\""},
      {"\"\"", e + "\\\"\\\"\"", e + "\\\"\\\"\"", e + "\\\"\\\"\""},
      {"{}", e + "{}\"", e + "{}\"", e + "{}\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fillText(two, c.payload), c.rename2) << c.payload;
    EXPECT_EQ(fillText(none, c.payload), c.renameEmpty) << c.payload;
    EXPECT_EQ(fillText(update, c.payload), c.update) << c.payload;
    // The drain flag has no column of its own; it must answer exactly as the update does.
    EXPECT_EQ(fillText(drain, c.payload), c.update) << c.payload;
  }
}

TEST(JobQueueCalls, ReadingRecords) {
  struct Case {
    std::string json;
    std::string expected;  // "ok <compact form>" or the failure
  };
  // A list of strings is read as one string, so ["x","y"] becomes "xy". In the last case the
  // content is wrong as well, but the missing file_name is reported because it is read first.
  const Case updates[] = {
      {R"({"file_name":"f","content":["x","y"]})", "ok {\"file_name\":\"f\",\"content\":\"xy\"}"},
      {R"({"file_name":"f","content":5})", "Can't parse value for 'content': Unable to read String"},
      {R"({"content":5})", "key 'file_name' not found, object contains only [\"content\"]"},
  };
  for (const auto& c : updates) {
    auto r = readJSON<RpcCallJobqueueUpdate>(json(c.json));
    EXPECT_EQ(r.isOk() ? "ok " + encodeJSON(showJSON(r.value())) : r.error(), c.expected) << c.json;
  }
  // The errors come from growing depth: the list, then a pair in it, then a string in the pair,
  // each with the same field prefix.
  const Case renames[] = {
      {R"({"rename":{}})", "Can't parse value for 'rename': Unable to read list"},
      {R"({"rename":[["a"]]})", "Can't parse value for 'rename': Unable to read Pair"},
      {R"({"rename":[["a",1]]})", "Can't parse value for 'rename': Unable to read String"},
  };
  for (const auto& c : renames) {
    // Only success or the error text is compared here, as each of these inputs is expected to
    // fail.
    auto r = readJSON<RpcCallJobqueueRename>(json(c.json));
    EXPECT_EQ(r.isOk() ? "ok" : r.error(), c.expected) << c.json;
  }
  EXPECT_EQ(readJSON<RpcCallSetDrainFlag>(json(R"({"value":1})")).error(),
            "Can't parse value for 'value': Unable to read Bool");
  // Extra keys are refused, not ignored.
  EXPECT_TRUE(readJSON<RpcCallSetDrainFlag>(json(R"({"value":true,"x":1})")).error().starts_with("Superfluous"));
  // Results without fields are written as {} and accept nothing more than that, so an added key
  // makes the read fail.
  EXPECT_TRUE(readJSON<RpcResultJobQueueUpdate>(json("{}")).isOk());
  EXPECT_TRUE(readJSON<RpcResultJobQueueUpdate>(json("{\"a\":1}")).isBad());
  EXPECT_EQ(encodeJSON(showJSON(RpcResultSetDrainFlag{})), "{}");
  EXPECT_TRUE(fromJSArray<RpcResultJobqueueRename>({}).isOk());
  EXPECT_EQ(fromJSArray<RpcCallSetDrainFlag>({}).error(), "Expected 1 arguments, got 0");
}

}  // namespace
}  // namespace corvel
