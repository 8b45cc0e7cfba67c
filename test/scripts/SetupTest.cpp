// The setup script as a new user meets it: quiet when every package is there, installs the
// missing ones through sudo when not root, and without sudo says what to install instead of
// failing on a missing command. The package database, the user id and the installer are stubs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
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

// A directory that is the whole PATH: the shell and a few tools, and stubs that report every
// package installed except those in MISSING, a user id of 1000, and an installer (and a sudo when
// asked for, a systemctl and a service when the host has them) that log their arguments.
struct Host {
  bool sudo = true;
  bool systemctl = true;  // the command is there
  bool systemd = true;    // and systemd runs the host
  bool service = false;
};

void makeStubs(const mirdex_test::TempDir& bin, const Host& host) {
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
  // The installer also says whether a policy that refuses service starts was in place; FAIL is
  // its status, or INT for an interrupt of the setup while it installs.
  writeStub(bin / "apt-get",
            "echo \"apt-get $* (policy: $(tail -n 1 \"$MIRDEX_SETUP_ROOT/usr/sbin/policy-rc.d\" 2>/dev/null))\" "
            ">>\"$CALLS\"\n"
            "[ \"$1\" = install ] || exit 0\n"
            "[ \"$FAIL\" != INT ] || { kill -INT $PPID; exit 130; }\n"
            "exit \"$FAIL\"\n");
  if (host.systemctl) writeStub(bin / "systemctl", "echo \"systemctl $*\" >>\"$CALLS\"\n");
  if (host.service) writeStub(bin / "service", "echo \"service $*\" >>\"$CALLS\"\n");
  if (host.sudo) writeStub(bin / "sudo", "echo \"sudo $1\" >>\"$CALLS\"\nexec \"$@\"\n");
}

TEST(Setup, InstallsOrSaysHow) {
  struct Case {
    const char* what;
    std::string missing;
    Host host;
    int status;  // the exit status, or minus the signal that ended the setup
    std::string out, err, calls;
    std::string hostPolicy = "";  // a policy-rc.d of the host's own, when not empty
    std::string fail = "0";       // what the installer does (above)
  };
  const std::string update = "sudo apt-get\napt-get update -qq (policy: exit 101)\n";
  const std::string placePolicy = "sudo tee\nsudo chmod\n";
  const std::string nginx = placePolicy + update + "sudo apt-get\napt-get install -y -qq nginx (policy: exit 101)\nsudo rm\n";
  const Host noSystemd{.systemd = false, .service = true};
  const Case cases[] = {
      {"all present", "", Host{.sudo = false}, 0, "", "", ""},
      {"missing, with sudo", "time mawk python3", Host{}, 0, "Installing: time mawk python3\n", "",
       placePolicy + update + "sudo apt-get\napt-get install -y -qq time mawk python3 (policy: exit 101)\nsudo rm\n"},
      {"missing, no sudo", "time mawk", Host{.sudo = false}, 1, "",
       "scripts/setup: these Debian packages are missing: time mawk\n"
       "scripts/setup: not root and no sudo to install them; as root, run:\n"
       "  apt-get update && apt-get install time mawk\n",
       ""},
      // nginx: installed without starting; then, under systemd, stopped and disabled.
      {"nginx, systemd", "nginx", Host{}, 0, "Installing: nginx\n", "",
       nginx + "sudo systemctl\nsystemctl disable --now nginx\n"},
      // Without systemd (a container), through the init script's front end, even where a
      // systemctl command is installed.
      {"nginx, no systemd", "nginx", noSystemd, 0, "Installing: nginx\n", "", nginx + "sudo service\nservice nginx stop\n"},
      {"nginx, no systemd, no service", "nginx", Host{.systemctl = false, .systemd = false}, 0, "Installing: nginx\n",
       "", nginx},
      // The host's own policy is left alone, in place and after.
      {"host policy", "nginx", Host{}, 0, "Installing: nginx\n", "",
       "sudo apt-get\napt-get update -qq (policy: host)\nsudo apt-get\napt-get install -y -qq nginx (policy: host)\n"
       "sudo systemctl\nsystemctl disable --now nginx\n",
       "host"},
      {"host policy, no systemd", "nginx", noSystemd, 0, "Installing: nginx\n", "",
       "sudo apt-get\napt-get update -qq (policy: host)\nsudo apt-get\napt-get install -y -qq nginx (policy: host)\n"
       "sudo service\nservice nginx stop\n",
       "host"},
      // A failed or interrupted installation ends the setup and still takes the policy away.
      {"failed install", "nginx", Host{}, 100, "Installing: nginx\n", "", nginx, "", "100"},
      {"interrupted install", "nginx", Host{}, -SIGINT, "Installing: nginx\n", "", nginx, "", "INT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mirdex_test::TempDir bin, work;
    makeStubs(bin, c.host);
    const std::string root = work / "root";
    std::filesystem::create_directories(root + "/usr/sbin");
    if (c.host.systemd) std::filesystem::create_directories(root + "/run/systemd/system");
    const std::string policy = root + "/usr/sbin/policy-rc.d";
    if (!c.hostPolicy.empty()) mirdex_test::writeFile(policy, c.hostPolicy + "\n");
    const std::string command = "env -i PATH='" + bin.path() + "' MISSING='" + c.missing + "' CALLS='" +
                                (work / "calls") + "' MIRDEX_SETUP_ROOT='" + root + "' FAIL=" + c.fail + " " + kSetup +
                                " >'" + (work / "out") + "' 2>'" + (work / "err") + "'";
    const int raw = std::system(command.c_str());
    // The shell that runs the command reports a signal's end as 128 + the signal.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status < 0 ? 128 - c.status : c.status);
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
