/*
 * Checks how instance records pass between JSON text, C++ values, member lists, positional arrays
 * and printed text. An Instance holds one of two alternatives, a real record or a forthcoming one,
 * and the "forthcoming" member of the JSON picks which. The text constants and small helpers feed
 * a table of inputs, each paired with the exact written form or the exact error. Later tests start
 * from one instance of each kind and change copies through lenses or fields. The last test fixes
 * the process's time zone before printing, since printed timestamps depend on it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/Objects/Instance.hpp"

#include "../support/JsonRoundTrip.hpp"

namespace corvel {
namespace {

using jsontest::parse;
using jsontest::Case;



// Members without the outer braces, so that more can be appended before the object is closed. This
// set is enough to read a real instance.
const std::string kRequired =
    R"("name":"web1","primary_node":"n-uuid","os":"debian","hypervisor":"kvm","admin_state":"up",)"
    R"("admin_state_source":"admin","disks_active":true,"uuid":"i-uuid","serial_no":4)";
const std::string kReal = "{" + kRequired + "}";
// Containers and lists that were not given come out empty and both times as 0, while an unset
// network_port is not written at all. Members follow the record's own order, whatever order the
// input had.
const std::string kRealWritten =
    R"({"name":"web1","primary_node":"n-uuid","os":"debian","hypervisor":"kvm","hvparams":{},"beparams":{},"osparams":{},)"
    R"("osparams_private":{},"admin_state":"up","admin_state_source":"admin","nics":[],"disks":[],"disks_active":true,)"
    R"("ctime":0,"mtime":0,"uuid":"i-uuid","serial_no":4,"tags":[]})";
// Alphabetical, as the superfluous-key message lists them. "forthcoming" is not among them because
// it is the marker that picks the kind of record, not a field.
const std::string kAllowed =
    R"(["admin_state","admin_state_source","beparams","ctime","disks","disks_active","hvparams","hypervisor","mtime","name","network_port","nics","os","osparams","osparams_private","primary_node","serial_no","tags","uuid"])";

// pairs must hold at least one member, as a comma is put before it. A key already in kRequired
// becomes a duplicate in second place, and reading keeps the first: "serial_no":7.49 passed here
// still yields 4.
std::string real(const std::string& pairs) { return "{" + kRequired + "," + pairs + "}"; }

// Folds success and failure into one string so that one table can hold both kinds of case. A good
// input is written back out, which exercises the reader and the writer together.
std::string readInstance(const std::string& text) {
  auto r = readJSON<Instance>(parse(text));
  return r.isOk() ? encodeJSON(showJSON(r.value())) : r.error();
}

// Fields are read in declared order and the first failure is returned, so {"name":5,"os":5}
// reports 'name'. Unknown keys are looked for after the fields: with a bad beparams and an unknown
// "zzz", the beparams error wins. Missing-key messages list the keys in input order and without
// the marker, so {"forthcoming":true,"uuid":"f"} is said to contain only ["uuid"].
TEST(InstanceRecord, ReadingAndWriting) {
  // Only a boolean true in the first "forthcoming" member selects that kind; false, 1 and "true"
  // give a real instance. A forthcoming one may lack its name or have it null, but still needs
  // uuid and serial_no. A null container reads as empty, and as the first duplicate counts, the
  // later "hvparams":{"x":null} is ignored. Port 80.5 becomes 80, and tags ["b","a","b"] collapse
  // to ["a","b"].
  const Case cases[] = {
      {kReal, kRealWritten},
      {"{" + kRequired + R"(,"forthcoming":false})", kRealWritten},
      {"{" + kRequired + R"(,"forthcoming":"true","forthcoming":true})", kRealWritten},
      {"{" + kRequired + R"(,"forthcoming":1})", kRealWritten},
      {R"({"forthcoming":true,"uuid":"f","serial_no":1})",
       R"({"forthcoming":true,"hvparams":{},"beparams":{},"osparams":{},"osparams_private":{},"nics":[],"disks":[],"ctime":0,"mtime":0,"uuid":"f","serial_no":1,"tags":[]})"},
      {R"({"forthcoming":true,"name":null,"hvparams":null,"uuid":"f","serial_no":1,"osparams":{"b":"2","a":"1"},"osparams_private":{"k":"s3cret"},"hvparams":{"x":null}})",
       R"({"forthcoming":true,"hvparams":{},"beparams":{},"osparams":{"a":"1","b":"2"},"osparams_private":{"k":"s3cret"},"nics":[],"disks":[],"ctime":0,"mtime":0,"uuid":"f","serial_no":1,"tags":[]})"},
      {real(R"("hvparams":{"a":1,"b":null},"network_port":80.5,"serial_no":7.49,"tags":["b","a","b"],"ctime":-1.5)"),
       R"({"name":"web1","primary_node":"n-uuid","os":"debian","hypervisor":"kvm","hvparams":{"a":1,"b":null},"beparams":{},"osparams":{},)"
       R"("osparams_private":{},"admin_state":"up","admin_state_source":"admin","nics":[],"disks":[],"disks_active":true,"network_port":80,)"
       R"("ctime":-1.5,"mtime":0,"uuid":"i-uuid","serial_no":4,"tags":["a","b"]})"},
      {R"({"forthcoming":true,"uuid":"f"})", R"(key 'serial_no' not found, object contains only ["uuid"])"},
      {R"({"os":"x","uuid":"u"})", R"(key 'name' not found, object contains only ["os","uuid"])"},
      {"{}", "key 'name' not found, object contains only []"},
      {R"({"forthcoming":true})", "key 'uuid' not found, object contains only []"},
      {R"({"name":null})", "Can't parse value for 'name': Unable to read String"},
      {R"({"name":["we","b"]})", "Can't parse value for 'name': Unable to read Char"},
      {R"({"name":5,"os":5})", "Can't parse value for 'name': Unable to read String"},
      {R"({"name":"a","primary_node":"p","os":"o","hypervisor":"vmware"})",
       R"(Can't parse value for 'hypervisor': Invalid string value for type Hypervisor: "vmware")"},
      {real(R"("osparams":{"a":1})"), "Can't parse value for 'osparams': key 'a': Unable to read String"},
      {real(R"("osparams_private":{"a":1})"), "Can't parse value for 'osparams_private': key 'a': Unable to read String"},
      // The private parameters are never quoted into the message.
      {real(R"("osparams_private":["s3cret"])"),
       "Can't parse value for 'osparams_private': Failed to load container, expected object but got <redacted>"},
      {real(R"("hvparams":["x"])"), "Can't parse value for 'hvparams': Failed to load container, expected object but got [\"x\"]"},
      {real(R"("beparams":{"vcpus":"2"})"), "Can't parse value for 'beparams': Can't parse value for 'vcpus': Unable to read Int"},
      {real(R"("beparams":{"cpus":2},"zzz":1)"),
       R"(Can't parse value for 'beparams': Superfluous dictionary keys: ["cpus"], but only ["always_failover","auto_balance","maxmem","minmem","spindle_use","vcpus"] allowed.)"},
      {real(R"("nics":{})"), "Can't parse value for 'nics': Unable to read list"},
      {real(R"("nics":[{"mac":"m","nicparams":{},"uuid":"u"},{"uuid":"u"}])"),
       R"(Can't parse value for 'nics': key 'mac' not found, object contains only ["uuid"])"},
      {real(R"("disks":["d",1])"), "Can't parse value for 'disks': Unable to read String"},
      {real(R"("ctime":"100")"), "Unable to read Double"},
      {real(R"("tags":"a")"), "Can't parse value for 'tags': readJSON{Set}: unable to parse array value"},
      {R"({"name":"a","primary_node":"p","os":"o","hypervisor":"kvm","admin_state":"up","admin_state_source":"admin","disks_active":true,"uuid":["u"]})",
       "Can't parse value for 'uuid': readJSON{ByteString}: unable to parse string value"},
      {R"({"forthcoming":true,"uuid":null,"serial_no":1})", "Can't parse value for 'uuid': readJSON{ByteString}: unable to parse string value"},
      {real(R"("kernel":"x")"), R"(Superfluous dictionary keys: ["kernel"], but only )" + kAllowed + " allowed."},
      {"[]", "Need an object to branch on key forthcoming"},
  };
  // The input is streamed into the failure message to identify the row, and EXPECT lets the
  // remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(readInstance(c.input), c.expected) << c.input;

  // The record's own loader is strict and refuses the marker even when it is false, whereas
  // readJSON<Instance> accepts the same text.
  auto record = loadRealInstanceData(parse("{" + kRequired + R"(,"forthcoming":false})"));
  EXPECT_EQ(record.error(), R"(Superfluous dictionary keys: ["forthcoming"], but only )" + kAllowed + " allowed.");
  // fromDict does not object to unknown keys, so the object refused just above is accepted here.
  EXPECT_TRUE(fromDict<RealInstanceData>(parse("{" + kRequired + R"(,"forthcoming":false})").asObject()).isOk());
  EXPECT_EQ(loadForthcomingInstanceData(parse("5")).error(), "Unable to read JSObject");
  // The first "forthcoming" member decides for readJSON; any true pair for the object operations.
  const std::string laterTrue = "{" + kRequired + R"(,"forthcoming":false,"forthcoming":true})";
  EXPECT_FALSE(instForthcoming(readJSON<Instance>(parse(laterTrue)).value()));
  EXPECT_TRUE(instForthcoming(fromDict<Instance>(parse(laterTrue).asObject()).value()));
  // One bad element fails the whole list, and the message is the element's own, without its
  // position.
  EXPECT_EQ(readJSONs<Instance>(parse("[" + kReal + ",5]")).error(), "Need an object to branch on key forthcoming");
  EXPECT_EQ(readJSONs<Instance>(parse("{}")).error(), "Unable to read list");
}

// Takes the value without looking at an error first, so kReal must stay readable for the tests
// that start from it.
Instance realInstance() { return readJSON<Instance>(parse(kReal)).value(); }
// With just uuid and serial_no given, the optional fields stay absent and the containers empty.
Instance plannedInstance() { return readJSON<Instance>(parse(R"({"forthcoming":true,"uuid":"f","serial_no":1})")).value(); }

TEST(InstanceRecord, MembersAndPositions) {
  // 19 fields less the unset network_port make 18; a real instance gets no marker.
  EXPECT_EQ(toDict(realInstance()).size(), 18u);
  JSObject planned = toDict(plannedInstance());
  // The marker, six empty containers and lists, two times, uuid, serial_no and tags make 12.
  // Absent optional fields are dropped.
  EXPECT_EQ(planned.size(), 12u);
  EXPECT_EQ(planned.front().first, "forthcoming");
  JSArray arr = toJSArray(realInstance());
  // One slot for the marker is followed by 19 fields. Absent values hold null instead of being
  // dropped, since a field is known by its position alone: slot 0 is the marker and slot 14 is
  // network_port.
  ASSERT_EQ(arr.size(), 20u);
  EXPECT_TRUE(arr[0].isNull());
  EXPECT_TRUE(arr[14].isNull());
  EXPECT_EQ(fromJSArray<Instance>(arr).value(), realInstance());
  JSArray forth = toJSArray(plannedInstance());
  EXPECT_EQ(forth[0], JSValue::boolean(true));
  EXPECT_EQ(fromJSArray<Instance>(forth).value(), plannedInstance());
  // A false marker means the same as the null that a real instance writes.
  arr[0] = JSValue::boolean(false);
  EXPECT_FALSE(instForthcoming(fromJSArray<Instance>(arr).value()));
  arr.pop_back();
  EXPECT_EQ(fromJSArray<Instance>(arr).error(), "Expected 20 arguments, got 19");
  // The bare record has no marker slot, so the fields move down by one and network_port sits at
  // 13.
  JSArray rec = toJSArray(std::get<0>(realInstance()));
  ASSERT_EQ(rec.size(), 19u);
  EXPECT_TRUE(rec[13].isNull());
  // A forthcoming record written on its own carries no marker and reads back as a real instance's object.
  EXPECT_EQ(parse(encodeJSON(saveForthcomingInstanceData(std::get<1>(plannedInstance())))).lookup("forthcoming"), nullptr);
}

TEST(InstanceAccessors, LensesAndMetadata) {
  // Evaluated at compile time, so an Instance that stops meeting one of these concepts breaks the
  // build, not a test run.
  static_assert(UuidObject<Instance> && SerialNoObject<Instance> && TagsObject<Instance> &&
                TimeStampObject<Instance> && ForthcomingObject<Instance>);
  Instance planned = plannedInstance();
  EXPECT_FALSE(instName(planned).has_value());
  EXPECT_EQ(instName(realInstance()), "web1");
  // set returns a changed copy and leaves its argument alone, which is why planned still has no
  // name below. The copy also keeps its kind: a forthcoming instance that gains a name stays
  // forthcoming.
  Instance named = instNameL.set(planned, "db1");
  EXPECT_TRUE(instForthcoming(named));
  EXPECT_EQ(instName(named), "db1");
  EXPECT_FALSE(instName(planned).has_value());
  EXPECT_EQ(instUuid(named), instUuid(planned));
  EXPECT_EQ(instNameL(instNameL.set(realInstance(), "web2")), "web2");
  // Writing back the value just read must change nothing. The dereference relies on a real
  // instance having a name.
  EXPECT_EQ(instNameL.set(realInstance(), *instName(realInstance())), realInstance());

  // This lens works on an optional, so setting nullopt later removes the port and gives back a
  // value equal to the starting one.
  Instance withPort = instNetworkPortL.set(realInstance(), int64_t{11000});
  EXPECT_EQ(instNetworkPort(withPort), 11000);
  EXPECT_NE(withPort, realInstance());
  EXPECT_EQ(instNetworkPortL.set(withPort, std::nullopt), realInstance());
  JSONByKey hv;
  hv.fromContainer[ByteString{"kernel_path"}] = JSValue::string("/boot/vmlinuz");
  EXPECT_EQ(instHvparams(instHvparamsL.set(realInstance(), hv)), hv);

  RealInstanceData r = std::get<0>(realInstance());
  // The braces fill fields by position, so this list must follow the declared order of
  // ForthcomingInstanceData. Both records then carry the same data, and the inequality below can
  // come only from the kind of instance.
  ForthcomingInstanceData f{r.realInstName, r.realInstPrimaryNode, r.realInstOs, r.realInstHypervisor,
                            r.realInstHvparams, r.realInstBeparams, r.realInstOsparams, r.realInstOsparamsPrivate,
                            r.realInstAdminState, r.realInstAdminStateSource, r.realInstNics, r.realInstDisks,
                            r.realInstDisksActive, r.realInstNetworkPort, r.realInstCtime, r.realInstMtime,
                            r.realInstUuid, r.realInstSerial, r.realInstTags};
  EXPECT_NE(RealInstance(r), ForthcomingInstance(f));
  EXPECT_TRUE(isForthcoming(ForthcomingInstance(f)));

  // Equality sees the wrapped passwords "a" and "b", but both print as <redacted>, so the texts
  // match. Equal printed text is therefore no proof of equal records.
  RealInstanceData secret = r, other = r;
  secret.realInstOsparamsPrivate.fromContainer.emplace(ByteString{"pw"}, Private<std::string>("a"));
  other.realInstOsparamsPrivate.fromContainer.emplace(ByteString{"pw"}, Private<std::string>("b"));
  EXPECT_NE(secret, other);
  EXPECT_EQ(show(secret), show(other));
  // Times are compared below the second: a difference of one picosecond is enough.
  RealInstanceData picos = r;
  picos.realInstMtime.picoseconds = 1;
  EXPECT_NE(picos, r);
  // The order of disks is part of the value, unlike that of tags, which are a set.
  RealInstanceData disks1 = r, disks2 = r;
  disks1.realInstDisks = {"a", "b"};
  disks2.realInstDisks = {"b", "a"};
  EXPECT_NE(disks1, disks2);

  // Bytes c3 a9 form a complete UTF-8 character and are kept. The final e9 starts a sequence that
  // is never completed, so it decodes to U+FFFD, which is ef bf bd in UTF-8.
  Instance u = instUuidL.set(planned, ByteString{"\xc3\xa9t\xe9"});
  EXPECT_EQ(uuidOf(u), "\xc3\xa9t\xEF\xBF\xBD");
  EXPECT_EQ(serialOf(planned), 1);
  EXPECT_TRUE(tagsOf(planned).unTagSet.empty());
  EXPECT_EQ(cTimeOf(planned), ClockTime{});
}

TEST(InstanceText, RecordsAndCases) {
  // Timestamps print in local time, so the zone is set before the first show, and tzset makes the
  // C library take it up.
  setenv("TZ", "UTC0", 1);
  tzset();
  RealInstanceData r = std::get<0>(realInstance());
  r.realInstHvparams.fromContainer[ByteString{"a"}] = JSValue::integer(5);
  r.realInstOsparamsPrivate.fromContainer.emplace(ByteString{"pw"}, Private<std::string>("s3cret"));
  // A negative number standing directly as a field prints bare, as in realInstSerial = -1. Inside
  // Just it needs parentheses, which the network port below shows.
  r.realInstSerial = -1;
  std::string text = show(RealInstance(r));
  EXPECT_EQ(text,
            "RealInstance (RealInstanceData {realInstName = \"web1\", realInstPrimaryNode = \"n-uuid\", realInstOs = "
            "\"debian\", realInstHypervisor = Kvm, realInstHvparams = GenericContainer {fromContainer = fromList "
            "[(\"a\"," + show(JSValue::integer(5)) + ")]}, realInstBeparams = PartialBeParams {bepMinmemP = Nothing, "
            "bepMaxmemP = Nothing, bepVcpusP = Nothing, bepAutoBalanceP = Nothing, bepAlwaysFailoverP = Nothing, "
            "bepSpindleUseP = Nothing}, realInstOsparams = GenericContainer {fromContainer = fromList []}, "
            "realInstOsparamsPrivate = GenericContainer {fromContainer = fromList [(\"pw\",<redacted>)]}, "
            "realInstAdminState = AdminUp, realInstAdminStateSource = AdminSource, realInstNics = [], realInstDisks = "
            "[], realInstDisksActive = True, realInstNetworkPort = Nothing, realInstCtime = Thu Jan  1 00:00:00 UTC "
            "1970, realInstMtime = Thu Jan  1 00:00:00 UTC 1970, realInstUuid = \"i-uuid\", realInstSerial = -1, "
            "realInstTags = TagSet {unTagSet = fromList []}})");
  EXPECT_EQ(show(JSValue::integer(5)), "JSRational False (5 % 1)");
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  std::string arg;
  // Precedence 11 is that of a function argument, where a constructor applied to something needs
  // parentheses around it.
  showsPrec(11, RealInstance(r), arg);
  EXPECT_EQ(arg, "(" + text + ")");
  std::string rec10, rec11;
  // For a bare record the switch also falls between 10 and 11: no parentheses at 10, parentheses
  // at 11.
  showsPrec(10, r, rec10);
  showsPrec(11, r, rec11);
  EXPECT_EQ(rec10, show(r));
  EXPECT_EQ(rec11, "(" + show(r) + ")");

  ForthcomingInstanceData f = std::get<1>(plannedInstance());
  f.forthcomingInstAdminState = AdminState::AdminUp;
  f.forthcomingInstNetworkPort = -1;
  std::string planned = show(ForthcomingInstance(f));
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(planned.rfind("ForthcomingInstance (ForthcomingInstanceData {forthcomingInstName = Nothing, ", 0), 0u);
  EXPECT_NE(planned.find("forthcomingInstAdminState = Just AdminUp, "), std::string::npos);
  EXPECT_NE(planned.find("forthcomingInstNetworkPort = Just (-1), "), std::string::npos);
  EXPECT_EQ(show(std::vector<Instance>{}), "[]");
  EXPECT_EQ(show(std::vector<Instance>{realInstance(), plannedInstance()}).rfind("[RealInstance (RealInstanceData {", 0), 0u);
  EXPECT_EQ(show(FilledBeParams{128, 256, 1, true, false, -1}),
            "FilledBeParams {bepMinmem = 128, bepMaxmem = 256, bepVcpus = 1, bepAutoBalance = True, bepAlwaysFailover = "
            "False, bepSpindleUse = -1}");
  // The second tzset is needed so that the C library stops using the zone set above.
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace corvel
