#include <gtest/gtest.h>

#include "../support/JsonText.hpp"
#include "Corvel/Rpc/Watcher.hpp"

namespace corvel {
namespace {

using mirdex_test::json;

TEST(WatcherPauseCall, FormsAndBody) {
  RpcCallSetWatcherPause none{};
  EXPECT_EQ(rpcCallName(none), "set_watcher_pause");
  EXPECT_EQ(rpcCallTimeout(none), 300);
  EXPECT_FALSE(rpcCallAcceptOffline(none));
  EXPECT_EQ(rpcCallData(none), "[null]");
  EXPECT_EQ(encodeJSON(showJSON(none)), "{}");
  RpcCallSetWatcherPause quarter{TimeAsDoubleJSON{ClockTime{12, 250000000000}}};
  EXPECT_EQ(rpcCallData(quarter), "[12.25]");
  auto back = readJSON<RpcCallSetWatcherPause>(showJSON(quarter));
  ASSERT_TRUE(back.isOk()) << back.error();
  EXPECT_EQ(back.value(), quarter);
}

TEST(WatcherPauseCall, Reading) {
  struct Case {
    std::string json;
    std::string expected;
  };
  const Case cases[] = {
      {"{}", "ok"},
      {R"({"time":null})", "ok"},
      {R"({"time":"x"})", "Unable to read Double"},
      {R"({"time":1,"x":2})", "Superfluous*"},
  };
  for (const auto& c : cases) {
    auto r = readJSON<RpcCallSetWatcherPause>(json(c.json));
    std::string got = r.isOk() ? "ok" : r.error();
    if (c.expected.ends_with("*"))
      EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - 1))) << got;
    else
      EXPECT_EQ(got, c.expected) << c.json;
  }
  EXPECT_TRUE(fromDict<RpcCallSetWatcherPause>(json(R"({"time":1,"x":2})").asObject()).isOk());
  EXPECT_TRUE(fromJSArray<RpcCallSetWatcherPause>({}).isBad());
  RpcCallSetWatcherPause c{};
  EXPECT_TRUE(rpcResultFill(c, JSValue::null()).isOk());
  EXPECT_EQ(rpcResultFill(c, JSValue::boolean(false)).error(),
            RpcError::jsonDecodeError("Expected JSNull, got false"));
}

}  // namespace
}  // namespace corvel
