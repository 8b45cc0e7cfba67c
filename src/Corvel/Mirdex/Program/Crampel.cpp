#include "Corvel/Mirdex/Program/Crampel.hpp"

#include <iostream>

#include "Corvel/Mirdex/Cluster/Utils.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Mirdex/Loader.hpp"
#include "Corvel/Mirdex/NodeOpCodes.hpp"
#include "Corvel/Mirdex/Tags/Constants.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/Time.hpp"
#include "Corvel/Version.hpp"

namespace corvel::mirdex::program::crampel {

std::vector<cli::OptDescriptor> options() {
  using namespace cli;
  return {oLuxiSocket(),   oDataFile,    oExecJobs, oMinResources, oTargetResources,
          oSaveCluster,    oPrintCommands, oVerbose, oNoHeaders,   oStaticKvmNodeMemory};
}

std::vector<ArgCompletion> arguments() { return {}; }

const std::string noActionCommands = "echo Nothing to do";

std::string expandCommands(const std::vector<Node>& nodes, const MoveJobSets& moves) {
  std::string out = "echo Power Commands\n";
  for (const Node& n : nodes) out += "  zvt-node power -f on " + shellQuoteName(n.alias) + "\n";
  return out + formatCmds(moves);
}

std::string condenseCommands(const std::vector<Node>& nodes, const MoveJobSets& moves) {
  std::string out = formatCmds(moves) + "\necho Tagging Commands\n";
  const std::string tag = shellQuoteName(std::string(standbyAuto));
  for (const Node& n : nodes) out += "  zvt-node add-tags " + shellQuoteName(n.alias) + " " + tag + "\n";
  out += "\necho Power Commands\n";
  for (const Node& n : nodes) out += "  zvt-node power -f off " + shellQuoteName(n.alias) + "\n";
  return out;
}

std::vector<JobSet> moveJobSets(const Container<Node>& nodes, const Container<Instance>& instances,
                                const MoveJobSets& moves) {
  return movesToJobSets(nodes, instances, moves, "Moving instances ");
}

std::vector<JobSet> standbyTagJobSets(const std::vector<Node>& nodes) {
  std::vector<JobSet> out;
  for (const Node& n : nodes)
    out.push_back(JobSet{{{genAddTagsOpCode(n, {std::string(standbyAuto)})}}, "Tagging node " + n.name + " with standby"});
  return out;
}

Result<std::vector<JobSet>> expandJobSets(const Container<Node>& nodes, const Container<Instance>& instances,
                                          const MoveJobSets& moves, const std::vector<Node>& powerOn) {
  std::vector<JobSet> out;
  // An out-of-band command with no node would only fail on the cluster: power on nothing instead.
  if (!powerOn.empty()) {
    Result<std::vector<OpCode>> ops = genPowerOnOpCodes(powerOn);
    if (ops.isBad()) return Result<std::vector<JobSet>>::bad(ops.error());
    out.push_back(JobSet{{ops.value()}, "Powering on nodes"});
  }
  std::vector<JobSet> rest = moveJobSets(nodes, instances, moves);
  out.insert(out.end(), rest.begin(), rest.end());
  return Result<std::vector<JobSet>>::ok(std::move(out));
}

Result<std::vector<JobSet>> condenseJobSets(const std::vector<Node>& powerOff, const Container<Node>& nodes,
                                            const Container<Instance>& instances, const MoveJobSets& moves) {
  Result<std::vector<OpCode>> ops = genPowerOffOpCodes(powerOff);
  if (ops.isBad()) return Result<std::vector<JobSet>>::bad(ops.error());
  std::vector<JobSet> out = moveJobSets(nodes, instances, moves);
  std::vector<JobSet> tags = standbyTagJobSets(powerOff);
  out.insert(out.end(), tags.begin(), tags.end());
  out.push_back(JobSet{{ops.value()}, "Powering off nodes"});
  return Result<std::vector<JobSet>>::ok(std::move(out));
}

std::string outcomeComment(bool expand, std::size_t count) {
  return formatPrintf(expand ? "expanding by %d nodes" : "condensing by %d nodes", static_cast<int64_t>(count));
}

MetaOpCode prepareOpCode(const std::string& comment, const ReasonElem& reason,
                         const std::optional<OpSubmitPriority>& priority, const OpCode& op) {
  MetaOpCode m = setOpComment(comment + " " + version(), wrapOpCode(op));
  m.metaParams.opReason.push_back(reason);
  if (priority) m = setOpPriority(*priority, std::move(m));
  return m;
}

Environment realEnvironment() {
  return Environment{getClockTime, [](const Annotator& a, const std::string& socket, const std::vector<JobSet>& sets) {
                       return execWithCancel(a, socket, sets);
                     }};
}

Result<Unit> execPlannedJobs(const Environment& env, bool exec, const std::optional<std::string>& luxi,
                             const std::optional<OpSubmitPriority>& priority, const std::string& comment,
                             const Result<std::vector<JobSet>>& sets) {
  if (!exec) return Result<Unit>::ok(Unit{});
  if (!luxi) return Result<Unit>::bad("Execution of commands possible only on LUXI");
  const ClockTime now = env.clock();
  // Nanoseconds at microsecond resolution, the same for every opcode of the run.
  const BigInt stamp = BigInt::fromInt128(static_cast<__int128>(now.seconds) * 1000000000 +
                                          static_cast<__int128>(now.picoseconds / 1000000) * 1000);
  const ReasonElem reason{"crampel", "crampel " + version() + " called", stamp};
  if (sets.isBad()) throw ProgrammingError(sets.error());
  const Annotator annotate = [&](const OpCode& op) { return prepareOpCode(comment, reason, priority, op); };
  return env.run(annotate, *luxi, sets.value());
}

namespace {

std::vector<std::string> namesOf(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const Node& n : nodes) out.push_back(n.name);
  return out;
}

void printNames(const std::vector<Node>& nodes) {
  for (const Node& n : nodes) std::cout << n.name << "\n";
}

}  // namespace

void mainWith(const Environment& env, const cli::Options& opts, const std::vector<std::string>& args) {
  if (!args.empty()) exitErr("This program doesn't take any arguments.");
  const ClusterData loaded = loadExternalData(opts);
  maybeSaveData(opts.optSaveCluster, "original", "before crampel run", loaded);
  const Container<Node>& nodes = loaded.cdNodes;
  const Container<Instance>& instances = loaded.cdInstances;
  const bool verbose = opts.optVerbose > 1;
  if (verbose) {
    std::cout << "Offline candidates: " << commaJoin(namesOf(offlineCandidates(nodes, instances))) << "\n"
              << "Online candidates: " << commaJoin(namesOf(onlineCandidates(nodes))) << "\n";
  }
  // An expansion's change shows only in the commands, the saved state, the jobs and the verbose
  // fallback note.
  const bool expansionWanted = verbose || opts.optShowCmds || opts.optSaveCluster || opts.optExecJobs;
  const PowerOutcome outcome = decidePowerChange(nodes, instances, loaded.cdIPolicy.iPolicyStdSpec,
                                                 opts.optMinResources, opts.optTargetResources, 0, expansionWanted);

  std::string commands;
  std::string comment;
  Result<std::vector<JobSet>> sets = Result<std::vector<JobSet>>::ok({});
  const PowerChange* change = nullptr;
  std::string description = "after crampel doing nothing";
  if (const auto* e = std::get_if<PowerExpand>(&outcome)) {
    if (!opts.optNoHeaders) std::cout << "'Nodes to online'\n";
    printNames(e->peNodes);
    if (e->peFallback && verbose) std::cout << "Onlining all nodes will not yield enough capacity\n";
    const MoveJobSets moves = splitJobs(e->peChange.pcMoves);
    commands = expandCommands(e->peNodes, moves);
    comment = outcomeComment(true, e->peNodes.size());
    sets = expandJobSets(nodes, instances, moves, e->peNodes);
    change = &e->peChange;
    description = "after crampel expansion";
  } else if (const auto* c = std::get_if<PowerCondense>(&outcome)) {
    if (!opts.optNoHeaders) std::cout << "'Nodes to offline'\n";
    printNames(c->pcdNodes);
    const MoveJobSets moves = splitJobs(c->pcdChange.pcMoves);
    commands = condenseCommands(c->pcdNodes, moves);
    comment = outcomeComment(false, c->pcdNodes.size());
    sets = condenseJobSets(c->pcdNodes, nodes, instances, moves);
    change = &c->pcdChange;
    description = "after crampel run";
  } else {
    if (!opts.optNoHeaders) std::cout << "'No action'\n";
    commands = noActionCommands;
  }
  std::cout << std::flush;
  cli::maybeSaveCommands("Commands to run:", opts, commands);

  if (change) {
    exitIfBad("crampel", execPlannedJobs(env, opts.optExecJobs, opts.optLuxi, opts.optPriority, comment, sets));
    maybeSaveData(opts.optSaveCluster, "crampelled", description,
                  ClusterData{loaded.cdGroups, change->pcNodes, change->pcInstances, loaded.cdTags, loaded.cdIPolicy});
  } else {
    maybeSaveData(opts.optSaveCluster, "crampelled", description, loaded);
  }
}

void main(const cli::Options& opts, const std::vector<std::string>& args) { mainWith(realEnvironment(), opts, args); }

}  // namespace corvel::mirdex::program::crampel
