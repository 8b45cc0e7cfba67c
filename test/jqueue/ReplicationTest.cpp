// The queue's node calls against a real HTTPS node daemon stand-in (nginx on loopback, which logs
// every request body): job id allocation, replication of job files, and archiving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../support/Nginx.hpp"
#include "Corvel/Config.hpp"
#include "../support/JobIds.hpp"
#include "Corvel/JQueue.hpp"
#include "Corvel/Path.hpp"
#include "Corvel/VCluster.hpp"
#include "ProcessSupport.hpp"
#include "../support/RpcPeer.hpp"

using namespace corvel;

namespace replication_test {

using jqueue_test::readFile;
namespace fs = std::filesystem;

using mirdex_test::jid;

// The accounts of the daemons, all mapped to the test's own user and group.
class OwnAccounts : public AccountDatabase {
 public:
  // Each name resolves to the test's own ids, so looking up a daemon's account does not depend on
  // the accounts of the machine, and giving a file to that owner or group needs no extra rights.
  Result<UserId> userIdByName(const std::string&) override { return Ok(static_cast<UserId>(::getuid())); }
  Result<GroupId> groupIdByName(const std::string&) override { return Ok(static_cast<GroupId>(::getgid())); }
};

// One request as the stand-in received it: the procedure and the decoded body.
struct Request {
  // The request's URI without its leading slash.
  std::string procedure;
  // Null when the logged body is not JSON, which lets a comparison fail instead of ending the test
  // inside the parser.
  JSValue body;
};

// Fixture whose costly parts (temporary directory, root prefix, certificate, nginx) live in static
// members for a whole suite, while SetUp gives each test an empty queue directory and a mark in
// the request log. Archive inherits the suite functions, so its suite builds and removes its own
// set in the same static members.
class NodeCalls : public ::testing::Test {
 protected:
  // Returns early when a program is missing; nginx_ then stays null and SetUp fails each test with
  // a reason. The root variable is set before nodedCertFile() is first called, because the
  // library's paths are to fall under the temporary directory.
  static void SetUpTestSuite() {
    if (!mirdex_test::Nginx::binary() || !mirdex_test::findProgram("openssl")) return;
    dir_ = new mirdex_test::TempDir();
    const std::string d = dir_->path();
    root_ = new jqueue_test::ScopedEnv("CORVEL_ROOTDIR", d + "/root");
    fs::create_directories(fs::path(nodedCertFile()).parent_path());
    mirdex_test::run({*mirdex_test::findProgram("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "/noded.key", "-out", d + "/noded.crt",
                      "-days", "2", "-subj", "/CN=noded", "-addext", "subjectAltName=IP:127.0.0.1"},
                     d + "/openssl.log");
    // Certificate and key go into one file at the library's path, while nginx reads the two
    // separate files.
    mirdex_test::writeFile(nodedCertFile(), readFile(d + "/noded.crt") + readFile(d + "/noded.key"));
    port_ = mirdex_test::freePort();
    int sink = mirdex_test::freePort();
    // The first server takes the calls over TLS and logs each as URI, space, escaped body, the
    // form that requests() splits again. It passes them to the second server, which answers
    // [true,null] whatever the procedure is, so a call that reaches nginx gets the same reply.
    const std::string servers =
        "log_format bodies escape=json '$uri $request_body';\n"
        "server {\n  listen 127.0.0.1:" + std::to_string(port_) + " ssl;\n"
        "  ssl_certificate " + d + "/noded.crt;\n  ssl_certificate_key " + d + "/noded.key;\n"
        // Handing the request on makes nginx read, and log, its body.
        "  location / { access_log " + d + "/bodies.log bodies; proxy_pass http://127.0.0.1:" +
        std::to_string(sink) + "/sink; }\n"
        "}\n"
        "server {\n  listen 127.0.0.1:" + std::to_string(sink) + ";\n  location / { return 200 '[true,null]'; }\n}\n";
    nginx_ = new mirdex_test::Nginx(d + "/nginx", servers, {{"127.0.0.1", port_}, {"127.0.0.1", sink}});
  }
  // Reverse order of creation: nginx goes while its directory still exists, and the environment is
  // restored before the directory is removed. After an early return in SetUpTestSuite the pointers
  // are null and the deletes do nothing. Resetting them keeps a later suite that returns early
  // from seeing stale pointers.
  static void TearDownTestSuite() {
    delete nginx_;
    delete root_;
    delete dir_;
    nginx_ = nullptr;
    root_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Has to come before the directory calls: nginx_ is null when the suite setup returned early,
    // and then root_ is not set either, so queueDir() would name a directory outside the temporary
    // one and remove_all would empty it.
    if (!nginx_) GTEST_FAIL() << "nginx or openssl missing";
    fs::remove_all(queueDir());
    fs::create_directories(queueDir());
    // The log is shared by the whole suite and nginx keeps it open, so it is not truncated; the
    // test remembers how many requests came before it.
    seen_ = requests().size();
  }

  // Port 0 stands for the suite's nginx; a test passes another port to reach a place where nothing
  // listens.
  static RpcTransportEnv rpc(int port = 0) { return mirdex_test::loopbackRpcEnv(port ? port : port_); }

  // Every request the stand-in logged so far, in arrival order.
  static std::vector<Request> requests() {
    std::vector<Request> out;
    for (const std::string& line : jqueue_test::linesOf(readFile(dir_->path() + "/bodies.log"))) {
      auto sp = line.find(' ');
      // The body was logged with JSON string escapes, so it is parsed twice: once in added quotes
      // to undo the escaping, then as the body itself. A logged [\"a\",1] becomes ["a",1] and then
      // an array of two values.
      auto unescaped = parseJSON("\"" + line.substr(sp + 1) + "\"");
      auto body = parseJSON(unescaped.value().asString());
      // For "/jobqueue_update ..." the space is at index 16, and substr(1, 15) gives the name
      // without the slash.
      out.push_back({line.substr(1, sp - 1), body.isOk() ? body.value() : JSValue::null()});
    }
    return out;
  }
  // The requests since the test began.
  std::vector<Request> newRequests() const {
    auto all = requests();
    return std::vector<Request>(all.begin() + static_cast<long>(seen_), all.end());
  }

  // The fixture cluster with n2, n3 (offline) and n4 as master candidates, all on loopback.
  static ConfigData cluster() {
    auto cfg = loadConfig(MIRDEX_TEST_DATA "/configquery/config.json");
    if (cfg.isBad()) throw std::runtime_error(cfg.error());
    ConfigData c = cfg.value();
    // Both flags are assigned on every node, so whatever the fixture file says about them has no
    // effect. A call to these candidates gives three results but two requests, because n3 is
    // offline.
    for (auto& [uuid, node] : c.configNodes.fromContainer) {
      const std::string u = uuid.bytes;
      node.nodeMasterCandidate = u == "n2" || u == "n3" || u == "n4";
      node.nodeOffline = u == "n3";
      node.nodePrimaryIp = "127.0.0.1";
    }
    return c;
  }

  static Node node(const std::string& name, bool offline = false) {
    Node n{};
    n.nodeName = name;
    n.nodePrimaryIp = "127.0.0.1";
    n.nodeOffline = offline;
    return n;
  }

  // The default end, second 1000, lies far before the clock values used by the archive tests, so
  // such a job counts as old there. The input can be an invalid opcode because these tests need a
  // job that is finished, not one that could run.
  static QueuedJob finishedJob(int64_t id, Timestamp end = {1000, 0}) {
    QueuedJob j;
    j.qjId = jid(id);
    QueuedOpCode op;
    op.qoInput = InvalidOpCode(JSValue::string("done"));
    op.qoStatus = OpStatus::OP_STATUS_SUCCESS;
    j.qjOps = {op};
    j.qjEndTimestamp = end;
    return j;
  }

  static inline mirdex_test::TempDir* dir_ = nullptr;
  static inline jqueue_test::ScopedEnv* root_ = nullptr;
  static inline mirdex_test::Nginx* nginx_ = nullptr;
  static inline int port_ = 0;
  std::size_t seen_ = 0;
};

// Encodes the parsed body again, so that both sides of a comparison come from the same encoder and
// spacing in the sent text does not matter.
std::string bodyText(const Request& r) { return encodeJSON(r.body); }

// ---- job id allocation ----

TEST_F(NodeCalls, AllocationAdvancesTheSerialAndSendsIt) {
  // The serial file holds the last id given out: from 41, three ids are 42 to 44, and 44 is
  // written back.
  mirdex_test::writeFile(jobQueueSerialFile(), "41\n");
  std::mutex lock;
  auto ids = allocateJobIds(getMasterCandidates(cluster()), lock, 3, rpc());
  ASSERT_TRUE(ids.isOk()) << ids.error();
  EXPECT_EQ(ids.value(), (std::vector<JobId>{jid(42), jid(43), jid(44)}));
  EXPECT_EQ(readFile(jobQueueSerialFile()), "44\n");
  // The nodes are sent the path without this process's root prefix and the complete new content,
  // newline included.
  const std::string expected = encodeJSON(JSValue::array(
      {JSValue::string(makeVirtualPath(jobQueueSerialFile())), JSValue::array({JSValue::integer(0), JSValue::string("44\n")})}));
  auto sent = newRequests();
  ASSERT_EQ(sent.size(), 2u);  // the offline candidate is not contacted
  for (const auto& r : sent) {
    EXPECT_EQ(r.procedure, "jobqueue_update");
    EXPECT_EQ(bodyText(r), expected);
  }
  // Without a prefix both paths would be equal, and the comparison above could not tell which of
  // them was sent.
  EXPECT_NE(makeVirtualPath(jobQueueSerialFile()), jobQueueSerialFile());  // a root prefix is set
}

TEST_F(NodeCalls, AllocationEdgesAndFailures) {
  struct Case {
    std::optional<std::string> serial;  // none: no serial file
    int64_t count;
    std::string expected;  // the ids, or the failure (a prefix when ending in "*")
    std::optional<std::string> after;  // the serial file afterwards
    bool logged;  // an error was logged
  };
  // A count of 0 or less is settled before the serial file is looked at, hence no read error for
  // the missing file in the first two rows. Trailing newlines are optional and may repeat:
  // "7\n\n\n" yields 8 and is rewritten as "8\n". The last row starts one below the largest 64-bit
  // value, so two more ids would overflow and the request is refused as a whole. In each failing
  // row the file keeps its old content.
  const Case cases[] = {
      {std::nullopt, 0, "", std::nullopt, false},
      {std::nullopt, -1, "Can only allocate non-negative number of job ids", std::nullopt, false},
      {"5\n", -1, "Can only allocate non-negative number of job ids", "5\n", false},
      {std::nullopt, 1, "Failed to read serial file: *", std::nullopt, true},
      {"7\n\n\n", 1, "8", "8\n", false},
      {"0", 2, "1 2", "2\n", false},
      {"seven\n", 1, "parsing job id: cannot parse string 'seven'", "seven\n", false},
      {"-3\n", 1, "Invalid value for job ID ' -3'", "-3\n", false},
      {"9223372036854775806\n", 2, "Cannot allocate 2 job ids after 9223372036854775806", "9223372036854775806\n", false},
  };
  for (const auto& c : cases) {
    fs::remove(jobQueueSerialFile());
    if (c.serial) mirdex_test::writeFile(jobQueueSerialFile(), *c.serial);
    std::mutex lock;
    // Filled inside the lambda, because loggedBy returns the log and not the result of what it
    // ran.
    std::optional<Result<std::vector<JobId>>> r;
    auto log = jqueue_test::loggedBy(dir_->path() + "/log", true, [&] { r.emplace(allocateJobIds({}, lock, c.count, rpc())); });
    std::string got;
    if (r->isOk())
      for (JobId id : r->value()) got += (got.empty() ? "" : " ") + std::to_string(id.fromJobId);
    else
      got = r->error();
    // The rest of a read error depends on the system, so just the part before the star is
    // compared.
    if (c.expected.ends_with("*"))
      EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - 1))) << got;
    else
      EXPECT_EQ(got, c.expected);
    EXPECT_EQ(jqueue_test::fileExists(jobQueueSerialFile()), c.after.has_value()) << c.expected;
    if (c.after) {
      EXPECT_EQ(readFile(jobQueueSerialFile()), *c.after);
    }
    // The logged text must equal the returned error. Rows with false require that this message was
    // not logged as an error; other log lines do not matter.
    bool errorLogged = std::any_of(log.begin(), log.end(), [&](const auto& e) { return e.first == "ERROR" && e.second == got; });
    EXPECT_EQ(errorLogged, c.logged) << c.expected;
  }
  mirdex_test::writeFile(jobQueueSerialFile(), "0\n");
  std::mutex lock;
  EXPECT_EQ(allocateJobId({}, lock, rpc()).value(), jid(1));
  EXPECT_EQ(readFile(jobQueueSerialFile()), "1\n");
  // An unreachable candidate does not fail the allocation.
  auto refused = allocateJobId({node("away")}, lock, rpc(mirdex_test::freePort()));
  // The serial stood at 1 after the previous call, so the id is 2 although the node could not be
  // told.
  EXPECT_EQ(refused.value(), jid(2));
  // Holds for the whole test: the other calls had no candidates, and the last one went to a port
  // nginx does not serve.
  EXPECT_TRUE(newRequests().empty());
}

TEST_F(NodeCalls, ConcurrentAllocationsNeverOverlap) {
  mirdex_test::writeFile(jobQueueSerialFile(), "0\n");
  // Both threads must pass the same mutex; it is what keeps one thread's read and rewrite of the
  // serial file apart from the other's.
  std::mutex lock;
  std::vector<int64_t> got[2];
  auto worker = [&](int w) {
    for (int i = 0; i < 40; ++i) {
      auto ids = allocateJobIds({}, lock, 3, rpc());
      // Each thread appends to its own vector, so the results need no lock of their own.
      for (JobId id : ids.value()) got[w].push_back(id.fromJobId);
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  // Two threads times 40 calls times 3 ids make 240. With no duplicates and 240 as the highest,
  // the ids are exactly 1 to 240, so none was skipped either.
  std::vector<int64_t> all = got[0];
  all.insert(all.end(), got[1].begin(), got[1].end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), 240u);
  EXPECT_EQ(all.back(), 240);
  EXPECT_EQ(readFile(jobQueueSerialFile()), "240\n");
}

// ---- replication ----

TEST_F(NodeCalls, ReplicationKeepsTheNodeOrder) {
  QueuedJob job = finishedJob(12);
  // The offline node sits in the middle, so a result list that left it out or moved failures to
  // the end would show up in the positions checked below.
  std::vector<Node> nodes = {node("a"), node("b", true), node("c")};
  std::optional<Result<NodeResults>> r;
  auto log = jqueue_test::loggedBy(dir_->path() + "/log", true, [&] { r.emplace(replicateJobFile(queueDir(), nodes, job, rpc())); });
  ASSERT_TRUE(r->isOk()) << r->error();
  const NodeResults& res = r->value();
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0].first.nodeName, "a");
  EXPECT_TRUE(res[0].second.isOk());
  EXPECT_EQ(res[1].first.nodeName, "b");
  EXPECT_EQ(res[1].second.error(), RpcError::offlineNodeError());
  EXPECT_TRUE(res[2].second.isOk());
  auto errors = std::count_if(log.begin(), log.end(), [](const auto& e) { return e.first == "ERROR"; });
  // The single error belongs to the offline node; the two calls that succeeded log none.
  EXPECT_EQ(errors, 1);
  auto sent = newRequests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& s : sent) {
    EXPECT_EQ(s.procedure, "jobqueue_update");
    // A job file travels by the same procedure as the serial file: its path without the root
    // prefix, then the encoded job as one string.
    EXPECT_EQ(bodyText(s), encodeJSON(JSValue::array({JSValue::string(makeVirtualPath(liveJobFile(queueDir(), jid(12)))),
                                                      JSValue::array({JSValue::integer(0),
                                                                      JSValue::string(encodeJSON(showJSON(job)))})})));
  }
  // With no jobs, or with no nodes, nothing is sent, so the count stays at the two requests from
  // above.
  replicateManyJobs(queueDir(), nodes, {}, rpc());
  EXPECT_EQ(replicateJobFile(queueDir(), {}, job, rpc()).value().size(), 0u);
  EXPECT_EQ(newRequests().size(), 2u);
}

TEST_F(NodeCalls, WriteAndReplicate) {
  QueuedJob job = finishedJob(13);
  auto r = writeAndReplicateJob(cluster(), queueDir(), job, rpc());
  ASSERT_TRUE(r.isOk());
  ASSERT_EQ(r.value().size(), 3u);
  // Index 1 is n3, the offline candidate, which keeps its place in the results.
  EXPECT_EQ(r.value()[1].second.error(), RpcError::offlineNodeError());
  EXPECT_EQ(readFile(liveJobFile(queueDir(), jid(13))), encodeJSON(showJSON(job)));
  EXPECT_EQ(newRequests().size(), 2u);

  // A regular file stands where a directory would be needed, so the write fails even for root,
  // whom missing permission bits would not stop.
  mirdex_test::writeFile(dir_->path() + "/plain-file", "");
  const std::string unwritable = dir_->path() + "/plain-file/queue";
  auto bad = writeAndReplicateJob(cluster(), unwritable, job, rpc());
  ASSERT_TRUE(bad.isBad());
  EXPECT_EQ(bad.error().kind(), CorvelException::Kind::GenericError);
  EXPECT_TRUE(bad.error().message().starts_with("Failed to write " + liveJobFile(unwritable, jid(13)) + ": "))
      << bad.error().message();
  // The local write comes first, and its failure ends the call before replication.
  EXPECT_EQ(newRequests().size(), 2u);  // no node contacted
}

// ---- archiving ----

// Counts finished rename requests and lets the test wait for them.
struct RenameTasks {
  // Guards done, which the callback fills while the test waits.
  std::mutex m;
  std::condition_variable cv;
  // One entry per batch and not per node: twelve jobs give two entries here but four logged
  // requests.
  std::vector<Result<Unit>> done;
  // Returns after 60 seconds even if fewer than n entries arrived; the checks after it then fail
  // instead of the test hanging.
  void wait(std::size_t n) {
    std::unique_lock<std::mutex> l(m);
    cv.wait_for(l, std::chrono::seconds(60), [&] { return done.size() >= n; });
  }
};

class Archive : public NodeCalls {
 protected:
  // The default clock stands still at second 2000000000, so the age and budget arithmetic does not
  // depend on the real time.
  ArchiveEnv env(std::function<ClockTime()> clock = [] { return ClockTime{2000000000, 500}; }) {
    ArchiveEnv e;
    e.clock = std::move(clock);
    e.rpc = rpc();
    e.accounts = std::make_shared<OwnAccounts>();
    // The callback holds its own shared pointer and not the fixture, because it can run after
    // archiveJobs has returned, and even after the test object is gone.
    auto tasks = tasks_;
    e.onRenameSent = [tasks](const Result<Unit>& r) {
      std::lock_guard<std::mutex> l(tasks->m);
      tasks->done.push_back(r);
      tasks->cv.notify_all();
    };
    return e;
  }
  std::vector<JobId> storeFinished(int64_t n) {
    std::vector<JobId> ids;
    for (int64_t i = 1; i <= n; ++i) {
      // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
      EXPECT_TRUE(writeJobToDisk(queueDir(), finishedJob(i)).isOk());
      ids.push_back(jid(i));
    }
    return ids;
  }
  // The rename pairs of each request since the test began, by their first live path's id.
  std::vector<std::string> renameBodies() const {
    std::vector<std::string> out;
    for (const auto& r : newRequests()) {
      EXPECT_EQ(r.procedure, "jobqueue_rename");
      out.push_back(bodyText(r));
    }
    // Batches go out in the background to several nodes, so their arrival order is not fixed;
    // expected lists have to be sorted too.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Builds the expected body from the full local paths, unlike jobqueue_update, whose path lacks
  // the root prefix. The order of ids matters, and an empty list gives [[]].
  std::string renames(std::vector<int64_t> ids) const {
    JSArray pairs;
    for (int64_t id : ids)
      pairs.push_back(JSValue::array({JSValue::string(liveJobFile(queueDir(), jid(id))),
                                      JSValue::string(archivedJobFile(queueDir(), jid(id)))}));
    return encodeJSON(JSValue::array({JSValue::array(std::move(pairs))}));
  }
  std::shared_ptr<RenameTasks> tasks_ = std::make_shared<RenameTasks>();
};

TEST_F(Archive, TwelveJobsGoOutInBatchesNewestFirst) {
  auto ids = storeFinished(12);
  EXPECT_EQ(archiveJobs(cluster(), 60, 3600, ids, env()), std::make_pair(int64_t{12}, int64_t{0}));
  // The renames are still under way when archiveJobs returns, so the request log may be read only
  // after this.
  tasks_->wait(2);
  ASSERT_EQ(tasks_->done.size(), 2u);
  for (int64_t i = 1; i <= 12; ++i) {
    EXPECT_FALSE(jqueue_test::fileExists(liveJobFile(queueDir(), jid(i))));
    EXPECT_TRUE(jqueue_test::fileExists(archivedJobFile(queueDir(), jid(i))));
  }
  // Each request went to the two online candidates.
  std::vector<std::string> expected = {renames({10, 9, 8, 7, 6, 5, 4, 3, 2, 1}), renames({10, 9, 8, 7, 6, 5, 4, 3, 2, 1}),
                                       renames({12, 11}), renames({12, 11})};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(renameBodies(), expected);
  struct stat st {};
  // Looks at the directory the archiving had to create for the first bucket of ids.
  ASSERT_EQ(::stat(fs::path(archivedJobFile(queueDir(), jid(1))).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(queueDirPermissions(), (FilePermissions{CorvelMasterd, ExtraGroup(DaemonsGroup), 0750}));
}

TEST_F(Archive, NoBudgetSendsOneEmptyRequest) {
  auto ids = storeFinished(3);
  // With no time left, no job is moved and all three are reported as left over, yet each call
  // still sends its empty list: two calls times two online nodes make the four bodies below.
  for (int64_t budget : {0, -5}) {
    EXPECT_EQ(archiveJobs(cluster(), 60, budget, ids, env()), std::make_pair(int64_t{0}, int64_t{3}));
  }
  tasks_->wait(2);
  EXPECT_EQ(renameBodies(), (std::vector<std::string>(4, "[[]]")));
  EXPECT_TRUE(jqueue_test::fileExists(liveJobFile(queueDir(), jid(1))));
  EXPECT_EQ(archiveJobs(cluster(), 60, 0, {}, env()), std::make_pair(int64_t{0}, int64_t{0}));
}

TEST_F(Archive, NegativeAgeArchivesNothing) {
  auto ids = storeFinished(3);
  std::vector<std::pair<std::string, std::string>> log;
  log = jqueue_test::loggedBy(dir_->path() + "/log", true, [&] {
    // The jobs ended long before any cutoff near the clock's time, yet none moves, so a negative
    // age is a case of its own and not a cutoff in the future. Nothing is left over either,
    // because the ids were all inspected, as the debug messages show.
    EXPECT_EQ(archiveJobs(cluster(), -1, 3600, ids, env()), std::make_pair(int64_t{0}, int64_t{0}));
  });
  for (int64_t i = 1; i <= 3; ++i) {
    EXPECT_TRUE(jqueue_test::fileExists(liveJobFile(queueDir(), jid(i))));
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         std::make_pair(std::string("DEBUG"), "Inspecting job " + std::to_string(i) + " for archival")),
              1);
  }
  // A request sent now is the only one.
  EXPECT_EQ(archiveJobs(cluster(), 60, 0, ids, env()), std::make_pair(int64_t{0}, int64_t{3}));
  tasks_->wait(1);
  // Two bodies come from the second call alone: going through the whole list without a move sends
  // nothing, while a spent budget sends an empty list.
  EXPECT_EQ(renameBodies(), (std::vector<std::string>(2, "[[]]")));
}

TEST_F(Archive, BudgetRunningOutSendsWhatWasMoved) {
  auto ids = storeFinished(8);
  // Young job 2 is skipped; the deadline passes before the fourth id.
  ASSERT_TRUE(writeJobToDisk(queueDir(), finishedJob(2, {1999999990, 0})).isOk());
  // The start 1999999999 plus a budget of 10 puts the deadline at 2000000009. Taken as one reading
  // for the start and one before each id, the third id is still reached a picosecond early, and
  // the fourth finds the deadline met exactly, which counts as passed.
  std::vector<ClockTime> readings = {{1999999999, 0}, {1999999999, 0}, {2000000000, 0}, {2000000008, 999999999999},
                                     {2000000009, 0}};
  std::size_t next = 0;
  // The last reading repeats, so further looks at the clock do not run off the list.
  auto result = archiveJobs(cluster(), 60, 10, ids, env([&] { return readings.at(std::min(next++, readings.size() - 1)); }));
  // Jobs 1 and 3 were moved and 4 to 8 were not reached. Job 2 was inspected but too young, so it
  // is in neither number.
  EXPECT_EQ(result, std::make_pair(int64_t{2}, int64_t{5}));
  tasks_->wait(1);
  EXPECT_EQ(renameBodies(), (std::vector<std::string>(2, renames({3, 1}))));
  EXPECT_TRUE(jqueue_test::fileExists(liveJobFile(queueDir(), jid(2))));
  EXPECT_TRUE(jqueue_test::fileExists(liveJobFile(queueDir(), jid(4))));
}

}  // namespace replication_test
