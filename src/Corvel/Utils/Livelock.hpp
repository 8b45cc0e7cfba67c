// Liveness lock files: a process shows that it is alive by keeping a lock file locked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"

namespace corvel {

// Creates and locks "<livelockDir>/<prefix>_<seconds>"; yields the open descriptor and the path.
Result<std::pair<int, std::string>> mkLivelockFile(const std::string& prefix);

// True when the file's owner is known to be gone: the file is missing, or a shared lock on it can
// be taken. A file this process itself holds locked is alive and is never probed.
bool isDead(const std::string& path);

// The liveness files present, in directory order; empty when the directory cannot be read.
std::vector<std::string> listLiveLocks();

}  // namespace corvel
