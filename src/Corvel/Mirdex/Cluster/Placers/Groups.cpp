// Allocation across node groups, lists of requests, new secondaries and group changes.
#include "Corvel/Mirdex/Cluster/Placers/Common.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/OrderedWalk.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"
#include "Corvel/Mirdex/Cluster/Utils.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"


namespace corvel::mirdex {

using namespace placers;

// ---------------------------------------------------------------------------------------------
// Multi-group allocation

bool hasRequiredNetworks(const Group& g, const Instance& inst) {
  // A NIC with no network set asks nothing of the group, so an instance with no NICs, or with only
  // such NICs, fits every group. One NIC on a network the group lacks is enough to rule it out.
  for (const Nic& nic : inst.nics()) {
    if (!nic.network) continue;
    if (std::find(g.networks.begin(), g.networks.end(), *nic.network) == g.networks.end()) return false;
  }
  return true;
}

namespace {

// The text goes into error messages: no restriction gives "Nothing", the list 1, 2 gives "Just
// [1,2]", and an empty list gives "Just []". The last two both mean a restriction was set, which
// bestAllocGroup treats differently from none.
std::string showAllowed(const std::optional<std::vector<int64_t>>& allowed) {
  if (!allowed) return "Nothing";
  std::string s = "Just [";
  for (size_t i = 0; i < allowed->size(); ++i) {
    if (i) s += ',';
    s += show((*allowed)[i]);
  }
  return s + "]";
}

std::string joinLines(const std::vector<std::string>& lines, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? sep : "") + lines[i];
  return out;
}

// The node halves of splitCluster: the groups in ascending order, each with its nodes. The
// instance halves are left out, as only the nodes choose targets; building them would walk every
// instance of the cluster once per request.
std::vector<std::pair<int64_t, Container<Node>>> splitNodes(const Container<Node>& nodes) {
  std::vector<std::pair<int64_t, Container<Node>::Ptr>> sorted;
  sorted.reserve(nodes.size());
  nodes.forEachPtr([&](int64_t k, const Container<Node>::Ptr& p) { sorted.emplace_back(k, p); });
  const auto byGroup = [](const auto& a, const auto& b) { return a.second->group < b.second->group; };
  // Most clusters list their nodes group by group already, which a stable sort leaves as they are.
  if (!std::is_sorted(sorted.begin(), sorted.end(), byGroup)) std::stable_sort(sorted.begin(), sorted.end(), byGroup);
  std::vector<std::pair<int64_t, Container<Node>>> out;
  // The inner loop moves i past a whole run, so the outer loop has no step of its own. With nodes
  // 0, 1, 2 in groups 1, 0, 1 the sorted order is 1, 0, 2, and the result is group 0 with node 1,
  // then group 1 with nodes 0 and 2. A group without nodes gets no entry.
  for (size_t i = 0; i < sorted.size();) {
    const int64_t g = sorted[i].second->group;
    std::vector<std::pair<int64_t, Container<Node>::Ptr>> run;
    for (; i < sorted.size() && sorted[i].second->group == g; ++i) run.push_back(sorted[i]);
    out.emplace_back(g, Container<Node>::fromSorted(run));
  }
  return out;
}

// Replaces the log the solution came with instead of adding to it. The messages passed in cover
// all groups that were looked at, so the first line is what tells the reader which of them won.
AllocSolution withSelectedLog(AllocSolution sol, const Group& g, const std::vector<std::string>& msgs) {
  sol.asLog = {"Selected group: " + g.name};
  sol.asLog.insert(sol.asLog.end(), msgs.begin(), msgs.end());
  return sol;
}

// How much of a solution with a candidate the caller reads: all of it, or the candidate alone.
enum class Reads : uint8_t { all, candidate };

// tryAlloc with the N+1 checker of the cluster from `chain` when there is one.
Result<AllocSolution> tryAllocIn(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                 const Container<Instance>& instances, const Instance& inst,
                                 const AllocTargets& targets, CheckerChain* chain, Reads reads) {
  // Without a chain there is no checker to carry over, as for the entry points that place a single
  // request. With one, the slot for exactly these node and instance lists supplies the checker and
  // its starting point.
  if (!chain) return tryAlloc(opts, nodes, instances, inst, targets);
  const CheckerChain::Slot slot = chain->slotFor(nodes, instances);
  // The choosing search also gets the chain's trial stores and carried pairs, which live as long
  // as the chain and so pass from one request of a run to the next. The full search takes only the
  // slot.
  if (reads == Reads::candidate)
    return tryAllocChoosing(opts, nodes, instances, inst, targets, slot.checker, slot.from, chain->pairTrials,
                            chain->mirroredTrials, chain->carriedPairs);
  return tryAllocFast(opts, nodes, instances, inst, targets, slot.checker, slot.from);
}

// Tries the instance in each allowed group that has the networks it needs, then takes the front of
// the sorted usable results. A group that fails stays in the attempts, so its reason still reaches
// the messages, which go back to the caller with the winner or become the error text when nobody
// wins.
Result<GroupSelection> bestAllocGroup(const AlgorithmOptions& opts, const Container<Group>& groups,
                                      const Container<Node>& nodes, const Container<Instance>& instances,
                                      const std::optional<std::vector<int64_t>>& allowed, const Instance& inst,
                                      int64_t count, CheckerChain* chain, Reads reads = Reads::all) {
  using GroupNodes = Container<Node>;
  std::vector<std::pair<Group, GroupNodes>> all;
  // Groups come from the nodes, not from the group list, so a group with no nodes is neither tried
  // nor named in the error below. Each group number found on a node is looked up with at, so it is
  // expected to exist in groups.
  for (auto& [g, gnodes] : splitNodes(nodes)) all.emplace_back(groups.at(g), std::move(gnodes));
  std::vector<std::pair<Group, GroupNodes>> allowedGroups;
  for (const auto& gn : all)
    if (!allowed || std::find(allowed->begin(), allowed->end(), gn.first.idx) != allowed->end())
      allowedGroups.push_back(gn);
  // The messages begin with what the network filter reports about groups it turned away; the
  // descriptions of the attempts are appended after them.
  auto [capable, msgs] = filterGroupsByNetworks(allowedGroups, inst);
  std::vector<std::pair<Group, Result<AllocSolution>>> attempts;
  for (const auto& [g, gnodes] : capable) {
    auto targets = genAllocNodes(opts, groups, gnodes, count, false);
    // Having no targets in one group is recorded as that group's failed attempt and the loop goes
    // on, as another group may still take the instance.
    if (targets.isBad()) {
      attempts.emplace_back(g, Result<AllocSolution>::bad(targets.error()));
      continue;
    }
    // An unallocable group's solution is only described, never chosen: it is read whole.
    const Reads here = g.allocPolicy == AllocPolicy::AllocUnallocable ? Reads::all : reads;
    // The targets are limited to the group, but the search gets the nodes and instances of the
    // whole cluster. The candidates of different groups are therefore all worked out against the
    // same lists, and each candidate's node list already covers the cluster, unlike in groupAlloc.
    attempts.emplace_back(g, tryAllocIn(opts, nodes, instances, inst, targets.value(), chain, here));
  }
  for (const auto& a : attempts) {
    auto lines = solutionDescription(a);
    msgs.insert(msgs.end(), lines.begin(), lines.end());
  }
  // The comparison passed in ranks a lower score ahead of a higher one, and the front entry is the
  // one returned.
  auto sorted = sortMGResults([](double a, double b) { return a < b; }, filterMGResults(attempts));
  if (sorted.empty()) {
    // Two different failures end here. If the restriction left no group at all, the error shows it
    // beside the groups that exist: allowed 3 with nodes only in groups 0 and 1 prints "Just [3]"
    // and those two groups. Otherwise groups were considered and none was usable, so the collected
    // messages give the reasons.
    if (allowedGroups.empty()) {
      std::string gs = "[";
      for (size_t i = 0; i < all.size(); ++i) {
        if (i) gs += ',';
        gs += show(all[i].first);
      }
      gs += "]";
      return Result<GroupSelection>::bad("no groups for evacuation: allowed groups was " + showAllowed(allowed) +
                                         ", all groups: " + gs);
    }
    return Result<GroupSelection>::bad(joinLines(msgs, ", "));
  }
  return Result<GroupSelection>::ok(GroupSelection{sorted.front().first, sorted.front().second, msgs});
}

Result<AllocSolution> mgAlloc(const AlgorithmOptions& opts, const Container<Group>& groups,
                              const Container<Node>& nodes, const Container<Instance>& instances, const Instance& inst,
                              int64_t count, CheckerChain* chain, Reads reads = Reads::all) {
  auto r = bestAllocGroup(opts, groups, nodes, instances, std::nullopt, inst, count, chain, reads);
  if (r.isBad()) return Result<AllocSolution>::bad(r.error());
  const auto& [g, sol, msgs] = r.value();
  return Result<AllocSolution>::ok(withSelectedLog(sol, g, msgs));
}

// Places the instance in the one group named by the request. Unlike mgAlloc it cuts the cluster
// down to that group before searching, so the result has to be merged back into the full node list
// before it is returned.
Result<AllocSolution> groupAlloc(const AlgorithmOptions& opts, const Container<Group>& groups,
                                 const Container<Node>& nodes, const Container<Instance>& instances,
                                 const std::string& groupName, const Instance& inst, int64_t count,
                                 CheckerChain* chain, Reads reads = Reads::all) {
  using R = Result<AllocSolution>;
  auto found = findByName(groups, groupName);
  if (found.isBad()) return R::bad(found.error());
  const Group& g = groups.at(found.value().idx);
  if (!hasRequiredNetworks(g, inst))
    return R::bad("The group " + g.name + " is not connected to a network required by instance " + inst.name);
  Container<Node> gnodes = nodes.filter([&](const Node& n) { return n.group == g.idx; });
  // An instance belongs to the group's share by its primary node alone. One that has only its
  // secondary in the group is left out of the list the search sees.
  Container<Instance> ginsts = instances.filter([&](const Instance& i) {
    const Node* p = gnodes.lookup(i.pNode);
    return p != nullptr;
  });
  auto targets = genAllocNodes(opts, groups, gnodes, count, false);
  if (targets.isBad()) return R::bad(targets.error());
  // The chain is given the reduced lists here and the full ones in bestAllocGroup, and one run of
  // requests may mix both. That is why the slot is asked for by the lists themselves on each call.
  auto sol = tryAllocIn(opts, gnodes, ginsts, inst, targets.value(), chain, reads);
  if (sol.isBad()) return sol;
  AllocSolution s = std::move(sol).value();
  // Scored on the group alone, but the cluster after the placement is the whole cluster: callers
  // save it and allocate further requests into it.
  if (s.asSolution) {
    // Starts from the full node list and swaps in only the nodes the candidate touches. In a
    // cluster of nodes 0 to 5 where the group holds 3, 4 and 5 and the candidate uses 4 and 5,
    // entries 0 to 3 stay as they were and 4 and 5 come from the candidate's list. Without this,
    // the next request would see a cluster of three nodes.
    Container<Node> whole = nodes;
    for (const Node& n : s.asSolution->candNodes)
      whole = whole.insertPtr(n.idx, s.asSolution->candNodeList.lookupPtr(n.idx));
    s.asSolution->candNodeList = std::move(whole);
  }
  // The description wants a group paired with a result, so it works on a copy of s, which is still
  // needed afterwards for the return.
  std::vector<std::string> lines = solutionDescription(std::make_pair(g, R::ok(s)));
  s.asLog = std::move(lines);
  return R::ok(std::move(s));
}

}  // namespace

Result<GroupSelection> findBestAllocGroup(const AlgorithmOptions& opts, const Container<Group>& groups,
                                          const Container<Node>& nodes, const Container<Instance>& instances,
                                          const std::optional<std::vector<int64_t>>& allowed, const Instance& inst,
                                          int64_t count) {
  return bestAllocGroup(opts, groups, nodes, instances, allowed, inst, count, nullptr);
}

Result<AllocSolution> tryMGAlloc(const AlgorithmOptions& opts, const Container<Group>& groups,
                                 const Container<Node>& nodes, const Container<Instance>& instances,
                                 const Instance& inst, int64_t count) {
  return mgAlloc(opts, groups, nodes, instances, inst, count, nullptr);
}

Result<AllocSolution> tryGroupAlloc(const AlgorithmOptions& opts, const Container<Group>& groups,
                                    const Container<Node>& nodes, const Container<Instance>& instances,
                                    const std::string& groupName, const Instance& inst, int64_t count) {
  return groupAlloc(opts, groups, nodes, instances, groupName, inst, count, nullptr);
}

namespace {

// Places the requests in order, each on the cluster the one before left, handing each request and
// its solution to `keep`; gives the final lists.
template <class Keep>
Result<std::pair<Container<Node>, Container<Instance>>> placeRequests(const AlgorithmOptions& opts,
                                                                     const Container<Group>& groups,
                                                                     const Container<Node>& nodes,
                                                                     const Container<Instance>& instances,
                                                                     const std::vector<AllocRequest>& requests,
                                                                     Reads reads, Keep&& keep) {
  using R = Result<std::pair<Container<Node>, Container<Instance>>>;
  // The running lists start as copies, so the caller's containers stay unchanged whatever happens
  // to the requests.
  Container<Node> nl = nodes;
  Container<Instance> il = instances;
  // Each request's cluster is the one before with a placement more: its checker takes over.
  CheckerChain chain;
  for (const auto& [inst, details] : requests) {
    // A request that names a group is held to it, with no fallback to others if it fails; one
    // without a name may land in any group.
    Result<AllocSolution> r =
        details.adGroupName
            ? groupAlloc(opts, groups, nl, il, *details.adGroupName, inst, details.adNodeCount, &chain, reads)
            : mgAlloc(opts, groups, nl, il, inst, details.adNodeCount, &chain, reads);
    // The first request that fails outright ends the run. Requests already passed to keep are not
    // undone here; the callers drop what they collected and return only the error.
    if (r.isBad()) return R::bad(r.error());
    AllocSolution sol = std::move(r).value();
    // Counts, failures and log are cleared only when there is a candidate. A solution without one
    // keeps them, since they are then all it has to explain itself.
    if (reads == Reads::candidate && sol.asSolution) {
      sol.asAllocs = 0;
      sol.asFailures.clear();
      sol.asLog.clear();
    }
    // The new node list is worked out from the old nodes and the old instances, so it must be made
    // before il is updated on the next line. Both steps read the candidate and therefore come
    // before the solution is moved into keep.
    Container<Node> nl2 = extractNl(nl, il, sol.asSolution);
    il = updateIl(il, sol.asSolution);
    nl = std::move(nl2);
    keep(inst, std::move(sol));
  }
  return R::ok(std::make_pair(std::move(nl), std::move(il)));
}

Result<AllocListResult> allocRequests(const AlgorithmOptions& opts, const Container<Group>& groups,
                                      const Container<Node>& nodes, const Container<Instance>& instances,
                                      const std::vector<AllocRequest>& requests,
                                      std::vector<std::pair<Instance, AllocSolution>> done, Reads reads) {
  using R = Result<AllocListResult>;
  std::vector<std::pair<Instance, AllocSolution>> made;
  auto lists = placeRequests(opts, groups, nodes, instances, requests, reads,
                             [&](const Instance& inst, AllocSolution&& sol) { made.emplace_back(inst, std::move(sol)); });
  if (lists.isBad()) return R::bad(lists.error());
  // The result lists the newest request first, followed by what was already done. Requests A, B, C
  // with X done before give C, B, A, X. Unlike this, allocListNames keeps the order of the
  // requests.
  std::reverse(made.begin(), made.end());
  made.insert(made.end(), std::make_move_iterator(done.begin()), std::make_move_iterator(done.end()));
  auto& [nl, il] = lists.value();
  return R::ok(AllocListResult{std::move(nl), std::move(il), std::move(made)});
}

}  // namespace

Result<AllocListResult> allocList(const AlgorithmOptions& opts, const Container<Group>& groups,
                                  const Container<Node>& nodes, const Container<Instance>& instances,
                                  const std::vector<AllocRequest>& requests,
                                  std::vector<std::pair<Instance, AllocSolution>> done) {
  return allocRequests(opts, groups, nodes, instances, requests, std::move(done), Reads::all);
}

// Makes the same kind of list as allocList, but for callers that need only the placements: where a
// request got a candidate, its allocation count is zero and its failures and log are empty.
Result<AllocListResult> allocListPlacements(const AlgorithmOptions& opts, const Container<Group>& groups,
                                            const Container<Node>& nodes, const Container<Instance>& instances,
                                            const std::vector<AllocRequest>& requests,
                                            std::vector<std::pair<Instance, AllocSolution>> done) {
  return allocRequests(opts, groups, nodes, instances, requests, std::move(done), Reads::candidate);
}

Result<NamedAllocResult> allocListNames(const AlgorithmOptions& opts, const Container<Group>& groups,
                                        const Container<Node>& nodes, const Container<Instance>& instances,
                                        const std::vector<AllocRequest>& requests) {
  using R = Result<NamedAllocResult>;
  // A candidate, held for every request of a long list, would keep its cluster's changed nodes and
  // paths alive with whole copies of its nodes; the next request's cluster is made from it first.
  std::vector<NamedAllocation> named;
  named.reserve(requests.size());
  // Only the value made by namedAllocation is stored. The solution itself ends with the call, so
  // at most one request's candidate is held by this loop at a time.
  auto lists = placeRequests(opts, groups, nodes, instances, requests, Reads::candidate,
                             [&](const Instance& inst, AllocSolution&& sol) { named.push_back(namedAllocation(inst, sol)); });
  if (lists.isBad()) return R::bad(lists.error());
  auto& [nl, il] = lists.value();
  return R::ok(NamedAllocResult{std::move(nl), std::move(il), std::move(named)});
}

// ---------------------------------------------------------------------------------------------
// Secondary allocation

Result<AllocSolution> tryAllocateSecondary(const AlgorithmOptions& opts, const Container<Group>&,
                                           const Container<Node>& nodes, const Container<Instance>& instances,
                                           int64_t idx) {
  using R = Result<AllocSolution>;
  const Instance* found = instances.lookup(idx);
  if (!found) return R::bad("Instance index " + show(idx) + " not found");
  const Instance& inst = *found;
  // A negative secondary index stands for no secondary; index 0 is a real node.
  if (inst.sNode >= 0) return R::bad("Instance already has a secondary");
  const int64_t p = inst.pNode;
  const Node* pn = nodes.lookup(p);
  if (!pn) return R::bad("Primary node index " + show(p) + " not found");
  // The instance is about to be placed again with the same primary, so it is first taken off that
  // node. Left there, its resources would count against the node twice.
  const Container<Node> work = nodes.insert(p, removePri(*pn, inst));
  Instance placed = inst;
  // The template is changed on a copy, so that the search treats the instance as mirrored and
  // needing two nodes, while the record in the instance list stays as it is.
  placed.diskTemplate = DiskTemplate::DTDrbd8;
  std::vector<int64_t> secs;
  work.forEach([&](int64_t k, const Node& n) {
    // Secondaries come from the primary's own group, never the primary itself. With nodes 1, 2, 3
    // in the group and primary 2, the only target entry is primary 2 with secondaries 1 and 3, so
    // the primary cannot move.
    if (n.group == pn->group && k != p) secs.push_back(k);
  });
  return tryAlloc(opts, work, instances, placed, AllocTargets::pairs({{p, secs}}));
}

// ---------------------------------------------------------------------------------------------
// Group change and split instances

Result<EvacState> tryChangeGroup(const AlgorithmOptions& opts, const Container<Group>& groups,
                                 const Container<Node>& nodes, const Container<Instance>& instances,
                                 const std::vector<int64_t>& targetGroups, const std::vector<int64_t>& idxs) {
  // Collects the groups the instances now live in, judged by primary node, each once.
  std::vector<int64_t> evacuated;
  for (int64_t x : idxs) {
    const int64_t g = nodes.at(instances.at(x).pNode).group;
    if (std::find(evacuated.begin(), evacuated.end(), g) == evacuated.end()) evacuated.push_back(g);
  }
  // An empty target list means every group may receive instances. The groups being left are then
  // taken out for all instances together: with groups 0, 1, 2 and instances in 0 and 1, only 2
  // remains, so nothing moves from 0 to 1. If no group remains, the list is empty, not absent, and
  // each instance fails with the "no groups for evacuation" error.
  std::vector<int64_t> allowed = targetGroups.empty() ? groups.keys() : targetGroups;
  for (int64_t g : evacuated) {
    auto it = std::find(allowed.begin(), allowed.end(), g);
    if (it != allowed.end()) allowed.erase(it);
  }
  std::set<int64_t> excluded;
  nodes.forEach([&](int64_t, const Node& n) {
    if (n.offline) excluded.insert(n.idx);
  });
  // The group table and the offline set are built once from the starting cluster and serve every
  // instance, while the node and instance lists in state change as moves are made.
  std::vector<std::pair<int64_t, std::vector<int64_t>>> table;
  for (const auto& [g, parts] : splitCluster(nodes, instances)) table.emplace_back(g, parts.first.keys());

  EvacState state{nodes, instances, emptyEvacSolution()};
  auto fail = [&](int64_t idx, const std::string& msg) {
    // Failures go in at the front, newest first, because the whole solution is passed through
    // reverseEvacSolution once the loop is done.
    auto& failed = std::get<2>(state).esFailed;
    failed.insert(failed.begin(), {idx, msg});
  };
  // Each instance's cluster is the one before with one instance moved (its old and new nodes
  // changed, its record replaced): its checker takes over from the one before, as a checker
  // carried along a run answers as one built afresh. Of a group's solution only the candidate is
  // read (its group is chosen by its score and policy, and nodeEvacInstance makes the move), so
  // each group's search judges pairs in one order over all its entries and stops at the first it
  // accepts: the very pair the search judging every entry settles on. Where no group has a
  // candidate, the error lists each group's failures, which that search gives whole as well.
  CheckerChain chain;
  for (int64_t x : idxs) {
    // This refers to the caller's list, not to the one in state, so it stays valid when state is
    // replaced at the end of the round.
    const Instance& inst = instances.at(x);
    const int64_t count = requiredNodes(inst.diskTemplate);
    auto sel = bestAllocGroup(opts, groups, std::get<0>(state), std::get<1>(state), allowed, inst, count, &chain,
                              Reads::candidate);
    // An instance that finds no group is noted and the loop goes on with state as it was, in
    // contrast to placeRequests, where one failure ends the run.
    if (sel.isBad()) {
      fail(inst.idx, sel.error());
      continue;
    }
    const int64_t gdx = std::get<0>(sel.value()).idx;
    auto avail = availableGroupNodes(table, excluded, gdx);
    if (avail.isBad()) {
      fail(inst.idx, avail.error());
      continue;
    }
    auto r = nodeEvacInstance(defaultOptions, std::get<0>(state), std::get<1>(state), EvacMode::ChangeAll, inst, gdx,
                              avail.value());
    // The state is moved in and the updated one takes its place, so the next instance is placed on
    // a cluster that includes this move.
    state = updateEvacSolution(std::move(state), inst.idx, r);
  }
  std::get<2>(state) = reverseEvacSolution(std::move(std::get<2>(state)));
  // The result is good even when instances failed; callers have to look at the failed list inside
  // the solution to learn of them.
  return Result<EvacState>::ok(std::move(state));
}

std::vector<Instance> findSplitInstances(const Container<Node>& nodes, const Container<Instance>& instances) {
  std::vector<Instance> out;
  instances.forEach([&](int64_t, const Instance& i) {
    // An instance counts as split when no single group can be given for it, so any bad answer from
    // instanceGroup puts it in the list; the error text is dropped.
    if (instanceGroup(nodes, i).isBad()) out.push_back(i);
  });
  return out;
}

}  // namespace corvel::mirdex
