/*
 * Declares a small opcode catalogue from macro tables and checks its identifiers, dictionary form,
 * field lists and descriptors for the scripting side. The record macros define the cases, a
 * variant joins them, and corvelSumDecl ties the variant to a declaration with one description for
 * each case. The generic functions such as showJSON, readJSON and opID then work on the variant.
 * Further variants at the end are built wrongly to show which mistakes makeOpCodeDecl or
 * descriptors() refuses.
 */
#include <gtest/gtest.h>

#include <functional>

#include "../support/JsonText.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/THH/OpCodeDecl.hpp"

namespace corvel::optest {

// A few catalogue-shaped opcodes sharing parameters, as the opcode table declares them.
inline Field<std::string> pInstanceName() {
  return withDoc("Instance name", simpleField<std::string>("instance_name", "NonEmptyString"));
}
inline Field<std::string> pGroupName() {
  return withDoc("Group name", simpleField<std::string>("group_name", "NonEmptyString"));
}
// The default lets the key be missing from the input, and it also appears as a literal in the
// descriptor.
inline Field<bool> pDebugSimulateErrors() {
  return defaultField(false, simpleField<bool>("debug_simulate_errors", "Bool"));
}
inline Field<std::string> pMigrationMode() {
  return optionalField(simpleField<std::string>("mode", "MigrationMode"));
}
// The JSON key stays live while the selector becomes OldLiveMode, so the member is opOldLiveMode.
inline Field<bool> pLive() { return optionalField(renameField("OldLiveMode", simpleField<bool>("live", "Bool"))); }
// Written as null when absent, whereas the two optional fields above are left out.
inline Field<std::string> pComment() { return optionalNullSerField(simpleField<std::string>("comment", "String")); }

// An empty table is valid and gives an opcode whose dictionary holds only OP_ID.
#define POST_INIT_FIELDS(F, X)
#define VERIFY_GROUP_FIELDS(F, X)                                        \
  F(X, GroupName, (pGroupName()), std::string)                          \
  F(X, DebugSimulateErrors, (pDebugSimulateErrors()), bool)
// A selector must match its field, so a field whose key would give another name is renamed first.
// InstanceName and InstanceName2 share the key instance_name on purpose of the test, which shows
// how duplicates are written and listed.
#define MIGRATE_FIELDS(F, X)                                             \
  F(X, MigrationMode, (renameField("MigrationMode", pMigrationMode())), std::optional<std::string>) \
  F(X, InstanceName, (pInstanceName()), std::string)                    \
  F(X, OldLiveMode, (pLive()), std::optional<bool>)                     \
  F(X, Comment, (pComment()), std::optional<std::string>)               \
  F(X, InstanceName2, (renameField("InstanceName2", simpleField<std::string>("instance_name", "String"))), std::string)
CORVEL_DECLARE_RECORD(OpClusterPostInit, op, POST_INIT_FIELDS)
CORVEL_DECLARE_RECORD(OpClusterVerifyGroup, op, VERIFY_GROUP_FIELDS)
CORVEL_DECLARE_RECORD(OpInstanceMigrate, op, MIGRATE_FIELDS)
CORVEL_DEFINE_OPCODE_RECORD(OpClusterPostInit, POST_INIT_FIELDS)
CORVEL_DEFINE_OPCODE_RECORD(OpClusterVerifyGroup, VERIFY_GROUP_FIELDS)
CORVEL_DEFINE_OPCODE_RECORD(OpInstanceMigrate, MIGRATE_FIELDS)

struct OpCode : std::variant<OpClusterPostInit, OpClusterVerifyGroup, OpInstanceMigrate> {
  using variant::variant;
};
// The pointer argument has no name and only selects the overload for this variant. The static is
// built on the first call and then shared, so references to it stay valid.
const SumDecl& corvelSumDecl(const OpCode*) {
  // Each entry holds the case name, the result type, a text and the name of the descriptive field.
  // Entries must follow the order of the variant's alternatives, which is checked when the
  // declaration is built.
  static const SumDecl d = makeOpCodeDecl<OpCode>({{"OpClusterPostInit", "Bool", "Post cluster initialization.", ""},
                                                   {"OpClusterVerifyGroup", "Maybe NonEmptyString", "Verify a group.", "group_name"},
                                                   {"OpInstanceMigrate", "()", "Migrate an instance.", "instance_name"}});
  return d;
}

using mirdex_test::json;

// Each capital letter starts a new word and digits do not, so OpABC2x becomes OP_A_B_C2X. The
// reason source drops the leading Op and lowers the rest, which leaves nothing after the prefix
// for the bare name Op.
TEST(OpCodeDecl, IdentifiersAndReasonSources) {
  struct Case {
    const char* name;
    const char* id;
    const char* reason;
  } cases[] = {
      {"OpInstanceMigrate", "OP_INSTANCE_MIGRATE", "zvt:opcode:instance_migrate"},
      {"OpOobCommand", "OP_OOB_COMMAND", "zvt:opcode:oob_command"},
      {"OpNodeQueryvols", "OP_NODE_QUERYVOLS", "zvt:opcode:node_queryvols"},
      {"OpClusterActivateMasterIp", "OP_CLUSTER_ACTIVATE_MASTER_IP", "zvt:opcode:cluster_activate_master_ip"},
      {"OpInstanceMultiAlloc", "OP_INSTANCE_MULTI_ALLOC", "zvt:opcode:instance_multi_alloc"},
      {"OpTestJqueue", "OP_TEST_JQUEUE", "zvt:opcode:test_jqueue"},
      {"OpABC2x", "OP_A_B_C2X", "zvt:opcode:a_b_c2x"},
      {"Op", "OP", "zvt:opcode:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deCamelCase(c.name), c.id);
    EXPECT_EQ(opLowerStrip("zvt:opcode:", c.name), c.reason);
  }
  EXPECT_EQ(deCamelCase(""), "");
  // A lower-case first letter gets no underscore before it, and the prefix Op is not needed here;
  // only opLowerStrip insists on it.
  EXPECT_EQ(deCamelCase("queryTags"), "QUERY_TAGS");
  try {
    opLowerStrip("zvt:opcode:", "QueryTags");
    FAIL();
  } catch (const ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "QueryTags doesn't start with Op");
  }
  EXPECT_EQ(sumDecl<OpCode>().allIds(),
            (std::vector<std::string>{"OP_CLUSTER_POST_INIT", "OP_CLUSTER_VERIFY_GROUP", "OP_INSTANCE_MIGRATE"}));
  EXPECT_EQ(sumOpId(OpCode(OpInstanceMigrate{})), "OP_INSTANCE_MIGRATE");
}

TEST(OpCodeDecl, DictionaryForm) {
  // The values follow the table: mode, instance name, live, comment, second instance name.
  OpCode m = OpInstanceMigrate{std::nullopt, "inst1", true, std::nullopt, "inst1"};
  // The absent mode is missing, the absent comment is null, and instance_name appears twice
  // because two fields write it.
  EXPECT_EQ(encodeJSON(showJSON(m)),
            R"({"OP_ID":"OP_INSTANCE_MIGRATE","instance_name":"inst1","live":true,"comment":null,"instance_name":"inst1"})");
  EXPECT_EQ(encodeJSON(showJSON(OpCode(OpClusterPostInit{}))), R"({"OP_ID":"OP_CLUSTER_POST_INIT"})");
  // Both instance names hold inst1, so the equality does not depend on which of the duplicate keys
  // is read.
  auto back = readJSON<OpCode>(showJSON(m));
  ASSERT_TRUE(back.isOk()) << back.error();
  EXPECT_EQ(back.value(), m);
  // OP_ID need not be the first key. The missing debug_simulate_errors takes its default, false.
  auto g = readJSON<OpCode>(json(R"({"group_name":"g","OP_ID":"OP_CLUSTER_VERIFY_GROUP"})"));
  ASSERT_TRUE(g.isOk()) << g.error();
  EXPECT_EQ(std::get<OpClusterVerifyGroup>(g.value()).opDebugSimulateErrors, false);
  EXPECT_EQ(show(g.value()), R"(OpClusterVerifyGroup {opGroupName = "g", opDebugSimulateErrors = False})");
  EXPECT_EQ(show(OpCode(OpClusterPostInit{})), "OpClusterPostInit");

  // The identifier is settled before the fields: without a usable OP_ID nothing is said about the
  // other keys. For the bare OP_INSTANCE_MIGRATE the optional mode may be missing, so the first
  // complaint is about instance_name. The allowed keys in a superfluous-key message are sorted and
  // include OP_ID.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"group_name":"g"})", R"(key 'OP_ID' not found, object contains only ["group_name"])"},
      {R"({"OP_ID":5})", "key 'OP_ID': Unable to read String"},
      {R"({"OP_ID":"op_instance_migrate"})", "Unknown opcode op_instance_migrate"},
      {R"({"OP_ID":"OP_INSTANCE_MIGRATE"})", R"(key 'instance_name' not found, object contains only ["OP_ID"])"},
      {R"({"OP_ID":"OP_CLUSTER_POST_INIT","x":1})", R"(Superfluous dictionary keys: ["x"], but only ["OP_ID"] allowed.)"},
      {R"({"OP_ID":"OP_CLUSTER_VERIFY_GROUP","group_name":"g","x":1})",
       R"(Superfluous dictionary keys: ["x"], but only ["OP_ID","debug_simulate_errors","group_name"] allowed.)"},
      {"[]", "Unable to read JSObject"},
  };
  for (const auto& c : cases) {
    auto r = readJSON<OpCode>(json(c.json));
    // ASSERT ends the test at the first row that is read successfully, since error() belongs to a
    // failed result.
    ASSERT_TRUE(r.isBad()) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(OpCodeDecl, FieldListsAndDescriptors) {
  const SumDecl& d = sumDecl<OpCode>();
  // The list is sorted and free of duplicates: five fields give four keys because instance_name is
  // shared.
  EXPECT_EQ(d.fieldsOfId("OP_INSTANCE_MIGRATE"), (std::vector<std::string>{"comment", "instance_name", "live", "mode"}));
  // An opcode without fields and an unknown identifier both give an empty list, so emptiness alone
  // does not tell them apart. The lookup takes the exact identifier, neither the case name nor
  // lower case.
  EXPECT_TRUE(d.fieldsOfId("OP_CLUSTER_POST_INIT").empty());
  EXPECT_TRUE(d.fieldsOfId("OpInstanceMigrate").empty());
  EXPECT_TRUE(d.fieldsOfId("op_instance_migrate").empty());

  // Descriptors come in the order of the cases and their fields in table order, unlike the sorted
  // names above.
  std::vector<OpCodeDescriptor> py = d.descriptors();
  // ASSERT guards the indexing that follows.
  ASSERT_EQ(py.size(), 3u);
  EXPECT_EQ(py[0].ocdName, "OpClusterPostInit");
  EXPECT_EQ(showValue(py[0].ocdType), "ht.TBool");
  EXPECT_TRUE(py[0].ocdFields.empty());
  // ocdDescr is the fourth part of the description entry, the field name, and not the sentence in
  // the third; this case has none.
  EXPECT_EQ(py[0].ocdDescr, "");
  EXPECT_EQ(showValue(py[1].ocdType), "ht.TMaybe(ht.TNonEmptyString)");
  EXPECT_EQ(py[1].ocdDescr, "group_name");
  ASSERT_EQ(py[1].ocdFields.size(), 2u);
  EXPECT_EQ(py[1].ocdFields[0].ocfName, "group_name");
  EXPECT_EQ(py[1].ocdFields[0].ocfDoc, "Group name");
  // A required field has no default at all, while the next one carries its default as the Python
  // literal False.
  EXPECT_FALSE(py[1].ocdFields[0].ocfDefl.has_value());
  ASSERT_TRUE(py[1].ocdFields[1].ocfDefl.has_value());
  EXPECT_EQ(py[1].ocdFields[1].ocfDefl->showValue(), "False");
  EXPECT_EQ(showValue(py[1].ocdFields[1].ocfType), "ht.TBool");
  EXPECT_EQ(showValue(py[2].ocdFields[0].ocfType), "ht.TMaybe(ht.TMigrationMode)");
  // An optional Bool has a type of its own, ht.TMaybeBool, and is not built from ht.TMaybe as the
  // migration mode is.
  EXPECT_EQ(showValue(py[2].ocdFields[2].ocfType), "ht.TMaybeBool");
  EXPECT_EQ(showValue(py[2].ocdType), "ht.TNone");
}

TEST(OpCodeDecl, CatalogueNames) {
  EXPECT_EQ(opID(OpCode(OpClusterVerifyGroup{})), "OP_CLUSTER_VERIFY_GROUP");
  EXPECT_EQ(allOpIDs<OpCode>(),
            (std::vector<std::string>{"OP_CLUSTER_POST_INIT", "OP_CLUSTER_VERIFY_GROUP", "OP_INSTANCE_MIGRATE"}));
  EXPECT_EQ(allOpFields<OpCode>("OP_CLUSTER_VERIFY_GROUP"),
            (std::vector<std::string>{"debug_simulate_errors", "group_name"}));
  EXPECT_TRUE(allOpFields<OpCode>("OP_UNKNOWN").empty());
  ASSERT_EQ(pyClasses<OpCode>().size(), 3u);
  EXPECT_EQ(pyClasses<OpCode>()[2].ocdDescr, "instance_name");
  EXPECT_EQ(genOpLowerStrip<OpCode>("zvt:opcode:"),
            (std::vector<std::string>{"zvt:opcode:cluster_post_init", "zvt:opcode:cluster_verify_group",
                                      "zvt:opcode:instance_migrate"}));
  // A catalogue whose descriptions do not match its cases is refused when it is built.
  try {
    // The count is compared with the number of alternatives, three against one.
    makeOpCodeDecl<OpCode>({{"OpClusterPostInit", "Bool", "", ""}});
    FAIL();
  } catch (const ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "The opcode declaration has 3 cases but 1 descriptions.");
  }
  // Two swapped entries would give one case the other's descriptive key.
  try {
    // The names are checked by position, so the message is about the second entry, the first that
    // is out of place.
    makeOpCodeDecl<OpCode>({{"OpClusterPostInit", "Bool", "", ""},
                            {"OpInstanceMigrate", "()", "", "instance_name"},
                            {"OpClusterVerifyGroup", "Maybe NonEmptyString", "", "group_name"}});
    FAIL();
  } catch (const ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "The opcode declaration describes \"OpInstanceMigrate\" in the place of OpClusterVerifyGroup.");
  }
}

// Two opcodes whose shared accessor opCount differs in type, and one with another prefix.
#define OP_A_FIELDS(F, X) F(X, Count, (simpleField<int64_t>("count", "Int")), int64_t)
#define OP_B_FIELDS(F, X) F(X, Count, (simpleField<std::string>("count", "String")), std::string)
// The first two records share the accessor opCount with different types. The third reuses the
// first table under the prefix arg, so its type agrees and the prefix is its only fault against
// the rules.
CORVEL_DECLARE_RECORD(OpTestA, op, OP_A_FIELDS)
CORVEL_DECLARE_RECORD(OpTestB, op, OP_B_FIELDS)
CORVEL_DECLARE_RECORD(OpTestC, arg, OP_A_FIELDS)
CORVEL_DEFINE_OPCODE_RECORD(OpTestA, OP_A_FIELDS)
CORVEL_DEFINE_OPCODE_RECORD(OpTestB, OP_B_FIELDS)
CORVEL_DEFINE_RECORD(OpTestC, arg, OP_A_FIELDS)
struct MixedOps : std::variant<OpTestA, OpTestB> {
  using variant::variant;
};
struct PrefixOps : std::variant<OpTestA, OpTestC> {
  using variant::variant;
};
// A case with a default, defined as a plain record: its default has no literal.
#define OP_D_FIELDS(F, X) F(X, Force, (defaultField(false, simpleField<bool>("force", "Bool"))), bool)
// The declaration is like that of the other opcodes; the plain CORVEL_DEFINE_RECORD is what leaves
// the default without a literal.
CORVEL_DECLARE_RECORD(OpTestD, op, OP_D_FIELDS)
CORVEL_DEFINE_RECORD(OpTestD, op, OP_D_FIELDS)
struct PlainOps : std::variant<OpTestD> {
  using variant::variant;
};

TEST(OpCodeDecl, CasesAgreeOnAccessors) {
  // The first two rows fail inside makeOpCodeDecl. The third declaration can be built and fails
  // only when descriptors() needs the literal of the default.
  struct Case {
    std::function<void()> build;
    const char* message;
  } cases[] = {
      {[] { makeOpCodeDecl<MixedOps>({{"OpTestA", "()", "", ""}, {"OpTestB", "()", "", ""}}); },
       "OpTestB: opCount has another type than in OpTestA"},
      {[] { makeOpCodeDecl<PrefixOps>({{"OpTestA", "()", "", ""}, {"OpTestC", "()", "", ""}}); },
       "OpTestC: opcode parameters take the prefix op, not arg"},
      {[] { makeOpCodeDecl<PlainOps>({{"OpTestD", "()", "", ""}}).descriptors(); },
       "Field force: its default has no literal for the scripting side (define the case with "
       "CORVEL_DEFINE_OPCODE_RECORD, over a type with PyValue)."},
  };
  for (const auto& c : cases) {
    try {
      c.build();
      // ADD_FAILURE records the missing exception and lets the loop go on, where FAIL would leave
      // the test and skip the other rows.
      ADD_FAILURE() << c.message;
    } catch (const ProgrammingError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace corvel::optest
