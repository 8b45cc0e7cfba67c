// Liveness lock files: a process shows that it is alive by keeping a lock file locked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"

namespace corvel {

// Creates and locks "<dir>/<prefix>_<seconds>"; yields the open descriptor and the path.
// mkLivelockFile (Corvel/Path.hpp) does this in the cluster's liveness directory.
Result<std::pair<int, std::string>> mkLivelockFileIn(const std::string& dir, const std::string& prefix);

// True when the file's owner is known to be gone: the file is missing, or a shared lock on it can
// be taken. A file this process itself holds locked is alive and is never probed.
bool isDead(const std::string& path);

// The liveness files present in dir, in directory order; empty when the directory cannot be read.
// listLiveLocks (Corvel/Path.hpp) lists the cluster's liveness directory.
std::vector<std::string> listLiveLocksIn(const std::string& dir);

}  // namespace corvel
