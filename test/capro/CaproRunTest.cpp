// The capacity calculator run end to end on simulated clusters and small state files: both
// streams, the exit status and the saved states.
#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/Program.hpp"

namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;
  const char* golden;  // test/data/capro/<golden>.out and .err
  int status;
};

// Three nodes of two groups in which exactly three instances of 1024 MiB fit, then two of 512.
const std::vector<std::string> smallSim = {"--simulate",     "p,2,102400,1600,4",    "--simulate",
                                           "p,1,102400,1088,4", "--disk-template",   "plain",
                                           "--tiered-alloc", "10240,1024,1",         "--standard-alloc",
                                           "20480,256,2",    "--no-capacity-checks"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CaproRun, GoldenOutputs) {
  const std::string src = std::string(MIRDEX_TEST_DATA) + "/../../";
  const std::string n1fail = "test/data/capro/n1fail.state";
  const std::string kinds = "test/data/capro/kinds-renumbered.state";
  const std::vector<Case> cases = {
      {"--machine-readable=no gives the report", smallSim + std::vector<std::string>{"--machine-readable=no", "-v"},
       "sim-report", 0},
      {"no online node: the run fails after the initial keys, without OK",
       {"--simulate", "p,2,102400,4096,4", "-O", "node-01-001", "-O", "node-01-002", "--machine-readable"},
       "offline-keys", 1},
      {"keys of a small simulated cluster", smallSim + std::vector<std::string>{"--machine-readable"}, "sim-keys", 0},
      {"report of a small simulated cluster with placement maps", smallSim + std::vector<std::string>{"-v"},
       "sim-report", 0},
      {"failing N+1 presets both runs; capacity below use", {"-t", n1fail, "--machine-readable", "--max-cpu", "0.5"},
       "n1fail-keys", 0},
      {"failing N+1, every diagnostic and node table", {"-t", n1fail, "-v", "-v", "-v", "-v", "-p"},
       "n1fail-report", 0},
      {"existing errors accepted, at most five placements",
       {"-t", n1fail, "--accept-existing-errors", "-l", "5", "--machine-readable"},
       "n1fail-accept", 0},
      {"independent groups allocate in the redundant one", {"-t", n1fail, "--independent-groups"},
       "n1fail-independent", 0},
      {"no placement allowed leaves the tiered run without failure reasons",
       {"-t", n1fail, "--accept-existing-errors", "-l", "0"},
       "limit-zero", 1},
      {"no instances, no spindles, nothing fits the standard spec",
       {"--simulate", "p,2,102400,4096,2,0", "--standard-alloc", "1048576,65536,64", "--tiered-alloc",
        "1048576,65536,64", "--machine-readable"},
       "nan-keys", 0},
      {"exclusive storage shows spindles",
       {"--simulate", "p,2,102400,4096,4,6,True", "--disk-template", "plain", "--tiered-alloc", "20480,2048,2,2",
        "--standard-alloc", "10240,1024,1,3", "-v"},
       "excl-report", 0},
      {"policy without disk templates", {"-t", "test/data/capro/no-templates.state", "--disk-template", "plain"},
       "no-templates", 1},
      {"positional argument", {"-t", n1fail, "extra"}, "positional", 1},
      // Batches the N+1 check drops are redone in smaller ones, and tiers shrink one unit at a
      // time, each redoing its steps: the redone steps place what the first ones placed.
      {"twelve alike nodes filled with N+1 checks, plain",
       {"--simulate=p,12,4194304,262144,32", "--standard-alloc=51200,4096,2", "--tiered-alloc=409600,32768,8",
        "--disk-template=plain", "--machine-readable"},
       "sim12-plain-keys", 0},
      {"twelve alike nodes filled with N+1 checks, mirrored",
       {"--simulate=p,12,4194304,262144,32", "--standard-alloc=51200,4096,2", "--tiered-alloc=409600,32768,8",
        "--disk-template=drbd", "--machine-readable"},
       "sim12-drbd-keys", 0},
      // Long runs over three nodes, one far larger, while the placer's kinds of trials pile up
      // and are numbered afresh: each copy still goes where the full search puts it.
      {"kinds renumbered, plain, no N+1 checks",
       {"-t", kinds, "--disk-template=plain", "--standard-alloc=1024,128,1", "--no-capacity-checks", "-l", "76",
        "--machine-readable"},
       "kinds-renumbered-plain", 0},
      {"kinds renumbered, plain, N+1 checks",
       {"-t", kinds, "--disk-template=plain", "--standard-alloc=1024,128,1", "-l", "76", "--machine-readable"},
       "kinds-renumbered-n1", 0},
      {"kinds renumbered, shared storage, tiered",
       {"-t", kinds, "--disk-template=rbd", "--tiered-alloc=1024,128,1", "--no-capacity-checks", "-l", "76",
        "--machine-readable"},
       "kinds-renumbered-tiered", 0},
      // Tiers that place nothing change the order of their failures from one to the next; each
      // keeps its own order for its second chance.
      // A forthcoming instance is loaded but sits on no primary list: the final check counts
      // primary lists on both sides, while the usage ratio still counts every loaded instance.
      {"a forthcoming instance",
       {"-t", "test/data/capro/forthcoming.state", "--machine-readable"},
       "forthcoming-keys", 0},
      {"tiers whose failure order changes",
       {"-t", "test/data/capro/tiers-change-failure-order.state", "--tiered-alloc=1048576,65536,8",
        "--independent-groups", "--machine-readable"},
       "tiers-change-failure-order", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = mirdex_test::runRole("capro", c.args, src);
    const std::string base = std::string(MIRDEX_TEST_DATA) + "/capro/" + c.golden;
    EXPECT_EQ(r.out, mirdex_test::readFile(base + ".out"));
    EXPECT_EQ(r.err, mirdex_test::readFile(base + ".err"));
    EXPECT_EQ(r.status, c.status);
  }
}

// Every negative --max-length is no limit at all: the run matches one without the option, and
// places more than a real limit of five would allow.
TEST(CaproRun, NegativeLimitMeansNoLimit) {
  const std::string src = std::string(MIRDEX_TEST_DATA) + "/../../";
  const std::vector<std::string> base = {"-t", "test/data/capro/n1fail.state", "--accept-existing-errors",
                                         "--machine-readable"};
  const auto unlimited = mirdex_test::runRole("capro", base, src);
  ASSERT_EQ(unlimited.status, 0) << unlimited.err;
  const auto five = mirdex_test::runRole("capro", base + std::vector<std::string>{"-l", "5"}, src);
  ASSERT_NE(five.out, unlimited.out);
  for (const char* limit : {"-1", "-5", "-9223372036854775808"}) {
    SCOPED_TRACE(limit);
    const auto r = mirdex_test::runRole("capro", base + std::vector<std::string>{"-l", limit}, src);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, unlimited.out);
    EXPECT_EQ(r.err, unlimited.err);
  }
}

// Runs capro as runRole does, on the first CPU this thread may use alone: the program then sees
// one usable core (its child inherits this thread's affinity).
mirdex_test::Outcome runOnOneCore(const std::vector<std::string>& args, const std::string& cwd) {
  cpu_set_t all;
  if (::sched_getaffinity(0, sizeof all, &all) != 0) return {};
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  if (::sched_setaffinity(0, sizeof one, &one) != 0) return {};
  const mirdex_test::Outcome r = mirdex_test::runRole("capro", args, cwd);
  ::sched_setaffinity(0, sizeof all, &all);
  return r;
}

// With more than one core the tiered and the standard runs of a non-mirrored template run side
// by side, and each is reported in its turn: the streams, the status and the saved states are
// those of one core, where they run in turn. The cases tell the two runs' outcomes apart (their
// placements, failures and N+1 checks), and both runs fail alike where no node is online.
TEST(CaproRun, SideBySideRunsAnswerAsInTurn) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one usable core: the runs are never side by side";
  const std::string src = std::string(MIRDEX_TEST_DATA) + "/../../";
  const std::string kinds = "test/data/capro/kinds-renumbered.state";
  const std::vector<std::vector<std::string>> cases = {
      smallSim + std::vector<std::string>{"-v", "-S", "out"},
      {"--simulate=p,12,4194304,262144,32", "--standard-alloc=51200,4096,2", "--tiered-alloc=409600,32768,8",
       "--disk-template=plain", "--machine-readable"},
      {"-t", kinds, "--disk-template=rbd", "--tiered-alloc=4096,512,2", "--standard-alloc=1024,128,1", "-l", "40",
       "--machine-readable"},
      {"-t", kinds, "--disk-template=plain", "--tiered-alloc=2048,256,1", "--standard-alloc=1024,128,1", "-l",
       "76"},
      {"--simulate", "p,2,102400,4096,4", "-O", "node-01-001", "-O", "node-01-002", "--disk-template=plain",
       "--machine-readable"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    mirdex_test::TempDir oneDir, manyDir;
    std::vector<std::string> inSrc = args;
    for (std::string& a : inSrc)
      if (a.rfind("test/", 0) == 0) a = src + a;
    const mirdex_test::Outcome one = runOnOneCore(inSrc, oneDir.path());
    const mirdex_test::Outcome many = mirdex_test::runRole("capro", inSrc, manyDir.path());
    ASSERT_NE(one.status, -1);
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.err, one.err);
    EXPECT_EQ(many.status, one.status);
    for (const char* saved : {"out.tiered", "out.standard"})
      EXPECT_EQ(mirdex_test::readFile(manyDir / saved), mirdex_test::readFile(oneDir / saved)) << saved;
  }
}

TEST(CaproRun, SavesTheStateAfterEachRun) {
  mirdex_test::TempDir dir;
  const std::string data = std::string(MIRDEX_TEST_DATA) + "/capro/";
  const auto r = mirdex_test::runRole(
      "capro", smallSim + std::vector<std::string>{"-S", "out", "--print-nodes=name,fmem", "--machine-readable"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, mirdex_test::readFile(data + "sim-keys.out"));
  EXPECT_EQ(r.err, mirdex_test::readFile(data + "save.err"));
  EXPECT_EQ(mirdex_test::readFile(dir / "out.tiered"), mirdex_test::readFile(data + "save.tiered"));
  EXPECT_EQ(mirdex_test::readFile(dir / "out.standard"), mirdex_test::readFile(data + "save.standard"));
}

TEST(CaproRun, PresetOutcomeSavesTheInitialStateTwice) {
  mirdex_test::TempDir dir;
  const std::string state = std::string(MIRDEX_TEST_DATA) + "/capro/n1fail.state";
  const auto r = mirdex_test::runRole("capro", {"-t", state, "-S", "out", "--machine-readable"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // The fixture is written as the writer writes it, so an unchanged cluster saves byte for byte.
  EXPECT_EQ(mirdex_test::readFile(dir / "out.tiered"), mirdex_test::readFile(state));
  EXPECT_EQ(mirdex_test::readFile(dir / "out.standard"), mirdex_test::readFile(state));
  EXPECT_EQ(r.err,
            "The cluster state after tiered allocation has been written to file 'out.tiered'\n"
            "The cluster state after standard allocation has been written to file 'out.standard'\n");
}

}  // namespace
