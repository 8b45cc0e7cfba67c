// Writes a generated cluster as a text state file, for whole-program timing of the balancing
// roles (bench/levro.sh): four mirrored instances per node, random secondaries, realistic names.
// Usage: bench_balance_state NODES SEED OUT-FILE [SHARED-EVERY]
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "ClusterGen.hpp"
#include "RoleRun.hpp"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: " << argv[0] << " NODES SEED OUT-FILE [SHARED-EVERY]\n";
    return 2;
  }
  corvel::mirdex::gen::ClusterSpec spec;
  spec.nodes = std::atoll(argv[1]);
  spec.seed = std::strtoull(argv[2], nullptr, 10);
  if (argc == 5) spec.sharedEvery = std::atoll(argv[4]);
  if (spec.nodes < 2) {
    std::cerr << "NODES must be at least 2\n";
    return 2;
  }
  std::ofstream out(argv[3], std::ios::binary);
  out << corvel::mirdex::gen::stateText(corvel::mirdex::gen::generate(spec));
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
