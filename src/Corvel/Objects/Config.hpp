// The configuration document: the cluster record and every node, group, instance, network, disk
// and job filter rule, keyed by UUID.
#pragma once

#include <cstdint>
#include <string>

#include "Corvel/JSON.hpp"
#include "Corvel/JSON/StandardFields.hpp"
#include "Corvel/Objects/Cluster.hpp"
#include "Corvel/Objects/Common.hpp"
#include "Corvel/Objects/Disk.hpp"
#include "Corvel/Objects/Filter.hpp"
#include "Corvel/Objects/Instance.hpp"
#include "Corvel/Objects/Network.hpp"
#include "Corvel/Objects/Node.hpp"
#include "Corvel/THH/Record.hpp"

namespace corvel {

using NodesByUuid = GenericContainer<ByteString, Node>;
using NodeGroupsByUuid = GenericContainer<ByteString, NodeGroup>;
using InstancesByUuid = GenericContainer<ByteString, Instance>;
using NetworksByUuid = GenericContainer<ByteString, Network>;
using DisksByUuid = GenericContainer<ByteString, Disk>;
using FiltersByUuid = GenericContainer<ByteString, FilterRule>;

#define CORVEL_CONFIG_DATA_FIELDS(F, X)                                              \
  F(X, Version, (simpleField<int64_t>("version")), int64_t)                          \
  F(X, Cluster, (simpleField<Cluster>("cluster")), Cluster)                          \
  F(X, Nodes, (simpleField<NodesByUuid>("nodes")), NodesByUuid)                      \
  F(X, Nodegroups, (simpleField<NodeGroupsByUuid>("nodegroups")), NodeGroupsByUuid)  \
  F(X, Instances, (simpleField<InstancesByUuid>("instances")), InstancesByUuid)      \
  F(X, Networks, (simpleField<NetworksByUuid>("networks")), NetworksByUuid)          \
  F(X, Disks, (simpleField<DisksByUuid>("disks")), DisksByUuid)                      \
  F(X, Filters, (simpleField<FiltersByUuid>("filters")), FiltersByUuid)              \
  CORVEL_CALENDAR_TIMESTAMP_FIELDS(F, X)                                             \
  CORVEL_SERIAL_FIELDS(F, X)
CORVEL_DECLARE_RECORD(ConfigData, config, CORVEL_CONFIG_DATA_FIELDS)

// The document's canonical JSON text, byte for byte what encodeJSON(showJSON(c)) gives. It is
// written one collection element at a time, so no JSON value of the whole document is ever held:
// building and freeing one costs more than the writing itself once it outgrows the allocator's
// cached memory.
std::string encodeConfigData(const ConfigData& c);
// The same text appended to out.
void appendConfigData(std::string& out, const ConfigData& c);

inline int64_t serialOf(const ConfigData& c) { return c.configSerial; }
inline const ClockTime& cTimeOf(const ConfigData& c) { return c.configCtime; }
inline const ClockTime& mTimeOf(const ConfigData& c) { return c.configMtime; }

}  // namespace corvel
