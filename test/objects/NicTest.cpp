/*
 * Checks how a PartialNic is read from and written to JSON objects, lists and positional arrays,
 * and how it compares and prints. A table pairs each input with either the rewritten object or the
 * exact error, which pins field order, the handling of null and duplicates, and which failure is
 * reported first. The second test starts from a hand-built value and covers the array form,
 * equality and text.
 */
#include <gtest/gtest.h>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/Objects/Nic.hpp"

#include "../support/JsonRoundTrip.hpp"

namespace corvel {
namespace {

using jsontest::parse;


// Output follows declared order, whatever the input order, and null optionals are left out. A
// string may also be given as an array of one-character strings: ["a","b"] reads as "ab" and [] as
// "", while ["ab"] fails on Char. In that same row the later "mac":5 is ignored because the first
// duplicate counts.
TEST(NicRecord, ObjectForm) {
  struct Case {
    std::string input;
    std::string expected;  // the written form, or the failure
  } cases[] = {
      {R"({"uuid":"n-1","nicparams":{},"mac":"aa:00:00:00:00:01"})", R"({"mac":"aa:00:00:00:00:01","nicparams":{},"uuid":"n-1"})"},
      {R"({"name":"eth0","network":"net","uuid":"u","nicparams":{"link":"br0","mode":"bridged"},"ip":"192.0.2.9","mac":"m"})",
       R"({"mac":"m","ip":"192.0.2.9","nicparams":{"mode":"bridged","link":"br0"},"network":"net","name":"eth0","uuid":"u"})"},
      {R"({"mac":["a","b"],"ip":null,"nicparams":{},"network":null,"name":null,"uuid":"u","mac":5})",
       R"({"mac":"ab","nicparams":{},"uuid":"u"})"},
      {R"({"mac":[],"nicparams":{},"uuid":"u"})", R"({"mac":"","nicparams":{},"uuid":"u"})"},
      {R"({"name":"x","ip":1})", R"(key 'mac' not found, object contains only ["name","ip"])"},
      {R"({"mac":5})", "Can't parse value for 'mac': Unable to read String"},
      {R"({"mac":["ab"]})", "Can't parse value for 'mac': Unable to read Char"},
      {R"({"mac":"m","ip":false})", "Can't parse value for 'ip': Unable to read String"},
      {R"({"mac":"m","nicparams":"bridged"})", "Can't parse value for 'nicparams': Unable to read JSObject"},
      {R"({"mac":"m","nicparams":null})", "Can't parse value for 'nicparams': Unable to read JSObject"},
      {R"({"mac":"m","nicparams":{"mtu":1}})",
       R"(Can't parse value for 'nicparams': Superfluous dictionary keys: ["mtu"], but only ["link","mode","vlan"] allowed.)"},
      {R"({"mac":"m","nicparams":{},"network":1})", "Can't parse value for 'network': Unable to read String"},
      {R"({"mac":"m","nicparams":{},"name":{}})", "Can't parse value for 'name': Unable to read String"},
      {R"({"mac":"m","nicparams":{},"uuid":["u"]})", "Can't parse value for 'uuid': readJSON{ByteString}: unable to parse string value"},
      {R"({"mac":"m","nicparams":{}})", R"(key 'uuid' not found, object contains only ["mac","nicparams"])"},
      {R"({"mac":"m","nicparams":{},"uuid":"u","vlan":1})",
       R"(Superfluous dictionary keys: ["vlan"], but only ["ip","mac","name","network","nicparams","uuid"] allowed.)"},
  };
  for (const Case& c : cases) {
    auto r = loadPartialNic(parse(c.input));
    EXPECT_EQ(r.isOk() ? encodeJSON(savePartialNic(r.value())) : r.error(), c.expected) << c.input;
  }
  // The strict loader refuses this "vlan" key in the last row above; fromDict lets it pass.
  EXPECT_TRUE(fromDict<PartialNic>(parse(R"({"mac":"m","nicparams":{},"uuid":"u","vlan":1})").asObject()).isOk());
}

TEST(NicRecord, ListsPositionsEqualityAndText) {
  PartialNic nic{"m", std::nullopt, PartialNicParams{}, std::nullopt, std::nullopt, ByteString{"u"}};
  // The array form keeps null for absent fields, because dropping one would shift those after it.
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(nic))), R"(["m",null,{},null,null,"u"])");
  EXPECT_EQ(fromJSArray<PartialNic>(toJSArray(nic)).value(), nic);
  // Length is checked before content. Five elements fail on the count, while six default ones pass
  // it and then fail on the first field.
  EXPECT_EQ(fromJSArray<PartialNic>(JSArray(5)).error(), "Expected 6 arguments, got 5");
  EXPECT_EQ(fromJSArray<PartialNic>(JSArray(6)).error(), "Can't parse value for 'mac': Unable to read String");
  EXPECT_TRUE(readJSONs<PartialNic>(parse("[]")).value().empty());
  EXPECT_EQ(readJSONs<PartialNic>(parse("{}")).error(), "Unable to read list");
  // The second element's error is returned as it is, with no mention of its index, and the good
  // first element is discarded.
  EXPECT_EQ(readJSONs<PartialNic>(parse(R"([{"mac":"m","nicparams":{},"uuid":"u"},{"uuid":"u"}])")).error(),
            R"(key 'mac' not found, object contains only ["uuid"])");

  // An empty address is a present value and so differs from an absent one; it also prints as Just
  // "" below.
  PartialNic otherUuid = nic, emptyIp = nic;
  otherUuid.nicUuid = ByteString{"v"};
  emptyIp.nicIp = "";
  EXPECT_NE(nic, otherUuid);
  EXPECT_NE(nic, emptyIp);
  EXPECT_EQ(uuidOf(nic), "u");
  // The byte ff cannot occur in UTF-8, so it decodes to the replacement character.
  otherUuid.nicUuid = ByteString{"\xff"};
  EXPECT_EQ(uuidOf(otherUuid), "\xEF\xBF\xBD");

  EXPECT_EQ(show(nic),
            "PartialNic {nicMac = \"m\", nicIp = Nothing, nicNicparams = PartialNicParams {nicpModeP = Nothing, nicpLinkP "
            "= Nothing, nicpVlanP = Nothing}, nicNetwork = Nothing, nicName = Nothing, nicUuid = \"u\"}");
  std::string arg;
  showsPrec(11, emptyIp, arg);
  // The 12 characters cover the opening parenthesis, the type name and the space after it.
  EXPECT_EQ(arg.substr(0, 12), "(PartialNic ");
  EXPECT_NE(arg.find("nicIp = Just \"\","), std::string::npos);
  EXPECT_EQ(show(std::vector<PartialNic>{}), "[]");
}

}  // namespace
}  // namespace corvel
