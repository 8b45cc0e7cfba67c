/*
 * Checks the JSON text of LUXI calls and responses in both directions. The builders are compared
 * with exact strings, and the parsers are fed hand-written messages, both good and broken.
 * Failures are judged by their message text as well, so rewording an error in the library makes a
 * test here fail. At the end, built responses go back through the parser, which ties the two
 * halves together.
 */
#include <gtest/gtest.h>

#include "Corvel/UDSServer.hpp"

using namespace corvel;

TEST(EnvelopeTest, KeysAndBuiltTexts) {
  EXPECT_EQ(strOfKey(MsgKeys::Method), "method");
  EXPECT_EQ(strOfKey(MsgKeys::Args), "args");
  EXPECT_EQ(strOfKey(MsgKeys::Success), "success");
  EXPECT_EQ(strOfKey(MsgKeys::Result), "result");
  // The whole text is compared, so key order and the absence of spaces count here, although the
  // parser takes the keys in either order.
  EXPECT_EQ(buildCall(std::string("QueryJobs"), JSValue::array({JSValue::integer(1)})),
            "{\"method\":\"QueryJobs\",\"args\":[1]}");
  EXPECT_EQ(buildResponse(false, JSValue::null()), "{\"success\":false,\"result\":null}");
}

TEST(EnvelopeTest, ParseCall) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses as ("m", [1])
  };
  const Case cases[] = {
      {"{\"method\":\"m\",\"args\":[1]}", ""},
      {"{\"args\":[1],\"extra\":0,\"method\":\"m\"}", ""},
      {"{\"method\":\"m\",\"other\":2}", "key 'args' not found, object contains only [\"method\",\"other\"]"},
      {"{\"method\":5,\"args\":[1]}", "key 'method': Unable to read String"},
      {"[1]", "parsing top-level JSON message: Unable to read JSObject"},
  };
  for (const auto& tc : cases) {
    // The typed arguments make the field decoders run: a method of 5 is refused as a String, and
    // the error names its key.
    auto r = parseCall<std::string, std::vector<int>>(tc.text);
    if (tc.error.empty()) {
      ASSERT_TRUE(r.isOk()) << r.error();
      EXPECT_EQ(r.value(), std::make_pair(std::string("m"), std::vector<int>{1}));
    } else {
      ASSERT_TRUE(r.isBad()) << tc.text;
      EXPECT_EQ(r.error(), tc.error);
    }
  }
  auto notJson = parseCall<JSValue, JSValue>("not json");
  ASSERT_TRUE(notJson.isBad());
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test
  // that leaves the JSON parser's own wording open.
  EXPECT_EQ(notJson.error().rfind("parsing top-level JSON message: ", 0), 0u) << notJson.error();
}

TEST(EnvelopeTest, ParseResponse) {
  struct Case {
    std::string text;
    // When set, the parsed result is encoded again and must equal this text, so "null" is a
    // successful null result while nullopt expects a failure.
    std::optional<std::string> okJson;  // the result, or a failure:
    ExcKind kind = ExcKind::GenericError;
    std::string messagePrefix;
  };
  const Case cases[] = {
      {"{\"success\":true,\"result\":null}", "null", ExcKind::GenericError, ""},
      {"{\"result\":[1,2],\"success\":true,\"x\":0}", "[1,2]", ExcKind::GenericError, ""},
      {"{\"success\":true,\"result\":\"\xEF\xBF\xBD\"}", std::nullopt, ExcKind::GenericError,
       "Failed to decode UTF-8, detected replacement char after decoding"},
      {"{\"result\":1}", std::nullopt, ExcKind::GenericError,
       "key 'success' not found, object contains only [\"result\"]"},
      {"{\"success\":true}", std::nullopt, ExcKind::GenericError,
       "key 'result' not found, object contains only [\"success\"]"},
      {"{\"success\":\"yes\",\"result\":1}", std::nullopt, ExcKind::GenericError, "key 'success': Unable to read Bool"},
      {"{\"success\":false,\"result\":[\"LuxiError\",[\"gone\"]]}", std::nullopt, ExcKind::LuxiError, "gone"},
      {"{\"success\":false,\"result\":5}", std::nullopt, ExcKind::GenericError, "Cannot convert value '5', error: "},
      {"[]", std::nullopt, ExcKind::GenericError, "Parsing LUXI response: "},
      {"\"text\"", std::nullopt, ExcKind::GenericError, "Parsing LUXI response: "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto r = parseResponse(tc.text);
    if (tc.okJson) {
      ASSERT_TRUE(r.isOk()) << show(r.error());
      EXPECT_EQ(encodeJSON(r.value()), *tc.okJson);
    } else {
      ASSERT_TRUE(r.isBad());
      EXPECT_EQ(r.error().kind(), tc.kind);
      // Only the beginning is compared: for a result of 5, whatever follows "error: " may vary.
      EXPECT_EQ(r.error().message().rfind(tc.messagePrefix, 0), 0u) << r.error().message();
    }
  }
  auto round = parseResponse(buildResponse(true, JSValue::string("v")));
  ASSERT_TRUE(round.isOk());
  EXPECT_EQ(round.value(), JSValue::string("v"));
  auto exc = CorvelException::OpPrereqError("no", ErrorCode::ECodeInval);
  // An exception sent as the result of a failed response must come back equal to the original.
  auto failed = parseResponse(buildResponse(false, showJSON(exc)));
  ASSERT_TRUE(failed.isBad());
  EXPECT_EQ(failed.error(), exc);
}
