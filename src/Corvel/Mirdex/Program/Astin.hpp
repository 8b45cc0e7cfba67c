// The allocator plug-in role: reads one allocator request (a file, or "-" for standard input),
// runs the placement the request asks for and writes exactly one JSON answer to standard output.
// Everything else it says goes to standard error.
#pragma once

#include <string>
#include <vector>

#include "Corvel/Common.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Loader.hpp"

namespace corvel::mirdex::program::astin {

// A request's indices point into the cluster it was read with. Before the request is run on a
// cluster loaded from elsewhere, each index must exist there and name the same node, instance or
// group; otherwise the failure says which one does not.
Result<Unit> checkRequestIndices(const RqType& rq, const ClusterData& requestCluster, const ClusterData& chosen);

std::vector<cli::OptDescriptor> options();
// Exactly one request file.
std::vector<ArgCompletion> arguments();

void main(const cli::Options& opts, const std::vector<std::string>& args);

}  // namespace corvel::mirdex::program::astin
