#include <gtest/gtest.h>

#include "Corvel/Rpc/Master.hpp"

namespace corvel {
namespace {

JSValue js(const std::string& text) { return parseJSON(text).value(); }

TEST(MasterNodeNameCall, RowBodyAndReplies) {
  RpcCallMasterNodeName c{};
  EXPECT_EQ(rpcCallName(c), "master_node_name");
  EXPECT_EQ(rpcCallTimeout(c), 3600);
  EXPECT_TRUE(rpcCallAcceptOffline(c));
  EXPECT_EQ(rpcCallData(c), "[]");
  struct Case {
    std::string payload;
    std::string expected;
  };
  const Case cases[] = {
      {"\"node1.example\"", "ok \"node1.example\""},
      {"\"\"", "ok \"\""},
      {"null", "JsonDecodeError \"expected string, but got null\""},
      {"[\"m\"]", "JsonDecodeError \"expected string, but got [\\\"m\\\"]\""},
  };
  for (const auto& k : cases) {
    auto r = rpcResultFill(c, js(k.payload));
    EXPECT_EQ(r.isOk() ? "ok " + show(r.value().rpcResultMasterNodeNameMaster) : show(r.error()), k.expected);
  }
}

TEST(MasterNodeNameCall, RecordForms) {
  EXPECT_EQ(encodeJSON(showJSON(RpcResultMasterNodeName{"m"})), "{\"master\":\"m\"}");
  EXPECT_EQ(readJSON<RpcResultMasterNodeName>(js(R"({"master":["a","b"]})")).value().rpcResultMasterNodeNameMaster,
            "ab");
  EXPECT_EQ(readJSON<RpcResultMasterNodeName>(js(R"({"master":5})")).error(),
            "Can't parse value for 'master': Unable to read String");
  EXPECT_TRUE(readJSON<RpcCallMasterNodeName>(js("{}")).isOk());
  EXPECT_TRUE(readJSON<RpcCallMasterNodeName>(js("{\"a\":1}")).isBad());
  EXPECT_EQ(fromJSArray<RpcCallMasterNodeName>({JSValue::null()}).error(), "Expected 0 arguments, got 1");
}

}  // namespace
}  // namespace corvel
