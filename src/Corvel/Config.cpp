#include "Corvel/Config.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/Utils/Files.hpp"

namespace corvel {

namespace {

// Views into the stored objects; the generated accessors return copies, which the walks over
// every instance cannot afford.
const std::string* primaryNodeOf(const Instance& i) {
  if (const auto* r = std::get_if<0>(&i)) return &r->realInstPrimaryNode;
  const auto& p = std::get<1>(i).forthcomingInstPrimaryNode;
  return p ? &*p : nullptr;
}
const std::string* nameOf(const Instance& i) {
  if (const auto* r = std::get_if<0>(&i)) return &r->realInstName;
  const auto& n = std::get<1>(i).forthcomingInstName;
  return n ? &*n : nullptr;
}
const TextList& disksOf(const Instance& i) {
  if (const auto* r = std::get_if<0>(&i)) return r->realInstDisks;
  return std::get<1>(i).forthcomingInstDisks;
}
const PartialNics& nicsOf(const Instance& i) {
  if (const auto* r = std::get_if<0>(&i)) return r->realInstNics;
  return std::get<1>(i).forthcomingInstNics;
}
using config_detail::childrenOf;
using config_detail::logicalIdOf;
const LIDDrbd8* drbdOf(const Disk& d) {
  const DiskLogicalId* lid = logicalIdOf(d);
  return lid ? std::get_if<LIDDrbd8>(lid) : nullptr;
}

template <class V>
ConfigResult<V> bad(CorvelException e) {
  return ConfigResult<V>::bad(std::move(e));
}

// getItemPrime, then getItem over the objects' names (the last of equal names, the greatest UUID,
// remains); the uuid failure never reaches the caller.
template <class V, class NameOf>
ConfigResult<V> byUuidOrName(const std::string& kind, const std::string& text,
                             const GenericContainer<ByteString, V>& items, NameOf nameOfItem) {
  auto it = items.fromContainer.find(ByteString{text});
  if (it != items.fromContainer.end()) return ConfigResult<V>::ok(it->second);
  std::map<std::string, const V*> byName;
  for (const auto& [key, v] : items.fromContainer) byName.insert_or_assign(nameOfItem(v), &v);
  if constexpr (std::is_same_v<V, Instance>) byName.erase(std::string());
  auto r = getItem(kind, text, byName);
  if (r.isBad()) return bad<V>(r.error());
  return ConfigResult<V>::ok(*r.value());
}

// The DRBD secondary of one disk for an instance with primary p.
const std::string& secondaryOf(const std::string& p, const LIDDrbd8& d) { return p == d.nodeA ? d.nodeB : d.nodeA; }

// Calls f with every distinct node, in disk order, that one of the instance's listed DRBD disks
// makes its secondary.
template <class F>
void forEachSecondary(const ConfigData& cfg, const Instance& inst, F f) {
  const std::string* p = primaryNodeOf(inst);
  if (!p) return;
  const std::string* seen[2] = {nullptr, nullptr};
  std::vector<const std::string*> more;
  for (const std::string& uuid : disksOf(inst)) {
    auto it = cfg.configDisks.fromContainer.find(ByteString{uuid});
    if (it == cfg.configDisks.fromContainer.end()) continue;
    const LIDDrbd8* drbd = drbdOf(it->second);
    if (!drbd) continue;
    const std::string& s = secondaryOf(*p, *drbd);
    bool dup = (seen[0] && *seen[0] == s) || (seen[1] && *seen[1] == s);
    for (const std::string* m : more) dup = dup || *m == s;
    if (dup) continue;
    if (!seen[0]) seen[0] = &s;
    else if (!seen[1]) seen[1] = &s;
    else more.push_back(&s);
    f(s);
  }
}

}  // namespace

// ---- file and lookups ------------------------------------------------------------------------

Result<ConfigData> loadConfig(const std::string& path) {
  auto text = readFileBytes(path);
  if (text.isBad()) return Bad(text.error());
  auto parsed = parseJSON(text.value());
  if (parsed.isBad()) return Bad("parsing configuration: " + parsed.error());
  const JSValue& v = parsed.value();
  if (!v.isObject() && !v.isArray())
    return Bad("parsing configuration: a JSON document must be an object or an array");
  auto cfg = readJSON<ConfigData>(v);
  if (cfg.isBad()) return Bad("parsing configuration: " + cfg.error());
  return Ok(std::move(cfg).value());
}

void saveConfig(std::ostream& out, const ConfigData& cfg) { out << encodeConfigData(cfg); }

CorvelException lookupFailure(std::string msg) {
  return CorvelException::OpPrereqError(std::move(msg), ErrorCode::ECodeNoEnt);
}

ConfigResult<Node> getNode(const ConfigData& cfg, const std::string& uuidOrName) {
  return byUuidOrName("Node", uuidOrName, cfg.configNodes, [](const Node& n) { return n.nodeName; });
}

ConfigResult<Instance> getInstance(const ConfigData& cfg, const std::string& uuidOrName) {
  // An unnamed instance is entered under the empty name, which is then dropped.
  return byUuidOrName("Instance", uuidOrName, cfg.configInstances, [](const Instance& i) {
    const std::string* n = nameOf(i);
    return n ? *n : std::string();
  });
}

ConfigResult<NodeGroup> getGroup(const ConfigData& cfg, const std::string& uuidOrName) {
  return byUuidOrName("NodeGroup", uuidOrName, cfg.configNodegroups, [](const NodeGroup& g) { return g.groupName; });
}

ConfigResult<Network> getNetwork(const ConfigData& cfg, const std::string& uuidOrName) {
  return byUuidOrName("Network", uuidOrName, cfg.configNetworks, [](const Network& n) { return n.networkName; });
}

ConfigResult<Disk> getDisk(const ConfigData& cfg, const std::string& uuid) {
  return getItemPrime("Disk", uuid, cfg.configDisks);
}

ConfigResult<FilterRule> getFilterRule(const ConfigData& cfg, const std::string& uuid) {
  return getItemPrime("Filter", uuid, cfg.configFilters);
}

ConfigResult<Instance> getInstanceByName(const ConfigData& cfg, const std::string& name) {
  for (const auto& [key, inst] : cfg.configInstances.fromContainer) {
    const std::string* n = nameOf(inst);
    if (n && *n == name) return ConfigResult<Instance>::ok(inst);
  }
  return bad<Instance>(lookupFailure("Instance name " + name + " not found"));
}

// ---- roles and membership --------------------------------------------------------------------

NodeRole getNodeRole(const ConfigData& cfg, const Node& node) {
  if (uuidOf(node) == cfg.configCluster.clusterMasterNode) return NodeRole::NRMaster;
  if (node.nodeMasterCandidate) return NodeRole::NRCandidate;
  if (node.nodeDrained) return NodeRole::NRDrained;
  if (node.nodeOffline) return NodeRole::NROffline;
  return NodeRole::NRRegular;
}

namespace {
template <class P>
std::vector<Node> selectNodes(const ConfigData& cfg, P keep) {
  std::vector<Node> out;
  for (const auto& [key, n] : cfg.configNodes.fromContainer)
    if (keep(n)) out.push_back(n);
  return out;
}
}  // namespace

std::vector<Node> getMasterNodes(const ConfigData& cfg) {
  return selectNodes(cfg, [&](const Node& n) { return getNodeRole(cfg, n) == NodeRole::NRMaster; });
}

std::vector<Node> getMasterCandidates(const ConfigData& cfg) {
  return selectNodes(cfg, [&](const Node& n) { return getNodeRole(cfg, n) == NodeRole::NRCandidate; });
}

std::vector<Node> getMasterOrCandidates(const ConfigData& cfg) {
  return selectNodes(cfg, [&](const Node& n) {
    NodeRole r = getNodeRole(cfg, n);
    return r == NodeRole::NRMaster || r == NodeRole::NRCandidate;
  });
}

std::vector<Node> getOnlineNodes(const ConfigData& cfg) {
  return selectNodes(cfg, [](const Node& n) { return !n.nodeOffline; });
}

std::vector<Node> getGroupNodes(const ConfigData& cfg, const std::string& groupUuid) {
  return selectNodes(cfg, [&](const Node& n) { return n.nodeGroup == groupUuid; });
}

InstanceLists getNodeInstances(const ConfigData& cfg, const std::string& nodeUuid) {
  InstanceLists out;
  for (const auto& [key, inst] : cfg.configInstances.fromContainer) {
    const std::string* p = primaryNodeOf(inst);
    if (p && *p == nodeUuid) out.first.push_back(&inst);
    bool secondary = false;
    forEachSecondary(cfg, inst, [&](const std::string& s) { secondary = secondary || s == nodeUuid; });
    if (secondary) out.second.push_back(&inst);
  }
  return out;
}

InstanceLists getGroupInstances(const ConfigData& cfg, const std::string& groupUuid) {
  // One pass over the instances into a bucket per node UUID; the buckets are then joined in node
  // order, which gives what one getNodeInstances per node would.
  std::unordered_map<std::string_view, std::size_t> bucketOf;
  std::vector<std::size_t> nodeBuckets;
  for (const auto& [key, n] : cfg.configNodes.fromContainer)
    if (n.nodeGroup == groupUuid) {
      std::string_view uuid = n.nodeUuid.bytes;
      auto [it, fresh] = bucketOf.emplace(uuid, bucketOf.size());
      nodeBuckets.push_back(it->second);
      (void)fresh;
    }
  std::vector<InstanceRefs> prim(bucketOf.size()), sec(bucketOf.size());
  if (!bucketOf.empty())
    for (const auto& [key, inst] : cfg.configInstances.fromContainer) {
      const Instance* ip = &inst;
      if (const std::string* p = primaryNodeOf(inst)) {
        auto it = bucketOf.find(*p);
        if (it != bucketOf.end()) prim[it->second].push_back(ip);
      }
      forEachSecondary(cfg, inst, [&](const std::string& s) {
        auto it = bucketOf.find(s);
        if (it != bucketOf.end()) sec[it->second].push_back(ip);
      });
    }
  InstanceLists out;
  for (std::size_t b : nodeBuckets) {
    out.first.insert(out.first.end(), prim[b].begin(), prim[b].end());
    out.second.insert(out.second.end(), sec[b].begin(), sec[b].end());
  }
  return out;
}

std::optional<NodeGroup> getGroupOfNode(const ConfigData& cfg, const Node& node) {
  auto it = cfg.configNodegroups.fromContainer.find(ByteString{node.nodeGroup});
  if (it == cfg.configNodegroups.fromContainer.end()) return std::nullopt;
  return it->second;
}

// ---- filled parameters -----------------------------------------------------------------------

FilledNDParams getGroupNdParams(const ConfigData& cfg, const NodeGroup& group) {
  return fillParams(cfg.configCluster.clusterNdparams, group.groupNdparams);
}

std::optional<FilledNDParams> getNodeNdParams(const ConfigData& cfg, const Node& node) {
  auto group = getGroupOfNode(cfg, node);
  if (!group) return std::nullopt;
  return fillParams(getGroupNdParams(cfg, *group), node.nodeNdparams);
}

FilledIPolicy getGroupIpolicy(const ConfigData& cfg, const NodeGroup& group) {
  return fillParams(cfg.configCluster.clusterIpolicy, group.groupIpolicy);
}

DiskParamsByTemplate getGroupDiskParams(const ConfigData& cfg, const NodeGroup& group) {
  return {fillDict(cfg.configCluster.clusterDiskparams.fromContainer, group.groupDiskparams.fromContainer, {})};
}

std::optional<FilledNDParams> getNdParamsOf(const ConfigData& cfg, const Node& node) {
  return getNodeNdParams(cfg, node);
}
std::optional<FilledNDParams> getNdParamsOf(const ConfigData& cfg, const NodeGroup& group) {
  return getGroupNdParams(cfg, group);
}
std::optional<FilledNDParams> getNdParamsOf(const ConfigData&, const Cluster& cluster) {
  return cluster.clusterNdparams;
}

JSONByKey getFilledInstHvParams(const std::vector<ByteString>& skip, const ConfigData& cfg, const Instance& inst) {
  const Cluster& c = cfg.configCluster;
  std::map<ByteString, JSValue> base, os;
  if (auto hv = instHypervisor(inst)) {
    auto b = c.clusterHvparams.fromContainer.find(*hv);
    if (b != c.clusterHvparams.fromContainer.end()) base = b->second.fromContainer;
    if (auto osName = instOs(inst)) {
      auto o = c.clusterOsHvp.fromContainer.find(ByteString{*osName});
      if (o != c.clusterOsHvp.fromContainer.end()) {
        auto h = o->second.fromContainer.find(*hv);
        if (h != o->second.fromContainer.end()) os = h->second.fromContainer;
      }
    }
  }
  auto defaults = fillDict(base, os, skip);
  return {fillDict(defaults, instHvparams(inst).fromContainer, skip)};
}

ConfigResult<FilledBeParams> getFilledInstBeParams(const ConfigData& cfg, const Instance& inst) {
  auto def = getItemPrime("FilledBeParams", "default", cfg.configCluster.clusterBeparams);
  if (def.isBad()) return def;
  return ConfigResult<FilledBeParams>::ok(fillParams(def.value(), instBeparams(inst)));
}

TextByKey getFilledInstOsParams(const ConfigData& cfg, const Instance& inst) {
  TextByKey own = instOsparams(inst);
  auto osName = instOs(inst);
  if (!osName) return own;
  // OS parameters are kept per OS, without the variant after "+".
  std::string bare = osName->substr(0, osName->find('+'));
  auto found = getItemPrime("OsParams", bare, cfg.configCluster.clusterOsparams);
  if (found.isBad()) return own;
  return {fillDict(found.value().fromContainer, own.fromContainer, {})};
}

ConfigResult<std::string> getDefaultNicLink(const ConfigData& cfg) {
  auto def = getItemPrime("FilledNicParams", "default", cfg.configCluster.clusterNicparams);
  if (def.isBad()) return bad<std::string>(def.error());
  return ConfigResult<std::string>::ok(def.value().nicpLink);
}

Hypervisor getDefaultHypervisor(const ConfigData& cfg) {
  const auto& enabled = cfg.configCluster.clusterEnabledHypervisors;
  return enabled.empty() ? Hypervisor::XenPvm : enabled.front();
}

MasterNetworkParameters getMasterNetworkParameters(const ConfigData& cfg) {
  const Cluster& c = cfg.configCluster;
  return {c.clusterMasterNode, c.clusterMasterIp, c.clusterMasterNetmask, c.clusterMasterNetdev,
          c.clusterPrimaryIpFamily};
}

// ---- instance nodes and disks ----------------------------------------------------------------

ConfigResult<Node> getInstPrimaryNode(const ConfigData& cfg, const std::string& instName) {
  auto inst = getInstanceByName(cfg, instName);
  if (inst.isBad()) return bad<Node>(inst.error());
  const std::string* p = primaryNodeOf(inst.value());
  if (!p) return bad<Node>(CorvelException::ParameterError("Instance without primary node"));
  return getNode(cfg, *p);
}

ConfigResult<std::vector<Disk>> getInstDisks(const ConfigData& cfg, const std::string& uuidOrName) {
  auto inst = getInstance(cfg, uuidOrName);
  if (inst.isBad()) return bad<std::vector<Disk>>(inst.error());
  std::vector<Disk> out;
  for (const std::string& uuid : disksOf(inst.value())) {
    auto d = getDisk(cfg, uuid);
    if (d.isBad()) return bad<std::vector<Disk>>(d.error());
    out.push_back(std::move(d).value());
  }
  return ConfigResult<std::vector<Disk>>::ok(std::move(out));
}

ConfigResult<std::vector<Disk>> getInstDisksFromObj(const ConfigData& cfg, const Instance& inst) {
  return getInstDisks(cfg, uuidOf(inst));
}

std::vector<Node> getDrbdDiskNodes(const ConfigData& cfg, const Disk& disk) {
  std::vector<Node> out;
  if (const LIDDrbd8* d = drbdOf(disk))
    for (const std::string* uuid : {&d->nodeA, &d->nodeB}) {
      auto n = getNode(cfg, *uuid);
      if (n.isOk()) out.push_back(std::move(n).value());
    }
  for (const Disk& c : childrenOf(disk)) {
    auto sub = getDrbdDiskNodes(cfg, c);
    out.insert(out.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
  }
  return out;
}

ConfigResult<std::vector<Node>> getInstAllNodes(const ConfigData& cfg, const std::string& instName) {
  using R = ConfigResult<std::vector<Node>>;
  auto inst = getInstanceByName(cfg, instName);
  if (inst.isBad()) return R::bad(inst.error());
  // The disks are looked up before the primary node is checked.
  auto disks = getInstDisksFromObj(cfg, inst.value());
  if (disks.isBad()) return R::bad(disks.error());
  const std::string* p = primaryNodeOf(inst.value());
  if (!p) return R::bad(CorvelException::ParameterError("Instance without primary node"));
  auto primary = getNode(cfg, *p);
  if (primary.isBad()) return R::bad(primary.error());
  std::vector<Node> all{std::move(primary).value()};
  for (const Disk& d : disks.value()) {
    auto sub = getDrbdDiskNodes(cfg, d);
    all.insert(all.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
  }
  std::vector<Node> out;
  for (Node& n : all)
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
  return R::ok(std::move(out));
}

std::set<std::string> instNodes(const ConfigData& cfg, const Instance& inst) {
  std::set<std::string> out;
  auto disks = getInstDisksFromObj(cfg, inst);
  if (disks.isOk())
    for (const Disk& d : disks.value())
      if (const LIDDrbd8* drbd = drbdOf(d)) {
        out.insert(drbd->nodeA);
        out.insert(drbd->nodeB);
      }
  if (const std::string* p = primaryNodeOf(inst)) out.insert(*p);
  return out;
}

// ---- DRBD minors and secrets -----------------------------------------------------------------

std::vector<MinorPair> getDrbdMinorsForDisk(const Disk& disk) {
  return collectFromDrbdDisks<MinorPair>(
      [](const LIDDrbd8& d) { return std::vector<MinorPair>{{d.minorA, d.nodeA}, {d.minorB, d.nodeB}}; }, disk);
}

std::vector<MinorPair> getDrbdMinorsForNode(const std::string& nodeUuid, const Disk& disk) {
  return collectFromDrbdDisks<MinorPair>(
      [&](const LIDDrbd8& d) {
        if (d.nodeA == nodeUuid) return std::vector<MinorPair>{{d.minorA, d.nodeB}};
        if (d.nodeB == nodeUuid) return std::vector<MinorPair>{{d.minorB, d.nodeA}};
        return std::vector<MinorPair>{};
      },
      disk);
}

ConfigResult<std::vector<MinorPair>> getDrbdMinorsForInstance(const ConfigData& cfg, const Instance& inst) {
  using R = ConfigResult<std::vector<MinorPair>>;
  auto disks = getInstDisksFromObj(cfg, inst);
  if (disks.isBad()) return R::bad(disks.error());
  std::vector<MinorPair> out;
  for (const Disk& d : disks.value()) {
    auto part = getDrbdMinorsForDisk(d);
    out.insert(out.end(), part.begin(), part.end());
  }
  return R::ok(std::move(out));
}

std::vector<InstMinorEntry> getInstMinorsForNode(const ConfigData& cfg, const std::string& nodeUuid,
                                                 const Instance& inst) {
  auto disks = getInstDisksFromObj(cfg, inst);
  if (disks.isBad()) return {};
  const std::string* n = nameOf(inst);
  const std::string name = n ? *n : std::string();
  const std::string* p = primaryNodeOf(inst);
  const std::string& role = p && *p == nodeUuid ? rolePrimary : roleSecondary;
  std::vector<InstMinorEntry> out;
  int64_t index = 0;
  for (const Disk& d : disks.value()) {
    std::string label = "disk/" + show(index++);
    for (auto& [minor, peer] : getDrbdMinorsForNode(nodeUuid, d)) out.emplace_back(nodeUuid, minor, name, label, role, peer);
  }
  return out;
}

std::vector<std::string> getAllDrbdSecrets(const ConfigData& cfg) {
  std::vector<std::string> out;
  for (const auto& [key, d] : cfg.configDisks.fromContainer) {
    auto part = collectFromDrbdDisks<std::string>(
        [](const LIDDrbd8& l) { return std::vector<std::string>{l.secret.getPrivate()}; }, d);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// ---- volumes and addresses -------------------------------------------------------------------

namespace {
void lvsByNode(const std::string& node, const Disks& disks, std::vector<std::pair<std::string, LogicalVolume>>& out) {
  for (const Disk& d : disks) {
    const DiskLogicalId* lid = logicalIdOf(d);
    if (lid)
      if (const auto* plain = std::get_if<LIDPlain>(lid)) {
        out.emplace_back(node, plain->lv);
        continue;
      }
    if (const LIDDrbd8* drbd = lid ? std::get_if<LIDDrbd8>(lid) : nullptr) {
      lvsByNode(drbd->nodeA, childrenOf(d), out);
      lvsByNode(drbd->nodeB, childrenOf(d), out);
      continue;
    }
    lvsByNode(node, childrenOf(d), out);
  }
}
}  // namespace

ConfigResult<MultiMap<std::string, LogicalVolume>> getInstanceLVsByNode(const ConfigData& cfg, const Instance& inst) {
  using R = ConfigResult<MultiMap<std::string, LogicalVolume>>;
  const std::string* p = primaryNodeOf(inst);
  if (!p) return R::bad(CorvelException::ParameterError("Instance without Primary Node"));
  auto disks = getInstDisksFromObj(cfg, inst);
  if (disks.isBad()) return R::bad(disks.error());
  std::vector<std::pair<std::string, LogicalVolume>> pairs;
  lvsByNode(*p, disks.value(), pairs);
  return R::ok(MultiMap<std::string, LogicalVolume>::fromList(pairs));
}

ConfigResult<std::set<LogicalVolume>> getAllLVs(const ConfigData& cfg) {
  using R = ConfigResult<std::set<LogicalVolume>>;
  std::set<LogicalVolume> out;
  for (const auto& [key, inst] : cfg.configInstances.fromContainer) {
    auto lvs = getInstanceLVsByNode(cfg, inst);
    if (lvs.isBad()) return R::bad(lvs.error());
    auto vs = lvs.value().values();
    out.insert(vs.begin(), vs.end());
  }
  return R::ok(std::move(out));
}

std::vector<std::string> getAllMACs(const ConfigData& cfg) {
  std::vector<std::string> out;
  for (const auto& [key, inst] : cfg.configInstances.fromContainer)
    for (const PartialNic& nic : nicsOf(inst)) out.push_back(nic.nicMac);
  return out;
}

ConfigResult<LinkIpInstnameMap> buildLinkIpInstnameMap(const ConfigData& cfg) {
  using R = ConfigResult<LinkIpInstnameMap>;
  LinkIpInstnameMap out;
  // Looked up only when a NIC needs it, so a document without the entry still answers as long
  // as every addressed NIC names its own link.
  std::optional<ConfigResult<std::string>> defaultLink;
  for (const auto& [key, inst] : cfg.configInstances.fromContainer) {
    const std::string* n = nameOf(inst);
    const std::string name = n ? *n : uuidOf(inst);
    for (const PartialNic& nic : nicsOf(inst)) {
      if (!nic.nicIp) continue;
      std::string link;
      if (nic.nicNicparams.nicpLinkP) {
        link = *nic.nicNicparams.nicpLinkP;
      } else {
        if (!defaultLink) defaultLink = getDefaultNicLink(cfg);
        if (defaultLink->isBad()) return R::bad(defaultLink->error());
        link = defaultLink->value();
      }
      out[link].insert_or_assign(*nic.nicIp, name);
    }
  }
  return R::ok(std::move(out));
}

std::vector<std::string> getInstancesIpByLink(const LinkIpInstnameMap& m, const std::string& link) {
  std::vector<std::string> out;
  auto it = m.find(link);
  if (it == m.end()) return out;
  for (const auto& [ip, name] : it->second) out.push_back(ip);
  return out;
}

}  // namespace corvel
