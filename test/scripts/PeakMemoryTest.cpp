// bench/peak-memory.sh as a user runs it from a folder of their own: the data folder and the
// binaries are taken from there, and every input is checked before the first run. The binary is
// a stub that logs its runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "../support/Files.hpp"

namespace {

const std::string kScript = std::string(MIRDEX_TEST_DATA) + "/../../bench/peak-memory.sh";

struct ScriptRun {
  int status;
  std::string out, err, calls;
};

ScriptRun runScript(const mirdex_test::TempDir& work) {
  const std::string command = "cd '" + work.path() + "' && CALLS='" + (work / "calls") +
                              "' RUNS='capro:100 astin:5 levro:7' bash " + kScript + " data ./stub >out 2>err";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, mirdex_test::readFile(work / "out"),
          mirdex_test::readFile(work / "err"), mirdex_test::readFile(work / "calls")};
}

TEST(PeakMemory, InputsFromTheCallersFolderCheckedFirst) {
  mirdex_test::TempDir work;
  mirdex_test::writeFile(work / "stub", "#!/bin/sh\necho \"$MIRDEX $*\" >>\"$CALLS\"\n");
  ::chmod((work / "stub").c_str(), 0755);
  ::mkdir((work / "data").c_str(), 0755);
  const std::string data = work / "data";
  // The last input alone is missing: nothing runs, and all the missing ones are named.
  mirdex_test::writeFile(data + "/mx100.state", "");
  const ScriptRun missing = runScript(work);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "bench/peak-memory.sh: inputs missing (see the header of bench/peak-memory.sh for how to "
                         "make them): " + data + "/ma-drbd-5.json " + data + "/mx7.state\n");
  EXPECT_EQ(missing.calls, "");

  mirdex_test::writeFile(data + "/ma-drbd-5.json", "");
  mirdex_test::writeFile(data + "/mx7.state", "");
  const ScriptRun all = runScript(work);
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.calls, "morit -t " + data + "/mx100.state\n" + "capro -t " + data +
                           "/mx100.state --standard-alloc=51200,4096,2 --tiered-alloc=409600,32768,8 "
                           "--machine-readable\n" +
                           "morit -I " + data + "/ma-drbd-5.json\n" + "astin " + data + "/ma-drbd-5.json\n" +
                           "morit -t " + data + "/mx7.state\n" + "levro -t " + data + "/mx7.state -C -l 100\n");
  EXPECT_EQ(all.out.rfind("run ", 0), 0u);
  EXPECT_NE(all.out.find("\nlevro:7          ./stub "), std::string::npos) << all.out;
}

}  // namespace
