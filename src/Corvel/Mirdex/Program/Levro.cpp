/*
 * Lowers one node group's score by a greedy search. main loads the cluster, applies the node
 * status options, splits it into groups and keeps one, then builds a starting table and a target
 * score. iterateDepth repeatedly takes the table tryBalance returns and records each move's
 * commands against the table as it stood before that move. The moves are split into job sets,
 * which are output as commands and, on request, submitted as the last step. An empty cluster, or a
 * group already close enough to its optimum, ends the run early with status 0.
 */
#include "Corvel/Mirdex/Program/Levro.hpp"

#include <algorithm>
#include <iostream>

#include "Corvel/Jobs.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Utils.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Mirdex/Loader.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/Time.hpp"
#include "Corvel/Utils/Unicode.hpp"
#include "Corvel/Version.hpp"

namespace corvel::mirdex::program::levro {

std::pair<Table, std::vector<MoveEntry>> iterateDepth(bool printMoves, const AlgorithmOptions& algOpts,
                                                     const Table& start, int64_t maxLength, int64_t nodeWidth,
                                                     int64_t instWidth, const std::vector<MoveEntry>& moves,
                                                     double target) {
  // Kept oldest first while the loop runs so that each move is an append; turned round at the end.
  std::vector<MoveEntry> made(moves.rbegin(), moves.rend());
  Table table = start;
  while (true) {
    // The limit is compared with the placements held by the table, so those already in `start`
    // count towards it. With maxLength 0 no move is made.
    if (maxLength >= 0 && static_cast<int64_t>(table.tablePlacements.size()) >= maxLength) break;
    // Written as a negated comparison so that a NaN score also ends the loop, as does a score
    // equal to the target.
    if (!(table.tableScore > target)) break;
    std::optional<Table> next = tryBalance(algOpts, table);
    if (!next) break;
    // front() on an empty vector is undefined, so an empty list ends the run first. The newest
    // placement is taken from the front.
    if (next->tablePlacements.empty()) exitErr("Empty placement list returned for solution?!");
    const PlacementStep& placement = next->tablePlacements.front();
    // Line and commands are worked out from `table`, the state before this move, so this must come
    // before `table` is replaced. `placement` refers into `next`, so it too is only usable until
    // `next` is moved from.
    auto [line, commands] = printSolutionLine(table.tableNodes, table.tableInstances, nodeWidth, instWidth, placement,
                                              static_cast<int64_t>(next->tablePlacements.size()));
    made.push_back(MoveEntry{involvedNodes(table.tableInstances, placement), placement.psInstance, placement.psMove,
                             std::move(commands)});
    if (printMoves) std::cout << line << "\n" << std::flush;
    table = std::move(*next);
  }
  std::reverse(made.begin(), made.end());
  return {std::move(table), std::move(made)};
}

std::vector<cli::OptDescriptor> options() {
  using namespace cli;
  return {oPrintNodes,      oPrintInsts,        oPrintCommands,       oDataFile,         oEvacMode,
          oRestrictedMigrate, oRapiMaster,      oLuxiSocket(),        oIAllocSrc,        oExecJobs,
          oFirstJobGroup,   oReason,            oGroup,               oMaxSolLength,     oVerbose,
          oQuiet,           oOfflineNode,       oStaticKvmNodeMemory, oMinScore,         oMaxCpu,
          oMinDisk,         oMinGain,           oMinGainLim,          oDiskMoves,        oSelInst,
          oInstMoves,       oIgnoreSoftErrors,  oDynuFile,            oIgnoreDyn,        oMonD,
          oMonDDataFile,    oMonDExitMissing,   oMonDXen,             oExTags,           oExInst,
          oSaveCluster,     oPriority};
}

std::vector<ArgCompletion> arguments() { return {}; }

namespace {

int64_t textLength(const std::string& s) {
  int64_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    decodeUtf8At(s, pos);
    ++n;
  }
  return n;
}

// These overloads give widestAlias one way to read an alias that is a field in Node and a method's
// result in Instance. They must be declared above the template, since lookup at instantiation
// would add only the namespaces of the element type.
const std::string& aliasOf(const Node& n) { return n.alias; }
std::string aliasOf(const Instance& i) { return i.alias(); }

template <class E>
int64_t widestAlias(const Container<E>& c) {
  int64_t width = 0;
  c.forEach([&](int64_t, const E& e) { width = std::max(width, textLength(aliasOf(e))); });
  return width;
}

}  // namespace

int64_t aliasWidth(const Container<Node>& nodes) { return widestAlias(nodes); }
int64_t aliasWidth(const Container<Instance>& instances) { return widestAlias(instances); }

namespace {

std::string quotedList(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ",\"" : "\"") + names[i] + "\"";
  return out + "]";
}

// Falls back to the index as text when the group is not in cdGroups, so messages can still
// identify it.
std::string groupName(const ClusterData& cd, int64_t idx) {
  const Group* g = cd.cdGroups.lookup(idx);
  return g ? g->name : std::to_string(idx);
}

// Submits the job sets over the query socket, one after the other; every opcode is marked as
// coming from this run.
void executeJobSets(const cli::Options& opts, const std::vector<std::vector<MoveEntry>>& jobSets,
                    const Container<Node>& nodes, const Container<Instance>& instances) {
  // This ends the run when no socket was given; the *opts.optLuxi below relies on it.
  if (!opts.optLuxi) exitIfBad("levro", Result<Unit>(Bad(std::string("Execution of commands possible only on LUXI"))));
  const ClockTime now = getClockTime();
  // The clock value in nanoseconds, cut to whole microseconds. For 5 s and 123456789 ps, 123456789
  // / 1000000 = 123 and the stamp is 5000000000 + 123 * 1000 = 5000123000. The 128-bit arithmetic
  // keeps the product of seconds from overflowing.
  const BigInt stamp = BigInt::fromInt128(static_cast<__int128>(now.seconds) * 1000000000 +
                                          static_cast<__int128>(now.picoseconds / 1000000) * 1000);
  const ReasonElem reason{"levro", opts.optReason.value_or("levro " + version() + " called"), stamp};
  const std::string comment = "rebalancing via levro " + version();
  const std::optional<OpSubmitPriority> priority = opts.optPriority;
  // The reason is appended to whatever the opcode's list already holds, and the opcodes share one
  // stamp because the clock is read once above. Without a priority option the opcode keeps what
  // wrapOpCode gave it. Locals are captured by reference, so the annotator must not outlive this
  // function.
  const Annotator annotate = [&](const OpCode& op) {
    MetaOpCode m = setOpComment(comment, wrapOpCode(op));
    m.metaParams.opReason.push_back(reason);
    if (priority) m = setOpPriority(*priority, std::move(m));
    return m;
  };
  const std::vector<JobSet> sets = movesToJobSets(nodes, instances, jobSets, "Executing jobset for instances ");
  exitIfBad("levro", execWithCancel(annotate, *opts.optLuxi, sets));
}

}  // namespace

void main(const cli::Options& opts, const std::vector<std::string>& args) {
  if (!args.empty()) exitErr("This program doesn't take any arguments.");
  const int64_t verbose = opts.optVerbose;
  const ClusterData loaded = loadExternalData(opts);
  if (verbose >= 2) {
    std::string tags;
    for (std::size_t i = 0; i < loaded.cdTags.size(); ++i) tags += (i ? "," : "") + loaded.cdTags[i];
    std::cout << "Loaded cluster tags: " << tags << "\n";
    std::cout << "Loaded cluster ipolicy: " << show(loaded.cdIPolicy) << "\n";
  }
  // `loaded` itself is left as read, so the "original" snapshot saved below does not include
  // status changes made from the options.
  const Container<Node> allNodes = setNodeStatus(opts, loaded.cdNodes);
  const Container<Instance>& allInstances = loaded.cdInstances;
  if (allInstances.empty()) {
    std::cout << "Cluster is empty, exiting.\n" << std::flush;
    exitWith(0);
  }
  if (verbose >= 2) {
    std::vector<std::string> split;
    allInstances.forEach([&](int64_t, const Instance& inst) {
      if (instanceGroup(allNodes, inst).isBad()) split.push_back(inst.name);
    });
    if (!split.empty()) {
      // Standard output is flushed first so that the two streams appear in order when they share a
      // terminal.
      std::cout << std::flush;
      std::cerr << "Found instances belonging to multiple node groups:\n";
      for (const auto& name : split) std::cerr << "  " << name << "\n";
      std::cerr << "These instances will not be moved.\n" << std::flush;
    }
  }
  std::cout << formatPrintf("Loaded %d nodes, %d instances\n", static_cast<int64_t>(allNodes.size()),
                            static_cast<int64_t>(allInstances.size()));
  const std::string suffix = commonSuffix(allNodes, allInstances);
  if (!suffix.empty() && verbose >= 2)
    std::cout << formatPrintf("Note: Stripping common suffix of '%s' from names\n", suffix);
  std::cout << std::flush;
  maybeSaveData(opts.optSaveCluster, "original", "before balancing", loaded);

  const GroupSplit groups = splitCluster(allNodes, allInstances);
  if (groups.size() > 1 && !opts.optGroup) {
    std::cerr << "Found multiple node groups:\n";
    for (const auto& entry : groups) std::cerr << "  " << groupName(loaded, entry.first) << "\n";
    std::cerr << std::flush;
    exitErr("Aborting.");
  }
  std::string selectedName;
  Container<Node> nodes;
  Container<Instance> instances;
  if (!opts.optGroup) {
    // Without a chosen group at most one entry is left at this point, so only the empty list has
    // to be ruled out before front().
    if (groups.empty()) exitErr("No groups found by splitCluster?!");
    selectedName = groupName(loaded, groups.front().first);
    nodes = groups.front().second.first;
    instances = groups.front().second.second;
  } else {
    auto found = findByName(loaded.cdGroups, *opts.optGroup);
    if (found.isBad()) {
      cli::showUnknownGroup(*opts.optGroup, loaded.cdGroups);
      exitErr("Aborting.");
    }
    selectedName = found.value().name;
    for (const auto& entry : groups)
      if (entry.first == found.value().idx) {
        nodes = entry.second.first;
        instances = entry.second.second;
      }
  }
  std::cout << formatPrintf("Group size %d nodes, %d instances\n", static_cast<int64_t>(nodes.size()),
                            static_cast<int64_t>(instances.size()));
  std::cout << "Selected node group: " << selectedName << "\n";

  auto [badNodes, badInstances] = computeBadItems(nodes, instances);
  if (verbose >= 1)
    std::cout << formatPrintf("Initial check done: %d bad nodes, %d bad instances.\n",
                              static_cast<int64_t>(badNodes.size()), static_cast<int64_t>(badInstances.size()));
  std::vector<std::string> badNames, happyNames;
  for (const auto& n : badNodes) badNames.push_back(n.name);
  std::string policyStatus = "[";
  int64_t violating = 0;
  nodes.forEach([&](int64_t, const Node& n) {
    // Nodes are matched by idx, not by name. Bad ones are skipped, so `violating` counts only
    // policy failures among the remaining nodes.
    const bool bad = std::any_of(badNodes.begin(), badNodes.end(), [&](const Node& b) { return b.idx == n.idx; });
    if (bad) return;
    const OpResult<Unit> health = getPolicyHealth(n);
    if (health.isBad()) ++violating;
    // happyNames doubles as the first-item test for the separator, so its push_back has to follow
    // this line. Two nodes give [("n1",...),("n2",...)].
    policyStatus += (happyNames.empty() ? "(\"" : ",(\"") + n.name + "\"," + show(health) + ")";
    happyNames.push_back(n.name);
  });
  policyStatus += "]";
  if (verbose >= 5)
    std::cout << formatPrintf("Bad nodes: %s\n", quotedList(badNames))
              << formatPrintf("N+1 happy nodes: %s\n", quotedList(happyNames))
              << formatPrintf("Node policy status: %s\n", policyStatus);
  if (!badNodes.empty())
    std::cout << "Cluster is not N+1 happy, continuing but no guarantee that the cluster will end N+1 happy.\n";
  if (violating > 0) {
    std::cout << formatPrintf("The cluster contains %d policy-violating nodes.\n", violating);
    std::cout << (opts.optIgnoreSoftErrors ? "Continuing, ignoring soft errors.\n"
                                           : "Continuing, but the set of moves might be too restricted; consider "
                                             "using the --ignore-soft-errors option.\n");
  }
  std::cout << std::flush;
  // The instance table of a large cluster takes megabytes: build it only when it is shown.
  if (opts.optShowInsts) cli::maybePrintInsts(true, "Initial", printInsts(nodes, instances));
  cli::maybePrintNodes(opts.optShowNodes, "Initial cluster",
                       [&](const std::vector<std::string>& fields) { return printNodes(nodes, fields); });

  const double score = compCV(nodes);
  if (verbose >= 3)
    std::cout << formatPrintf("Initial coefficients: overall %.8f\n%s", score, printStats("  ", nodes));
  else
    std::cout << formatPrintf("Initial score: %.8f\n", score);
  const double optimum = optimalCVScore(nodes);
  // With score 1.2, optimum 1.0 and minimum 0.3 the gap is about 0.2 and the run ends here. An
  // exact tie passes: score 1.5, optimum 1.0 and minimum 0.5 go on, but the target below is then
  // 1.5, iterateDepth stops before its first move and "No solution found" is printed.
  if (opts.optMinScore > score - optimum) {
    std::cout << formatPrintf(
                     "Cluster is already well balanced (initial score %.6g,\noptimum score due to N+1 reservations "
                     "%.6g,\nminimum score %.6g).\nNothing to do, exiting\n",
                     score, optimum, opts.optMinScore)
              << std::flush;
    exitWith(0);
  }
  std::cout << "Trying to minimize the CV...\n" << std::flush;
  const Table start{nodes, instances, score, {}};
  auto [final, moves] = iterateDepth(true, fromCLIOptions(opts), start, opts.optMaxLength, aliasWidth(nodes),
                                     aliasWidth(instances), {}, optimum + opts.optMinScore);

  // The outcome.
  const int64_t solutionLength = static_cast<int64_t>(final.tablePlacements.size());
  if (final.tablePlacements.empty())
    std::cout << "No solution found\n";
  else if (verbose > 2)
    std::cout << formatPrintf("Final coefficients:   overall %.8f\n%s", final.tableScore,
                              printStats("  ", final.tableNodes));
  else
    std::cout << formatPrintf("Cluster score improved from %.8f to %.8f\n", score, final.tableScore);
  if (verbose >= 1) std::cout << formatPrintf("Solution length=%d\n", solutionLength);
  std::cout << std::flush;

  std::vector<std::vector<MoveEntry>> jobSets = splitJobs(moves);
  // Cutting jobSets here limits both the saved commands and what is executed to the first set. The
  // final table, score and solution length still describe the whole plan.
  if (opts.optFirstJobGroup && jobSets.size() > 1) jobSets.resize(1);
  cli::maybeSaveCommands(opts.optFirstJobGroup ? "First set of jobs:" : "Commands to run to reach the above solution:",
                         opts, formatCmds(jobSets));
  // Only the balanced group's nodes and instances go into this snapshot, while groups, tags and
  // policy are those of the whole cluster.
  maybeSaveData(opts.optSaveCluster, "balanced", "after balancing",
                ClusterData{loaded.cdGroups, final.tableNodes, final.tableInstances, loaded.cdTags, loaded.cdIPolicy});
  if (opts.optShowInsts) cli::maybePrintInsts(true, "Final", printInsts(final.tableNodes, final.tableInstances));
  cli::maybePrintNodes(opts.optShowNodes, "Final cluster",
                       [&](const std::vector<std::string>& fields) { return printNodes(final.tableNodes, fields); });
  if (verbose > 3) {
    const CStats before = totalResources(nodes);
    const CStats after = totalResources(final.tableNodes);
    std::cout << formatPrintf("Original: mem=%d disk=%d\n", before.csFmem, before.csFdsk)
              << formatPrintf("Final:    mem=%d disk=%d\n", after.csFmem, after.csFdsk) << std::flush;
  }
  // Execution comes last, after commands and state have been output. The job sets are built with
  // the nodes as they are after the moves but the instances as they were before them.
  if (opts.optExecJobs && solutionLength > 0) executeJobSets(opts, jobSets, final.tableNodes, instances);
}

}  // namespace corvel::mirdex::program::levro
