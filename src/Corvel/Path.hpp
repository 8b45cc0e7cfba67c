// File-system layout of the cluster manager below the optional root prefix CORVEL_ROOTDIR.
// Every path but the job executor's reads the prefix anew at each call; nothing is normalised.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"

namespace corvel {

// Joins a component to a path: an absolute component replaces the path, empty sides give the
// other side, and a single "/" is put between them unless the path already ends with one.
std::string pathJoin(std::string_view path, std::string_view component);

// The environment variable holding the root prefix.
inline const std::string vClusterRootdirEnvname = "CORVEL_ROOTDIR";

// The root prefix: the value of CORVEL_ROOTDIR, or empty when unset.
std::string rootPrefix();

std::string dataDir();
std::string runDir();
std::string logDir();
std::string clusterConfFile();
std::string confdHmacKey();
std::string lockStatusFile();
std::string tempResStatusFile();
std::string watcherPauseFile();
std::string nodedCertFile();
std::string nodedClientCertFile();
std::string queueDir();
std::string jobQueueSerialFile();
std::string jobQueueLockFile();
std::string jobQueueDrainFile();
inline const std::string jobQueueArchiveSubDir = "archive";
std::string socketDir();
std::string defaultQuerySocket();
std::string defaultWConfdSocket();
std::string defaultMetadSocket();
std::string livelockDir();
std::string livelockFile(std::string_view name);
// Creates and locks "<livelockDir>/<prefix>_<seconds>"; yields the open descriptor and the path.
Result<std::pair<int, std::string>> mkLivelockFile(const std::string& prefix);
// The liveness files present, in directory order; empty when the directory cannot be read.
std::vector<std::string> listLiveLocks();
std::string luxidMessageDir();
std::string instanceReasonDir();
// The reason file of one instance; a name that is not a single path component is refused.
Result<std::string> getInstReasonFilename(std::string_view instanceName);
// Never under the root prefix.
std::string jqueueExecutorPy();

}  // namespace corvel
