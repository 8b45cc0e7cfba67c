/*
 * Rates where a new instance should go by how many minimum-size test instances the nodes could
 * take before the placement and can no longer take after it. Single and group-wide requests, and
 * each entry of a multi-request, end in evaluate, which tries the candidate nodes or node pairs,
 * scores them through onSingle or onPair and keeps the lowest score. Within one evaluation the
 * candidates share a BeforeCounts cache, tied to the node list it was built on. A multi-request
 * threads its node and instance lists from entry to entry, so each placement is scored against the
 * cluster left by the earlier ones.
 */
#include "Corvel/Mirdex/Cluster/Dedicated.hpp"

#include <algorithm>
#include <map>

#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Utils.hpp"
#include "Corvel/Show.hpp"

namespace corvel::mirdex {

// Losses of 1 and 0 with 500 of free disk come out as ([1,0],500); an empty loss list still prints
// its brackets.
std::string showDedicatedMetric(const DedicatedMetric& m) {
  std::string out = "([";
  for (size_t i = 0; i < m.lost.size(); ++i) {
    if (i) out += ',';
    out += show(m.lost[i]);
  }
  return out + "]," + show(m.freeDisk) + ")";
}

// Without a name, the groups that are not unallocable are selected. The answer is true unless a
// node of a selected group lacks exclusive storage, so an unknown name or a selection without
// nodes also gives true.
bool isDedicated(const Container<Group>& groups, const Container<Node>& nodes,
                 const std::optional<std::string>& groupName) {
  std::vector<int64_t> selected;
  groups.forEach([&](int64_t k, const Group& g) {
    if (groupName ? g.name == *groupName : g.allocPolicy != AllocPolicy::AllocUnallocable) selected.push_back(k);
  });
  bool ok = true;
  nodes.forEach([&](int64_t, const Node& n) {
    if (!n.exclStorage && std::find(selected.begin(), selected.end(), n.group) != selected.end()) ok = false;
  });
  return ok;
}

// Builds a probe that stands for the smallest instance a spec admits. It is used for counting on
// copies of nodes and belongs to no instance list, hence the index -1 and no primary or secondary.
Instance minimallyCompliantInstance(const ISpec& spec) {
  Instance i;
  i.name = "minimalspecinstance";
  i.setAlias(i.name);
  i.mem = spec.iSpecMemorySize;
  i.dsk = spec.iSpecDiskSize;
  i.setDisks({});
  i.vcpus = spec.iSpecCpuCount;
  i.runSt = InstanceStatus::Running;
  i.pNode = noSecondary;
  i.sNode = noSecondary;
  i.idx = -1;
  i.setUtil(baseUtil);
  // Taken from the list of movable templates rather than fixed, so the probe stays in line with
  // that list for plain disks.
  i.movable = std::find(movableDiskTemplates.begin(), movableDiskTemplates.end(), DiskTemplate::DTPlain) !=
              movableDiskTemplates.end();
  i.autoBalance = false;
  i.diskTemplate = DiskTemplate::DTPlain;
  i.setSpindleUse(spec.iSpecSpindleUse);
  i.locationScore = 0;
  i.setArPolicy(ArNotEnabled{});
  i.forthcoming = false;
  return i;
}

// The order of the result fixes the meaning of each position in the count and loss vectors, so
// vectors may be combined only if they come from the same list.
std::vector<Instance> testInstances(const IPolicy& pol) {
  std::vector<ISpec> specs;
  for (const auto& mm : pol.iPolicyMinMaxISpecs) {
    const ISpec& s = mm.minMaxISpecsMinSpec;
    // A spec that asks for nothing in all four dimensions would measure no capacity. One positive
    // dimension is enough to keep it.
    if (s.iSpecMemorySize <= 0 && s.iSpecDiskSize <= 0 && s.iSpecCpuCount <= 0 && s.iSpecSpindleUse <= 0) continue;
    specs.push_back(s);
  }
  // Largest disk first; the stable sort leaves specs of equal disk size in policy order, so the
  // same policy gives the same list each time.
  std::stable_sort(specs.begin(), specs.end(),
                   [](const ISpec& a, const ISpec& b) { return a.iSpecDiskSize > b.iSpecDiskSize; });
  std::vector<Instance> out;
  for (const ISpec& s : specs) out.push_back(minimallyCompliantInstance(s));
  return out;
}

namespace {

// Whether taking a copy of the test instance changes nothing that a primary placement on the node
// checks (memory, disk, CPUs, the spindles the node counts, exclusion tags). Such a copy is taken
// again and again once it is taken at all, so only the first placement decides the count.
bool takesNothingFrom(const Instance& t, const Node& n) {
  // With exclusive storage an instance whose spindle total is absent does not count as taking
  // zero, since an empty optional differs from 0; such a probe goes through the full counting
  // loop.
  const bool noSpindles = n.exclStorage ? getTotalSpindles(t) == std::optional<int64_t>(0) : t.spindleUse() == 0;
  return t.mem == 0 && t.dsk == 0 && t.vcpus == 0 && noSpindles && t.exclTags().empty() && !t.forthcoming;
}

// Adds copies of the probe to a scratch node until one is refused. If the fourth copy is refused
// the count is 3. The result lies between 0 and maxAllocationCount, and the caller's node is left
// as it was.
int64_t allocationCount(const Instance& t, const Node& node) {
  const bool unbounded = takesNothingFrom(t, node);
  int64_t count = 0;
  Node cur = node;
  while (count < maxAllocationCount) {
    // The scratch node is moved into the call and put back only on success. After a refusal the
    // loop ends, so the moved-from node is not read again.
    auto r = addPriEx(false, std::move(cur), t);
    if (r.isBad()) break;
    if (unbounded) return maxAllocationCount;
    cur = std::move(r).value();
    ++count;
  }
  return count;
}

}  // namespace

// Each probe is counted alone on the untouched node. The counts are therefore alternatives, not a
// mix that would fit together.
std::vector<int64_t> allocationVector(const std::vector<Instance>& tests, const Node& node) {
  std::vector<int64_t> out;
  out.reserve(tests.size());
  for (const Instance& t : tests) out.push_back(allocationCount(t, node));
  return out;
}

namespace {

// Element by element, cut to the shorter input. Counts of 4 and 2 before and 3 and 2 after give
// losses of 1 and 0.
std::vector<int64_t> minus(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) out.push_back(a[i] - b[i]);
  return out;
}
std::vector<int64_t> plus(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) out.push_back(a[i] + b[i]);
  return out;
}

}  // namespace

namespace {

// The test-instance lists and the counts before a placement for one evaluation over one node list:
// a node's counts depend only on the node and the list, so every candidate using the node shares
// them.
class BeforeCounts {
 public:
  // Keeps a reference, so the node list must outlive this object and stay unchanged while it is in
  // use; cached counts are never recomputed.
  explicit BeforeCounts(const Container<Node>& nodes) : nodes_(nodes) {}

  // The key of the test-instance list of the node's policy.
  size_t listOf(const Node& n) {
    // Policies are first recognised by address, which spares building the probes again for nodes
    // sharing one policy object. A new address still gets an old key if its probe list equals a
    // known one, so equal policies share their counts too.
    const IPolicy* pol = &*n.iPolicy;
    for (const auto& [known, key] : policies_)
      if (known == pol) return key;
    std::vector<Instance> tests = testInstances(*pol);
    size_t key = 0;
    while (key < lists_.size() && lists_[key] != tests) ++key;
    if (key == lists_.size()) lists_.push_back(std::move(tests));
    policies_.emplace_back(pol, key);
    return key;
  }
  const std::vector<Instance>& tests(size_t list) const { return lists_[list]; }
  // The key needs the list as well as the node, because a secondary is counted with its primary's
  // probes and may be asked for under several lists. The returned reference survives later calls,
  // as inserting into a std::map does not move its entries.
  const std::vector<int64_t>& before(size_t list, int64_t idx) {
    auto it = counts_.find({list, idx});
    if (it == counts_.end())
      it = counts_.emplace(std::make_pair(list, idx), allocationVector(lists_[list], nodes_.at(idx))).first;
    return it->second;
  }

 private:
  const Container<Node>& nodes_;
  std::vector<std::pair<const IPolicy*, size_t>> policies_;
  std::vector<std::vector<Instance>> lists_;
  std::map<std::pair<size_t, int64_t>, std::vector<int64_t>> counts_;
};

// Adds the instance as primary and measures what that costs. The counts in before must belong to
// this very node and to the same probes, or the difference means nothing. The changed node is
// handed back so that callers need not place the instance twice.
OpResult<std::pair<DedicatedMetric, Node>> lostWith(const AlgorithmOptions& opts, const std::vector<Instance>& tests,
                                                    const std::vector<int64_t>& before, const Instance& inst,
                                                    const Node& node) {
  using R = OpResult<std::pair<DedicatedMetric, Node>>;
  auto placed = addPriEx(opts.algIgnoreSoftErrors, node, inst);
  if (placed.isBad()) return R::bad(placed.error());
  Node after = std::move(placed).value();
  DedicatedMetric m{minus(before, allocationVector(tests, after)), after.fDsk};
  return R::ok({std::move(m), std::move(after)});
}

OpResult<DedicatedCandidate> onSingle(const AlgorithmOptions& opts, const Container<Node>& nodes, BeforeCounts& counts,
                                      const Instance& inst, int64_t pdx) {
  using R = OpResult<DedicatedCandidate>;
  const Node& p = nodes.at(pdx);
  // Checked before any counting, so a policy mismatch costs no probe placements.
  auto pol = instMatchesPolicy(inst, *p.iPolicy, p.exclStorage);
  if (pol.isBad()) return R::bad(pol.error());
  const size_t list = counts.listOf(p);
  auto lost = lostWith(opts, counts.tests(list), counts.before(list, pdx), inst, p);
  if (lost.isBad()) return R::bad(lost.error());
  auto& [metric, p2] = lost.value();
  DedicatedCandidate c;
  c.candNodeList = nodes.insert(pdx, p2);
  c.candInstance = setBoth(inst, pdx, noSecondary);
  c.candNodes = {p2};
  c.candScore = metric;
  return R::ok(std::move(c));
}

OpResult<DedicatedCandidate> onPair(const AlgorithmOptions& opts, const Container<Node>& nodes, BeforeCounts& counts,
                                    const Instance& inst, int64_t pdx, int64_t sdx) {
  using R = OpResult<DedicatedCandidate>;
  const Node& p = nodes.at(pdx);
  auto pol = instMatchesPolicy(inst, *p.iPolicy, p.exclStorage);
  if (pol.isBad()) return R::bad(pol.error());
  // Both node indices are set before either node takes the instance, so primary and secondary are
  // given the same record.
  const Instance placed = setBoth(inst, pdx, sdx);
  // The primary's test instances serve for both nodes.
  const size_t list = counts.listOf(p);
  // This refers into the cache's vector, which may reallocate when listOf adds a list. No listOf
  // call may come between here and the last use; before adds none.
  const std::vector<Instance>& tests = counts.tests(list);
  auto lost = lostWith(opts, tests, counts.before(list, pdx), placed, p);
  if (lost.isBad()) return R::bad(lost.error());
  auto& [pm, p2] = lost.value();
  const Node& s = nodes.at(sdx);
  // The two flags are fixed at false here, whereas the primary's placement follows
  // algIgnoreSoftErrors.
  auto s2 = addSecExEx(false, false, s, placed, pdx);
  if (s2.isBad()) return R::bad(s2.error());
  const std::vector<int64_t> sLost = minus(counts.before(list, sdx), allocationVector(tests, s2.value()));
  DedicatedCandidate c;
  // Losses and free disk are summed over both nodes: losses of 1 and 0 on the primary and 1 and 1
  // on the secondary give 2 and 1, and free disk of 300 and 200 gives 500.
  c.candScore = DedicatedMetric{plus(pm.lost, sLost), pm.freeDisk + s2.value().fDsk};
  c.candNodeList = nodes.insert(sdx, s2.value()).insert(pdx, p2);
  c.candInstance = placed;
  c.candNodes = {p2, std::move(s2).value()};
  return R::ok(std::move(c));
}

}  // namespace

// Counts the node afresh on each call. Evaluations over many candidates go through BeforeCounts
// instead, to avoid repeating that work.
OpResult<std::pair<DedicatedMetric, Node>> lostAllocationsMetric(const AlgorithmOptions& opts,
                                                                 const std::vector<Instance>& tests,
                                                                 const Instance& inst, const Node& node) {
  return lostWith(opts, tests, allocationVector(tests, node), inst, node);
}

namespace dedicated {

// The cache lives for this one call; evaluate shares one among all its candidates.
OpResult<DedicatedCandidate> allocateOnSingle(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                              const Instance& inst, int64_t pdx) {
  BeforeCounts counts(nodes);
  return onSingle(opts, nodes, counts, inst, pdx);
}

OpResult<DedicatedCandidate> allocateOnPair(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                            const Instance& inst, int64_t pdx, int64_t sdx) {
  BeforeCounts counts(nodes);
  return onPair(opts, nodes, counts, inst, pdx, sdx);
}

namespace {

// Tries every target and never fails itself: if no candidate fits, asSolution stays empty and the
// failures tell why.
DedicatedSolution evaluate(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                           const AllocTargets& targets) {
  DedicatedSolution sol;
  std::vector<FailMode> fails;  // in trial order
  auto fold = [&](OpResult<DedicatedCandidate> r) {
    if (r.isBad()) {
      fails.push_back(r.error());
      return;
    }
    ++sol.asAllocs;
    // Replaces the best unless it is strictly lower, so among equal scores the last one tried
    // wins. Changing the comparison or the trial order changes which node is picked on a tie.
    if (!sol.asSolution || !(sol.asSolution->candScore < r.value().candScore)) sol.asSolution = std::move(r).value();
  };
  BeforeCounts counts(nodes);
  if (targets.isSingle()) {
    for (int64_t t : targets.singles()) fold(onSingle(opts, nodes, counts, inst, t));
  } else {
    for (const auto& [p, secs] : targets.pairList())
      for (int64_t s : secs) fold(onPair(opts, nodes, counts, inst, p, s));
  }
  // Reversed, so the latest failure comes first.
  sol.asFailures.assign(fails.rbegin(), fails.rend());
  sol.asLog = {genericDescribeSolution([](const DedicatedMetric& m) { return showDedicatedMetric(m); }, sol)};
  return sol;
}

}  // namespace

// An error means that the group could not be tried at all: a missing network, a failure to
// generate targets, or no targets. If targets exist but none fits, the result is still ok, with an
// empty solution, and callers must check for that.
Result<std::pair<DedicatedSolution, std::vector<std::string>>> findAllocation(const AlgorithmOptions& opts,
                                                                              const Container<Group>& groups,
                                                                              const Container<Node>& nodes,
                                                                              int64_t gdx, const Instance& inst,
                                                                              int64_t count) {
  using R = Result<std::pair<DedicatedSolution, std::vector<std::string>>>;
  const Group& g = groups.at(gdx);
  if (!hasRequiredNetworks(g, inst))
    return R::bad("The group " + g.name + " is not connected to a network required by instance " + inst.name);
  // The filtered list serves only to choose targets within the group.
  const Container<Node> kept = nodes.filter([&](const Node& n) { return n.group == gdx; });
  auto targets = genAllocNodes(opts, groups, kept, count, false);
  if (targets.isBad()) return R::bad(targets.error());
  if (targets.value().empty()) return R::bad(count == 1 ? "No online nodes" : "Not enough online nodes");
  // Candidates carry the whole cluster's node list, so later allocations see every group.
  DedicatedSolution sol = evaluate(opts, nodes, inst, targets.value());
  std::vector<std::string> lines = solutionDescription(std::make_pair(g, Result<DedicatedSolution>::ok(sol)));
  return R::ok({std::move(sol), std::move(lines)});
}

// Evaluates each group on its own and takes the first after filtering and sorting. A group that
// fails is kept as a bad result, so it does not stop the others and its reason still reaches the
// messages.
Result<DedicatedSolution> chooseDedicatedGroup(const AlgorithmOptions& opts, const Container<Group>& groups,
                                               const Container<Node>& nodes, const Container<Instance>& instances,
                                               const Instance& inst, int64_t count) {
  std::vector<std::pair<Group, Result<DedicatedSolution>>> results;
  for (const auto& [gdx, parts] : splitCluster(nodes, instances)) {
    auto r = findAllocation(opts, groups, nodes, gdx, inst, count);
    results.emplace_back(groups.at(gdx), r.isBad() ? Result<DedicatedSolution>::bad(r.error())
                                                   : Result<DedicatedSolution>::ok(r.value().first));
  }
  std::vector<std::string> msgs;
  for (const auto& r : results) {
    auto lines = solutionDescription(r);
    msgs.insert(msgs.end(), lines.begin(), lines.end());
  }
  // The messages were gathered from the unfiltered results above, so groups dropped here are still
  // described in the log or in the error.
  auto sorted = sortMGResults([](const DedicatedMetric& a, const DedicatedMetric& b) { return a < b; },
                              filterMGResults(results));
  if (sorted.empty()) {
    std::string joined;
    for (size_t i = 0; i < msgs.size(); ++i) joined += (i ? ", " : "") + msgs[i];
    return Result<DedicatedSolution>::bad(joined);
  }
  DedicatedSolution sol = sorted.front().second;
  // Replaces the log of the group's own evaluation; the descriptions of all groups follow this
  // line.
  sol.asLog = {"Selected group: " + sorted.front().first.name};
  sol.asLog.insert(sol.asLog.end(), msgs.begin(), msgs.end());
  return Result<DedicatedSolution>::ok(std::move(sol));
}

}  // namespace dedicated

// A named group is evaluated alone; otherwise all groups compete. The instance list is returned as
// it was given, and the new placement is found only in the solution, which may be empty for a
// named group.
Result<DedicatedSingleOutcome> dedicatedAllocate(const AlgorithmOptions& opts, const Container<Group>& groups,
                                                 const Container<Node>& nodes, const Container<Instance>& instances,
                                                 const Instance& inst, const AllocDetails& details,
                                                 const std::optional<std::vector<std::string>>& restrictToNodes) {
  using R = Result<DedicatedSingleOutcome>;
  AlgorithmOptions o = opts;
  // The restriction from the request applies only if the options carry none; the two are not
  // merged.
  if (!o.algRestrictToNodes) o.algRestrictToNodes = restrictToNodes;
  if (details.adGroupName) {
    auto g = findByName(groups, *details.adGroupName);
    if (g.isBad()) return R::bad(g.error());
    auto fa = dedicated::findAllocation(o, groups, nodes, g.value().idx, inst, details.adNodeCount);
    if (fa.isBad()) return R::bad(fa.error());
    return R::ok({instances, fa.value().first.asSolution, fa.value().second});
  }
  auto cs = dedicated::chooseDedicatedGroup(o, groups, nodes, instances, inst, details.adNodeCount);
  if (cs.isBad()) return R::bad(cs.error());
  return R::ok({instances, cs.value().asSolution, cs.value().asLog});
}

// Entries are placed in the order given, so an earlier one can take room from a later one. The
// first error ends the whole call, and placements already made are not returned.
Result<DedicatedMultiOutcome> dedicatedMultiAllocate(const AlgorithmOptions& opts, const Container<Group>& groups,
                                                     const Container<Node>& nodes,
                                                     const Container<Instance>& instances,
                                                     const std::vector<std::pair<Instance, AllocDetails>>& entries) {
  using R = Result<DedicatedMultiOutcome>;
  DedicatedMultiOutcome st{nodes, instances, {}};
  for (const auto& [inst, details] : entries) {
    // A placeholder, as the type is given a value here; both branches overwrite it before it is
    // read.
    Result<DedicatedSolution> r = Result<DedicatedSolution>::bad("");
    if (details.adGroupName) {
      auto g = findByName(groups, *details.adGroupName);
      if (g.isBad()) return R::bad(g.error());
      auto fa = dedicated::findAllocation(opts, groups, st.nodes, g.value().idx, inst, details.adNodeCount);
      r = fa.isBad() ? Result<DedicatedSolution>::bad(fa.error()) : Result<DedicatedSolution>::ok(fa.value().first);
    } else {
      r = dedicated::chooseDedicatedGroup(opts, groups, st.nodes, st.instances, inst, details.adNodeCount);
    }
    if (r.isBad()) return R::bad(r.error());
    DedicatedSolution sol = std::move(r).value();
    // Worked out before st.instances is replaced, because it needs the instance list from before
    // this placement. Swapping the two updates would feed it the new one.
    Container<Node> nl2 = extractNl(st.nodes, st.instances, sol.asSolution);
    st.instances = updateIl(st.instances, sol.asSolution);
    st.nodes = std::move(nl2);
    // Inserted at the front, so the finished entries stand newest first, the reverse of the
    // request order.
    st.done.insert(st.done.begin(), {inst, std::move(sol)});
  }
  return R::ok(std::move(st));
}

}  // namespace corvel::mirdex
