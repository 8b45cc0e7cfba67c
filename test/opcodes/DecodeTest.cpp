// Reading opcodes and meta-opcodes from their JSON objects: dispatch on "OP_ID", the order of the
// failures, the reading kinds and value rules of the fields, the kinds with readers of their own,
// and the round trip of every kind through the writer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/OpCodes.hpp"

namespace corvel {
namespace {

// How a row is read.
enum class Via {
  Op,    // readJSON of OpCode
  Meta,  // readJSON of MetaOpCode
  Ops,   // readJSONs of OpCode
  Dict,  // fromDict of OpCode: no check of unconsumed keys
  MetaDict,  // fromDict of MetaOpCode
};

// One input and the single string expected from it. Good and bad readings share the field want
// because outcome() folds both into text: an object written back by the writer, or the failure
// message. A row is therefore exact to the character, including the order in which the writer puts
// the keys and the absence of spaces between them.
struct Row {
  Via via;
  // Plain pointers are enough here because rows are built from string literals, which live as long
  // as the program. The later tests glue their texts together at run time and use a struct of
  // std::string instead.
  const char* json;
  // The value read, as the writer gives it back, or the exact failure.
  const char* want;
};

// Turns a reading of one opcode, one meta-opcode or a list of opcodes into a comparable string.
// Reading {"OP_ID": "OP_CLUSTER_DESTROY"} gives {"OP_ID":"OP_CLUSTER_DESTROY"}, while {} gives the
// text of the failure about the missing key. The value is taken only on success and the error only
// on failure.
template <class T>
std::string outcome(const Result<T>& r) {
  return r.isOk() ? encodeJSON(showJSON(r.value())) : r.error();
}

// Sends a parsed value through the entry point that the row names. The way in matters for the same
// input: with an unknown key "x", OP_CLUSTER_DESTROY fails through Op but reads through Dict.
std::string decode(Via via, const JSValue& v) {
  switch (via) {
    case Via::Op: return outcome(readJSON<OpCode>(v));
    case Via::Meta: return outcome(readJSON<MetaOpCode>(v));
    case Via::Ops: return outcome(readJSONs<OpCode>(v));
    // fromDict takes the members of an object and not a JSValue, so anything else has to be turned
    // away before asObject(). The text "not an object" belongs to this helper, not to the readers,
    // and no row expects it.
    case Via::Dict:
      if (!v.isObject()) return "not an object";
      return outcome(fromDict<OpCode>(v.asObject()));
    case Via::MetaDict:
      if (!v.isObject()) return "not an object";
      return outcome(fromDict<MetaOpCode>(v.asObject()));
  }
  // Reached only if via matches no case. An enumerator added to Via without a case of its own ends
  // here, and its rows then show up as mismatches against an empty string.
  return "";
}

// Runs a table row by row. A wrong outcome is recorded and the loop goes on, but a row whose text
// is not JSON ends the whole table, because ASSERT_TRUE returns from this function. The input is
// added to each message since the reported source line is the one in this loop, not that of the
// row.
void check(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    // Parsing is kept apart from decoding so that a typing error in a row is reported as such and
    // cannot be taken for a reading failure.
    auto v = parseJSON(r.json);
    ASSERT_TRUE(v.isOk()) << r.json;
    EXPECT_EQ(decode(r.via, v.value()), r.want) << r.json;
  }
}

// Short names that let a row begin with {Op, ...}. The tests with their own tables also pass Op
// straight to decode().
constexpr Via Op = Via::Op, Meta = Via::Meta, Ops = Via::Ops, Dict = Via::Dict, MetaDict = Via::MetaDict;

// Pins which failure wins when an input has several. The value must be an object; a meta-opcode
// then reads its common parameters; then comes "OP_ID"; then the parameters of the kind;
// unconsumed keys come last. So {"OP_ID": "nope", "dry_run": 1, "reason": []} complains about
// dry_run, and the unknown identifier shows only once dry_run is gone.
TEST(Decode, DispatchAndFailureOrder) {
  // The two kinds of key list in the messages are ordered differently. "object contains only"
  // repeats the keys as they stand in the input, while the superfluous and the allowed keys are
  // sorted: "zz" before "a\"b" in the input is reported as "a\"b","zz", and "OP_ID" precedes the
  // lower-case names. In the written meta-opcodes an absent dry_run or debug_level is left out,
  // whereas an absent depends or comment is written as null and priority as 0.
  check({
      {Op, R"({})", "key 'OP_ID' not found, object contains only []"},
      {Op, R"({"OP_ID": 5})", "key 'OP_ID': Unable to read String"},
      {Op, R"({"OP_ID": null})", "key 'OP_ID': Unable to read String"},
      {Op, R"({"OP_ID": {}})", "key 'OP_ID': Unable to read String"},
      {Op, R"({"OP_ID": ["OP"]})", "key 'OP_ID': Unable to read Char"},
      {Op, R"({"OP_ID": ["O","P","_","C","L","U","S","T","E","R","_","D","E","S","T","R","O","Y"]})",
       R"({"OP_ID":"OP_CLUSTER_DESTROY"})"},
      {Op, R"({"OP_ID": "op_cluster_destroy"})", "Unknown opcode op_cluster_destroy"},
      {Op, R"({"OP_ID": "OP_CLUSTER_DESTROY "})", "Unknown opcode OP_CLUSTER_DESTROY "},
      {Op, R"({"OP_ID": "OpClusterDestroy"})", "Unknown opcode OpClusterDestroy"},
      // Outside text with control characters is echoed escaped.
      {Op, R"({"OP_ID": "OP_X\n\u001b[2J\u007f"})", R"(Unknown opcode OP_X\u000a\u001b[2J\u007f)"},
      // An unknown identifier reads no parameter.
      {Op, R"({"OP_ID": "op_test_delay", "duration": "soon"})", "Unknown opcode op_test_delay"},
      {Op, R"({"OP_ID": "OP_CLUSTER_DESTROY", "OP_ID": "OP_CLUSTER_QUERY"})", R"({"OP_ID":"OP_CLUSTER_DESTROY"})"},
      {Op, R"({"OP_ID": "OP_CLUSTER_DESTROY", "x": 1})",
       R"(Superfluous dictionary keys: ["x"], but only ["OP_ID"] allowed.)"},
      {Dict, R"({"OP_ID": "OP_CLUSTER_DESTROY", "x": 1})", R"({"OP_ID":"OP_CLUSTER_DESTROY"})"},
      {Op, R"({"OP_ID": "OP_CLUSTER_QUERY", "force": true})",
       R"(Superfluous dictionary keys: ["force"], but only ["OP_ID"] allowed.)"},
      {Op, R"({"OP_ID": "OP_CLUSTER_DESTROY", "comment": "c", "reason": []})",
       R"(Superfluous dictionary keys: ["comment","reason"], but only ["OP_ID"] allowed.)"},
      {Meta, R"({"OP_ID": "OP_CLUSTER_DESTROY", "comment": "c", "reason": []})",
       R"({"priority":0,"depends":null,"comment":"c","reason":[],"OP_ID":"OP_CLUSTER_DESTROY"})"},
      // A reading failure comes before any superfluous key.
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "zz": 1})", R"(key 'duration' not found, object contains only ["OP_ID","zz"])"},
      {Op, R"({"OP_ID": "OP_TAGS_SEARCH", "pattern": "^db", "zz": 1, "a\"b": 2})",
       R"(Superfluous dictionary keys: ["a\"b","zz"], but only ["OP_ID","pattern"] allowed.)"},
      {Op, R"([])", "Unable to read JSObject"},
      {Op, R"("OP_CLUSTER_DESTROY")", "Unable to read JSObject"},
      // Meta-opcodes: the common parameters are read first, on the same object.
      {Meta, R"({"OP_ID": "OP_CLUSTER_DESTROY"})", R"(key 'reason' not found, object contains only ["OP_ID"])"},
      {Meta, R"({"OP_ID": "nope", "dry_run": 1, "reason": []})", "Can't parse value for 'dry_run': Unable to read Bool"},
      {Meta, R"({"OP_ID": "nope", "reason": []})", "Unknown opcode nope"},
      {Meta, R"({"reason": []})", R"(key 'OP_ID' not found, object contains only ["reason"])"},
      {Meta, R"({"reason": [], "OP_ID": "OP_GROUP_REMOVE"})",
       R"(key 'group_name' not found, object contains only ["reason","OP_ID"])"},
      {Meta, R"({"reason": [], "OP_ID": "OP_GROUP_REMOVE", "group_name": "g", "force": true})",
       R"(Superfluous dictionary keys: ["force"], but only ["OP_ID","comment","debug_level","depends","dry_run","group_name","priority","reason"] allowed.)"},
      {Meta, R"({"reason": [["gnt:client", "why", 1.5e9]], "priority": 10, "debug_level": 2, "OP_ID": "OP_GROUP_REMOVE", "group_name": "g"})",
       R"({"debug_level":2,"priority":10,"depends":null,"comment":null,"reason":[["gnt:client","why",1500000000]],"OP_ID":"OP_GROUP_REMOVE","group_name":"g"})"},
      {Meta, R"([{"reason": []}])", "Unable to read JSObject"},
      {MetaDict, R"({"reason": [], "OP_ID": "OP_GROUP_REMOVE", "group_name": "g", "force": true})",
       R"({"priority":0,"depends":null,"comment":null,"reason":[],"OP_ID":"OP_GROUP_REMOVE","group_name":"g"})"},
      {MetaDict, R"({"OP_ID": "OP_GROUP_REMOVE", "group_name": "g"})",
       R"(key 'reason' not found, object contains only ["OP_ID","group_name"])"},
      // Lists of opcodes: the first failing element decides, without its position.
      {Ops, R"([{"OP_ID": "OP_CLUSTER_DESTROY"}, {}, {"OP_ID": "x"}])", "key 'OP_ID' not found, object contains only []"},
      {Ops, R"([{"OP_ID": "OP_CLUSTER_DESTROY"}, {"OP_ID": "OP_CLUSTER_QUERY"}])",
       R"([{"OP_ID":"OP_CLUSTER_DESTROY"},{"OP_ID":"OP_CLUSTER_QUERY"}])"},
      {Ops, R"([{"OP_ID": "OP_CLUSTER_DESTROY", "x": 1}])",
       R"(Superfluous dictionary keys: ["x"], but only ["OP_ID"] allowed.)"},
      {Ops, R"([])", "[]"},
      {Ops, R"({})", "Unable to read list"},
      {Ops, R"(null)", "Unable to read list"},
  });
}

// Checks the set of consumed keys that fromDictWKeys returns beside the value. It follows from the
// kind and not from the input, and it matches the allowed list printed in the superfluous-key
// messages.
TEST(Decode, ConsumedKeysAreTheKindsKeys) {
  // The parsed document is a temporary that lives until the end of this full expression, so the
  // object taken from it stays valid during the call.
  auto op = fromDictWKeys<OpCode>(parseJSON(R"({"OP_ID": "OP_CLUSTER_DESTROY", "x": 1})").value().asObject());
  // The message is streamed only when the assertion fails, so error() is not called on a good
  // result.
  ASSERT_TRUE(op.isOk()) << op.error();
  // "x" is present in the input but missing from the set, and the reading still succeeds: this
  // entry point reports what was consumed and leaves the complaint about the rest to its caller.
  EXPECT_EQ(op.value().second, mkUsedKeys({"OP_ID"}));
  auto tags = fromDictWKeys<OpCode>(parseJSON(R"({"OP_ID": "OP_TAGS_GET", "kind": "cluster"})").value().asObject());
  ASSERT_TRUE(tags.isOk()) << tags.error();
  // "name" and "use_locking" are not in the input, yet they count as consumed. A key that is
  // optional or has a default belongs to the kind whether or not it was given.
  EXPECT_EQ(tags.value().second, mkUsedKeys({"OP_ID", "kind", "name", "use_locking"}));
  auto meta = fromDictWKeys<MetaOpCode>(parseJSON(R"({"OP_ID": "OP_TAGS_SEARCH", "pattern": "x", "reason": []})").value().asObject());
  ASSERT_TRUE(meta.isOk()) << meta.error();
  // A meta-opcode consumes the union of the common parameters and those of its inner opcode, here
  // "pattern". If either half were missing from the set, keys of that half would look superfluous.
  EXPECT_EQ(meta.value().second,
            mkUsedKeys({"OP_ID", "comment", "debug_level", "depends", "dry_run", "pattern", "priority", "reason"}));
}

// Covers how absent and null keys are treated and what each basic type accepts. A required key
// that is absent is "not found", but a null there goes to the reader of the type: duration refuses
// it, while the raw values of OP_TEST_DUMMY take null as a value. For a key with a default or an
// optional one, null means the same as leaving it out.
TEST(Decode, ReadingKindsAndValueRules) {
  // What OP_TEST_DELAY looks like when only its duration is given. Keys with a default are written
  // with it, and on_node_uuids is missing because it is optional and has no default. Two rows
  // share this text, one leaving the other keys out and one setting them to null, which shows that
  // both read alike.
  const char* delay0 =
      R"({"OP_ID":"OP_TEST_DELAY","duration":0,"on_master":true,"on_nodes":[],"repeat":0,"interruptible":false,"no_locks":true})";
  // Integer fields round first and check their range afterwards, so messages quote the rounded
  // number. For repeat, 2.5 gives 2, 3.5 gives 4 and -0.5 gives 0, which passes; -0.6 gives -1 and
  // is refused as '-1'. A candidate_pool_size of 0.4 becomes 0 and fails as not positive. The rows
  // around 9223372036854775807 also need the digits kept exactly: a double cannot hold that
  // number, yet .4 is accepted and .5, a tie going up to the even neighbour, falls outside 64
  // bits.
  check({
      {Op, R"({"OP_ID": "OP_TEST_DELAY"})", R"(key 'duration' not found, object contains only ["OP_ID"])"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 0})", delay0},
      {Op,
       R"({"OP_ID": "OP_TEST_DELAY", "duration": 0, "on_master": null, "on_nodes": null, "on_node_uuids": null,
           "repeat": null, "interruptible": null, "no_locks": null})",
       delay0},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": null})", "Can't parse value for 'duration': Unable to read Double"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": "1"})", "Can't parse value for 'duration': Unable to read Double"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": -2.5, "on_master": false})",
       R"({"OP_ID":"OP_TEST_DELAY","duration":-2.5,"on_master":false,"on_nodes":[],"repeat":0,"interruptible":false,"no_locks":true})"},
      // A number beyond every double is no double.
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1e400})", "Can't parse value for 'duration': Unable to read Double"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": -1e400})", "Can't parse value for 'duration': Unable to read Double"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1e-400, "repeat": 2.5})",
       R"({"OP_ID":"OP_TEST_DELAY","duration":0,"on_master":true,"on_nodes":[],"repeat":2,"interruptible":false,"no_locks":true})"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "repeat": 3.5})",
       R"({"OP_ID":"OP_TEST_DELAY","duration":1,"on_master":true,"on_nodes":[],"repeat":4,"interruptible":false,"no_locks":true})"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "repeat": -0.4})",
       R"({"OP_ID":"OP_TEST_DELAY","duration":1,"on_master":true,"on_nodes":[],"repeat":0,"interruptible":false,"no_locks":true})"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "repeat": -0.5})",
       R"({"OP_ID":"OP_TEST_DELAY","duration":1,"on_master":true,"on_nodes":[],"repeat":0,"interruptible":false,"no_locks":true})"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "repeat": -1})",
       "Can't parse value for 'repeat': Invalid value for non-negative type '-1'"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "repeat": -0.6})",
       "Can't parse value for 'repeat': Invalid value for non-negative type '-1'"},
      // Integers stay within 64 bits: the nearest integer decides, a tie going to the even one.
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "repeat": 9223372036854775807})",
       R"({"OP_ID":"OP_TEST_DELAY","duration":1,"on_master":true,"on_nodes":[],"repeat":9223372036854775807,"interruptible":false,"no_locks":true})"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "repeat": 9223372036854775807.4})",
       R"({"OP_ID":"OP_TEST_DELAY","duration":1,"on_master":true,"on_nodes":[],"repeat":9223372036854775807,"interruptible":false,"no_locks":true})"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "repeat": 9223372036854775807.5})",
       "Can't parse value for 'repeat': Unable to read Int"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "repeat": 9223372036854775808})",
       "Can't parse value for 'repeat': Unable to read Int"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "repeat": 1e300})", "Can't parse value for 'repeat': Unable to read Int"},
      {Op, R"({"OP_ID": "OP_OOB_COMMAND", "command": "health", "timeout": -9223372036854775808})",
       R"({"OP_ID":"OP_OOB_COMMAND","node_names":[],"command":"health","timeout":-9223372036854775808,"ignore_status":false,"power_delay":2})"},
      {Op, R"({"OP_ID": "OP_OOB_COMMAND", "command": "health", "timeout": -9223372036854775809})",
       "Can't parse value for 'timeout': Unable to read Int"},
      {Op, R"({"OP_ID": "OP_OOB_COMMAND", "command": "health", "timeout": 7.5, "power_delay": 0.25})",
       R"({"OP_ID":"OP_OOB_COMMAND","node_names":[],"command":"health","timeout":8,"ignore_status":false,"power_delay":0.25})"},
      {Op, R"({"OP_ID": "OP_OOB_COMMAND", "command": "health", "timeout": 6.5})",
       R"({"OP_ID":"OP_OOB_COMMAND","node_names":[],"command":"health","timeout":6,"ignore_status":false,"power_delay":2})"},
      {Op, R"({"OP_ID": "OP_OOB_COMMAND", "command": "health", "timeout": "60"})",
       "Can't parse value for 'timeout': Unable to read Int"},
      {Op, R"({"OP_ID": "OP_OOB_COMMAND", "command": "Health"})",
       R"(Can't parse value for 'command': Invalid string value for type OobCommand: "Health")"},
      {Op, R"({"OP_ID": "OP_OOB_COMMAND", "command": "power-\u0007on"})",
       R"(Can't parse value for 'command': Invalid string value for type OobCommand: "power-\aon")"},
      {Op, R"({"OP_ID": "OP_OOB_COMMAND", "command": 1})",
       "Can't parse value for 'command': Can't parse value for 'OobCommand': Unable to read String"},
      {Op, R"({"OP_ID": "OP_OOB_COMMAND", "command": ["h", 1]})",
       "Can't parse value for 'command': Can't parse value for 'OobCommand': Unable to read Char"},
      {Op, R"({"OP_ID": "OP_OOB_COMMAND", "command": ["p","o","w","e","r","-","o","n"]})",
       R"({"OP_ID":"OP_OOB_COMMAND","node_names":[],"command":"power-on","timeout":60,"ignore_status":false,"power_delay":2})"},
      // Booleans are JSON booleans only.
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "on_master": 1})", "Can't parse value for 'on_master': Unable to read Bool"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "on_master": "true"})",
       "Can't parse value for 'on_master': Unable to read Bool"},
      // Lists of non-empty strings.
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "on_nodes": ["x", ""]})",
       "Can't parse value for 'on_nodes': Received empty value for non-empty list"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "on_nodes": "x"})", "Can't parse value for 'on_nodes': Unable to read list"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "on_nodes": [["a", "b"]], "on_node_uuids": []})",
       R"({"OP_ID":"OP_TEST_DELAY","duration":1,"on_master":true,"on_nodes":["ab"],"on_node_uuids":[],"repeat":0,"interruptible":false,"no_locks":true})"},
      // The first failing key in declaration order decides.
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "repeat": -1})", R"(key 'duration' not found, object contains only ["OP_ID","repeat"])"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "repeat": -1, "duration": 1, "on_master": 0})",
       "Can't parse value for 'on_master': Unable to read Bool"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": "x", "on_master": 0})", "Can't parse value for 'duration': Unable to read Double"},
      // The first occurrence of a key counts.
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 3, "duration": "x"})",
       R"({"OP_ID":"OP_TEST_DELAY","duration":3,"on_master":true,"on_nodes":[],"repeat":0,"interruptible":false,"no_locks":true})"},
      {Op, R"({"OP_ID": "OP_TEST_JQUEUE"})",
       R"({"OP_ID":"OP_TEST_JQUEUE","notify_waitlock":false,"notify_exec":false,"log_messages":[],"fail":false})"},
      {Op, R"({"OP_ID": "OP_TEST_JQUEUE", "log_messages": ["", "b"], "fail": true})",
       R"({"OP_ID":"OP_TEST_JQUEUE","notify_waitlock":false,"notify_exec":false,"log_messages":["","b"],"fail":true})"},
      {Op, R"({"OP_ID": "OP_TEST_JQUEUE", "log_messages": [3]})", "Can't parse value for 'log_messages': Unable to read String"},
      {Op, R"({"OP_ID": "OP_TEST_OS_PARAMS"})", R"({"OP_ID":"OP_TEST_OS_PARAMS"})"},
      {Op, R"({"OP_ID": "OP_TEST_OS_PARAMS", "osparams_secret": []})",
       "Can't parse value for 'osparams_secret': Unable to read JSObject"},
      {Op, R"({"OP_ID": "OP_TEST_OS_PARAMS", "osparams_secret": {}})", R"({"OP_ID":"OP_TEST_OS_PARAMS","osparams_secret":{}})"},
      {Op, R"({"OP_ID": "OP_TEST_DUMMY"})", R"(key 'result' not found, object contains only ["OP_ID"])"},
      {Op, R"({"OP_ID": "OP_TEST_DUMMY", "result": null, "messages": null, "fail": null, "submit_jobs": null})",
       R"({"OP_ID":"OP_TEST_DUMMY","result":null,"messages":null,"fail":null,"submit_jobs":null})"},
      {Op, R"({"OP_ID": "OP_TEST_DUMMY", "result": null, "messages": [{"a": 1}], "fail": 1, "submit_jobs": "x"})",
       R"({"OP_ID":"OP_TEST_DUMMY","result":null,"messages":[{"a":1}],"fail":1,"submit_jobs":"x"})"},
      {Op, R"({"OP_ID": "OP_TEST_DUMMY", "result": 1, "messages": 2, "fail": 3})",
       R"(key 'submit_jobs' not found, object contains only ["OP_ID","result","messages","fail"])"},
      {Op, R"({"OP_ID": "OP_TEST_DELAY", "duration": 1, "extra": 1})",
       R"(Superfluous dictionary keys: ["extra"], but only ["OP_ID","duration","interruptible","no_locks","on_master","on_node_uuids","on_nodes","repeat"] allowed.)"},
      // Strings: a plain string, or an array of one-character strings; the empty one is a string.
      {Op, R"({"OP_ID": "OP_INSTANCE_REMOVE", "instance_name": ["v", "m"]})",
       R"({"OP_ID":"OP_INSTANCE_REMOVE","instance_name":"vm","shutdown_timeout":120,"ignore_failures":false})"},
      {Op, R"({"OP_ID": "OP_INSTANCE_REMOVE", "instance_name": ["vm"]})",
       "Can't parse value for 'instance_name': Unable to read Char"},
      {Op, R"({"OP_ID": "OP_INSTANCE_REMOVE", "instance_name": null})",
       "Can't parse value for 'instance_name': Unable to read String"},
      {Op, R"({"OP_ID": "OP_INSTANCE_REMOVE", "instance_name": "", "shutdown_timeout": 30.5})",
       R"({"OP_ID":"OP_INSTANCE_REMOVE","instance_name":"","shutdown_timeout":30,"ignore_failures":false})"},
      {Op, R"({"OP_ID": "OP_INSTANCE_REMOVE", "instance_name": "vm", "instance_uuid": ""})",
       "Can't parse value for 'instance_uuid': Received empty value for non-empty list"},
      {Op, R"({"OP_ID": "OP_INSTANCE_REMOVE", "instance_name": "vm", "instance_uuid": "", "shutdown_timeout": -1})",
       "Can't parse value for 'instance_uuid': Received empty value for non-empty list"},
      {Op, R"({"OP_ID": "OP_INSTANCE_REMOVE", "instance_name": "vm", "reboot_type": "hard"})",
       R"(Superfluous dictionary keys: ["reboot_type"], but only ["OP_ID","ignore_failures","instance_name","instance_uuid","shutdown_timeout"] allowed.)"},
      {Dict, R"({"OP_ID": "OP_INSTANCE_REMOVE", "instance_name": "vm", "reboot_type": "hard"})",
       R"({"OP_ID":"OP_INSTANCE_REMOVE","instance_name":"vm","shutdown_timeout":120,"ignore_failures":false})"},
      {Op, R"({"OP_ID": "OP_INSTANCE_GROW_DISK", "instance_name": "vm", "disk": 3.5, "amount": 0})",
       R"({"OP_ID":"OP_INSTANCE_GROW_DISK","instance_name":"vm","wait_for_sync":true,"disk":4,"amount":0,"absolute":false,"ignore_ipolicy":false})"},
      {Op, R"({"OP_ID": "OP_INSTANCE_GROW_DISK", "instance_name": "vm", "disk": -1, "amount": 0})",
       "Can't parse value for 'disk': Invalid value for disk index '-1', required between 0 and 16"},
      {Op, R"({"OP_ID": "OP_INSTANCE_GROW_DISK", "instance_name": "vm", "disk": 1e19, "amount": 0})",
       "Can't parse value for 'disk': Unable to read Int"},
      {Op, R"({"OP_ID": "OP_CLUSTER_SET_PARAMS", "candidate_pool_size": 0.4})",
       "Can't parse value for 'candidate_pool_size': Invalid value for positive type '0'"},
      {Op, R"({"OP_ID": "OP_CLUSTER_SET_PARAMS", "candidate_pool_size": 2.5, "vg_name": ""})",
       R"({"OP_ID":"OP_CLUSTER_SET_PARAMS","force":false,"vg_name":"","candidate_pool_size":2})"},
      {Op, R"({"OP_ID": "OP_CLUSTER_SET_PARAMS", "force": 1, "vg_name": 2})", "Can't parse value for 'force': Unable to read Bool"},
      // Hypervisor parameters are keyed by any name; the instances of a multi-allocation stay raw.
      {Op, R"({"OP_ID": "OP_CLUSTER_SET_PARAMS", "hvparams": {"vmware": {"x": 1}}})",
       R"({"OP_ID":"OP_CLUSTER_SET_PARAMS","force":false,"hvparams":{"vmware":{"x":1}}})"},
      {Op, R"({"OP_ID": "OP_INSTANCE_MULTI_ALLOC", "instances": [1, "a", {"OP_ID": "nope"}]})",
       R"({"OP_ID":"OP_INSTANCE_MULTI_ALLOC","opportunistic_locking":false,"instances":[1,"a",{"OP_ID":"nope"}]})"},
      {Op, R"({"OP_ID": "OP_INSTANCE_MULTI_ALLOC", "instances": {}})", "Can't parse value for 'instances': Unable to read list"},
  });
}

// A modification list has three forms: pairs, triples with a number in the middle, and triples
// with a string there. One form must fit the whole list, which is why a pair followed by a triple
// is refused. When none fits, the message is that of the string triple, whatever the row seems to
// aim at: ["modify", 0, {"colour": "red"}] yields "Unable to read String" because of the 0, and
// the bad key is named only when the middle is a string.
TEST(Decode, ModificationListShapes) {
  // The result for a missing, an empty and a null list alike. The optional keys without a default,
  // such as runtime_mem and disk_template, do not appear in it, so a new key with a default has to
  // be added here and in the two builders of expected texts below.
  const char* empty =
      R"({"OP_ID":"OP_INSTANCE_SET_PARAMS","instance_name":"vm","force":false,"force_variant":false,"ignore_ipolicy":false,"nics":[],"disks":[],"beparams":{},"hvparams":{},"ext_params":{},"osparams":{},"wait_for_sync":true,"conflicts_check":true,"hotplug":true})";
  // Builds an input around the JSON text of a single list. The first literal is made a std::string
  // because + does not join two character pointers.
  auto nics = [](const char* v) {
    return std::string(R"({"OP_ID":"OP_INSTANCE_SET_PARAMS","instance_name":"vm","nics":)") + v + "}";
  };
  auto disks = [](const char* v) {
    return std::string(R"({"OP_ID":"OP_INSTANCE_SET_PARAMS","instance_name":"vm","disks":)") + v + "}";
  };
  // Which form a value reads as: the writer puts each back in its own shape.
  auto wantNics = [](const char* v) {
    // The list goes where the writer puts nics, after ignore_ipolicy and before disks; the
    // comparison is by text, so the place counts.
    return std::string(
               R"({"OP_ID":"OP_INSTANCE_SET_PARAMS","instance_name":"vm","force":false,"force_variant":false,"ignore_ipolicy":false,"nics":)") +
           v +
           R"(,"disks":[],"beparams":{},"hvparams":{},"ext_params":{},"osparams":{},"wait_for_sync":true,"conflicts_check":true,"hotplug":true})";
  };
  // The counterpart for disks: nics stays at its default [] in front of it, and the rest of the
  // tail is the same.
  auto wantDisks = [](const char* v) {
    return std::string(
               R"({"OP_ID":"OP_INSTANCE_SET_PARAMS","instance_name":"vm","force":false,"force_variant":false,"ignore_ipolicy":false,"nics":[],"disks":)") +
           v +
           R"(,"beparams":{},"hvparams":{},"ext_params":{},"osparams":{},"wait_for_sync":true,"conflicts_check":true,"hotplug":true})";
  };
  // Holds std::string because most texts here are results of concatenation; a character pointer
  // into such a temporary would dangle once the row is built. In the rows, an index of 2.5 becomes
  // 2, so two entries for the same index are accepted. A disk size of "1G" is stored as the number
  // 1024. Disk parameters keep an unknown key such as "vendor", whereas NIC parameters refuse one.
  struct Shape {
    std::string json, want;
  } shapes[] = {
      {R"({"OP_ID": "OP_INSTANCE_SET_PARAMS", "instance_name": "vm"})", empty},
      {nics("[]"), empty},
      {nics("null"), empty},
      {nics(R"([[0, {"link": "br0"}]])"), wantNics(R"([[0,{"link":"br0"}]])")},
      {nics(R"([["add", {}]])"), wantNics(R"([["add",{}]])")},
      {nics(R"([[2.5, {}], [1.5, {}]])"), wantNics(R"([[2,{}],[2,{}]])")},
      {disks(R"([["modify", 0, {"mode": "ro"}]])"), wantDisks(R"([["modify",0,{"mode":"ro"}]])")},
      {disks(R"([["add", -1, {"size": 1024}]])"), wantDisks(R"([["add",-1,{"size":1024}]])")},
      {disks(R"([["add", -1, {"size": "1G", "vendor": "x"}]])"), wantDisks(R"([["add",-1,{"size":1024,"vendor":"x"}]])")},
      {nics(R"([["modify", "nic-db", {}]])"), wantNics(R"([["modify","nic-db",{}]])")},
      {nics(R"([["modify", "", {}]])"), wantNics(R"([["modify","",{}]])")},
      {nics(R"([[-1, {}]])"), "Can't parse value for 'nics': Unable to read Triple"},
      {nics(R"([[0, {}], ["add", 1, {}]])"), "Can't parse value for 'nics': Unable to read Triple"},
      {nics(R"([["modify", 0, {"colour": "red"}]])"), "Can't parse value for 'nics': Unable to read String"},
      {nics(R"([["modify", "n", {"colour": "red"}]])"),
       R"(Can't parse value for 'nics': Superfluous dictionary keys: ["colour"], but only ["bridge","ip","link","mac","mode","name","network","vlan"] allowed.)"},
      {nics(R"([["change", "n", {}]])"), R"(Can't parse value for 'nics': Invalid string value for type DdmFull: "change")"},
      {nics(R"([["modify", "n", {"link": ""}]])"),
       "Can't parse value for 'nics': Can't parse value for 'link': Received empty value for non-empty list"},
      {nics(R"([["modify", ["n", "1"], {}]])"), wantNics(R"([["modify","n1",{}]])")},
      {nics(R"([["modify", ["n1"], {}]])"), "Can't parse value for 'nics': Unable to read Char"},
      {disks(R"({})"), "Can't parse value for 'disks': Unable to read list"},
      {disks(R"([["add", 0, {"size": true}]])"),
       "Can't parse value for 'disks': Unable to read String"},
      {disks(R"([["add", "d", {"size": true}]])"),
       "Can't parse value for 'disks': A numerical field has to be a number or a string."},
      {disks(R"([["add", "d", {"mode": "rwx"}]])"),
       R"(Can't parse value for 'disks': Can't parse value for 'mode': Invalid string value for type DiskAccess: "rwx")"},
      {R"({"OP_ID": "OP_INSTANCE_SET_PARAMS", "instance_name": "vm", "force": 0, "nics": 1})",
       "Can't parse value for 'force': Unable to read Bool"},
      {R"({"OP_ID": "OP_INSTANCE_SET_PARAMS", "instance_name": "vm", "runtime_mem": 0})",
       "Can't parse value for 'runtime_mem': Invalid value for positive type '0'"},
      {R"({"OP_ID": "OP_INSTANCE_SET_PARAMS", "instance_name": "vm", "disk_template": "DRBD"})",
       R"(Can't parse value for 'disk_template': Invalid string value for type DiskTemplate: "DRBD")"},
      {R"({"OP_ID": "OP_INSTANCE_SET_PARAMS", "instance_name": "vm", "osparams_private": []})",
       "Can't parse value for 'osparams_private': Unable to read JSObject"},
  };
  // Here value() is taken with no isOk() before it, so each text in the table has to be
  // well-formed JSON. The reading goes through Op, which means that superfluous keys count as
  // failures too.
  for (const Shape& s : shapes) EXPECT_EQ(decode(Op, parseJSON(s.json).value()), s.want) << s.json;
}

// The disks to recreate are either a list of indices or a list of [index, parameters] pairs, not a
// mixture: [0, [1, {}]] fits neither. An index may be 0 to 15, so 16 is refused in both forms.
// Indices are neither sorted nor made unique, as [2, 0, 2.5] comes back as [2,0,2].
TEST(Decode, DiskRecreationShapes) {
  auto op = [](const char* disks) {
    return std::string(R"({"OP_ID":"OP_INSTANCE_RECREATE_DISKS","instance_name":"vm","disks":)") + disks + "}";
  };
  // "nodes" is not part of the input; it is appended because the writer gives back its default, an
  // empty list.
  auto want = [](const char* disks) {
    return std::string(R"({"OP_ID":"OP_INSTANCE_RECREATE_DISKS","instance_name":"vm","disks":)") + disks +
           R"(,"nodes":[]})";
  };
  // When both forms fail, this one message replaces the causes of either, so a bad size inside a
  // pair is not named. The offending value follows the colon directly, with no space, and is
  // printed with a space after each comma and colon, unlike the compact text of the writer.
  const std::string combined =
      "Can't parse value for 'disks': Can't parse disk information as either list of disk indices or list of disk "
      "parameters; value received:";
  struct Shape {
    std::string json, want;
  } shapes[] = {
      {R"({"OP_ID": "OP_INSTANCE_RECREATE_DISKS", "instance_name": "vm"})", want("[]")},
      {op("null"), want("[]")},
      {op("[]"), want("[]")},
      {op("[0, 2]"), want("[0,2]")},
      {op("[2, 0, 2.5]"), want("[2,0,2]")},
      {op(R"([[1, {"size": 2048, "vg": "xenvg"}]])"), want(R"([[1,{"size":2048,"vg":"xenvg"}]])")},
      {op(R"([[1, {"spindles": 2}], [0, {}]])"), want(R"([[1,{"spindles":2}],[0,{}]])")},
      {op("[16]"), combined + "[16]"},
      {op("[-1]"), combined + "[-1]"},
      {op(R"([0, [1, {}]])"), combined + "[0, [1, {}]]"},
      {op(R"("all")"), combined + R"("all")"},
      {op(R"({"0": {}})"), combined + R"({"0": {}})"},
      {op(R"([[16, {}]])"), combined + "[[16, {}]]"},
      {op(R"([[1, {"size": []}]])"), combined + R"([[1, {"size": []}]])"},
      {op(R"(["a\u0001"])"), combined + R"(["a\u0001"])"},
  };
  for (const Shape& s : shapes) EXPECT_EQ(decode(Op, parseJSON(s.json).value()), s.want) << s.json;
}

// The type of the JSON value decides how target_node is read: a string is a node name and must not
// be empty, an array is a list of raw values, and everything else is refused with the value
// echoed. The key is required, so null is refused as well and does not stand for an absent key.
TEST(Decode, ExportTargets) {
  auto op = [](const char* target) {
    return std::string(R"({"OP_ID":"OP_BACKUP_EXPORT","instance_name":"vm","target_node":)") + target + "}";
  };
  // Puts target_node at its place in the written order, between shutdown_timeout and shutdown. All
  // other keys shown are defaults, for the input names nothing but the instance and the target.
  auto want = [](const char* target) {
    return std::string(R"({"OP_ID":"OP_BACKUP_EXPORT","instance_name":"vm","compress":"none","shutdown_timeout":120,"target_node":)") +
           target + R"(,"shutdown":true,"remove_instance":false,"ignore_remove_failures":false,"mode":"local","zero_free_space":false,"long_sleep":false})";
  };
  // The key is named twice since the message of the target's own reader carries the name already
  // and is then wrapped in the usual prefix for a failing field.
  const std::string invalid = "Can't parse value for 'target_node': Invalid value received for 'target_node': ";
  // The later rows leave the target alone and check its neighbours. instance_uuid is read before
  // target_node, so its failure wins when both are bad. A shutdown_timeout of -0.5 rounds to 0 and
  // passes the check for negative numbers, while zeroing_timeout_fixed is a plain integer and
  // keeps -5. A null compress falls back to "none".
  struct Shape {
    std::string json, want;
  } shapes[] = {
      {op(R"("node-1")"), want(R"("node-1")")},
      {op(R"("")"), "Can't parse value for 'target_node': Received empty value for non-empty list"},
      {op("[]"), want("[]")},
      {op(R"(["n", "o"])"), want(R"(["n","o"])")},  // an array stays a list of destinations
      {op(R"([{"host": "x", "port": 1}, null])"), want(R"([{"host":"x","port":1},null])")},
      {op("5"), invalid + "5"},
      {op("true"), invalid + "true"},
      {op("null"), invalid + "null"},
      {op(R"({"a": 1})"), invalid + R"({"a": 1})"},
      {R"({"OP_ID": "OP_BACKUP_EXPORT", "instance_name": "vm"})",
       R"(key 'target_node' not found, object contains only ["OP_ID","instance_name"])"},
      {R"({"OP_ID": "OP_BACKUP_EXPORT", "instance_name": "vm", "instance_uuid": 1, "target_node": 2})",
       "Can't parse value for 'instance_uuid': Unable to read String"},
      {R"({"OP_ID": "OP_BACKUP_EXPORT", "instance_name": "vm", "target_node": "n", "mode": "REMOTE"})",
       R"(Can't parse value for 'mode': Invalid string value for type ExportMode: "REMOTE")"},
      {R"({"OP_ID": "OP_BACKUP_EXPORT", "instance_name": "vm", "target_node": "n", "compress": null, "shutdown_timeout": -0.5,
           "zeroing_timeout_fixed": -5, "x509_key_name": ["k", 1, null]})",
       R"({"OP_ID":"OP_BACKUP_EXPORT","instance_name":"vm","compress":"none","shutdown_timeout":0,"target_node":"n","shutdown":true,"remove_instance":false,"ignore_remove_failures":false,"mode":"local","x509_key_name":["k",1,null],"zero_free_space":false,"zeroing_timeout_fixed":-5,"long_sleep":false})"},
      {R"({"OP_ID": "OP_BACKUP_EXPORT", "instance_name": "vm", "target_node": "n", "zeroing_timeout_per_mib": true})",
       "Can't parse value for 'zeroing_timeout_per_mib': Unable to read Double"},
      {R"({"OP_ID": "OP_BACKUP_PREPARE", "instance_name": "vm"})",
       R"(key 'mode' not found, object contains only ["OP_ID","instance_name"])"},
      {R"({"OP_ID": "OP_BACKUP_PREPARE", "instance_name": "vm", "mode": 1})",
       "Can't parse value for 'mode': Can't parse value for 'ExportMode': Unable to read String"},
  };
  for (const Shape& s : shapes) EXPECT_EQ(decode(Op, parseJSON(s.json).value()), s.want) << s.json;
}

// Shows that a dictionary keyed by disk template is read member by member, stopping at the first
// bad one: {"drbd": "x", "drbd8": {}} reports the value of drbd and does not get to the unknown
// name. A bad value is reported with its key, a bad name as an invalid string of the key's type.
TEST(Decode, DiskParameterDictionaries) {
  auto group = [](const char* dp) {
    return std::string(R"({"OP_ID":"OP_GROUP_ADD","group_name":"g","diskparams":)") + dp + "}";
  };
  // A second opcode with a diskparams field, so the same rules are seen in another kind. Its
  // expected texts hold "force":false, a default that OP_GROUP_ADD does not have.
  auto cluster = [](const char* dp) {
    return std::string(R"({"OP_ID":"OP_CLUSTER_SET_PARAMS","diskparams":)") + dp + "}";
  };
  // Repeated names behave differently by level: inside the dictionary the later "plain" wins,
  // while among the keys of an opcode the first one counts. The rows for OP_CLUSTER_VERIFY check
  // set fields, where a repeated "nplusone_mem" shrinks to one entry and the error codes come back
  // in the order of the set, not of the input.
  struct Shape {
    std::string json, want;
  } shapes[] = {
      {group(R"({"drbd": {"resync-rate": 1024}})"), R"({"OP_ID":"OP_GROUP_ADD","group_name":"g","diskparams":{"drbd":{"resync-rate":1024}}})"},
      // A repeated member keeps the later value; the members come in the order of the disk templates.
      {group(R"({"plain": {"a": 1}, "drbd": {}, "plain": {"b": 2}})"),
       R"({"OP_ID":"OP_GROUP_ADD","group_name":"g","diskparams":{"plain":{"b":2},"drbd":{}}})"},
      {group(R"({"drbd8": {}})"), R"(Can't parse value for 'diskparams': Invalid string value for type DiskTemplate: "drbd8")"},
      // The member's name is converted before its value is read.
      {group(R"({"drbd8": "x"})"), R"(Can't parse value for 'diskparams': Invalid string value for type DiskTemplate: "drbd8")"},
      {group(R"({"drbd": "x"})"), "Can't parse value for 'diskparams': key 'drbd': Unable to read JSObject"},
      {group(R"({"drbd": "x", "drbd8": {}})"), "Can't parse value for 'diskparams': key 'drbd': Unable to read JSObject"},
      {group(R"({"drbd": {}, "DRBD": 1})"), R"(Can't parse value for 'diskparams': Invalid string value for type DiskTemplate: "DRBD")"},
      {group(R"([{"drbd": {}}])"),
       R"(Can't parse value for 'diskparams': Failed to load container, expected object but got [{"drbd": {}}])"},
      {group("null"), R"({"OP_ID":"OP_GROUP_ADD","group_name":"g"})"},
      {cluster(R"({"plain": {"stripes": 2}})"), R"({"OP_ID":"OP_CLUSTER_SET_PARAMS","force":false,"diskparams":{"plain":{"stripes":2}}})"},
      {cluster(R"({"plain": 5})"), "Can't parse value for 'diskparams': key 'plain': Unable to read JSObject"},
      {cluster(R"({"none": 5})"), R"(Can't parse value for 'diskparams': Invalid string value for type DiskTemplate: "none")"},
      {R"({"OP_ID": "OP_GROUP_ADD", "group_name": "g", "alloc_policy": "last-resort"})",
       R"(Can't parse value for 'alloc_policy': Invalid string value for type AllocPolicy: "last-resort")"},
      {R"({"OP_ID": "OP_GROUP_ADD", "group_name": "g", "alloc_policy": 1})",
       "Can't parse value for 'alloc_policy': Can't parse value for 'AllocPolicy': Unable to read String"},
      {R"({"OP_ID": "OP_GROUP_ASSIGN_NODES", "group_name": "g", "nodes": null})", "Can't parse value for 'nodes': Unable to read list"},
      {R"({"OP_ID": "OP_GROUP_RENAME"})", R"(key 'group_name' not found, object contains only ["OP_ID"])"},
      {R"({"OP_ID": "OP_CLUSTER_VERIFY", "skip_checks": ["nplusone_mem", "nplusone_mem"], "ignore_errors": ["ENODEHV", "ECLUSTERCFG"]})",
       R"({"OP_ID":"OP_CLUSTER_VERIFY","debug_simulate_errors":false,"error_codes":false,"skip_checks":["nplusone_mem"],"ignore_errors":["ECLUSTERCFG","ENODEHV"],"verbose":false,"verify_clutter":false})"},
      {R"({"OP_ID": "OP_CLUSTER_VERIFY", "skip_checks": "nplusone_mem"})",
       "Can't parse value for 'skip_checks': readJSON{Set}: unable to parse array value"},
      {R"({"OP_ID": "OP_CLUSTER_SET_PARAMS", "uid_pool": [[1, 2, 3]]})", "Can't parse value for 'uid_pool': Unable to read Pair"},
      {R"({"OP_ID": "OP_CLUSTER_SET_PARAMS", "hidden_os": [["modify", "debian"]]})",
       R"(Can't parse value for 'hidden_os': Invalid string value for type DdmSimple: "modify")"},
  };
  // As in the tables above, the wanted text is compared whole, so a default added to one of these
  // kinds changes its rows even if they do not mention it.
  for (const Shape& s : shapes) EXPECT_EQ(decode(Op, parseJSON(s.json).value()), s.want) << s.json;
}

// ---- round trip through the writer ----------------------------------------------------------------

// One value per declared type of the opcode parameters; the second set gives other shapes of the
// types that have several.
const std::map<std::string, std::string>& samples() {
  // The keys must match the declared type expression to the letter, spaces and brackets included,
  // since they are looked up by fieldTypeExpr. A parameter of a new type needs an entry here. The
  // values need not be in the form that the writer uses: "10G" as a size or error codes out of
  // order are fine, because the round trip compares what was read. As a static, the map is built
  // once, and pointers to its strings stay valid.
  static const std::map<std::string, std::string> m = {
      {"AdminStateSource", R"("user")"},
      {"AllocPolicy", R"("last_resort")"},
      {"Bool", "true"},
      {"DiskIndex", "3"},
      {"DiskTemplate", R"("drbd")"},
      {"Double", "2.5e-3"},
      {"EvacMode", R"("secondary-only")"},
      {"ExportMode", R"("remote")"},
      {"ExportTarget", R"("node-2.example.com")"},
      {"FileDriver", R"("blktap2")"},
      {"GenericContainer DiskTemplate (JSObject JSValue)", R"({"drbd": {"resync-rate": 1024}, "plain": {}})"},
      {"GenericContainer String (JSObject (Private JSValue))", R"({"debian": {"root-pw": "s3cret"}})"},
      {"GenericContainer String (JSObject JSValue)", R"({"kvm": {"acpi": true, "kernel_path": ""}})"},
      {"GenericContainer String Bool", R"({"cpu-avg-load": true, "lv": false})"},
      {"GenericContainer String Int", R"({"cpu-avg-load": 5000000})"},
      {"Hypervisor", R"("xen-pvm")"},
      {"IAllocatorMode", R"("node-evacuate")"},
      {"IAllocatorTestDir", R"("out")"},
      {"INicParams", R"({"mac": "aa:00:00:35:12:01", "ip": "192.0.2.7", "link": "br0", "vlan": "100"})"},
      {"IPv4Address", R"("192.0.2.1")"},
      {"IPv4Network", R"("192.0.2.0/24")"},
      {"IPv6Address", R"("2001:db8::1")"},
      {"IPv6Network", R"("2001:db8::/64")"},
      {"InstCreateMode", R"("import")"},
      {"Int", "-5"},
      {"JSObject (Private JSValue)", R"({"pw": "x", "n": [1, 2]})"},
      {"JSObject (Secret JSValue)", R"({"key": "<redacted>"})"},
      {"JSObject JSValue", R"({"memory": 512, "auto_balance": true, "x": null})"},
      {"JSValue", R"({"a": [1, null, "b"]})"},
      {"ListSet CVErrorCode", R"(["ENODEHV", "ECLUSTERCFG"])"},
      {"ListSet VerifyOptionalChecks", R"(["nplusone_mem"])"},
      {"MigrationMode", R"("non-live")"},
      {"NICMode", R"("openvswitch")"},
      {"NonEmptyString", R"("node-1.example.com")"},
      {"NonNegative Int", "7"},
      {"OobCommand", R"("power-cycle")"},
      {"Positive Int", "3"},
      {"QueryTypeOp", R"("network")"},
      {"RebootType", R"("full")"},
      {"RecreateDisksInfo", R"([[1, {"size": 1024, "mode": "rw", "vendor": "x"}]])"},
      {"ReplaceDisksMode", R"("replace_new_secondary")"},
      {"SetParamsMods IDiskParams", R"([["modify", 0, {"mode": "ro"}], ["add", -1, {"size": 2048}]])"},
      {"SetParamsMods INicParams", R"([["add", "nic-x", {"link": "br1", "mode": "bridged"}]])"},
      {"SshKeyType", R"("ecdsa")"},
      {"StorageType", R"("lvm-vg")"},
      {"String", R"("inst-1")"},
      {"TagKind", R"("nodegroup")"},
      {"[(DdmSimple, NonEmptyString)]", R"([["add", "debian"], ["remove", "lenny"]])"},
      {"[(Int, Int)]", R"([[1000, 2000], [3000, 2999]])"},
      {"[DiskIndex]", "[0, 15]"},
      {"[DiskTemplate]", R"(["drbd", "plain"])"},
      {"[Hypervisor]", R"(["kvm", "lxc"])"},
      {"[IDiskParams]", R"([{"size": "10G", "vg": "xenvg", "spindles": 2, "provider": "p", "extra": "kept"}])"},
      {"[INicParams]", R"([{"mac": "auto", "network": "net-1", "name": "eth0"}])"},
      {"[IPv4Address]", R"(["192.0.2.10", ""])"},
      {"[JSValue]", R"([1, "two", null, {"x": []}])"},
      {"[NonEmptyString]", R"(["a", "b"])"},
      {"[String]", R"(["", "x"])"},
  };
  return m;
}

// Alternatives for the types worth reading twice; a type without an entry falls back on samples().
// The modification lists show how the two sets share the work: the first holds triples, by index
// for disks and by name for NICs, while this one holds pairs for disks and an indexed triple for
// NICs. [0, ...] and ["remove", ...] may stand together, since both are pairs.
const std::map<std::string, std::string>& otherSamples() {
  static const std::map<std::string, std::string> m = {
      {"Bool", "false"},
      {"ExportTarget", R"([{"host": "remote-1", "port": 1234}, "x"])"},
      {"RecreateDisksInfo", "[2, 0]"},
      {"SetParamsMods IDiskParams", R"([[0, {"size": 512}], ["remove", {}]])"},
      {"SetParamsMods INicParams", R"([["modify", 1, {}]])"},
      {"DiskIndex", "0"},
      {"JSObject (Private JSValue)", "{}"},
      {"[NonEmptyString]", "[]"},
  };
  return m;
}

// Every key of the kind given a value of its type, the second set preferred where it has one.
JSValue fullObject(const SumCase& c, bool other) {
  // "OP_ID" goes in first, and roundTrip() relies on that when it takes the identifier from the
  // front of the object.
  JSObject o{{"OP_ID", JSValue::string(c.id)}};
  // The fields come from the declaration of the kind, so a parameter added there is covered
  // without touching this loop, provided its type has a sample.
  for (const FieldSlot& s : c.rec->fields()) {
    const std::string& type = s.info.fieldTypeExpr;
    auto alt = otherSamples().find(type);
    // Stays null when the first set is wanted or the type has no alternative; the lookup in
    // samples() then follows. The pointer refers to a string inside one of the static maps.
    const std::string* text = (other && alt != otherSamples().end()) ? &alt->second : nullptr;
    if (!text) {
      auto it = samples().find(type);
      if (it == samples().end()) {
        // ADD_FAILURE records the problem and lets the function go on, which a fatal assertion
        // could not do in a function that returns a value. The object is then built without this
        // field, so a required one also makes the later reading fail.
        ADD_FAILURE() << "no sample of " << type << " for " << c.id;
        continue;
      }
      text = &it->second;
    }
    o.emplace_back(s.info.fieldName, parseJSON(*text).value());
  }
  return JSValue::object(std::move(o));
}

// The keys without which the kind does not read.
JSValue requiredObject(const SumCase& c) {
  // The smallest object that should read, which makes the reader supply each default and absent
  // option itself. For OP_TEST_DELAY that leaves "OP_ID" and "duration".
  JSObject o{{"OP_ID", JSValue::string(c.id)}};
  for (const FieldSlot& s : c.rec->fields()) {
    // A field is left out if it is optional in whatever manner or has a default; either is enough
    // for the reader to do without the key.
    if (s.info.fieldIsOptional != OptionalType::NotOptional || s.info.fieldHasDefault) continue;
    // at() throws for a type without a sample. The test builds the full objects first, so the
    // missing type has been named by then.
    o.emplace_back(s.info.fieldName, parseJSON(samples().at(s.info.fieldTypeExpr)).value());
  }
  return JSValue::object(std::move(o));
}

// Reads, writes, reads again and writes again. The input is not compared with the first written
// text, because the two may rightly differ: defaults are filled in, and a size of "10G" is written
// as a number. From the first reading on, nothing may change. The second reading also refuses
// superfluous keys, so the writer must not produce a key that the kind does not declare.
void roundTrip(const JSValue& in) {
  auto first = readJSON<OpCode>(in);
  // A failure here leaves this call only; the other objects of the same kind are still tried.
  ASSERT_TRUE(first.isOk()) << encodeJSON(in) << ": " << first.error();
  const JSValue written = showJSON(first.value());
  auto second = readJSON<OpCode>(written);
  ASSERT_TRUE(second.isOk()) << encodeJSON(written) << ": " << second.error();
  EXPECT_EQ(second.value(), first.value()) << encodeJSON(written);
  // Equal values do not prove equal text, so the output is compared as well; this would show a
  // difference in key order or number format that the comparison of values does not see.
  EXPECT_EQ(encodeJSON(showJSON(second.value())), encodeJSON(written));
  // Needs "OP_ID" to be the first member of the input, as both builders arrange. It checks that
  // the identifier selected the matching kind, which the comparisons above cannot tell, since they
  // look at the reader's own results.
  EXPECT_EQ(opID(first.value()), in.asObject().front().second.asString());
}

TEST(Decode, EveryKindRoundTripsThroughTheWriter) {
  const auto& cases = sumDecl<OpCode>().cases();
  // Pins the number of kinds, so adding or removing one means changing this figure. It also guards
  // the loop: with an empty list of cases the test would otherwise pass without having checked
  // anything.
  ASSERT_EQ(cases.size(), 76u);
  for (const SumCase& c : cases) {
    // Adds the identifier to each failure reported until the end of this turn of the loop,
    // including those raised inside the helpers, whose own source lines are the same for all
    // kinds.
    SCOPED_TRACE(c.id);
    // Three objects for each kind: all keys, all keys with the alternative shapes, and the
    // required keys alone. For a kind that uses none of the types in otherSamples() the second
    // repeats the first.
    roundTrip(fullObject(c, false));
    roundTrip(fullObject(c, true));
    roundTrip(requiredObject(c));
  }
}

TEST(Decode, MetaOpCodesRoundTripThroughTheWriter) {
  const char* text =
      R"({"dry_run": true, "debug_level": 3, "priority": -10, "depends": [[-1, ["success", "error"]], [17, []]],
          "comment": "nightly \u0001", "reason": [["gnt:opcode:x", "", 1700000000123456789]],
          "OP_ID": "OP_INSTANCE_MIGRATE", "instance_name": "vm-7", "mode": "live", "cleanup": true})";
  auto first = readJSON<MetaOpCode>(parseJSON(text).value());
  ASSERT_TRUE(first.isOk()) << first.error();
  auto second = readJSON<MetaOpCode>(showJSON(first.value()));
  ASSERT_TRUE(second.isOk()) << second.error();
  // Compares the common parameters and the inner opcode together. Two equal but wrong readings
  // would pass, which is why the next two checks look at single parts of the first one.
  EXPECT_EQ(second.value(), first.value());
  EXPECT_EQ(opID(first.value().metaOpCode), "OP_INSTANCE_MIGRATE");
  EXPECT_EQ(first.value().metaParams.opComment, std::optional<std::string>("nightly \x01"));
  // The second element comes from wrapOpCode and not from JSON. Reading it back shows that
  // wrapping fills in what a meta-opcode requires: without a "reason" in the written object the
  // list would fail to read.
  auto list = readJSONs<MetaOpCode>(JSValue::array({showJSON(first.value()), showJSON(wrapOpCode(OpClusterQuery{}))}));
  ASSERT_TRUE(list.isOk()) << list.error();
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the vector at its comma into a further macro argument.
  EXPECT_EQ(list.value(), (std::vector<MetaOpCode>{first.value(), wrapOpCode(OpClusterQuery{})}));
}

}  // namespace
}  // namespace corvel
