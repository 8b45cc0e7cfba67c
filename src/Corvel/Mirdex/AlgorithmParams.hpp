// The switches and thresholds of the placement and balancing algorithms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvel::mirdex {

struct AlgorithmOptions {
  bool algDiskMoves = true;
  bool algInstanceMoves = true;
  bool algRestrictedMigration = false;
  bool algIgnoreSoftErrors = false;
  bool algEvacMode = false;
  double algMinGain = 0.01;
  double algMinGainLimit = 0.1;
  bool algCapacity = true;
  std::vector<int64_t> algCapacityIgnoreGroups;
  std::optional<std::vector<std::string>> algRestrictToNodes;
  bool algAcceptExisting = false;
};

inline const AlgorithmOptions defaultOptions{};

// fromCLIOptions, which builds this record from a command line, sits with the options record in
// Corvel/Mirdex/CLI.hpp, so that this module does not reach up to the programs.

}  // namespace corvel::mirdex
