// The job operations that power planning-model nodes off and on and tag them. They only build
// opcodes, without the common parameters, which the caller adds; they read the node's name alone.
// A module apart from the node model, so that only its users compile the opcode declarations.
#pragma once

#include <string>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/OpCodes.hpp"

namespace corvel::mirdex {

// One out-of-band command for all the nodes, in list order; fails on an empty node name.
Result<OpCode> genOobCommand(const std::vector<Node>& nodes, OobCommand command);
// Sets the node's offline flag; every other optional parameter absent, "force" and "auto_promote" off.
Result<OpCode> genOpSetOffline(const Node& node, bool offline);
// Each node offline, in list order, then one power-off command for all of them.
Result<std::vector<OpCode>> genPowerOffOpCodes(const std::vector<Node>& nodes);
// Each node's offline flag cleared, in list order, then one power-on command for all of them.
Result<std::vector<OpCode>> genPowerOnOpCodes(const std::vector<Node>& nodes);
// Adds the tags, unchecked, to the node named as it is.
OpCode genAddTagsOpCode(const Node& node, std::vector<std::string> tags);

}  // namespace corvel::mirdex
