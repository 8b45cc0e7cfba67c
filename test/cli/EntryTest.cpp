// The built program run as an operator runs it: under a role link or with MIRDEX set.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../support/Program.hpp"
#include "../utils/TempDir.hpp"
#include "Corvel/Mirdex/Program/Main.hpp"

using namespace corvel;
using corvel::testing::TempDir;

namespace {

using mirdex_test::Outcome;
using mirdex_test::runProgram;

Outcome runAs(const std::string& mirdex, const std::vector<std::string>& args) {
  return runProgram(MIRDEX_BINARY, MIRDEX_BINARY, args, mirdex);
}

const RoleEntry<mirdex::cli::Options>& role(const std::string& name) {
  for (const auto& row : mirdex::program::personalities())
    if (row.first == name) return row.second;
  throw std::runtime_error("no role " + name);
}

std::vector<mirdex::cli::OptDescriptor> roleOptions(const std::string& name) {
  auto opts = role(name).options();
  opts.insert(opts.end(), mirdex::cli::genericOpts.begin(), mirdex::cli::genericOpts.end());
  return opts;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

TEST(EntryTest, RoleTableNamesTheNineRoles) {
  std::vector<std::string> names;
  for (const auto& row : mirdex::program::personalities()) names.push_back(row.first);
  EXPECT_EQ(names, (std::vector<std::string>{"astin", "medix", "levro", "verna", "dupel", "capro", "morit", "tumbo",
                                             "crampel"}));
  EXPECT_EQ(role("astin").arguments, (std::vector<ArgCompletion>{{OptComplFile, 1, 1}}));
  EXPECT_EQ(role("dupel").arguments, (std::vector<ArgCompletion>{{OptComplHost, 0, std::nullopt}}));
  EXPECT_TRUE(role("levro").arguments.empty());
}

TEST(EntryTest, RoleNamesAreLowerCased) {
  EXPECT_EQ(mirdex::program::lowerRoleName("LeVRO"), "levro");
  EXPECT_EQ(mirdex::program::lowerRoleName("\xc3\x89T\xce\xa3"), "\xc3\xa9t\xcf\x83");
}

TEST(EntryTest, UnrecognisedRole) {
  const std::string golden = mirdex_test::readFile(MIRDEX_TEST_DATA "/cli/unrecognised-role.txt");
  TempDir dir;
  const std::string link = dir.path() + "/Foo";
  ASSERT_EQ(::symlink(MIRDEX_BINARY, link.c_str()), 0);
  struct Case {
    std::string path, argv0;
    std::vector<std::string> args;
    std::optional<std::string> mirdex;
    std::string shownName;
  };
  const Case cases[] = {
      {link, link, {}, std::nullopt, "foo"},
      {MIRDEX_BINARY, "/opt/tools/Foo", {"--help"}, std::nullopt, "foo"},
      {MIRDEX_BINARY, "levro", {}, "", ""},
      {MIRDEX_BINARY, "levro", {}, "mirdex", "mirdex"},
  };
  for (const auto& c : cases) {
    Outcome r = runProgram(c.path, c.argv0, c.args, c.mirdex);
    std::string expected = golden;
    expected.replace(0, golden.find('\n'), "Unrecognised personality '" + c.shownName + "'.");
    EXPECT_EQ(r.err, expected) << c.argv0;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(EntryTest, RoleLinkAndEnvironmentChooseTheRole) {
  TempDir dir;
  const std::string link = dir.path() + "/levro";
  ASSERT_EQ(::symlink(MIRDEX_BINARY, link.c_str()), 0);
  struct Case {
    std::string argv0;
    std::optional<std::string> mirdex;
    std::string role;
  };
  const Case cases[] = {
      {link, std::nullopt, "levro"},
      {link, "Capro", "capro"},
      {"/opt/tools/MORIT", std::nullopt, "morit"},
  };
  for (const auto& c : cases) {
    Outcome r = runProgram(link, c.argv0, {"--version"}, c.mirdex);
    EXPECT_EQ(r.out, versionInfo(c.role)) << c.argv0;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(EntryTest, HelpVersionAndCompletion) {
  Outcome help = runAs("Levro", {"--help"});
  EXPECT_EQ(help.out.rfind("levro (corvel) version v3.1.2\nUsage: levro [OPTION...]\n", 0), 0u);
  EXPECT_EQ(help.out, usageHelp("levro", roleOptions("levro")));
  EXPECT_TRUE(endsWith(help.out, "show completion info\n"));
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);

  Outcome version = runAs("verna", {"-V"});
  EXPECT_EQ(version.out, versionInfo("verna"));
  EXPECT_EQ(version.status, 0);

  struct Case {
    std::string role, lastLine;
  };
  const Case cases[] = {{"astin", "file 1 1\n"}, {"dupel", "host 0 none\n"}, {"capro", "--help-completion none\n"}};
  for (const auto& c : cases) {
    Outcome r = runAs(c.role, {"--help-completion"});
    EXPECT_EQ(r.out, completionListing(roleOptions(c.role), role(c.role).arguments));
    EXPECT_TRUE(endsWith(r.out, c.lastLine)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(EntryTest, MalformedCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string errors;
  };
  const std::string ambiguity =
      "option `--he' is ambiguous; could be one of:\n"
      "  -h  --help             show help\n"
      "      --help-completion  show completion info\n";
  const Case cases[] = {
      {{"--bogus=1"}, "unrecognized option `--bogus=1'\n"},
      {{"--help", "--bogus"}, "unrecognized option `--bogus'\n"},
      {{"--he"}, ambiguity},
      {{"--version=x"}, "option `--version' doesn't allow an argument\n"},
  };
  for (const auto& c : cases) {
    Outcome r = runAs("tumbo", c.args);
    EXPECT_EQ(r.err, "Command line error: " + c.errors + "\n" + usageHelp("tumbo", roleOptions("tumbo")))
        << c.args.front();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

TEST(EntryTest, ARoleNotYetBuiltFailsClearly) {
  Outcome r = runAs("medix", {"--", "-v"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u);
  EXPECT_NE(r.err.find("medix"), std::string::npos);
}

TEST(EntryTest, InstallLaysOutOneLinkPerRole) {
  TempDir prefix;
  const std::string buildDir = std::string(MIRDEX_BINARY).substr(0, std::string(MIRDEX_BINARY).rfind('/'));
  const std::string command = "cmake --install '" + buildDir + "' --prefix '" + prefix.path() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string bin = prefix.path() + "/bin/";
  for (const auto& row : mirdex::program::personalities()) {
    char target[64] = {};
    ASSERT_EQ(::readlink((bin + row.first).c_str(), target, sizeof target - 1), 6) << row.first;
    EXPECT_STREQ(target, "mirdex");
    Outcome r = runProgram(bin + row.first, bin + row.first, {"--version"}, std::nullopt);
    EXPECT_EQ(r.out, versionInfo(row.first));
    EXPECT_EQ(r.status, 0);
  }
}
