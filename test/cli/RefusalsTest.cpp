// What a run refuses before or instead of its work, end to end: a wrong output place before any
// work, an input file that is too long to quote or too large to read, a -G value that names
// nothing, each with the place or the value named; and a --simulate count that is taken but named.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "../support/Program.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Paths.hpp"

namespace {

using mirdex_test::Outcome;
namespace cli = corvel::mirdex::cli;

using cli_paths::example;
using cli_paths::srcDir;
const std::string request = srcDir + "examples/ialloc/allocate.json";

struct Case {
  const char* role;
  std::vector<std::string> args;
  std::string err;  // the whole of standard error; standard output stays empty
  std::string input = "";  // standard input, when not empty
};

// Each run in a directory that holds a regular file "file", a link "dangling.sh" into a missing
// folder, a utilisation file of one long line, and a sparse state file just over the input limit.
TEST(Refusals, NameThePlaceAndDoNothingElse) {
  mirdex_test::TempDir dir;
  mirdex_test::writeFile(dir / "file", "x\n");
  ASSERT_EQ(::symlink("nodir/x.sh", (dir / "dangling.sh").c_str()), 0);
  mirdex_test::writeFile(dir / "long.util()", std::string(100000, 'z') + "\n");
  mirdex_test::writeFile(dir / "huge.state", "");
  ASSERT_EQ(::truncate((dir / "huge.state").c_str(), (off_t{1} << 30) + 1), 0);
  const std::string missing = ": folder 'nodir': No such file or directory\n";
  const std::vector<Case> cases = {
      // Output places, checked before the cluster is even read.
      {"levro", {"-t", example, "-S", "nodir/x"}, "Error: cannot write -S nodir/x" + missing},
      {"levro", {"-t", "nosuch.state", "-S", "nodir/x"}, "Error: cannot write -S nodir/x" + missing},
      {"levro", {"-t", example, "-Cnodir/x.sh"}, "Error: cannot write -C nodir/x.sh" + missing},
      {"levro", {"-t", example, "-S", "saved", "-Cnodir/x.sh"}, "Error: cannot write -C nodir/x.sh" + missing},
      {"levro", {"-t", example, "-C."}, "Error: cannot write -C .: '.' is a folder\n"},
      {"levro", {"-t", example, "-S", "file/x"}, "Error: cannot write -S file/x: 'file' is not a folder\n"},
      {"capro", {"-t", example, "-S", "nodir/x"}, "Error: cannot write -S nodir/x" + missing},
      {"astin", {request, "-S", "nodir/x"}, "Error: cannot write -S nodir/x" + missing},
      {"tumbo", {"-t", example, "-S", "nodir/x"}, "Error: cannot write -S nodir/x" + missing},
      {"crampel", {"-t", example, "-S", "nodir/x"}, "Error: cannot write -S nodir/x" + missing},
      {"crampel", {"-t", example, "-Cnodir/x.sh"}, "Error: cannot write -C nodir/x.sh" + missing},
      {"dupel", {"-d", "nodir", "cluster.example.com"}, "Error: cannot write -d nodir" + missing},
      // -C through a link: the place is where the link leads.
      {"levro", {"-t", example, "-Cdangling.sh"},
       "Error: cannot write -C dangling.sh: openFile: does not exist (No such file or directory)\n"},
      // Input files: named, quoted by their first 300 bytes, read up to the limit.
      {"levro", {"-t", example, "-U", "long.util()"},
       "Error: can't parse utilisation data: long.util(): Cannot parse line " + std::string(300, 'z') + "...\n"},
      {"levro", {"-t", example, "-U", "nosuch"}, "Error: nosuch: openFile: does not exist (No such file or directory)\n"},
      {"astin", {"nosuch.json"}, "Error: nosuch.json: openFile: does not exist (No such file or directory)\n"},
      {"levro", {"-t", example, "--mond=yes", "--mond-data=nosuch"},
       "Error: nosuch: openFile: does not exist (No such file or directory)\n"},
      {"levro", {"-t", "huge.state"},
       "Error: failed to load data, aborting: huge.state: hGetContents: resource exhausted (larger than the 1 GiB an "
       "input file may hold)\n"},
      {"levro", {"-t", "/dev/zero"},
       "Error: failed to load data, aborting: /dev/zero: hGetContents: inappropriate type (not a text file: it holds "
       "a NUL byte)\n"},
      {"astin", {"-"}, "Error: standard input: hGetContents: inappropriate type (not a text file: it holds a NUL byte)\n",
       "/dev/zero"},
      // Values that name nothing.
      {"tumbo", {"-t", example, "-G", "nosuch"},
       "Node group nosuch not found. Node group list is:\n  default\nError: Cannot find target group.\n"},
  };
  for (const auto& c : cases) {
    std::string shown = c.role;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    const Outcome r = mirdex_test::runRole(c.role, c.args, dir.path(), c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Nothing was written.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"dangling.sh", "file", "huge.state", "long.util()"}));
  }
}

// A place that passes the check and fails only at its write (a device that is always full) ends
// the run there, after the work, as an error like the others.
TEST(Refusals, AWriteThatFailsLateIsAnError) {
  mirdex_test::TempDir dir;
  const Outcome plain = mirdex_test::runRole("levro", {"-t", example}, dir.path());
  const Outcome r = mirdex_test::runRole("levro", {"-t", example, "-C/dev/full"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.err.rfind("Error: /dev/full: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

// Places written where they stand (a device, the output stream) pass the check; a folder that
// cannot be written is refused, also for a user other than root, whom permissions bind.
TEST(Refusals, PlacesCheckedAsTheUserWritesThem) {
  mirdex_test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0555), 0);
  const auto check = [](const std::string& save, const std::string& commands) {
    cli::Options o = cli::defaultOptions;
    if (!save.empty()) o.optSaveCluster = save;
    if (!commands.empty()) o.optShowCmds = commands;
    return cli::unwritableOutput(o).value_or("");
  };
  const std::string locked = dir / "locked";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"", "/dev/null"}, ""},
      {{"", "/dev/stdout"}, ""},
      {{"", "-"}, ""},
      {{dir / "saved", dir / "x.sh"}, ""},
      {{locked + "/saved", ""}, "cannot write -S " + locked + "/saved: folder '" + locked + "': Permission denied"},
      {{"", locked + "/x.sh"}, "cannot write -C " + locked + "/x.sh: folder '" + locked + "': Permission denied"},
  };
  // As another user than root, in a child process, which reports how many cases differ.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    int wrong = 0;
    for (const auto& [places, refusal] : cases) {
      const std::string got = check(places[0], places[1]);
      if (got != refusal) {
        std::fprintf(stderr, "%s %s: '%s', not '%s'\n", places[0].c_str(), places[1].c_str(), got.c_str(),
                     refusal.c_str());
        ++wrong;
      }
    }
    ::_exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A negative simulated node count gives a group without nodes, as 0 does, and the run says which
// count it was: here the only group, so the allocation finds no node.
TEST(Refusals, NegativeSimulatedCountIsNamed) {
  const Outcome r =
      mirdex_test::runRole("capro", {"--simulate=p,-3,102400,4096,4", "--standard-alloc=1024,128,1"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Warning: node count -3 in 'p,-3,102400,4096,4' is negative: its group has no nodes\n"
            "Error: failure during allocation: No online nodes\n");
  EXPECT_EQ(r.out.rfind("The cluster has 0 nodes", 0), 0u) << r.out;
}

// astin's usage says what its one argument is; the other roles' usage ends with the option table.
TEST(Refusals, AstinUsageNamesTheRequestFile) {
  const std::string note = "\nThe argument is the allocator request file to answer (\"-\" reads standard input).\n";
  const Outcome help = mirdex_test::runRole("astin", {"--help"}, "");
  EXPECT_EQ(help.status, 0);
  ASSERT_GE(help.out.size(), note.size());
  EXPECT_EQ(help.out.substr(help.out.size() - note.size()), note);
  EXPECT_EQ(help.out.find("Usage: astin [OPTION...]\n"), help.out.find('\n') + 1);
  const Outcome wrong = mirdex_test::runRole("astin", {"--no-such-option"}, "");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err.substr(wrong.err.size() - note.size()), note);
  const Outcome levro = mirdex_test::runRole("levro", {"--help"}, "");
  EXPECT_EQ(levro.out.find("request file"), std::string::npos);
  EXPECT_EQ(levro.out.substr(levro.out.size() - 30).find("show completion info\n"), 9u);
}

}  // namespace
