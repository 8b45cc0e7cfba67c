/*
 * Turns an allocator request document into a cluster model and a typed request, runs the algorithm
 * the request calls for, and renders the outcome as a JSON answer. parseRequest builds groups,
 * then nodes, then instances, because each layer resolves names through the index of the one
 * before; the request itself is read last, against the merged cluster. answerRequest and
 * answerDedicated choose the algorithm by the kind of request and pass its outcome to a formatter
 * that yields AnswerParts, which formatIAllocResult wraps into the final object. Failures travel
 * as Result values through IALLOC_TRY until readRequest or formatIAllocResult deals with them.
 */
#include "Corvel/Mirdex/Backend/IAlloc.hpp"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/Dedicated.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/Time.hpp"

// Binds the value of a Result or returns its failure from the enclosing function.
#define IALLOC_TRY(var, expr)                                      \
  auto var##Result_ = (expr);                                      \
  if (var##Result_.isBad()) return Bad(std::move(var##Result_).error()); \
  auto var = std::move(var##Result_).value()

namespace corvel::mirdex::ialloc {

namespace {

const std::string kMessageDesc = "invalid iallocator message";
const std::string kRequestDesc = "invalid request dict";

// An object-valued key; anything else fails like any value that does not convert.
Result<JSObject> objectFromObj(const std::string& desc, const JSObject& o, std::string_view key) {
  IALLOC_TRY(v, tryFromObj<JSValue>(desc, o, key));
  if (!v.isObject()) return Bad(desc + ": key '" + std::string(key) + "': Unable to read JSObject");
  return Ok(v.asObject());
}

// Optional key read with the record's context in front of a failure.
template <class T>
Result<std::optional<T>> maybeWithDesc(const std::string& desc, const JSObject& o, std::string_view key) {
  return annotateResult(desc, maybeFromObj<T>(o, key));
}

// A required key whose value must be an array of objects; the objects stay in the document.
Result<std::vector<const JSObject*>> objectListFromObj(const std::string& desc, const JSObject& o,
                                                       std::string_view key) {
  // Searching by hand gives the address of the value inside o, which the returned pointers depend
  // on: they are good only while o lives unchanged. If the key is repeated, its first occurrence
  // counts.
  const JSValue* v = nullptr;
  for (const auto& [k, x] : o)
    if (k == key) {
      v = &x;
      break;
    }
  if (!v) return Bad(desc + ": " + buildNoKeyError(o, key));
  if (!v->isArray()) return Bad("Invalid input, expected array but got " + displayJSON(*v));
  std::vector<const JSObject*> out;
  out.reserve(v->asArray().size());
  for (const auto& item : v->asArray()) {
    if (!item.isObject()) return Bad(std::string("not an object"));
    out.push_back(&item.asObject());
  }
  return Ok(std::move(out));
}

// The object a value holds, left in the document; a failure as asJSObject words it.
Result<const JSObject*> objectOf(const JSValue& v) {
  if (!v.isObject()) return Bad(std::string("not an object"));
  return Ok(&v.asObject());
}

}  // namespace

// ---- records ------------------------------------------------------------------------------------

Result<std::pair<std::string, Group>> parseGroupEntry(const std::string& uuid, const JSValue& v) {
  IALLOC_TRY(op, objectOf(v));
  const JSObject& o = *op;
  // The UUID is the member's key in the document, not a field of the object, so it is put into the
  // context of the failures below.
  const std::string desc = "invalid data for group '" + uuid + "'";
  IALLOC_TRY(name, tryFromObj<std::string>(desc, o, "name"));
  IALLOC_TRY(policy, tryFromObj<AllocPolicy>(desc, o, "alloc_policy"));
  IALLOC_TRY(networks, tryFromObj<std::vector<std::string>>(desc, o, "networks"));
  IALLOC_TRY(ipolicy, tryFromObj<IPolicy>(desc, o, "ipolicy"));
  IALLOC_TRY(tags, tryFromObj<std::vector<std::string>>(desc, o, "tags"));
  return Ok(std::make_pair(uuid, create(name, uuid, policy, networks, ipolicy, tags)));
}

// The groups must be indexed before any node is read: the node's "group" text is turned into a
// group index here, and a failed lookup fails the node.
Result<std::pair<std::string, Node>> parseNodeEntry(const NameIndex& groups, const std::string& name,
                                                    const JSValue& v) {
  IALLOC_TRY(op, objectOf(v));
  const JSObject& o = *op;
  const std::string desc = "invalid data for node '" + name + "'";
  IALLOC_TRY(offline, tryFromObj<bool>(desc, o, "offline"));
  IALLOC_TRY(drained, tryFromObj<bool>(desc, o, "drained"));
  IALLOC_TRY(groupKey, tryFromObj<std::string>(desc, o, "group"));
  IALLOC_TRY(vmCapable, maybeWithDesc<bool>(desc, o, "vm_capable"));
  IALLOC_TRY(gidx, lookupGroup(groups, name, groupKey));
  IALLOC_TRY(ndparamsValue, tryFromObj<JSValue>(desc, o, "ndparams"));
  IALLOC_TRY(ndp, objectOf(ndparamsValue));
  const JSObject& ndparams = *ndp;
  IALLOC_TRY(tags, maybeFromObj<std::vector<std::string>>(o, "tags"));
  IALLOC_TRY(excl, tryFromObj<bool>(desc, ndparams, "exclusive_storage"));
  // Decides whether the node has to carry resource figures. A missing vm_capable counts as true.
  // Drained is left out on purpose of this test: a drained node must still supply its figures,
  // although it is marked offline further down.
  const bool live = !offline && vmCapable.value_or(true);

  // With exclusive storage the total is the reported one and is read only from a live node;
  // without it, it is the configured spindle_count, read even for an offline node. An offline node
  // with spindle_count 3 thus gets 3 without exclusive storage, and 0 with it.
  int64_t tSpindles = 0;
  if (excl) {
    if (live) {
      IALLOC_TRY(s, tryFromObj<int64_t>(desc, o, "total_spindles"));
      tSpindles = s;
    }
  } else {
    IALLOC_TRY(s, tryFromObj<int64_t>(desc, ndparams, "spindle_count"));
    tSpindles = s;
  }
  // For a node that is not live, the key is not looked at, so a missing or malformed figure gives
  // zero instead of a failure. For a live node the same key is required.
  auto liveInt = [&](const char* key) -> Result<int64_t> {
    return live ? tryFromObj<int64_t>(desc, o, key) : Result<int64_t>(Ok(int64_t{0}));
  };
  auto liveDouble = [&](const char* key) -> Result<double> {
    return live ? tryFromObj<double>(desc, o, key) : Result<double>(Ok(0.0));
  };
  // Required of every live node, whether or not it has exclusive storage.
  IALLOC_TRY(fSpindles, liveInt("free_spindles"));
  IALLOC_TRY(tMem, liveDouble("total_memory"));
  IALLOC_TRY(nMem, liveInt("reserved_memory"));
  IALLOC_TRY(fMem, liveInt("free_memory"));
  IALLOC_TRY(tDsk, liveDouble("total_disk"));
  IALLOC_TRY(fDsk, liveInt("free_disk"));
  IALLOC_TRY(tCpu, liveDouble("total_cpus"));
  IALLOC_TRY(nCpu, liveInt("reserved_cpus"));
  // The algorithms see one offline flag, so drained and not vm-capable are folded into it. A node
  // with offline false, no vm_capable and drained true has all its figures read and still ends up
  // offline.
  const bool asOffline = offline || vmCapable == std::optional<bool>(false) || drained;
  Node n = create(name, tMem, nMem, fMem, tDsk, fDsk, tCpu, nCpu, asOffline, tSpindles, fSpindles, gidx, excl);
  return Ok(std::make_pair(name, setNodeTags(n, tags.value_or(std::vector<std::string>{}))));
}

Result<Nic> parseNic(const std::string& instName, const JSObject& o) {
  IALLOC_TRY(mac, maybeFromObj<std::string>(o, "mac"));
  IALLOC_TRY(ip, maybeFromObj<std::string>(o, "ip"));
  IALLOC_TRY(modeText, maybeFromObj<std::string>(o, "mode"));
  // An absent mode stays empty and is accepted; a mode that is present must match one of the three
  // texts exactly, or the whole instance is refused.
  std::optional<Mode> mode;
  if (modeText) {
    if (*modeText == "bridged")
      mode = Mode::Bridged;
    else if (*modeText == "openvswitch")
      mode = Mode::OpenVSwitch;
    else if (*modeText == "routed")
      mode = Mode::Routed;
    else
      return Bad("invalid NIC mode in instance " + instName);
  }
  IALLOC_TRY(link, maybeFromObj<std::string>(o, "link"));
  IALLOC_TRY(bridge, maybeFromObj<std::string>(o, "bridge"));
  IALLOC_TRY(network, maybeFromObj<std::string>(o, "network"));
  return Ok(create(mac, ip, mode, link, bridge, network));
}

// Reads nothing about nodes, which lets it serve both the cluster's existing instances and those a
// request asks to place. For an existing one, parseInstanceEntry sets the nodes afterwards.
Result<std::pair<std::string, Instance>> parseInstanceBase(const std::string& name, const JSObject& o) {
  const std::string desc = "invalid data for instance '" + name + "'";
  // Taken as the document states it; it is not derived from the disk sizes read next.
  IALLOC_TRY(dsk, tryFromObj<int64_t>(desc, o, "disk_space_total"));
  IALLOC_TRY(diskObjs, objectListFromObj(desc, o, "disks"));
  std::vector<Disk> disks;
  for (const JSObject* d : diskObjs) {
    IALLOC_TRY(size, tryFromObj<int64_t>(desc, *d, "size"));
    disks.push_back(Disk{size, std::nullopt});
  }
  // A second pass, so that a missing size in any disk is reported before a bad spindle count in an
  // earlier one. It relies on disks and diskObjs having the same length and order.
  for (size_t i = 0; i < diskObjs.size(); ++i) {
    IALLOC_TRY(spindles, maybeWithDesc<int64_t>(desc, *diskObjs[i], "spindles"));
    disks[i].dskSpindles = spindles;
  }
  IALLOC_TRY(mem, tryFromObj<int64_t>(desc, o, "memory"));
  IALLOC_TRY(vcpus, tryFromObj<int64_t>(desc, o, "vcpus"));
  IALLOC_TRY(tags, tryFromObj<std::vector<std::string>>(desc, o, "tags"));
  IALLOC_TRY(dt, tryFromObj<DiskTemplate>(desc, o, "disk_template"));
  IALLOC_TRY(su, tryFromObj<int64_t>(desc, o, "spindle_use"));
  IALLOC_TRY(nicObjs, objectListFromObj(desc, o, "nics"));
  std::vector<Nic> nics;
  for (const JSObject* nicObj : nicObjs) {
    IALLOC_TRY(nic, parseNic(name, *nicObj));
    nics.push_back(std::move(nic));
  }
  // The administrative state and the forthcoming flag fall back to their defaults on any problem.
  AdminState admin = AdminState::AdminUp;
  if (auto r = maybeFromObj<std::string>(o, "admin_state"); r.isOk() && r.value()) {
    auto a = adminStateFromRaw(*r.value());
    if (a.isOk()) admin = a.value();
  }
  bool forthcoming = false;
  if (auto r = maybeFromObj<bool>(o, "forthcoming"); r.isOk() && r.value()) forthcoming = *r.value();
  // The run state follows from the administrative state alone. Since that falls back to AdminUp,
  // an instance with a missing or unreadable admin_state counts as running.
  InstanceStatus runSt = admin == AdminState::AdminOffline ? InstanceStatus::StatusOffline
                         : admin == AdminState::AdminDown  ? InstanceStatus::StatusDown
                                                           : InstanceStatus::Running;
  return Ok(std::make_pair(name, create(name, mem, dsk, disks, vcpus, runSt, tags, true, 0, 0, dt, su, nics,
                                        forthcoming)));
}

Result<std::pair<std::string, Instance>> parseInstanceEntry(const NameIndex& nodes, const std::string& name,
                                                            const JSValue& v) {
  IALLOC_TRY(op, objectOf(v));
  const JSObject& o = *op;
  IALLOC_TRY(base, parseInstanceBase(name, o));
  const JSValue* nodeList = nullptr;
  for (const auto& [k, x] : o)
    if (k == "nodes") {
      nodeList = &x;
      break;
    }
  if (!nodeList) return Bad(buildNoKeyError(o, "nodes"));
  if (!nodeList->isArray()) return Bad(std::string("key 'nodes': Unable to read list"));
  const JSArray& names = nodeList->asArray();
  if (names.empty()) return Bad("empty node list for instance " + name);
  IALLOC_TRY(pname, readEitherString(names[0]));
  IALLOC_TRY(pidx, lookupNode(nodes, name, pname));
  int64_t sidx = noSecondary;
  if (names.size() >= 2) {
    IALLOC_TRY(sname, readEitherString(names[1]));
    IALLOC_TRY(s, lookupNode(nodes, name, sname));
    sidx = s;
  }
  return Ok(std::make_pair(name, setBoth(base.second, pidx, sidx)));
}

// ---- the document -------------------------------------------------------------------------------

namespace {

// Keeps the entries in document order and keeps repeated keys. parseRequest needs both: it looks
// for repeats in the list afterwards, and it later uses an element's index as a position in the
// JSON object. The first entry that fails ends the parse.
template <class E, class F>
Result<std::vector<std::pair<std::string, E>>> parseEntries(const JSObject& members, F&& parse) {
  std::vector<std::pair<std::string, E>> out;
  out.reserve(members.size());
  for (const auto& [key, value] : members) {
    IALLOC_TRY(entry, parse(key, value));
    out.push_back(std::move(entry));
  }
  return Ok(std::move(out));
}

constexpr auto entryKey = [](const auto& e) -> const std::string& { return e.first; };

// The indices of the elements carrying the names, in list order, each as findByName finds it. The
// elements are walked once for all the names, not once per name.
template <class E>
Result<std::vector<int64_t>> resolveNames(const Container<E>& c, const std::vector<std::string>& names) {
  // Per name: how many elements carry it (once per element, by any of its names), and the first.
  std::unordered_map<std::string_view, std::pair<int64_t, int64_t>> carriers;
  // The keys are views into names, which outlives the map. A name listed twice shares one counter,
  // as emplace leaves an existing entry alone, and its index then appears twice in the output.
  for (const auto& n : names) carriers.emplace(n, std::make_pair(int64_t{0}, int64_t{-1}));
  c.forEach([&](int64_t, const E& e) {
    const auto own = allNames(e);
    for (size_t k = 0; k < own.size(); ++k) {
      auto it = carriers.find(own[k]);
      // Skips names nobody asked for, and a name the same element has already been counted for. An
      // element whose names are "a" and "a" is counted at k = 0 and skipped at k = 1, so it does
      // not look like two elements.
      if (it == carriers.end() || std::find(own.begin(), own.begin() + k, own[k]) != own.begin() + k) continue;
      if (it->second.first++ == 0) it->second.second = idxOf(e);
    }
  });
  std::vector<int64_t> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    const auto& [count, idx] = carriers.at(n);
    // No carrier and several carriers fail alike, since neither tells which element is meant. The
    // check follows the list, so the first such name is the one reported.
    if (count != 1) return Bad("Wrong number of elems found with name " + n);
    out.push_back(idx);
  }
  return Ok(std::move(out));
}

// Instances to be placed are not among those parseRequest passes to mergeData, so what the cluster
// tags imply for them is applied here: first the desired locations, then the exclusion tags on the
// instance that gives.
Instance withRequestTags(const std::vector<std::string>& clusterTags, const Instance& inst) {
  return updateExclTags(extractExTags(clusterTags),
                        updateDesiredLocationTags(extractDesiredLocations(clusterTags), inst));
}

// Needs the merged cluster and the index its instances were numbered with, because the result
// refers to nodes, groups and instances by index and is later used with that same cluster data.
Result<RqType> parseRqType(const JSObject& req, const ClusterData& cd, const NameIndex& instIndex) {
  IALLOC_TRY(type, tryFromObj<std::string>(kRequestDesc, req, "type"));
  if (type == "allocate") {
    IALLOC_TRY(name, tryFromObj<std::string>(kRequestDesc, req, "name"));
    IALLOC_TRY(group, maybeFromObj<std::string>(req, "group_name"));
    IALLOC_TRY(restrict, maybeFromObj<std::vector<std::string>>(req, "restrict-to-nodes"));
    IALLOC_TRY(count, tryFromObj<int64_t>(kRequestDesc, req, "required_nodes"));
    // The request object doubles as the instance description: memory, disks, nics and the rest
    // stand beside "type" and "name".
    IALLOC_TRY(inst, parseInstanceBase(name, req));
    return Ok(RqType(Allocate{withRequestTags(cd.cdTags, inst.second), AllocDetails{count, group}, restrict}));
  }
  if (type == "relocate") {
    IALLOC_TRY(name, tryFromObj<std::string>(kRequestDesc, req, "name"));
    IALLOC_TRY(idx, lookupInstance(instIndex, name));
    IALLOC_TRY(count, tryFromObj<int64_t>(kRequestDesc, req, "required_nodes"));
    IALLOC_TRY(from, tryFromObj<std::vector<std::string>>(kRequestDesc, req, "relocate_from"));
    // Only names are resolved here. Whether these nodes fit the instance is decided in
    // processRelocate, which compares the indices with the instance's current node.
    IALLOC_TRY(fromIdx, resolveNames(cd.cdNodes, from));
    return Ok(RqType(Relocate{idx, count, fromIdx}));
  }
  if (type == "change-group") {
    IALLOC_TRY(names, tryFromObj<std::vector<std::string>>(kRequestDesc, req, "instances"));
    IALLOC_TRY(instances, resolveNames(cd.cdInstances, names));
    IALLOC_TRY(groupNames, tryFromObj<std::vector<std::string>>(kRequestDesc, req, "target_groups"));
    IALLOC_TRY(groups, resolveNames(cd.cdGroups, groupNames));
    return Ok(RqType(ChangeGroup{instances, groups}));
  }
  if (type == "node-evacuate") {
    IALLOC_TRY(names, tryFromObj<std::vector<std::string>>(kRequestDesc, req, "instances"));
    IALLOC_TRY(instances, resolveNames(cd.cdInstances, names));
    IALLOC_TRY(mode, tryFromObj<EvacMode>(kRequestDesc, req, "evac_mode"));
    return Ok(RqType(NodeEvacuate{instances, mode}));
  }
  if (type == "multi-allocate") {
    IALLOC_TRY(entries, tryFromObj<std::vector<JSValue>>(kRequestDesc, req, "instances"));
    std::vector<std::pair<Instance, AllocDetails>> allocations;
    // The allocations keep the order of the list. One entry that cannot be read fails the whole
    // request, whereas an entry that merely finds no place is reported on its own in the answer.
    for (const auto& entryValue : entries) {
      if (!entryValue.isObject()) return Bad(kRequestDesc + ": key 'instances': Unable to read JSObject");
      const JSObject& entry = entryValue.asObject();
      IALLOC_TRY(name, tryFromObj<std::string>(kRequestDesc, entry, "name"));
      IALLOC_TRY(group, maybeFromObj<std::string>(req, "group_name"));
      IALLOC_TRY(count, tryFromObj<int64_t>(kRequestDesc, entry, "required_nodes"));
      IALLOC_TRY(inst, parseInstanceBase(name, entry));
      allocations.emplace_back(withRequestTags(cd.cdTags, inst.second), AllocDetails{count, group});
    }
    return Ok(RqType(MultiAllocate{std::move(allocations)}));
  }
  if (type == "allocate-secondary") {
    IALLOC_TRY(name, tryFromObj<std::string>(kRequestDesc, req, "name"));
    IALLOC_TRY(idx, lookupInstance(instIndex, name));
    return Ok(RqType(AllocateSecondary{idx}));
  }
  return Bad("Invalid request type '" + type + "'");
}

const std::string kFigureSource = "allocator request";

// The request unchanged when the instances it asks to place have figures within range.
Result<RqType> checkRequestFigures(RqType rq) {
  // checkFigures covers only the cluster in the document, so new instances are checked here. Other
  // kinds of request match neither get_if and pass through unchanged. With several refusals the
  // first is kept.
  std::optional<std::string> refusal;
  if (const auto* a = std::get_if<Allocate>(&rq)) refusal = instanceFigureRefusal(kFigureSource, a->instance);
  if (const auto* m = std::get_if<MultiAllocate>(&rq))
    for (const auto& [inst, details] : m->allocations)
      if (!refusal) refusal = instanceFigureRefusal(kFigureSource, inst);
  if (refusal) return Bad(*refusal);
  return Ok(std::move(rq));
}

}  // namespace

Result<ParsedRequest> parseRequest(const std::string& text, int64_t staticKvmNodeMemory, const ClockTime& now) {
  auto parsed = parseJSON(text);
  if (parsed.isBad()) return Bad("Parsing input IAllocator message: " + parsed.error());
  if (!parsed.value().isObject()) return Bad(std::string("Parsing input IAllocator message: Unable to read JSObject"));
  const JSObject& doc = parsed.value().asObject();

  // Fetched first, so that a document without a request fails early, but interpreted only after
  // the cluster is complete, since its names must be resolved against it.
  IALLOC_TRY(req, objectFromObj(kMessageDesc, doc, "request"));
  IALLOC_TRY(groupObj, objectFromObj(kMessageDesc, doc, "nodegroups"));
  IALLOC_TRY(groupList, parseEntries<Group>(groupObj, parseGroupEntry));
  // Repeats have to be caught while the entries are still a list, before assignIndices turns them
  // into an index by key. Groups are checked by name as well as by UUID, because a request may
  // refer to them by name.
  if (auto r = firstRepeated(groupList, entryKey)) return Bad("Repeated node group UUID '" + *r + "'");
  if (auto r = firstRepeated(groupList, [](const auto& e) -> const std::string& { return e.second.name; }))
    return Bad("Repeated node group name '" + *r + "'");
  auto [groupIndex, groups] = assignIndices(groupList);
  IALLOC_TRY(nodeObj, objectFromObj(kMessageDesc, doc, "nodes"));
  IALLOC_TRY(nodeList, parseEntries<Node>(nodeObj, [&](const std::string& k, const JSValue& v) {
               return parseNodeEntry(groupIndex, k, v);
             }));
  if (auto r = firstRepeated(nodeList, entryKey)) return Bad("Repeated node name '" + *r + "'");
  auto [nodeIndex, nodes] = assignIndices(nodeList);
  IALLOC_TRY(instObj, objectFromObj(kMessageDesc, doc, "instances"));
  IALLOC_TRY(instList, parseEntries<Instance>(instObj, [&](const std::string& k, const JSValue& v) {
               return parseInstanceEntry(nodeIndex, k, v);
             }));
  if (auto r = firstRepeated(instList, entryKey)) return Bad("Repeated instance name '" + *r + "'");
  auto [instIndex, instances] = assignIndices(instList);
  IALLOC_TRY(clusterTags, tryFromObj<std::vector<std::string>>(kMessageDesc, doc, "cluster_tags"));
  IALLOC_TRY(hypervisors, tryFromObj<std::vector<Hypervisor>>(kMessageDesc, doc, "enabled_hypervisors"));

  // The first enabled hypervisor is set on every node; with an empty list the nodes stay as
  // parsed. This comes before the figures are checked and before updateMissing sees the nodes.
  if (!hypervisors.empty()) nodes = nodes.map([&](const Node& n) { return setHypervisor(n, hypervisors.front()); });
  // Gives checkFigures the number as the document wrote it, beside the converted value in the
  // model. The index serves as a position in nodeObj or groupObj, which holds only while elements
  // are numbered in document order; sorting or filtering the lists before assignIndices would pair
  // figures with the wrong entry. Owners other than nodes and group policies have no written form
  // here.
  auto written = [&](FigureOwner owner, int64_t index, std::string_view field) -> std::optional<JSNumber> {
    const auto k = static_cast<size_t>(index);
    if (owner == FigureOwner::Node)
      return writtenNumber(nodeObj.at(k).second, field == figTotalMemory ? "total_memory"
                                                 : field == figTotalDisk ? "total_disk"
                                                                         : "total_cpus");
    if (owner == FigureOwner::GroupPolicy)
      if (const JSValue* p = groupObj.at(k).second.lookup("ipolicy")) return writtenNumber(*p, field);
    return std::nullopt;
  };
  // No cluster-wide policy is read from the document, so the default one takes its place; each
  // group brings its own. The check runs before mergeData, so out-of-range figures are refused
  // before anything is computed from them.
  IALLOC_TRY(loaded, checkFigures(kFigureSource, ClusterData{groups, nodes, instances, clusterTags, defIPolicy},
                                  written));
  IALLOC_TRY(merged, mergeData({}, {}, {}, {}, now, loaded));
  // Resolved against merged rather than loaded, because merged is the data the request is returned
  // with and run on.
  IALLOC_TRY(rq, parseRqType(req, merged, instIndex));
  IALLOC_TRY(checkedRq, checkRequestFigures(std::move(rq)));
  // Replaces only the nodes, and does not touch the indices already resolved in rq. The warnings
  // are returned with the request, not printed, which leaves parseRequest free of output.
  auto [warnings, adjusted] = updateMissing(merged.cdNodes, merged.cdInstances, staticKvmNodeMemory);
  merged.cdNodes = std::move(adjusted);
  return Ok(ParsedRequest{Request{std::move(checkedRq), std::move(merged)}, std::move(warnings)});
}

Request readRequest(const std::string& path, int64_t staticKvmNodeMemory) {
  // Taken before the input is read, so that waiting on standard input does not shift the time the
  // data is merged with.
  ClockTime now = getClockTime();
  std::string text;
  if (path == "-") {
    text = readStandardInput();
  } else {
    text = readWholeFile(path);
  }
  auto r = parseRequest(text, staticKvmNodeMemory, now);
  // The lines below take the value without another test, so they count on exitErr not returning.
  if (r.isBad()) exitErr(r.error());
  maybeShowWarnings(r.value().warnings);
  return std::move(r).value().request;
}

Result<ClusterData> loadData(const std::string& path, int64_t staticKvmNodeMemory) {
  // Drops the request and keeps the cluster, but the document must still hold a valid request,
  // since readRequest parses both. A bad document ends in readRequest, so the Result returned here
  // is Ok.
  return Ok(readRequest(path, staticKvmNodeMemory).clusterData);
}

// ---- answers ------------------------------------------------------------------------------------

IAllocAnswer formatIAllocResult(const Result<AnswerParts>& parts) {
  // A failure is still a complete answer: success is false, info carries the reason and result is
  // an empty array. No cluster state comes with it, which tells the caller that nothing has
  // changed.
  if (parts.isBad()) {
    JSValue answer = JSValue::object({{"success", JSValue::boolean(false)},
                                      {"info", JSValue::string("Request failed: " + parts.error())},
                                      {"result", JSValue::array({})}});
    return {std::nullopt, encodeJSON(answer)};
  }
  const AnswerParts& p = parts.value();
  JSValue answer = JSValue::object({{"success", JSValue::boolean(true)},
                                    {"info", JSValue::string("Request successful: " + p.info)},
                                    {"result", p.result}});
  // The pair is the cluster as it would be after the answer is carried out, handed over beside the
  // text.
  return {std::make_pair(p.nodes, p.instances), encodeJSON(answer)};
}

Result<AnswerParts> formatRelocation(const Container<Node>& nodes, const Container<Instance>& instances,
                                     const std::vector<int64_t>& nodeIndices) {
  JSArray names;
  for (int64_t i : nodeIndices) names.push_back(JSValue::string(find(i, nodes).name));
  return Ok(AnswerParts{"success", JSValue::array(std::move(names)), nodes, instances});
}

// Joins with a comma and a space, not with line breaks, so that a log fits into one info text: "a"
// and "b" give "a, b", and no lines give an empty text.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? ", " : "") + lines[i];
  return out;
}

JSValue nodeNameArray(const std::vector<Node>& nodes) {
  JSArray names;
  for (const Node& n : nodes) names.push_back(JSValue::string(n.name));
  return JSValue::array(std::move(names));
}

Result<AnswerParts> formatNamedAllocations(const Container<Node>& nodes, const Container<Instance>& instances,
                                           const std::vector<NamedAllocation>& requests) {
  JSArray allocated, failed;
  for (const NamedAllocation& a : requests) {
    // A request with nodes counts as placed; one without is listed with its log as the reason.
    // Failed placements do not make the answer a failure: even if none succeeds, the result is Ok.
    if (a.nodes) {
      JSArray names;
      for (const std::string& n : *a.nodes) names.push_back(JSValue::string(n));
      allocated.push_back(JSValue::array({JSValue::string(a.instance), JSValue::array(std::move(names))}));
    } else {
      failed.push_back(JSValue::array({JSValue::string(a.instance), JSValue::string(joinLines(a.log))}));
    }
  }
  // The text counts the failed ones first, while the result array puts the allocated ones first; a
  // reader of the answer relies on that position.
  std::string info = formatPrintf("%d instances failed to allocate and %d were allocated successfully",
                                  static_cast<int64_t>(failed.size()), static_cast<int64_t>(allocated.size()));
  return Ok(AnswerParts{std::move(info), JSValue::array({JSValue::array(std::move(allocated)),
                                                          JSValue::array(std::move(failed))}),
                        nodes, instances});
}

Result<AnswerParts> formatSecondary(const Container<Instance>& instances, const AllocSolution& sol) {
  std::string info = joinLines(sol.asLog);
  // Without a solution, the log is the only explanation there is, so it becomes the error text.
  if (!sol.asSolution) return Bad(std::move(info));
  const AllocCandidate& best = *sol.asSolution;
  // The candidate must hold the primary and then the new secondary, as the answer is the name at
  // position 1. Any other count would make that access wrong or meaningless.
  if (best.candNodes.size() != 2) return Bad("Internal error (not a DRBD allocation); info was: " + info);
  // The solution carries a full node list but only the one changed instance, so that instance is
  // put into the given container under its own index.
  return Ok(AnswerParts{std::move(info), JSValue::string(best.candNodes[1].name), best.candNodeList,
                        instances.insert(best.candInstance.idx, best.candInstance)});
}

namespace {

// For error texts: indices 3 and 7 give "[3,7]", and an empty list gives "[]".
std::string indexList(const std::vector<int64_t>& idxs) {
  std::string out = "[";
  for (std::size_t i = 0; i < idxs.size(); ++i) out += formatPrintf(i ? ",%d" : "%d", idxs[i]);
  return out + "]";
}

}  // namespace

// Carries out a relocation as an evacuation of a single instance, then checks that the outcome is
// what was asked for before giving back the new cluster and the one node chosen.
Result<std::tuple<Container<Node>, Container<Instance>, std::vector<int64_t>>> processRelocate(
    const AlgorithmOptions& opts, const Container<Group>& groups, const Container<Node>& nodes,
    const Container<Instance>& instances, int64_t idx, int64_t requiredNodes, const std::vector<int64_t>& exclNodes) {
  if (requiredNodes != 1) return Bad(formatPrintf("Exchange %d nodes mode is not implemented", requiredNodes));
  const Instance& orig = find(idx, instances);
  const MirrorType mirror = templateMirrorType(orig.diskTemplate);
  if (mirror == MirrorType::MirrorNone) return Bad(std::string("Can't relocate non-mirrored instances"));
  // With internal mirroring the secondary is replaced; with any other mirroring the primary is.
  // For an instance on nodes 2 and 5, the request must therefore exclude exactly 5 in the first
  // case and exactly 2 in the second.
  const bool internal = mirror == MirrorType::MirrorInternal;
  const int64_t expected = internal ? orig.sNode : orig.pNode;
  const EvacMode mode = internal ? EvacMode::ChangeSecondary : EvacMode::ChangePrimary;
  // Compares whole lists, so an empty list, an extra node or a repeated node is refused as well as
  // a different one.
  if (exclNodes != std::vector<int64_t>{expected})
    return Bad(formatPrintf("Unsupported request: excluded nodes not equal to instance's %s(%d versus %s)",
                            internal ? "secondary" : "primary", expected, indexList(exclNodes)));
  IALLOC_TRY(evac, tryNodeEvac(opts, groups, nodes, instances, mode, {idx}));
  auto [newNodes, newInstances, sol] = std::move(evac);
  // tryNodeEvac can succeed as a call and still list the instance as failed, so its message has to
  // be fetched from the solution.
  for (const auto& [failedIdx, message] : sol.esFailed)
    if (failedIdx == idx) return Bad(message);
  // Points into sol, which stays alive until the function returns.
  const std::vector<int64_t>* moved = nullptr;
  for (const EvacMoved& m : sol.esMoved)
    if (m.instance == idx) {
      moved = &m.nodes;
      break;
    }
  if (!moved) return Bad(std::string("Internal error: lost instance idx during move"));
  const Instance& now = find(idx, newInstances);
  // Copied out, because newInstances, which now refers into, is moved into the result below.
  const int64_t p = now.pNode, s = now.sNode;
  if (internal) {
    if (s == orig.sNode) return Bad(std::string("Internal error: instance didn't change secondary node?!"));
    if (s == p) return Bad(std::string("Internal error: selected primary as new secondary?!"));
    // The evacuation lists both nodes of an internally mirrored instance, but the answer names
    // only the new one. With primary 2 and new secondary 7, moved must be {2, 7} and {7} is
    // returned.
    if (*moved == std::vector<int64_t>{p, s})
      return Ok(std::make_tuple(std::move(newNodes), std::move(newInstances), std::vector<int64_t>{s}));
    return Bad(formatPrintf("Internal error: inconsistent node list (%s) versus instance nodes (%d,%d)",
                            indexList(*moved), p, s));
  }
  if (p == orig.pNode) return Bad(std::string("Internal error: instance didn't change primary node?!"));
  // Here the list must hold the new primary alone, so it can be returned as it stands.
  if (*moved == std::vector<int64_t>{p})
    return Ok(std::make_tuple(std::move(newNodes), std::move(newInstances), *moved));
  return Bad(formatPrintf("Internal error: inconsistent node list (%s) versus instance node (%d)", indexList(*moved),
                          p));
}

// Names are looked up in the containers the request came with, since the solution's indices refer
// to them; the new containers are only passed on as the resulting state.
Result<AnswerParts> formatEvacuation(const Container<Group>& groups, const Container<Node>& nodes,
                                     const Container<Instance>& instances, const Container<Node>& newNodes,
                                     const Container<Instance>& newInstances, const EvacSolution& sol) {
  JSArray moved, failed, jobs;
  for (const EvacMoved& m : sol.esMoved) {
    JSArray names;
    for (int64_t n : m.nodes) names.push_back(JSValue::string(find(n, nodes).name));
    moved.push_back(JSValue::array({JSValue::string(find(m.instance, instances).name),
                                    JSValue::string(find(m.group, groups).name), JSValue::array(std::move(names))}));
  }
  for (const auto& [idx, message] : sol.esFailed)
    failed.push_back(JSValue::array({JSValue::string(find(idx, instances).name), JSValue::string(message)}));
  // The grouping into jobs is kept: two jobs of two and one opcodes become an array of two arrays.
  // Flattening them would lose which opcodes belong to the same job.
  for (const Job& job : sol.esOpCodes) {
    JSArray ops;
    for (const OpCode& op : job) ops.push_back(showJSON(op));
    jobs.push_back(JSValue::array(std::move(ops)));
  }
  std::string info = formatPrintf("%d instances failed to move and %d were moved successfully",
                                  static_cast<int64_t>(failed.size()), static_cast<int64_t>(moved.size()));
  // The result is read by position: moved, failed, jobs. Instances that could not be moved are
  // listed there and do not turn the answer into a failure.
  return Ok(AnswerParts{std::move(info),
                        JSValue::array({JSValue::array(std::move(moved)), JSValue::array(std::move(failed)),
                                        JSValue::array(std::move(jobs))}),
                        newNodes, newInstances});
}

Result<AnswerParts> answerRequest(const AlgorithmOptions& opts, const Request& request) {
  const Container<Group>& groups = request.clusterData.cdGroups;
  const Container<Node>& nodes = request.clusterData.cdNodes;
  const Container<Instance>& instances = request.clusterData.cdInstances;
  // The lambda is compiled once for each kind of request, and if constexpr keeps only the branch
  // for that kind, so each branch may use fields the other kinds lack.
  return std::visit(
      [&](const auto& rq) -> Result<AnswerParts> {
        using T = std::decay_t<decltype(rq)>;
        if constexpr (std::is_same_v<T, Allocate>) {
          // A node restriction on the command line wins over the request's.
          AlgorithmOptions withRestriction = opts;
          if (!withRestriction.algRestrictToNodes) withRestriction.algRestrictToNodes = rq.restrictToNodes;
          const int64_t count = rq.details.adNodeCount;
          // A named group confines the search to that group; without one, tryMGAlloc gets all the
          // groups. Both take the options with the restriction merged in.
          IALLOC_TRY(sol, rq.details.adGroupName
                              ? tryGroupAlloc(withRestriction, groups, nodes, instances, *rq.details.adGroupName,
                                              rq.instance, count)
                              : tryMGAlloc(withRestriction, groups, nodes, instances, rq.instance, count));
          return formatAllocate(instances, sol.asSolution, sol.asLog);
        } else if constexpr (std::is_same_v<T, AllocateSecondary>) {
          IALLOC_TRY(sol, tryAllocateSecondary(opts, groups, nodes, instances, rq.instance));
          return formatSecondary(instances, sol);
        } else if constexpr (std::is_same_v<T, Relocate>) {
          IALLOC_TRY(moved, processRelocate(opts, groups, nodes, instances, rq.instance, rq.requiredNodes,
                                            rq.fromNodes));
          return formatRelocation(std::get<0>(moved), std::get<1>(moved), std::get<2>(moved));
        } else if constexpr (std::is_same_v<T, NodeEvacuate>) {
          IALLOC_TRY(evac, tryNodeEvac(opts, groups, nodes, instances, rq.mode, rq.instances));
          return formatEvacuation(groups, nodes, instances, std::get<0>(evac), std::get<1>(evac), std::get<2>(evac));
        } else if constexpr (std::is_same_v<T, ChangeGroup>) {
          IALLOC_TRY(evac, tryChangeGroup(opts, groups, nodes, instances, rq.targetGroups, rq.instances));
          return formatEvacuation(groups, nodes, instances, std::get<0>(evac), std::get<1>(evac), std::get<2>(evac));
        } else {
          // The last branch has no test of its own, so this stops the build if a new kind of
          // request is added without a branch.
          static_assert(std::is_same_v<T, MultiAllocate>);
          // The answer names where each placed request went, and describes only those that failed.
          IALLOC_TRY(done, allocListNames(opts, groups, nodes, instances, rq.allocations));
          return formatNamedAllocations(std::get<0>(done), std::get<1>(done), std::get<2>(done));
        }
      },
      request.rqType);
}

IAllocAnswer runIAllocator(const AlgorithmOptions& opts, const Request& request) {
  return formatIAllocResult(answerRequest(opts, request));
}

namespace {

Result<AnswerParts> answerDedicated(const AlgorithmOptions& opts, const Request& request) {
  const Container<Group>& groups = request.clusterData.cdGroups;
  const Container<Node>& nodes = request.clusterData.cdNodes;
  const Container<Instance>& instances = request.clusterData.cdInstances;
  // Handles only the two kinds that place new instances; the rest end in the failure at the
  // bottom. The request's node restriction is passed as an argument of its own, not merged into
  // the options as answerRequest does.
  if (const auto* a = std::get_if<Allocate>(&request.rqType)) {
    IALLOC_TRY(outcome, dedicatedAllocate(opts, groups, nodes, instances, a->instance, a->details,
                                          a->restrictToNodes));
    return formatAllocate(outcome.instances, outcome.best, outcome.lines);
  }
  if (const auto* m = std::get_if<MultiAllocate>(&request.rqType)) {
    IALLOC_TRY(outcome, dedicatedMultiAllocate(opts, groups, nodes, instances, m->allocations));
    return formatMultiAlloc(outcome.nodes, outcome.instances, outcome.done);
  }
  return Bad(std::string(dedicatedOnlyAllocations));
}

}  // namespace

IAllocAnswer runDedicatedAllocation(const AlgorithmOptions& opts, const Request& request) {
  // Uses the same wrapper as runIAllocator, so success and failure have the same form whichever
  // algorithm ran.
  return formatIAllocResult(answerDedicated(opts, request));
}

}  // namespace corvel::mirdex::ialloc
