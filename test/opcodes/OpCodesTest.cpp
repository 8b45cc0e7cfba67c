/*
 * Pins down the opcode catalogue, its accessors, texts, ordering and JSON form, together with the
 * common parameters and the meta-opcodes that wrap an opcode with them. Expectations are mostly
 * tables of input and exact text, walked by a loop. The accessor test runs the whole accessor list
 * over one value of each variant alternative. The total of 457 fields appears in two tests and has
 * to move in both when a field is added. Programming errors are caught as exceptions and compared
 * by message, while bad input comes back as a failed Result.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <set>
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


// One opcode of every kind, each field unset, in tag order.
const std::array<OpCode, kKinds>& everyKind() {
  static const auto all = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<OpCode, kKinds>{OpCode(std::in_place_index<I>)...};
  }(std::make_index_sequence<kKinds>());
  return all;
}



// The totals move with edits to the catalogue; the field total is also the number of hits
// AccessorsCoverEveryParameterOnce expects.
TEST(OpCodes, CatalogueMatchesTheStatedCounts) {
  const auto& descs = pyClasses();
  ASSERT_EQ(descs.size(), 76u);
  EXPECT_EQ(descs.front().ocdName, "OpClusterPostInit");
  EXPECT_EQ(descs.back().ocdName, "OpNetworkDisconnect");
  // Conditions are added as 0 or 1, so described and empty count descriptors, while defaults
  // counts fields.
  std::size_t fields = 0, defaults = 0, described = 0, empty = 0;
  // Keys and documentation texts shared between kinds count once here: 457 fields use just 204
  // keys.
  std::set<std::string> keys, docs;
  for (const OpCodeDescriptor& d : descs) {
    fields += d.ocdFields.size();
    described += !d.ocdDescr.empty();
    empty += d.ocdFields.empty();
    for (const OpCodeField& f : d.ocdFields) {
      defaults += f.ocfDefl.has_value();
      keys.insert(f.ocfName);
      docs.insert(f.ocfDoc);
      if (f.ocfDefl) {
        // Rendering throws for values that have no literal form, such as a filled SetParamsMods,
        // so a default of that sort cannot enter the catalogue unnoticed.
        EXPECT_NO_THROW(f.ocfDefl->showValue()) << d.ocdName << " " << f.ocfName;
      }
    }
  }
  EXPECT_EQ(fields, 457u);
  EXPECT_EQ(defaults, 151u);
  EXPECT_EQ(described, 47u);
  EXPECT_EQ(empty, 6u);
  EXPECT_EQ(keys.size(), 204u);
  EXPECT_EQ(docs.size(), 254u);

  // Identifiers: the sorted deCamelCase names, each naming one kind.
  std::vector<std::string> ids;
  for (const OpCodeDescriptor& d : descs) ids.push_back(deCamelCase(d.ocdName));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(allOpIDs(), ids);
  // Sorting has put equal identifiers side by side, so adjacent_find would meet any duplicate.
  EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
}

// Every accessor applied to every kind: together they serve each (kind, key) pair exactly once.
TEST(OpCodes, AccessorsCoverEveryParameterOnce) {
  std::map<std::pair<std::size_t, std::string>, int> served;  // (tag, accessor) -> hits
  std::set<std::string> names;
  std::size_t hits = 0;
  // A hit is counted only when the getter returns: a throw skips both increments, and its message
  // then has to name the accessor that refused the kind.
  auto probe = [&](const char* name, const std::function<void(const OpCode&)>& get) {
    names.insert(name);
    for (const OpCode& op : everyKind()) {
      try {
        get(op);
        ++hits;
        ++served[{op.index(), name}];
      } catch (const ProgrammingError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("No match in record selector ") + name);
      }
    }
  };
// Expands once per listed accessor and passes its name both as text and as a call. An accessor
// added to the list is therefore probed with no edit here, but the count of 242 names has to be
// raised.
#define CORVEL_PROBE_(name, ...) probe(#name, [](const OpCode& op) { (void)name(op); });
  CORVEL_OPCODE_ACCESSORS(CORVEL_PROBE_)
#undef CORVEL_PROBE_
  EXPECT_EQ(names.size(), 242u);
  // Has to equal the field total of the descriptors. An accessor that answered for a kind without
  // its field would push the total up, even though the loop below would still be satisfied.
  EXPECT_EQ(hits, 457u);
  // The accessor of each field is the field's own record-field name.
  for (const OpCode& op : everyKind()) {
    const SumCase& c = sumDecl<OpCode>().caseOf(&op);
    // operator[] gives 0 for a pair that was never served, so a field without a working accessor
    // fails here as 0 against 1.
    for (const FieldSlot& s : c.rec->fields()) EXPECT_EQ((served[{op.index(), s.accessor}]), 1) << c.name << " " << s.accessor;
  }
}

// Sharing a key does not mean sharing an accessor: OpClusterVerify has a group_name key, yet
// opGroupName refuses it. Each failing row pairs a call on the wrong kind with the accessor name
// its message must carry.
TEST(OpCodes, AccessorsReadTheirKindsOnly) {
  OpInstanceRename rename;
  rename.opIpCheck = true;
  EXPECT_TRUE(opIpCheck(OpCode(rename)));
  struct Case {
    std::function<void()> call;
    const char* accessor;
  } failing[] = {
      {[] { opIpCheck(OpCode(OpInstanceReinstall{})); }, "opIpCheck"},
      {[] { opGroupName(OpCode(OpClusterVerify{})); }, "opGroupName"},
      {[] { opOptGroupName(OpCode(OpGroupAdd{})); }, "opOptGroupName"},
      {[] { opKind(OpCode(OpTagsSearch{})); }, "opKind"},
      {[] { opShutdownTimeout(OpCode(OpInstanceShutdown{})); }, "opShutdownTimeout"},
      {[] { opInstanceUuid(OpCode(OpInstanceCreate{})); }, "opInstanceUuid"},
      {[] { opJQueueFail(OpCode(OpTestDummy{})); }, "opJQueueFail"},
      {[] { opStorageType(OpCode(OpNodeQueryStorage{})); }, "opStorageType"},
  };
  for (const Case& c : failing) {
    try {
      c.call();
      // Reached only when the call returned normally; without it an accessor that answers for the
      // wrong kind would pass unnoticed.
      ADD_FAILURE() << c.accessor << " did not fail";
    } catch (const ProgrammingError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("No match in record selector ") + c.accessor);
    }
  }
  OpNodeEvacuate evac;
  evac.opNodeName = nes("node-3");
  evac.opEarlyRelease = true;
  EXPECT_EQ(fromNonEmpty(opNodeName(OpCode(evac))), "node-3");
  EXPECT_TRUE(opEarlyRelease(OpCode(evac)));
  OpBackupExport exp;
  exp.opExportMode = ExportMode::ExportModeRemote;
  EXPECT_EQ(opExportMode(OpCode(exp)), ExportMode::ExportModeRemote);
}

// The identifier breaks the kind's name at its capitals and upper-cases it. OpNodeQueryvols has no
// capital inside "Queryvols", so it gives QUERYVOLS without an inner underscore. The reason source
// is the same identifier in lower case, without OP_ and behind a fixed prefix.
TEST(OpCodes, IdentifiersAndReasonSources) {
  struct Case {
    OpCode op;
    const char* id;
    const char* source;
  } cases[] = {
      {OpClusterPostInit{}, "OP_CLUSTER_POST_INIT", "zvt:opcode:cluster_post_init"},
      {OpNetworkDisconnect{}, "OP_NETWORK_DISCONNECT", "zvt:opcode:network_disconnect"},
      {OpGroupVerifyDisks{}, "OP_GROUP_VERIFY_DISKS", "zvt:opcode:group_verify_disks"},
      {OpNodeQueryvols{}, "OP_NODE_QUERYVOLS", "zvt:opcode:node_queryvols"},
      {OpClusterActivateMasterIp{}, "OP_CLUSTER_ACTIVATE_MASTER_IP", "zvt:opcode:cluster_activate_master_ip"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(opID(c.op), c.id);
    EXPECT_EQ(opReasonSrcID(c.op), c.source);
  }
  const auto& ids = allOpIDs();
  EXPECT_EQ(ids.front(), "OP_BACKUP_EXPORT");
  EXPECT_EQ(ids.back(), "OP_TEST_OS_PARAMS");
  auto pos = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // The order is by character code: 'V' (0x56) comes before '_' (0x5F), so QUERYVOLS precedes
  // QUERY_STORAGE.
  EXPECT_LT(pos("OP_NODE_QUERYVOLS"), pos("OP_NODE_QUERY_STORAGE"));
  // An identifier that is a prefix of another sorts ahead of it.
  EXPECT_LT(pos("OP_QUERY"), pos("OP_QUERY_FIELDS"));
}

// The lists hold the kind's own keys in sorted order, without OP_ID and without the common
// parameters.
TEST(OpCodes, KeyLists) {
  EXPECT_EQ(allOpFields("OP_NETWORK_CONNECT"),
            (std::vector<std::string>{"conflicts_check", "group_name", "network_link", "network_mode", "network_name",
                                      "network_vlan"}));
  EXPECT_EQ(allOpFields("OP_TEST_JQUEUE"),
            (std::vector<std::string>{"fail", "log_messages", "notify_exec", "notify_waitlock"}));
  EXPECT_EQ(allOpFields("OP_TAGS_SET"), (std::vector<std::string>{"kind", "name", "tags"}));
  // A known kind without fields and an unknown identifier both give an empty list, so emptiness
  // alone cannot tell them apart. The lower-case row shows that the lookup is case-sensitive.
  for (const char* none : {"OP_CLUSTER_POST_INIT", "", "op_tags_set", "OP_BOGUS"}) EXPECT_TRUE(allOpFields(none).empty());
}

TEST(OpCodes, Descriptors) {
  const auto& descs = pyClasses();
  // Throws when nothing matches, so a misspelt row stops the test with the kind and key in the
  // message. The reference it returns points into descs.
  auto field = [&](const char* kind, const char* key) -> const OpCodeField& {
    for (const auto& d : descs)
      if (d.ocdName == kind)
        for (const auto& f : d.ocdFields)
          if (f.ocfName == key) return f;
    throw std::runtime_error(std::string("no field ") + kind + " " + key);
  };
  // The same key can behave differently per kind: mode defaults to "local" for OpBackupExport but
  // has no default for OpBackupPrepare. Defaults are compared as literal text, so a string
  // includes its quotes and a double its decimal part.
  struct Case {
    const char* kind;
    const char* key;
    const char* type;
    const char* deflt;  // nullptr for none
    const char* doc;
  } cases[] = {
      {"OpTestDummy", "result", "ht.TAny", nullptr, "'OpTestDummy' result field"},
      {"OpNetworkConnect", "network_vlan", "ht.TString", "\"\"", "Network vlan when connecting to a group"},
      {"OpInstanceSetParams", "hotplug", "ht.TBool", "True", ""},
      {"OpInstanceSetParams", "nics", "ht.TSetParamsMods(ht.TINicParams)", "[]", "List of NIC changes"},
      {"OpInstanceActivateDisks", "wait_for_sync", "ht.TBool", "False",
       "Whether to wait for the disk to synchronize (defaults to false)"},
      {"OpInstanceRecreateDisks", "disks", "ht.TRecreateDisksInfo", "[]", "Disk list for recreate disks"},
      {"OpBackupExport", "mode", "ht.TExportMode", "\"local\"", "Export mode"},
      {"OpBackupPrepare", "mode", "ht.TExportMode", nullptr, "Export mode"},
      {"OpInstanceShutdown", "timeout", "ht.TNonNegative(ht.TInt)", "120", "How long to wait for instance to shut down"},
      {"OpClusterVerify", "ignore_errors", "ht.TSetOf(ht.TCVErrorCode)", "[]",
       "List of error codes that should be treated as warnings"},
      {"OpClusterVerify", "group_name", "ht.TMaybeString", nullptr, "Optional group name"},
      {"OpInstanceStartup", "hvparams", "ht.TObject(ht.TAny)", "{}", "Temporary hypervisor parameters, hypervisor-dependent"},
      {"OpGroupAdd", "ipolicy", "ht.TMaybe(ht.TObject(ht.TAny))", nullptr, "Group-wide ipolicy specs"},
      {"OpTagsSet", "name", "ht.TMaybe(ht.TString)", nullptr, "Name of object where tag(s) should be added"},
      {"OpTestDelay", "on_nodes", "ht.TListOf(ht.TNonEmptyString)", "[]", "on_nodes field for 'OpTestDelay'"},
      {"OpOobCommand", "power_delay", "ht.TDouble", "2.0", "Time in seconds to wait between powering on nodes"},
  };
  for (const Case& c : cases) {
    const OpCodeField& f = field(c.kind, c.key);
    EXPECT_EQ(showValue(f.ocfType), c.type) << c.kind << " " << c.key;
    if (c.deflt) {
      // Has to be an ASSERT, because the next line dereferences the optional.
      ASSERT_TRUE(f.ocfDefl.has_value()) << c.kind << " " << c.key;
      EXPECT_EQ(f.ocfDefl->showValue(), c.deflt) << c.kind << " " << c.key;
    } else {
      EXPECT_FALSE(f.ocfDefl.has_value()) << c.kind << " " << c.key;
    }
    EXPECT_EQ(f.ocfDoc, c.doc) << c.kind << " " << c.key;
  }
  // This check and the next address descriptors by position, so inserting a kind ahead of them
  // means adjusting the index as well as the counts.
  EXPECT_EQ(descs[66].ocdDescr, "iallocator");
  EXPECT_EQ(showValue(descs[7].ocdType), "ht.TTupleOf(ht.TDictOf(ht.TString, ht.TString), ht.TListOf(ht.TString), "
                                           "ht.TDictOf(ht.TString, ht.TListOf(ht.TListOf(ht.TString))))");
}

// The part in brackets comes from one field that depends on the kind; kinds without such a field
// show the bare identifier minus OP_. An unset allocator prints None, whereas an empty instance
// name leaves the brackets empty.
TEST(OpCodes, Summaries) {
  OpInstanceCreate create;
  create.opInstanceName = "vm-07";
  OpNodeEvacuate evac;
  evac.opNodeName = nes("node-3");
  OpQuery query;
  query.opWhat = QueryTypeOp::QRInstance;
  OpTagsGet tags;
  tags.opKind = TagKind::TagKindCluster;
  // Does not reach the summary, which is built from the tag kind alone: TAGS_GET(TagKindCluster).
  tags.opTagsGetName = "vm-07";
  OpTestAllocator alloc;
  OpTestAllocator named;
  named.opIallocator = nes("alloc1");
  auto delay = [](double s) {
    OpTestDelay d;
    d.opDelayDuration = s;
    return OpCode(d);
  };
  // Delays are turned into nanoseconds and rounded half to even: 2.5 ns gives 2, 3.5 ns gives 4.
  // The integer is not confined to 64 bits: 1e14 s is 1e23 ns, whose nearest double is exactly
  // 99999999999999991611392. For 1e300 s the multiplication by 1e9 overflows a double, and the
  // text becomes Infinity.
  struct Case {
    OpCode op;
    const char* want;
  } cases[] = {
      {OpClusterPostInit{}, "CLUSTER_POST_INIT"},
      {OpTagsSet{}, "TAGS_SET"},
      {OpInstanceRename{}, "INSTANCE_RENAME"},
      {create, "INSTANCE_CREATE(vm-07)"},
      {OpInstanceCreate{}, "INSTANCE_CREATE()"},
      {evac, "NODE_EVACUATE(node-3)"},
      {query, "QUERY(instance)"},
      {tags, "TAGS_GET(TagKindCluster)"},
      {alloc, "TEST_ALLOCATOR(None)"},
      {named, "TEST_ALLOCATOR(alloc1)"},
      {delay(1.5), "TEST_DELAY(1500000000 ns)"},
      {delay(0), "TEST_DELAY(0 ns)"},
      {delay(-1), "TEST_DELAY(-1000000000 ns)"},
      {delay(2.5e-9), "TEST_DELAY(2 ns)"},
      {delay(3.5e-9), "TEST_DELAY(4 ns)"},
      {delay(1e-10), "TEST_DELAY(0 ns)"},
      {delay(1e12), "TEST_DELAY(1000000000000000000000 ns)"},
      {delay(1e14), "TEST_DELAY(99999999999999991611392 ns)"},
      {delay(1e300), "TEST_DELAY(Infinity ns)"},
  };
  for (const Case& c : cases) EXPECT_EQ(opSummary(c.op), c.want);
}

TEST(OpCodes, EqualityAndOrdering) {
  OpInstanceCreate a, b;
  a.opInstanceName = "a";
  b.opInstanceName = "b";
  EXPECT_EQ(OpCode(OpClusterPostInit{}), OpCode(OpClusterPostInit{}));
  EXPECT_NE(OpCode(a), OpCode(b));
  // With equal tags the fields decide, here "a" before "b".
  EXPECT_LT(OpCode(a), OpCode(b));
  EXPECT_LT(OpCode(b), OpCode(OpInstanceMultiAlloc{}));  // tag first
  // <=> binds tighter than ==, and the two OpClusterPostInit values compare equal, so the
  // conditional picks OpClusterQuery. The line thus checks that OpClusterDestroy sorts before
  // OpClusterQuery.
  EXPECT_LT(OpCode(OpClusterDestroy{}), OpCode(OpClusterPostInit{}) <=> OpCode(OpClusterPostInit{}) == 0
                                            ? OpCode(OpClusterQuery{})
                                            : OpCode(OpClusterPostInit{}));
}

TEST(OpCodes, SecretsStayOutOfDebugTexts) {
  // Both parameter sets hold a real entry, since with empty ones the searches for the values below
  // would find nothing in any case.
  auto secret = readJSON<SecretParams>(parse(R"({"pw": "hunter2"})")).value();
  auto priv = readJSON<PrivateParams>(parse(R"({"key": "k3y"})")).value();
  OpInstanceReinstall op;
  op.opOsparamsSecret = secret;
  op.opOsparamsPrivate = priv;
  std::string text = show(OpCode(op));
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("k3y"), std::string::npos) << text;
  // The marker has to be there too: a text that dropped the parameters altogether would pass the
  // two checks above.
  EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;
}

// ---- common parameters -----------------------------------------------------------------------------

TEST(CommonOpParams, DefaultsAreWrittenAsFourPairs) {
  // Six fields give only four pairs: unset dry_run and debug_level are left out, while unset
  // depends and comment are written as null.
  EXPECT_EQ(encodeJSON(showJSON(defOpParams())), R"({"priority":0,"depends":null,"comment":null,"reason":[]})");
  EXPECT_EQ(show(defOpParams()),
            "CommonOpParams {opDryRun = Nothing, opDebugLevel = Nothing, opPriority = OpPrioNormal, opDepends = "
            "Nothing, opComment = Nothing, opReason = []}");
  // false, an empty list and an empty comment count as set, so all six keys are written.
  CommonOpParams full = defOpParams();
  full.opDryRun = false;
  full.opDebugLevel = forceNonNeg(3);
  full.opDepends = std::vector<JobDependency>{};
  full.opComment = "";
  full.opReason = {ReasonElem{"src", "why", BigInt(7)}};
  EXPECT_EQ(encodeJSON(showJSON(full)),
            R"({"dry_run":false,"debug_level":3,"priority":0,"depends":[],"comment":"","reason":[["src","why",7]]})");
  // The array form drops the keys and keeps the field order, so the position alone identifies a
  // field.
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(full))), R"([false,3,0,[],"",[["src","why",7]]])");
  // The first field already decides: an unset opDryRun sorts before a present false.
  EXPECT_LT(defOpParams(), full);
}

// Only reason has to be present; for the other five fields null counts as absent. Fractions are
// rounded half to even before the range check: debug_level 2.5 reads as 2 and -0.5 as 0, while
// -0.6 becomes -1 and is refused. A comment may also be an array of single characters, which are
// joined, so ["a", "b"] reads as "ab" but ["ab"] fails. When a key is repeated, its first entry
// wins.
TEST(CommonOpParams, Reading) {
  const std::string allowed = R"(["comment","debug_level","depends","dry_run","priority","reason"])";
  // The first failure in field order is the one reported: {"dry_run": 1} complains about dry_run,
  // although reason is missing as well.
  struct Case {
    const char* json;
    const char* want;  // the record written back, or the failure
  } cases[] = {
      {R"({"reason": []})", R"({"priority":0,"depends":null,"comment":null,"reason":[]})"},
      {R"({"reason": [], "dry_run": null, "debug_level": null, "priority": null, "depends": null, "comment": null})",
       R"({"priority":0,"depends":null,"comment":null,"reason":[]})"},
      {R"({"reason": [], "debug_level": 2.5})", R"({"debug_level":2,"priority":0,"depends":null,"comment":null,"reason":[]})"},
      {R"({"reason": [], "debug_level": 3.5})", R"({"debug_level":4,"priority":0,"depends":null,"comment":null,"reason":[]})"},
      {R"({"reason": [], "debug_level": -0.5})", R"({"debug_level":0,"priority":0,"depends":null,"comment":null,"reason":[]})"},
      {R"({"reason": [], "debug_level": -0.6})",
       "Can't parse value for 'debug_level': Invalid value for non-negative type '-1'"},
      {R"({"reason": [], "debug_level": "3"})", "Can't parse value for 'debug_level': Unable to read Int"},
      {R"({"reason": [], "priority": 10.4})", R"({"priority":10,"depends":null,"comment":null,"reason":[]})"},
      {R"({"reason": [], "priority": -10})", R"({"priority":-10,"depends":null,"comment":null,"reason":[]})"},
      {R"({"reason": [], "priority": 5})", "Can't parse value for 'priority': Invalid string value for type OpSubmitPriority: 5"},
      {R"({"reason": [], "priority": "low"})",
       "Can't parse value for 'priority': Can't parse value for 'OpSubmitPriority': Unable to read Int"},
      {R"({"reason": [], "comment": ["a", "b"]})", R"({"priority":0,"depends":null,"comment":"ab","reason":[]})"},
      {R"({"reason": [], "comment": []})", R"({"priority":0,"depends":null,"comment":"","reason":[]})"},
      {R"({"reason": [], "comment": ["ab"]})", "Can't parse value for 'comment': Unable to read Char"},
      {R"({"reason": [], "comment": 3})", "Can't parse value for 'comment': Unable to read String"},
      {R"({"reason": [], "depends": []})", R"({"priority":0,"depends":[],"comment":null,"reason":[]})"},
      {R"({"reason": [], "depends": 1})", "Can't parse value for 'depends': Unable to read list"},
      {R"({"reason": [["s", "r", 1.5]]})", R"({"priority":0,"depends":null,"comment":null,"reason":[["s","r",2]]})"},
      {R"({"reason": [["s", "r"]]})", "Can't parse value for 'reason': Unable to read Triple"},
      {R"({"reason": [["s", "r", "t"]]})", "Can't parse value for 'reason': Unable to read Integer"},
      {R"({"reason": null})", "Can't parse value for 'reason': Unable to read list"},
      {R"({})", "key 'reason' not found, object contains only []"},
      {R"({"dry_run": 1})", "Can't parse value for 'dry_run': Unable to read Bool"},
      {R"({"comment": "a", "comment": "b", "reason": []})", R"({"priority":0,"depends":null,"comment":"a","reason":[]})"},
      {"[]", "Unable to read JSObject"},
  };
  for (const Case& c : cases) {
    auto r = readJSON<CommonOpParams>(parse(c.json));
    EXPECT_EQ(r.isOk() ? encodeJSON(showJSON(r.value())) : r.error(), c.want) << c.json;
  }
  // The message lists the allowed keys in sorted order, not in the order of the fields.
  auto extra = readJSON<CommonOpParams>(parse(R"({"reason": [], "OP_ID": "x"})"));
  EXPECT_EQ(extra.error(), "Superfluous dictionary keys: [\"OP_ID\"], but only " + allowed + " allowed.");
  // fromDict does not refuse unknown keys, so the common parameters can be read from an object
  // that also carries an opcode's keys.
  EXPECT_TRUE(fromDict<CommonOpParams>(parse(R"({"reason": [], "OP_ID": "x"})").asObject()).isOk());
  // A field that cannot be read is reported ahead of superfluous keys.
  EXPECT_EQ(readJSON<CommonOpParams>(parse(R"({"reason": 1, "OP_ID": "x"})")).error(),
            "Can't parse value for 'reason': Unable to read list");
  // A wrong length is reported as such, before any element's content matters.
  EXPECT_EQ(fromJSArray<CommonOpParams>(JSArray(5)).error(), "Expected 6 arguments, got 5");
  // Default-constructed elements get past the first five fields and fail at reason, the last one,
  // because it insists on a list.
  EXPECT_EQ(fromJSArray<CommonOpParams>(JSArray(6)).error(), "Can't parse value for 'reason': Unable to read list");
}

TEST(CommonOpParams, Ordering) {
  CommonOpParams low = defOpParams(), high = defOpParams();
  low.opPriority = OpSubmitPriority::OpPrioLow;
  high.opPriority = OpSubmitPriority::OpPrioHigh;
  // The fields ahead of the priority are unset in both records, so the priority decides.
  EXPECT_LT(low, high);
  CommonOpParams dry = defOpParams();
  dry.opDryRun = false;
  EXPECT_LT(defOpParams(), dry);
}

// ---- meta-opcodes ----------------------------------------------------------------------------------

JobDependency relative(int64_t k, std::vector<FinalizedJobStatus> st) {
  // k must be strictly negative, since the result of mkNegative is unwrapped without a check; -1
  // means the job directly before.
  return JobDependency{JobDepRelative(mkNegative<int64_t>(k).value()), std::move(st)};
}
JobDependency absolute(int64_t id, std::vector<FinalizedJobStatus> st) {
  // id may be 0 but not negative, as the result of makeJobId is unwrapped unchecked.
  return JobDependency{JobDepAbsolute(makeJobId(id).value()), std::move(st)};
}

// nullopt and an empty list remain different values, and the resolution test compares both. The
// wrapped opcode is the same each time, so two results differ in their dependencies alone.
MetaOpCode withDeps(std::optional<std::vector<JobDependency>> deps) {
  MetaOpCode m = wrapOpCode(OpClusterVerify{});
  m.metaParams.opDepends = std::move(deps);
  return m;
}

TEST(MetaOpCode, WrappingAndSetters) {
  MetaOpCode m = wrapOpCode(OpTagsSet{});
  EXPECT_EQ(metaParams(m), defOpParams());
  // The outer call runs last and replaces the comment: the result is "b", with nothing left of
  // "a".
  MetaOpCode c = setOpComment("b", setOpComment("a", m));
  EXPECT_EQ(c.metaParams.opComment, std::optional<std::string>("b"));
  EXPECT_EQ(c.metaParams.opPriority, OpSubmitPriority::OpPrioNormal);
  // Setting the priority has to leave the comment and the wrapped opcode as they were, which the
  // next three checks confirm.
  MetaOpCode p = setOpPriority(OpSubmitPriority::OpPrioHigh, c);
  EXPECT_EQ(p.metaParams.opPriority, OpSubmitPriority::OpPrioHigh);
  EXPECT_EQ(p.metaParams.opComment, std::optional<std::string>("b"));
  EXPECT_EQ(metaOpCode(p), OpCode(OpTagsSet{}));
  OpClusterVerifyDisks strict;
  strict.opIsStrict = true;
  // All keys share one flat object: the common parameters first, then OP_ID, then the opcode's own
  // fields.
  EXPECT_EQ(encodeJSON(showJSON(wrapOpCode(strict))),
            R"({"priority":0,"depends":null,"comment":null,"reason":[],"OP_ID":"OP_CLUSTER_VERIFY_DISKS","is_strict":true})");
  // Reading has to split that flat object again between the common parameters and the opcode,
  // without either side rejecting the other's keys.
  auto back = readJSON<MetaOpCode>(showJSON(p));
  ASSERT_TRUE(back.isOk()) << back.error();
  EXPECT_EQ(back.value(), p);
}

// A relative dependency is added to the job's own id, so -1 seen from job 10 becomes 9. Absolute
// ones pass through, and the order of the list and the status lists are kept.
TEST(MetaOpCode, ResolvingDependencies) {
  using S = FinalizedJobStatus;
  auto jid = [](int64_t n) { return makeJobId(n).value(); };
  // Missing dependencies stay missing and, in the next check, an empty list stays an empty list.
  EXPECT_EQ(resolveDependencies(withDeps(std::nullopt), jid(0)).value(), withDeps(std::nullopt));
  EXPECT_EQ(resolveDependencies(withDeps(std::vector<JobDependency>{}), jid(5)).value(),
            withDeps(std::vector<JobDependency>{}));
  auto in10 = resolveDependencies(
      withDeps(std::vector{relative(-1, {S::JobStatusSuccessful}), absolute(3, {S::JobStatusSuccessful, S::JobStatusFailed})}),
      jid(10));
  EXPECT_EQ(in10.value(),
            withDeps(std::vector{absolute(9, {S::JobStatusSuccessful}), absolute(3, {S::JobStatusSuccessful, S::JobStatusFailed})}));
  // 2 - 2 = 0 is still a valid job id; going one further back gives -1 and fails.
  EXPECT_EQ(resolveDependencies(withDeps(std::vector{relative(-2, {})}), jid(2)).value(),
            withDeps(std::vector{absolute(0, {})}));
  EXPECT_EQ(resolveDependencies(withDeps(std::vector{relative(-3, {})}), jid(2)).error(), "Invalid value for job ID ' -1'");
  // The first entry that fails supplies the error: 4 - 6 = -2 is reported, not the -3 of the
  // second entry.
  EXPECT_EQ(resolveDependencies(withDeps(std::vector{relative(-6, {}), relative(-7, {})}), jid(4)).error(),
            "Invalid value for job ID ' -2'");
  // An absolute id is not compared with the job's own, so 99 is accepted for job 4.
  EXPECT_EQ(resolveDependencies(withDeps(std::vector{absolute(99, {})}), jid(4)).value(), withDeps(std::vector{absolute(99, {})}));
}

// ---- literals ----------------------------------------------------------------------------------------

TEST(OpCodeLiterals, Renderings) {
  auto idx = [](int64_t n) { return mkDiskIndex(n).value(); };
  // One "add" modification makes this list non-empty, which is what turns rendering from "[]" into
  // a refusal below.
  auto nics = readSetParams<INicParams>(parse(R"([["add", 1, {}]])")).value();
  // Sets are written in declaration order and without quotes, so ECLUSTERCFG comes first although
  // ENODEHV was given first. A JSON object keeps the order of its keys, here b before a, and
  // writes null and booleans as JSNull and JSBool.
  struct Case {
    std::string got, want;
  } cases[] = {
      {showValue(idx(0)), "0"},
      {showValueList(std::vector{idx(0), idx(2), idx(3)}), "[0,2,3]"},
      {showValueList(std::vector<IDiskParams>{}), "[]"},
      {showValue(SetParamsMods<IDiskParams>()), "[]"},
      {showValueList(std::vector{SetParamsMods<INicParams>(), SetParamsMods<INicParams>()}), "[[],[]]"},
      {showValue(forceNonNeg(120)), "120"},
      {showValueList(std::vector{forceNonNeg(1), forceNonNeg(2)}), "[1,2]"},
      {showValue(nes("node1")), "\"node1\""},
      {showValueList(std::vector{nes("a"), nes("b")}), "[\"a\",\"b\"]"},
      {showValue(RecreateDisksInfo()), "[]"},
      {showValue(readJSON<RecreateDisksInfo>(parse("[0, 2]")).value()), "[0,2]"},
      {showValue(ExportMode::ExportModeRemote), "\"remote\""},
      {showValue(ListSet<CVErrorCode>{{CVErrorCode::CvENODEHV, CVErrorCode::CvECLUSTERCFG}}), "[ECLUSTERCFG,ENODEHV]"},
      {showValue(ListSet<VerifyOptionalChecks>{}), "[]"},
      {showValue(readJSON<JSONObject>(parse(R"({"b": null, "a": {"x": true}})")).value()),
       "{\"b\":JSNull, \"a\":{\"x\":JSBool True}}"},
      {showValueList(std::vector<INicParams>{}), "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // The calls are wrapped in functions so that the exception is raised inside the try block below
  // and not while the table is being built. Refusal can depend on the content: empty lists of
  // these types render above, and a single filled element is enough to fail.
  struct Refusal {
    std::function<void()> render;
    const char* message;
  } refusals[] = {
      {[] { showValue(IDiskParams{}); }, "OpCodes.showValue(IDiskParams): unhandled case"},
      {[] { showValueList(std::vector{IDiskParams{}}); }, "OpCodes.showValue(IDiskParams): unhandled case"},
      {[&] { showValue(nics); }, "OpCodes.showValue(SetParamsMods): unhandled case"},
      {[&] { showValueList(std::vector{SetParamsMods<INicParams>(), nics}); },
       "OpCodes.showValue(SetParamsMods): unhandled case"},
      {[] { showValue(readJSON<RecreateDisksInfo>(parse("[[0, {}]]")).value()); },
       "OpCodes.showValue(IDiskParams): unhandled case"},
      {[] { showValue(INicParams{}); }, "instance PyValue INicParams: not implemented"},
      {[] { showValueList(std::vector{INicParams{}}); }, "instance PyValue INicParams: not implemented"},
  };
  for (const Refusal& r : refusals) {
    try {
      r.render();
      // A call that renders without throwing has to be reported here, since the catch block would
      // never run.
      ADD_FAILURE() << r.message << " not raised";
    } catch (const ProgrammingError& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}

// ---- reading kinds through their declarations ---------------------------------------------------

TEST(OpCodes, DefaultsDependOnTheKind) {
  // OP_ID selects the kind, and that kind's declaration then supplies the defaults for absent
  // keys.
  auto read = [](const char* text) { return sumFromDict<OpCode>(parse(text).asObject()); };
  auto activate = read(R"({"OP_ID": "OP_INSTANCE_ACTIVATE_DISKS", "instance_name": "vm"})");
  ASSERT_TRUE(activate.isOk()) << activate.error();
  EXPECT_FALSE(opWaitForSync(activate.value()));
  auto grow = read(R"({"OP_ID": "OP_INSTANCE_GROW_DISK", "instance_name": "vm", "disk": 0, "amount": 1})");
  ASSERT_TRUE(grow.isOk()) << grow.error();
  // The same key and accessor as for the previous opcode, which gave false: the default belongs to
  // the kind, not to the key.
  EXPECT_TRUE(opWaitForSync(grow.value()));
  auto exportOp = read(R"({"OP_ID": "OP_BACKUP_EXPORT", "instance_name": "vm", "target_node": "n1"})");
  ASSERT_TRUE(exportOp.isOk()) << exportOp.error();
  EXPECT_EQ(opExportMode(exportOp.value()), ExportMode::ExportModeLocal);
  // mode has no default for this kind, so leaving it out is an error, where OP_BACKUP_EXPORT above
  // falls back to local.
  EXPECT_TRUE(read(R"({"OP_ID": "OP_BACKUP_PREPARE", "instance_name": "vm"})").isBad());
  // Index 16 itself is refused, so the upper bound named in the message is exclusive.
  EXPECT_EQ(read(R"({"OP_ID": "OP_INSTANCE_GROW_DISK", "instance_name": "vm", "disk": 16, "amount": 1})").error(),
            "Can't parse value for 'disk': Invalid value for disk index '16', required between 0 and 16");
}

}  // namespace
}  // namespace corvel
