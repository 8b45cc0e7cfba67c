/*
 * Pins the JSON text that opcodes and meta-opcodes are written as, key order included. Inputs are
 * built field by field or read from JSON text through val, turned into text by wire, and compared
 * with literals or, through expectGolden, with the lines of a golden file. One test takes its
 * expectations from the field declarations instead, so it covers the kinds without naming them.
 * The tests share no mutable state and can run in any order, but a golden file must list its cases
 * in the same order as the test that uses it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/OpCodes.hpp"

#include "Helpers.hpp"

namespace corvel {
namespace {

using optest::kKinds;
using optest::nes;
using optest::parse;


// A value of a parameter type, from its JSON form.
template <class T>
T val(const std::string& text) {
  // The text goes through the type's own JSON reader, so a fixture can carry a key order or a
  // duplicate that a C++ initialiser would not show. T cannot be deduced from the argument and has
  // to be named by the caller. A text the reader refuses is reported together with the reader's
  // error.
  auto r = readJSON<T>(parse(text));
  EXPECT_TRUE(r.isOk()) << text << ": " << (r.isOk() ? "" : r.error());
  return std::move(r).value();
}


// A concrete opcode such as OpClusterVerify converts implicitly to OpCode and lands in this
// overload; a wrapped one takes the next. Both return the complete encoded text, so comparing it
// checks key order and the absence of extra keys as well as the values.
std::string wire(const OpCode& op) { return encodeJSON(showJSON(op)); }
std::string wire(const MetaOpCode& m) { return encodeJSON(showJSON(m)); }

// The cases of a golden file: "name wire-form" per line, '#' lines are comments.
std::vector<std::pair<std::string, std::string>> goldenCases(const std::string& file) {
  std::ifstream in(std::string(MIRDEX_TEST_DATA) + "/opcodes/" + file);
  // This check does not stop the function. A missing file yields an empty list, which then fails
  // the size comparison in expectGolden as long as the test has cases.
  EXPECT_TRUE(in.good()) << file;
  std::vector<std::pair<std::string, std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    // Skipped lines take no index, so the "line" number in a failure message counts cases from 0,
    // not lines of the file.
    if (line.empty() || line[0] == '#') continue;
    const auto sp = line.find(' ');
    // The split is at the first space alone, so a wire form may contain spaces but a case name may
    // not. A line without a space becomes a name with an empty wire form.
    out.emplace_back(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
  }
  return out;
}

void expectGolden(const std::string& file, const std::vector<std::pair<std::string, std::string>>& got) {
  const auto want = goldenCases(file);
  // The ASSERT leaves the function on a size mismatch, which keeps got[i] below within bounds. It
  // needs a function returning void, which is why the comparison lives in one.
  ASSERT_EQ(want.size(), got.size()) << file;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Cases are matched by position, not looked up by name. Swapping two cases in a test without
    // swapping them in the file fails both the name and the text comparison at each of the two
    // places.
    EXPECT_EQ(got[i].first, want[i].first) << file << " line " << i;
    EXPECT_EQ(got[i].second, want[i].second) << file << ": " << want[i].first;
  }
}

// The keys of the written object, in order.
std::vector<std::string> keysOf(const JSValue& v) {
  // Keys go into a vector, not a set, so a wrong order or a key written twice shows up when the
  // result is compared.
  std::vector<std::string> out;
  for (const auto& kv : v.asObject()) out.push_back(kv.first);
  return out;
}

// ---- the opcodes the roles submit ----------------------------------------------------------------

// What levro puts around each opcode of a job.
MetaOpCode levroJob(OpCode op) {
  // wrapOpCode leaves the reason list empty, so the element appended below is the single entry of
  // the trail. The comment belongs to the wrapper too; the opcode inside is not altered.
  MetaOpCode m = setOpComment("rebalancing via levro 0.1.0", wrapOpCode(std::move(op)));
  m.metaParams.opReason.push_back(ReasonElem{"levro", "levro 0.1.0 called", BigInt(1766001600123456000)});
  return m;
}

OpInstanceMigrate levroMigrate() {
  OpInstanceMigrate op;
  op.opInstanceName = "web1.example.com";
  op.opAllowRuntimeChanges = false;
  op.opAllowFailover = true;
  op.opIgnoreHvversions = true;
  return op;
}

// Used both inside levroJob and bare, for the cases levro-failover and medix-failover. A change
// here therefore alters two golden lines.
OpInstanceFailover failover(const char* instance) {
  OpInstanceFailover op;
  op.opInstanceName = instance;
  op.opShutdownTimeout = forceNonNeg(120);
  return op;
}

// Both directions come from this one builder, so the two golden lines differ in their name and in
// this flag alone.
OpNodeSetParams setOffline(bool offline) {
  OpNodeSetParams op;
  op.opNodeName = nes("node7.example.com");
  op.opOffline = offline;
  return op;
}

// Works for the opcodes that have these three fields, here OpTagsSet and OpTagsDel; the type has
// to be named in the call because no argument mentions it. The tags are a plain list:
// {"a","b","a"} is written as ["a","b","a"], neither sorted nor stripped of duplicates.
template <class Tags>
Tags tagOp(TagKind kind, std::vector<std::string> tags, const char* name) {
  Tags op;
  op.opKind = kind;
  op.opTagsList = std::move(tags);
  op.opTagsGetName = name;
  return op;
}

TEST(Encode, RoleOpcodesMatchTheGoldenFile) {
  OpInstanceReplaceDisks replace;
  replace.opInstanceName = "web1.example.com";
  replace.opReplaceDisksMode = ReplaceDisksMode::ReplaceNewSecondary;
  replace.opRemoteNode = nes("node3.example.com");

  OpOobCommand powerOn;
  powerOn.opNodeNames = {nes("node7.example.com"), nes("node8.example.com")};
  powerOn.opOobCommand = OobCommand::OobPowerOn;
  powerOn.opOobTimeout = 60;
  // Held as a floating-point number but written as 2, since whole numbers get no fraction on the
  // wire. The duration of 300 below follows the same rule.
  powerOn.opPowerDelay = 2.0;

  OpTestDelay delay;
  delay.opDelayDuration = 300;
  delay.opDelayOnMaster = true;
  delay.opDelayNoLocks = false;

  OpInstanceRecreateDisks recreate;
  recreate.opInstanceName = "db2.example.com";
  recreate.opIallocator = nes("hail");

  OpInstanceReinstall reinstall;
  reinstall.opInstanceName = "db2.example.com";
  reinstall.opOsType = nes("debootstrap+default");
  reinstall.opTempOsParams = val<JSONObject>(R"({"variant":"bookworm","dhcp":true})");
  reinstall.opOsparamsPrivate = val<PrivateParams>(R"({"root_hash":"$6$salt$hash"})");
  // Redaction replaces the value of each top-level key as a whole, so api_token becomes one
  // "<redacted>" string and its inner "id" does not appear. The private parameters set just above
  // are written with their real values.
  reinstall.opOsparamsSecret = val<SecretParams>(R"({"root_password":"hunter2","api_token":{"id":7}})");

  const std::string pending = "mirdex:autorepair:pending:fix-storage:1766001600:";
  const std::string failed = "mirdex:autorepair:result:failure:1765990000:";
  OpClusterVerifyDisks verifyDisks;
  verifyDisks.opIsStrict = true;

  // The order of this list is part of the contract with the golden file. The last case wraps an
  // opcode and sets nothing else, which shows what wrapOpCode adds by itself.
  expectGolden(
      "role-opcodes.txt",
      {
          {"levro-migrate", wire(levroJob(levroMigrate()))},
          {"levro-failover", wire(setOpPriority(OpSubmitPriority::OpPrioHigh, levroJob(failover("db2.example.com"))))},
          {"levro-replace-new-secondary", wire(levroJob(replace))},
          {"crampel-offline", wire(setOffline(true))},
          {"crampel-online", wire(setOffline(false))},
          {"crampel-power-on", wire(powerOn)},
          {"crampel-standby-tag",
           wire(tagOp<OpTagsSet>(TagKind::TagKindNode, {"mirdex:standby:auto"}, "node7.example.com"))},
          {"medix-tag-set", wire(tagOp<OpTagsSet>(TagKind::TagKindInstance, {pending}, "db2.example.com"))},
          {"medix-tag-del", wire(tagOp<OpTagsDel>(TagKind::TagKindInstance, {pending, failed}, "db2.example.com"))},
          {"medix-delay", wire(delay)},
          {"medix-failover", wire(failover("db2.example.com"))},
          {"medix-recreate-disks", wire(recreate)},
          {"medix-reinstall", wire(reinstall)},
          {"wrapped-defaults", wire(wrapOpCode(verifyDisks))},
      });
}

// ---- the cluster family: verification, repair and the parameter change ---------------------------

OpClusterSetParams fullClusterSetParams() {
  // Sets 44 different fields, one per statement. The caller relies on that number, so adding or
  // removing an assignment here means adjusting its key count and the golden line as well.
  OpClusterSetParams op;
  op.opForce = true;
  op.opHvState = val<JSONObject>(R"({"xen-pvm":{"cpu_total":8}})");
  // An empty object, an empty string or an empty list is still a held value and gets its key. The
  // empty values in this function exercise that, side by side with filled fields of the same
  // types.
  op.opDiskState = JSONObject{};
  op.opVgName = "";
  op.opEnabledHypervisors = {Hypervisor::XenPvm, Hypervisor::Kvm};
  op.opClusterHvParams = val<ObjectContainer>(R"({"xen-pvm":{"root_path":"/dev/xvda1"},"kvm":{"kernel_path":"/boot/vmlinuz"}})");
  op.opClusterBeParams = val<JSONObject>(R"({"vcpus":2,"minmem":512,"auto_balance":null})");
  op.opOsHvp = val<ObjectContainer>(R"({"debian":{"kvm":{"acpi":true}}})");
  // The keys stand in descending byte order, with "deb" a prefix of "debian" and one key in upper
  // case. Held order, byte order (Zeta, alpha, deb, debian) and case-blind order (alpha, deb,
  // debian, Zeta) would thus each give a different golden line.
  op.opClusterOsParams = val<ObjectContainer>(R"({"debian":{"y":"z"},"deb":{},"alpha":{"x":1},"Zeta":{}})");
  op.opClusterOsParamsPrivate = val<PrivateObjectContainer>(R"({"debian":{"root_hash":"$6$abc"}})");
  op.opDiskparams = val<DiskTemplateParams>(R"({"plain":{"stripes":2},"drbd":{"resync-rate":61440},"blockdev":{}})");
  // mkPositive checks its argument and returns a result that has to be unwrapped; value() is fine
  // here because the literal is above zero. The netmask further down uses mkNonNegative, which
  // admits 0 too.
  op.opCandidatePoolSize = mkPositive<int64_t>(10).value();
  op.opMaxRunningJobs = mkPositive<int64_t>(20).value();
  op.opMaxTrackedJobs = mkPositive<int64_t>(25).value();
  op.opUidPool = UidRanges{{1000, 2000}, {500, 500}};
  op.opAddUids = UidRanges{{3000, 3010}};
  op.opRemoveUids = UidRanges{};
  op.opMaintainNodeHealth = false;
  op.opPreallocWipeDisks = true;
  op.opNicparams = val<INicParams>(R"({"link":"br0"})");
  op.opgenericNdParams = val<JSONObject>(R"({"spindle_count":1,"exclusive_storage":false})");
  op.opIpolicy = val<JSONObject>(R"({"vcpu-ratio":4.5})");
  op.opDrbdHelper = "/bin/true";
  op.opDefaultIallocator = "hail";
  op.opDefaultIallocatorParams = JSONObject{};
  op.opNetMacPrefix = nes("aa:00:00");
  op.opMasterNetdev = "eth0";
  op.opMasterNetmask = mkNonNegative<int64_t>(24).value();
  op.opReservedLvs = std::vector<NonEmptyString>{nes("xenvg/root"), nes("xenvg/swap")};
  op.opHiddenOs = OsListChanges{{DdmSimple::DdmSimpleAdd, nes("lenny")}, {DdmSimple::DdmSimpleRemove, nes("etch")}};
  op.opBlacklistedOs = OsListChanges{};
  op.opUseExternalMipScript = false;
  op.opEnabledDiskTemplates = {DiskTemplate::DTDrbd8, DiskTemplate::DTPlain};
  op.opModifyEtcHosts = true;
  op.opClusterFileStorageDir = "/srv/corvel/file-storage";
  op.opClusterSharedFileStorageDir = "/srv/corvel/shared-file-storage";
  op.opClusterGlusterStorageDir = "/var/run/corvel/gluster";
  op.opInstallImage = "/srv/images/install.img";
  op.opInstanceCommunicationNetwork = "corvel-ic";
  op.opZeroingImage = "";
  op.opCompressionTools = std::vector<NonEmptyString>{nes("gzip"), nes("lzop")};
  op.opEnabledUserShutdown = true;
  op.opEnabledDataCollectors = val<CollectorFlags>(R"({"diskstats":false,"cpu-avg-load":true})");
  op.opDataCollectorInterval = val<CollectorIntervals>(R"({"lv":3000000,"cpu-avg-load":5000000})");
  return op;
}

TEST(Encode, ClusterOpcodesMatchTheGoldenFile) {
  OpClusterVerify withGroup;
  withGroup.opErrorCodes = true;
  withGroup.opSkipChecks = val<ListSet<VerifyOptionalChecks>>(R"(["hvparam_assessment","nplusone_mem"])");
  withGroup.opIgnoreErrors = val<ListSet<CVErrorCode>>(R"(["ENODEHV","ECLUSTERDANGLINGNODES","ECLUSTERFILECHECK"])");
  withGroup.opVerbose = true;
  withGroup.opOptGroupName = nes("default");

  OpClusterVerifyConfig config;
  config.opDebugSimulateErrors = true;
  config.opIgnoreErrors = val<ListSet<CVErrorCode>>(R"(["ENODEHV","ECLUSTERCFG"])");

  OpClusterVerifyGroup group;
  group.opGroupName = nes("rack1");
  group.opVerifyClutter = true;

  OpClusterVerifyDisks verifyDisks;
  verifyDisks.opIsStrict = true;

  OpGroupVerifyDisks groupDisks;
  groupDisks.opGroupName = nes("rack1");
  groupDisks.opIsStrict = false;

  OpClusterConfigQuery query;
  query.opOutputFields = {nes("cluster_name"), nes("master_node")};

  OpClusterRename rename;
  rename.opName = nes("cluster2.example.com");

  const OpClusterSetParams full = fullClusterSetParams();
  // One key for "OP_ID" plus the 44 fields set in fullClusterSetParams. An unset optional field
  // writes no key, so a newly declared one changes this count only once it is assigned there.
  EXPECT_EQ(keysOf(showJSON(OpCode(full))).size(), 45u);

  expectGolden("cluster-opcodes.txt", {
                                          {"post-init", wire(OpClusterPostInit{})},
                                          {"verify-defaults", wire(OpClusterVerify{})},
                                          {"verify-with-group", wire(withGroup)},
                                          {"verify-config", wire(config)},
                                          {"verify-group", wire(group)},
                                          {"verify-disks", wire(verifyDisks)},
                                          {"group-verify-disks", wire(groupDisks)},
                                          {"repair-disk-sizes", wire(OpClusterRepairDiskSizes{})},
                                          {"config-query", wire(query)},
                                          {"rename", wire(rename)},
                                          {"set-params-force-only", wire(OpClusterSetParams{})},
                                          {"set-params-full", wire(full)},
                                      });
}

// ---- rules every kind follows --------------------------------------------------------------------


// An opcode of every kind with every field unset: no optional field holds a value.
std::vector<OpCode> everyKindUnset() {
  // The index pack runs from 0 to kKinds - 1 and constructs one OpCode per alternative, selected
  // by index and not by type. The kinds therefore need no list here, but each must be
  // default-constructible, and copyable because the vector is filled from an initialiser list.
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::vector<OpCode>{OpCode(std::in_place_index<I>)...};
  }(std::make_index_sequence<kKinds>());
}

// With no optional field set, every kind writes "OP_ID" and then exactly its required keys in
// declaration order; an absent optional field leaves neither a key nor a null behind.
TEST(Encode, AbsentOptionalFieldsLeaveNoKey) {
  // Counts the keys written over all kinds, as a cross-check on the per-kind comparison: that one
  // takes its expectations from the same declarations as the code under test, so a field wrongly
  // declared optional would pass it and show up only in the total.
  std::size_t pairs = 0;
  for (const OpCode& op : everyKindUnset()) {
    // Finds the declaration of the alternative that op currently holds. Its field slots are in
    // declaration order, which is what makes the vector comparison below a check of order too.
    const SumCase& c = sumDecl<OpCode>().caseOf(&op);
    std::vector<std::string> want{"OP_ID"};
    // Only fields marked NotOptional are expected; any other optional type counts as absent when
    // unset.
    for (const FieldSlot& s : c.rec->fields())
      if (s.info.fieldIsOptional == OptionalType::NotOptional) want.push_back(s.info.fieldName);
    const JSValue v = showJSON(op);
    EXPECT_EQ(keysOf(v), want) << c.name;
    EXPECT_EQ(v.asObject().front().second, JSValue::string(opID(op))) << c.name;
    EXPECT_EQ(toDict(op), v.asObject()) << c.name;
    pairs += v.asObject().size();
  }
  // kKinds stands for the one "OP_ID" of each kind and follows the number of kinds by itself; 243
  // does not. Adding a kind with three required fields, for example, means raising it to 246.
  EXPECT_EQ(pairs, kKinds + 243);  // the required fields of all kinds, each once
}

// An optional field that holds a value is written whatever the value: false, 0, "", [] and {}.
TEST(Encode, PresentOptionalValuesAreWrittenEvenWhenEmpty) {
  // The expected text also has "readd" and "node_setup", which are not set here: they are required
  // fields and are written with their default of false. Keys come out in declared order, so
  // "readd" stands between the two optional keys "hv_state" and "master_capable".
  OpNodeAdd add;
  add.opNodeName = nes("node9");
  add.opHvState = JSONObject{};
  add.opMasterCapable = false;
  add.opgenericNdParams = val<JSONObject>(R"({"ssh_port":22,"exclusive_storage":{"on":[1,null]}})");

  OpQuery query;
  query.opWhat = QueryTypeOp::QRNode;
  query.opFields = {nes("name")};
  query.opQfilter = val<std::vector<JSValue>>(R"(["=","name","node1"])");

  OpInstanceChangeGroup change;
  change.opInstanceName = "web1";
  // An optional that holds an empty list differs from one that holds nothing: this writes
  // "target_groups":[], while leaving the field alone would drop the key.
  change.opTargetGroups = std::vector<NonEmptyString>{};

  OpNodeMigrate migrate;
  migrate.opNodeName = nes("node1");
  migrate.opMigrationMode = MigrationMode::MigrationNonLive;
  migrate.opOldLiveMode = false;
  migrate.opAllowRuntimeChanges = false;

  OpTagsGet clusterTags;
  clusterTags.opKind = TagKind::TagKindCluster;
  clusterTags.opTagsGetName = "";

  OpTestDelay uuids;
  uuids.opDelayDuration = 2.5;
  uuids.opDelayOnMaster = true;
  uuids.opDelayNoLocks = true;
  // Both node lists end up as [] for different reasons: "on_nodes" is required and defaults to
  // empty, whereas "on_node_uuids" appears because an empty list is assigned here.
  uuids.opDelayOnNodeUuids = std::vector<NonEmptyString>{};

  struct Case {
    OpCode op;
    const char* want;
  } cases[] = {
      {add,
       R"({"OP_ID":"OP_NODE_ADD","node_name":"node9","hv_state":{},"readd":false,"master_capable":false,)"
       R"("ndparams":{"ssh_port":22,"exclusive_storage":{"on":[1,null]}},"node_setup":false})"},
      {query, R"({"OP_ID":"OP_QUERY","what":"node","use_locking":false,"fields":["name"],"qfilter":["=","name","node1"]})"},
      {change, R"({"OP_ID":"OP_INSTANCE_CHANGE_GROUP","instance_name":"web1","early_release":false,"target_groups":[]})"},
      {migrate,
       R"({"OP_ID":"OP_NODE_MIGRATE","node_name":"node1","mode":"non-live","live":false,)"
       R"("allow_runtime_changes":false,"ignore_ipolicy":false})"},
      {clusterTags, R"({"OP_ID":"OP_TAGS_GET","kind":"cluster","use_locking":false,"name":""})"},
      {uuids,
       R"({"OP_ID":"OP_TEST_DELAY","duration":2.5,"on_master":true,"on_nodes":[],"on_node_uuids":[],"repeat":0,)"
       R"("interruptible":false,"no_locks":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(wire(c.op), c.want);
}

// Values of the instance kinds with forms of their own: disks, NICs, modification lists,
// re-creation info and the export target.
TEST(Encode, ParameterTypesWithFormsOfTheirOwn) {
  OpInstanceCreate create;
  create.opInstanceName = "web3";
  create.opInstCreateMode = InstCreateMode::InstRemoteImport;
  // The input order is zeta, mode, size, alpha; the output is size, mode, alpha, zeta. Disk
  // parameters are thus not echoed in the order they were read, unlike a plain JSONObject. The NIC
  // below changes order in the same way, from link, mode to mode, link.
  create.opinstDisks = {val<IDiskParams>(R"({"zeta":1,"mode":"rw","size":1024,"alpha":"x"})")};
  create.opNics = {val<INicParams>(R"({"link":"br0","mode":"bridged"})")};
  create.opInstTags = {nes("a"), nes("b"), nes("a")};
  create.opNoInstall = false;

  OpInstanceSetParams setParams;
  setParams.opInstanceName = "web3";
  // A modification is written back in the shape it was read in: three elements when it names an
  // item, as here, or two, as in the NIC list below, where the first element may be a number (1)
  // or an action ("remove").
  setParams.opInstDiskChanges = val<SetParamsMods<IDiskParams>>(R"([["add","disk7",{"size":1024}]])");
  setParams.opInstNicChanges = val<SetParamsMods<INicParams>>(R"([[1,{}],["remove",{}]])");
  setParams.opRuntimeMem = mkPositive<int64_t>(512).value();
  setParams.opPnodeUuid = nes("3f6a");
  setParams.opWaitForSync = setParams.opConflictsCheck = setParams.opHotplug = true;

  OpInstanceRecreateDisks recreate;
  recreate.opInstanceName = "db2";
  recreate.opRecreateDisksInfo = val<RecreateDisksInfo>(R"([[1,{"size":2048}]])");
  recreate.opNodeUuids = std::vector<NonEmptyString>{};

  OpBackupExport exportRemote;
  exportRemote.opInstanceName = "db2";
  exportRemote.opExportMode = ExportMode::ExportModeRemote;
  // The braces make a list with one element, and that element is itself a JSON array, hence the
  // double brackets in the expected "target_node":[["host",11000,"magic"]]. An empty list gives
  // [].
  exportRemote.opExportTarget = ExportTarget::remote({parse(R"(["host",11000,"magic"])")});

  OpInstanceGrowDisk grow;
  grow.opInstanceName = "db2";
  grow.opDiskIndex = mkDiskIndex(2).value();
  grow.opDiskChgAmount = mkNonNegative<int64_t>(1024).value();
  grow.opWaitForSync = true;

  // The create opcode is checked by fragments. Some of them reach into the next key, such as
  // "mode":"remote-import","nics", so they also fix which key follows directly.
  const std::string createWire = wire(create);
  EXPECT_NE(createWire.find(R"("disks":[{"size":1024,"mode":"rw","alpha":"x","zeta":1}])"), std::string::npos)
      << createWire;
  EXPECT_NE(createWire.find(R"("nics":[{"mode":"bridged","link":"br0"}])"), std::string::npos) << createWire;
  EXPECT_NE(createWire.find(R"("mode":"remote-import","nics")"), std::string::npos) << createWire;
  EXPECT_NE(createWire.find(R"("no_install":false,"osparams":{})"), std::string::npos) << createWire;
  EXPECT_NE(createWire.find(R"("tags":["a","b","a"])"), std::string::npos) << createWire;
  // That is 24 keys: "OP_ID", 22 required fields and one optional. The disks, NICs and tags set
  // above are among the 22 and would be written even when empty, so they add nothing to the count.
  EXPECT_EQ(keysOf(showJSON(OpCode(create))).size(), 1u + 22u + 1u);  // the required ones and "no_install"

  // Keys follow the declaration, not the order of the assignments: "nics" comes before "disks"
  // although the disk changes were set first. "beparams", "hvparams" and "ext_params" are unset
  // and still written as {} because they are required.
  EXPECT_EQ(wire(setParams),
            R"({"OP_ID":"OP_INSTANCE_SET_PARAMS","instance_name":"web3","force":false,"force_variant":false,)"
            R"("ignore_ipolicy":false,"nics":[[1,{}],["remove",{}]],"disks":[["add","disk7",{"size":1024}]],)"
            R"("beparams":{},"runtime_mem":512,"hvparams":{},"ext_params":{},"pnode_uuid":"3f6a","osparams":{},)"
            R"("wait_for_sync":true,"conflicts_check":true,"hotplug":true})");
  EXPECT_EQ(wire(recreate),
            R"({"OP_ID":"OP_INSTANCE_RECREATE_DISKS","instance_name":"db2","disks":[[1,{"size":2048}]],)"
            R"("nodes":[],"node_uuids":[]})");
  EXPECT_NE(wire(exportRemote).find(R"("target_node":[["host",11000,"magic"]])"), std::string::npos);
  EXPECT_EQ(wire(grow),
            R"({"OP_ID":"OP_INSTANCE_GROW_DISK","instance_name":"db2","wait_for_sync":true,"disk":2,"amount":1024,)"
            R"("absolute":false,"ignore_ipolicy":false})");
}

// The node-group, backup, tag, test and network kinds: held order of objects, declaration order of
// enumeration-keyed maps, and the optional keys in their declared places.
TEST(Encode, GroupBackupTagTestAndNetworkKinds) {
  OpGroupSetParams groupParams;
  groupParams.opGroupName = nes("g1");
  // This map is keyed by an enumeration, so the input order is lost: drbd, plain, diskless is read
  // and diskless, plain, drbd is written. The order inside each value is not affected by this.
  groupParams.opDiskparams = val<DiskTemplateParams>(R"({"drbd":{},"plain":{"stripes":1},"diskless":{}})");
  groupParams.opIpolicy = JSONObject{};

  OpGroupEvacuate evacuate;
  evacuate.opGroupName = nes("g1");
  evacuate.opTargetGroups = std::vector<NonEmptyString>{nes("g2")};

  OpBackupExport exportAll;
  exportAll.opInstanceName = "db2";
  exportAll.opInstanceUuid = nes("u1");
  exportAll.opCompress = "none";
  // Zero is a held value like any other. This field, the fixed zeroing timeout of 0 and the empty
  // target and key lists all have to appear in the expected text.
  exportAll.opShutdownTimeout = forceNonNeg(0);
  exportAll.opExportTarget = ExportTarget::remote({});
  exportAll.opExportTargetNodeUuid = nes("n1");
  exportAll.opShutdown = true;
  exportAll.opExportMode = ExportMode::ExportModeRemote;
  exportAll.opX509KeyName = std::vector<JSValue>{};
  exportAll.opDestinationX509Ca = nes("ca");
  exportAll.opZeroingTimeoutFixed = 0;
  exportAll.opZeroingTimeoutPerMib = 0.5;

  OpTestAllocator allocator;
  allocator.opIAllocatorDirection = IAllocatorTestDir::IAllocatorDirIn;
  allocator.opIAllocatorMode = IAllocatorMode::IAllocatorMultiAlloc;
  allocator.opIAllocatorReqName = nes("new1");
  allocator.opIAllocatorEvacMode = EvacMode::ChangeAll;
  allocator.opIAllocatorSpindleUse = forceNonNeg(1);
  allocator.opIAllocatorCount = forceNonNeg(2);

  OpNetworkAdd add;
  add.opNetworkName = nes("net1");
  // The text handed to val is JSON, so a string needs its own quotes inside the raw literal.
  add.opNetworkAddress4 = val<IPv4Network>(R"("10.0.0.0/24")");
  add.opNetworkGateway6 = val<IPv6Address>(R"("2001:db8::1")");
  add.opNetworkAddRsvdIps = std::vector<IPv4Address>{};
  add.opConflictsCheck = true;

  OpNetworkConnect connect;
  connect.opGroupName = nes("g1");
  connect.opNetworkName = nes("net1");
  connect.opNetworkMode = NICMode::NMOvs;
  connect.opNetworkLink = nes("br9");

  OpNetworkSetParams netParams;
  netParams.opNetworkName = nes("net1");
  // This type holds its text as given. The reader accepts a string that is no address, and the
  // expected wire form repeats it unchanged.
  netParams.opNetworkGateway6 = val<IPv6Address>(R"("not-an-address")");
  // The reserved addresses are a list, not a set, so the repeated one is written twice.
  netParams.opNetworkRemoveRsvdIps = val<std::vector<IPv4Address>>(R"(["10.0.0.5","10.0.0.5"])");

  // In the table below, OpTestDummy{} gives four null values. Those are required fields whose
  // default is JSON null, which is different from an unset optional, where the key itself is
  // missing. Names on the wire can also differ from the enumerators: TagKindGroup is "nodegroup"
  // and NMOvs is "openvswitch".
  struct Case {
    OpCode op;
    const char* want;
  } cases[] = {
      {groupParams,
       R"({"OP_ID":"OP_GROUP_SET_PARAMS","group_name":"g1","diskparams":{"diskless":{},"plain":{"stripes":1},"drbd":{}},"ipolicy":{}})"},
      {evacuate,
       R"({"OP_ID":"OP_GROUP_EVACUATE","group_name":"g1","early_release":false,"target_groups":["g2"],"sequential":false,"force_failover":false})"},
      {exportAll,
       R"({"OP_ID":"OP_BACKUP_EXPORT","instance_name":"db2","instance_uuid":"u1","compress":"none","shutdown_timeout":0,)"
       R"("target_node":[],"target_node_uuid":"n1","shutdown":true,"remove_instance":false,"ignore_remove_failures":false,)"
       R"("mode":"remote","x509_key_name":[],"destination_x509_ca":"ca","zero_free_space":false,)"
       R"("zeroing_timeout_fixed":0,"zeroing_timeout_per_mib":0.5,"long_sleep":false})"},
      {tagOp<OpTagsDel>(TagKind::TagKindGroup, {"a", "b", "a"}, "g1"),
       R"({"OP_ID":"OP_TAGS_DEL","kind":"nodegroup","tags":["a","b","a"],"name":"g1"})"},
      {allocator,
       R"({"OP_ID":"OP_TEST_ALLOCATOR","direction":"in","mode":"multi-allocate","name":"new1","tags":[],)"
       R"("evac_mode":"all","spindle_use":1,"count":2})"},
      {OpTestDummy{}, R"({"OP_ID":"OP_TEST_DUMMY","result":null,"messages":null,"fail":null,"submit_jobs":null})"},
      {add,
       R"({"OP_ID":"OP_NETWORK_ADD","network_name":"net1","network":"10.0.0.0/24","gateway6":"2001:db8::1",)"
       R"("add_reserved_ips":[],"conflicts_check":true,"tags":[]})"},
      {connect,
       R"({"OP_ID":"OP_NETWORK_CONNECT","group_name":"g1","network_name":"net1","network_mode":"openvswitch",)"
       R"("network_link":"br9","network_vlan":"","conflicts_check":false})"},
      {netParams,
       R"({"OP_ID":"OP_NETWORK_SET_PARAMS","network_name":"net1","gateway6":"not-an-address",)"
       R"("remove_reserved_ips":["10.0.0.5","10.0.0.5"]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(wire(c.op), c.want);
}

// ---- secrets -------------------------------------------------------------------------------------

// Every secret value becomes "<redacted>", keys and their order kept; private values are plain.
TEST(Encode, SecretsNeverReachTheWire) {
  // One value of several JSON types: string, object, number, array and null. Each is replaced by
  // the same string, so the wire shows neither the type of a secret nor whether it was null.
  const SecretParams secrets = val<SecretParams>(
      R"({"pw":"hunter2","nested":{"token":"hunter2"},"n":42,"list":["hunter2"],"none":null})");
  const std::string redactedObject =
      R"({"pw":"<redacted>","nested":"<redacted>","n":"<redacted>","list":"<redacted>","none":"<redacted>"})";

  OpInstanceCreate create;
  create.opInstanceName = "web3";
  create.opOsparamsSecret = secrets;
  create.opOsparamsPrivate = val<PrivateParams>(R"({"count":3,"key":"plain"})");

  OpTestOsParams test;
  test.opOsparamsSecret = secrets;
  OpTestOsParams emptySecrets;
  emptySecrets.opOsparamsSecret = SecretParams{};

  // The fragment joins the two keys, so it shows the private values in plain form, with 3 still a
  // number, directly followed by the redacted object.
  const std::string createWire = wire(create);
  EXPECT_NE(createWire.find(R"("osparams_private":{"count":3,"key":"plain"},"osparams_secret":)" + redactedObject),
            std::string::npos)
      << createWire;
  EXPECT_EQ(wire(test), R"({"OP_ID":"OP_TEST_OS_PARAMS","osparams_secret":)" + redactedObject + "}");
  // An empty secret object keeps its key and has nothing to redact, while the unset field in the
  // next check leaves no key.
  EXPECT_EQ(wire(emptySecrets), R"({"OP_ID":"OP_TEST_OS_PARAMS","osparams_secret":{}})");
  EXPECT_EQ(wire(OpTestOsParams{}), R"({"OP_ID":"OP_TEST_OS_PARAMS"})");
  // Looks for the secret text anywhere in the output, which would also catch a copy under some
  // other key. The wrapped form is included because it is built by the other overload of wire.
  for (const std::string& w : {createWire, wire(test), wire(wrapOpCode(test))})
    EXPECT_EQ(w.find("hunter2"), std::string::npos) << w;
}

// The requests of a multi-allocation are written as held, except that their secret parameters'
// values are redacted: otherwise they would reach job files in the clear.
TEST(Encode, MultiAllocationRequestsKeepNoSecret) {
  OpInstanceMultiAlloc alloc;
  // Four elements, four rules. An object under "osparams_secret" is redacted key by key, with the
  // nested "b" replaced whole; an element that is no object passes through; a repeated
  // "osparams_secret" is redacted at both places, and a bare string there becomes the marker
  // itself; the ordinary "osparams" keeps its "pw".
  alloc.opInstMultiAlloc = val<std::vector<JSValue>>(
      R"([{"mode":"create","OP_ID":"OP_INSTANCE_CREATE","osparams_secret":{"pw":"hunter2","b":{"x":"hunter2"}},"tags":["t"]},)"
      R"("plain text",)"
      R"({"instance_name":"i2","osparams_secret":"hunter2","osparams_secret":{"pw":"hunter2"}},)"
      R"({"instance_name":"i3","osparams":{"pw":"shown"}}])");
  EXPECT_EQ(wire(alloc),
            R"({"OP_ID":"OP_INSTANCE_MULTI_ALLOC","opportunistic_locking":false,"instances":[)"
            R"({"mode":"create","OP_ID":"OP_INSTANCE_CREATE","osparams_secret":{"pw":"<redacted>","b":"<redacted>"},"tags":["t"]},)"
            R"("plain text",)"
            R"({"instance_name":"i2","osparams_secret":"<redacted>","osparams_secret":{"pw":"<redacted>"}},)"
            R"({"instance_name":"i3","osparams":{"pw":"shown"}}]})");
  EXPECT_EQ(wire(OpInstanceMultiAlloc{}), R"({"OP_ID":"OP_INSTANCE_MULTI_ALLOC","opportunistic_locking":false,"instances":[]})");
  // The held value itself is untouched: redaction happens on the way out only.
  EXPECT_NE(encodeJSON(showJSON(alloc.opInstMultiAlloc)).find("hunter2"), std::string::npos);
}

// ---- numbers -------------------------------------------------------------------------------------

// Whole numbers without a fraction, others in their shortest form. A value with no JSON number
// (NaN, infinity) is written as null, never as invalid JSON; a reader refuses it or takes the
// default rather than a made-up number.
TEST(Encode, NumbersOfTheWireForm) {
  const double inf = std::numeric_limits<double>::infinity();
  // Small and large values part ways here: 0.05 is written with an exponent as 5.0e-2, whereas
  // 1.5e7 is whole and is written out as 15000000.
  struct Case {
    double seconds;
    const char* want;
  } cases[] = {{2.0, "2"}, {2.5, "2.5"}, {0.05, "5.0e-2"}, {-3.0, "-3"}, {1.5e7, "15000000"},
               {std::nan(""), "null"}, {inf, "null"}, {-inf, "null"}};
  for (const Case& c : cases) {
    OpOobCommand oob;
    oob.opPowerDelay = c.seconds;
    OpTestDelay delay;
    delay.opDelayDuration = c.seconds;
    for (const std::string& w : {wire(oob), wire(delay)}) {
      EXPECT_TRUE(parseJSON(w).isOk()) << w;
      // One loop serves both opcodes, so the key to look for is chosen by which one the text
      // contains.
      const std::string key = w.find("power_delay") != std::string::npos ? "\"power_delay\":" : "\"duration\":";
      // The closing character is part of the match: "duration" is followed by another key and
      // "power_delay" ends the object. Without it, an expected 2 would also match the beginning of
      // 2.5.
      EXPECT_NE(w.find(key + c.want + (key == "\"duration\":" ? "," : "}")), std::string::npos) << c.seconds << " " << w;
    }
  }
}

// ---- meta-opcodes and lists ----------------------------------------------------------------------

TEST(Encode, MetaOpCodeWritesTheCommonPairsFirst) {
  const OpCode op = OpClusterRedistConf{};
  // "dry_run" and "debug_level" are left out when unset, but "priority", "depends", "comment" and
  // "reason" are written in any case, as 0, null, null and [] for a freshly wrapped opcode. An
  // empty dependency list or comment is therefore distinct from null. The opcode's own pairs,
  // starting with "OP_ID", come after all of these.
  MetaOpCode m = wrapOpCode(op);
  m.metaParams.opDryRun = false;
  m.metaParams.opDebugLevel = mkNonNegative<int64_t>(0).value();
  m.metaParams.opPriority = OpSubmitPriority::OpPrioLow;
  m.metaParams.opDepends = std::vector<JobDependency>{};
  m.metaParams.opComment = "";
  m.metaParams.opReason = {ReasonElem{"gnt:client", "first", BigInt(1)}, ReasonElem{"medix", "second", BigInt(2)}};
  EXPECT_EQ(wire(m),
            R"({"dry_run":false,"debug_level":0,"priority":10,"depends":[],"comment":"",)"
            R"("reason":[["gnt:client","first",1],["medix","second",2]],"OP_ID":"OP_CLUSTER_REDIST_CONF"})");
  EXPECT_EQ(wire(wrapOpCode(op)),
            R"({"priority":0,"depends":null,"comment":null,"reason":[],"OP_ID":"OP_CLUSTER_REDIST_CONF"})");
  // toDict is the same pairs as the object.
  EXPECT_EQ(JSValue::object(toDict(m)), showJSON(m));
}

TEST(Encode, ListsWriteEachElementInOrder) {
  const std::vector<OpCode> ops = {OpClusterQuery{}, OpClusterDestroy{}};
  EXPECT_EQ(encodeJSON(showJSONs(ops)), R"([{"OP_ID":"OP_CLUSTER_QUERY"},{"OP_ID":"OP_CLUSTER_DESTROY"}])");
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<OpCode>{})), "[]");
  // Only the second element gets a comment, so the expected null and "c" show that the common
  // pairs are written per element. An empty list of either type is written as [], not null.
  const std::vector<MetaOpCode> job = {wrapOpCode(OpClusterDestroy{}), setOpComment("c", wrapOpCode(OpClusterQuery{}))};
  EXPECT_EQ(encodeJSON(showJSONs(job)),
            R"([{"priority":0,"depends":null,"comment":null,"reason":[],"OP_ID":"OP_CLUSTER_DESTROY"},)"
            R"({"priority":0,"depends":null,"comment":"c","reason":[],"OP_ID":"OP_CLUSTER_QUERY"}])");
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<MetaOpCode>{})), "[]");
}

}  // namespace
}  // namespace corvel
