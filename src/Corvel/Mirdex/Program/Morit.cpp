/*
 * Loads the cluster once and writes a report about it without changing it. The parts that
 * splitCluster yields go through collectGroupInfo into GroupInfo summaries, which feed both the
 * group table and the overall N+1 verdict. The cluster score is computed separately from all
 * nodes. Higher verbosity adds detail, while the counts, the verdict and the coefficients are
 * printed at every level.
 */
#include "Corvel/Mirdex/Program/Morit.hpp"

#include <iostream>

#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Utils.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Mirdex/Loader.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"

namespace corvel::mirdex::program::morit {

GroupInfo collectGroupInfo(int64_t groupIdx, const Container<Node>& nodes, const Container<Instance>& instances,
                           const Container<Group>& groups) {
  GroupInfo gi;
  // An index without a group gives an empty name instead of a failure.
  const Group* g = groups.lookup(groupIdx);
  gi.giName = g ? g->name : std::string();
  gi.giNodeCount = static_cast<int64_t>(nodes.size());
  gi.giInstCount = static_cast<int64_t>(instances.size());
  // Counted from the bad nodes' own lists: a secondary whose primary lies in another group is
  // not among this group's instances, yet it loses its redundancy here.
  std::set<int64_t> badInsts;
  nodes.forEach([&](int64_t, const Node& n) {
    // Offline nodes are left out altogether, so a group whose nodes are all offline still counts
    // as N+1 compliant.
    if (n.offline || !n.failN1) return;
    ++gi.giBadNodes;
    // The set removes duplicates. If one bad node has primaries {1, 2} and secondary {3}, and
    // another has primary {3} and secondary {1}, the group has two bad nodes and three bad
    // instances.
    badInsts.insert(n.pList.begin(), n.pList.end());
    badInsts.insert(n.sList.begin(), n.sList.end());
  });
  gi.giBadInsts = static_cast<int64_t>(badInsts.size());
  gi.giN1Status = gi.giBadNodes == 0;
  gi.giScore = compCV(nodes);
  return gi;
}

std::vector<std::string> groupInfoRow(const GroupInfo& gi) {
  // The order of these cells has to match the header and the column flags in groupTable.
  return {gi.giName,
          formatPrintf("%d", gi.giNodeCount),
          formatPrintf("%d", gi.giInstCount),
          formatPrintf("%d", gi.giBadNodes),
          formatPrintf("%d", gi.giBadInsts),
          gi.giN1Status ? "True" : "False",
          formatPrintf("%.8f", gi.giScore)};
}

std::string groupTable(const std::vector<GroupInfo>& infos) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(infos.size());
  for (const GroupInfo& gi : infos) rows.push_back(groupInfoRow(gi));
  // There is one flag per column, true for the columns that hold numbers. A new column needs a
  // header, a flag and a cell in groupInfoRow.
  return printTable("  ", {"Group", "Nodes", "Instances", "Bad_Nodes", "Bad_Instances", "N+1", "Score"}, rows,
                    {false, true, true, true, true, false, true});
}

std::vector<cli::OptDescriptor> options() {
  using namespace cli;
  return {oPrintNodes, oPrintInsts, oDataFile,    oRapiMaster, oLuxiSocket(), oIAllocSrc,          oVerbose,
          oQuiet,      oOfflineNode, oIgnoreDyn, oMonD,       oMonDDataFile, oStaticKvmNodeMemory};
}

std::vector<ArgCompletion> arguments() { return {}; }

namespace {

// Only exactly one takes the singular, so an empty cluster reads "0 nodes, 0 instances".
std::string plural(int64_t n, const std::string& one, const std::string& many) { return n == 1 ? one : many; }

}  // namespace

void main(const cli::Options& opts, const std::vector<std::string>& args) {
  if (!args.empty()) exitErr("This program doesn't take any arguments.");
  const int64_t verbose = opts.optVerbose;
  const ClusterData loaded = loadExternalData(opts);
  std::cout << "Loaded cluster tags: " << commaJoin(loaded.cdTags) << "\n";
  if (verbose > 2) std::cout << "Loaded cluster ipolicy: " << show(loaded.cdIPolicy) << "\n";
  std::cout << std::flush;

  // Everything below works on this container and not on loaded.cdNodes, so node status set through
  // the options reaches the N+1 counts and the scores.
  const Container<Node> nodes = cli::setNodeStatus(opts, loaded.cdNodes);
  const Container<Instance>& instances = loaded.cdInstances;
  // An empty cluster is only mentioned; the rest of the report still follows.
  if (instances.empty() && verbose > 1) std::cout << "Cluster is empty.\n";
  const auto nodeCount = static_cast<int64_t>(nodes.size());
  const auto instCount = static_cast<int64_t>(instances.size());
  const auto groupCount = static_cast<int64_t>(loaded.cdGroups.size());
  std::cout << formatPrintf("Loaded %d %s, %d %s, %d %s\n", nodeCount, plural(nodeCount, "node", "nodes"), instCount,
                            plural(instCount, "instance", "instances"), groupCount,
                            plural(groupCount, "node group", "node groups"));
  const std::string suffix = commonSuffix(nodes, instances);
  if (!suffix.empty() && verbose > 2)
    std::cout << formatPrintf("Note: Stripping common suffix of '%s' from names\n", suffix);

  const std::vector<Instance> split = findSplitInstances(nodes, instances);
  if (!split.empty()) {
    // The heading goes to standard output and the names to standard error. The flush keeps them in
    // order when both reach the same terminal.
    std::cout << "Found instances belonging to multiple node groups:\n" << std::flush;
    std::string names;
    for (const Instance& inst : split) names += "  " + inst.name + "\n";
    std::cerr << names << std::flush;
  } else if (verbose > 1) {
    std::cout << "No split instances found\n";
  }

  std::vector<GroupInfo> infos;
  // Each part pairs the nodes of a group with its instances. The summaries are gathered at every
  // verbosity because the verdict needs them even when the table is not printed.
  for (const auto& [gdx, part] : splitCluster(nodes, instances))
    infos.push_back(collectGroupInfo(gdx, part.first, part.second, loaded.cdGroups));
  if (verbose > 1) std::cout << "Node group information:\n" << groupTable(infos);
  bool happy = true;
  // A single group with a bad node makes the whole cluster unhappy; with no groups the verdict
  // stays happy.
  for (const GroupInfo& gi : infos) happy = happy && gi.giN1Status;
  std::cout << formatPrintf("Cluster is N+1 %s\n", happy ? "happy" : "unhappy") << std::flush;

  if (opts.optShowInsts) cli::maybePrintInsts(true, "Instances", printInsts(nodes, instances));
  cli::maybePrintNodes(opts.optShowNodes, "Cluster",
                       [&](const std::vector<std::string>& fields) { return printNodes(nodes, fields); });

  std::cout << "Cluster coefficients:\n" << printStats("  ", nodes);
  // Taken over all nodes together, so it is not a sum or mean of the group scores in the table.
  std::cout << formatPrintf("Cluster score: %.8f\n", compCV(nodes)) << std::flush;
}

}  // namespace corvel::mirdex::program::morit
