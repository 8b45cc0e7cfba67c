/*
 * Checks the table of opcode parameter definitions both as a whole and by sample. One test walks
 * allOpParams and tallies it, another walks it for the rules each definition has to keep. The
 * remaining tests look at single definitions: their record-field names, their defaults, and how a
 * set of error codes is read and written. The walks see definitions through the common FieldInfo,
 * while the samples call the definition functions directly to reach the typed defaults.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/OpParams.hpp"
#include "Corvel/THH/PyType.hpp"

namespace corvel {
namespace {

// The definitions whose rows belong to the tag, test, allocator-test, network and cluster-settings
// groups; the counts of the catalogue are given both without and with them.
const std::set<std::string> kSecondGroup = {
    "pTagsObject", "pTagsName", "pTagsList", "pTagSearchPattern", "pDelayDuration", "pDelayOnNodes",
    "pDelayOnNodeUuids", "pDelayRepeat", "pDelayInterruptible", "pJQueueLogMessages", "pTestDummyResult",
    "pTestDummyMessages", "pTestDummyFail", "pTestDummySubmitJobs", "pIAllocatorDirection", "pIAllocatorMode",
    "pIAllocatorReqName", "pIAllocatorNics", "pIAllocatorDisks", "pIAllocatorMemory", "pIAllocatorVCpus",
    "pIAllocatorInstances", "pIAllocatorEvacMode", "pIAllocatorSpindleUse", "pIAllocatorCount", "pNetworkName",
    "pNetworkAddress4", "pNetworkGateway4", "pNetworkAddress6", "pNetworkGateway6", "pNetworkAddRsvdIps",
    "pNetworkRemoveRsvdIps", "pNetworkMode", "pNetworkLink", "pAdminStateSource", "pEnabledDataCollectors",
    "pDataCollectorInterval", "pNodeSslCerts", "pSshKeyBits", "pSshKeyType", "pRenewSshKeys", "pNodeSetup",
    "pVerifyClutter", "pLongSleep", "pIsStrict"};

// Running totals over a group of definitions; the catalogue test fills one for the whole table and
// one for the first group.
struct Tally {
  int defs = 0, defaults = 0, constr = 0, emptyDoc = 0;
  std::map<OptionalType, int> optionality;
  std::map<std::string, int> shapes, types;
  std::set<std::string> keys;
  int requiredPlain = 0;

  // Conditions are added as 0 or 1, and a map entry starts at 0 when its key is first met.
  void add(const OpParamEntry& e) {
    const FieldInfo& f = *e.info;
    ++defs;
    defaults += f.fieldHasDefault;
    constr += f.fieldConstr.has_value();
    emptyDoc += f.fieldDoc.empty();
    ++optionality[f.fieldIsOptional];
    ++shapes[std::string(e.shape)];
    // Types are told apart by the text of their expression, so two spellings of one type would be
    // tallied separately.
    ++types[f.fieldTypeExpr];
    keys.insert(f.fieldName);
    // Counts the parameters a caller has to supply: neither optional nor backed by a default.
    requiredPlain += f.fieldIsOptional == OptionalType::NotOptional && !f.fieldHasDefault;
  }
};

TEST(OpParams, CatalogueMatchesTheStatedCounts) {
  Tally first, all;
  for (const OpParamEntry& e : allOpParams()) {
    all.add(e);
    // Whatever kSecondGroup does not name falls into the first group, so a new definition for the
    // second group has to be entered there too. The set has 45 names, and 253 - 45 = 208.
    if (!kSecondGroup.count(std::string(e.name))) first.add(e);
  }
  // The figures depend on one another: 128 NotOptional, 123 OptionalOmitNull and 2
  // OptionalSerializeNull make up the 253 definitions, and the 128 split into 87 with a default
  // and 41 without. Adding one definition therefore changes several rows. Looking up an
  // optionality that never occurred creates a zero entry, which is how the AndRestArguments row
  // gets its 0.
  struct Count {
    const char* what;
    int got, want;
  } counts[] = {
      {"definitions", all.defs, 253},
      {"definitions of the first group", first.defs, 208},
      {"distinct keys", static_cast<int>(all.keys.size()), 210},
      {"distinct keys of the first group", static_cast<int>(first.keys.size()), 173},
      {"defaults", all.defaults, 87},
      {"defaults of the first group", first.defaults, 75},
      {"own record-field names", all.constr, 82},
      {"own record-field names of the first group", first.constr, 53},
      {"empty documentation", all.emptyDoc, 7},
      {"empty documentation of the first group", first.emptyDoc, 7},
      {"required without default", all.requiredPlain, 41},
      {"required without default, first group", first.requiredPlain, 26},
      {"NotOptional", all.optionality[OptionalType::NotOptional], 128},
      {"NotOptional, first group", first.optionality[OptionalType::NotOptional], 101},
      {"OptionalOmitNull", all.optionality[OptionalType::OptionalOmitNull], 123},
      {"OptionalOmitNull, first group", first.optionality[OptionalType::OptionalOmitNull], 105},
      {"OptionalSerializeNull", all.optionality[OptionalType::OptionalSerializeNull], 2},
      {"AndRestArguments", all.optionality[OptionalType::AndRestArguments], 0},
      {"type Bool", all.types["Bool"], 71},
      {"type NonEmptyString", all.types["NonEmptyString"], 39},
      {"type NonEmptyString, first group", first.types["NonEmptyString"], 35},
      {"type String", all.types["String"], 16},
      {"type String, first group", first.types["String"], 15},
      {"type Int", all.types["Int"], 4},
      {"type Double", all.types["Double"], 3},
      {"type JSON value", all.types["JSValue"], 4},
      {"type StorageType", all.types["StorageType"], 2},
      {"type EvacMode", all.types["EvacMode"], 2},
      {"type DiskTemplate", all.types["DiskTemplate"], 2},
      {"shared default False", all.shapes["dflt(dFalse)"], 46},
      {"shared default True", all.shapes["dflt(dTrue)"], 9},
      {"shared default empty list", all.shapes["dflt(dEmptyList)"], 9},
      {"shared default empty set", all.shapes["dflt(dEmptyListSet)"], 2},
      {"shared default none", all.shapes["dflt(iecNone)"], 2},
      {"shared default SetParamsEmpty", all.shapes["dflt(dSetParamsEmpty)"], 2},
      {"own empty-object defaults", all.shapes["dflt(dEmptyObject)"], 6},
      {"shutdown time-out defaults", all.shapes["dflt(forceNonNeg(defaultShutdownTimeout))"], 3},
  };
  for (const Count& c : counts) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(OpParams, EveryDefinitionKeepsTheFormInvariants) {
  // Keeps the first definition met for each record-field name; later ones with the same name are
  // compared with it.
  std::map<std::string, const FieldInfo*> byRecordField;
  std::set<std::string> names;
  for (const OpParamEntry& e : allOpParams()) {
    const FieldInfo& f = *e.info;
    // The second member of insert's result is false when the name is already in the set, which
    // exposes a repeated entry.
    EXPECT_TRUE(names.insert(std::string(e.name)).second) << e.name;
    // A default and optionality exclude each other, so an absent key has one meaning: either the
    // default or an unset value. The split of NotOptional into 87 and 41 rests on this.
    EXPECT_FALSE(f.fieldHasDefault && f.fieldIsOptional != OptionalType::NotOptional) << e.name;
    // These settings are the same throughout the table: defaults are written out, and no
    // definition has a custom reader, extra keys or a forthcoming form.
    EXPECT_TRUE(f.fieldSerializeDefault && !f.fieldPresentInForthcoming && !f.fieldHasCustomReader &&
                f.fieldExtraKeys.empty())
        << e.name;
    // A type expression that pyType cannot translate fails here, together with the name of its
    // definition.
    EXPECT_TRUE(pyType(f.fieldTypeExpr).isOk()) << e.name << ": " << f.fieldTypeExpr;
    for (char c : f.fieldName) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << e.name;
    // Equal record-field names mean one type and one optionality.
    auto [it, fresh] = byRecordField.try_emplace(opParamRecordField(f), &f);
    // An accessor is named after the record field and serves every kind that has it, so
    // definitions sharing the name must agree on type and optionality. Their defaults may differ,
    // as those for wait_for_sync do.
    if (!fresh) {
      EXPECT_EQ(it->second->fieldTypeExpr, f.fieldTypeExpr) << e.name;
      EXPECT_EQ(it->second->fieldIsOptional, f.fieldIsOptional) << e.name;
    }
  }
}

TEST(OpParams, RecordFieldNames) {
  // The name of the definition function is no guide to the record field: pDiskChgAbsolute gives
  // opDiskChkAbsolute, and pWaitForSyncFalse gives opWaitForSync. The lower-case letter after "op"
  // in opgenericNdParams and opinstDisks is part of the expected name.
  struct Case {
    // Definitions differ in the type of their default, so the table refers to them through the
    // common FieldInfo.
    const FieldInfo& f;
    const char* want;
  } cases[] = {
      {pForce(), "opForce"},
      {pIgnoreHVVersions(), "opIgnoreHvversions"},
      {pX509DestCA(), "opDestinationX509Ca"},
      {pZeroingTimeoutPerMiB(), "opZeroingTimeoutPerMib"},
      {pIAllocatorOs(), "opIAllocatorOs"},
      {pDiskChgAbsolute(), "opDiskChkAbsolute"},
      {pNdParams(), "opgenericNdParams"},
      {pInstDisks(), "opinstDisks"},
      {pWaitForSyncFalse(), "opWaitForSync"},
      {pShutdownTimeoutPrime(), "opInstShutdownTimeout"},
      {pIAllocatorMemory(), "opIAllocatorMem"},
      {pNodeSslCerts(), "opNodeCertificates"},
  };
  for (const Case& c : cases) EXPECT_EQ(opParamRecordField(c.f), c.want);
}

TEST(OpParams, DefaultsOfSharedKeys) {
  // "wait_for_sync" defaults to true or false depending on the definition.
  EXPECT_EQ(pWaitForSync().fieldDefault, std::optional<bool>(true));
  // The two definitions carry the same key, so the default follows from the definition a kind
  // uses; the key alone does not settle it.
  EXPECT_EQ(pWaitForSyncFalse().fieldDefault, std::optional<bool>(false));
  EXPECT_EQ(pWaitForSync().fieldName, pWaitForSyncFalse().fieldName);
  EXPECT_EQ(pWaitForSyncFalse().fieldDoc, "Whether to wait for the disk to synchronize (defaults to false)");
  // The default is a wrapped non-negative number, so it takes value() on top of the optional's
  // arrow to reach 120.
  EXPECT_EQ(pShutdownTimeout().fieldDefault->value(), 120);
  EXPECT_EQ(pShutdownTimeoutPrime().fieldName, "timeout");
  EXPECT_EQ(pOobTimeout().fieldDefault, std::optional<int64_t>(60));
  EXPECT_EQ(pPowerDelay().fieldDefault, std::optional<double>(2.0));
  EXPECT_EQ(pIAllocatorCount().fieldDefault->value(), 1);
  EXPECT_EQ(pDelayRepeat().fieldDefault->value(), 0);
  EXPECT_EQ(pOpPriority().fieldDefault, std::optional<OpSubmitPriority>(OpSubmitPriority::OpPrioNormal));
  EXPECT_EQ(pMoveCompress().fieldDefault, std::optional<std::string>("none"));
  // Compared as JSON: empty disk information and an empty modification list are both written as
  // [], an empty parameter object as {}.
  EXPECT_EQ(showJSON(*pRecreateDisksInfo().fieldDefault), JSValue::array({}));
  EXPECT_EQ(showJSON(*pInstParamsNicChanges().fieldDefault), JSValue::array({}));
  EXPECT_EQ(showJSON(*pInstBeParams().fieldDefault), JSValue::object({}));
  // One definition has a default, while its optional counterpart has none and is left out of the
  // JSON when unset.
  EXPECT_TRUE(pInstanceCommunication().fieldHasDefault);
  EXPECT_EQ(pOptInstanceCommunication().fieldIsOptional, OptionalType::OptionalOmitNull);
  // This and pDependencies are the two OptionalSerializeNull definitions of the count above; when
  // unset they are written as null and not omitted.
  EXPECT_EQ(pComment().fieldIsOptional, OptionalType::OptionalSerializeNull);
  EXPECT_EQ(pDependencies().fieldIsOptional, OptionalType::OptionalSerializeNull);
}

TEST(OpParams, ErrorCodeSetsAreWrittenInDeclarationOrder) {
  // The repeated ENODEHV collapses into one entry, and ECLUSTERCFG is written first although it
  // was read second.
  auto in = parseJSON(R"(["ENODEHV", "ECLUSTERCFG", "ENODEHV"])").value();
  // The key is handed in so that a failure can name it, as the 'ignore_errors' prefix in the last
  // check shows.
  auto set = readJSONWithDesc<ListSet<CVErrorCode>>(pIgnoreErrors().fieldName, in);
  ASSERT_TRUE(set.isOk()) << set.error();
  EXPECT_EQ(encodeJSON(showJSON(set.value())), R"(["ECLUSTERCFG","ENODEHV"])");
  auto bad = readJSONWithDesc<ListSet<CVErrorCode>>(pIgnoreErrors().fieldName, parseJSON(R"(["EBOGUS"])").value());
  EXPECT_EQ(bad.error(), "Can't parse value for 'ignore_errors': Invalid string value for type CVErrorCode: \"EBOGUS\"");
}

}  // namespace
}  // namespace corvel
