// Tiered allocation run end to end where a tier shrinks its template thousands of times: the
// policy's own tiers on the bundled example, and a start of 2 TiB on a stack of 8 MiB.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "../support/Program.hpp"

namespace {

// Lowers this process's stack limit, which the programs it starts inherit, for its lifetime.
class StackLimit {
 public:
  explicit StackLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_STACK, &saved_);
    rlimit lowered = saved_;
    if (lowered.rlim_max == RLIM_INFINITY || lowered.rlim_max > bytes) lowered.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_STACK, &lowered) == 0;
  }
  ~StackLimit() { ::setrlimit(RLIMIT_STACK, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// The example's policy starts at 1 TiB of disk: about 1,400 shrinks lead to the first copy of the
// tiered run and over 1,000 more follow its last. Those last tiers place nothing, so the run is
// the one of the tier that placed the last copy, with that tier's failures (memory), not the
// failures of the smallest template tried (disk).
TEST(CaproTiered, PolicyTiersOnTheBundledExample) {
  const std::string src = std::string(MIRDEX_TEST_DATA) + "/../../";
  StackLimit stack(8 << 20);
  ASSERT_TRUE(stack.ok());
  const auto r = mirdex_test::runRole("capro", {"-t", "examples/small-drbd.state"}, src);
  EXPECT_EQ(r.out, mirdex_test::readFile(std::string(MIRDEX_TEST_DATA) + "/capro/example-tiers.out"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A mirrored template of 2 TiB on nodes of 20 GiB: some 8,000 tiers place nothing before the
// first copy fits, within a stack of 8 MiB.
TEST(CaproTiered, TerabyteStartOnAnEightMebibyteStack) {
  StackLimit stack(8 << 20);
  ASSERT_TRUE(stack.ok());
  const auto r = mirdex_test::runRole("capro",
                                      {"--simulate", "p,3,20480,4096,4", "--disk-template", "drbd", "--tiered-alloc",
                                       "2097152,1024,2", "--standard-alloc", "1024,128,1"},
                                      "");
  EXPECT_EQ(r.out, mirdex_test::readFile(std::string(MIRDEX_TEST_DATA) + "/capro/terabyte-start.out"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
