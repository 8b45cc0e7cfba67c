#pragma once

#include <string>

// The checkout's examples, found from the tests' data folder.
namespace cli_paths {
inline const std::string srcDir = std::string(MIRDEX_TEST_DATA) + "/../../";
inline const std::string example = srcDir + "examples/small-drbd.state";
}  // namespace cli_paths
