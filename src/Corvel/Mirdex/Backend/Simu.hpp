// The simulated cluster: empty node groups of identical nodes built from short specifications
// ("policy,count,disk,memory,cpus[,spindles[,exclusive storage]]"), for capacity planning.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/Loader.hpp"

namespace corvel::mirdex::simu {

struct SimSpec {
  AllocPolicy policy;
  int64_t nodeCount;
  int64_t disk;
  int64_t memory;
  int64_t cpus;
  int64_t spindles;
  bool exclStorage;
};

Result<SimSpec> parseSimSpec(const std::string& spec, std::vector<std::string> sections);
// Group number i (from 1) and its nodes; the nodes' indices are set by parseData.
Result<std::pair<Group, std::vector<Node>>> buildSimGroup(int64_t groupNumber, const SimSpec& spec);
// Groups keyed 1, 2, ... in the order their descriptions are given, nodes numbered from 1 across all groups.
// Every node it gives is a mutable object that nothing else holds (see mergeMutableDataMissing).
Result<ClusterData> parseData(const std::vector<std::string>& specs);
Result<ClusterData> loadData(const std::vector<std::string>& specs);

}  // namespace corvel::mirdex::simu
