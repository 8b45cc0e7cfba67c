#include <gtest/gtest.h>

#include "../support/JsonText.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/THH/Variant.hpp"

namespace corvel::fctest {

// A disk-shaped object: a loosened custom field with an extra key, recursion, defaults, optionals
// and fields kept in forthcoming objects.
Result<std::string> readLid(const JSObject& obj, const JSValue& v) {
  auto id = readJSON<std::string>(v);
  if (id.isBad()) return id;
  for (const auto& [k, x] : obj)
    if (k == "dev_type") return readJSON<std::string>(x).map([&](const std::string& t) { return t + ":" + id.value(); });
  return Bad("no dev_type");
}
std::pair<JSValue, JSObject> writeLid(const std::string& s) {
  auto colon = s.find(':');
  return {JSValue::string(s.substr(colon + 1)), JSObject{{"dev_type", JSValue::string(s.substr(0, colon))}}};
}

struct Disk;
using Disks = std::vector<Disk>;
#define DISK_FIELDS(F, X)                                                                              \
  F(X, LogicalId, (customField<std::string>(readLid, writeLid, {"dev_type"}, simpleField<std::string>("logical_id"))), \
    LOOSE, std::string)                                                                                \
  F(X, Children, (defaultField(Disks{}, simpleField<Disks>("children"))), SAME, Disks)               \
  F(X, Size, (simpleField<int64_t>("size")), LOOSE, int64_t)                                           \
  F(X, Name, (optionalField(simpleField<std::string>("name"))), SAME, std::optional<std::string>)     \
  F(X, Uuid, (presentInForthcoming(simpleField<std::string>("uuid"))), SAME, std::string)
CORVEL_DECLARE_FORTHCOMING(Disk, disk, Disk, DISK_FIELDS)
CORVEL_DEFINE_FORTHCOMING(Disk, disk, Disk, DISK_FIELDS)

using mirdex_test::json;

Disk realDisk() { return RealDisk(RealDiskData{"plain:vg/lv", {}, 1024, std::nullopt, "u1"}); }
Disk plannedDisk() {
  return ForthcomingDisk(ForthcomingDiskData{std::nullopt, {realDisk()}, std::nullopt, std::nullopt, "u2"});
}

TEST(Forthcoming, WritesBothVariants) {
  EXPECT_EQ(encodeJSON(showJSON(realDisk())),
            R"({"logical_id":"vg/lv","dev_type":"plain","children":[],"size":1024,"uuid":"u1"})");
  EXPECT_EQ(encodeJSON(showJSON(plannedDisk())),
            R"({"forthcoming":true,"children":[{"logical_id":"vg/lv","dev_type":"plain","children":[],"size":1024,"uuid":"u1"}],"uuid":"u2"})");
  for (const Disk& d : {realDisk(), plannedDisk()}) {
    auto back = readJSON<Disk>(showJSON(d));
    ASSERT_TRUE(back.isOk()) << back.error();
    EXPECT_EQ(back.value(), d);
  }
  EXPECT_FALSE(realDisk() == RealDisk(RealDiskData{"plain:vg/lv", {}, 1025, std::nullopt, "u1"}));
}

TEST(Forthcoming, ChoosesTheVariantByTheFirstForthcomingPair) {
  const char* realBody = R"("logical_id":"x","dev_type":"plain","size":1,"uuid":"u")";
  struct Case {
    std::string json;
    bool ok;
    bool forthcoming;
    const char* error;
  } cases[] = {
      {std::string("{") + realBody + "}", true, false, ""},
      {std::string(R"({"forthcoming":false,)") + realBody + "}", true, false, ""},
      {std::string(R"({"forthcoming":null,)") + realBody + "}", true, false, ""},
      {std::string(R"({"forthcoming":"true",)") + realBody + "}", true, false, ""},
      {std::string(R"({"forthcoming":false,"forthcoming":true,)") + realBody + "}", true, false, ""},
      {R"({"forthcoming":true,"uuid":"u"})", true, true, ""},
      {R"({"uuid":"u","forthcoming":1})", false, false, R"(key 'logical_id' not found, object contains only ["uuid"])"},
      {R"({"forthcoming":true,"size":1})", false, false, R"(key 'uuid' not found, object contains only ["size"])"},
      {R"({"forthcoming":true,"uuid":"u","zz":1})", false, false,
       R"(Superfluous dictionary keys: ["zz"], but only ["children","dev_type","logical_id","name","size","uuid"] allowed.)"},
      {"[1]", false, false, "Need an object to branch on key forthcoming"},
      {R"({"forthcoming":true,"uuid":"u","children":[5]})", false, false,
       "Can't parse value for 'children': Need an object to branch on key forthcoming"},
  };
  for (const auto& c : cases) {
    auto r = readJSON<Disk>(json(c.json.c_str()));
    ASSERT_EQ(r.isOk(), c.ok) << c.json << (r.isBad() ? r.error() : "");
    if (c.ok)
      EXPECT_EQ(diskForthcoming(r.value()), c.forthcoming) << c.json;
    else
      EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

TEST(Forthcoming, DictionaryAndPositionalForms) {
  EXPECT_EQ(forthcomingDecl<Disk>().keys,
            (std::vector<std::string>{"forthcoming", "logical_id", "dev_type", "children", "size", "name", "uuid"}));
  EXPECT_EQ(encodeJSON(JSValue::array(forthcomingToJSArray(realDisk()))), R"([null,"vg/lv","plain",[],1024,null,"u1"])");
  JSArray planned = forthcomingToJSArray(plannedDisk());
  EXPECT_EQ(encodeJSON(planned.front()), "true");
  for (const Disk& d : {realDisk(), plannedDisk()}) {
    auto back = forthcomingFromJSArray<Disk>(forthcomingToJSArray(d));
    ASSERT_TRUE(back.isOk()) << back.error();
    EXPECT_EQ(back.value(), d);
  }
  auto shortArray = forthcomingFromJSArray<Disk>(JSArray(6));
  ASSERT_TRUE(shortArray.isBad());
  EXPECT_EQ(shortArray.error(), "Expected 7 arguments, got 6");
  // Anywhere in the pairs, ("forthcoming", true) selects the forthcoming record.
  auto d = forthcomingFromDict<Disk>(JSObject{{"uuid", JSValue::string("u")}, {"forthcoming", JSValue::boolean(true)}});
  ASSERT_TRUE(d.isOk()) << d.error();
  EXPECT_TRUE(diskForthcoming(d.value()));
}

TEST(Forthcoming, AccessorsSpanBothCases) {
  EXPECT_EQ(diskSize(realDisk()), std::optional<int64_t>(1024));
  EXPECT_EQ(diskSize(plannedDisk()), std::nullopt);
  EXPECT_EQ(diskUuid(plannedDisk()), "u2");
  Disk sized = diskSizeL.set(plannedDisk(), 7);
  EXPECT_TRUE(diskForthcoming(sized));
  EXPECT_EQ(diskSizeL(sized), std::optional<int64_t>(7));
  EXPECT_NE(encodeJSON(showJSON(sized)).find(R"("size":7)"), std::string::npos);
  EXPECT_EQ(diskSize(diskSizeL.set(realDisk(), 3)), std::optional<int64_t>(3));
  EXPECT_EQ(show(realDisk()).rfind("RealDisk (RealDiskData {realDiskLogicalId = \"plain:vg/lv\", realDiskChildren = []", 0), 0u);
  EXPECT_EQ(show(std::vector<Disk>{plannedDisk()}).rfind("[ForthcomingDisk (ForthcomingDiskData {forthcomingDiskLogicalId = Nothing", 0), 0u);
}

}  // namespace corvel::fctest
