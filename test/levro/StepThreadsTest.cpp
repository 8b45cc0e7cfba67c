// A balancing step's default thread count follows the cores the process may run on, so that a
// run confined to a few cores (as under taskset) does not have more threads than cores take turns.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>

#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/CpuQuota.hpp"

namespace step_threads_test {

using corvel::mirdex::workerThreads;

TEST(StepThreads, OnePerUsableCoreUnlessAsked) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // A control group's CPU quota lowers it further.
  const unsigned quota = corvel::cpuQuotaCores().value_or(CPU_SETSIZE);
  EXPECT_EQ(workerThreads(0), std::min(quota, static_cast<unsigned>(CPU_COUNT(&all))));
  EXPECT_EQ(workerThreads(1), 1u);
  EXPECT_EQ(workerThreads(5), 5u);
  // The count read when the run began: the table of readings in the utilities' tests covers a run
  // confined to fewer cores.
  EXPECT_EQ(workerThreads(0), corvel::usableCores());
}

}  // namespace step_threads_test
