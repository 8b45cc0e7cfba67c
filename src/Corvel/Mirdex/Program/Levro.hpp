// The cluster balancer role: loads a cluster, picks one node group and plans the series of
// instance moves that lowers that group's cluster score, printing each move as it is found.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/Common.hpp"
#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Cluster.hpp"

namespace corvel::mirdex::program::levro {

// One planned move: the nodes it touches, the instance, the move and its command lines.
using MoveEntry = PlannedMove;

// Applies the best move at a time until the round limit (negative: none) or the target score is
// reached or no move improves the score. Returns the last table and the move list, newest first
// (the new entries in front of `moves`).
std::pair<Table, std::vector<MoveEntry>> iterateDepth(bool printMoves, const AlgorithmOptions& algOpts,
                                                     const Table& start, int64_t maxLength, int64_t nodeWidth,
                                                     int64_t instWidth, const std::vector<MoveEntry>& moves,
                                                     double target);

// The widest alias, in characters: the column widths of the solution lines.
int64_t aliasWidth(const Container<Node>& nodes);
int64_t aliasWidth(const Container<Instance>& instances);

// The role's options, in the order of its help.
std::vector<cli::OptDescriptor> options();
// No positional arguments.
std::vector<ArgCompletion> arguments();

void main(const cli::Options& opts, const std::vector<std::string>& args);

}  // namespace corvel::mirdex::program::levro
