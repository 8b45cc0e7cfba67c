// Queries over one loaded configuration document: objects by UUID or name, node roles and
// membership, effective parameters, the nodes, disks, DRBD minors, volumes and addresses of
// instances. Only loadConfig and saveConfig touch files; every other query is a pure function of
// the document, keeps no cache and changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Errors.hpp"
#include "Corvel/Objects/Config.hpp"
#include "Corvel/Utils/MultiMap.hpp"

namespace corvel {

template <class T>
using ConfigResult = GenericResult<CorvelException, T>;

// ---- file and lookups ------------------------------------------------------------------------

// Reads and decodes the whole file; an I/O error gives its text, a document that does not parse
// or convert "parsing configuration: " and the reason.
Result<ConfigData> loadConfig(const std::string& path);
// Compact JSON, no trailing newline; the stream is neither flushed nor closed (replacing the file
// atomically is the caller's business).
void saveConfig(std::ostream& out, const ConfigData& cfg);

// The failure of every lookup: OpPrereqError with ECodeNoEnt.
CorvelException lookupFailure(std::string msg);

// The value under the exact key bytes.
template <class V>
ConfigResult<V> getItemPrime(const std::string& kind, const std::string& key,
                             const GenericContainer<ByteString, V>& items) {
  auto it = items.fromContainer.find(ByteString{key});
  if (it == items.fromContainer.end())
    return ConfigResult<V>::bad(lookupFailure(kind + " uuid " + key + " not found"));
  return ConfigResult<V>::ok(it->second);
}

// The value whose key the name resolves to: an exact key, else the one key that begins with the
// name followed by ".".
template <class V>
ConfigResult<V> getItem(const std::string& kind, const std::string& name, const std::map<std::string, V>& items) {
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const auto& kv : items) keys.push_back(kv.first);
  LookupResult lr = lookupName(keys, name);
  switch (lr.lrMatchPriority) {
    case MatchPriority::ExactMatch:
    case MatchPriority::PartialMatch: {
      auto it = items.find(lr.lrContent);
      if (it == items.end())
        return ConfigResult<V>::bad(lookupFailure(kind + " name " + name + " not found after successfull match?!"));
      return ConfigResult<V>::ok(it->second);
    }
    case MatchPriority::MultipleMatch:
      return ConfigResult<V>::bad(lookupFailure(kind + " name " + name + " has multiple matches"));
    case MatchPriority::FailMatch:
      break;
  }
  return ConfigResult<V>::bad(lookupFailure(kind + " name " + name + " not found"));
}

// By UUID, else by (possibly shortened) name; of equal names the greatest UUID wins.
ConfigResult<Node> getNode(const ConfigData& cfg, const std::string& uuidOrName);
ConfigResult<Instance> getInstance(const ConfigData& cfg, const std::string& uuidOrName);
ConfigResult<NodeGroup> getGroup(const ConfigData& cfg, const std::string& uuidOrName);
ConfigResult<Network> getNetwork(const ConfigData& cfg, const std::string& uuidOrName);
// By UUID only.
ConfigResult<Disk> getDisk(const ConfigData& cfg, const std::string& uuid);
ConfigResult<FilterRule> getFilterRule(const ConfigData& cfg, const std::string& uuid);
// By exact name only; of equal names the smallest UUID wins.
ConfigResult<Instance> getInstanceByName(const ConfigData& cfg, const std::string& name);

// ---- roles and membership --------------------------------------------------------------------

// (primary, secondary): the instances as stored in the document, valid while it lives. A group
// query returns half the document's instances; copying them would cost many times the walk.
using InstanceRefs = std::vector<const Instance*>;
using InstanceLists = std::pair<InstanceRefs, InstanceRefs>;

NodeRole getNodeRole(const ConfigData& cfg, const Node& node);
std::vector<Node> getMasterNodes(const ConfigData& cfg);
std::vector<Node> getMasterCandidates(const ConfigData& cfg);
std::vector<Node> getMasterOrCandidates(const ConfigData& cfg);
std::vector<Node> getOnlineNodes(const ConfigData& cfg);
std::vector<Node> getGroupNodes(const ConfigData& cfg, const std::string& groupUuid);
// The primary and the DRBD-secondary instances of one node, in key order.
InstanceLists getNodeInstances(const ConfigData& cfg, const std::string& nodeUuid);
// The node lists of the group's nodes concatenated in node order; nothing merged.
InstanceLists getGroupInstances(const ConfigData& cfg, const std::string& groupUuid);
std::optional<NodeGroup> getGroupOfNode(const ConfigData& cfg, const Node& node);

// ---- filled parameters -----------------------------------------------------------------------

FilledNDParams getGroupNdParams(const ConfigData& cfg, const NodeGroup& group);
// Absent when the node's group is not in the document.
std::optional<FilledNDParams> getNodeNdParams(const ConfigData& cfg, const Node& node);
FilledIPolicy getGroupIpolicy(const ConfigData& cfg, const NodeGroup& group);
DiskParamsByTemplate getGroupDiskParams(const ConfigData& cfg, const NodeGroup& group);
std::optional<FilledNDParams> getNdParamsOf(const ConfigData& cfg, const Node& node);
std::optional<FilledNDParams> getNdParamsOf(const ConfigData& cfg, const NodeGroup& group);
std::optional<FilledNDParams> getNdParamsOf(const ConfigData& cfg, const Cluster& cluster);

// The instance's own values over the cluster's for its OS and hypervisor over the cluster's for
// its hypervisor; the names in skip are never present.
JSONByKey getFilledInstHvParams(const std::vector<ByteString>& skip, const ConfigData& cfg, const Instance& inst);
ConfigResult<FilledBeParams> getFilledInstBeParams(const ConfigData& cfg, const Instance& inst);
TextByKey getFilledInstOsParams(const ConfigData& cfg, const Instance& inst);
// The link of the cluster's "default" NIC parameters; without that entry, the failure of
// getItemPrime (kind "FilledNicParams").
ConfigResult<std::string> getDefaultNicLink(const ConfigData& cfg);
Hypervisor getDefaultHypervisor(const ConfigData& cfg);
MasterNetworkParameters getMasterNetworkParameters(const ConfigData& cfg);

// ---- instance nodes and disks ----------------------------------------------------------------

ConfigResult<Node> getInstPrimaryNode(const ConfigData& cfg, const std::string& instName);
// The primary node, then the DRBD nodes of every disk tree, each node once.
ConfigResult<std::vector<Node>> getInstAllNodes(const ConfigData& cfg, const std::string& instName);
// The primary node's and the top-level DRBD disks' node UUIDs; never fails.
std::set<std::string> instNodes(const ConfigData& cfg, const Instance& inst);
ConfigResult<std::vector<Disk>> getInstDisks(const ConfigData& cfg, const std::string& uuidOrName);
ConfigResult<std::vector<Disk>> getInstDisksFromObj(const ConfigData& cfg, const Instance& inst);
// Nodes of the DRBD ids in the disk tree, a disk before its children; unknown nodes left out.
std::vector<Node> getDrbdDiskNodes(const ConfigData& cfg, const Disk& disk);

// ---- DRBD minors and secrets -----------------------------------------------------------------

using MinorPair = std::pair<int64_t, std::string>;  // (minor, node UUID)
// (node asked about, its minor, instance name, "disk/N", "primary"/"secondary", peer node)
using InstMinorEntry = std::tuple<std::string, int64_t, std::string, std::string, std::string, std::string>;

inline const std::string rolePrimary = "primary";
inline const std::string roleSecondary = "secondary";

namespace config_detail {
// Views into a stored disk; the generated accessors return copies.
inline const DiskLogicalId* logicalIdOf(const Disk& d) {
  if (const auto* r = std::get_if<0>(&d)) return &r->realDiskLogicalId;
  const auto& l = std::get<1>(d).forthcomingDiskLogicalId;
  return l ? &*l : nullptr;
}
inline const Disks& childrenOf(const Disk& d) {
  if (const auto* r = std::get_if<0>(&d)) return r->realDiskChildren;
  return std::get<1>(d).forthcomingDiskChildren;
}
}  // namespace config_detail

// The concatenated f results over the DRBD ids of the disk tree, a disk before its children.
template <class T>
std::vector<T> collectFromDrbdDisks(const std::function<std::vector<T>(const LIDDrbd8&)>& f, const Disk& disk) {
  std::vector<T> out;
  std::function<void(const Disk&)> walk = [&](const Disk& d) {
    if (const DiskLogicalId* lid = config_detail::logicalIdOf(d))
      if (const auto* drbd = std::get_if<LIDDrbd8>(lid)) {
        auto part = f(*drbd);
        out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
      }
    for (const Disk& c : config_detail::childrenOf(d)) walk(c);
  };
  walk(disk);
  return out;
}

std::vector<MinorPair> getDrbdMinorsForDisk(const Disk& disk);
// (minor on the node, peer node); the first node of an id wins when both are the node.
std::vector<MinorPair> getDrbdMinorsForNode(const std::string& nodeUuid, const Disk& disk);
ConfigResult<std::vector<MinorPair>> getDrbdMinorsForInstance(const ConfigData& cfg, const Instance& inst);
std::vector<InstMinorEntry> getInstMinorsForNode(const ConfigData& cfg, const std::string& nodeUuid,
                                                 const Instance& inst);
std::vector<std::string> getAllDrbdSecrets(const ConfigData& cfg);

// ---- volumes and addresses -------------------------------------------------------------------

using LinkIpInstnameMap = std::map<std::string, std::map<std::string, std::string>>;

ConfigResult<MultiMap<std::string, LogicalVolume>> getInstanceLVsByNode(const ConfigData& cfg, const Instance& inst);
ConfigResult<std::set<LogicalVolume>> getAllLVs(const ConfigData& cfg);
std::vector<std::string> getAllMACs(const ConfigData& cfg);
// Link, then IP address, to the instance's name (its UUID when unnamed). Fails only when a NIC
// with an address and no link of its own needs the missing default link.
ConfigResult<LinkIpInstnameMap> buildLinkIpInstnameMap(const ConfigData& cfg);
std::vector<std::string> getInstancesIpByLink(const LinkIpInstnameMap& m, const std::string& link);

}  // namespace corvel
