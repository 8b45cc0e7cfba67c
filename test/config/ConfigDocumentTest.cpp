/*
 * Checks that the configuration document and its cluster record can be read, written, turned into
 * positional arrays and printed as text, all starting from one stored golden JSON file. Helpers
 * parse that file, swap or drop one key, and hand the new text to roundTrip, whose result is
 * either canonical JSON or the reader's error message. The tests compare those strings exactly, so
 * a change in field order, rounding or error wording shows up here. Each use loads the file
 * afresh, so no test depends on another.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Corvel/JSON/Value.hpp"
#include "../support/JsonRoundTrip.hpp"
#include "Corvel/Objects/Config.hpp"

namespace corvel {
namespace {

// A file that can't be opened gives an empty string, not an error, so a wrong path first shows
// where the text is used.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using jsontest::parse;
using jsontest::roundTrip;

const std::string kGolden = MIRDEX_TEST_DATA "/config/document.json";

// Trailing newlines go because the encoder writes none, and the tests compare this text byte for
// byte with encoded output.
std::string golden() {
  std::string s = readFile(kGolden);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The golden document with the value under one top-level key replaced (or removed when empty).
std::string withKey(const std::string& key, const std::string& value) {
  JSObject o = parse(golden()).asObject();
  JSObject out;
  // Entries keep their order, with a replacement standing where the old value stood. A key the
  // document lacks leaves it unchanged.
  for (auto& [k, v] : o) {
    if (k != key) out.emplace_back(k, v);
    else if (!value.empty()) out.emplace_back(k, parse(value));
  }
  return encodeJSON(JSValue::object(out));
}

// The golden cluster record with one key replaced, removed (empty value) or added.
std::string clusterWith(const std::string& key, const std::string& value) {
  // The cluster is taken by position, as the second top-level entry, so the golden file must keep
  // it there.
  JSObject c = parse(golden()).asObject()[1].second.asObject();
  JSObject out;
  bool seen = false;
  for (auto& [k, v] : c) {
    if (k != key) out.emplace_back(k, v);
    else if (!value.empty()) out.emplace_back(k, parse(value)), seen = true;
    else seen = true;
  }
  // A key the record lacks goes at the end. Its value must then be parseable JSON, so an empty
  // value suits only keys already present.
  if (!seen) out.emplace_back(key, parse(value));
  return encodeJSON(JSValue::object(out));
}

TEST(ConfigDocument, GoldenRoundTrip) {
  EXPECT_EQ(roundTrip<ConfigData>(golden()), golden());
  // The same content with its keys in another order must give the golden text, which shows that
  // output order comes from the writer and not from the input.
  EXPECT_EQ(roundTrip<ConfigData>(readFile(MIRDEX_TEST_DATA "/config/document-shuffled.json")), golden());
  auto a = readJSON<ConfigData>(parse(golden()));
  ASSERT_TRUE(a.isOk());
  const ConfigData& d = a.value();
  EXPECT_EQ(d.configNodes.fromContainer.size(), 2u);
  EXPECT_EQ(uuidOf(d.configCluster), "cluster-uuid");
  EXPECT_EQ(serialOf(d), 77);
  ConfigData other = d;
  // One picosecond is enough to make two documents unequal, so comparison uses the full resolution
  // of the time.
  other.configMtime.picoseconds += 1;
  EXPECT_NE(d, other);
  // Private values stay out of the text form, so two clusters differing only there show alike.
  ConfigData secret = d;
  // Needs at least one entry in the golden private parameters, since begin() is dereferenced
  // without a check.
  secret.configCluster.clusterOsparamsPrivateCluster.fromContainer.begin()->second =
      Private<TextByKey>(TextByKey{});
  EXPECT_NE(d, secret);
  EXPECT_EQ(show(d.configCluster), show(secret.configCluster));
  EXPECT_EQ(show(d).find("hunter2"), std::string::npos);
  // The nine characters are the bracket, the seven digits of the version and the comma, so the
  // version must fill the first slot.
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(d))).substr(0, 9), "[3010000,");
}

// Each level puts its own key in front of the message from below, so a bad uid_pool carries two
// prefixes, cluster first. A bad mtime comes through with no prefix. For private parameters the
// message shows a redaction mark in place of the offending value.
TEST(ConfigDocument, Failures) {
  // These names are in alphabetical order, as the error message lists them, not in the order in
  // which the document is written.
  const std::string allowed =
      R"(["cluster","ctime","disks","filters","instances","mtime","networks","nodegroups","nodes","serial_no","version"])";
  const struct {
    std::string input, expected;
  } cases[] = {
      {withKey("version", "\"3\""), "Can't parse value for 'version': Unable to read Int"},
      {withKey("version", "null"), "Can't parse value for 'version': Unable to read Int"},
      {withKey("nodes", "[]"), "Can't parse value for 'nodes': Failed to load container, expected object but got []"},
      {withKey("nodes", R"({"K":{"name":"n"}})"),
       R"(Can't parse value for 'nodes': key 'K': key 'primary_ip' not found, object contains only ["name"])"},
      {withKey("mtime", "\"x\""), "Unable to read Double"},
      {withKey("serial_no", ""), ""},
      {withKey("cluster", "[1]"), "Can't parse value for 'cluster': Unable to read JSObject"},
      {withKey("cluster", clusterWith("uid_pool", "[[1,2,3]]")), "Can't parse value for 'cluster': Can't parse value for 'uid_pool': Unable to read Pair"},
      {withKey("cluster", clusterWith("primary_ip_family", "4")),
       "Can't parse value for 'cluster': Can't parse value for 'primary_ip_family': Invalid string value for type IpFamily: 4"},
      {withKey("cluster", clusterWith("ndparams", R"({"oob_program":"","spindle_count":1,"exclusive_storage":false,"ovs":false,"ovs_name":"","ovs_link":"","ssh_port":22,"cpu_speed":1,"bogus":1})")),
       "Can't parse value for 'cluster': Can't parse value for 'ndparams': Superfluous dictionary keys: [\"bogus\"], but only "
       "[\"cpu_speed\",\"exclusive_storage\",\"oob_program\",\"ovs\",\"ovs_link\",\"ovs_name\",\"spindle_count\",\"ssh_port\"] allowed."},
      {withKey("cluster", clusterWith("osparams_private_cluster", R"({"debian":"hunter2"})")),
       "Can't parse value for 'cluster': Can't parse value for 'osparams_private_cluster': key 'debian': Failed to load "
       "container, expected object but got <redacted>"},
  };
  for (const auto& c : cases) {
    std::string got = roundTrip<ConfigData>(c.input);
    // An empty expectation marks the missing serial_no case, where just the start of the message
    // is compared because the rest lists the keys still present.
    if (c.expected.empty())
      EXPECT_EQ(got.rfind("key 'serial_no' not found, object contains only ", 0), 0u) << got;
    else
      EXPECT_EQ(got, c.expected) << c.input.substr(0, 200);
  }
  // An extra key together with a missing one: the missing key is reported.
  JSObject o = parse(withKey("serial_no", "")).asObject();
  o.emplace_back("extra", JSValue::integer(1));
  EXPECT_EQ(readJSON<ConfigData>(JSValue::object(o)).error().rfind("key 'serial_no' not found", 0), 0u);
  o = parse(golden()).asObject();
  o.emplace_back("extra", JSValue::integer(1));
  EXPECT_EQ(readJSON<ConfigData>(JSValue::object(o)).error(),
            "Superfluous dictionary keys: [\"extra\"], but only " + allowed + " allowed.");
  // The same object with its extra key is accepted here, because fromDict doesn't refuse unknown
  // keys as readJSON does.
  EXPECT_TRUE(fromDict<ConfigData>(o).isOk());
  // Fractions are rounded to an integer, with halves going to the even neighbour, so 7.5 becomes
  // 8.
  auto version = readJSON<ConfigData>(parse(withKey("version", "7.5")));
  ASSERT_TRUE(version.isOk());
  EXPECT_EQ(version.value().configVersion, 8);
  // Lists stop at the first failing element.
  EXPECT_EQ(roundTrip<std::vector<ConfigData>>("[" + golden() + ",5," + golden() + "]"), "Unable to read JSObject");
}

TEST(Cluster, MinimalAndPositional) {
  JSObject c = parse(golden()).asObject()[1].second.asObject();
  JSObject minimal;
  for (auto& [k, v] : c)
    if (k != "dsahostkeypub" && k != "volume_group_name" && k != "drbd_usermode_helper" && k != "hv_state_static" &&
        k != "disk_state_static" && k != "ctime" && k != "mtime" && k != "tags")
      minimal.emplace_back(k, v);
  auto r = readJSON<Cluster>(JSValue::object(minimal));
  ASSERT_TRUE(r.isOk()) << r.error();
  // With optional keys absent, the dictionary form has 54 entries while the positional form keeps
  // all 57 slots and puts null where a value is missing, as in slot 1.
  EXPECT_EQ(toDict(r.value()).size(), 54u);
  JSArray arr = toJSArray(r.value());
  ASSERT_EQ(arr.size(), 57u);
  EXPECT_TRUE(arr[1].isNull());
  // The positional reader wants the exact length, so dropping one trailing slot is already an
  // error.
  EXPECT_EQ(fromJSArray<Cluster>(JSArray(arr.begin(), arr.end() - 1)).error(), "Expected 57 arguments, got 56");
  auto back = fromJSArray<Cluster>(arr);
  ASSERT_TRUE(back.isOk()) << back.error();
  EXPECT_EQ(back.value(), r.value());
  // Both halves go to the even number: 80.5 down to 80 and 81.5 up to 82. The comma in the
  // searched text stops 80 from matching a longer number.
  for (const auto& [in, out] : {std::pair{"80.5", "80"}, {"81.5", "82"}})
    EXPECT_NE(roundTrip<Cluster>(clusterWith("master_netmask", in)).find(std::string("\"master_netmask\":") + out + ","),
              std::string::npos);
}

}  // namespace
}  // namespace corvel

namespace corvel {
namespace {

TEST(Cluster, TextForm) {
  auto d = readJSON<ConfigData>(parse(golden()));
  ASSERT_TRUE(d.isOk());
  std::string at10, at11;
  // The record prints bare at precedence 10 and in parentheses at 11, the level used for a
  // constructor's argument.
  showsPrec(10, d.value().configCluster, at10);
  showsPrec(11, d.value().configCluster, at11);
  EXPECT_EQ(at10.rfind("Cluster {clusterRsahostkeypub = \"ssh-rsa AAAA\", clusterDsahostkeypub = Just \"ssh-dss BBBB\"", 0), 0u)
      << at10.substr(0, 200);
  EXPECT_EQ(at11, "(" + at10 + ")");
  EXPECT_NE(at10.find("clusterUidPool = [(100,200),(300,300)]"), std::string::npos);
  EXPECT_LT(at10.find("(Kvm,"), at10.find("(Lxc,"));
  EXPECT_NE(at10.find("clusterPrimaryIpFamily = IpFamilyV4"), std::string::npos);
  // Texts escape code points, byte-string keys escape their UTF-8 bytes.
  Cluster c = d.value().configCluster;
  // The letter is code point 233 and a digit follows it. The printed form needs \& between them,
  // or the digit would read as part of the escape number.
  c.clusterClusterName = "\u00e91";
  // The same letter in a byte string prints as its two UTF-8 bytes, 195 and 169.
  c.clusterCandidateCerts.fromContainer = {{ByteString{"\u00e9"}, "x"}};
  std::string shown = show(c);
  EXPECT_NE(shown.find("clusterClusterName = \"\\233\\&1\""), std::string::npos);
  EXPECT_NE(shown.find("(\"\\195\\169\",\"x\")"), std::string::npos);
}

}  // namespace
}  // namespace corvel

namespace corvel {
namespace {

TEST(PositionalForms, NullsAndLengths) {
  auto net = readJSON<Network>(parse(R"({"name":"n","network":"10.0.0.0/8","uuid":"u","serial_no":1})"));
  ASSERT_TRUE(net.isOk());
  // Absent optional fields hold their slot as null, while absent times and tags appear as 0 and an
  // empty list.
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(net.value()))),
            R"(["n",null,"10.0.0.0/8",null,null,null,null,null,"u",0,0,1,[]])");
  auto d = readJSON<ConfigData>(parse(golden()));
  ASSERT_TRUE(d.isOk());
  JSArray arr = toJSArray(d.value());
  ASSERT_EQ(arr.size(), 11u);
  // Slot 8 is the creation time. Null there reads as time zero, and the other slots are
  // unaffected.
  arr[8] = JSValue::null();
  auto back = fromJSArray<ConfigData>(arr);
  ASSERT_TRUE(back.isOk()) << back.error();
  EXPECT_EQ(back.value().configCtime.seconds, 0);
  EXPECT_EQ(back.value().configNodes, d.value().configNodes);
  // Lists: the first failing element decides; an extra key is refused only by the object reader.
  const std::string good = R"({"active":true,"interval":5})";
  EXPECT_EQ(readJSONs<DataCollectorConfig>(parse("[" + good + ",5," + good + "]")).error(), "Unable to read JSObject");
  EXPECT_EQ(readJSONs<DataCollectorConfig>(parse("[" + good + R"(,{"active":true,"interval":5,"x":1}])")).error(),
            R"(Superfluous dictionary keys: ["x"], but only ["active","interval"] allowed.)");
}

}  // namespace
}  // namespace corvel
