#include <gtest/gtest.h>

#include "Corvel/Rpc/Ssconf.hpp"

namespace corvel {
namespace {

JSValue js(const std::string& text) { return parseJSON(text).value(); }

TEST(WriteSsconfFilesCall, RowFormsAndBody) {
  RpcCallWriteSsconfFiles empty{SSConf{}};
  EXPECT_EQ(rpcCallName(empty), "write_ssconf_files");
  EXPECT_EQ(rpcCallTimeout(empty), 300);
  EXPECT_FALSE(rpcCallAcceptOffline(empty));
  EXPECT_EQ(rpcCallData(empty), "[{}]");
  RpcCallWriteSsconfFiles one{SSConf{{{SSKey::SSClusterName, {"c.example.com"}}}}};
  EXPECT_EQ(rpcCallData(one), R"([{"cluster_name":["c.example.com"]}])");
  EXPECT_EQ(encodeJSON(showJSON(one)), R"({"values":{"cluster_name":["c.example.com"]}})");
  EXPECT_EQ(fromJSArray<RpcCallWriteSsconfFiles>(js(rpcCallData(one)).asArray()).value(), one);
}

TEST(WriteSsconfFilesCall, ReadingAndReplies) {
  struct Case {
    std::string json;
    std::string expected;  // "ok" or the failure's beginning
  };
  const Case cases[] = {
      {R"({"values":{}})", "ok"},
      {R"({"values":{},"x":1})", "Superfluous dictionary keys: "},
      {R"({"values":{"nope":[]}})", "Can't parse value for 'values': Invalid string value for type SSKey: \"nope\""},
      {R"({})", "key 'values' not found"},
  };
  for (const auto& k : cases) {
    auto r = readJSON<RpcCallWriteSsconfFiles>(js(k.json));
    std::string got = r.isOk() ? "ok" : r.error();
    EXPECT_TRUE(got.starts_with(k.expected)) << got;
  }
  EXPECT_EQ(fromJSArray<RpcCallWriteSsconfFiles>({js("{}"), js("{}")}).error(), "Expected 1 arguments, got 2");
  EXPECT_TRUE(readJSON<RpcResultWriteSsconfFiles>(js("{}")).isOk());
  EXPECT_TRUE(readJSON<RpcResultWriteSsconfFiles>(js(R"({"a":1})")).isBad());
  EXPECT_EQ(fromJSArray<RpcResultWriteSsconfFiles>({JSValue::null()}).error(), "Expected 0 arguments, got 1");
  EXPECT_EQ(readJSONs<RpcResultWriteSsconfFiles>(js("{}")).error(), "Unable to read list");

  RpcCallWriteSsconfFiles c{SSConf{}};
  EXPECT_TRUE(rpcResultFill(c, JSValue::null()).isOk());
  EXPECT_EQ(rpcResultFill(c, js("{}")).error(), RpcError::jsonDecodeError("Expected JSNull, got {}"));
}

}  // namespace
}  // namespace corvel
