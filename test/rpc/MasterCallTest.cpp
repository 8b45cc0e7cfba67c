/*
 * Covers two master calls: one asks for the master's node name, the other activates the master IP.
 * Each is checked for its row of name, timeout and offline rule, for the body it sends, and for
 * the replies it takes. Then the same records are read and written as objects and as positional
 * arrays. Replies are judged more strictly than records, which matters for strings.
 */
#include <gtest/gtest.h>

#include "../support/JsonText.hpp"
#include "Corvel/Rpc/Master.hpp"

namespace corvel {
namespace {

using mirdex_test::json;

TEST(MasterNodeNameCall, RowBodyAndReplies) {
  RpcCallMasterNodeName c{};
  EXPECT_EQ(rpcCallName(c), "master_node_name");
  // This call waits 3600 and goes to offline nodes too; the activation below waits 300 and does
  // not.
  EXPECT_EQ(rpcCallTimeout(c), 3600);
  EXPECT_TRUE(rpcCallAcceptOffline(c));
  EXPECT_EQ(rpcCallData(c), "[]");
  struct Case {
    std::string payload;
    std::string expected;
  };
  // An empty name is accepted, but null is not. The list is refused here, although the record form
  // below would join it into a string.
  const Case cases[] = {
      {"\"node1.example\"", "ok \"node1.example\""},
      {"\"\"", "ok \"\""},
      {"null", "JsonDecodeError \"expected string, but got null\""},
      {"[\"m\"]", "JsonDecodeError \"expected string, but got [\\\"m\\\"]\""},
  };
  for (const auto& k : cases) {
    auto r = rpcResultFill(c, json(k.payload));
    EXPECT_EQ(r.isOk() ? "ok " + show(r.value().rpcResultMasterNodeNameMaster) : show(r.error()), k.expected);
  }
}

TEST(MasterNodeNameCall, RecordForms) {
  EXPECT_EQ(encodeJSON(showJSON(RpcResultMasterNodeName{"m"})), "{\"master\":\"m\"}");
  // Read as a field, a list of strings is joined into one string, so ["a","b"] gives "ab".
  EXPECT_EQ(readJSON<RpcResultMasterNodeName>(json(R"({"master":["a","b"]})")).value().rpcResultMasterNodeNameMaster,
            "ab");
  EXPECT_EQ(readJSON<RpcResultMasterNodeName>(json(R"({"master":5})")).error(),
            "Can't parse value for 'master': Unable to read String");
  EXPECT_TRUE(readJSON<RpcCallMasterNodeName>(json("{}")).isOk());
  EXPECT_TRUE(readJSON<RpcCallMasterNodeName>(json("{\"a\":1}")).isBad());
  // A call without fields takes no arguments, and even a single null counts as one.
  EXPECT_EQ(fromJSArray<RpcCallMasterNodeName>({JSValue::null()}).error(), "Expected 0 arguments, got 1");
}

// Fixed network parameters; only the flag varies, so two bodies can differ only at their end.
RpcCallNodeActivateMasterIp activation(bool ems) {
  return RpcCallNodeActivateMasterIp{MasterNetworkParameters{"u1", "192.0.2.10", 24, "eth0", IpFamily::IpFamilyV4}, ems};
}

TEST(NodeActivateMasterIpCall, RowBodyAndReplies) {
  auto c = activation(true);
  EXPECT_EQ(rpcCallName(c), "node_activate_master_ip");
  EXPECT_EQ(rpcCallTimeout(c), 300);
  EXPECT_FALSE(rpcCallAcceptOffline(c));
  // The parameters travel as one nested object followed by the flag, and the address family IPv4
  // is written as 2.
  EXPECT_EQ(rpcCallData(c), R"([{"uuid":"u1","ip":"192.0.2.10","netmask":24,"netdev":"eth0","ip_family":2},true])");
  // The 8 is the length of the expected ending "},false]"; change both together.
  EXPECT_EQ(rpcCallData(activation(false)).substr(rpcCallData(activation(false)).size() - 8), "},false]");
  EXPECT_TRUE(rpcResultFill(c, JSValue::null()).isOk());
  // Values that are empty or false are not taken for null, and the whole error is compared,
  // payload included.
  for (const std::string payload : {"false", "0", "\"\"", "[]", "{}"})
    EXPECT_EQ(rpcResultFill(c, json(payload)).error(), RpcError::jsonDecodeError("Expected JSNull, got " + payload));
}

TEST(NodeActivateMasterIpCall, Reading) {
  const std::string params = R"({"uuid":"u1","ip":"192.0.2.10","netmask":24,"netdev":"eth0","ip_family":2})";
  struct Case {
    std::string json;
    std::string expected;  // "ok <ems>" or the failure's beginning
  };
  // Fields are read in a fixed order, params before ems, whatever their order in the text: where
  // both are wrong, params is reported. A second "params" is neither read nor counted as
  // superfluous, so its value of 5 does no harm.
  const Case cases[] = {
      {R"({"params":)" + params + R"(,"ems":true})", "ok true"},
      {R"({"ems":false,"params":)" + params + "}", "ok false"},
      {R"({"ems":true})", "key 'params' not found"},
      {R"({"params":{"uuid":1},"ems":5})", "Can't parse value for 'params': "},
      {R"({"params":)" + params + R"(,"ems":1})", "Can't parse value for 'ems': Unable to read Bool"},
      {R"({"params":)" + params + R"(,"ems":"yes"})", "Can't parse value for 'ems': Unable to read Bool"},
      {R"({"params":)" + params + R"(,"params":5,"ems":true})", "ok true"},  // the first one counts
      {R"({"params":)" + params + R"(,"ems":true,"x":0})", "Superfluous dictionary keys: "},
  };
  for (const auto& k : cases) {
    auto r = readJSON<RpcCallNodeActivateMasterIp>(json(k.json));
    std::string got = r.isOk() ? std::string("ok ") + (r.value().rpcCallNodeActivateMasterIpEms ? "true" : "false")
                               : r.error();
    // Compares only the beginning, since nested errors add details after it.
    EXPECT_TRUE(got.starts_with(k.expected)) << k.json << ": " << got;
  }
  EXPECT_EQ(fromJSArray<RpcCallNodeActivateMasterIp>({json("true")}).error(), "Expected 2 arguments, got 1");
  // The body the call sends is parsed and read back, and must give an equal record, flag included.
  EXPECT_EQ(fromJSArray<RpcCallNodeActivateMasterIp>(json(rpcCallData(activation(true))).asArray()).value(),
            activation(true));
  EXPECT_TRUE(readJSON<RpcResultNodeActivateMasterIp>(json("{}")).isOk());
  EXPECT_TRUE(readJSON<RpcResultNodeActivateMasterIp>(json(R"({"k":null})")).isBad());
  // A null is the right reply on the wire, but as a positional record the result has no fields, so
  // one element is already too many.
  EXPECT_EQ(fromJSArray<RpcResultNodeActivateMasterIp>({JSValue::null()}).error(), "Expected 0 arguments, got 1");
}

}  // namespace
}  // namespace corvel
