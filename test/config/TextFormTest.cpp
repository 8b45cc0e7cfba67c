// Text forms and equality of the configuration records, and their positional and list forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/Objects/Config.hpp"

namespace corvel {
namespace {

JSValue parseText(const std::string& text) {
  auto v = parseJSON(text);
  EXPECT_TRUE(v.isOk()) << text;
  return v.isOk() ? v.value() : JSValue();
}

template <class T>
T read(const std::string& text) {
  auto r = readJSON<T>(parseText(text));
  EXPECT_TRUE(r.isOk()) << text << ": " << (r.isOk() ? "" : r.error());
  return r.isOk() ? r.value() : T{};
}

template <class T>
std::string at(int prec, const T& x) {
  std::string out;
  showsPrec(prec, x, out);
  return out;
}

std::string upTo(const std::string& s, const std::string& marker) {
  return s.substr(0, s.find(marker) + marker.size());
}

Cluster goldenCluster() {
  std::ifstream in(MIRDEX_TEST_DATA "/config/document.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return read<ConfigData>(ss.str()).configCluster;
}

TEST(TextForm, Values) {
  HvParamsByHypervisor hv;
  hv.fromContainer[Hypervisor::Lxc] = JSONByKey{};
  hv.fromContainer[Hypervisor::Kvm].fromContainer[ByteString{"acpi"}] = JSValue::boolean(true);
  TextByKey keys;
  for (const char* k : {"b", "\xc3\xa9", "ab", "a"}) keys.fromContainer[ByteString{k}] = "v";
  PrivateOsParamsByOs priv;
  priv.fromContainer.emplace(ByteString{"debian"}, Private<TextByKey>(keys));
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();

  const struct {
    std::string shown, expected;
  } cases[] = {
      // Texts: quote and backslash escaped, short escapes for 7..13, names for other controls.
      {show(std::string("a\"b\\c\nd\te'")), R"("a\"b\\c\nd\te'")"},
      {show(std::string("\x07\x08\x0b\x0c\x0d")), R"("\a\b\v\f\r")"},
      {show(std::string("\x01H\x0eH\x0e" "A\x7f\x1f\x00", 9)), R"("\SOHH\SO\&H\SOA\DEL\US\NUL")"},
      {show(std::string("\u00e91")), R"("\233\&1")"},
      {show(std::string("\u00e9x\u20ac")), R"("\233x\8364")"},
      {show(ByteString{"\xc3\xa9" "1"}), R"("\195\169\&1")"},
      // Integers and fractions: negatives parenthesised from precedence 7 on.
      {at(6, int64_t{-5}), "-5"},
      {at(7, int64_t{-5}), "(-5)"},
      {show(std::optional<int64_t>(-5)), "Just (-5)"},
      {at(11, std::optional<int64_t>(5)), "(Just 5)"},
      {at(11, std::optional<std::string>()), "Nothing"},
      {show(std::vector<double>{4.0, 0.5, 12.25, 0.0, 100.0, 9999999.0, 1e7, 0.1, 0.01, 0.0025}),
       "[4.0,0.5,12.25,0.0,100.0,9999999.0,1.0e7,0.1,1.0e-2,2.5e-3]"},
      {show(std::vector<double>{-1.5, -0.0, nan, inf, -inf}), "[-1.5,-0.0,NaN,Infinity,-Infinity]"},
      {at(7, -0.0) + at(7, -inf) + at(7, nan) + at(6, -1.5), "(-0.0)(-Infinity)NaN-1.5"},
      // Containers: record form, keys in unsigned byte order or declaration order; at 11 in parentheses.
      {show(TextByKey{}), "GenericContainer {fromContainer = fromList []}"},
      {at(11, TextByKey{}), "(GenericContainer {fromContainer = fromList []})"},
      {show(TagSet{}), "TagSet {unTagSet = fromList []}"},
      {show(TagSet{{"b", "a"}}), R"(TagSet {unTagSet = fromList ["a","b"]})"},
      {show(keys), R"(GenericContainer {fromContainer = fromList [("a","v"),("ab","v"),("b","v"),("\195\169","v")]})"},
      {show(hv), "GenericContainer {fromContainer = fromList [(Kvm,GenericContainer {fromContainer = fromList "
                 "[(\"acpi\",JSBool True)]}),(Lxc,GenericContainer {fromContainer = fromList []})]}"},
      {show(priv), R"(GenericContainer {fromContainer = fromList [("debian",<redacted>)]})"},
      {at(11, Private<std::string>("x")), "<redacted>"},
      {show(UidPool{{100, 200}, {300, 300}}), "[(100,200),(300,300)]"},
      // Enumeration cases by name, not by JSON text.
      {show(HypervisorList{Hypervisor::XenPvm, Hypervisor::Chroot, Hypervisor::XenHvm, Hypervisor::Fake}),
       "[XenPvm,Chroot,XenHvm,Fake]"},
      {show(DiskTemplateList{DiskTemplate::DTDrbd8, DiskTemplate::DTSharedFile, DiskTemplate::DTGluster}),
       "[DTDrbd8,DTSharedFile,DTGluster]"},
      {show(std::vector<SshKeyType>{SshKeyType::RSA, SshKeyType::ECDSA}), "[RSA,ECDSA]"},
      {at(11, IpFamily::IpFamilyV6), "IpFamilyV6"},
      // Small records whole; lists of records without blanks or parentheses.
      {show(std::vector<DataCollectorConfig>{{true, BigInt(5)}, {false, BigInt(-1)}}),
       "[DataCollectorConfig {dataCollectorActive = True, dataCollectorInterval = 5},"
       "DataCollectorConfig {dataCollectorActive = False, dataCollectorInterval = -1}]"},
      {at(11, read<MasterNetworkParameters>(R"({"uuid":"u","ip":"192.0.2.1","netmask":-24,"netdev":"eth0","ip_family":10})")),
       "(MasterNetworkParameters {masterNetworkParametersUuid = \"u\", masterNetworkParametersIp = \"192.0.2.1\", "
       "masterNetworkParametersNetmask = -24, masterNetworkParametersNetdev = \"eth0\", "
       "masterNetworkParametersIpFamily = IpFamilyV6})"},
      // Optional record fields: addresses bare, a present pool in parentheses.
      {upTo(show(read<Network>(R"({"name":"n","network":"10.0.0.0/8","gateway":"10.0.0.1","reservations":"1100",)"
                          R"("uuid":"u","serial_no":1,"tags":["b","a"]})")),
            "networkCtime = "),
       "Network {networkName = \"n\", networkMacPrefix = Nothing, networkNetwork = 10.0.0.0/8, networkNetwork6 = "
       "Nothing, networkGateway = Just 10.0.0.1, networkGateway6 = Nothing, networkReservations = Just (AddressPool "
       "{apReservations = 1100}), networkExtReservations = Nothing, networkUuid = \"u\", networkCtime = "},
      {at(11, read<FilterRule>(R"({"watermark":12,"priority":0,"predicates":[["jobid",[">","id",5]]],)"
                               R"("action":["RATE_LIMIT",2],"reason_trail":[["gnt:user","r",17]],"uuid":"f"})")),
       "(FilterRule {frWatermark = JobId {fromJobId = 12}, frPriority = NonNegative {fromNonNegative = 0}, "
       "frPredicates = [FPJobId (GTFilter \"id\" (NumericValue 5))], frAction = RateLimit 2, "
       "frReasonTrail = [(\"gnt:user\",\"r\",17)], frUuid = \"f\"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected);
}

TEST(TextForm, Timestamps) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  auto render = [](const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
    Network n = read<Network>(R"({"name":"n","network":"10.0.0.0/8","uuid":"u","serial_no":1,"ctime":86399.75})");
    std::string s = at(11, n.networkCtime);
    n.networkMtime = n.networkCtime;
    s += "|" + show(n).substr(show(n).find("networkCtime"));
    return s;
  };
  EXPECT_EQ(render("UTC0"),
            "Thu Jan  1 23:59:59 UTC 1970|networkCtime = Thu Jan  1 23:59:59 UTC 1970, networkMtime = Thu Jan  1 "
            "23:59:59 UTC 1970, networkSerial = 1, networkTags = TagSet {unTagSet = fromList []}}");
  EXPECT_EQ(render("XYZ-3").substr(0, 28), "Fri Jan  2 02:59:59 XYZ 1970");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(TextForm, ClusterFieldsAndEquality) {
  Cluster c = goldenCluster();
  c.clusterHighestUsedPort = -3;
  c.clusterVolumeGroupName.reset();
  c.clusterReservedLvs.clear();
  c.clusterCandidateCerts.fromContainer.clear();
  c.clusterTags = TagSet{};
  const std::string s = show(c);
  for (const char* part :
       {"clusterHighestUsedPort = -3, ", "clusterVolumeGroupName = Nothing, clusterReservedLvs = [], ",
        "clusterCandidateCerts = GenericContainer {fromContainer = fromList []}, ",
        "clusterEnabledUserShutdown = False, clusterDataCollectors = GenericContainer {fromContainer = fromList [",
        "clusterDrbdUsermodeHelper = Just \"/bin/true\", ", "clusterSshKeyType = RSA, ",
        ", clusterTags = TagSet {unTagSet = fromList []}}"})
    EXPECT_NE(s.find(part), std::string::npos) << part;
  EXPECT_EQ(s.back(), '}');
  EXPECT_EQ(s.find('\n'), std::string::npos);
  EXPECT_EQ(show(std::vector<Cluster>{c, c}), "[" + s + "," + s + "]");

  // Fractions compare as numbers: a NaN ratio makes the cluster unequal to itself, -0.0 equals 0.0.
  Cluster z = c, nz = c;
  z.clusterIpolicy.ipolicyVcpuRatio = 0.0;
  nz.clusterIpolicy.ipolicyVcpuRatio = -0.0;
  EXPECT_EQ(z, nz);
  EXPECT_NE(show(z), show(nz));
  Cluster n = c;
  n.clusterIpolicy.ipolicyVcpuRatio = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(n == n);
  EXPECT_TRUE(n != n);
  // The last field takes part too.
  Cluster t = c;
  t.clusterTags.unTagSet.insert("x");
  EXPECT_NE(t, c);
  EXPECT_FALSE(t == c);
}

// Every record of the family: the positional form has one element per key, reads back to the same
// record, and an array one element short or long fails with the length message before anything else.
template <class T>
void positional(const std::string& name, const std::string& object, std::size_t keys) {
  SCOPED_TRACE(name);
  const T x = read<T>(object);
  JSArray xs = toJSArray(x);
  ASSERT_EQ(xs.size(), keys);
  auto back = fromJSArray<T>(xs);
  ASSERT_TRUE(back.isOk()) << back.error();
  EXPECT_EQ(encodeJSON(showJSON(back.value())), encodeJSON(showJSON(x)));
  const std::string want = "Expected " + std::to_string(keys) + " arguments, got ";
  JSArray shorter(xs.begin(), xs.end() - 1);
  EXPECT_EQ(fromJSArray<T>(shorter).error(), want + std::to_string(keys - 1));
  JSArray longer(keys + 1, JSValue::integer(5));
  EXPECT_EQ(fromJSArray<T>(longer).error(), want + std::to_string(keys + 1));
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<T>{x, x})), "[" + encodeJSON(showJSON(x)) + "," + encodeJSON(showJSON(x)) + "]");
  auto list = readJSONs<T>(showJSONs(std::vector<T>{x, x}));
  ASSERT_TRUE(list.isOk()) << list.error();
  EXPECT_EQ(list.value().size(), 2u);
}

TEST(PositionalForms, EveryRecord) {
  std::ifstream in(MIRDEX_TEST_DATA "/config/document.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const JSObject doc = parseText(ss.str()).asObject();
  auto member = [&](const std::string& key) {
    for (const auto& [k, v] : doc)
      if (k == key) return encodeJSON(v.isObject() && key != "cluster" ? v.asObject().front().second : v);
    return std::string();
  };
  const std::string ispec =
      R"({"memory-size":128,"disk-size":1024,"disk-count":1,"cpu-count":1,"nic-count":1,"spindle-use":1})";
  positional<ConfigData>("ConfigData", ss.str(), 11);
  positional<Cluster>("Cluster", member("cluster"), 57);
  positional<Network>("Network", member("networks"), 13);
  positional<FilterRule>("FilterRule", member("filters"), 6);
  positional<Node>("Node", member("nodes"), 18);
  positional<NodeGroup>("NodeGroup", member("nodegroups"), 14);
  positional<MasterNetworkParameters>("MasterNetworkParameters",
                                      R"({"uuid":"u","ip":"192.0.2.1","netmask":24,"netdev":"eth0","ip_family":2})", 5);
  positional<DataCollectorConfig>("DataCollectorConfig", R"({"active":true,"interval":5000000})", 2);
  positional<FilledNDParams>("FilledNDParams", encodeJSON(showJSON(goldenCluster().clusterNdparams)), 8);
  positional<PartialNDParams>("PartialNDParams", R"({"ssh_port":2222})", 8);
  positional<FilledISpecParams>("FilledISpecParams", ispec, 6);
  positional<PartialISpecParams>("PartialISpecParams", R"({"cpu-count":4})", 6);
  positional<MinMaxISpecs>("MinMaxISpecs", R"({"min":)" + ispec + R"(,"max":)" + ispec + "}", 2);
  positional<FilledIPolicy>("FilledIPolicy", encodeJSON(showJSON(goldenCluster().clusterIpolicy)), 5);
  positional<PartialIPolicy>("PartialIPolicy", R"({"vcpu-ratio":2.5})", 5);

  // Absent parameters are nulls at their own positions.
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(read<PartialNDParams>(R"({"ssh_port":2222})")))),
            "[null,null,null,null,null,null,2222,null]");
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(read<PartialIPolicy>(R"({"vcpu-ratio":2.5})")))),
            "[null,null,null,2.5,null]");
  // A null where the filled set needs a value fails with that key's message; the partial set takes it.
  JSArray spec = toJSArray(read<FilledISpecParams>(ispec));
  spec[0] = JSValue::null();
  EXPECT_TRUE(fromJSArray<FilledISpecParams>(spec).isBad());
  auto partial = fromJSArray<PartialISpecParams>(spec);
  ASSERT_TRUE(partial.isOk()) << partial.error();
  EXPECT_FALSE(partial.value().ispecMemorySizeP.has_value());
  EXPECT_EQ(readJSONs<MinMaxISpecs>(parseText("{}")).error(), "Unable to read list");
  EXPECT_TRUE(readJSONs<MinMaxISpecs>(parseText("[]")).value().empty());
}

}  // namespace
}  // namespace corvel
