// Every enumeration of the vocabulary against its declared table: case names and raw values in
// declaration order, raw round trips, the fatal stepping texts, the on-demand ranges against the
// framework's lists, and the JSON form where it has one.
//
// What each enumeration does is observed once through its own type and then handed over as plain
// texts and numbers, so the checks themselves are ordinary code written once for all of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/JSON/Conv.hpp"
#include "Corvel/Types.hpp"
#include "TestUtil.hpp"

namespace corvel {
namespace {

using test::programmingError;

// (case name, raw value) in declaration order; integer raw values written in decimal. Plain
// character data, so that the tables cost no code.
struct Row {
  const char* name;
  // Integer values are compared as text too, so they must be spelled just as showInt writes them,
  // for example "-10" with no padding.
  const char* raw;
};
using Rows = std::vector<Row>;

// Holds what one enumeration did, with its type erased. The vectors filled per case share one
// index, the declared position, so they can be compared directly with a column of the table. A
// result that doesn't apply stays empty.
struct Observed {
  std::string typeName;
  bool isInt = false;
  bool hasJSON = false;
  std::vector<std::string> names, raws;  // enumAll, in order
  std::vector<int64_t> positions;        // fromEnum of enumAll
  std::vector<std::string> atPositions;  // show of toEnum 0..last
  std::vector<std::string> rawBack;      // FromRaw of ToRaw: the case name, or the failure
  std::vector<std::string> casesFromFirst, rangeFromMin;
  std::string succOfFirst;  // empty for a one-case enumeration
  std::string succOfLast, predOfFirst, toEnumBelow, toEnumAbove;
  // The JSON form, where there is one.
  std::vector<std::string> jsonTexts, jsonBack;
  // These stay empty when hasJSON is false, so a check must test that flag before comparing them.
  std::string listBack, listFromObject, readNull;
};

template <class E>
std::string rawOf(E e) {
  // The choice is made at compile time, so only the accessor that fits E's raw type is
  // instantiated; an ordinary if would need both to compile.
  if constexpr (EnumTraits<E>::isInt)
    return showInt(enumRawInt(e));
  else
    return std::string(enumRawText(e));
}

template <class E>
std::string shownOr(const Result<E>& r) {
  // The prefix keeps a failure from passing for a case name when the two are compared as plain
  // strings.
  return r.isOk() ? show(r.value()) : "failed: " + r.error();
}

// "[A,B]" of the cases read, or the failure.
template <class E>
std::string namesOr(const Result<std::vector<E>>& r) {
  if (r.isBad()) return "failed: " + r.error();
  std::string out = "[";
  // The opening bracket is already in out, so a size above 1 means that a case has been written
  // and a comma is due.
  for (E e : r.value()) out += (out.size() > 1 ? "," : "") + show(e);
  return out + "]";
}

template <class Range>
std::vector<int64_t> positionsOf(const Range& xs) {
  // Reduces both shapes of range to the same vector of numbers, so that they can be compared. It
  // walks to the end, so it must not be given a range that never stops.
  std::vector<int64_t> out;
  for (auto x : xs) out.push_back(enumFromEnum(x));
  return out;
}

// Every range that the positions a, b and e make, on demand and as the framework's list; the
// descriptions of those that differ.
template <class E>
std::vector<std::string> rangeMismatches() {
  std::vector<std::string> out;
  const int64_t n = static_cast<int64_t>(enumCount<E>);
  // Records disagreements only, so an empty result from the function means that every range
  // matched.
  auto note = [&](const std::string& what, const std::vector<int64_t>& lazy, const std::vector<int64_t>& eager) {
    if (lazy != eager) out.push_back(what + ": " + show(lazy) + " against " + show(eager));
  };
  for (int64_t a = 0; a < n; ++a) {
    const E x = enumToEnum<E>(a);
    note("from " + show(x), positionsOf(enumRangeFrom(x)), positionsOf(enumFrom(x)));
    // casesFrom starts from a position where the others take a case, so it is checked once for
    // each a against the same list.
    note("cases from " + showInt(a), positionsOf(casesFrom<E>(a)), positionsOf(enumFrom(x)));
    // b runs over all positions, including those below a, so descending steps and limits that lie
    // before the start are compared as well.
    for (int64_t b = 0; b < n; ++b) {
      const E y = enumToEnum<E>(b);
      note("from " + show(x) + " to " + show(y), positionsOf(enumRangeFromTo(x, y)), positionsOf(enumFromTo(x, y)));
      // A zero step never ends; the framework refuses it, the on-demand range yields it forever.
      if (a != b)
        note("from " + show(x) + " then " + show(y), positionsOf(enumRangeFromThen(x, y)),
             positionsOf(enumFromThen(x, y)));
      // The work grows with the cube of the number of cases. For 41 cases there are 68921 triples,
      // less the 861 skipped below, each building two lists.
      for (int64_t e = 0; e < n; ++e) {
        const E z = enumToEnum<E>(e);
        // With a equal to b the step is zero, and a limit at or above the start is never passed: a
        // = b = 2 with e = 5 would go on forever. A limit below the start, such as e = 1, is still
        // compared.
        if (a == b && e >= a) continue;
        note("from " + show(x) + " then " + show(y) + " to " + show(z), positionsOf(enumRangeFromThenTo(x, y, z)),
             positionsOf(enumFromThenTo(x, y, z)));
      }
    }
  }
  return out;
}

// The text of the programming error that f raises, or "" when it raises none.
std::string fatalText(void (*f)()) { return programmingError(f); }

template <class E>
Observed observe() {
  Observed o;
  o.typeName = std::string(EnumTraits<E>::typeName);
  o.isInt = EnumTraits<E>::isInt;
  const std::vector<E> all = enumAll<E>();
  // The highest valid position, which is 0 for a one-case enumeration such as BlockDriver.
  const int64_t last = static_cast<int64_t>(enumCount<E>) - 1;
  for (E e : all) {
    o.names.push_back(show(e));
    o.raws.push_back(rawOf(e));
    o.positions.push_back(enumFromEnum(e));
    // Reads back the raw value just written, using the reader for its kind. The result is a case
    // name on success, so it can be checked against the name column.
    if constexpr (EnumTraits<E>::isInt)
      o.rawBack.push_back(shownOr(enumFromRawInt<E>(enumRawInt(e))));
    else
      o.rawBack.push_back(shownOr(enumFromRawText<E>(enumRawText(e))));
  }
  // Stays within 0..last, since a position outside it raises a programming error; the two nearest
  // such positions are tried separately below.
  for (int64_t i = 0; i <= last; ++i) o.atPositions.push_back(show(enumToEnum<E>(i)));
  for (E e : casesFrom<E>(0)) o.casesFromFirst.push_back(show(e));
  for (E e : enumRangeFrom(enumMinBound<E>())) o.rangeFromMin.push_back(show(e));
  // A single case has no successor, and asking for one here would raise the error outside
  // fatalText, which is what turns it into a string.
  if (last > 0) o.succOfFirst = show(enumSucc(enumMinBound<E>()));
  // The lambda captures nothing, which lets it convert to the plain function pointer that
  // fatalText takes; E is a template parameter and needs no capture.
  o.succOfLast = fatalText([] { enumSucc(enumMaxBound<E>()); });
  o.predOfFirst = fatalText([] { enumPred(enumMinBound<E>()); });
  o.toEnumBelow = fatalText([] { enumToEnum<E>(-1); });
  // The count itself is the first position past the end: 9 for an enumeration whose positions are
  // 0 to 8.
  o.toEnumAbove = fatalText([] { enumToEnum<E>(static_cast<int64_t>(enumCount<E>)); });
  // Must be decided at compile time, because the JSON calls below need not compile for a type
  // without that form.
  if constexpr (EnumWithJSON<E>) {
    o.hasJSON = true;
    for (E e : all) {
      // The same value is both encoded and read back, so jsonTexts and jsonBack describe a single
      // write.
      const JSValue js = showJSON(e);
      o.jsonTexts.push_back(encodeJSON(js));
      o.jsonBack.push_back(shownOr(readJSON<E>(js)));
    }
    o.listBack = namesOr(readJSONs<E>(showJSONs(all)));
    // An object and a null are inputs of the wrong shape; their failure texts are kept to be
    // checked later, one for the list reader and one for the single reader.
    o.listFromObject = namesOr(readJSONs<E>(test::J("{}")));
    o.readNull = shownOr(readJSON<E>(test::J("null")));
  }
  return o;
}

// Pairs what an enumeration did with what its table says it should do. The tests loop over these
// pairs and need no knowledge of the enumeration's type.
struct Probe {
  Observed observed;
  Rows rows;
};

template <class E>
Probe probe(std::initializer_list<Row> rows) {
  // The rows are copied into a vector because the array behind an initializer list lives only for
  // the calling expression. The pointers inside each row stay valid, as they point at string
  // literals.
  return Probe{observe<E>(), Rows(rows)};
}

const std::vector<Probe>& probes() {
  // Built on the first call and then shared by the tests, so each enumeration is observed once and
  // it doesn't matter which test runs first. Rows must stand in declaration order, since their
  // index is taken as the position. CVErrorCode has no entry here; its 41 cases are checked by a
  // naming rule in ClusterTypesTest.cpp.
  static const std::vector<Probe> all = {
      probe<DiskTemplate>({{"DTDiskless", "diskless"},
                           {"DTFile", "file"},
                           {"DTSharedFile", "sharedfile"},
                           {"DTPlain", "plain"},
                           {"DTBlock", "blockdev"},
                           {"DTDrbd8", "drbd"},
                           {"DTRbd", "rbd"},
                           {"DTExt", "ext"},
                           {"DTGluster", "gluster"}}),
      probe<TagKind>({{"TagKindInstance", "instance"},
                      {"TagKindNode", "node"},
                      {"TagKindGroup", "nodegroup"},
                      {"TagKindCluster", "cluster"},
                      {"TagKindNetwork", "network"}}),
      probe<AllocPolicy>(
          {{"AllocPreferred", "preferred"}, {"AllocLastResort", "last_resort"}, {"AllocUnallocable", "unallocable"}}),
      probe<InstanceStatus>({{"StatusDown", "ADMIN_down"},
                             {"StatusOffline", "ADMIN_offline"},
                             {"ErrorDown", "ERROR_down"},
                             {"ErrorUp", "ERROR_up"},
                             {"NodeDown", "ERROR_nodedown"},
                             {"NodeOffline", "ERROR_nodeoffline"},
                             {"Running", "running"},
                             {"UserDown", "USER_down"},
                             {"WrongNode", "ERROR_wrongnode"}}),
      probe<MigrationMode>({{"MigrationLive", "live"}, {"MigrationNonLive", "non-live"}}),
      probe<VerifyOptionalChecks>(
          {{"VerifyNPlusOneMem", "nplusone_mem"}, {"VerifyHVParamAssessment", "hvparam_assessment"}}),
      probe<DdmSimple>({{"DdmSimpleAdd", "add"},
                        {"DdmSimpleAttach", "attach"},
                        {"DdmSimpleRemove", "remove"},
                        {"DdmSimpleDetach", "detach"}}),
      probe<DdmFull>({{"DdmFullAdd", "add"},
                      {"DdmFullAttach", "attach"},
                      {"DdmFullRemove", "remove"},
                      {"DdmFullDetach", "detach"},
                      {"DdmFullModify", "modify"}}),
      probe<Hypervisor>({{"Kvm", "kvm"},
                         {"XenPvm", "xen-pvm"},
                         {"Chroot", "chroot"},
                         {"XenHvm", "xen-hvm"},
                         {"Lxc", "lxc"},
                         {"Fake", "fake"}}),
      probe<OobCommand>({{"OobHealth", "health"},
                         {"OobPowerCycle", "power-cycle"},
                         {"OobPowerOff", "power-off"},
                         {"OobPowerOn", "power-on"},
                         {"OobPowerStatus", "power-status"}}),
      probe<OobStatus>({{"OobStatusCritical", "CRITICAL"},
                        {"OobStatusOk", "OK"},
                        {"OobStatusUnknown", "UNKNOWN"},
                        {"OobStatusWarning", "WARNING"}}),
      probe<StorageType>({{"StorageFile", "file"},
                          {"StorageSharedFile", "sharedfile"},
                          {"StorageGluster", "gluster"},
                          {"StorageLvmPv", "lvm-pv"},
                          {"StorageLvmVg", "lvm-vg"},
                          {"StorageDiskless", "diskless"},
                          {"StorageBlock", "blockdev"},
                          {"StorageRados", "rados"},
                          {"StorageExt", "ext"}}),
      probe<NICMode>({{"NMBridged", "bridged"}, {"NMRouted", "routed"}, {"NMOvs", "openvswitch"}, {"NMPool", "pool"}}),
      probe<JobStatus>({{"JOB_STATUS_QUEUED", "queued"},
                        {"JOB_STATUS_WAITING", "waiting"},
                        {"JOB_STATUS_CANCELING", "canceling"},
                        {"JOB_STATUS_RUNNING", "running"},
                        {"JOB_STATUS_CANCELED", "canceled"},
                        {"JOB_STATUS_SUCCESS", "success"},
                        {"JOB_STATUS_ERROR", "error"}}),
      probe<OpStatus>({{"OP_STATUS_QUEUED", "queued"},
                       {"OP_STATUS_WAITING", "waiting"},
                       {"OP_STATUS_CANCELING", "canceling"},
                       {"OP_STATUS_RUNNING", "running"},
                       {"OP_STATUS_CANCELED", "canceled"},
                       {"OP_STATUS_SUCCESS", "success"},
                       {"OP_STATUS_ERROR", "error"}}),
      probe<FinalizedJobStatus>(
          {{"JobStatusCanceled", "canceled"}, {"JobStatusSuccessful", "success"}, {"JobStatusFailed", "error"}}),
      probe<OpSubmitPriority>({{"OpPrioLow", "10"}, {"OpPrioNormal", "0"}, {"OpPrioHigh", "-10"}}),
      probe<ELogType>({{"ELogMessage", "message"},
                       {"ELogMessageList", "message-list"},
                       {"ELogRemoteImport", "remote-import"},
                       {"ELogJqueueTest", "jqueue-test"},
                       {"ELogDelayTest", "delay-test"}}),
      probe<EvacMode>({{"ChangePrimary", "primary-only"}, {"ChangeSecondary", "secondary-only"}, {"ChangeAll", "all"}}),
      probe<IAllocatorTestDir>({{"IAllocatorDirIn", "in"}, {"IAllocatorDirOut", "out"}}),
      probe<IAllocatorMode>({{"IAllocatorAlloc", "allocate"},
                             {"IAllocatorAllocateSecondary", "allocate-secondary"},
                             {"IAllocatorMultiAlloc", "multi-allocate"},
                             {"IAllocatorReloc", "relocate"},
                             {"IAllocatorNodeEvac", "node-evacuate"},
                             {"IAllocatorChangeGroup", "change-group"}}),
      probe<InstCreateMode>(
          {{"InstCreate", "create"}, {"InstImport", "import"}, {"InstRemoteImport", "remote-import"}}),
      probe<FileDriver>({{"FileLoop", "loop"}, {"FileBlktap", "blktap"}, {"FileBlktap2", "blktap2"}}),
      probe<RebootType>({{"RebootSoft", "soft"}, {"RebootHard", "hard"}, {"RebootFull", "full"}}),
      probe<ExportMode>({{"ExportModeLocal", "local"}, {"ExportModeRemote", "remote"}}),
      probe<VType>({{"VTypeString", "string"},
                    {"VTypeMaybeString", "maybe-string"},
                    {"VTypeBool", "bool"},
                    {"VTypeSize", "size"},
                    {"VTypeInt", "int"},
                    {"VTypeFloat", "float"}}),
      probe<NodeRole>(
          {{"NROffline", "O"}, {"NRDrained", "D"}, {"NRRegular", "R"}, {"NRCandidate", "C"}, {"NRMaster", "M"}}),
      probe<DiskMode>({{"DiskRdOnly", "ro"}, {"DiskRdWr", "rw"}}),
      probe<BlockDriver>({{"BlockDrvManual", "manual"}}),
      probe<AdminState>({{"AdminOffline", "offline"}, {"AdminDown", "down"}, {"AdminUp", "up"}}),
      probe<AdminStateSource>({{"AdminSource", "admin"}, {"UserSource", "user"}}),
      probe<StorageField>({{"SFUsed", "used"},
                           {"SFName", "name"},
                           {"SFAllocatable", "allocatable"},
                           {"SFFree", "free"},
                           {"SFSize", "size"}}),
      probe<DiskAccessMode>({{"DiskUserspace", "userspace"}, {"DiskKernelspace", "kernelspace"}}),
      probe<LocalDiskStatus>(
          {{"DiskStatusOk", "1"}, {"DiskStatusSync", "2"}, {"DiskStatusUnknown", "3"}, {"DiskStatusFaulty", "4"}}),
      probe<ReplaceDisksMode>({{"ReplaceOnPrimary", "replace_on_primary"},
                               {"ReplaceOnSecondary", "replace_on_secondary"},
                               {"ReplaceNewSecondary", "replace_new_secondary"},
                               {"ReplaceAuto", "replace_auto"}}),
      probe<RpcTimeout>({{"Urgent", "60"},
                         {"Fast", "300"},
                         {"Normal", "900"},
                         {"Slow", "3600"},
                         {"FourHours", "14400"},
                         {"OneDay", "86400"}}),
      probe<HotplugAction>({{"HAAdd", "hotadd"}, {"HARemove", "hotremove"}, {"HAMod", "hotmod"}}),
      probe<HotplugTarget>({{"HTDisk", "disk"}, {"HTNic", "nic"}}),
      probe<SshKeyType>({{"RSA", "rsa"}, {"DSA", "dsa"}, {"ECDSA", "ecdsa"}}),
  };
  return all;
}

// Picks one side of the table as strings, so it can be compared in one step with a vector in
// Observed.
std::vector<std::string> column(const Rows& rows, bool raw) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.emplace_back(raw ? r.raw : r.name);
  return out;
}

// "[a,b]": the text form of a list of cases.
std::string bracketed(const std::vector<std::string>& names) {
  // Builds the expected counterpart of namesOr, and must keep to the same format of commas without
  // spaces.
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i > 0 ? "," : "") + names[i];
  return out + "]";
}

// Guards against an entry being dropped from the list, which the looping tests would not notice.
// Adding a probe means raising this number.
TEST(EnumTables, EveryEnumerationIsProbed) { EXPECT_EQ(probes().size(), 39u); }

TEST(EnumTables, CasesFollowTheDeclaredTable) {
  for (const Probe& p : probes()) {
    const Observed& o = p.observed;
    // The loop runs the same assertions for each enumeration, so the trace is what tells which one
    // failed.
    SCOPED_TRACE(o.typeName);
    const std::vector<std::string> names = column(p.rows, false);
    EXPECT_EQ(o.names, names);
    EXPECT_EQ(o.raws, column(p.rows, true));
    // Four ways of listing the cases must agree with the table: enumAll, toEnum over each
    // position, casesFrom from 0, and the on-demand range from the lowest case.
    EXPECT_EQ(o.atPositions, names);
    // positions was filled in the same loop as names, so its length is already covered by the
    // comparison above; here the values must run 0, 1, 2 without gaps.
    for (std::size_t i = 0; i < o.positions.size(); ++i) EXPECT_EQ(o.positions[i], static_cast<int64_t>(i));
    EXPECT_EQ(o.casesFromFirst, names);
    EXPECT_EQ(o.rangeFromMin, names);
  }
}

TEST(EnumTables, RawValuesRoundTrip) {
  for (const Probe& p : probes()) {
    SCOPED_TRACE(p.observed.typeName);
    // A raw value that failed to read back appears here as "failed: ..." and so differs from the
    // name expected in its place.
    EXPECT_EQ(p.observed.rawBack, column(p.rows, false));
  }
}

TEST(EnumTables, SteppingPastTheEndsIsAProgrammingError) {
  for (const Probe& p : probes()) {
    const Observed& o = p.observed;
    SCOPED_TRACE(o.typeName);
    const std::string& name = o.typeName;
    const int64_t last = static_cast<int64_t>(p.rows.size()) - 1;
    // Starts with the bracket that closes the tag number. For DiskTemplate, with 9 cases, the
    // upper message ends "tag (9) is outside of enumeration's range (0,8)".
    const std::string range = ") is outside of enumeration's range (0," + showInt(last) + ")";
    EXPECT_EQ(o.succOfLast, "succ{" + name + "}: tried to take `succ' of last tag in enumeration");
    EXPECT_EQ(o.predOfFirst, "pred{" + name + "}: tried to take `pred' of first tag in enumeration");
    EXPECT_EQ(o.toEnumBelow, "toEnum{" + name + "}: tag (-1" + range);
    EXPECT_EQ(o.toEnumAbove, "toEnum{" + name + "}: tag (" + showInt(last + 1) + range);
    // rows[1] is read only if there is a second row; otherwise the expected text is empty,
    // matching what observe leaves for a one-case enumeration.
    EXPECT_EQ(o.succOfFirst, last > 0 ? p.rows[1].name : "");
  }
}

// The ranges produced on demand and the framework's lists are one rule in two shapes. The rule
// depends on nothing but the number of cases, so one enumeration of each size stands for all.
TEST(EnumTables, OnDemandRangesAgreeWithTheLists) {
  using Check = std::vector<std::string> (*)();
  // The sizes covered are 1, 2, 3, 4, 5, 6, 7, 9 and 41. An enumeration of a new size, such as 8,
  // would need its own entry for the reasoning above to hold.
  const Check checks[] = {rangeMismatches<BlockDriver>, rangeMismatches<DiskMode>,     rangeMismatches<AdminState>,
                          rangeMismatches<NICMode>,     rangeMismatches<NodeRole>,     rangeMismatches<VType>,
                          rangeMismatches<JobStatus>,   rangeMismatches<DiskTemplate>, rangeMismatches<CVErrorCode>};
  // Comparing with an empty vector, rather than testing for emptiness, makes a failure print the
  // description of each range that differs.
  for (Check check : checks) EXPECT_EQ(check(), std::vector<std::string>{});
}

TEST(EnumTables, JSONFormIsTheRawValue) {
  for (const Probe& p : probes()) {
    const Observed& o = p.observed;
    SCOPED_TRACE(o.typeName);
    // Types without a JSON form have empty results here, which would fail every comparison below.
    if (!o.hasJSON) continue;
    const std::vector<std::string> names = column(p.rows, false);
    // Bounded by both sizes so that neither vector is overrun. If too few texts were recorded, the
    // jsonBack comparison still fails, because both are filled in the same loop. An integer is
    // expected bare, as in -10, and a text quoted, as in "ro".
    for (std::size_t i = 0; i < p.rows.size() && i < o.jsonTexts.size(); ++i)
      EXPECT_EQ(o.jsonTexts[i], o.isInt ? std::string(p.rows[i].raw) : encodeJSONString(p.rows[i].raw));
    EXPECT_EQ(o.jsonBack, names);
    EXPECT_EQ(o.listBack, bracketed(names));
    EXPECT_EQ(o.listFromObject, "failed: Unable to read list");
    // The reader names the shape it wanted, which depends on the kind of raw value and not on the
    // null it was given.
    const std::string wrongShape = o.isInt ? "Unable to read Int" : "Unable to read String";
    EXPECT_EQ(o.readNull, "failed: Can't parse value for '" + o.typeName + "': " + wrongShape);
  }
}

// The enumerations that never travel as JSON values.
TEST(EnumTables, LocalDiskStatusAndRpcTimeoutHaveNoJSONForm) {
  // Having integer raw values doesn't settle this: OpSubmitPriority is written with numbers too,
  // yet it has a JSON form.
  EXPECT_FALSE(EnumWithJSON<LocalDiskStatus>);
  EXPECT_FALSE(EnumWithJSON<RpcTimeout>);
  EXPECT_TRUE(EnumWithJSON<StorageField>);
  // Makes the two names a complete list: another probed type that lost its JSON form would be
  // skipped quietly by the JSON test, but fails here.
  for (const Probe& p : probes())
    EXPECT_EQ(p.observed.hasJSON, p.observed.typeName != "LocalDiskStatus" && p.observed.typeName != "RpcTimeout")
        << p.observed.typeName;
}

}  // namespace
}  // namespace corvel
