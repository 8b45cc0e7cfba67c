/*
 * Checks the cluster vocabulary on chosen values, comparing exact texts and exact failure
 * messages. The disk template tests cover its mapping to storage types and the declaration order
 * of cases. Further tests push good and bad JSON through the enumeration readers and follow
 * storage units out to JSON and back. The last tests look at scripting literals and at maps keyed
 * by an enumeration. Tests share no state, so they can run in any order, and tables of rows drive
 * the longer ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvel/JSON.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/Types.hpp"
#include "TestUtil.hpp"

namespace corvel {
namespace {

using test::failure;
using test::J;

TEST(DiskTemplate, StorageTypeAndMovability) {
  struct Row {
    DiskTemplate dt;
    StorageType st;
    bool movable;
  };
  // The mapping is many to one: DTPlain and DTDrbd8 both give StorageLvmVg, and no template gives
  // StorageLvmPv. Movability therefore needs its own column and can't be derived from a one-to-one
  // pairing.
  const Row rows[] = {
      {DiskTemplate::DTDiskless, StorageType::StorageDiskless, true},
      {DiskTemplate::DTFile, StorageType::StorageFile, false},
      {DiskTemplate::DTSharedFile, StorageType::StorageSharedFile, true},
      {DiskTemplate::DTPlain, StorageType::StorageLvmVg, false},
      {DiskTemplate::DTBlock, StorageType::StorageBlock, false},
      {DiskTemplate::DTDrbd8, StorageType::StorageLvmVg, false},
      {DiskTemplate::DTRbd, StorageType::StorageRados, true},
      {DiskTemplate::DTExt, StorageType::StorageExt, true},
      {DiskTemplate::DTGluster, StorageType::StorageGluster, true},
  };
  // Ties the table to the enumeration, so a new template can't be added without a row here. Only
  // the number is compared: a repeated row in place of a missing one would pass.
  ASSERT_EQ(std::size(rows), enumCount<DiskTemplate>);
  for (const Row& r : rows) {
    EXPECT_EQ(diskTemplateToStorageType(r.dt), r.st) << show(r.dt);
    EXPECT_EQ(diskTemplateMovable(r.dt), r.movable) << show(r.dt);
  }
}

TEST(DiskTemplate, OrderIsDeclarationNotRawText) {
  // By raw text this would be the other way round, since "plain" sorts after "blockdev". The same
  // holds for "xen-pvm" and "chroot", and for "preferred" and "last_resort" below.
  EXPECT_LT(DiskTemplate::DTPlain, DiskTemplate::DTBlock);
  EXPECT_LT(DiskTemplate::DTBlock, DiskTemplate::DTDrbd8);
  EXPECT_LT(Hypervisor::XenPvm, Hypervisor::Chroot);
  EXPECT_LT(CVErrorCode::CvENODEVERSION, CVErrorCode::CvENODESETUP);
  EXPECT_LT(AllocPolicy::AllocPreferred, AllocPolicy::AllocLastResort);
  EXPECT_LT(AllocPolicy::AllocLastResort, AllocPolicy::AllocUnallocable);
  // The first two cases set the step: positions 0 and 2 give 0, 2, 4, 6, 8. Position 8 is
  // DTGluster, the last case, so the list ends exactly on the bound.
  EXPECT_EQ(enumFromThen(DiskTemplate::DTDiskless, DiskTemplate::DTSharedFile),
            (std::vector<DiskTemplate>{DiskTemplate::DTDiskless, DiskTemplate::DTSharedFile,
                                       DiskTemplate::DTBlock, DiskTemplate::DTRbd, DiskTemplate::DTGluster}));
  EXPECT_EQ(show(std::vector<DiskTemplate>{DiskTemplate::DTPlain, DiskTemplate::DTDrbd8}), "[DTPlain,DTDrbd8]");
}

// The 41 verification codes: case CvE<W> has raw text E<W>, and the table has exactly this order.
TEST(CVErrorCode, CodesFollowTheNamingRule) {
  // Each word lacks its prefix, so one array yields both expected texts: "NODEHV" gives the case
  // name CvENODEHV and the raw text ENODEHV. The index is the declared position, so a word in the
  // wrong place fails even if it is spelled correctly.
  const char* words[] = {
      "CLUSTERCFG", "CLUSTERCERT", "CLUSTERCLIENTCERT", "CLUSTERFILECHECK", "CLUSTERDANGLINGNODES",
      "CLUSTERDANGLINGINST", "INSTANCEBADNODE", "INSTANCEDOWN", "INSTANCELAYOUT",
      "INSTANCEMISSINGDISK", "INSTANCEFAULTYDISK", "INSTANCEWRONGNODE", "INSTANCESPLITGROUPS",
      "INSTANCEPOLICY", "INSTANCEUNSUITABLENODE", "INSTANCEMISSINGCFGPARAMETER", "NODEDRBD",
      "NODEDRBDVERSION", "NODEDRBDHELPER", "NODEFILECHECK", "NODEHOOKS", "NODEHV", "NODELVM", "NODEN1",
      "NODENET", "NODEOS", "NODEORPHANINSTANCE", "NODEORPHANLV", "NODERPC", "NODESSH", "NODEVERSION",
      "NODESETUP", "NODETIME", "NODEOOBPATH", "NODEUSERSCRIPTS", "NODEFILESTORAGEPATHS",
      "NODEFILESTORAGEPATHUNUSABLE", "NODESHAREDFILESTORAGEPATHUNUSABLE",
      "NODEGLUSTERSTORAGEPATHUNUSABLE", "GROUPDIFFERENTPVSIZE", "EXTAGS"};
  const auto all = enumAll<CVErrorCode>();
  ASSERT_EQ(all.size(), 41u);
  // Both sizes are asserted before the loop because it indexes words by the enumeration's size; a
  // longer enumeration would read past the end of the array.
  ASSERT_EQ(std::size(words), 41u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(show(all[i]), std::string("CvE") + words[i]);
    EXPECT_EQ(cVErrorCodeToRaw(all[i]), std::string("E") + words[i]);
    EXPECT_EQ(readJSON<CVErrorCode>(showJSON(all[i])), Result<CVErrorCode>::ok(all[i]));
  }
  // Positions count from zero, so the seventh word has position 6 and the seventeenth has 16.
  // These fixed numbers catch a shift even if the table and the enumeration were reordered
  // together.
  EXPECT_EQ(enumFromEnum(CVErrorCode::CvEINSTANCEBADNODE), 6);
  EXPECT_EQ(enumFromEnum(CVErrorCode::CvENODEDRBD), 16);
  EXPECT_EQ(cVErrorCodeToRaw(CVErrorCode::CvENODESHAREDFILESTORAGEPATHUNUSABLE).size(), 34u);
  // Matching is exact. The four texts fail for lower case, a missing E, the case name used as raw
  // text, and a trailing space, which the quoting in the message keeps visible.
  for (const char* bad : {"eclustercfg", "CLUSTERCFG", "CvECLUSTERCFG", "ECLUSTERCFG "})
    EXPECT_EQ(failure(cVErrorCodeFromRaw(bad)),
              "Invalid string value for type CVErrorCode: " + showQuoted(bad));
}

// The reading rules shared by every text-valued enumeration, on a sample of types.
TEST(EnumReading, FailureMessages) {
  struct Row {
    std::string json;
    std::string expected;  // "=Name" for a success giving that case
  };
  // A text may also arrive as an array of one-character strings: ["d","r","b","d"] joins to
  // "drbd", while ["dr"] fails because its element is two characters long. An empty array joins to
  // the empty text, so it has the right shape and fails only as an unknown value. Wrong shapes
  // name the type and what couldn't be read; unknown values are quoted back. In the last row é is
  // written \233, and \& keeps the following digit 1 from being taken as part of that number.
  const Row diskTemplates[] = {
      {R"("drbd")", "=DTDrbd8"},
      {R"(["d","r","b","d"])", "=DTDrbd8"},
      {R"("Drbd")", R"(Invalid string value for type DiskTemplate: "Drbd")"},
      {R"(" plain")", R"(Invalid string value for type DiskTemplate: " plain")"},
      {R"("drbd8")", R"(Invalid string value for type DiskTemplate: "drbd8")"},
      {R"([])", R"(Invalid string value for type DiskTemplate: "")"},
      {R"(["dr"])", "Can't parse value for 'DiskTemplate': Unable to read Char"},
      {R"([1])", "Can't parse value for 'DiskTemplate': Unable to read Char"},
      {"null", "Can't parse value for 'DiskTemplate': Unable to read String"},
      {"true", "Can't parse value for 'DiskTemplate': Unable to read String"},
      {"5", "Can't parse value for 'DiskTemplate': Unable to read String"},
      {"{}", "Can't parse value for 'DiskTemplate': Unable to read String"},
      {"\"a\\\"b\"", R"(Invalid string value for type DiskTemplate: "a\"b")"},
      {"\"\\u00e91\"", R"(Invalid string value for type DiskTemplate: "\233\&1")"},
  };
  for (const Row& r : diskTemplates) {
    auto got = readJSON<DiskTemplate>(J(r.json));
    // A row marked "=" compares the case name, and if the read failed it compares the error text
    // instead, so the test output shows why. substr(1) drops the marker.
    if (r.expected[0] == '=')
      EXPECT_EQ(got.isOk() ? show(got.value()) : got.error(), r.expected.substr(1)) << r.json;
    else
      EXPECT_EQ(failure(got), r.expected) << r.json;
  }
  // The same word is judged by each type's own table: "modify" is a case of DdmFull but not of
  // DdmSimple, and "plain" is a disk template but not a storage type.
  EXPECT_EQ(failure(readJSON<DdmSimple>(J(R"("modify")"))),
            R"(Invalid string value for type DdmSimple: "modify")");
  EXPECT_EQ(readJSON<DdmFull>(J(R"("modify")")), Result<DdmFull>::ok(DdmFull::DdmFullModify));
  EXPECT_EQ(failure(readJSON<StorageType>(J(R"("plain")"))),
            R"(Invalid string value for type StorageType: "plain")");
  EXPECT_EQ(failure(readJSON<OobStatus>(J(R"(["OK"])"))), "Can't parse value for 'OobStatus': Unable to read Char");
  EXPECT_EQ(readJSON<OobStatus>(J(R"(["O","K"])")), Result<OobStatus>::ok(OobStatus::OobStatusOk));
  EXPECT_EQ(failure(hypervisorFromRaw("xen")), R"(Invalid string value for type Hypervisor: "xen")");
  EXPECT_EQ(failure(instanceStatusFromRaw("RUNNING")),
            R"(Invalid string value for type InstanceStatus: "RUNNING")");
  EXPECT_EQ(failure(allocPolicyFromRaw("last-resort")),
            R"(Invalid string value for type AllocPolicy: "last-resort")");
}

TEST(EnumReading, ListsStopAtTheFirstFailure) {
  // Elements are read from the left and the first bad one decides the message: "bogus" is reported
  // and the 7 after it is not. The next check reverses this, with 3 failing on its shape before
  // "bogus" is reached.
  EXPECT_EQ(failure(readJSONs<MigrationMode>(J(R"(["live","bogus",7])"))),
            R"(Invalid string value for type MigrationMode: "bogus")");
  EXPECT_EQ(failure(readJSONs<DdmFull>(J(R"(["add",3,"bogus"])"))),
            "Can't parse value for 'DdmFull': Unable to read String");
  // The leniency doesn't work in reverse: an array of characters can stand for a text, but a
  // single text can't stand for a list of one case.
  EXPECT_EQ(failure(readJSONs<MigrationMode>(J(R"("live")"))), "Unable to read list");
  EXPECT_EQ(readJSONs<MigrationMode>(J("[]")), Result<std::vector<MigrationMode>>::ok({}));
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<TagKind>{TagKind::TagKindNode, TagKind::TagKindCluster})),
            R"(["node","cluster"])");
}

TEST(StorageUnit, EqualityAndParameters) {
  // Equality takes in the storage type, the key and the flag. Each inequality here changes just
  // one of them, and keys are compared with regard to case.
  EXPECT_NE(SULvmVg("xenvg", true), SULvmVg("xenvg", false));
  EXPECT_NE(SUFile("k"), SUSharedFile("k"));
  EXPECT_EQ(SUExt("k"), SUExt("k"));
  EXPECT_NE(SUExt("k"), SUExt("K"));
  // The flag is kept for a type that has one, such as StorageLvmPv, and dropped for StorageFile. A
  // dropped flag reads as nullopt rather than false, so "no flag" and "flag is off" stay distinct.
  EXPECT_EQ(addParamsToStorageUnit(true, SURaw(StorageType::StorageLvmPv, "k")), SULvmPv("k", true));
  EXPECT_EQ(addParamsToStorageUnit(true, SURaw(StorageType::StorageFile, "k")), SUFile("k"));
  EXPECT_EQ(addParamsToStorageUnit(true, SURaw(StorageType::StorageFile, "k")).flag(), std::nullopt);
  for (StorageType t : enumAll<StorageType>())
    EXPECT_EQ(addParamsToStorageUnit(false, SURaw(t, "k")).storageType(), t);
}

TEST(StorageUnit, WrittenAsATripleAndNeverReadBack) {
  struct Row {
    StorageUnit unit;
    std::string json;
    std::string shown;
  };
  // The third element is always a list: one boolean for the two LVM types and empty for the
  // others. The JSON and shown forms differ in how they spell booleans, false against False.
  const Row rows[] = {
      {SULvmPv("K", false), R"(["lvm-pv","K",[false]])", R"(("lvm-pv","K",[False]))"},
      {SULvmVg("xenvg", true), R"(["lvm-vg","xenvg",[true]])", R"(("lvm-vg","xenvg",[True]))"},
      {SURados("K"), R"(["rados","K",[]])", R"(("rados","K",[]))"},
      {SUDiskless(""), R"(["diskless","",[]])", R"(("diskless","",[]))"},
      {SUFile("a\"b"), R"(["file","a\"b",[]])", R"(("file","a\"b",[]))"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(encodeJSON(showJSON(r.unit)), r.json);
    EXPECT_EQ(show(r.unit), r.shown);
    std::string atPrec11;
    // Precedence 11 is where a constructor application would gain parentheses. The triple already
    // carries its own, so the text must not change.
    showsPrec(11, r.unit, atPrec11);
    EXPECT_EQ(atPrec11, r.shown);
    EXPECT_EQ(failure(readJSON<StorageUnit>(showJSON(r.unit))), "Not implemented");
  }
  EXPECT_EQ(show(std::vector<StorageUnit>{SUExt("a"), SULvmVg("b", false)}),
            R"([("ext","a",[]),("lvm-vg","b",[False])])");
  // A written non-empty list cannot be read back; only the empty one can.
  EXPECT_EQ(readJSONs<StorageUnit>(J("[]")), Result<std::vector<StorageUnit>>::ok({}));
  EXPECT_EQ(failure(readJSONs<StorageUnit>(showJSONs(std::vector<StorageUnit>{SUExt("a")}))),
            "Not implemented");
  // An object fails on its shape, before the element reader has a chance to report "Not
  // implemented".
  EXPECT_EQ(failure(readJSONs<StorageUnit>(J("{}"))), "Unable to read list");
}

}  // namespace
}  // namespace corvel

namespace corvel {
namespace {

TEST(ScriptingLiterals, QuotedOrBareRawTexts) {
  EXPECT_EQ(showValue(DiskTemplate::DTSharedFile), R"("sharedfile")");
  EXPECT_EQ(showValueList(std::vector<DiskTemplate>{DiskTemplate::DTPlain, DiskTemplate::DTDrbd8}),
            R"(["plain","drbd"])");
  EXPECT_EQ(showValueList(std::vector<Hypervisor>{Hypervisor::Kvm, Hypervisor::Lxc}), R"(["kvm","lxc"])");
  EXPECT_EQ(showValueList(std::vector<Hypervisor>{}), "[]");
  // CVErrorCode and VerifyOptionalChecks are written without quotes, unlike the other enumerations
  // in this test, and the list form follows its elements.
  EXPECT_EQ(showValue(CVErrorCode::CvENODEN1), "ENODEN1");
  EXPECT_EQ(showValue(VerifyOptionalChecks::VerifyHVParamAssessment), "hvparam_assessment");
  EXPECT_EQ(showValueList(std::vector<CVErrorCode>{CVErrorCode::CvECLUSTERCFG, CVErrorCode::CvEEXTAGS}),
            "[ECLUSTERCFG,EEXTAGS]");
  EXPECT_EQ(showValue(ExportMode::ExportModeLocal), R"("local")");
  // The quotes count towards the size: "user" has 4 characters plus 2. For the list below, 8 and 6
  // for the quoted texts, 1 comma and 2 brackets make 17.
  EXPECT_EQ(showValue(AdminStateSource::UserSource).size(), 6u);
  EXPECT_EQ(showValue(VType::VTypeMaybeString).size(), 14u);
  EXPECT_EQ(showValueList(std::vector<VType>{VType::VTypeString, VType::VTypeBool}).size(), 17u);
  EXPECT_EQ(toStringRepr(Hypervisor::XenPvm), "xen-pvm");
  EXPECT_EQ(fromStringRepr<DiskTemplate>("gluster"), Result<DiskTemplate>::ok(DiskTemplate::DTGluster));
  EXPECT_EQ(test::failure(fromStringRepr<Hypervisor>("KVM")), R"(Invalid string value for type Hypervisor: "KVM")");
}

// Maps keyed by disk template or hypervisor travel as objects keyed by the raw texts.
TEST(ObjectKeys, DiskTemplateAndHypervisorMaps) {
  using HvParams = GenericContainer<Hypervisor, int64_t>;
  const HvParams hv = containerFromList<Hypervisor, int64_t>({{Hypervisor::XenPvm, 1}, {Hypervisor::Kvm, 2}});
  // Members follow the declaration order of the keys, not the order of their texts.
  EXPECT_EQ(encodeJSON(showJSON(hv)), R"({"kvm":2,"xen-pvm":1})");
  EXPECT_EQ(readJSON<HvParams>(showJSON(hv)), Result<HvParams>::ok(hv));
  // One unknown key fails the whole map, although "kvm" beside it is valid; no partial map is
  // returned.
  EXPECT_EQ(failure(readJSON<HvParams>(J(R"({"kvm":1,"KVM":2})"))),
            R"(Invalid string value for type Hypervisor: "KVM")");
  using DtParams = GenericContainer<DiskTemplate, std::string>;
  EXPECT_EQ(readJSON<DtParams>(J(R"({"drbd":"x"})")),
            Result<DtParams>::ok(containerFromList<DiskTemplate, std::string>({{DiskTemplate::DTDrbd8, "x"}})));
  EXPECT_EQ(failure(readJSON<DtParams>(J(R"({"drbd8":"x"})"))),
            R"(Invalid string value for type DiskTemplate: "drbd8")");
  // Object keys rely on these two functions being inverses, so every case is taken to its text and
  // back.
  for (Hypervisor h : enumAll<Hypervisor>())
    EXPECT_EQ(fromStringRepr<Hypervisor>(toStringRepr(h)), Result<Hypervisor>::ok(h));
  for (DiskTemplate d : enumAll<DiskTemplate>())
    EXPECT_EQ(fromStringRepr<DiskTemplate>(toStringRepr(d)), Result<DiskTemplate>::ok(d));
}

// A Private shows its value in a literal; a Secret never does.
TEST(ScriptingLiterals, PrivateAndSecret) {
  EXPECT_EQ(showValue(Private<DiskTemplate>(DiskTemplate::DTPlain)), R"(Private("plain"))");
  EXPECT_EQ(showValueList(std::vector<Private<Hypervisor>>{Private<Hypervisor>(Hypervisor::Kvm),
                                                           Private<Hypervisor>(Hypervisor::Fake)}),
            R"([Private("kvm"),Private("fake")])");
  EXPECT_EQ(showValue(Secret<DiskTemplate>(DiskTemplate::DTPlain)), R"(Secret("<redacted>"))");
  // Searching for the value, rather than comparing the whole literal, keeps this check meaningful
  // even if the placeholder text changes.
  EXPECT_EQ(showValue(Secret<std::string>("hunter2")).find("hunter2"), std::string::npos);
  EXPECT_EQ(showValue(Private<int64_t>(5)), "Private(5)");
  EXPECT_EQ(showValueList(std::vector<Private<int64_t>>{Private<int64_t>(1), Private<int64_t>(2)}),
            "[Private(1),Private(2)]");
}

// The vocabulary's literals compose with the shared ones: lists, pairs and the type-erased holder.
TEST(ScriptingLiterals, InsideSharedLiterals) {
  EXPECT_EQ(showValue(std::vector<CVErrorCode>{CVErrorCode::CvENODEN1}), "[ENODEN1]");
  EXPECT_EQ(showValue(std::pair<Hypervisor, int64_t>{Hypervisor::XenHvm, 3}), R"(("xen-hvm",3))");
  // One vector holds four different types, and each element must keep the literal form of its own:
  // two quoted, one bare and one wrapped in Private.
  const std::vector<PyValueEx> held = {PyValueEx(DiskTemplate::DTPlain), PyValueEx(ExportMode::ExportModeRemote),
                                       PyValueEx(VerifyOptionalChecks::VerifyNPlusOneMem),
                                       PyValueEx(Private<AdminStateSource>(AdminStateSource::AdminSource))};
  EXPECT_EQ(showValueList(held), R"(["plain","remote",nplusone_mem,Private("admin")])");
}

}  // namespace
}  // namespace corvel
