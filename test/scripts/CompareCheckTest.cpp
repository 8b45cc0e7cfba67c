// The check of the differential runners on a host without python3, which draws their cases: it
// fails and says why, rather than passing with nothing checked.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/Files.hpp"

namespace {

const std::string kCheck = std::string(MIRDEX_TEST_DATA) + "/../../bench/tools/check-compare.sh";

TEST(CompareCheck, FailsWithoutPython) {
  mirdex_test::TempDir bin, work;
  // A PATH of the shell and the tools the check uses before it looks for python3.
  for (const char* tool : {"bash", "dirname"})
    for (const char* d : {"/usr/bin/", "/bin/"})
      if (std::filesystem::exists(std::string(d) + tool)) {
        std::filesystem::create_symlink(std::string(d) + tool, bin / tool);
        break;
      }
  const std::string command = "env -i PATH='" + bin.path() + "' bash " + kCheck + " gencluster mirdex >'" +
                              (work / "out") + "' 2>&1";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(mirdex_test::readFile(work / "out"),
            "check-compare.sh: python3 is missing (the runners draw their cases with it; scripts/setup installs it)\n");
}

}  // namespace
