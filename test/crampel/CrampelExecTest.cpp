// crampel -X end to end: the built program loads its cluster from the project's LUXI server on a
// socket file and submits its job sets there one at a time; a failing set, the interrupt and the
// termination signal between sets.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "../support/CannedCluster.hpp"
#include "../support/LuxiServer.hpp"
#include "../support/Program.hpp"
#include "Corvel/Jobs.hpp"
#include "Corvel/Mirdex/Backend/Luxi.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Program/Crampel.hpp"
#include "Corvel/Utils/Termination.hpp"

using namespace corvel;

extern char** environ;

namespace {

// n1 is the master with a mirrored instance towards n2; n3 and n4 each hold one shared-storage
// instance, n5 nothing: n3, n4 and n5 can be powered off.
std::string nodesAnswer() {
  std::vector<std::string> rows;
  for (int i = 1; i <= 5; ++i)
    // The loader takes 4096 MiB for the node itself on KVM.
    rows.push_back(mirdex_test::cannedNodeRow("n" + std::to_string(i), i == 1 || i == 3 || i == 4 ? "24576" : "28672",
                                              i <= 2 ? "408576" : "409600"));
  return mirdex_test::cannedAnswer(rows);
}

std::string instanceRow(const std::string& name, const std::string& pnode, const std::string& snodes,
                        const std::string& tmpl) {
  return mirdex_test::cannedInstanceRow(name, "1024", "4096", pnode, snodes, "[]", tmpl, "[1024]");
}

std::string instancesAnswer() {
  return mirdex_test::cannedAnswer({instanceRow("web", "n1", "[\"n2\"]", "drbd"), instanceRow("app1", "n3", "[]", "rbd"),
                                    instanceRow("app2", "n4", "[]", "rbd")});
}

void serveCluster(mirdex_test::LuxiTestServer& server) {
  mirdex_test::serveCannedCluster(server, nodesAnswer(), instancesAnswer());
}

// Runs the program like runRole, making its process id known while it runs.
mirdex_test::Outcome runCrampel(const std::vector<std::string>& args, const std::string& cwd, std::atomic<pid_t>& pid) {
  mirdex_test::TempDir dir;
  const std::string outPath = dir / "out", errPath = dir / "err";
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::setenv("MIRDEX", "crampel", 1);
    std::vector<char*> argv{const_cast<char*>(MIRDEX_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(MIRDEX_BINARY, argv.data());
    ::_exit(127);
  }
  pid.store(child);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  mirdex_test::Outcome r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = mirdex_test::readFile(outPath);
  r.err = mirdex_test::readFile(errPath);
  return r;
}

// Each submission as one line: the opcode identifiers of each job; the common parameters of
// every opcode are checked on the way.
std::vector<std::string> submittedSets(const mirdex_test::LuxiTestServer& server, const std::string& comment) {
  std::vector<std::string> out;
  std::string stamp;
  for (const auto& jobs : server.submissions()) {
    std::string line;
    for (const auto& job : jobs) {
      line += line.empty() ? "[" : " [";
      for (std::size_t i = 0; i < job.size(); ++i) {
        const MetaOpCode& m = job[i];
        line += (i ? " " : "") + opSummary(m.metaOpCode);
        EXPECT_EQ(m.metaParams.opComment, std::optional<std::string>(comment));
        EXPECT_EQ(m.metaParams.opReason.size(), 1u);
        if (m.metaParams.opReason.empty()) continue;
        const auto& [source, text, time] = m.metaParams.opReason[0];
        EXPECT_EQ(source, "crampel");
        EXPECT_EQ(text, "crampel (corvel) version v3.1.2 called");
        const std::string t = encodeJSON(showJSON(time));
        if (stamp.empty()) stamp = t;
        EXPECT_EQ(t, stamp) << "one time for every opcode of the run";
        EXPECT_EQ(t.substr(t.size() - 3), "000") << "microsecond resolution";
      }
      line += "]";
    }
    out.push_back(line);
  }
  return out;
}

const std::vector<std::string> kPlannedSets = {
    "[INSTANCE_MIGRATE(app1)] [INSTANCE_MIGRATE(app2)]",
    "[TAGS_SET]",
    "[TAGS_SET]",
    "[TAGS_SET]",
    "[NODE_SET_PARAMS(n3) NODE_SET_PARAMS(n4) NODE_SET_PARAMS(n5) OOB_COMMAND]",
};

TEST(CrampelExec, SubmitsTheSetsInOrder) {
  mirdex_test::TempDir dir;
  mirdex_test::LuxiTestServer server(dir / "query.sock", 40);
  serveCluster(server);
  std::atomic<pid_t> pid{0};
  const auto r = runCrampel({"--luxi=" + (dir / "query.sock"), "-X", "-S", "st"}, dir.path(), pid);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("Got job IDs")), "'Nodes to offline'\nn3\nn4\nn5\n");
  EXPECT_EQ(submittedSets(server, "condensing by 3 nodes (corvel) version v3.1.2"), kPlannedSets);
  EXPECT_TRUE(std::filesystem::exists(dir / "st.crampelled"));
}

// With no standby node to power on, the jobs of an expansion are those of the cluster balanced as
// it is: n1 and n2 full, n3 nearly empty and online.
TEST(CrampelExec, AnExpansionWithoutStandbyNodesSubmitsTheBalancingMoves) {
  mirdex_test::TempDir dir;
  mirdex_test::LuxiTestServer server(dir / "query.sock", 40);
  const auto nodes = mirdex_test::cannedAnswer({mirdex_test::cannedNodeRow("n1", "0", "408576"),
                                                mirdex_test::cannedNodeRow("n2", "0", "408576"),
                                                mirdex_test::cannedNodeRow("n3", "28672", "409600")});
  const auto instances = mirdex_test::cannedAnswer(
      {instanceRow("web", "n1", "[\"n2\"]", "drbd"), instanceRow("app1", "n1", "[]", "rbd"),
       instanceRow("app2", "n2", "[]", "rbd")});
  mirdex_test::serveCannedCluster(server, nodes, instances);
  std::atomic<pid_t> pid{0};
  const auto r = runCrampel({"--luxi=" + (dir / "query.sock"), "-X"}, dir.path(), pid);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("Got job IDs")), "'Nodes to online'\n");
  EXPECT_EQ(submittedSets(server, "expanding by 0 nodes (corvel) version v3.1.2"),
            (std::vector<std::string>{"[INSTANCE_MIGRATE(app1)]", "[INSTANCE_REPLACE_DISKS(web)]"}));
}

TEST(CrampelExec, AFailedSetStopsTheRun) {
  mirdex_test::TempDir dir;
  mirdex_test::LuxiTestServer server(dir / "query.sock", 1);
  serveCluster(server);
  // Jobs 1 and 2 are the moves; job 3 tags the first node and fails.
  server.script(3, {JobStatus::JOB_STATUS_RUNNING, JobStatus::JOB_STATUS_ERROR});
  std::atomic<pid_t> pid{0};
  const auto r = runCrampel({"--luxi=" + (dir / "query.sock"), "-X", "-S", "st"}, dir.path(), pid);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "The cluster state before crampel run has been written to file 'st.original'\n"
            "Error: crampel: Not all jobs completed successfully: [(JobId {fromJobId = 3},JOB_STATUS_ERROR)]\n"
            "Aborting.\n\n");
  EXPECT_EQ(server.submissions().size(), 2u) << "no set after the failed one";
  EXPECT_TRUE(std::filesystem::exists(dir / "st.original"));
  EXPECT_FALSE(std::filesystem::exists(dir / "st.crampelled"));
}

TEST(CrampelExec, InterruptEndsAfterTheCurrentSet) {
  mirdex_test::TempDir dir;
  mirdex_test::LuxiTestServer server(dir / "query.sock", 1);
  serveCluster(server);
  std::atomic<pid_t> pid{0};
  server.onSubmit([&](std::size_t n) {
    if (n == 1) ::kill(pid.load(), SIGINT);
  });
  const auto r = runCrampel({"--luxi=" + (dir / "query.sock"), "-X", "-S", "st"}, dir.path(), pid);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Cancel request registered, will exit at the end of the current job set...\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(server.submissions().size(), 2u);
  EXPECT_NE(r.out.find("Moving instances app1,app2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Powering off nodes"), std::string::npos) << "reported as not run: " << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "st.crampelled")) << "the planned state is saved";
}

TEST(CrampelExec, TerminationEndsAtOnce) {
  mirdex_test::TempDir dir;
  mirdex_test::LuxiTestServer server(dir / "query.sock", 1);
  serveCluster(server);
  std::atomic<pid_t> pid{0};
  server.onSubmit([&](std::size_t n) {
    if (n == 0) ::kill(pid.load(), SIGTERM);
  });
  const auto r = runCrampel({"--luxi=" + (dir / "query.sock"), "-X", "-S", "st"}, dir.path(), pid);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.out.find("Double cancel request, exiting now..."), std::string::npos) << r.out;
  EXPECT_EQ(server.submissions().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "st.crampelled"));
}

std::atomic<bool> driverRunEnded{false};

// Holds the watcher back until the run has either ended or been stopped at the termination gate,
// so that the run goes as far as any scheduling could let it.
void holdWatcher() {
  while (!driverRunEnded.load() && terminationGate().parked() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Run as a child of the test below: crampel -X in this process, in the directory the
// environment names, with the watcher of the signals held back.
TEST(CrampelExec, TerminationDriver) {
  const char* dir = std::getenv("MIRDEX_CRAMPEL_DRIVER");
  if (!dir) GTEST_SKIP() << "driven by CrampelExec.TerminationWithTheWatcherHeldBack";
  ASSERT_EQ(::chdir(dir), 0);
  mirdex::luxi::registerBackend();
  setSignalWatcherHook(holdWatcher);
  namespace crampel = mirdex::program::crampel;
  std::vector<std::string> line = {"--luxi=query.sock", "-X"};
  if (std::string(std::getenv("MIRDEX_CRAMPEL_DRIVER_SAVE")) == "yes") line.insert(line.end(), {"-S", "st"});
  const auto [opts, args] = mirdex::cli::parseOpts(line, "crampel", crampel::options(), crampel::arguments());
  crampel::main(opts, args);
  std::cout << "run ended\n" << std::flush;
  driverRunEnded.store(true);
  // The watcher ends the process; reaching the end is a failure of its own.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  std::_Exit(3);
}

TEST(CrampelExec, TerminationWithTheWatcherHeldBack) {
  struct Case {
    const char* what;
    std::size_t signalAt;  // the submission during which the signal comes
    bool save;
    std::string err;
    std::vector<std::string> files;
  };
  const std::string original = "The cluster state before crampel run has been written to file 'st.original'\n";
  const Case cases[] = {
      {"during the first set, saving", 0, true, original, {"query.sock", "st.original"}},
      // The run would return normally, ending with status 0 unless it stops.
      {"during the last set, not saving", kPlannedSets.size() - 1, false, "", {"query.sock"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mirdex_test::TempDir dir, streams;
    mirdex_test::LuxiTestServer server(dir / "query.sock", 1);
    serveCluster(server);
    std::atomic<pid_t> pid{0};
    server.onSubmit([&](std::size_t n) {
      while (pid.load() == 0) std::this_thread::yield();
      if (n == c.signalAt) ::kill(pid.load(), SIGTERM);
    });
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (streams / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (streams / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string filter = "--gtest_filter=CrampelExec.TerminationDriver";
    std::string env = "MIRDEX_CRAMPEL_DRIVER=" + dir.path();
    std::string save = std::string("MIRDEX_CRAMPEL_DRIVER_SAVE=") + (c.save ? "yes" : "no");
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(env.data());
    envp.push_back(save.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", &fa, nullptr, argv, envp.data()), 0);
    pid.store(child);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string out = mirdex_test::readFile(streams / "out");
    const std::string last = "Double cancel request, exiting now...\n";
    ASSERT_GE(out.size(), last.size()) << out;
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    EXPECT_EQ(out.find("Exiting early"), std::string::npos) << "no report after the termination: " << out;
    EXPECT_EQ(out.find("run ended"), std::string::npos) << "the run stops at once: " << out;
    EXPECT_EQ(server.submissions().size(), c.signalAt + 1);
    EXPECT_EQ(mirdex_test::readFile(streams / "err"), c.err);
    EXPECT_EQ(dir.entries(), c.files) << "nothing saved after the signal";
  }
}

}  // namespace
