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
  for (const char* tool : {"bash", "grep", "tee", "chmod", "rm", "tail"}) {
    const char* dirs[] = {"/usr/bin/", "/bin/"};
    for (const char* d : dirs)
      if (std::filesystem::exists(std::string(d) + tool)) {
        std::filesystem::create_symlink(std::string(d) + tool, bin / tool);
        break;
      }
  }
  writeStub(bin / "dpkg-query", "for p in $MISSING; do [ \"$p\" = \"$3\" ] && exit 1; done\nprintf 'install ok installed'\n");
  writeStub(bin / "id", "echo 1000\n");
  // The installer also says whether a policy that refuses service starts was in place.
  writeStub(bin / "apt-get",
            "echo \"apt-get $* (policy: $(tail -n 1 \"$MIRDEX_SETUP_POLICY_RC_D\" 2>/dev/null))\" >>\"$CALLS\"\n"
            "[ \"$1\" != install ] || exit \"${FAIL:-0}\"\n");
  writeStub(bin / "systemctl", "echo \"systemctl $*\" >>\"$CALLS\"\n");
  if (withSudo) writeStub(bin / "sudo", "echo \"sudo $1\" >>\"$CALLS\"\nexec \"$@\"\n");
}

TEST(Setup, InstallsOrSaysHow) {
  struct Case {
    const char* what;
    std::string missing;
    bool sudo;
    int status;
    std::string out, err, calls;
    std::string hostPolicy = "";  // a policy-rc.d of the host's own, when not empty
    int fail = 0;                 // the installer's status
  };
  const std::string update = "sudo apt-get\napt-get update -qq (policy: exit 101)\n";
  const std::string placePolicy = "sudo tee\nsudo chmod\n";
  const Case cases[] = {
      {"all present", "", false, 0, "", "", ""},
      {"missing, with sudo", "time mawk python3", true, 0, "Installing: time mawk python3\n", "",
       placePolicy + update + "sudo apt-get\napt-get install -y -qq time mawk python3 (policy: exit 101)\nsudo rm\n"},
      {"missing, no sudo", "time mawk", false, 1, "",
       "scripts/setup: these Debian packages are missing: time mawk\n"
       "scripts/setup: not root and no sudo to install them; as root, run:\n"
       "  apt-get update && apt-get install time mawk\n",
       ""},
      // nginx: installed without starting, then stopped and disabled.
      {"nginx", "nginx", true, 0, "Installing: nginx\n", "",
       placePolicy + update + "sudo apt-get\napt-get install -y -qq nginx (policy: exit 101)\nsudo rm\n" +
           "sudo systemctl\nsystemctl disable --now nginx\n"},
      // The host's own policy is left alone, in place and after.
      {"host policy", "nginx", true, 0, "Installing: nginx\n", "",
       "sudo apt-get\napt-get update -qq (policy: host)\nsudo apt-get\napt-get install -y -qq nginx (policy: host)\n"
       "sudo systemctl\nsystemctl disable --now nginx\n",
       "host"},
      // A failed installation fails the setup and still takes the policy away.
      {"failed install", "nginx", true, 100, "Installing: nginx\n", "",
       placePolicy + update + "sudo apt-get\napt-get install -y -qq nginx (policy: exit 101)\nsudo rm\n", "", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mirdex_test::TempDir bin, work;
    makeStubs(bin, c.sudo);
    const std::string policy = work / "policy-rc.d";
    if (!c.hostPolicy.empty()) mirdex_test::writeFile(policy, c.hostPolicy + "\n");
    const std::string command = "env -i PATH='" + bin.path() + "' MISSING='" + c.missing + "' CALLS='" +
                                (work / "calls") + "' MIRDEX_SETUP_POLICY_RC_D='" + policy + "' FAIL=" +
                                std::to_string(c.fail) + " " + kSetup + " >'" + (work / "out") + "' 2>'" +
                                (work / "err") + "'";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    EXPECT_EQ(mirdex_test::readFile(work / "out"), c.out);
    EXPECT_EQ(mirdex_test::readFile(work / "err"), c.err);
    EXPECT_EQ(mirdex_test::readFile(work / "calls"), c.calls);
    EXPECT_EQ(std::filesystem::exists(policy), !c.hostPolicy.empty());
    if (!c.hostPolicy.empty()) {
      EXPECT_EQ(mirdex_test::readFile(policy), c.hostPolicy + "\n");
    }
  }
}

}  // namespace
