/*
 * Checks how operation parameter types are read from JSON, written back, printed and compared.
 * Most tests walk a local table: a text goes through parse and a reader, and the outcome, either
 * the value encoded again or the failure message, is compared with one expected string. Because
 * messages are matched in full, the tables also fix which of several bad parts of an input gets
 * reported. The later tests cover types whose case is picked from the shape of the input. The
 * tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/OpParams/Types.hpp"
#include "Corvel/Utils.hpp"

#include "Helpers.hpp"

namespace corvel {
namespace {

using optest::parse;


// The value read, written back compactly, or the failure text.
template <class T>
std::string roundTrip(const char* text) {
  // The prefix keeps the two outcomes apart, since no JSON output starts with the bare word error.
  auto r = readJSON<T>(parse(text));
  return r.isOk() ? encodeJSON(showJSON(r.value())) : "error: " + r.error();
}

TEST(ParamTypes, NonNegativeConstants) {
  EXPECT_EQ(forceNonNeg(0).value(), 0);
  EXPECT_EQ(forceNonNeg(120).value(), 120);
}

// Numbers are rounded first, halves going to the even neighbour, and range-checked afterwards:
// -0.4 becomes 0 and passes, 2.5 becomes 2, and 15.5 becomes 16 and is refused. The limit 16 is
// itself excluded. A quoted number is not converted.
TEST(ParamTypes, DiskIndex) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"0", "0"},
      {"15", "15"},
      {"2.5", "2"},
      {"-0.4", "0"},
      {"16", "error: Invalid value for disk index '16', required between 0 and 16"},
      {"15.5", "error: Invalid value for disk index '16', required between 0 and 16"},
      {"-1", "error: Invalid value for disk index '-1', required between 0 and 16"},
      {"\"3\"", "error: Unable to read Int"},
      {"null", "error: Unable to read Int"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip<DiskIndex>(c.json), c.want) << c.json;
  // The first bad element in list order is reported: 16, not the true behind it.
  EXPECT_EQ(roundTrip<std::vector<DiskIndex>>("[1, 16, true]"),
            "error: Invalid value for disk index '16', required between 0 and 16");
  EXPECT_EQ(roundTrip<std::vector<DiskIndex>>("{}"), "error: Unable to read list");
  EXPECT_EQ(show(mkDiskIndex(3).value()), "DiskIndex {unDiskIndex = 3}");
  EXPECT_EQ(show(std::optional<DiskIndex>(mkDiskIndex(3).value())), "Just (DiskIndex {unDiskIndex = 3})");
}

// A string may also arrive as a list of one-character strings, so ["r", "o"] reads as ro. That
// makes [] an empty string, which passes the string reader and fails only at the lookup of known
// names. ["ro"] fails earlier, because its element is not a single character.
TEST(ParamTypes, DiskAccess) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"\"rw\"", "\"rw\""},
      {"[\"r\", \"o\"]", "\"ro\""},
      {"\"RW\"", "error: Invalid string value for type DiskAccess: \"RW\""},
      {"[]", "error: Invalid string value for type DiskAccess: \"\""},
      {"[\"ro\"]", "error: Can't parse value for 'DiskAccess': Unable to read Char"},
      {"1", "error: Can't parse value for 'DiskAccess': Unable to read String"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip<DiskAccess>(c.json), c.want) << c.json;
  EXPECT_EQ(show(DiskAccess::DiskReadOnly), "DiskReadOnly");
  EXPECT_LT(DiskAccess::DiskReadOnly, DiskAccess::DiskReadWrite);
}

// A null reads as an unset field, and unset fields are left out on writing. Output follows
// declaration order, so mac precedes link. Empty text is refused for mac and link but kept for ip
// and vlan. Unknown keys are reported only after the known fields have been read: given speed and
// a bad ip, the ip failure wins.
TEST(ParamTypes, INicParams) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"{}", "{}"},
      {R"({"link": "br0", "mac": "aa:bb", "ip": null})", R"({"mac":"aa:bb","link":"br0"})"},
      {R"({"ip": "", "vlan": ""})", R"({"ip":"","vlan":""})"},
      {R"({"link": ["b", "r", "0"]})", R"({"link":"br0"})"},
      {R"({"mac": ""})", "error: Can't parse value for 'mac': Received empty value for non-empty list"},
      {R"({"link": []})", "error: Can't parse value for 'link': Received empty value for non-empty list"},
      {R"({"link": ["br0"]})", "error: Can't parse value for 'link': Unable to read Char"},
      {R"({"vlan": 100})", "error: Can't parse value for 'vlan': Unable to read String"},
      // The first field in declaration order is reported.
      {R"({"network": 1, "mac": ""})", "error: Can't parse value for 'mac': Received empty value for non-empty list"},
      {R"({"mac": "aa", "speed": 10})",
       "error: Superfluous dictionary keys: [\"speed\"], but only "
       "[\"bridge\",\"ip\",\"link\",\"mac\",\"mode\",\"name\",\"network\",\"vlan\"] allowed."},
      {R"({"speed": 10, "ip": 1})", "error: Can't parse value for 'ip': Unable to read String"},
      {"[]", "error: Unable to read JSObject"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip<INicParams>(c.json), c.want) << c.json;
  EXPECT_EQ(roundTrip<std::vector<INicParams>>(R"([{}, 3])"), "error: Unable to read JSObject");
  // fromDict ignores keys beyond the eight.
  auto d = fromDict<INicParams>(parse(R"({"mac": "aa", "speed": 10})").asObject());
  ASSERT_TRUE(d.isOk());
  EXPECT_EQ(fromNonEmpty(*d.value().inicMac), "aa");
  // The positional form writes null for an unset field, so each field keeps its place.
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(d.value()))), R"(["aa",null,null,null,null,null,null,null])");
  EXPECT_EQ(fromJSArray<INicParams>(JSArray(7)).error(), "Expected 8 arguments, got 7");
  INicParams absentIp, emptyIp;
  emptyIp.inicIp = "";
  // Unset and empty are different states, and an unset optional sorts before a set one.
  EXPECT_NE(absentIp, emptyIp);
  EXPECT_LT(absentIp, emptyIp);
}

// Undeclared keys are kept in idiskOpaque instead of being refused. A key spelled opaque is just
// another of them, which makes three entries with foo and bar. A null is kept there as a value,
// whereas null for a declared key means unset.
TEST(ParamTypes, IDiskParamsWorkedObject) {
  auto r = readJSON<IDiskParams>(parse(R"({"size": 10, "foo": 1, "bar": null, "opaque": {"x": [1]}})"));
  ASSERT_TRUE(r.isOk()) << r.error();
  const IDiskParams& d = r.value();
  EXPECT_EQ(d.idiskSize, std::optional<int64_t>(10));
  EXPECT_EQ(d.idiskOpaque.size(), 3u);
  EXPECT_EQ(encodeJSON(showJSON(d)), R"({"size":10,"bar":null,"foo":1,"opaque":{"x":[1]}})");
  // The tenth slot takes the value stored under the key opaque, not the whole map, so foo and bar
  // don't appear.
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(d))), R"([10,null,null,null,null,null,null,null,null,{"x":[1]}])");
  EXPECT_EQ(show(IDiskParams{}),
            "IDiskParams {idiskSize = Nothing, idiskMode = Nothing, idiskAdopt = Nothing, idiskVg = Nothing, "
            "idiskMetavg = Nothing, idiskName = Nothing, idiskProvider = Nothing, idiskSpindles = Nothing, "
            "idiskAccess = Nothing, idiskOpaque = fromList []}");
}

// size takes fractions, rounded half to even (2.5 gives 2, 3.5 gives 4), and text with a unit, so
// 2g becomes 2048; spindles refuses text. For a repeated declared key the first value wins, for a
// repeated unknown key the last.
TEST(ParamTypes, IDiskParamsReading) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"{}", "{}"},
      {R"({"size": 1.5})", R"({"size":2})"},
      {R"({"size": 2.5})", R"({"size":2})"},
      {R"({"size": 3.5})", R"({"size":4})"},
      {R"({"size": "2g"})", R"({"size":2048})"},
      {R"({"size": -5, "spindles": -1})", R"({"size":-5,"spindles":-1})"},
      {R"({"size": null})", "{}"},
      {R"({"vg": ["d", "a", "t"]})", R"({"vg":"dat"})"},
      {R"({"vg": "a", "vg": "b"})", R"({"vg":"a"})"},
      {R"({"x": 1, "x": 2})", R"({"x":2})"},
      {R"({"mode": "rw", "access": "anything"})", R"({"mode":"rw","access":"anything"})"},
      {R"({"size": true})", "error: A numerical field has to be a number or a string."},
      {R"({"name": 1, "size": true})", "error: A numerical field has to be a number or a string."},
      {R"({"spindles": "4"})", "error: Can't parse value for 'spindles': Unable to read Int"},
      {R"({"mode": "rx"})", "error: Can't parse value for 'mode': Invalid string value for type DiskAccess: \"rx\""},
      {R"({"adopt": 3})", "error: Can't parse value for 'adopt': Unable to read String"},
      {R"({"name": []})", "error: Can't parse value for 'name': Received empty value for non-empty list"},
      {"3", "error: Unable to read JSObject"},
  };
  // With both name and size bad, size is reported although name comes first in the input. Its
  // message also lacks the part naming the key.
  for (const Case& c : cases) EXPECT_EQ(roundTrip<IDiskParams>(c.json), c.want) << c.json;
  auto badUnit = readJSON<IDiskParams>(parse(R"({"size": "2q"})"));
  ASSERT_TRUE(badUnit.isBad());
  EXPECT_EQ(badUnit.error(), parseUnitAssumeBinary("2q").error());
  EXPECT_EQ(roundTrip<std::vector<IDiskParams>>(R"([{}, {"name": ""}])"),
            "error: Can't parse value for 'name': Received empty value for non-empty list");
  EXPECT_EQ(fromJSArray<IDiskParams>(JSArray(9)).error(), "Expected 10 arguments, got 9");
}

// A struct filled by hand can hold an opaque entry named like a declared field. The writer keeps
// the declared 10 and drops the 99; with both written, the value would depend on how a reader
// treats repeated keys.
TEST(ParamTypes, IDiskParamsWritesEachKeyOnce) {
  IDiskParams d;
  d.idiskSize = 10;
  d.idiskOpaque["size"] = JSValue::integer(99);
  d.idiskOpaque["zz"] = JSValue::integer(1);
  EXPECT_EQ(encodeJSON(showJSON(d)), R"({"size":10,"zz":1})");
  auto back = readJSON<IDiskParams>(showJSON(d));
  ASSERT_TRUE(back.isOk());
  EXPECT_EQ(back.value().idiskSize, std::optional<int64_t>(10));
}

// One form must fit the entire list: pairs, triples with an index, or triples with a name. Thus
// 2.5 gives New and the quoted "3" gives NewName, while a list mixing forms fails. When no triple
// form fits, the message comes from the attempt to read names, even if the cause lies elsewhere:
// for the bogus key it complains that 1 is not a string.
TEST(ParamTypes, SetParamsModsDecision) {
  using Nic = SetParamsMods<INicParams>;
  using C = Nic::Case;
  struct Case {
    const char* json;
    // Compared only in rows that read.
    C kind;
    const char* failure;  // empty when it reads
  } cases[] = {
      {"[]", C::Empty, ""},
      {R"([[0, {}]])", C::Deprecated, ""},
      {R"([[-0.5, {}], [0.4, {}]])", C::Deprecated, ""},
      {R"([["add", {"mac": "aa"}]])", C::Deprecated, ""},
      {R"([["modify", 2, {}]])", C::New, ""},
      {R"([["add", 2.5, {}], ["remove", -1, {}]])", C::New, ""},
      {R"([["add", "3", {}]])", C::NewName, ""},
      {R"([["add", "", {}]])", C::NewName, ""},
      {R"([[-1, {}]])", C::Empty, "Unable to read Triple"},
      {R"([["modify", {}]])", C::Empty, "Unable to read Triple"},
      {R"([[0, {}], ["add", 1, {}]])", C::Empty, "Unable to read Triple"},
      {R"([["add", 1, {}], ["add", "x", {}]])", C::Empty, "Unable to read String"},
      {R"([["add", 1, {"bogus": 1}]])", C::Empty, "Unable to read String"},
      {R"([[1, "x", {}]])", C::Empty, "Can't parse value for 'DdmFull': Unable to read String"},
      {R"([["add", "x", {"mac": ""}]])", C::Empty,
       "Can't parse value for 'mac': Received empty value for non-empty list"},
      {"{}", C::Empty, "Unable to read list"},
      {"null", C::Empty, "Unable to read list"},
  };
  for (const Case& c : cases) {
    auto r = readSetParams<INicParams>(parse(c.json));
    if (*c.failure) {
      // An unexpected success turns into the word read, which matches none of the failure texts.
      EXPECT_EQ(r.isBad() ? r.error() : "read", c.failure) << c.json;
      continue;
    }
    ASSERT_TRUE(r.isOk()) << c.json << ": " << r.error();
    EXPECT_EQ(r.value().kind(), c.kind) << c.json;
    // Values are compared here, not texts, because rounding can change the text: -0.5 goes in and
    // 0 comes out.
    auto back = readSetParams<INicParams>(showJSON(r.value()));
    ASSERT_TRUE(back.isOk()) << c.json;
    EXPECT_EQ(back.value(), r.value()) << c.json;
  }
  auto idx = readSetParams<INicParams>(parse(R"([["add", 2.5, {}]])")).value();
  EXPECT_EQ(std::get<1>(idx.indexItems().value()[0]), 2);
  EXPECT_EQ(encodeJSON(showJSON(idx)), R"([["add",2,{}]])");
  auto old = readSetParams<INicParams>(parse(R"([[0.4, {}], ["add", {}]])")).value();
  EXPECT_EQ(show(old),
            "SetParamsDeprecated (NonEmpty {fromNonEmpty = [(DdmOldIndex (NonNegative {fromNonNegative = 0}),"
            "INicParams {inicMac = Nothing, inicIp = Nothing, inicMode = Nothing, inicLink = Nothing, inicName = "
            "Nothing, inicVlan = Nothing, inicBridge = Nothing, inicNetwork = Nothing}),(DdmOldMod DdmSimpleAdd,"
            "INicParams {inicMac = Nothing, inicIp = Nothing, inicMode = Nothing, inicLink = Nothing, inicName = "
            "Nothing, inicVlan = Nothing, inicBridge = Nothing, inicNetwork = Nothing})]})");
  EXPECT_LT(Nic(), old);
  EXPECT_LT(old, idx);
}

// Rounding comes before the sign check, so -0.5 ends as 0 and is accepted while -1 is refused. The
// message quotes the input as JSON, quotation marks included.
TEST(ParamTypes, OldSelector) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"0", "0"},
      {"1.5", "2"},
      {"-0.5", "0"},
      {"\"detach\"", "\"detach\""},
      {"\"modify\"", "error: Can't parse value '\"modify\"' as either index or modification"},
      {"-1", "error: Can't parse value '-1' as either index or modification"},
      {"null", "error: Can't parse value 'null' as either index or modification"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip<DdmOldChanges>(c.json), c.want) << c.json;
}

// The whole list must be indices or pairs of index and parameters; an empty list gives All. A
// mixed list such as [0, [1, {}]] fails. The message is the same prefix whatever the reason, so an
// index out of range is not singled out.
TEST(ParamTypes, RecreateDisksInfoReadOrder) {
  using C = RecreateDisksInfo::Case;
  const std::string prefix =
      "error: Can't parse disk information as either list of disk indices or list of disk parameters; value "
      "received:";
  struct Case {
    const char* json;
    C kind;
    // The output for rows that read, otherwise the full failure text; kind is not compared for the
    // latter.
    std::string want;
  } cases[] = {
      {"[]", C::All, "[]"},
      {"[0, 2]", C::Indices, "[0,2]"},
      {"[2, 0, 2]", C::Indices, "[2,0,2]"},
      {R"([[1, {"size": 5}]])", C::Params, R"([[1,{"size":5}]])"},
      {"[0, 16]", C::All, prefix + "[0, 16]"},
      {R"([0, [1, {}]])", C::All, prefix + "[0, [1, {}]]"},
      {R"([[1, {}, 2]])", C::All, prefix + "[[1, {}, 2]]"},
      {R"([[1, {"size": true}]])", C::All, prefix + R"([[1, {"size": true}]])"},
      {"null", C::All, prefix + "null"},
      {"3", C::All, prefix + "3"},
      {R"({"a": 1})", C::All, prefix + R"({"a": 1})"},
  };
  for (const Case& c : cases) {
    auto r = readJSON<RecreateDisksInfo>(parse(c.json));
    if (r.isBad()) {
      EXPECT_EQ("error: " + r.error(), c.want) << c.json;
      continue;
    }
    EXPECT_EQ(r.value().kind(), c.kind) << c.json;
    EXPECT_EQ(encodeJSON(showJSON(r.value())), c.want) << c.json;
  }
  auto one = readJSON<RecreateDisksInfo>(parse("[0]")).value();
  auto two = readJSON<RecreateDisksInfo>(parse("[0, 1]")).value();
  auto later = readJSON<RecreateDisksInfo>(parse("[1]")).value();
  auto params = readJSON<RecreateDisksInfo>(parse("[[0, {}]]")).value();
  // The case decides first. Between index lists the first difference counts, and a prefix sorts
  // before its extension: [0], [0, 1], [1].
  EXPECT_LT(RecreateDisksInfo(), one);
  EXPECT_LT(one, two);
  EXPECT_LT(two, later);
  EXPECT_LT(later, params);
  EXPECT_EQ(show(RecreateDisksInfo()), "RecreateDisksAll");
  EXPECT_EQ(show(two), "RecreateDisksIndices (NonEmpty {fromNonEmpty = [DiskIndex {unDiskIndex = 0},DiskIndex "
                       "{unDiskIndex = 1}]})");
}

// The JSON type picks the case: a string is local, an array remote with elements of mixed types.
// Here single characters in an array are not joined into a string, unlike for DiskAccess. A blank
// is a valid local name, but an empty string fails the non-empty check.
TEST(ParamTypes, ExportTarget) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"\"node1\"", "\"node1\""},
      {"\" \"", "\" \""},
      {"[]", "[]"},
      {R"(["a", 1, null, {"k": 2}])", R"(["a",1,null,{"k":2}])"},
      {R"(["n", "o"])", R"(["n","o"])"},
      {"\"\"", "error: Received empty value for non-empty list"},
      {"null", "error: Invalid value received for 'target_node': null"},
      {"true", "error: Invalid value received for 'target_node': true"},
      {"42", "error: Invalid value received for 'target_node': 42"},
      {R"({"a": 1})", "error: Invalid value received for 'target_node': {\"a\": 1}"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip<ExportTarget>(c.json), c.want) << c.json;
  EXPECT_FALSE(readJSON<ExportTarget>(parse(R"(["n", "o"])")).value().isLocal());
  auto a = ExportTarget::local(mkNonEmpty("a").value());
  auto ab = ExportTarget::local(mkNonEmpty("ab").value());
  auto b = ExportTarget::local(mkNonEmpty("b").value());
  EXPECT_LT(a, ab);
  EXPECT_LT(ab, b);
  EXPECT_LT(b, ExportTarget::remote({}));
  EXPECT_EQ(show(a), "ExportTargetLocal (NonEmpty {fromNonEmpty = \"a\"})");
}

// Pairs stay in input order with repeats included, so b is written twice, where the parameter
// types settle on one value.
TEST(ParamTypes, JSONObjectsKeepTheirPairs) {
  EXPECT_EQ(roundTrip<JSONObject>(R"({"b": 1, "a": {"x": null}, "b": 2})"), R"({"b":1,"a":{"x":null},"b":2})");
  EXPECT_EQ(roundTrip<JSONObject>("[]"), "error: Unable to read JSObject");
  // Secret values never leave through JSON; private ones do.
  EXPECT_EQ(roundTrip<SecretParams>(R"({"pw": "x", "n": 1})"), R"({"pw":"<redacted>","n":"<redacted>"})");
  EXPECT_EQ(roundTrip<PrivateParams>(R"({"pw": "x"})"), R"({"pw":"x"})");
  auto priv = readJSON<PrivateParams>(parse(R"({"pw": "x"})")).value();
  // Printing hides the private value even though its JSON contains it.
  EXPECT_EQ(show(priv), "JSObject {fromJSObject = [(\"pw\",<redacted>)]}");
}

}  // namespace
}  // namespace corvel
