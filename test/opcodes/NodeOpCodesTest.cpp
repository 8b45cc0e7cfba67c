/*
 * Checks the opcodes built from nodes by their exact JSON text, so a changed key order, default or
 * number format shows up as a failure. The nodes carry nothing but a name, and lists of opcodes
 * are turned into strings before they are compared. Failing input is checked through the error
 * text of the returned Result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/Mirdex/NodeOpCodes.hpp"

namespace corvel::mirdex {
namespace {

Node named(const char* name) {
  Node n;
  n.name = name;
  return n;
}

std::vector<std::string> wire(const std::vector<OpCode>& ops) {
  std::vector<std::string> out;
  for (const OpCode& op : ops) out.push_back(encodeJSON(showJSON(op)));
  return out;
}

// Each node first gets its own parameter change, then one command names them all, so two nodes
// give three opcodes. With no nodes the command is still produced, with an empty node_names list.
TEST(NodeOpCodes, PowerLists) {
  const std::vector<Node> nodes = {named("A"), named("B")};
  struct Case {
    Result<std::vector<OpCode>> got;
    std::vector<std::string> want;
  } cases[] = {
      {genPowerOffOpCodes(nodes),
       {R"({"OP_ID":"OP_NODE_SET_PARAMS","node_name":"A","force":false,"offline":true,"auto_promote":false})",
        R"({"OP_ID":"OP_NODE_SET_PARAMS","node_name":"B","force":false,"offline":true,"auto_promote":false})",
        R"({"OP_ID":"OP_OOB_COMMAND","node_names":["A","B"],"command":"power-off","timeout":60,"ignore_status":false,"power_delay":2})"}},
      {genPowerOnOpCodes(nodes),
       {R"({"OP_ID":"OP_NODE_SET_PARAMS","node_name":"A","force":false,"offline":false,"auto_promote":false})",
        R"({"OP_ID":"OP_NODE_SET_PARAMS","node_name":"B","force":false,"offline":false,"auto_promote":false})",
        R"({"OP_ID":"OP_OOB_COMMAND","node_names":["A","B"],"command":"power-on","timeout":60,"ignore_status":false,"power_delay":2})"}},
      {genPowerOffOpCodes({}),
       {R"({"OP_ID":"OP_OOB_COMMAND","node_names":[],"command":"power-off","timeout":60,"ignore_status":false,"power_delay":2})"}},
  };
  for (const Case& c : cases) {
    // ASSERT leaves the test here, before value() is called on a failed result.
    ASSERT_TRUE(c.got.isOk()) << c.got.error();
    EXPECT_EQ(wire(c.got.value()), c.want);
  }
  // One empty name fails the whole list, even after a usable "A".
  EXPECT_EQ(genPowerOnOpCodes({named("A"), named("")}).error(), "Received empty value for non-empty list");
  EXPECT_EQ(genOpSetOffline(named(""), true).error(), "Received empty value for non-empty list");
}

// Unlike the offline setter, the tag opcode accepts an empty node name and writes it as it is.
TEST(NodeOpCodes, AddTags) {
  EXPECT_EQ(encodeJSON(showJSON(genAddTagsOpCode(named(""), {}))),
            R"({"OP_ID":"OP_TAGS_SET","kind":"node","tags":[],"name":""})");
  EXPECT_EQ(encodeJSON(showJSON(genAddTagsOpCode(named("n1"), {"mirdex:standby:auto"}))),
            R"({"OP_ID":"OP_TAGS_SET","kind":"node","tags":["mirdex:standby:auto"],"name":"n1"})");
}

}  // namespace
}  // namespace corvel::mirdex
