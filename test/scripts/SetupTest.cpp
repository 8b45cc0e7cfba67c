// The setup script as a new user meets it: quiet when every package is there, installs the
// missing ones through sudo when not root, and without sudo says what to install instead of
// failing on a missing command. The package database, the user id and the installer are stubs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/Files.hpp"

namespace {

const std::string kSetup = std::string(MIRDEX_TEST_DATA) + "/../../scripts/setup";

void writeStub(const std::string& path, const std::string& body) {
  mirdex_test::writeFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// A directory that is the whole PATH: the shell and grep, and stubs that report every package
// installed except those in MISSING, a user id of 1000, and an installer (and a sudo when asked
// for) that log their arguments.
void makeStubs(const mirdex_test::TempDir& bin, bool withSudo) {
  for (const char* tool : {"bash", "grep"}) {
    const char* dirs[] = {"/usr/bin/", "/bin/"};
    for (const char* d : dirs)
      if (std::filesystem::exists(std::string(d) + tool)) {
        std::filesystem::create_symlink(std::string(d) + tool, bin / tool);
        break;
      }
  }
  writeStub(bin / "dpkg-query", "for p in $MISSING; do [ \"$p\" = \"$3\" ] && exit 1; done\nprintf 'install ok installed'\n");
  writeStub(bin / "id", "echo 1000\n");
  writeStub(bin / "apt-get", "echo \"apt-get $*\" >>\"$CALLS\"\n");
  if (withSudo) writeStub(bin / "sudo", "echo \"sudo $1\" >>\"$CALLS\"\nexec \"$@\"\n");
}

TEST(Setup, InstallsOrSaysHow) {
  struct Case {
    const char* what;
    std::string missing;
    bool sudo;
    int status;
    std::string out, err, calls;
  };
  const Case cases[] = {
      {"all present", "", false, 0, "", "", ""},
      {"missing, with sudo", "time mawk", true, 0, "Installing: time mawk\n", "",
       "sudo apt-get\napt-get update -qq\nsudo apt-get\napt-get install -y -qq time mawk\n"},
      {"missing, no sudo", "time mawk", false, 1, "",
       "scripts/setup: these Debian packages are missing: time mawk\n"
       "scripts/setup: not root and no sudo to install them; as root, run:\n"
       "  apt-get update && apt-get install time mawk\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mirdex_test::TempDir bin, work;
    makeStubs(bin, c.sudo);
    const std::string command = "env -i PATH='" + bin.path() + "' MISSING='" + c.missing + "' CALLS='" +
                                (work / "calls") + "' " + kSetup + " >'" + (work / "out") + "' 2>'" +
                                (work / "err") + "'";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    EXPECT_EQ(mirdex_test::readFile(work / "out"), c.out);
    EXPECT_EQ(mirdex_test::readFile(work / "err"), c.err);
    EXPECT_EQ(mirdex_test::readFile(work / "calls"), c.calls);
  }
}

}  // namespace
