#include <gtest/gtest.h>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/Objects/Disk.hpp"

#include "../support/JsonRoundTrip.hpp"

namespace corvel {
namespace {

using jsontest::parse;
using jsontest::Case;



// ---- logical volumes ----

TEST(LogicalVolume, ReadingChecksTheNames) {
  const std::string chars = " must consist only of [a-z][A-Z][0-9][+_.-]";
  const Case cases[] = {
      {R"("xenvg/disk0")", R"("xenvg/disk0")"},
      {R"("vg+_.-/lv+_.-")", R"("vg+_.-/lv+_.-")"},
      {R"("a/b/c")", "Validation errors: Volume name" + chars},
      {R"("/")", "Validation errors: Volume group name must be non-empty; Volume name must be non-empty"},
      {R"("-a/-b")", "Validation errors: Volume group name must not start with '-'; Volume name must not start with '-'"},
      {R"("../lv")", "Validation errors: Volume group name must not be '..'"},
      {R"("./.")", "Validation errors: Volume group name must not be '.'; Volume name must not be '.'"},
      {R"("vg/snapshot")", "Validation errors: Volume name must not be 'snapshot'"},
      {R"("vg/pvmove")", "Validation errors: Volume name must not be 'pvmove'"},
      {R"("vg/snapshots")", R"("vg/snapshots")"},
      {R"("vg/SNAPSHOT")", R"("vg/SNAPSHOT")"},
      {R"("vg/a_mimage_mlog")",
       "Validation errors: Volume name must not contain '_mlog'.; Volume name must not contain '_mimage'."},
      {R"("vg/A_MLOG_MIMAGE")", R"("vg/A_MLOG_MIMAGE")"},
      {R"("v\u00e9/l v!")", "Validation errors: Volume group name" + chars + "; Volume name" + chars},
      {R"("-/x")", "Validation errors: Volume group name must not start with '-'"},
  };
  for (const Case& c : cases) {
    auto r = readJSON<LogicalVolume>(parse(c.input));
    EXPECT_EQ(r.isOk() ? encodeJSON(showJSON(r.value())) : r.error(), c.expected) << c.input;
  }
  for (const char* bad : {R"("novolume")", R"("")", "5", "null"}) {
    std::string err = readJSON<LogicalVolume>(parse(bad)).error();
    EXPECT_EQ(err.rfind("Invalid JSON value ", 0), 0u) << bad;
    EXPECT_EQ(err.substr(err.size() - 21), " for a logical volume") << bad;
  }
  EXPECT_EQ(readJSON<LogicalVolume>(parse("5")).error(), "Invalid JSON value " + show(JSValue::integer(5)) + " for a logical volume");
  EXPECT_EQ(readJSONs<LogicalVolume>(parse(R"(["vg/a","novolume"])")).error().rfind("Invalid JSON value ", 0), 0u);
  EXPECT_EQ(readJSONs<LogicalVolume>(parse("{}")).error(), "Unable to read list");
}

TEST(LogicalVolume, FormsAndOrder) {
  EXPECT_EQ(encodeJSON(showJSON(LogicalVolume{"", ""})), R"("/")");
  EXPECT_EQ(show(std::vector<LogicalVolume>{{"vg", "a"}, {"vg2", "b"}}), "[vg/a,vg2/b]");
  EXPECT_EQ(show(std::optional<LogicalVolume>(LogicalVolume{"vg", "a"})), "Just vg/a");
  EXPECT_LT((LogicalVolume{"vg", "z"}), (LogicalVolume{"vga", "a"}));
  EXPECT_LT((LogicalVolume{"vg", "a"}), (LogicalVolume{"vg", "b"}));
  EXPECT_NE((LogicalVolume{"vg", "a"}), (LogicalVolume{"vg", "b"}));
}

// ---- logical ids ----

std::string decode(const std::string& devType, const std::string& lid) {
  JSObject obj{{"logical_id", parse(lid)}};
  if (!devType.empty()) obj.emplace_back("dev_type", parse(devType));
  auto r = decodeDLId(obj, obj.front().second);
  return r.isOk() ? show(r.value()) : r.error();
}

TEST(LogicalId, RoundTripsEveryCase) {
  const DiskLogicalId ids[] = {
      LIDPlain{{"", "a/b"}},
      LIDDrbd8{"n1", "n2", 11000, 0, -1, Private<std::string>("secret")},
      LIDFile{FileDriver::FileLoop, "/srv/f"},
      LIDSharedFile{FileDriver::FileBlktap, "/srv/s"},
      LIDGluster{FileDriver::FileBlktap2, "g"},
      LIDBlockDev{BlockDriver::BlockDrvManual, "/dev/sdb"},
      LIDRados{"rbd", "vol"},
      LIDExt{"prov", "vol"},
  };
  const char* types[] = {"plain", "drbd", "file", "sharedfile", "gluster", "blockdev", "rbd", "ext"};
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    auto [value, extra] = encodeFullDLId(ids[i]);
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(extra[0].first, "dev_type");
    EXPECT_EQ(extra[0].second, JSValue::string(types[i]));
    EXPECT_EQ(lidEncodeType(ids[i]), extra);
    JSObject obj{{"logical_id", value}, extra[0]};
    auto back = decodeDLId(obj, value);
    ASSERT_TRUE(back.isOk()) << back.error();
    EXPECT_EQ(back.value(), ids[i]) << types[i];
  }
  EXPECT_EQ(encodeJSON(encodeDLId(ids[1])), R"(["n1","n2",11000,0,-1,"secret"])");
  EXPECT_NE(DiskLogicalId(LIDRados{"a", "b"}), DiskLogicalId(LIDExt{"a", "b"}));
  EXPECT_NE(DiskLogicalId(LIDFile{FileDriver::FileLoop, "x"}), DiskLogicalId(LIDGluster{FileDriver::FileLoop, "x"}));
  DiskLogicalId otherSecret = LIDDrbd8{"n1", "n2", 11000, 0, -1, Private<std::string>("other")};
  EXPECT_NE(otherSecret, ids[1]);
  EXPECT_EQ(show(otherSecret), show(ids[1]));
  EXPECT_EQ(show(ids[1]), R"(LIDDrbd8 "n1" "n2" 11000 0 (-1) <redacted>)");
  std::string arg;
  showsPrec(11, ids[1], arg);
  EXPECT_EQ(arg, R"((LIDDrbd8 "n1" "n2" 11000 0 (-1) <redacted>))");
  EXPECT_EQ(show(ids[0]), "LIDPlain /a/b");
  EXPECT_EQ(show(std::vector<DiskLogicalId>{ids[2], ids[5]}),
            R"([LIDFile FileLoop "/srv/f",LIDBlockDev BlockDrvManual "/dev/sdb"])");
}

TEST(LogicalId, DecodingFailures) {
  const std::string drbd5 = R"(["a","b",1,2,3])", drbd7 = R"(["a","b",1,2,3,"s","x"])";
  const Case cases[] = {
      {R"("drbd")" "|" + drbd5, "Can't read logical_id for DRBD8 type"},
      {R"("drbd")" "|" + drbd7, "Can't read logical_id for DRBD8 type"},
      {R"("drbd")" "|{}", "Can't read logical_id for DRBD8 type"},
      {R"("gluster")" "|[\"loop\"]", "Can't read logical_id for shared file type"},
      {R"("rbd")" "|\"pool/vol\"", "Can't read logical_id for rdb type"},
      {R"("plain")" "|[]", "Can't read logical_id for plain type"},
      {R"("ext")" "|null", "Can't read logical_id for extstorage type"},
      {R"("blockdev")" "|[1]", "Can't read logical_id for blockdev type"},
      {R"("file")" "|[\"loop\"]", "Can't read logical_id for file type"},
      {R"("sharedfile")" "|[]", "Can't read logical_id for shared file type"},
      {R"("diskless")" "|[\"vg\",\"lv\"]", "Retrieved 'diskless' disk."},
      {"|5", R"(key 'dev_type' not found, object contains only ["logical_id"])"},
      {R"("floppy")" "|[]", R"(key 'dev_type': Invalid string value for type DiskTemplate: "floppy")"},
      {"7|[]", "key 'dev_type': Can't parse value for 'DiskTemplate': Unable to read String"},
      // Elements fail in order: the second element is reported before the fourth.
      {R"("drbd")" "|[\"a\",5,1,\"x\",3,\"s\"]", "Unable to read String"},
      {R"("drbd")" "|[\"a\",\"b\",1,\"2\",3,\"s\"]", "Unable to read Int"},
      {R"("drbd")" "|[[\"a\",\"b\"],\"c\",1.0,2.5,3.5,\"s\"]", R"(LIDDrbd8 "ab" "c" 1 2 4 <redacted>)"},
      {R"("rbd")" "|[[\"ab\"],\"x\"]", "Unable to read Char"},
      {R"("ext")" "|[\"a\",[1]]", "Unable to read Char"},
      {R"("file")" "|[\"tape\",\"x\"]", R"(Invalid string value for type FileDriver: "tape")"},
      {R"("blockdev")" "|[\"auto\",\"x\"]", R"(Invalid string value for type BlockDriver: "auto")"},
      {R"("plain")" "|[\"\",\"a/b\"]", "LIDPlain /a/b"},
  };
  for (const Case& c : cases) {
    auto bar = c.input.find('|');
    EXPECT_EQ(decode(c.input.substr(0, bar), c.input.substr(bar + 1)), c.expected) << c.input;
  }
}

// ---- disks ----

const std::string kMinimal = R"({"logical_id":["xenvg","disk0"],"dev_type":"plain","size":1024,"uuid":"d-1","serial_no":1})";
const std::string kMinimalWritten =
    R"({"logical_id":["xenvg","disk0"],"dev_type":"plain","children":[],"nodes":[],"iv_name":"","size":1024,"mode":"rw","uuid":"d-1","serial_no":1,"ctime":0,"mtime":0})";

std::string with(const std::string& base, const std::string& pairs) { return base.substr(0, base.size() - 1) + "," + pairs + "}"; }

std::string readDisk(const std::string& text) {
  auto r = readJSON<Disk>(parse(text));
  return r.isOk() ? encodeJSON(showJSON(r.value())) : r.error();
}

TEST(DiskRecord, ObjectForm) {
  const std::string real14 =
      R"(["children","ctime","dev_type","iv_name","logical_id","mode","mtime","name","nodes","params","serial_no","size","spindles","uuid"])";
  const Case cases[] = {
      {kMinimal, kMinimalWritten},
      {with(kMinimal, R"("forthcoming":false)"), kMinimalWritten},
      {with(kMinimal, R"("forthcoming":null)"), kMinimalWritten},
      {with(kMinimal, R"("forthcoming":"yes")"), kMinimalWritten},
      {R"({"forthcoming":true,"uuid":"f","serial_no":2})",
       R"({"forthcoming":true,"children":[],"nodes":[],"iv_name":"","mode":"rw","uuid":"f","serial_no":2,"ctime":0,"mtime":0})"},
      {R"({"forthcoming":true,"logical_id":null,"dev_type":5,"uuid":"f","serial_no":2})",
       R"({"forthcoming":true,"children":[],"nodes":[],"iv_name":"","mode":"rw","uuid":"f","serial_no":2,"ctime":0,"mtime":0})"},
      {with(kMinimal, R"("name":null,"spindles":-1,"params":{"b":1,"a":[true]},"iv_name":["d","0"],"mode":"ro")"),
       R"({"logical_id":["xenvg","disk0"],"dev_type":"plain","children":[],"nodes":[],"iv_name":"d0","size":1024,"mode":"ro","spindles":-1,"params":{"a":[true],"b":1},"uuid":"d-1","serial_no":1,"ctime":0,"mtime":0})"},
      {with(kMinimal, R"("name":"")"),
       R"({"logical_id":["xenvg","disk0"],"dev_type":"plain","children":[],"nodes":[],"iv_name":"","size":1024,"mode":"rw","name":"","uuid":"d-1","serial_no":1,"ctime":0,"mtime":0})"},
      {R"({"logical_id":["a","b"],"dev_type":"plain","size":2.5,"uuid":"u","serial_no":3.5})",
       R"({"logical_id":["a","b"],"dev_type":"plain","children":[],"nodes":[],"iv_name":"","size":2,"mode":"rw","uuid":"u","serial_no":4,"ctime":0,"mtime":0})"},
      {R"({"logical_id":["a","b"],"dev_type":"plain","size":-2.5,"uuid":"u","serial_no":1,"ctime":null})",
       R"({"logical_id":["a","b"],"dev_type":"plain","children":[],"nodes":[],"iv_name":"","size":-2,"mode":"rw","uuid":"u","serial_no":1,"ctime":0,"mtime":0})"},
      {R"({"logical_id":["a","b"],"dev_type":"plain","uuid":"u"})",
       R"(key 'size' not found, object contains only ["logical_id","dev_type","uuid"])"},
      {R"({"logical_id":["a","b"],"dev_type":"plain","size":"10"})", "Can't parse value for 'size': Unable to read Int"},
      {R"({"dev_type":"plain","size":1})", R"(key 'logical_id' not found, object contains only ["dev_type","size"])"},
      {R"({"logical_id":["a","b"],"size":1})", R"(key 'dev_type' not found, object contains only ["logical_id","size"])"},
      {with(kMinimal, R"("ctime":"yesterday")"), "Unable to read Double"},
      {with(kMinimal, R"("children":{})"), "Can't parse value for 'children': Unable to read list"},
      {with(kMinimal, R"("children":[5])"), "Can't parse value for 'children': Need an object to branch on key forthcoming"},
      {with(kMinimal, R"("iv_name":["d0"])"), "Can't parse value for 'iv_name': Unable to read Char"},
      {with(kMinimal, R"("iv_name":5)"), "Can't parse value for 'iv_name': Unable to read String"},
      {with(kMinimal, R"("nodes":"n1")"), "Can't parse value for 'nodes': Unable to read list"},
      {with(kMinimal, R"("mode":"RW")"), R"(Can't parse value for 'mode': Invalid string value for type DiskMode: "RW")"},
      {with(kMinimal, R"("mode":1)"), "Can't parse value for 'mode': Can't parse value for 'DiskMode': Unable to read String"},
      {with(kMinimal, R"("params":[])"), "Can't parse value for 'params': Failed to load container, expected object but got []"},
      {with(kMinimal, R"("spindles":"2")"), "Can't parse value for 'spindles': Unable to read Int"},
      {R"({"logical_id":["a","b"],"dev_type":"plain","size":1,"uuid":12})",
       "Can't parse value for 'uuid': readJSON{ByteString}: unable to parse string value"},
      {with(kMinimal, R"("owner":"x")"),
       R"(Superfluous dictionary keys: ["owner"], but only )" + real14 + " allowed."},
      {with(kMinimal, R"("children":[)" + with(kMinimal, R"("owner":1)") + "]"),
       R"(Can't parse value for 'children': Superfluous dictionary keys: ["owner"], but only )" + real14 + " allowed."},
      {with(kMinimal, R"("children":[)" + with(kMinimal, R"("children":[)" + with(kMinimal, R"("owner":1)") + "]") + "]"),
       R"(Can't parse value for 'children': Can't parse value for 'children': Superfluous dictionary keys: ["owner"], but only )" +
           real14 + " allowed."},
      {"[]", "Need an object to branch on key forthcoming"},
  };
  for (const Case& c : cases) EXPECT_EQ(readDisk(c.input), c.expected) << c.input;
}

Disk realDisk() { return readJSON<Disk>(parse(kMinimal)).value(); }
Disk plannedDisk() { return readJSON<Disk>(parse(R"({"forthcoming":true,"uuid":"f","serial_no":2})")).value(); }

TEST(DiskRecord, VariantsListsAndPositions) {
  // The first "forthcoming" decides for readJSON, any true pair for fromDictWKeys.
  const std::string laterTrue = with(kMinimal, R"("forthcoming":false,"forthcoming":true)");
  EXPECT_FALSE(diskForthcoming(readJSON<Disk>(parse(laterTrue)).value()));
  EXPECT_TRUE(diskForthcoming(fromDict<Disk>(parse(laterTrue).asObject()).value()));
  EXPECT_EQ(loadForthcomingDiskData(parse(R"({"forthcoming":true,"uuid":"f","serial_no":2})")).error().substr(0, 45),
            R"(Superfluous dictionary keys: ["forthcoming"],)");
  EXPECT_TRUE(fromDict<ForthcomingDiskData>(parse(R"({"forthcoming":true,"uuid":"f","serial_no":2})").asObject()).isOk());
  EXPECT_EQ(loadRealDiskData(parse("5")).error(), "Unable to read JSObject");

  JSArray real = toJSArray(realDisk());
  ASSERT_EQ(real.size(), 15u);
  EXPECT_TRUE(real[0].isNull());
  EXPECT_EQ(real[2], JSValue::string("plain"));
  EXPECT_EQ(fromJSArray<Disk>(real).value(), realDisk());
  JSArray planned = toJSArray(plannedDisk());
  EXPECT_EQ(planned[0], JSValue::boolean(true));
  EXPECT_EQ(fromJSArray<Disk>(planned).value(), plannedDisk());
  JSArray record = toJSArray(std::get<0>(realDisk()));
  ASSERT_EQ(record.size(), 14u);
  EXPECT_EQ(fromJSArray<RealDiskData>(record).value(), std::get<0>(realDisk()));
  EXPECT_EQ(fromJSArray<Disk>(record).error(), "Expected 15 arguments, got 14");
  JSArray nullSize = record;
  nullSize[5] = JSValue::null();
  EXPECT_EQ(fromJSArray<RealDiskData>(nullSize).error(), "Can't parse value for 'size': Unable to read Int");

  EXPECT_EQ(readJSONs<Disk>(parse("{}")).error(), "Unable to read list");
  EXPECT_EQ(readJSONs<Disk>(parse("[" + kMinimal + R"(,{"logical_id":["a","b"],"dev_type":"plain","size":1}])")).error(),
            R"(key 'uuid' not found, object contains only ["logical_id","dev_type","size"])");
  EXPECT_EQ(recordDecl<RealDiskData>().keys(),
            (std::vector<std::string>{"logical_id", "dev_type", "children", "nodes", "iv_name", "size", "mode", "name",
                                      "spindles", "params", "uuid", "serial_no", "ctime", "mtime"}));
  EXPECT_EQ(recordDecl<ForthcomingDiskData>().keys(), recordDecl<RealDiskData>().keys());
}

Disk plainDisk(const std::string& vg, const std::string& lv, Disks children = {}) {
  RealDiskData d{};
  d.realDiskLogicalId = LIDPlain{{vg, lv}};
  d.realDiskChildren = std::move(children);
  d.realDiskUuid = ByteString{vg + "/" + lv};
  return RealDisk(std::move(d));
}
Disk drbdDisk(Disks children) {
  RealDiskData d{};
  d.realDiskLogicalId = LIDDrbd8{"a", "b", 1, 0, 1, Private<std::string>("s")};
  d.realDiskChildren = std::move(children);
  return RealDisk(std::move(d));
}

TEST(DiskAccessors, SearchUpdatersAndMetadata) {
  static_assert(UuidObject<Disk> && SerialNoObject<Disk> && TimeStampObject<Disk> && ForthcomingObject<Disk>);
  const LogicalVolume lv{"xenvg", "data"};
  RealDiskData file{};
  file.realDiskLogicalId = LIDFile{FileDriver::FileLoop, "xenvg/data"};
  struct {
    Disk disk;
    bool includes;
  } cases[] = {
      {plainDisk("xenvg", "data"), true},
      {plainDisk("xenvg", "meta"), false},
      {drbdDisk({plainDisk("xenvg", "meta"), plainDisk("xenvg", "data")}), true},
      {drbdDisk({}), false},
      {plainDisk("xenvg", "other", {plainDisk("xenvg", "data")}), false},
      {drbdDisk({drbdDisk({plainDisk("xenvg", "data")})}), true},
      {plannedDisk(), false},
      {RealDisk(file), false},
  };
  for (const auto& c : cases) EXPECT_EQ(includesLogicalId(lv, c.disk), c.includes) << show(c.disk);

  Disk planned = plannedDisk();
  EXPECT_FALSE(diskSize(planned).has_value());
  EXPECT_FALSE(diskLogicalId(planned).has_value());
  EXPECT_EQ(diskSize(realDisk()), 1024);
  Disk sized = diskSizeL.set(planned, 10);
  EXPECT_TRUE(diskForthcoming(sized));
  EXPECT_EQ(diskSize(sized), 10);
  EXPECT_EQ(diskSizeL.set(sized, 0), diskSizeL.set(planned, 0));
  EXPECT_EQ(diskUuid(sized), diskUuid(planned));
  EXPECT_FALSE(diskForthcoming(diskSizeL.set(realDisk(), 5)));
  EXPECT_EQ(diskNameL.set(realDisk(), diskNameL(realDisk())), realDisk());
  EXPECT_EQ(diskChildrenL.set(realDisk(), Disks{planned}).index(), 0u);

  Disk raw = diskUuidL.set(realDisk(), ByteString{"d\xc3"});
  EXPECT_EQ(uuidOf(raw), "d\xEF\xBF\xBD");
  EXPECT_EQ(diskUuid(raw).bytes, "d\xc3");
  EXPECT_EQ(serialOf(realDisk()), 1);
  EXPECT_TRUE(isForthcoming(planned));
}

TEST(DiskEquality, VariantsAndDeepTrees) {
  RealDiskData r = std::get<0>(realDisk());
  ForthcomingDiskData f{r.realDiskLogicalId, r.realDiskChildren, r.realDiskNodes, r.realDiskIvName, r.realDiskSize,
                        r.realDiskMode, r.realDiskName, r.realDiskSpindles, r.realDiskParams, r.realDiskUuid,
                        r.realDiskSerial, r.realDiskCtime, r.realDiskMtime};
  EXPECT_NE(RealDisk(r), ForthcomingDisk(f));
  Disk tree = drbdDisk({drbdDisk({plainDisk("vg", "a")})});
  Disk changed = drbdDisk({drbdDisk({diskMtimeL.set(plainDisk("vg", "a"), CalendarTime{{0, 1}})})});
  EXPECT_NE(tree, changed);
  EXPECT_EQ(tree, drbdDisk({drbdDisk({plainDisk("vg", "a")})}));
}

TEST(DiskText, RecordsAndCases) {
  setenv("TZ", "UTC0", 1);
  tzset();
  ForthcomingDiskData f{};
  f.forthcomingDiskMode = DiskMode::DiskRdWr;
  f.forthcomingDiskSpindles = -1;
  f.forthcomingDiskName = "a\"b";
  f.forthcomingDiskUuid = ByteString{"f"};
  EXPECT_EQ(show(ForthcomingDisk(f)),
            "ForthcomingDisk (ForthcomingDiskData {forthcomingDiskLogicalId = Nothing, forthcomingDiskChildren = [], "
            "forthcomingDiskNodes = [], forthcomingDiskIvName = \"\", forthcomingDiskSize = Nothing, forthcomingDiskMode "
            "= DiskRdWr, forthcomingDiskName = Just \"a\\\"b\", forthcomingDiskSpindles = Just (-1), "
            "forthcomingDiskParams = Nothing, forthcomingDiskUuid = \"f\", forthcomingDiskSerial = 0, "
            "forthcomingDiskCtime = Thu Jan  1 00:00:00 UTC 1970, forthcomingDiskMtime = Thu Jan  1 00:00:00 UTC 1970})");
  f.forthcomingDiskSize = 10;
  f.forthcomingDiskLogicalId = LIDRados{"p", "v"};
  std::string text = show(ForthcomingDisk(f));
  EXPECT_NE(text.find("forthcomingDiskSize = Just 10,"), std::string::npos);
  EXPECT_NE(text.find("forthcomingDiskLogicalId = Just (LIDRados \"p\" \"v\"),"), std::string::npos);

  Disk parent = drbdDisk({plainDisk("vg", "a")});
  std::string p = show(parent);
  EXPECT_EQ(p.rfind("RealDisk (RealDiskData {realDiskLogicalId = LIDDrbd8 \"a\" \"b\" 1 0 1 <redacted>, realDiskChildren = "
                    "[RealDisk (RealDiskData {realDiskLogicalId = LIDPlain vg/a, realDiskChildren = [], ",
                    0),
            0u);
  std::string arg;
  showsPrec(11, parent, arg);
  EXPECT_EQ(arg.substr(0, 11), "(RealDisk (");
  RealDiskData withParams = std::get<0>(realDisk());
  withParams.realDiskParams = DiskParams{};
  EXPECT_NE(show(withParams).find("realDiskParams = Just (GenericContainer {fromContainer = fromList []}),"),
            std::string::npos);
  unsetenv("TZ");
  tzset();
}

// A chain of children as deep as the parser allows reads, compares, shows and writes.
TEST(DiskTrees, DeepChainsStayWithinTheParserLimit) {
  // Each level nests an object and an array; the chain is as deep as the parser's limit allows.
  auto chain = [](std::size_t depth) {
    std::string text = kMinimal;
    for (std::size_t i = 0; i < depth; ++i) text = with(kMinimal, R"("children":[)" + text + "]");
    return text;
  };
  const std::size_t depth = (kMaxJSONDepth - 1) / 2;
  ASSERT_TRUE(parseJSON(chain(depth + 1)).isBad());
  std::string text = chain(depth);
  auto a = readJSON<Disk>(parse(text));
  ASSERT_TRUE(a.isOk()) << a.error();
  auto b = readJSON<Disk>(parse(text));
  EXPECT_EQ(a.value(), b.value());
  EXPECT_FALSE(includesLogicalId(LogicalVolume{"nope", "x"}, a.value()));
  std::string shown = show(a.value());
  EXPECT_GT(shown.size(), depth * 100);
  EXPECT_EQ(readJSON<Disk>(showJSON(a.value())).value(), a.value());
}

}  // namespace
}  // namespace corvel
