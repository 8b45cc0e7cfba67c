// The configuration records of nodes and node groups, as the configuration document holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Corvel/JSON.hpp"
#include "Corvel/JSON/StandardFields.hpp"
#include "Corvel/Objects/Common.hpp"
#include "Corvel/Objects/Nic.hpp"
#include "Corvel/Objects/Params.hpp"
#include "Corvel/THH/Record.hpp"
#include "Corvel/Types/Cluster.hpp"

namespace corvel {

// Disk parameters by disk-template name.
using DiskParamsByTemplate = GenericContainer<ByteString, JSONByKey>;
// NIC parameters of a group's connection to each network, by network UUID.
using NetworksOfGroup = GenericContainer<ByteString, PartialNicParams>;

// A static state: empty when absent or null, left out when empty.
Field<JSONByKey> staticStateField(std::string key);

// Addresses and the group are held as plain text, so reading a node neither parses an IP nor
// checks that the group exists. The node parameters are the partial set, so a node can leave any
// of them unset, and a filled set has to be obtained by combining it with defaults. The three role
// flags, master candidate, offline and drained, are independent booleans: nothing in the record
// excludes a combination. The two static states are the fields that disappear from the output when
// empty.
#define CORVEL_NODE_FIELDS(F, X)                                                           \
  F(X, Name, (simpleField<std::string>("name")), std::string)                              \
  F(X, PrimaryIp, (simpleField<std::string>("primary_ip")), std::string)                   \
  F(X, SecondaryIp, (simpleField<std::string>("secondary_ip")), std::string)               \
  F(X, MasterCandidate, (simpleField<bool>("master_candidate")), bool)                     \
  F(X, Offline, (simpleField<bool>("offline")), bool)                                      \
  F(X, Drained, (simpleField<bool>("drained")), bool)                                      \
  F(X, Group, (simpleField<std::string>("group")), std::string)                            \
  F(X, MasterCapable, (simpleField<bool>("master_capable")), bool)                         \
  F(X, VmCapable, (simpleField<bool>("vm_capable")), bool)                                 \
  F(X, Ndparams, (simpleField<PartialNDParams>("ndparams")), PartialNDParams)              \
  F(X, Powered, (simpleField<bool>("powered")), bool)                                      \
  F(X, HvStateStatic, (staticStateField("hv_state_static")), JSONByKey)                    \
  F(X, DiskStateStatic, (staticStateField("disk_state_static")), JSONByKey)                \
  CORVEL_CALENDAR_TIMESTAMP_FIELDS(F, X)                                                   \
  CORVEL_UUID_FIELDS(F, X)                                                                 \
  CORVEL_SERIAL_FIELDS(F, X)                                                               \
  CORVEL_TAGS_FIELDS(F, X)
// The "node" prefix given here forms the member names, such as nodeTags and nodeSerial, that the
// accessors below use. Changing it means changing them too. Node.cpp must expand the same field
// list, or declaration and definition drift apart.
CORVEL_DECLARE_RECORD(Node, node, CORVEL_NODE_FIELDS)

#define CORVEL_NODE_GROUP_FIELDS(F, X)                                                                \
  F(X, Name, (simpleField<std::string>("name")), std::string)                                         \
  F(X, Members, (defaultField(TextList{}, simpleField<TextList>("members"))), TextList)               \
  F(X, Ndparams, (simpleField<PartialNDParams>("ndparams")), PartialNDParams)                         \
  F(X, AllocPolicy, (simpleField<AllocPolicy>("alloc_policy")), AllocPolicy)                          \
  F(X, Ipolicy, (simpleField<PartialIPolicy>("ipolicy")), PartialIPolicy)                             \
  F(X, Diskparams, (simpleField<DiskParamsByTemplate>("diskparams")), DiskParamsByTemplate)           \
  F(X, Networks, (simpleField<NetworksOfGroup>("networks")), NetworksOfGroup)                         \
  F(X, HvStateStatic, (staticStateField("hv_state_static")), JSONByKey)                               \
  F(X, DiskStateStatic, (staticStateField("disk_state_static")), JSONByKey)                           \
  CORVEL_CALENDAR_TIMESTAMP_FIELDS(F, X)                                                              \
  CORVEL_UUID_FIELDS(F, X)                                                                            \
  CORVEL_SERIAL_FIELDS(F, X)                                                                          \
  CORVEL_TAGS_FIELDS(F, X)
CORVEL_DECLARE_RECORD(NodeGroup, group, CORVEL_NODE_GROUP_FIELDS)

// The metadata interfaces; uuidOf decodes the stored bytes as UTF-8.
inline const TagSet& tagsOf(const Node& n) { return n.nodeTags; }
// Returned by value, so the caller holds a snapshot that does not follow later changes to the
// node.
inline int64_t serialOf(const Node& n) { return n.nodeSerial; }
// Each call decodes the bytes into a new string. Invalid UTF-8 is replaced, so two different
// stored values can give the same text; compare nodeUuid itself where the exact bytes matter.
inline std::string uuidOf(const Node& n) { return toStringRepr(n.nodeUuid); }
// Creation time, as a reference into the node: copy it if it must outlive the record.
inline const ClockTime& cTimeOf(const Node& n) { return n.nodeCtime; }
// Modification time, with the same lifetime as the creation time. Reading it changes nothing, and
// code that alters a node has to update the member itself.
inline const ClockTime& mTimeOf(const Node& n) { return n.nodeMtime; }

// The overloads for groups mirror those for nodes, so a template can call the same five names on
// either type. The tags are returned by reference and live as long as the group.
inline const TagSet& tagsOf(const NodeGroup& g) { return g.groupTags; }
// The group's own serial, separate from those of the nodes that belong to it.
inline int64_t serialOf(const NodeGroup& g) { return g.groupSerial; }
// Decodes on each call, so keep the result when it is needed repeatedly in a loop.
inline std::string uuidOf(const NodeGroup& g) { return toStringRepr(g.groupUuid); }
// Refers to the member in place; assigning to the group also changes what an earlier reference
// shows.
inline const ClockTime& cTimeOf(const NodeGroup& g) { return g.groupCtime; }
inline const ClockTime& mTimeOf(const NodeGroup& g) { return g.groupMtime; }

}  // namespace corvel
