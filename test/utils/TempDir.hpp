// The shared temporary directory and file reader, under the names these tests use.
#pragma once

#include <string>

#include "../support/Files.hpp"

namespace corvel::testing {

using mirdex_test::TempDir;

// The whole content of a file, empty when it cannot be read.
inline std::string readAll(const std::string& path) { return mirdex_test::readFile(path); }

}  // namespace corvel::testing
