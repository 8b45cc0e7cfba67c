// Where the roles' output goes: a standard output that cannot take it fails the run, and the
// files named by -C and -S are written through links, atomically when they are regular files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/Program.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Paths.hpp"

namespace {

using mirdex_test::Outcome;

using cli_paths::example;
using cli_paths::srcDir;

// The role run by a shell that first points its standard output elsewhere ("exec >/dev/full").
Outcome runRedirected(const std::string& role, const std::string& redirect, const std::vector<std::string>& args) {
  std::vector<std::string> shArgs = {"-c", "exec \"$0\" \"$@\" " + redirect, MIRDEX_BINARY};
  shArgs.insert(shArgs.end(), args.begin(), args.end());
  return mirdex_test::runProgram("/bin/sh", "sh", shArgs, role, srcDir);
}

TEST(Output, LostStandardOutputFailsTheRun) {
  struct Case {
    const char* role;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"astin", {"examples/ialloc/allocate.json"}},
      {"levro", {"-t", example}},
      {"capro", {"-t", "test/data/capro/n1fail.state", "--machine-readable"}},
      {"verna", {"-t", example}},
      {"morit", {"-t", example}},
      {"levro", {"--help"}},
      {"capro", {"--version"}},
  };
  struct Redirect {
    const char* shell;
    const char* failure;
  };
  const Redirect redirects[] = {
      {">/dev/full", "mirdex: <stdout>: hFlush: resource exhausted (No space left on device)\n"},
      {">&-", "mirdex: <stdout>: hFlush: invalid argument (Bad file descriptor)\n"},
  };
  for (const auto& c : cases) {
    // The same run with a working standard output succeeds and prints something.
    const Outcome good = runRedirected(c.role, "", c.args);
    ASSERT_EQ(good.status, 0) << c.role << good.err;
    ASSERT_FALSE(good.out.empty()) << c.role;
    for (const auto& r : redirects) {
      SCOPED_TRACE(std::string(c.role) + " " + (c.args.empty() ? "" : c.args[0]) + " " + r.shell);
      const Outcome lost = runRedirected(c.role, r.shell, c.args);
      EXPECT_EQ(lost.status, 1);
      EXPECT_EQ(lost.err, good.err + r.failure);
    }
  }
}

// -C through a link to a script updates the script and keeps the link; through a link to the
// program's own standard output it writes the script into that output, after what came before.
TEST(Output, CommandScriptThroughLinks) {
  mirdex_test::TempDir dir;
  const std::string confirmation = "The commands have been written to file '%s'\n";
  auto confirm = [&](const std::string& name) {
    std::string s = confirmation;
    return s.replace(s.find("%s"), 2, name);
  };
  const Outcome plain = mirdex_test::runRole("levro", {"-t", example, "-Cplain.sh"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string script = mirdex_test::readFile(dir / "plain.sh");
  ASSERT_EQ(script.rfind(corvel::mirdex::cli::shTemplate, 0), 0u);

  mirdex_test::writeFile(dir / "target.sh", "stale\n");
  ASSERT_EQ(::chmod((dir / "target.sh").c_str(), 0750), 0);
  ASSERT_EQ(::symlink("target.sh", (dir / "link.sh").c_str()), 0);
  const Outcome viaLink = mirdex_test::runRole("levro", {"-t", example, "-Clink.sh"}, dir.path());
  EXPECT_EQ(viaLink.status, 0);
  EXPECT_EQ(viaLink.out.find(confirm("link.sh")), plain.out.find(confirm("plain.sh")));
  EXPECT_EQ(mirdex_test::readFile(dir / "target.sh"), script);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "link.sh").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat((dir / "target.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);

  ASSERT_EQ(::symlink("/proc/self/fd/1", (dir / "mystdout").c_str()), 0);
  const Outcome viaStdout = mirdex_test::runRole("levro", {"-t", example, "-Cmystdout"}, dir.path());
  EXPECT_EQ(viaStdout.status, 0);
  std::string expected = plain.out;
  expected.replace(expected.find(confirm("plain.sh")), confirm("plain.sh").size(), script + confirm("mystdout"));
  EXPECT_EQ(viaStdout.out, expected);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.sh", "mystdout", "plain.sh", "target.sh"}));
}

// A save into a missing directory names the place as given and leaves nothing behind.
TEST(Output, SaveIntoAMissingDirectory) {
  mirdex_test::TempDir dir;
  const Outcome r = mirdex_test::runRole("levro", {"-t", example, "-S", "nodir/x"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: cannot write -S nodir/x: folder 'nodir': No such file or directory\n");
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
