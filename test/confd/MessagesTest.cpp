/*
 * Pins the JSON and debug-text forms of the confd messages: queries, requests, replies and signed
 * envelopes, plus the client record that holds the key. Each message is written as an object with
 * a fixed key order and as a positional array, then read back and compared. The tables of
 * malformed input fix the exact error text and, with it, the order of checks: fields are read in
 * declaration order, the first failure wins, and unknown keys are refused only once every field
 * has been read. fromDict skips that last check, while readJSON applies it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvel/Confd/Types.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/Show.hpp"
#include "../support/ReadShown.hpp"

namespace corvel {
namespace {

using readtest::parse;
using readtest::positionalShown;
using readtest::readShown;

// The text of a query with nothing set. An empty object, an object of nulls and a positional array
// of empty slots must all read as this same value.
const std::string kEmptyReqQ =
    "ConfdReqQ {confdReqQIp = Nothing, confdReqQIpList = [], confdReqQLink = Nothing, confdReqQFields = []}";

// Keys come out in the order 1, 2, 0, 3, which is the order of the fields and not of the key
// names. An absent ip or link drops its key, but an empty list is still written as []. The
// positional form can't drop anything, since a slot's place is its only name, so there an absent
// text becomes null.
TEST(ConfdQuery, DictionaryQueryIsWrittenInItsKeyOrderLeavingOutAbsentTexts) {
  ConfdReqQ bare{std::nullopt, {}, std::nullopt, {ConfdReqField::ReqFieldIp, ConfdReqField::ReqFieldName}};
  EXPECT_EQ(encodeJSON(showJSON(bare)), R"({"2":[],"3":[1,0]})");
  ConfdReqQ full{"10.0.0.1", {"10.0.0.2", "10.0.0.3"}, "br0", {ConfdReqField::ReqFieldMNodePip}};
  EXPECT_EQ(encodeJSON(showJSON(full)), R"({"1":"10.0.0.1","2":["10.0.0.2","10.0.0.3"],"0":"br0","3":[2]})");
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(ConfdReqQ{}))), "[null,[],null,[]]");
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(full))), R"(["10.0.0.1",["10.0.0.2","10.0.0.3"],"br0",[2]])");
}

// Null counts as absent for all four members. A text may also arrive as an array of one-character
// strings, so ["1","0"] reads as "10", while ["ab"] fails on the character. When a key occurs
// twice the first one counts. With {"3":[7],"1":5} the error names '1', although '3' comes first
// in the text, because the reader follows field order.
TEST(ConfdQuery, DictionaryQueryReadsWithTheFirstFailureFirst) {
  const struct {
    std::string json, expected;
  } cases[] = {
      {"{}", kEmptyReqQ},
      {R"({"1":null,"2":null,"0":null,"3":null})", kEmptyReqQ},
      {R"({"1":["1","0"],"1":"ignored"})",
       R"(ConfdReqQ {confdReqQIp = Just "10", confdReqQIpList = [], confdReqQLink = Nothing, confdReqQFields = []})"},
      {R"({"1":5})", "Bad Can't parse value for '1': Unable to read String"},
      {R"({"1":["ab"]})", "Bad Can't parse value for '1': Unable to read Char"},
      {R"({"0":true})", "Bad Can't parse value for '0': Unable to read String"},
      {R"({"2":"10.0.0.1"})", "Bad Can't parse value for '2': Unable to read list"},
      {R"({"2":["a",1]})", "Bad Can't parse value for '2': Unable to read String"},
      {R"({"3":1})", "Bad Can't parse value for '3': Unable to read list"},
      {R"({"3":[0,7]})", "Bad Can't parse value for '3': Invalid string value for type ConfdReqField: 7"},
      {R"({"3":["0"]})", "Bad Can't parse value for '3': Can't parse value for 'ConfdReqField': Unable to read Int"},
      {R"({"3":[7],"1":5})", "Bad Can't parse value for '1': Unable to read String"},
      {R"({"4":1,"3":[7]})", "Bad Can't parse value for '3': Invalid string value for type ConfdReqField: 7"},
      {R"({"3":[0],"4":1})", R"(Bad Superfluous dictionary keys: ["4"], but only ["0","1","2","3"] allowed.)"},
      {"[]", "Bad Unable to read JSObject"},
  };
  for (const auto& c : cases) EXPECT_EQ(readShown<ConfdReqQ>(c.json), c.expected) << c.json;

  // The same object that readJSON refuses for its key "4" is accepted here, and the known field is
  // still filled in.
  Result<ConfdReqQ> lenient = fromDict<ConfdReqQ>(parse(R"({"3":[0],"4":1})").asObject());
  ASSERT_TRUE(lenient.isOk());
  EXPECT_EQ(lenient.value().confdReqQFields, std::vector<ConfdReqField>{ConfdReqField::ReqFieldName});
  EXPECT_EQ(positionalShown<ConfdReqQ>("[null,[],null,[]]"), kEmptyReqQ);
  // The positional form needs all four slots, even when the missing one would have been an empty
  // list.
  EXPECT_EQ(positionalShown<ConfdReqQ>("[null,[],null]"), "Bad Expected 4 arguments, got 3");
}

// The kind of JSON value picks the alternative: null, string or object; anything else is refused
// with the debug text of the value. An object's own failures come through without a prefix, as the
// "4" and '1' cases show. Unlike a text field, a query doesn't accept an array of characters, so
// ["a"] is an error and not PlainQuery "a".
TEST(ConfdQuery, QueryReadsByTheKindOfValue) {
  const struct {
    std::string json, expected;
  } cases[] = {
      {"null", "EmptyQuery"},
      {R"("")", R"(PlainQuery "")"},
      {R"("a\"b")", R"(PlainQuery "a\"b")"},
      {"{}", "DictQuery (" + kEmptyReqQ + ")"},
      {R"({"4":1})", R"(Bad Superfluous dictionary keys: ["4"], but only ["0","1","2","3"] allowed.)"},
      {R"({"1":5})", "Bad Can't parse value for '1': Unable to read String"},
      {"true", "Bad Cannot deserialise into ConfdQuery the value 'JSBool True'"},
      {"5", "Bad Cannot deserialise into ConfdQuery the value 'JSRational False (5 % 1)'"},
      {R"(["a"])",
       R"(Bad Cannot deserialise into ConfdQuery the value 'JSArray [JSString (JSONString {fromJSString = "a"})]')"},
  };
  for (const auto& c : cases) EXPECT_EQ(readShown<ConfdQuery>(c.json), c.expected) << c.json;
}

// One query of each alternative must survive writing and reading. The empty string matters here:
// it has to come back as PlainQuery and not collapse into EmptyQuery, which is written as null.
TEST(ConfdQuery, QueriesRoundTripAndCompareByAlternative) {
  const ConfdReqQ q{"10.0.0.1", {}, std::nullopt, {ConfdReqField::ReqFieldName}};
  const std::vector<ConfdQuery> queries = {EmptyQuery{}, PlainQuery{""}, DictQuery{q}};
  for (const ConfdQuery& x : queries) {
    Result<ConfdQuery> back = readJSON<ConfdQuery>(showJSON(x));
    ASSERT_TRUE(back.isOk()) << show(x);
    EXPECT_EQ(back.value(), x);
  }
  EXPECT_EQ(encodeJSON(showJSONs(queries)), R"([null,"",{"1":"10.0.0.1","2":[],"3":[0]}])");
  EXPECT_EQ(show(ConfdQuery{DictQuery{q}}),
            R"(DictQuery (ConfdReqQ {confdReqQIp = Just "10.0.0.1", confdReqQIpList = [], )"
            R"(confdReqQLink = Nothing, confdReqQFields = [ReqFieldName]}))");
  // Both sides hold nothing but empty content, so only the alternative tells them apart.
  EXPECT_NE(ConfdQuery{PlainQuery{""}}, ConfdQuery{DictQuery{ConfdReqQ{}}});
  // The address list is compared in order, not as a set.
  EXPECT_NE((ConfdReqQ{std::nullopt, {"a", "b"}, std::nullopt, {}}),
            (ConfdReqQ{std::nullopt, {"b", "a"}, std::nullopt, {}}));
  Result<std::vector<ConfdQuery>> notList = readJSONs<ConfdQuery>(parse("{}"));
  ASSERT_TRUE(notList.isBad());
  EXPECT_EQ(notList.error(), "Unable to read list");
}

// An empty query is written as an explicit null, unlike the absent texts inside a dictionary
// query, which lose their key. In the debug text a negative number in a record field stands
// without parentheses, and quotes and backslashes are escaped.
TEST(ConfdRequest, WritesEveryKeyInOrderAndReadsBack) {
  const ConfdRequest r{1, ConfdRequestType::ReqPing, EmptyQuery{}, "salt"};
  EXPECT_EQ(encodeJSON(showJSON(r)), R"({"protocol":1,"type":0,"query":null,"rsalt":"salt"})");
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(r))), R"([1,0,null,"salt"])");
  Result<ConfdRequest> back = readJSON<ConfdRequest>(showJSON(r));
  ASSERT_TRUE(back.isOk());
  EXPECT_EQ(back.value(), r);
  Result<ConfdRequest> positional = fromJSArray<ConfdRequest>(toJSArray(r));
  ASSERT_TRUE(positional.isOk());
  EXPECT_EQ(positional.value(), r);
  EXPECT_EQ(show(ConfdRequest{-2, ConfdRequestType::ReqNodeDrbd, PlainQuery{"x"}, "a\"b\\"}),
            R"(ConfdRequest {confdRqProtocol = -2, confdRqType = ReqNodeDrbd, )"
            R"(confdRqQuery = PlainQuery "x", confdRqRsalt = "a\"b\\"})");
}

// Only query may be missing, and then reads as EmptyQuery; the other three keys are required.
// Numbers round half to even, so protocol 2.5 gives 2 and 3.5 gives 4. A missing key is reported
// with the object's keys in the order of the text, whereas the message for superfluous keys lists
// the allowed ones sorted. Nested failures stack their prefixes, the outer field first.
TEST(ConfdRequest, ReadsFieldsInOrderBeforeRefusingKeys) {
  // The opening shared by the accepted cases, so that each one spells out only the values that
  // differ.
  const std::string ok = R"(ConfdRequest {confdRqProtocol = )";
  const struct {
    std::string json, expected;
  } cases[] = {
      {R"({"protocol":1,"type":7,"rsalt":"x"})",
       ok + R"(1, confdRqType = ReqNodeDrbd, confdRqQuery = EmptyQuery, confdRqRsalt = "x"})"},
      {R"({"protocol":2.5,"type":0,"rsalt":["a","b"]})",
       ok + R"(2, confdRqType = ReqPing, confdRqQuery = EmptyQuery, confdRqRsalt = "ab"})"},
      {R"({"protocol":3.5,"protocol":1,"type":0,"rsalt":""})",
       ok + R"(4, confdRqType = ReqPing, confdRqQuery = EmptyQuery, confdRqRsalt = ""})"},
      {R"({"protocol":"1","type":0,"rsalt":"x"})", "Bad Can't parse value for 'protocol': Unable to read Int"},
      {R"({"type":0,"rsalt":"x"})", R"(Bad key 'protocol' not found, object contains only ["type","rsalt"])"},
      {R"({"protocol":1,"type":"0","rsalt":"x","zz":1})",
       "Bad Can't parse value for 'type': Can't parse value for 'ConfdRequestType': Unable to read Int"},
      {R"({"protocol":1,"type":12,"rsalt":"x"})",
       "Bad Can't parse value for 'type': Invalid string value for type ConfdRequestType: 12"},
      {R"({"protocol":1,"type":0,"rsalt":"x","zz":1})",
       R"(Bad Superfluous dictionary keys: ["zz"], but only ["protocol","query","rsalt","type"] allowed.)"},
      {R"({"protocol":1,"type":0,"query":5,"rsalt":"x"})",
       "Bad Can't parse value for 'query': Cannot deserialise into ConfdQuery the value 'JSRational False (5 % 1)'"},
      {R"({"protocol":1,"type":0,"query":{"9":0},"rsalt":"x"})",
       R"(Bad Can't parse value for 'query': Superfluous dictionary keys: ["9"], but only ["0","1","2","3"] allowed.)"},
      {R"({"protocol":1,"type":0,"rsalt":["ab"]})", "Bad Can't parse value for 'rsalt': Unable to read Char"},
      {R"({"protocol":1,"type":0,"rsalt":5})", "Bad Can't parse value for 'rsalt': Unable to read String"},
      {R"({"protocol":1,"type":0})", R"(Bad key 'rsalt' not found, object contains only ["protocol","type"])"},
      {R"("x")", "Bad Unable to read JSObject"},
  };
  for (const auto& c : cases) EXPECT_EQ(readShown<ConfdRequest>(c.json), c.expected) << c.json;

  // The unknown key zz, refused in the table above, passes when the fields are read directly from
  // the object.
  EXPECT_TRUE(fromDict<ConfdRequest>(parse(R"({"protocol":1,"type":0,"rsalt":"x","zz":1})").asObject()).isOk());
  // Leaving out the query is allowed in an object but not here: the array must carry a null in its
  // third slot.
  EXPECT_EQ(positionalShown<ConfdRequest>(R"([1,0,"x"])"), "Bad Expected 4 arguments, got 3");
  EXPECT_EQ(positionalShown<ConfdRequest>(R"([1,"0",null,"x"])"),
            "Bad Can't parse value for 'type': Can't parse value for 'ConfdRequestType': Unable to read Int");
}

// The salt source is a parameter, so a counter can stand in for the default one and make the
// result predictable. The salts salt-1 and salt-2 show that each request asks the source once,
// with no salt reused.
TEST(ConfdRequest, NewRequestsCarryTheProtocolVersionAndAFreshSalt) {
  int calls = 0;
  const SaltSource counter = [&calls]() -> Result<std::string> { return Ok("salt-" + std::to_string(++calls)); };
  const ConfdQuery q = PlainQuery{"node1"};
  Result<ConfdRequest> a = newConfdRequest(ConfdRequestType::ReqNodeRoleByName, q, counter);
  Result<ConfdRequest> b = newConfdRequest(ConfdRequestType::ReqNodeRoleByName, q, counter);
  ASSERT_TRUE(a.isOk() && b.isOk());
  EXPECT_EQ(a.value(), (ConfdRequest{1, ConfdRequestType::ReqNodeRoleByName, q, "salt-1"}));
  EXPECT_EQ(b.value().confdRqRsalt, "salt-2");

  // When no salt can be had there is no request, and the source's own error text comes back
  // unchanged.
  Result<ConfdRequest> failed = newConfdRequest(ConfdRequestType::ReqPing, EmptyQuery{},
                                                []() -> Result<std::string> { return Bad("no uuid source"); });
  ASSERT_TRUE(failed.isBad());
  EXPECT_EQ(failed.error(), "no uuid source");

  Result<ConfdRequest> real1 = newConfdRequest(ConfdRequestType::ReqPing, EmptyQuery{});
  Result<ConfdRequest> real2 = newConfdRequest(ConfdRequestType::ReqPing, EmptyQuery{});
  ASSERT_TRUE(real1.isOk() && real2.isOk());
  // The default source gives 36 characters, the length of a UUID in its hyphenated text form. Its
  // value can't be predicted, so beyond the length only the difference between two calls is
  // checked.
  EXPECT_EQ(real1.value().confdRqRsalt.size(), 36u);
  EXPECT_NE(real1.value().confdRqRsalt, real2.value().confdRqRsalt);
}

// The answer stays a raw JSON value, so null is a proper answer and is written out rather than
// dropped.
TEST(ConfdReply, KeepsTheAnswerAsGiven) {
  const ConfdReply r{1, ConfdReplyStatus::ReplyStatusOk, JSValue::null(), 3};
  EXPECT_EQ(encodeJSON(showJSON(r)), R"({"protocol":1,"status":0,"answer":null,"serial":3})");
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(r))), "[1,0,null,3]");
  Result<ConfdReply> back = readJSON<ConfdReply>(showJSON(r));
  ASSERT_TRUE(back.isOk());
  EXPECT_EQ(back.value(), r);
  const ConfdReply neg{-1, ConfdReplyStatus::ReplyStatusError, parse(R"({"a":[1]})"), -5};
  // The two replies differ only deep inside the answer, 1 against 2, so equality has to compare
  // the whole JSON value.
  EXPECT_NE(neg, (ConfdReply{-1, ConfdReplyStatus::ReplyStatusError, parse(R"({"a":[2]})"), -5}));
  std::string shown;
  // Precedence 11 puts the whole record in parentheses, while the negative numbers in its fields
  // still have none.
  showsPrec(11, ConfdReply{-1, ConfdReplyStatus::ReplyStatusError, JSValue::null(), -5}, shown);
  EXPECT_EQ(shown,
            "(ConfdReply {confdReplyProtocol = -1, confdReplyStatus = ReplyStatusError, confdReplyAnswer = JSNull, "
            "confdReplySerial = -5})");
}

// A missing answer is an error even though null is accepted, so the reader must tell an absent key
// from a null one. Where both status and serial are missing, only status is reported, since it is
// read first.
TEST(ConfdReply, ReadsFieldsInOrderBeforeRefusingKeys) {
  const struct {
    std::string json, expected;
  } cases[] = {
      {R"({"protocol":1,"status":2,"answer":[1],"serial":0})",
       "ConfdReply {confdReplyProtocol = 1, confdReplyStatus = ReplyStatusNotImpl, "
       "confdReplyAnswer = JSArray [JSRational False (1 % 1)], confdReplySerial = 0}"},
      {R"({"protocol":1,"status":0,"serial":3})",
       R"(Bad key 'answer' not found, object contains only ["protocol","status","serial"])"},
      {R"({"protocol":1,"answer":null})", R"(Bad key 'status' not found, object contains only ["protocol","answer"])"},
      {R"({"protocol":1,"status":"0","answer":null,"serial":3})",
       "Bad Can't parse value for 'status': Can't parse value for 'ConfdReplyStatus': Unable to read Int"},
      {R"({"protocol":1,"status":0,"answer":null,"serial":"3"})",
       "Bad Can't parse value for 'serial': Unable to read Int"},
      {R"({"protocol":1,"status":0,"answer":null,"serial":3,"x":0})",
       R"(Bad Superfluous dictionary keys: ["x"], but only ["answer","protocol","serial","status"] allowed.)"},
  };
  for (const auto& c : cases) EXPECT_EQ(readShown<ConfdReply>(c.json), c.expected) << c.json;
}

// The message with three empty texts checks that empty is a value of its own and isn't taken for
// missing on the way back.
TEST(SignedMessage, WritesThreeTextsAndReadsThemBack) {
  const SignedMessage m{"h", "m", "s"};
  EXPECT_EQ(encodeJSON(showJSON(m)), R"({"hmac":"h","msg":"m","salt":"s"})");
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(m))), R"(["h","m","s"])");
  for (const SignedMessage& x : {m, SignedMessage{"", "", ""}}) {
    Result<SignedMessage> back = readJSON<SignedMessage>(showJSON(x));
    ASSERT_TRUE(back.isOk());
    EXPECT_EQ(back.value(), x);
  }
  EXPECT_EQ(show(std::vector<SignedMessage>{{"h", "say \"hi\"", "s"}}),
            R"([SignedMessage {signedMsgHmac = "h", signedMsgMsg = "say \"hi\"", signedMsgSalt = "s"}])");
}

// The repeated hmac key keeps its first value and isn't counted as superfluous. All three texts
// are required, so a null salt fails, unlike the optional texts of a dictionary query. In the last
// case the bad salt is reported and the unknown key a is not, because the fields are read first.
TEST(SignedMessage, ReadsFieldsInOrderBeforeRefusingKeys) {
  const struct {
    std::string json, expected;
  } cases[] = {
      {R"({"hmac":"h","msg":["a","b"],"salt":"s","hmac":"other"})",
       R"(SignedMessage {signedMsgHmac = "h", signedMsgMsg = "ab", signedMsgSalt = "s"})"},
      {R"({"hmac":"h"})", R"(Bad key 'msg' not found, object contains only ["hmac"])"},
      {R"({"hmac":1})", "Bad Can't parse value for 'hmac': Unable to read String"},
      {R"({"hmac":"h","msg":["ab"],"salt":"s"})", "Bad Can't parse value for 'msg': Unable to read Char"},
      {R"({"hmac":"h","msg":"m","salt":null})", "Bad Can't parse value for 'salt': Unable to read String"},
      {R"({"hmac":"h","msg":"m","salt":"s","a":0})",
       R"(Bad Superfluous dictionary keys: ["a"], but only ["hmac","msg","salt"] allowed.)"},
      {R"({"hmac":"h","msg":"m","salt":{},"a":0})", "Bad Can't parse value for 'salt': Unable to read String"},
  };
  for (const auto& c : cases) EXPECT_EQ(readShown<SignedMessage>(c.json), c.expected) << c.json;

  EXPECT_TRUE(fromDict<SignedMessage>(parse(R"({"hmac":"h","msg":"m","salt":"s","a":0})").asObject()).isOk());
  EXPECT_EQ(positionalShown<SignedMessage>(R"(["h","m"])"), "Bad Expected 3 arguments, got 2");
  EXPECT_EQ(positionalShown<SignedMessage>(R"(["h",null,"s"])"),
            "Bad Can't parse value for 'msg': Unable to read String");
  // An empty array is a successful read of no messages, not a failure.
  Result<std::vector<SignedMessage>> none = readJSONs<SignedMessage>(parse("[]"));
  ASSERT_TRUE(none.isOk());
  EXPECT_TRUE(none.value().empty());
}

// Nothing can write the digest key: its type has no text or JSON form.
template <class T>
concept Printable = requires(const T& x, std::string& out) { ShowTraits<T>::showsPrec(0, x, out); };
// A requires-expression turns a trait that lacks the function into false instead of a build error,
// which lets the test below assert that it is lacking.
template <class T>
concept Serialisable = requires(const T& x) { JSONTraits<T>::show(x); };

// The first check runs at compile time, so giving HmacKey a text or JSON form stops this test from
// building.
TEST(ConfdClient, HoldsItsKeyWithoutAnyPrintableForm) {
  static_assert(!Printable<HmacKey> && !Serialisable<HmacKey>);
  // The counterpart with a type that has both forms: were the concepts false for every type, the
  // line above would hold without proving anything.
  static_assert(Printable<std::string> && Serialisable<std::string>);
  const ConfdClient c{HmacKey({1, 2, 3}), {"node1", "node2"}, 1814};
  EXPECT_EQ(c.hmacKey.bytes(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(c.peers.size(), 2u);
  EXPECT_EQ(c.serverPort, 1814);
}

}  // namespace
}  // namespace corvel
