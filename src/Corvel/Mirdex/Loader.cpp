#include "Corvel/Mirdex/Loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "Corvel/Mirdex/Tags.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/Files.hpp"
#include "Corvel/Utils/IoError.hpp"
#include "Corvel/Utils/Read.hpp"

namespace corvel::mirdex {

ClusterData emptyCluster() { return ClusterData{{}, {}, {}, {}, defIPolicy}; }

std::optional<std::optional<std::string>> isAllocationRequest(const RqType& rq) {
  if (const auto* a = std::get_if<Allocate>(&rq)) return a->details.adGroupName;
  if (const auto* m = std::get_if<MultiAllocate>(&rq)) {
    std::vector<std::string> names;
    for (const auto& [inst, details] : m->allocations)
      if (details.adGroupName) names.push_back(*details.adGroupName);
    names = ordNub(names);
    if (names.size() == 1) return std::optional<std::string>(names.front());
    return std::optional<std::string>();
  }
  return std::nullopt;
}

// ---- lookups ------------------------------------------------------------------------------------

Result<int64_t> lookupNode(const NameIndex& nodes, const std::string& instName, const std::string& nodeName) {
  auto it = nodes.find(nodeName);
  if (it == nodes.end()) return Bad("Unknown node '" + nodeName + "' for instance " + instName);
  return Ok(it->second);
}

Result<int64_t> lookupInstance(const NameIndex& instances, const std::string& instName) {
  auto it = instances.find(instName);
  if (it == instances.end()) return Bad("Unknown instance '" + instName + "'");
  return Ok(it->second);
}

Result<int64_t> lookupGroup(const NameIndex& groups, const std::string& nodeName, const std::string& groupKey) {
  auto it = groups.find(groupKey);
  if (it == groups.end()) return Bad("Unknown group '" + groupKey + "' for node " + nodeName);
  return Ok(it->second);
}

Result<Container<Node>> setMaster(const NameIndex& nodes, const Container<Node>& container,
                                  const std::string& masterName) {
  auto it = nodes.find(masterName);
  if (it == nodes.end()) return Bad("Master node " + masterName + " unknown");
  const Node& n = find(it->second, container);
  return Ok(container.insert(it->second, setMaster(n, true)));
}

// ---- resource figures from outside -----------------------------------------------------------

namespace {

std::string rangeRefusal(std::string_view field, const std::string& value, int64_t bound) {
  return formatPrintf("%s %s is outside the accepted range %d to %d", std::string(field), value, -bound, bound);
}

bool withinRange(double value, int64_t bound) {
  const double b = static_cast<double>(bound);
  return value >= -b && value <= b;  // false for NaN too
}

// A refused figure as its source wrote it: a whole number within the 64-bit range as that integer,
// anything else in the common double form.
std::string showFigure(double value, const JSNumber* written) {
  if (written) {
    if (written->isInteger())
      if (auto i = written->toInt64HalfEven(); i.isOk()) return showInt(i.value());
    return showDouble(value);
  }
  if (std::trunc(value) == value && value >= -9223372036854775808.0 && value < 9223372036854775808.0)
    return showInt(static_cast<int64_t>(value));
  return showDouble(value);
}

}  // namespace

std::optional<std::string> figureRefusal(std::string_view field, int64_t value) {
  if (value >= -maxFigure && value <= maxFigure) return std::nullopt;
  return rangeRefusal(field, showInt(value), maxFigure);
}

std::optional<std::string> figureRefusal(std::string_view field, double value, int64_t bound,
                                         const JSNumber* written) {
  if (withinRange(value, bound)) return std::nullopt;
  return rangeRefusal(field, showFigure(value, written), bound);
}

std::optional<std::string> ratioRefusal(std::string_view field, double value, const JSNumber* written) {
  return figureRefusal(field, value, maxRatio, written);
}

std::optional<JSNumber> writtenNumber(std::string_view text) {
  auto n = JSNumber::fromLiteral(trim(text));
  if (n.isBad()) return std::nullopt;
  return std::move(n).value();
}

std::optional<JSNumber> writtenNumber(const JSObject& object, std::string_view key) {
  for (const auto& [k, v] : object)
    if (k == key) return v.isNumber() ? std::optional<JSNumber>(v.asNumber()) : std::nullopt;
  return std::nullopt;
}

std::optional<JSNumber> writtenNumber(const JSValue& object, std::string_view key) {
  if (!object.isObject()) return std::nullopt;
  return writtenNumber(object.asObject(), key);
}

std::string figureFailure(std::string_view source, std::string_view element, const std::string& refusal) {
  return std::string(source) + ": " + std::string(element) + ": " + refusal;
}

namespace {

// Collects the first refusal of the figures of one element after another.
class FigureCheck {
 public:
  explicit FigureCheck(std::string_view source, const WrittenFigure* written = nullptr)
      : source_(source), written_(written) {}
  void figure(std::string_view field, int64_t value) {
    if (failure_) return;
    if (auto refusal = figureRefusal(field, value)) fail(*refusal);
  }
  void figure(std::string_view field, double value, int64_t bound = maxFigure) {
    if (failure_ || withinRange(value, bound)) return;
    std::optional<JSNumber> text;
    if (written_ && *written_) text = (*written_)(ownerKind_, index_, field);
    fail(*figureRefusal(field, value, bound, text ? &*text : nullptr));
  }
  void node(const Node& n) {
    owner("node", &n.name, FigureOwner::Node, n.idx);
    figure(figTotalMemory, n.tMem);
    figure("node memory", n.nMem);
    figure("free memory", n.fMem);
    figure(figTotalDisk, n.tDsk);
    figure("free disk", n.fDsk);
    figure(figTotalCpus, n.tCpu);
    figure("node CPUs", n.nCpu);
    figure("total spindles", n.tSpindles);
    figure("free spindles", n.fSpindles);
  }
  void instance(const Instance& i) {
    owner("instance", &i.name, FigureOwner::Node, -1);  // integers only: no written form is asked
    figure("memory", i.mem);
    figure("disk", i.dsk);
    figure("vCPUs", i.vcpus);
    figure("spindle use", i.spindleUse());
    for (size_t d = 0; d < i.disks().size(); ++d) {
      // The field name is only built for a refusal: a cluster has many disks.
      auto disk = [&](const char* what, int64_t v) {
        if (figureRefusal("", v)) figure("disk " + showInt(static_cast<int64_t>(d)) + what, v);
      };
      disk(" size", i.disks()[d].dskSize);
      if (i.disks()[d].dskSpindles) disk(" spindles", *i.disks()[d].dskSpindles);
    }
  }
  // The policy of the named node group (with its index), or the cluster's without a name.
  void policy(const std::string* group, int64_t index, const IPolicy& p) {
    owner(group ? "instance policy of node group" : "cluster instance policy", group,
          group ? FigureOwner::GroupPolicy : FigureOwner::ClusterPolicy, index);
    spec("stdspec", p.iPolicyStdSpec);
    for (const auto& mm : p.iPolicyMinMaxISpecs) {
      spec("minspec", mm.minMaxISpecsMinSpec);
      spec("maxspec", mm.minMaxISpecsMaxSpec);
    }
    figure(figVcpuRatio, p.iPolicyVcpuRatio, maxRatio);
    figure(figSpindleRatio, p.iPolicySpindleRatio, maxRatio);
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  void spec(const std::string& which, const ISpec& s) {
    figure(which + " memory-size", s.iSpecMemorySize);
    figure(which + " cpu-count", s.iSpecCpuCount);
    figure(which + " disk-size", s.iSpecDiskSize);
    figure(which + " disk-count", s.iSpecDiskCount);
    figure(which + " nic-count", s.iSpecNicCount);
    figure(which + " spindle-use", s.iSpecSpindleUse);
  }
  void owner(const char* kind, const std::string* name, FigureOwner ownerKind, int64_t index) {
    kind_ = kind;
    name_ = name;
    ownerKind_ = ownerKind;
    index_ = index;
  }
  void fail(const std::string& refusal) {
    failure_ = figureFailure(source_, kind_ + (name_ ? " '" + *name_ + "'" : std::string()), refusal);
  }
  std::string_view source_;
  const WrittenFigure* written_;
  const char* kind_ = "";
  const std::string* name_ = nullptr;
  FigureOwner ownerKind_ = FigureOwner::Node;
  int64_t index_ = -1;
  std::optional<std::string> failure_;
};

}  // namespace

Result<ClusterData> checkFigures(std::string_view source, ClusterData cd, const WrittenFigure& written) {
  FigureCheck check(source, &written);
  cd.cdNodes.forEach([&](int64_t, const Node& n) { check.node(n); });
  cd.cdInstances.forEach([&](int64_t, const Instance& i) { check.instance(i); });
  check.policy(nullptr, -1, cd.cdIPolicy);
  cd.cdGroups.forEach([&](int64_t k, const Group& g) { check.policy(&g.name, k, g.iPolicy); });
  if (check.failure()) return Bad(*check.failure());
  return Ok(std::move(cd));
}

std::optional<std::string> instanceFigureRefusal(std::string_view source, const Instance& inst) {
  FigureCheck check(source);
  check.instance(inst);
  return check.failure();
}

// ---- per-element adjustments --------------------------------------------------------------------

ClusterData clearDynUData(const ClusterData& cd) {
  ClusterData r = cd;
  r.cdInstances = cd.cdInstances.map([](const Instance& i) {
    Instance j = i;
    j.setUtil(zeroUtil);
    return j;
  });
  return r;
}

Result<ClusterData> clearDynU(const ClusterData& cd) { return Ok(clearDynUData(cd)); }

namespace {

bool hasAnyPrefix(const std::vector<std::string>& prefixes, const std::string& tag) {
  for (const auto& p : prefixes)
    if (tag.starts_with(p)) return true;
  return false;
}

// The rests of the tags that begin with the prefix, without the empty ones.
std::vector<std::string> nonEmptyRests(std::string_view prefix, const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& t : tags) {
    auto rest = chompPrefix(prefix, t);
    if (rest && !rest->empty()) out.push_back(*rest);
  }
  return out;
}

}  // namespace

namespace {

// updateExclTags and updateDesiredLocationTags on the instance itself.
void setExclTagsOf(const std::vector<std::string>& prefixes, Instance& r) {
  std::vector<std::string> excl;
  for (const auto& t : r.allTags())
    if (hasAnyPrefix(prefixes, t)) excl.push_back(t);
  r.setExclTags(std::move(excl));
}

void setDesiredLocationTagsOf(const std::vector<std::string>& prefixes, Instance& r) {
  std::set<std::string> desired;
  for (const auto& t : r.allTags())
    if (hasAnyPrefix(prefixes, t)) desired.insert(t);
  r.setDsrdLocTags(std::move(desired));
}

}  // namespace

Instance updateExclTags(const std::vector<std::string>& prefixes, const Instance& inst) {
  Instance r = inst;
  setExclTagsOf(prefixes, r);
  return r;
}

Instance updateDesiredLocationTags(const std::vector<std::string>& prefixes, const Instance& inst) {
  Instance r = inst;
  setDesiredLocationTagsOf(prefixes, r);
  return r;
}

std::optional<AutoRepairPolicy> extractArPolicy(const std::vector<std::string>& tags, const ClockTime& now) {
  std::vector<std::string> suspends;
  for (const auto& t : tags)
    if (auto rest = chompPrefix(autoRepairTagSuspended, t)) suspends.push_back(*rest);
  for (const auto& s : suspends)
    if (s.empty()) return AutoRepairPolicy(ArSuspended{Forever{}});
  std::optional<ClockTime> latest;
  for (const auto& s : suspends) {
    // Suspension times are integers of any size: one beyond the clock's range lies in the far
    // future (or past) and compares as such.
    auto r = readIntegerPrefix(s);
    if (!r || !r->rest.empty()) continue;
    int64_t seconds = r->outOfRange ? (r->value > 0 ? std::numeric_limits<int64_t>::max()
                                                    : std::numeric_limits<int64_t>::min())
                                    : static_cast<int64_t>(r->value);
    ClockTime t{seconds, 0};
    if (t > now && (!latest || t > *latest)) latest = t;
  }
  if (latest) return AutoRepairPolicy(ArSuspended{Until{*latest}});
  std::optional<AutoRepairType> least;
  for (const auto& t : tags) {
    auto rest = chompPrefix(autoRepairTagEnabled, t);
    if (!rest) continue;
    auto kind = autoRepairTypeFromRaw(*rest);
    if (kind.isBad()) continue;
    if (!least || kind.value() < *least) least = kind.value();
  }
  if (least) return AutoRepairPolicy(ArEnabled{*least});
  return std::nullopt;
}

// ---- names and tag declarations -----------------------------------------------------------------

namespace {

// longestDomain of the names, read where they are.
template <class Names>
std::string longestDomainOf(const Names& names) {
  if (names.empty()) return "";
  const std::string_view first = names.front();
  for (size_t start = 0; start < first.size(); ++start) {
    if (first[start] != '.') continue;
    const std::string_view suffix = first.substr(start);
    bool all = true;
    for (size_t i = 1; i < names.size() && all; ++i) all = std::string_view(names[i]).ends_with(suffix);
    if (all) return std::string(suffix);
  }
  return "";
}

}  // namespace

std::string longestDomain(const std::vector<std::string>& names) { return longestDomainOf(names); }

std::string commonSuffix(const Container<Node>& nodes, const Container<Instance>& instances) {
  // Views of the names: a large cluster's names would otherwise all be copied once more.
  std::vector<std::string_view> names;
  names.reserve(nodes.size() + instances.size());
  nodes.forEach([&](int64_t, const Node& n) { names.emplace_back(n.name); });
  instances.forEach([&](int64_t, const Instance& i) { names.emplace_back(i.name); });
  return longestDomainOf(names);
}

std::vector<std::string> extractExTags(const std::vector<std::string>& tags) {
  return nonEmptyRests(exTagsPrefix, tags);
}

std::vector<std::string> extractDesiredLocations(const std::vector<std::string>& tags) {
  return nonEmptyRests(desiredLocationPrefix, tags);
}

// ---- unaccounted resources ----------------------------------------------------------------------

namespace {

// The instances by index as find reads them, straight from a table where the indices are dense:
// completing every node looks up every instance once or twice.
class InstancesAt {
 public:
  explicit InstancesAt(const Container<Instance>& instances) : instances_(instances), byIndex_(instances.byIndex()) {}
  const Instance& operator()(int64_t i) const {
    if (i >= 0 && static_cast<uint64_t>(i) < byIndex_.size() && byIndex_[static_cast<size_t>(i)])
      return *byIndex_[static_cast<size_t>(i)];
    return find(i, instances_);
  }

 private:
  const Container<Instance>& instances_;
  std::vector<const Instance*> byIndex_;
};

// updateMemStat on the numbers of a node whose primaries are `pList`: the loader completes every
// node of the cluster, and keeps those it leaves as they were. `at` finds an instance by index.
template <class At>
void updateMemStatInPlace(NodeNums& n, const IndexList& pList, const At& at) {
  int64_t total = truncateToInt64(n.tMem);
  int64_t iMem = 0;
  for (int64_t i : pList) {
    const Instance& inst = at(i);
    if (usesMemory(inst)) iMem += inst.mem;
  }
  n.iMem = iMem;
  n.xMem = total - n.nMem - iMem - n.fMem;
  int64_t unallocated = n.xMem >= 0 ? total - n.nMem - iMem - n.xMem : total - n.nMem - iMem;
  n.pMem = static_cast<double>(unallocated) / n.tMem;
  n.failN1 = unallocated <= n.rMem;
}

// updateMissing's completion of one node into `u`, which starts as the node's numbers (and may be
// the node itself: what it reads of them it reads before changing them), its warning added.
void missingInPlace(NodeNums& u, const Node& node, const InstancesAt& at, int64_t staticKvmNodeMemory,
                    std::vector<std::string>& warnings) {
  if (staticKvmNodeMemory > 0 && node.hypervisor == Hypervisor::Kvm) u.nMem = staticKvmNodeMemory;
  updateMemStatInPlace(u, node.pList, at);
  int64_t missingMem = u.xMem;
  int64_t missingDsk = truncateToInt64(u.tDsk) - u.fDsk;
  for (int64_t i : node.pList) missingDsk -= at(i).dsk;
  for (int64_t i : node.sList) missingDsk -= at(i).dsk;
  if (missingMem > 512 || missingDsk > 1024) {
    int64_t gb = missingDsk >= 0 ? missingDsk / 1024 : -((-missingDsk + 1023) / 1024);
    warnings.push_back(formatPrintf("node %s is missing %d MB ram and %d GB disk", node.name, missingMem, gb));
  }
}

}  // namespace

Node updateMemStat(const Node& node, const Container<Instance>& instances) {
  Node n = node;
  updateMemStatInPlace(n, node.pList, [&](int64_t i) -> const Instance& { return find(i, instances); });
  return n;
}

std::pair<std::vector<std::string>, Container<Node>> updateMissing(const Container<Node>& nodes,
                                                                   const Container<Instance>& instances,
                                                                   int64_t staticKvmNodeMemory) {
  std::vector<std::string> warnings;
  std::vector<std::pair<int64_t, Container<Node>::Ptr>> updated;
  updated.reserve(nodes.size());
  const InstancesAt at(instances);
  nodes.forEachPtr([&](int64_t k, const Container<Node>::Ptr& p) {
    const Node& original = *p;
    NodeNums u = original;
    missingInPlace(u, original, at, staticKvmNodeMemory, warnings);
    // A node whose numbers stay as they were is shared, not copied.
    if (u == static_cast<const NodeNums&>(original)) {
      updated.emplace_back(k, p);
      return;
    }
    auto n = std::make_shared<Node>(original);
    static_cast<NodeNums&>(*n) = u;
    updated.emplace_back(k, std::move(n));
  });
  // Each warning goes in front of the ones before it.
  std::reverse(warnings.begin(), warnings.end());
  return {std::move(warnings), Container<Node>::fromSorted(updated)};
}

void maybeShowWarnings(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  std::string text = "Warning: cluster has inconsistent data:\n";
  for (const auto& w : warnings) text += "  - " + w + "\n";
  text += "\n";
  std::cerr << text << std::flush;
}

// ---- merge --------------------------------------------------------------------------------------

namespace {

// The instances as the merge completes them: each in a cell of its own, in key order, written in
// place from step to step and made a container once, after the last step that changes them.
using InstanceCells = std::vector<std::pair<int64_t, std::shared_ptr<Instance>>>;

// The loaded instances themselves when `inPlace` (made as mutable objects that only the loaded
// cluster holds), else one copy of each.
InstanceCells instanceCells(const Container<Instance>& loaded, bool inPlace) {
  InstanceCells cells;
  cells.reserve(loaded.size());
  loaded.forEachPtr([&](int64_t k, const Container<Instance>::Ptr& p) {
    cells.emplace_back(k, inPlace ? std::const_pointer_cast<Instance>(p) : std::make_shared<Instance>(*p));
  });
  return cells;
}

// Step 2: the utilisation entries, later ones overriding earlier ones, each on the single instance
// that carries its name as one of its names (as findByName finds it); an entry that names none or
// several is passed over. The names are indexed once: no entry changes a name. The entry goes to the
// instance where it is found, as under its own index: every loader keys an instance by its index.
void applyUtilisation(const std::vector<std::pair<std::string, DynUtil>>& utilisation, InstanceCells& cells) {
  if (utilisation.empty()) return;
  struct Named {
    int count = 0;
    Instance* first = nullptr;
  };
  std::unordered_map<std::string_view, Named> byName;
  byName.reserve(2 * cells.size());
  for (auto& [k, p] : cells) {
    const std::string_view name = p->name, alias = p->aliasView();
    for (std::string_view n : {name, alias}) {
      Named& e = byName[n];
      if (e.count++ == 0) e.first = p.get();
      if (alias == name) break;  // an instance counts once for each of its names
    }
  }
  for (const auto& [name, util] : utilisation) {
    auto it = byName.find(name);
    if (it == byName.end() || it->second.count != 1) continue;
    it->second.first->setUtil(util);
  }
}

// Step 3: the selected and the excluded instances' names, or the names that resolve to none.
Result<std::pair<std::set<std::string>, std::set<std::string>>> resolveSelection(
    const std::vector<std::string>& selectedInstances, const std::vector<std::string>& excludedInstances,
    const InstanceCells& cells) {
  // Without names to resolve no list is read: every name resolves and both sets stay empty.
  if (selectedInstances.empty() && excludedInstances.empty())
    return Ok(std::make_pair(std::set<std::string>(), std::set<std::string>()));
  std::vector<std::string> candidates;
  candidates.reserve(cells.size());
  for (const auto& [k, p] : cells) candidates.push_back(p->name);
  std::vector<std::string> unresolved, selected, excluded;
  auto resolve = [&](const std::vector<std::string>& given, std::vector<std::string>& out) {
    for (const auto& name : given) {
      LookupResult lr = lookupName(candidates, name);
      if (goodMatchPriority(lr.lrMatchPriority))
        out.push_back(lr.lrContent);
      else
        unresolved.push_back(lr.lrContent);
    }
  };
  resolve(selectedInstances, selected);
  resolve(excludedInstances, excluded);
  if (!unresolved.empty()) return Bad("Unknown instance(s): " + show(unresolved));
  return Ok(std::make_pair(std::set<std::string>(selected.begin(), selected.end()),
                           std::set<std::string>(excluded.begin(), excluded.end())));
}

// The merge's nodes, in key order, each in the cell the container keeps.
using NodeCells = std::vector<std::pair<int64_t, std::shared_ptr<Node>>>;

Node* nodeCellAt(NodeCells& cells, int64_t idx) {
  // Keys ascend strictly, so a cell at position idx holding key idx is the one; loaders number
  // nodes from 0, which makes every lookup this one.
  if (idx >= 0 && static_cast<uint64_t>(idx) < cells.size() && cells[static_cast<size_t>(idx)].first == idx)
    return cells[static_cast<size_t>(idx)].second.get();
  auto it = std::lower_bound(cells.begin(), cells.end(), idx, [](const auto& e, int64_t k) { return e.first < k; });
  if (it == cells.end() || it->first != idx) return nullptr;
  return it->second.get();
}

Node& nodeCell(NodeCells& cells, int64_t idx) {
  Node* n = nodeCellAt(cells, idx);
  if (!n) containerMissingIndex(idx);
  return *n;
}

// What steps 6, 7 and 9 make of every instance.
struct InstanceCompletion {
  const std::set<std::string>& selected;
  const std::set<std::string>& excluded;
  std::vector<std::string> exPrefixes;
  std::vector<std::string> locPrefixes;
  std::string suffix;
};

// Steps 6, 7 and 9 on one instance, in place. Step 9 reads the nodes' groups, which no step of the
// merge changes, so it reads them before the nodes are completed; and nothing that registering the
// instance on its nodes (step 8) reads is what step 9 changes (whether it may move).
void completeInstance(const InstanceCompletion& c, NodeCells& nodes, Instance& r) {
  // 6. Movability, tag-derived lists and alias.
  if (c.excluded.count(r.name) || (!c.selected.empty() && !c.selected.count(r.name))) r.movable = false;
  setDesiredLocationTagsOf(c.locPrefixes, r);
  setExclTagsOf(c.exPrefixes, r);
  r.setAlias(aliasBySuffix(r.name, c.suffix));
  // 7. Location score.
  r.locationScore = 0;
  if (const Node* sec = nodeCellAt(nodes, r.sNode)) {
    const auto& ptags = *nodeCell(nodes, r.pNode).locationTags;
    int64_t common = 0;
    for (const auto& t : *sec->locationTags) common += ptags.count(t);
    r.locationScore = common;
  }
  // 9. Instances split across node groups cannot move (instanceGroup's rule, on the same groups).
  const int64_t pgroup = nodeCell(nodes, r.pNode).group;
  if (r.sNode != noSecondary && nodeCell(nodes, r.sNode).group != pgroup) r.movable = false;
}

// The instances registered on their nodes, one after another, each node updated after each.
void registerEach(const InstanceCells& instances, NodeCells& nodes) {
  for (const auto& [k, p] : instances) {
    const Instance& i = *p;
    Node& pnode = nodeCell(nodes, i.pNode);
    if (i.sNode == noSecondary) {
      pnode = setPri(pnode, i);
      continue;
    }
    Node& sref = nodeCell(nodes, i.sNode);
    if (&sref != &pnode) {
      // Two nodes: the secondary's registration reads nothing the primary's changes.
      pnode = setPri(pnode, i);
      sref = setSec(sref, i);
      continue;
    }
    const Node snode = sref;  // as it was before the primary's registration
    pnode = setPri(pnode, i);
    sref = setSec(snode, i);
  }
}

// Step 8. Registering reads neither a node's name nor its alias (set anew in step 10), so the
// nodes are without them meanwhile: each registration copies a node, and would copy both texts.
void registerInstances(const InstanceCells& instances, NodeCells& nodes) {
  std::vector<std::string> names;
  names.reserve(nodes.size());
  for (auto& [k, n] : nodes) {
    names.push_back(std::move(n->name));
    n->name.clear();
    std::string().swap(n->alias);
  }
  registerEach(instances, nodes);
  for (size_t at = 0; at < nodes.size(); ++at) nodes[at].second->name = std::move(names[at]);
}

// The completed instances as a container: one that came out as it was loaded stays shared with the
// loaded cluster instead of being held twice.
Container<Instance> instanceContainer(InstanceCells& cells, const Container<Instance>& loaded) {
  std::vector<std::pair<int64_t, Container<Instance>::Ptr>> out;
  out.reserve(cells.size());
  size_t at = 0;
  loaded.forEachPtr([&](int64_t k, const Container<Instance>::Ptr& p) {
    auto& cell = cells[at++];
    if (cell.second == p || *cell.second == *p)
      out.emplace_back(k, p);
    else
      out.emplace_back(k, std::move(cell.second));
  });
  cells.clear();
  return Container<Instance>::fromSorted(out);
}

// mergeData, and with `missing` updateMissing on its result in the same pass over the nodes.
Result<ClusterData> mergeNodes(const std::vector<std::pair<std::string, DynUtil>>& utilisation,
                               const std::vector<std::string>& exclusionTags,
                               const std::vector<std::string>& selectedInstances,
                               const std::vector<std::string>& excludedInstances, const ClockTime& now,
                               const ClusterData& cd, std::optional<int64_t> staticKvmNodeMemory,
                               std::vector<std::string>* warnings, bool nodesMadeMutable = false,
                               bool instancesMadeMutable = false) {
  const Container<Node>& nodes0 = cd.cdNodes;
  // Nodes and instances made as mutable objects that nothing else holds are completed where they
  // are: the loaded cluster is handed over and read only for names, groups and keys, which no
  // step changes.
  const bool inPlace = nodesMadeMutable && nodes0.ownsAll();
  const bool instancesInPlace = instancesMadeMutable && cd.cdInstances.ownsAll();
  const std::vector<std::string>& ctags = cd.cdTags;

  // 1. Auto-repair policies: instance tags, else its group's, else the cluster's.
  AutoRepairPolicy clusterPolicy = extractArPolicy(ctags, now).value_or(AutoRepairPolicy(ArNotEnabled{}));
  auto groupPolicies = cd.cdGroups.map(
      [&](const Group& g) { return extractArPolicy(g.allTags, now).value_or(clusterPolicy); });
  InstanceCells instances = instanceCells(cd.cdInstances, instancesInPlace);
  for (auto& [k, p] : instances) {
    auto own = extractArPolicy(p->allTags(), now);
    p->setArPolicy(own ? *own : find(find(p->pNode, nodes0).group, groupPolicies));
  }

  // 2. Utilisation.
  applyUtilisation(utilisation, instances);

  // 3. Selection and exclusion names.
  auto selection = resolveSelection(selectedInstances, excludedInstances, instances);
  if (selection.isBad()) return Bad(selection.error());
  const auto& [selectedSet, excludedSet] = selection.value();

  // 4. Location tags of the nodes. The nodes are completed in one list, in key order, each copied
  // once, straight into the cell the container keeps (steps 4, 8 and 10 change them in place), and
  // the container built once.
  NodeCells registered;
  registered.reserve(nodes0.size());
  nodes0.forEachPtr([&](int64_t k, const Container<Node>::Ptr& p) {
    registered.emplace_back(k, inPlace ? std::const_pointer_cast<Node>(p) : std::make_shared<Node>(*p));
    registered.back().second->locationTags = getLocations(ctags, *p->nTags);
  });

  // 5. Common domain suffix (of names no step changes). 6, 7, 9: per-instance completion.
  InstanceCompletion completion{selectedSet, excludedSet, exclusionTags, extractDesiredLocations(ctags),
                                commonSuffix(nodes0, cd.cdInstances)};
  for (auto& t : extractExTags(ctags)) completion.exPrefixes.push_back(std::move(t));
  for (auto& [k, p] : instances) completeInstance(completion, registered, *p);

  // 8. Instances registered on their nodes, each node updated after each instance.
  registerInstances(instances, registered);
  Container<Instance> merged = instanceContainer(instances, cd.cdInstances);

  // 10. Per-node completion.
  const InstancesAt at(merged);
  for (auto& [k, np] : registered) {
    Node& n = *np;
    buildPeersInPlace(n, merged);
    n.alias = aliasBySuffix(n.name, completion.suffix);
    setPolicyInPlace(find(n.group, cd.cdGroups).iPolicy, n);
    n.migTags = getMigRestrictions(ctags, *n.nTags);
    n.rmigTags = getRecvMigRestrictions(ctags, *n.nTags);
    if (staticKvmNodeMemory) missingInPlace(n, n, at, *staticKvmNodeMemory, *warnings);
  }
  // Each warning goes in front of the ones before it, as updateMissing gives them.
  if (staticKvmNodeMemory) std::reverse(warnings->begin(), warnings->end());
  Container<Node> nodes10 = nodes0;  // completed in place: the same cells hold the completed nodes
  if (!inPlace) {
    std::vector<std::pair<int64_t, std::shared_ptr<const Node>>> registeredPtrs;
    registeredPtrs.reserve(registered.size());
    for (auto& [k, n] : registered) registeredPtrs.emplace_back(k, std::move(n));
    nodes10 = Container<Node>::fromSorted(registeredPtrs);
  }
  registered.clear();

  ClusterData out = cd;
  out.cdNodes = std::move(nodes10);
  out.cdInstances = std::move(merged);
  return Ok(std::move(out));
}

}  // namespace

Result<ClusterData> mergeData(const std::vector<std::pair<std::string, DynUtil>>& utilisation,
                              const std::vector<std::string>& exclusionTags,
                              const std::vector<std::string>& selectedInstances,
                              const std::vector<std::string>& excludedInstances, const ClockTime& now,
                              const ClusterData& cd) {
  return mergeNodes(utilisation, exclusionTags, selectedInstances, excludedInstances, now, cd, std::nullopt,
                    nullptr);
}

namespace {

// mergeNodes with its warnings returned beside the cluster.
Result<std::pair<std::vector<std::string>, ClusterData>> mergeWithWarnings(
    const std::vector<std::pair<std::string, DynUtil>>& utilisation, const std::vector<std::string>& exclusionTags,
    const std::vector<std::string>& selectedInstances, const std::vector<std::string>& excludedInstances,
    const ClockTime& now, const ClusterData& cd, int64_t staticKvmNodeMemory, bool nodesMadeMutable,
    bool instancesMadeMutable) {
  std::vector<std::string> warnings;
  auto merged = mergeNodes(utilisation, exclusionTags, selectedInstances, excludedInstances, now, cd,
                           staticKvmNodeMemory, &warnings, nodesMadeMutable, instancesMadeMutable);
  if (merged.isBad()) return Bad(merged.error());
  return Ok(std::make_pair(std::move(warnings), std::move(merged).value()));
}

}  // namespace

Result<std::pair<std::vector<std::string>, ClusterData>> mergeDataMissing(
    const std::vector<std::pair<std::string, DynUtil>>& utilisation, const std::vector<std::string>& exclusionTags,
    const std::vector<std::string>& selectedInstances, const std::vector<std::string>& excludedInstances,
    const ClockTime& now, const ClusterData& cd, int64_t staticKvmNodeMemory) {
  return mergeWithWarnings(utilisation, exclusionTags, selectedInstances, excludedInstances, now, cd,
                           staticKvmNodeMemory, false, false);
}

Result<std::pair<std::vector<std::string>, ClusterData>> mergeMutableDataMissing(
    const std::vector<std::pair<std::string, DynUtil>>& utilisation, const std::vector<std::string>& exclusionTags,
    const std::vector<std::string>& selectedInstances, const std::vector<std::string>& excludedInstances,
    const ClockTime& now, ClusterData&& cd, int64_t staticKvmNodeMemory, bool instancesMadeMutable) {
  // Held here alone, so that only the merge's own reads share its nodes and instances.
  const ClusterData given = std::move(cd);
  return mergeWithWarnings(utilisation, exclusionTags, selectedInstances, excludedInstances, now, given,
                           staticKvmNodeMemory, true, instancesMadeMutable);
}

// ---- files --------------------------------------------------------------------------------------

namespace {

[[noreturn]] void refuseInput(const std::string& path, const std::string& why,
                              IOErrorType type = IOErrorType::ResourceExhausted) {
  throw IOError(type, "hGetContents", why, path);
}

// What is left to read of the descriptor, with `path` naming it in a refusal.
std::string readAllOf(int fd, const std::string& path, uint64_t limit) {
  const std::string tooLarge =
      "larger than the " +
      (limit % (uint64_t{1} << 30) == 0 ? showInt(static_cast<int64_t>(limit >> 30)) + " GiB"
                                        : showInt(static_cast<int64_t>(limit)) + " bytes") +
      " an input file may hold";
  std::string text;
  // Room for a regular file at once: growing the text as it comes copies a large file many times.
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && static_cast<uint64_t>(st.st_size) > limit) refuseInput(path, tooLarge);
  try {
    if (regular && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size) + 1);
    // Each piece is looked at before it is kept, so that an endless device or stream stops at the
    // limit instead of filling the memory.
    const int err = readAllFrom(fd, text, [&](std::string_view piece) {
      // No input of these tools holds a NUL byte; a device or stream that does (/dev/zero, a disk)
      // is refused at once rather than at the limit, as its size could not be looked at first.
      if (!regular && piece.find('\0') != std::string_view::npos)
        refuseInput(path, "not a text file: it holds a NUL byte", IOErrorType::InappropriateType);
      if (text.size() + piece.size() > limit) refuseInput(path, tooLarge);
    });
    if (err) throw ioErrorFromErrno(err, "hGetContents", path);
  } catch (const std::bad_alloc&) {
    std::string().swap(text);
    refuseInput(path, "not enough memory to read it");
  }
  return text;
}

}  // namespace

std::string readWholeFile(const std::string& path, uint64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwErrno("openFile", path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return readAllOf(fd, path, limit);
}

std::string readStandardInput(uint64_t limit) { return readAllOf(STDIN_FILENO, "standard input", limit); }

}  // namespace corvel::mirdex

namespace corvel {

void ShowTraits<mirdex::ClusterData>::showsPrec(int prec, const mirdex::ClusterData& x, std::string& out) {
  RecordShow r(prec, "ClusterData", out);
  r.field("cdGroups", x.cdGroups);
  r.field("cdNodes", x.cdNodes);
  r.field("cdInstances", x.cdInstances);
  r.field("cdTags", x.cdTags);
  r.field("cdIPolicy", x.cdIPolicy);
  r.done();
}

void ShowTraits<mirdex::RqType>::showsPrec(int prec, const mirdex::RqType& x, std::string& out) {
  using namespace mirdex;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Allocate>)
          showCon(prec, out, "Allocate", c.instance, c.details, c.restrictToNodes);
        else if constexpr (std::is_same_v<C, AllocateSecondary>)
          showCon(prec, out, "AllocateSecondary", c.instance);
        else if constexpr (std::is_same_v<C, Relocate>)
          showCon(prec, out, "Relocate", c.instance, c.requiredNodes, c.fromNodes);
        else if constexpr (std::is_same_v<C, NodeEvacuate>)
          showCon(prec, out, "NodeEvacuate", c.instances, c.mode);
        else if constexpr (std::is_same_v<C, ChangeGroup>)
          showCon(prec, out, "ChangeGroup", c.instances, c.targetGroups);
        else
          showCon(prec, out, "MultiAllocate", c.allocations);
      },
      x);
}

void ShowTraits<mirdex::Request>::showsPrec(int prec, const mirdex::Request& x, std::string& out) {
  showCon(prec, out, "Request", x.rqType, x.clusterData);
}

}  // namespace corvel
