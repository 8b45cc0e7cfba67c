/*
 * Turns nodes into opcodes, reading nothing but their names. Powering off and on share one helper,
 * which emits an offline-flag change per node and then a single command for the whole list. A name
 * that mkNonEmpty rejects ends the build with its error, so callers get a complete list or none.
 */
#include "Corvel/Mirdex/NodeOpCodes.hpp"

#include <utility>

#include "Corvel/Constants.hpp"

namespace corvel::mirdex {

Result<OpCode> genOobCommand(const std::vector<Node>& nodes, OobCommand command) {
  OpOobCommand op;
  for (const Node& n : nodes) {
    auto name = mkNonEmpty(n.name);
    if (name.isBad()) return Bad(std::move(name).error());
    op.opNodeNames.push_back(std::move(name).value());
  }
  op.opOobCommand = command;
  op.opOobTimeout = oobTimeout;
  op.opIgnoreStatus = false;
  op.opPowerDelay = oobPowerDelay;
  return Ok(OpCode(std::move(op)));
}

Result<OpCode> genOpSetOffline(const Node& node, bool offline) {
  auto name = mkNonEmpty(node.name);
  if (name.isBad()) return Bad(std::move(name).error());
  OpNodeSetParams op;
  op.opNodeName = std::move(name).value();
  op.opForce = false;
  op.opOffline = offline;
  op.opAutoPromote = false;
  return Ok(OpCode(std::move(op)));
}

namespace {
// Two nodes give three opcodes: flag, flag, command; hence the extra slot reserved. An empty node
// list still yields one command, naming no nodes.
Result<std::vector<OpCode>> genPowerOpCodes(const std::vector<Node>& nodes, bool offline, OobCommand command) {
  std::vector<OpCode> ops;
  ops.reserve(nodes.size() + 1);
  for (const Node& n : nodes) {
    auto op = genOpSetOffline(n, offline);
    if (op.isBad()) return Bad(std::move(op).error());
    ops.push_back(std::move(op).value());
  }
  auto oob = genOobCommand(nodes, command);
  if (oob.isBad()) return Bad(std::move(oob).error());
  ops.push_back(std::move(oob).value());
  return Ok(std::move(ops));
}
}  // namespace

Result<std::vector<OpCode>> genPowerOffOpCodes(const std::vector<Node>& nodes) {
  return genPowerOpCodes(nodes, true, OobCommand::OobPowerOff);
}

Result<std::vector<OpCode>> genPowerOnOpCodes(const std::vector<Node>& nodes) {
  return genPowerOpCodes(nodes, false, OobCommand::OobPowerOn);
}

// Returns a bare OpCode because nothing here can fail: the name skips the mkNonEmpty check, so an
// empty one goes through.
OpCode genAddTagsOpCode(const Node& node, std::vector<std::string> tags) {
  OpTagsSet op;
  op.opKind = TagKind::TagKindNode;
  op.opTagsList = std::move(tags);
  op.opTagsGetName = node.name;
  return OpCode(std::move(op));
}

}  // namespace corvel::mirdex
