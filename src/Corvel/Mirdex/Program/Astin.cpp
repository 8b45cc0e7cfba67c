/*
 * Answers one placement request and prints the answer as a single line on standard output. The
 * request brings its own cluster, which external data can replace or monitoring data can update
 * before anything runs. A replaced cluster may number its elements differently, so the request's
 * indices are compared with it by name first. A mismatch then becomes a formatted answer like any
 * other result instead of ending the program. The containers that come with the answer feed the
 * final listing and the saved state.
 */
#include "Corvel/Mirdex/Program/Astin.hpp"

#include <iostream>

#include "Corvel/Mirdex/Backend/IAlloc.hpp"
#include "Corvel/Mirdex/Backend/MonD.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/Dedicated.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel::mirdex::program::astin {

namespace {

// Index i of the request's container must hold, in the chosen one, an element of the same name.
template <class E>
Result<Unit> sameElement(const char* kind, int64_t i, const Container<E>& requested, const Container<E>& chosen,
                         std::string (*label)(const E&)) {
  // The request side is looked up first because its element supplies the name used in the later
  // messages and in the comparison.
  const E* wanted = requested.lookup(i);
  if (!wanted) return Bad(formatPrintf("the request refers to %s index %d, which it does not describe", kind, i));
  const E* found = chosen.lookup(i);
  if (!found)
    return Bad(formatPrintf("%s '%s' of the request (index %d) is not in the loaded cluster", kind, label(*wanted), i));
  // An index that exists on both sides proves nothing alone: if index 3 is "a" in the request and
  // "b" in the chosen cluster, running the request would act on the wrong element.
  if (nameOf(*found) != nameOf(*wanted))
    return Bad(formatPrintf("%s '%s' of the request (index %d) is %s '%s' in the loaded cluster", kind,
                            label(*wanted), i, kind, label(*found)));
  return Ok(Unit{});
}

std::string nodeLabel(const Node& n) { return n.name; }
std::string instanceLabel(const Instance& i) { return i.name; }
std::string groupLabel(const Group& g) { return g.name; }

Result<Unit> sameInstances(const std::vector<int64_t>& idxs, const ClusterData& req, const ClusterData& chosen) {
  // Stops at the first mismatch, so the message names one instance; an empty list passes.
  for (int64_t i : idxs) {
    auto r = sameElement("instance", i, req.cdInstances, chosen.cdInstances, instanceLabel);
    if (r.isBad()) return r;
  }
  return Ok(Unit{});
}

}  // namespace

Result<Unit> checkRequestIndices(const RqType& rq, const ClusterData& req, const ClusterData& chosen) {
  return std::visit(
      [&](const auto& r) -> Result<Unit> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, AllocateSecondary>) {
          return sameInstances({r.instance}, req, chosen);
        } else if constexpr (std::is_same_v<T, Relocate>) {
          auto inst = sameInstances({r.instance}, req, chosen);
          if (inst.isBad()) return inst;
          // The nodes to leave are indices too, so they get the same check once the instance has
          // passed.
          for (int64_t n : r.fromNodes) {
            auto node = sameElement("node", n, req.cdNodes, chosen.cdNodes, nodeLabel);
            if (node.isBad()) return node;
          }
          return Ok(Unit{});
        } else if constexpr (std::is_same_v<T, NodeEvacuate>) {
          return sameInstances(r.instances, req, chosen);
        } else if constexpr (std::is_same_v<T, ChangeGroup>) {
          auto inst = sameInstances(r.instances, req, chosen);
          if (inst.isBad()) return inst;
          for (int64_t g : r.targetGroups) {
            auto group = sameElement("node group", g, req.cdGroups, chosen.cdGroups, groupLabel);
            if (group.isBad()) return group;
          }
          return Ok(Unit{});
        } else {
          // New instances carry no index into the cluster.
          return Ok(Unit{});
        }
      },
      rq);
}

std::vector<cli::OptDescriptor> options() {
  using namespace cli;
  return {oPrintNodes,      oSaveCluster,       oDataFile,        oNodeSim,
          oVerbose,         oIgnoreDyn,         oIgnoreSoftErrors, oNoCapacityChecks,
          oRestrictToNodes, oMonD,              oMonDXen,         oStaticKvmNodeMemory};
}

std::vector<ArgCompletion> arguments() { return {ArgCompletion{OptComplFile, 1, 1}}; }

void main(const cli::Options& opts, const std::vector<std::string>& args) {
  // Both argument checks must end the program, since args.front() below needs exactly one element.
  if (args.empty()) exitErr("This program needs an input file.");
  if (args.size() > 1) exitErr("Only one argument is accepted (the input file)");
  // A request file that cannot be read is an error like any other, not a failure of the program.
  auto given = liftIO([&] { return ialloc::readRequest(args.front(), opts.optStaticKvmNodeMemory); });
  if (given.isBad()) exitErr(given.error());
  const Request read = std::move(given).value();
  const RqType& rq = read.rqType;

  // Either source discards the request's own cluster. In that case the monitoring branch below is
  // not taken, even if its option is set.
  const bool replaced = opts.optDataFile.has_value() || !opts.optNodeSim.empty();
  ClusterData cluster = read.clusterData;
  if (replaced)
    cluster = loadExternalData(opts);
  else if (opts.optMonD)
    cluster = mond::queryAllMonDDCs(cluster, opts).first;

  if (opts.optVerbose > 1) std::cerr << "Received request: " << show(rq) << "\n" << std::flush;
  if (opts.optVerbose > 2) std::cerr << "Received cluster data: " << show(cluster) << "\n" << std::flush;

  // Empty for a request that is not an allocation; the && below keeps it from being dereferenced
  // then.
  const auto details = isAllocationRequest(rq);
  const bool dedicated = details && isDedicated(cluster.cdGroups, cluster.cdNodes, *details);
  if (opts.optVerbose > 1 && dedicated)
    std::cerr << "Allocation on a dedicated cluster; using lost-allocations metrics.\n" << std::flush;

  cli::maybePrintNodes(opts.optShowNodes, "Initial cluster",
                       [&](const std::vector<std::string>& fields) { return printNodes(cluster.cdNodes, fields); });
  maybeSaveData(opts.optSaveCluster, "pre-ialloc", "before iallocator run", cluster);

  const AlgorithmOptions algOpts = fromCLIOptions(opts);
  // Pairs the request with the cluster chosen above, not the one it was read with, which is why
  // the indices are checked before either run function sees it.
  const Request request{rq, cluster};
  ialloc::IAllocAnswer answer;
  // Without a replacement the indices still refer to the cluster they were read with, so there is
  // nothing to compare.
  const Result<Unit> sameIndices = replaced ? checkRequestIndices(rq, read.clusterData, cluster) : Ok(Unit{});
  if (sameIndices.isBad())
    answer = ialloc::formatIAllocResult(Result<ialloc::AnswerParts>(Bad(sameIndices.error())));
  else if (dedicated)
    answer = ialloc::runDedicatedAllocation(algOpts, request);
  else
    answer = ialloc::runIAllocator(algOpts, request);
  // The answer is flushed before the final listing and the save, so the caller has it whatever
  // happens in those steps.
  std::cout << answer.second << "\n" << std::flush;

  // An answer without containers falls back to the starting cluster, so after a failed index check
  // the "Final cluster" listing equals the initial one.
  const Container<Node> finalNodes = answer.first ? answer.first->first : cluster.cdNodes;
  const Container<Instance> finalInstances = answer.first ? answer.first->second : cluster.cdInstances;
  cli::maybePrintNodes(opts.optShowNodes, "Final cluster",
                       [&](const std::vector<std::string>& fields) { return printNodes(finalNodes, fields); });
  // A run yields new nodes and instances; groups, tags and policy are carried over from the
  // cluster it started with.
  maybeSaveData(opts.optSaveCluster, "post-ialloc", "after iallocator run",
                ClusterData{cluster.cdGroups, finalNodes, finalInstances, cluster.cdTags, cluster.cdIPolicy});
}

}  // namespace corvel::mirdex::program::astin
