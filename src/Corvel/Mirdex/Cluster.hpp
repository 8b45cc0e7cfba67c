// The balancing state and cluster totals, the balancing step, move listings with their job sets
// and command scripts, and the N+1 bad items and cluster listings.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

// ---------------------------------------------------------------------------------------------
// Balancing state

struct PlacementStep {
  int64_t psInstance = -1;
  int64_t psPrimary = -1;
  int64_t psSecondary = -1;
  IMove psMove;
  double psScore = 0.0;
};

struct Table {
  Container<Node> tableNodes;
  Container<Instance> tableInstances;
  double tableScore = 0.0;
  std::vector<PlacementStep> tablePlacements;  // newest first
};

struct AllocDetails {
  int64_t adNodeCount = 1;
  std::optional<std::string> adGroupName;
  friend bool operator==(const AllocDetails&, const AllocDetails&) = default;
};

// Totals of a node list; the integer sums are exact in 64 bits for any realistic cluster.
struct CStats {
  int64_t csFmem = 0;
  int64_t csFdsk = 0;
  int64_t csFspn = 0;
  int64_t csAmem = 0;
  int64_t csAdsk = 0;
  int64_t csAcpu = 0;
  int64_t csMmem = 0;
  int64_t csMdsk = 0;
  int64_t csMcpu = 0;
  int64_t csImem = 0;
  int64_t csIdsk = 0;
  int64_t csIspn = 0;
  int64_t csIcpu = 0;
  double csTmem = 0.0;
  double csTdsk = 0.0;
  double csTspn = 0.0;
  double csTcpu = 0.0;
  int64_t csVcpu = 0;
  double csNcpu = 0.0;
  int64_t csXmem = 0;
  int64_t csNmem = 0;
  double csScore = 0.0;
  int64_t csNinst = 0;
  friend bool operator==(const CStats&, const CStats&) = default;
};

inline const CStats emptyCStats{};

CStats totalResources(const Container<Node>& nodes);

// The group of the instance's primary node; fails when the secondary node lies in another group.
Result<int64_t> instanceGroup(const Container<Node>& nodes, const Instance& inst);
// (usage before, usage added, capacity left after)
std::tuple<AllocInfo, AllocInfo, AllocInfo> computeAllocationDelta(const CStats& before, const CStats& after);

// ---------------------------------------------------------------------------------------------
// Balancing step

// One step on all cores; absent when no candidate is accepted.
std::optional<Table> tryBalance(const AlgorithmOptions& opts, const Table& table);
// The same with a given number of worker threads (0: one per core). The result never depends on it.
std::optional<Table> tryBalance(const AlgorithmOptions& opts, const Table& table, unsigned threads);
// The worker threads a request for `requested` means: itself, or one per core the process may
// run on for 0.
unsigned workerThreads(unsigned requested);
// Lowers `best` to x when x is lower (never to NaN): the best score that searches on several
// threads share, so that each prunes by what the others found.
void lowerTo(std::atomic<double>& best, double x);

// Whether a step searches a block of an instance's targets whose floor, carried to the step, is
// `floor` when the best score found so far is `best`: a candidate equal to the best still wins
// when its instance comes first.
bool searchesBlock(double floor, double best);

std::vector<IMove> possibleMoves(MirrorType mt, bool failoverAllowed, bool instanceMoves, bool diskMoves,
                                 bool restrictedMigration, bool primaryOffline, int64_t target);
// These two score every candidate with a full compCV of the changed cluster, as tryBalance's
// result does, without its shortcuts.
Table bestMoveForInstance(const AlgorithmOptions& opts, const Table& table, const std::vector<int64_t>& online,
                          const Instance& inst);
Table scoreSingleMove(bool force, const Table& initial, const Instance& inst, const Table& best, IMove move);
bool doNextBalance(const Table& table, int64_t maxMoves, double minScore);

// ---------------------------------------------------------------------------------------------
// Move listings, job sets and command scripts

struct PlannedMove {
  std::vector<int64_t> pmNodes;
  int64_t pmInstance = -1;
  IMove pmMove;
  std::vector<std::string> pmCommands;
};

// Names that hold anything beyond [A-Za-z0-9._:+@%=/-] are single-quoted for the shell.
std::string shellQuoteName(const std::string& name);

// (description, command lines)
std::pair<std::string, std::vector<std::string>> computeMoves(const Instance& inst, const std::string& name,
                                                              IMove move, const std::string& newPrimary,
                                                              const std::string& newSecondary);
std::pair<std::string, std::vector<std::string>> printSolutionLine(const Container<Node>& nodes,
                                                                   const Container<Instance>& instances,
                                                                   int64_t nodeWidth, int64_t instWidth,
                                                                   const PlacementStep& step, int64_t pos);
std::vector<int64_t> involvedNodes(const Container<Instance>& instances, const PlacementStep& step);
std::vector<PlannedMove> getMoves(const std::pair<Table, Table>& tables);
std::vector<std::vector<PlannedMove>> splitJobs(const std::vector<PlannedMove>& moves);
std::string formatCmds(const std::vector<std::vector<PlannedMove>>& jobSets);

// ---------------------------------------------------------------------------------------------
// N+1 bad items and listings

std::pair<std::vector<Node>, std::vector<Instance>> computeBadItems(const Container<Node>& nodes,
                                                                    const Container<Instance>& instances);
std::string printNodes(const Container<Node>& nodes, const std::vector<std::string>& fields);
std::string printInsts(const Container<Node>& nodes, const Container<Instance>& instances);

}  // namespace corvel::mirdex

namespace corvel {

template <>
struct ShowTraits<mirdex::AllocDetails> {
  static void showsPrec(int prec, const mirdex::AllocDetails& x, std::string& out);
};

}  // namespace corvel
