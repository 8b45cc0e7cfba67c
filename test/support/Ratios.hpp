// Policy ratios from outside and what every reader of policies makes of them: a ratio that is not a
// number, is infinite or lies beyond what any cluster uses is refused, shown as its source wrote it;
// the bound itself and an ordinary negative vCPU ratio (no CPU-ratio checks) load. Header-only.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace mirdex_test {

inline const std::string kRatioRange = " is outside the accepted range -1000 to 1000";

struct RatioCase {
  std::string written;  // a JSON number, and a text state file field
  std::string shown;    // in the refusal; empty when the ratio loads

  double value() const { return std::strtod(written.c_str(), nullptr); }
};

inline const std::vector<RatioCase> kRatioCases = {
    {"1e400", "Infinity"},
    {"-1e400", "-Infinity"},
    {"-9.2e18", "-9200000000000000000"},
    {"9007199254740993", "9007199254740993"},
    {"1000.5", "1000.5"},
    {"-1001", "-1001"},
    {"1000", ""},
    {"-1000", ""},
    {"-1", ""},
    {"0.25", ""},
};

// A text state file also names the special values.
inline const std::vector<RatioCase> kRatioTextCases = {
    {"NaN", "NaN"}, {"Infinity", "Infinity"}, {"-Infinity", "-Infinity"}};

inline const std::vector<std::string> kRatioFields = {"vcpu-ratio", "spindle-ratio"};

}  // namespace mirdex_test
