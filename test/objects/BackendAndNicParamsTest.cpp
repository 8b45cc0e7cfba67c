#include <gtest/gtest.h>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/Objects/Instance.hpp"
#include "Corvel/Objects/Nic.hpp"

#include "../support/JsonRoundTrip.hpp"

namespace corvel {
namespace {

using jsontest::parse;
using jsontest::Case;
using jsontest::roundTrip;
using jsontest::positional;





// ---- backend parameters ----

std::string beWith(const std::string& minmem, const std::string& maxmem = "1") {
  return R"({"minmem":)" + minmem + R"(,"maxmem":)" + maxmem +
         R"(,"vcpus":1,"auto_balance":true,"always_failover":false,"spindle_use":1})";
}
std::string beResult(const std::string& minmem) {
  return R"({"minmem":)" + minmem + R"(,"maxmem":1,"vcpus":1,"auto_balance":true,"always_failover":false,"spindle_use":1})";
}

TEST(BackendParams, FilledObjectForm) {
  const Case cases[] = {
      {R"({"minmem":512,"maxmem":"2G","vcpus":2.5,"auto_balance":true,"always_failover":false,"spindle_use":1})",
       R"({"minmem":512,"maxmem":2048,"vcpus":2,"auto_balance":true,"always_failover":false,"spindle_use":1})"},
      {beWith(R"("1MB")"), beResult("1")},
      {beWith(R"("1 M")"), beResult("1")},
      {beWith(R"("3 tib")"), beResult("3145728")},
      {beWith(R"("2g")"), beResult("2048")},
      {beWith(R"("512 ")"), beResult("512")},
      {beWith("1.5"), beResult("2")},
      {beWith("0.5"), beResult("0")},
      {beWith("-1"), beResult("-1")},
      {beWith("1e3"), beResult("1000")},
      {beWith(R"("1.5G")"), "Can't parse string '1.5G'"},
      {beWith(R"("10k")"), "Unknown unit 'k'"},
      {beWith(R"("")"), "Can't parse string ''"},
      {beWith(R"("5\tM")"), "Unknown unit '\tM'"},
      {beWith("true"), "A numerical field has to be a number or a string."},
      {beWith("null"), "A numerical field has to be a number or a string."},
      // An overflowing size text keeps the size parser's message.
      {beWith(R"("9007199254740993 T")"), "Can't parse string '9007199254740993 T'"},
      {R"({"minmem":"abc","vcpus":1})", "Can't parse string 'abc'"},
      {R"({"vcpus":1,"maxmem":1})", R"(key 'minmem' not found, object contains only ["vcpus","maxmem"])"},
      {R"({"minmem":1,"maxmem":1,"vcpus":"4"})", "Can't parse value for 'vcpus': Unable to read Int"},
      {R"({"minmem":1,"maxmem":1,"vcpus":4,"auto_balance":1})", "Can't parse value for 'auto_balance': Unable to read Bool"},
      {R"({"minmem":1,"maxmem":1,"vcpus":null})", "Can't parse value for 'vcpus': Unable to read Int"},
      {beWith("1").insert(1, R"("foo":1,)"),
       R"(Superfluous dictionary keys: ["foo"], but only ["always_failover","auto_balance","maxmem","minmem","spindle_use","vcpus"] allowed.)"},
      {"[]", "Unable to read JSObject"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip<FilledBeParams>(c.input), c.expected) << c.input;
  auto extra = fromDict<FilledBeParams>(parse(beWith("1").insert(1, R"("foo":1,)")).asObject());
  EXPECT_TRUE(extra.isOk());
}

TEST(BackendParams, PartialListAndPositionalForms) {
  const Case partial[] = {
      {"{}", "{}"},
      {R"({"vcpus":null,"maxmem":"1G"})", R"({"maxmem":1024})"},
      {R"({"spindle_use":2,"spindle_use":3})", R"({"spindle_use":2})"},
      {R"({"auto_balance":"true"})", "Can't parse value for 'auto_balance': Unable to read Bool"},
  };
  for (const Case& c : partial) EXPECT_EQ(roundTrip<PartialBeParams>(c.input), c.expected) << c.input;
  EXPECT_EQ(positional<PartialBeParams>("[null,null,null,null,null,null]"), "[null,null,null,null,null,null]");
  EXPECT_EQ(positional<PartialBeParams>("[null,null,null,null,null]"), "Expected 6 arguments, got 5");
  EXPECT_EQ(positional<FilledBeParams>(R"(["1G",2,1,true,false,1])"), "[1024,2,1,true,false,1]");
  auto list = readJSONs<FilledBeParams>(parse("[" + beWith("1") + R"(,{"minmem":1,"maxmem":1}])"));
  EXPECT_EQ(list.error(), R"(key 'vcpus' not found, object contains only ["minmem","maxmem"])");
  EXPECT_EQ(readJSONs<FilledBeParams>(parse("{}")).error(), "Unable to read list");
  EXPECT_EQ(allBeParamFields(),
            (std::vector<std::string>{"minmem", "maxmem", "vcpus", "auto_balance", "always_failover", "spindle_use"}));
}

TEST(BackendParams, FillingAndCombining) {
  FilledBeParams base{512, 1024, 1, true, false, 1};
  EXPECT_EQ(fillParams(base, PartialBeParams{}), base);
  FilledBeParams other{1, 2, 3, false, true, 4};
  EXPECT_EQ(fillParams(base, toPartial(other)), other);
  PartialBeParams overrides;
  overrides.bepAutoBalanceP = false;
  overrides.bepVcpusP = 0;
  FilledBeParams filled = fillParams(base, overrides);
  EXPECT_FALSE(filled.bepAutoBalance);
  EXPECT_EQ(filled.bepVcpus, 0);
  PartialBeParams noSpindles = toPartial(base);
  noSpindles.bepSpindleUseP.reset();
  EXPECT_FALSE(toFilled(noSpindles).has_value());
  EXPECT_FALSE(toFilled(PartialBeParams{}).has_value());
  EXPECT_EQ(toFilled(toPartial(base)), base);

  PartialBeParams left, right;
  left.bepMinmemP = 128;
  EXPECT_EQ(combineParams(left, right).bepMinmemP, 128);
  right.bepMinmemP = 256;
  EXPECT_EQ(combineParams(left, right).bepMinmemP, 256);
  // An absent field differs from a present one, even one equal to the default.
  PartialBeParams withDefault;
  withDefault.bepVcpusP = 1;
  EXPECT_NE(withDefault, PartialBeParams{});
  EXPECT_EQ(show(overrides),
            "PartialBeParams {bepMinmemP = Nothing, bepMaxmemP = Nothing, bepVcpusP = Just 0, bepAutoBalanceP = Just "
            "False, bepAlwaysFailoverP = Nothing, bepSpindleUseP = Nothing}");
}

// ---- NIC parameters ----

TEST(NicParams, ObjectForms) {
  const Case filled[] = {
      {R"({"vlan":"","link":"br0","mode":"bridged"})", R"({"mode":"bridged","link":"br0","vlan":""})"},
      {R"({"mode":["p","o","o","l"],"link":["b","r"],"vlan":"7"})", R"({"mode":"pool","link":"br","vlan":"7"})"},
      {R"({"mode":"routed","link":"l"})", R"(key 'vlan' not found, object contains only ["mode","link"])"},
      {R"({"mode":"bridge"})", R"(Can't parse value for 'mode': Invalid string value for type NICMode: "bridge")"},
      {R"({"mode":1})", "Can't parse value for 'mode': Can't parse value for 'NICMode': Unable to read String"},
      {R"({"mode":["b",2]})", "Can't parse value for 'mode': Can't parse value for 'NICMode': Unable to read Char"},
      {R"({"mode":"bridged","link":"l","vlan":null})", "Can't parse value for 'vlan': Unable to read String"},
      {R"({"mode":"bridged","link":["ab"]})", "Can't parse value for 'link': Unable to read Char"},
      {R"({"mode":"openvswitch","link":"l","vlan":"1","x":1})",
       R"(Superfluous dictionary keys: ["x"], but only ["link","mode","vlan"] allowed.)"},
  };
  for (const Case& c : filled) EXPECT_EQ(roundTrip<FilledNicParams>(c.input), c.expected) << c.input;
  const Case partial[] = {
      {"{}", "{}"},
      {R"({"vlan":null,"link":"l"})", R"({"link":"l"})"},
      {R"({"link":5})", "Can't parse value for 'link': Unable to read String"},
      {R"({"link":"l","x":1})", R"(Superfluous dictionary keys: ["x"], but only ["link","mode","vlan"] allowed.)"},
      {"[]", "Unable to read JSObject"},
  };
  for (const Case& c : partial) EXPECT_EQ(roundTrip<PartialNicParams>(c.input), c.expected) << c.input;
  EXPECT_TRUE(fromDict<PartialNicParams>(parse(R"({"link":"l","x":1})").asObject()).isOk());
  EXPECT_EQ(positional<PartialNicParams>("[null,null,null]"), "[null,null,null]");
  EXPECT_EQ(positional<FilledNicParams>(R"(["routed",null,"1"])"), "Can't parse value for 'link': Unable to read String");
  EXPECT_EQ(positional<FilledNicParams>(R"(["routed","l"])"), "Expected 3 arguments, got 2");
  EXPECT_EQ(allNicParamFields(), (std::vector<std::string>{"mode", "link", "vlan"}));
  EXPECT_EQ(encodeJSON(savePartialNicParams(PartialNicParams{})), "{}");
  EXPECT_EQ(loadFilledNicParams(parse(R"({"mode":"routed","link":"","vlan":""})")).value(),
            (FilledNicParams{NICMode::NMRouted, "", ""}));
}

TEST(NicParams, CombiningFillingAndText) {
  PartialNicParams routedL{NICMode::NMRouted, "L", std::nullopt};
  PartialNicParams onlyM{std::nullopt, "M", std::nullopt};
  EXPECT_EQ(combineParams(routedL, onlyM), (PartialNicParams{NICMode::NMRouted, "M", std::nullopt}));
  EXPECT_EQ(combineParams(onlyM, routedL), routedL);
  EXPECT_EQ(stimesParams(1, routedL), routedL);
  EXPECT_THROW(stimesParams(-1, routedL), ProgrammingError);

  FilledNicParams base{NICMode::NMBridged, "br0", ""};
  EXPECT_EQ(fillParams(base, PartialNicParams{}), base);
  EXPECT_EQ(fillParams(base, PartialNicParams{NICMode::NMOvs, "x", "5"}), (FilledNicParams{NICMode::NMOvs, "x", "5"}));
  EXPECT_FALSE(toFilled(routedL).has_value());
  EXPECT_EQ(toFilled(toPartial(base)), base);

  EXPECT_EQ(show(FilledNicParams{NICMode::NMOvs, "a\"b", "\1"}),
            R"(FilledNicParams {nicpMode = NMOvs, nicpLink = "a\"b", nicpVlan = "\SOH"})");
  EXPECT_EQ(show(routedL), R"(PartialNicParams {nicpModeP = Just NMRouted, nicpLinkP = Just "L", nicpVlanP = Nothing})");
  std::string inList = show(std::vector<PartialNicParams>{onlyM, PartialNicParams{}});
  EXPECT_EQ(inList.front(), '[');
  EXPECT_NE(inList.find("},PartialNicParams {"), std::string::npos);
  std::string arg;
  showsPrec(11, onlyM, arg);
  EXPECT_EQ(arg.front(), '(');
}

}  // namespace
}  // namespace corvel
