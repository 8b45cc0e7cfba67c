// crampel end to end on text state files: outcomes, command listings and scripts, saved states,
// and the refusal to execute without the query socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/Program.hpp"
#include "Corvel/Mirdex/CLI.hpp"

namespace {

const std::string kData = std::string(MIRDEX_TEST_DATA) + "/crampel/";

struct Case {
  const char* golden;  // <golden>.out and <golden>.err under test/data/crampel
  std::vector<std::string> args;
  int status;
};

TEST(CrampelRun, GoldenOutputs) {
  const std::string condense = kData + "condense.state", expand = kData + "expand.state",
                    none = kData + "noaction.state", nostandby = kData + "nostandby.state";
  const std::vector<Case> cases = {
      {"condense", {"-t", condense, "-C"}, 0},
      {"condense-verbose", {"-t", condense, "-v"}, 0},
      {"condense-no-headers", {"-t", condense, "--no-headers"}, 0},
      {"expand", {"-t", expand, "-C", "-v"}, 0},
      {"expand-quiet", {"-t", expand}, 0},
      // Powering every standby node on is not enough: all of them, and the warning when verbose.
      {"expand-fallback", {"-t", expand, "--minimal-resources", "20", "-v"}, 0},
      // No standby node to power on: the balancing of the cluster as it is shows in the commands
      // and the fallback note alone.
      {"nostandby", {"-t", nostandby}, 0},
      {"nostandby-commands", {"-t", nostandby, "-C"}, 0},
      {"nostandby-fallback", {"-t", nostandby, "--minimal-resources", "20", "-v"}, 0},
      {"noaction", {"-t", none, "-C"}, 0},
      // Nothing to execute: no socket needed.
      {"noaction-exec", {"-t", none, "-X", "--no-headers"}, 0},
      {"exec-without-luxi", {"-t", condense, "-X", "-C"}, 1},
      {"positional", {"-t", condense, "now"}, 1},
  };
  for (const auto& k : cases) {
    const auto r = mirdex_test::runRole("crampel", k.args, "");
    EXPECT_EQ(r.status, k.status) << k.golden << ": " << r.err;
    EXPECT_EQ(r.out, mirdex_test::readFile(kData + k.golden + ".out")) << k.golden;
    EXPECT_EQ(r.err, mirdex_test::readFile(kData + k.golden + ".err")) << k.golden;
  }
}

TEST(CrampelRun, ScriptsKeepTheCheckLinesAndTheNoActionTextEndsWithoutNewline) {
  mirdex_test::TempDir dir;
  const auto r = mirdex_test::runRole("crampel", {"-t", kData + "condense.state", "--print-commands=cmds.sh"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("The commands have been written to file 'cmds.sh'\n"), std::string::npos) << r.out;
  EXPECT_EQ(mirdex_test::readFile(dir / "cmds.sh"),
            corvel::mirdex::cli::shTemplate + mirdex_test::readFile(kData + "condense.commands"));
  const auto n = mirdex_test::runRole("crampel", {"-t", kData + "noaction.state", "--print-commands=none.sh"}, dir.path());
  ASSERT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(mirdex_test::readFile(dir / "none.sh"), corvel::mirdex::cli::shTemplate + "echo Nothing to do");
}

TEST(CrampelRun, SavesBeforeAndAfter) {
  struct SaveCase {
    const char* state;
    const char* description;
    std::vector<std::string> extra;
    bool finalSaved;
  };
  const std::vector<SaveCase> cases = {
      {"condense.state", "after crampel run", {}, true},
      {"expand.state", "after crampel expansion", {}, true},
      {"noaction.state", "after crampel doing nothing", {}, true},
      {"condense.state", "", {"-X"}, false},
  };
  for (const auto& c : cases) {
    mirdex_test::TempDir dir;
    std::vector<std::string> args = {"-t", kData + c.state, "-S", "st"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = mirdex_test::runRole("crampel", args, dir.path());
    std::string err = "The cluster state before crampel run has been written to file 'st.original'\n";
    if (c.finalSaved)
      err += std::string("The cluster state ") + c.description + " has been written to file 'st.crampelled'\n";
    else
      err += "Error: crampel: Execution of commands possible only on LUXI\n";
    EXPECT_EQ(r.err, err) << c.state;
    EXPECT_EQ(mirdex_test::readFile(dir / "st.original"), mirdex_test::readFile(kData + c.state)) << c.state;
    EXPECT_EQ(std::filesystem::exists(dir / "st.crampelled"), c.finalSaved) << c.state;
  }
  // The condensed state has the nodes offline and their instances elsewhere.
  mirdex_test::TempDir dir;
  ASSERT_EQ(mirdex_test::runRole("crampel", {"-t", kData + "condense.state", "-S", "st"}, dir.path()).status, 0);
  EXPECT_EQ(mirdex_test::readFile(dir / "st.crampelled"), mirdex_test::readFile(kData + "condense.crampelled"));
  // Nothing to power on: the cluster balanced.
  ASSERT_EQ(mirdex_test::runRole("crampel", {"-t", kData + "nostandby.state", "-S", "st"}, dir.path()).status, 0);
  EXPECT_EQ(mirdex_test::readFile(dir / "st.crampelled"), mirdex_test::readFile(kData + "nostandby.crampelled"));
  // Nothing done: the loaded state unchanged.
  ASSERT_EQ(mirdex_test::runRole("crampel", {"-t", kData + "noaction.state", "-S", "st"}, dir.path()).status, 0);
  EXPECT_EQ(mirdex_test::readFile(dir / "st.crampelled"), mirdex_test::readFile(kData + "noaction.state"));
}

}  // namespace
