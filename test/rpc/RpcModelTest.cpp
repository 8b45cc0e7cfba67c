/*
 * Checks the parts of the RPC layer that work without a transfer: turning a call into a request
 * body, rendering, comparing and logging errors, decoding one finished reply, and choosing the
 * daemon's port. The small call types at the top reach rpcCallData through two specialisations:
 * ArrayObject gives the positional values, RpcCallTraits the name, time-out, offline rule and
 * reply conversion. The tests pass literal inputs straight to the library and compare the
 * resulting texts, so a change of wording or spacing there fails here. No test depends on another
 * having run.
 */
#include <gtest/gtest.h>

#include "Corvel/Objects/Node.hpp"
#include "Corvel/Rpc.hpp"

namespace corvel {

// Call types of the shapes whose default bodies matter; no own body.
struct NoFieldsCall {};
struct OptionalFieldCall {
  std::optional<std::string> value;
};
struct TextAndFlagCall {
  std::string text;
  bool flag = false;
};

// The specialisations stand in namespace corvel itself, ahead of the tests: they cannot be placed
// in the unnamed namespace below, and must be declared before a use that would instantiate them.
template <>
struct ArrayObject<NoFieldsCall> {
  static JSArray toJSArray(const NoFieldsCall&) { return {}; }
};
template <>
struct ArrayObject<OptionalFieldCall> {
  static JSArray toJSArray(const OptionalFieldCall& c) {
    // An absent value keeps its slot as null, because the receiver tells arguments apart by
    // position: no value gives [null], not [].
    return {c.value ? JSValue::string(*c.value) : JSValue::null()};
  }
};
template <>
struct ArrayObject<TextAndFlagCall> {
  static JSArray toJSArray(const TextAndFlagCall& c) { return {JSValue::string(c.text), JSValue::boolean(c.flag)}; }
};

// Shared base for the call types here. It has no data member, and that is what leaves a derived
// type with the default body built from ArrayObject.
template <class Call>
struct PlainTraits {
  using Result = Unit;
  static std::string name(const Call&) { return "plain"; }
  static int64_t timeout(const Call&) { return 60; }
  static bool acceptOffline(const Call&) { return false; }
  // The payload is ignored, so a reply of whatever shape counts as success.
  static RpcOutcome<Unit> fill(const Call&, const JSValue&) { return Ok(); }
};
template <>
struct RpcCallTraits<NoFieldsCall> : PlainTraits<NoFieldsCall> {};
template <>
struct RpcCallTraits<OptionalFieldCall> : PlainTraits<OptionalFieldCall> {};
template <>
struct RpcCallTraits<TextAndFlagCall> : PlainTraits<TextAndFlagCall> {
  // Declaring data replaces the default body. The ArrayObject above still yields ["a",true] for
  // the same call, so the text "own" can only come from here.
  static std::string data(const TextAndFlagCall&) { return "own"; }
};

namespace {

TEST(RpcCall, DefaultBodyIsTheCompactPositionalArray) {
  EXPECT_EQ(rpcCallData(NoFieldsCall{}), "[]");
  EXPECT_EQ(rpcCallData(OptionalFieldCall{}), "[null]");
  EXPECT_EQ(rpcCallData(OptionalFieldCall{"x"}), "[\"x\"]");
  // A call type with its own body keeps it.
  EXPECT_EQ(rpcCallData(TextAndFlagCall{"a", true}), "own");
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(TextAndFlagCall{"a", true}))), "[\"a\",true]");
}

TEST(RpcError, TextsEqualityAndDebugForm) {
  struct Case {
    RpcError e;
    std::string explained;
    std::string debug;
  };
  const Case cases[] = {
      {RpcError::curlLayerError("x"), "Curl error:x", "CurlLayerError \"x\""},
      {RpcError::jsonDecodeError("say \"hi\""), "Error while decoding JSON from HTTP response: say \"hi\"",
       "JsonDecodeError \"say \\\"hi\\\"\""},
      {RpcError::rpcResultError("no\\"), "Error reponse received from RPC server: no\\", "RpcResultError \"no\\\\\""},
      {RpcError::offlineNodeError(), "Node is marked offline", "OfflineNodeError"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(explainRpcError(c.e), c.explained);
    EXPECT_EQ(show(c.e), c.debug);
  }
  // Inside an optional, an error with a message gets parentheses and one without does not.
  EXPECT_EQ(show(std::optional<RpcError>(RpcError::curlLayerError("x"))), "Just (CurlLayerError \"x\")");
  EXPECT_EQ(show(std::optional<RpcError>(RpcError::offlineNodeError())), "Just OfflineNodeError");
  EXPECT_EQ(RpcError::offlineNodeError(), RpcError::offlineNodeError());
  // Equality covers kind and message: "t" under two kinds differs, and so do "t" and "u" under one
  // kind.
  EXPECT_NE(RpcError::rpcResultError("t"), RpcError::jsonDecodeError("t"));
  EXPECT_NE(RpcError::rpcResultError("t"), RpcError::rpcResultError("u"));
}

Node namedNode(const std::string& name) {
  Node n{};
  n.nodeName = name;
  return n;
}

TEST(RpcError, LogsEveryFailureInInputOrder) {
  using Outcomes = std::vector<std::pair<Node, RpcOutcome<int>>>;
  Outcomes allOk = {{namedNode("a"), Ok(1)}};
  // Each capture must be ended by GetCapturedStderr before the next one starts, as gtest allows
  // one stderr capture at a time.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(logRpcErrors(allOk).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  Outcomes mixed = {{namedNode("a"), Ok(1)},
                    {namedNode("b"), Bad(RpcError::rpcResultError("e1"))},
                    {namedNode("c"), Bad(RpcError::offlineNodeError())}};
  testing::internal::CaptureStderr();
  auto errs = logRpcErrors(mixed);
  std::string log = testing::internal::GetCapturedStderr();
  // Stops the test here on a wrong count, since the lines below index both entries.
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].first.nodeName, "b");
  EXPECT_EQ(errs[0].second, RpcError::rpcResultError("e1"));
  EXPECT_EQ(errs[1].first.nodeName, "c");
  EXPECT_EQ(rpcErrors(mixed).size(), 2u);
  // The expected lines show an equal node built afresh, so they follow the node's own format; only
  // the start of that format is fixed below.
  std::string lineB = "Error in the RPC HTTP reply from '" + show(namedNode("b")) + "': RpcResultError \"e1\"";
  std::string lineC = "Error in the RPC HTTP reply from '" + show(namedNode("c")) + "': OfflineNodeError";
  EXPECT_TRUE(show(namedNode("b")).starts_with("Node {nodeName = \"b\""));
  EXPECT_NE(log.find(lineB), std::string::npos) << log;
  EXPECT_LT(log.find(lineB), log.find(lineC)) << log;
}

TEST(RpcReply, DecodingOfOneTransfer) {
  struct Case {
    std::optional<CurlCode> code;
    std::string text;
    std::string expected;
  };
  // The rows follow the decoding stages: no completion code, a curl failure code, unreadable text,
  // then the flag and payload. A failure flag with a string gives RpcResultError, but with another
  // payload, such as [1,null], it gives a decode error that quotes the payload.
  const Case cases[] = {
      {std::nullopt, "", "CurlLayerError \"code: none, explanation: transfer ended without a completion message\""},
      {CurlCode{7}, "", "CurlLayerError \"code: CurlCouldntConnect, explanation: \""},
      {curlOK, "[true,\"\xc3\xa9\"]", "ok"},
      {curlOK, "[true,\"\xff\"]", "JsonDecodeError"},  // not UTF-8
      {curlOK, "[false,[1,null]]", "JsonDecodeError \"[1, null]\""},
      {curlOK, "[false,\"m\"]", "RpcResultError \"m\""},
  };
  for (const auto& c : cases) {
    auto r = decodeRpcReply(c.code, c.text);
    std::string got = r.isOk() ? "ok" : show(r.error());
    // Only the beginning is compared, so the bare "JsonDecodeError" row accepts whatever detail
    // the parser adds.
    EXPECT_TRUE(got.starts_with(c.expected)) << c.text << " -> " << got;
  }
  EXPECT_EQ(decodeRpcReply(curlOK, "[true,\"\xc3\xa9\"]").value(), JSValue::string("\xc3\xa9"));
}

TEST(NodedPort, ServicesEntryElseDefault) {
  std::string askedService, askedProto;
  // Stands in for the service lookup: it records what it was asked and answers a number different
  // from the default 1811.
  auto found = [&](const std::string& s, const std::string& p) -> std::optional<int> {
    askedService = s;
    askedProto = p;
    return 4242;
  };
  EXPECT_EQ(nodedPort(found), 4242);
  EXPECT_EQ(askedService, "corvel-noded");
  EXPECT_EQ(askedProto, "tcp");
  EXPECT_EQ(nodedPort([](const std::string&, const std::string&) { return std::optional<int>(); }), 1811);
  EXPECT_EQ(systemServicePort("https", "tcp"), std::optional<int>(443));
}

}  // namespace
}  // namespace corvel
