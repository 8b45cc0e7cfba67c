// The scanner role: reads live clusters (the named ones over the remote HTTP interface, else the
// local one over the query socket), prints one summary row per cluster and saves each cluster as a
// text state file for offline planning.
#pragma once

#include <string>
#include <vector>

#include "Corvel/Common.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Loader.hpp"

namespace corvel::mirdex::program::dupel {

// The role's options, in the order of its help.
std::vector<cli::OptDescriptor> options();
// Any number of host names.
std::vector<ArgCompletion> arguments();

// "LOCAL"'s length without names, else the longest name's.
int64_t nameColumnWidth(const std::vector<std::string>& names);
// The values of a summary row after the name cell, without the line end.
std::string clusterRow(const Container<Node>& nodes, const Container<Instance>& instances);
// The state file of a cluster: every "/" of the name made "_", in the output directory, ".data".
std::string stateFilePath(const std::string& outputDir, const std::string& name);

// Prints the cluster's error block, or its row (and node table) and writes its state file; false
// when the cluster could not be loaded or completed. A state file that cannot be written ends the
// run.
bool scanCluster(int64_t width, const std::string& name, const cli::Options& opts, const Result<ClusterData>& loaded);

void main(const cli::Options& opts, const std::vector<std::string>& args);

}  // namespace corvel::mirdex::program::dupel
