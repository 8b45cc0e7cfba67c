// The power manager role: keeps the free online room of the cluster within a band by powering
// standby nodes on, or emptying spare nodes, tagging them as standby and powering them off. It
// prints the outcome and its commands and, with -X, runs them as job sets over the query socket.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Corvel/Common.hpp"
#include "Corvel/Jobs.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/PowerPlan.hpp"
#include "Corvel/Utils/ClockTime.hpp"

namespace corvel::mirdex::program::crampel {

// The role's options, in the order of its help.
std::vector<cli::OptDescriptor> options();
// No positional arguments.
std::vector<ArgCompletion> arguments();

using MoveJobSets = std::vector<std::vector<PlannedMove>>;

// The command text of each outcome; node aliases and tags are quoted for the shell when needed.
std::string expandCommands(const std::vector<Node>& nodes, const MoveJobSets& moves);
std::string condenseCommands(const std::vector<Node>& nodes, const MoveJobSets& moves);
extern const std::string noActionCommands;

// One job set per set of moves, each move one job; the containers are the loaded ones.
std::vector<JobSet> moveJobSets(const Container<Node>& nodes, const Container<Instance>& instances,
                                const MoveJobSets& moves);
// One set per node, tagging it "mirdex:standby:auto".
std::vector<JobSet> standbyTagJobSets(const std::vector<Node>& nodes);
// Powering on (no set when there is no node to power on), then the moves.
Result<std::vector<JobSet>> expandJobSets(const Container<Node>& nodes, const Container<Instance>& instances,
                                          const MoveJobSets& moves, const std::vector<Node>& powerOn);
// The moves, the standby tags, then powering off.
Result<std::vector<JobSet>> condenseJobSets(const std::vector<Node>& powerOff, const Container<Node>& nodes,
                                            const Container<Instance>& instances, const MoveJobSets& moves);

// "expanding by 2 nodes" / "condensing by 1 nodes"
std::string outcomeComment(bool expand, std::size_t count);
// The common parameters every submitted opcode of a run carries.
MetaOpCode prepareOpCode(const std::string& comment, const ReasonElem& reason,
                         const std::optional<OpSubmitPriority>& priority, const OpCode& op);

// What the role needs from outside, so that tests can fix it.
struct Environment {
  std::function<ClockTime()> clock;
  // Runs the job sets; the real one submits them over the socket.
  std::function<Result<Unit>(const Annotator&, const std::string&, const std::vector<JobSet>&)> run;
};
Environment realEnvironment();

// Nothing without the execute flag; refuses without a socket; reads the clock once per run.
Result<Unit> execPlannedJobs(const Environment& env, bool exec, const std::optional<std::string>& luxi,
                             const std::optional<OpSubmitPriority>& priority, const std::string& comment,
                             const Result<std::vector<JobSet>>& sets);

void mainWith(const Environment& env, const cli::Options& opts, const std::vector<std::string>& args);
void main(const cli::Options& opts, const std::vector<std::string>& args);

}  // namespace corvel::mirdex::program::crampel
