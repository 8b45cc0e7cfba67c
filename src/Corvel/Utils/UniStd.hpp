// Flushing a file to disk.
#pragma once

#include <string>

#include "Corvel/BasicTypes.hpp"

namespace corvel {

// Flushes the file's data and metadata (fsync); every failure is returned, never raised.
Result<Unit> fsyncFile(const std::string& path);

// Flushes a directory, so that a rename inside it survives a crash.
Result<Unit> fsyncDirectory(const std::string& path);

}  // namespace corvel
