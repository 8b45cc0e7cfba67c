#include "Corvel/Mirdex/Program/Tumbo.hpp"

#include <algorithm>
#include <iostream>

#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Mirdex/Loader.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"

namespace corvel::mirdex::program::tumbo {

std::vector<cli::OptDescriptor> options() {
  using namespace cli;
  return {oLuxiSocket(),     oRapiMaster,         oDataFile,         oIAllocSrc,           oOfflineNode,
          oOfflineMaintenance, oVerbose,          oQuiet,            oNoHeaders,           oNodeTags,
          oSaveCluster,      oGroup,              oPrintMoves,       oFullEvacuation,      oSkipNonRedundant,
          oIgnoreNonRedundant, oForce,            oOneStepOnly,      oStaticKvmNodeMemory};
}

std::vector<ArgCompletion> arguments() { return {}; }

std::vector<std::string> masterNodeNames(const Container<Node>& nodes) {
  std::vector<std::string> out;
  nodes.forEach([&](int64_t, const Node& n) {
    if (n.isMaster) out.push_back(n.name);
  });
  return out;
}

Container<Node> selectRebootNodes(const std::optional<Group>& group, const std::optional<std::vector<std::string>>& tags,
                                  const Container<Node>& nodes, const Container<Instance>& instances,
                                  bool skipNonRedundant) {
  return nodes.filterWithKey([&](int64_t idx, const Node& n) {
    if (n.offline) return false;
    if (skipNonRedundant && !nonRedundantInstances(nodes, instances, idx).empty()) return false;
    if (tags) {
      const auto& own = *n.nTags;
      const bool tagged = std::any_of(own.begin(), own.end(), [&](const std::string& t) {
        return std::find(tags->begin(), tags->end(), t) != tags->end();
      });
      if (!tagged) return false;
    }
    if (group && n.group != group->idx) return false;
    return true;
  });
}

std::string showGraph(const Graph& g) {
  std::string out = "array (";
  out += show(g.lo);
  out += ',';
  out += show(g.hi);
  out += ") [";
  for (int64_t v = g.lo; v <= g.hi; ++v) {
    if (v != g.lo) out += ',';
    out += '(';
    out += show(v);
    out += ",[";
    const auto& adj = g.adj[static_cast<std::size_t>(v - g.lo)];
    for (std::size_t i = 0; i < adj.size(); ++i) {
      if (i) out += ',';
      out += show(adj[i]);
    }
    out += "])";
  }
  return out + "]";
}

std::string formatRebootGroup(bool oneStepOnly, bool printMoves, const RebootGroup& group) {
  std::string out;
  if (oneStepOnly) {
    for (const auto& name : group.rgNodeNames) out += name + "\n";
  } else {
    out += commaJoin(group.rgNodeNames) + "\n";
  }
  if (printMoves)
    for (const auto& m : group.rgMoves) {
      out += "  " + m.gmInstance + " " + m.gmPrimary;
      if (m.gmSecondary) out += " " + *m.gmSecondary;
      out += "\n";
    }
  return out;
}

void printRebootGroup(bool oneStepOnly, bool printMoves, const RebootGroup& group) {
  std::cout << formatRebootGroup(oneStepOnly, printMoves, group);
}

void main(const cli::Options& opts, const std::vector<std::string>& args) {
  if (!args.empty()) exitErr("This program doesn't take any arguments.");
  const ClusterData loaded = loadExternalData(opts);

  const std::vector<std::string> masters = masterNodeNames(loaded.cdNodes);
  if (masters.empty()) {
    if (!opts.optForce) exitErr("No master node found (maybe not supported by backend).");
    std::cout << std::flush;
    std::cerr << "Warning: No master node found (maybe not supported by backend).\n" << std::flush;
  } else if (masters.size() > 1) {
    exitErr("Found more than one master node: " + show(masters));
  }

  const Container<Node> nodes = cli::setNodeStatus(opts, loaded.cdNodes);
  maybeSaveData(opts.optSaveCluster, "original", "before tumbo run", loaded);

  std::optional<Group> target;
  if (opts.optGroup) {
    Result<Group> found = findByName(loaded.cdGroups, *opts.optGroup);
    if (found.isBad()) {
      cli::showUnknownGroup(*opts.optGroup, loaded.cdGroups);
      exitErr("Cannot find target group.");
    }
    target = found.value();
  }

  const Container<Instance>& instances = loaded.cdInstances;
  const Container<Node> selected =
      selectRebootNodes(target, opts.optNodeTags, nodes, instances, opts.optSkipNonRedundant);
  const std::optional<Graph> graph = opts.optOfflineMaintenance ? mkNodeGraph(selected, instances)
                                                                : mkRebootNodeGraph(nodes, selected, instances);
  if (!graph) exitErr("Cannot create node graph");
  if (opts.optVerbose >= 3) std::cout << "Node Graph: " << showGraph(*graph) << "\n" << std::flush;

  const std::vector<NamedColoring> colorings = namedColorings(*graph);
  const NamedColoring& chosen = minimumColoring(colorings);
  Result<std::vector<GroupPlan>> plans = planEvacuation(colorClasses(chosen), nodes, instances,
                                                        opts.optIgnoreNonRedundant, opts.optFullEvacuation);
  if (plans.isBad()) exitErr(plans.error());
  if (opts.optVerbose >= 2) std::cout << coloringSummary(colorings) << "\n";

  const std::vector<RebootGroup> groups = buildRebootGroups(instances, plans.value(), selected);
  if (!opts.optOneStepOnly) {
    if (!opts.optNoHeaders) std::cout << "'Node Reboot Groups'\n";
    for (const auto& g : groups) printRebootGroup(false, opts.optPrintMoves, g);
  } else {
    if (!opts.optNoHeaders) std::cout << "'First Reboot Group'\n";
    if (!groups.empty()) printRebootGroup(true, opts.optPrintMoves, groups.front());
  }
  std::cout << std::flush;
}

}  // namespace corvel::mirdex::program::tumbo
