/*
 * Checks the write_ssconf_files call without a transfer: its fixed properties, its two JSON forms,
 * the errors for bad input, and what its reply may hold. Literal JSON goes in through the json
 * helper, and results are compared as text or by round trip.
 */
#include <gtest/gtest.h>

#include "../support/JsonText.hpp"
#include "Corvel/Rpc/Ssconf.hpp"

namespace corvel {
namespace {

using mirdex_test::json;

TEST(WriteSsconfFilesCall, RowFormsAndBody) {
  RpcCallWriteSsconfFiles empty{SSConf{}};
  EXPECT_EQ(rpcCallName(empty), "write_ssconf_files");
  EXPECT_EQ(rpcCallTimeout(empty), 300);
  EXPECT_FALSE(rpcCallAcceptOffline(empty));
  // An empty configuration is still one argument, so the body is [{}] and not [].
  EXPECT_EQ(rpcCallData(empty), "[{}]");
  RpcCallWriteSsconfFiles one{SSConf{{{SSKey::SSClusterName, {"c.example.com"}}}}};
  EXPECT_EQ(rpcCallData(one), R"([{"cluster_name":["c.example.com"]}])");
  // The positional body holds the map directly, while the object form names it "values". Reading
  // the body back must give an equal call.
  EXPECT_EQ(encodeJSON(showJSON(one)), R"({"values":{"cluster_name":["c.example.com"]}})");
  EXPECT_EQ(fromJSArray<RpcCallWriteSsconfFiles>(json(rpcCallData(one)).asArray()).value(), one);
}

TEST(WriteSsconfFilesCall, ReadingAndReplies) {
  struct Case {
    std::string json;
    std::string expected;  // "ok" or the failure's beginning
  };
  // An unknown key inside the map is reported with the outer field's name in front, so the message
  // leads to the place of the error.
  const Case cases[] = {
      {R"({"values":{}})", "ok"},
      {R"({"values":{},"x":1})", "Superfluous dictionary keys: "},
      {R"({"values":{"nope":[]}})", "Can't parse value for 'values': Invalid string value for type SSKey: \"nope\""},
      {R"({})", "key 'values' not found"},
  };
  for (const auto& k : cases) {
    auto r = readJSON<RpcCallWriteSsconfFiles>(json(k.json));
    std::string got = r.isOk() ? "ok" : r.error();
    EXPECT_TRUE(got.starts_with(k.expected)) << got;
  }
  // Both elements are valid objects, so only the number of arguments can be refused here.
  EXPECT_EQ(fromJSArray<RpcCallWriteSsconfFiles>({json("{}"), json("{}")}).error(), "Expected 1 arguments, got 2");
  EXPECT_TRUE(readJSON<RpcResultWriteSsconfFiles>(json("{}")).isOk());
  EXPECT_TRUE(readJSON<RpcResultWriteSsconfFiles>(json(R"({"a":1})")).isBad());
  EXPECT_EQ(fromJSArray<RpcResultWriteSsconfFiles>({JSValue::null()}).error(), "Expected 0 arguments, got 1");
  EXPECT_EQ(readJSONs<RpcResultWriteSsconfFiles>(json("{}")).error(), "Unable to read list");

  RpcCallWriteSsconfFiles c{SSConf{}};
  EXPECT_TRUE(rpcResultFill(c, JSValue::null()).isOk());
  // The result type itself reads from {}, as shown above, yet a reply payload must be null: the
  // same {} is refused here.
  EXPECT_EQ(rpcResultFill(c, json("{}")).error(), RpcError::jsonDecodeError("Expected JSNull, got {}"));
}

}  // namespace
}  // namespace corvel
