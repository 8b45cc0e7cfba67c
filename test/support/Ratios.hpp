// Policy ratios from outside and what every reader of policies makes of them: a ratio that is not a
// number, is infinite or lies beyond what any cluster uses is refused, shown as its source wrote it;
// the bound itself and an ordinary negative vCPU ratio (no CPU-ratio checks) load. Header-only.
#pragma once

#include <gtest/gtest.h>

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

// Checks one reader's result for one case: its refusal, `refusal` followed by the field and the
// figure as shown, or the ratio loaded into the policy that `policyOf` picks from what it loaded.
template <class R, class PolicyOf>
void expectRatioResult(const R& r, PolicyOf policyOf, const std::string& refusal, const std::string& field,
                       const RatioCase& c, const std::string& what) {
  if (!c.shown.empty()) {
    EXPECT_EQ(r.isOk() ? "loaded" : r.error(), refusal + field + " " + c.shown + kRatioRange) << what;
    return;
  }
  ASSERT_TRUE(r.isOk()) << what << ": " << r.error();
  const auto& p = policyOf(r.value());
  EXPECT_EQ(field == "vcpu-ratio" ? p.iPolicyVcpuRatio : p.iPolicySpindleRatio, c.value()) << what;
}

}  // namespace mirdex_test
